// The decode callback's rules on real epochs of the bundled 5.4 km rover (RINEX, decoded by the
// library's reader) with a scripted controller: the 5 Hz thinning, the records of each epoch
// (before and after the first ephemeris, SampleGap, the 25th invalid epoch), the satellite list
// for the orbit thread, the host settings' ranges, station messages and the 192 flags.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "codec/common/bits.h"
#include "codec/common/time.h"
#include "codec/object/object.h"
#include "server_fixture.h"

namespace {

using rtksvr_test::Server;
using rtksvr_test::script;
using rtksvr_test::set_script;
namespace rs = orbilink::rtksvr;

const std::string kDir = std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/";

struct Epoch {
  nvxlib_gnss_obs head{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;
  // The epoch as the codec hands it over, at `frac` past its second.
  nvxlib_gnss_obs view(double frac = 0.0, int nsat = -1) {
    for (size_t i = 0; i < sats.size(); ++i) sats[i].sig = &sigs[i * 8];
    nvxlib_gnss_obs o = head;
    o.time.sec = frac;
    o.nsat = static_cast<uint16_t>(nsat < 0 ? sats.size() : static_cast<size_t>(nsat));
    o.sat = sats.data();
    return o;
  }
};

struct Data {
  std::vector<Epoch> epochs;
  std::vector<mqcodec_eph> ephs;
};

void collect(void *user, int32_t, int32_t kind, void *record, void *) {
  auto *d = static_cast<Data *>(user);
  if (record == nullptr) return;
  if (kind == MQCODEC_KIND_OBS) {
    const auto *o = static_cast<const nvxlib_gnss_obs *>(record);
    Epoch e;
    e.head = *o;
    for (int i = 0; i < o->nsat; ++i) {
      e.sats.push_back(o->sat[i]);
      e.sigs.insert(e.sigs.end(), o->sat[i].sig, o->sat[i].sig + 8);
    }
    d->epochs.push_back(e);
  } else if (kind == MQCODEC_KIND_EPH_GPS && d->ephs.size() < 4) {
    d->ephs.push_back(*static_cast<const mqcodec_eph *>(record));
  }
}

const Data &data() {
  static const Data d = [] {
    Data out;
    for (const char *name : {"SEPT265G.21O", "SEPT2650.21P"}) {
      FILE *f = fopen((kDir + name).c_str(), "rb");
      if (f == nullptr) continue;
      mqcodec_object *obj = mqcodec_rinex_object_new(nullptr);
      obj->ops.decode(obj, f, name[8] == 'O' ? 40 : 0, &out, collect);
      mqcodec_rinex_object_free(obj);
      fclose(f);
    }
    return out;
  }();
  return d;
}

// A running server with the scripted controller; the test thread plays the GNSS thread's part by
// handing records to the decode callback (no input bytes arrive, so the GNSS thread stays idle).
struct Rules : testing::Test {
  Server s;
  rs::Context *ctx = nullptr;
  size_t seen = 0;  // records already looked at
  void SetUp() override {
    ASSERT_GE(data().epochs.size(), 30u);
    ASSERT_FALSE(data().ephs.empty());
    nvxlib_setRoverFormat(0);
    rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
    ASSERT_TRUE(s.start());
    ctx = rs::current_context_for_tests();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(s.wait_frames(2), 2u);  // the two start records
    seen = 2;
    std::lock_guard<std::mutex> g(script().m);
    script().used.clear();
    script().selectors.clear();
  }
  void rover(double frac = 0.0, int index = 0, int nsat = -1) {
    nvxlib_gnss_obs o = const_cast<Epoch &>(data().epochs[static_cast<size_t>(index)]).view(frac, nsat);
    rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_OBS, &o, ctx->codec[0]);
  }
  void ephemeris() {
    mqcodec_eph e = data().ephs[0];
    rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_EPH_GPS, &e, ctx->codec[1]);
  }
  // Statuses of the records sent since the last call.
  std::vector<int> sent() {
    usleep(20000);
    s.drain();
    const std::vector<ResultRecord> all = s.records();
    std::vector<int> out;
    for (size_t i = seen; i < all.size(); ++i) out.push_back(all[i].status);
    seen = all.size();
    return out;
  }
  // (whole seconds, satellites) of the base epochs the controller got since the last call.
  std::vector<std::pair<int64_t, int>> base_epochs() {
    std::lock_guard<std::mutex> l(script().m);
    std::vector<std::pair<int64_t, int>> e = script().ref_epochs;
    script().ref_epochs.clear();
    return e;
  }
  ResultRecord last() {
    const std::vector<ResultRecord> all = s.records();
    return all.empty() ? ResultRecord{} : all.back();
  }
};

