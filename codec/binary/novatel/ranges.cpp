// Range logs (NovAtel OEM4/OEM6 RANGE and RANGECMP layouts, tracking-status word of the
// OEM6/OEM7 firmware reference).
#include "codec/binary/novatel/ranges.hpp"

#include <math.h>
#include <string.h>

#include "codec/binary/novatel/frame.hpp"
#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "codec/object/object.h"

namespace mqcodec::novatel {

namespace {

// Turns the range list in the state's frame buffer into satellite and signal entries of the
// observation epoch. decode_list checks the lengths, opens or continues the epoch, and hands each
// parsed entry to store_entry, which resolves the signal through the dialect's tables, admits the
// satellite, derives slip flag and phase, and fills one signal slot. The work area's time must be
// set beforehand, as epoch and lock checks read it. Between messages the state keeps the last
// observation time, the lock-time memory of each satellite and slot, and the GLONASS channels
// learned from full lists, which compressed lists need for wavelengths.
constexpr int kNovGps = 0, kNovGlo = 1, kNovSbs = 2, kNovGal = 3, kNovBds = 4, kNovQzs = 5;
// Indexed by the tracking word's system field, so the order must follow kNovGps to kNovQzs.
// nov_sys_of searches the same array for the reverse mapping.
constexpr int kSysOfNov[6] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_SBS,
                              MQCODEC_SYS_GAL, MQCODEC_SYS_CMP, MQCODEC_SYS_QZS};
// GLONASS entries carry the slot number plus 37, so field 38 is slot 1.
constexpr int kGloPrnOffset = 37;
constexpr int kFullEntry = 44, kCmpEntry = 24, kListHead = 4;
constexpr int kMaxEpochSats = 64;
constexpr double kSameEpoch = 1e-9;
constexpr double kAdrRoll = 8388608.0;          // 2^23 cycles
// The 21-bit field counts 1/32 s, so its largest value is 2097151 / 32 = 65535.96875. The next
// lower one is 65535.9375, so the limit catches the saturated count alone.
constexpr double kCmpLockMax = 65535.968;       // s, saturated compressed lock time
// Tolerance added to the lock growth in lock_slip, so that rounding of lock and epoch times does
// not look like a slip.
constexpr double kLockSlack = 0.05;             // s
// GLONASS channel-0 wavelengths (c / 1602 MHz, c / 1246 MHz) when the channel is unknown.
constexpr double kGloL1Ch0 = 0.18713636579275905, kGloL2Ch0 = 0.2406038988764045;
constexpr double kGloL3 = MQCODEC_CLIGHT / 1202.025e6;  // G3 is a CDMA signal: no channel

#define ROW(sys, type, code, freq) {sys, type, code, freq}

// Signal types of the own format (and OEM4 except BeiDou).
constexpr SignalType kOwnTypes[] = {
    ROW(kNovGps, 0, "1C", 0), ROW(kNovGps, 5, "2P", 1), ROW(kNovGps, 9, "2D", 1),
    ROW(kNovGps, 14, "5Q", 2), ROW(kNovGps, 17, "2X", 1),
    ROW(kNovQzs, 0, "1C", 0), ROW(kNovQzs, 5, "2P", 1), ROW(kNovQzs, 9, "2D", 1),
    ROW(kNovQzs, 14, "5Q", 2), ROW(kNovQzs, 17, "2X", 1),
    ROW(kNovGlo, 0, "1C", 0), ROW(kNovGlo, 1, "2C", 1), ROW(kNovGlo, 5, "2P", 1),
    ROW(kNovSbs, 0, "1C", 0), ROW(kNovSbs, 6, "5I", 2),
    ROW(kNovGal, 1, "1B", 0), ROW(kNovGal, 2, "1C", 0), ROW(kNovGal, 12, "5Q", 2),
    ROW(kNovGal, 17, "7Q", 4), ROW(kNovGal, 20, "8Q", 5),
    ROW(kNovBds, 0, "1I", 0), ROW(kNovBds, 4, "1I", 0), ROW(kNovBds, 1, "7I", 1),
    ROW(kNovBds, 5, "7I", 1), ROW(kNovBds, 6, "6I", 2), ROW(kNovBds, 8, "1D", 3),
    ROW(kNovBds, 12, "5D", 4),
};
constexpr int kOwnNoBds = 20;  // the rows before BeiDou's
// OEM4: the own rows before BeiDou's, the receivers' BeiDou B1I and B2I, and the further
// signals of the OEM6/OEM7 tracking word whose codes the codec has (GPS and QZSS L1C pilot,
// QZSS L6, GLONASS L3, Galileo E6 and AltBOC, BeiDou B3I, B1C and B2a pilots, B2b data).
constexpr SignalType kOem4Types[] = {
    kOwnTypes[0], kOwnTypes[1], kOwnTypes[2], kOwnTypes[3], kOwnTypes[4], kOwnTypes[5],
    kOwnTypes[6], kOwnTypes[7], kOwnTypes[8], kOwnTypes[9], kOwnTypes[10], kOwnTypes[11],
    kOwnTypes[12], kOwnTypes[13], kOwnTypes[14], kOwnTypes[15], kOwnTypes[16], kOwnTypes[17],
    kOwnTypes[18], kOwnTypes[19],
    ROW(kNovBds, 0, "1I", 0), ROW(kNovBds, 4, "1I", 0), ROW(kNovBds, 1, "7I", 1),
    ROW(kNovBds, 5, "7I", 1),
    ROW(kNovGps, 16, "1L", 0), ROW(kNovQzs, 16, "1L", 0), ROW(kNovQzs, 27, "6L", 3),
    ROW(kNovGlo, 6, "3Q", 2),
    ROW(kNovGal, 6, "6B", 3), ROW(kNovGal, 7, "6C", 3),
    ROW(kNovBds, 2, "6I", 2), ROW(kNovBds, 6, "6I", 2), ROW(kNovBds, 7, "1P", 3),
    ROW(kNovBds, 9, "5P", 4), ROW(kNovBds, 11, "7D", 1),
};
// kOem4Types copies rows 0 to 19 by number. A row inserted before BeiDou's would shift them, and
// this stops the build; a reordering inside the first twenty rows is not noticed.
static_assert(kOwnTypes[kOwnNoBds].nov_sys == kNovBds && kOwnTypes[kOwnNoBds - 1].nov_sys != kNovBds);

// Galileo frequency indexes differ from the own table: "5Q" is 1 here and 2 there.
// signal_wavelength therefore picks the Galileo band from the code, not from this index.
constexpr SignalType kZeltTypes[] = {
    ROW(kNovGps, 0, "1C", 0), ROW(kNovGps, 5, "2P", 1), ROW(kNovGps, 9, "2W", 1),
    ROW(kNovGps, 14, "5Q", 2), ROW(kNovGps, 16, "1L", 0), ROW(kNovGps, 17, "2S", 1),
    ROW(kNovGlo, 0, "1C", 0), ROW(kNovGlo, 1, "2C", 1), ROW(kNovGlo, 5, "2P", 1),
    ROW(kNovGlo, 6, "3Q", 2),
    ROW(kNovSbs, 0, "1C", 0), ROW(kNovSbs, 6, "5I", 2),
    ROW(kNovGal, 1, "1B", 0), ROW(kNovGal, 2, "1C", 0), ROW(kNovGal, 6, "6B", 4),
    ROW(kNovGal, 7, "6C", 4), ROW(kNovGal, 12, "5Q", 1), ROW(kNovGal, 17, "7Q", 2),
    ROW(kNovGal, 20, "8Q", 3),
    ROW(kNovBds, 0, "1I", 0), ROW(kNovBds, 1, "7I", 1), ROW(kNovBds, 5, "7I", 1),
    ROW(kNovBds, 2, "6I", 2), ROW(kNovBds, 6, "6I", 2), ROW(kNovBds, 4, "2I", 0),
    ROW(kNovBds, 7, "6Q", 2), ROW(kNovBds, 8, "1D", 3), ROW(kNovBds, 12, "5D", 4),
    ROW(kNovBds, 13, "7D", 1), ROW(kNovBds, 14, "1S", 3), ROW(kNovBds, 15, "1Z", 3),
    ROW(kNovBds, 16, "6D", 2), ROW(kNovBds, 17, "6Z", 2),
    ROW(kNovQzs, 0, "1C", 0), ROW(kNovQzs, 14, "5Q", 2), ROW(kNovQzs, 16, "1L", 0),
    ROW(kNovQzs, 17, "2S", 1), ROW(kNovQzs, 27, "6L", 3),
};
#undef ROW

#define SLOT(sys, code, slot) {sys, code, slot}
// SBAS and QZSS have no rows, so signal_slot falls back to their frequency index. Galileo is
// listed but without "8Q": that signal decodes with slot -1, and store_entry counts it as a signal
// drop.
constexpr SignalSlot kOwnSlots[] = {
    SLOT(kNovGps, "1C", 0), SLOT(kNovGps, "2P", 1), SLOT(kNovGps, "2D", 2), SLOT(kNovGps, "2X", 3),
    SLOT(kNovGps, "5Q", 4), SLOT(kNovGps, "5I", 5),
    SLOT(kNovGlo, "1C", 0), SLOT(kNovGlo, "2C", 1), SLOT(kNovGlo, "2P", 2),
    SLOT(kNovGal, "1B", 0), SLOT(kNovGal, "1C", 1), SLOT(kNovGal, "5I", 2), SLOT(kNovGal, "5Q", 3),
    SLOT(kNovGal, "7I", 4), SLOT(kNovGal, "7Q", 5),
    SLOT(kNovBds, "1I", 0), SLOT(kNovBds, "7I", 1), SLOT(kNovBds, "6I", 2), SLOT(kNovBds, "1Q", 3),
    SLOT(kNovBds, "7Q", 4), SLOT(kNovBds, "6Q", 5), SLOT(kNovBds, "5D", 6), SLOT(kNovBds, "1D", 7),
};
// OEM4: frequency index, except the codes that would share a slot ("2D" has its own); every
// code of the signal table has a slot of its own.
constexpr SignalSlot kOem4Slots[] = {
    SLOT(kNovGps, "1C", 0), SLOT(kNovGps, "2P", 1), SLOT(kNovGps, "5Q", 2), SLOT(kNovGps, "2D", 3),
    SLOT(kNovGps, "1L", 4), SLOT(kNovGps, "1P", 6), SLOT(kNovGps, "2X", 7),
    SLOT(kNovQzs, "1C", 0), SLOT(kNovQzs, "2P", 1), SLOT(kNovQzs, "5Q", 2), SLOT(kNovQzs, "2D", 3),
    SLOT(kNovQzs, "1L", 4), SLOT(kNovQzs, "6L", 5), SLOT(kNovQzs, "2X", 7),
    SLOT(kNovGlo, "1C", 0), SLOT(kNovGlo, "2P", 1), SLOT(kNovGlo, "3Q", 2), SLOT(kNovGlo, "2C", 6),
    SLOT(kNovGal, "1C", 0), SLOT(kNovGal, "5Q", 2), SLOT(kNovGal, "8Q", 3), SLOT(kNovGal, "6B", 4),
    SLOT(kNovGal, "6C", 5), SLOT(kNovGal, "1B", 6), SLOT(kNovGal, "7Q", 7),
    SLOT(kNovBds, "1I", 0), SLOT(kNovBds, "7I", 1), SLOT(kNovBds, "6I", 2), SLOT(kNovBds, "1P", 3),
    SLOT(kNovBds, "5P", 4), SLOT(kNovBds, "7D", 5),
};
// zelt: every code the signal table yields has a slot; BeiDou shares slots by band.
constexpr SignalSlot kZeltSlots[] = {
    SLOT(kNovGps, "1C", 0), SLOT(kNovGps, "2P", 1), SLOT(kNovGps, "2W", 2), SLOT(kNovGps, "2S", 3),
    SLOT(kNovGps, "5Q", 4), SLOT(kNovGps, "1L", 5),
    SLOT(kNovGlo, "1C", 0), SLOT(kNovGlo, "2C", 1), SLOT(kNovGlo, "2P", 2), SLOT(kNovGlo, "3Q", 3),
    SLOT(kNovGal, "1B", 0), SLOT(kNovGal, "1C", 1), SLOT(kNovGal, "8Q", 2), SLOT(kNovGal, "5Q", 3),
    SLOT(kNovGal, "6B", 4), SLOT(kNovGal, "7Q", 5), SLOT(kNovGal, "6C", 6),
    SLOT(kNovBds, "1I", 0), SLOT(kNovBds, "6Q", 0), SLOT(kNovBds, "2I", 1), SLOT(kNovBds, "6D", 1),
    SLOT(kNovBds, "7I", 2), SLOT(kNovBds, "1S", 2), SLOT(kNovBds, "6I", 3), SLOT(kNovBds, "6Z", 3),
    SLOT(kNovBds, "1Z", 4), SLOT(kNovBds, "7D", 5), SLOT(kNovBds, "5D", 6), SLOT(kNovBds, "1D", 7),
    SLOT(kNovQzs, "1C", 0), SLOT(kNovQzs, "2S", 1), SLOT(kNovQzs, "5Q", 2), SLOT(kNovQzs, "6L", 3),
    SLOT(kNovQzs, "1L", 4),
};
#undef SLOT

// The row count is deduced from the array, so it cannot drift from the rows. The result only
// points at them, so the array must outlive it, as the namespace-scope tables do.
template <typename T, int N>
constexpr Table<T> table(const T (&rows)[N]) {
  return {rows, N};
}

// System field of the tracking word of a codec system bit, -1 for none.
int nov_sys_of(int sys) {
  for (int i = 0; i < 6; ++i)
    if (kSysOfNov[i] == sys) return i;
  return -1;
}

// Compares the two characters only and ignores the terminator. If one code is empty and the other
// is not, the first comparison already fails and the second character is not read.
bool same_code(const char *a, const char *b) { return a[0] == b[0] && a[1] == b[1]; }

// Code number of a two-character code, from a table built once over the codec's codes.
struct CodeIndex {
  // First index is the digit, second the letter: "5Q" sits at [5][16]. Zero marks a pair without a
  // code.
  uint8_t code[10][26];
};
int code_number(const char *text) {
  // A function-local static is built on the first call, and C++ makes that initialisation happen
  // once even with several threads.
  static const CodeIndex index = [] {
    CodeIndex ix{};
    for (int c = 1; c <= MQCODEC_MAXCODE; ++c) {
      int f = 0;
      const char *t = mqcodec_code2obs(c, &f);
      if (t[0] >= '0' && t[0] <= '9' && t[1] >= 'A' && t[1] <= 'Z')
        ix.code[t[0] - '0'][t[1] - 'A'] = static_cast<uint8_t>(c);
    }
    return ix;
  }();
  // Text outside digit plus capital letter would index beyond the table. It gives 0, which
  // decode_tracking reports as an unknown signal.
  if (text[0] < '0' || text[0] > '9' || text[1] < 'A' || text[1] > 'Z') return 0;
  return index.code[text[0] - '0'][text[1] - 'A'];
}

int signal_slot(const Dialect &d, int nov_sys, const char *code, int freq) {
  bool listed = false;
  for (int i = 0; i < d.slots.n; ++i) {
    const SignalSlot &r = d.slots.rows[i];
    if (r.nov_sys != nov_sys) continue;
    listed = true;
    if (same_code(r.code, code)) return r.slot;
  }
  // A system with rows is closed: a code without a row is dropped rather than put into a slot by
  // frequency, where it could overwrite another signal.
  if (listed) return -1;
  return freq <= MQCODEC_OBS_NSIG - 1 ? freq : -1;
}

// Lock-time memory of (satellite, slot): 8 floats and 8 bytes a satellite.
float &last_lock(mqcodec_rawstruct *s, int sat, int slot) {
  // Satellite numbers start at 1. With 8 slots, satellite 3 and slot 2 use element (3 - 1) * 8 + 2
  // = 18. Callers must pass a number accepted by admit and a slot that is not negative, as nothing
  // is checked here.
  return reinterpret_cast<float *>(s->sat_tab32)[(sat - 1) * MQCODEC_OBS_NSIG + slot];
}
uint8_t &last_flag(mqcodec_rawstruct *s, int sat, int slot) {
  return s->sat_tab8[(sat - 1) * MQCODEC_OBS_NSIG + slot];
}

// Satellite number of an entry, 0 when the dialect does not admit it.
int admit(const mqcodec_rawstruct *s, const Dialect &d, const Tracking &t, int prn_field,
          int *prn) {
  *prn = t.sys == MQCODEC_SYS_GLO ? prn_field - kGloPrnOffset : prn_field;
  // These limits come on top of the mqcodec_satno check below. Except for GLONASS only the upper
  // end is tested here, so a PRN of 0 is left to that check.
  if (d.own_admission) {
    switch (t.sys) {
      case MQCODEC_SYS_GPS: if (*prn > 32) return 0; break;
      case MQCODEC_SYS_GLO: if (*prn < 1 || *prn > 27) return 0; break;
      case MQCODEC_SYS_GAL: if (*prn > 36) return 0; break;
      case MQCODEC_SYS_CMP: if (*prn > 64) return 0; break;
      default: return 0;  // SBAS and QZSS are not taken by the own format
    }
    // The dialect alone is not enough: another format that reads with the own rules keeps GPS and
    // Galileo but loses GLONASS and BeiDou.
    if ((t.sys == MQCODEC_SYS_GLO || t.sys == MQCODEC_SYS_CMP) && s->format != MQCODEC_FMT_VKTOEM)
      return 0;
  }
  const int sat = mqcodec_satno(t.sys, *prn);
  return sat >= 1 && sat <= MQCODEC_MAXSAT_ALL ? sat : 0;
}

// Stores one entry into the epoch; `compressed` selects the compressed list's rules. An entry
// left out is counted by its reason.
void store_entry(mqcodec_rawstruct *s, const Dialect &d, const RangeEntry &e, bool compressed) {
  using mqcodec::detail::count_drop;
  Tracking t{};
  // This has to come first, because the slot indexes the lock memory and the signal array.
  // decode_tracking can succeed and still leave the slot at -1.
  if (!decode_tracking(d, e.trk, &t) || t.slot < 0) return count_drop(s, MQCODEC_DROP_SIGNAL);
  int prn = 0;
  const int sat = admit(s, d, t, e.prn_field, &prn);
  if (sat == 0) return count_drop(s, MQCODEC_DROP_SATELLITE);
  // Compressed lists use the parity bit in each dialect; full lists only where parity_in_full is
  // set.
  const bool parity_counts = compressed || d.parity_in_full;
  // GLONASS without parity is left out entirely. Other systems stay in and get the half-cycle flag
  // further down.
  if (parity_counts && t.sys == MQCODEC_SYS_GLO && !t.parity) return count_drop(s, MQCODEC_DROP_PARITY);
  // Remembers the channel of a full-list entry for signal_wavelength, which passes glo_slots on
  // when a compressed phase is unwrapped. Field 9 is channel 9 - 7 = 2; fields above 20 are
  // ignored.
  if (!compressed && t.sys == MQCODEC_SYS_GLO && e.freq_field >= 0 && e.freq_field <= 20 &&
      prn <= s->glo_capacity && s->glo_slots != nullptr)
    s->glo_slots[prn - 1] = {sat, e.freq_field - 7};

  Work &w = work(s);
  const bool first = w.last_obs.time == 0 && w.last_obs.sec == 0.0;
  const double dt = mqcodec_timediff(w.time, w.last_obs);
  // A saturated lock time no longer grows and would look like a slip in every epoch, so only the
  // flag comparison remains for it.
  const bool lock_valid = !(compressed && e.lock >= kCmpLockMax);
  // Updates the lock memory as well, so it runs once per entry, after the satellite is admitted.
  // An entry that later finds no room in the epoch has still been remembered.
  int lli = lock_slip(s, sat, t.slot, e.lock, t.half, dt, first, lock_valid, false);
  if (parity_counts && !t.parity) lli |= MQCODEC_LLI_HALFCYC;

  // Code and phase are judged separately: without code lock the pseudorange is 0, without phase
  // lock both phase and Doppler are 0.
  double pr = t.code_lock ? e.pr : 0.0;
  double cp = 0.0, dop = 0.0;
  if (t.phase) {
    if (compressed) {
      const double lam = signal_wavelength(s, sat, t.sys, t.code, t.freq);
      // The count is in 1/256 cycle and has the opposite sign of the carrier phase. Without a
      // wavelength the phase stays 0, which also keeps unwrap_phase from dividing by zero.
      cp = lam > 0.0 ? unwrap_phase(-e.adr / 256.0, e.pr, lam) : 0.0;
    } else {
      cp = -e.adr;
    }
    dop = e.dop;
  }
  const int idx = obs_satellite(s, w.time, prn, t.sys);
  if (idx < 0) return count_drop(s, MQCODEC_DROP_CAPACITY);
  gnss_obs_per_sat &es = s->obs->sat[idx];
  // The GLONASS channel + 7 (channels -7..+13), where the entry carries it.
  const bool has_channel = !compressed || d.channel_in_compressed;
  if (t.sys == MQCODEC_SYS_GLO && has_channel && e.freq_field >= 0 && e.freq_field <= 20)
    es.glo_frq = static_cast<uint8_t>(e.freq_field + 1);
  // A later signal of the same slot takes its place; the one it replaces is counted.
  if (es.sig[t.slot].code != 0) count_drop(s, MQCODEC_DROP_CAPACITY);
  // The raw tracking word goes along because the writer later copies some of its flag bits into
  // the frames it builds.
  fill_signal(es, t.slot, pr, cp, dop, e.cn0, lli, t.code, e.lock, e.trk);
}

// Shared driver of both lists: header count, bounds, epoch start, entries.
int32_t decode_list(mqcodec_rawstruct *s, const Dialect &d, bool clear, bool compressed) {
  if (mqcodec_raw_dynamic_malloc(s, MQCODEC_KIND_OBS) != 0) {
    mqcodec_raw_memory_free(s, MQCODEC_KIND_OBS);
    return MQCODEC_ERR_ALLOC;
  }
  if (clear) mqcodec_raw_dynamic_zero(s, MQCODEC_KIND_OBS);
  const int entry = compressed ? kCmpEntry : kFullEntry;
  // The count itself must lie inside the frame before it is read.
  if (!reaches(s, kHeader + kListHead)) return MQCODEC_ERR_LENGTH;
  const uint32_t n = le<uint32_t>(body(s));
  if (d.own_admission && ((!compressed && n > 484) || n > MQCODEC_MAXSAT_ALL))
    return MQCODEC_ERR_LENGTH;
  // The product is formed in 64 bits. In 32 bits a count of 97612894 would give 44 * 97612894 =
  // 4294967336, which wraps to 40 and would pass as a short list.
  if (!reaches(s, kHeader + kListHead + static_cast<int64_t>(entry) * n)) return MQCODEC_ERR_LENGTH;
  Work &w = work(s);
  // A list with the time of the current epoch adds to it, so several messages can build one epoch.
  epoch_at(s->obs, w.time);
  const uint8_t *p = body(s) + kListHead;
  for (uint32_t i = 0; i < n; ++i, p += entry) {
    const RangeEntry e = compressed ? compressed_entry(p) : full_entry(p);
    store_entry(s, d, e, compressed);
  }
  // Set only after the loop, so that all entries of the list are compared over the same interval.
  // An empty list moves the time on too.
  w.last_obs = w.time;
  return MQCODEC_KIND_OBS;
}

}  // namespace

