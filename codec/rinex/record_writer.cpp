// RINEX body writers: observation epochs, Kepler and GLONASS navigation records and
// meteorological lines, with the satellite identifiers, the signal lookup by observation type
// and the URA table.
#include <math.h>
#include <string.h>

#include "codec/rinex/rinex_common.hpp"
#include "codec/rinex/text_out.hpp"

using mqcodec::rinex::nav_number;
using mqcodec::rinex::sys_index;
using mqcodec::rinex::TextOut;

namespace {

// URA in metres by URA index 0..14 (IS-GPS-200, 20.3.3.3.1.3); index 15 stands for 32767.
constexpr double kUraTable[15] = {2.4,  3.4,  4.85, 6.85,  9.65,  13.65, 24.0,  48.0,
                                  96.0, 192., 384., 768.0, 1536., 3072., 6144.};

// Inverse of mqcodec_uraindex. An index outside the table, negative ones included, gives 32767,
// which maps back to index 15.
double ura_metres(int index) { return index >= 0 && index < 15 ? kUraTable[index] : 32767.0; }

constexpr int kSlotLineRoom = 20473;  // before a "\r\n" line start of a navigation record
constexpr int kEndRoom = 20477;       // before the final CR LF

// Codec satellite number of a record's system index and PRN.
int record_sat(int sysid, int prn) { return mqcodec_satno(mqcodec::sys_from_index(sysid), prn); }

bool in_window(const mqcodec_rnxopt *opt, mqcodec_time t) {
  // An end time of 0 switches the window off, even if a start is set. Otherwise both limits are
  // inclusive.
  if (opt->tend.time == 0) return true;
  const double tt = static_cast<double>(t.time) + t.sec;
  return !(tt < static_cast<double>(opt->tstart.time) + opt->tstart.sec ||
           tt > static_cast<double>(opt->tend.time) + opt->tend.sec);
}

// Value of a type from a signal slot, by the type's first letter; false for other letters.
bool type_value(char letter, const gnss_obs_per_sig *sig, double *v) {
  // A null signal still gives true with value 0, so the type keeps its column and the caller
  // writes a blank field. A result of false makes the caller skip the type without a column.
  switch (letter) {
    case 'C': case 'P': *v = sig ? sig->pr : 0.0; return true;
    case 'L': *v = sig ? sig->cp : 0.0; return true;
    case 'D': *v = sig ? sig->dop : 0.0; return true;
    case 'S': *v = sig ? sig->snr * 0.25 : 0.0; return true;
    default: return false;
  }
}

// The list must end with nullptr, since that is the loop's stop condition.
bool code_in(const char *code, const char *const *list) {
  for (; *list != nullptr; ++list)
    if (strcmp(code, *list) == 0) return true;
  return false;
}

// RINEX 2 match of a signal code to a two-character type (band digit b).
int v2_match(int sys, const char *type, const char *code) {
  static const char *const kP1[] = {"1P", "1W", "1Y", "1N", nullptr};
  static const char *const kC2[] = {"2S", "2L", "2X", nullptr};
  static const char *const kBds1[] = {"2I", "2Q", nullptr};
  static const char *const kBds2[] = {"7I", "7Q", nullptr};
  static const char *const kP2[] = {"2D", "2P", "2W", "2Y", "2N", nullptr};
  static const char *const kB5[] = {"5Q", "5X", "6I", "6Q", nullptr};
  static const char *const kL2[] = {"2P", "2W", "7I", "7Q", nullptr};
  const int b = type[1] - '0';
  // The tests run from special to general and the first that applies decides. For these systems C1
  // accepts code 1C alone, which keeps the codes listed for P1 out of the C1 column.
  if (strcmp(type, "C1") == 0 &&
      (sys == MQCODEC_SYS_GPS || sys == MQCODEC_SYS_SBS || sys == MQCODEC_SYS_GLO || sys == MQCODEC_SYS_QZS))
    return strcmp(code, "1C") == 0;
  if (strcmp(type, "P1") == 0) return code_in(code, kP1);
  // Systems other than these fall through: a BeiDou C2 is decided by the BeiDou band tests below.
  if (strcmp(type, "C2") == 0) {
    if (sys == MQCODEC_SYS_GPS || sys == MQCODEC_SYS_QZS) return code_in(code, kC2);
    if (sys == MQCODEC_SYS_GLO) return strcmp(code, "2C") == 0;
  }
  // Band 1 of a BeiDou type means the 2I and 2Q signals and band 2 means 7I and 7Q, so the digit
  // cannot be compared directly.
  if (sys == MQCODEC_SYS_CMP && b == 1) return code_in(code, kBds1);
  if (sys == MQCODEC_SYS_CMP && b == 2) return code_in(code, kBds2);
  if (strcmp(type, "P2") == 0) return code_in(code, kP2);
  if (type[1] == '5' && strchr("LPSDC", type[0]) != nullptr) return code_in(code, kB5);
  // A miss here is not final. L2 with code 2X is not in the list, but the band comparison at the
  // end still accepts it.
  if ((strcmp(type, "L2") == 0 || strcmp(type, "S2") == 0 || strcmp(type, "D2") == 0) &&
      sys != MQCODEC_SYS_GAL && code_in(code, kL2))
    return 1;
  // 7I and 7Q already go out under band 2, and 6I and 6Q under band 5, so BeiDou types of bands 6
  // and 7 match nothing.
  if (sys == MQCODEC_SYS_CMP && (b == 6 || b == 7)) return 0;
  // Last resort: the band digit alone decides, whatever the tracking letter.
  return code[0] - '0' == b;
}

void epoch_fields(mqcodec_time t, double *ep) { mqcodec_time2epoch(t, ep); }

}  // namespace