TEST(RtkServerThinning, FiveHertzGrid) {
  struct Case {
    double frac;
    bool dropped;
  } cases[] = {{0.0, false}, {0.1, true}, {0.2, false}, {0.3, true}, {0.4, false}, {0.5, true},
               {0.6, false}, {0.8, false}, {0.9, true}, {0.95, true}, {0.999, false}, {0.05, true},
               // Stamps a few ms off their tenth (a receiver clock not steered to the second).
               {0.991, false}, {0.992, false}, {0.191, false}, {0.09, true}, {0.309, true},
               {0.981, false}, {0.975, true}};
  for (const Case &c : cases) EXPECT_EQ(rs::thin_epoch(c.frac, 5), c.dropped) << c.frac;
  EXPECT_TRUE(rs::on_sample_grid(345600.0, 1.0));
  EXPECT_TRUE(rs::on_sample_grid(345600.0005, 1.0));
  EXPECT_FALSE(rs::on_sample_grid(345600.2, 1.0));
  EXPECT_TRUE(rs::on_sample_grid(345605.0, 5.0));
  EXPECT_FALSE(rs::on_sample_grid(345601.0, 5.0));
}

TEST_F(Rules, DroppedEpochsLeaveNoTraceAndKeptOnesGiveRecords) {
  set_script(5, 10);
  int rovers0;
  {
    std::lock_guard<std::mutex> g(script().m);
    rovers0 = script().rovers;
  }
  rover(0.1);
  rover(0.3);
  EXPECT_TRUE(sent().empty());
  // Before the first ephemeris: an empty and an all-zero record per epoch.
  rover(0.2);
  EXPECT_EQ(sent(), (std::vector<int>{7, 0}));
  {
    std::lock_guard<std::mutex> g(script().m);
    EXPECT_EQ(script().rovers - rovers0, 1);
  }
  ephemeris();
  rover(0.0, 1);
  EXPECT_EQ(sent(), (std::vector<int>{5}));
  const ResultRecord r = last();
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.ns, 10);
  int week = 0;
  const double tow = strtime2gpst(nvxlib_time{data().epochs[1].head.time.time, 0.0}, &week);
  EXPECT_EQ(r.week, week);
  EXPECT_DOUBLE_EQ(r.tow, tow);
  // The position is the solution's ECEF point on WGS 84 (checked back through the other way).
  double llh[3] = {r.lat, r.lon, r.height}, xyz[3];
  strpos2ecef(llh, xyz);
  EXPECT_NEAR(xyz[0], script().xyz[0], 1e-3);
  EXPECT_NEAR(xyz[1], script().xyz[1], 1e-3);
  EXPECT_NEAR(xyz[2], script().xyz[2], 1e-3);
  // An invalid solution after the ephemeris: one all-zero record.
  set_script(0, 0);
  rover(0.0, 2);
  EXPECT_EQ(sent(), (std::vector<int>{0}));
}

