// The short acceptance checks: the rough screen of the model, the two model-based rules, the
// environment and time-differenced adjustments and the closing checks.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <functional>
#include <vector>

#include "ambiguity/fallback/fallback.h"
#include "ambiguity/history/ar_strategy.hpp"
#include "ambiguity/history/predict_valid.h"
#include "base/records/solution.h"
#include "base/records/strategy.h"

namespace {

using orbilink::ar_switch;

constexpr float X = 1000.0f;

// Six prediction differences a few centimetres from the candidate (inside every level).
const float kNear[18] = {0.01f,  0.005f, 0.02f,  -0.01f, 0.01f,  -0.01f, 0.005f, -0.01f, 0.015f,
                         0.0f,   0.01f,  0.0f,   0.01f,  0.0f,   0.01f,  -0.005f, 0.005f, 0.02f};
// Half a metre and more off every prediction.
const float kFar[18] = {0.5f, 0.3f, -0.4f, -0.6f, 0.2f, 0.5f, 0.3f, -0.7f, 0.1f,
                        0.6f, 0.5f, 0.4f,  -0.5f, -0.5f, 0.3f, 0.7f, 0.1f, -0.6f};

void set_pred(ArCand &c, const float (&p)[18]) {
  memcpy(c.dpred, p, sizeof p);
  memcpy(c.dpred2, p, sizeof p);
}

// Restores the strategy record's defaults around a test that turns switches.
struct Defaults {
  Defaults() { SetVKTGnssUltimateStrategy(); }
  ~Defaults() { SetVKTGnssUltimateStrategy(); }
};

// A candidate strong by every statistic.
ArCand strong() {
  ArCand c;
  memset(&c, 0, sizeof c);
  c.fr25 = c.fr25b = c.fr25ng = c.fr25bng = 0.97f;
  c.fr10 = c.fr10b = 0.9f;
  c.fr03 = 0.8f;
  c.sir = 0.95f;
  c.prob = 0.9f;
  c.pairok = 1.0f;
  c.ion4 = 0.1f;
  c.ion95 = 0.3f;
  c.gfmax = 0.3f;
  c.dfloat2a = 0.05f;
  c.dfloat2b = 0.5f;
  c.candratio = 3.5f;
  c.msavgnw = 0.5f;
  c.rmscode = 0.4f;
  c.nambc = 40;
  c.nambb = 20;
  c.nstrong = 30;
  c.sigfrac = 0.9f;
  c.skycells = 0.6f;
  c.skyaz = 0.9f;
  c.skyel = 1.0f;
  set_pred(c, kNear);
  return c;
}

ArContext context(int nsel, float ratio, float psucc) {
  ArContext x;
  memset(&x, 0, sizeof x);
  x.armode = 2;
  x.nsel = nsel;
  x.ratio = ratio;
  x.psucc = psucc;
  x.edop = x.ndop = 0.8f;
  x.vdop = 1.5f;
  x.hdop = 1.1f;
  x.ardop = 1.8f;
  return x;
}

// ---- rough screen -----------------------------------------------------------------------

TEST(FixProbabilityRecord, LayoutHoldsSlotsAndCountInFiveHundredTwentyThreeDoubles) {
  EXPECT_EQ(sizeof(ARModelRec), 523 * sizeof(double));
  EXPECT_EQ(offsetof(ARModelRec, nused), 522 * sizeof(double));
  ARModelRec m{};
  // Second-group feature k is slot 85 + k; the used flag is the first byte of the third double.
  m.slot[NVX_MODEL_GROUP2 + 5].norm = 0.25;
  const double *raw = reinterpret_cast<const double *>(&m);
  EXPECT_EQ(raw[3 * 90 + 1], 0.25);
  m.slot[9].used = 1;
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(raw + 3 * 9 + 2)[0], 1);
}

struct RoughCase {
  const char *what;
  std::function<void(ArContext &, ArContext &, ArCand &, ARModelRec &, AlterInfo &)> change;
  int expect;
};

