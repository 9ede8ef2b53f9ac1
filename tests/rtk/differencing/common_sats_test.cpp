#include "rtk/differencing/common_sats.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include "codec/object/message_records.h"
#include "diff_fixture.h"

namespace {

using rtkdiff_test::Epoch;

obsd named(int sat, int rcv) {
  obsd o;
  nvxlib_init_obsd(&o);
  o.sat = static_cast<uint8_t>(sat);
  o.rcv = static_cast<uint8_t>(rcv);
  return o;
}

TEST(SelsatEe, MergesSortedListsAndNeedsASatelliteEntry) {
  Epoch ep;
  for (int s : {3, 5, 9, 12}) ep.add_entry(s);
  std::vector<obsd> o = {named(3, 1), named(5, 1), named(9, 1), named(5, 2), named(9, 2), named(12, 2)};
  int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
  ASSERT_EQ(selsat_ee(&ep.ssats, o.data(), 3, 3, nullptr, sat, iu, ib, nullptr), 2);
  EXPECT_EQ(sat[0], 5);
  EXPECT_EQ(iu[0], 1);
  EXPECT_EQ(ib[0], 3);
  EXPECT_EQ(sat[1], 9);
  EXPECT_EQ(iu[1], 2);
  EXPECT_EQ(ib[1], 4);
  EXPECT_EQ(selsat_ee(&ep.ssats, o.data(), 0, 3, nullptr, sat, iu, ib, nullptr), 0);
  EXPECT_EQ(selsat_ee(&ep.ssats, o.data(), 3, 0, nullptr, sat, iu, ib, nullptr), 0);

  // A satellite the list does not know is not selected.
  Epoch few;
  few.add_entry(9);
  ASSERT_EQ(selsat_ee(&few.ssats, o.data(), 3, 3, nullptr, sat, iu, ib, nullptr), 1);
  EXPECT_EQ(sat[0], 9);
}

// Base ranges short by whole milliseconds take the rover's: 20,000,123.4 m holds 66 whole ms.
TEST(SelsatEe, RepairsWholeMilliseconds) {
  const double ms = 299792.458;
  struct Case {
    int sat;
    int flag;
    double add_ms;  // whole milliseconds expected to be added
  } cases[] = {
      {5, 1, 66},            // GPS, one-ms units
      {5, 2, 66},            // any system with flag 2
      {40 + 3, 1, 66 - 66 % 2},  // GLONASS, two-ms units
      {67 + 4, 1, 66},       // Galileo: repaired in one-ms units, not left short
      {111 + 7, 1, 66},      // BeiDou likewise
  };
  for (const Case &c : cases) {
    Epoch ep;
    ep.add_entry(c.sat);
    ep.glonass_channel(43, 1);
    std::vector<obsd> o = {named(c.sat, 1), named(c.sat, 2)};
    o[0].bandidx[0] = 0;
    o[0].P[0] = 20000123.4;
    o[1].bandidx[0] = 0;
    o[1].bandidx[1] = 1;
    const double base_p = fmod(20000120.0, ms);
    o[1].P[0] = base_p;
    o[1].L[0] = 1000.25;
    o[1].P[1] = base_p + 1.0;
    o[1].L[1] = 0.0;  // no phase: stays 0
    o[1].flag = static_cast<uint8_t>(c.flag);
    int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
    ASSERT_EQ(selsat_ee(&ep.ssats, o.data(), 1, 1, nullptr, sat, iu, ib, &ep.nav), 1);
    const double h = (c.sat >= 40 && c.sat <= 66 && c.flag == 1) ? trunc(20000123.4 / (2 * ms)) * 2 * ms
                                                                 : c.add_ms * ms;
    SCOPED_TRACE(c.sat);
    EXPECT_EQ(o[1].flag, 0);
    EXPECT_DOUBLE_EQ(o[1].P[0], base_p + h);
    EXPECT_DOUBLE_EQ(o[1].P[1], base_p + 1.0 + h);
    EXPECT_NEAR(o[1].L[0], 1000.25 + h / ep.wavelength(c.sat, 0), 1e-6);
    EXPECT_EQ(o[1].L[1], 0.0);
    EXPECT_NEAR(o[1].P[0], 20000120.0, 1e-6);  // back at the full range
  }
}

TEST(SelsatEe, FlaggedBaseWithoutRoverRangeLosesItsRanges) {
  Epoch ep;
  ep.add_entry(5);
  std::vector<obsd> o = {named(5, 1), named(5, 2)};
  o[0].bandidx[0] = 0;  // no positive pseudorange at the rover
  o[1].bandidx[0] = 0;
  o[1].P[0] = 12345.0;
  o[1].L[0] = 99.0;
  o[1].flag = 1;
  int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
  ASSERT_EQ(selsat_ee(&ep.ssats, o.data(), 1, 1, nullptr, sat, iu, ib, nullptr), 1);
  EXPECT_EQ(o[1].P[0], 0.0);
  EXPECT_EQ(o[1].L[0], 0.0);
}

// A flag value that is no integer-millisecond kind is cleared and the ranges stay as they are.
TEST(SelsatEe, OtherFlagValuesLeaveTheRanges) {
  Epoch ep;
  ep.add_entry(5);
  std::vector<obsd> o = {named(5, 1), named(5, 2)};
  o[0].bandidx[0] = 0;
  o[0].P[0] = 20000123.4;
  o[1].bandidx[0] = 0;
  o[1].P[0] = 20000120.0;
  o[1].L[0] = 5.0;
  o[1].flag = 7;
  int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
  ASSERT_EQ(selsat_ee(&ep.ssats, o.data(), 1, 1, nullptr, sat, iu, ib, nullptr), 1);
  EXPECT_EQ(o[1].flag, 0);
  EXPECT_EQ(o[1].P[0], 20000120.0);
  EXPECT_EQ(o[1].L[0], 5.0);
}

// Through the conversion: a tracking status of 7 (every decoder's "tracked") marks nothing,
// while a base satellite of RTCM MSM1-3 (ranges modulo one millisecond) is marked and repaired.
TEST(SelsatEe, ConvertedTrackingStatusIsNoMarkButShortRangesAre) {
  const double ms = 299792.458, full = 20000120.0, lam = 299792458.0 / 1575.42e6;
  gnss_obs_per_sig rsig[MQCODEC_OBS_NSIG] = {}, bsig[MQCODEC_OBS_NSIG] = {};
  rsig[0].code = bsig[0].code = 1;  // 1C
  rsig[0].snr = bsig[0].snr = 180;
  rsig[0].track_status = bsig[0].track_status = MQCODEC_TRACK_LOCKED;
  rsig[0].pr = 20000123.4;
  rsig[0].cp = 20000123.4 / lam;
  bsig[0].pr = fmod(full, ms);
  bsig[0].cp = fmod(full, ms) / lam + 0.25;
  gnss_obs_per_sat rsat{1, 5, 0xFF, 1, 1, 0, rsig}, bsat{1, 5, 0xFF, 1, 1, 0, bsig};
  nvxlib_gnss_obs rep{mqcodec_time{1700000000, 0.0}, 0, 0, 1, 0, &rsat, {}};
  nvxlib_gnss_obs bep = rep;
  bep.sat = &bsat;
  nvxlib_rtktc_opt opt;
  nvxlib_init_rtktc_opt_default(&opt);
  obs rl{}, bl{};
  ASSERT_EQ(nvxlib_malloc_obs(&rl, 4), 0);
  ASSERT_EQ(nvxlib_malloc_obs(&bl, 4), 0);
  ASSERT_EQ(nvxlib_convert_obs(&opt, &rep, &rl, 1), 0);
  ASSERT_EQ(nvxlib_convert_obs(&opt, &bep, &bl, 2), 0);
  ASSERT_EQ(rl.n, 1);
  ASSERT_EQ(bl.n, 1);
  EXPECT_EQ(rl.data[0].flag, 0);
  EXPECT_EQ(bl.data[0].flag, 0);  // nothing says the base range is short: no mark either
  EXPECT_DOUBLE_EQ(bl.data[0].P[0], fmod(full, ms));

  bsat.source = MQCODEC_OBS_SOURCE_MSM13;
  bl.n = 0;
  ASSERT_EQ(nvxlib_convert_obs(&opt, &bep, &bl, 2), 0);
  ASSERT_EQ(bl.n, 1);
  EXPECT_EQ(bl.data[0].flag, NVX_INTMS_ANY);
  std::vector<obsd> both = {rl.data[0], bl.data[0]};
  Epoch ep;
  ep.add_entry(5);
  int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
  ASSERT_EQ(selsat_ee(&ep.ssats, both.data(), 1, 1, nullptr, sat, iu, ib, &ep.nav), 1);
  EXPECT_EQ(both[1].flag, 0);
  EXPECT_NEAR(both[1].P[0], full, 1e-6);
  EXPECT_NEAR(both[1].L[0], full / lam + 0.25, 1e-6);
  nvxlib_free_obs(&rl);
  nvxlib_free_obs(&bl);
}

TEST(SnrStatistics, HistoryKeepsTheLastTenWithATruncatedMean) {
  Epoch ep;
  ep.add_entry(5);
  obsd o = named(5, 2);
  o.bandidx[1] = 0;
  o.P[0] = 2.2e7;
  for (int k = 0; k < 11; ++k) {
    o.SNR[0] = static_cast<uint8_t>(30 + k);  // 30..40
    ASSERT_EQ(recordsnr(&ep.ssats, &o, 1), 1);
  }
  const ssat_snrhist &h = ep.entry(5)->snrhist[1 + 5];  // base, frequency 1
  EXPECT_EQ(h.cnt, 10);
  EXPECT_EQ(h.val[0], 31);  // the first value was pushed out
  EXPECT_EQ(h.avg, 35);     // 35.5 truncated
  // A pseudorange outside the valid range records nothing.
  o.P[0] = 10.0;
  recordsnr(&ep.ssats, &o, 1);
  EXPECT_EQ(ep.entry(5)->snrhist[6].val[9], 40);
}

TEST(SnrStatistics, LowSnrCounterStopsAt1000AndResets) {
  Epoch ep;
  ep.add_entry(5);
  ep.entry(5)->el = 60 * rtkdiff_test::kD2R;
  obsd o = named(5, 1);
  o.bandidx[0] = 0;
  o.SNR[0] = 20;  // far below the expected SNR at 60 degrees
  ep.entry(5)->snrabncnt[0] = 999;
  detectSNRAbnormalByEmprical(&ep.ssats, &o, 1, 1);
  EXPECT_EQ(ep.entry(5)->snrabncnt[0], 1000);
  detectSNRAbnormalByEmprical(&ep.ssats, &o, 1, 1);
  EXPECT_EQ(ep.entry(5)->snrabncnt[0], 1000);
  detectSNRAbnormalByEmprical(&ep.ssats, &o, 1, 2);  // other receiver: untouched
  EXPECT_EQ(ep.entry(5)->snrabncnt[0], 1000);
  o.SNR[0] = 50;
  detectSNRAbnormalByEmprical(&ep.ssats, &o, 1, 1);
  EXPECT_EQ(ep.entry(5)->snrabncnt[0], 0);
}

TEST(Gettdf, CopiesTheEpochPartAndStampsTheDatum) {
  static ddobs src, dst;
  memset(&src, 0, sizeof src);
  src.n = 7;
  src.time.time = 12345;
  src.refidx[2] = 3;
  src.tdf.stat = 4;
  memset(&dst, 0xff, sizeof dst);
  EXPECT_EQ(gettdf(&src, &dst), &dst);
  EXPECT_EQ(dst.n, 7);
  EXPECT_EQ(dst.refidx[2], 3);
  EXPECT_EQ(dst.tdf.tdftime.time, 12345);
  EXPECT_EQ(dst.tdf.stat, 0);
}

// Against the whole form written out: everything before the time-differenced block copied, the
// block cleared but for the datum stamp. The entries in use and the header must match it.
TEST(Gettdf, EntriesInUseAndHeaderAsTheWholeCopyHasThem) {
  static ddobs src, dst, whole;
  for (int n : {0, 1, 9, NVX_DD_MAXSAT, -2, 70}) {
    SCOPED_TRACE(n);
    unsigned char *b = reinterpret_cast<unsigned char *>(&src);
    for (size_t i = 0; i < sizeof src; i++) b[i] = static_cast<unsigned char>(i * 13 + 1);
    src.n = n;
    src.time = nvxlib_time{1700000000, 0.25};
    memcpy(&whole, &src, offsetof(ddobs, tdf));
    memset(reinterpret_cast<char *>(&whole) + offsetof(ddobs, tdf), 0, sizeof whole - offsetof(ddobs, tdf));
    whole.tdf.tdftime = src.time;
    memset(&dst, 0x5a, sizeof dst);
    gettdf(&src, &dst);
    const int used = n < 0 ? 0 : (n > NVX_DD_MAXSAT ? NVX_DD_MAXSAT : n);
    const char *d = reinterpret_cast<const char *>(&dst), *w = reinterpret_cast<const char *>(&whole);
    EXPECT_EQ(0, memcmp(d, w, sizeof(sdobs) * static_cast<size_t>(used)));
    EXPECT_EQ(0, memcmp(d + offsetof(ddobs, rr), w + offsetof(ddobs, rr), sizeof dst - offsetof(ddobs, rr)));
  }
}

TEST(Ishighfreqok, GpsAndGlonassKeepTheirFirstThreeSlots) {
  struct {
    int sys, type, ok;
  } cases[] = {{1, 10, 0}, {1, 8, 1}, {32, 10, 1}, {8, 4, 1}, {4, 3, 0}, {4, 9, 1}, {4, 11, 0},
               {1, 2, 1},  {1, 14, 1}, {1, 13, 0}};
  for (auto &c : cases) EXPECT_EQ(ishighfreqok(c.sys, c.type), c.ok) << c.sys << " " << c.type;
}

}  // namespace
