#include "base/records/convert.h"

#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/platform/logger.h"
#include "base/records/satellite.h"
#include "base/records/strategy.h"

namespace {

// Codec system ids.
constexpr uint8_t kGps = 1, kSbs = 2, kGlo = 3, kGal = 4, kQzs = 5, kCmp = 6;

struct Sig {
  const char *code;  // code text, or "#nn" for a codec-only id
  double pr = 2.2e7;
  double cp = 1.1e8;
  uint8_t snr = 180;
};

uint8_t sig_id(const char *code) {
  static const char *const extra[] = {"5D", "5P", "5Z", "6E", "7D", "7P", "7Z",
                                      "1D", "8D", "8P", "6D", "6P"};
  uint8_t id = obs2code(code, nullptr);
  if (id) return id;
  for (int i = 0; i < 12; ++i) {
    if (strcmp(extra[i], code) == 0) return static_cast<uint8_t>(49 + i);
  }
  return 0;
}

// A codec epoch built the way the codec lays it out (signal arrays of 8 entries).
class Epoch {
 public:
  Epoch &add(uint8_t sys, uint8_t prn, const std::vector<Sig> &sigs) {
    sats_.push_back(gnss_obs_per_sat{});
    sigs_.emplace_back(MQCODEC_OBS_NSIG);
    gnss_obs_per_sat &s = sats_.back();
    s.sys = sys;
    s.prn = prn;
    int k = 0;
    for (const Sig &g : sigs) {
      gnss_obs_per_sig &d = sigs_.back()[k++];
      d = gnss_obs_per_sig{};
      d.code = sig_id(g.code);
      d.pr = g.pr;
      d.cp = g.cp;
      d.dop = -1234.5;
      d.snr = g.snr;
      d.lli = 1;
      d.track_status = 0x1234;
    }
    s.nsig = static_cast<uint8_t>(k);
    return *this;
  }
  nvxlib_gnss_obs *get() {
    for (size_t i = 0; i < sats_.size(); ++i) sats_[i].sig = sigs_[i].data();
    e_.nsat = static_cast<uint16_t>(sats_.size());
    e_.sat = sats_.data();
    return &e_;
  }
  gnss_obs_per_sat *sat(int i) {
    get();
    return &sats_[i];
  }

 private:
  nvxlib_gnss_obs e_{mqcodec_time{1700000000, 0.5}, 0, 0, 0, 0, nullptr, {}};
  std::vector<gnss_obs_per_sat> sats_;
  std::vector<std::vector<gnss_obs_per_sig>> sigs_;
};

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    memset(&opt_, 0, sizeof opt_);
    nvxlib_init_rtktc_opt_default(&opt_);
    ASSERT_EQ(nvxlib_malloc_obs(&list_, 71), 0);
  }
  void TearDown() override { nvxlib_free_obs(&list_); }

  // One satellite into a fresh record; returns the convert result.
  int one(Epoch &e, obsd *o) {
    nvxlib_init_obsd(o);
    return nvxlib_convert_obsd(&opt_, e.sat(0), o);
  }

  nvxlib_rtktc_opt opt_;
  obs list_{};
};

TEST_F(ConvertTest, SystemAndSignalIds) {
  const int bits[] = {0, 1, 2, 4, 8, 16, 32, 0};
  for (int id = 0; id <= 7; ++id) EXPECT_EQ(nvxlib_convert_sysid(id), bits[id]);
  EXPECT_EQ(nvxlib_convert_sysid(-1), 0);
  EXPECT_EQ(nvxlib_convert_sigid(0x1FF), 0xFF);
  nvxlib_time t{5, 0.5};
  EXPECT_EQ(nvxlib_convert_int32_to_time(-7, &t), 0);
  EXPECT_EQ(t.time, -7);
  EXPECT_EQ(t.sec, 0.0);
  EXPECT_EQ(nvxlib_convert_int32_to_time(1, nullptr), -1);
  char text[40];
  nvxlib_time g = gpst2time(2200, 3600.25);
  ASSERT_EQ(nvxlib_convert_time_to_str(&g, text, 2), 0);
  char expected[40];
  time2str(g, expected, 2);
  EXPECT_STREQ(text, expected);
  EXPECT_EQ(nvxlib_convert_time_to_str(nullptr, text, 2), -1);
}