TEST_F(Rules, SampleGapAndTheTwentyFifthInvalidEpoch) {
  ephemeris();
  GNSSVarSettings g{};
  g.SampleGap = 1.0, g.HorizontalSTD = 0.03f, g.VerticalSTD = 0.05f;
  nvxlib_SetGNSSVarSettings(&g);
  set_script(4, 12);
  rover(0.2, 3);
  EXPECT_TRUE(sent().empty());  // valid, off the grid: nothing
  rover(0.0, 4);
  EXPECT_EQ(sent(), (std::vector<int>{4}));
  set_script(0, 0);
  rover(0.2, 5);
  EXPECT_EQ(sent(), (std::vector<int>{0}));  // invalid, off the grid: all-zero
  for (int i = 0; i < 23; ++i) rover(0.0, 6 + i);
  const std::vector<int> first = sent();
  EXPECT_EQ(first.size(), 23u);  // 24 invalid epochs in a row: no status-7 record
  for (int v : first) EXPECT_EQ(v, 0);
  rover(0.0, 29);
  EXPECT_EQ(sent(), (std::vector<int>{7, 0}));  // the 25th
}

TEST_F(Rules, SatelliteFlagsAndListForTheOrbitThread) {
  ephemeris();
  set_script(4, 6);
  {
    std::lock_guard<std::mutex> g(script().m);
    script().used = {{1, 5}, {1, 33}, {5, 193}, {4, 11}, {6, 30}, {3, 7}, {2, 120}};
  }
  rover(0.0, 7);
  ASSERT_EQ(sent(), (std::vector<int>{4}));
  const ResultRecord r = last();
  int set = 0;
  for (const uint8_t *f = r.gpsUsed; f < r.gpsUsed + 192; ++f) set += *f;
  EXPECT_EQ(set, 4);
  EXPECT_EQ(r.gpsUsed[4], 1);
  EXPECT_EQ(r.galUsed[10], 1);
  EXPECT_EQ(r.bdsUsed[29], 1);
  EXPECT_EQ(r.gloUsed[6], 1);
  // An empty satellite list carries every flag.
  {
    std::lock_guard<std::mutex> g(script().m);
    script().used.clear();
  }
  rover(0.0, 8);
  ASSERT_EQ(sent(), (std::vector<int>{4}));
  const ResultRecord all = last();
  for (const uint8_t *f = all.gpsUsed; f < all.gpsUsed + 192; ++f) ASSERT_EQ(*f, 1);

  // The satellite list: at most 64 satellites, none from an empty epoch.
  Epoch big = data().epochs[9];
  while (big.sats.size() < 80) {
    big.sats.push_back(big.sats[big.sats.size() % 10]);
    big.sigs.insert(big.sigs.end(), big.sigs.begin(), big.sigs.begin() + 8);
  }
  const double t0 = rtksvr_test::now_s();
  while (ctx->handshake.load() == rs::kRequested && rtksvr_test::now_s() - t0 < 3.0) usleep(10000);
  nvxlib_gnss_obs o = big.view(0.0);
  rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_OBS, &o, ctx->codec[0]);
  EXPECT_EQ(ctx->satList->nsat, 64);
  EXPECT_EQ(ctx->satList->sat[63].prn, big.sats[63].prn);
  while (ctx->handshake.load() == rs::kRequested && rtksvr_test::now_s() - t0 < 3.0) usleep(10000);
  ASSERT_EQ(ctx->handshake.load(), rs::kDone);
  rover(0.0, 10, 0);
  EXPECT_EQ(ctx->handshake.load(), rs::kDone);
}

// Selectors set after create, without 101 (the kyvo version follows the rover reader, whose
// state may or may not exist yet when no frame has been read).
std::vector<int> host_selectors() {
  std::vector<int> out;
  for (int v : script().selectors)
    if (v != 101) out.push_back(v);
  return out;
}

