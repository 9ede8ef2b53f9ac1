// NovAtel-framed writer: the system's own logs 10604-10611 in NovAtel long frames, with bodies
// laid out like the receiver's RANGE, RANGECMP and ephemeris logs; the URA table; and the
// raw-family clone of the writer's input records.
#include <math.h>
#include <string.h>

#include <initializer_list>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/logs.hpp"
#include "codec/binary/novatel/ranges.hpp"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"

namespace {

using namespace mqcodec::novatel;

// Builds NovAtel long frames from codec records and makes flat copies of those records.
// mqcodec_novatel_pro picks a builder by kind; the builder fills the body behind the header space
// and lets novatel_pro_frame complete the frame, while 0 is returned for a record that cannot be
// written. For copies, mqcodec_raw_clone_bytes gives the size and mqcodec_raw_clone then fills a
// buffer the caller supplies. Both go through walk_arrays and Layout in the same order, so the
// measured size matches the copied layout.
constexpr int kFullEntry = 44, kCmpEntry = 24, kMaxEntries = 185;
constexpr int kGloPrnOffset = 37;
// GPS week minus BeiDou week, as BeiDou time began in GPS week 1356.
constexpr int kBdsWeekOffset = 1356;
constexpr double kDay = 86400.0;
// Three hours in seconds, the lead of GLONASS time over UTC.
constexpr int kGloUtcBase = 10800;
constexpr uint8_t kTimeFine = 160, kTimeCoarse = 20;
constexpr size_t kFlagAt = 16;  // flag byte of every input record
constexpr size_t kGephBytes = sizeof(mqcodec_geph), kEphBytes = sizeof(mqcodec_eph);
constexpr int kTrackPll = 4;    // tracking state written: phase lock loop

enum Request { kObs = 10604, kObsCmp = 10605, kEphGps = 10607, kEphBds = 10608,
               kEphGlo = 10609, kEphGal = 10610, kAux = 10611 };

// URA (m) of the URA indexes 0..14, IS-GPS-200 table 20-I.
constexpr double kUra[15] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                             96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};

// Reads the flag by its byte offset whatever the record type, so observation and navigation
// records must both keep it at byte 16.
uint8_t time_status(const void *record) {
  return static_cast<const uint8_t *>(record)[kFlagAt] != 0 ? kTimeFine : kTimeCoarse;
}

// NovAtel system field of a codec system index.
int nov_system(int sysid) {
  // QZSS has no case of its own; it and any index not listed are written as 5.
  switch (sysid) {
    case MQCODEC_SYSID_GPS: return 0;
    case MQCODEC_SYSID_GLO: return 1;
    case MQCODEC_SYSID_SBS: return 2;
    case MQCODEC_SYSID_GAL: return 3;
    case MQCODEC_SYSID_CMP: return 4;
    default: return 5;
  }
}

int prn_field(const gnss_obs_per_sat &sat) {
  return sat.sys == MQCODEC_SYSID_GLO ? sat.prn + kGloPrnOffset : sat.prn;
}

// Tracking word of a written observation (both lists): locked, with its system and the
// signal type of its observation code, and the signal's own flag bits.
uint32_t tracking_word(const gnss_obs_per_sat &sat, const gnss_obs_per_sig &g) {
  const uint32_t st = g.track_status;
  // The type comes from the own format's table, the one its reader uses. A code missing there
  // gives -1 and is written as type 0.
  const int type = signal_type_of(kVktoem, mqcodec::sys_from_index(sat.sys), g.code);
  // The field has five bits, so larger numbers wrap: PRN 40 is written as 8. The full number is in
  // the entry's own PRN field.
  uint32_t w = kTrackPll | (static_cast<uint32_t>(sat.prn & 31u) << 5);
  // Set for every written signal. Phase and code lock make the reader keep both values, and parity
  // keeps its GLONASS entries from being dropped.
  w |= kTrkPhaseLock | kTrkParity | kTrkCodeLock;
  // Carries over bits 13-15, 20, 26-27 and 30-31 of the stored status; system and signal type are
  // built anew below.
  w |= st & (0x7u << 13 | 1u << 20 | 3u << 26 | 3u << 30);
  w |= static_cast<uint32_t>(nov_system(sat.sys)) << kTrkSysShift;
  w |= static_cast<uint32_t>(type > 0 ? type : 0) << kTrkSigShift;
  // Bit 23 of the stored status moves to bit 29. For Galileo "5Q", PRN 11, with none of the copied
  // bits set, the finished word is 0x11831D64.
  w |= kTrkHalfCycle | ((st >> 23) & 1u) << 29;
  return w;
}

