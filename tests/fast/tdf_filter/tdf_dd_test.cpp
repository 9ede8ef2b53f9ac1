// The TDF double-difference set: values current minus datum with slots compacted to those of
// both epochs, the slip flags and times of the table of cases, masks ANDed with the reference,
// groups whose reference changed left out, satellites without a datum entry skipped; and the
// slips since the datum epoch marked in the datum set.
#include "fast/tdf_filter/tdf_filter.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <memory>
#include <vector>

#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"

namespace {

// The two epochs are 20 s apart, so a time in a result shows by its value which epoch it came
// from.
constexpr long long kT0 = 1700000000;  // datum epoch
constexpr long long kT1 = kT0 + 20;    // current epoch

// One frequency of a test satellite. The index f selects fslot[f] and also the mask bits, phase at
// bit f and code at bit 8 + f, so it has to stay below 8. The slip value is copied into the entry
// as it is.
struct Freq {
  int f;
  double L, P;
  bool phase = true, code = true;
  uint8_t slip = 0;
};

// Builds a satellite entry whose slots follow the order of the list, not the frequency numbers.
// With frequencies 0 and 2, fslot[0] is 0, fslot[2] is 1 and nf is 2. Wavelength and SNR are
// derived from the frequency, so a test can tell which frequency's data ended up in a slot. The
// list length is not checked against the slot arrays.
sdobs entry(int sat, const std::vector<Freq> &fs, double rho, double dist) {
  sdobs s;
  // Gives every field not set below a defined value; s is otherwise uninitialised.
  nvxlib_init_empty_sdobs(&s);
  int prn = 0;
  s.sys = static_cast<uint8_t>(satsys(sat, &prn));
  s.prn = static_cast<uint8_t>(prn);
  s.sat = static_cast<int16_t>(sat);
  for (const Freq &q : fs) {
    const int k = s.nf++;
    s.fslot[q.f] = static_cast<int16_t>(k);
    s.L[k] = q.L;
    s.P[k] = q.P;
    s.lam[k] = 0.19 + 0.01 * q.f;
    s.snrr[k] = static_cast<uint8_t>(40 + q.f);
    s.slip[k] = q.slip;
    // Frequencies 0 and 2 with phase on both but code on 0 only give 0x0005 | 0x0100 = 0x0105.
    if (q.phase) s.flags |= static_cast<uint16_t>(1u << q.f);
    if (q.code) s.flags |= static_cast<uint16_t>(1u << (8 + q.f));
  }
  s.rho = rho;
  s.dist = dist;
  return s;
}

// Makes an input set for one epoch. The refs are positions in es, not satellite numbers, with -1
// for a group without a reference, and four of them must be given. Only the fields assigned here
// are non-zero: refsatno and the ddflags array, for example, stay 0.
std::unique_ptr<ddobs> set_of(long long t, const std::vector<sdobs> &es, std::vector<int> refs) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  dd->time.time = t;
  for (size_t i = 0; i < es.size(); i++) dd->sd[i] = es[i];
  dd->n = static_cast<int>(es.size());
  for (int g = 0; g < 4; g++) dd->refidx[g] = refs[g];
  dd->diststat = 1;
  return dd;
}

// Makes an output set with n initialised entries and everything else zero, including its count, so
// a count found afterwards was written by the function under test.
std::unique_ptr<ddobs> out_set(int n) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  for (int i = 0; i < n; i++) nvxlib_init_empty_sdobs(&dd->sd[i]);
  return dd;
}

