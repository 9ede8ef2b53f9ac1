// How close the double-difference carrier phases come to integers once a candidate's integers
// are applied: the residual former, the driver that fills a candidate's statistics, the
// residual statistics and ambiguity-quality checks, and the work matrices of the integer search.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Residuals one DD set can give: five slots or combinations per entry.
#define NVX_AR_MAXRES (NVX_DD_MAXSAT * 5)

// Carrier residuals of the context's family with its integers (one double per `sel` entry),
// the wide-lane context (may be null) deriving the integers of further frequencies. Outputs hold
// NVX_AR_MAXRES elements; rint, nsatres, nsnrorder and weights may be null. With `onlylisted`
// only listed satellites and derivable integers give residuals; otherwise a residual without an
// integer is reduced to its fractional part. Returns the number of residuals.
ORBILINK_API int checkLNint_new(const ArCtrl *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                                const ArContext *wl, const double *wlints, const double *glov,
                                const double *iono, double ztrop, double *rcyc, double *rmet, double *rint,
                                uint8_t *sats, uint8_t *slots, int *nsatres, int *nsnrorder, double *weights,
                                uint8_t onlylisted);
// Fills the candidate's residual statistics; 0 when no residual was formed (nothing written).
ORBILINK_API int identifyInteger_new(const ArCtrl *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                                     const double *glov, const double *iono, ArCand *cand, const ArContext *wl,
                                     double ztrop, const double *wlints);
// Signal fraction, residual shares, weighted RMS, strong-observation counts and sky coverage;
// 0 for a count below 1 (after the signal fraction), else 1.
ORBILINK_API int chkMiscIntratio(const ddobs *dd, const ArContext *ctx, ArCand *cand, const double *rcyc,
                                 const double *rmet, const double *weights, const uint8_t *sats,
                                 const uint8_t *slots, int n);
// Quality of the fixed ambiguities: 0 all checked residuals below 0.25 cycle (or none), 2 when
// one reaches 0.8, else 1; also written to the candidate.
ORBILINK_API int chkAmbQualityOfFix(const ArContext *ctx, const ArContext *wl, const double *rcyc,
                                    const uint8_t *sats, const uint8_t *slots, int n, ArCand *cand);
// Shares within 0.25 and 0.1 cycle of the wide-lane context's residuals; 1.
ORBILINK_API int chkUpperIntratio(ArCand *cand, const double *rcyc, const uint8_t *sats, int n);
// 1 when every listed residual lies within 0.5 cycle, 0 otherwise or without residuals; *share
// = residuals within 0.25 cycle / count.
ORBILINK_API int getabintvflg_new(const ArCtrl *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                                  const ArContext *wl, const double *wlints, const double *glov,
                                  const double *iono, double ztrop, float *share);

// The simplified filter's twins (its ids: 9 + 7k + f ambiguity, 14 + 7k ionosphere, 15 + 7k
// troposphere of entry k). GLONASS residuals use each entry's own wavelength without bias terms,
// the troposphere is removed with the control record's per-entry values, and over the residuals
// whose slot has a fix history (nfixn > 1) *nhist counts them and *nchanged those whose integer
// moved more than 0.25 from the last fix (without an integer: residual above 0.25 cycle).
// nhist and nchanged may be null.
ORBILINK_API int formintres_sim(const ArCtrl_Sim *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                                const ArContext *wl, const double *wlints, const double *iono, double *rcyc,
                                double *rmet, double *rint, uint8_t *sats, uint8_t *slots, int *nsatres,
                                int *nsnrorder, double *weights, uint8_t onlylisted, int *nhist, int *nchanged);
// As identifyInteger_new without the residual sums; also writes histchg. glov is not read.
ORBILINK_API int identifyInteger_new_sim(const ArCtrl_Sim *ctrl, const ddobs *dd, const ArContext *ctx,
                                         const double *ints, const double *glov, const double *iono, ArCand *cand,
                                         const ArContext *wl, const double *wlints);

// L, W zero, D zero, Z identity (n > 0); 1, or 0 after freeing what was got (logged).
ORBILINK_API int InitArLDZ(ArLDZ *rec, int n);
ORBILINK_API int EndArLDZ(ArLDZ *rec);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
// System of every satellite number below 256 (the numbers a residual list holds), worked out
// once: 256 entries.
const uint8_t *systems_by_sat();
// Modelled range difference of a DD entry at its set's current rover position: the value at
// formation plus the distance change accumulated since (udddist), so that a set moved to a
// fixed position gives that position's residuals.
inline double modelled_range(const sdobs &s) { return s.rho + s.dist; }