// A slot is written only if it holds a code and its state is the locked one, which fill_signal
// sets for decoded signals.
bool taken(const gnss_obs_per_sig &g) {
  return (g.track_status & MQCODEC_TRACK_MASK) == MQCODEC_TRACK_LOCKED && g.code != 0;
}

// Shares its name with the reader's full_entry; the argument lists tell them apart. Offsets and
// signs mirror that reader.
void full_entry(uint8_t *p, const gnss_obs_per_sat &sat, const gnss_obs_per_sig &g) {
  // glo_frq holds the frequency field plus 1, so a stored 10 is written as 9, channel 2. Other
  // systems and an unknown channel give 0.
  const int channel = sat.sys == MQCODEC_SYSID_GLO && sat.glo_frq != MQCODEC_OBS_GLO_NONE ? sat.glo_frq - 1 : 0;
  put<uint16_t>(p, static_cast<uint16_t>(prn_field(sat)));
  put<uint16_t>(p + 2, static_cast<uint16_t>(channel));
  put<double>(p + 4, g.pr);
  put<float>(p + 12, g.pr_std);
  put<double>(p + 16, -g.cp);
  put<float>(p + 24, g.cp_std);
  put<float>(p + 28, static_cast<float>(g.dop));
  // Half a step below the byte's value, which the reader's rounding undoes: 181 is written as
  // 45.125, and round(4 * 45.125) = round(180.5) is 181 again. A byte of 0 is written as -0.125
  // and read as 0.
  put<float>(p + 32, static_cast<float>((g.snr - 0.5) * 0.25));
  put<float>(p + 36, static_cast<float>(g.lock));
  put<uint32_t>(p + 40, tracking_word(sat, g));
}

void compressed_entry(uint8_t *p, const gnss_obs_per_sat &sat, const gnss_obs_per_sig &g) {
  // Clears the bits that get no value below, among them the frequency field, which is reserved in
  // this format.
  memset(p, 0, kCmpEntry);
  set_bits_le(p, cmp::kTrk, 32, tracking_word(sat, g));
  // Going through a signed integer keeps the two's complement pattern, whose low 28 bits the
  // reader sign-extends: -1.0 Hz is -256, stored as 0xFFFFF00.
  set_bits_le(p, cmp::kDop, cmp::kDopBits, static_cast<uint64_t>(static_cast<int64_t>(g.dop * 256.0)));
  // A pseudorange that is not positive becomes 0, as converting a negative double to an unsigned
  // type is undefined.
  set_bits_le(p, cmp::kPr, cmp::kPrBits, static_cast<uint64_t>(g.pr > 0.0 ? g.pr * 128.0 : 0.0));
  // Only the low 32 bits fit, so multiples of 2^24 cycles are lost. That is two rolls of 2^23,
  // which unwrap_phase restores from the pseudorange.
  set_bits_le(p, cmp::kAdr, 32, static_cast<uint64_t>(static_cast<int64_t>(-g.cp * 256.0)));
  set_bits_le(p, cmp::kPrSd, 4, static_cast<uint64_t>(g.pr_std) & 15u);
  set_bits_le(p, cmp::kAdrSd, 4, 15u);
  set_bits_le(p, cmp::kPrn, 8, static_cast<uint64_t>(prn_field(sat)));
  // The field counts 1/32 s, so whole seconds begin five bits up: 12 s is stored as 384 and read
  // as 384 / 32 = 12. The low 11 bits of the lock time are kept.
  set_bits_le(p, cmp::kLock + 5, 11, g.lock & 0x7FFu);
  // Integer division drops the quarter steps: 181 / 4 - 20 = 25, which is read as 45 dB-Hz. Values
  // outside 20 to 51 dB-Hz are clamped to the ends.
  const int cn0 = g.snr / 4 - 20;
  set_bits_le(p, cmp::kCn0, cmp::kCn0Bits, static_cast<uint64_t>(cn0 < 0 ? 0 : cn0 > 31 ? 31 : cn0));
}

