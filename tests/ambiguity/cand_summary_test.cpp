// Candidate summaries (best/second-best table, summed integer ratio, alternative ratio, score)
// and the storing of fixed results into the coordinate record and the satellite entries.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/partition/fixed_store.h"

namespace {

// Zeroes the whole record, so a test names only the fields its case depends on. Counts such as
// ncand, nsel and nother therefore start at 0 and must be set before the call that reads them.
std::unique_ptr<ArContext> context(uint8_t armode) {
  auto c = std::make_unique<ArContext>();
  memset(c.get(), 0, sizeof(ArContext));
  c->armode = armode;
  return c;
}

std::vector<ArCand> cands(int n) {
  std::vector<ArCand> v(n);
  memset(v.data(), 0, sizeof(ArCand) * n);
  return v;
}

TEST(AlterInfo, StartsAtTheFarEndsAndKeepsBestAndSecond) {
  AlterInfo a;
  ASSERT_EQ(InitAlterInfo(&a), 1);
  // Each criterion has two slots, 2k for the best candidate and 2k + 1 for the second. Where the
  // smallest value wins they start at 1000000, where the largest wins at 0, so a real figure
  // displaces the start value.
  EXPECT_EQ(a.slot[0].value, 1000000.0f);
  EXPECT_EQ(a.slot[35].value, 1000000.0f);
  EXPECT_EQ(a.slot[36].value, 0.0f);
  EXPECT_EQ(a.slot[59].valid, 0);
  EXPECT_EQ(InitAlterInfo(nullptr), 0);
  EXPECT_EQ(EndAlterInfo(&a), 1);
  EXPECT_EQ(EndAlterInfo(nullptr), 0);

  auto ctx = context(2);
  std::vector<ArCand> c = cands(3);
  // The orders differ on purpose: rmsphw ranks the candidates 1, 0, 2 and fr25 ranks them 1, 2, 0,
  // so the second places tell the two directions apart.
  const float rmsphw[3] = {0.02f, 0.01f, 0.05f}, fr25[3] = {0.5f, 0.9f, 0.7f};
  // The smallest dfloat is at candidate 0 and the smallest dfloat2b at candidate 1, so the index
  // in slot 34 shows which field was read.
  const float dfloat[3] = {1, 2, 3}, dfloat2b[3] = {3, 1, 2};
  for (int i = 0; i < 3; i++) {
    c[i].rmsphw = rmsphw[i];
    c[i].fr25 = fr25[i];
    c[i].dfloat = dfloat[i];
    c[i].dfloat2b = dfloat2b[i];
  }
  ctx->ncand = 3;
  InitAlterInfo(&a);
  GetAlterinfo(ctx.get(), c.data(), &a, 0);
  EXPECT_EQ(a.slot[0].index, 1);  // smallest rmsphw
  EXPECT_EQ(a.slot[1].index, 0);
  EXPECT_EQ(a.slot[2 * 19].index, 1);  // largest fr25
  EXPECT_EQ(a.slot[2 * 19 + 1].index, 2);
  EXPECT_EQ(a.slot[2 * 17].index, 0);  // dfloat
  // Starts again from the far ends: the best dfloat and the best dfloat2b are both 1, and a tie
  // with a value left from the first pass could hide the change of field.
  InitAlterInfo(&a);
  GetAlterinfo(ctx.get(), c.data(), &a, 1);
  EXPECT_EQ(a.slot[2 * 17].index, 1);  // dfloat2b with the second context in AR mode 2
  // Alternative ratio: 0.02 / 0.01.
  GetSigratio(ctx.get(), &a);
  EXPECT_NEAR(ctx->sigratio, 2.0f, 1e-6);
  // A best value of zero leaves no quotient to form, so the ratio is expected at the fixed figure
  // 999.
  a.slot[0].value = 0.0f;
  GetSigratio(ctx.get(), &a);
  EXPECT_EQ(ctx->sigratio, 999.0f);
}

TEST(GetSumIntRatio, WeightedNearIntegerCountOverTheTotal) {
  auto ctx = context(1);
  ctx->nsel = 6;
  ctx->ncand = 2;
  std::vector<ArCand> c = cands(2);
  // Candidate 0 reaches 5 as 0.5 x 6 = 3 plus ngoodq 2, candidate 1 as 5 with ngoodq 0; both are
  // divided by 6 + 6 = 12.
  c[0].nambc = 6;
  c[0].fr25 = 0.5f;
  c[0].ngoodq = 2;
  // Five of six near integers as a float share: 5/6 x 6 must count 5, not 4.
  c[1].nambc = 6;
  c[1].fr25 = 5.0f / 6.0f;
  ASSERT_EQ(GetSumIntRatio(ctx.get(), 0, c.data()), 1);
  EXPECT_EQ(c[0].nsir, 12);
  EXPECT_NEAR(c[0].sir, 5.0 / 12.0, 1e-6);  // 0.4167
  EXPECT_NEAR(c[1].sir, 5.0 / 12.0, 1e-6);
  // The second context doubles n in AR mode 2 only.
  ctx->armode = 2;
  GetSumIntRatio(ctx.get(), 1, c.data());
  // One of the two sixes counts twice: 6 + 2 x 6 = 18.
  EXPECT_EQ(c[0].nsir, 18);
}

TEST(Getxpro, ScoresOfTheWorkedCases) {
  auto ctx = context(1), comp = context(2);
  ctx->nsel = 14;
  ctx->psucc = 1.0f;
  ctx->ratio = 3.0f;
  comp->psucc = 1.0f;
  std::vector<ArCand> c = cands(2);
  for (ArCand &x : c) {
    x.candratio = 3.0f;
    x.nambc = 22;
    x.prob = 1.0f;
    x.fr25 = x.fr25b = 1.0f;
  }
  EXPECT_NEAR(getxpro(ctx.get(), comp.get(), c.data(), 1), 0.95, 1e-6);
  EXPECT_NEAR(getxpro(ctx.get(), comp.get(), c.data(), 0), 1.0, 1e-12);  // clamped from 1.0
  // Without the second context the score falls from 0.95 to 0.93.
  EXPECT_NEAR(getxpro(ctx.get(), nullptr, c.data(), 1), 0.93, 1e-6);
  ctx->psucc = 0.0f;
  for (ArCand &x : c) x = ArCand{};
  EXPECT_NEAR(getxpro(ctx.get(), nullptr, c.data(), 1), 0.05, 1e-6);  // only min(14/14, 1)
}

TEST(UpdateFixCoor, CopiesMatchingParametersAndTheContextFigures) {
  const uint8_t types[3] = {1, 2, 3};
  SolCooRCmn rec{};
  ASSERT_EQ(InitSolCooRCmn(&rec, 3, types), 1);
  Arcook cook{};
  InitArcook(&cook, 3, 1);
  for (int i = 0; i < 3; i++) {
    cook.b[i] = 10 + i;
    // Each element holds its own column-major index, so a value copied to the wrong place shows
    // up.
    for (int j = 0; j < 3; j++) cook.Qbb[i + 3 * j] = i + 3 * j;
  }
  auto ctx = context(1);
  const uint8_t kinds[3] = {1, 7, 3};  // the second does not match
  for (int i = 0; i < 3; i++) ctx->other[i].kind = kinds[i];
  ctx->nother = 3;
  ctx->poschk = 0.012;
  ctx->pred2 = 0.8f;
  ctx->ratio = 4.5f;
  ASSERT_EQ(UpdateFixCoor(&rec, &cook, ctx.get(), 2), 1);
  EXPECT_EQ(rec.x[0], 10);
  EXPECT_EQ(rec.x[1], 0);
  EXPECT_EQ(rec.x[2], 12);
  // Row 0 and column 2 both match in kind, so 0 + 3 x 2 = 6 is copied. The next element lies in
  // row 1, whose kinds 2 and 7 differ, and keeps its 0 instead of taking 7.
  EXPECT_EQ(rec.Q[0 + 3 * 2], 6);
  EXPECT_EQ(rec.Q[1 + 3 * 2], 0);
  EXPECT_EQ(rec.fixval, 0.012);
  EXPECT_EQ(rec.kind[1], 2);
  EXPECT_EQ(rec.score1, 0.8f);
  EXPECT_EQ(rec.ratio, 4.5f);
  // Best-scored positions and merge slots.
  ctx->score2 = 0.7f;
  ctx->score2pos[0] = 5;
  ctx->score2pos[2] = 6;
  // Overwrites what UpdateFixCoor stored: x[0] goes from 10 to 5, x[2] from 12 to 6 and score1
  // from 0.8 to 0.7.
  ASSERT_EQ(UpdateFixCoor_May_Max(&rec, ctx.get(), 2), 1);
  EXPECT_EQ(rec.x[0], 5);
  EXPECT_EQ(rec.x[2], 6);
  EXPECT_EQ(rec.score1, 0.7f);
  EXPECT_EQ(rec.kind[0], 2);
  EXPECT_EQ(UpdateFixCoor_May_Max(&rec, ctx.get(), 3), 0);
  ctx->mrg[0] = 1;
  ctx->mrg[3] = 4;
  ASSERT_EQ(UpdateMrgInfo(&rec, ctx.get()), 1);
  EXPECT_EQ(rec.mrg[1][3], 4);
  ctx->armode = 3;
  EXPECT_EQ(UpdateMrgInfo(&rec, ctx.get()), 0);
  EndArcook(&cook);
  EndSolCoorCmn(&rec);
}

TEST(UpdateBack, FixedIonosphereAndTroposphereReachTheSatelliteEntries) {
  std::vector<ftrinfo> sats(3);
  memset(sats.data(), 0, sizeof(ftrinfo) * 3);
  for (int k = 0; k < 3; k++) {
    sats[k].sat = static_cast<int16_t>(k + 1);
    sats[k].sys = 1;
    for (int f = 0; f < 5; f++) sats[k].slotidx[f] = -1;
    sats[k].slotidx[0] = 1;
  }
  sats[2].ionolock = 2;  // already written
  Arcook cook{};
  InitArcook(&cook, 4, 1);
  auto ctx = context(1);
  // Parameter 0 is the troposphere (kind 7); parameters 1 to 3 are the ionosphere (kind 8) of
  // satellites 1 to 3, with values 0.2, 0.3 and 0.4.
  const uint8_t kinds[4] = {7, 8, 8, 8}, owner[4] = {0, 1, 2, 3};
  for (int i = 0; i < 4; i++) {
    ctx->other[i].kind = kinds[i];
    ctx->other[i].sat = owner[i];
    cook.b[i] = 0.1 * (i + 1);
  }
  ctx->nother = 4;
  // The third argument has to be 4 here and 3 for UpdateBackGeo, the values at which the
  // misclosure analysis applies the ionosphere and troposphere estimates; otherwise the call
  // returns 0.
  EXPECT_EQ(UpdateBackIono(sats.data(), 3, 3, &cook, ctx.get()), 0);
  ASSERT_EQ(UpdateBackIono(sats.data(), 3, 4, &cook, ctx.get()), 1);
  EXPECT_DOUBLE_EQ(sats[0].fixiono[1], 0.2);
  EXPECT_EQ(sats[0].ionolock, 2);
  // Satellite 3 came in with ionolock 2, so its 0.4 is not stored.
  EXPECT_EQ(sats[2].fixiono[1], 0.0);
  // Zenith troposphere mapped to each entry's double difference against its reference.
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  // Index 0 is a valid reference, so after the memset the groups without one need -1.
  for (int g = 0; g < NVX_DD_NGROUP; g++) dd->refidx[g] = -1;
  dd->n = 3;
  for (int j = 0; j < 3; j++) {
    dd->sd[j].sat = static_cast<int16_t>(j + 1);
    dd->sd[j].sys = 1;
    dd->sd[j].mapw = 1.0 + j;
  }
  dd->refidx[0] = 0;
  EXPECT_EQ(UpdateBackGeo(sats.data(), 3, 4, &cook, ctx.get(), 0, dd.get()), 0);
  ASSERT_EQ(UpdateBackGeo(sats.data(), 3, 3, &cook, ctx.get(), 0, dd.get()), 1);
  // Reference minus entry, the opposite order to the misclosure analysis: mapw 1 and 3 with the
  // zenith value 0.1 give -0.2, and the reference itself gets 0.
  EXPECT_DOUBLE_EQ(sats[2].fixtrop, (1.0 - 3.0) * 0.1);
  EXPECT_DOUBLE_EQ(sats[0].fixtrop, 0.0);
  // Per-satellite parameters of the fast path.
  ctx->other[0].sat = 2;
  ASSERT_EQ(UpdateBackGeo(sats.data(), 3, 3, &cook, ctx.get(), 1, dd.get()), 1);
  EXPECT_EQ(sats[1].tropmark, 2);
  EXPECT_DOUBLE_EQ(sats[1].fixtrop, 0.1);
  EndArcook(&cook);
}

}  // namespace
