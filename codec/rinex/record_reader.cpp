// RINEX body reader: one observation epoch or one navigation record per call, after the
// header reader has left the file type, version, systems, leap seconds and code lists in the
// state.
#include <math.h>
#include <string.h>

#include "codec/object/format_entries.h"
#include "codec/rinex/rinex_common.hpp"

using mqcodec::rinex::ReaderWork;
using mqcodec::rinex::SigTab;
using mqcodec::rinex::sys_index;

namespace {

// Turns RINEX text into structures one call at a time: mqcodec_input_rnxctr picks the observation
// or the navigation path from the file type in the ReaderWork state. The observation path finds an
// epoch line, then reads satellite fields through per-system tables that map a column to a signal
// slot. The navigation path gathers the numbers of a record in one flat array, then converts them
// to a Kepler or GLONASS record. Both read forward from the current file position, so the lines of
// dropped satellites must be consumed too. Results sit in buffers of the mqcodec_rinexstruct that
// later calls reuse.
constexpr int kLineBytes = 1028;
// Capacity of Epoch::sats. A version-2 epoch that declares more satellites is still read to its
// end, but the ones past this count get satellite number 0 and are dropped.
constexpr int kMaxV2Sats = 64;
// The end of the file gives the same code as an unsupported file type in mqcodec_input_rnxctr.
constexpr int kEndOfFile = MQCODEC_ERR_CONTENT;

bool read_line(FILE *fp, char *buf) { return fgets(buf, kLineBytes, fp) != nullptr; }

// The range test comes before the cast because converting a double that does not fit an int is
// undefined. NaN fails both comparisons and gives 0 as well.
int to_int(double v) { return v > -2e9 && v < 2e9 ? static_cast<int>(v) : 0; }

// Observation field: up to 14 characters of a fixed-point number, blanks giving 0. Parsed
// digit by digit, as the reader's inner loop runs once per field of a file.
double obs_value(const char *line, int len, int col) {
  // A line may end before its last columns when trailing observations are absent, so a field
  // beyond the end counts as blank.
  if (col >= len) return 0.0;
  const int end = col + 14 < len ? col + 14 : len;
  int i = col;
  while (i < end && line[i] == ' ') ++i;
  if (i >= end) return 0.0;
  bool neg = false;
  if (line[i] == '-' || line[i] == '+') neg = line[i++] == '-';
  // The digits before and after the point are summed apart and joined at the end. For "-12.345",
  // whole is 12, frac is 0.3 + 0.04 + 0.005, and the result is -12.345.
  double whole = 0.0, frac = 0.0, scale = 1.0;
  bool digits = false, point = false;
  for (; i < end; ++i) {
    const char c = line[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        scale *= 0.1;
        frac += (c - '0') * scale;
      } else {
        whole = whole * 10.0 + (c - '0');
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // Anything else (exponents, stray text): the general number parser decides.
      return mqcodec_str2num(line, col, end - col);
    }
  }
  // A lone sign or point holds no digit and counts as a blank field.
  if (!digits) return 0.0;
  const double v = whole + frac;
  return neg ? -v : v;
}

// One-digit flag at a column. A blank, a non-digit or a column past the end of the line gives 0,
// which is also how an absent flag reads.
int digit_at(const char *line, int len, int col) {
  return col < len && line[col] >= '0' && line[col] <= '9' ? line[col] - '0' : 0;
}

// Frequency index of a code for the slot tables: Galileo and BeiDou bands reordered.
int table_freq(int version, int sys, int freq) {
  if (sys == MQCODEC_SYS_GAL) {
    static constexpr int kGal[7] = {0, 1, 2, 2, 5, 3, 4};  // 3->2, 5->3, 6->4, 4->5
    return freq >= 0 && freq <= 6 ? kGal[freq] : 0;
  }
  // BeiDou numbering depends on the version. Up to 3.02, frequency 2 becomes 1, 5 becomes 2 and 4
  // becomes 3, while the others stay. Later versions use the table below, where 2 still becomes 1
  // but 1 moves to 4. A result of 0 leaves a type without a frequency slot.
  if (sys == MQCODEC_SYS_CMP) {
    if (version <= 302) {
      if (freq == 2) return 1;
      if (freq == 5) return 2;
      if (freq == 4) return 3;
      return freq;
    }
    static constexpr int kBds[7] = {0, 4, 1, 5, 3, 2, 6};
    return freq >= 0 && freq <= 6 ? kBds[freq] : 0;
  }
  return freq;
}

// The numbers select the branch in store_value, and 0 also marks pseudoranges in the shared-slot
// step of read_satellite. A type with -1 gets priority 0 in decode_obsdata_rnx, so its column is
// read but not stored.
int value_kind(char c) {
  switch (c) {
    case 'C': return 0;
    case 'L': return 1;
    case 'D': return 2;
    case 'S': return 3;
    default: return -1;
  }
}

// One decoded epoch line. sats and nids are filled for version 2, where the epoch line carries the
// satellite list; version 3 names the satellite at the start of each observation line instead.
struct Epoch {
  mqcodec_time time{};
  int flag = 0;
  int nsat = 0;
  int sats[kMaxV2Sats] = {};
  int nids = 0;
};

// Reads the satellite list of a version-2 epoch line and its continuation lines.
bool v2_sat_list(FILE *fp, char *line, Epoch &ep) {
  ep.nids = 0;
  // Identifiers take three columns from column 32, so twelve fit before column 68. The thirteenth
  // would end at 71, which triggers reading a continuation line and starts again at 32.
  for (int j = 0, col = 32; j < ep.nsat; ++j, col += 3) {
    if (col + 3 > 68) {
      if (!read_line(fp, line)) return false;
      col = 32;
    }
    char id[4] = {};
    const int len = static_cast<int>(strlen(line));
    // Columns past the end of the line and line-end characters become blanks, so a short line
    // cannot put a line break into an identifier.
    for (int k = 0; k < 3; ++k) id[k] = col + k < len && line[col + k] != '\n' && line[col + k] != '\r' ? line[col + k] : ' ';
    if (id[0] == ' ') id[0] = 'G';  // a blank system letter is GPS
    // The loop keeps running when the array is full, because the remaining continuation lines must
    // still be consumed to reach the observation lines.
    if (ep.nids < kMaxV2Sats) ep.sats[ep.nids++] = mqcodec_satid2no(id);
  }
  return true;
}

// Finds the next epoch line; skips event records. false at the end of the file.
bool next_epoch(FILE *fp, char *line, int version, Epoch &ep) {
  while (read_line(fp, line)) {
    const int len = static_cast<int>(strlen(line));
    if (version > 299) {
      // The satellite count is in columns 32 to 34 and the epoch flag in column 31. Version 2
      // below has them at 29 to 31 and at 28.
      const int n = to_int(mqcodec_str2num(line, 32, 3));
      const int flag = digit_at(line, len, 31);
      if (n <= 0) continue;
      // Flags 3 to 5 announce n further records instead of satellites. They are skipped as a
      // block, since their text could otherwise be taken for an epoch line.
      if (flag >= 3 && flag <= 5) {
        for (int i = 0; i < n; ++i)
          if (!read_line(fp, line)) return false;
        continue;
      }
      // A line that does not start with '>' or has no readable time is passed over, so the search
      // picks up again at the next valid epoch.
      if (line[0] != '>' || mqcodec_str2time(line, 1, 28, &ep.time) != 0) continue;
      ep.flag = flag;
      ep.nsat = n;
      return true;
    }
    const int n = to_int(mqcodec_str2num(line, 29, 3));
    const int flag = digit_at(line, len, 28);
    if (n < 1) continue;
    if (flag >= 3 && flag <= 5) {
      for (int i = 0; i < n; ++i)
        if (!read_line(fp, line)) return false;
      continue;
    }
    if (mqcodec_str2time(line, 0, 26, &ep.time) != 0) continue;
    ep.flag = flag;
    ep.nsat = n;
    if (!v2_sat_list(fp, line, ep)) return false;
    return true;
  }
  return false;
}

// Slot of each type of a RINEX 3 list: the best code of each frequency, then two extra codes.
void assign_slots(mqcodec_rnxsigtab *t) {
  // The highest priority wins in each frequency, and the first in list order wins a tie, because
  // the comparison is strict. The slot then goes to each type with the winner's code, so C1C, L1C,
  // D1C and S1C all end in the same signal entry.
  for (int f = 1; f <= 6; ++f) {
    int best = -1;
    for (int i = 0; i < t->n; ++i)
      if (t->freq[i] == f && t->pri[i] > 0 && (best < 0 || t->pri[i] > t->pri[best])) best = i;
    if (best < 0) continue;
    for (int i = 0; i < t->n; ++i)
      if (t->code[i] == t->code[best]) t->slot[i] = f - 1;
  }
  // Slots 6 and 7 take the first two codes that won no frequency, in list order. Types left at -1
  // after this are read but not stored. The test for slot < 0 relies on decode_obsdata_rnx having
  // set all slots to -1.
  for (int extra = 6; extra <= 7; ++extra) {
    int pick = -1;
    for (int i = 0; i < t->n && pick < 0; ++i)
      if (t->pri[i] > 0 && t->slot[i] < 0 && t->code[i] != 0) pick = i;
    if (pick < 0) break;
    for (int i = 0; i < t->n; ++i)
      if (t->code[i] == t->code[pick]) t->slot[i] = extra;
  }
}

// Puts one value into its signal entry and marks the slot in the mask. Several calls fill the same
// entry, one for each kind of value with that slot.
void store_value(gnss_obs_per_sig &sig, uint16_t &mask, int slot, int kind, int code, double v,
                 int lli) {
  switch (kind) {
    case 0:
      sig.pr = v;
      sig.code = static_cast<uint8_t>(code);
      break;
    case 1:
      sig.cp = v;
      sig.lli = static_cast<uint8_t>(lli);
      // The pseudorange sets the code unconditionally, the phase just when none is set yet, so a
      // phase column cannot replace the code of a pseudorange.
      if (sig.code == 0) sig.code = static_cast<uint8_t>(code);
      break;
    // Going through float cuts the Doppler to single precision before it is stored.
    case 2: sig.dop = static_cast<double>(static_cast<float>(v)); break;
    case 3: {
      // Signal strength is held in quarter units, rounded and clamped to 0..255. An input of 45.3
      // gives 181.7 and is stored as 181, which type_value in the writer turns back into 45.25.
      const double snr = v * 4.0 + 0.5;
      sig.snr = static_cast<uint8_t>(snr <= 0.0 ? 0.0 : snr >= 255.0 ? 255.0 : snr);
      break;
    }
    default: return;
  }
  mask = static_cast<uint16_t>(mask | (1u << slot));
}

// Reads the observation lines of one satellite into entry e (null: read and drop).
bool read_satellite(FILE *fp, char *line, int version, const SigTab *tab,
                    gnss_obs_per_sat *e) {
  const bool v2 = version <= 299;
  int len = static_cast<int>(strlen(line));
  double values[MQCODEC_RNX_MAXTYPE];
  int llis[MQCODEC_RNX_MAXTYPE];
  const int n = tab != nullptr ? tab->n : 0;
  // Version 2 starts at column 0 and puts five 16-column fields on a line, so the sixth field, at
  // column 80, needs the next line. Version 3 keeps all fields on one line after the
  // three-character identifier. The caller has already read the first line.
  for (int k = 0, col = v2 ? 0 : 3; k < n; ++k, col += 16) {
    if (v2 && col + 1 > 80) {
      if (!read_line(fp, line)) return false;
      len = static_cast<int>(strlen(line));
      col = 0;
    }
    values[k] = obs_value(line, len, col);
    llis[k] = digit_at(line, len, col + 14);
  }
  // This return comes after the loop on purpose: a dropped version-2 satellite must have its lines
  // consumed before the next satellite is read.
  if (e == nullptr || tab == nullptr) return true;
  int slots[MQCODEC_RNX_MAXTYPE];
  // A local copy, because the step below changes slots for this satellite's values while the table
  // serves the whole file.
  for (int k = 0; k < n; ++k) slots[k] = tab->slot[k];
  if (version <= 211) {
    // C1/P1 (and C2/P2) share a slot: the values decide which one keeps it.
    for (int f = 1; f <= 2; ++f) {
      int p[2] = {-1, -1}, np = 0;
      for (int k = 0; k < n && np < 2; ++k)
        if (tab->kind[k] == 0 && tab->freq[k] == f && tab->pri[k] > 0) p[np++] = k;
      // With fewer than two pseudoranges on the frequency there is no conflict, and the table's
      // slot stands.
      if (np < 2) continue;
      const bool z0 = fabs(values[p[0]]) < 1e-15, z1 = fabs(values[p[1]]) < 1e-15;
      if (z0 && z1) {
        slots[p[0]] = slots[p[1]] = -1;
      } else if (z0 || z1) {
        slots[z0 ? p[1] : p[0]] = f - 1;
        slots[z0 ? p[0] : p[1]] = -1;
      } else {
        // With both present, the higher priority keeps the main slot and the other moves to slot f
        // + 5, which is 6 for frequency 1 and 7 for frequency 2. Equal priorities favour the
        // earlier column.
        const bool first = tab->pri[p[0]] >= tab->pri[p[1]];
        slots[first ? p[0] : p[1]] = f - 1;
        slots[first ? p[1] : p[0]] = f + 5;
      }
    }
  }
  int top = -1;
  for (int k = 0; k < n; ++k) {
    const int slot = slots[k];
    if (slot < 0 || slot >= MQCODEC_OBS_NSIG || tab->code[k] == 0 || tab->pri[k] <= 0) continue;
    // Zero stands for an absent observation, as obs_value returns 0 for a blank field, so it must
    // not set a mask bit.
    if (fabs(values[k]) < 1e-15) continue;
    store_value(e->sig[slot], e->sig_mask, slot, tab->kind[k], tab->code[k], values[k], llis[k]);
    if (slot > top) top = slot;
  }
  // nsig is the highest filled slot plus one, not the number of signals. With slots 0 and 6 filled
  // it is 7, and sig_mask tells which of them hold data.
  e->nsig = static_cast<uint8_t>(top + 1);
  return true;
}

// The five type tables of the state's code lists, built once per header.
void build_tables(ReaderWork &w) {
  // read_obs_epoch indexes the tables with sys_index(), and obstype is read with the same index,
  // so this order has to agree with both.
  static constexpr int kSys[5] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_GAL,
                                  MQCODEC_SYS_QZS, MQCODEC_SYS_CMP};
  for (int i = 0; i < 5; ++i) {
    mqcodec_rnxsigtab t;
    decode_obsdata_rnx(w.version, kSys[i], w.obstype[i], &t);
    SigTab &c = w.tables[i];
    c.n = static_cast<uint8_t>(t.n);
    for (int k = 0; k < MQCODEC_RNX_MAXTYPE; ++k) {
      // slot and kind need signed types because -1 marks a type without a slot or with an unknown
      // letter.
      c.slot[k] = static_cast<int8_t>(t.slot[k]);
      c.code[k] = static_cast<uint8_t>(t.code[k]);
      c.kind[k] = static_cast<int8_t>(t.kind[k]);
      c.freq[k] = static_cast<uint8_t>(t.freq[k]);
      c.pri[k] = static_cast<uint8_t>(t.pri[k]);
    }
  }
  // Later epochs skip the rebuild while this is set, so a change of the code lists or version
  // takes effect once it is 0 again.
  w.tables_ready = 1;
}