TEST(TdfDdSet, ValuesMasksAndCompactSlots) {
  // GPS reference 1 at both epochs; satellite 5 lost frequency 1 at the datum; satellite 9 has
  // no datum entry; Galileo's reference changed (67 -> 68), so the group is left out.
  auto dat = set_of(kT0,
                    {entry(1, {{0, 100.0, 2.0e7}, {1, 200.0, 2.0e7}, {2, 300.0, 2.0e7}}, 50.0, 1.0),
                     entry(5, {{0, 10.0, 2.1e7}, {2, 30.0, 2.1e7}}, 60.0, 0.0),
                     entry(67, {{0, 1.0, 2.2e7}}, 70.0, 0.0), entry(68, {{0, 2.0, 2.2e7}}, 70.0, 0.0)},
                    {0, -1, -1, 2});
  // The satellites stand in another order than at the datum, so entries have to be paired by
  // satellite and not by position. Reference 1 is at index 0 in the datum and index 1 here. For
  // Galileo, index 2 there is satellite 67 and index 4 here is satellite 68.
  auto cur = set_of(kT1,
                    {entry(5, {{0, 15.0, 2.1e7 + 3}, {1, 25.0, 2.1e7}, {2, 37.0, 2.1e7 + 4, true, false}}, 64.0, 0.5),
                     entry(1, {{0, 101.0, 2.0e7 + 1}, {1, 202.0, 2.0e7}, {2, 303.0, 2.0e7 + 2}}, 55.0, 1.5),
                     entry(9, {{0, 5.0, 2.3e7}}, 80.0, 0.0), entry(67, {{0, 1.5, 2.2e7}}, 71.0, 0.0),
                     entry(68, {{0, 2.5, 2.2e7}}, 71.0, 0.0)},
                    {1, -1, -1, 4});
  // Differs from the datum's 1, so the result shows how the two states are merged; rr is set only
  // here, so a 7.0 in the output must come from the current set.
  cur->diststat = 2;
  cur->rr[0] = 7.0;
  auto out = out_set(5);
  // Of the five current satellites, 9 has no datum entry and 67 and 68 belong to the dropped
  // group, which leaves 1 and 5.
  EXPECT_EQ(formtdfddobs_as(dat.get(), cur.get(), out.get()), 2);
  EXPECT_EQ(out->n, 2);
  // The reference is written first, although it stood second in the current set.
  EXPECT_EQ(out->refidx[0], 0);
  EXPECT_EQ(out->refsatno[0], 1);
  EXPECT_EQ(out->refsat[0], 1);
  EXPECT_EQ(out->refidx[3], -1);
  EXPECT_EQ(out->time.time, kT1);
  EXPECT_EQ(out->timeb.time, kT0);
  EXPECT_EQ(out->diststat, 2);  // the lower of float and fix
  EXPECT_EQ(out->rr[0], 7.0);
  const sdobs &r = out->sd[0], &s = out->sd[1];
  EXPECT_EQ(r.sat, 1);
  EXPECT_EQ(r.nf, 3);
  // The reference keeps its own difference between epochs, 303 - 300, and is not zeroed. Satellite
  // 5 below likewise gets 37 - 30 = 7 with the reference's 3 not subtracted.
  EXPECT_DOUBLE_EQ(r.L[r.fslot[2]], 3.0);
  EXPECT_DOUBLE_EQ(r.P[r.fslot[0]], 1.0);
  // Only the sum is checked, which leaves open how the difference is split between rho and dist.
  EXPECT_DOUBLE_EQ(r.rho + r.dist, (55.0 + 1.5) - (50.0 + 1.0));
  EXPECT_EQ(s.sat, 5);
  // Frequency 1 exists only at the current epoch, so it gets no slot, and frequency 2 moves from
  // current slot 2 to output slot 1.
  EXPECT_EQ(s.nf, 2);  // frequencies 0 and 2, compacted
  EXPECT_EQ(s.fslot[0], 0);
  EXPECT_EQ(s.fslot[1], -1);
  EXPECT_EQ(s.fslot[2], 1);
  EXPECT_DOUBLE_EQ(s.L[1], 7.0);
  EXPECT_DOUBLE_EQ(s.lam[1], 0.21);  // per-slot values moved with the slot
  EXPECT_EQ(s.snrr[1], 42);
  EXPECT_DOUBLE_EQ(s.P[0], 3.0);
  EXPECT_DOUBLE_EQ(s.rho + s.dist, 64.5 - 60.0);
  // Phase of frequencies 0 and 2, code of 0 only (the current code of 2 is invalid).
  EXPECT_EQ(s.flags, 0x0105);
  // The reference has phase and code on all three frequencies, 0x0707, so the AND leaves satellite
  // 5's mask unchanged. It is stored both in the set's array and in the entry.
  EXPECT_EQ(out->ddflags[1], 0x0105);
  EXPECT_EQ(out->sd[1].ddflags, 0x0105);
  EXPECT_EQ(out->ddflags[0], 0);  // the reference itself
  EXPECT_EQ(s.slip[0], 0);
  EXPECT_EQ(s.slip[1], 0);
}

