// Single point positioning: receiver position and one clock per system (GPS, GLONASS, BeiDou,
// Galileo) from the corrected code observations of an epoch, by least squares over a fixed order
// of system combinations with chi-square and GDOP tests and exclusion of single satellites; the
// Doppler velocity after it, and the check of the position against a prediction from the
// previous epoch.
//
// State and design rows have 7 columns: x, y, z (ECEF, m), then the clocks times c of GPS (3),
// GLONASS (4), BeiDou (5) and Galileo (6). Design matrices are stored one row of 7 per residual.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "orbit/spp/code_obs.h"

ORBILINK_C_BEGIN

#define NVX_SPP_NX 7        // states of the estimate
#define NVX_SPP_MAXITER 60  // iterations of one epoch
#define NVX_SPP_NCOMB 15    // system combinations

// Chi-square quantiles at 5 % for 1..30 degrees of freedom (index i: i + 1 degrees).
ORBILINK_API const double chisqr005[30];
// System masks of the combinations, in the order they are tried.
ORBILINK_API const int nvxlib_spp_combinations[NVX_SPP_NCOMB];

// Code residuals v, design rows H (7 per residual), variances var of the list entries at state x
// for the systems of sysmask (and of the options); resflag and azel per entry, used[7] the
// states the rows touch; scale (per entry) may be null. Returns the number of residuals.
ORBILINK_API int rescode_excar(const MixPseuObs *list, const prcopt *opt, const navt *nav, const double *x,
                               double *v, double *H, double *var, int *resflag, const double *scale, uint8_t *used,
                               double *azel, int sysmask);
// Weighted least squares over the used states; dx (7) and Q (7 x 7) scattered back, Hc and Qc the
// compressed design (nu per row) and covariance. 0, non-zero when fewer than 4 states are used,
// too few rows or a singular normal matrix.
ORBILINK_API int lsq_usedstates(const double *H, const double *w, const double *v, int m, double *dx, double *Q,
                                double *s0, double *rms, double *vpost, double *Hc, double *Qc,
                                const uint8_t *used);
// Position of the list; 1 for a valid solution (stat 5), else 0.
ORBILINK_API int estpos_pro(const MixPseuObs *list, const navt *nav, const prcopt *opt, sol *s, int *resflag,
                            double *azel, Ssatlist *ssl);
// Observations whose satellite's receiver-clock estimates agree with those of the other
// satellites of its system within thres (m) at position rr; *frac = that count / n; mask (174) is
// or-ed with 1 for every satellite not confirmed.
ORBILINK_API int geterrpseusat_byspp(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav,
                                     const double *rr, double thres, uint8_t *mask, double *frac);
// Between-satellite code residuals (highest used satellite of each system as reference) at rr.
ORBILINK_API int sdres_byref(const MixPseuObs *list, const navt *nav, const prcopt *opt, const double *rr,
                             const int *resflag, const double *azel, double *v, double *var);
// Single point position and velocity of one epoch. rs 6, dts 2, var 1, svh 1 per observation;
// msg (may be null) receives "" or the reason of a refusal. 1 when the estimate of this epoch was
// valid; 0 otherwise, also when the previous position was taken over (stat 5, age > 0).
ORBILINK_API int pntpos_ex_new(const obsd *obs, int n, const navt *nav, const prcopt *opt, sol *s, char *msg,
                               const double *rs, const double *dts, const double *var, const uint8_t *svh,
                               const void *ins, Ssatlist *ssl);

// Doppler rows of the first-band Doppler at receiver position rr and velocity/drift state x;
// returns the number of rows (at most 20).
ORBILINK_API int resdoppler_ex(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav,
                               const double *rr, const double *x, const double *azel, const int *resflag,
                               double *v, double *H, uint8_t *used, double *w, int *sats, const double *scale);
// Receiver velocity and clock drifts; vstat 5 when the estimate passed.
ORBILINK_API void estvel_ex(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav, sol *s,
                            const double *azel, const int *resflag, Ssatlist *ssl);

// SBAS-corrected solution from a single solution (stat 5): status 3 and the estimated GPS clock
// written back; 1 when made, else 0 (solution untouched).
ORBILINK_API int solveBySbasCorr(sol *s, const prcopt *opt, const void *unused, const obsd *obs, int n,
                                 const navt *nav, const uint8_t *svh, const double *dts, const double *rs,
                                 const int32_t *iode, const double *var);

ORBILINK_C_END