// Returns MQCODEC_KIND_OBS for a stored epoch, 0 for an epoch that left no satellite with data,
// and an error code at the end of the file or when allocation fails. The observation buffer is
// released in each case but the first, and a later call allocates it again.
int32_t read_obs_epoch(mqcodec_rinexstruct *s, FILE *fp, ReaderWork &w) {
  if (s->maxsat == 0) s->maxsat = MQCODEC_MAXSAT_DEFAULT;
  if (s->obs == nullptr && mqcodec_rinex_dynamic_malloc(s, MQCODEC_KIND_OBS) != 0) {
    mqcodec_rinex_memory_free(s, MQCODEC_KIND_OBS);
    return MQCODEC_ERR_ALLOC;
  }
  mqcodec_rinex_dynamic_zero(s, MQCODEC_KIND_OBS);
  nvxlib_gnss_obs *obs = s->obs;
  const int cap = s->maxsat;
  if (!w.tables_ready) build_tables(w);
  const SigTab *tabs = w.tables;
  char line[kLineBytes];
  Epoch ep;
  if (!next_epoch(fp, line, w.version, ep)) {
    mqcodec_rinex_memory_free(s, MQCODEC_KIND_OBS);
    return kEndOfFile;
  }
  int stored = 0;
  for (int i = 0; i < ep.nsat; ++i) {
    if (!read_line(fp, line)) {
      mqcodec_rinex_memory_free(s, MQCODEC_KIND_OBS);
      return kEndOfFile;
    }
    int sat = 0;
    if (w.version > 299) {
      char id[4] = {line[0], line[1], line[2], '\0'};
      // A short line can leave a line break inside the three identifier characters, so the
      // identifier is cut there before the lookup.
      if (id[1] == '\0' || id[1] == '\n') id[1] = id[2] = '\0';
      else if (id[2] == '\n' || id[2] == '\r') id[2] = '\0';
      sat = mqcodec_satid2no(id);
    } else {
      sat = i < ep.nids ? ep.sats[i] : 0;
    }
    int prn = 0;
    const int sys = mqcodec_satsys(sat, &prn);
    const int si = sys_index(sys);
    const SigTab *tab = si >= 0 && si < 5 ? &tabs[si] : nullptr;
    // The lines of a RINEX 2 satellite follow from its type count even when it is dropped.
    const SigTab *read_tab = w.version <= 299 ? &tabs[0] : tab;
    gnss_obs_per_sat *e = nullptr;
    // Satellites that are unknown, have no type table or exceed the buffer leave e null, and
    // read_satellite then reads their lines without storing.
    if (sat > 0 && tab != nullptr && stored < cap && obs->sat[stored].sig != nullptr) {
      e = &obs->sat[stored];
      mqcodec::detail::reset_obs_entry(*e);
      e->sys = static_cast<uint8_t>(mqcodec_sysid(sys));
      e->prn = static_cast<uint8_t>(prn);
    }
    if (!read_satellite(fp, line, w.version, tab != nullptr ? tab : read_tab, e)) {
      mqcodec_rinex_memory_free(s, MQCODEC_KIND_OBS);
      return kEndOfFile;
    }
    // stored advances just for an entry with data. An empty one is reset and its place goes to the
    // next satellite, which keeps the stored entries contiguous.
    if (e != nullptr && e->sig_mask != 0) ++stored;
    else if (e != nullptr) mqcodec::detail::reset_obs_entry(*e);
  }
  if (stored == 0) {
    mqcodec_rinex_memory_free(s, MQCODEC_KIND_OBS);
    return 0;
  }
  obs->time = ep.time;
  obs->flag = static_cast<uint8_t>(ep.flag);
  obs->nsat = static_cast<uint16_t>(stored);
  w.last = ep.time;
  return MQCODEC_KIND_OBS;
}

