// Fix-history limits of a float filter: the robust-value limit, the ambiguity process noise,
// the largest state step and the go-to-robust decision by the best fix probability, and the
// state budget that deactivates the smallest ambiguities.
#include "estimation/filter/fix_limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/matrix/scratch.hpp"
#include "base/records/strategy.h"
#include "base/records/stable_order.hpp"
#include "estimation/filter/ftr_fields.hpp"

namespace {

// Fix-history class of the best fix probability (comparisons strict).
constexpr double kClassLimit[17] = {0.98, 0.95, 0.92, 0.90, 0.88, 0.85, 0.82, 0.80, 0.78,
                                    0.76, 0.74, 0.72, 0.70, 0.68, 0.65, 0.60, 0.55};
// Indexed by fix class 0 to 17, one entry more than kClassLimit because the last serves
// probabilities that pass no limit; the values grow as the probability falls.
constexpr double kRobustLimit[18] = {0.03,  0.032, 0.035, 0.04,  0.045, 0.05,
                                     0.055, 0.06,  0.065, 0.07,  0.075, 0.08,
                                     0.085, 0.09,  0.095, 0.1,   0.105, 0.11};
// Same index as kRobustLimit; these are deviations, squared by GetAmbProcNoise.
constexpr double kAmbNoise[18] = {0.0001,  0.00015, 0.0002,  0.00025, 0.0003,  0.00035,
                                  0.0004,  0.00045, 0.0005,  0.00055, 0.0006,  0.00065,
                                  0.0007,  0.00075, 0.0008,  0.00085, 0.0009,  0.001};

// Gives 0 without candidates or for a count of zero or less; the count is capped at narcandmax to
// stay inside the array.
double best_prob(const FtrFixInfo &f, int nrec) {
  double p = 0.0;
  if (!f.arcand) return p;
  const int n = std::min(nrec, f.narcandmax);
  for (int i = 0; i < n; ++i) p = std::max(p, static_cast<double>(f.arcand[i].prob));
  return p;
}

// The first limit exceeded decides: 0.93 fails 0.98 and 0.95 but passes 0.92, so class 2, with
// robust limit 0.035 and noise 0.0002. Exactly 0.95 is class 2 as well.
int prob_class(double p, int nrec) {
  if (nrec <= 0) return 17;
  for (int c = 0; c < 17; ++c)
    if (p > kClassLimit[c]) return c;
  return 17;
}

// The fix history is used while its second count is positive.
bool history_in_use(const FtrFixInfo &f) { return f.fixsum_cnt > 0; }

// The absolute difference also accepts a fix time up to 30 s after t.
bool recent_fix(nvxlib_time t, const FtrFixInfo &f) {
  return std::fabs(timediff(t, f.fixtime)) <= 30.0;
}

int fix_class(const FtrFixInfo &f) { return prob_class(best_prob(f, f.narcand), f.narcand); }

// Ambiguity and ionosphere parameter ids of filter entry u, slot k.
int amb_id(const FtrFixInfo &f, int mode, int u, int k) {
  // Mode 1 numbers its parameters by the tdf scheme, other modes from the filter's idbase; the
  // mode must match the state vector that active describes.
  return mode == 1 ? orbilink::filter::tdf_amb_id(u, k) : orbilink::filter::amb_id(f.idbase, u, k);
}
int iono_id(const FtrFixInfo &f, int mode, int u) {
  return mode == 1 ? orbilink::filter::tdf_iono_id(u) : orbilink::filter::iono_id(f.idbase, u);
}

using orbilink::filter::state_of;

// A sort key with the way back: state indexes active, u and k find the entry's slot flag.
struct Candidate {
  double val;
  int state, u, k;
};

// Deactivates up to `want` of the smallest-valued active ambiguity states; returns how many.
int remove_smallest(FtrFixInfo &f, const double *val, uint8_t *active, int mode, int want,
                    Candidate *cand) {
  int nc = 0;
  for (int u = 0; u < f.nftr; ++u)
    for (int k = 0; k < 5; ++k) {
      // A negative index means the parameter has no state, so it is skipped before active is read.
      const int s = state_of(f, amb_id(f, mode, u, k));
      if (s >= 0 && active[s]) cand[nc++] = Candidate{val ? val[s] : 0.0, s, u, k};
    }
  orbilink::stable_order(cand, nc, [](const Candidate &a, const Candidate &b) { return a.val < b.val; });
  // Fewer candidates than wanted is possible, so the true number removed is returned for the
  // caller's excess count.
  const int n = std::min(want, nc);
  for (int i = 0; i < n; ++i) {
    active[cand[i].state] = 0;
    orbilink::filter::slot_flag(f.ftrinfo[cand[i].u], cand[i].k) = 1;
  }
  return n;
}

// Entries without an active ambiguity lose their ionosphere (and further) state.
int drop_orphans(FtrFixInfo &f, uint8_t *active, int mode) {
  // Works on the flags as remove_smallest left them, so it must run after it; entries that had no
  // active ambiguity beforehand are dropped too.
  int removed = 0;
  for (int u = 0; u < f.nftr; ++u) {
    bool any = false;
    for (int k = 0; k < 5; ++k) {
      const int s = state_of(f, amb_id(f, mode, u, k));
      if (s >= 0 && active[s]) any = true;
    }
    if (any) continue;
    auto drop = [&](int id) {
      const int s = state_of(f, id);
      if (s >= 0 && active[s]) {
        active[s] = 0;
        ++removed;
      }
    };
    if (f.opt.ionoopt == 4) drop(iono_id(f, mode, u));
    if (mode == 1 && f.opt.tropopt == 3) drop(orbilink::filter::tdf_trop_id(u));
  }
  return removed;
}

}  // namespace

