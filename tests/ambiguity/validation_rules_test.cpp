// The rule chains of the single-frequency family (codes 150..153) and the slot-2/slot-1 family
// (codes 1..3) on constructed candidate sets. The neighbouring checks the chain closes with (the
// subset test, the history rule, the TDF, DPP and weak-DOP checks) are replaced by stubs whose
// answers each case sets, so the chain is judged on its own.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ambiguity/history/ar_history.h"
#include "ambiguity/validation/validation.h"
#include "ambiguity/validation/validation_hooks.hpp"
#include "base/records/strategy.h"

namespace {

using orbilink::detail::validation_checks;
using orbilink::detail::ValidationChecks;

// Stub answers and what the stubs saw.
struct StubState {
  int subset = 1, history = 1, tdfx = 1, dpp = 1, weakdop = 1;
  int32_t history_pick = 0;
  int weakdop_calls = 0, history_calls = 0;
};
StubState g_stub;

int stub_subset(const ArCtrl *, const Armidinfo *, const ddobs *, const ArContext *, const double *,
                const ArContext *, const double *, const double *, int, ArCand *, ftrprocinfo *) {
  return g_stub.subset;
}
int stub_history(const ArCtrl *, ArContext *, ArContext *, const AlterInfo *, const ArCand *, int32_t *isel,
                 const double *, const ddobs *) {
  g_stub.history_calls++;
  if (g_stub.history) *isel = g_stub.history_pick;
  return g_stub.history;
}
int stub_tdfx(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) { return g_stub.tdfx; }
int stub_dpp(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) { return g_stub.dpp; }
int stub_weakdop(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) {
  g_stub.weakdop_calls++;
  return g_stub.weakdop;
}

// Switch i of the validators in the strategy record (0..18 and 46 are the ones used here).
uint8_t &sw(int i) {
  GnssUltimateStrategyRec &s = GnssUltimateStrategy;
  uint8_t *lo[19] = {&s.arrule_1,  &s.arrule_2,  &s.arrule_3,  &s.arrule_4,  &s.arrule_5,  &s.arrule_6,
                     &s.arrule_7,  &s.arrule_8,  &s.arrule_9,  &s.arrule_10, &s.arrule_11, &s.arrule_12,
                     &s.arrule_13, &s.arrule_14, &s.arrule_15, &s.arrule_16, &s.arrule_17, &s.arrule_18,
                     &s.arrule_19};
  return i == 46 ? s.arrule_43 : *lo[i];
}

class RuleChain : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    saved_ = validation_checks();
    ValidationChecks &t = validation_checks();
    t.subset = stub_subset;
    t.history = stub_history;
    t.tdfx = stub_tdfx;
    t.dpp = stub_dpp;
    t.weakdop = stub_weakdop;
    g_stub = StubState();
    dd_ = std::make_unique<ddobs>();
    memset(dd_.get(), 0, sizeof(ddobs));
    dd_->time.time = 1600000000;
    dd_->timeb = dd_->time;
    opt_ = ftropt_default;
    ctrl_.ftropt = &opt_;
    ctrl_.solarblk = solar_;
    strong();
  }
  void TearDown() override {
    validation_checks() = saved_;
    SetVKTGnssUltimateStrategy();
  }

  // A clean two-candidate set: candidate 0 near every prediction with clean statistics.
  void strong() {
    memset(&ctx_, 0, sizeof ctx_);
    memset(c_, 0, sizeof c_);
    ctx_.armode = 1;
    ctx_.nsel = 10;
    ctx_.ncand = 2;
    ctx_.ardop = 1.5f;
    ctx_.edop = 0.7f;
    ctx_.ndop = 0.8f;
    ctx_.vdop = 1.6f;
    ctx_.hdop = 1.1f;
    ctx_.ratio = 6.0f;
    ctx_.psucc = 0.9999f;
    ctx_.hist = &hist_;
    memset(&hist_, 0, sizeof hist_);
    for (int k = 0; k < 3; k++) {
      ArCand &c = c_[k];
      c.fixpos[0] = 1000.0 + k;
      c.ambq = k == 0 ? 0 : 1;
      c.dref = 1000.0f;
      c.fr25 = k == 0 ? 1.0f : 0.6f;
      c.fr10 = k == 0 ? 1.0f : 0.3f;
      c.fr25ng = c.fr25;
      c.dfloat = k == 0 ? 0.01f : 0.3f;
      c.rmscode = 0.3f;
      c.rmsphw = k == 0 ? 0.003f : 0.02f;
      c.rmsph = c.rmsphw;
      c.nambc = 10;
      c.nstrong = 10;
      c.nstrongbad = k == 0 ? 0 : 4;
      c.sir = k == 0 ? 1.0f : 0.5f;
      c.subsetchk = 0.01f;
      c.enufloat[2] = 0.01f;
      for (float &d : c.dpred) d = 0.01f;
    }
    memcpy(ctrl_.pos, c_[0].fixpos, sizeof ctrl_.pos);
    ctrl_.pos[0] -= 0.01;
  }

  void summarise() {
    InitAlterInfo(&alt_);
    GetAlterinfo(&ctx_, c_, &alt_, 0);
    GetSigratio(&ctx_, &alt_);
  }
  int run() {
    summarise();
    best_ = 0;
    return vktarn(&ctx_, &fopt_, &alt_, c_, nullptr, dd_.get(), &ctrl_, nullptr, nullptr, 0, &best_, &info_,
                  nullptr, nullptr);
  }
  int run3() {
    summarise();
    best_ = 0;
    return vktarenw(&ctx_, &ctrl_, &fopt_, &alt_, c_, &best_);
  }

  ValidationChecks saved_;
  ArContext ctx_{};
  ArCand c_[3]{};
  AlterInfo alt_{};
  ArCtrl ctrl_{};
  ArFixHistory hist_{};
  std::unique_ptr<ddobs> dd_;
  ftropt opt_{};
  fixopt fopt_ = fixopt_default;
  uint8_t solar_[8] = {};
  ftrprocinfo info_{};
  int32_t best_ = 0;
};

