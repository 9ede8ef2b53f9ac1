// Physics a candidate's integers must respect: residual formers with the integers applied
// (carrier, code or running-average residuals of one context; ionosphere-free residuals from a
// single-frequency and a wide-lane context), the smoothness of the ionosphere they imply, the
// residual statistics and the rover position re-estimated from the residuals.
//
// Residual outputs hold NVX_AR_MAXRES rows: geometry rows e - e_ref (3 doubles a row), one
// weight a row (sin^2 of the elevation: the diagonal of the weight matrix), the residual (m) and
// the satellite. Ranges are taken at the DD set's current rover position (the modelled range at
// formation plus the distance change since), so a set moved to a fixed position gives that
// position's residuals.
#pragma once

#include <stdint.h>

#include "ambiguity/checks/integer_checks.h"
#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "base/records/dd_filter.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// One row per listed entry of ctx (list order within each system group): with codeflag the
// code residual times sin(elevation), with avgflag the integer minus its running average, else
// the carrier residual with the integer (ints may be null: 0). iono holds one value per
// satellite entry. H, w and sats may be null; returns the row count.
ORBILINK_API int formfixres(const ftrinfo *sats, int nsat, const double *ionotropblk, const ftropt *opt,
                            const ArContext *ctx, const ddobs *dd, const double *ints, const double *glov,
                            double ztrop, const double *iono, double *H, double *w, double *v, uint8_t codeflag,
                            uint8_t *satsout, uint8_t avgflag, ftrprocinfo *info);
// Ionosphere-free carrier residuals of the single-frequency entries of ctx whose satellite has a
// wide lane in wl (ints, wlints one value per selected entry); returns the row count.
ORBILINK_API int formifres(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, const double *ints,
                           const ArContext *wl, const double *wlints, const double *glov, double *H, double ztrop,
                           double *w, double *v, uint8_t *satsout, ftrprocinfo *info);
// ion4, ion95, ionmed of the estimated slant ionosphere in cycles (cleared first) and noisemean;
// 0 when the ionosphere is not estimated, else 1.
ORBILINK_API int checkiono_sf(const ArCtrl *ctrl, const ArContext *ctx, int namb, const ddobs *dd,
                              const double *iono, ArCand *cand);
// Ionosphere implied by the integers through the geometry-free combinations: gfrms, gfmax,
// ion4, ion95, ionmed (with 4 or more values), npairs, pairok, noisemean; 1.
ORBILINK_API int checkiono(const ArCtrl *ctrl, const ArContext *ctx, int n, const double *ints, const ArContext *wl,
                           int nwl, const double *wlints, const ddobs *dd, const double *glov,
                           const nvx_param_item *params, int nparams, const double *iono, ArCand *cand);
// ifrms and ifsig of the ionosphere-free residuals (more than 3 rows); 1.
ORBILINK_API int evaluateNIF(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, const double *ints,
                             const ArContext *wl, const double *wlints, const double *glov, ArCand *cand,
                             double ztrop, ftrprocinfo *info);
// Rover position from the ionosphere-free residuals: 1, 0 with fewer than 3 rows or no solution,
// -1 when the work memory cannot be had.
ORBILINK_API int evaluatebxa_once_IF(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, const double *ints,
                                     const ArContext *wl, const double *wlints, const double *glov, double *pos,
                                     double ztrop, ftrprocinfo *info);
// Rover position from the carrier residuals of ctx with its integers; values are the fixed
// other parameters (their ionosphere parameters go to their satellites), may be null. As above.
ORBILINK_API int evaluatebxa_once(const ArCtrl *ctrl, const ArContext *ctx, const double *ints, const double *values,
                                  const ddobs *dd, double *pos, ftrprocinfo *info, double ztrop);
// rmsph (and rmsphw when w is given: it receives the row weights), rmscode, and the running-
// average statistics msavgnw, fr03, navgnw (families 2, 3) or msavgn, navgn (family 1); 1.
ORBILINK_API int evaluatebsusxa(const ArCtrl *ctrl, const ArContext *ctx, double *w, const double *ints,
                                const double *glov, const double *iono, const ddobs *dd, ArCand *cand, double ztrop,
                                ftrprocinfo *info);
