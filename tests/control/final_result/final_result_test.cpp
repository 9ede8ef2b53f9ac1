// The final-result step: candidate choice, agreement class and flag, track classes, the
// covariance shaping and the fixed-position history.
#include "control/final_result/final_result.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "control/final_result/final_grade.hpp"
#include "control/final_result/final_steps.hpp"
#include "fast/result/quality.hpp"

namespace {

using namespace orbilink::final_result;

constexpr double kD2R = M_PI / 180.0;

class FinalResult : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    saved_ = GnssUltimateStrategy;
    ChangeVKTGnssUltimateStrategyByFamode(0, 0, 0);  // as the controller sets it by default
    ASSERT_EQ(InitRTKFast(&f, 1, 3), 1);
    f.opt.mode = 2;
    f.obs_interval = 0.1;
    const double geo[3] = {35.7 * kD2R, 139.7 * kD2R, 50.0};
    pos2ecef(geo, base);
    dd = std::make_unique<ddobs>();
    memset(dd.get(), 0, sizeof(ddobs));
    memcpy(dd->rb, base, sizeof base);
    now = gpst2time(2200, 345600.0);
    dd->time = now;
    set_fast(offset(100.0, 200.0, 5.0), 2);
  }
  void TearDown() override {
    EndRTKFast(&f);
    GnssUltimateStrategy = saved_;
  }
  // ECEF of a local offset from the base.
  std::vector<double> offset(double e, double n, double u) {
    double geo[3], enu[3] = {e, n, u}, d[3];
    ecef2pos(base, geo);
    enu2ecef(geo, enu, d);
    return {base[0] + d[0], base[1] + d[1], base[2] + d[2]};
  }
  void set_fast(const std::vector<double> &p, int stat) {
    sol &s = f.psr.sol;
    s.time = now;
    for (int i = 0; i < 3; ++i) s.posvel[i] = p[i];
    s.stat = static_cast<uint8_t>(stat);
    const float cov[6] = {4e-4f, 4e-4f, 9e-4f, 0, 0, 0};
    memcpy(s.poscov, cov, sizeof cov);
    s.stdh = 1.0;
    s.stdv = 1.5;
    s.ns = 14;
  }
  solinpt &add_ref(const std::vector<double> &p, int stat, double dt) {
    solinpt &e = f.solin[f.solin_n++];
    e.time = timeadd(now, dt);
    for (int i = 0; i < 3; ++i) e.pos[i] = p[i];
    e.stat = static_cast<uint8_t>(stat);
    const float cov[6] = {1e-4f, 1e-4f, 2e-4f, 0, 0, 0};
    memcpy(e.poscov, cov, sizeof cov);
    e.stdh = 1.0f;
    e.stdv = 1.5f;
    e.ns = 12;
    return e;
  }
  // Local east, north, up variances of the fast solution.
  void local_var(double *v) {
    double P[9], Q[9], geo[3];
    soltocov(&f.psr.sol, P);
    ecef2pos(f.psr.sol.posvel, geo);
    covenu(geo, P, Q);
    v[0] = Q[0], v[1] = Q[4], v[2] = Q[8];
  }

  GnssUltimateStrategyRec saved_;
  RTKFast f{};
  double base[3];
  std::unique_ptr<ddobs> dd;
  nvxlib_time now;
};

TEST_F(FinalResult, DefaultOptionsRunModeTwo) {
  ChangeVKTGnssUltimateStrategyByFamode(0, 0, 0);
  EXPECT_EQ(orbilink::fin_result_mode(), 2);
  EXPECT_EQ(orbilink::fast_datum_mode(), 3);
  // Mode 2 always has a candidate, so the output stage runs even without references.
  EXPECT_EQ(RobustFinResult2_UBMini(&f, dd.get(), nullptr, nullptr), 1);
  EXPECT_EQ(RobustFinResult2_UBMini(nullptr, dd.get(), nullptr, nullptr), 0);
}

