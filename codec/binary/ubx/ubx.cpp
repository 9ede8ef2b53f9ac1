// u-blox UBX reader (u-blox 8 / M8 and F9 receiver description: frame structure, checksum,
// UBX-RXM-RAWX and UBX-RXM-SFRBX).
#include "codec/binary/ubx/ubx.h"

#include <string.h>

#include "codec/binary/msm_signals.hpp"
#include "codec/binary/ubx/frame_collector.hpp"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"

namespace {

constexpr uint8_t kSync1 = 0xB5, kSync2 = 0x62;
constexpr uint8_t kClassRxm = 0x02, kIdSfrbx = 0x13, kIdRawx = 0x15;
constexpr int kHeaderBytes = 6;          // sync, class, id, length
constexpr mqcodec::detail::SyncFrame kFrame = {kSync1, kSync2, 8184, 8};  // 8 + 8184 bytes fit
constexpr int kRawxHead = 16, kRawxMeas = 32;
constexpr int kRefused = MQCODEC_ERR_UNKNOWN_MSG;

// Tracking-status bits of a RAWX measurement.
constexpr uint8_t kPrValid = 0x01, kCpValid = 0x02, kHalfResolved = 0x04, kHalfSubtracted = 0x08;
// Half-cycle memory byte of a satellite's slot: the last half-cycle-subtracted bit, and a
// mark that the slot's phase has been seen (before that there is nothing to compare with).
constexpr uint8_t kMemoHalf = 0x01, kMemoSeen = 0x02;

// The reader's working fields, overlaid on the state's reader work area.
struct Work {
  uint32_t failures;
  uint32_t pad_;
  mqcodec_time time;  // time of the last RAWX message
};
static_assert(sizeof(Work) <= sizeof(mqcodec_rawstruct::reader_work), "reader work area");

Work &work(mqcodec_rawstruct *s) { return *reinterpret_cast<Work *>(s->reader_work); }

// gnssId of the UBX protocol -> system code and PRN offset; 4 (IMES) and above 6 refused.
struct Gnss {
  int sys;
  int prn_offset;
};
constexpr Gnss kGnss[7] = {
    {MQCODEC_SYS_GPS, 0}, {MQCODEC_SYS_SBS, 0}, {MQCODEC_SYS_GAL, 0}, {MQCODEC_SYS_CMP, 0},
    {MQCODEC_SYS_NONE, 0}, {MQCODEC_SYS_QZS, 192}, {MQCODEC_SYS_GLO, 0}};

// RAWX signal identifiers (gnssId, sigId) -> observation code (u-blox F9 interface
// description, "GNSS signal identifiers"; RINEX 3 codes). M8 receivers send sigId 0 only.
struct SignalId {
  uint8_t gnss;
  uint8_t sig;
  char text[3];
};
constexpr SignalId kSignals[] = {
    {0, 0, "1C"}, {0, 3, "2L"}, {0, 4, "2S"}, {0, 6, "5I"}, {0, 7, "5Q"},  // GPS
    {1, 0, "1C"},                                                          // SBAS
    {2, 0, "1C"}, {2, 1, "1B"}, {2, 3, "5I"}, {2, 4, "5Q"}, {2, 5, "7I"}, {2, 6, "7Q"},
    {2, 8, "6B"}, {2, 9, "6C"},                                            // Galileo
    {3, 0, "2I"}, {3, 1, "2I"}, {3, 2, "7I"}, {3, 3, "7I"}, {3, 4, "6I"}, {3, 10, "6I"},
    {3, 5, "1P"}, {3, 6, "1D"}, {3, 7, "5P"}, {3, 8, "5D"},                // BeiDou
    {5, 0, "1C"}, {5, 1, "1Z"}, {5, 4, "2S"}, {5, 5, "2L"}, {5, 8, "5I"}, {5, 9, "5Q"},  // QZSS
    {6, 0, "1C"}, {6, 2, "2C"},                                            // GLONASS
};

const char *signal_text(uint8_t gnss, uint8_t sig) {
  for (const SignalId &s : kSignals)
    if (s.gnss == gnss && s.sig == sig) return s.text;
  return nullptr;
}

template <typename T>
T le(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);  // the library targets little-endian machines only
  return v;
}

