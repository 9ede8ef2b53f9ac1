// Ratio levels, agreement with the fix history, the history-predicted candidate and the
// prediction-spread limits; the mapping of the validators' tuning onto the strategy record.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "ambiguity/history/ar_history.h"
#include "ambiguity/history/ar_strategy.hpp"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/satellite.h"
#include "base/records/strategy.h"

namespace fr = orbilink::filter;

namespace {

// ---- the tuning tables -------------------------------------------------------------------

TEST(ArStrategy, DefaultsOfTheRatioBlocksAndSwitches) {
  // Loads the defaults that the accessors without an argument read. Tests that depend on them call
  // it themselves, so they do not rely on the order in which tests run.
  SetVKTGnssUltimateStrategy();
  const orbilink::RatioLevelC c = orbilink::ratio_level_c();
  EXPECT_FLOAT_EQ(c.a, 81.0f);
  EXPECT_FLOAT_EQ(c.b, 121.0f);
  EXPECT_EQ(c.m0, 7);
  // cnt and sub are read in pairs: 6 selected ambiguities cost sub[0] = 3 points, 5 cost 6 and 4
  // cost 10. More than m0 of them earn a gain instead, formed from d, f and g.
  EXPECT_EQ(std::vector<int>(c.cnt, c.cnt + 3), (std::vector<int>{6, 5, 4}));
  EXPECT_FLOAT_EQ(c.r0, 1.5f);
  EXPECT_FLOAT_EQ(c.d, 10.0f);
  EXPECT_FLOAT_EQ(c.f, 0.7f);
  EXPECT_FLOAT_EQ(c.g, 40.0f);
  EXPECT_EQ(std::vector<float>(c.sub, c.sub + 3), (std::vector<float>{3, 6, 10}));
  // Highest level first: a score of 101.33 passes 75 and gives level 3, while 65.975 passes only
  // 65 and gives level 2.
  EXPECT_EQ(std::vector<float>(c.lev, c.lev + 3), (std::vector<float>{75, 65, 55}));
  EXPECT_FLOAT_EQ(c.floor, 56.0f);

  const orbilink::RatioLevelW w = orbilink::ratio_level_w();
  EXPECT_FLOAT_EQ(w.a, 81.0f);
  EXPECT_FLOAT_EQ(w.b, 121.0f);
  EXPECT_EQ(w.m0, 8);
  EXPECT_EQ(std::vector<int>(w.cnt, w.cnt + 4), (std::vector<int>{7, 6, 5, 4}));
  EXPECT_EQ(std::vector<int>(w.nmin, w.nmin + 4), (std::vector<int>{7, 6, 7, 6}));
  EXPECT_FLOAT_EQ(w.d, 10.0f);
  EXPECT_FLOAT_EQ(w.f, 0.7f);
  EXPECT_FLOAT_EQ(w.g, 40.0f);
  EXPECT_EQ(std::vector<float>(w.sub, w.sub + 4), (std::vector<float>{3, 7, 12, 18}));
  EXPECT_FLOAT_EQ(w.r0, 1.5f);
  // fmin and fsum act together in family 2: a candidate ratio of 1.7 passes 1.6, and with R = 2.0
  // the sum 3.7 passes 3.5, but with R = 1.7 the sum 3.4 does not.
  EXPECT_FLOAT_EQ(w.fmin, 1.6f);
  EXPECT_FLOAT_EQ(w.fhist, 1.5f);
  EXPECT_FLOAT_EQ(w.rsec, 1.5f);
  EXPECT_FLOAT_EQ(w.hr0, 1.5f);
  EXPECT_EQ(std::vector<float>(w.rlev, w.rlev + 2), (std::vector<float>{1.5f, 1.25f}));
  EXPECT_FLOAT_EQ(w.fsum, 3.5f);
  EXPECT_FLOAT_EQ(w.ha, 81.0f);
  EXPECT_FLOAT_EQ(w.hb, 121.0f);
  EXPECT_EQ(w.hm0, 7);
  EXPECT_EQ(std::vector<int>(w.hcnt, w.hcnt + 3), (std::vector<int>{6, 5, 4}));
  EXPECT_EQ(std::vector<float>(w.hsub, w.hsub + 3), (std::vector<float>{4, 9, 15}));
  EXPECT_FLOAT_EQ(w.hd, 10.0f);
  EXPECT_FLOAT_EQ(w.hf, 0.7f);
  EXPECT_FLOAT_EQ(w.hg, 40.0f);
  // hthr and hval are pairs: the score of 65.975 worked out further below passes 60 but not 70,
  // and so earns 12.
  EXPECT_EQ(std::vector<float>(w.hthr, w.hthr + 4), (std::vector<float>{70, 60, 50, 40}));
  EXPECT_EQ(std::vector<float>(w.hval, w.hval + 4), (std::vector<float>{16, 12, 8, 4}));
  EXPECT_EQ(std::vector<float>(w.bonus, w.bonus + 5), (std::vector<float>{5, 10, 20, 30, 40}));
  EXPECT_EQ(std::vector<float>(w.lev, w.lev + 4), (std::vector<float>{90, 105, 45, 55}));
  EXPECT_EQ(std::vector<float>(w.slev, w.slev + 4), (std::vector<float>{72, 82, 65, 75}));
  EXPECT_FLOAT_EQ(w.floor, 56.0f);
  EXPECT_EQ(w.hmin, 2);
  EXPECT_FLOAT_EQ(w.ulen, 0.075f);

  const orbilink::RatioLevelN n = orbilink::ratio_level_n();
  EXPECT_FLOAT_EQ(n.a, 81.0f);
  EXPECT_FLOAT_EQ(n.b, 121.0f);
  EXPECT_EQ(n.m0, 8);
  EXPECT_EQ(std::vector<int>(n.cnt, n.cnt + 4), (std::vector<int>{7, 6, 5, 4}));
  EXPECT_EQ(std::vector<int>(n.nmin, n.nmin + 4), (std::vector<int>{7, 6, 7, 6}));
  EXPECT_FLOAT_EQ(n.r0, 1.5f);
  EXPECT_FLOAT_EQ(n.rmin, 2.0f);
  EXPECT_FLOAT_EQ(n.rhist, 1.5f);
  EXPECT_FLOAT_EQ(n.d, 10.0f);
  EXPECT_FLOAT_EQ(n.f, 0.7f);
  EXPECT_FLOAT_EQ(n.g, 40.0f);
  EXPECT_EQ(std::vector<float>(n.sub, n.sub + 4), (std::vector<float>{3, 7, 12, 18}));
  // Indexed by the history count less one: H = 3 adds 20, H = 4 adds 30 and H = 5 adds 40 in the
  // worked cases.
  EXPECT_EQ(std::vector<float>(n.bonus, n.bonus + 5), (std::vector<float>{5, 10, 20, 30, 40}));
  EXPECT_EQ(std::vector<float>(n.lev, n.lev + 6), (std::vector<float>{90, 95, 80, 85, 55, 60}));
  EXPECT_EQ(std::vector<float>(n.slev, n.slev + 4), (std::vector<float>{85, 77, 65, 70}));
  EXPECT_FLOAT_EQ(n.floor, 56.0f);
  EXPECT_EQ(n.hmin, 2);
  // The limit on the length of the sixth prediction difference: in the worked cases 0.05 counts as
  // short and 0.08 does not.
  EXPECT_FLOAT_EQ(n.ulen, 0.075f);

  // Switches 19 to 22 have no member and answer a fixed 1, so they satisfy this loop as well; 46
  // is the one that is off by default.
  for (int i = 0; i < orbilink::kArSwitchCount; i++) EXPECT_EQ(orbilink::ar_switch(i), i == 46 ? 0 : 1) << i;
}

// Each block takes its members in record order: fill member k with k and read the positions.
TEST(ArStrategy, BlocksAndSwitchesMapInRecordOrder) {
  // A local record handed to the accessors explicitly, so the process-wide strategy stays as it
  // was.
  GnssUltimateStrategyRec s;
  memset(&s, 0, sizeof(s));
  // The numbers run on across the three blocks: 1-17 for the first, 18-79 for the second, 80-118
  // for the third. A member skipped or swapped in a mapping therefore shows up as a wrong number
  // in the checks below.
  s.ratio_1 = 1;
  s.ratio_2 = 2;
  s.ratio_3 = 3;
  s.ratio_4 = 4;
  s.ratio_5 = 5;
  s.ratio_6 = 6;
  s.ratio_7 = 7;
  s.ratio_8 = 8;
  s.ratio_9 = 9;
  s.ratio_10 = 10;
  s.ratio_11 = 11;
  s.ratio_12 = 12;
  s.ratio_13 = 13;
  s.ratio_14 = 14;
  s.ratio_15 = 15;
  s.ratio_16 = 16;
  s.ratio_17 = 17;
  s.ratio_18 = 18;
  s.ratio_19 = 19;
  s.ratio_20 = 20;
  s.ratio_21 = 21;
  s.ratio_22 = 22;
  s.ratio_23 = 23;
  s.ratio_24 = 24;
  s.ratio_25 = 25;
  s.ratio_26 = 26;
  s.ratio_27 = 27;
  s.ratio_28 = 28;
  s.ratio_29 = 29;
  s.ratio_30 = 30;
  s.ratio_31 = 31;
  s.ratio_32 = 32;
  s.ratio_33 = 33;
  s.ratio_34 = 34;
  s.ratio_35 = 35;
  s.ratio_36 = 36;
  s.ratio_37 = 37;
  s.ratio_38 = 38;
  s.ratio_39 = 39;
  s.ratio_40 = 40;
  s.ratio_41 = 41;
  s.ratio_42 = 42;
  s.ratio_43 = 43;
  s.ratio_44 = 44;
  s.ratio_45 = 45;
  s.ratio_46 = 46;
  s.ratio_47 = 47;
  s.ratio_48 = 48;
  s.ratio_49 = 49;
  s.ratio_50 = 50;
  s.ratio_51 = 51;
  s.ratio_52 = 52;
  s.ratio_53 = 53;
  s.ratio_54 = 54;
  s.ratio_55 = 55;
  s.ratio_56 = 56;
  s.ratio_57 = 57;
  s.ratio_58 = 58;
  s.ratio_59 = 59;
  s.ratio_60 = 60;
  s.ratio_61 = 61;
  s.ratio_62 = 62;
  s.ratio_63 = 63;
  s.ratio_64 = 64;
  s.ratio_65 = 65;
  s.ratio_66 = 66;
  s.ratio_67 = 67;
  s.ratio_68 = 68;
  s.ratio_69 = 69;
  s.ratio_70 = 70;
  s.ratio_71 = 71;
  s.ratio_72 = 72;
  s.ratio_73 = 73;
  s.ratio_74 = 74;
  s.ratio_75 = 75;
  s.ratio_76 = 76;
  s.ratio_77 = 77;
  s.ratio_78 = 78;
  s.ratio_79 = 79;
  s.ratio_80 = 80;
  s.ratio_81 = 81;
  s.ratio_82 = 82;
  s.ratio_83 = 83;
  s.ratio_84 = 84;
  s.ratio_85 = 85;
  s.ratio_86 = 86;
  s.ratio_87 = 87;
  s.ratio_88 = 88;
  s.ratio_89 = 89;
  s.ratio_90 = 90;
  s.ratio_91 = 91;
  s.ratio_92 = 92;
  s.ratio_93 = 93;
  s.ratio_94 = 94;
  s.ratio_95 = 95;
  s.ratio_96 = 96;
  s.ratio_97 = 97;
  s.ratio_98 = 98;
  s.ratio_99 = 99;
  s.ratio_100 = 100;
  s.ratio_101 = 101;
  s.ratio_102 = 102;
  s.ratio_103 = 103;
  s.ratio_104 = 104;
  s.ratio_105 = 105;
  s.ratio_106 = 106;
  s.ratio_107 = 107;
  s.ratio_108 = 108;
  s.ratio_109 = 109;
  s.ratio_110 = 110;
  s.ratio_111 = 111;
  s.ratio_112 = 112;
  s.ratio_113 = 113;
  s.ratio_114 = 114;
  s.ratio_115 = 115;
  s.ratio_116 = 116;
  s.ratio_117 = 117;
  s.ratio_118 = 118;
  const orbilink::RatioLevelC c = orbilink::ratio_level_c(s);
  EXPECT_EQ(c.a, 1);
  EXPECT_EQ(c.m0, 3);
  // The last element of an array and the scalar after it (6, then r0 = 7) together pin the array's
  // length as well as its place.
  EXPECT_EQ(c.cnt[2], 6);
  EXPECT_EQ(c.r0, 7);
  EXPECT_EQ(c.sub[0], 11);
  EXPECT_EQ(c.lev[2], 16);
  EXPECT_EQ(c.floor, 17);
  const orbilink::RatioLevelW w = orbilink::ratio_level_w(s);
  EXPECT_EQ(w.a, 18);
  EXPECT_EQ(w.m0, 20);
  EXPECT_EQ(w.nmin[3], 28);
  EXPECT_EQ(w.d, 29);
  EXPECT_EQ(w.sub[3], 35);
  // r0 follows sub in this block, at 36, while in the third block it comes before d, f and g, at
  // 91; the blocks cannot share one mapping.
  EXPECT_EQ(w.r0, 36);
  EXPECT_EQ(w.hr0, 40);
  EXPECT_EQ(w.rlev[1], 42);
  EXPECT_EQ(w.fsum, 43);
  EXPECT_EQ(w.hb, 45);
  EXPECT_EQ(w.hm0, 46);
  EXPECT_EQ(w.hcnt[2], 49);
  EXPECT_EQ(w.hsub[0], 50);
  EXPECT_EQ(w.hg, 55);
  EXPECT_EQ(w.hthr[0], 56);
  EXPECT_EQ(w.hval[3], 63);
  EXPECT_EQ(w.bonus[0], 64);
  EXPECT_EQ(w.lev[0], 69);
  EXPECT_EQ(w.slev[3], 76);
  EXPECT_EQ(w.floor, 77);
  EXPECT_EQ(w.hmin, 78);
  EXPECT_EQ(w.ulen, 79);
  const orbilink::RatioLevelN n = orbilink::ratio_level_n(s);
  EXPECT_EQ(n.a, 80);
  EXPECT_EQ(n.m0, 82);
  EXPECT_EQ(n.cnt[0], 83);
  EXPECT_EQ(n.nmin[3], 90);
  EXPECT_EQ(n.r0, 91);
  EXPECT_EQ(n.rhist, 93);
  EXPECT_EQ(n.g, 96);
  EXPECT_EQ(n.sub[3], 100);
  EXPECT_EQ(n.bonus[4], 105);
  EXPECT_EQ(n.lev[0], 106);
  EXPECT_EQ(n.slev[0], 112);
  EXPECT_EQ(n.floor, 116);
  EXPECT_EQ(n.hmin, 117);
  EXPECT_EQ(n.ulen, 118);

  // Switches 0..18 read rules 1..19, 23..46 rules 20..43; 19..22 have no member.
  uint8_t *rules[43] = {&s.arrule_1,  &s.arrule_2,  &s.arrule_3,  &s.arrule_4,  &s.arrule_5,  &s.arrule_6,
                        &s.arrule_7,  &s.arrule_8,  &s.arrule_9,  &s.arrule_10, &s.arrule_11, &s.arrule_12,
                        &s.arrule_13, &s.arrule_14, &s.arrule_15, &s.arrule_16, &s.arrule_17, &s.arrule_18,
                        &s.arrule_19, &s.arrule_20, &s.arrule_21, &s.arrule_22, &s.arrule_23, &s.arrule_24,
                        &s.arrule_25, &s.arrule_26, &s.arrule_27, &s.arrule_28, &s.arrule_29, &s.arrule_30,
                        &s.arrule_31, &s.arrule_32, &s.arrule_33, &s.arrule_34, &s.arrule_35, &s.arrule_36,
                        &s.arrule_37, &s.arrule_38, &s.arrule_39, &s.arrule_40, &s.arrule_41,
                        &orbilink::ar_bds_band_order(s), &s.arrule_43};
  // Gives 101 to 143, which fit a uint8_t and cannot be confused with the fixed 1 of the switches
  // without a member. The 42nd entry is reached through its accessor, not by a member name.
  for (int k = 0; k < 43; k++) *rules[k] = static_cast<uint8_t>(100 + k + 1);
  for (int i = 0; i <= 18; i++) EXPECT_EQ(orbilink::ar_switch(i, s), 100 + i + 1) << i;
  for (int i = 19; i <= 22; i++) EXPECT_EQ(orbilink::ar_switch(i, s), 1) << i;
  // The four switches without a member and the count from 0 explain the shift by 3: switch 23
  // reads rule 20, which holds 120, and switch 46 reads rule 43, which holds 143.
  for (int i = 23; i <= 46; i++) EXPECT_EQ(orbilink::ar_switch(i, s), 100 + i - 3) << i;
}

// ---- getratiolevel ------------------------------------------------------------------------

struct Ctx {
  std::unique_ptr<ArContext> c = std::make_unique<ArContext>();
  ArFixHistory h{};
  Ctx(int armode, double ratio, int nsel, int nfixcnt) {
    memset(c.get(), 0, sizeof(ArContext));
    c->armode = static_cast<uint8_t>(armode);
    c->ratio = static_cast<float>(ratio);
    c->nsel = nsel;
    h.nfixcnt = static_cast<uint8_t>(nfixcnt);
    // Points into this same object, so a Ctx has to stay where it was built: after a move, hist
    // would still refer to the old one.
    c->hist = &h;
  }
};

// One row of the table below; the rows are filled by position, so a new field must go into each of
// them at the same place.
struct LevelCase {
  int armode;
  double R;
  int n;
  int H;
  double candratio;  // family 2
  int e;             // companion ambiguities (family 2)
  float u;           // length of the sixth prediction difference (east only)
  int level;
  double score;
  int sublevel;      // -1: not written
};

// Scores worked by hand from S = A - B / r^2 and the blocks' defaults.
TEST(RatioLevel, WorkedCasesOfEachFamily) {
  SetVKTGnssUltimateStrategy();
  // Above m0 the score gains min(S * (n - m0) / d, f * S, g). Levels are judged before the raise
  // to the floor: in the second row 47.75 misses 55 and gives level 0, although the reported 56
  // would have passed it.
  const LevelCase cases[] = {
      // family 3: 81 - 121/4 = 50.75, + min(50.75 * 3/10, 35.525, 40) = 65.975
      {3, 2.0, 10, 0, 0, 0, 0, 2, 65.975, -1},
      {3, 2.0, 6, 0, 0, 0, 0, 0, 56.0, -1},        // 50.75 - 3, raised to the floor
      {3, 3.0, 12, 0, 0, 0, 0, 3, 67.5556 + 33.7778, -1},
      {3, 1.4, 10, 0, 0, 0, 0, 0, 56.0, -1},       // below r0: 19.27, no count matches
      // family 1: 81 - 121/9 = 67.556, + 13.511 = 81.067 -> level 2; with H = 3 (+20) level 3
      {1, 3.0, 10, 0, 0, 0, 0, 2, 81.0667, -1},
      {1, 3.0, 10, 3, 0, 0, 0, 3, 81.0667, -1},
      // 81 - 121/3.24 - 12 = 31.654: level 0; with history and a short prediction difference level 1
      {1, 1.8, 5, 0, 0, 0, 0, 0, 31.6543, -1},
      {1, 1.8, 5, 1, 0, 0, 0.05f, 1, 56.0, 0},
      {1, 1.8, 5, 1, 0, 0, 0.08f, 0, 31.6543, -1},
      // c = 81 - 121/2.25 = 27.22 (n = 8 is not above m0): H = 3 alone gives level 1, sub-level 0
      {1, 1.5, 8, 3, 0, 0, 0, 1, 56.0, 0},
      // c = 81 - 121/1.9^2 = 47.48; t = c + 30 (H 4) = 77.48 > 77 -> level 1, sub-level 2;
      // with H 5 (t = 87.48 > 85) level 2
      {1, 1.9, 8, 4, 0, 0, 0, 1, 56.0, 2},
      {1, 1.9, 8, 5, 0, 0, 0, 2, 47.482, -1},
      // family 2: c = S(3, 10) = 81.067; h = S(2, 10) = 65.975 > 60 -> g 12; c > 80, R > 1.25 -> 2
      {2, 2.0, 10, 0, 3.0, 10, 0, 2, 81.0667, -1},
      // c = S(1.7, 5) = 39.13 - 12 = 27.13; f > 1.6 and f + R > 3.5 -> level 1, floor 56
      {2, 2.0, 5, 0, 1.7, 5, 0, 1, 56.0, 0},
      {2, 1.7, 5, 0, 1.7, 5, 0, 0, 27.1315, -1},
  };
  for (const LevelCase &k : cases) {
    Ctx c1(k.armode, k.R, k.n, k.H);
    // In family 2 the companion context supplies the ambiguity count and cand.candratio the ratio;
    // its own ratio of 0 plays no part in the expected scores.
    Ctx c2(3, 0.0, k.e, 0);
    ArCand cand;
    memset(&cand, 0, sizeof(cand));
    cand.candratio = static_cast<float>(k.candratio);
    // Prediction i starts at index 3 * i, so 15 is the first component of the sixth. With the
    // other two components zero, the length is exactly u.
    cand.dpred[15] = cand.dpred2[15] = k.u;
    float score = -1.0f;
    // 99 is no sub-level, so finding it afterwards shows that the call wrote none.
    uint8_t sub = 99;
    const int lvl = getratiolevel(c1.c.get(), k.armode == 2 ? c2.c.get() : nullptr, &cand, 0, &score, &sub);
    EXPECT_EQ(lvl, k.level) << k.armode << " R " << k.R << " n " << k.n << " H " << k.H;
    // The tolerance covers the rounding of the scores in the table, some of which carry three
    // decimals only.
    EXPECT_NEAR(score, k.score, 2e-3) << k.armode << " R " << k.R << " n " << k.n;
    EXPECT_EQ(static_cast<int>(sub), k.sublevel < 0 ? 99 : k.sublevel) << k.armode << " R " << k.R;
  }
}

TEST(RatioLevel, RefusalsWriteNothing) {
  SetVKTGnssUltimateStrategy();
  ArCand cand;
  memset(&cand, 0, sizeof(cand));
  cand.candratio = 5.0f;
  // Mode 2 is refused for its missing companion context, 0 and 4 because they are no family.
  // Ratio, count and history are all high, so a poor score cannot be the cause of the 0.
  for (int mode : {0, 2, 4}) {
    Ctx c1(mode, 5.0, 12, 5);
    float score = -7.0f;
    uint8_t sub = 9;
    EXPECT_EQ(getratiolevel(c1.c.get(), nullptr, &cand, 0, &score, &sub), 0) << mode;
    EXPECT_EQ(score, -7.0f);
    EXPECT_EQ(sub, 9);
  }
  // Null outputs are passed too: a refusal must return before it touches them.
  EXPECT_EQ(getratiolevel(nullptr, nullptr, &cand, 0, nullptr, nullptr), 0);
}

// ---- fix history ------------------------------------------------------------------------

constexpr int kT = 1000000;  // epoch of the family's last fix (s)

// A family 1 scene in which the satellites, the selection and the last fix agree; each test then
// spoils the part it is about. ar.sats points into the vector, so sats must not be resized after
// construction.
struct History {
  std::vector<ftrinfo> sats;
  ArCtrl ar{};
  Ctx ctx{1, 3.0, 0, 0};
  std::unique_ptr<ddobs> dd = std::make_unique<ddobs>();
  std::vector<double> truth;