TEST_F(Rules, HostSettingsOnlyInRangeAndOnce) {
  GNSSVarSettings g{};
  g.ElevationMask = -1, g.HorizontalSTD = 0.2f, g.VerticalSTD = 0.4f, g.FixAccMode = 2, g.gtiFlag = 2;
  g.BroadFlag = 200;
  nvxlib_SetGNSSVarSettings(&g);
  set_script(0, 0);
  rover(0.0, 11);
  {
    std::lock_guard<std::mutex> l(script().m);
    EXPECT_EQ(host_selectors(), (std::vector<int>{102}));
    EXPECT_EQ(script().opt.broadflag, 200);
    EXPECT_EQ(script().opt.elmask, 8.0);
    script().selectors.clear();
  }
  g.ElevationMask = 12.5, g.HorizontalSTD = 0.1f, g.VerticalSTD = 0.3f, g.FixAccMode = 0, g.gtiFlag = 1;
  nvxlib_SetGNSSVarSettings(&g);
  rover(0.0, 12);
  rover(0.0, 13);  // applied once only
  std::lock_guard<std::mutex> l(script().m);
  EXPECT_EQ(host_selectors(), (std::vector<int>{11, 91, 92, 93, 103}));
  EXPECT_EQ(script().opt.elmask, 12.5);
  EXPECT_FLOAT_EQ(script().opt.hstdmax, 0.1f);
  EXPECT_FLOAT_EQ(script().opt.vstdmax, 0.3f);
  EXPECT_EQ(script().opt.fixaccmode, 0);
  EXPECT_EQ(script().opt.gtiflag, 1);
}

TEST_F(Rules, StationMessagesAndReceivedSolutions) {
  mqcodec_sta sta{};
  sta.arp[0] = -3959400.631, sta.arp[1] = 3385704.533, sta.arp[2] = 3667523.111;
  rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_STATION, &sta, ctx->codec[0]);  // rover stream: ignored
  {
    std::lock_guard<std::mutex> l(script().m);
    EXPECT_EQ(script().opt.basepos[0], 0.0);
  }
  mqcodec_sta flat = sta;
  flat.arp[2] = 0.0;
  rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_STATION, &flat, ctx->codec[1]);  // Z = 0: ignored
  {
    std::lock_guard<std::mutex> l(script().m);
    EXPECT_EQ(script().opt.basepos[0], 0.0);
  }
  rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_STATION, &sta, ctx->codec[1]);
  {
    std::lock_guard<std::mutex> l(script().m);
    EXPECT_EQ(script().opt.basepos[2], sta.arp[2]);
  }
  // A solution on the RTCM 3 base stream fills nothing and leaves the reference alone.
  ResultRecord rec{};
  rec.week = 2176, rec.tow = 345600.0, rec.status = 4;
  rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_SOLUTION, &rec, ctx->codec[1]);
  {
    std::lock_guard<std::mutex> l(script().m);
    EXPECT_EQ(script().opt.basepos[2], sta.arp[2]);
    EXPECT_EQ(script().input_sols > 0, true);
  }
  // A kyvo solution on the rover stream before the first ephemeris goes out as the result.
  sent();
  rec.lat = 0.6, rec.lon = 2.4, rec.height = 50.0, rec.ns = 9;
  rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_SOLUTION, &rec, ctx->codec[0]);
  EXPECT_EQ(sent(), (std::vector<int>{4}));
  const ResultRecord back = last();
  EXPECT_NEAR(back.lat, 0.6, 1e-9);
  EXPECT_NEAR(back.height, 50.0, 1e-3);
  EXPECT_EQ(back.refZ, sta.arp[2]);
  EXPECT_EQ(back.gpsUsed[0], 1);  // before the first ephemeris: every flag
}

