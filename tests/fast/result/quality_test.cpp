// Quality index of a fixed fast epoch: the score pieces, the residual statistics of a set, the
// grade with its holds and history, and the grade of real double differences at the surveyed
// point against the same epochs one L1 wavelength off.
#include "fast/result/quality.hpp"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "tests/fast/datum_choice/cssr_sets.h"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"

namespace {

namespace q = orbilink::fast;

// ---- score pieces -----------------------------------------------------------------------------

// Each piece meets its neighbours at the breakpoints: the value just below and just above each
// breakpoint, with the values the piecewise definition gives there.
struct Breakpoint {
  double (*piece)(double);
  const char *name;
  double x, value;
};

TEST(FastQualityScore, PiecesMeetAtTheirBreakpoints) {
  const Breakpoint rows[] = {
      {q::score_base, "base", 0.20, 2.5},  {q::score_base, "base", 0.22, 4.5},
      {q::score_base, "base", 0.23, 7.5},  {q::score_base, "base", 0.24, 9.5},
      {q::score_base, "base", 0.25, 12.0}, {q::score_term, "term", 0.1, 12.0},
      {q::score_term, "term", 0.2, 6.0},   {q::score_term, "term", 0.225, 3.0},
      {q::score_term, "term", 0.275, 0.0}, {q::score_term2, "term2", 0.25, 12.0},
      {q::score_term2, "term2", 0.3, 8.0}, {q::score_term2, "term2", 0.325, 4.5},
      {q::score_term2, "term2", 0.37, 0.0},
  };
  for (const Breakpoint &r : rows) {
    EXPECT_NEAR(r.piece(r.x - 1e-9), r.value, 1e-6) << r.name << " below " << r.x;
    EXPECT_NEAR(r.piece(r.x + 1e-9), r.value, 1e-6) << r.name << " above " << r.x;
  }
}

TEST(FastQualityScore, StepsWhereThePiecesDoNotMeet) {
  // The base rises from 0 by a step of 1 at a = 0.18 (75 x 0.18 - 12.5).
  EXPECT_EQ(q::score_base(0.18), 0.0);
  EXPECT_NEAR(q::score_base(0.18 + 1e-9), 1.0, 1e-6);
  EXPECT_EQ(q::score_base(0.5), 12.0);
  EXPECT_EQ(q::score_term(-0.3), 12.0);
  EXPECT_EQ(q::score_term2(0.9), 0.0);
  // The code term steps 0, 1, 2, 3 above 4, 4.8 and 5.5 m.
  const double code[][2] = {{4.0, 0}, {4.01, 1}, {4.8, 1}, {4.81, 2}, {5.5, 2}, {5.51, 3}, {50, 3}};
  for (const auto &c : code) EXPECT_EQ(q::score_code(c[0]), c[1]) << c[0];
}

TEST(FastQualityScore, RateFactorOfTheObservationInterval) {
  SetVKTGnssUltimateStrategy();
  const double rows[][2] = {{0.05, 11.25}, {0.1, 6.0}, {0.2, 3.0}, {1.0, 0.75}, {0.100004, 6.0}, {0.10002, 0.75}};
  for (const auto &r : rows) EXPECT_DOUBLE_EQ(q::grade_rate(r[0]), r[1]) << r[0];
}

// ---- residual statistics of a set ---------------------------------------------------------

// A GPS group of a reference and four entries on L1, each entry's double-difference phase
// leaving a chosen fraction of a cycle at the set's position; one entry's L2 slot has no
// wavelength and must be skipped.
ddobs set_with_fractions(const double *fractions, int n) {
  ddobs dd{};
  const double lam = 0.190293672798365;
  dd.n = n + 1;
  for (int g = 0; g < NVX_DD_NGROUP; g++) dd.refidx[g] = -1;
  dd.refidx[0] = 0;
  for (int i = 0; i <= n; i++) {
    sdobs &s = dd.sd[i];
    s.sys = 1;
    s.sat = static_cast<int16_t>(i + 1);
    for (int k = 0; k < 5; k++) s.fslot[k] = -1;
    s.fslot[0] = 0;
    s.fslot[1] = 1;
    s.lam[0] = lam;
    s.lam[1] = 0.0;  // no valid wavelength
    s.rho = 2.0e7 + 1000.0 * i;
    s.dist = 0.25 * i;
    dd.ddflags[i] = 0x0003 | 0x0100;  // phase on both slots, code on L1
  }
  const sdobs &r = dd.sd[0];
  for (int i = 1; i <= n; i++) {
    sdobs &e = dd.sd[i];
    const double geo = (e.rho + e.dist) - (r.rho + r.dist);
    // ((Lr - Le) lam + geo) / lam = 17 + fraction, and the code misclosure 3 m.
    e.L[0] = r.L[0] + geo / lam - (17.0 + fractions[i - 1]);
    e.P[0] = r.P[0] + geo - 3.0;
  }
  return dd;
}

TEST(FastQualityStats, FractionsSharesAndCodeOfAHandMadeSet) {
  const double fr[4] = {0.05, -0.2, 0.4, 0.11};  // |fractions| 0.05, 0.2, 0.4 (0.6 -> 0.4), 0.11
  ddobs dd = set_with_fractions(fr, 4);
  const q::QualityStats st = q::quality_stats(dd);
  EXPECT_EQ(st.n, 4);  // the L2 slots without a wavelength are not counted
  EXPECT_NEAR(st.a, (0.05 + 0.2 + 0.4 + 0.11) / 4, 1e-9);
  EXPECT_NEAR(st.s, 2.0 / 4, 1e-12);  // 0.05 and 0.11 below 0.12
  EXPECT_NEAR(st.l, 1.0 / 4, 1e-12);  // 0.4 at or above 0.37
  EXPECT_NEAR(st.k, 0.25, 1e-12);
  EXPECT_EQ(st.nc, 4);
  EXPECT_NEAR(st.c, 3.0, 1e-6);
  // score = base(0.19) + term(0.25) + term2(0.5) + code(3)
  EXPECT_NEAR(q::quality_score(st), (75 * 0.19 - 12.5) + (16.5 - 60 * 0.25) + 0 + 0, 1e-6);
}

TEST(FastQualityStats, NoPhaseResidualScoresFortyAndGradesThree) {
  ddobs dd = set_with_fractions(nullptr, 0);
  const q::QualityStats st = q::quality_stats(dd);
  EXPECT_EQ(st.n, 0);
  EXPECT_EQ(q::quality_score(st), 40.0);
  SetVKTGnssUltimateStrategy();
  FastQuality fq{};
  EXPECT_EQ(q::grade_epoch(fq, q::quality_score(st), st, 3.0, 0.2), 3);
  EXPECT_EQ(fq.grade, 3);
  EXPECT_EQ(fq.score, 40.0);
  EXPECT_EQ(fq.state & 0x0f, 3);
}

// ---- grade --------------------------------------------------------------------------------

q::QualityStats stats(double a, double s, double k) {
  q::QualityStats st;
  st.n = 20;
  st.a = a;
  st.s = s;
  st.k = k;
  st.l = s - k;
  return st;
}

class FastGrade : public ::testing::Test {
 protected:
  void SetUp() override { SetVKTGnssUltimateStrategy(); }
  FastQuality fq{};
};

// At 0.1 s, R = 6: a fall from 3 to a raw 1 is held at 3 while lvl_cnt[2] > 2R = 12 and
// drop_hold < 6R = 36 (d < 0.055 m); the 37th epoch falls (mean score 4, not above 4).
TEST_F(FastGrade, FallFromThreeHeldWhileTheLevelCountAndTheHoldAllowIt) {
  fq.state = 3;
  fq.grade = 3;
  fq.lvl_cnt[2] = 13;
  const q::QualityStats st = stats(0.19, 0.3, 0.2);  // raw grade 1 at score 4
  for (int i = 0; i < 36; i++) {
    ASSERT_EQ(q::grade_epoch(fq, 4.0, st, 0.01, 0.1), 3) << "epoch " << i;
    EXPECT_EQ(fq.drop_hold, i + 1);
  }
  EXPECT_EQ(q::grade_epoch(fq, 4.0, st, 0.01, 0.1), 1);
  EXPECT_EQ(fq.drop_hold, 0);
}

TEST_F(FastGrade, FallNotHeldWithoutEnoughEpochsAtTheLevel) {
  struct Case {
    uint32_t lvl[3];
    double d;
    int want;
  } cases[] = {
      {{0, 0, 12}, 0.01, 1},   // 12 is not above 2R
      {{0, 19, 12}, 0.01, 2},  // level 2 holds: 19 > 3R
      {{0, 0, 13}, 0.06, 1},   // moved by B or more: the level also needs score >= 11.5 x 1.2
  };
  for (const Case &c : cases) {
    FastQuality f{};
    f.state = 3;
    memcpy(f.lvl_cnt, c.lvl, sizeof f.lvl_cnt);
    EXPECT_EQ(q::grade_epoch(f, 4.0, stats(0.19, 0.3, 0.2), c.d, 0.1), c.want) << c.lvl[1] << " " << c.lvl[2];
  }
}

// A history of scores of 20 at d = 0.05 forces grade 3 although the raw tests fail (s = 0.5).
TEST_F(FastGrade, HistoryOfHighScoresForcesThree) {
  const q::QualityStats bad = stats(0.3, 0.5, 0.1);
  for (int i = 0; i < 20; i++) q::grade_epoch(fq, 20.0, bad, 0.05, 1.0);
  EXPECT_EQ(fq.hist_n, 20);
  EXPECT_EQ(fq.grade, 3);
  // The same history with the position moving 0.15 m per epoch stays at the raw grade 0.
  FastQuality moving{};
  for (int i = 0; i < 20; i++) q::grade_epoch(moving, 20.0, bad, 0.15, 1.0);
  EXPECT_EQ(moving.grade, 0);
}

TEST_F(FastGrade, HistoryKeepsTheLastTwentyScoresOldestFirst) {
  const q::QualityStats st = stats(0.1, 0.9, 0.9);
  for (int i = 0; i < 25; i++) q::grade_epoch(fq, i, st, 0.0, 1.0);
  ASSERT_EQ(fq.hist_n, 20);
  for (int i = 0; i < 20; i++) EXPECT_EQ(fq.hist[i], 5.0f + i);
  EXPECT_EQ(fq.score, 24.0);
}

// After more than 10R graded epochs at 0 a rise is held back up to 6R epochs unless the score
// is above 5 with a move of 4 cm or more.
TEST_F(FastGrade, RiseAfterALongCleanRunIsHeld) {
  const double R = q::grade_rate(1.0);  // 0.75
  const q::QualityStats clean = stats(0.05, 0.9, 0.9), doubt = stats(0.19, 0.3, 0.2);
  for (int i = 0; i < 10; i++) q::grade_epoch(fq, 0.0, clean, 0.0, 1.0);
  ASSERT_GT(fq.zero_run, 10 * R);
  int held = 0;
  while (q::grade_epoch(fq, 4.0, doubt, 0.0, 1.0) == 0 && held < 50) held++;
  EXPECT_EQ(held, static_cast<int>(ceil(6 * R)));  // rise_hold 0 .. 4 below 4.5
  EXPECT_EQ(fq.grade, 1);
  FastQuality jump{};
  for (int i = 0; i < 10; i++) q::grade_epoch(jump, 0.0, clean, 0.0, 1.0);
  EXPECT_EQ(q::grade_epoch(jump, 5.5, doubt, 0.05, 1.0), 1);  // score above 5 and moved 5 cm
}

TEST_F(FastGrade, CountersStopAt250) {
  const q::QualityStats clean = stats(0.05, 0.9, 0.9);
  for (int i = 0; i < 300; i++) q::grade_epoch(fq, 0.0, clean, 0.0, 0.05);
  EXPECT_EQ(fq.zero_run, 250u);
  FastQuality three{};
  for (int i = 0; i < 300; i++) q::grade_epoch(three, 40.0, stats(0.3, 0.1, 0.0), 0.0, 0.05);
  EXPECT_EQ(three.grade, 3);
  for (uint32_t c : three.lvl_cnt) EXPECT_EQ(c, 250u);
}

// ---- real double differences ----------------------------------------------------------------

// The first 30 epochs of the 5.4 km baseline, where the rover stands on its surveyed point (it
// starts moving some 35 s in), each set formed at the surveyed point; graded at the surveyed
// point and at a point one L1 wavelength (0.19 m) east.
constexpr size_t kStaticEpochs = 30;

struct GradeRun {
  std::vector<int> grades;
  int n0 = 0, n2 = 0;
};

GradeRun grade_run(double east) {
  GradeRun out;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  rtkdiff_replay::Replay rp(nav.ephs, 2, 2);
  double at[3];
  cssr_sets::moved_east(east, at);
  FastQuality fq{};
  double last[3] = {0, 0, 0};
  for (auto &r : re) {
    auto it = bidx.find(llround(r.time.time + r.time.sec));
    if (it == bidx.end()) continue;
    if (!rp.epoch(r, be[it->second], cssr_sets::kRover, cssr_sets::kBase)) continue;
    ddobs dd = rp.dd();
    udddist(&dd, at, 1);
    const q::QualityStats st = q::quality_stats(dd);
    double d = sqrt((at[0] - last[0]) * (at[0] - last[0]) + (at[1] - last[1]) * (at[1] - last[1]) +
                    (at[2] - last[2]) * (at[2] - last[2]));
    memcpy(last, at, sizeof last);
    const int g = q::grade_epoch(fq, q::quality_score(st), st, d, 1.0);
    out.grades.push_back(g);
    if (g == 0) out.n0++;
    if (g >= 2) out.n2++;
    if (out.grades.size() == kStaticEpochs) break;
  }
  return out;
}

TEST(FastQualityRealData, SurveyedPointGradesCleanAndOneWavelengthOffGradesTwoOrWorse) {
  SetVKTGnssUltimateStrategy();
  const GradeRun truth = grade_run(0.0), off = grade_run(0.19);
  ASSERT_EQ(truth.grades.size(), kStaticEpochs);
  ASSERT_EQ(off.grades.size(), kStaticEpochs);
  printf("grade 0 at the surveyed point: %d of %zu; grade >= 2 one wavelength east: %d of %zu\n", truth.n0,
         kStaticEpochs, off.n2, kStaticEpochs);
  EXPECT_GE(truth.n0, 29);
  EXPECT_GE(off.n2, 27);  // the first epoch has no history yet
}

}  // namespace