// Signal groups of the systems: mask bit, band entry and the accepted codes (RINEX 3 code
// texts, and the codec-only ids of sig_id).
struct Group {
  uint8_t sys;
  uint16_t bit;
  int band;
  std::initializer_list<const char *> codes;
};
const Group kGroups[] = {
    {kGps, 1, 0, {"1C", "1P", "1W", "1Y", "1M", "1N"}},
    {kGps, 2, 1, {"2C", "2D", "2S", "2L", "2X", "2P", "2W", "2Y", "2M", "2N"}},
    {kGps, 4, 2, {"5I", "5Q", "5X"}},
    {kGlo, 1, 0, {"1C", "1P"}},
    {kGlo, 2, 1, {"2C", "2P"}},
    {kGlo, 4, 2, {"3I", "3Q", "3X"}},
    {kGal, 1, 0, {"1C", "1A", "1B", "1X", "1Z"}},
    {kGal, 2, 1, {"7I", "7Q", "7X"}},
    {kGal, 4, 2, {"5I", "5Q", "5X"}},
    {kGal, 8, 3, {"8L", "8Q", "8X"}},
    {kGal, 16, 4, {"6A", "6B", "6C", "6X", "6Z"}},
    {kCmp, 1, 0, {"2X", "2I", "2Q", "1I", "1Q"}},
    {kCmp, 2, 1, {"7I", "7Q", "7X", "7D", "7P"}},
    {kCmp, 4, 2, {"6A", "6X", "6Z", "6I", "6Q", "6D", "6P"}},
    {kCmp, 8, 3, {"1P", "1N", "1S", "1L", "1A", "1X", "1Z", "1D"}},
    {kCmp, 16, 4, {"5X", "5D", "5P"}},
};

// Every accepted signal id of every group lands in its band entry; with the group's bit
// cleared it is dropped.
TEST_F(ConvertTest, SignalGroupsTable) {
  opt_.sigmask_gps = opt_.sigmask_glo = opt_.sigmask_gal = opt_.sigmask_bds = 0xFFFF;
  for (const Group &g : kGroups) {
    for (const char *code : g.codes) {
      Epoch e;
      e.add(g.sys, 3, {{code}});
      obsd o;
      ASSERT_EQ(one(e, &o), 0) << int(g.sys) << " " << code;
      EXPECT_EQ(o.nsig, 1);
      EXPECT_EQ(o.bandidx[g.band], 0) << int(g.sys) << " " << code;
      EXPECT_EQ(o.code[0], sig_id(code));
      for (int b = 0; b < NVX_OBS_NBAND; ++b) {
        if (b != g.band) {
          EXPECT_EQ(o.bandidx[b], -1);
        }
      }
      nvxlib_rtktc_opt masked = opt_;
      uint16_t *mask = g.sys == kGps ? &masked.sigmask_gps
                       : g.sys == kGlo ? &masked.sigmask_glo
                       : g.sys == kGal ? &masked.sigmask_gal
                                       : &masked.sigmask_bds;
      *mask = static_cast<uint16_t>(0xFFFF & ~g.bit);
      nvxlib_init_obsd(&o);
      EXPECT_EQ(nvxlib_convert_obsd(&masked, e.sat(0), &o), -1) << int(g.sys) << " " << code;
    }
  }
  // Ids outside every group of the system are dropped.
  for (auto [sys, code] : {std::pair{kGps, "1S"}, {kGps, "7Q"}, {kGlo, "5Q"}, {kGal, "2C"},
                           {kCmp, "1C"}, {kCmp, "8X"}, {kGal, "6D"}}) {
    Epoch e;
    e.add(sys, 3, {{code}});
    obsd o;
    EXPECT_EQ(one(e, &o), -1) << int(sys) << " " << code;
  }
}

// All 256 signal ids of every system, one at a time: an id is taken exactly when a group of its
// system lists it, and then into that group's band entry; QZSS (as such) and SBAS have no
// groups.
TEST_F(ConvertTest, EverySignalIdOfEverySystem) {
  opt_.sigmask_gps = opt_.sigmask_glo = opt_.sigmask_gal = opt_.sigmask_bds = 0xFFFF;
  const struct {
    uint8_t sys;
    uint8_t prn;
  } systems[] = {{kGps, 3}, {kGlo, 3}, {kGal, 3}, {kCmp, 3}, {kQzs, 193}, {kSbs, 120}};
  for (const auto &sy : systems) {
    int band_of[256];
    for (int &b : band_of) b = -1;
    for (const Group &g : kGroups) {
      if (g.sys != sy.sys) continue;
      for (const char *code : g.codes) band_of[sig_id(code)] = g.band;
    }
    for (int id = 0; id < 256; ++id) {
      Epoch e;
      e.add(sy.sys, sy.prn, {{"1C"}});
      e.sat(0)->sig[0].code = static_cast<uint8_t>(id);
      obsd o;
      const int r = one(e, &o);
      if (band_of[id] < 0) {
        EXPECT_EQ(r, -1) << int(sy.sys) << " id " << id;
        EXPECT_EQ(o.nsig, 0) << int(sy.sys) << " id " << id;
        continue;
      }
      ASSERT_EQ(r, 0) << int(sy.sys) << " id " << id;
      EXPECT_EQ(o.code[0], id);
      for (int b = 0; b < NVX_OBS_NBAND; ++b) {
        EXPECT_EQ(o.bandidx[b], b == band_of[id] ? 0 : -1) << int(sy.sys) << " id " << id << " band " << b;
      }
    }
  }
}