// Each rule accepts once the rules before it are switched off; switching off its own switch
// moves the decision to the next rule, and the last one refuses.
TEST_F(RuleChain, EachFamily1CodeIsReachedAndGoneWithItsSwitch) {
  ASSERT_GE(getratiolevel(&ctx_, nullptr, c_, 0, nullptr, nullptr), 2);
  struct Case {
    const char *what;
    int off[4];
    int result;
    int code;
  } cases[] = {
      {"strong fix", {-1, -1, -1, -1}, 1, 150},
      {"rule 150 off", {4, -1, -1, -1}, 1, 151},
      {"rules 150, 151 off", {4, 11, -1, -1}, 1, 152},
      {"150, 151 and the last-fix consistency off", {4, 11, 12, -1}, 1, 153},
      {"history rule off too", {4, 11, 12, 14}, 0, 0},
  };
  for (const Case &cs : cases) {
    SetVKTGnssUltimateStrategy();
    for (int i : cs.off)
      if (i >= 0) sw(i) = 0;
    strong();
    EXPECT_EQ(run(), cs.result) << cs.what;
    EXPECT_EQ(ctx_.fixcode, cs.code) << cs.what;
    EXPECT_EQ(best_, 0) << cs.what;
  }
}

TEST_F(RuleChain, StrongFixChecksEachOfItsGates) {
  // Each gate of rule 150 failing alone sends the decision on to rule 151.
  struct Case {
    const char *what;
    void (*spoil)(ArContext &, ArCand *, StubState &);
  } cases[] = {
      {"ambiguity quality", [](ArContext &, ArCand *c, StubState &) { c[0].ambq = 1; }},
      {"success rate", [](ArContext &x, ArCand *, StubState &) { x.psucc = 0.9f; }},
      {"AR DOP", [](ArContext &x, ArCand *, StubState &) { x.ardop = 25.0f; }},
      {"subset test", [](ArContext &, ArCand *, StubState &s) { s.subset = 0; }},
      {"ionosphere check", [](ArContext &, ArCand *c, StubState &) { c[0].ion4 = 0.3f; }},
  };
  for (const Case &cs : cases) {
    strong();
    g_stub = StubState();
    cs.spoil(ctx_, c_, g_stub);
    const int r = run();
    EXPECT_NE(ctx_.fixcode, 150) << cs.what;
    if (c_[0].ambq == 0) {
      EXPECT_EQ(r, 1) << cs.what;
      EXPECT_EQ(ctx_.fixcode, 151) << cs.what;
    }
  }
  // The subset test's distance: no position from the residuals here, so 1000 is stored.
  strong();
  g_stub = StubState();
  run();
  EXPECT_FLOAT_EQ(c_[0].dbxa, 1000.0f);
}