int32_t observations(const nvxlib_gnss_obs *obs, uint8_t *out, int32_t kind) {
  const bool compressed = kind == kObsCmp;
  const int entry = compressed ? kCmpEntry : kFullEntry;
  // Entries start after the 4-byte count, which can only be written once the loop has counted
  // them.
  uint8_t *list = out + kHeader + 4;
  int n = 0;
  for (int i = 0; i < obs->nsat; ++i) {
    const gnss_obs_per_sat &sat = obs->sat[i];
    if (sat.sig == nullptr) continue;
    for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) {
      const gnss_obs_per_sig &g = sat.sig[k];
      if (!taken(g)) continue;
      // One more signal than kMaxEntries refuses the whole record. The part already written is
      // zeroed, so no shortened list is left behind in the buffer.
      if (n == kMaxEntries) {
        memset(out + kHeader, 0, static_cast<size_t>(4 + entry * n));
        return 0;
      }
      if (compressed) compressed_entry(list + entry * n, sat, g);
      else full_entry(list + entry * n, sat, g);
      ++n;
    }
  }
  // With no signal taken the frame is still written, with a count of 0.
  put<uint32_t>(out + kHeader, static_cast<uint32_t>(n));
  int week = 0;
  const double sow = mqcodec_time2gpst(obs->time, &week);
  return novatel_pro_frame(out, static_cast<uint16_t>(kind), 4 + entry * n, time_status(obs), week, sow);
}

double sow_of(uint32_t t, int *week) { return mqcodec_time2gpst(mqcodec_time{t, 0.0}, week); }

// The ephemeris at `pos` of the navigation record's list `which`, null when there is none.
const void *list_entry(const mqcodec_nav *nav, int which, int pos, size_t bytes) {
  // `bytes` must be the element size of that list, kGephBytes for GLONASS and kEphBytes for the
  // others, or the position lands inside a wrong element.
  if (nav->list == nullptr || pos < 0) return nullptr;
  const mqcodec_navlist &l = nav->list[which];
  if (l.data == nullptr || pos >= l.n) return nullptr;
  return static_cast<const uint8_t *>(l.data) + bytes * static_cast<size_t>(pos);
}

int32_t gps_eph(const mqcodec_eph &e, uint8_t ts, uint8_t *out) {
  if (e.sys != MQCODEC_SYSID_GPS) return 0;
  uint8_t *b = out + kHeader;
  // Body bytes without a value below must be zero, so clearing comes before every put.
  memset(b, 0, 224);
  put<uint32_t>(b, e.prn);
  put<double>(b + 4, e.toe_sow);
  put<uint32_t>(b + 12, static_cast<uint32_t>(e.health));
  put<uint32_t>(b + 16, static_cast<uint32_t>(e.iode));
  put<uint32_t>(b + 20, static_cast<uint32_t>(e.iodc));
  put<uint32_t>(b + 24, static_cast<uint32_t>(e.week));
  put<uint32_t>(b + 28, static_cast<uint32_t>(e.week));
  copy_back(b, &e, kGpsKepler, kGpsKeplerN);
  put<uint32_t>(b + 160, static_cast<uint32_t>(e.iodc));
  int w = 0;
  put<double>(b + 164, sow_of(e.toc, &w));
  put<uint32_t>(b + 204, 1u);
  put<double>(b + 216, static_cast<double>(e.ura_index));  // the index, not metres
  return novatel_pro_frame(out, kEphGps, 224, ts, e.week, e.toe_sow);
}

