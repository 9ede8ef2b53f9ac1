// Reading of the recorded u-blox NEO-M8U log's raw IMU records (ESF-RAW): the shared frame
// collector, the Fletcher checksum and the ESF-RAW field layout written out here.
#pragma once

#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "codec/binary/ubx/frame_collector.hpp"

namespace esf_raw {

struct Raw {
  double acc[3] = {0, 0, 0};   // m/s^2, sensor axes
  double gyro[3] = {0, 0, 0};  // deg/s
  int have = 0;                // bit per component
};

inline std::string path(const char *name) { return std::string(ORBILINK_TEST_DATA_DIR) + "/ubx/" + name; }

inline std::vector<uint8_t> read_file(const std::string &p) {
  std::vector<uint8_t> out;
  FILE *f = fopen(p.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

// ESF-RAW (class 0x10, id 0x03): four reserved bytes, then blocks of a 32-bit word (24-bit
// signed value, 6-bit data type) and a 32-bit sensor time tag. Types: 16, 17, 18 accelerometer
// x, y, z (2^-10 m/s^2); 14, 13, 5 gyro x, y, z (2^-12 deg/s). Returns the frames decoded.
inline int decode(const std::vector<uint8_t> &bytes, std::map<uint32_t, Raw> *out) {
  size_t start = 0;
  while (start < bytes.size() && bytes[start] == '#') {
    while (start < bytes.size() && bytes[start] != '\n') ++start;
    ++start;
  }
  std::vector<uint8_t> buff(8200, 0);
  mqcodec_rawstruct s{};
  s.buff = buff.data();
  const mqcodec::detail::SyncFrame frame = {0xB5, 0x62, 8184, 8};
  int frames = 0;
  for (size_t i = start; i < bytes.size(); ++i) {
    if (mqcodec::detail::collect_frame(&s, bytes[i], frame) != mqcodec::detail::Collect::kComplete) continue;
    const uint8_t *b = s.buff;
    const int n = s.frame_len - 8;
    uint8_t ca = 0, cb = 0;
    for (int k = 2; k < 6 + n; ++k) {
      ca = static_cast<uint8_t>(ca + b[k]);
      cb = static_cast<uint8_t>(cb + ca);
    }
    if (ca != b[6 + n] || cb != b[7 + n]) continue;
    mqcodec::detail::restart_hunt(&s);
    if (b[2] != 0x10 || b[3] != 0x03) continue;
    ++frames;
    for (int k = 4; k + 8 <= n; k += 8) {
      const uint8_t *p = b + 6 + k;
      const uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
      const uint32_t tag = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
      int32_t v = static_cast<int32_t>(word & 0xFFFFFF);
      if (v & 0x800000) v -= 0x1000000;
      const int type = (word >> 24) & 0x3F;
      Raw &r = (*out)[tag];
      switch (type) {
        case 16: case 17: case 18:
          r.acc[type - 16] = v / 1024.0;
          r.have |= 1 << (type - 16);
          break;
        case 14: r.gyro[0] = v / 4096.0; r.have |= 8; break;
        case 13: r.gyro[1] = v / 4096.0; r.have |= 16; break;
        case 5: r.gyro[2] = v / 4096.0; r.have |= 32; break;
        default: break;
      }
    }
  }
  return frames;
}

}  // namespace esf_raw