TEST_F(RuleChain, Rule151ChecksEachOfItsGates) {
  struct Case {
    const char *what;
    void (*spoil)(ArCand *);
  } cases[] = {
      {"ambiguity quality", [](ArCand *c) { c[0].ambq = 1; }},
      {"share within 0.1 cycle", [](ArCand *c) { c[0].fr10 = 0.99f; }},
      {"far reference", [](ArCand *c) { c[0].dref = 60000.0f; }},
      {"long move and large code RMS",
       [](ArCand *c) {
         c[0].dfloat = 0.3f;
         c[0].rmscode = 0.6f;
       }},
  };
  sw(4) = 0;
  strong();
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(ctx_.fixcode, 151);
  for (const Case &cs : cases) {
    strong();
    cs.spoil(c_);
    run();
    EXPECT_NE(ctx_.fixcode, 151) << cs.what;
  }
  // Only the move long: the code RMS still lets it through.
  strong();
  c_[0].dfloat = 0.3f;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(ctx_.fixcode, 151);
}

// A provisional acceptance refused by a closing check: the result is 0 and the code of the rule
// that had accepted stays.
TEST_F(RuleChain, ProvisionalAcceptanceRefusedLaterKeepsItsCode) {
  for (int off150 : {0, 1}) {
    SetVKTGnssUltimateStrategy();
    if (off150) sw(4) = 0;
    strong();
    const uint8_t code = off150 ? 151 : 150;
    g_stub.tdfx = 0;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(ctx_.fixcode, code);
    g_stub.tdfx = 1;
    g_stub.dpp = 0;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(ctx_.fixcode, code);
    g_stub.dpp = 1;
  }
}

TEST_F(RuleChain, HistoryRuleMayChooseAnotherCandidate) {
  sw(4) = sw(11) = sw(12) = 0;
  strong();
  c_[1] = c_[0];
  c_[1].fixpos[0] += 0.01;
  g_stub.history_pick = 1;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(best_, 1);
  EXPECT_EQ(ctx_.fixcode, 153);
  // A weak other candidate after a low ratio is refused by the history rule's own screen.
  c_[1].fr25 = 0.8f;
  c_[1].nstrongbad = 2;
  c_[1].nstrong = 30;
  c_[1].dfloat = 0.4f;
  c_[1].ambq = 1;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(ctx_.fixcode, 0);
}

TEST_F(RuleChain, WeakDopCheckRunsOnlyWhenSwitchedOn) {
  g_stub.weakdop = 0;
  EXPECT_EQ(sw(46), 0);  // default
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(g_stub.weakdop_calls, 0);
  sw(46) = 1;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(g_stub.weakdop_calls, 1);
}