TEST(TdfDdSet, SlipFlagsAndTimes) {
  // One row per combination of slip values and phase validity on satellite 3. A current value with
  // bit 1 set gives 2 (both 2 and 3 do), otherwise a slip at either epoch gives 1. The time is the
  // current epoch if that one slipped, even when both did, and the datum epoch if only that one
  // did. Phase missing at either epoch counts as a slip at the current epoch and clears the phase
  // bit.
  struct Case {
    uint8_t cur_slip, dat_slip;
    bool cur_phase, dat_phase;
    uint8_t flag;
    long long time;  // 0: not written
    bool phase_bit;
  } cases[] = {
      {0, 0, true, true, 0, 0, true},     {3, 0, true, true, 2, kT1, true},  {2, 0, true, true, 2, kT1, true},
      {1, 0, true, true, 1, kT1, true},   {0, 1, true, true, 1, kT0, true},  {1, 1, true, true, 1, kT1, true},
      {0, 0, false, true, 1, kT1, false}, {0, 0, true, false, 1, kT1, false},
  };
  for (const Case &c : cases) {
    Freq fd{0, 1.0, 2e7, c.dat_phase, true, c.dat_slip}, fc{0, 2.0, 2e7, c.cur_phase, true, c.cur_slip};
    // The reference has no slip and full phase at both epochs, so whatever shows on satellite 3
    // comes from the row.
    auto dat = set_of(kT0, {entry(1, {{0, 1.0, 2e7}}, 0, 0), entry(3, {fd}, 0, 0)}, {0, -1, -1, -1});
    auto cur = set_of(kT1, {entry(1, {{0, 1.0, 2e7}}, 0, 0), entry(3, {fc}, 0, 0)}, {0, -1, -1, -1});
    auto out = out_set(2);
    ASSERT_EQ(formtdfddobs_as(dat.get(), cur.get(), out.get()), 2);
    const sdobs &s = out->sd[1];
    // to_string promotes uint8_t and bool to int, so the values print as digits; streaming a
    // uint8_t directly would print a character.
    const std::string tag = std::to_string(c.cur_slip) + "/" + std::to_string(c.dat_slip) + " " +
                            std::to_string(c.cur_phase) + std::to_string(c.dat_phase);
    EXPECT_EQ(s.slip[0], c.flag) << tag;
    EXPECT_EQ(s.sliptime[0].time, c.time) << tag;
    EXPECT_EQ((s.flags & 1u) != 0, c.phase_bit) << tag;
  }
}

