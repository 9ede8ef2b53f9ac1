// NovAtel OEM3 frames (sync AA 44 11, XOR checksum): GPS ephemeris subframes, ionosphere and
// UTC parameters, and the full and compressed range logs.
#include <math.h>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/logs.hpp"
#include "codec/binary/novatel/ranges.hpp"
#include "codec/common/satellite.h"

namespace {

using namespace mqcodec::novatel;

// Collects a frame byte by byte in the state's buffer until its declared length is reached, checks
// its XOR and runs the log its id selects. The log functions read from the start of the frame, so
// their offsets include the 12 header bytes, and each first requires an exact frame length. Both
// range layouts are unpacked into one common entry form and then stored by the same code. Entries
// are compared with the previous epoch's time, which moves on only after a whole range log is
// stored.
constexpr int kHead = 12, kLengthAt = 8, kIdAt = 4;
constexpr int kFullEntry = 44, kCmpEntry = 20;
// GPS L1 and L2 wavelengths (m) of the compressed log's phase unwrapping.
constexpr double kLamL1 = 0.1902936727984, kLamL2 = 0.2442102134246;

// Codes other than 1 and 2 all count as GPS, including those with no system of their own here.
int system_of(uint32_t v) {
  return v == 1 ? MQCODEC_SYS_GLO : v == 2 ? MQCODEC_SYS_SBS : MQCODEC_SYS_GPS;
}

// Common form of both range layouts. adr keeps the log's sign and store negates it; f comes from a
// single bit, so it is 0 or 1 and can index the signals directly.
struct Oem3Entry {
  int prn, sys, f;
  double pr, adr, dop, cn0, lock;
  bool phase;
};

Oem3Entry full_entry(const uint8_t *p) {
  const uint32_t st = le<uint32_t>(p + 40);
  return {static_cast<int>(le<uint32_t>(p)), system_of((st >> 15) & 7u), static_cast<int>((st >> 20) & 1u),
          le<double>(p + 4), le<double>(p + 16), le<float>(p + 28), le<float>(p + 32),
          le<float>(p + 36), ((st >> 10) & 1u) != 0};
}

Oem3Entry compressed_entry(const uint8_t *p) {
  const uint32_t w1 = le<uint32_t>(p), w2 = le<uint32_t>(p + 4), w3 = le<uint32_t>(p + 8);
  const uint32_t w4 = le<uint32_t>(p + 12), w5 = le<uint32_t>(p + 16);
  // The Doppler fills the upper 28 bits of w3, and the low four belong to the pseudorange. The
  // signed shift keeps negative values: 0xFFFFFF00 becomes -16, which is -0.0625 after the
  // division by 256.
  const int32_t dop = static_cast<int32_t>(w3 & 0xFFFFFFF0u) >> 4;
  // The pseudorange has 36 bits, the low four of w3 above all of w4, in units of 1/128: a nibble
  // of 1 with w4 at 0 gives 33554432. The signal strength has five bits with an offset of 20, so
  // it spans 20 to 51.
  return {static_cast<int>(w1 & 0x3Fu), system_of((w5 >> 23) & 7u), static_cast<int>((w5 >> 28) & 1u),
          (static_cast<double>(w3 & 0xFu) * 4294967296.0 + w4) / 128.0,
          static_cast<int32_t>(w2) / 256.0, dop / 256.0,
          static_cast<double>((w1 >> 6) & 0x1Fu) + 20.0, ((w1 >> 11) & 0x1FFFFFu) / 32.0,
          ((w5 >> 18) & 1u) != 0};
}

// One entry into the epoch; an entry left out is counted by its reason.
void store(mqcodec_rawstruct *s, const Oem3Entry &e, bool compressed) {
  const int sat = mqcodec_satno(e.sys, e.prn);
  if (sat == 0) return mqcodec::detail::count_drop(s, MQCODEC_DROP_SATELLITE);
  Work &w = work(s);
  const bool first = w.last_obs.time == 0 && w.last_obs.sec == 0.0;
  // Runs before a place in the epoch is sought, so it also runs for an entry that then finds no
  // room.
  const int slip = lock_slip(s, sat, e.f, e.lock, e.phase, mqcodec_timediff(w.time, w.last_obs),
                             first, true, true);
  const int idx = obs_satellite(s, w.time, e.prn, e.sys);
  if (idx < 0) return mqcodec::detail::count_drop(s, MQCODEC_DROP_CAPACITY);
  gnss_obs_per_sat &es = s->obs->sat[idx];
  gnss_obs_per_sig &g = es.sig[e.f];
  int freq = 0;
  g.code = static_cast<uint8_t>(mqcodec_obs2code(e.f == 0 ? "1C" : "2P", &freq));
  g.pr = e.pr;
  if (compressed) {
    double lam = e.f == 0 ? kLamL1 : kLamL2;
    // GLONASS satellites transmit on different frequencies, so the fixed GPS wavelengths do not
    // fit them.
    if (e.sys == MQCODEC_SYS_GLO) lam = signal_wavelength(s, sat, e.sys, g.code, e.f);
    // The logged phase is a 32-bit count of 1/256 cycle and repeats every 16777216 cycles; the
    // pseudorange and the wavelength serve to restore the lost rollovers.
    g.cp = unwrap_phase(-e.adr, e.pr, lam);
    // Quarter units: 45 is stored as 180, and the largest compressed value, 51, as 204, which fits
    // the byte.
    g.snr = static_cast<uint8_t>(round(4.0 * e.cn0));
  } else {
    g.cp = -e.adr;
    g.snr = snr_byte(e.cn0);
  }
  g.dop = e.dop;
  g.lli = static_cast<uint8_t>(slip | (e.phase ? 0 : MQCODEC_LLI_HALFCYC));
  // The full log carries the lock time as a double: one beyond 32 bits is held at the largest.
  g.lock = !(e.lock > 0.0) ? 0u : e.lock >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(e.lock);
  g.track_status = MQCODEC_TRACK_LOCKED;
  // Entries for both frequencies of a satellite add up in one mask: bit 0 and bit 1 together give
  // 3.
  es.sig_mask = static_cast<uint16_t>(es.sig_mask | (1u << e.f));
}

int32_t ranges(LogCtx &c, bool compressed) {
  mqcodec_rawstruct *s = c.s;
  const uint8_t *b = s->buff;
  int n = 0, week = 0;
  double sow = 0.0;
  if (compressed) {
    n = le<uint16_t>(b + 12);
    week = mqcodec_adjgpsweek(le<uint16_t>(b + 14), s->leapsec);
    sow = le<uint32_t>(b + 16) * 0.01;
  } else {
    week = mqcodec_adjgpsweek(static_cast<int>(le<uint32_t>(b + 12)), s->leapsec);
    sow = le<double>(b + 16);
    n = le<int32_t>(b + 24);
  }
  Work &w = work(s);
  w.time = mqcodec_gpst2time(week, sow);
  const int first = compressed ? 24 : 32;
  const int entry = compressed ? kCmpEntry : kFullEntry;
  // The length must match exactly: ten full entries need 32 + 440 = 472 bytes, ten compressed ones
  // 24 + 200 = 224. The 64-bit product keeps a huge count from wrapping into a match.
  if (n < 0 || s->frame_len != first + static_cast<int64_t>(entry) * n) return MQCODEC_ERR_LENGTH;
  epoch_at(s->obs, w.time);
  for (int i = 0; i < n; ++i) {
    const uint8_t *p = b + first + entry * i;
    store(s, compressed ? compressed_entry(p) : full_entry(p), compressed);
  }
  // Set after the loop; inside it, later entries would see no time elapsed since the previous
  // epoch.
  w.last_obs = w.time;
  return c.kind;
}

int32_t full(LogCtx &c) { return ranges(c, false); }
int32_t compressed(LogCtx &c) { return ranges(c, true); }

int32_t ephemeris(LogCtx &c) {
  if (c.s->frame_len != 108) return MQCODEC_ERR_LENGTH;
  // The PRN is at byte 12 and the three subframes fill bytes 16 to 105 of the 108.
  return log_gps_subframes(c, 12, 16);
}

int32_t iono(LogCtx &c) {
  if (c.s->frame_len != 76) return MQCODEC_ERR_LENGTH;
  memcpy(nav_record(c.s), c.b + 12, 8 * sizeof(double));
  return c.kind;
}

int32_t utc(LogCtx &c) {
  if (c.s->frame_len != 52) return MQCODEC_ERR_LENGTH;
  const uint8_t *b = c.b;
  const int week = mqcodec_adjgpsweek(static_cast<int>(le<uint32_t>(b + 32)), c.s->leapsec);
  // Tested before the record is written, so a refused week leaves the earlier parameters in place.
  if (week < 1) return MQCODEC_ERR_CONTENT;
  auto *u = static_cast<double *>(nav_record(c.s));
  u[0] = le<double>(b + 12);
  u[1] = le<double>(b + 20);
  u[2] = le<uint32_t>(b + 28);
  u[3] = week;
  u[4] = le<int32_t>(b + 40);
  return c.kind;
}

// Frame lengths are checked by each log (they must match exactly).
constexpr LogRow kLogs[] = {
    {14, 102, 102, 0, ephemeris},
    {16, 115, 115, 0, iono},
    {17, 110, 110, 0, utc},
    {32, 101, 101, 0, full},
    {65, 101, 101, 0, compressed},
};

int32_t decode_frame(mqcodec_rawstruct *s, int held) {
  uint8_t x = 0;
  // The frame's own checksum byte is included, so an intact frame gives zero: 0x12 ^ 0x34 ^ 0x26 =
  // 0.
  for (int i = 0; i < held; ++i) x = static_cast<uint8_t>(x ^ s->buff[i]);
  if (x != 0) return MQCODEC_ERR_CRC;
  const uint32_t id = le<uint32_t>(s->buff + kIdAt);
  // Table ids have 16 bits. Without this test id 65552 would be cut to 16 and decoded as the
  // ionosphere log.
  if (id > 0xFFFFu) return MQCODEC_MORE;
  return dispatch(s, kLogs, sizeof kLogs / sizeof kLogs[0], static_cast<uint16_t>(id), s->buff,
                  Clear::kNone);
}

}  // namespace

int32_t mqcodec_input_oem3(mqcodec_rawstruct *s, uint8_t byte) {
  if (s == nullptr || s->buff == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  const auto oem3_sync = [](const uint8_t *h) {
    return h[0] == kSync1 && h[1] == kSync2 && h[2] == kSyncOem3;
  };
  if (hunt_sync(s, byte, oem3_sync)) return MQCODEC_MORE;
  uint8_t *b = s->buff;
  b[s->frame_pos++] = byte;
  if (s->frame_pos == kHead) {
    const uint32_t len = le<uint32_t>(b + kLengthAt);
    if (len > MQCODEC_FRAME_BYTES) {
      s->frame_pos = 0;
      return counted(s, MQCODEC_ERR_UNKNOWN_MSG);
    }
    s->frame_len = static_cast<int32_t>(len);
  }
  // Both tests are needed: before the twelfth byte, frame_len may still hold the previous frame's
  // length.
  if (s->frame_pos < kHead || s->frame_pos < s->frame_len) return MQCODEC_MORE;
  const int held = s->frame_pos;
  s->frame_pos = 0;
  return counted(s, decode_frame(s, held));
}