// Picks the first table value that is not below ura, so the accuracy is never overstated: 5.0 m
// skips 4.85 and gives index 3, which stands for 6.85 m. Values above 6144 m give 15. The reader
// uses this for the accuracy field of Kepler records.
int32_t mqcodec_uraindex(double ura) {
  for (int i = 0; i < 15; ++i)
    if (kUraTable[i] >= ura) return i;
  return 15;
}

// Writes a letter and two digits to id, which needs room for four bytes, and returns 1. For an
// unknown system id is left empty and the result is 0.
int satid_rnx(int sat, char *id) {
  int prn = 0;
  const int sys = mqcodec_satsys(sat, &prn);
  if (id == nullptr) return 0;
  id[0] = '\0';
  char letter = 0;
  int n = prn;
  switch (sys) {
    case MQCODEC_SYS_GPS: letter = 'G'; break;
    // SBAS and QZSS numbers have an offset removed to fit two digits: PRN 120 becomes S20 and PRN
    // 193 becomes J01.
    case MQCODEC_SYS_SBS: letter = 'S'; n = prn - 100; break;
    case MQCODEC_SYS_GLO: letter = 'R'; break;
    case MQCODEC_SYS_GAL: letter = 'E'; break;
    case MQCODEC_SYS_QZS: letter = 'J'; n = prn - 192; break;
    case MQCODEC_SYS_CMP: letter = 'C'; break;
    default: return 0;
  }
  // Satellite numbers keep n within 1..64.
  id[0] = letter;
  id[1] = static_cast<char>('0' + n / 10 % 10);
  id[2] = static_cast<char>('0' + n % 10);
  id[3] = '\0';
  return 1;
}

// Returns the first signal slot that fits the type, or -1. The letter of a version-3 type is not
// compared here, as pseudorange, phase, Doppler and strength share a slot; type_value picks the
// member by that letter.
int obsindex_rnx(int version, int sys, const gnss_obs_per_sat *sat, const char *type,
                 const char *mask) {
  if (sat == nullptr || sat->sig == nullptr || type == nullptr) return -1;
  for (int i = 0; i < MQCODEC_OBS_NSIG; ++i) {
    const int code = sat->sig[i].code;
    if (code == 0) continue;
    // Position code - 1 of the mask belongs to the code, and '0' there shuts it out. Codes above
    // 64 are not subject to the mask.
    if (mask != nullptr && code >= 1 && code <= 64 && mask[code - 1] == '0') continue;
    const char *text = mqcodec_code2obs(code, nullptr);
    if (text[0] == '\0') continue;
    if (version > 298) {
      // Characters 1 and 2 of the type must both match, so 1C and 1W stay apart. Version 2 has
      // just a band digit, and v2_match covers the rest.
      if (type[1] == text[0] && type[2] == text[1]) return i;
    } else if (type[0] != '\0' && type[1] != '\0' && v2_match(sys, type, text)) {
      return i;
    }
  }
  return -1;
}

