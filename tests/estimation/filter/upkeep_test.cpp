// Filter upkeep: ambiguity re-initialisation (integer base, state reset, the combinations of
// the slot cleared), stamping after an update, value/variance resets, mean and deviation.
#include "estimation/filter/upkeep.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "estimation/filter/state_vector.h"
#include "ftr_fixture.h"
#include "base/records/ftrinfo_roles.hpp"

namespace fr = orbilink::filter;  // roles of the filter entry members

namespace {

using ftr_test::Ftr;

// Must equal the idbase that the Ftr fixture sets, or the ids built here would not match the
// record.
constexpr int kIfb = 19;
// Each entry takes six consecutive ids from kIfb + 2 on; entry 1, slot 2 gives 19 + 2 + 6 + 2 =
// 29.
int amb_id(int e, int k) { return kIfb + 2 + 6 * e + k; }

// One entry with every slot and kind stored (index = slot / kind) and recognisable values.
void fill_entry(ftrinfo &e, int sys) {
  e.sat = 5;
  e.sys = static_cast<uint8_t>(sys);
  // Only indices 0..3 are stored; index 4 keeps the -1 from the fixture and serves as the absent
  // slot and kind. All values are nonzero, so a cleared member differs from an untouched one.
  for (int k = 0; k < 4; k++) {
    e.slotidx[k] = static_cast<int16_t>(k);
    e.combidx[k] = static_cast<int16_t>(k);
    fr::amb_base(e, k) = 10;
    fr::amb_offset(e, k) = 0.3;
    fr::amb_fix_count(e, k) = 7;
    fr::comb_fix_count(e, k) = 3;
    fr::amb_counter(e, k) = 8;
    fr::amb_flag(e, k) = 1;
    fr::amb_update_time(e, k) = nvxlib_time{100, 0.5};
    fr::amb_fix_time(e, k) = nvxlib_time{100, 0.5};
    fr::comb_value(e, k) = 2.0;
    e.mwcnt[k] = 3;
    fr::comb_counter(e, k) = 4.0f;
    fr::comb_flag(e, k) = 1;
    fr::comb_time(e, k) = nvxlib_time{100, 0.0};
  }
  for (int k = 0; k < 5; k++) {
    fr::slot_value(e, k) = 1.0f;
    fr::slot_flag(e, k) = 1;
  }
}

TEST(Reintddamb, IntegerBaseAndStateReset) {
  struct Case {
    double amb, base;
  };
  // Halves round up, as in floor(v + 0.5): -2.5 gives -2, where round() would give -3.
  const Case cases[] = {{3.5, 4.0}, {-2.5, -2.0}, {3.49, 3.0}, {-0.6, -1.0}};
  for (const Case &c : cases) {
    Ftr f(20, true, 2);
    fill_entry(f->ftrinfo[1], 1);
    // The order of addition puts slot 2 of entry 1 at position 1, between two other states, so its
    // row and column have neighbours on both sides.
    for (int id : {0, amb_id(1, 2), amb_id(1, 1)}) ASSERT_EQ(expandx(f.get(), id), 0);
    for (int i = 0; i < 9; i++) f->P[i] = 1.0;
    f->x[1] = 5.0;
    ASSERT_EQ(reintddamb(f.get(), 1, 2, c.amb, 0.25), 1);
    const ftrinfo &e = f->ftrinfo[1];
    EXPECT_EQ(fr::amb_base(e, 2), c.base);
    // The change is the old base minus the new one; for 3.5 that is 10 - 4 = 6.
    EXPECT_EQ(fr::amb_base_change(e, 2), 10.0 - c.base);
    EXPECT_EQ(fr::amb_offset(e, 2), 0.0);
    EXPECT_EQ(fr::amb_fix_count(e, 2), 0);
    EXPECT_EQ(fr::amb_fix_time(e, 2).time, 0);
    EXPECT_EQ(fr::amb_update_time(e, 2).time, 0);
    EXPECT_EQ(fr::slot_value(e, 2), 0.0f);
    EXPECT_EQ(fr::amb_base(e, 1), 10.0);  // other slots untouched
    // The integer part now lives in the base, so the state restarts at zero with the given
    // variance and no correlation to other states.
    EXPECT_EQ(f->x[1], 0.0);
    for (int j = 0; j < 3; j++) {
      EXPECT_EQ(f.P(1, j), j == 1 ? 0.25 : 0.0);
      EXPECT_EQ(f.P(j, 1), j == 1 ? 0.25 : 0.0);
    }
    EXPECT_EQ(f.P(0, 2), 1.0);
  }
}

// Which combination kinds a slot's re-initialisation clears, by system.
TEST(Reintddamb, ClearsTheKindsOfTheSlot) {
  struct Case {
    int sys, slot;
    std::vector<int> kinds;  // kinds 0..3 stored (index 4 is absent)
  };
  // A slot clears each kind that is built from it. For system 1 the lists fit kind 0 = slots 0 and
  // 1, kind 1 = 0 and 2, kind 2 = 1 and 2, kind 3 = 0 and 3. For system 32 kind 3 pairs slots 2
  // and 3 instead, so it goes with slot 2 and not with slot 0.
  const Case cases[] = {
      {1, 0, {0, 1, 3}}, {32, 0, {0, 1}},  {1, 3, {3}},     {32, 3, {3}},
      {1, 2, {1, 2}},    {32, 2, {1, 2, 3}}, {1, 1, {0, 2}},
  };
  for (const Case &c : cases) {
    Ftr f(20, true, 1);
    fill_entry(f->ftrinfo[0], c.sys);
    // No state was added to this record, so clearing the kinds cannot depend on the ambiguity
    // having one.
    ASSERT_EQ(reintddamb(f.get(), 0, c.slot, 1.0, 1.0), 1);
    for (int k = 0; k < 4; k++) {
      const bool cleared = std::find(c.kinds.begin(), c.kinds.end(), k) != c.kinds.end();
      const ftrinfo &e = f->ftrinfo[0];
      EXPECT_EQ(fr::comb_value(e, k), cleared ? 0.0 : 2.0) << "sys " << c.sys << " slot " << c.slot << " kind " << k;
      EXPECT_EQ(fr::comb_fix_count(e, k), cleared ? 0 : 3);
      EXPECT_EQ(fr::comb_time(e, k).time, cleared ? 0 : 100);
    }
  }
}

// Returns 0 for a slot without a stored index, an entry or slot out of range, or a null record,
// and leaves the combinations as they were.
TEST(Reintddamb, AbsentSlotOrEntryChangesNothing) {
  Ftr f(20, true, 1);
  fill_entry(f->ftrinfo[0], 1);
  EXPECT_EQ(reintddamb(f.get(), 0, 4, 1.0, 1.0), 0);  // slot 4 has no stored frequency
  EXPECT_EQ(reintddamb(f.get(), 1, 0, 1.0, 1.0), 0);
  EXPECT_EQ(reintddamb(f.get(), 0, 5, 1.0, 1.0), 0);
  EXPECT_EQ(reintddamb(nullptr, 0, 0, 1.0, 1.0), 0);
  EXPECT_EQ(fr::comb_value(f->ftrinfo[0], 0), 2.0);
  // The ambiguity without a state: the entry is re-initialised, the states are not touched.
  ASSERT_EQ(expandx(f.get(), 0), 0);
  f->P[0] = 3.0;
  EXPECT_EQ(reintddamb(f.get(), 0, 0, 1.0, 1.0), 1);
  EXPECT_EQ(f->P[0], 3.0);
}

TEST(UpdateFtrTimeAndFlag, StampsStatesThatExist) {
  Ftr f(40, true, 2);
  fill_entry(f->ftrinfo[0], 1);
  fill_entry(f->ftrinfo[1], 1);
  for (int k = 0; k < 4; k++) {
    // Starting from zero, a count of 1 afterwards shows exactly one increment.
    fr::amb_fix_count(f->ftrinfo[0], k) = 0;
    fr::comb_fix_count(f->ftrinfo[0], k) = 0;
  }
  f->opt.ionoopt = 4;
  f->opt.tropopt = 3;
  f->opt.gloifbopt = 1;
  // Gives entry 1 an old mark and time, so the test can see them being withdrawn.
  f->ftrinfo[1].ionolock = 1;
  f->ftrinfo[1].ionotime = nvxlib_time{50, 0};
  // Positions follow this order, so id 6 is at position 1, where the value 2.4 and variance 0.09
  // are set below. Entry 0 gets slots 0 and 1 and its sixth id, kIfb + 7; entry 1 gets no state.
  for (int id : {0, 6, amb_id(0, 0), amb_id(0, 1), kIfb + 7}) ASSERT_EQ(expandx(f.get(), id), 0);
  f->x[1] = 2.4;
  f->P[1 + 1 * f->nx] = 0.09;
  const nvxlib_time t{1000, 0.25};
  ASSERT_EQ(UpdateFtrTimeAndFlag(t, f.get()), 1);
  const ftrinfo &e0 = f->ftrinfo[0], &e1 = f->ftrinfo[1];
  EXPECT_EQ(fr::amb_update_time(e0, 0).time, 1000);
  EXPECT_EQ(fr::amb_fix_count(e0, 0), 1);
  EXPECT_EQ(fr::amb_fix_count(e0, 1), 1);
  EXPECT_EQ(fr::amb_update_time(e0, 2).time, 100);  // frequency without a state: unchanged
  EXPECT_EQ(fr::amb_fix_count(e0, 2), 0);
  EXPECT_EQ(fr::comb_fix_count(e0, 0), 1);  // kind 0 = slots 0, 1: both have states
  // Kind 1 needs slots 0 and 2, and slot 2 has no state, so it is not counted.
  EXPECT_EQ(fr::comb_fix_count(e0, 1), 0);
  EXPECT_EQ(e0.ionolock, 1);
  EXPECT_EQ(e0.ionotime.time, 1000);
  EXPECT_EQ(e1.ionolock, 0);  // no ambiguity state: mark cleared
  EXPECT_EQ(e1.ionotime.time, 0);
  EXPECT_EQ(f->troprec.time.time, 1000);
  EXPECT_EQ(f->troprec.value, 2.4);
  EXPECT_EQ(f->troprec.var, 0.09);
  EXPECT_EQ(f->ifbtime.time, 0);
  // The bias time stayed zero while id 20 was absent; once that state exists, the same call stamps
  // it.
  ASSERT_EQ(expandx(f.get(), kIfb + 1), 0);
  ASSERT_EQ(UpdateFtrTimeAndFlag(t, f.get()), 1);
  EXPECT_EQ(f->ifbtime.time, 1000);
}

TEST(Upkeep, InitxExAndAdaptQ) {
  Ftr f(20);
  for (int id = 0; id < 3; id++) ASSERT_EQ(expandx(f.get(), id), 0);
  for (int i = 0; i < 9; i++) f->P[i] = 2.0;
  ASSERT_EQ(initx_ex(f.get(), 2, 1.5, 9.0), 0);
  EXPECT_EQ(f->x[2], 1.5);
  EXPECT_EQ(f.P(2, 2), 9.0);
  EXPECT_EQ(f.P(0, 2), 0.0);
  EXPECT_EQ(f.P(2, 1), 0.0);
  EXPECT_EQ(f.P(0, 1), 2.0);
  // Only three states exist, so 20 is out of range and is refused.
  EXPECT_EQ(initx_ex(f.get(), 20, 1.0, 1.0), -1);
  // Scales the full 3 x 3 block, off-diagonal elements included: 2 becomes 4 and the variance 9
  // becomes 18.
  adaptQ(f->P, 3, 2.0);
  EXPECT_EQ(f.P(0, 1), 4.0);
  EXPECT_EQ(f.P(2, 2), 18.0);
  Ftr g(20, false);
  ASSERT_EQ(expandx(g.get(), 0), 0);
  g->keepP = 0;
  // Without covariances the value is still set and the variance is ignored; P is null here and
  // must not be written.
  EXPECT_EQ(initx_ex(g.get(), 0, 3.0, 1.0), 0);
  EXPECT_EQ(g->x[0], 3.0);
}

TEST(Upkeep, AvgStd) {
  double sd = -1.0;
  const double v[4] = {1, 2, 3, 4};
  EXPECT_EQ(avg_std(v, 4, &sd), 2.5);
  // The deviation divides by n - 1: the squares 2.25 + 0.25 + 0.25 + 2.25 sum to 5, divided by 3.
  // A single value gives 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(sd, sqrt(5.0 / 3.0));
  const double one[1] = {7};
  EXPECT_EQ(avg_std(one, 1, &sd), 7.0);
  EXPECT_EQ(sd, 0.0);
  sd = -1.0;
  EXPECT_EQ(avg_std(v, 0, &sd), 99999.9);
  EXPECT_EQ(sd, -1.0);  // no values: the output is not written
  sd = -1.0;
  // A negative count differs from a zero count: it returns 0 and does write the deviation, while
  // zero returns 99999.9 and leaves the output alone.
  EXPECT_EQ(avg_std(v, -2, &sd), 0.0);
  EXPECT_EQ(sd, 0.0);
  EXPECT_EQ(avg_std(v, 4, nullptr), 2.5);
}

}  // namespace
