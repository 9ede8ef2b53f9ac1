// Slip tests between a datum set and the current set: geometry-free changes against strict
// thresholds, recorded slip times that mark or clear, BeiDou pairs, and the reference
// satellite's jump in the double-difference test.
#include "estimation/slips/datum_slip.h"

#include <gtest/gtest.h>

#include "estimation/filter/refsat.h"
#include "estimation/filter/dd_fixture.h"
#include "slip_fixture.h"

namespace {

using dd_test::make_dd;
using dd_test::Sat;

const nvxlib_time kDatum{1000, 0.0}, kNow{1010, 0.0};

// Stores geometry-free values of the given kinds (stored index = kind) in entry i.
void set_gf(ddobs &dd, int i, const std::vector<std::pair<int, double>> &kinds) {
  sdobs &e = dd.sd[i];
  for (const auto &[c, v] : kinds) {
    e.nwslot[c] = static_cast<int16_t>(c);
    e.GF[c] = v;
  }
}

// Threshold of the wavelength rule for kind 0 of the fixture's wavelengths.
double sd_thres(int a, int b) { return GnssUltimateStrategy.sdslip_fact * 0.5 * ((0.19 + 0.01 * a) + (0.19 + 0.01 * b)); }

struct Sets {
  std::unique_ptr<ddobs> cur, datum;
};
Sets two_sets(const std::vector<Sat> &sats) {
  return {make_dd(sats, kNow), make_dd(sats, kDatum)};
}

slip_test::List *list_with(std::initializer_list<int> sats) {
  auto *l = new slip_test::List();
  std::vector<obsd> obs;
  for (int s : sats) obs.push_back(slip_test::make_obs(s, kNow, {0}, {1.0}));
  l->enter(obs, 1);
  return l;
}

TEST(DetectSdSlip, ThresholdIsStrict) {
  SetVKTGnssUltimateStrategy();
  struct Case {
    double change;
    int slipped;
  };
  const double J = sd_thres(0, 1);
  for (const Case c : {Case{J, 0}, Case{-J, 0}, Case{J * 1.0001, 1}, Case{-J * 1.0001, 1}}) {
    Sets s = two_sets({{3, 1, {0, 1}}});
    set_gf(*s.datum, 0, {{0, 0.0}});
    set_gf(*s.cur, 0, {{0, c.change}});
    ASSERT_EQ(detectsdcycslip(nullptr, s.cur.get(), s.datum.get(), 0.054), 1);
    EXPECT_EQ(s.cur->sd[0].slip[0], c.slipped) << c.change;
    EXPECT_EQ(s.cur->sd[0].slip[1], c.slipped);
    EXPECT_EQ(s.cur->sd[0].gfchg[0], c.slipped ? 0 : 1);
    EXPECT_EQ(s.cur->sd[0].dGF[0], c.change);
  }
}

TEST(DetectSdSlip, SameEpochDoesNothing) {
  SetVKTGnssUltimateStrategy();
  auto a = make_dd({{3, 1, {0, 1}}}, kNow), b = make_dd({{3, 1, {0, 1}}}, kNow);
  set_gf(*a, 0, {{0, 1.0}});
  set_gf(*b, 0, {{0, 0.0}});
  auto a0 = std::make_unique<ddobs>(*a);
  EXPECT_EQ(detectsdcycslip(nullptr, a.get(), b.get(), 0.054), 0);
  EXPECT_EQ(detectddcycslip(nullptr, a.get(), b.get(), 0.054), 0);
  EXPECT_EQ(memcmp(a.get(), a0.get(), sizeof(ddobs)), 0);
}

// Without the wavelength rule the caller's threshold holds, for each combination alone.
TEST(DetectSdSlip, CallersThresholdWithoutWavelengthRule) {
  SetVKTGnssUltimateStrategy();
  GnssUltimateStrategy.sdslip_on = 0;
  Sets s = two_sets({{3, 1, {0, 1}}});
  set_gf(*s.datum, 0, {{0, 0.0}});
  set_gf(*s.cur, 0, {{0, 0.06}});
  detectsdcycslip(nullptr, s.cur.get(), s.datum.get(), 0.054);
  EXPECT_EQ(s.cur->sd[0].slip[0], 1);
  s = two_sets({{3, 1, {0, 1}}});
  set_gf(*s.datum, 0, {{0, 0.0}});
  set_gf(*s.cur, 0, {{0, 0.05}});
  detectsdcycslip(nullptr, s.cur.get(), s.datum.get(), 0.054);
  EXPECT_EQ(s.cur->sd[0].slip[0], 0);
  SetVKTGnssUltimateStrategy();
}

// A slipped frequency with a passing combination: cleared when its recorded slip lies before
// the datum, kept (and marked) when it lies between the epochs; a missing combination can
// neither flag nor clear.
TEST(DetectSdSlip, RecordedSlipTimesMarkAndClear) {
  SetVKTGnssUltimateStrategy();
  struct Case {
    double slip_at;  // seconds after the datum; on the current epoch neither clears nor marks
    bool has_comb;
    int want;
  };
  const Case cases[] = {{-5.0, true, 0}, {5.0, true, 1}, {-5.0, false, 1}, {10.0, true, 1}, {15.0, true, 0}};
  for (const Case &c : cases) {
    std::unique_ptr<slip_test::List> list(list_with({3}));
    list->entry(3)->sliptime_sd[0] = timeadd(kDatum, c.slip_at);
    list->entry(3)->sliptime_sd[1] = timeadd(kDatum, -100.0);
    Sets s = two_sets({{3, 1, {0, 1}, 0.5, {0}}});
    set_gf(*s.datum, 0, {{0, 0.2}});
    if (c.has_comb) set_gf(*s.cur, 0, {{0, 0.2}});
    ASSERT_EQ(detectsdcycslip(list->get(), s.cur.get(), s.datum.get(), 0.054), 1);
    EXPECT_EQ(s.cur->sd[0].slip[0], c.want) << c.slip_at << " " << c.has_comb;
    EXPECT_EQ(s.cur->sd[0].slip[1], 0);
  }
}

// BeiDou kind 3 pairs slots 2 and 3: it clears those, never slot 0.
TEST(DetectSdSlip, BeidouPairOfKindThree) {
  SetVKTGnssUltimateStrategy();
  std::unique_ptr<slip_test::List> list(list_with({120}));
  for (int k = 0; k < 5; k++) list->entry(120)->sliptime_sd[k] = timeadd(kDatum, -50.0);
  Sets s = two_sets({{120, 32, {0, 2, 3}, 0.5, {0, 2, 3}}});
  s.cur->sd[0].gfflags = s.datum->sd[0].gfflags = 1u << 3;
  set_gf(*s.datum, 0, {{3, 0.1}});
  set_gf(*s.cur, 0, {{3, 0.1}});
  detectsdcycslip(list->get(), s.cur.get(), s.datum.get(), 0.054);
  EXPECT_EQ(s.cur->sd[0].slip[s.cur->sd[0].fslot[0]], 1);
  EXPECT_EQ(s.cur->sd[0].slip[s.cur->sd[0].fslot[2]], 0);
  EXPECT_EQ(s.cur->sd[0].slip[s.cur->sd[0].fslot[3]], 0);
}

// A jump of the reference satellite marks every other satellite of the group, not the
// reference; a group whose references differ is not tested.
TEST(DetectDdSlip, ReferenceJumpMarksTheGroup) {
  SetVKTGnssUltimateStrategy();
  Sets s = two_sets({{3, 1, {0, 1}}, {7, 1, {0, 1}}, {9, 1, {0, 1}}, {70, 8, {0, 1}}, {72, 8, {0, 1}}});
  for (int i = 0; i < 5; i++) {
    set_gf(*s.datum, i, {{0, 0.3}});
    set_gf(*s.cur, i, {{0, 0.3}});
  }
  s.cur->sd[0].GF[0] += 0.5;  // reference 3 jumps
  s.cur->sd[3].GF[0] += 0.5;  // Galileo 70 jumps, but the groups' references differ
  chddobsrefsat(s.cur.get(), 0, 1, 0);
  chddobsrefsat(s.datum.get(), 0, 1, 0);
  chddobsrefsat(s.cur.get(), 3, 8, 3);
  chddobsrefsat(s.datum.get(), 3, 8, 4);
  ASSERT_EQ(detectddcycslip(nullptr, s.cur.get(), s.datum.get(), 0.054), 1);
  EXPECT_EQ(s.cur->sd[0].slip[0], 0);
  for (int i : {1, 2}) {
    EXPECT_EQ(s.cur->sd[i].slip[0], 1);
    EXPECT_EQ(s.cur->sd[i].slip[1], 1);
    EXPECT_EQ(s.cur->sd[i].gfchg[0], 0);
  }
  EXPECT_DOUBLE_EQ(s.cur->sd[0].dGF[0], 0.5);
  EXPECT_EQ(s.cur->sd[3].slip[0], 0);
  EXPECT_EQ(s.cur->sd[4].slip[0], 0);
  // The same jump in a satellite alone marks only that satellite.
  Sets t = two_sets({{3, 1, {0, 1}}, {7, 1, {0, 1}}, {9, 1, {0, 1}}});
  for (int i = 0; i < 3; i++) {
    set_gf(*t.datum, i, {{0, 0.3}});
    set_gf(*t.cur, i, {{0, 0.3}});
  }
  t.cur->sd[2].GF[0] += 0.5;
  chddobsrefsat(t.cur.get(), 0, 1, 0);
  chddobsrefsat(t.datum.get(), 0, 1, 0);
  detectddcycslip(nullptr, t.cur.get(), t.datum.get(), 0.054);
  EXPECT_EQ(t.cur->sd[1].slip[0], 0);
  EXPECT_EQ(t.cur->sd[2].slip[0], 1);
}

// A recorded slip of the reference between the epochs marks the reference entry.
TEST(DetectDdSlip, RecordedReferenceSlip) {
  SetVKTGnssUltimateStrategy();
  std::unique_ptr<slip_test::List> list(list_with({3, 7}));
  list->entry(3)->sliptime_sd[1] = timeadd(kDatum, 4.0);
  list->entry(7)->sliptime_sd[0] = timeadd(kDatum, 6.0);
  Sets s = two_sets({{3, 1, {0, 1}}, {7, 1, {0, 1}}});
  chddobsrefsat(s.cur.get(), 0, 1, 0);
  chddobsrefsat(s.datum.get(), 0, 1, 0);
  detectddcycslip(list->get(), s.cur.get(), s.datum.get(), 0.054);
  EXPECT_EQ(s.cur->sd[0].slip[1], 1);
  EXPECT_EQ(s.cur->sd[0].slip[0], 0);
  EXPECT_EQ(s.cur->sd[1].slip[0], 1);
  EXPECT_EQ(s.cur->sd[1].slip[1], 0);
}

}  // namespace