// Bytes 12 and 24, where the writer puts the standard deviations of code and phase, are not read.
RangeEntry full_entry(const uint8_t *p) {
  RangeEntry e{};
  e.prn_field = le<uint16_t>(p);
  e.freq_field = le<uint16_t>(p + 2);
  e.pr = le<double>(p + 4);
  e.adr = le<double>(p + 16);
  e.dop = le<float>(p + 28);
  e.cn0 = le<float>(p + 32);
  e.lock = le<float>(p + 36);
  e.trk = le<uint32_t>(p + 40);
  return e;
}

RangeEntry compressed_entry(const uint8_t *p) {
  RangeEntry e{};
  e.trk = static_cast<uint32_t>(get_bits_le(p, cmp::kTrk, 32));
  // Sign extension of the 28-bit field: the shift left puts its top bit at bit 31, the shift back
  // copies the sign down. 0xFFFFF00 becomes 0xFFFFF000, then -256, which is -1.0 Hz.
  const int32_t dop = static_cast<int32_t>(static_cast<uint32_t>(get_bits_le(p, cmp::kDop, cmp::kDopBits)) << 4) >> 4;
  e.dop = static_cast<float>(dop / 256.0);
  e.pr = static_cast<double>(get_bits_le(p, cmp::kPr, cmp::kPrBits)) / 128.0;
  // Left as a signed raw count; store_entry divides by 256 and resolves the rollover, for which it
  // needs the wavelength.
  e.adr = static_cast<int32_t>(static_cast<uint32_t>(get_bits_le(p, cmp::kAdr, 32)));
  e.prn_field = static_cast<int>(get_bits_le(p, cmp::kPrn, 8));
  e.freq_field = static_cast<int>(get_bits_le(p, cmp::kGloFreq, cmp::kGloFreqBits));
  e.lock = static_cast<double>(get_bits_le(p, cmp::kLock, cmp::kLockBits)) / 32.0;
  // Five bits with an offset of 20 cover 20 to 51 dB-Hz in whole steps.
  e.cn0 = static_cast<double>(get_bits_le(p, cmp::kCn0, cmp::kCn0Bits)) + 20.0;
  return e;
}