TEST(TdfDdSet, CombinationValuesDifferencedWhereBothHaveThem) {
  // Gives each combination value its own multiple of v, so that a mix-up between fields shows. For
  // satellite 3, v goes from 10 to 12 and the differences are 2 (Lnw), 6 (GF), 8 (Lif) and 10
  // (Pif).
  auto with_comb = [](int sat, double v, uint8_t bits) {
    sdobs s = entry(sat, {{0, 1.0, 2e7}, {1, 2.0, 2e7}}, 0, 0);
    s.nwslot[0] = 0;
    s.nnw = 1;
    s.Lnw[0] = v;
    s.MW[0] = 2 * v;
    s.GF[0] = 3 * v;
    s.nwflags = s.mwflags = s.gfflags = bits;
    s.ifslot[0] = 0;
    s.nif = 1;
    s.Lif[0] = 4 * v;
    s.Pif[0] = 5 * v;
    // Same layout as the frequency mask: bit 0 for the phase of combination 0, bit 8 for its code.
    s.ifflags = 0x0101;
    return s;
  };
  auto dat = set_of(kT0, {with_comb(1, 1.0, 1), with_comb(3, 10.0, 1)}, {0, -1, -1, -1});
  auto cur = set_of(kT1, {with_comb(1, 1.5, 1), with_comb(3, 12.0, 1)}, {0, -1, -1, -1});
  // The datum still has its bit, so the result has to lose this one flag while the other
  // combinations keep theirs.
  cur->sd[1].mwflags = 0;  // no current Melbourne-Wuebbena value
  auto out = out_set(2);
  ASSERT_EQ(formtdfddobs_as(dat.get(), cur.get(), out.get()), 2);
  const sdobs &s = out->sd[1];
  EXPECT_DOUBLE_EQ(s.Lnw[0], 2.0);
  EXPECT_DOUBLE_EQ(s.GF[0], 6.0);
  EXPECT_DOUBLE_EQ(s.Lif[0], 8.0);
  EXPECT_DOUBLE_EQ(s.Pif[0], 10.0);
  EXPECT_EQ(s.nwflags, 1);
  EXPECT_EQ(s.mwflags, 0);
  EXPECT_EQ(s.ifflags, 0x0101);
  EXPECT_EQ(out->ddnw[1], 1);
  EXPECT_EQ(out->ddmw[1], 0);
  EXPECT_EQ(out->ddif[1], 0x0101);
}

// Holds a satellite status list for getnewslip_as, which compares it with the datum and current
// sets. A fatal failure in SetUp makes gtest skip the test body, though TearDown still runs.
class NewSlip : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitSsatlist(&list_, 20), 1); }
  void TearDown() override { EndSsatlist(&list_); }
  // Enters satellites into the list with no slip since long before the datum.
  void enter(std::initializer_list<int> sats) {
    for (int sat : sats) {
      ssat &e = list_.ssat[list_.n];
      memset(&e, 0, sizeof e);
      e.sat = static_cast<uint8_t>(sat);
      // satidx maps satellite number minus 1 to the record's position. Entering a satellite twice
      // would add a second record and point the index at that one.
      list_.satidx[sat - 1] = static_cast<int16_t>(list_.n++);
    }
  }
  // Only for satellites already entered, since the index is used unchecked.
  ssat &of(int sat) { return list_.ssat[list_.satidx[sat - 1]]; }
  Ssatlist list_{};
};

TEST_F(NewSlip, MarksWhatSlippedSinceTheDatum) {
  enter({1, 3, 5, 7});
  of(7).sliptime_sd[0].time = kT0 + 5;  // the status list saw a slip in between
  of(5).sliptime_sd[0].time = kT0 - 5;  // before the datum: no mark
  auto dat = set_of(kT0,
                    {entry(1, {{0, 1, 2e7}}, 0, 0), entry(3, {{0, 1, 2e7}, {1, 1, 2e7}}, 0, 0),
                     entry(5, {{0, 1, 2e7}}, 0, 0), entry(7, {{0, 1, 2e7}}, 0, 0), entry(11, {{0, 1, 2e7}}, 0, 0),
                     entry(13, {{0, 1, 2e7}}, 0, 0)},
                    {0, -1, -1, -1});
  // Satellite 13 is in the list but not in the current set, so its mark can only come from its
  // absence there. Satellite 11 is the reverse: present at both epochs but never entered.
  enter({13});
  auto cur = set_of(kT1,
                    {entry(1, {{0, 1, 2e7}}, 0, 0), entry(3, {{0, 1, 2e7, true, true, 1}, {1, 1, 2e7, false}}, 0, 0),
                     entry(5, {{0, 1, 2e7}}, 0, 0), entry(7, {{0, 1, 2e7}}, 0, 0), entry(11, {{0, 1, 2e7}}, 0, 0)},
                    {0, -1, -1, -1});
  EXPECT_EQ(getnewslip_as(dat.get(), cur.get(), &list_), 1);
  EXPECT_EQ(dat->sd[0].slip[0], 0);                // reference, nothing happened
  EXPECT_EQ(dat->sd[1].slip[0], 1);                // current flag set
  EXPECT_EQ(dat->sd[1].slip[1], 1);                // phase lost
  EXPECT_EQ(dat->sd[1].sliptime[1].time, kT1);
  EXPECT_EQ(dat->sd[2].slip[0], 0);                // list slip before the datum
  EXPECT_EQ(dat->sd[3].slip[0], 1);                // list slip after the datum
  // The mark carries the time at which the list saw the slip, not the current epoch.
  EXPECT_EQ(dat->sd[3].sliptime[0].time, kT0 + 5);
  EXPECT_EQ(dat->sd[4].slip[0], 1);                // 11: not in the status list
  EXPECT_EQ(dat->sd[5].slip[0], 1);                // 13: gone at the current epoch
  EXPECT_EQ(dat->sd[5].sliptime[0].time, kT1);
}

