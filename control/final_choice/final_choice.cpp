#include "control/final_choice/final_choice.h"

#include <math.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/records/compare.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "estimation/filter/dd_set.h"
#include "rtk/float/relpos_steps.hpp"

namespace {

using orbilink::Scratch;

constexpr double kSameSolution = 1e-6;  // s
constexpr double kFarFromFloat = 3.0;   // m: a fix this far from another filter's float is refused
constexpr double kFarSigmas = 3.0;      // ... or this many of that float's 3D sigmas, when more
constexpr double kStartSupport = 1.0;   // m: least reach of another filter's candidates that supports a start
constexpr double kCodeSide = 0.5;       // share of two positions' distance by which code must favour one
constexpr double kSureFloat = 1.0;      // m: 3D sigma of a refusing float that also re-opens a seeded float

double dist3(const double *a, const double *b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return sqrt(dx * dx + dy * dy + dz * dz);
}

// Weight of the weighing ratio t: 0 up to 0.3, rising to 0.5 at 1 and to 1 at 3 (NaN gives 0).
double weight_of_ratio(double t) {
  double w;
  if (t > 3.0) w = 1.0;
  else if (t > 1.0) w = 0.25 * t + 0.25;
  else if (t > 0.3) w = 5.0 / 7.0 * t - 3.0 / 14.0;
  else w = 0.0;
  if (!(w > 0.0)) return 0.0;
  return w > 1.0 ? 1.0 : w;
}

// Puts a set's distances back at the position and flag they had when the keeper was made.
class DistanceKeeper {
 public:
  explicit DistanceKeeper(ddobs *dd) : dd_(dd), stat_(dd->diststat) { memcpy(rr_, dd->rr, sizeof rr_); }
  ~DistanceKeeper() { udddist(dd_, rr_, stat_); }
  DistanceKeeper(const DistanceKeeper &) = delete;
  DistanceKeeper &operator=(const DistanceKeeper &) = delete;

