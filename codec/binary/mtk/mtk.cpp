// MTK binary raw-measurement reader: frames 04 24, id, length, payload, XOR checksum, AA 44;
// message 4001 carries one epoch of measurements, 32 bytes each.
#include <math.h>
#include <string.h>

#include "codec/binary/ubx/frame_collector.hpp"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"

namespace {

constexpr uint8_t kSync1 = 0x04, kSync2 = 0x24, kEnd1 = 0xAA, kEnd2 = 0x44;
constexpr int kHeaderBytes = 6;
constexpr mqcodec::detail::SyncFrame kFrame = {kSync1, kSync2, 8183, 9};
constexpr int kMsgRaw = 4001;
constexpr int kEntryAt = 22, kEntryBytes = 32;
constexpr int kMaxSat = 64;
constexpr uint16_t kLockThreshold = 0x3000;
constexpr double kClight = 299792458.0;
constexpr double kMaxRange = 1e10;

// The reader's working fields, overlaid on the state's reader work area.
struct Work {
  mqcodec_time time;      // current message time
  mqcodec_time last_obs;  // time of the last message 4001
};
static_assert(sizeof(Work) <= sizeof(mqcodec_rawstruct::reader_work), "reader work area");

Work &work(mqcodec_rawstruct *s) { return *reinterpret_cast<Work *>(s->reader_work); }

// Signal byte -> system, slot and observation code; cycles per millisecond of clock shift.
struct Signal {
  uint8_t id;
  int sys;
  int slot;
  char text[3];
  double cycles_per_ms;  // carrier frequency / 1000
};
constexpr Signal kSignals[] = {
    {0x00, MQCODEC_SYS_GPS, 0, "1C", 1575420.0}, {0x01, MQCODEC_SYS_GPS, 2, "5Q", 1176450.0},
    {0x10, MQCODEC_SYS_GLO, 0, "1C", 1575420.0}, {0x20, MQCODEC_SYS_CMP, 0, "2I", 1561098.0},
    {0x21, MQCODEC_SYS_CMP, 4, "5X", 1176450.0}, {0x30, MQCODEC_SYS_GAL, 0, "1A", 1575420.0},
    {0x31, MQCODEC_SYS_GAL, 1, "5Q", 1176450.0}, {0x40, MQCODEC_SYS_QZS, 0, "1C", 1575420.0},
    {0x41, MQCODEC_SYS_QZS, 2, "5Q", 1176450.0},
};
// SBAS entries (0x50..0x5F) carry the GPS L1 C/A signal.
constexpr Signal kSbas = {0x50, MQCODEC_SYS_SBS, 0, "1C", 1575420.0};

const Signal *find_signal(uint8_t id) {
  if ((id & 0xF0) == 0x50) return &kSbas;
  for (const Signal &s : kSignals)
    if (s.id == id) return &s;
  return nullptr;
}

template <typename T>
T le(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Whole milliseconds that move the message time to the nearest whole second (clock alignment).
int alignment_ms(mqcodec_time t) {
  const mqcodec_time half = mqcodec_timeadd(t, 0.5);
  const double m = 1000.0 * half.sec;
  return static_cast<int>(floor(m - 499.5));
}

// One entry into the epoch; an entry left out is counted by its reason (a range outside the
// receiver's span counts as a signal the reader does not take).
void store_entry(mqcodec_rawstruct *s, const uint8_t *e, int w, bool adjust) {
  using mqcodec::detail::count_drop;
  const Signal *sig = find_signal(e[0]);
  if (sig == nullptr) return count_drop(s, MQCODEC_DROP_SIGNAL);
  const int sat = mqcodec_satno(sig->sys, e[1]);
  double pr = le<double>(e + 8);
  if (sat < 1 || sat > MQCODEC_MAXSAT) return count_drop(s, MQCODEC_DROP_SATELLITE);
  if (!(pr >= 0.0 && pr <= kMaxRange)) return count_drop(s, MQCODEC_DROP_SIGNAL);
  double cp = le<double>(e + 16);
  if (sig->sys == MQCODEC_SYS_GLO && e[1] >= 1 && e[1] <= MQCODEC_GLO_SLOTS) {
    mqcodec_glo_slot &slot = s->glo_slots[e[1] - 1];
    if (slot.sat != sat) slot.channel = static_cast<int>(e[2]) - 7;
  }
  if (adjust) {
    pr -= w * kClight * 1e-3;
    cp += w * sig->cycles_per_ms;
  }
  nvxlib_gnss_obs *obs = s->obs;
  const int sysid = mqcodec_sysid(sig->sys);
  const int limit = s->maxsat < kMaxSat ? s->maxsat : kMaxSat;
  int i = 0;
  while (i < obs->nsat && !(obs->sat[i].sys == sysid && obs->sat[i].prn == e[1])) ++i;
  if (i == obs->nsat) {
    if (i >= limit || obs->sat[i].sig == nullptr) return count_drop(s, MQCODEC_DROP_CAPACITY);
    mqcodec::detail::reset_obs_entry(obs->sat[i]);
    obs->sat[i].sys = static_cast<uint8_t>(sysid);
    obs->sat[i].prn = e[1];
    ++obs->nsat;
  }
  gnss_obs_per_sat &entry = obs->sat[i];
  if (sig->sys == MQCODEC_SYS_GLO && e[2] <= 14) entry.glo_frq = static_cast<uint8_t>(e[2] + 1);
  gnss_obs_per_sig &g = entry.sig[sig->slot];
  int freq = 0;
  g.pr = pr;
  g.cp = cp;
  g.dop = le<float>(e + 4);
  g.snr = static_cast<uint8_t>(4u * e[3]);
  g.lli = le<uint16_t>(e + 28) < kLockThreshold ? MQCODEC_LLI_SLIP : 0;
  g.code = static_cast<uint8_t>(mqcodec_obs2code(sig->text, &freq));
  g.track_status = MQCODEC_TRACK_LOCKED;
  entry.sig_mask = static_cast<uint16_t>(entry.sig_mask | (1u << sig->slot));
}

int32_t decode_raw(mqcodec_rawstruct *s, int len) {
  if (mqcodec_raw_dynamic_malloc(s, MQCODEC_KIND_OBS) != 0) return MQCODEC_ERR_ALLOC;
  mqcodec_raw_dynamic_zero(s, MQCODEC_KIND_OBS);
  const uint8_t *b = s->buff;
  mqcodec_time t = mqcodec_gpst2time(le<uint16_t>(b + 14), le<double>(b + 6));
  const bool adjust = s->measadj >= 1;
  const int w = adjust ? alignment_ms(t) : 0;
  if (adjust) t = mqcodec_timeadd(t, -1e-3 * w);
  work(s).time = t;
  const int n = b[18];
  if (len < kEntryBytes * n + 16) return MQCODEC_ERR_LENGTH;
  nvxlib_gnss_obs *obs = s->obs;
  obs->nsat = 0;
  obs->time = t;
  for (int i = 0; i < n; ++i) store_entry(s, b + kEntryAt + kEntryBytes * i, w, adjust);
  work(s).last_obs = t;
  return MQCODEC_KIND_OBS;
}

}  // namespace

int32_t mqcodec_input_mtk(mqcodec_rawstruct *s, uint8_t byte) {
  using mqcodec::detail::Collect;
  if (s == nullptr || s->buff == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  switch (mqcodec::detail::collect_frame(s, byte, kFrame)) {
    case Collect::kMore: return MQCODEC_MORE;
    case Collect::kTooLong: return MQCODEC_ERR_LENGTH;
    case Collect::kComplete: break;
  }
  mqcodec::detail::restart_hunt(s);
  const uint8_t *b = s->buff;
  const int len = s->frame_len - kFrame.overhead;
  uint8_t x = 0;  // XOR of id, length and payload
  for (int i = 2; i < kHeaderBytes + len; ++i) x = static_cast<uint8_t>(x ^ b[i]);
  if (b[7 + len] != kEnd1 || b[8 + len] != kEnd2 || b[6 + len] != x) return MQCODEC_ERR_CRC;
  if (le<uint16_t>(b + 2) != kMsgRaw) return MQCODEC_MORE;
  return decode_raw(s, len);
}