// The three flags are, in order, own_admission, parity_in_full and channel_in_compressed.
const Dialect kVktoem = {table(kOwnTypes), table(kOwnSlots), true, false, false};
const Dialect kZelt = {table(kZeltTypes), table(kZeltSlots), false, true, false};
const Dialect kOem4 = {table(kOem4Types), table(kOem4Slots), false, true, true};

// The first matching row wins, so the row order decides what the writer sends: in the own table
// BeiDou "1I" yields type 0, although type 4 decodes to the same code.
int signal_type_of(const Dialect &d, int sys, int code) {
  const int nov_sys = nov_sys_of(sys);
  for (int i = 0; i < d.signals.n; ++i) {
    const SignalType &r = d.signals.rows[i];
    if (r.nov_sys == nov_sys && code_number(r.code) == code) return r.type;
  }
  return -1;
}

// Reads the system from bits 16-18 and the signal type from bits 21-25. The word 0x01830000 has
// system 3 and type 12, which is Galileo "5Q" in all three dialects.
bool decode_tracking(const Dialect &d, uint32_t word, Tracking *t) {
  const int nov_sys = static_cast<int>((word >> kTrkSysShift) & 7u);
  const int type = static_cast<int>((word >> kTrkSigShift) & 31u);
  // Three bits can hold 6 and 7, which would read past the end of kSysOfNov.
  if (nov_sys > kNovQzs) return false;
  for (int i = 0; i < d.signals.n; ++i) {
    const SignalType &r = d.signals.rows[i];
    if (r.nov_sys != nov_sys || r.type != type) continue;
    t->sys = kSysOfNov[nov_sys];
    t->code = code_number(r.code);
    t->freq = r.freq;
    t->slot = signal_slot(d, nov_sys, r.code, r.freq);
    t->phase = (word & kTrkPhaseLock) != 0;
    t->parity = (word & kTrkParity) != 0;
    t->code_lock = (word & kTrkCodeLock) != 0;
    t->half = (word & kTrkHalfCycle) != 0;
    // A row whose code the codec does not number fails here, with *t already filled, so callers
    // must look at the result first.
    return t->code != 0;
  }
  return false;
}

