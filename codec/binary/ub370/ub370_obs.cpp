// UB370 observation lists: own messages 12 and 13 (42-byte entries, several messages of one
// epoch add up), NovAtel-framed 43 (44-byte entries) and 140 (24-byte compressed entries),
// with the receiver's signal types by format, the PRN admission and the lock-time memory.
#include <math.h>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/ranges.hpp"
#include "codec/binary/ub370/ub370.hpp"
#include "codec/common/satellite.h"
#include "codec/object/object.h"

namespace mqcodec::ub370 {
namespace {

using namespace mqcodec::novatel;

constexpr int kNovGps = 0, kNovGlo = 1, kNovGal = 3, kNovBds = 4;
constexpr int kOwnEntry = 42, kFullEntry = 44, kCmpEntry = 24, kListHead = 4;
constexpr uint32_t kMaxFull = MQCODEC_MAXSAT_ALL;
constexpr int kGloPrnOffset = 37, kBdsPrnOffset = 160;
constexpr double kCmpLockMax = 65535.968;  // s, saturated compressed lock time
constexpr double kClight = 299792458.0;

#define ROW(sys, type, code, freq) {sys, type, code, freq}
// Signal types of format 19 (NovAtel ids) and format 25 (own ids).
constexpr SignalType kTypes19[] = {
    ROW(kNovGps, 0, "1C", 0), ROW(kNovGps, 5, "2P", 1), ROW(kNovGps, 9, "2D", 1),
    ROW(kNovGps, 14, "5Q", 2), ROW(kNovGps, 17, "2X", 1),
    ROW(kNovGlo, 0, "1C", 0), ROW(kNovGlo, 5, "2P", 1),
    ROW(kNovGal, 1, "1B", 0), ROW(kNovGal, 2, "1C", 0), ROW(kNovGal, 6, "5I", 2),
    ROW(kNovGal, 12, "5Q", 2), ROW(kNovGal, 16, "7I", 4), ROW(kNovGal, 17, "7Q", 4),
    ROW(kNovBds, 0, "1I", 0), ROW(kNovBds, 17, "7I", 1), ROW(kNovBds, 21, "6I", 2),
};
constexpr SignalType kTypes25[] = {
    ROW(kNovGps, 0, "1C", 0), ROW(kNovGps, 5, "2P", 1), ROW(kNovGps, 6, "5I", 2),
    ROW(kNovGps, 9, "2P", 1), ROW(kNovGps, 14, "5Q", 2), ROW(kNovGps, 17, "2X", 1),
    ROW(kNovGlo, 0, "1C", 0), ROW(kNovGlo, 5, "2P", 1),
    ROW(kNovGal, 1, "1B", 0), ROW(kNovGal, 2, "1C", 0), ROW(kNovGal, 6, "5I", 2),
    ROW(kNovGal, 12, "5Q", 2), ROW(kNovGal, 16, "7I", 4), ROW(kNovGal, 17, "7Q", 4),
    ROW(kNovBds, 0, "1I", 0), ROW(kNovBds, 2, "6Q", 2), ROW(kNovBds, 4, "1Q", 0),
    ROW(kNovBds, 5, "7Q", 1), ROW(kNovBds, 6, "6Q", 2), ROW(kNovBds, 8, "1D", 0),
    ROW(kNovBds, 12, "5D", 3), ROW(kNovBds, 17, "7I", 1), ROW(kNovBds, 21, "6I", 2),
};
// The compressed list: GLONASS type 1 is "2C", BeiDou type 2 is not taken.
constexpr SignalType kCmpTypes19[] = {
    kTypes19[0], kTypes19[1], kTypes19[2], kTypes19[3], kTypes19[4], kTypes19[5],
    ROW(kNovGlo, 1, "2C", 1), kTypes19[6], kTypes19[7], kTypes19[8], kTypes19[9], kTypes19[10],
    kTypes19[11], kTypes19[12], kTypes19[13], kTypes19[14], kTypes19[15],
};
constexpr SignalType kCmpTypes25[] = {
    kTypes25[0], kTypes25[1], kTypes25[2], kTypes25[3], kTypes25[4], kTypes25[5], kTypes25[6],
    ROW(kNovGlo, 1, "2C", 1), kTypes25[7], kTypes25[8], kTypes25[9], kTypes25[10],
    kTypes25[11], kTypes25[12], kTypes25[13], kTypes25[14], kTypes25[16], kTypes25[17],
    kTypes25[18], kTypes25[19], kTypes25[20], kTypes25[21], kTypes25[22],
};
#undef ROW

template <typename T, int N>
constexpr Table<T> table(const T (&rows)[N]) {
  return {rows, N};
}

// The receiver's dialect: its signal types, the own format's signal slots.
Dialect dialect(const mqcodec_rawstruct *s, bool compressed) {
  const bool own = s->format == MQCODEC_FMT_UB370_NATIVE;
  const Table<SignalType> types = compressed ? (own ? table(kCmpTypes25) : table(kCmpTypes19))
                                             : (own ? table(kTypes25) : table(kTypes19));
  return {types, kVktoem.slots, false, false, false};
}

// Satellite number of an entry's PRN field, 0 when not admitted; *prn the PRN of the record.
int admit(const mqcodec_rawstruct *s, int sys, int field, int *prn) {
  *prn = field;
  switch (sys) {
    case MQCODEC_SYS_GPS: if (field < 1 || field > 32) return 0; break;
    case MQCODEC_SYS_GLO:
      if (field < 38 || field > 64) return 0;
      *prn = field - kGloPrnOffset;
      break;
    case MQCODEC_SYS_GAL: if (field < 1 || field > 36) return 0; break;
    case MQCODEC_SYS_CMP:
      if (s->format == MQCODEC_FMT_UB370_NATIVE) {
        if (field < 1 || field > 64) return 0;
      } else {
        if (field < 161 || field > 223) return 0;
        *prn = field - kBdsPrnOffset;
      }
      break;
    default: return 0;
  }
  return mqcodec_satno(sys, *prn);
}

using Entry = RangeEntry;

// Carrier wavelength of a compressed entry's code; GLONASS by the channel of its slot.
double wavelength(const mqcodec_rawstruct *s, int sys, int prn, const char *code) {
  auto is = [code](const char *a) { return code[0] == a[0] && code[1] == a[1]; };
  double f = 0.0;
  if (sys == MQCODEC_SYS_GLO) {
    const int ch = prn >= 1 && prn <= s->glo_capacity ? s->glo_slots[prn - 1].channel : 0;
    if (is("1C")) f = 1602e6 + ch * 0.5625e6;
    else if (is("2C") || is("2P")) f = 1246e6 + ch * 0.4375e6;
  } else if (is("1C") || is("1B") || is("1D")) {
    f = 1575.42e6;
  } else if (sys == MQCODEC_SYS_GPS && (is("2P") || is("2D") || is("2X"))) {
    f = 1227.60e6;
  } else if (is("5Q") || is("5I") || is("5D")) {
    f = 1176.45e6;
  } else if (is("7I") || is("7Q")) {
    f = 1207.14e6;
  } else if (sys == MQCODEC_SYS_CMP && (is("1I") || is("1Q"))) {
    f = 1561.098e6;
  } else if (sys == MQCODEC_SYS_CMP && (is("6I") || is("6Q"))) {
    f = 1268.52e6;
  }
  return f > 0.0 ? kClight / f : 0.0;
}

enum class List { kOwn, kFull, kCompressed };

// One entry into the epoch; an entry left out is counted by its reason.
void store(mqcodec_rawstruct *s, const Entry &e, List list) {
  using mqcodec::detail::count_drop;
  const Dialect d = dialect(s, list == List::kCompressed);
  Tracking t{};
  if (!decode_tracking(d, e.trk, &t) || t.slot < 0) return count_drop(s, MQCODEC_DROP_SIGNAL);
  int prn = 0;
  const int sat = admit(s, t.sys, e.prn_field, &prn);
  if (sat == 0) return count_drop(s, MQCODEC_DROP_SATELLITE);
  if (list != List::kCompressed && t.sys == MQCODEC_SYS_GLO && prn <= s->glo_capacity &&
      s->glo_slots[prn - 1].sat != sat)
    s->glo_slots[prn - 1].channel = e.freq_field - 7;

  Work &w = work(s);
  const bool first = w.last_obs.time == 0 && w.last_obs.sec == 0.0;
  const double dt = mqcodec_timediff(w.time, w.last_obs);
  const bool lock_valid = !(list == List::kCompressed && e.lock >= kCmpLockMax);
  int lli = lock_slip(s, sat, t.slot, e.lock, t.half, dt, first, lock_valid, false);
  if (!t.parity) lli |= MQCODEC_LLI_HALFCYC;

  double cp = 0.0, dop = 0.0;
  if (t.phase) {
    if (list == List::kCompressed) {
      int f = 0;
      const double lam = wavelength(s, t.sys, prn, mqcodec_code2obs(t.code, &f));
      cp = lam > 0.0 ? unwrap_phase(-e.adr / 256.0, e.pr, lam) : 0.0;
    } else {
      cp = -e.adr;
    }
    dop = e.dop;
  }
  epoch_at(s->obs, w.time);
  const int idx = obs_satellite(s, w.time, prn, t.sys);
  if (idx < 0) return count_drop(s, MQCODEC_DROP_CAPACITY);
  gnss_obs_per_sat &es = s->obs->sat[idx];
  if (es.sig[t.slot].code != 0) count_drop(s, MQCODEC_DROP_CAPACITY);  // replaced by this one
  fill_signal(es, t.slot, t.code_lock ? e.pr : 0.0, cp, dop, e.cn0 < 255.0 ? e.cn0 : -1.0, lli, t.code, e.lock,
              e.trk);
}

// Own entry: channel + 7, PRN, range, ADR, Doppler, C/N0, a 16-bit lock time in seconds at
// 36 and the tracking word at 38.
Entry own_entry(const uint8_t *p) {
  return {le<uint16_t>(p + 2), le<uint16_t>(p),      le<double>(p + 4), le<double>(p + 16),
          le<float>(p + 28),   le<float>(p + 32),    static_cast<double>(le<uint16_t>(p + 36)),
          le<uint32_t>(p + 38)};
}

int32_t decode_list(LogCtx &c, uint32_t n, int entry, List list) {
  mqcodec_rawstruct *s = c.s;
  if (!reaches(s, kNovHeader + kListHead + static_cast<int64_t>(entry) * n)) return MQCODEC_ERR_LENGTH;
  const uint8_t *p = c.b + kListHead;
  for (uint32_t i = 0; i < n; ++i, p += entry) {
    const Entry e = list == List::kOwn ? own_entry(p) : list == List::kFull ? full_entry(p)
                                                                             : compressed_entry(p);
    store(s, e, list);
  }
  epoch_at(s->obs, work(s).time);  // a list without admitted entries still times the epoch
  work(s).last_obs = work(s).time;
  return MQCODEC_KIND_OBS;
}

}  // namespace

int32_t obs_own(LogCtx &c) { return decode_list(c, le<uint32_t>(c.b), kOwnEntry, List::kOwn); }

int32_t obs_full(LogCtx &c) {
  const uint32_t n = le<uint32_t>(c.b);
  if (n > kMaxFull) return MQCODEC_ERR_LENGTH;
  return decode_list(c, n, kFullEntry, List::kFull);
}

int32_t obs_compressed(LogCtx &c) {
  return decode_list(c, le<uint16_t>(c.b), kCmpEntry, List::kCompressed);
}

}  // namespace mqcodec::ub370