// A list that already holds satellites takes only new ones; a satellite whose first record in
// the epoch has no accepted signal is still taken from a later record.
TEST_F(ConvertTest, AppendsOnlySatellitesNotHeld) {
  Epoch first;
  first.add(kGps, 3, {{"1C"}}).add(kGal, 11, {{"1C"}});
  ASSERT_EQ(nvxlib_convert_obs(&opt_, first.get(), &list_, 1), 0);
  ASSERT_EQ(list_.n, 2);
  Epoch second;
  second.add(kGal, 11, {{"1C", 2.3e7}})  // held from the first epoch
      .add(kGps, 7, {{"1S"}})            // no accepted signal
      .add(kGps, 7, {{"1C", 2.4e7}})     // the same satellite again, now with one
      .add(kCmp, 30, {{"2I"}})
      .add(kGps, 3, {{"1C", 2.5e7}})     // held from the first epoch
      .add(kCmp, 30, {{"2I", 2.6e7}});   // taken earlier in this epoch
  ASSERT_EQ(nvxlib_convert_obs(&opt_, second.get(), &list_, 2), 0);
  ASSERT_EQ(list_.n, 4);
  const int sats[4] = {3, 77, 7, satno(NVX_SYS_CMP, 30)};
  const int rcv[4] = {1, 1, 2, 2};
  const double pr[4] = {2.2e7, 2.2e7, 2.4e7, 2.2e7};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list_.data[i].sat, sats[i]) << i;
    EXPECT_EQ(list_.data[i].rcv, rcv[i]) << i;
    EXPECT_EQ(list_.data[i].P[0], pr[i]) << i;
  }
}

TEST_F(ConvertTest, StoredSignalValues) {
  Epoch e;
  e.add(kGps, 7, {{"1C", 2.05e7, 1.08e8, 171}});
  obsd o;
  ASSERT_EQ(one(e, &o), 0);
  EXPECT_EQ(o.sat, 7);
  EXPECT_EQ(o.SNR[0], 42);  // 171 x 0.25 dB-Hz, truncated
  EXPECT_EQ(o.LLI[0], 1);
  EXPECT_DOUBLE_EQ(o.P[0], 2.05e7);
  EXPECT_DOUBLE_EQ(o.L[0], 1.08e8);
  EXPECT_FLOAT_EQ(o.D[0], -1234.5f);
  EXPECT_EQ(o.flag, 0);  // the codec's tracking status is no integer-millisecond mark
  EXPECT_EQ(o.aux[0], 0.0f);

  // A signal with neither a valid phase nor a valid pseudorange is not considered.
  Epoch bad;
  bad.add(kGps, 7, {{"1C", 100.0, 0.0}, {"2W", 0.0, 5.0}});
  ASSERT_EQ(one(bad, &o), 0);
  EXPECT_EQ(o.nsig, 1);
  EXPECT_EQ(o.bandidx[0], -1);
  EXPECT_EQ(o.bandidx[1], 0);
}

// Why a later signal of a band does not take the band from a first one that carries a phase: a
// receiver that tracks 2X only at times would switch the band's phase between two signals. Two
// epochs, 2W at 9.0e7 and 9.0e7 + 1 cycles, 2X (9.5e7) present in the second only: the band's
// phase moves by the 1 cycle of the carrier; with 2X taking the band it would jump by
// 9.5e7 - 9.0e7 = 5e6 cycles, a break the slip checks must catch and the filter restart on.
TEST_F(ConvertTest, BandPhaseStaysWithTheFirstPhaseSignal) {
  obsd first, second;
  Epoch e1;
  e1.add(kGps, 1, {{"1C"}, {"2W", 2.2e7, 9.0e7}});
  ASSERT_EQ(one(e1, &first), 0);
  Epoch e2;
  e2.add(kGps, 1, {{"1C"}, {"2W", 2.2e7, 9.0e7 + 1.0}, {"2X", 2.3e7, 9.5e7}});
  ASSERT_EQ(one(e2, &second), 0);
  const double step = second.L[second.bandidx[1]] - first.L[first.bandidx[1]];
  EXPECT_DOUBLE_EQ(step, 1.0);
  EXPECT_EQ(second.code[second.bandidx[1]], sig_id("2W"));
}