// ---------------------------------------------------------------------------------------------
// Navigation records.

struct NavLines {
  // v[0..2] come from the epoch line and v[3..30] from up to seven lines of four values. A record
  // of four lines fills v[3..14] and leaves the rest 0.
  double v[32] = {};
  mqcodec_time toc{};
  int sat = 0;
};

// Reads the further lines of a record: `lines` lines of four values from column `start`.
bool nav_values(FILE *fp, char *line, int start, int lines, NavLines &r) {
  for (int l = 0; l < lines; ++l) {
    if (!read_line(fp, line)) return false;
    for (int k = 0; k < 4; ++k) r.v[3 + 4 * l + k] = mqcodec_str2num(line, start + 19 * k, 19);
  }
  return true;
}

// Drops the fraction of a second. Times at or before zero, or too large for 32 bits, become 0.
uint32_t as_u32(mqcodec_time t) { return t.time > 0 && t.time < 4294967296LL ? static_cast<uint32_t>(t.time) : 0; }

// Moves t by whole weeks to lie within half a week of ref.
mqcodec_time near_week(mqcodec_time t, mqcodec_time ref) {
  // Needed because the week number and the seconds of week can belong to different weeks around a
  // week change. If t lies 604000 s before ref, adding 604800 s puts it 800 s after. One step is
  // made at most.
  const double d = mqcodec_timediff(t, ref);
  if (d < -302400.0) return mqcodec_timeadd(t, 604800.0);
  if (d > 302400.0) return mqcodec_timeadd(t, -604800.0);
  return t;
}

