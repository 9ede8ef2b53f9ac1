// The fix-history rules 11 and 12 on a simulated fix sequence (real broadcast orbits, known
// static baseline): the fixed position of each candidate comes from its integers through the
// carrier residuals, its prediction differences from the known rover position.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/fallback/hist_rule.h"
#include "base/records/strategy.h"
#include "tests/ambiguity/hist_seq.h"
#include "tests/general_alloc_counter.h"

namespace {

using hist_seq::rows_of;
using hist_seq::Seq;

const double kEast[3] = {0.5, 0.0, 0.0};

TEST(FixHistoryRule, ContinuedFixAcceptedMovedOrChangedRefused) {
  SetVKTGnssUltimateStrategy();
  Seq q;
  ASSERT_TRUE(q.s.ok);
  ASSERT_GE(q.n, 12);
  q.build();
  // The continued fix: rule 11 on candidate 0 (nothing from the general table).
  std::vector<ArCand> c = {q.cand(q.s.intsall)};
  int32_t isel = -1;
  {
    GeneralAllocCounter count;
    EXPECT_EQ(q.run(c, q.s.intsall, &isel), 1);
    EXPECT_EQ(count.calls(), 0);
  }
  EXPECT_EQ(q.s.all.fixcode, 11);
  EXPECT_EQ(isel, 0);
  EXPECT_EQ(q.hist.runflag[0], 1);
  // The same integers 0.5 m east: refused.
  c = {q.cand(q.s.intsall, kEast)};
  isel = -1;
  EXPECT_EQ(q.run(c, q.s.intsall, &isel), 0);
  EXPECT_EQ(isel, -1);
  // One integer of the last fix changed (each in turn): refused.
  for (int j = 0; j < q.n; j++) {
    std::vector<double> v = q.s.intsall;
    v[j] += 1.0;
    c = {q.cand(v)};
    EXPECT_EQ(q.run(c, v, &isel), 0) << j;
  }
}

TEST(FixHistoryRule, Rule12FindsTheContinuingCandidateAndNeverOneOfQualityTwo) {
  SetVKTGnssUltimateStrategy();
  Seq q;
  ASSERT_TRUE(q.s.ok);
  q.build();
  std::vector<double> off = q.s.intsall;
  off[2] += 1.0;
  // Candidate 0 (tried by rule 11) is one integer off; candidate 1 holds the true integers.
  std::vector<ArCand> c = {q.cand(off), q.cand(q.s.intsall)};
  const std::vector<double> rows = rows_of({off, q.s.intsall});
  int32_t isel = -1;
  EXPECT_EQ(q.run(c, rows, &isel), 1);
  EXPECT_EQ(q.s.all.fixcode, 12);
  EXPECT_EQ(isel, 1);
  // Candidate 1 of quality 2 is never chosen.
  c[1].ambq = 2;
  isel = -1;
  EXPECT_EQ(q.run(c, rows, &isel), 0);
  EXPECT_EQ(isel, -1);
  // The true integers moved half a metre: nothing to take.
  c = {q.cand(off), q.cand(q.s.intsall, kEast)};
  EXPECT_EQ(q.run(c, rows, &isel), 0);
}

TEST(FixHistoryRule, RulesEndSixtyAndThirtySecondsAfterTheLastFix) {
  SetVKTGnssUltimateStrategy();
  std::vector<double> off;
  struct Case {
    double age;  // s since the last fix
    int rule11, rule12;
  } cases[] = {{1.0, 1, 1}, {29.0, 1, 1}, {31.0, 1, 0}, {59.0, 1, 0}, {61.0, 0, 0}};
  for (const Case &t : cases) {
    Seq q;
    ASSERT_TRUE(q.s.ok);
    q.build(t.age - 1.0);
    off = q.s.intsall;
    off[0] -= 1.0;
    int32_t isel = -1;
    std::vector<ArCand> one = {q.cand(q.s.intsall)};
    EXPECT_EQ(q.run(one, q.s.intsall, &isel), t.rule11) << t.age;
    std::vector<ArCand> two = {q.cand(off), q.cand(q.s.intsall)};
    EXPECT_EQ(q.run(two, rows_of({off, q.s.intsall}), &isel), t.rule12) << t.age;
  }
}

TEST(FixHistoryRule, StoredStatisticsAndRunsGateTheRule) {
  SetVKTGnssUltimateStrategy();
  struct Case {
    const char *what;
    void (*change)(ArFixHistory &, ArCand &);
    int expect;
  } cases[] = {
      {"as built", [](ArFixHistory &, ArCand &) {}, 1},
      {"no run", [](ArFixHistory &h, ArCand &) { h.nfixrun[0] = 0; }, 0},
      {"flagged too long", [](ArFixHistory &h, ArCand &) { h.nflagrun[0] = 66; }, 0},
      {"last ionosphere-free RMS high", [](ArFixHistory &h, ArCand &) { h.lastifrms = 0.11; }, 0},
      {"last carrier RMS high", [](ArFixHistory &h, ArCand &) { h.lastrmsph = 0.16; }, 0},
      {"float to fix distance above 4 m", [](ArFixHistory &h, ArCand &) { h.baselen[0] = 4.1; }, 0},
      {"candidate carrier RMS high", [](ArFixHistory &, ArCand &c) { c.rmsph = 0.16f; }, 0},
      {"candidate ionosphere-free RMS grew", [](ArFixHistory &, ArCand &c) { c.ifrms = 0.05f; }, 0},
      {"candidate carrier RMS grew with more ambiguities",
       [](ArFixHistory &h, ArCand &c) {
         c.rmsph = 0.06f;
         h.nambfix[0]--;
       },
       0},
      {"candidate carrier RMS grew, same ambiguities", [](ArFixHistory &, ArCand &c) { c.rmsph = 0.06f; }, 1},
  };
  for (const Case &t : cases) {
    Seq q;
    ASSERT_TRUE(q.s.ok);
    q.build();
    std::vector<ArCand> c = {q.cand(q.s.intsall)};
    t.change(q.hist, c[0]);
    int32_t isel = -1;
    EXPECT_EQ(q.run(c, q.s.intsall, &isel), t.expect) << t.what;
  }
  // Family 2 without companion has no scoring.
  Seq q;
  ASSERT_TRUE(q.s.ok);
  q.build();
  std::vector<ArCand> c = {q.cand(q.s.intsall)};
  q.s.all.armode = 2;
  int32_t isel = -1;
  EXPECT_EQ(q.run(c, q.s.intsall, &isel), 0);
}

}  // namespace