// One residual of a former run: its set entry and its group's reference, filter entry, listed
// entry, slot (frequency or combination; its two frequencies for a combination) and how its
// integer is had (0 none, 1 the listed value, 2 and 3 that less or plus the listed wide lane iw's).
// Which residuals a run makes depends on the set's entries, the filter's states and the
// selections only, not on the candidate.
struct ResidualItem {
  int16_t j, ir, k, isel, iw;
  uint8_t l, f1, f2, kind;
  bool first;  // first residual of its satellite
};
// What the residual statistics read of a plan's residuals besides their values, the same for
// every candidate: residual i is item i's (a run makes exactly one per item).
struct ResidualFacts {
  static constexpr uint8_t kOffGlonass = 1, kListed = 2, kStrong = 4;
  uint8_t sat[NVX_AR_MAXRES], slot[NVX_AR_MAXRES];
  uint8_t flags[NVX_AR_MAXRES];  // the k* marks above
  // Sky cell of the satellite's entry as bits: 3 * sector + band, 24 + sector, 32 + band (0: none).
  uint64_t sky[NVX_AR_MAXRES];
  int nsys, nstrong, nstrongng;  // systems behind the residuals; strong ones, and off GLONASS
  // Residuals the ambiguity-quality check reads, in its order; nchecks -1 when they exceed the
  // room (the check then searches them).
  int16_t checks[NVX_AR_MAXRES];
  int nchecks;
};
struct ResidualPlan {
  ResidualItem item[NVX_AR_MAXRES];
  int n;
  ResidualFacts facts;  // made with the plans kept in FixedSetValues only
  void add(const ResidualItem &it) {
    if (n < NVX_AR_MAXRES) item[n++] = it;
  }
};
// What a plan was made for: the contexts, the filter, the set's count and the run's options.
struct PlanKey {
  const ArContext *ctx, *wl;
  const ftrinfo *sats;
  const int16_t *idxmap;
  int nsat, nx, nd;
  bool wlints, sim, onlylisted;
  bool operator==(const PlanKey &) const = default;
};
constexpr int kKeptPlans = 3;

// What the integer checks read of a set and a filter that moving the set (udddist) leaves as it
// is: the share of settled signals, the set entry and filter entry of every satellite number
// below 256 (-1 when absent, the first when repeated) and each entry's elevation weight. Made
// once for all candidates of an evaluation.
struct FixedSetValues {
  float sigfrac;
  int16_t entry[256];
  int16_t filter[256];
  double weight[NVX_DD_MAXSAT];
  // Listed entry of every satellite number below 256 in the selection of up to two contexts
  // (-1 when absent, the first when repeated); selctx null where none is kept.
  const ArContext *selctx[2];
  int16_t sel[2][256];
  // Residual plans of the former runs made so far with these values, by what they were made for.
  mutable int nplans;
  mutable PlanKey plankey[kKeptPlans];
  mutable ResidualPlan plans[kKeptPlans];
};
// The values above; no selection kept.
void fixed_set_values(const ddobs &dd, const ftrinfo *sats, int nsat, FixedSetValues *out);
// Keeps ctx's selection in place t (0 or 1); ctx must keep its selection while out is used.
void fixed_selection(const ArContext *ctx, int t, FixedSetValues *out);
// First listed entry of sat in ctx's selection (-1: none): from fixed when it keeps ctx, else
// searched.
int listed_entry(const FixedSetValues *fixed, const ArContext *ctx, int sat);
// First filter entry of sat (-1: none): from fixed's table when given, else searched.
inline int filter_entry(const FixedSetValues *fixed, const ftrinfo *sats, int nsat, int sat) {
  if (fixed && sat >= 0 && sat < 256) return fixed->filter[sat];
  for (int k = 0; sats && k < nsat; k++)
    if (sats[k].sat == sat) return k;
  return -1;
}
// identifyInteger_new and identifyInteger_new_sim with those values (fixed null: looked up).
int identify_integer(const ArCtrl *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                     const double *glov, const double *iono, ArCand *cand, const ArContext *wl, double ztrop,
                     const double *wlints, const FixedSetValues *fixed);
int identify_integer_sim(const ArCtrl_Sim *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                         const double *iono, ArCand *cand, const ArContext *wl, const double *wlints,
                         const FixedSetValues *fixed);
}  // namespace orbilink::detail
#endif
