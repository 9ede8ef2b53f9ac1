// The epoch-differenced double-difference adjustment on synthetic sets built from real
// broadcast ephemerides: a known rover displacement comes back, undetected cycle slips are
// voted out, and sets it cannot trust fail with status 0 or 2.
#include "fast/tdf/tdfprocess.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tests/fast/tdf/tdf_synth.h"

namespace {

using tdf_synth::Pair;

int run(Pair &p, int iter = 10, int shifted = 0, const DiffMovModel *model = nullptr) {
  return tdfprocess(&p.status.l, nullptr, model, 0, p.datum.get(), p.cur.get(), iter, 0, 0, 0, 0, 0, shifted);
}

const double kMove[3] = {0.8, -1.3, 0.4};

// Phase noise bound per undifferenced phase and the displacement error allowed: noise-free
// sets leave only the linearisation error; noisy ones are bounded by the reported covariance.
TEST(Tdfprocess, RecoversAKnownDisplacement) {
  struct Case {
    double noise, dt, tol;
  } cases[] = {{0.0, 1.0, 5e-5}, {0.0004, 1.0, 0.001}, {0.0004, 30.0, 0.001}, {0.003, 1.0, 0.008}};
  for (const Case &c : cases) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
      Pair p(kMove, c.dt, seed, c.noise);
      ASSERT_GE(p.cur->n, 16);
      EXPECT_EQ(run(p), 1) << "noise " << c.noise << " seed " << seed;
      EXPECT_EQ(p.cur->tdf.stat, 1);
      EXPECT_LT(p.error(), c.tol) << "noise " << c.noise << " seed " << seed;
      EXPECT_LT(p.error(), 3.0 * sqrt(p.cur->tdf.trace) + 5e-5);
      EXPECT_NEAR(p.cur->tdf.tt, c.dt, 1e-9);
      EXPECT_NEAR(p.cur->tdf.speed, sqrt(0.64 + 1.69 + 0.16) / c.dt, p.error() / c.dt + 1e-9);
      EXPECT_EQ(p.cur->tdfok, 1);
      EXPECT_GE(p.cur->tdf.ns, 15);
    }
  }
}

// Undetected slips on one or two satellites are voted out, the displacement stays right and
// the slipped slots are flagged; slips on most satellites give no accepted result.
TEST(Tdfprocess, VotesOutUndetectedSlips) {
  for (int nslip : {1, 2}) {
    Pair p(kMove, 1.0, 7, 0.0005);
    const int s1 = p.cur->sd[3].sat, s2 = p.cur->sd[8].sat;
    p.slip(s1, 3.0);
    if (nslip == 2) p.slip(s2, -5.0);
    EXPECT_EQ(run(p), 1) << nslip;
    EXPECT_EQ(p.cur->tdf.stat, 1);
    EXPECT_LT(p.error(), 0.001) << nslip;
    EXPECT_NE(p.cur->sd[3].slip[0] | p.cur->sd[3].slip[1], 0);
    if (nslip == 2) {
      EXPECT_NE(p.cur->sd[8].slip[0] | p.cur->sd[8].slip[1], 0);
    }
    EXPECT_EQ(p.cur->sd[5].slip[0] | p.cur->sd[5].slip[1], 0);
  }
  Pair p(kMove, 1.0, 7, 0.0005);
  for (int i = 0; i < p.cur->n; i += 1)
    if (i % 5 != 0) p.slip(p.cur->sd[i].sat, 1.0 + 2.0 * i);
  EXPECT_EQ(run(p), 0);
  EXPECT_NE(p.cur->tdf.stat, 1);
}

// A rover that did not move, a datum 180 s old, and a shifted current set.
TEST(Tdfprocess, IntervalLimitAndShiftedSets) {
  const double zero[3] = {0, 0, 0};
  Pair still(zero, 1.0, 3, 0.0005);
  EXPECT_EQ(run(still), 1);
  EXPECT_LT(still.error(), 0.001);

  Pair at180(kMove, 180.0, 3, 0.0005);
  EXPECT_EQ(run(at180), 1);
  EXPECT_LT(at180.error(), 0.001);
  Pair over(kMove, 180.5, 3, 0.0005);
  over.cur->tdf.chosen = 77;
  EXPECT_EQ(run(over), 0);
  EXPECT_EQ(over.cur->tdf.stat, 0);
  EXPECT_EQ(over.cur->tdf.chosen, 77);  // no equations were formed, nothing chosen

  // Shifted: the caller linearised the current set near the true position already.
  Pair sh(kMove, 1.0, 3, 0.0005);
  double rr[3];
  for (int a = 0; a < 3; ++a) rr[a] = sh.datum->rr[a] + kMove[a] + 0.01;
  udddist(sh.cur.get(), rr, 1);
  EXPECT_EQ(run(sh, 3, 1), 1);
  EXPECT_LT(sh.error(), 0.001);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(sh.cur->rr[a], rr[a]);  // linearisation position kept
}