TEST(RoughScreen, EachTestOfTheScreen) {
  const RoughCase cases[] = {
      {"strong, ties the best fr25", [](auto &, auto &, auto &, auto &, auto &) {}, 1},
      {"no share above 0.5",
       [](auto &, auto &, ArCand &c, auto &, auto &) { c.fr25 = c.fr25b = c.fr25ng = c.fr25bng = 0.5f; }, 0},
      {"one share above 0.5", [](auto &, auto &, ArCand &c, auto &, auto &) { c.fr25b = c.fr25ng = c.fr25bng = 0.5f; },
       1},
      {"success rate below 0.01", [](ArContext &x, auto &, auto &, auto &, auto &) { x.psucc = 0.009f; }, 0},
      {"companion success rate below 0.1", [](auto &, ArContext &o, auto &, auto &, auto &) { o.psucc = 0.09f; }, 0},
      {"feature 36 below 0.001",
       [](auto &, auto &, auto &, ARModelRec &m, auto &) { m.slot[NVX_MODEL_GROUP2 + 36].norm = 0.0009; }, 0},
      {"feature 60 below 0.01",
       [](auto &, auto &, auto &, ARModelRec &m, auto &) { m.slot[NVX_MODEL_GROUP2 + 60].norm = 0.009; }, 0},
      {"feature 60 at 0.01", [](auto &, auto &, auto &, ARModelRec &m, auto &) { m.slot[NVX_MODEL_GROUP2 + 60].norm = 0.01; },
       1},
      {"dfloat2b above 10", [](auto &, auto &, ArCand &c, auto &, auto &) { c.dfloat2b = 10.5f; }, 0},
      {"dfloat2a above 1", [](auto &, auto &, ArCand &c, auto &, auto &) { c.dfloat2a = 1.1f; }, 0},
      {"pair test below 0.999", [](auto &, auto &, ArCand &c, auto &, auto &) { c.pairok = 0.998f; }, 0},
      {"ion4 above 1", [](auto &, auto &, ArCand &c, auto &, auto &) { c.ion4 = 1.1f; }, 0},
      {"ion95 above 5", [](auto &, auto &, ArCand &c, auto &, auto &) { c.ion95 = 5.1f; }, 0},
      // gfmax limit 1.5 + 0.1 (nsel - 4) in [1.5, 2]
      {"gfmax 1.6 with 4 ambiguities", [](ArContext &x, auto &, ArCand &c, auto &, auto &) { x.nsel = 4; c.gfmax = 1.6f; },
       0},
      {"gfmax 1.6 with 8 ambiguities", [](ArContext &x, auto &, ArCand &c, auto &, auto &) { x.nsel = 8; c.gfmax = 1.6f; },
       1},
      {"gfmax 2.05 with 30 ambiguities",
       [](ArContext &x, auto &, ArCand &c, auto &, auto &) { x.nsel = 30; c.gfmax = 2.05f; }, 0},
      {"gfmax 1.95 with 30 ambiguities",
       [](ArContext &x, auto &, ArCand &c, auto &, auto &) { x.nsel = 30; c.gfmax = 1.95f; }, 1},
      {"below every best", [](auto &, auto &, ArCand &c, auto &, auto &) { c.fr25 -= 0.01f; }, 0},
      {"below every best but holds the best sir slot",
       [](auto &, auto &, ArCand &c, auto &, AlterInfo &a) {
         c.fr25 -= 0.01f;
         a.slot[44].index = 1;
       },
       1},
      {"below every best but holds the best of quantity 7",
       [](auto &, auto &, ArCand &c, auto &, AlterInfo &a) {
         c.fr25 -= 0.01f;
         a.slot[14].index = 1;
       },
       1},
      {"holds only a second-best slot",
       [](auto &, auto &, ArCand &c, auto &, AlterInfo &a) {
         c.fr25 -= 0.01f;
         a.slot[45].index = 1;
       },
       0},
      {"equals the best fr10b", [](auto &, auto &, ArCand &c, auto &, auto &) { c.fr25 -= 0.01f; c.fr10b = 0.99f; }, 1},
  };
  for (const RoughCase &t : cases) {
    ArContext x = context(12, 2.0f, 0.5f), o = context(10, 2.0f, 0.5f);
    ArCand cands[2] = {strong(), strong()};
    ARModelRec models[2] = {};
    for (int f : {5, 34, 35, 36, 37, 38, 60}) models[1].slot[NVX_MODEL_GROUP2 + f].norm = 0.5;
    // Candidate 0 holds every best; candidate 1 (judged) ties its fr25 and stays below the rest.
    AlterInfo alt;
    InitAlterInfo(&alt);
    for (int q : {18, 19, 20, 22, 24, 25}) alt.slot[2 * q].value = 0.99f;
    alt.slot[38].value = cands[1].fr25;
    t.change(x, o, cands[1], models[1], alt);
    EXPECT_EQ(chkRoughAir(&x, &o, cands, &alt, models, 1), t.expect) << t.what;
  }
  // The wide-lane screen needs the companion and the model records.
  ArContext x = context(12, 2.0f, 0.5f);
  ArCand c[1] = {strong()};
  AlterInfo alt;
  InitAlterInfo(&alt);
  ARModelRec m[1] = {};
  EXPECT_EQ(chkRoughAir(&x, nullptr, c, &alt, m, 0), 0);
  EXPECT_EQ(chkRoughAir(&x, &x, c, &alt, nullptr, 0), 0);
}

