// Quality of an epoch-differenced double-difference adjustment: completing each result after a
// solve, the residual-rate statistics with the slip vote, the choice of the best result with
// its TDF status, and the per-slot noise figures of an accepted epoch.
#pragma once

#include <stdint.h>

#include "base/records/ssat.h"
#include "base/time/time.h"
#include "fast/tdf/adjust_records.h"
#include "fast/tdf/motion_model.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Fills the result's tail from its solve (x, Q, s0, rms already set); returns 1.
ORBILINK_API int getadj_result_other_dd(ddobs *cur, const ddobs *datum, const Ssatlist *ssats,
                                        mix_refindex_list *list, uint8_t check, const eqcmn *eq, eqcmn *eq2,
                                        const diff_opt *opt, double absdt, adj_result *res, uint8_t mode,
                                        const int *skip, int nskip);
// Rate statistics of an equation set in cycles (rate may be null) and, with vote, the slip
// vote on dd's flags; 0 for an empty set or when the vote changed too many flags, else 1.
ORBILINK_API int getabrate_dd(nvxlib_time t, const eqcmn *eq, ddobs *dd, uint8_t vote, tdf_rateblk *rate);
ORBILINK_API int analysis_highSNR_res_info(const eqcmn *eq, tdf_rateblk *rate);
ORBILINK_API double getslipinfo_adv(double thres, double value);
ORBILINK_API int chSlipStat_adv(uint8_t dir, double consistent, double inconsistent);
ORBILINK_API int getslipmatchstat_adv(int examined, int changed);
// Chooses the best result, copies it into cur's TDF block with its status; index or -1.
ORBILINK_API int selbestadj_result_dd(ddobs *cur, const ddobs *datum, const diff_opt *opt, adj_result_list *list,
                                      const DiffMovModel *model, uint8_t score);
// Per-axis median displacement of the results; 0 with fewer than 3.
ORBILINK_API int getMid_result(const adj_result_list *list, double *mid);
ORBILINK_API int getEpochNoise_dd(ddobs *cur, const ddobs *datum);
ORBILINK_API void fillEpochNoise_dd(sdobs *s, const uint8_t *phaseok, const uint8_t *codeok, const double *maxima);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::tdf {
// getEpochNoise_dd with the current set's datum entries (dj) as match_datum gives them.
int epoch_noise(ddobs *cur, const ddobs *datum, const int *dj);
}  // namespace orbilink::tdf
#endif
