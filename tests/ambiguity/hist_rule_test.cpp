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
#include "tests/ambiguity/sim_dd.h"
#include "tests/general_alloc_counter.h"

namespace {

double dist(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Offsets of the six predicted positions from the true one (E, N, U, m): centimetre spread.
constexpr double kPredOff[6][3] = {{0.010, -0.005, 0.012}, {-0.008, 0.006, -0.010}, {0.004, 0.009, 0.015},
                                   {-0.006, -0.007, 0.004}, {0.007, 0.002, -0.012}, {-0.003, 0.004, 0.008}};

struct Seq {
  sim_dd::Sim s = sim_dd::make();
  ArFixHistory hist{};
  nvxlib_time t0{};
  int n = 0;
  double tpos[3] = {0, 0, 0};  // geodetic position of the truth

  Seq() {
    if (!s.ok) return;
    n = s.all.nsel;
    s.all.hist = &hist;
    s.all.psucc = 0.99f;
    s.all.ratio = 2.0f;
    s.all.edop = s.all.ndop = 0.8f;
    s.all.vdop = 1.5f;
    s.all.hdop = 1.1f;
    s.all.ardop = 1.8f;
    t0 = s.dd.time;
    ecef2pos(s.truth, tpos);
  }

  // A candidate with integers ints whose fixed position is moved by move (E, N, U).
  ArCand cand(const std::vector<double> &ints, const double *move = nullptr) const {
    ArCand c;
    memset(&c, 0, sizeof c);
    c.time = s.dd.time;
    double pos[3];
    EXPECT_EQ(evaluatebxa_once(&s.ctrl, &s.all, ints.data(), nullptr, &s.dd, pos, nullptr, 0.0), 1);
    if (move) {
      double d[3];
      enu2ecef(tpos, move, d);
      for (int a = 0; a < 3; a++) pos[a] += d[a];
    }
    memcpy(c.fixpos, pos, sizeof pos);
    double dx[3] = {pos[0] - s.truth[0], pos[1] - s.truth[1], pos[2] - s.truth[2]}, enu[3];
    ecef2enu(tpos, dx, enu);
    for (int k = 0; k < 6; k++)
      for (int a = 0; a < 3; a++) {
        c.dpred[3 * k + a] = static_cast<float>(enu[a] - kPredOff[k][a]);
        c.dpred2[3 * k + a] = c.dpred[3 * k + a];
      }
    c.rmsph = 0.004f;
    c.rmsphw = 0.004f;
    c.ifrms = 0.01f;
    c.candratio = 3.0f;
    c.fr25 = c.fr25b = 0.95f;
    c.fr10 = 0.8f;
    c.sir = 0.9f;
    c.nstrong = 20;
    c.sigfrac = 0.9f;
    c.dfloat = static_cast<float>(dist(s.ctrl.pos, pos));
    return c;
  }

  // The bookkeeping of an accepted fix of candidate c with integers ints at the current epoch.
  void record(const ArCand &c, const std::vector<double> &ints) {
    ASSERT_EQ(recordamb(s.sats.data(), static_cast<int>(s.sats.size()), &hist, &s.all, ints.data(), &s.dd), 1);
    memcpy(hist.posfix[0], c.fixpos, sizeof c.fixpos);
    memcpy(hist.floatposfix, s.ctrl.pos, sizeof s.ctrl.pos);
    hist.baselen[0] = dist(s.ctrl.pos, c.fixpos);
    hist.ratiofix[0] = c.candratio;
    hist.nambfix[0] = static_cast<uint8_t>(n);
    hist.nfixrun[0]++;
    hist.psfix[0] = s.all.psucc;
    if (hist.nfixcnt < 50) hist.nfixcnt++;
    hist.lastrmsph = c.rmsph;
    hist.lastrmsphw = c.rmsphw;
    hist.lastifrms = c.ifrms;
    hist.lastsir = c.sir;
    hist.lastfr25 = c.fr25;
    hist.lastfr10 = c.fr10;
  }

  // Six fixed epochs of the true integers, one second apart; the clock then at epoch 6 + extra.
  void build(double extra = 0.0) {
    for (int e = 0; e < 6; e++) {
      s.dd.time = timeadd(t0, e);
      record(cand(s.intsall), s.intsall);
    }
    s.dd.time = timeadd(t0, 6.0 + extra);
  }

  int run(std::vector<ArCand> &cands, const std::vector<double> &rows, int32_t *isel) {
    s.all.ncand = static_cast<int16_t>(cands.size());
    s.all.fixcode = 0;
    return ARManualFix_Hist(&s.ctrl, &s.all, nullptr, nullptr, cands.data(), isel, rows.data(), &s.dd);
  }
};

std::vector<double> rows_of(const std::vector<std::vector<double>> &v) {
  std::vector<double> r;
  for (const auto &x : v) r.insert(r.end(), x.begin(), x.end());
  return r;
}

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