// Mode 1 without a reference of the epoch: the fast solution stays as it is; only the
// fixed-position history takes the fixed epoch.
TEST_F(FinalResult, ModeOneWithoutReferenceKeepsTheFastSolution) {
  orbilink::fin_result_mode() = 1;
  set_fast(offset(100.0, 200.0, 5.0), 1);
  add_ref(offset(100.3, 200.0, 5.0), 1, -1.0);  // another epoch
  const sol before = f.psr.sol;
  EXPECT_EQ(RobustFinResult2_UBMini(&f, dd.get(), nullptr, nullptr), 0);
  EXPECT_EQ(memcmp(&before, &f.psr.sol, sizeof(sol)), 0);
  ASSERT_EQ(f.fixhist_n, 1);
  EXPECT_NEAR(f.fixhist[0].enu[0], 100.0, 1e-6);
  EXPECT_NEAR(f.fixhist[0].enu[1], 200.0, 1e-6);
  EXPECT_NEAR(f.fixhist[0].enu[2], 5.0, 1e-6);
}

// Mode 2, fix mode 0, a fixed reference and a float fast solution: the reference leaves the
// epoch, fixed, with source 2.
TEST_F(FinalResult, ModeTwoTakesAFixedReferenceOverAFloatFast) {
  orbilink::fin_result_mode() = 2;
  const std::vector<double> ref = offset(100.4, 199.7, 5.2);
  add_ref(ref, 1, 0.0);
  Call c{f, dd.get(), nullptr};
  c.m = 2;
  ASSERT_TRUE(choose_candidate(c));
  EXPECT_EQ(c.s, 2);
  EXPECT_EQ(c.E, &f.solin[0]);
  EXPECT_EQ(f.psr.sol.stat, 1);

  // The whole step from a fresh state.
  TearDown();
  SetUp();
  orbilink::fin_result_mode() = 2;
  add_ref(ref, 1, 0.0);
  EXPECT_EQ(RobustFinResult2_UBMini(&f, dd.get(), nullptr, nullptr), 1);
  EXPECT_EQ(f.psr.sol.stat, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.psr.sol.posvel[i], ref[i], 1e-6);
}

// A candidate by mode: which entry and which source.
TEST_F(FinalResult, CandidateByMode) {
  struct Case {
    int m, fast_stat, ref_stat;  // ref_stat 0: no reference of the epoch
    bool have;
    int s;
  } cases[] = {
      {0, 1, 1, true, 1},   // mode below 1: the fast solution
      {1, 1, 0, false, 0},  // mode 1 without a reference: none
      {1, 2, 2, true, 1},   // mode 1: the reference unchanged
      {2, 1, 2, true, 1},   // mode 2, fast fixed: source 1
      {2, 2, 0, true, 1},   // mode 2 without a reference: the fast solution
      {3, 1, 2, true, 2},   // another mode, float reference, fixed fast: fast into the reference
      {3, 2, 2, true, 1},   // another mode, neither fixed: the reference
      {3, 1, 0, true, 2},   // another mode, fixed fast and no reference: an own entry
      {3, 2, 0, false, 0},  // another mode, float fast and no reference: none
  };
  for (const Case &k : cases) {
    TearDown();
    SetUp();
    set_fast(offset(100.0, 200.0, 5.0), k.fast_stat);
    if (k.ref_stat)
      add_ref(offset(100.5, 200.0, 5.0), k.ref_stat, 0.0);
    else
      add_ref(offset(100.5, 200.0, 5.0), 1, -2.0);
    Call c{f, dd.get(), nullptr};
    c.m = k.m;
    SCOPED_TRACE(testing::Message() << "m " << k.m << " fast " << k.fast_stat << " ref " << k.ref_stat);
    EXPECT_EQ(choose_candidate(c), k.have);
    if (k.have) {
      EXPECT_EQ(c.s, k.s);
    }
  }
}

RefVote vote(double r, int stat = 1, int ns = 12, const double *p = nullptr) {
  RefVote v;
  v.r = r;
  v.tdfstat = stat;
  v.ns = ns;
  v.rms = 0.005;
  v.tt = 5.0;
  if (p) memcpy(v.p, p, sizeof v.p);
  return v;
}

