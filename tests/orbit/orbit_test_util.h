// Helpers of the orbit tests: the broadcast ephemerides of a real capture decoded by the
// project's RTCM 3 reader, the receiver's own sky view (u-blox NAV-SAT, NMEA GSV) and position
// from the independent decode, and a textbook azimuth/elevation.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "codec/common/time.h"
#include "codec/records/nav_records.h"

namespace orbit_test {

struct Capture {
  std::vector<mqcodec_eph> eph;
  std::vector<mqcodec_geph> geph;
};

// Every ephemeris of the ZED-F9R capture (2025-04-11), in stream order.
inline Capture f9r_ephemerides() {
  const rtcm3_test::ClockGuard clock(2025, 4, 11);
  rtcm3_test::Decoder d;
  d.feed_capture(rtcm3_test::read_file(rtcm3_test::data_path("ublox-zed-f9r.log")));
  Capture c;
  for (const rtcm3_test::Event &e : d.events) {
    if (e.kind == MQCODEC_KIND_EPH_GPS || e.kind == MQCODEC_KIND_EPH_GAL || e.kind == MQCODEC_KIND_EPH_BDS ||
        e.kind == MQCODEC_KIND_EPH_QZS)
      c.eph.push_back(e.eph);
    if (e.kind == MQCODEC_KIND_EPH_GLO) c.geph.push_back(e.geph);
  }
  return c;
}

// One satellite as the receiver saw it.
struct SkySat {
  int sys = 0;      // engine system bit
  int prn = 0;      // GLONASS: slot
  double el = 0, az = 0;  // degrees
  int source = 0;   // NAV-SAT orbit source: 1 ephemeris, 2 almanac, others predicted; GSV copies it
};

// One receiver epoch: GPS time of week (from the raw NAV-SAT frame), position, satellites.
struct SkyEpoch {
  size_t offset = 0;
  double tow = 0;
  double rr[3] = {0, 0, 0};
  std::vector<SkySat> navsat;
  std::vector<SkySat> gsv;
};

inline int ubx_system(const std::string &name) {
  if (name == "GPS") return NVX_SYS_GPS;
  if (name == "Galileo") return NVX_SYS_GAL;
  if (name == "BeiDou") return NVX_SYS_CMP;
  if (name == "GLONASS") return NVX_SYS_GLO;
  if (name == "QZSS") return NVX_SYS_QZS;
  return 0;
}

// NMEA talker and satellite id to system and PRN (GLONASS ids 65..96 are slots 1..32).
inline bool nmea_satellite(const std::string &talker, int id, SkySat *s) {
  if (talker == "GP" && id >= 1 && id <= 32) *s = {NVX_SYS_GPS, id, 0, 0};
  else if (talker == "GL" && id >= 65 && id <= 96) *s = {NVX_SYS_GLO, id - 64, 0, 0};
  else if (talker == "GA" && id >= 1 && id <= 36) *s = {NVX_SYS_GAL, id, 0, 0};
  else if (talker == "GB" && id >= 1 && id <= 63) *s = {NVX_SYS_CMP, id, 0, 0};
  else if (talker == "GB" && id >= 201 && id <= 263) *s = {NVX_SYS_CMP, id - 200, 0, 0};
  else return false;
  return true;
}

// Epochs of the derived sky file (tests/data/orbit/ublox-zed-f9r.sky.txt). The time of week is
// read from the NAV-SAT frame itself (its first payload word, milliseconds); the position is
// the NAV-POSECEF before it; GSV satellites go to the nearest NAV-SAT epoch by byte offset.
inline std::vector<SkyEpoch> f9r_sky() {
  const std::vector<uint8_t> raw = rtcm3_test::read_file(rtcm3_test::data_path("ublox-zed-f9r.log"));
  std::ifstream in(std::string(ORBILINK_TEST_DATA_DIR) + "/orbit/ublox-zed-f9r.sky.txt");
  std::vector<SkyEpoch> epochs;
  std::vector<std::pair<size_t, SkySat>> gsv;
  double pos[3] = {0, 0, 0};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string kind;
    size_t off = 0;
    ss >> kind >> off;
    if (kind == "POS") {
      double cm[3];
      ss >> cm[0] >> cm[1] >> cm[2];
      for (int i = 0; i < 3; ++i) pos[i] = cm[i] * 0.01;
    } else if (kind == "SAT") {
      if (epochs.empty() || epochs.back().offset != off) {
        SkyEpoch e;
        e.offset = off;
        uint32_t itow = 0;
        if (off + 10 <= raw.size() && raw[off] == 0xB5 && raw[off + 1] == 0x62) memcpy(&itow, &raw[off + 6], 4);
        e.tow = itow * 1e-3;
        memcpy(e.rr, pos, sizeof pos);
        epochs.push_back(e);
      }
      std::string sysname;
      SkySat s;
      ss >> sysname >> s.prn >> s.el >> s.az >> s.source;
      s.sys = ubx_system(sysname);
      if (s.sys) epochs.back().navsat.push_back(s);
    } else if (kind == "GSV") {
      std::string talker, el, az;
      int id = 0;
      ss >> talker >> id >> el >> az;
      SkySat s;
      if (el.empty() || az.empty() || !nmea_satellite(talker, id, &s)) continue;
      s.el = atof(el.c_str());
      s.az = atof(az.c_str());
      gsv.push_back({off, s});
    }
  }
  for (const auto &[off, s] : gsv) {
    SkyEpoch *best = nullptr;
    for (SkyEpoch &e : epochs) {
      if (!best || fabs(double(e.offset) - double(off)) < fabs(double(best->offset) - double(off))) best = &e;
    }
    if (!best) continue;
    bool dup = false;
    for (const SkySat &g : best->gsv) dup |= g.sys == s.sys && g.prn == s.prn;
    if (dup) continue;
    SkySat t = s;
    for (const SkySat &n : best->navsat) {
      if (n.sys == s.sys && n.prn == s.prn) t.source = n.source;
    }
    best->gsv.push_back(t);
  }
  return epochs;
}

