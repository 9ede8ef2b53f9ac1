// Single point positions of the u-blox M8P base receiver (RXM-RAWX through the project's UBX
// reader) with GPS ephemerides decoded from its own RXM-SFRBX subframes (LNAV words through the
// codec's subframe decoder), against the base's survey-in position (RTCM 1005, good to about a
// metre). The capture carries no licence: it is read from the shared data folder and the test
// reports itself skipped without it.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>

#include "base/matrix/matrix.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "codec/common/navmsg.h"
#include "codec/object/object.h"
#include "orbit/spp/spp_replay.h"

namespace {

using spp_test::RawEpoch;
using spp_test::Stats;

const std::string kDir = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/";

std::vector<uint8_t> gunzip(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *in = popen(("gzip -dc '" + path + "' 2>/dev/null").c_str(), "r");
  if (!in) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(in);
  return out;
}

// GPS LNAV ephemerides of the RXM-SFRBX messages: each subframe's ten words with the parity
// bits removed (24 data bits each) go to the subframe decoder; an ephemeris is complete when
// subframes 1 to 3 of the same issue of data have arrived.
std::vector<mqcodec_eph> sfrbx_ephemerides(const std::vector<uint8_t> &b, double *iono) {
  std::vector<mqcodec_eph> out;
  std::map<int, std::pair<mqcodec_eph, int>> partial;
  for (size_t i = 0; i + 8 <= b.size(); ++i) {
    if (b[i] != 0xB5 || b[i + 1] != 0x62 || b[i + 2] != 0x02 || b[i + 3] != 0x13) continue;
    const size_t len = b[i + 4] | (b[i + 5] << 8);
    if (i + 8 + len > b.size() || len < 8) continue;
    const uint8_t *p = &b[i + 6];
    const int gnss = p[0], sv = p[1], nwords = p[4];
    if (gnss != 0 || nwords != 10 || len < 8 + 40u || sv < 1 || sv > 32) continue;
    uint8_t frame[30];
    for (int w = 0; w < 10; ++w) {
      uint32_t word;
      memcpy(&word, p + 8 + 4 * w, 4);
      const uint32_t data = (word >> 6) & 0xFFFFFF;
      frame[3 * w] = static_cast<uint8_t>(data >> 16);
      frame[3 * w + 1] = static_cast<uint8_t>(data >> 8);
      frame[3 * w + 2] = static_cast<uint8_t>(data);
    }
    auto &[eph, have] = partial[sv];
    double ion[8] = {0};
    const int id = mqcodec_decode_frame(frame, &eph, nullptr, ion, nullptr, nullptr);
    if (id == 4 && ion[0] != 0.0) memcpy(iono, ion, sizeof ion);
    if (id < 1 || id > 3) continue;
    have |= 1 << id;
    if (have == 0xE && eph.iode == (eph.iodc & 0xFF)) {
      eph.sys = 1;
      eph.prn = static_cast<uint16_t>(sv);
      out.push_back(eph);
      have = 0;
    }
  }
  return out;
}

TEST(SppM8p, BaseReceiverAgainstItsSurveyInPosition) {
  const std::vector<uint8_t> ubx = gunzip(kDir + "base-20181004-1236.ubx.gz");
  if (ubx.empty()) GTEST_SKIP() << "shared data absent";
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  // Truth: the base's own 1005.
  double truth[3] = {0, 0, 0};
  {
    rtcm3_test::Decoder d;
    d.feed_capture(rtcm3_test::read_file(kDir + "base-20181004-1236.rtcm3"));
    for (const rtcm3_test::Event &e : d.events) {
      if (e.kind == MQCODEC_KIND_STATION) memcpy(truth, e.sta.sta.arp, sizeof truth);
    }
  }
  ASSERT_GT(norm(truth, 3), 6.3e6);
  double iono[8] = {0};
  const std::vector<mqcodec_eph> eph = sfrbx_ephemerides(ubx, iono);
  ASSERT_GE(eph.size(), 6u);
  // Observation epochs through the UBX reader.
  struct Sink {
    std::vector<RawEpoch> epochs;
    static void cb(void *user, int32_t status, int32_t kind, void *record, void *) {
      if (status != 0 || kind != 101 || !record) return;
      const auto *o = static_cast<const nvxlib_gnss_obs *>(record);
      RawEpoch r;
      r.time = o->time;
      for (int i = 0; i < o->nsat; ++i) r.add(o->sat[i], o->sat[i].sig, MQCODEC_OBS_NSIG);
      static_cast<Sink *>(user)->epochs.push_back(r);
    }
  } sink;
  mqcodec_object_param prm{0, ']', 1};
  mqcodec_object *obj = mqcodec_get_raw_allocator()->new_(&prm);
  ASSERT_NE(obj, nullptr);
  for (size_t i = 0; i < ubx.size(); i += 4096) {
    const size_t n = ubx.size() - i < 4096 ? ubx.size() - i : 4096;
    obj->ops.decode(obj, ubx.data() + i, static_cast<int32_t>(n), &sink, Sink::cb);
  }
  mqcodec_get_raw_allocator()->free(obj);
  ASSERT_GE(sink.epochs.size(), 250u);
  nvxlib_orbit_processor *p = spp_test::processor(eph, {});
  memcpy(nvxlib_get_nav(p)->ion_gps, iono, sizeof iono);
  const Stats st = spp_test::replay(p, sink.epochs, truth, NVX_SYS_GPS, 2);
  st.print("M8P base GPS");
  EXPECT_GE(st.fixes, st.epochs * 9 / 10);
  EXPECT_LE(Stats::rms(st.h), 3.0);
  EXPECT_LE(Stats::rms(st.v), 6.0);
  EXPECT_LE(Stats::rms(st.vel), 0.10);
  nvxlib_release_orbit_processor(p);
}

}  // namespace