// Both satellites are in the status list without slips, so the marks come from the empty current
// set alone. The reference is marked too, and frequencies 0 and 2 of satellite 1 check that each
// used slot is reached.
TEST_F(NewSlip, EmptyCurrentSetMarksEverything) {
  enter({1, 3});
  auto dat = set_of(kT0, {entry(1, {{0, 1, 2e7}, {2, 1, 2e7}}, 0, 0), entry(3, {{0, 1, 2e7}}, 0, 0)},
                    {0, -1, -1, -1});
  auto cur = set_of(kT1, {}, {-1, -1, -1, -1});
  EXPECT_EQ(getnewslip_as(dat.get(), cur.get(), &list_), 1);
  for (int i = 0; i < 2; i++)
    for (int k = 0; k < dat->sd[i].nf; k++) {
      EXPECT_EQ(dat->sd[i].slip[k], 1);
      EXPECT_EQ(dat->sd[i].sliptime[k].time, kT1);
    }
}

// Index 1 makes satellite 3 the current reference in place of satellite 1. The formed set then has
// no GPS reference, and passing it to chrefsat_as must remove the filter's GPS entry and clear its
// reference.
TEST(TdfDdSet, ChangedReferenceGivesNothingAndTheFilterDropsTheGroup) {
  auto dat = set_of(kT0, {entry(1, {{0, 1, 2e7}}, 0, 0), entry(3, {{0, 1, 2e7}}, 0, 0)}, {0, -1, -1, -1});
  auto cur = set_of(kT1, {entry(1, {{0, 1, 2e7}}, 0, 0), entry(3, {{0, 1, 2e7}}, 0, 0)}, {1, -1, -1, -1});
  auto out = out_set(2);
  EXPECT_EQ(formtdfddobs_as(dat.get(), cur.get(), out.get()), 0);
  EXPECT_EQ(out->refidx[0], -1);
  EXPECT_EQ(out->refsatno[0], 0);
  FtrFixInfo t{};
  ASSERT_EQ(InitFtrFixInfo(&t, NVX_FAST_TDFNSAT, NVX_FAST_TDFID, 1, 0, 0, 1), 1);
  t.refsatno[0] = 1;
  nvxlib_init_ftrinfo(&t.ftrinfo[0]);
  t.ftrinfo[0].sat = 3;
  t.ftrinfo[0].sys = NVX_SYS_GPS;
  t.nftr = 1;
  EXPECT_EQ(chrefsat_as(&t, out.get()), 1);  // the other groups have no reference: 1
  EXPECT_EQ(t.nftr, 0);
  EXPECT_EQ(t.refsatno[0], 0);
  EndFtrFixInfo(&t);
}

}  // namespace

