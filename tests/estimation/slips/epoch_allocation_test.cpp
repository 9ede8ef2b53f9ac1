// The per-epoch upkeep and slip path takes no memory from the general allocator table once the
// state vector has reached its working size: 40 satellites, 257 states.
#include <gtest/gtest.h>

#include "estimation/filter/dd_fixture.h"
#include "estimation/filter/ftr_fixture.h"
#include "estimation/filter/refsat.h"
#include "estimation/filter/state_vector.h"
#include "estimation/filter/upkeep.h"
#include "estimation/slips/datum_slip.h"
#include "estimation/slips/sat_slip.h"
#include "general_alloc_counter.h"
#include "slip_fixture.h"

namespace {

// 40 satellites: GPS 1..32 and Galileo 67..74, dual frequency, phases from smooth ranges.
std::vector<obsd> epoch_obs(int e) {
  std::vector<obsd> obs;
  for (int i = 0; i < 40; i++) {
    // Indices 0 to 31 give satellites 1 to 32; index 32 gives 67 and index 39 gives 74.
    const int sat = i < 32 ? i + 1 : 67 + (i - 32);
    // The range is linear in e, so the phases carry no slip: satellite index 39 moves 590 m per
    // epoch.
    const double r = 2.0e7 + 1e5 * i + (200.0 + 10.0 * i) * e;
    obs.push_back(slip_test::make_obs(sat, gpst2time(2021, 391000.0 + e), {0, 1}, {r / 0.1903, r / 0.2442}));
  }
  return obs;
}

TEST(EpochAllocation, UpkeepAndSlipPathUseNoGeneralMemory) {
  ftr_test::Ftr ftr(260, true, 40);
  for (int id = 0; id < 257; id++) ASSERT_EQ(expandx(ftr.get(), id), 0);
  slip_test::List list;
  const prcopt opt = slip_test::options(2);
  std::vector<obsd> obs = epoch_obs(0);
  list.enter(obs, 1);
  std::vector<dd_test::Sat> sats;
  for (const obsd &o : obs) sats.push_back({o.sat, satsys(o.sat, nullptr), {0, 1}});
  auto datum = dd_test::make_dd(sats, obs[0].time);
  chddobsrefsat(datum.get(), 0, 1, 0);
  uint8_t flags[260] = {0};
  int rm[10];

  // Counting starts after the states, list and datum are set up, so their setup calls stay out of
  // the total.
  GeneralAllocCounter counting;
  for (int e = 1; e < 6; e++) {
    obs = epoch_obs(e);
    ASSERT_EQ(cycleslipdetect_ee_st(&opt, list.get(), obs.data(), 40, nullptr, 1, 1), 1);
    ASSERT_EQ(getlockinfo(list.get(), obs.data(), 40, 1.0), 1);
    ASSERT_EQ(getcsinfo_ee_fs(obs[0].time, list.get(), obs.data(), 40, 1), 1);
    auto cur = dd_test::make_dd(sats, obs[0].time);  // the caller's set, not the engine's
    chddobsrefsat(cur.get(), 0, 1, 1);
    ASSERT_EQ(unifyrefsat2to1(datum.get(), cur.get(), list.get(), 1, 1), 1);
    ASSERT_EQ(detectsdcycslip(list.get(), cur.get(), datum.get(), 0.054), 1);
    ASSERT_EQ(detectddcycslip(list.get(), cur.get(), datum.get(), 0.054), 1);
    // Takes out five ids, 31, 33, 35, 37 and 39 at e = 1. They never overlap the ids in rm, which
    // are 101 to 113 then.
    for (int q = 0; q < 5; q++) ASSERT_EQ(shrinkx(ftr.get(), 30 + 2 * q + e, flags), 0);
    for (int q = 0; q < 5; q++) rm[q] = 100 + 3 * q + e;
    int nx = ftr->nx;
    ASSERT_EQ(ShrinkParamList(rm, 5, ftr->maxind, ftr->ix, ftr->x, ftr->P, flags, &nx), 0);
    // ShrinkParamList updates only the local count, so it must be written back before the states
    // are added again.
    ftr->nx = nx;
    for (int q = 0; q < 5; q++) ASSERT_EQ(expandx(ftr.get(), 30 + 2 * q + e), 0);
    // Five of the ten removed states are back here, so this is 252, the size expandx_P needs to
    // know where the new states begin.
    const int before = ftr->nx;
    for (int q = 0; q < 5; q++) ASSERT_EQ(expandx_index(ftr.get(), rm[q]), 0);
    ASSERT_EQ(expandx_P(ftr.get(), before), 1);
    // The position is looked up only now because rm[0] was removed and re-added in this pass.
    ASSERT_EQ(initx_ex(ftr.get(), ftr->ix[rm[0]], 0.0, 900.0), 0);
    ASSERT_EQ(UpdateFtrTimeAndFlag(obs[0].time, ftr.get()), 1);
    // Ten out and ten in: each epoch starts from the same working size.
    ASSERT_EQ(ftr->nx, 257);
  }
  EXPECT_EQ(counting.calls(), 0);
}

}  // namespace