int32_t bds_eph(const mqcodec_eph &e, uint8_t ts, uint8_t *out) {
  if (e.sys != MQCODEC_SYSID_CMP) return 0;
  uint8_t *b = out + kHeader;
  memset(b, 0, 188);
  int w = 0;
  put<uint32_t>(b, e.prn);
  put<uint32_t>(b + 4, static_cast<uint32_t>(e.week - kBdsWeekOffset));
  put<double>(b + 8, static_cast<double>(e.ura_index));  // the index, not metres
  put<uint32_t>(b + 16, static_cast<uint32_t>(e.health));
  copy_back(b, &e, kBdsKepler, kBdsKeplerN);
  put<uint32_t>(b + 28, static_cast<uint32_t>(e.iodc));
  // toc is kept in GPS time; the shift gives seconds of the BeiDou week.
  put<uint32_t>(b + 32, static_cast<uint32_t>(sow_of(e.toc - MQCODEC_BDT_GPST, &w)));
  put<uint32_t>(b + 60, static_cast<uint32_t>(e.iode));
  put<uint32_t>(b + 64, static_cast<uint32_t>(e.toe_sow));
  // The log carries the square root of the semi-major axis, the record the axis itself.
  put<double>(b + 68, sqrt(e.a));
  // Replaces the week left in w by the shifted call above, so the header gets the GPS week and
  // seconds of toc.
  const double toc_sow = sow_of(e.toc, &w);
  return novatel_pro_frame(out, kEphBds, 188, ts, w, toc_sow);
}

int32_t glo_eph(const mqcodec_geph &g, uint8_t ts, uint8_t *out) {
  if (g.sys != MQCODEC_SYSID_GLO) return 0;
  uint8_t *b = out + kHeader;
  memset(b, 0, 144);
  int week = 0;
  const double toe = sow_of(g.toe, &week);
  // GLONASS time minus GPS time: with a utc_offset of 18 s it is 10800 - 18 = 10782.
  const int offset = kGloUtcBase - g.utc_offset;
  // Frame time as seconds of the GLONASS day. With toe at 90000 s of the week, a frame time 1800 s
  // earlier and an offset of 10782, the sum is 98982 and the result 12582. Subtracting in double
  // lets a frame time before toe give a negative difference.
  double tk = fmod(toe + (static_cast<double>(g.t_frame) - g.toe) + offset, kDay);
  // fmod keeps the sign of its first argument, so a sum of -18 has to be moved up to 86382.
  if (tk < 0) tk += kDay;
  put<uint16_t>(b, static_cast<uint16_t>(g.prn + kGloPrnOffset));
  put<uint16_t>(b + 2, static_cast<uint16_t>(g.channel + 7));
  put<uint16_t>(b + 6, static_cast<uint16_t>(week));
  put<uint32_t>(b + 8, static_cast<uint32_t>(toe * 1000.0));
  put<uint32_t>(b + 12, static_cast<uint32_t>(offset));
  put<uint32_t>(b + 20, static_cast<uint32_t>(g.iode));
  put<uint32_t>(b + 24, static_cast<uint32_t>(g.health));
  for (int i = 0; i < 3; ++i) {
    put<double>(b + 28 + 8 * i, g.pos[i]);
    put<double>(b + 52 + 8 * i, g.vel[i]);
    put<double>(b + 76 + 8 * i, g.acc[i]);
  }
  put<double>(b + 100, g.tau_n);
  put<double>(b + 108, g.delta_tau_n);
  put<double>(b + 116, g.gamma_n);
  put<uint32_t>(b + 124, static_cast<uint32_t>(tk));
  put<uint32_t>(b + 136, static_cast<uint32_t>(g.age_days));
  return novatel_pro_frame(out, kEphGlo, 144, ts, week, toe);
}

