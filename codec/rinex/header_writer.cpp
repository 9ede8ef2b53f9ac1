// RINEX header writers: observation, navigation, GLONASS navigation and meteorological
// headers, the date stamp and the navigation number format.
#include <math.h>
#include <string.h>

#include "codec/rinex/rinex_common.hpp"
#include "codec/rinex/text_out.hpp"

using mqcodec::rinex::kLineRoom;
using mqcodec::rinex::kNavNumberRoom;
using mqcodec::rinex::kSysBits;
using mqcodec::rinex::kSysLetters;
using mqcodec::rinex::TextOut;

namespace mqcodec::rinex {

// Merges the lists of the selected systems into one without duplicates, in order of first
// appearance, and returns its length. C1C and L1C for the first system and C1C and C2P for the
// second give C1C, L1C, C2P. The caller provides MQCODEC_RNX_MAXTYPE entries.
int v2_type_list(const mqcodec_rnxopt *opt, char (*types)[4]) {
  int n = 0;
  for (int s = 0; s < MQCODEC_RNX_NSYS; ++s) {
    // The first system is included even if its bit is not in the mask.
    if (s > 0 && !(opt->sysmask & static_cast<uint32_t>(kSysBits[s]))) continue;
    // Limits the count to the size of the table; a negative count is treated as an empty list.
    const int count = opt->nobs[s] < 0 ? 0 : (opt->nobs[s] > MQCODEC_RNX_MAXTYPE ? MQCODEC_RNX_MAXTYPE : opt->nobs[s]);
    for (int i = 0; i < count && n < MQCODEC_RNX_MAXTYPE; ++i) {
      char t[4] = {};
      memcpy(t, opt->obstype[s][i], 3);
      // Empty entries take no place in the merged list.
      if (t[0] == '\0') continue;
      bool seen = false;
      for (int k = 0; k < n && !seen; ++k) seen = strcmp(types[k], t) == 0;
      if (!seen) memcpy(types[n++], t, 4);
    }
  }
  return n;
}

// Writes a number in 19 columns, with 'D' before a two-digit exponent: 1234.5 becomes "
// 1.234500000000D+03". Too little room marks the output as failed instead of writing a partial
// number.
void nav_number(TextOut &out, double value) {
  if (!out.ok || out.pos > kNavNumberRoom) {
    out.ok = false;
    return;
  }
  const double mag = fabs(value);
  // Tiny and non-finite values are written as zero with exponent 0; the logarithm of zero would
  // give no usable exponent.
  double e = mag < 1e-15 || !isfinite(mag) ? 0.0 : floor(log10(mag));
  double mant = mag < 1e-15 || !isfinite(mag) ? 0.0 : mag / pow(10.0, e);
  // Rounding to 12 decimals may carry the mantissa to 10.
  if (mant >= 9.9999999999995) {
    mant /= 10.0;
    e += 1.0;
  }
  out.put(kNavNumberRoom, "%s%013.12fD%+03.0f", value < 0.0 ? "-" : " ", mant, e);
}

}  // namespace mqcodec::rinex