TEST_F(RuleChain, LaterTestsRefuseAnAcceptedFix) {
  struct Case {
    const char *what;
    void (*spoil)(ArContext &, ArCand *, ArCtrl &, ddobs &);
    int sw;  // the switch that turns the test off, -1 none
  } cases[] = {
      // stale base with every prediction far: the age test asks the predictions
      {"age test",
       [](ArContext &, ArCand *c, ArCtrl &, ddobs &d) {
         d.timeb.time -= 40;
         for (float &v : c[0].dpred) v = 0.6f;
       },
       13},
      {"snapshot position far",
       [](ArContext &x, ArCand *c, ArCtrl &, ddobs &) {
         x.sirsnap = 0.9f;
         x.sirsnappos[0] = c[0].fixpos[0] + 1.0;
         c[0].enufloat[0] = 0.5f;
       },
       17},
      {"environment class with a far prediction 5",
       [](ArContext &, ArCand *c, ArCtrl &k, ddobs &) {
         uint8_t *b = static_cast<uint8_t *>(k.solarblk);
         b[1] = 1;
         b[5] = 2;
         c[0].fr25 = 0.7f;
         c[0].dpred[15] = 0.2f;
       },
       18},
      {"weak horizontal DOP",
       [](ArContext &x, ArCand *c, ArCtrl &, ddobs &) {
         x.hdop = 4.0f;
         x.vdop = 1.0f;
         c[0].fr25 = 0.9f;
       },
       -1},
  };
  for (const Case &cs : cases) {
    SetVKTGnssUltimateStrategy();
    sw(4) = 0;  // rule 151 accepts; fr25 drops below its own thresholds in some cases
    strong();
    memset(solar_, 0, sizeof solar_);
    g_stub.history = 0;  // the history rule would take a refused fix back
    cs.spoil(ctx_, c_, ctrl_, *dd_);
    EXPECT_EQ(run(), 0) << cs.what;
    EXPECT_EQ(ctx_.fixcode, 151) << cs.what << ": the provisional code stays";
    if (cs.sw < 0) continue;
    sw(cs.sw) = 0;
    EXPECT_EQ(run(), 1) << cs.what << " switched off";
  }
}

// A fix the strong rule accepts on fresh corrections is then held to the track predictions: it
// stands when none of them has all three axes, and otherwise only when the prediction test passes
// (within 0.2 m east and north and 0.4 m up at most, narrowed to 3 cm / 6 cm about a lone whole
// prediction). A prediction with an axis missing is no prediction there: on the walking
// rover the track fits kept predicting the height alone (E and N unfitted) for up to 600 s after a
// fixed run, extrapolated 700 m off, and every fix of that time was refused against them.
TEST_F(RuleChain, AcceptedFixIsHeldToPredictionsWithAllThreeAxes) {
  constexpr float X = 1000.0f;  // no value
  struct Item {
    int k;
    float e, n, u;
  };
  struct Case {
    const char *what;
    std::vector<Item> items;  // the other predictions have no value on any axis
    int accepted;
  } cases[] = {
      {"no prediction", {}, 1},
      {"a whole prediction near", {{3, 0.01f, -0.02f, 0.03f}}, 1},
      {"a whole prediction 0.3 m east", {{0, 0.3f, 0.0f, 0.0f}}, 0},
      {"a whole prediction 0.5 m up", {{2, 0.0f, 0.0f, 0.5f}}, 0},
      {"the height alone, far", {{0, X, X, 728.3f}}, 1},
      {"the height alone of three fits, as on the walk", {{0, X, X, 728.3f}, {1, X, X, -15.4f}, {2, X, X, -1.15f}}, 1},
      {"the height alone, near", {{1, X, X, 0.01f}}, 1},
      {"east and north alone, far", {{4, 2.0f, 2.0f, X}}, 1},
      {"the height alone near, and a whole prediction far", {{1, X, X, 0.01f}, {5, 0.6f, 0.0f, 0.0f}}, 0},
      {"the height alone far, and a whole prediction near", {{0, X, X, 728.3f}, {5, 0.02f, 0.01f, 0.04f}}, 1},
  };
  for (const Case &cs : cases) {
    SetVKTGnssUltimateStrategy();
    strong();
    g_stub.history = 0;  // the history rule would take a refused fix back
    for (float &v : c_[0].dpred) v = X;
    for (const Item &it : cs.items) {
      c_[0].dpred[3 * it.k] = it.e;
      c_[0].dpred[3 * it.k + 1] = it.n;
      c_[0].dpred[3 * it.k + 2] = it.u;
    }
    EXPECT_EQ(run(), cs.accepted) << cs.what;
    EXPECT_EQ(ctx_.fixcode, 150) << cs.what << ": the strong rule's code, whatever the later steps decide";
  }
}