// Selects satellites first, because the epoch line states their number, then writes the epoch line
// and each satellite's fields. The caller must supply at least n entries in obs->sat. An epoch
// outside the time window gives -2.
int32_t mqcodec_outrnxobsb(char *buf, const mqcodec_rnxopt *opt, const nvxlib_gnss_obs *obs,
                           int32_t n, int32_t flag) {
  if (buf == nullptr || opt == nullptr || obs == nullptr) return -1;
  if (opt->version == 0) return MQCODEC_ERR_RNX_OPTIONS;
  if (n <= 0 || obs->sat == nullptr) return MQCODEC_ERR_CONTENT;
  if (!in_window(opt, obs->time)) return -2;
  const bool v2 = opt->version < 299;
  char v2types[MQCODEC_RNX_MAXTYPE][4];
  // Version 2 has one type list for all systems, built once here, while version 3 uses the list of
  // each satellite's own system.
  const int v2n = v2 ? mqcodec::rinex::v2_type_list(opt, v2types) : 0;
  // Satellite selection in record order.
  int sel[256], nsel = 0;
  char ids[256][8];
  for (int i = 0; i < n && nsel < 256; ++i) {
    const gnss_obs_per_sat &e = obs->sat[i];
    const int sys = mqcodec::sys_from_index(e.sys);
    const int sat = mqcodec_satno(sys, e.prn);
    const int si = sys_index(sys);
    // The range test on sat must come before satsel[sat - 1] is read, and the one on si before
    // nobs[si].
    if (!(opt->sysmask & static_cast<uint32_t>(sys)) || si < 0 || sat < 1 || sat > 186) continue;
    if (!satid_rnx(sat, ids[nsel]) || !opt->satsel[sat - 1]) continue;
    // A satellite without types is left out of the count too. nsel has not advanced at this point,
    // so its identifier is overwritten by the next candidate.
    if ((v2 ? v2n : opt->nobs[si]) == 0) continue;
    sel[nsel++] = i;
  }
  TextOut out(buf);
  double ep[6];
  epoch_fields(obs->time, ep);
  if (v2) {
    // No line break follows here, because the satellite identifiers continue on the same line.
    out.put(mqcodec::rinex::kLineRoom, " %02d %2.0f %2.0f %2.0f %2.0f%11.7f  %d%3d",
            static_cast<int>(ep[0]) % 100, ep[1], ep[2], ep[3], ep[4], ep[5], flag, nsel);
    for (int k = 0; k < nsel; ++k) {
      // Twelve identifiers fit on a line. The next line is indented by 32 blanks, the column where
      // v2_sat_list in the reader goes on.
      if (k > 0 && k % 12 == 0) out.put(mqcodec::rinex::kLineRoom, "\r\n%32s", "");
      out.put(mqcodec::rinex::kLineRoom, "%-3s", ids[k]);
    }
  } else {
    out.put(mqcodec::rinex::kLineRoom, "> %04.0f %2.0f %2.0f %2.0f %2.0f%11.7f  %d%3d\r\n", ep[0],
            ep[1], ep[2], ep[3], ep[4], ep[5], flag, nsel);
  }
  for (int k = 0; k < nsel && out.ok; ++k) {
    const gnss_obs_per_sat &e = obs->sat[sel[k]];
    const int sys = mqcodec::sys_from_index(e.sys);
    // Index 0 is a placeholder for version 2, which takes its types from v2types and not from
    // opt->obstype.
    const int si = v2 ? 0 : sys_index(sys);
    const int nobs = v2 ? v2n : opt->nobs[si] > MQCODEC_RNX_MAXTYPE ? MQCODEC_RNX_MAXTYPE : opt->nobs[si];
    const char *mask = opt->codemask[sys_index(sys)];
    if (!v2) out.put(mqcodec::rinex::kLineRoom, "%-3s", ids[k]);
    // Each type fills 16 columns: a number in 14 and two blanks for the flags. Values from 1e10 up
    // are left blank, as eleven digits, the point and three decimals already need 15.
    for (int j = 0; j < nobs && out.ok; ++j) {
      char type[4] = {};
      // Copying three characters into a zeroed array of four guarantees the terminator.
      memcpy(type, v2 ? v2types[j] : opt->obstype[si][j], 3);
      // Passing 211 makes obsindex_rnx use the two-character matching for any version-2 file.
      const int slot = obsindex_rnx(v2 ? 211 : opt->version, sys, &e, type, mask);
      double v = 0.0;
      if (!type_value(type[0], slot >= 0 ? &e.sig[slot] : nullptr, &v)) continue;
      // Breaks come before a group of five fields, so the first also ends the epoch line or the
      // previous satellite. That is why one more break is needed after the last satellite.
      if (v2 && j % 5 == 0) out.put(mqcodec::rinex::kLineRoom, "\r\n");
      // An absent observation is blank, as RINEX defines.
      if (slot < 0 || (type[0] != 'S' && fabs(v) < 1e-15) || (type[0] == 'S' && v <= 0.0) ||
          !isfinite(v) || fabs(v) >= 1e10)
        out.put(mqcodec::rinex::kLineRoom, "%16s", "");
      else
        out.put(mqcodec::rinex::kLineRoom, "%14.3f  ", v + 1e-9);
    }
    if (!v2) out.put(mqcodec::rinex::kLineRoom, "\r\n");
  }
  if (v2) out.put(mqcodec::rinex::kLineRoom, "\r\n");
  return out.result();
}