namespace {

const char *const kEmpty = "";

// Lets optional texts be null: they print as blank columns.
const char *text_or_empty(const char *p) { return p != nullptr ? p : kEmpty; }

// Magnitudes of 1e8 m or more are not positions: written as 0.
double position_value(double v) { return fabs(v) >= 1e8 || !isfinite(v) ? 0.0 : v; }

void date_text(char *text) { timestr_rnx(text); }

void pgm_line(TextOut &out, const char *program, const char *runby, const char *date) {
  // Width and precision are both 20, so short texts are padded and long ones cut, and the label
  // starts at column 60.
  out.put(kLineRoom, "%-20.20s%-20.20s%-20.20s%-20s\r\n", text_or_empty(program),
          text_or_empty(runby), date, "PGM / RUN BY / DATE");
}

// Comment lines; false (nothing written) for more than 100 entries.
bool comment_lines(TextOut &out, uint32_t n, const char (*comment)[MQCODEC_RNX_COMMENT]) {
  // Also marks the output itself as failed, so that a later check of it reports the error too.
  if (n > MQCODEC_RNX_MAXCOMMENT) return out.ok = false;
  for (uint32_t i = 0; i < n && comment != nullptr; ++i) {
    // Empty entries are left out of the file, though they count towards the limit.
    if (comment[i][0] == '\0') continue;
    out.put(kLineRoom, "%-60.60s%-20s\r\n", comment[i], "COMMENT");
  }
  return out.ok;
}

const char *obs_system_text(int version, uint32_t mask) {
  // Only a mask of exactly 1 counts as GPS here; any other selection, even a single system, is
  // titled mixed.
  if (version < 299) return mask == 1 ? "G (GPS)" : "M (MIXED)";
  // The bits are matched as a whole, so GPS with GLONASS (1 + 4 = 5) falls through to mixed.
  switch (mask) {
    case 1: return "G: GPS";
    case 2: return "S: SBAS Payload";
    case 4: return "R: GLONASS";
    case 8: return "E: GALILEO";
    case 16: return "J: QZSS";
    case 32: return "C: BeiDou";
    default: return "M: Mixed";
  }
}

void position_line(TextOut &out, const double *v, const char *label, bool blank_when_zero) {
  const double x = position_value(v[0]), y = position_value(v[1]), z = position_value(v[2]);
  // With the flag set, one zero coordinate is enough to leave all three fields blank. Coordinates
  // rejected by position_value arrive here as 0 and have the same effect. Antenna offsets are
  // written without the flag, because zero is an ordinary value for them.
  if (blank_when_zero && (fabs(x) < 1e-15 || fabs(y) < 1e-15 || fabs(z) < 1e-15)) {
    out.put(kLineRoom, "%14.4s%14.4s%14.4s%-18s%-20s\r\n", "", "", "", "", label);
    return;
  }
  out.put(kLineRoom, "%14.4f%14.4f%14.4f%-18s%-20s\r\n", x, y, z, "", label);
}

// The time fields fill columns 0 to 42 and the time system starts at column 48, where
// obs_header_line looks for them. The system is written as GPS whatever the header was read with.
void time_line(TextOut &out, mqcodec_time t, const char *label) {
  double ep[6];
  mqcodec_time2epoch(t, ep);
  out.put(kLineRoom, "  %04.0f%6.0f%6.0f%6.0f%6.0f%13.7f     %-12s%-20s\r\n", ep[0], ep[1], ep[2],
          ep[3], ep[4], ep[5], "GPS", label);
}

// RINEX 2 type list of every system present, nine types a line.
void v2_type_lines(TextOut &out, const mqcodec_rnxopt *opt) {
  char list[MQCODEC_RNX_MAXTYPE][4];
  const int n = mqcodec::rinex::v2_type_list(opt, list);
  const char *label = "# / TYPES OF OBSERV";
  // The count takes columns 0 to 5, and continuation lines have six blanks in its place.
  if (!out.put(kLineRoom, "%6d", n)) return;
  // An empty list still needs a complete line: 6 + 54 columns bring the label to column 60.
  if (n == 0) {
    out.put(kLineRoom, "%54s%-20s\r\n", "", label);
    return;
  }
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (k == 0 && i > 0 && !out.put(kLineRoom, "%6s", "")) return;
    char type[4] = {};
    memcpy(type, list[i], 3);
    if (!out.put(kLineRoom, "%6s", type)) return;
    // Nine types of 6 columns after the leading 6 reach column 60, so a full line needs no
    // padding.
    if (++k == 9) {
      if (!out.put(kLineRoom, "%-20s\r\n", label)) return;
      k = 0;
    }
  }
  // Pads the last line for the types it lacks: with four types, 6 + 24 + 30 blanks reach column
  // 60. After a full line k is 0 and nothing is left to close.
  if (k > 0) out.put(kLineRoom, "%*s%-20s\r\n", (9 - k) * 6, "", label);
}

