// The time-differenced filter's simplified acceptance of candidate 0 in the three families: each
// numbered step reached by a constructed candidate, with the predictions either all in place
// (1 cm) or all missing, so that a prediction test passes or fails as the case needs.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/validation/validation.h"
#include "base/records/strategy.h"

namespace {

struct SimCase : public ::testing::Test {
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    weak();
  }
  // A candidate no step takes by itself.
  void weak() {
    memset(&ctx, 0, sizeof ctx);
    memset(c, 0, sizeof c);
    memset(&tdf, 0, sizeof tdf);
    ctx.armode = 1;
    ctx.nsel = 8;
    ctx.ncand = 2;
    ctx.ratio = 1.0f;
    ctx.psucc = 0.5f;
    ctx.ardop = 1.5f;
    ctx.edop = 0.7f;
    ctx.ndop = 0.8f;
    ctx.vdop = 1.6f;
    ctx.hdop = 1.1f;
    for (int k = 0; k < 2; k++) {
      ArCand &x = c[k];
      x.fixpos[0] = 6378137.0 + k;
      x.ambq = 1;
      x.fr10 = 0.3f;
      x.fr25 = 0.5f;
      x.dfloat = 0.1f;
      x.rmscode = 0.3f;
      x.nambc = 8;
      x.rmsphw = k == 0 ? 0.003f : 0.03f;
      x.dfloat2a = 0.1f;
      x.dfloat2b = 0.1f;
      x.enufloat[2] = 0.05f;
    }
    c[1].ambq = 2;
    predictions(false);
    tdf.nsat = 12;
    for (int j = 0; j < 3; j++) tdf.pos[j] = c[0].fixpos[j];
  }
  void predictions(bool in) {
    for (int i = 0; i < 18; i++) c[0].dpred[i] = c[0].dpred2[i] = in ? 0.01f : 1000.0f;
  }
  int run_n() {
    InitAlterInfo(&alt);
    GetAlterinfo(&ctx, c, &alt, 0);
    GetSigratio(&ctx, &alt);
    best = -1;
    return vktarn_sim(&ctx, nullptr, &tdf, &fopt, &alt, c, &best);
  }
  int run_nw(const ArContext *main) {
    best = -1;
    return vktarnw_sim(&ctx, main, &tdf, &fopt, nullptr, c, &best);
  }

  ArContext ctx{};
  ArCand c[2]{};
  AlterInfo alt{};
  ArTdfCtrl tdf{};
  fixopt fopt = fixopt_default;
  int32_t best = -1;
};

// A good TDF solution at the fixed position, and the shares and ratio of step 6.
void tdf_agrees(SimCase &s) {
  s.ctx.ratio = 1.6f;
  s.c[0].fr25 = 0.85f;
  s.tdf.valid = 1;
  s.tdf.value = 5.0;
  s.tdf.count = 4;
}
// The geometry test's candidate: clean quality, moderate shares, a valid TDF solution.
void geometry(SimCase &s) {
  s.c[0].ambq = 0;
  s.c[0].fr25 = 0.7f;
  s.tdf.valid = 1;
}

TEST_F(SimCase, Family1Steps) {
  struct Case {
    const char *what;
    std::function<void(SimCase &)> set;
    bool preds;
    int result;
  } cases[] = {
      {"nothing", [](SimCase &) {}, true, 0},
      {"step 1: strong",
       [](SimCase &s) {
         s.ctx.ratio = 5.0f;
         s.ctx.psucc = 0.999f;
         s.c[0].ambq = 0;
         s.c[0].fr10 = 0.95f;
         s.c[0].fr25 = 1.0f;
       },
       false, 1},
      {"step 2: all within 0.1 cycle, short move",
       [](SimCase &s) {
         s.c[0].fr10 = 1.0f;
         s.ctx.psucc = 0.95f;
       },
       false, 1},
      {"step 2: all within 0.1 cycle, weak success rate, no prediction",
       [](SimCase &s) { s.c[0].fr10 = 1.0f; }, false, 0},
      {"step 2: all within 0.1 cycle, weak success rate, predictions",
       [](SimCase &s) { s.c[0].fr10 = 1.0f; }, true, 1},
      {"step 3: most within 0.1 cycle, predictions", [](SimCase &s) { s.c[0].fr10 = 0.85f; }, true, 1},
      {"step 3: most within 0.1 cycle, no prediction", [](SimCase &s) { s.c[0].fr10 = 0.85f; }, false, 0},
      {"step 4: TDF count, short move, stable history",
       [](SimCase &s) {
         s.c[0].fr10 = 0.6f;
         s.c[0].ambq = 0;
         s.c[0].dfloat = 0.01f;
         s.c[0].histchg = 0.005f;
         s.ctx.ratio = 3.5f;
         s.tdf.count = 3;
       },
       true, 1},
      {"step 6: TDF solution agrees", tdf_agrees, false, 1},
      {"step 6: TDF solution 0.3 m away",
       [](SimCase &s) {
         tdf_agrees(s);
         s.tdf.pos[0] += 0.3;
       },
       false, 0},
      {"step 7: geometry test without the flag", geometry, false, 1},
      {"step 7: geometry test with the flag, weak shares",
       [](SimCase &s) {
         geometry(s);
         s.tdf.flag = 1;
       },
       false, 0},
      {"step 7: with the flag, horizontal DOP large: 5 cm from the TDF solution",
       [](SimCase &s) {
         s.c[0].ambq = 0;
         s.c[0].fr25 = 0.85f;
         s.ctx.ratio = 1.9f;
         s.ctx.edop = 2.0f;
         s.tdf.valid = 1;
         s.tdf.flag = 1;
         s.tdf.pos[0] += 0.05;
       },
       false, 1},
      {"step 8: history changed",
       [](SimCase &s) {
         s.c[0].fr10 = 1.0f;
         s.ctx.psucc = 0.95f;
         s.c[0].histchg = 0.2f;
       },
       false, 0},
      {"step 8: few ambiguities, large code RMS, no prediction",
       [](SimCase &s) {
         s.c[0].fr10 = 1.0f;
         s.c[0].fr25 = 0.9f;
         s.ctx.psucc = 0.95f;
         s.ctx.nsel = 6;
         s.c[0].rmscode = 2.5f;
       },
       false, 0},
  };
  for (const Case &cs : cases) {
    weak();
    cs.set(*this);
    predictions(cs.preds);
    EXPECT_EQ(run_n(), cs.result) << cs.what;
    if (cs.result) {
      EXPECT_EQ(best, 0) << cs.what;
    }
  }
}

