// Small computations on double-difference sets, float-filter states and the lite-solution
// history shared by the float filter, the ambiguity resolution and the fast and
// time-differenced paths.
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/records/solution.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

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
// Deactivates the smallest-valued ambiguity states beyond nmax; 0 when nothing was in excess.
ORBILINK_API int exclueMaxNumOutParam(FtrFixInfo *f, const double *val, uint8_t *active,
                                      int nmax, int mode);
ORBILINK_API double GetRobsutValueLmt(nvxlib_time t, const FtrFixInfo *f);
ORBILINK_API double GetAmbProcNoise(const FtrFixInfo *f, double span);
ORBILINK_API double GetmaxXL(const FtrFixInfo *f);
ORBILINK_API int GetGoToRobustInfo(nvxlib_time t, const FtrFixInfo *f);

// Inferred static position: time, ECEF position and two flag bytes.
typedef struct stinferpos {
  nvxlib_time time;
  double rr[3];
  uint8_t flag[2];
} stinferpos;

ORBILINK_API int udddobsx0by_stinferpos(const stinferpos *ip, ddobs *dd);
ORBILINK_API int search_intergrity_info(nvxlib_time t, int sat, const NvxlibVrsIntegrity *vrs);
// Semi-major, semi-minor axis and orientation (rad) of the horizontal part of the column-major
// 3 x 3 covariance Q; 0 and out zeroed when sigma <= 0.
ORBILINK_API int getErrorEllipse(const double *Q, float *out, double sigma);
// Re-expresses the item's offset at the new origin; the cached origin (geodetic and ECEF)
// speeds up runs of items that share an origin.
ORBILINK_API void rebaselitesol(const double *orgxyz, const double *orgpos, double *cachepos,
                                double *cachexyz, litesol *item);

ORBILINK_API int GetCombMaxNum(int n, int k);
ORBILINK_API int Combnumber(int n, int k, int *out, int maxcount);
ORBILINK_API double calrms(const double *v, int n);
ORBILINK_API double maxabs(const double *v, int n);

ORBILINK_C_END