// RINEX 3 type lists, thirteen codes a line, per system of the mask with types.
void v3_type_lines(TextOut &out, const mqcodec_rnxopt *opt, int version) {
  const char *label = "SYS / # / OBS TYPES";
  for (int s = 0; s < 5 && out.ok; ++s) {
    // Only the upper limit is applied here; zero and negative counts drop the system in the next
    // test.
    const int n = opt->nobs[s] > MQCODEC_RNX_MAXTYPE ? MQCODEC_RNX_MAXTYPE : opt->nobs[s];
    if (!(opt->sysmask & static_cast<uint32_t>(kSysBits[s])) || n <= 0) continue;
    if (!out.put(kLineRoom, "%c  %3d", kSysLetters[s], n)) return;
    int k = 0;
    for (int i = 0; i < n; ++i) {
      if (k == 0 && i > 0 && !out.put(kLineRoom, "%6s", "")) return;
      // The band may be changed below, so the code is edited in a copy and the caller's options
      // stay as they are.
      char type[4] = {};
      memcpy(type, opt->obstype[s][i], 3);
      // BeiDou B1I was band 2 in RINEX 3.02 headers.
      if (kSysBits[s] == MQCODEC_SYS_CMP && version <= 302 && type[1] == '2' &&
          (type[2] == 'I' || type[2] == 'Q' || type[2] == 'X'))
        type[1] = '1';
      if (!out.put(kLineRoom, " %3s", type)) return;
      // Thirteen codes of 4 columns after the leading 6 end at column 58, and two blanks bring the
      // label to column 60.
      if (++k == 13) {
        if (!out.put(kLineRoom, "  %-20s\r\n", label)) return;
        k = 0;
      }
    }
    // Five codes, for instance, leave 8 * 4 = 32 blanks: 6 + 20 + 32 + 2 = 60.
    if (k > 0) out.put(kLineRoom, "%*s  %-20s\r\n", (13 - k) * 4, "", label);
  }
}

// Navigation header system and type texts, and the system bits of the file, by kind.
struct NavKindText {
  int kind;
  const char *v2type;
  const char *v2sys;
  const char *v3sys;
  // Selects the ionosphere and time correction lines of a RINEX 3 header; 255 lets all systems
  // through.
  uint32_t bits;
};
constexpr NavKindText kNavKinds[] = {
    {152, "N: GNSS NAV DATA", "M: Mixed", "M: Mixed", 255},
    {153, "N: GNSS NAV DATA", "M: Mixed", "R: GLONASS", 4},
    {154, "N: GNSS NAV DATA", "M: Mixed", "M: Mixed", 255},
    {155, "N: GPS NAV DATA", "G: GPS", "G: GPS", 1},
    {156, "N: GAL NAV DATA", "E: Galileo", "E: Galileo", 8},
    {157, "N: COM NAV DATA", "C: BeiDou", "C: BeiDou", 32},
    {158, "N: GNSS NAV DATA", "M: Mixed", "J: QZSS", 16},
    {159, "N: GNSS NAV DATA", "M: Mixed", "S: SBAS Payload", 2},
};

const NavKindText &nav_kind_text(int kind) {
  for (const auto &k : kNavKinds)
    if (k.kind == kind) return k;
  // An unknown kind is treated as a mixed file, so the reference returned is valid for any input.
  return kNavKinds[0];
}

bool any_set(const double *v, int n) {
  for (int i = 0; i < n; ++i)
    if (fabs(v[i]) > 1e-15) return true;
  return false;
}

void iono_line(TextOut &out, const char *tag, const double *v) {
  // A set whose four values are all zero is taken as not available, and its line is left out.
  if (!any_set(v, 4)) return;
  out.put(kLineRoom, "%-4s %12.4E%12.4E%12.4E%12.4E%7s%-20s\r\n", tag, v[0], v[1], v[2], v[3], "",
          "IONOSPHERIC CORR");
}

void time_corr_line(TextOut &out, const char *tag, const double *v) {
  if (!any_set(v, 4)) return;
  // The widths 5, 17, 16, 7 and 5 match the columns that decode_navh_rnx reads; the two empty
  // texts fill the rest up to the label.
  out.put(kLineRoom, "%-4s %17.10E%16.9E%7.0f%5.0f %-5s %-2s %-20s\r\n", tag, v[0], v[1], v[2],
          v[3], "", "", "TIME SYSTEM CORR");
}

void version_line(TextOut &out, int version, const char *type, const char *sys) {
  // The version is held in hundredths, so 304 prints as 3.04.
  out.put(kLineRoom, "%9.2f           %-20s%-20s%-20s\r\n", version * 0.01, type, sys,
          "RINEX VERSION / TYPE");
}

// LEAP SECONDS line when asked for; false for a count above 255.
bool leap_line(TextOut &out, int32_t outleaps, uint32_t leaps) {
  // The limit applies only when the line is requested; without it a large count is no error.
  // Callers turn false into the result -2.
  if (!outleaps) return true;
  if (leaps > 255) return false;
  out.put(kLineRoom, "%6d%54s%-20s\r\n", static_cast<int>(leaps), "", "LEAP SECONDS");
  return true;
}

}  // namespace