TEST_F(SimCase, Family3BothBranches) {
  c[0].ambq = 0;
  ctx.ratio = 1.6f;
  EXPECT_EQ(vktarenw_sim(&ctx, &tdf, &fopt, nullptr, c, nullptr), 1);
  ctx.ratio = 1.0f;
  c[0].fr10 = 1.0f;
  c[0].dfloat = 2.3f;  // limit min(2 + 0.1 x 4, 3) = 2.4
  EXPECT_EQ(vktarenw_sim(&ctx, &tdf, &fopt, nullptr, c, nullptr), 1);
  c[0].dfloat = 2.5f;
  EXPECT_EQ(vktarenw_sim(&ctx, &tdf, &fopt, nullptr, c, nullptr), 0);
  c[0].fr10 = 0.99f;
  c[0].dfloat = 0.1f;
  EXPECT_EQ(vktarenw_sim(&ctx, &tdf, &fopt, nullptr, c, nullptr), 0);
}

TEST_F(SimCase, Family2Steps) {
  ArContext main;
  memset(&main, 0, sizeof main);
  main.psucc = 0.99f;
  auto strong = [&]() {
    weak();
    ctx.armode = 2;
    ctx.ratio = 3.0f;
    ctx.psucc = 0.99f;
    c[0].candratio = 3.0f;
    c[1].candratio = 2.0f;
    c[0].ambq = 0;
    c[0].codebadfr = 0.1f;
    c[0].rmscode = 0.2f;
    c[0].fr25 = 0.97f;
    c[0].fr10 = 0.9f;
    c[0].fr10b = 0.9f;
    c[0].nstrong = 10;
  };
  // Step 1: the main filter's success rate passes it directly (no prediction needed).
  strong();
  EXPECT_EQ(run_nw(&main), 1);
  EXPECT_EQ(best, 0);
  // Without the main filter's rate the up-axis prediction test decides: none here, and the
  // steps after it find nothing either.
  EXPECT_EQ(run_nw(nullptr), 0);
  // ... until the TDF solution agrees (step 6).
  tdf.valid = 1;
  c[0].dfloat2b = 0.01f;
  EXPECT_EQ(run_nw(nullptr), 1);
  // With predictions in place step 2 takes it.
  strong();
  predictions(true);
  EXPECT_EQ(run_nw(nullptr), 1);
  // Step 3: the TDF rule (ratio too low for steps 1 and 2).
  strong();
  ctx.ratio = 1.2f;
  tdf.count = 3;
  c[0].dfloat2b = 0.01f;
  c[0].fr10 = 0.95f;
  c[0].candratio = 2.0f;
  EXPECT_EQ(run_nw(&main), 1);
  // Step 5 refuses it when its history changed.
  c[0].histchg = 0.2f;
  EXPECT_EQ(run_nw(&main), 0);
  // Step 4: poor signal classes with imperfect quality stay refused, predictions or not.
  strong();
  ctx.ratio = 1.2f;
  c[0].ambq = 1;
  c[0].sigfrac = 0.5f;
  predictions(true);
  EXPECT_EQ(run_nw(&main), 0);
  // ... with good signal classes the prediction test of step 4 takes it.
  c[0].sigfrac = 0.7f;
  c[0].nchecked = 20;
  c[0].nbigdiff = 1;  // 1 of 20 far: below the limit 5 / nstrong clamped to 0.2
  EXPECT_EQ(run_nw(&main), 1);
  c[0].nbigdiff = 5;  // 5 of 20: at the limit, refused by the confirmation
  EXPECT_EQ(run_nw(&main), 0);
}

}  // namespace