 private:
  ddobs *dd_;
  uint8_t stat_;
  double rr_[3];
};

// Phase (kind 0) and code (kind 1) weighted residual sums of the set at position r.
struct Sums {
  double s0 = 0.0, s1 = 0.0;
};

Sums sums_at(ddobs *dd, const double *r, int n, double *v, double *P, double *work, EquationInfoRecorder *rec,
             double baseline) {
  udddist(dd, r, 4);
  Sums s;
  s.s0 = getobssigmax(n, dd, 0, v, P, work, rec, baseline);
  s.s1 = getobssigmax(n, dd, 1, v, P, work, rec, baseline);
  return s;
}

bool same_epoch(nvxlib_time a, nvxlib_time b) { return fabs(timediff(a, b)) <= kSameSolution; }

const sol *solution_of(rtk_single_ex *v) { return v && v->rtk ? v->rtk->sol : nullptr; }
ddobs *dd_of(rtk_single_ex *v) { return v && v->rtk && v->rtk->ftr ? &v->rtk->ftr->dd : nullptr; }
bool matches(rtk_single_ex *v, const sol &target) {
  const sol *s = solution_of(v);
  return s && same_epoch(s->time, target.time);
}
bool fixed(rtk_single_ex *v) {
  const sol *s = solution_of(v);
  return s && s->stat == 1;
}

// True when the epoch's code-differential solution (status 4, of a's epoch, its stated 3D sigma
// below the distance of a and b) lies nearer a than b by more than kCodeSide of that distance:
// of two positions metres apart that cannot both hold, the independent code solution tells
// which one the epoch's pseudoranges support.
bool code_sides_with(const sol &a, const sol &b, const sol *code) {
  if (!code || code->stat != 4 || !same_epoch(code->time, a.time)) return false;
  const double ab = dist3(a.posvel, b.posvel);
  const double vc = static_cast<double>(code->poscov[0]) + code->poscov[1] + code->poscov[2];
  if (!(vc > 0.0) || vc >= ab * ab) return false;
  return dist3(b.posvel, code->posvel) - dist3(a.posvel, code->posvel) > kCodeSide * ab;
}

// Distance beyond which a position is far from the float b: the larger of kFarFromFloat and
// kFarSigmas of b's 3D sigma.
bool far_from_float(const sol &a, const sol &b) {
  return dist3(a.posvel, b.posvel) > fmax(kFarFromFloat, kFarSigmas * b.std3d);
}

// Factor of a middle weight by the distance of the two positions.
double distance_scale(double d) {
  static constexpr double kLimit[8] = {0.03, 0.05, 0.08, 0.10, 0.15, 0.18, 0.20, 0.25};
  static constexpr double kScale[8] = {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  for (int i = 0; i < 8; ++i)
    if (d < kLimit[i]) return kScale[i];
  return 1.0;
}

// The filter's solution set back to its float state: position and covariance of the position
// states, float status, the fix run ended and the last fix time cleared so that the next fix
// starts a run. The compact solution takes the float too (the baseline vector with posmode 3),
// so the next epoch's comparison solution is not made from the refused fix.
void back_to_float(rtkfilterfix &rtk) {
  FtrFixInfo &f = *rtk.ftr;
  sol &s = *rtk.sol;
  int p[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = f.ix ? f.ix[i] : -1;
    if (p[i] < 0 || p[i] >= f.nx) return;
  }
  const size_t nn = static_cast<size_t>(f.nx);
  auto P = [&](int a, int b) { return f.P[static_cast<size_t>(p[a]) + static_cast<size_t>(p[b]) * nn]; };
  for (int i = 0; i < 3; ++i) s.posvel[i] = f.x[p[i]];
  const double q[6] = {P(0, 0), P(1, 1), P(2, 2), P(0, 1), P(1, 2), P(2, 0)};
  for (int i = 0; i < 6; ++i) s.poscov[i] = static_cast<float>(q[i]);
  s.std3d = sqrt(fmax(q[0] + q[1] + q[2], 0.0));
  s.stat = 2;
  s.mrgflag = 0;
  f.fixstat = f.fixstat2 = f.fixmode = 2;
  rtk.nfixrun = 0;
  rtk.lastfixtime = nvxlib_time{};
  ExtractSolToCmpSol(&s, &rtk.prevsol);
  if (f.opt.posmode == 3)
    for (int i = 0; i < 3; i++) rtk.prevsol.rr[i] -= f.dd.rb[i];
}

int take_one(rtk_single_ex **views, int k, uint8_t *selection, sol *target) {
  if (!matches(views[k], *target)) return -1;
  *target = *solution_of(views[k]);
  *selection = static_cast<uint8_t>(k);
  return 1;
}

}  // namespace

extern "C" {

double GetWeightFromTwoSol(const double *p, const double *q, ddobs *dd, double baseline) {
  if (!p || !q || !dd) return 0.0;
  const int n1 = getnv_max_dd(dd, 1), n0 = getnv_max_dd(dd, 0);
  const int n = n1 > n0 ? n1 : n0;
  if (n < 1) return 0.0;
  // The equation recorder and the work matrices come from the scratch table.
  auto sat = Scratch<uint8_t>::fast_or_general(static_cast<uint64_t>(n) * 2);
  auto val = Scratch<double>::fast_or_general(static_cast<uint64_t>(n) * 3);
  auto P = Scratch<double>::fast_or_general(n, n);
  if (!sat || !val || !P) return 0.0;
  EquationInfoRecorder rec{};
  rec.nmax = n;
  rec.sat = sat.get();
  rec.kind = sat.get() + n;
  rec.val = val.get();
  rec.scale = 1.0;
  double *v = val.get() + n, *work = val.get() + 2 * n;

  double w;
  {
    DistanceKeeper keep(dd);
    const Sums sp = sums_at(dd, p, n, v, P.get(), work, &rec, baseline);
    const Sums sq = sums_at(dd, q, n, v, P.get(), work, &rec, baseline);
    const double t = (sq.s1 > 0.0 ? 0.2 * sp.s1 / sq.s1 : 199.8) + (sq.s0 > 0.0 ? 0.8 * sp.s0 / sq.s0 : 799.2);
    w = weight_of_ratio(t);
  }
  return w;
}

int robustcmprsolwithfast(nvxlib_time t, cmpsol *mine, const cmpsol *fast, ddobs *dd, double baseline) {
  if (!mine || !fast) return 0;
  if (fast->stat == 0 || !same_epoch(fast->time, t)) return 0;
  const int rank = CompareStatLevel(mine->stat, fast->stat);
  if (rank == 2) return 0;
  const double d = mine->stat == 0 ? 1000.0 : dist3(mine->rr, fast->rr);
  if (d < 0.02) {
    if (mine->stat != fast->stat) *mine = *fast;
    return 0;
  }
  if (rank == 1) {
    *mine = *fast;
    return 1;
  }
  double w = GetWeightFromTwoSol(mine->rr, fast->rr, dd, baseline);
  if (w < 0.6) return 0;
  if (w < 0.85) w *= distance_scale(d);
  for (int i = 0; i < 3; ++i) mine->rr[i] += w * (fast->rr[i] - mine->rr[i]);
  return 1;
}

int RobustMultiFixSolutionFrom2(const sol *a, const sol *b, uint8_t *flag, sol *out, ddobs *dd) {
  if (!a || !b || !out) return 0;
  uint8_t local = 0;
  if (!flag) flag = &local;
  double pa[3], pb[3];
  memcpy(pa, a->posvel, sizeof pa);
  memcpy(pb, b->posvel, sizeof pb);
  const double base = a->baselen;
  const double d = dist3(pa, pb);
  auto first = [&]() {
    *flag = 0;
    if (out != a) *out = *a;
    return 0;
  };
  if (d < 0.02) return first();
  if (*flag != 1) {
    const double w = GetWeightFromTwoSol(pa, pb, dd, base);
    if (w < 0.65 || (d < 0.05 && w < 0.75)) return first();
    *flag = (w > 0.99 || (d > 0.1 && w > 0.9)) ? 1 : 0;
    const sol &src = *flag ? *b : *a;
    if (out != &src) *out = src;
    const double f = (w < 0.95 && d < 0.2) ? 0.5 : 1.0;
    for (int i = 0; i < 3; ++i) out->posvel[i] = pa[i] + f * w * (pb[i] - pa[i]);
    return 1;
  }
  const double w = GetWeightFromTwoSol(pb, pa, dd, base);
  if (w > 0.5 || (d < 0.05 && w > 0.4)) return first();
  double f;
  if (d >= 0.1 || w <= 0.3) {
    *flag = 1;
    if (out != b) *out = *b;
    f = w > 0.2 ? 1.2 : 1.0;
  } else {
    *flag = 0;
    if (out != a) *out = *a;
    f = 1.5;
  }
  for (int i = 0; i < 3; ++i) out->posvel[i] = pb[i] + f * w * (pa[i] - pb[i]);
  return 1;
}

// Whether the fix a starts a run that the other filter's attempt on the same epoch does not
// support: that attempt kept candidates (the integer solutions it scored), and none lies within
// the larger of kStartSupport and kFarSigmas of the other float's 3D sigma of a. A start rests on
// a float no fix has checked; on one frequency a GPS-only filter started at ratio 4.0 on wrong
// integers 4.2 m off, 1.4 m from both floats (inside their sigmas), while the GPS+GLONASS filter's
// candidates of that epoch lay 3.0-4.5 m from it, the nearest beyond 4 of its float's sigmas. A
// right start mostly lies within a metre of one of them (the few 3-4 sigmas off wait for a later
// start); the reach grows with the other float's sigma so that a loose float, whose candidates
// scatter, cannot refuse. A fix that continues a run is left to the other rules.
bool start_unsupported(const rtkfilterfix &ra, const sol &a, const rtkfilterfix &rb, const sol &b) {
  if (!ra.fixstart || !rb.ftr || !rb.ftr->arcand) return false;
  const double reach = fmax(kStartSupport, kFarSigmas * b.std3d);
  bool kept = false;
  for (int i = 0; i < rb.ftr->narcand; ++i) {
    const ftrarcand &c = rb.ftr->arcand[i];
    if (!same_epoch(c.time, b.time)) continue;
    if (dist3(c.pos, a.posvel) <= reach) return false;
    kept = true;
  }
  return kept;
}

int RefuseFixFarFromOtherFloat(rtk_single_ex **views, int n) {
  if (!views || n < 2) return 0;
  bool refuse[NVX_RTK_MAXFLT] = {}, sure[NVX_RTK_MAXFLT] = {};
  for (int k = 0; k < n && k < NVX_RTK_MAXFLT; ++k) {
    const sol *a = solution_of(views[k]);
    if (!a || a->stat != 1 || !views[k]->rtk->ftr) continue;
    for (int j = 0; j < n; ++j) {
      const sol *b = j != k ? solution_of(views[j]) : nullptr;
      if (!b || b->stat != 2 || !same_epoch(a->time, b->time)) continue;
      if (!far_from_float(*a, *b) && !start_unsupported(*views[k]->rtk, *a, *views[j]->rtk, *b)) continue;
      refuse[k] = true;
      if (b->std3d < kSureFloat) sure[k] = true;
    }
  }
  // Every fix is judged against the floats as they came from the filters, then refused. A
  // filter whose epoch comparison solution was its own fix took that fix into its prior, and its
  // ambiguities are tied to it at a centimetre sigma: when a float that knows its position to
  // within kSureFloat refuses the fix, those ambiguities are re-opened. A young float (metres of
  // sigma) refuses the fix but cannot tell that the seeded float is the wrong one.
  int refused = 0;
  for (int k = 0; k < n && k < NVX_RTK_MAXFLT; ++k) {
    if (!refuse[k]) continue;
    rtkfilterfix &r = *views[k]->rtk;
    const bool seeded = r.cmprsol.stat == 1 && same_epoch(r.cmprsol.time, r.sol->time);
    back_to_float(r), ++refused;
    if (seeded && sure[k]) orbilink::relpos::reopen_ambiguities(r);
  }
  return refused;
}

int SelectOneFilterAsFinalSol(rtk_single_ex **views, int n, uint8_t *selection, sol *target) {
  if (!views || n < 1 || !selection || !target) return -1;
  if (n == 1) return take_one(views, 0, selection, target);
  const int p = *selection < n ? *selection : 0;
  if (n == 2) {
    const bool ok0 = matches(views[0], *target) && fixed(views[0]);
    const bool ok1 = matches(views[1], *target) && fixed(views[1]);
    if (!ok0 && !ok1) {
      // Filter 0's float, unless the two floats lie far apart and the epoch's code solution (the
      // target on entry) sides with filter 1's.
      const sol *s0 = solution_of(views[0]), *s1 = solution_of(views[1]);
      const bool floats = s0 && s1 && s0->stat == 2 && s1->stat == 2;
      const bool one =
          floats && far_from_float(*s1, *s0) && far_from_float(*s0, *s1) && code_sides_with(*s1, *s0, target);
      return take_one(views, one ? 1 : 0, selection, target);
    }
    if (ok0 && ok1) {
      if (*selection > 1) *selection = 0;
      RobustMultiFixSolutionFrom2(solution_of(views[0]), solution_of(views[1]), selection, target, dd_of(views[p]));
      return 1;
    }
    int c = ok0 ? 0 : 1;
    const int fallback = fixed(views[p]) ? 0 : p;
    const int other = 1 - c;
    const sol *os = solution_of(views[other]);
    if (c != *selection && os && os->fastcmp.stat == 1 && same_epoch(os->fastcmp.time, target->time)) {
      // The other filter's fast summary, fixed at this epoch, against the lone fix.
      auto tmp = Scratch<sol>::fast_or_general(2);
      if (tmp) {
        sol &carried = tmp[0], &merged = tmp[1];
        carried = *os;
        memcpy(carried.posvel, os->fastcmp.rr, sizeof os->fastcmp.rr);
        uint8_t flag = 0;
        RobustMultiFixSolutionFrom2(solution_of(views[c]), &carried, &flag, &merged, dd_of(views[c]));
        if (flag == 1) c = fallback;
      }
    }
    const sol *cs = solution_of(views[c]);
    if (!cs) return -1;
    *target = *cs;
    *selection = static_cast<uint8_t>(c);
    return 1;
  }
  int c = 0;
  if (matches(views[p], *target) && fixed(views[p])) {
    c = p;
  } else {
    for (int k = 0; k < n; ++k)
      if (k != p && matches(views[k], *target) && fixed(views[k])) {
        c = k;
        break;
      }
  }
  return take_one(views, c, selection, target);
}

}  // extern "C"