int timestr_rnx(char *text) {
  if (text == nullptr) return 0;
  double ep[6];
  mqcodec_time2epoch(mqcodec_timeget0(), ep);
  // The seconds are cut and not rounded, since 59.7 would otherwise print as 60. The text buffer
  // must have room for 24 bytes.
  snprintf(text, 20 + 4, "%04.0f%02.0f%02.0f %02.0f%02.0f%02.0f UTC", ep[0], ep[1], ep[2], ep[3],
           ep[4], floor(ep[5]));
  return 0;
}

// Appends one number at *pos and moves *pos behind it. A failure sets *pos to -1, which the next
// call rejects, so a run of calls can be checked once at its end.
int outnavf_buf(char *buf, int32_t *pos, double value) {
  if (buf == nullptr || pos == nullptr) return -1;
  if (*pos < 0 || *pos > kNavNumberRoom) {
    *pos = -1;
    return -1;
  }
  TextOut out(nullptr);
  // The fields are set by hand because writing resumes at the caller's position and not at the
  // start of the buffer.
  out.buf = buf;
  out.ok = true;
  out.pos = *pos;
  mqcodec::rinex::nav_number(out, value);
  *pos = out.ok ? out.pos : -1;
  return out.ok ? 0 : -1;
}

// Returns -1 for null arguments, too many comments or an output failure ahead of the interval, and
// -2 for an unusable interval. In the failure cases after the first line the buffer already holds
// part of a header.
int32_t mqcodec_outrnxobsh_buf(char *buf, const mqcodec_rnxopt *opt, const mqcodec_rnxobsh *h) {
  if (buf == nullptr || opt == nullptr || h == nullptr) return -1;
  TextOut out(buf);
  char date[32];
  date_text(date);
  const int ver = opt->version;
  const bool v2 = ver < 299;
  out.put(kLineRoom, "%9.2f%-11s%-20s%-20s%-20s\r\n", ver * 0.01, "", "OBSERVATION DATA",
          obs_system_text(ver, opt->sysmask), "RINEX VERSION / TYPE");
  pgm_line(out, h->program, h->runby, date);
  if (!comment_lines(out, h->ncomment, h->comment)) return -1;
  out.put(kLineRoom, "%-60.60s%-20s\r\n", h->marker, "MARKER NAME");
  out.put(kLineRoom, "%-20.20s%-40.40s%-20s\r\n", h->markerno, "", "MARKER NUMBER");
  out.put(kLineRoom, "%-20.20s%-40.40s%-20s\r\n", h->observer, h->agency, "OBSERVER / AGENCY");
  out.put(kLineRoom, "%-20.20s%-20.20s%-20.20s%-20s\r\n", h->recno, h->rectype, h->recver,
          "REC # / TYPE / VERS");
  out.put(kLineRoom, "%-20.20s%-20.20s%-20.20s%-20s\r\n", h->antno, h->anttype, "", "ANT # / TYPE");
  position_line(out, h->pos, "APPROX POSITION XYZ", true);
  position_line(out, h->antdel, "ANTENNA: DELTA H/E/N", false);
  if (v2) {
    // Both factors are written as 1; wavelength factors read from a file are not passed on.
    out.put(kLineRoom, "%6d%6d%-48s%-20s\r\n", 1, 1, "", "WAVELENGTH FACT L1/2");
    v2_type_lines(out, opt);
  } else {
    v3_type_lines(out, opt, ver);
  }
  if (!out.ok) return -1;
  // Written as a negated comparison so that a NaN interval is refused along with negative ones.
  if (!(h->interval >= 0.0)) return -2;
  out.put(kLineRoom, "%10.3f%50s%-20s\r\n", h->interval, "", "INTERVAL");
  time_line(out, h->tfirst, "TIME OF FIRST OBS");
  time_line(out, h->tlast, "TIME OF LAST OBS");
  // From version 3.01 on, each selected system that has types gets a phase shift line with no
  // corrections in it.
  if (ver >= 301) {
    for (int s = 0; s < 5; ++s)
      if ((opt->sysmask & static_cast<uint32_t>(kSysBits[s])) && opt->nobs[s] != 0)
        out.put(kLineRoom, "%c %-58s%-20s\r\n", kSysLetters[s], "", "SYS / PHASE SHIFT");
  }
  if (ver >= 302) {
    // Four entries of 13 columns and 8 blanks reach column 60, in the layout that glonass_biases
    // reads. The biases are written as zero for all four codes.
    out.put(kLineRoom, " %3s %8.3f %3s %8.3f %3s %8.3f %3s %8.3f%8s%-20s\r\n", "C1C", 0.0, "C1P",
            0.0, "C2C", 0.0, "C2P", 0.0, "", "GLONASS COD/PHS/BIS");
  }
  out.put(kLineRoom, "%6d%54s%-20s\r\n", h->leaps, "", "LEAP SECONDS");
  out.put(kLineRoom, "%-60.60s%-20s\r\n", "", "END OF HEADER");
  return out.result();
}