int tracking_status(const Dialect &d, uint32_t word, Tracking *t) {
  return decode_tracking(d, word, t) ? t->freq : MQCODEC_ERR_CONTENT;
}

int signal_slot_of(const Dialect &d, int sys, int code, int freq) {
  const int nov_sys = nov_sys_of(sys);
  // The code is checked before it is turned into text; unknown systems end here as well.
  if (nov_sys < 0 || code <= 0 || code > MQCODEC_MAXCODE) return -1;
  int band = 0;
  return signal_slot(d, nov_sys, mqcodec_code2obs(code, &band), freq);
}

void epoch_at(nvxlib_gnss_obs *obs, mqcodec_time t) {
  // A reset record (time 0, count at the array's capacity) starts an epoch too.
  if (obs->time.time == 0 || fabs(mqcodec_timediff(obs->time, t)) > kSameEpoch) {
    // Only the count is reset. Old satellite entries keep their contents until obs_satellite
    // reuses and clears them.
    obs->nsat = 0;
    obs->time = t;
  }
}

// Finds the satellite by linear search, so its signals gather in one entry whatever their order in
// the list. A returned index stays valid until epoch_at starts a new epoch.
int obs_satellite(mqcodec_rawstruct *s, mqcodec_time t, int prn, int sys) {
  nvxlib_gnss_obs *obs = s->obs;
  const int sysid = mqcodec_sysid(sys);
  const int n = obs->nsat;
  for (int i = 0; i < n; ++i)
    if (obs->sat[i].sys == sysid && obs->sat[i].prn == prn) return i;
  const int limit = s->maxsat < kMaxEpochSats ? s->maxsat : kMaxEpochSats;
  // An entry without a signal array counts as no room, because the caller writes through that
  // pointer next.
  if (n >= limit || obs->sat[n].sig == nullptr) return -1;
  gnss_obs_per_sat &e = obs->sat[n];
  // The entry may still hold signals of an earlier epoch, which would otherwise mix with the new
  // ones.
  mqcodec::detail::reset_obs_entry(e);
  e.sys = static_cast<uint8_t>(sysid);
  e.prn = static_cast<uint8_t>(prn);
  obs->time = t;
  obs->nsat = static_cast<uint16_t>(n + 1);
  return n;
}