  // n GPS satellites, one L1 ambiguity each, fixed to `truth` at T (run count 2).
  explicit History(int n, int64_t ddtime = kT + 1) {
    sats.resize(n);
    for (int i = 0; i < n; i++) {
      ftrinfo &e = sats[i];
      memset(&e, 0, sizeof(e));
      e.sat = static_cast<int16_t>(i + 1);
      e.sys = NVX_SYS_GPS;
      // -1 marks a slot as unused; only slot 0 is switched on below, which leaves one ambiguity
      // per satellite.
      for (int f = 0; f < 5; f++) e.slotidx[f] = e.combidx[f] = -1;
      e.slotidx[0] = 0;
      // Gives 1000, 1993, 2986 and so on: whole numbers, all different, so a mix-up between
      // satellites cannot pass as a match.
      truth.push_back(1000.0 * (i + 1) - 7.0 * i);
      fr::amb_fixed(e, 0) = truth[i];
      // 2 is the shortest run that counts as history; the tests set 1 to take a slot's history
      // away.
      fr::amb_fix_count(e, 0) = 2;
      fr::amb_fix_time(e, 0) = nvxlib_time{kT, 0.0};
      // Holds the satellite number, counted from 1 as in e.sat, while truth and the vectors under
      // test are indexed from 0.
      ctx.c->sel[i] = ArSelItem{static_cast<uint8_t>(i + 1), 9, 0.0f};
    }
    ctx.c->nsel = n;
    ar.sats = sats.data();
    ar.nsat = n;
    memset(dd.get(), 0, sizeof(ddobs));
    dd->time = nvxlib_time{ddtime, 0.0};
    ctx.h.tfix[0] = nvxlib_time{kT, 0.0};
    ctx.h.nambfix[0] = static_cast<uint8_t>(n);
  }
  // The age goes into the seconds part as a negative number: 100 gives {kT, -100.0}. The family's
  // own fix time stays at kT, which makes the slot older than the last fix.
  void fixed_before(int i, double seconds) { fr::amb_fix_time(sats[i], 0) = nvxlib_time{kT, -seconds}; }
  int grade(const std::vector<double> &v) { return checkhisselamb(&ar, ctx.c.get(), v.data(), dd.get(), &ctx.h); }
};

TEST(FixHistoryAgreement, GradesOfTheTrueVectorAndItsVariants) {
  History h(10);
  EXPECT_EQ(h.grade(h.truth), 2);  // all ten agree, but the run is young
  // The only change between the two calls, so it alone lifts the grade from 2 to 3. It is put back
  // to 0 afterwards, and the remaining grades are those of a young run.
  h.ctx.h.nfixsum = 60;
  EXPECT_EQ(h.grade(h.truth), 3);
  h.ctx.h.nfixsum = 0;

  // One slot of the last fix contradicted: refused whatever the others say.
  for (int i = 0; i < 10; i++) {
    std::vector<double> v = h.truth;
    // A single cycle off is enough, because these slots were fixed at the same time as the family.
    v[i] += 1.0;
    EXPECT_EQ(h.grade(v), 0) << i;
  }
  // A slot fixed 100 s before the family's fix holds another integer: no contradiction, 9 of 10.
  h.fixed_before(3, 100.0);
  std::vector<double> v = h.truth;
  v[3] -= 1.0;
  EXPECT_EQ(h.grade(v), 2);
  // Two old matches (J > 1) grade 1.
  h.fixed_before(4, 50.0);
  h.fixed_before(5, 60.0);
  // Slot 3 is still 100 s old from the step above, and the true vector matches it again, so it
  // adds to the older matches.
  EXPECT_EQ(h.grade(h.truth), 1);
  // A slot fixed 180 s or more before is no history; a run below 2 neither.
  History s(10);
  s.fixed_before(0, 200.0);
  fr::amb_fix_count(s.sats[1], 0) = 1;
  std::vector<double> w = s.truth;
  // Five cycles off would refuse a slot of the last fix; here both slots have lost their history,
  // so they count as unknown and not as contradictions.
  w[0] += 5.0;
  w[1] += 5.0;
  EXPECT_EQ(s.grade(w), 1);  // 8 match, 2 without history: nsel - I = 2 > 1
}

TEST(FixHistoryAgreement, FewerThanHalfMatchingOrNoHistoryRefuses) {
  History h(10);
  std::vector<double> v = h.truth;
  for (int i = 0; i < 6; i++) {  // six older slots disagree: 4 of 10 match
    // Being 20 s older than the family's fix, these slots merely fail to match; at kT one of them
    // would already refuse the vector, and the half rule would not be reached.
    h.fixed_before(i, 20.0);
    v[i] += 2.0;
  }
  EXPECT_EQ(h.grade(v), 0);
  v[5] = h.truth[5];  // 5 of 10 match: half is enough
  // Only the step from refusal to acceptance is tested, so the exact grade is left open.
  EXPECT_NE(h.grade(v), 0);

  // One second beyond the hour allowed between the family's last fix and the current epoch.
  History far(10, kT + 3601);
  EXPECT_EQ(far.grade(far.truth), 0);
  History none(10);
  // A fix time of 0 stands for a family that has never been fixed.
  none.ctx.h.tfix[0] = nvxlib_time{0, 0.0};
  EXPECT_EQ(none.grade(none.truth), 0);
  none.ctx.c->armode = 0;
  EXPECT_EQ(none.grade(none.truth), 0);
}

TEST(FixHistoryCandidate, AppendsThePredictedVectorOnce) {
  History h(8);
  const int n = 8;
  // Room for four candidates of n values each, one after another: candidate k starts at k * n.
  std::vector<double> buf(4 * n, 0.0);
  for (int j = 0; j < n; j++) {
    // Each of the two held candidates differs from the prediction in at least one place, so
    // neither may be taken for a copy of it.
    buf[j] = h.truth[j] + (j == 2 ? 1.0 : 0.0);     // candidate 0: one integer off
    buf[n + j] = h.truth[j] + (j == 5 ? -1.0 : 0.0);  // candidate 1
  }
  fr::amb_offset(h.sats[6], 0) = 3.0;  // a pending shift joins the last fixed integer
  h.ctx.c->ncand = 2;
  // ASSERT, since the lines below read the third row, which is filled only if this call appended
  // it.
  ASSERT_EQ(getlastfixamb(&h.ar, h.ctx.c.get(), buf.data(), 4, h.dd.get(), &h.ctx.h), 1);
  EXPECT_EQ(h.ctx.c->ncand, 3);
  // Slot 6 expects 6958 + 3 = 6961. Exact comparison is fine here, because doubles hold whole
  // numbers of this size without rounding.
  for (int j = 0; j < n; j++) EXPECT_EQ(buf[2 * n + j], h.truth[j] + (j == 6 ? 3.0 : 0.0)) << j;
  // Again: the vector is already held.
  EXPECT_EQ(getlastfixamb(&h.ar, h.ctx.c.get(), buf.data(), 4, h.dd.get(), &h.ctx.h), 0);
  EXPECT_EQ(h.ctx.c->ncand, 3);
}

TEST(FixHistoryCandidate, Refusals) {
  const int n = 8;
  // Each setup breaks one condition of a history that would otherwise be accepted, so the 0 can be
  // traced to that condition.
  struct Case {
    const char *what;
    void (*setup)(History &);
    int maxcand;
  } cases[] = {
      {"buffer full", [](History &) {}, 1},
      {"more than two ambiguities beyond the last fix", [](History &h) { h.ctx.h.nambfix[0] = 5; }, 4},
      {"two old slots", [](History &h) { h.fixed_before(1, 10.0); h.fixed_before(2, 10.0); }, 4},
      {"one slot without history", [](History &h) { fr::amb_fix_count(h.sats[0], 0) = 1; }, 4},
      {"one slot stale", [](History &h) { h.fixed_before(7, 180.0); }, 4},
      {"family fix too old", [](History &h) { h.dd->time = nvxlib_time{kT + 3601, 0.0}; }, 4},
      {"unknown system", [](History &h) { h.sats[3].sys = 0x40; }, 4},
  };
  for (const Case &c : cases) {
    History h(n);
    c.setup(h);
    std::vector<double> buf(4 * n, 0.0);
    // One candidate is held, and its row is all zeros: it differs from the prediction, so no
    // refusal comes from the check for copies. With maxcand 1 it already fills the buffer.
    h.ctx.c->ncand = 1;
    EXPECT_EQ(getlastfixamb(&h.ar, h.ctx.c.get(), buf.data(), c.maxcand, h.dd.get(), &h.ctx.h), 0) << c.what;
    EXPECT_EQ(h.ctx.c->ncand, 1) << c.what;
  }
  // One old slot is still accepted.
  History h(n);
  // The accepting side of the "two old slots" case, which also shows that the unspoiled scene with
  // these arguments is accepted.
  h.fixed_before(1, 10.0);
  std::vector<double> buf(4 * n, 0.0);
  h.ctx.c->ncand = 1;
  EXPECT_EQ(getlastfixamb(&h.ar, h.ctx.c.get(), buf.data(), 4, h.dd.get(), &h.ctx.h), 1);
}

// ---- prediction-spread limits -------------------------------------------------------------

// Sample standard deviation written out.
double sdev(const std::vector<double> &v) {
  // A single value has no spread and would divide by zero below.
  if (v.size() < 2) return 0.0;
  double m = 0.0;
  for (double x : v) m += x;
  m /= v.size();
  double s = 0.0;
  for (double x : v) s += (x - m) * (x - m);
  return sqrt(s / (v.size() - 1));
}

// 1000 marks a prediction as invalid. Only the first set is filled: the second stays at zero,
// which reads as six valid and identical predictions.
ArCand with_preds(const double (*p)[3], const bool *valid) {
  ArCand c;
  memset(&c, 0, sizeof(c));
  for (int i = 0; i < 6; i++)
    for (int k = 0; k < 3; k++) c.dpred[3 * i + k] = valid[i] ? static_cast<float>(p[i][k]) : 1000.0f;
  return c;
}

TEST(PredictLimits, TightPredictionsAndFloors) {
  // Six predictions a few mm apart: rule 1 with 3 sigma, floored at (0.03, 0.03, 0.06).
  const double p[6][3] = {{0.001, -0.002, 0.003}, {0.003, 0.000, -0.002}, {-0.002, 0.001, 0.004},
                          {0.000, 0.002, 0.000}, {0.002, -0.001, -0.003}, {-0.001, 0.003, 0.001}};
  const bool all[6] = {true, true, true, true, true, true};
  ArCand c = with_preds(p, all);
  // Incoming values are limits to be tightened. The spreads here are about 1.9, 1.9 and 2.7 mm, so
  // three sigma gives at most 8.2 mm and each limit ends on its floor.
  double lim[3] = {0.5, 0.5, 0.5};
  EXPECT_EQ(getpredictlmt(&c, 0, lim, nullptr), 1);
  EXPECT_DOUBLE_EQ(lim[0], 0.03);
  EXPECT_DOUBLE_EQ(lim[1], 0.03);
  EXPECT_DOUBLE_EQ(lim[2], 0.06);
  std::vector<double> e, n, u;
  for (int i = 0; i < 6; i++) {
    // Rounded to float first, as ArCand stores them, so the expected spread is computed from the
    // same numbers as the tested one.
    e.push_back(static_cast<float>(p[i][0]));
    n.push_back(static_cast<float>(p[i][1]));
    u.push_back(static_cast<float>(p[i][2]));
  }
  double scalar = 0.0;
  EXPECT_EQ(getpredictlmt(&c, 0, nullptr, &scalar), 1);
  // Worked out, 2 * 3.8 mm = 7.6 mm, so the lower bound of 0.05 decides.
  EXPECT_NEAR(scalar, fmax(2.0 * sqrt(sdev(e) * sdev(e) + sdev(n) * sdev(n) + sdev(u) * sdev(u)), 0.05), 1e-9);
  // The second set is not the first.
  EXPECT_EQ(getpredictlmt(&c, 1, nullptr, &scalar), 1);  // all zero: rule 1, scalar 0.05
  EXPECT_DOUBLE_EQ(scalar, 0.05);

  // Only predictions 4 and 6, 3 mm apart in east: rule 3, 4 sigma limits.
  const double q[6][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0.010, 0.0, 0.0}, {0, 0, 0}, {0.013, 0.0, 0.0}};
  const bool two[6] = {false, false, false, true, false, true};
  ArCand d = with_preds(q, two);
  double lim2[3] = {0.05, 0.5, 0.5};
  EXPECT_EQ(getpredictlmt(&d, 0, lim2, nullptr), 1);
  // The deviation of 0.010 and 0.013 is 2.12 mm: four times that is 8.5 mm, below the floor of
  // 0.03, and three times is 6.4 mm, below the scalar's 0.07.
  const double s3 = sdev({static_cast<float>(0.010), static_cast<float>(0.013)});
  EXPECT_NEAR(lim2[0], fmax(4.0 * s3, 0.03), 1e-9);
  EXPECT_DOUBLE_EQ(lim2[1], 0.03);
  EXPECT_DOUBLE_EQ(lim2[2], 0.06);
  double sc = 0.0;
  EXPECT_EQ(getpredictlmt(&d, 0, nullptr, &sc), 1);
  EXPECT_NEAR(sc, fmax(3.0 * s3, 0.07), 1e-9);
}