extern "C" {

// Ambiguities go first, then the states they leave orphaned, which count towards the excess. With
// 50 active and nmax 40, pass one removes 5 ambiguities; if that orphans two ionosphere states,
// pass two needs only 3 more. A return of 1 says an excess was found, not that it was removed in
// full.
int exclueMaxNumOutParam(FtrFixInfo *f, const double *val, uint8_t *active, int nmax, int mode) {
  if (!f || !active || !f->ftrinfo) return 0;
  int nact = 0;
  for (int i = 0; i < f->nx; ++i) nact += active[i] ? 1 : 0;
  int excess = nact - nmax;
  if (excess <= 0) return 0;
  const bool twopass = f->opt.ionoopt == 4 || (mode == 1 && f->opt.tropopt == 3);
  // An excess of 1 takes a single pass, since half of it would round down to 0.
  const int passes = (twopass && excess > 1) ? 2 : 1;
  // Five slots per entry bound the candidate list.
  auto cand = orbilink::Scratch<Candidate>::fast_or_general(static_cast<uint64_t>(f->nftr) * 5 + 1);
  if (!cand) return 1;
  for (int pass = 0; pass < passes && excess > 0; ++pass) {
    const int want = (passes == 2 && pass == 0) ? excess / 2 : excess;
    excess -= remove_smallest(*f, val, active, mode, want, cand.get());
    if (twopass) excess -= drop_orphans(*f, active, mode);
  }
  return 1;
}

// Without a recent fix the limit is 0.03, the same as for the best class.
double GetRobsutValueLmt(nvxlib_time t, const FtrFixInfo *f) {
  if (!f || !history_in_use(*f) || !recent_fix(t, *f)) return 0.03;
  return kRobustLimit[fix_class(*f)];
}

// A variance growing with span: class 17 over 10 s gives 0.001^2 * 10 = 1e-5. Beyond 30 s the
// class is ignored and the best class's 0.0001^2 is the rate.
double GetAmbProcNoise(const FtrFixInfo *f, double span) {
  if (!f || !history_in_use(*f)) return 1.0;
  if (std::fabs(span) > 30.0) return 1e-8 * span;
  const double q = kAmbNoise[fix_class(*f)];
  return q * q * span;
}

// Returns the best fix probability, searched over fixsum_cnt records where the other limits use
// narcand.
double GetmaxXL(const FtrFixInfo *f) {
  if (!f || f->fixsum_cnt <= 0) return 0.0;
  return best_prob(*f, f->fixsum_cnt);
}

// Gives 1 without a recent fix; otherwise 1 needs a best probability at or above the strategy's
// threshold.
int GetGoToRobustInfo(nvxlib_time t, const FtrFixInfo *f) {
  if (!f || !history_in_use(*f) || !recent_fix(t, *f)) return 1;
  return best_prob(*f, f->narcand) >= GnssUltimateStrategy.gotorobust_thres ? 1 : 0;
}

}  // extern "C"