int32_t kepler_record(mqcodec_eph *eph, int sys, int prn, const NavLines &r) {
  const double *v = r.v;
  memset(eph, 0, sizeof *eph);
  eph->sys = static_cast<uint16_t>(mqcodec_sysid(sys));
  eph->prn = static_cast<uint16_t>(prn);
  mqcodec_time toc = r.toc;
  eph->af0 = v[0];
  eph->af1 = v[1];
  eph->af2 = v[2];
  eph->iode = to_int(v[3]);
  eph->crs = v[4];
  eph->delta_n = v[5];
  eph->m0 = v[6];
  eph->cuc = v[7];
  eph->e = v[8];
  eph->cus = v[9];
  // The file holds the square root of the semi-major axis. The writer takes the root again.
  eph->a = v[10] * v[10];
  eph->toe_sow = v[11];
  eph->cic = v[12];
  eph->omega0 = v[13];
  eph->cis = v[14];
  eph->i0 = v[15];
  eph->crc = v[16];
  eph->omega = v[17];
  eph->omega_dot = v[18];
  eph->idot = v[19];
  eph->week = to_int(v[21]);
  eph->ura_index = static_cast<int16_t>(mqcodec_uraindex(v[23]));
  eph->health = static_cast<int16_t>(to_int(v[24]));
  eph->tgd[0] = v[25];
  int32_t kind = MQCODEC_KIND_EPH_GPS;
  mqcodec_time toe{}, ttr{};
  if (sys == MQCODEC_SYS_CMP) {
    // BeiDou files give times on the BeiDou scale, while the record keeps GPS time, so toc, toe
    // and the transmission time are all shifted by MQCODEC_BDT_GPST.
    toc = mqcodec_timeadd(toc, MQCODEC_BDT_GPST);
    eph->iodc = to_int(v[28]);
    eph->tgd[1] = v[26];
    // BeiDou week 0 is GPS week 1356, so a week up to 1355 is taken as a BeiDou week and a larger
    // one as a GPS week. mqcodec_outrnxnavb uses the same limit.
    if (eph->week <= 1355) {
      toe = mqcodec_bdt2time(eph->week, v[11]);
      ttr = mqcodec_bdt2time(eph->week, v[27]);
    } else {
      toe = mqcodec_gpst2time(eph->week, v[11]);
      ttr = mqcodec_gpst2time(eph->week, v[27]);
    }
    toe = mqcodec_timeadd(toe, MQCODEC_BDT_GPST);
    ttr = mqcodec_timeadd(ttr, MQCODEC_BDT_GPST);
    kind = MQCODEC_KIND_EPH_BDS;
  } else {
    eph->l2_codes = static_cast<int16_t>(to_int(v[20]));
    toe = near_week(mqcodec_gpst2time(eph->week, v[11]), toc);
    ttr = near_week(mqcodec_gpst2time(eph->week, v[27]), toc);
    if (sys == MQCODEC_SYS_GAL) {
      // v[26] holds a second group delay for Galileo and BeiDou but the IODC for GPS and QZSS. In
      // the same way v[28] is the fit interval for GPS and QZSS and the IODC for BeiDou.
      eph->tgd[1] = v[26];
      kind = MQCODEC_KIND_EPH_GAL;
    } else {
      eph->iodc = to_int(v[26]);
      eph->l2p_flag = static_cast<int16_t>(to_int(v[22]));
      eph->fit_hours = v[28];
      kind = sys == MQCODEC_SYS_QZS ? MQCODEC_KIND_EPH_QZS : MQCODEC_KIND_EPH_GPS;
    }
  }
  eph->toc = as_u32(toc);
  eph->toe = as_u32(toe);
  eph->t_trans = as_u32(ttr);
  return kind;
}