int32_t gal_eph(const mqcodec_eph &e, uint8_t ts, uint8_t *out) {
  if (e.sys != MQCODEC_SYSID_GAL) return 0;
  uint8_t *b = out + kHeader;
  memset(b, 0, 220);
  const int h = e.health;
  put<uint32_t>(b, e.prn);
  put<uint32_t>(b + 4, static_cast<uint32_t>(e.l2_codes & 1));
  // The health word holds three groups of one bit and two bits: bit 0 with 1-2, bit 3 with 4-5,
  // bit 6 with 7-8. The two-bit parts go to bytes 12-14, the single bits to 15-17. A word of 258
  // gives 1 in byte 12, 2 in byte 14 and 0 in the rest.
  b[12] = static_cast<uint8_t>((h >> 1) & 3);
  b[13] = static_cast<uint8_t>((h >> 4) & 3);
  b[14] = static_cast<uint8_t>((h >> 7) & 3);
  b[15] = static_cast<uint8_t>(h & 1);
  b[16] = static_cast<uint8_t>((h >> 3) & 1);
  b[17] = static_cast<uint8_t>((h >> 6) & 1);
  b[18] = static_cast<uint8_t>(e.ura_index);
  put<uint32_t>(b + 20, static_cast<uint32_t>(e.iode));
  put<uint32_t>(b + 24, static_cast<uint32_t>(e.toe_sow));
  put<double>(b + 28, sqrt(e.a));
  copy_back(b, &e, kGalKepler, kGalKeplerN);
  int w = 0;
  const uint32_t toc = static_cast<uint32_t>(sow_of(e.toc, &w));
  for (int set : {148, 176}) {  // both clock sets carry the record's terms
    put<uint32_t>(b + set, toc);
    put<double>(b + set + 4, e.af0);
    put<double>(b + set + 12, e.af1);
    put<double>(b + set + 20, e.af2);
  }
  return novatel_pro_frame(out, kEphGal, 220, ts, e.week, e.toe_sow);
}

// The index is not checked here; mqcodec_novatel_pro does that before the call.
int32_t aux_log(const mqcodec_novatel_aux &a, int index, uint8_t *out) {
  if (a.list == nullptr) return 0;
  const mqcodec_novatel_aux_entry &en = a.list[index];
  if (en.kind != MQCODEC_NOVATEL_AUX_KIND || en.block == nullptr) return 0;
  const mqcodec_novatel_aux_block &k = *en.block;
  uint8_t *b = out + kHeader;
  memset(b, 0, 108);
  // The copy takes its length from the struct, so value must end by byte 68, where word0 follows,
  // and likewise bytes, from 88, must end by byte 96.
  memcpy(b, k.value, sizeof k.value);
  put<uint32_t>(b + 68, k.word0);
  put<double>(b + 72, k.f[0]);
  put<double>(b + 80, k.f[1]);
  memcpy(b + 88, k.bytes, sizeof k.bytes);
  put<uint32_t>(b + 96, k.word1);
  put<uint32_t>(b + 100, k.word2);
  int week = 0;
  const double sow = mqcodec_time2gpst(a.time, &week);
  return novatel_pro_frame(out, kAux, 108, a.flag != 0 ? kTimeFine : kTimeCoarse, week, sow);
}

