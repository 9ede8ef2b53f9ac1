// RT17 raw-data record type 6 (real-time survey data): epoch header, satellite blocks and
// their measurement blocks into the observation epoch.
#include <math.h>

#include "codec/binary/rt17/rt17.hpp"
#include "codec/common/satellite.h"
#include "codec/common/time.h"

namespace mqcodec::rt17 {
namespace {

// Walks one record by byte offset and fills s->obs: the header, an optional extension, then for
// each satellite a block followed by its measurement blocks, each piece starting with its own
// length. Band and tracking bytes are looked up in constant tables that give the observation code
// and the signal slot. One running value per satellite, the reference range, links its
// measurements: a full one sets it and the others are differences from it, so blocks must be
// decoded in record order. Measurements that cannot be kept are counted by reason and skipped,
// while a block length that does not fit the record ends decoding with MQCODEC_MORE.
constexpr int kMaxSat = 64;
constexpr int kMinHeader = 12, kMaxHeader = 17;
constexpr uint8_t kFlagExtension = 0x20;
constexpr int kMinSatBlock = 8, kMaxSatBlock = 14;
constexpr double kWeekSec = 604800.0;
constexpr double kL1Rollover = 33554431.0;  // 2^25 - 1 m, added when the receiver flags it
constexpr double kP7 = 1.0 / 128.0, kP6 = 1.0 / 64.0, kP8 = 1.0 / 256.0, kP15 = 1.0 / 32768.0;

// RT17 system byte -> codec system code.
constexpr uint8_t kSysGps = 0, kSysSbas = 1, kSysGlo = 2, kSysGal = 3, kSysQzs = 4, kSysBds = 7,
                  kSysBds2 = 10;

// Bytes 7 and 10 both become BeiDou here, so a caller that has to tell them apart must look at the
// raw byte. An unknown byte yields NONE, which makes the caller step over that satellite's blocks
// instead of giving up the record.
int system_of(uint8_t b) {
  switch (b) {
    case kSysGps: return MQCODEC_SYS_GPS;
    case kSysSbas: return MQCODEC_SYS_SBS;
    case kSysGlo: return MQCODEC_SYS_GLO;
    case kSysGal: return MQCODEC_SYS_GAL;
    case kSysQzs: return MQCODEC_SYS_QZS;
    case kSysBds: case kSysBds2: return MQCODEC_SYS_CMP;
    default: return MQCODEC_SYS_NONE;
  }
}

// Band and tracking type -> observation code and signal slot (Trimble RT17 record type 6
// band and tracking-type codes). Full: the measurement carries the whole pseudorange; L1: an
// L1-type entry whose range rollover and BeiDou half-cycle corrections apply to slot 0.
struct Signal {
  uint8_t sys;  // MQCODEC_SYS_*
  uint8_t band;
  uint8_t track;
  char code[3];
  uint8_t slot;
  bool full;
  bool l1;
};
constexpr uint8_t G = MQCODEC_SYS_GPS, R = MQCODEC_SYS_GLO, E = MQCODEC_SYS_GAL,
                  J = MQCODEC_SYS_QZS, C = MQCODEC_SYS_CMP;
// The slot indexes the satellite's sig array and is also its bit number in sig_mask. Entries with
// l1 set must use slot 0, because store_measurement applies their corrections to sig[0] directly.
constexpr Signal kSignals[] = {
    {G, 0, 0, "1C", 0, true, true},  {G, 0, 1, "1P", 0, false, true}, {G, 0, 2, "1P", 0, false, true},
    {G, 0, 3, "2S", 1, false, false}, {G, 0, 4, "2L", 1, false, false}, {G, 0, 5, "2X", 1, false, false},
    {G, 0, 6, "5I", 2, false, false}, {G, 0, 7, "5Q", 2, false, false}, {G, 0, 8, "5X", 2, false, false},
    {G, 0, 9, "1Y", 0, false, true}, {G, 0, 10, "1M", 0, false, true}, {G, 0, 18, "2W", 1, false, false},
    {G, 0, 19, "1W", 0, false, true},
    {G, 1, 0, "2C", 1, false, false}, {G, 1, 1, "2P", 1, false, false}, {G, 1, 2, "2P", 1, false, false},
    {G, 1, 3, "2S", 1, false, false}, {G, 1, 4, "2L", 1, false, false}, {G, 1, 5, "2X", 1, false, false},
    {G, 1, 6, "5I", 2, false, false}, {G, 1, 7, "5Q", 2, false, false}, {G, 1, 8, "5X", 2, false, false},
    {G, 1, 9, "2Y", 1, false, false}, {G, 1, 10, "2M", 1, false, false}, {G, 1, 18, "2W", 1, false, false},
    {G, 2, 6, "5I", 2, false, false}, {G, 2, 7, "5Q", 2, false, false}, {G, 2, 8, "5X", 2, false, false},
    {R, 0, 0, "1C", 0, true, true},  {R, 0, 1, "1P", 0, false, true}, {R, 0, 2, "1P", 0, false, true},
    {R, 0, 3, "2S", 1, false, false}, {R, 0, 4, "2L", 1, false, false}, {R, 0, 5, "2X", 1, false, false},
    {R, 0, 9, "1Y", 0, false, true}, {R, 0, 10, "1M", 0, false, true}, {R, 0, 32, "3X", 2, false, false},
    {R, 0, 33, "3Q", 2, false, false}, {R, 0, 34, "3I", 2, false, false},
    {R, 1, 0, "2C", 1, false, false}, {R, 1, 1, "2P", 1, false, false}, {R, 1, 2, "2P", 1, false, false},
    {R, 1, 3, "2S", 1, false, false}, {R, 1, 4, "2L", 1, false, false}, {R, 1, 5, "2X", 1, false, false},
    {R, 1, 9, "2Y", 1, false, false}, {R, 1, 10, "2M", 1, false, false}, {R, 1, 32, "3X", 2, false, false},
    {R, 1, 33, "3Q", 2, false, false}, {R, 1, 34, "3I", 2, false, false},
    {R, 9, 32, "3X", 2, false, false}, {R, 9, 33, "3Q", 2, false, false}, {R, 9, 34, "3I", 2, false, false},
    {E, 0, 0, "1C", 0, true, true},  {E, 0, 11, "5X", 1, false, false}, {E, 0, 12, "5Q", 1, false, false},
    {E, 0, 13, "5I", 1, false, false}, {E, 0, 20, "1X", 0, true, true}, {E, 0, 23, "1X", 0, true, true},
    {E, 0, 21, "1A", 0, false, true}, {E, 0, 24, "1A", 0, false, true}, {E, 0, 22, "1B", 0, false, true},
    {E, 0, 25, "1B", 0, false, true},
    {E, 2, 11, "5X", 1, false, false}, {E, 2, 12, "5Q", 1, false, false}, {E, 2, 13, "5I", 1, false, false},
    {E, 3, 11, "7X", 2, false, false}, {E, 3, 12, "7Q", 2, false, false}, {E, 3, 13, "7I", 2, false, false},
    {J, 0, 0, "1C", 0, true, true},  {J, 0, 1, "1P", 0, false, true}, {J, 0, 2, "1P", 0, false, true},
    {J, 0, 6, "5I", 2, false, false}, {J, 0, 7, "5Q", 2, false, false}, {J, 0, 8, "5X", 2, false, false},
    {J, 0, 9, "1Y", 0, false, true}, {J, 0, 10, "1M", 0, false, true}, {J, 0, 19, "1W", 0, false, true},
    {J, 0, 39, "5Z", 2, false, false}, {J, 0, 40, "5P", 2, false, false}, {J, 0, 41, "5D", 2, false, false},
    {J, 2, 6, "5I", 2, false, false}, {J, 2, 7, "5Q", 2, false, false}, {J, 2, 8, "5X", 2, false, false},
    {J, 2, 39, "5Z", 2, false, false}, {J, 2, 40, "5P", 2, false, false}, {J, 2, 41, "5D", 2, false, false},
};

// BeiDou: the B1 entries are shared by bands 0, 2, 3, 6 and 7; the others by band group.
struct BdsSignal {
  uint8_t track;
  char code[3];
  uint8_t slot;
};
constexpr BdsSignal kBdsB1[] = {{20, "1X", 3}, {23, "1X", 3}, {21, "1P", 3},
                                {24, "1P", 3}, {22, "1D", 3}, {25, "1D", 3}};
constexpr BdsSignal kBdsB2a[] = {{6, "5D", 4}, {7, "5P", 4}, {8, "5X", 4}};          // bands 2, 7
constexpr BdsSignal kBdsB2b[] = {{6, "7D", 5}, {7, "7P", 5}, {8, "7Z", 5}, {13, "7I", 1},
                                 {28, "7I", 1}, {29, "6I", 2}};                       // bands 3, 6
// Tracking 13 depends on the band: here in band 7 it is 6I in slot 2, while in bands 3 and 6 it is
// 7I in slot 1.
constexpr BdsSignal kBdsB3Band7[] = {{13, "6I", 2}, {29, "6I", 2}};
// The one BeiDou entry with full set. The other BeiDou signals are differences, so they are
// dropped unless this one came earlier in the same satellite.
constexpr Signal kBdsB1I = {C, 6, 26, "2I", 0, true, true};  // band 6, tracking 26 and 27

template <size_t N>
const BdsSignal *find_bds(const BdsSignal (&t)[N], uint8_t track) {
  for (const BdsSignal &e : t)
    if (e.track == track) return &e;
  return nullptr;
}

// The signal of a measurement, or false when the pair is not in the table.
bool find_signal(int sys, uint8_t band, uint8_t track, Signal *out) {
  if (sys == MQCODEC_SYS_CMP) {
    if (band == 6 && (track == 26 || track == 27)) {
      *out = kBdsB1I;
      return true;
    }
    // The tables are tried in turn until one holds the tracking type. For tracking 8, band 7
    // misses B1 and finds 5X in slot 4, band 3 finds 7Z in slot 5, and band 0 finds nothing
    // because only the B1 table serves it.
    const BdsSignal *e = nullptr;
    if (band == 0 || band == 2 || band == 3 || band == 6 || band == 7) e = find_bds(kBdsB1, track);
    if (e == nullptr && (band == 2 || band == 7)) e = find_bds(kBdsB2a, track);
    if (e == nullptr && (band == 3 || band == 6)) e = find_bds(kBdsB2b, track);
    if (e == nullptr && band == 7) e = find_bds(kBdsB3Band7, track);
    if (e == nullptr) return false;
    *out = {C, band, track, {e->code[0], e->code[1], 0}, e->slot, false, false};
    return true;
  }
  for (const Signal &e : kSignals)
    if (e.sys == sys && e.band == band && e.track == track) {
      *out = e;
      return true;
    }
  return false;
}

// The measurement fields that follow the phase: flags, their extension, the Doppler and the
// high byte of a 24-bit range difference; false when they do not fit the block.
struct Tail {
  uint8_t flags, flags2;
  bool has_doppler;
  double doppler;
  int high_at;  // block offset of the range difference's high byte
};

// `f` is the offset of the flags byte. Bit 0x80 there announces a second flags byte, and bit 0x80
// in that one a third, which is skipped. With f = 14, flags 0x84 and flags2 0x01, the Doppler
// takes bytes 16 to 18 and high_at is 19. high_at may lie at or beyond the end of the block, so
// the caller must compare it with mlen before reading.
bool read_tail(const uint8_t *m, int mlen, int f, Tail *t) {
  if (f >= mlen) return false;
  t->flags = m[f];
  t->flags2 = 0;
  int ext = 0;
  if (t->flags & 0x80) {
    if (f + 1 >= mlen) return false;
    t->flags2 = m[f + 1];
    ext = (t->flags2 & 0x80) ? 2 : 1;
  }
  int at = f + 1 + ext;
  t->has_doppler = (t->flags & 0x04) != 0;
  t->doppler = 0.0;
  if (t->has_doppler) {
    if (at + 3 > mlen) return false;
    t->doppler = be24s(m + at) * kP8;
    at += 3;
  }
  t->high_at = at;
  return true;
}

using mqcodec::detail::count_drop;

// One measurement block of `mlen` bytes into the satellite's entry; a measurement left out,
// or replaced by a preferred code of its slot, is counted by its reason.
void store_measurement(mqcodec_rawstruct *s, gnss_obs_per_sat &e, int sys, const uint8_t *m, int mlen, double *ref,
                       bool bds_geo) {
  // Bytes 1 and 2 choose the signal, so a shorter block cannot even be looked up. SBAS has no
  // entries in the signal table.
  if (mlen < 3 || sys == MQCODEC_SYS_SBS) return count_drop(s, MQCODEC_DROP_SIGNAL);
  Signal sig;
  if (!find_signal(sys, m[1], m[2], &sig)) return count_drop(s, MQCODEC_DROP_SIGNAL);
  int freq = 0;
  const int code = mqcodec_obs2code(sig.code, &freq);
  gnss_obs_per_sig &g = e.sig[sig.slot];
  // A non-zero code marks the slot as taken. Priority decides only between codes of the same
  // frequency; on a tie, or when the frequencies differ, the later measurement wins. A measurement
  // refused here returns before it can change *ref.
  if (g.code != 0) {
    int held_freq = 0;
    mqcodec_code2obs(g.code, &held_freq);
    if (held_freq == freq && mqcodec_getcodepri(sys, code, nullptr) < mqcodec_getcodepri(sys, g.code, nullptr))
      return count_drop(s, MQCODEC_DROP_CAPACITY);  // the slot keeps the preferred code
  }
  double pr, cp;
  Tail t;
  if (sig.full) {
    // Byte 16 holds the flags, hence the minimum of 17 bytes.
    if (mlen < 17 || !read_tail(m, mlen, 16, &t)) return count_drop(s, MQCODEC_DROP_SIGNAL);
    // The range is an unsigned 32-bit count of 1/128 m, or 1/64 m for QZSS: a raw 2560000000 gives
    // 20000000 m, or 40000000 m for QZSS.
    pr = be32(m + 5) * (sys == MQCODEC_SYS_QZS ? kP6 : kP7);
    // The phase is a signed 48-bit count of 1/32768, stored with its sign reversed.
    cp = -static_cast<double>(be48s(m + 9)) * kP15;
    *ref = pr;
  } else {
    // A reference of 0 means no full measurement has been stored for this satellite yet, so a
    // difference has nothing to build on.
    if (*ref == 0.0 || mlen < 15 || !read_tail(m, mlen, 14, &t)) return count_drop(s, MQCODEC_DROP_SIGNAL);
    // The signed 16-bit difference counts 1/256 m and so spans about 128 m either way; raw 0xFF00
    // is -256, which is 1 m below the reference.
    pr = *ref + static_cast<int16_t>(be16(m + 5)) * kP8;
    cp = -static_cast<double>(be48s(m + 7)) * kP15;
    if ((t.flags2 & 0x01) && t.high_at < mlen) {
      const uint8_t v[3] = {m[t.high_at], m[6], m[5]};
      pr = *ref + be24s(v) * kP8;
    }
  }
  // Counted only now, after the new block has been parsed: a malformed replacement has already
  // returned and leaves the held measurement intact.
  if (g.code != 0) count_drop(s, MQCODEC_DROP_CAPACITY);  // replaced
  // Tenths are rounded to a whole number and stored times 4, capped to fit a byte: raw 453 becomes
  // 45 and is stored as 180, while raw 640 would give 256 and is stored as 255.
  const double snr = floor(be16(m + 3) * 0.1 + 0.5) * 4.0;
  g.snr = static_cast<uint8_t>(snr < 255.0 ? snr : 255.0);
  g.code = static_cast<uint8_t>(code);
  g.pr = pr;
  g.cp = cp;
  g.dop = t.doppler;
  g.lli = 0;
  g.track_status = MQCODEC_TRACK_LOCKED;
  e.sig_mask = static_cast<uint16_t>(e.sig_mask | (1u << sig.slot));
  if (sig.l1) {
    // A 32-bit count of 1/128 m runs out at about 33554 km, so longer ranges arrive wrapped with
    // this flag set. The reference moves along with the stored range, so that later differences
    // start from the corrected value.
    if (t.flags2 & 0x02) {
      e.sig[0].pr += kL1Rollover;
      *ref += kL1Rollover;
    }
    if (bds_geo) e.sig[0].cp += 0.5;
  }
}

}  // namespace

// Returns MQCODEC_KIND_OBS once all announced blocks have been walked, even if no satellite was
// kept. When a later block does not fit, the epoch time and the satellites stored so far stay in
// s->obs, so its content counts only with that return value.
int32_t decode_observations(mqcodec_rawstruct *s, const uint8_t *rec, int len) {
  if (len < 1) return MQCODEC_MORE;
  const int hlen = rec[0];
  if (hlen < kMinHeader || hlen > kMaxHeader || hlen > len) return MQCODEC_MORE;
  // The week is a signed 16-bit value, with the sign carried by the high byte: 0x08 0x98 is 2200
  // and 0xFF 0xFF is -1.
  const int week = static_cast<int8_t>(rec[1]) * 256 + rec[2];
  const double tow = static_cast<int32_t>(be32(rec + 3)) * 0.001;
  const int nsat = rec[10];
  // Nothing has been written to the state before this test, so a rejected header leaves the
  // previous epoch as it was.
  if (tow < 0.0 || tow > kWeekSec || nsat > kMaxSat) return MQCODEC_MORE;
  const mqcodec_time t = mqcodec_gpst2time(mqcodec_adjgpsweek(week, s->leapsec), tow);
  work(s).time = t;
  nvxlib_gnss_obs *obs = s->obs;
  obs->time = t;
  obs->nsat = 0;
  int at = hlen;
  if (rec[11] & kFlagExtension) {
    // A zero length is refused. An extension that runs past the record is caught by the bounds
    // test at the first satellite.
    if (at >= len || rec[at] == 0) return MQCODEC_MORE;
    at += rec[at];
  }
  // The epoch may have room for fewer satellites than a record can carry; those beyond the limit
  // are still walked, and their measurements are counted as dropped for capacity.
  const int limit = s->maxsat < kMaxSat ? s->maxsat : kMaxSat;
  int used = 0;
  for (int i = 0; i < nsat; ++i) {
    if (at >= len) return MQCODEC_MORE;
    const int slen = rec[at];
    if (slen < kMinSatBlock || slen > kMaxSatBlock || at + slen > len) return MQCODEC_MORE;
    const uint8_t *sb = rec + at;
    const int sys = system_of(sb[2]);
    const int prn = sb[1];
    const int nmeas = sb[4];
    at += slen;
    gnss_obs_per_sat *e = nullptr;
    // Zero means the satellite is kept, so the drop reasons must be non-zero.
    int left_out = 0;  // why the satellite's measurements are dropped
    if (sys == MQCODEC_SYS_NONE) left_out = MQCODEC_DROP_SIGNAL;
    else if (mqcodec_satno(sys, prn) == 0) left_out = MQCODEC_DROP_SATELLITE;
    else if (used >= limit || obs->sat[used].sig == nullptr) left_out = MQCODEC_DROP_CAPACITY;
    if (left_out == 0) {
      e = &obs->sat[used++];
      mqcodec::detail::reset_obs_entry(*e);
      e->sys = static_cast<uint8_t>(mqcodec_sysid(sys));
      e->prn = static_cast<uint8_t>(prn);
      // Updated as soon as the entry is taken, so a satellite stays in the epoch even if all its
      // measurements are dropped.
      obs->nsat = static_cast<uint16_t>(used);
    }
    // Tests the raw system byte, so satellites sent under byte 10 do not get the half-cycle
    // correction.
    const bool bds_geo = sb[2] == kSysBds && prn >= 1 && prn <= 5;
    // Starts afresh for each satellite, so a difference can never be added to another satellite's
    // range.
    double ref = 0.0;
    for (int k = 0; k < nmeas; ++k) {
      if (at >= len) return MQCODEC_MORE;
      const int mlen = rec[at];
      // A zero length would leave the offset where it is and read the same byte again as the next
      // block.
      if (mlen == 0 || at + mlen > len) return MQCODEC_MORE;
      if (e != nullptr) store_measurement(s, *e, sys, rec + at, mlen, &ref, bds_geo);
      else count_drop(s, left_out);
      // Advances for dropped measurements too, since the next satellite block is found only by
      // stepping over these.
      at += mlen;
    }
  }
  return MQCODEC_KIND_OBS;
}

}  // namespace mqcodec::rt17