TEST_F(ConvertTest, SlotChoiceRules) {
  obsd o;
  // A further signal of a band takes a slot of its own and the band, unless the band's slot
  // already carries a phase: then it takes neither, and lends its code only where that ranks
  // higher in the pseudorange priority.
  struct BandCase {
    const char *what;
    uint8_t sys;
    std::vector<Sig> sigs;
    int nsig, band, slot;
    const char *code;
    double L, P;
  };
  const BandCase band_cases[] = {
      {"1C, 2W without a phase, 2X: L2 points to the newer 2X", kGps,
       {{"1C"}, {"2W", 2.2e7, 0.0}, {"2X", 2.3e7, 9.5e7}}, 3, 1, 2, "2X", 9.5e7, 2.3e7},
      // Kept against a rule where the later 2X takes L2 (three slots, L2 on 2X): see
      // BandPhaseStaysWithTheFirstPhaseSignal for why.
      {"2W with its phase keeps L2; 2W's code ranks above 2X's", kGps,
       {{"1C"}, {"2W", 2.2e7, 9.0e7}, {"2X", 2.3e7, 9.5e7}}, 2, 1, 1, "2W", 9.0e7, 2.2e7},
      {"the geodetic rover: C1C with its phase, then C1W without one; the free slot takes L5", kGps,
       {{"1C", 2.2e7, 1.1e8}, {"1W", 2.2e7 + 0.4, 0.0}, {"2W"}, {"2L"}, {"5Q"}}, 3, 0, 0, "1C", 1.1e8, 2.2e7},
      {"a code-only L1 first: 1C with its phase takes the band", kGps,
       {{"1W", 2.2e7 + 0.4, 0.0}, {"1C", 2.2e7, 1.1e8}}, 2, 0, 1, "1C", 1.1e8, 2.2e7},
      {"2P beside 2L: the phase stays 2L's, the code becomes 2P's", kGps,
       {{"2L", 2.2e7, 9.0e7}, {"2P", 2.2e7 + 0.3, 9.1e7}}, 1, 1, 0, "2L", 9.0e7, 2.2e7 + 0.3},
      {"Galileo 1X then 1B keeps only 1X", kGal, {{"1X"}, {"1B"}}, 1, 0, 0, "1X", 1.1e8, 2.2e7},
      {"1B without a phase then 1X: both take slots, E1 points to 1X", kGal,
       {{"1B", 2.2e7, 0.0}, {"1X"}}, 2, 0, 1, "1X", 1.1e8, 2.2e7},
      // Kept against a rule where a later 1X takes E1 from 1B: the same reason.
      {"1B with its phase keeps E1", kGal, {{"1B"}, {"1X", 2.3e7}}, 1, 0, 0, "1B", 1.1e8, 2.2e7},
  };
  for (const BandCase &c : band_cases) {
    SCOPED_TRACE(c.what);
    Epoch e;
    e.add(c.sys, 1, c.sigs);
    ASSERT_EQ(one(e, &o), 0);
    EXPECT_EQ(o.nsig, c.nsig);
    EXPECT_EQ(o.bandidx[c.band], c.slot);
    EXPECT_EQ(o.code[c.slot], sig_id(c.code));
    EXPECT_DOUBLE_EQ(o.L[c.slot], c.L);
    EXPECT_DOUBLE_EQ(o.P[c.slot], c.P);
  }
  {  // BeiDou B3I: a second B3I replaces the slot only for 6Z, 6D, 6P
    Epoch e;
    e.add(kCmp, 20, {{"6I", 2.3e7}, {"6Q"}, {"6P", 2.4e7}});
    ASSERT_EQ(one(e, &o), 0);
    EXPECT_EQ(o.nsig, 1);
    EXPECT_EQ(o.code[0], sig_id("6P"));
    EXPECT_DOUBLE_EQ(o.P[0], 2.4e7);
  }
  {  // at most four slots; the fifth accepted signal is dropped
    Epoch e;
    e.add(kGal, 2, {{"1C"}, {"7Q"}, {"5Q"}, {"8Q"}, {"6C"}});
    ASSERT_EQ(one(e, &o), 0);
    EXPECT_EQ(o.nsig, 4);
    EXPECT_EQ(o.bandidx[4], -1);
  }
  {  // L1 disabled: L2 and L5 kept
    opt_.sigmask_gps = 6;
    Epoch e;
    e.add(kGps, 1, {{"1C"}, {"2W"}, {"5Q"}});
    ASSERT_EQ(one(e, &o), 0);
    EXPECT_EQ(o.nsig, 2);
    EXPECT_EQ(o.bandidx[0], -1);
    EXPECT_EQ(o.bandidx[1], 0);
    EXPECT_EQ(o.bandidx[2], 1);
  }
}

