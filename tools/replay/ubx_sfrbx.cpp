#include "tools/replay/ubx_sfrbx.hpp"

#include <math.h>
#include <string.h>

#include "codec/common/bits.h"
#include "codec/common/navmsg.h"
#include "codec/common/time.h"

namespace orbilink::replay {
namespace {

constexpr uint8_t kSync0 = 0xB5, kSync1 = 0x62, kClassRxm = 0x02, kIdSfrbx = 0x13;
constexpr size_t kHead = 6, kSfrbxHead = 8;
constexpr int kGnssGps = 0, kGnssGlo = 6;
constexpr double kMoscowOffset = 10800.0;  // s, Moscow time ahead of UTC
constexpr double kDay = 86400.0;
constexpr double kGpsEpochUnix = 315964800.0;

bool checksum_ok(const uint8_t *f, size_t len) {
  uint8_t a = 0, b = 0;
  for (size_t i = 2; i < kHead + len; ++i) {
    a = static_cast<uint8_t>(a + f[i]);
    b = static_cast<uint8_t>(b + a);
  }
  return a == f[kHead + len] && b == f[kHead + len + 1];
}

// LNAV parity (IS-GPS-200 20.3.5): data bits d1..d24 of each parity bit D25..D30, as masks of
// the 24 data bits (d1 the most significant), and whether D29* (else D30*) of the previous word
// enters it.
constexpr uint32_t lnav_mask(std::initializer_list<int> bits) {
  uint32_t m = 0;
  for (int b : bits) m |= 1u << (24 - b);
  return m;
}
constexpr uint32_t kParityMask[6] = {
    lnav_mask({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}),
    lnav_mask({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}),
    lnav_mask({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}),
    lnav_mask({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}),
    lnav_mask({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}),
    lnav_mask({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}),
};
constexpr bool kParityD29[6] = {true, false, true, false, false, true};

int parity(uint32_t v) { return __builtin_popcount(v) & 1; }

// ICD bit k (1..85) of a GLONASS string held left-aligned in three words (bit 85 first).
int glo_bit(const uint32_t w[3], int k) {
  const int i = 85 - k;
  return static_cast<int>(w[i / 32] >> (31 - i % 32)) & 1;
}

// The 24 data bits of ten words into a 30-byte subframe buffer.
void pack_subframe(const uint32_t words[10], uint8_t out[30]) {
  for (int w = 0; w < 10; ++w) {
    const uint32_t d = (words[w] >> 6) & 0xFFFFFF;
    out[3 * w] = static_cast<uint8_t>(d >> 16);
    out[3 * w + 1] = static_cast<uint8_t>(d >> 8);
    out[3 * w + 2] = static_cast<uint8_t>(d);
  }
}

// The moment of Moscow seconds-of-day `sod` nearest to Moscow time `m` (both s).
double nearest_of_day(double sod, double m) {
  double t = floor(m / kDay) * kDay + sod;
  if (t < m - kDay / 2) t += kDay;
  if (t > m + kDay / 2) t -= kDay;
  return t;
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
      f.freq = b[i + kHead + 3];
      f.words = b[i + kHead + 4];
      if (len >= kSfrbxHead + 4u * static_cast<size_t>(f.words)) out.push_back(f);
    }
    i += kHead + len + 2;
  }
  return out;
}

std::vector<uint32_t> sfrbx_words(const SfrbxFrame &f, const std::vector<uint8_t> &ubx) {
  std::vector<uint32_t> w(static_cast<size_t>(f.words));
  if (!w.empty()) memcpy(w.data(), &ubx[f.offset + kHead + kSfrbxHead], 4 * w.size());
  return w;
}

bool gps_subframe_parity_ok(const uint32_t words[10]) {
  for (int k = 0; k < 10; ++k) {
    const uint32_t w = words[k];
    const int d29 = static_cast<int>(w >> 31) & 1, d30 = static_cast<int>(w >> 30) & 1;
    const uint32_t data = (w >> 6) & 0xFFFFFF;
    for (int j = 0; j < 6; ++j) {
      const int p = parity(data & kParityMask[j]) ^ (kParityD29[j] ? d29 : d30);
      if (p != static_cast<int>((w >> (5 - j)) & 1)) return false;
    }
  }
  return true;
}

bool glonass_string_ok(const uint32_t words[3]) {
  // Hamming code of bits 9..85 (GLONASS ICD 4.7): data bit k takes the k-th position of a
  // 7-bit Hamming word that is not a power of two; check bit j (1..7) covers the data bits
  // whose position has bit j - 1 set, check bit 8 the whole string.
  int syndrome[7];
  for (int j = 0; j < 7; ++j) syndrome[j] = glo_bit(words, j + 1);
  int all = 0;
  for (int k = 1; k <= 8; ++k) all ^= glo_bit(words, k);
  int position = 2;
  for (int k = 9; k <= 85; ++k) {
    ++position;
    while ((position & (position - 1)) == 0) ++position;
    const int b = glo_bit(words, k);
    all ^= b;
    for (int j = 0; j < 7; ++j)
      if ((position >> j) & 1) syndrome[j] ^= b;
  }
  // No error: every check holds. A single error would show as the overall check failing with
  // some syndrome bit set (correctable, but a replay takes no repaired data); anything else
  // fails as well.
  for (int s : syndrome)
    if (s != 0) return false;
  return all == 0;
}

