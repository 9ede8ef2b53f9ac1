#include "tools/replay/ubx_sfrbx.hpp"

#include <string.h>

#include "codec/common/navmsg.h"

namespace orbilink::replay {
namespace {

constexpr uint8_t kSync0 = 0xB5, kSync1 = 0x62, kClassRxm = 0x02, kIdSfrbx = 0x13;
constexpr size_t kHead = 6, kSfrbxHead = 8;

bool checksum_ok(const uint8_t *f, size_t len) {
  uint8_t a = 0, b = 0;
  for (size_t i = 2; i < kHead + len; ++i) {
    a = static_cast<uint8_t>(a + f[i]);
    b = static_cast<uint8_t>(b + a);
  }
  return a == f[kHead + len] && b == f[kHead + len + 1];
}

}  // namespace

std::vector<SfrbxFrame> sfrbx_frames(const std::vector<uint8_t> &b) {
  std::vector<SfrbxFrame> out;
  for (size_t i = 0; i + kHead + 2 <= b.size();) {
    if (b[i] != kSync0 || b[i + 1] != kSync1) {
      ++i;
      continue;
    }
    const size_t len = b[i + 4] | (size_t{b[i + 5]} << 8);
    if (i + kHead + len + 2 > b.size() || !checksum_ok(&b[i], len)) {
      ++i;
      continue;
    }
    if (b[i + 2] == kClassRxm && b[i + 3] == kIdSfrbx && len >= kSfrbxHead) {
      SfrbxFrame f;
      f.offset = i;
      f.length = kHead + len + 2;
      f.gnss = b[i + kHead];
      f.sv = b[i + kHead + 1];
      f.words = b[i + kHead + 4];
      if (len >= kSfrbxHead + 4u * static_cast<size_t>(f.words)) out.push_back(f);
    }
    i += kHead + len + 2;
  }
  return out;
}

bool SfrbxGps::add(const SfrbxFrame &f, const std::vector<uint8_t> &ubx, mqcodec_eph *eph, double *iono) {
  if (f.gnss != 0 || f.words != 10 || f.sv < 1 || f.sv > 32) return false;
  const uint8_t *p = &ubx[f.offset + kHead + kSfrbxHead];
  uint8_t frame[30];
  for (int w = 0; w < 10; ++w) {
    uint32_t word;
    memcpy(&word, p + 4 * w, 4);
    const uint32_t d = (word >> 6) & 0xFFFFFF;
    frame[3 * w] = static_cast<uint8_t>(d >> 16);
    frame[3 * w + 1] = static_cast<uint8_t>(d >> 8);
    frame[3 * w + 2] = static_cast<uint8_t>(d);
  }
  auto &[e, have] = partial_[f.sv];
  double ion[8] = {0};
  const int id = mqcodec_decode_frame(frame, &e, nullptr, ion, nullptr, nullptr);
  if (id == 4 && ion[0] != 0.0 && iono != nullptr) memcpy(iono, ion, sizeof ion);
  if (id < 1 || id > 3) return false;
  // Subframes 1, 2, 3 of one frame in their order: subframe 3 turns the seconds of week of
  // subframe 1 into times, so an issue is complete only when it closes a run begun by 1.
  if (id == 1) have = 0;
  have |= 1 << id;
  if (id != 3 || have != 0xE || e.iode != (e.iodc & 0xFF)) return false;
  e.sys = 1;
  e.prn = static_cast<uint16_t>(f.sv);
  *eph = e;
  have = 0;
  return true;
}

}  // namespace orbilink::replay