TEST_F(ConvertTest, GpsSeventhSignalImprovesTheSlot) {
  Epoch e;
  e.add(kGps, 9,
        {{"1W", 2.0e7, 100.0}, {"2W"}, {"5Q"}, {"1S"}, {"1S"}, {"1S"}, {"1P", 2.1e7, 200.0, 200}});
  obsd o;
  ASSERT_EQ(one(e, &o), 0);
  // 1P ranks above 1W for both pseudorange and carrier: slot 0 takes it.
  EXPECT_EQ(o.code[0], sig_id("1P"));
  EXPECT_DOUBLE_EQ(o.P[0], 2.1e7);
  EXPECT_DOUBLE_EQ(o.L[0], 200.0);
  EXPECT_EQ(o.SNR[0], 50);
  // The seventh signal then finds the band's slot carrying its own phase and takes no other.
  EXPECT_EQ(o.nsig, 3);
  EXPECT_EQ(o.bandidx[0], 0);

  // L2: carrier priority puts 2X above 2P, pseudorange priority 2P above 2X.
  Epoch l2;
  l2.add(kGps, 9,
         {{"2P", 2.0e7, 100.0}, {"1S"}, {"1S"}, {"1S"}, {"1S"}, {"1S"}, {"2X", 2.1e7, 300.0}});
  opt_.sigmask_gps = 2;
  nvxlib_init_obsd(&o);
  ASSERT_EQ(nvxlib_convert_obsd(&opt_, l2.sat(0), &o), 0);
  EXPECT_EQ(o.code[0], sig_id("2X"));
  EXPECT_DOUBLE_EQ(o.L[0], 300.0);
  EXPECT_DOUBLE_EQ(o.P[0], 2.0e7);  // the 2P pseudorange ranks higher and stays
}

TEST_F(ConvertTest, MixedEpochIntoList) {
  Epoch e;
  e.add(kGps, 3, {{"1C"}, {"2W"}, {"5Q"}})
      .add(kGal, 11, {{"1C"}, {"7Q"}, {"5Q"}, {"6C"}})
      .add(kCmp, 30, {{"2I"}, {"7I"}, {"6I"}, {"1P"}, {"5P"}})
      .add(kQzs, 195, {{"1C"}, {"2X"}})
      .add(kQzs, 200, {{"1C"}})
      .add(kGlo, 24, {{"1C"}, {"2P"}, {"3Q"}})
      .add(kSbs, 120, {{"1C"}})
      .add(kGps, 3, {{"1C"}})         // duplicate
      .add(kGal, 40, {{"1C"}})        // PRN outside the range
      .add(9, 1, {{"1C"}})            // unknown system
      .add(kGps, 4, {{"1S"}});        // no accepted signal
  ASSERT_EQ(nvxlib_convert_obs_qzsasgps(e.get()), 0);
  ASSERT_EQ(nvxlib_convert_obs(&opt_, e.get(), &list_, 2), 0);
  ASSERT_EQ(list_.n, 5);
  const int sats[5] = {3, 77, 140, 35, 63};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list_.data[i].sat, sats[i]);
    EXPECT_EQ(list_.data[i].rcv, 2);
    EXPECT_EQ(list_.data[i].time.time, 1700000000);
    EXPECT_DOUBLE_EQ(list_.data[i].time.sec, 0.5);
  }
  const obsd &gal = list_.data[1];
  EXPECT_EQ(gal.bandidx[0], 0);
  EXPECT_EQ(gal.bandidx[1], 1);
  EXPECT_EQ(gal.bandidx[2], 2);
  EXPECT_EQ(gal.bandidx[4], -1);  // E6 is outside the default Galileo mask
  const obsd &bds = list_.data[2];
  EXPECT_EQ(bds.nsig, 4);
  EXPECT_EQ(bds.bandidx[3], 3);   // B1C
  EXPECT_EQ(bds.bandidx[4], -1);  // no fifth slot for B2a
  const obsd &glo = list_.data[4];
  EXPECT_EQ(glo.bandidx[2], -1);  // G3 is outside the default GLONASS mask
  EXPECT_EQ(glo.nsig, 2);

  // The navigation-system option filters whole systems.
  opt_.navsys = NVX_SYS_GAL;
  nvxlib_init_obs(&list_);
  list_.nmax = 71;
  ASSERT_EQ(nvxlib_convert_obs(&opt_, e.get(), &list_, 1), 0);
  ASSERT_EQ(list_.n, 1);
  EXPECT_EQ(list_.data[0].sat, 77);
}

