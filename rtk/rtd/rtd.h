// Code-differential (RTD, status 4) positioning: from the double-differenced pseudoranges of
// rover and base (`rtdpos`, with its residual builder `ddpseures` and the datum pull
// `AdjustRTD`), as a code update of a float filter's position states (`rtdtc_prc`,
// `rtdpos_filter`), and from DGNSS range corrections (`selcorrsats`, `rtdpos_corr`).
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/records/ekf_state.h"
#include "base/records/work_records.h"
#include "base/records/fast_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

ORBILINK_C_BEGIN

#define NVX_RTD_MAXROW 44       // rows of the code-differential solve (the DD satellite limit)
#define NVX_RTD_STATS_MAX 120   // solutions in the running RMS mean
#define NVX_RTDCORR_MAXROW 70   // satellite rows of the DGNSS solve
#define NVX_RTDCORR_NX 7        // position and the GPS, GLONASS, BeiDou, Galileo clocks

// A float filter's view for the code update; the pointers borrow the filter's storage.
typedef struct rtdtc {
  double *x;        // state vector
  double *P;        // covariance, n x n
  int32_t *pnx;     // the filter's state count
  int32_t nx;       // state count at the start of the last update
  int16_t *idx;     // parameter id -> state position (ids 0, 1, 2 the position)
  sol *sol;         // the filter's solution (its baselen feeds the variance model)
  uint8_t updated;  // 1 when the last call changed the filter
  nvxlib_time time; // epoch of the last double-difference set seen
} rtdtc;

// Double-differenced code residuals (P - rho of the reference minus the same of the entry) per
// group GPS, BeiDou, GLONASS, Galileo, one row per entry on its first usable band. `exclude`
// (174 bytes by satellite - 1, may be null) drops satellites; every output may be null and
// holds room for NVX_DD_MAXSAT rows (`e` 3 per row); `scale` (174, may be null) scales the
// weights. With `thresflag` set, bands whose residual exceeds `thres` are passed over. Returns
// the number of rows (0 for a null set).
ORBILINK_API int ddpseures(const ddobs *dd, const uint8_t *exclude, double *v, double *e, double *w, int *sat,
                           int *band, const double *scale, double thres, int thresflag);

// Code-differential position of the epoch from the double-difference set, or (propagation
// flag, or a failed solve) the last RTD position carried by the fast processor's rover datum
// (stsim1), which also remembers the position for the next propagation. `outinfo` goes to
// udddsatoutinfo; `prior` (callers pass 0) adds the INS position covariance as prior on the
// first iteration. Returns 4 for a valid solution written into fast->psr.sol, 0 otherwise.
ORBILINK_API int rtdpos(RTKFast *fast, Ssatlist *ssats, ddobs *dd, const int *outinfo,
                        const nvxlib_ekf_state *ekf, int propagate, int prior);

// Pulls a fresh RTD position toward the datum-propagated one, then toward a usable INS
// position. 1 when the datum pull ran, 0 otherwise.
ORBILINK_API int AdjustRTD(sol *s, const StSim *dtm, const nvxlib_ekf_state *ekf);

// Clears the view and binds it to the filter's state and solution. 1, or 0 for a null argument
// or a filter without state.
ORBILINK_API int rtdtc_init_byrtkfilterfix(rtdtc *tc, rtkfilterfix *rtk);
// Code update of the filter's position states when the INS state allows it. -1 when the INS
// state is unusable or does not ask for the update, 0 otherwise; `updated` tells whether the
// filter changed.
ORBILINK_API int rtdtc_prc(rtdtc *tc, ddobs *dd, const nvxlib_ekf_state *ekf);
// The update itself on the working correction dx (n, zero on entry), covariance P (n x n,
// updated in place) and state mask. 4 when an update was computed, 0 otherwise.
ORBILINK_API int rtdpos_filter(rtdtc *tc, ddobs *dd, double *dx, double *P, char *mask);
// qsort comparison of doubles, ascending.
ORBILINK_API int cmpdouble(const void *a, const void *b);

// Picks one correction entry per satellite around a common reference time. `iode` is the issue
// of data of the ephemeris in use per observation (-1 none); `spare` (n, may be null) is set
// to -1. Returns the number of selected satellites.
ORBILINK_API int selcorrsats(const prcopt *opt, const navt *nav, const obsd *obs, int n, const int *iode,
                             const nvxlib_dgnsscorrdata *corr, int *sats, int *obsidx, int *corridx, int *spare);
// DGNSS position from the selected corrections, starting at s's position. Returns 4 (valid),
// 5 (converged but not accepted, or corrections older than maxtdiff with stat 5 written) or 0
// (no solution, s untouched).
ORBILINK_API int rtdpos_corr(sol *s, const prcopt *opt, const Ssatlist *ssats, const obsd *obs, int n,
                             const navt *nav, const uint8_t *svh, const double *dts, const double *rs,
                             const int *sats, const int *obsidx, const int *corridx, int nsel,
                             const nvxlib_dgnsscorrdata *corr);
// Least squares of the DGNSS solve: residuals v (m), design H (7 values per row), row weights
// w (m values; reduced in place by the robust mode), state x (7); outputs xout, Q (7 x 7) and
// rms. Mode 0 plain, 2 robust. Returns 0 on failure, 1 when the RMS exceeds 20 m, else 2.
ORBILINK_API int rtdpos_corr_lsq(const double *v, const double *H, double *w, const double *x, double *xout,
                                 double *Q, double *rms, int m, int mode);
// qsort comparison of nvxlib_time values, ascending.
ORBILINK_API int cmptime(const void *a, const void *b);

ORBILINK_C_END