// Every entry below the formed count is written whole, whatever the output held before: the
// callers (the TDF filter's update, the TDF residuals) do not clear the entries first. The same
// set formed into poisoned entries and into initialised ones agrees byte for byte.
TEST(TdfDdSet, FormedEntriesDoNotDependOnWhatTheOutputHeld) {
  struct Case {
    const char *name;
    std::vector<sdobs> dat, cur;
    std::vector<int> dref, cref;
  };
  // In the first case Galileo keeps reference 67, at index 2 and then 3, so two groups are formed
  // at once. Satellite 68 has frequency 1 only at the current epoch and satellite 5 only there as
  // well, which leaves unused slots in the output where old bytes could survive.
  const std::vector<Case> cases = {
      {"GPS and Galileo, a satellite without datum entry",
       {entry(1, {{0, 100.0, 2.0e7}, {1, 200.0, 2.0e7}, {2, 300.0, 2.0e7}}, 50.0, 1.0),
        entry(5, {{0, 10.0, 2.1e7}, {2, 30.0, 2.1e7, true, true, 1}}, 60.0, 0.0), entry(67, {{0, 1.0, 2.2e7}}, 70.0, 0.0),
        entry(68, {{0, 2.0, 2.2e7}}, 70.0, 0.0)},
       {entry(5, {{0, 15.0, 2.1e7 + 3}, {1, 25.0, 2.1e7}, {2, 37.0, 2.1e7 + 4, true, false}}, 64.0, 0.5),
        entry(1, {{0, 101.0, 2.0e7 + 1}, {1, 202.0, 2.0e7}, {2, 303.0, 2.0e7 + 2, true, true, 3}}, 55.0, 1.5),
        entry(9, {{0, 5.0, 2.3e7}}, 80.0, 0.0), entry(67, {{0, 1.5, 2.2e7}}, 71.0, 0.0),
        entry(68, {{0, 2.5, 2.2e7}, {1, 3.5, 2.2e7, false, true}}, 71.0, 0.0)},
       {0, -1, -1, 2},
       {1, -1, -1, 3}},
      {"all five frequencies (four stored), phase missing at one epoch",
       {entry(2, {{0, 1.0, 2e7}, {1, 2.0, 2e7}, {2, 3.0, 2e7}, {3, 4.0, 2e7}}, 10.0, 0.0),
        entry(4, {{0, 1.0, 2e7, false}, {1, 2.0, 2e7}, {3, 4.0, 2e7}, {4, 5.0, 2e7}}, 11.0, 0.0)},
       {entry(2, {{0, 1.5, 2e7}, {1, 2.5, 2e7}, {2, 3.5, 2e7}, {3, 4.5, 2e7}}, 12.0, 0.0),
        entry(4, {{0, 1.5, 2e7}, {1, 2.5, 2e7, true, false}, {3, 4.5, 2e7}, {4, 5.5, 2e7}}, 13.0, 0.0)},
       {0, -1, -1, -1},
       {0, -1, -1, -1}},
      {"the reference alone", {entry(1, {{0, 1.0, 2e7}}, 0, 0)}, {entry(1, {{0, 2.0, 2e7}}, 0, 0)}, {0, -1, -1, -1},
       {0, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto dat = set_of(kT0, c.dat, c.dref);
    auto cur = set_of(kT1, c.cur, c.cref);
    auto clean = out_set(NVX_DD_MAXSAT);
    const int n = formtdfddobs_as(dat.get(), cur.get(), clean.get());
    // With a count of 0 the loops below would compare no entries and pass without testing
    // anything.
    ASSERT_GT(n, 0);
    // Each pattern shows what another may hide. With 0xff a signed index reads -1, just like an
    // absent frequency, so an unwritten fslot would go unnoticed; with 0x00 it reads as slot 0.
    // The doubles become NaN, a huge finite number and zero.
    for (const unsigned char byte : {0xffu, 0x7fu, 0x00u}) {
      auto dirty = std::make_unique<ddobs>();
      memset(dirty.get(), 0, sizeof(ddobs));
      memset(dirty->sd, byte, sizeof dirty->sd);
      ASSERT_EQ(formtdfddobs_as(dat.get(), cur.get(), dirty.get()), n);
      // A byte comparison also covers unused slots and any padding, and treats equal NaN patterns
      // as equal. Entries from n on are not compared, as they may keep the poison.
      for (int i = 0; i < n; i++) EXPECT_EQ(memcmp(&dirty->sd[i], &clean->sd[i], sizeof(sdobs)), 0) << "entry " << i;
      EXPECT_EQ(memcmp(reinterpret_cast<const char *>(dirty.get()) + offsetof(ddobs, rr),
                       reinterpret_cast<const char *>(clean.get()) + offsetof(ddobs, rr), sizeof(ddobs) - offsetof(ddobs, rr)),
                0);
    }
  }
}