int32_t ephemeris(int32_t kind, const mqcodec_nav *nav, uint8_t *out, int32_t index) {
  const uint8_t ts = time_status(nav);
  // One index runs over all systems: GPS from 0, GLONASS from 32, BeiDou from 60, Galileo from
  // 124. Index 65 with the BeiDou kind is position 5. An index below the system's start turns
  // negative and list_entry refuses it.
  switch (kind) {
    case kEphGps: {
      const void *e = list_entry(nav, MQCODEC_NAVLIST_GPS, index, kEphBytes);
      return e ? gps_eph(*static_cast<const mqcodec_eph *>(e), ts, out) : 0;
    }
    case kEphBds: {
      const void *e = list_entry(nav, MQCODEC_NAVLIST_BDS, index - 60, kEphBytes);
      return e ? bds_eph(*static_cast<const mqcodec_eph *>(e), ts, out) : 0;
    }
    case kEphGlo: {
      const void *e = list_entry(nav, MQCODEC_NAVLIST_GLO, index - 32, kGephBytes);
      return e ? glo_eph(*static_cast<const mqcodec_geph *>(e), ts, out) : 0;
    }
    case kEphGal: {
      const void *e = list_entry(nav, MQCODEC_NAVLIST_GAL, index - 124, kEphBytes);
      return e ? gal_eph(*static_cast<const mqcodec_eph *>(e), ts, out) : 0;
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Clone layout: the head, then each array at an offset rounded up to 8 bytes.

struct Layout {
  size_t at = 0;
  // Returns the offset for a block and moves on to the next multiple of 8. From an empty layout,
  // 20 bytes go to 0 and a following 10 bytes to 24, leaving the end at 40.
  size_t take(size_t bytes) {
    const size_t here = at;
    at = mqcodec_ceilby8(static_cast<unsigned>(at + bytes));
    return here;
  }
};

// Walks the arrays of a request record; `visit(src pointer slot, bytes)` for each, in order.
template <typename Visit>
bool walk_arrays(void *head, int32_t kind, Visit visit) {
  switch (kind) {
    case kObs:
    case kObsCmp: {
      auto *o = static_cast<nvxlib_gnss_obs *>(head);
      if (o->sat == nullptr) return true;
      const int n = o->nsat;
      // The outer array is visited before the loop reads it. When cloning, visit has by then
      // redirected the pointer, so the loop changes the copied entries and not the caller's.
      visit(reinterpret_cast<void **>(&o->sat), sizeof(gnss_obs_per_sat) * static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        if (o->sat[i].sig != nullptr)
          visit(reinterpret_cast<void **>(&o->sat[i].sig), sizeof(gnss_obs_per_sig) * MQCODEC_OBS_NSIG);
      return true;
    }
    case kEphGps: case kEphBds: case kEphGlo: case kEphGal: {
      auto *nav = static_cast<mqcodec_nav *>(head);
      if (nav->list == nullptr) return true;
      // Same order as for observations: the list array first, then the data of each list through
      // the possibly redirected pointer.
      visit(reinterpret_cast<void **>(&nav->list), sizeof(mqcodec_navlist) * MQCODEC_NAVLIST_COUNT);
      for (int k = 0; k < MQCODEC_NAVLIST_COUNT; ++k)
        if (nav->list[k].data != nullptr)
          visit(&nav->list[k].data, (k == MQCODEC_NAVLIST_GLO ? kGephBytes : kEphBytes) * nav->list[k].n);
      return true;
    }
    case kAux: {
      auto *a = static_cast<mqcodec_novatel_aux *>(head);
      if (a->list == nullptr) return true;
      visit(reinterpret_cast<void **>(&a->list), sizeof(mqcodec_novatel_aux_entry) * MQCODEC_NOVATEL_AUX_ENTRIES);
      for (int k = 0; k < MQCODEC_NOVATEL_AUX_ENTRIES; ++k)
        if (a->list[k].block != nullptr)
          visit(reinterpret_cast<void **>(&a->list[k].block), sizeof(mqcodec_novatel_aux_block));
      return true;
    }
    default: return false;
  }
}

size_t head_bytes(int32_t kind) {
  switch (kind) {
    case kObs: case kObsCmp: return sizeof(nvxlib_gnss_obs);
    case kEphGps: case kEphBds: case kEphGlo: case kEphGal: return sizeof(mqcodec_nav);
    case kAux: return sizeof(mqcodec_novatel_aux);
    // Zero marks an unknown kind; both clone functions stop on it before they touch the record.
    default: return 0;
  }
}

}  // namespace

double mqcodec_uravalue(int32_t index) {
  // The cast turns negative indexes into large numbers, so one comparison covers both ends: -1 and
  // 15 both give 32767.0.
  const uint32_t i = static_cast<uint32_t>(index);
  return i < 15 ? kUra[i] : 32767.0;
}

int32_t mqcodec_novatel_pro(int32_t kind, const void *record, uint8_t *out, int32_t index) {
  if (record == nullptr || out == nullptr) return 0;
  switch (kind) {
    case kObs:
    case kObsCmp: return observations(static_cast<const nvxlib_gnss_obs *>(record), out, kind);
    case kEphGps: case kEphBds: case kEphGlo: case kEphGal:
      return ephemeris(kind, static_cast<const mqcodec_nav *>(record), out, index);
    case kAux:
      return index >= 0 && index < MQCODEC_NOVATEL_AUX_ENTRIES
                 ? aux_log(*static_cast<const mqcodec_novatel_aux *>(record), index, out)
                 : 0;
    default: return 0;
  }
}

uint32_t mqcodec_raw_clone_bytes(const void *record, int32_t kind) {
  const size_t head = head_bytes(kind);
  if (record == nullptr || head == 0) return 0;
  // Measure on a copy of the head so that the caller's record is only read.
  alignas(8) uint8_t copy[sizeof(nvxlib_gnss_obs)];
  // The local buffer has the size of the observation head, so the other head types must not be
  // larger.
  memcpy(copy, record, head);
  Layout l;
  l.take(head);
  walk_arrays(copy, kind, [&](void **, size_t bytes) { l.take(bytes); });
  return static_cast<uint32_t>(l.at);
}

// The buffer needs at least mqcodec_raw_clone_bytes for the same record and kind, and remains the
// caller's. The result is one block whose pointers lead into itself, so moving it bytewise breaks
// them.
void *mqcodec_raw_clone(const void *record, int32_t kind, void *buffer) {
  const size_t head = head_bytes(kind);
  if (record == nullptr || buffer == nullptr || head == 0) return nullptr;
  auto *out = static_cast<uint8_t *>(buffer);
  // The head must be copied first, because walk_arrays finds the source arrays through the
  // pointers in the copy.
  memcpy(out, record, head);
  Layout l;
  l.take(head);
  // Each array is copied after the head and the copy's pointer moved to it; the pointers
  // inside a copied array still point to the caller's data until their own turn.
  walk_arrays(out, kind, [&](void **slot, size_t bytes) {
    uint8_t *dst = out + l.take(bytes);
    // The source is read through the slot before the slot is redirected. An array of length 0
    // still gets a place but is not copied.
    if (bytes > 0) memcpy(dst, *slot, bytes);
    *slot = dst;
  });
  return buffer;
}

// Frees nothing, because the arrays lie inside the clone's own buffer. It only cuts the top
// pointer, so that later code does not follow it.
int32_t mqcodec_raw_clonestruct_free(void *clone, int32_t kind) {
  if (clone == nullptr) return 0;
  switch (kind) {
    case kObs: case kObsCmp: static_cast<nvxlib_gnss_obs *>(clone)->sat = nullptr; break;
    case kEphGps: case kEphBds: case kEphGlo: case kEphGal:
      static_cast<mqcodec_nav *>(clone)->list = nullptr;
      break;
    case kAux: static_cast<mqcodec_novatel_aux *>(clone)->list = nullptr; break;
    default: break;
  }
  return 0;
}