TEST_F(ConvertTest, QzssRenumbering) {
  Epoch e;
  e.add(kQzs, 193, {{"1C"}}).add(kQzs, 200, {{"1C"}}).add(kQzs, 10, {{"1C"}}).add(kGps, 5, {{"1C"}});
  ASSERT_EQ(nvxlib_convert_obs_qzsasgps(e.get()), 0);
  EXPECT_EQ(e.sat(0)->sys, kGps);
  EXPECT_EQ(e.sat(0)->prn, 33);
  EXPECT_EQ(e.sat(1)->prn, 40);
  EXPECT_EQ(e.sat(2)->sys, kQzs);
  ASSERT_EQ(nvxlib_convert_obs(&opt_, e.get(), &list_, 1), 0);
  ASSERT_EQ(list_.n, 2);  // PRN 40 has no engine number, QZSS is never taken as such
  EXPECT_EQ(list_.data[0].sat, 33);
  EXPECT_EQ(list_.data[1].sat, 5);

  e.get()->reject = 1;
  EXPECT_EQ(nvxlib_convert_obs_qzsasgps(e.get()), -1);
  EXPECT_EQ(nvxlib_convert_obs(&opt_, e.get(), &list_, 1), -1);
  EXPECT_EQ(nvxlib_convert_obs_sim(&opt_, e.get(), &list_), -1);
  EXPECT_EQ(nvxlib_convert_obs_qzsasgps(nullptr), -1);
}

std::string g_log;
void capture(const char *text) { g_log += text; }

TEST_F(ConvertTest, FullListDropsTheRest) {
  g_log.clear();
  nvxlib_log_open(NVXLIB_LOG_CH_GNSS, capture, nullptr);
  nvxlib_log_set_level_stdout(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN);
  Epoch e;
  for (int i = 0; i < 80; ++i) {
    const uint8_t sys = i < 39 ? kGps : kCmp;
    e.add(sys, static_cast<uint8_t>(i < 39 ? i + 1 : i - 38), {{sys == kGps ? "1C" : "2I"}});
  }
  ASSERT_EQ(nvxlib_convert_obs(&opt_, e.get(), &list_, 1), 0);
  EXPECT_EQ(list_.n, 71);
  EXPECT_EQ(list_.data[70].sat, satno(NVX_SYS_CMP, 32));
  EXPECT_NE(g_log.find("WARN[nvxlib_convert_obs] observation list full (nmax=71), 9 satellites dropped"),
            std::string::npos)
      << g_log;
  // A full list takes nothing more.
  ASSERT_EQ(nvxlib_convert_obs(&opt_, e.get(), &list_, 1), 0);
  EXPECT_EQ(list_.n, 71);
  nvxlib_log_open(NVXLIB_LOG_CH_GNSS, nullptr, nullptr);
  nvxlib_log_set_level_stdout(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_INFO);
}

TEST_F(ConvertTest, NameOnlyRecords) {
  Epoch e;
  e.add(kGps, 3, {}).add(kQzs, 194, {}).add(kSbs, 120, {}).add(kGps, 3, {}).add(kGlo, 1, {});
  opt_.navsys = NVX_SYS_GPS | NVX_SYS_QZS | NVX_SYS_GLO;
  ASSERT_EQ(nvxlib_convert_obs_sim(&opt_, e.get(), &list_), 0);
  ASSERT_EQ(list_.n, 3);
  EXPECT_EQ(list_.data[1].sat, 104);
  EXPECT_EQ(list_.data[2].sat, 40);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list_.data[i].rcv, 0);
    EXPECT_EQ(list_.data[i].nsig, 0);
    EXPECT_EQ(list_.data[i].maxsig, 0);
    EXPECT_EQ(list_.data[i].bandidx[0], -1);
    EXPECT_EQ(list_.data[i].time.time, 1700000000);
  }
}