// Refusals: each leaves the return 0 and no accepted status.
TEST(Tdfprocess, RefusesSetsItCannotUse) {
  struct Case {
    const char *name;
    void (*spoil)(Pair &);
  } cases[] = {
      {"same epoch", [](Pair &p) { p.cur->tdf.tdftime = p.datum->tdf.tdftime; }},
      {"one satellite", [](Pair &p) { p.cur->n = 1; }},
      {"three satellites", [](Pair &p) { p.cur->n = 3; }},
      {"entry count out of range", [](Pair &p) { p.cur->n = 41; }},
      {"negative entry count", [](Pair &p) { p.datum->n = -2; }},
      {"no common satellites",
       [](Pair &p) {
         for (int i = 0; i < p.datum->n; ++i) p.datum->sd[i].sat = static_cast<int16_t>(150 + i);
       }},
      {"every slot flagged",
       [](Pair &p) {
         for (int i = 0; i < p.cur->n; ++i) p.cur->sd[i].slip[0] = p.cur->sd[i].slip[1] = 1;
       }},
      {"NaN phases",
       [](Pair &p) {
         for (int i = 0; i < p.cur->n; ++i) p.cur->sd[i].L[0] = p.cur->sd[i].L[1] = NAN;
       }},
      {"datum without position", [](Pair &p) { p.datum->diststat = 0; }},
      {"datum time unset", [](Pair &p) { p.datum->tdf.tdftime = nvxlib_time{0, 0.0}; }},
  };
  for (const Case &c : cases) {
    Pair p(kMove, 1.0, 5, 0.0005);
    c.spoil(p);
    EXPECT_EQ(run(p), 0) << c.name;
    EXPECT_NE(p.cur->tdf.stat, 1) << c.name;
  }
  EXPECT_EQ(tdfprocess(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 3, 0, 0, 0, 0, 0, 0), 0);
}

// A set accepted once and refused on a later call does not keep its accepted status.
TEST(Tdfprocess, RefusalClearsAnEarlierAcceptance) {
  Pair p(kMove, 1.0, 5, 0.0005);
  ASSERT_EQ(run(p), 1);
  p.cur->tdf.tdftime = timeadd(p.datum->tdf.tdftime, 200.0);
  EXPECT_EQ(run(p), 0);
  EXPECT_EQ(p.cur->tdf.stat, 0);
  EXPECT_EQ(p.cur->tdfok, 0);
}

TEST(Tdfprocess, SameEpochClearsSlipFlags) {
  Pair p(kMove, 1.0, 5);
  p.cur->tdf.tdftime = p.datum->tdf.tdftime;
  p.cur->sd[2].slip[1] = 1;
  EXPECT_EQ(run(p), 0);
  EXPECT_EQ(p.cur->sd[2].slip[1], 0);
}

// One bad phase among good ones is left out rather than poisoning the result.
TEST(Tdfprocess, SingleNaNPhaseIsLeftOut) {
  Pair p(kMove, 1.0, 5, 0.0005);
  p.cur->sd[4].L[0] = p.cur->sd[4].L[1] = NAN;
  EXPECT_EQ(run(p), 1);
  EXPECT_LT(p.error(), 0.001);
}

// Five satellites give four equations: one solve, still the right displacement.
TEST(Tdfprocess, FiveSatellitesGiveFourEquations) {
  Pair p(kMove, 1.0, 9, 0.0);
  p.only(NVX_SYS_GPS, 5);
  ASSERT_EQ(p.cur->n, 5);
  EXPECT_EQ(run(p), 1);
  EXPECT_LT(p.error(), 1e-4);
  EXPECT_EQ(p.cur->tdf.chosen, 0);
  EXPECT_LE(p.cur->tdf.ns, 5);
}

// The weight type advances with each call that gets to the work element, in both sets.
TEST(Tdfprocess, WeightTypeCycles) {
  Pair p(kMove, 1.0, 5, 0.0005);
  const int want[5] = {1, 2, 3, 0, 1};
  for (int k = 0; k < 5; ++k) {
    run(p);
    EXPECT_EQ(p.cur->tdf.wtype, want[k]);
    EXPECT_EQ(p.datum->tdf.wtype, want[k]);
  }
}

// Reference keeping 1 puts the references found on entry back after an accepted call.
TEST(Tdfprocess, ReferenceKeeping) {
  for (uint8_t keep : {0, 1}) {
    Pair p(kMove, 1.0, 5, 0.0005);
    const int g = 0;  // GPS
    const int r = p.cur->refidx[g];
    p.cur->sd[r].slip[0] = p.cur->sd[r].slip[1] = 1;  // the entry reference has slipped
    int32_t before[4];
    memcpy(before, p.cur->refidx, sizeof before);
    EXPECT_EQ(tdfprocess(&p.status.l, nullptr, nullptr, 0, p.datum.get(), p.cur.get(), 10, keep, 0, 0, 0, 0, 0), 1);
    if (keep == 1) {
      EXPECT_EQ(memcmp(before, p.cur->refidx, sizeof before), 0);
    } else {
      EXPECT_NE(p.cur->refidx[g], r);
    }
    EXPECT_LT(p.error(), 0.001);
  }
}

}  // namespace