// ---- model-based rules ------------------------------------------------------------------

// Meets rule 20 but not rule 21 (prob 0.5).
ArCand rule20() {
  ArCand c = strong();
  c.prob = 0.5f;
  c.sir = 0.85f;
  return c;
}

// Meets rule 21 but not rule 20 (sir 0.7).
ArCand rule21() {
  ArCand c = strong();
  c.sir = 0.7f;
  return c;
}

TEST(EnoughRule, AcceptsCandidateZeroByRule20Or21) {
  Defaults d;
  ArContext o = context(10, 2.0f, 0.995f);
  struct Case {
    const char *what;
    ArCand c;
    int nsel;
    uint8_t iselmodel;
    int expect;
    uint8_t code;
  } cases[] = {
      {"rule 20", rule20(), 12, 0, 1, 20},
      {"rule 21", rule21(), 12, 0, 1, 21},
      {"ten ambiguities needed", rule20(), 9, 0, 0, 0},
      {"integrity test chose another candidate", rule20(), 12, 1, 0, 0},
      {"rule 21, integrity test chose another", rule21(), 12, 2, 0, 0},
  };
  for (Case &t : cases) {
    ArContext x = context(t.nsel, 2.0f, 0.995f);
    x.iselmodel = t.iselmodel;
    int32_t isel = -1;
    EXPECT_EQ(ARManualFix_Enough(&x, &o, nullptr, &t.c, &isel), t.expect) << t.what;
    EXPECT_EQ(x.fixcode, t.code) << t.what;
    EXPECT_EQ(isel, t.expect ? 0 : -1) << t.what;
  }
  // Off the predictions neither rule accepts; rule 20 failing its check falls to rule 21.
  ArContext x = context(12, 2.0f, 0.995f);
  ArCand c = rule20();
  set_pred(c, kFar);
  int32_t isel = -1;
  EXPECT_EQ(ARManualFix_Enough(&x, &o, nullptr, &c, &isel), 0);
  ArCand both = strong();  // meets both rules
  EXPECT_EQ(ARManualFix_Enough(&x, &o, nullptr, &both, &isel), 1);
  EXPECT_EQ(x.fixcode, 20);
  // Switches: rule 20 is switch 43 (arrule_40), rule 21 switch 44 (arrule_41).
  GnssUltimateStrategy.arrule_40 = 0;
  ASSERT_EQ(ar_switch(43), 0);
  x.fixcode = 0;
  EXPECT_EQ(ARManualFix_Enough(&x, &o, nullptr, &both, &isel), 1);
  EXPECT_EQ(x.fixcode, 21);
  ArCand c20 = rule20();
  EXPECT_EQ(ARManualFix_Enough(&x, &o, nullptr, &c20, &isel), 0);
  GnssUltimateStrategy.arrule_40 = 1;
  GnssUltimateStrategy.arrule_41 = 0;
  ASSERT_EQ(ar_switch(44), 0);
  ArCand c21 = rule21();
  EXPECT_EQ(ARManualFix_Enough(&x, &o, nullptr, &c21, &isel), 0);
}