// The kind chooses the title and the systems whose corrections are written. A version of 0 is
// refused as an options error; more than 100 comments give -1, and a requested leap second count
// above 255 gives -2.
int32_t mqcodec_outrnxnavh(char *buf, const mqcodec_rnxnavopt *opt, const mqcodec_rnxnavh *h,
                           int32_t kind) {
  if (buf == nullptr || opt == nullptr || h == nullptr) return -1;
  if (opt->version == 0) return MQCODEC_ERR_RNX_OPTIONS;
  TextOut out(buf);
  char date[32];
  date_text(date);
  const bool v2 = opt->version < 299;
  const NavKindText &k = nav_kind_text(kind);
  uint32_t bits = k.bits;
  if (v2) {
    // In RINEX 2 only GPS, Galileo and BeiDou files have a title of their own; the rest are titled
    // mixed.
    const bool known = kind == 155 || kind == 156 || kind == 157;
    version_line(out, opt->version, known ? k.v2type : "N: GNSS NAV DATA", known ? k.v2sys : "M: Mixed");
  } else {
    if (kind < 153 || kind > 159) bits = 255;
    version_line(out, opt->version, "N: GNSS NAV DATA", kind >= 153 && kind <= 159 ? k.v3sys : "M: Mixed");
  }
  pgm_line(out, h->program, h->runby, date);
  if (!comment_lines(out, h->ncomment, h->comment)) return -1;
  if (v2) {
    // When the text has already grown past this position, the lines are left out without an error.
    if (opt->outiono && out.pos <= 20315) {
      // RINEX 2 has room for the GPS model only. The two leading blanks match the columns that
      // decode_navh_rnx reads, and zeros are written out, unlike in the RINEX 3 lines.
      out.put(kLineRoom, "  %12.4E%12.4E%12.4E%12.4E%10s%-20s\r\n", h->ion_gps[0], h->ion_gps[1],
              h->ion_gps[2], h->ion_gps[3], "", "ION ALPHA");
      out.put(kLineRoom, "  %12.4E%12.4E%12.4E%12.4E%10s%-20s\r\n", h->ion_gps[4], h->ion_gps[5],
              h->ion_gps[6], h->ion_gps[7], "", "ION BETA");
    }
    if (opt->outtime && out.pos <= 20315) {
      // Three blanks, two numbers of 19 columns, two of 9 and one blank make 60 columns.
      out.put(kLineRoom, "   ");
      mqcodec::rinex::nav_number(out, h->utc_gps[0]);
      mqcodec::rinex::nav_number(out, h->utc_gps[1]);
      out.put(kLineRoom, "%9.0f%9.0f %-20s\r\n", h->utc_gps[2], h->utc_gps[3], "DELTA-UTC: A0,A1,T,W");
    }
  } else {
    if (opt->outiono) {
      if (bits & MQCODEC_SYS_GPS) {
        iono_line(out, "GPSA", h->ion_gps);
        iono_line(out, "GPSB", h->ion_gps + 4);
      }
      if (bits & MQCODEC_SYS_GAL) {
        // The fourth column is written as 0 whatever the header holds there.
        const double gal[4] = {h->ion_gal[0], h->ion_gal[1], h->ion_gal[2], 0.0};
        if (any_set(h->ion_gal, 4))
          out.put(kLineRoom, "%-4s %12.4E%12.4E%12.4E%12.4E%7s%-20s\r\n", "GAL", gal[0], gal[1],
                  gal[2], gal[3], "", "IONOSPHERIC CORR");
      }
      if (bits & MQCODEC_SYS_QZS) {
        iono_line(out, "QZSA", h->ion_qzs);
        iono_line(out, "QZSB", h->ion_qzs + 4);
      }
    }
    if (opt->outtime) {
      // The GPS correction does not depend on the kind, so a Galileo file can carry it beside its
      // own; the others need their system bit.
      time_corr_line(out, "GPUT", h->utc_gps);
      if (bits & MQCODEC_SYS_GAL) time_corr_line(out, "GAUT", h->utc_gal);
      if (bits & MQCODEC_SYS_QZS) time_corr_line(out, "QZUT", h->utc_qzs);
      if (bits & MQCODEC_SYS_CMP) time_corr_line(out, "BDUT", h->utc_bds);
    }
  }
  if (!leap_line(out, opt->outleaps, h->leaps)) return -2;
  out.put(kLineRoom, "%60s%-20s\r\n", "", "END OF HEADER");
  return out.result();
}

