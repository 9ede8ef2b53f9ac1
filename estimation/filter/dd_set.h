// Small computations on one double-difference set: the equations it can give, its pure
// residuals and largest sigma, and the distances from an inferred static position.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/records/work_records.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Equations a set can give: phase bits (phase != 0) or code bits of the entries' own masks.
ORBILINK_API int getnv_max_dd(const ddobs *dd, int phase);
ORBILINK_API int getnymax_fd(const FtrFixInfo *f, const ddobs *dd, int phase, int code);
// Pure double-difference residuals (kinds 0..4 phase, 7..11 code); P (n x n diagonal weights),
// sats and kinds may be null. Returns the number of equations.
ORBILINK_API int formgeoequation_PURE_Sim(int m, const ddobs *dd, double *v, double *P,
                                          uint8_t *sats, uint8_t *kinds, int code, int phase,
                                          double thres, double efact, int frac);
ORBILINK_API double getobssigmax(int m, const ddobs *dd, int code, double *v, double *P,
                                 double *work, EquationInfoRecorder *rec, double efact);

// Inferred static position: time, ECEF position and two flag bytes.
typedef struct stinferpos {
  nvxlib_time time;
  double rr[3];
  uint8_t flag[2];
} stinferpos;

ORBILINK_API int udddobsx0by_stinferpos(const stinferpos *ip, ddobs *dd);

ORBILINK_C_END