TEST_F(ConvertTest, BaseEpochCheck) {
  // Stored base list: 6 GPS and 6 BeiDou.
  for (int i = 0; i < 12; ++i) {
    list_.data[i].sat = static_cast<uint8_t>(i < 6 ? i + 1 : 111 + i);
  }
  list_.n = 12;
  list_.time = nvxlib_time{1700000000, 0.0};

  auto epoch_with = [](int ngps, int nbds) {
    Epoch e;
    for (int i = 0; i < ngps; ++i) e.add(kGps, static_cast<uint8_t>(i + 1), {});
    for (int i = 0; i < nbds; ++i) e.add(kCmp, static_cast<uint8_t>(i + 1), {});
    return e;
  };
  const int all = 255;
  {
    Epoch e = epoch_with(6, 6);
    EXPECT_EQ(nvxlib_check_obssys(e.get(), &list_, all), 0);  // not fewer
  }
  {
    Epoch e = epoch_with(6, 3);
    EXPECT_EQ(nvxlib_check_obssys(e.get(), &list_, all), 1);  // one system fewer with > 3
  }
  {
    Epoch e = epoch_with(4, 4);
    EXPECT_EQ(nvxlib_check_obssys(e.get(), &list_, all), 1);  // 8 + 3 < 12
  }
  {
    Epoch e = epoch_with(5, 5);
    EXPECT_EQ(nvxlib_check_obssys(e.get(), &list_, all), 0);  // 10 + 3 >= 12
  }
  {
    Epoch e = epoch_with(6, 3);
    e.get()->time.time = 1700000016;  // more than 15 s newer
    EXPECT_EQ(nvxlib_check_obssys(e.get(), &list_, all), 0);
    e.get()->time.time = 1699999000;  // older counts as a difference below 15 s
    EXPECT_EQ(nvxlib_check_obssys(e.get(), &list_, all), 1);
    EXPECT_EQ(nvxlib_check_obssys(e.get(), &list_, NVX_SYS_GPS), 0);  // BeiDou not in the mask
    e.get()->reject = 1;
    EXPECT_EQ(nvxlib_check_obssys(e.get(), &list_, all), -1);
  }
  obs empty{};
  Epoch e = epoch_with(1, 0);
  EXPECT_EQ(nvxlib_check_obssys(e.get(), &empty, all), 0);
  EXPECT_EQ(nvxlib_check_obssys(nullptr, &list_, all), -1);
}

TEST_F(ConvertTest, KeplerEphemeris) {
  mqcodec_eph c{};
  c.sys = kCmp;
  c.prn = 25;
  c.iode = 5;
  c.iodc = 6;
  c.ura_index = -2;
  c.health = 1;
  c.l2_codes = 1;
  c.l2p_flag = 3;
  c.week = 800;
  c.toe = 1700000000u;
  c.toc = 1700000016u;
  c.t_trans = 1699999000u;
  c.a = 2.79e7;
  c.e = 0.001;
  c.omega0 = 1.5;
  c.cis = -1e-7;
  c.toe_sow = 345600.0;
  c.fit_hours = 4.0;
  c.af2 = 1e-20;
  c.tgd[1] = 2e-9;
  c.a_dot = 0.01;
  c.delta_n_dot = 1e-13;
  eph e;
  ASSERT_EQ(nvxlib_convert_eph(&c, &e), 0);
  EXPECT_EQ(e.sat, satno(NVX_SYS_CMP, 25));
  EXPECT_EQ(e.sva, -2);
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.flag, 3);
  EXPECT_EQ(e.week, 2156);  // BeiDou week 800 as GPS week
  EXPECT_EQ(e.toe.time, 1700000000);
  EXPECT_EQ(e.toc.time, 1700000016);
  EXPECT_EQ(e.ttr.sec, 0.0);
  EXPECT_DOUBLE_EQ(e.A, 2.79e7);
  EXPECT_DOUBLE_EQ(e.Omega0, 1.5);
  EXPECT_DOUBLE_EQ(e.cis, -1e-7);
  EXPECT_DOUBLE_EQ(e.toes, 345600.0);
  EXPECT_DOUBLE_EQ(e.fit, 4.0);
  EXPECT_DOUBLE_EQ(e.tgd[1], 2e-9);
  EXPECT_DOUBLE_EQ(e.Adot, 0.01);
  EXPECT_DOUBLE_EQ(e.ndot, 1e-13);

  c.week = 2200;
  c.prn = 18;  // BeiDou-2: no rates
  ASSERT_EQ(nvxlib_convert_eph(&c, &e), 0);
  EXPECT_EQ(e.week, 2200);
  EXPECT_EQ(e.Adot, 0.0);
  c.prn = 25;
  c.l2_codes = 0;
  nvxlib_convert_eph(&c, &e);
  EXPECT_EQ(e.ndot, 0.0);
  c.sys = kGps;
  c.prn = 3;
  c.week = 800;
  c.l2_codes = 1;
  nvxlib_convert_eph(&c, &e);
  EXPECT_EQ(e.week, 800);
  EXPECT_EQ(e.Adot, 0.0);
  EXPECT_EQ(nvxlib_convert_eph(nullptr, &e), -1);
}