namespace {

// First line of a Kepler or GLONASS navigation record: satellite and epoch.
void nav_first_line(TextOut &out, int version, int sys, int prn, const char *id, mqcodec_time t) {
  double ep[6];
  epoch_fields(t, ep);
  const int room = mqcodec::rinex::kNavNumberRoom;
  const bool gal_bds_gps = sys == MQCODEC_SYS_GPS || sys == MQCODEC_SYS_GAL ||
                           sys == MQCODEC_SYS_CMP || sys == MQCODEC_SYS_GLO;
  // The widths set where the numbers begin: this form takes 23 characters, as does the QZSS form
  // below, and the plain version-2 form takes 22. They agree with the indents of four and three
  // blanks on the further lines.
  if (version >= 299 && (gal_bds_gps || sys == MQCODEC_SYS_QZS)) {
    out.put(room, "%-3s %04.0f %2.0f %2.0f %2.0f %2.0f %2.0f", id, ep[0], ep[1], ep[2], ep[3], ep[4],
            ep[5]);
  } else if (sys == MQCODEC_SYS_QZS) {
    out.put(room, "%-3s %02d %2.0f %2.0f %2.0f %2.0f %4.1f", id, static_cast<int>(ep[0]) % 100,
            ep[1], ep[2], ep[3], ep[4], ep[5]);
  } else {
    out.put(room, "%02d %02d %2.0f %2.0f %2.0f %2.0f %4.1f", sys == MQCODEC_SYS_SBS ? prn - 100 : prn,
            static_cast<int>(ep[0]) % 100, ep[1], ep[2], ep[3], ep[4], ep[5]);
  }
}

// Starts with the line break instead of ending with one, so the record needs a closing break after
// its last line.
void nav_line(TextOut &out, const char *indent, double a, double b, double c, double d) {
  out.put(kSlotLineRoom, "\r\n%s", indent);
  nav_number(out, a);
  nav_number(out, b);
  nav_number(out, c);
  nav_number(out, d);
}

bool nav_selected(const mqcodec_rnxnavopt *opt, int sat, char *id) {
  int prn = 0;
  const int sys = mqcodec_satsys(sat, &prn);
  // The order matters: the range test protects the satsel lookup, and id is written just for a
  // satellite that passed all the other tests.
  return sat >= 1 && sat <= 186 && (opt->sysmask & static_cast<uint32_t>(sys)) &&
         opt->satsel[sat - 1] && satid_rnx(sat, id);
}

}  // namespace