// Until a base epoch has reached the controller a solution's record says so in its age (0 would
// read as fresh corrections); from the first base epoch on the age is the solution's own.
TEST_F(Rules, AgeSaysNoCorrectionsUntilTheFirstBaseEpoch) {
  ephemeris();
  int refs0 = 0;  // the script's counters run on over the tests of one process
  {
    std::lock_guard<std::mutex> l(script().m);
    refs0 = script().refs;
  }
  auto solution_age = [&](float age) {
    {
      std::lock_guard<std::mutex> l(script().m);
      script().quality = 1, script().ns = 9;
      script().sol.solstatus->age = age;
    }
    rover();
    EXPECT_EQ(sent(), (std::vector<int>{1}));
    return last().age;
  };
  EXPECT_FLOAT_EQ(solution_age(0.0f), RESULT_AGE_NO_CORRECTIONS);
  EXPECT_FLOAT_EQ(solution_age(2.5f), RESULT_AGE_NO_CORRECTIONS);
  // A rejected or empty base epoch is no correction either. The base epoch is the rover epoch's
  // own: the server hands a base epoch on before the first rover epoch of its time or later.
  nvxlib_gnss_obs base = const_cast<Epoch &>(data().epochs[0]).view();
  nvxlib_gnss_obs empty = base;
  empty.nsat = 0;
  rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_OBS, &empty, ctx->codec[1]);
  EXPECT_FLOAT_EQ(solution_age(0.0f), RESULT_AGE_NO_CORRECTIONS);
  rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_OBS, &base, ctx->codec[1]);
  EXPECT_NEAR(solution_age(0.0f), 0.0, 1e-6);
  EXPECT_NEAR(solution_age(1.2f), 1.2, 1e-3);  // the record carries milliseconds
  {
    std::lock_guard<std::mutex> l(script().m);
    EXPECT_EQ(script().refs - refs0, 2);
  }
}

// Parts of one base epoch (a link that reordered its messages) reach the controller once, joined,
// before the rover epoch of their time; a part that comes after its epoch went on is left out,
// and an epoch held back goes on before a later one.
TEST_F(Rules, PartsOfOneBaseEpochReachTheControllerOnceWhole) {
  ephemeris();
  base_epochs();
  auto base = [&](int index, int from, int to) {
    Epoch &e = const_cast<Epoch &>(data().epochs[static_cast<size_t>(index)]);
    nvxlib_gnss_obs o = e.view();
    o.sat += from;
    o.nsat = static_cast<uint16_t>(to - from);
    rs::nvxlib_mqcodec_decode_cb(ctx, 0, MQCODEC_KIND_OBS, &o, ctx->codec[1]);
  };
  const int n = static_cast<int>(data().epochs[0].sats.size());
  const int64_t t0 = data().epochs[0].head.time.time, t1 = data().epochs[1].head.time.time;
  ASSERT_GE(n, 8);
  base(0, n / 2, n);
  base(0, 0, n / 2);
  EXPECT_TRUE(base_epochs().empty());  // held until a rover epoch of its time
  rover(0.0, 0);
  EXPECT_EQ(base_epochs(), (std::vector<std::pair<int64_t, int>>{{t0, n}}));
  base(0, 0, 2);  // after its epoch went on: left out
  EXPECT_TRUE(base_epochs().empty());
  // A held epoch goes on when a later epoch begins, before it.
  base(1, 0, 3);
  base(1, 3, 6);
  base(2, 0, 3);
  EXPECT_EQ(base_epochs(), (std::vector<std::pair<int64_t, int>>{{t1, 6}}));
}

// An MSM4 frame of one satellite with one signal (id 2: 1C for GPS and Galileo): message number,
// time of week (ms), multiple-message bit, satellite id; bits as RTCM 10403 lays them out.
std::vector<uint8_t> msm4_frame(uint32_t number, uint32_t tow_ms, bool multiple, int sat) {
  const int bits = 193 + 1 + 18 + 48;  // header and masks, the cell mask, satellite and cell fields
  const int body = (bits - 24 + 7) / 8;
  std::vector<uint8_t> f(static_cast<size_t>(3 + body + 3), 0);
  f[0] = 0xD3;
  mqcodec_setbitu(f.data(), 14, 10, static_cast<uint32_t>(body));
  mqcodec_setbitu(f.data(), 24, 12, number);
  mqcodec_setbitu(f.data(), 36, 12, 77);  // station
  mqcodec_setbitu(f.data(), 48, 30, tow_ms);
  mqcodec_setbitu(f.data(), 78, 1, multiple ? 1 : 0);
  mqcodec_setbitu(f.data(), 97 + sat - 1, 1, 1);  // satellite mask
  mqcodec_setbitu(f.data(), 161 + 2 - 1, 1, 1);   // signal mask: id 2
  mqcodec_setbitu(f.data(), 193, 1, 1);           // the one cell
  int at = 194;
  mqcodec_setbitu(f.data(), at, 8, 70), at += 8;   // rough range, whole ms
  mqcodec_setbitu(f.data(), at, 10, 512), at += 10;
  mqcodec_setbitu(f.data(), at, 15, 100), at += 15;  // fine pseudorange
  mqcodec_setbitu(f.data(), at, 22, 100), at += 22;  // fine phase
  mqcodec_setbitu(f.data(), at, 4, 5), at += 4;      // lock
  at += 1;                                           // half-cycle
  mqcodec_setbitu(f.data(), at, 6, 42);              // CNR
  mqcodec_setbitu(f.data(), (3 + body) * 8, 24, mqcodec_crc24q(f.data(), 3 + body));
  return f;
}