TEST(SpeRule, LevelFromPredictionFiveAndCandidateRatio) {
  // Only predictions 3 to 5 exist; 3 lies 0.15 m east, so level 2 (0.2 m) passes and level 1
  // (0.1 m) does not unless prediction 5 is inside it.
  auto make = [](float p5e, float sigfrac, float candratio, float codebadfr) {
    ArCand c = strong();
    for (float &v : c.dpred2) v = X;
    c.dpred2[9] = 0.15f;
    c.dpred2[10] = c.dpred2[11] = 0.0f;
    c.dpred2[12] = -0.4f;  // a far prediction 4: no tight group, the search keeps its limits
    c.dpred2[13] = 0.4f;
    c.dpred2[14] = 0.3f;
    c.dpred2[15] = p5e;
    c.dpred2[16] = c.dpred2[17] = 0.0f;
    c.sigfrac = sigfrac;
    c.candratio = candratio;
    c.codebadfr = codebadfr;
    return c;
  };
  struct Case {
    const char *what;
    ArCand c;
    int expect;
  } cases[] = {
      {"level 2: prediction 5 short, strong carrier share", make(0.14f, 0.6f, 1.0f, 0.0f), 1},
      {"prediction 5 at 0.15: level 1, 0.15 outside", make(0.15f, 0.6f, 3.5f, 0.0f), 0},
      {"weak carrier share: level 1", make(0.14f, 0.4f, 3.5f, 0.0f), 0},
      {"level 1 with prediction 5 inside", make(0.09f, 0.4f, 3.5f, 0.0f), 1},
      // level 1 needs candratio > max(3 - 10 codebadfr, 1.5)
      {"candratio 2 with code faults 0.15: level 1", make(0.09f, 0.4f, 2.0f, 0.15f), 1},
      {"candratio 2 without code faults: level 0", make(0.09f, 0.4f, 2.0f, 0.0f), 0},
      {"level 0 with prediction 5 inside", make(0.04f, 0.4f, 2.0f, 0.0f), 1},
  };
  const ArCand probe = make(0.14f, 0.6f, 1.0f, 0.0f);
  ASSERT_EQ(GetPredictValid(&probe, 1, 2, 6), 1);
  ASSERT_EQ(GetPredictValid(&probe, 1, 1, 6), 0);
  for (Case &t : cases) {
    ArContext x = context(8, 2.0f, 0.9f);
    x.probsel = 0.95f;
    int32_t isel = -1;
    EXPECT_EQ(ARSpe(&x, nullptr, nullptr, &t.c, &isel), t.expect) << t.what;
    EXPECT_EQ(x.fixcode, t.expect ? 30 : 0) << t.what;
  }
  // The entry conditions, and never once the integrity test chose another candidate.
  for (int what = 0; what < 7; what++) {
    ArContext x = context(8, 2.0f, 0.9f);
    x.probsel = 0.95f;
    ArCand c = make(0.14f, 0.6f, 1.0f, 0.0f);
    switch (what) {
      case 0: x.iselmodel = 1; break;
      case 1: x.nsel = 6; break;
      case 2: x.probsel = 0.9f; break;
      case 3: x.ratio = 1.5f; break;
      case 4: c.fr25b = 0.9f; break;
      case 5: c.msavgnw = 1.0f; break;
      default: c.rmscode = 1.0f; break;
    }
    int32_t isel = -1;
    EXPECT_EQ(ARSpe(&x, nullptr, nullptr, &c, &isel), 0) << what;
  }
}

// ---- time-differenced and closing checks -------------------------------------------------

struct Ctrl {
  ArCtrl ar{};
  ftrpred pred{};
  EnviromentInfo env{};
  Ctrl(bool pred5, uint8_t motion = 0) {
    ar.predenu = &pred;
    for (int a = 0; a < 3; a++) pred.entry[5].valid[a] = pred5 ? 1 : 0;
    env.motion = motion;
    ar.solarblk = &env;
  }
};

nvxlib_time at(double s) {
  nvxlib_time t{};
  t.time = 1700000000 + static_cast<time_t>(s);
  t.sec = s - static_cast<double>(static_cast<time_t>(s));
  return t;
}