// Writes one Kepler record in the order in which kepler_record reads it. A satellite that is not
// selected gives 0, and a null argument gives -1.
int32_t mqcodec_outrnxnavb(char *buf, const mqcodec_rnxnavopt *opt, const mqcodec_eph *eph) {
  if (buf == nullptr || opt == nullptr || eph == nullptr) return -1;
  if (opt->version == 0) return MQCODEC_ERR_RNX_OPTIONS;
  const int sys = mqcodec::sys_from_index(eph->sys);
  const int sat = record_sat(eph->sys, eph->prn);
  char id[8];
  if (!nav_selected(opt, sat, id)) return 0;
  const bool v2 = opt->version < 299;
  const bool bds = sys == MQCODEC_SYS_CMP, gal = sys == MQCODEC_SYS_GAL;
  const char *indent = v2 ? (sys == MQCODEC_SYS_QZS ? "    " : "   ") : "    ";
  TextOut out(buf);
  mqcodec_time toc{static_cast<int64_t>(eph->toc), 0.0};
  // The record keeps GPS time but a BeiDou record is written on the BeiDou scale, so toc is
  // converted, and toe and the transmission time follow below.
  if (bds) toc = mqcodec_gpst2bdt(toc);
  nav_first_line(out, opt->version, sys, eph->prn, id, toc);
  nav_number(out, eph->af0);
  nav_number(out, eph->af1);
  nav_number(out, eph->af2);
  nav_line(out, indent, eph->iode, eph->crs, eph->delta_n, eph->m0);
  // The root of the semi-major axis is written. A value that is not positive gives 0, since sqrt
  // of a negative number would be NaN.
  nav_line(out, indent, eph->cuc, eph->e, eph->cus, sqrt(eph->a > 0.0 ? eph->a : 0.0));
  double toes = eph->toe_sow;
  if (bds) {
    int w = 0;
    // For BeiDou the seconds of week are derived from the full toe, so a toe shortly after a GPS
    // week change falls into the right BeiDou week.
    toes = mqcodec_time2bdt(mqcodec_gpst2bdt(mqcodec_time{static_cast<int64_t>(eph->toe), 0.0}), &w);
  }
  nav_line(out, indent, toes, eph->cic, eph->omega0, eph->cis);
  nav_line(out, indent, eph->i0, eph->crc, eph->omega, eph->omega_dot);
  // BeiDou weeks are written as BeiDou weeks: a record with a GPS week is converted.
  const double week = bds && eph->week > 1355 ? eph->week - 1356 : eph->week;
  nav_line(out, indent, eph->idot, eph->l2_codes, week, eph->l2p_flag);
  nav_line(out, indent, ura_metres(eph->ura_index), eph->health, eph->tgd[0],
           bds || gal ? eph->tgd[1] : eph->iodc);
  int ttr_week = 0;
  const double ttr_tow = mqcodec_time2gpst(mqcodec_time{static_cast<int64_t>(eph->t_trans), 0.0}, &ttr_week);
  int rec_week = eph->week;
  // The transmission time is split into a GPS week, so a BeiDou week is brought to GPS numbering
  // before the two are subtracted.
  if (bds && eph->week <= 1355) rec_week = eph->week + 1356;
  // Expressed relative to the week written in the record, so it may be negative. Sent at 604000 s
  // of the week before, it becomes 604000 - 604800 = -800.
  double ttr = ttr_tow + 604800.0 * (ttr_week - rec_week);
  if (bds) ttr -= static_cast<double>(MQCODEC_BDT_GPST);
  // This place holds the fit interval for GPS and QZSS and the IODC for BeiDou, as kepler_record
  // expects in v[28].
  const double seventh = sys == MQCODEC_SYS_GPS || sys == MQCODEC_SYS_QZS ? eph->fit_hours
                         : bds ? eph->iodc : 0.0;
  nav_line(out, indent, ttr, seventh, 0.0, 0.0);
  out.put(kEndRoom, "\r\n");
  return out.result();
}