int lock_slip(mqcodec_rawstruct *s, int sat, int slot, double lock, bool flag, double dt,
              bool first, bool lock_valid, bool strict) {
  float &ll = last_lock(s, sat, slot);
  uint8_t &lf = last_flag(s, sat, slot);
  int slip = 0;
  if (!first) {
    const double grew = lock + kLockSlack - ll;
    // Remembered 10.0 s, now 11.0 s, one second apart: growth is 1.05, above 1, so no slip. A lock
    // time restarted at 0.5 s gives -9.45 and a slip. Only exact equality separates strict from
    // the usual test.
    if (lock_valid && (strict ? grew < dt : grew <= dt)) slip = 1;
    else slip = (flag ? 1 : 0) != lf ? 1 : 0;
  }
  // Stored on the first message and for saturated times too, so the next call compares against the
  // latest entry.
  ll = static_cast<float>(lock);
  lf = flag ? 1 : 0;
  return slip;
}

// Adds the whole number of rollovers that brings the phase closest to pr / lam. With pr 20000000 m
// and lam 0.2 m the range is 100000000 cycles; a phase of 7725300 needs 11 rolls and becomes
// 99999988. lam must not be zero.
double unwrap_phase(double phase, double pr, double lam) {
  const double r = (pr / lam - phase) / kAdrRoll;
  return phase + kAdrRoll * round(r);
}