// A candidate of ordinary strength 0.5 m off every prediction.
ArCand wrong() {
  ArCand c = strong();
  c.fr25 = c.fr25b = c.fr25ng = 0.7f;
  c.fr10 = c.fr10b = 0.4f;
  c.candratio = 1.1f;
  c.rmscode = 0.8f;
  set_pred(c, kFar);
  return c;
}

TEST(TdfChecks, PassWithoutPredictionFiveAndBoundTheJumpWithIt) {
  ArContext x = context(10, 1.3f, 0.9f);
  x.hdop = 3.0f;
  x.vdop = 1.0f;
  ArCand c = wrong();
  c.time = at(30);
  // No prediction 5 (no fix yet): both pass even a wrong candidate.
  Ctrl none(false, 1);
  none.ar.lastfixtime = at(0);
  EXPECT_EQ(AdjFixByTDFInfo(&none.ar, &x, nullptr, &c, 0), 1);
  EXPECT_EQ(chkTDFx_Adv(&none.ar, &x, nullptr, &c, 0), 1);
  EXPECT_EQ(chkTDFx_Adv(&none.ar, &x, &x, &c, 0), 1);

  // With prediction 5, at rest: T1 = -0.02, T2 = 0.05; dt = 30 s; hdop / vdop = 3:
  // bound max(0.05 + 0.05 - 0.06, 0.03) = 0.04 m on |dpred2[5]|.
  Ctrl with(true, 1);
  with.ar.lastfixtime = at(0);
  with.ar.lastfixmode = 1;  // another family: the score rule does not apply
  auto at5 = [&](float e) {
    ArCand k = c;
    k.dpred2[15] = e;
    k.dpred2[16] = k.dpred2[17] = 0.0f;
    return AdjFixByTDFInfo(&with.ar, &x, nullptr, &k, 0);
  };
  EXPECT_EQ(at5(0.045f), 0);
  EXPECT_EQ(at5(0.035f), 1);
  // Moving: T1 = -0.01, T2 = 0.1: max(0.1 + 0.05 - 0.03, 0.03) = 0.12.
  with.env.motion = 2;
  EXPECT_EQ(at5(0.125f), 0);
  EXPECT_EQ(at5(0.115f), 1);
  // vertical DOP 0: h = 100, the bound falls to 0.03.
  with.env.motion = 1;
  x.vdop = 0.0f;
  EXPECT_EQ(at5(0.031f), 0);
  EXPECT_EQ(at5(0.029f), 1);
  // Older than 60 s, or strong: pass.
  x.vdop = 1.0f;
  c.time = at(61);
  EXPECT_EQ(at5(0.5f), 1);
  c.time = at(30);
  c.fr25 = 0.96f;
  c.fr10 = 0.81f;
  EXPECT_EQ(at5(0.5f), 1);
  c = wrong();
  c.time = at(30);

  // Same family: the score x of getxpro below the last fix's by more than 0.3.
  x.hdop = 1.0f;
  x.vdop = 1.5f;
  with.ar.lastfixmode = x.armode;
  const double xp = getxpro(&x, nullptr, &c, 0);
  with.ar.lastfixcount = static_cast<float>(xp + 0.5);
  const double bound = 0.05 + 30.0 / 600.0 - 0.02 * (with.ar.lastfixcount - xp);
  EXPECT_EQ(at5(static_cast<float>(bound + 0.003)), 0);
  EXPECT_EQ(at5(static_cast<float>(bound - 0.003)), 1);
  with.ar.lastfixcount = static_cast<float>(xp + 0.2);  // within 0.3: no bound
  EXPECT_EQ(at5(0.5f), 1);
}