TEST_F(RuleChain, RunningMaximaFollowTheCandidates) {
  c_[1].sir = 1.5f;
  ctx_.score1 = 1.2f;
  run();
  EXPECT_FLOAT_EQ(ctx_.sirmax, 1.5f);
  EXPECT_DOUBLE_EQ(ctx_.sirmaxpos[0], c_[1].fixpos[0]);
  EXPECT_FLOAT_EQ(ctx_.score1, 1.5f);
}

TEST_F(RuleChain, PendingDecisionThresholdsInSinglePrecision) {
  // Rules 150 and 151 off, ratio level 2 and no jump. With m = score / 100 the fr25 threshold is
  // 0.65 - m + 0.6 (clamped to [0.5, 1]) and the success-rate one 0.6 - m + 0.9 (at most 1),
  // both in single precision. Above both the fix goes to the closing test and is accepted;
  // otherwise it must pass the level-0 prediction test, which every prediction 6 cm off fails.
  sw(4) = sw(11) = 0;
  float score = 0.0f;
  int lvl = 0;
  for (float r = 1.2f; r < 6.0f && lvl != 2; r += 0.05f) {
    strong();
    ctx_.ratio = r;
    summarise();
    uint8_t sub = 0;
    lvl = getratiolevel(&ctx_, nullptr, c_, 0, &score, &sub);
  }
  ASSERT_EQ(lvl, 2);
  const float ratio = ctx_.ratio;
  const float m = score * 0.01f;
  const float thr1 = std::min(std::max(0.65f - m + 0.6f, 0.5f), 1.0f);
  const float thr2 = std::min(0.6f - m + 0.9f, 1.0f);
  ASSERT_LT(thr2, 1.0f);
  ASSERT_LT(thr1, 0.95f);
  struct Case {
    float fr25, psucc;
    int result;
  } cases[] = {
      {thr1, 0.9999f, 0},
      {std::nextafter(thr1, 2.0f), 0.9999f, 1},
      {std::nextafter(thr1, 2.0f), thr2, 0},
      {std::nextafter(thr1, 2.0f), std::nextafter(thr2, 2.0f), 1},
  };
  for (const Case &cs : cases) {
    strong();
    ctx_.ratio = ratio;
    c_[0].fr25 = cs.fr25;
    c_[0].fr10 = 0.5f;
    ctx_.psucc = cs.psucc;
    for (float &d : c_[0].dpred) d = 0.06f;
    g_stub.history = 0;
    EXPECT_EQ(run(), cs.result) << cs.fr25 << " " << cs.psucc;
    EXPECT_EQ(ctx_.fixcode, cs.result ? 152 : 0);
  }
}