// Writes no ionosphere or time correction lines. Failures are reported as in the navigation header
// writer: -1 for null arguments or too many comments, -2 for the leap seconds.
int32_t mqcodec_outrnxgnavh(char *buf, const mqcodec_rnxnavopt *opt, const mqcodec_rnxgnavh *h) {
  if (buf == nullptr || opt == nullptr || h == nullptr) return -1;
  if (opt->version == 0) return MQCODEC_ERR_RNX_OPTIONS;
  TextOut out(buf);
  char date[32];
  date_text(date);
  // RINEX 2 has a separate title for GLONASS files and leaves the system blank, while RINEX 3
  // names the system.
  if (opt->version < 299) version_line(out, opt->version, "GLONASS NAV DATA", "");
  else version_line(out, opt->version, "N: GNSS NAV DATA", "R: GLONASS");
  pgm_line(out, h->program, h->runby, date);
  if (!comment_lines(out, h->ncomment, h->comment)) return -1;
  if (!leap_line(out, opt->outleaps, h->leaps)) return -2;
  out.put(kLineRoom, "%60s%-20s\r\n", "", "END OF HEADER");
  return out.result();
}

int32_t outrnxmeteh_buf(char *buf, const mqcodec_rnxmeteh *h) {
  if (buf == nullptr || h == nullptr) return -1;
  TextOut out(buf);
  char date[32];
  date_text(date);
  static const char *const kObs[3] = {"PR", "TD", "HR"};
  static const double kAcc[3] = {0.0, 0.2, 0.2};
  // The sensor block is a row of 21-byte texts: the model first, then the types for pressure,
  // temperature and humidity. Unless it is null, it must hold at least 63 + 20 = 83 bytes.
  const char *sensor = h->sensor;
  // Only two versions are written: anything from 299 on gives 3.02, anything lower 2.11.
  out.put(kLineRoom, "%9.2f%-11s%-20s%-20s%-20s\r\n", h->version >= 299 ? 3.02 : 2.11, "",
          "METEOROLOGICAL DATA", "", "RINEX VERSION / TYPE");
  pgm_line(out, h->program, h->runby, date);
  out.put(kLineRoom, "%-60sMARKER NAME         \r\n", text_or_empty(h->marker));
  out.put(kLineRoom, "%-60sMARKER NUMBER       \r\n", text_or_empty(h->markerno));
  out.put(kLineRoom, "     3    PR    TD    HR                                    # / TYPES OF OBSERV \r\n");
  for (int i = 0; i < 3; ++i) {
    char model[21] = {}, type[21] = {};
    if (sensor != nullptr) {
      // The copies take 20 bytes into zeroed arrays of 21, so they end properly even if the source
      // text fills its field. Without a sensor block both columns are blank.
      memcpy(model, sensor, 20);
      memcpy(type, sensor + 21 * (i + 1), 20);
    }
    out.put(kLineRoom, "%-20s%-20s      %7.1f    %-2s SENSOR MOD/TYPE/ACC \r\n", model, type,
            kAcc[i], kObs[i]);
  }
  for (int i = 0; i < 3; ++i)
    out.put(kLineRoom, "%14.4f%14.4f%14.4f%14.4f %-2s SENSOR POS XYZ\r\n", position_value(h->pos[0]),
            position_value(h->pos[1]), position_value(h->pos[2]), h->height, kObs[i]);
  out.put(kLineRoom, "%-60.60s%-20s\r\n", "", "END OF HEADER");
  return out.result();
}