bool SfrbxGps::add(const SfrbxFrame &f, const std::vector<uint8_t> &ubx, mqcodec_eph *eph, double *iono) {
  if (f.gnss != kGnssGps || f.words != 10 || f.sv < 1 || f.sv > 32) return false;
  const std::vector<uint32_t> words = sfrbx_words(f, ubx);
  if (!gps_subframe_parity_ok(words.data())) {
    ++broken_;
    return false;
  }
  uint8_t frame[30];
  pack_subframe(words.data(), frame);
  const int id = static_cast<int>(mqcodec_getbitu(frame, 43, 3));
  if (id == 4 && iono != nullptr) {
    mqcodec_eph scratch{};
    double ion[8] = {0};
    if (mqcodec_decode_frame(frame, &scratch, nullptr, ion, nullptr, nullptr) == 4 && ion[0] != 0.0)
      memcpy(iono, ion, sizeof ion);
  }
  if (id < 1 || id > 3) return false;
  Sat &s = sats_[f.sv];
  memcpy(s.sub[id - 1], frame, sizeof frame);
  s.have[id - 1] = true;
  if (!s.have[0] || !s.have[1] || !s.have[2]) return false;
  // One issue of data: IODC low 8 bits (subframe 1) = IODE of subframes 2 and 3.
  const uint32_t iodc8 = mqcodec_getbitu(s.sub[0], 168, 8);
  if (mqcodec_getbitu(s.sub[1], 48, 8) != iodc8 || mqcodec_getbitu(s.sub[2], 216, 8) != iodc8) return false;
  // The decoder takes subframe 3 only after 1 and 2 (it resolves the times there).
  mqcodec_eph e{};
  if (mqcodec_decode_frame(s.sub[0], &e, nullptr, nullptr, nullptr, nullptr) != 1 ||
      mqcodec_decode_frame(s.sub[1], &e, nullptr, nullptr, nullptr, nullptr) != 2 ||
      mqcodec_decode_frame(s.sub[2], &e, nullptr, nullptr, nullptr, nullptr) != 3)
    return false;
  e.sys = 1;
  e.prn = static_cast<uint16_t>(f.sv);
  if (s.given && s.iode == e.iode && s.iodc == e.iodc && s.toe == e.toe && s.toc == e.toc) return false;
  s.given = true;
  s.iode = e.iode;
  s.iodc = e.iodc;
  s.toe = e.toe;
  s.toc = e.toc;
  *eph = e;
  return true;
}

void glonass_times(const GloStrings &g, double near, mqcodec_geph *out) {
  *out = g.geph;
  mqcodec_time t{static_cast<int64_t>(floor(near + kGpsEpochUnix)), 0.0};
  const int leap = mqcodec_time_leaps(t);
  const double moscow = near - leap + kMoscowOffset;
  const double toe = nearest_of_day(900.0 * g.tb, moscow) - kMoscowOffset + leap;
  const double tf = nearest_of_day(g.tk, moscow) - kMoscowOffset + leap;
  out->toe = static_cast<uint32_t>(llround(toe + kGpsEpochUnix));
  out->t_frame = static_cast<uint32_t>(llround(tf + kGpsEpochUnix));
}

SfrbxGlo::Result SfrbxGlo::add(const SfrbxFrame &f, const std::vector<uint8_t> &ubx, GloStrings *out) {
  // svId 255: slot not yet known.
  if (f.gnss != kGnssGlo || f.words < 4 || f.sv < 1 || f.sv > 28) return kNothing;
  const std::vector<uint32_t> w = sfrbx_words(f, ubx);
  Sat &s = sats_[f.sv];
  if (w[3] != s.frame) s = Sat{w[3]};
  const bool ok = glonass_string_ok(w.data());
  if (!ok) {
    ++broken_strings_;
    if (s.done || s.broken) return kNothing;
    s.broken = true;  // strings come in order: this was one of 1-4, or spoils them
    return kBroken;
  }
  const int m = static_cast<int>(w[0] >> 27) & 0xF;  // string number, ICD bits 84..81
  // Strings of a frame come numbered up; a number not above the last one starts another frame
  // even where the receiver's frame id repeats (frames 1-5 of an unknown superframe).
  if (m <= s.last) s = Sat{w[3]};
  s.last = m;
  if (m < 1 || m > 4 || s.done || s.broken) return kNothing;
  uint8_t *str = s.strings[m - 1];
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 4; ++b) str[4 * k + b] = static_cast<uint8_t>(w[k] >> (24 - 8 * b));
  str[8] = static_cast<uint8_t>(w[2] >> 24);
  str[9] = static_cast<uint8_t>(w[2] >> 16);
  s.have[m - 1] = true;
  if (!s.have[0] || !s.have[1] || !s.have[2] || !s.have[3]) return kNothing;
  uint8_t buf[MQCODEC_GLOSTR_BYTES];
  for (int k = 0; k < 4; ++k) memcpy(buf + 10 * k, s.strings[k], 10);
  s.done = true;
  GloStrings g;
  if (decode_glostr(buf, &g.geph) != 1 || g.geph.prn != f.sv) return kInvalid;
  g.geph.channel = f.freq - 7;
  // Health: of the three Bn bits the decoder gives, users read the first (1: unhealthy); the
  // ephemeris messages carry that one bit.
  g.geph.health = (g.geph.health >> 2) & 1;
  g.tb = g.geph.iode;
  // tk: hours (5 bits), minutes (6), half minutes (1) from bit 9 of string 1.
  g.tk = 3600.0 * mqcodec_getbitu(buf, 9, 5) + 60.0 * mqcodec_getbitu(buf, 14, 6) + 30.0 * mqcodec_getbitu(buf, 20, 1);
  *out = g;
  return kComplete;
}

}  // namespace orbilink::replay