TEST_F(FinalResult, AgreementClasses) {
  AgreeInputs slow;  // static: thresholds 4.2, 3.5, 2.7
  AgreeInputs moving;
  moving.speed = 0.5;  // thresholds 3.8, 2.5, 1.2
  std::vector<RefVote> v;
  // Twenty references within 3 cm: vote 100 >= 3.8 x 20.
  for (int i = 0; i < 20; ++i) {
    const double p[3] = {0.01 * (i % 3), 0.0, 0.0};
    v.push_back(vote(0.025, 1, 12, p));
  }
  EXPECT_EQ(agreement_class(v.data(), 20, moving), 0);
  EXPECT_EQ(agreement_class(v.data(), 20, slow), 0);
  // Fifteen of them (too few for the spread rule) by the vote alone: 75 >= 4.2 x 15.
  EXPECT_EQ(agreement_class(v.data(), 15, slow), 0);
  // 5 cm away (3 each): 45 is below 3.5 x 15 but not below 2.7 x 15 -> 2; moving: 45 >= 2.5 x 15 -> 1.
  std::vector<RefVote> mid;
  for (int i = 0; i < 15; ++i) mid.push_back(vote(0.05));
  EXPECT_EQ(agreement_class(mid.data(), 15, slow), 2);
  EXPECT_EQ(agreement_class(mid.data(), 15, moving), 1);
  // 9 cm away from E each (vote 1 each): class 2 (all fixed, so not 3)...
  std::vector<RefVote> far;
  for (int i = 0; i < 16; ++i) {
    const double p[3] = {0.002 * i, 0.0, 0.0};  // a tight cluster: RMS well below 5 cm
    far.push_back(vote(0.09, 1, 12, p));
  }
  EXPECT_EQ(agreement_class(far.data(), 15, slow), 2);
  // ... but 16 of them whose positions agree within 5 cm RMS give class 0 whatever the vote.
  EXPECT_EQ(agreement_class(far.data(), 16, slow), 0);
  // Mostly float references at rest with a low vote: class 3.
  std::vector<RefVote> flt;
  for (int i = 0; i < 12; ++i) flt.push_back(vote(0.15, 2));
  EXPECT_EQ(agreement_class(flt.data(), 12, slow), 3);
  // A steady reference track turns a first class 3 into 2.
  AgreeInputs steady = slow;
  steady.steady_refs = true;
  EXPECT_EQ(agreement_class(flt.data(), 12, steady), 2);
  steady.prev_flag = 3;
  EXPECT_EQ(agreement_class(flt.data(), 12, steady), 3);
  // None accepted: class 0, unless the rejected ones sit together far off.
  std::vector<RefVote> rej = {vote(0.40, 1, 10), vote(0.41, 1, 10), vote(0.39, 1, 11)};
  EXPECT_EQ(agreement_class(rej.data(), 3, slow), 3);
  EXPECT_EQ(agreement_class(rej.data(), 2, slow), 0);
  std::vector<RefVote> few = {vote(0.5, 1, 4), vote(0.45, 1, 5), vote(0.6, 1, 4)};
  EXPECT_EQ(agreement_class(few.data(), 3, slow), 3);
  EXPECT_EQ(agreement_class(nullptr, 0, slow), 0);
}

// Class 3 sets the flag only after more than 3R checks in a row (2R for a reference source
// outside mode 2); any other class clears the run.
TEST_F(FinalResult, FlagAfterARunOfPoorAgreement) {
  const double R = 0.75 * 8;  // 0.1 s
  struct Case {
    int s, m, calls;
  } cases[] = {{1, 2, 18}, {2, 2, 18}, {2, 3, 12}, {1, 3, 18}};
  for (const Case &k : cases) {
    FastQuality q{};
    for (int i = 1; i <= k.calls; ++i) ASSERT_EQ(agreement_flag(q, 3, 0.0, k.s, k.m, R), 0) << i;
    EXPECT_EQ(agreement_flag(q, 3, 0.0, k.s, k.m, R), 3) << k.s << " " << k.m;
    EXPECT_EQ(agreement_flag(q, 2, 0.0, k.s, k.m, R), 0);
    EXPECT_EQ(q.bad_cnt, 0);
  }
  FastQuality q{};
  q.bad_cnt = 250;
  EXPECT_EQ(agreement_flag(q, 3, 0.0, 1, 2, R), 3);
  EXPECT_EQ(q.bad_cnt, 250);  // saturates
  // The slow count follows the speed.
  EXPECT_EQ(q.slow_cnt, 1);
  agreement_flag(q, 0, 1.0, 1, 2, R);
  EXPECT_EQ(q.slow_cnt, 0);
}