TEST_F(ConvertTest, QzssEphemerisAsGps) {
  mqcodec_eph c{};
  c.sys = kQzs;
  c.prn = 195;
  EXPECT_EQ(nvxlib_convert_eph_qzsasgps(&c), 0);
  EXPECT_EQ(c.sys, kGps);
  EXPECT_EQ(c.prn, 35);
  EXPECT_EQ(nvxlib_convert_eph_qzsasgps(&c), 1);
  c.sys = kQzs;
  c.prn = 10;
  EXPECT_EQ(nvxlib_convert_eph_qzsasgps(&c), -2);
  EXPECT_EQ(c.prn, 10);
  EXPECT_EQ(nvxlib_convert_eph_qzsasgps(nullptr), -1);
}

TEST_F(ConvertTest, GlonassEphemerisAndAlmanac) {
  mqcodec_geph g{};
  g.sys = kGlo;
  g.prn = 24;
  g.iode = 33;
  g.channel = -7;
  g.health = 1;
  g.accuracy = 4;
  g.age_days = 2;
  g.toe = 1700000900u;
  g.t_frame = 1700000000u;
  g.pos[2] = 1.9e7;
  g.vel[0] = -2500.0;
  g.acc[1] = 1e-6;
  g.tau_n = 1e-5;
  g.gamma_n = 1e-12;
  g.delta_tau_n = 3e-9;
  g.utc_offset = 18;
  geph e;
  ASSERT_EQ(nvxlib_convert_geph(&g, &e), 0);
  EXPECT_EQ(e.sat, 63);
  EXPECT_EQ(e.iode, 33);
  EXPECT_EQ(e.fcn, -7);
  EXPECT_EQ(e.svh, 1);
  EXPECT_EQ(e.sva, 4);
  EXPECT_EQ(e.age, 2);
  EXPECT_EQ(e.toe.time, 1700000900);
  EXPECT_EQ(e.tof.time, 1700000000);
  EXPECT_DOUBLE_EQ(e.pos[2], 1.9e7);
  EXPECT_DOUBLE_EQ(e.vel[0], -2500.0);
  EXPECT_DOUBLE_EQ(e.acc[1], 1e-6);
  EXPECT_DOUBLE_EQ(e.dtaun, 3e-9);
  EXPECT_EQ(e.extra, 18);
  EXPECT_EQ(nvxlib_convert_geph(&g, nullptr), -1);

  mqcodec_alm a{};
  a.sys = kCmp;
  a.prn = 30;
  a.health = 0;
  a.week = 2300;
  a.toa_sow = 100;
  a.a = 4.2e7;
  a.af1 = 1e-12;
  alm m;
  ASSERT_EQ(nvxlib_convert_alm(&a, &m), 0);
  EXPECT_EQ(m.sat, 140);
  EXPECT_EQ(m.svconf, 0);
  EXPECT_DOUBLE_EQ(m.toas, 100.0);
  const nvxlib_time expect = gpst2time(2300, 114.0);
  EXPECT_EQ(m.toa.time, expect.time);
  EXPECT_EQ(m.toa.time, 2300LL * 604800 + 315964800 + 114);
  EXPECT_DOUBLE_EQ(m.A, 4.2e7);
  EXPECT_DOUBLE_EQ(m.af1, 1e-12);
  a.sys = kGps;
  nvxlib_convert_alm(&a, &m);
  EXPECT_EQ(m.toa.time, 2300LL * 604800 + 315964800 + 100);
  EXPECT_EQ(nvxlib_convert_alm(nullptr, &m), -1);
}

}  // namespace
