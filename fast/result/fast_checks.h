// Checks of the fast result against the time-differenced residual test: whether the comparison
// solution C (the datum carried to the epoch) may be reported fixed, how far the TDF filter's
// prior must be widened, whether the fast solution may become the next datum or restart the TDF
// filter, and whether a fixed fast solution must be reported float after all. The residuals are
// those of the time-differenced carrier phase in cycles (distance to the nearest integer) and of
// the time-differenced code in metres, between a set and the TDF datum's set, both with their
// distances computed at the trial positions. Thresholds are members of GnssUltimateStrategy.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/records/fast_records.h"
#include "base/records/solution.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// 1 when T (the TDF filter's solution) and C are both fixed, d = |T - C| >= 0.3 m and the TDF
// datum's time-differenced result has at most 35 % bad residuals; d is written whenever both are
// fixed. 0 otherwise (also for a null argument).
ORBILINK_API int DetectTDFPriorError(RTKFast *fast, ddobs *W, double *d);
// Widens the 3 x 3 prior covariance P0 of the TDF filter update when too few phase residuals
// of W against the TDF datum lie near whole cycles. 1 done (P0 possibly unchanged), 0 without
// double differences or valid observations.
ORBILINK_API int AdjTDFPriorXVar(FtrFixInfo *tdf, ddobs *W, double *P0);
// 1 when a fixed C may be reported fixed although the TDF filter is float.
ORBILINK_API int GetFixResultByCmprsol(RTKFast *fast, ddobs *W);
// Always 0; may lower C's error figure. q: 80th-percentile code residual (m, 1000 when not
// known), r: the larger of the phase and geometry within-0.25-cycle shares (0 when not
// computed). W's distances are left at C.
ORBILINK_API int AdjCmprsolRms(RTKFast *fast, ddobs *W, double *q, double *r);
// 1 when the datum is to be updated from the fast solution of status u (fixcode the TDF
// filter's prior-fix code, age |now - TDF epoch of the datum's double differences|); out
// receives the status judged (may be null).
ORBILINK_API int DecideUpateDatum2ByFastSol(RTKFast *fast, ddobs *W, int u, int fixcode, int *out, double age);
// 1 when the datum (W's distances at the fast position) may restart the TDF filter.
ORBILINK_API int DecideUpateDatum1ByFastSol(RTKFast *fast, ddobs *W);
// May downgrade a fixed solution of 3-D sigma >= 0.2 m to float when the phase and geometry
// residuals of W (distances recomputed at the solution) against tdfdd do not support it.
// Returns 1 when the status was changed, else 0.
ORBILINK_API int AdjSolFixStat(sol *s, ddobs *W, const ddobs *tdfdd);

ORBILINK_C_END