TEST(TdfChecks, FamilyOneLevelsOfTheTimeDifferencedPrediction) {
  Ctrl with(true);
  ArContext x = context(10, 1.6f, 0.9f);
  x.armode = 1;
  auto cand = [](float fr25, float fr10, float rmscode, float p5) {
    ArCand c = strong();
    c.fr25 = fr25;
    c.fr10 = fr10;
    c.rmscode = rmscode;
    for (float &v : c.dpred) v = X;
    c.dpred[15] = p5;
    c.dpred[16] = c.dpred[17] = 0.0f;
    return c;
  };
  // 8 cm off prediction 5: inside level 1 (0.1 m), outside level 0 (0.05 m).
  const ArCand strong25 = cand(0.96f, 0.3f, 0.8f, 0.08f), mid = cand(0.82f, 0.52f, 0.8f, 0.08f),
               weak = cand(0.7f, 0.4f, 0.8f, 0.08f), close = cand(0.7f, 0.4f, 0.8f, 0.04f);
  EXPECT_EQ(chkTDFx_Adv(&with.ar, &x, nullptr, &strong25, 0), 1);
  EXPECT_EQ(chkTDFx_Adv(&with.ar, &x, nullptr, &mid, 0), 1);   // level 1
  EXPECT_EQ(chkTDFx_Adv(&with.ar, &x, nullptr, &weak, 0), 0);  // level 0
  EXPECT_EQ(chkTDFx_Adv(&with.ar, &x, nullptr, &close, 0), 1);
  ArCand pair[2] = {strong(), mid};
  EXPECT_EQ(chkTDFx_Adv(&with.ar, &x, nullptr, pair, 1), 0);  // not candidate 0: level 0
  // Many weak strong-signal satellites in a poor geometry: level 0 even after a pass.
  ArCand bad = mid;
  bad.nbigdiff = 2;
  bad.nstrong = 40;
  bad.nstrongbad = 5;
  bad.rmscode = 0.8f;
  x.ardop = 3.0f;
  x.hdop = 2.5f;
  EXPECT_EQ(chkTDFx_Adv(&with.ar, &x, nullptr, &bad, 0), 0);
}

TEST(ClosingChecks, WrongCandidateRefusedWithoutPredictionFive) {
  // Without prediction 5 the time-differenced checks pass; the pseudorange and DOP checks
  // still refuse a candidate half a metre off in a poor geometry.
  Ctrl none(false);
  ArContext x = context(12, 1.3f, 0.9f);
  ArContext o = context(10, 1.3f, 0.9f);
  ArCand c = wrong();
  c.nstrong = 40;
  c.nstrongbad = 8;
  c.fr10 = 0.4f;
  c.candratio = 1.1f;
  EXPECT_EQ(chkDPP_Adv(&none.ar, &x, &o, &c, 0), 0);
  ArCand right = c;
  set_pred(right, kNear);
  EXPECT_EQ(chkDPP_Adv(&none.ar, &x, &o, &right, 0), 1);
  // Weak geometry: RobustWeakDop refuses the wrong one and passes the right one.
  x.edop = 2.2f;
  x.hdop = 3.0f;
  x.vdop = 1.5f;
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, &o, &c, 0), 0);
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, &o, &right, 0), 1);
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, nullptr, &c, 0), 0);
  // Step 1 of chkDPP_Adv: many bad strong-signal satellites, poor DOP.
  x.ardop = 5.5f;
  x.hdop = 5.0f;
  x.vdop = 2.0f;
  ArCand q = right;
  q.fr25 = 0.7f;
  q.nstrongbad = 12;  // 0.3 of 40
  EXPECT_EQ(chkDPP_Adv(&none.ar, &x, nullptr, &q, 0), 0);
  q.nstrongbad = 11;  // 0.275
  EXPECT_EQ(chkDPP_Adv(&none.ar, &x, nullptr, &q, 0), 1);
}

TEST(ClosingChecks, WeakDopCheckIsOffByDefaultAndGatedByGeometry) {
  Defaults d;
  EXPECT_EQ(ar_switch(46), 0);
  Ctrl none(false);
  ArCand c = wrong();
  // Good geometry: no final test.
  ArContext x = context(12, 1.3f, 0.9f);
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, nullptr, &c, 0), 1);
  // Family 1 limits 1.8 / 4, family 2 2 / 5: east DOP 1.9 with hdop > vdop.
  x.edop = 1.9f;
  x.hdop = 2.0f;
  x.vdop = 1.0f;
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, nullptr, &c, 0), 0);
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, &x, &c, 0), 1);
  // Neither DOP over, ardop over with 1.5 vdop < hdop.
  x.edop = 1.0f;
  x.ardop = 4.5f;
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, nullptr, &c, 0), 0);
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, &x, &c, 0), 1);
  // A strong candidate 0 passes without the prediction.
  ArCand s = c;
  s.fr25 = 0.9f;
  x.ratio = 3.0f;
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, nullptr, &s, 0), 1);
  ArCand pair[2] = {s, s};
  EXPECT_EQ(RobustWeakDop(&none.ar, &x, nullptr, pair, 1), 0);
}