// Flag 3 with fix mode non-zero reports the fixed candidate as float; with fix mode 0 the
// solution stays fixed and its covariance is shaped after the doubt: worked example with
// x = 1, east = north variance, up = 4 x north, k = 0, t' = 0: sigma N = 0.048 + 0.012 x =
// 0.06 m, E the same, U = (0.2 x 4 + 2) x 0.0036 m^2; the general targets (0.094 m horizontal,
// 0.141 m vertical) do not cut them.
TEST_F(FinalResult, StrongDoubtOutput) {
  for (int fm : {1, 0}) {
    TearDown();
    SetUp();
    set_fast(offset(100.0, 200.0, 5.0), 1);
    // Local covariance: north = east = 1 cm^2, up 4 cm^2.
    {
      double geo[3], Q[9] = {1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 4e-4}, P[9];
      ecef2pos(f.psr.sol.posvel, geo);
      covecef(geo, Q, P);
      const float c6[6] = {(float)P[0], (float)P[4], (float)P[8], (float)P[1], (float)P[5], (float)P[2]};
      memcpy(f.psr.sol.poscov, c6, sizeof c6);
    }
    Call c{f, dd.get(), nullptr};
    c.m = 2;
    c.fixmode0 = fm == 0;
    ASSERT_TRUE(choose_candidate(c));
    c.E->stdh = 1.0f;
    c.flag = 3;
    c.tq = 0;
    output(c);
    if (fm) {
      EXPECT_EQ(f.psr.sol.stat, 2);
      continue;
    }
    EXPECT_EQ(f.psr.sol.stat, 1);
    double v[3];
    local_var(v);
    EXPECT_NEAR(v[0], 0.0036, 2e-7);
    EXPECT_NEAR(v[1], 0.0036, 2e-7);
    EXPECT_NEAR(v[2], 2.8 * 0.0036, 1e-6);
    EXPECT_EQ(f.prev_var_valid, 1);
  }
}

// Track classes of a high-doubt call: a tight fixed history (horizontal RMS below 5 cm) with
// a reference-distance mean of 0.3 m or more gives class 3, a smaller non-zero mean class 2,
// and the output grade drops to 0.
TEST_F(FinalResult, TrackClassesFromHistoryAndReferenceDistances) {
  struct Case {
    float refdist;
    int k;
  } cases[] = {{0.35f, 3}, {0.30f, 3}, {0.12f, 2}};
  for (const Case &k : cases) {
    TearDown();
    SetUp();
    orbilink::fin_result_mode() = 0;
    set_fast(offset(100.0, 200.0, 5.0), 1);
    for (int i = 0; i < 20; ++i) {
      now = timeadd(gpst2time(2200, 345600.0), 8.0 * i);
      set_fast(offset(100.0 + 0.01 * (i % 3), 200.0 - 0.01 * (i % 2), 5.0), 1);
      fix_history(f, dd.get());
    }
    ASSERT_EQ(f.fixhist_n, 20);
    ASSERT_LT(f.fix_hrms, 0.05);
    for (int i = 0; i < 12; ++i) f.refdist[i] = k.refdist;
    f.refdist_n = 12;
    Call c{f, dd.get(), nullptr};
    c.m = 0;
    ASSERT_TRUE(choose_candidate(c));
    c.tq = 2;
    bool changed = false;
    EXPECT_EQ(track_class(c, 1.0, 1.0, changed), k.k) << k.refdist;
    EXPECT_EQ(c.tq, 0);
  }
}