// 8-bit Fletcher checksum over class, id, length and payload.
bool checksum_ok(const uint8_t *frame, int len) {
  uint8_t a = 0, b = 0;
  for (int i = 2; i < len - 2; ++i) {
    a = static_cast<uint8_t>(a + frame[i]);
    b = static_cast<uint8_t>(b + a);
  }
  return a == frame[len - 2] && b == frame[len - 1];
}

int refuse(mqcodec_rawstruct *s) {
  ++work(s).failures;
  return kRefused;
}

// Codec satellite number of a gnssId and svId, 0 when not accepted.
int ubx_satellite(uint8_t gnss, uint8_t sv, int *sys) {
  if (gnss >= 7 || kGnss[gnss].sys == MQCODEC_SYS_NONE) return 0;
  *sys = kGnss[gnss].sys;
  return mqcodec_satno(*sys, kGnss[gnss].prn_offset + sv);
}

// The epoch's entry of a satellite, added at the end when new; null when no entry with signal
// storage is left.
gnss_obs_per_sat *satellite_entry(nvxlib_gnss_obs *obs, int n, int sys, int prn, int limit) {
  const int sysid = mqcodec_sysid(sys);
  for (int i = 0; i < n; ++i)
    if (obs->sat[i].sys == sysid && obs->sat[i].prn == prn) return &obs->sat[i];
  if (n >= limit || obs->sat[n].sig == nullptr) return nullptr;
  gnss_obs_per_sat &e = obs->sat[n];
  mqcodec::detail::reset_obs_entry(e);
  e.sys = static_cast<uint8_t>(sysid);
  e.prn = static_cast<uint8_t>(prn);
  return &e;
}

// One RAWX measurement into its satellite's slot; n is the number of entries in use. A
// measurement left out is counted by its reason.
void store_measurement(mqcodec_rawstruct *s, const uint8_t *m, int *n, int limit) {
  using mqcodec::detail::count_drop;
  const uint8_t gnss = m[20], sv = m[21];
  if (gnss >= 7 || kGnss[gnss].sys == MQCODEC_SYS_NONE) return count_drop(s, MQCODEC_DROP_SIGNAL);
  int sys = 0;
  const int sat = ubx_satellite(gnss, sv, &sys);
  if (sat == 0) return count_drop(s, MQCODEC_DROP_SATELLITE);
  const char *text = signal_text(gnss, m[22]);
  if (text == nullptr) return count_drop(s, MQCODEC_DROP_SIGNAL);
  int freq = 0;
  const int code = mqcodec_obs2code(text, &freq);
  const int slot = mqcodec::rtcm3::signal_band(sys, text, freq) - 1;
  if (code == 0 || slot < 0 || slot >= MQCODEC_OBS_NSIG) return count_drop(s, MQCODEC_DROP_SIGNAL);
  int prn = 0;
  mqcodec_satsys(sat, &prn);
  nvxlib_gnss_obs *obs = s->obs;
  const int before = *n;
  gnss_obs_per_sat *e = satellite_entry(obs, *n, sys, prn, limit);
  if (e == nullptr) return count_drop(s, MQCODEC_DROP_CAPACITY);
  if (e == &obs->sat[before]) ++*n;
  gnss_obs_per_sig &g = e->sig[slot];
  // A second signal of the same band (E1 B beside E1 C) has no slot left.
  if (g.code != 0) return count_drop(s, MQCODEC_DROP_CAPACITY);

  const uint8_t trk = m[30];
  const uint16_t lock_ms = le<uint16_t>(m + 24);
  const double cp = le<double>(m + 8);
  const bool cp_ok = (trk & kCpValid) && cp != -0.5 && (m[28] & 0x0E) <= 5;
  g.pr = (trk & kPrValid) ? le<double>(m) : 0.0;
  g.cp = cp_ok ? cp : 0.0;
  g.dop = le<float>(m + 16);
  g.code = static_cast<uint8_t>(code);
  g.snr = static_cast<uint8_t>(m[26] < 64 ? m[26] * 4u : 255u);  // 0.25 dB-Hz, saturated
  g.lli = 0;
  g.lock = lock_ms;
  g.pr_std = m[27] & 0x0F;
  g.cp_std = m[28] & 0x0F;
  g.track_status = MQCODEC_TRACK_LOCKED;
  e->sig_mask = static_cast<uint16_t>(e->sig_mask | (1u << slot));
  if (sys == MQCODEC_SYS_GLO && m[23] <= 13) e->glo_frq = static_cast<uint8_t>(m[23] + 1);

  if (g.cp != 0.0) {
    // Lock memory per satellite and slot: 8 floats (tab32) and 8 bytes (tab8) a satellite.
    float *last_lock = reinterpret_cast<float *>(s->sat_tab32) + (sat - 1) * MQCODEC_OBS_NSIG + slot;
    uint8_t *memo = s->sat_tab8 + (sat - 1) * MQCODEC_OBS_NSIG + slot;
    const uint8_t half = (trk & kHalfSubtracted) ? kMemoHalf : 0;
    // The half-cycle bit is compared only with one seen before: a first sighting is no slip.
    const bool half_changed = (*memo & kMemoSeen) != 0 && half != (*memo & kMemoHalf);
    const bool slip = lock_ms == 0 || lock_ms < *last_lock || half_changed;
    g.lli = static_cast<uint8_t>((slip ? MQCODEC_LLI_SLIP : 0) |
                                 ((trk & kHalfResolved) ? 0 : MQCODEC_LLI_HALFCYC));
    *last_lock = lock_ms;
    *memo = static_cast<uint8_t>(kMemoSeen | half);
  }
}