TEST(PredictLimits, NoValidPredictionAndWideSpread) {
  const double p[6][3] = {};
  const bool none[6] = {};
  ArCand c = with_preds(p, none);
  double lim[3] = {0.2, 0.3, 0.4};
  double sc = -1.0;
  EXPECT_EQ(getpredictlmt(&c, 0, lim, nullptr), 0);
  EXPECT_EQ(getpredictlmt(&c, 0, nullptr, &sc), 0);
  // Both outputs may be null at once; only the verdict is returned then.
  EXPECT_EQ(getpredictlmt(&c, 0, nullptr, nullptr), 0);
  EXPECT_EQ(lim[0], 0.2);
  EXPECT_EQ(lim[1], 0.3);
  EXPECT_EQ(lim[2], 0.4);
  EXPECT_EQ(sc, -1.0);

  // Decimetre spread: no tight group and 4 |sigma| beyond the limits -> refused, limits kept.
  const double w[6][3] = {{0.1, -0.1, 0.2}, {-0.1, 0.1, -0.2}, {0.1, 0.1, 0.2},
                          {-0.1, -0.1, -0.2}, {0.1, -0.1, 0.2}, {-0.1, 0.1, -0.2}};
  const bool all[6] = {true, true, true, true, true, true};
  ArCand d = with_preds(w, all);
  // The spreads are about 0.11, 0.11 and 0.22, together 0.27, so four times that is far beyond
  // these limits.
  double l2[3] = {0.1, 0.1, 0.2};
  EXPECT_EQ(getpredictlmt(&d, 0, l2, nullptr), 0);
  EXPECT_EQ(l2[0], 0.1);
  // Scalar only: 2.5 |sigma| >= 0.1 refuses, the scalar is still written.
  EXPECT_EQ(getpredictlmt(&d, 0, nullptr, &sc), 0);
  // 2.5 * 0.27 is about 0.67. A refusal can thus still change the scalar, unlike the case without
  // valid predictions above, which left it at -1.
  EXPECT_GT(sc, 0.1);
  // Generous limits: the All group fits (3.5 sigma below them) but |sigma| >= 0.05 refuses.
  double l3[3] = {2.0, 2.0, 2.0};
  EXPECT_EQ(getpredictlmt(&d, 0, l3, nullptr), 0);
  // The limit was written, to about 3.5 * 0.11 = 0.38, although the call returned 0: the result
  // does not tell whether the limits were touched.
  EXPECT_LT(l3[0], 2.0);
}