int32_t glonass_record(mqcodec_geph *g, int prn, const NavLines &r, int version, int leaps) {
  const double *v = r.v;
  memset(g, 0, sizeof *g);
  g->sys = MQCODEC_SYSID_GLO;
  g->prn = static_cast<uint16_t>(prn);
  int week = 0;
  const double tow = mqcodec_time2gpst(r.toc, &week);
  // Rounds the epoch to the nearest quarter hour. A tow of 10799 gives floor(11249 / 900) = 12,
  // hence 10800.
  const mqcodec_time toe_utc = mqcodec_gpst2time(week, floor((tow + 450.0) / 900.0) * 900.0);
  // From version 3 on the frame time may count seconds of the week, so it is reduced to the day.
  const double tod = version > 299 ? fmod(v[2], 86400.0) : v[2];
  mqcodec_time tof = mqcodec_timeadd(mqcodec_gpst2time(week, floor(tow / 86400.0) * 86400.0), tod);
  const double d = mqcodec_timediff(tof, toe_utc);
  // The frame time has no date and is first put on the epoch's day. For an epoch at 00:15 and a
  // frame time of 23:59:30 the difference is 85470 s, so a day is taken off.
  if (d < -43200.0) tof = mqcodec_timeadd(tof, 86400.0);
  else if (d > 43200.0) tof = mqcodec_timeadd(tof, -86400.0);
  // The header's leap seconds come first; without them the value is looked up for the epoch.
  const int ls = leaps > 0 ? leaps : mqcodec_time_leaps(toe_utc);
  g->toe = as_u32(mqcodec_utc2gpst(toe_utc, ls));
  g->t_frame = as_u32(mqcodec_utc2gpst(tof, ls));
  g->utc_offset = ls;
  // Number of the quarter hour in the Moscow day, which is three hours ahead of UTC. An epoch at
  // 00:00 UTC gives 10800 / 900 = 12, and 21:00 UTC gives 0.
  g->iode = to_int(fmod(tow + 10800.0, 86400.0) / 900.0 + 0.5);
  // The file holds the clock bias with its sign reversed, and mqcodec_outrnxgnavb reverses it
  // back.
  g->tau_n = -v[0];
  g->gamma_n = v[1];
  for (int i = 0; i < 3; ++i) {
    // Kilometres become metres. Each axis takes four values, with its position, velocity and
    // acceleration first; the fourth is health, channel or age.
    g->pos[i] = v[3 + 4 * i] * 1e3;
    g->vel[i] = v[4 + 4 * i] * 1e3;
    g->acc[i] = v[5 + 4 * i] * 1e3;
  }
  g->health = to_int(v[6]);
  int ch = to_int(v[10]);
  // Some values carry a negative channel as an unsigned byte: 250 becomes -6. A channel outside
  // -7..13 makes the function return -2 although the record is filled.
  if (ch > 128) ch -= 256;
  g->channel = ch;
  g->age_days = to_int(v[14]);
  return ch < -7 || ch > 13 ? -2 : MQCODEC_KIND_EPH_GLO;
}