int32_t mqcodec_outrnxgnavb(char *buf, const mqcodec_rnxnavopt *opt, const mqcodec_geph *g) {
  if (buf == nullptr || opt == nullptr || g == nullptr) return -1;
  if (opt->version == 0) return MQCODEC_ERR_RNX_OPTIONS;
  const int sat = record_sat(g->sys, g->prn);
  char id[8];
  // The system is checked before the selection, so a record whose number is not a GLONASS
  // satellite gives 0 and writes nothing.
  if (mqcodec_satsys(sat, nullptr) != MQCODEC_SYS_GLO || !nav_selected(opt, sat, id)) return 0;
  const char *indent = opt->version < 299 ? "   " : "    ";
  TextOut out(buf);
  const mqcodec_time toe = mqcodec_gpst2utc(mqcodec_time{static_cast<int64_t>(g->toe), 0.0}, 0);
  nav_first_line(out, opt->version, MQCODEC_SYS_GLO, g->prn, id, toe);
  // The file takes the clock bias with reversed sign, the counterpart of glonass_record.
  nav_number(out, -g->tau_n);
  nav_number(out, g->gamma_n);
  // The message frame time is UTC, like the epoch: its seconds of the UTC day.
  const mqcodec_time tof = mqcodec_gpst2utc(mqcodec_time{static_cast<int64_t>(g->t_frame), 0.0}, 0);
  // Times before zero count as 0, so the unsigned remainder stays within 0..86399.
  nav_number(out, static_cast<double>(static_cast<uint64_t>(tof.time > 0 ? tof.time : 0) % 86400u));
  // Metres become kilometres. One line for each axis, closed by health, channel and age in the
  // order glonass_record reads them.
  nav_line(out, indent, g->pos[0] * 0.001, g->vel[0] * 0.001, g->acc[0] * 0.001, g->health);
  nav_line(out, indent, g->pos[1] * 0.001, g->vel[1] * 0.001, g->acc[1] * 0.001, g->channel);
  nav_line(out, indent, g->pos[2] * 0.001, g->vel[2] * 0.001, g->acc[2] * 0.001, g->age_days);
  out.put(kEndRoom, "\r\n");
  return out.result();
}

// Writes one line with pressure, temperature and humidity, each in seven columns with one decimal.
// Version 2 has a two-digit year and later versions a four-digit one.
int32_t mqcodec_outrnxmeteb_buf(char *buf, int32_t version, const mqcodec_rnxmete *m) {
  if (buf == nullptr || m == nullptr) return -1;
  if (version == 0) return MQCODEC_ERR_RNX_OPTIONS;
  double ep[6];
  epoch_fields(m->time, ep);
  const int y = static_cast<int>(ep[0]);
  const int mo = static_cast<int>(ep[1]), d = static_cast<int>(ep[2]), h = static_cast<int>(ep[3]);
  // The cast cuts off the fraction of a second, so 59.9 is written as 59.
  const int mi = static_cast<int>(ep[4]), s = static_cast<int>(ep[5]);
  TextOut out(buf);
  if (version < 299)
    out.put(MQCODEC_RNX_BUF, " %02d %2d %2d %2d %2d %2d%7.1f%7.1f%7.1f\r\n", y % 100, mo, d, h, mi,
            s, m->pressure, m->temperature, m->humidity);
  else
    out.put(MQCODEC_RNX_BUF, " %04.0f %2d %2d %2d %2d %2d%7.1f%7.1f%7.1f\r\n", ep[0], mo, d, h, mi,
            s, m->pressure, m->temperature, m->humidity);
  return out.result();
}