// A link that reversed an epoch's MSM messages: the one with the multiple-message bit 0 comes
// first, the other after it, and the reader closes the second only when the next epoch begins.
// Through the base codec as the GNSS thread feeds it: the controller gets the epoch once, with
// both systems, before the rover epoch of its time, not one epoch late; the next epoch's messages
// do not hand it on again.
TEST_F(Rules, ReversedMessagesOfABaseEpochGoOnWholeWithTheRoverEpochOfTheirTime) {
  ephemeris();
  base_epochs();
  mqcodec_object *codec = ctx->codec[1];
  ASSERT_EQ(ctx->format[1], MQCODEC_FMT_RTCM3);
  const mqcodec_time t0 = data().epochs[0].head.time;
  ASSERT_LT(fabs(t0.sec), 1e-9);
  int week = 0;
  const double tow = mqcodec_time2gpst(t0, &week);
  codec->ops.setopt(codec, MQCODEC_OPT_TIME, &t0, nullptr, nullptr);
  auto feed = [&](const std::vector<uint8_t> &frame) {
    codec->ops.decode(codec, frame.data(), static_cast<int32_t>(frame.size()), ctx, rs::nvxlib_mqcodec_decode_cb);
  };
  const auto ms = static_cast<uint32_t>(lround(tow * 1000.0));
  feed(msm4_frame(1094, ms, false, 11));  // Galileo, bit 0: closes the epoch
  feed(msm4_frame(1074, ms, true, 5));    // GPS, bit 1: the reader keeps it open
  EXPECT_TRUE(base_epochs().empty());
  rover(0.0, 0);
  EXPECT_EQ(base_epochs(), (std::vector<std::pair<int64_t, int>>{{t0.time, 2}}));
  // The next epoch (its Galileo message first again) closes the GPS part: already on, left out.
  feed(msm4_frame(1094, ms + 1000, false, 11));
  feed(msm4_frame(1074, ms + 1000, true, 5));
  EXPECT_TRUE(base_epochs().empty());
}

TEST(RtkServerResults, SixFramesGiveFiveRecordsAndSplitFramesComplete) {
  rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
  Server s;
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.wait_frames(2), 2u);
  std::vector<uint8_t> frames;
  const size_t h = s.header_len();
  for (int i = 0; i < 3; ++i) frames.insert(frames.end(), s.got.begin() + static_cast<long>(h), s.got.end());
  ASSERT_EQ(frames.size(), 6u * 131);
  ResultRecord out[6];
  EXPECT_EQ(nvxlib_decodekyvosol(frames.data(), static_cast<int>(frames.size()), out), 5);
  EXPECT_EQ(nvxlib_decodekyvosol(frames.data(), 100, out), 0);
  EXPECT_EQ(nvxlib_decodekyvosol(frames.data() + 100, 31, out), 1);
  EXPECT_EQ(out[0].status, 7);
  std::vector<uint8_t> bad(frames.begin(), frames.begin() + 131);
  bad[60] ^= 0x10;
  EXPECT_EQ(nvxlib_decodekyvosol(bad.data(), 131, out), 0);
}

}  // namespace