TEST_F(RuleChain, ExtraDopCheck) {
  // edop above 2 with weak shares: the first test asks prediction 5.
  ctx_.edop = 2.5f;
  c_[0].fr25 = 0.9f;
  c_[0].fr10 = 0.5f;
  for (float &d : c_[0].dpred) d = 0.5f;
  ctx_.vdop = 2.0f;
  ctx_.hdop = 2.6f;  // 1.5 vdop >= hdop: the first test decides
  EXPECT_EQ(chkFixDopPredict(&ctx_, &ctrl_, c_, 0), 0);
  for (float &d : c_[0].dpred) d = 0.01f;
  EXPECT_EQ(chkFixDopPredict(&ctx_, &ctrl_, c_, 0), 1);
  // The second test's conditions all hold and its prediction fails (all predictions far but
  // number 5): with 1.5 vdop >= hdop the first result stands.
  solar_[2] = 20;
  solar_[5] = 3;
  c_[0].nstrong = 50;
  c_[0].codebadfr = 0.1f;
  c_[0].sigfrac = 0.9f;
  c_[0].rmscode = 0.5f;
  c_[0].fr25 = 0.8f;
  c_[0].nstrongbad = 6;
  for (int k = 0; k < 6; k++)
    if (k != 5)
      for (int j = 0; j < 3; j++) c_[0].dpred[3 * k + j] = 0.6f;
  EXPECT_EQ(chkFixDopPredict(&ctx_, &ctrl_, c_, 0), 1);
  ctx_.hdop = 3.5f;  // now the second test decides: every prediction far
  for (float &d : c_[0].dpred) d = 0.6f;
  ctx_.edop = 1.0f;
  EXPECT_EQ(chkFixDopPredict(&ctx_, &ctrl_, c_, 0), 0);
  EXPECT_EQ(chkFixDopPredict(&ctx_, &ctrl_, c_, 5), 0);  // index outside the candidates
}

// Family 3.
TEST_F(RuleChain, Family3Codes) {
  ctx_.armode = 3;
  // Code 1: strong shares.
  EXPECT_EQ(run3(), 1);
  EXPECT_EQ(ctx_.fixcode, 1);
  EXPECT_EQ(best_, 0);
  // Switched off by the filter options.
  opt_.arsw = 0x10;
  EXPECT_EQ(run3(), 0);
  EXPECT_EQ(ctx_.fixcode, 0);
  opt_.arsw = 0;
  // Code 2: candidate 0 too poor for rule 1, candidate 1 holds the clearly best mean square.
  c_[0].ambq = 2;
  c_[0].msavgnw = 0.5f;
  c_[1].msavgnw = 0.1f;
  c_[1].ambq = 0;
  c_[1].fr25 = 0.9f;
  c_[1].rmscode = 0.2f;
  EXPECT_EQ(run3(), 1);
  EXPECT_EQ(ctx_.fixcode, 2);
  EXPECT_EQ(best_, 1);
  // Code 3: mean squares close; candidate 1 has the smallest dfloat, 0.8 m below the first.
  c_[0].msavgnw = 0.15f;
  c_[0].dfloat = 0.9f;
  c_[1].dfloat = 0.1f;
  EXPECT_EQ(run3(), 1);
  EXPECT_EQ(ctx_.fixcode, 3);
  EXPECT_EQ(best_, 1);
  c_[0].dfloat = 0.5f;  // 0.4 m apart: refused
  EXPECT_EQ(run3(), 0);
  EXPECT_EQ(ctx_.fixcode, 0);
  // Candidate 1's quality spoils it.
  c_[0].dfloat = 0.9f;
  c_[1].ambq = 1;
  EXPECT_EQ(run3(), 0);
}

TEST_F(RuleChain, Family3WithOneCandidateNeverByRule3) {
  ctx_.armode = 3;
  ctx_.ncand = 1;
  for (float fr : {0.2f, 0.6f, 0.9f})
    for (float ms : {0.0f, 0.1f, 1.0f})
      for (float r : {1.2f, 2.0f, 8.0f})
        for (float df : {0.01f, 1.0f}) {
          c_[0].fr25 = fr;
          c_[0].fr10 = fr / 2;
          c_[0].msavgnw = ms;
          c_[0].dfloat = df;
          ctx_.ratio = r;
          run3();
          EXPECT_NE(ctx_.fixcode, 3);
        }
}

}  // namespace