// Sets the list to one observation per satellite at t, each with a first-band code range of
// 22000 km (the satellite positions take their transmission time from it).
inline void code_epoch(obs *list, nvxlib_time t, const std::vector<int> &sats) {
  list->n = 0;
  for (int sat : sats) {
    obsd &o = list->data[list->n++];
    nvxlib_init_obsd(&o);
    o.time = t;
    o.sat = static_cast<uint8_t>(sat);
    o.bandidx[0] = 0;
    o.P[0] = 2.2e7;
    o.code[0] = 1;
  }
}

// Textbook topocentric azimuth and elevation (degrees) of rs seen from rr, WGS-84.
inline void azel_deg(const double *rr, const double *rs, double *az, double *el) {
  const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
  const double p = sqrt(rr[0] * rr[0] + rr[1] * rr[1]);
  double lat = atan2(rr[2], p * (1 - e2));
  for (int i = 0; i < 10; ++i) {
    const double N = a / sqrt(1 - e2 * sin(lat) * sin(lat));
    const double h = p / cos(lat) - N;
    lat = atan2(rr[2], p * (1 - e2 * N / (N + h)));
  }
  const double lon = atan2(rr[1], rr[0]);
  const double d[3] = {rs[0] - rr[0], rs[1] - rr[1], rs[2] - rr[2]};
  const double E = -sin(lon) * d[0] + cos(lon) * d[1];
  const double N = -sin(lat) * cos(lon) * d[0] - sin(lat) * sin(lon) * d[1] + cos(lat) * d[2];
  const double U = cos(lat) * cos(lon) * d[0] + cos(lat) * sin(lon) * d[1] + sin(lat) * d[2];
  *el = atan2(U, sqrt(E * E + N * N)) * 180.0 / M_PI;
  *az = atan2(E, N) * 180.0 / M_PI;
  if (*az < 0) *az += 360.0;
}

inline double angle_diff(double a, double b) {
  double d = fmod(a - b + 540.0, 360.0) - 180.0;
  return fabs(d);
}

}  // namespace orbit_test