// The fixed-position history: spacing, the 20-item cap, and items re-expressed in a new
// base's frame keep their ECEF position.
TEST_F(FinalResult, FixedPositionHistory) {
  set_fast(offset(10.0, 20.0, 1.0), 1);
  fix_history(f, dd.get());
  now = timeadd(now, 3.0);
  set_fast(offset(10.0, 20.0, 1.0), 1);
  fix_history(f, dd.get());
  EXPECT_EQ(f.fixhist_n, 1);  // less than 4 s after the last one
  now = timeadd(now, 1.0);
  set_fast(offset(10.0, 20.0, 1.0), 1);
  fix_history(f, dd.get());
  EXPECT_EQ(f.fixhist_n, 2);
  // A float solution adds nothing.
  now = timeadd(now, 10.0);
  set_fast(offset(10.0, 20.0, 1.0), 2);
  fix_history(f, dd.get());
  EXPECT_EQ(f.fixhist_n, 2);

  // A new base 1 km away: the old items move into its frame.
  const std::vector<double> p = offset(10.0, 20.0, 1.0);
  const std::vector<double> nb = offset(1000.0, 0.0, 0.0);
  memcpy(dd->rb, nb.data(), sizeof dd->rb);
  set_fast(p, 1);
  fix_history(f, dd.get());
  ASSERT_EQ(f.fixhist_n, 3);
  double geo[3];
  ecef2pos(nb.data(), geo);
  for (int i = 0; i < 3; ++i) {
    double d[3], x[3];
    enu2ecef(f.fixhist[i].basepos, f.fixhist[i].enu, d);
    for (int j = 0; j < 3; ++j) x[j] = nb[j] + d[j];
    EXPECT_NEAR(baseline_ex(x, p.data(), nullptr), 0.0, 1e-6) << i;
    EXPECT_NEAR(f.fixhist[i].basepos[0], geo[0], 1e-12);
  }
  // 300 s on, the old items are gone.
  now = timeadd(now, 301.0);
  set_fast(p, 1);
  fix_history(f, dd.get());
  EXPECT_EQ(f.fixhist_n, 1);
}

// The fast result and the final step both grade one epoch: the score history advances twice,
// and the code-free twin is written at the index the history had for the final step.
TEST_F(FinalResult, ScoreHistoryAdvancesTwiceWhenBothGrade) {
  FastQuality &q = f.qual;
  orbilink::fast::QualityStats st;
  q.hist_n = 5;
  orbilink::fast::grade_epoch(q, 3.0, st, 0.0, 0.1);
  EXPECT_EQ(q.hist_n, 6);
  Score sc;
  sc.score = 7.0;
  sc.score_nc = 6.0;
  grade_epoch(f, sc, 0.0, rate_factor(0.1), GradeRules{1, 2});
  EXPECT_EQ(q.hist_n, 7);
  EXPECT_FLOAT_EQ(q.hist[5], 3.0f);
  EXPECT_FLOAT_EQ(q.hist[6], 7.0f);
  EXPECT_FLOAT_EQ(q.hist_nc[6], 6.0f);
  // sigfig = (2 M + S - 25) / 2750 with M the mean of the seven entries.
  double M = 0.0;
  for (int i = 0; i < 7; ++i) M += q.hist[i];
  M /= 7.0;
  EXPECT_NEAR(f.sigfig, (2.0 * M + 7.0 - 25.0) / 2750.0, 1e-12);
}

// The final step's grade: no phase residual scores 40 (grade 3 at once through the history
// override); a fall from 3 is held while the level count is high, only while d < B.
TEST_F(FinalResult, GradeOverrideAndHold) {
  const double R = rate_factor(0.1);
  ASSERT_DOUBLE_EQ(R, 6.0);
  Score none;  // 40, no residual
  Grade g = grade_epoch(f, none, 0.0, R, GradeRules{1, 2});
  EXPECT_EQ(g.t, 3);
  EXPECT_TRUE(g.override_fired);
  EXPECT_EQ(output_grade(g, f.qual, 40.0, 1, 2, R), 3);

  // From grade 3 with a high level count, a clean score is held at 3 while d < 0.055 m...
  FastQuality &q = f.qual;
  q = FastQuality{};
  q.state = 3;
  q.lvl_cnt[0] = q.lvl_cnt[1] = q.lvl_cnt[2] = 20;
  Score clean;
  clean.score = 1.0;
  clean.score_nc = 1.0;
  clean.a = 0.05;
  clean.s = 0.9;
  clean.k = 0.9;
  clean.n = 30;
  g = grade_epoch(f, clean, 0.01, R, GradeRules{1, 2});
  EXPECT_EQ(g.t, 3);
  EXPECT_EQ(q.drop_hold, 1);
  // ... and, beyond 6R held epochs, only when the code-free mean exceeds 1 and a reason holds.
  q.state = 3;
  q.drop_hold = 36;
  q.hist_n = 0;
  g = grade_epoch(f, clean, 0.01, R, GradeRules{1, 2});
  EXPECT_EQ(g.t, 0);
}

}  // namespace
