// The prior position of the float filter on a real static 6 m baseline (two u-blox M8P
// receivers, GPS L1, 1 Hz; truth the mean of the rover's own RTK-fixed solutions), compared
// epoch by epoch with the code-differential (RTD) position of the same epoch.
//
// The prior step re-initialises the position states and the measurement update moves them at
// once, so the prior is taken from the library's prior step run on a copy of the filter: the
// filter after the epoch (its states, the epoch's double differences and comparison brief),
// given back the solution and previous brief it was handed just before the filter call. The
// fusion of the sources on those inputs is checked against a writing-out of the source table,
// the consistency drop and the weighted mean, and the prior step's choice against its branch
// rule written out.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <map>
#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "rtk/rtd/rtd.h"
#include "tests/replay/rtd.h"
#include "rtk/prior/prior.h"
#include "tests/replay/figures.h"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using replay_inputs::RawEpoch;
using rtkdiff_replay::Summary;

constexpr int kSources = 8;

double dist2(const double *a, const double *b) {
  double d = 0.0;
  for (int i = 0; i < 3; i++) d += (a[i] - b[i]) * (a[i] - b[i]);
  return d;
}

bool same_epoch(nvxlib_time a, nvxlib_time b) { return fabs(timediff(a, b)) < 1e-6; }

// What the prior step of one epoch is given (no INS, no extra record).
struct Inputs {
  sol s{};        // the filter's solution as handed to the filter
  cmpsol prev{};  // the filter's previous brief
  cmpsol cmp{};   // the comparison brief of the epoch
  double rb[3] = {0, 0, 0};
  int posmode = 0;
};

struct Source {
  bool on = false;
  double pos[3] = {0, 0, 0};
  double w = 0;
};

// The source table written out: weights and positions of the sources present at epoch t.
// Predictions and the briefs of indices 5 and 6 are taken one at a time from the fusion itself
// (a lone source is its own mean), the solution and the carried previous brief directly.
void sources(Inputs &in, nvxlib_time t, Source *src) {
  double p[3];
  int n = 0;
  GetPorirPosFlt(t, &in.s.predhist[0], nullptr, in.posmode, in.rb, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, p, nullptr, nullptr, &n);
  if (n == 1) src[0] = {true, {p[0], p[1], p[2]}, 15.0};
  GetPorirPosFlt(t, nullptr, &in.s.predhist[1], in.posmode, in.rb, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, p, nullptr, nullptr, &n);
  if (n == 1) src[1] = {true, {p[0], p[1], p[2]}, 18.0};
  const sol &s = in.s;
  const double *vel = nullptr;
  if (same_epoch(s.time, t)) {
    const double v = sqrt(s.poscov[0] * s.poscov[0] + s.poscov[1] * s.poscov[1] + s.poscov[2] * s.poscov[2]);
    src[2] = {true, {s.posvel[0], s.posvel[1], s.posvel[2]}, v <= 0.1 ? 10.0 : 1.0};
    vel = s.posvel + 3;
  }
  const double dt = timediff(t, in.prev.time);
  if (vel && in.prev.stat != 0 && (vel[0] != 0 || vel[1] != 0 || vel[2] != 0) && fabs(dt) <= 3.0) {
    src[4].on = true;
    src[4].w = 9.0;
    for (int i = 0; i < 3; i++) src[4].pos[i] = in.prev.rr[i] + vel[i] * dt;
  }
  GetPorirPosFlt(t, nullptr, nullptr, in.posmode, in.rb, nullptr, nullptr, &in.prev, &in.cmp, nullptr, nullptr, p,
                 nullptr, nullptr, &n);
  if (n == 1) src[5] = {true, {p[0], p[1], p[2]}, in.cmp.stat == 1 ? 18.0 : 8.0};
  GetPorirPosFlt(t, nullptr, nullptr, in.posmode, in.rb, nullptr, nullptr, &in.prev, nullptr, &in.s.infsol, nullptr,
                 p, nullptr, nullptr, &n);
  if (n == 1) src[6] = {true, {p[0], p[1], p[2]}, in.s.infsol.stat == 1 ? 20.0 : 8.0};
}

// The most inconsistent source: the largest sum of squared distances to the others above 0.05
// (earlier index on ties), -1 when none or when a single source is present.
int worst_source(const Source *src) {
  int on = 0, worst = -1;
  double best = 0.05;
  for (int i = 0; i < kSources; i++) on += src[i].on;
  if (on < 2) return -1;
  for (int i = 0; i < kSources; i++) {
    if (!src[i].on) continue;
    double sum = 0.0;
    for (int j = 0; j < kSources; j++)
      if (j != i && src[j].on) sum += dist2(src[i].pos, src[j].pos);
    if (sum > best) {
      best = sum;
      worst = i;
    }
  }
  return worst;
}