double signal_wavelength(const mqcodec_rawstruct *s, int sat, int sys, int code, int freq) {
  int frq = freq;
  if (sys == MQCODEC_SYS_GAL) {
    // Galileo wavelengths are listed E1, E5a, E5b, E5a+b, E6.
    int f = 0;
    const char *text = mqcodec_code2obs(code, &f);
    switch (text[0]) {
      case '1': frq = 0; break;
      case '5': frq = 1; break;
      case '7': frq = 2; break;
      case '8': frq = 3; break;
      case '6': frq = 4; break;
      default: return 0.0;
    }
  }
  const double lam = mqcodec_satwavelen(sat, frq, s->glo_capacity, s->glo_slots);
  if (lam > 0.0) return lam;
  // Reached when the lookup gave no wavelength. Index 0 and 1 take the channel-0 values, any other
  // index the L3 value, which needs no channel.
  if (sys == MQCODEC_SYS_GLO) return freq == 0 ? kGloL1Ch0 : freq == 1 ? kGloL2Ch0 : kGloL3;
  return freq >= 0 && freq < MQCODEC_NFREQ ? lam_carr[freq] : 0.0;
}

uint8_t snr_byte(double cn0) {
  // Written as a negated comparison so that NaN ends here as well.
  if (!(cn0 >= 0.0)) return 0;
  const double v = round(4.0 * cn0);
  // The limit is applied before the cast, since converting a double beyond the byte's range is
  // undefined. 45.25 dB-Hz gives 181; from 63.75 on the byte is 255.
  return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

void fill_signal(gnss_obs_per_sat &es, int slot, double pr, double cp, double dop, double cn0, int lli, int code,
                 double lock, uint32_t trk) {
  gnss_obs_per_sig &g = es.sig[slot];
  g.pr = pr;
  g.cp = cp;
  g.dop = dop;
  g.snr = snr_byte(cn0);
  g.lli = static_cast<uint8_t>(lli);
  g.code = static_cast<uint8_t>(code);
  // The fraction is cut off, so 12.9 s is kept as 12. Negative, NaN and too large values become 0
  // instead of reaching an undefined conversion.
  g.lock = lock > 0.0 && lock < 4294967295.0 ? static_cast<uint32_t>(lock) : 0u;
  // Replaces the tracking state by the locked value and keeps the other bits; the writer's taken()
  // accepts only signals marked this way.
  g.track_status = (trk & ~MQCODEC_TRACK_MASK) | MQCODEC_TRACK_LOCKED;
  es.sig_mask = static_cast<uint16_t>(es.sig_mask | (1u << slot));
}

int32_t decode_range(mqcodec_rawstruct *s, const Dialect &d, bool clear) {
  return decode_list(s, d, clear, false);
}

int32_t decode_rangecmp(mqcodec_rawstruct *s, const Dialect &d, bool clear) {
  return decode_list(s, d, clear, true);
}

}  // namespace mqcodec::novatel