// Geometry rows, weights and (when K is given) the gain K = (A'WA)^-1 A'W (3 x m) of the
// carrier rows of ctx; 1 (also when K is not asked), 0 with fewer than 3 rows or singular.
ORBILINK_API int getCommonY(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, double *H, double *w,
                            double *K, uint8_t *satsout, ftrprocinfo *info);
// Position dx = K y from the carrier residuals y with the integers, post-fit v = y - H dx:
// bxapos, bxasig = sqrt(v'Wv / m) and dbxa = |bxapos - refpos|. 1; 0 when a matrix is missing
// or fewer than 3 rows.
ORBILINK_API int evaluatebxa(const ArCtrl *ctrl, const ArContext *ctx, const double *K, const double *H,
                             const double *w, const double *iono, const double *ints, const double *refpos,
                             double ztrop, const ddobs *dd, ArCand *cand, ftrprocinfo *info);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
// Elevation weight g(D) of the ionosphere pair test (D the smaller elevation, degrees).
double iono_pair_g(double D);
// Largest |I1 - I2| (cycles) a pair passes with: D smaller elevation, W azimuth difference
// folded into 0..180, dE elevation difference (degrees).
double iono_pair_limit(double D, double W, double dE);
// checkiono_sf, checkiono, evaluatebsusxa and evaluateNIF with the evaluation's lookup table of
// the set and the filter (made by fixed_set_values from the same set's entries and ctrl's
// satellites; null: the entries are searched, the weights computed). Results equal the
// exported functions'.
int check_iono_sf(const ArCtrl *ctrl, const ArContext *ctx, int namb, const ddobs *dd, const double *iono,
                  ArCand *cand, const FixedSetValues *fixed);
int check_iono(const ArCtrl *ctrl, const ArContext *ctx, int n, const double *ints, const ArContext *wl, int nwl,
               const double *wlints, const ddobs *dd, const double *glov, const nvx_param_item *params, int nparams,
               const double *iono, ArCand *cand, const FixedSetValues *fixed);
// What check_iono reads of the contexts, the set and the filter that neither the candidate's
// integers nor a move of the set (udddist) change: every (entry, listed ambiguity, wide lane)
// that gives a value, in the order the values are taken, at most NVX_AR_MAXRES.
struct IonoCheckItem {
  int16_t j, ir, k, i, iw;   // set entry, its reference, filter entry, listed and wide-lane index
  int8_t K, w1, w2, a, b, kg, g;  // listed slot, wide-lane pair, combination pair and index, group
};
struct IonoCheckPlan {
  IonoCheckItem item[NVX_AR_MAXRES];
  int n;
};
void make_iono_check_plan(const ArCtrl *ctrl, const ArContext *ctx, int n, const ArContext *wl, int nwl,
                          const ddobs *dd, const FixedSetValues *fixed, IonoCheckPlan *plan);
// check_iono with the plan made for these contexts, this set (moved or not) and this filter.
int check_iono(const IonoCheckPlan &plan, const ArCtrl *ctrl, const ArContext *ctx, const double *ints,
               const ArContext *wl, const double *wlints, const ddobs *dd, const double *glov,
               const nvx_param_item *params, int nparams, const double *iono, ArCand *cand);
int evaluate_bsusxa(const ArCtrl *ctrl, const ArContext *ctx, double *w, const double *ints, const double *glov,
                    const double *iono, const ddobs *dd, ArCand *cand, double ztrop, ftrprocinfo *info,
                    const FixedSetValues *fixed);
int evaluate_nif(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, const double *ints, const ArContext *wl,
                 const double *wlints, const double *glov, ArCand *cand, double ztrop, ftrprocinfo *info,
                 const FixedSetValues *fixed);
}  // namespace orbilink::detail
#endif