// Horizontal and vertical errors against the truth.
struct Errors {
  Summary h, v, d;  // horizontal, height, 3-D (m)
  void add(const double *x, const double *truth) {
    double pos[3], enu[3];
    ecef2pos(truth, pos);
    const double e[3] = {x[0] - truth[0], x[1] - truth[1], x[2] - truth[2]};
    ecef2enu(pos, e, enu);
    h.dev.push_back(hypot(enu[0], enu[1]));
    v.dev.push_back(enu[2]);
    d.dev.push_back(sqrt(dist2(x, truth)));
  }
  void print(const char *name) const {
    printf("  %-30s n %4zu  H rms %7.3f p95 %7.3f  V rms %7.3f p95 %7.3f m\n", name, h.dev.size(), h.rms(), h.p95(),
           v.rms(), v.p95());
  }
};

TEST(PriorRealData, M8pStaticShortBaselinePriorAgainstRtd) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  ASSERT_GE(run.eph.size(), 6u);
  const double *truth = run.rover;

  float_replay::Replay fr(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  rtd_replay::RtdRun rtd(run.eph, 1, NVX_SYS_GPS, run.base);
  auto in = std::make_unique<Inputs>();
  // The copy of the filter the library's prior step runs on, and its double-difference set.
  rtk_ex shadow{};
  ASSERT_EQ(rtkinit_ex(&shadow, 0, 1, 1, 3), 1);
  auto shadow_dd = std::make_unique<ddobs>();
  memcpy(in->rb, run.base, sizeof in->rb);
  bool handed = false;
  fr.before_filter = [&](rtkfilterfix &f) {
    in->s = *f.sol;
    in->prev = f.prevsol;
    f.dtlast = -1.0;  // set again by the filter on the way to the prior step
    handed = true;
  };

  std::map<int, int> present_hist, used_hist;  // epochs by number of sources before / after the drop
  int present_by[kSources] = {0}, dropped_by[kSources] = {0};
  int epochs = 0, multi = 0, drops = 0, fused_taken = 0, cand_taken = 0, sol_taken = 0;
  int classes_hist[6] = {0}, mismatches = 0, within = 0, fused_within = 0, compared = 0;
  Errors prior_err, fused_err, rtd_err, spp_err;
  Summary mean_gap;  // fusion output against the table's weighted mean (m)
  Summary sol_gap;   // the solution's distance from the mean of the others when it was dropped (m)
  Summary kept_gap;  // distance between the two briefs kept after the drop (m)
  int drops3 = 0, ties2 = 0, sol_dropped3 = 0;
  Errors fused300, rtd300;  // from 300 s on
  int lib_runs = 0, lib_differs = 0, lib_var_differs = 0;  // library prior against the branch rule
  Summary lib_gap;  // distance between the library's prior and the rule's choice (m)
  double t0 = -1;
  long long last = 0;
  for (RawEpoch &r : run.rovers) {
    const long long sec = static_cast<long long>(llround(r.time.time + r.time.sec));
    if (sec == last) continue;  // once a second, as the filter processor runs
    RawEpoch *b = run.base_of(r);
    if (!b) continue;
    last = sec;
    double rtd_pos[3];
    rtd.epoch(r, *b);
    const bool has_rtd = rtd.has_rtd;
    if (has_rtd) memcpy(rtd_pos, rtd.rtd_pos, sizeof rtd_pos);
    handed = false;
    fr.epoch(r, *b);
    rtkfilterfix &f = fr.filter();
    if (!handed || f.dtlast < 0.0) continue;  // the filter stopped before its prior step
    ++epochs;
    in->cmp = f.cmprsol;
    in->posmode = f.ftr->opt.posmode;
    ASSERT_TRUE(in->posmode == 0 || in->posmode == 3) << in->posmode;
    const nvxlib_time t = in->s.time;

    // The fusion as the prior step runs it, and the table written out.
    double fpos[3], fvar[3], spread = 0;
    int count = 0;
    const int classes = GetPorirPosFlt(t, &in->s.predhist[0], &in->s.predhist[1], in->posmode, in->rb, &in->s,
                                       nullptr, &in->prev, &in->cmp, &in->s.infsol, nullptr, fpos, fvar, &spread,
                                       &count);
    Source src[kSources];
    sources(*in, t, src);
    int on = 0;
    for (int i = 0; i < kSources; i++)
      if (src[i].on) {
        ++on;
        ++present_by[i];
      }
    ++present_hist[on];
    if (on > 1) ++multi;
    const int worst = worst_source(src);
    if (worst >= 0) {
      ++drops;
      ++dropped_by[worst];
      if (on == 2) ++ties2;  // two sources: equal sums, the earlier index goes
      if (on >= 3) {
        ++drops3;
        sol_dropped3 += worst == 2;
      }
      if (worst == 2) {
        double m[3] = {0, 0, 0};
        for (int j = 0; j < kSources; j++)
          if (j != 2 && src[j].on)
            for (int i = 0; i < 3; i++) m[i] += src[j].pos[i] / (on - 1);
        sol_gap.dev.push_back(sqrt(dist2(src[2].pos, m)));
      }
      src[worst].on = false;
      if (src[4].on && src[5].on && on == 3) kept_gap.dev.push_back(sqrt(dist2(src[4].pos, src[5].pos)));
    }
    double W = 0, mean[3] = {0, 0, 0};
    int used = 0;
    for (const Source &x : src)
      if (x.on) {
        ++used;
        W += x.w;
        for (int i = 0; i < 3; i++) mean[i] += x.w * x.pos[i];
      }
    for (double &m : mean) m /= W > 0 ? W : 1.0;
    const int want_classes = src[2].on + (src[0].on || src[1].on) + (src[4].on || src[5].on || src[6].on);
    ++used_hist[used];
    classes_hist[std::min(std::max(classes, 0), 5)]++;
    if (used > 0) mean_gap.dev.push_back(sqrt(dist2(mean, fpos)));
    if (count != used || classes != want_classes) ++mismatches;

    // The prior step's choice (no INS): the comparison candidate, the fused position, or the
    // solution's position with 900 m^2.
    const sol &s = in->s;
    bool cand = s.infsol.stat != 0 && same_epoch(s.infsol.time, t) && in->cmp.stat != 0;
    double cpos[3];
    memcpy(cpos, in->cmp.rr, sizeof cpos);
    if (cand && in->cmp.stat != 1 && (s.infsol.stat == 1 || s.infsol.stat == 2)) {
      const double d = sqrt(dist2(in->cmp.rr, s.posvel)), w = d >= 0.2 ? d - 0.2 : 0.5;
      cand = w <= 1.0;
      for (int i = 0; i < 3; i++) cpos[i] += w * (s.posvel[i] - cpos[i]);
    }
    const double *rule = s.posvel;
    if (cand) {
      rule = cpos;
      ++cand_taken;
    } else if ((classes > 1 && spread < 1.0) || count > 4) {
      rule = fpos;
      ++fused_taken;
    } else {
      ++sol_taken;
    }

    // The library's prior step on a copy of the filter: the filter after the epoch, given back
    // what it was handed, and the epoch's set (the update leaves it in the filter's datum).
    if (!same_epoch(f.ftr->dd.time, t)) continue;  // the epoch gave no set
    rtk_single_ex from, to;
    rtkinit_single_ex(&from, &fr.controller(), 0);
    rtkinit_single_ex(&to, &shadow, 0);
    ASSERT_EQ(copyrtksingle(&from, &to), 0);
    rtkfilterfix &c = shadow.flt[0];
    *c.sol = in->s;
    c.prevsol = in->prev;
    c.cmprsol = in->cmp;
    *shadow_dd = f.ftr->dd;
    ASSERT_EQ(PriorPosFlt(&c, shadow_dd.get(), nullptr, 0), 1);
    double prior[3], pvar[3];
    for (int i = 0; i < 3; i++) {
      const int k = c.ftr->ix[i];
      prior[i] = c.ftr->x[k];
      pvar[i] = c.ftr->P[k + k * c.ftr->nx];
    }
    ++lib_runs;
    lib_gap.dev.push_back(sqrt(dist2(prior, rule)));
    if (sqrt(dist2(prior, rule)) > 1e-6) ++lib_differs;
    // The solution's position enters with 900 m^2 on every axis.
    if (rule == s.posvel && (pvar[0] != 900.0 || pvar[1] != 900.0 || pvar[2] != 900.0)) ++lib_var_differs;

    if (!has_rtd) continue;
    const double ts = static_cast<double>(t.time) + t.sec;
    if (t0 < 0) t0 = ts;
    if (ts - t0 >= 300 && count > 0) {
      fused300.add(fpos, truth);
      rtd300.add(rtd_pos, truth);
    }
    ++compared;
    prior_err.add(prior, truth);
    rtd_err.add(rtd_pos, truth);
    spp_err.add(s.posvel, truth);
    if (count > 0) fused_err.add(fpos, truth);
    const double de = sqrt(dist2(rtd_pos, truth));
    if (sqrt(dist2(prior, truth)) <= de) ++within;
    if (count > 0 && sqrt(dist2(fpos, truth)) <= de) ++fused_within;
  }

  rtkfree_ex(&shadow);
  printf("M8P run 1, 6 m static baseline: %d prior epochs, %d with an RTD position\n", epochs, compared);
  printf("  library prior step on the copy: %d runs, %d away from the branch rule (max %.2e m), %d with "
         "another variance\n",
         lib_runs, lib_differs, lib_gap.quantile(1.0), lib_var_differs);
  printf("  sources present per epoch:");
  for (const auto &[k, v] : present_hist) printf("  %d: %d", k, v);
  printf("\n  sources used after the drop:");
  for (const auto &[k, v] : used_hist) printf("  %d: %d", k, v);
  printf("\n  source classes returned:");
  for (int k = 0; k < 6; k++)
    if (classes_hist[k]) printf("  %d: %d", k, classes_hist[k]);
  printf("\n  present by index:");
  for (int i = 0; i < kSources; i++) printf(" %d:%d", i, present_by[i]);
  printf("\n  dropped by index:");
  for (int i = 0; i < kSources; i++) printf(" %d:%d", i, dropped_by[i]);
  printf("\n  drop rule: %d of %d epochs with two or more sources dropped one\n", drops, multi);
  printf("  of them %d with three or more sources (solution dropped in %d), %d two-source ties\n", drops3,
         sol_dropped3, ties2);
  printf("  dropped solution from the others: median %.2f p95 %.2f m; kept briefs apart: median %.3f p95 %.3f m\n",
         sol_gap.median(), sol_gap.p95(), kept_gap.median(), kept_gap.p95());
  printf("  prior taken: fused %d, comparison candidate %d, solution with 900 m^2 %d\n", fused_taken, cand_taken,
         sol_taken);
  printf("  fusion against the table's weighted mean: max %.2e m; count/class mismatches %d\n",
         mean_gap.quantile(1.0), mismatches);
  prior_err.print("prior minus truth");
  rtd_err.print("RTD minus truth");
  spp_err.print("solution (SPP) minus truth");
  fused_err.print("fused position minus truth");
  fused300.print("fused minus truth, from 300 s");
  rtd300.print("RTD minus truth, from 300 s");
  printf("  prior within the RTD error (3-D): %d of %d (%.1f %%); fused position: %d (%.1f %%)\n", within, compared,
         compared ? 100.0 * within / compared : 0.0, fused_within, compared ? 100.0 * fused_within / compared : 0.0);

  ASSERT_GT(epochs, 500);
  ASSERT_GT(compared, 0.95 * epochs);
  // The library's prior is the branch rule's choice, epoch by epoch.
  ASSERT_GT(lib_runs, 0.95 * epochs);
  EXPECT_EQ(lib_differs, 0);
  EXPECT_EQ(lib_var_differs, 0);
  // The fusion on real inputs is the table's weighted mean after the drop.
  EXPECT_EQ(mismatches, 0);
  EXPECT_LT(mean_gap.quantile(1.0), 1e-6);
  // The solution (metres of code error) is the outlier against the two carried float briefs,
  // which agree to a few centimetres; the rule drops it whenever it is not alone.
  EXPECT_EQ(drops, multi);
  EXPECT_EQ(sol_dropped3, drops3);
  EXPECT_GT(sol_gap.median(), 0.5);
  EXPECT_LT(kept_gap.p95(), replay_figures::bound("prior.m8p.kept95"));
  // What stays is one source class (the briefs), no candidate without an inferred brief: the
  // prior is the solution's position with 900 m^2, whose error is the single point error.
  EXPECT_EQ(classes_hist[1], epochs);
  EXPECT_EQ(sol_taken, epochs);
  EXPECT_NEAR(prior_err.h.rms(), spp_err.h.rms(), 1e-9);
  EXPECT_LT(prior_err.h.rms(), replay_figures::bound("prior.m8p.h"));
  EXPECT_LT(prior_err.h.p95(), replay_figures::bound("prior.m8p.h95"));
  EXPECT_LT(prior_err.v.rms(), replay_figures::bound("prior.m8p.v"));
  // Within the RTD error only where the code errors happen to favour it.
  EXPECT_GT(within, 0.15 * compared);
  // The fused position itself (the carried float) beats the RTD error almost every epoch.
  EXPECT_LT(fused_err.h.rms(), replay_figures::bound("prior.m8p.fused.h"));
  EXPECT_LT(fused_err.v.rms(), replay_figures::bound("prior.m8p.fused.v"));
  EXPECT_LT(fused300.h.rms(), replay_figures::bound("prior.m8p.fused300.h"));
  EXPECT_LT(fused300.v.rms(), replay_figures::bound("prior.m8p.fused300.v"));
  EXPECT_GT(fused_within, 0.9 * compared);
}

}  // namespace