int32_t decode_rawx(mqcodec_rawstruct *s) {
  if (mqcodec_raw_dynamic_malloc(s, MQCODEC_KIND_OBS) != 0) return MQCODEC_ERR_ALLOC;
  const uint8_t *p = s->buff + kHeaderBytes;
  const int nmeas = p[11];
  const int week = le<uint16_t>(p + 8);
  if (nmeas == 0 || s->frame_len < kRawxMeas * nmeas + 24 || week == 0) return refuse(s);
  const mqcodec_time t = mqcodec_gpst2time(week, le<double>(p));
  nvxlib_gnss_obs *obs = s->obs;
  // Every measurement of the frame is read; the epoch holds `maxsat` satellite entries.
  const int limit = s->maxsat < int{MQCODEC_MAXSAT_ALL} ? int{s->maxsat} : int{MQCODEC_MAXSAT_ALL};
  int n = 0;
  for (int i = 0; i < nmeas; ++i) store_measurement(s, p + kRawxHead + kRawxMeas * i, &n, limit);
  obs->time = t;
  obs->nsat = static_cast<uint16_t>(n);
  work(s).time = t;
  return MQCODEC_KIND_OBS;
}

int32_t decode_sfrbx(mqcodec_rawstruct *s) {
  if (mqcodec_raw_dynamic_malloc(s, MQCODEC_KIND_EPH_GLO) != 0) return MQCODEC_ERR_ALLOC;
  if (s->frame_len < kHeaderBytes + 2 + 2) return refuse(s);
  int sys = 0;
  return ubx_satellite(s->buff[kHeaderBytes], s->buff[kHeaderBytes + 1], &sys) != 0 ? 0 : refuse(s);
}

int32_t decode_frame(mqcodec_rawstruct *s) {
  const uint8_t *b = s->buff;
  if (b[3] != kIdRawx && b[3] != kIdSfrbx) return refuse(s);
  if (!checksum_ok(b, s->frame_len)) return refuse(s);
  if (b[2] != kClassRxm) return refuse(s);
  return b[3] == kIdRawx ? decode_rawx(s) : decode_sfrbx(s);
}

}  // namespace

int32_t mqcodec_input_ubx(mqcodec_rawstruct *s, uint8_t byte) {
  using mqcodec::detail::Collect;
  if (s == nullptr || s->buff == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  switch (mqcodec::detail::collect_frame(s, byte, kFrame)) {
    case Collect::kMore: return MQCODEC_MORE;
    case Collect::kTooLong: return refuse(s);
    case Collect::kComplete: break;
  }
  const int32_t r = decode_frame(s);
  mqcodec::detail::restart_hunt(s);
  return r;
}

int32_t mqcodec_ubx_failures(const mqcodec_rawstruct *s) {
  return s != nullptr ? static_cast<int32_t>(reinterpret_cast<const Work *>(s->reader_work)->failures) : 0;
}