// Whatever the differences and incoming limits, written limits never drop below the floor.
TEST(PredictLimits, WrittenLimitsNeverBelowTheFloor) {
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(46);
  std::uniform_real_distribution<double> scale(0.001, 0.2), unit(-1.0, 1.0), lin(0.0, 0.5);
  int written = 0;
  for (int trial = 0; trial < 2000; trial++) {
    double p[6][3];
    bool valid[6];
    const double sg = scale(rng);
    for (int i = 0; i < 6; i++) {
      // True in about 80 % of the draws, so the trials mix full sets with sets that have gaps.
      valid[i] = unit(rng) > -0.6;
      for (int k = 0; k < 3; k++) p[i][k] = sg * unit(rng);
    }
    ArCand c = with_preds(p, valid);
    // Incoming limits may lie below the floors. Left alone, they stay as they are; the rule covers
    // only limits that the call writes.
    double lim[3] = {lin(rng), lin(rng), lin(rng)};
    const double before[3] = {lim[0], lim[1], lim[2]};
    getpredictlmt(&c, 0, lim, nullptr);
    // Compares with the old values and not with the return value, since limits can be written by a
    // call that returns 0.
    if (lim[0] != before[0] || lim[1] != before[1] || lim[2] != before[2]) {
      written++;
      EXPECT_GE(lim[0], 0.03);
      EXPECT_GE(lim[1], 0.03);
      EXPECT_GE(lim[2], 0.06);
    }
  }
  // Without this the test would also pass if the limits were hardly ever written and the checks
  // above seldom ran.
  EXPECT_GT(written, 500);
}

}  // namespace