int32_t read_nav_record(mqcodec_rinexstruct *s, FILE *fp, ReaderWork &w) {
  int file_sys = w.type == 'C' ? MQCODEC_SYS_CMP : w.type == 'G' ? MQCODEC_SYS_GLO : w.sys;
  const bool v3 = w.version > 299;
  char line[kLineBytes];
  if (!read_line(fp, line)) return MQCODEC_ERR_CONTENT;
  NavLines r;
  int start = 3, prn = 0, sys = 0;
  if (!v3 && file_sys != MQCODEC_SYS_GAL && file_sys != MQCODEC_SYS_QZS) {
    prn = to_int(mqcodec_str2num(line, 0, 2));
    sys = file_sys == MQCODEC_SYS_CMP || file_sys == MQCODEC_SYS_GLO || file_sys == MQCODEC_SYS_SBS
              ? file_sys
              : static_cast<int>(MQCODEC_SYS_GPS);
    if (sys == MQCODEC_SYS_SBS) prn += 100;
    // PRN 93 to 97 in a two-digit GPS field stand for QZSS satellites 193 to 197.
    if (sys == MQCODEC_SYS_GPS && prn >= 93 && prn <= 97) {
      sys = MQCODEC_SYS_QZS;
      prn += 100;
    }
    r.sat = mqcodec_satno(sys, prn);
    // Returns 0 after consuming one line, so the next call tries the following line as the start
    // of a record.
    if (mqcodec_str2time(line, start, 19, &r.toc) != 0) return 0;
    for (int k = 0; k < 3; ++k) r.v[k] = mqcodec_str2num(line, start + 19 + 19 * k, 19);
  } else {
    char id[4] = {line[0], line[0] ? line[1] : '\0', line[0] && line[1] ? line[2] : '\0', '\0'};
    r.sat = mqcodec_satid2no(id);
    sys = mqcodec_satsys(r.sat, &prn);
    // The letter overrides the lookup, because the number of lines to consume depends on the
    // system even when the satellite number is not recognised.
    if (id[0] == 'S') sys = MQCODEC_SYS_SBS;
    if (id[0] == 'R') sys = MQCODEC_SYS_GLO;
    start = 4;
    if (mqcodec_str2time(line, 4, 19, &r.toc) != 0) return 0;
    for (int k = 0; k < 3; ++k) r.v[k] = mqcodec_str2num(line, 23 + 19 * k, 19);
  }
  if (!v3 && (file_sys == MQCODEC_SYS_GAL || file_sys == MQCODEC_SYS_QZS)) start = 4;
  // GLONASS and SBAS records have four lines, the others eight.
  const int further = sys == MQCODEC_SYS_GLO || sys == MQCODEC_SYS_SBS ? 3 : 7;
  if (!nav_values(fp, line, start, further, r)) return -2;
  // Checked after nav_values so that the whole record is consumed and the next call starts at a
  // new one.
  if (sys == MQCODEC_SYS_SBS || r.sat == 0) return 0;
  // GPS, Galileo, QZSS and BeiDou records share one Kepler buffer; the return value of
  // kepler_record tells which system it holds.
  const int kind = sys == MQCODEC_SYS_GLO ? MQCODEC_KIND_EPH_GLO : MQCODEC_KIND_EPH_GPS;
  if (mqcodec_rinex_record(s, kind) == nullptr && mqcodec_rinex_dynamic_malloc(s, kind) != 0) {
    mqcodec_rinex_memory_free(s, kind);
    return MQCODEC_ERR_ALLOC;
  }
  mqcodec_rinex_dynamic_zero(s, kind);
  void *rec = mqcodec_rinex_record(s, kind);
  if (sys == MQCODEC_SYS_GLO)
    return glonass_record(static_cast<mqcodec_geph *>(rec), prn, r, w.version, w.leaps);
  return kepler_record(static_cast<mqcodec_eph *>(rec), sys, prn, r);
}

}  // namespace