TEST(EnvironmentAdjustment, SkyClassMotionAndBehaviour) {
  Defaults d;
  ArContext x = context(12, 2.0f, 0.9f);
  ArCand weak = wrong();
  weak.fr03 = 0.3f;
  weak.sir = 0.7f;
  weak.prob = 0.5f;
  weak.codebadfr = 0.3f;
  weak.nstrongbad = 11;
  weak.candratio = 1.1f;
  weak.fr25 = 0.6f;
  weak.fr10b = 0.5f;
  // No environment block and no vertical prediction 3: the candidate passes.
  Ctrl plain(false);
  plain.ar.solarblk = nullptr;
  ArCand noup = weak;
  noup.dpred2[11] = X;
  EXPECT_EQ(AdjFixByEnviromentInfo(&plain.ar, &x, nullptr, nullptr, &noup, 0), 1);
  // At rest under sky class 2, every strength below its mark: refused.
  Ctrl rest(false, 1);
  rest.env.sky = 2;
  EXPECT_EQ(AdjFixByEnviromentInfo(&rest.ar, &x, nullptr, nullptr, &noup, 0), 0);
  ArCand one = noup;
  one.fr25 = 0.66f;  // one strength past its mark (0.65)
  EXPECT_EQ(AdjFixByEnviromentInfo(&rest.ar, &x, nullptr, nullptr, &one, 0), 1);
  // The coarse flag skips the class rules.
  rest.env.coarse = 1;
  EXPECT_EQ(AdjFixByEnviromentInfo(&rest.ar, &x, nullptr, nullptr, &noup, 0), 1);
  rest.env.coarse = 0;
  // Class 3 refuses when every strength is weak.
  rest.env.sky = 3;
  EXPECT_EQ(AdjFixByEnviromentInfo(&rest.ar, &x, nullptr, nullptr, &noup, 0), 0);
  // Rule 11 acceptance under class 3: the prediction decides unless fr25 >= 0.8.
  one.sir = 0.9f;
  x.fixcode = 11;
  EXPECT_EQ(AdjFixByEnviromentInfo(&rest.ar, &x, nullptr, nullptr, &one, 0), 0);
  ArCand near = one;
  set_pred(near, kNear);
  EXPECT_EQ(AdjFixByEnviromentInfo(&rest.ar, &x, nullptr, nullptr, &near, 0), 1);
  x.fixcode = 0;
  // Behaviour block: vertical prediction 3 difference 0.5 m beyond its bound; large float
  // difference sends it to the prediction at level 2.
  Ctrl moving(false, 2);
  ArCand up = one;
  up.dpred2[9] = 0.01f;
  up.dpred2[10] = 0.01f;
  up.dpred2[11] = 0.5f;
  up.dfloat2b = 1.0f;
  EXPECT_EQ(AdjFixByEnviromentInfo(&moving.ar, &x, nullptr, nullptr, &up, 0), 0);
  up.dfloat2b = 0.1f;
  up.sir = 0.95f;
  EXPECT_EQ(AdjFixByEnviromentInfo(&moving.ar, &x, nullptr, nullptr, &up, 0), 1);
  // Motion not matching the model: weak shares and prediction 5 off refuse a passing result.
  Ctrl odd(false, 3);
  EXPECT_EQ(AdjFixByEnviromentInfo(&odd.ar, &x, nullptr, nullptr, &noup, 0), 1);
  ArCand w = noup;
  w.fr25 = w.fr25ng = 0.55f;
  EXPECT_EQ(AdjFixByEnviromentInfo(&odd.ar, &x, nullptr, nullptr, &w, 0), 0);
  // The master switch (arrule_1) skips everything.
  GnssUltimateStrategy.arrule_1 = 0;
  ASSERT_EQ(ar_switch(0), 0);
  EXPECT_EQ(AdjFixByEnviromentInfo(&odd.ar, &x, nullptr, nullptr, &w, 0), 1);
}

}  // namespace
