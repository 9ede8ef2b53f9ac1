// The real-data replay library, first layer: observation epochs and navigation records by input
// format. Each epoch keeps its own signal storage; the u-blox captures go through the project's
// UBX reader and their GPS ephemerides come from the RXM-SFRBX subframes; RINEX and RTCM 3 files
// go through the project's decoders. The layers above: orbits.h (orbit processor and the
// navigation feed), spp.h, join.h (codec-to-engine conversion of an epoch pair), differencing.h,
// rtd.h, and the data sets in sets.h; the float, fast/TDF and controller replays build on them.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/models/coords.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "codec/common/navmsg.h"
#include "codec/object/object.h"
#include "codec/records/nav_records.h"
#include "codec/records/obs_records.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "tools/replay/result_check.hpp"
#include "tools/replay/ubx_sfrbx.hpp"

namespace replay_inputs {

// One codec epoch with its own signal storage.
struct RawEpoch {
  mqcodec_time time{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<std::vector<gnss_obs_per_sig>> sigs;
  void add(const gnss_obs_per_sat &head, const gnss_obs_per_sig *sig, int nsig) {
    sats.push_back(head);
    sigs.emplace_back(sig, sig + nsig);
  }
  nvxlib_gnss_obs view() {
    for (size_t i = 0; i < sats.size(); ++i) sats[i].sig = sigs[i].data();
    nvxlib_gnss_obs e{};
    e.time = time;
    e.nsat = static_cast<uint16_t>(sats.size());
    e.sat = sats.data();
    return e;
  }
};

// The decompressed bytes of a .gz file (empty when it cannot be read).
inline std::vector<uint8_t> gunzip(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *in = popen(("gzip -dc '" + path + "' 2>/dev/null").c_str(), "r");
  if (!in) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(in);
  return out;
}

// Observation epochs the UBX reader delivers from a capture fed in 4096-byte chunks.
inline std::vector<RawEpoch> ubx_epochs(const std::vector<uint8_t> &ubx) {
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
  if (obj == nullptr) return {};
  for (size_t i = 0; i < ubx.size(); i += 4096) {
    const size_t n = ubx.size() - i < 4096 ? ubx.size() - i : 4096;
    obj->ops.decode(obj, ubx.data() + i, static_cast<int32_t>(n), &sink, Sink::cb);
  }
  mqcodec_get_raw_allocator()->free(obj);
  return sink.epochs;
}

// GPS LNAV ephemerides of the RXM-SFRBX messages (the replay converter's subframe gatherer:
// subframes 1, 2, 3 of one frame in order). iono (8 values, may be null) receives the last
// broadcast ionosphere set of subframe 4.
inline std::vector<mqcodec_eph> sfrbx_ephemerides(const std::vector<uint8_t> &b, double *iono = nullptr) {
  std::vector<mqcodec_eph> out;
  orbilink::replay::SfrbxGps gps;
  for (const orbilink::replay::SfrbxFrame &f : orbilink::replay::sfrbx_frames(b)) {
    mqcodec_eph eph{};
    if (gps.add(f, b, &eph, iono)) out.push_back(eph);
  }
  return out;
}

// Every GLONASS ephemeris of a UBX stream's RXM-SFRBX frames (strings 1-4 of a frame, each
// passing its check), its times of day put on the day of GPS time `near` (s since 1980-01-06).
inline std::vector<mqcodec_geph> sfrbx_glonass_ephemerides(const std::vector<uint8_t> &b, double near) {
  std::vector<mqcodec_geph> out;
  orbilink::replay::SfrbxGlo glo;
  for (const orbilink::replay::SfrbxFrame &f : orbilink::replay::sfrbx_frames(b)) {
    orbilink::replay::GloStrings g;
    if (glo.add(f, b, &g) != orbilink::replay::SfrbxGlo::kComplete) continue;
    mqcodec_geph e{};
    orbilink::replay::glonass_times(g, near, &e);
    out.push_back(e);
  }
  return out;
}

// The epochs of a decoded RINEX observation file.
inline std::vector<RawEpoch> rinex_epochs(const rinex_test::Result &r) {
  std::vector<RawEpoch> out;
  for (const rinex_test::Epoch &e : r.epochs) {
    RawEpoch x;
    x.time = e.time;
    for (const rinex_test::Sat &s : e.sats) x.add(s.head, s.sig, MQCODEC_OBS_NSIG);
    out.push_back(x);
  }
  return out;
}

// Mean (ECEF) of a rover's own RTK-fixed solutions (quality 4) in a GGA solution file:
// latitude, longitude, height above the geoid and geoid separation; false when there is none.
inline bool fixed_mean(const std::string &gga_csv, double *ecef) {
  double llh[3];
  if (!orbilink::replay::gga_quality_mean(orbilink::replay::read_gga_solution(gga_csv), 4, llh)) return false;
  const double pos[3] = {llh[0] * M_PI / 180.0, llh[1] * M_PI / 180.0, llh[2]};
  pos2ecef(pos, ecef);
  return true;
}

// The receiver's own navigation solutions of a UBX capture (NAV-SOL, ECEF in whole centimetres,
// checksum-checked) by UTC second of the day; leap is GPS minus UTC in seconds.
inline std::map<long long, std::array<double, 3>> navsol_positions(const std::vector<uint8_t> &b, int leap) {
  std::map<long long, std::array<double, 3>> sol;
  for (size_t i = 0; i + 8 <= b.size();) {
    if (b[i] != 0xb5 || b[i + 1] != 0x62) {
      ++i;
      continue;
    }
    const size_t len = b[i + 4] | static_cast<size_t>(b[i + 5]) << 8;
    if (i + 8 + len > b.size()) break;
    uint8_t ca = 0, cb = 0;
    for (size_t k = i + 2; k < i + 6 + len; ++k) ca = static_cast<uint8_t>(ca + b[k]), cb = static_cast<uint8_t>(cb + ca);
    if (ca != b[i + 6 + len] || cb != b[i + 7 + len]) {
      ++i;
      continue;
    }
    if (b[i + 2] == 0x01 && b[i + 3] == 0x06 && len == 52) {
      auto i4 = [&](size_t o) {
        const uint8_t *q = &b[i + 6 + o];
        return static_cast<int32_t>(q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24);
      };
      const long long tow = static_cast<uint32_t>(i4(0)) / 1000;
      sol[((tow - leap) % 86400 + 86400) % 86400] = {i4(12) / 100.0, i4(16) / 100.0, i4(20) / 100.0};
    }
    i += 8 + len;
  }
  return sol;
}

// Mean of the NAV-SOL positions over the seconds the receiver's GGA rows (a CSV of UTC hhmmss,
// ..., quality in the sixth column) report RTK-fixed; false below min_rows matched rows.
inline bool navsol_fixed_mean(const std::map<long long, std::array<double, 3>> &sol, const std::string &gga_csv,
                              int min_rows, double *ecef) {
  double s[3] = {0, 0, 0};
  int n = 0;
  for (const orbilink::replay::GgaSolution &g : orbilink::replay::read_gga_solution(gga_csv)) {
    if (g.quality != 4) continue;
    auto it = sol.find(llround(g.utc_sod));
    if (it == sol.end()) continue;
    for (int k = 0; k < 3; ++k) s[k] += it->second[k];
    ++n;
  }
  if (n < std::max(min_rows, 1)) return false;
  for (int k = 0; k < 3; ++k) ecef[k] = s[k] / n;
  return true;
}

// Base epochs of an RTCM 3 capture by whole GPS second, and the station position (1005/1006)
// into `arp` (left as it is when the capture has none). Runs under the caller's ClockGuard.
inline std::map<long long, RawEpoch> rtcm3_epochs(const std::string &path, double *arp) {
  std::map<long long, RawEpoch> out;
  rtcm3_test::Decoder d;
  d.feed_capture(rtcm3_test::read_file(path));
  for (const rtcm3_test::Event &e : d.events) {
    if (e.kind == MQCODEC_KIND_STATION) memcpy(arp, e.sta.sta.arp, 3 * sizeof(double));
    if (e.kind != MQCODEC_KIND_OBS) continue;
    RawEpoch &r = out[static_cast<long long>(llround(e.obs.time.time + e.obs.time.sec))];
    r.time = e.obs.time;
    for (const rtcm3_test::SatCopy &s : e.obs.sats) r.add(s.sat, s.sig, MQCODEC_OBS_NSIG);
  }
  return out;
}

}  // namespace replay_inputs