// Translates a list of three-character types into codes, frequencies, kinds, priorities and slots.
// The list ends at an empty entry or after MQCODEC_RNX_MAXTYPE - 1 types. A null list leaves n at
// 0 and all slots at -1.
void decode_obsdata_rnx(int version, int sys, const char (*list)[4], mqcodec_rnxsigtab *t) {
  if (t == nullptr) return;
  memset(t, 0, sizeof *t);
  for (int i = 0; i < MQCODEC_RNX_MAXTYPE; ++i) t->slot[i] = -1;
  if (list == nullptr) return;
  const int csys = sys;
  for (int i = 0; i < MQCODEC_RNX_MAXTYPE - 1 && list[i][0] != '\0'; ++i) {
    char code[3] = {list[i][1], list[i][2], '\0'};
    int freq = 0;
    t->code[i] = mqcodec_obs2code(code, &freq);
    t->freq[i] = table_freq(version, csys, freq);
    t->kind[i] = value_kind(list[i][0]);
    // Priority 0 marks a type that must not be stored; assign_slots and read_satellite both test
    // for it.
    t->pri[i] = t->code[i] != 0 && t->kind[i] >= 0 ? mqcodec_getcodepri_rnx(version, csys, t->code[i], nullptr) : 0;
    t->n = i + 1;
  }
  // Up to version 2.11 the slot follows from the frequency alone, so two pseudoranges can share
  // one, and read_satellite settles that from the values of each satellite.
  if (version <= 211) {
    for (int i = 0; i < t->n; ++i)
      t->slot[i] = t->freq[i] >= 1 && t->freq[i] <= 6 ? t->freq[i] - 1 : -1;
  } else {
    assign_slots(t);
  }
}

// Reads the next epoch or record. A result of 0 means that input was consumed without giving a
// record, so a caller can simply call again; s and fp must both be non-null.
int32_t mqcodec_input_rnxctr(mqcodec_rinexstruct *s, FILE *fp) {
  if (s == nullptr || fp == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  ReaderWork &w = mqcodec::rinex::work(s);
  switch (w.type) {
    case 'O': return read_obs_epoch(s, fp, w);
    case 'N': case 'C': case 'G': case 'H': case 'J': case 'L': return read_nav_record(s, fp, w);
    default: return MQCODEC_ERR_CONTENT;
  }
}
