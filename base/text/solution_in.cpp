// Solution text input and solution-status files.
#include "base/text/solution_in.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/satellite.h"
#include "base/records/solution_status.hpp"

namespace {

// Turns solution text back into sol records and status text into solstat records. Solution bytes
// go through inputsol, which gathers a line in the solbuf and hands it to decode_line; there
// header, NMEA and position lines part ways, and results that pass the time and quality screens
// reach addsol. A file's header is scanned first, because the same three numbers may be degrees,
// metres or a baseline. solbuf.time links the lines: a GGA sentence has no date and borrows it
// from the line decoded before. Status files are read line by line instead, and both kinds end up
// sorted by time.
constexpr double kD2R = 3.14159265358979323846 / 180.0;
constexpr int kHeaderLines = 100;  // lines of a file looked at for its header

// ---- fields ----

// Separator characters of the reader: empty is a blank, \t a tab.
const char *reader_separator(const solopt &opt) {
  if (opt.separator[0] == '\0') return " ";
  // The option holds a tab as two characters, a backslash and a t, which is also how scan_header
  // stores it.
  if (strcmp(opt.separator, "\\t") == 0) return "\t";
  return opt.separator;
}

// The test for '\0' is needed because strchr also finds the terminator of sep; without it the end
// of a line would count as a separator and the skipping loops would run past it.
bool is_sep(char c, const char *sep) { return c == ' ' || c == '\t' || (c != '\0' && strchr(sep, c)); }

// Numbers of s split at the separator (blanks always separate); at most max.
int read_numbers(const char *s, const char *sep, double *v, int max) {
  // Runs of separators collapse, so padded columns parse like tight ones. With "," as separator, "
  // 1.5,  2,abc" gives 1.5 and 2, and the count 2: reading ends at the first text that strtod
  // can't convert.
  int n = 0;
  while (*s && n < max) {
    while (*s && is_sep(*s, sep)) ++s;
    if (!*s || *s == '\r' || *s == '\n') break;
    char *end = nullptr;
    const double x = strtod(s, &end);
    if (end == s) break;
    v[n++] = x;
    s = end;
  }
  return n;
}

// Integer of a decoded number clamped to lo..hi (NaN gives lo).
int clamp_int(double v, int lo, int hi) {
  // Written as a negated comparison so that NaN, which fails every comparison, also lands here.
  // Both limits are tested before the cast because converting a double outside the range of int is
  // undefined.
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

// Calendar fields that a time can be built from.
bool valid_epoch(const double *ep) {
  // NaN fails these comparisons too, so nothing but finite fields reach epoch2time. Seconds up to
  // 61 leave room for a leap second.
  return ep[0] >= 1900.0 && ep[0] <= 2200.0 && ep[1] >= 1.0 && ep[1] <= 12.0 && ep[2] >= 1.0 && ep[2] <= 31.0 &&
         ep[3] >= 0.0 && ep[3] <= 24.0 && ep[4] >= 0.0 && ep[4] <= 60.0 && ep[5] >= 0.0 && ep[5] <= 61.0;
}

// Two-digit years pivot at 80: 94 becomes 1994, 24 becomes 2024, and 100 or more stays as it is.
double year_of(double y) { return y < 100.0 ? (y >= 80.0 ? y + 1900.0 : y + 2000.0) : y; }

// ---- position lines ----

// Time of a position line and the text after it; false when no form fits.
bool line_time(const char *line, const solopt &opt, const char *sep, nvxlib_time *t, const char **rest) {
  double ep[6];
  int used = 0;
  // The %n does not count as a conversion, so six is a full match; it leaves in used the offset
  // where the position fields begin.
  if (sscanf(line, "%lf/%lf/%lf %lf:%lf:%lf%n", ep, ep + 1, ep + 2, ep + 3, ep + 4, ep + 5, &used) >= 6) {
    ep[0] = year_of(ep[0]);
    // A date in the right form but out of range rejects the line here instead of being tried as
    // week and seconds.
    if (!valid_epoch(ep)) return false;
    *t = epoch2time(ep);
    // Undoes put_time: JST goes back nine hours to UTC, then UTC goes to GPS time. For example
    // 2024/01/01 09:00:00 JST is 00:00:00 UTC and, with 18 leap seconds, 00:00:18 GPST.
    if (opt.timesys == 2) *t = timeadd(*t, -32400.0);
    if (opt.timesys >= 1) *t = utc2gpst(*t);
    *rest = line + used;
    return true;
  }
  // Site-information lines separate the date with blanks, so the slash pattern above fails on
  // them. Their time is moved back by 12 hours.
  if (opt.posform == 4 &&
      sscanf(line, "%lf %lf %lf %lf:%lf:%lf%n", ep, ep + 1, ep + 2, ep + 3, ep + 4, ep + 5, &used) >= 6) {
    ep[0] = year_of(ep[0]);
    if (!valid_epoch(ep)) return false;
    *t = timeadd(epoch2time(ep), -43200.0);
    *rest = line + used;
    return true;
  }
  // Week and seconds of week.
  const char *s = line;
  double v[2];
  for (int i = 0; i < 2; ++i) {
    while (*s && is_sep(*s, sep)) ++s;
    char *end = nullptr;
    v[i] = strtod(s, &end);
    // No number was converted, so the line is neither a date nor a week, for example plain text,
    // and gets dropped.
    if (end == s) return false;
    s = end;
  }
  // Negated so that NaN is refused as well. Seconds must stay below 604800, the length of a week;
  // put_time rolls over to the next week rather than print that value.
  if (!(v[0] >= 0.0 && v[0] <= 3000.0 && v[1] >= 0.0 && v[1] < 604800.0)) return false;
  *t = gpst2time(static_cast<int>(v[0]), v[1]);
  *rest = s;
  return true;
}

// Squares a printed deviation but keeps its sign, the reverse of sqcov in the writer: -0.5 becomes
// -0.25. A plain square would lose the sign of a negative covariance.
float signed_square(double c) { return static_cast<float>(c * fabs(c)); }

// Packs a symmetric 3x3 matrix into six values in the order xx, yy, zz, xy, yz, zx. The metric
// branch of line_fields fills poscov in the same order.
void store_cov(const double *P, float *c) {
  c[0] = static_cast<float>(P[0]);
  c[1] = static_cast<float>(P[4]);
  c[2] = static_cast<float>(P[8]);
  c[3] = static_cast<float>(P[1]);
  c[4] = static_cast<float>(P[5]);
  c[5] = static_cast<float>(P[2]);
}

// Position fields after the time. false when the line carries no solution.
bool line_fields(const char *rest, const solopt &opt, const char *sep, sol *s) {
  double v[NVX_SOLBUF_FIELDS];
  const int n = read_numbers(rest, opt.posform == 4 ? " " : sep, v, NVX_SOLBUF_FIELDS);
  int i = 0;
  double pos[3] = {0};
  switch (opt.posform) {
    case 0:
      if (opt.degform == 1) {
        // Degrees, minutes and seconds take three numbers per angle, so with the height the
        // position uses seven values instead of three.
        if (n < 7) return false;
        const double a[3] = {v[0], v[1], v[2]}, b[3] = {v[3], v[4], v[5]};
        pos[0] = dms2deg(a) * kD2R;
        pos[1] = dms2deg(b) * kD2R;
        pos[2] = v[6];
        i = 7;
      } else {
        if (n < 3) return false;
        pos[0] = v[0] * kD2R;
        pos[1] = v[1] * kD2R;
        pos[2] = v[2];
        i = 3;
      }
      pos2ecef(pos, s->posvel);
      break;
    case 1:
    case 2:
    case 4:
      if (n < 3) return false;
      // Stored as printed. For form 2 this means posvel holds an east, north, up baseline and not
      // an earth-fixed position.
      for (int k = 0; k < 3; ++k) s->posvel[k] = v[k];
      i = 3;
      break;
    default: return false;
  }
  // Site-information lines are taken as fixed (status 1), and whatever follows the coordinates is
  // ignored.
  if (opt.posform == 4) {
    s->stat = 1;
    return true;
  }
  if (i < n) {
    // The clamp to -1..10 keeps one value on each side of the valid range, so a status of 12
    // becomes 10 and then 0, and NaN becomes -1 and then 0.
    const int q = clamp_int(v[i++], -1, 10);
    s->stat = static_cast<uint8_t>(q >= 0 && q <= 9 ? q : 0);
  }
  if (i < n) s->ns = static_cast<uint8_t>(clamp_int(v[i++], 0, 255));
  // Standard deviations and correlations are taken only with at least one value after them.
  double sd[3] = {0}, cr[3] = {0};
  bool has_sd = false, has_cr = false;
  // Trace for a line of 13 numbers: the position takes 0 to 2, status and satellite count 3 and 4,
  // then i is 5 and 8 < 13 takes the deviations, i is 8 and 11 < 13 takes the correlations,
  // leaving 11 for the age and 12 for the ratio. The three extra values that put_line adds to ECEF
  // lines are not read.
  if (i + 3 < n) {
    for (int k = 0; k < 3; ++k) sd[k] = v[i + k];
    i += 3;
    has_sd = true;
  }
  if (i + 3 < n) {
    for (int k = 0; k < 3; ++k) cr[k] = v[i + k];
    i += 3;
    has_cr = true;
  }
  if (i < n) s->age = static_cast<float>(v[i++]);
  if (i < n) s->ratio = v[i++];
  // Without deviations there is nothing to convert, and poscov stays as the caller set it.
  if (!has_sd && !has_cr) return true;
  if (opt.posform == 0) {
    // sdn sde sdu sdne sdeu sdun into the local covariance (east, north, up).
    double Q[9] = {0}, P[9];
    // The columns come north first while the matrix is east first, hence sd[1] goes to Q[0] and
    // sd[0] to Q[4]. This mirrors the order in which put_line prints Q[4], Q[0], Q[8], Q[1], Q[2],
    // Q[5].
    Q[0] = sd[1] * sd[1];
    Q[4] = sd[0] * sd[0];
    Q[8] = sd[2] * sd[2];
    Q[1] = Q[3] = signed_square(cr[0]);
    Q[2] = Q[6] = signed_square(cr[1]);
    Q[5] = Q[7] = signed_square(cr[2]);
    covecef(pos, Q, P);
    store_cov(P, s->poscov);
  } else {
    // x y z (or e n u) variances and the xy yz zx (en nu ue) terms as they stand.
    for (int k = 0; k < 3; ++k) {
      s->poscov[k] = static_cast<float>(sd[k] * sd[k]);
      s->poscov[3 + k] = signed_square(cr[k]);
    }
  }
  return true;
}

bool decode_position_line(const char *line, const solopt &opt, sol *s) {
  const char *sep = reader_separator(opt);
  const char *rest = nullptr;
  if (!line_time(line, opt, sep, &s->time, &rest)) return false;
  return line_fields(rest, opt, sep, s);
}

// ---- NMEA ----

int split_nmea(char *line, char **field) {
  // Cuts the line in place, so the pointers in field live only as long as line. Empty fields are
  // kept as empty strings, which holds later fields at their fixed index: "$GPGGA,,12*5A" gives
  // "$GPGGA", "" and "12". The checksum after the star is cut off and not compared.
  int n = 0;
  char *p = line;
  field[n++] = p;
  for (; *p && n < NVX_SOLBUF_FIELDS; ++p) {
    if (*p == '*' || *p == '\r' || *p == '\n') {
      *p = '\0';
      break;
    }
    if (*p == ',') {
      *p = '\0';
      field[n++] = p + 1;
    }
  }
  return n;
}

// ddmm.mmmm with its hemisphere letter to radians; false for a missing or wrong letter.
bool nmea_angle(const char *value, const char *hemi, char pos, char neg, double *rad) {
  if (value[0] == '\0' || (hemi[0] != pos && hemi[0] != neg)) return false;
  const double x = atof(value);
  // Dividing by 100 splits degrees from minutes: 3530.0 gives 35 and 30.0, so 35.5 degrees before
  // the change to radians.
  const double deg = floor(x / 100.0), min = x - deg * 100.0;
  const double d = (deg + min / 60.0) * kD2R;
  *rad = hemi[0] == neg ? -d : d;
  return true;
}

void nmea_hms(const char *text, double *ep) {
  // Fills only the time of day, ep[3] to ep[5]; the caller supplies the date. 123519.5 becomes 12,
  // 35 and 19.5.
  const double x = atof(text);
  ep[3] = floor(x / 10000.0);
  ep[4] = floor((x - ep[3] * 10000.0) / 100.0);
  ep[5] = x - ep[3] * 10000.0 - ep[4] * 100.0;
}

bool decode_rmc(char **f, int n, sol *s) {
  // Ten fields are needed because the date sits at index 9. Both status letters are accepted, so V
  // sentences are decoded as well.
  if (n < 10 || (f[2][0] != 'A' && f[2][0] != 'V')) return false;
  double pos[3] = {0, 0, 0}, ep[6];
  if (!nmea_angle(f[3], f[4], 'N', 'S', &pos[0]) || !nmea_angle(f[5], f[6], 'E', 'W', &pos[1])) return false;
  if (strlen(f[9]) < 6 || f[1][0] == '\0') return false;
  const double date = atof(f[9]);
  // The date is ddmmyy: 230394 gives day 23, month 3 and year 94, which year_of turns into 1994.
  ep[2] = floor(date / 10000.0);
  ep[1] = floor((date - ep[2] * 10000.0) / 100.0);
  ep[0] = year_of(date - ep[2] * 10000.0 - ep[1] * 100.0);
  nmea_hms(f[1], ep);
  if (!valid_epoch(ep)) return false;
  s->time = utc2gpst(epoch2time(ep));
  pos2ecef(pos, s->posvel);
  // Index 12 exists only in longer sentences, so the count is tested before it is read. A D there
  // gives status 4, anything else 5.
  s->stat = static_cast<uint8_t>(n > 12 && f[12][0] == 'D' ? 4 : 5);
  s->ns = 0;
  return true;
}

bool decode_gga(char **f, int n, nvxlib_time now, sol *s) {
  // The sentence carries only a time of day, so it can't be placed before some earlier line has
  // set the buffer's time. Index 11 is the last field read, hence twelve fields.
  if (now.time == 0 || n < 12 || f[1][0] == '\0') return false;
  double pos[3] = {0, 0, 0};
  if (!nmea_angle(f[2], f[3], 'N', 'S', &pos[0]) || !nmea_angle(f[4], f[5], 'E', 'W', &pos[1])) return false;
  double ep[6];
  // The date is taken in UTC because the sentence's time is UTC; near midnight the GPS date can
  // already be one day ahead.
  time2epoch(gpst2utc(now), ep);
  nmea_hms(f[1], ep);
  if (!valid_epoch(ep)) return false;
  nvxlib_time t = utc2gpst(epoch2time(ep));
  const double d = timediff(t, now);
  // Picks the day that puts the sentence within half a day of now. With now at 23:59:59 and a
  // sentence at 00:00:00, d is about -86399, so a day is added.
  if (d < -43200.0) t = timeadd(t, 86400.0);
  else if (d > 43200.0) t = timeadd(t, -86400.0);
  s->time = t;
  // Altitude above the geoid plus the geoid separation gives the ellipsoidal height that pos2ecef
  // works with.
  pos[2] = atof(f[9]) + atof(f[11]);
  pos2ecef(pos, s->posvel);
  s->stat = static_cast<uint8_t>(orbilink::solstat::stat_of_gga_text(clamp_int(atof(f[6]), -1, 99)));
  s->ns = static_cast<uint8_t>(clamp_int(atof(f[7]), 0, 255));
  return true;
}

// 1 RMC, 2 GGA (solution decoded), 0 nothing.
int decode_nmea(const char *line, nvxlib_time now, sol *s) {
  char copy[NVX_SOLBUF_LINE + 1];
  // Works on a copy because split_nmea writes terminators into its input.
  snprintf(copy, sizeof copy, "%s", line);
  char *f[NVX_SOLBUF_FIELDS];
  const int n = split_nmea(copy, f);
  if (strcmp(f[0], "$GPRMC") == 0) return decode_rmc(f, n, s) ? 1 : 0;
  if (strcmp(f[0], "$GPGGA") == 0) return decode_gga(f, n, now, s) ? 2 : 0;
  return 0;
}

// ---- header ----

void decode_refpos(const char *line, const solopt &opt, solbuf *sb) {
  // Takes the reference position from a header comment, reading the numbers after the colon in the
  // form the options name. With too few numbers rb keeps its former value.
  if (!strstr(line, "ref pos") && !strstr(line, "slave pos")) return;
  const char *p = strchr(line, ':');
  if (!p) return;
  double v[NVX_SOLBUF_FIELDS];
  const int n = read_numbers(p + 1, reader_separator(opt), v, NVX_SOLBUF_FIELDS);
  if (opt.posform == 1) {
    if (n < 3) return;
    for (int i = 0; i < 3; ++i) sb->rb[i] = v[i];
    return;
  }
  double pos[3];
  if (opt.degform == 1) {
    if (n < 7) return;
    const double a[3] = {v[0], v[1], v[2]}, b[3] = {v[3], v[4], v[5]};
    pos[0] = dms2deg(a) * kD2R;
    pos[1] = dms2deg(b) * kD2R;
    pos[2] = v[6];
  } else {
    if (n < 3) return;
    pos[0] = v[0] * kD2R;
    pos[1] = v[1] * kD2R;
    pos[2] = v[2];
  }
  pos2ecef(pos, sb->rb);
}

int decode_line(nvxlib_time ts, nvxlib_time te, double tint, int qflag, const solopt &opt, solbuf *sb) {
  const char *line = reinterpret_cast<const char *>(sb->buff);
  // Tested before the "$GP" check; the marker is the one line that returns -1, so a stream reader
  // can tell it from a line that stored nothing.
  if (strcmp(line, "$_DISCONNECT\r\n") == 0) return -1;
  if (line[0] == '%') {
    decode_refpos(line, opt, sb);
    return 0;
  }
  sol s;
  // The decoders leave out absent fields, so a cleared record makes those read as zero.
  memset(&s, 0, sizeof s);
  if (strncmp(line, "$GP", 3) == 0) {
    const int kind = decode_nmea(line, sb->time, &s);
    if (kind == 0) return 0;
    // Set before the screens below, so that a filtered line still gives later GGA sentences their
    // date.
    sb->time = s.time;
    // Outside the NMEA form, RMC sentences serve only to set the time; the positions come from
    // GGA.
    if (opt.posform != 3 && kind == 1) return 0;
  } else {
    if (!decode_position_line(line, opt, &s)) return 0;
    sb->time = s.time;
  }
  if (!nvxlib_screent(s.time, ts, te, tint)) return 0;
  // A qflag of 0 lets every status through.
  if (qflag && s.stat != qflag) return 0;
  return addsol(sb, &s);
}

// ---- buffers ----

template <typename T>
T *resize(T *p, int n) {
  return static_cast<T *>(nvxlib_get_allocator()->realloc(p, sizeof(T) * static_cast<uint64_t>(n)));
}

template <typename T>
void release(T *&p) {
  // Takes the pointer by reference and clears it, so releasing the same buffer twice does no harm.
  if (p) nvxlib_get_allocator()->free(p);
  p = nullptr;
}

// Options of a file from its header lines.
void scan_header(FILE *fp, solopt *opt) {
  char line[NVX_SOLBUF_LINE + 1];
  struct Label {
    const char *text;
    int posform, degform;
  };
  // Each label is the first column name that put_header writes for its form, and so identifies the
  // form by itself.
  static constexpr Label kLabels[] = {
      {"x-ecef(m)", 1, 0}, {"latitude(d'\")", 0, 1}, {"latitude(deg)", 0, 0}, {"e-baseline(m)", 2, 0}};
  for (int i = 0; i < kHeaderLines && fgets(line, sizeof line, fp); ++i) {
    if (line[0] != '+' && line[0] != '%') continue;
    if (strstr(line, "GPST")) opt->timesys = 0;
    else if (strstr(line, "UTC")) opt->timesys = 1;
    else if (strstr(line, "JST")) opt->timesys = 2;
    for (const Label &l : kLabels) {
      const char *p = strstr(line, l.text);
      if (!p) continue;
      opt->posform = l.posform;
      opt->degform = l.degform;
      // The writer puts the separator right after the column name, so the character behind the
      // label is the separator. A tab is stored as backslash and t for reader_separator.
      const char c = p[strlen(l.text)];
      opt->separator[0] = c == '\t' ? '\\' : c;
      opt->separator[1] = c == '\t' ? 't' : '\0';
      opt->separator[2] = '\0';
      break;
    }
    if (strstr(line, "+SITE/INF")) {
      opt->posform = 4;
      opt->timesys = 0;
      opt->degform = 0;
      snprintf(opt->separator, sizeof opt->separator, " ");
    }
  }
}

bool read_file(const char *name, nvxlib_time ts, nvxlib_time te, double tint, int qflag, solbuf *sb) {
  FILE *fp = fopen(name, "rb");
  if (!fp) return false;
  // Each file starts from the defaults, so options found in one header don't carry over to the
  // next file.
  solopt opt = solopt_default;
  scan_header(fp, &opt);
  // The header lines are read a second time as data, which lets decode_line pick up the reference
  // position with the options already known.
  rewind(fp);
  sb->nb = 0;
  int c;
  while ((c = fgetc(fp)) != EOF) inputsol(static_cast<uint8_t>(c), ts, te, tint, qflag, &opt, sb);
  fclose(fp);
  return true;
}

bool add_stat(solstatbuf *sb, const solstat &st) {
  // Capacity starts at 8192 and doubles, so appending stays cheap. If growth fails, the records
  // gathered so far are released and the caller stops reading.
  if (sb->n >= sb->nmax) {
    const int nmax = sb->nmax <= 0 ? NVX_SOLBUF_GROW : sb->nmax * 2;
    solstat *p = resize(sb->data, nmax);
    if (!p) {
      freesolstatbuf(sb);
      return false;
    }
    sb->data = p;
    sb->nmax = nmax;
  }
  sb->data[sb->n++] = st;
  return true;
}

uint16_t u16(int v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v)); }

void read_stat_file(const char *name, nvxlib_time ts, nvxlib_time te, double tint, solstatbuf *sb) {
  char path[1024];
  const int len = snprintf(path, sizeof path, "%s.stat", name);
  // A path that would be cut short is skipped, since it could name a different file.
  if (len < 0 || len >= static_cast<int>(sizeof path)) return;
  FILE *fp = fopen(path, "r");
  if (!fp) return;
  char line[NVX_SOLBUF_LINE + 1];
  while (fgets(line, sizeof line, fp)) {
    if (strncmp(line, "$SAT", 4) != 0) continue;
    for (char *p = line; *p; ++p) {
      // The %31s conversion stops only at white space, so with commas left in place it would
      // swallow the fields after the satellite id.
      if (*p == ',') *p = ' ';
    }
    int week = 0, frq = 0, vsat = 0, snr = 0, fix = 0, slip = 0, lock = 0, outc = 0, slipc = 0, rejc = 0;
    double tow = 0, az = 0, el = 0, resp = 0, resc = 0;
    char id[32] = "";
    const int nf = sscanf(line, "$SAT%d%lf%31s%d%lf%lf%lf%lf%d%d%d%d%d%d%d%d", &week, &tow, id, &frq, &az, &el,
                          &resp, &resc, &vsat, &snr, &fix, &slip, &lock, &outc, &slipc, &rejc);
    // There are sixteen conversions and fifteen are enough: rejc may be absent and then stays 0.
    if (nf < 15) continue;
    const int sat = satid2no(id);
    if (sat <= 0 || sat > NVX_MAXSAT) continue;
    solstat st;
    memset(&st, 0, sizeof st);
    st.time = gpst2time(week, tow);
    if (!nvxlib_screent(st.time, ts, te, tint)) continue;
    st.sat = static_cast<uint8_t>(sat);
    st.frq = static_cast<uint8_t>(frq);
    st.az = static_cast<float>(az * kD2R);
    st.el = static_cast<float>(el * kD2R);
    st.resp = static_cast<float>(resp);
    st.resc = static_cast<float>(resc);
    // Packs three values into one byte: valid 1, slip 1 and fix 2 give 32 + 8 + 2 = 42. The masks
    // keep an oversized value out of its neighbour's bits.
    st.flag = static_cast<uint8_t>(((vsat & 1) << 5) | ((slip & 3) << 3) | (fix & 7));
    // Stored in quarter dB-Hz: 45 becomes 180, and 64 or more is held at 255.
    const double q = snr * 4.0 + 0.5;
    st.snr = static_cast<uint8_t>(q < 0.0 ? 0 : (q > 255.0 ? 255 : q));
    st.lock = u16(lock);
    st.outc = u16(outc);
    st.slipc = u16(slipc);
    st.rejc = u16(rejc);
    if (!add_stat(sb, st)) break;
  }
  fclose(fp);
}

}  // namespace

extern "C" {

int inputsol(uint8_t data, nvxlib_time ts, nvxlib_time te, double tint, int qflag, const solopt *opt,
             solbuf *sb) {
  if (!opt || !sb) return 0;
  if (sb->nb < 0 || sb->nb > NVX_SOLBUF_LINE) sb->nb = 0;
  // A '$' begins a new line even when the previous one had no end, so a sentence that follows a
  // broken line is still recognised.
  const bool plain = data == '\n' || data == '\r' || (data >= 32 && data <= 126 && data != '$');
  if (!plain) sb->nb = 0;
  sb->buff[sb->nb++] = data;
  // A line is complete at its newline or when the buffer is full. The array has one byte more than
  // NVX_SOLBUF_LINE for the terminator.
  if (data != '\n' && sb->nb < NVX_SOLBUF_LINE) return 0;
  sb->buff[sb->nb] = '\0';
  sb->nb = 0;
  return decode_line(ts, te, tint, qflag, *opt, sb);
}

int addsol(solbuf *sb, const sol *s) {
  if (!sb || !s) return 0;
  if (sb->cyclic) {
    if (sb->nmax < 2 || !sb->data) return 0;
    // In a ring, end is the next slot to write and start the oldest solution. With nmax 3, the
    // fourth solution overwrites slot 0 and leaves end and start at 1 and n at 3.
    sb->data[sb->end] = *s;
    sb->end = (sb->end + 1) % sb->nmax;
    if (sb->n < sb->nmax) sb->n++;
    else sb->start = (sb->start + 1) % sb->nmax;
    return 1;
  }
  if (sb->n >= sb->nmax) {
    const int nmax = sb->nmax <= 0 ? NVX_SOLBUF_GROW : sb->nmax * 2;
    sol *p = resize(sb->data, nmax);
    // Failed growth gives up all stored solutions and leaves an empty buffer that can grow again.
    if (!p) {
      release(sb->data);
      sb->n = sb->nmax = 0;
      return 0;
    }
    sb->data = p;
    sb->nmax = nmax;
  }
  sb->data[sb->n++] = *s;
  // Here end is the index of the last solution, unlike in a ring, where it is the next free slot.
  sb->end = sb->n - 1;
  return 1;
}

sol *getsol(solbuf *sb, int index) {
  if (!sb || !sb->data || index < 0 || index >= sb->n || sb->nmax <= 0) return nullptr;
  // Index 0 is the oldest solution; in the ring example above it maps to slot 1 and index 2 to
  // slot 0. The pointer refers to the buffer's own array, so it must not be used after the buffer
  // grows or is freed.
  return &sb->data[(sb->start + index) % sb->nmax];
}

int initsolbuf(solbuf *sb, int cyclic, int nmax) {
  if (!sb) return 0;
  if (sb->data) release(sb->data);
  memset(sb, 0, sizeof *sb);
  sb->cyclic = cyclic;
  if (!cyclic) return 1;
  // A ring has at least two slots, the least that addsol accepts.
  const int n = nmax < 3 ? 2 : nmax;
  sb->data = static_cast<sol *>(nvxlib_get_allocator()->calloc(static_cast<uint64_t>(n), sizeof(sol)));
  if (!sb->data) return 0;
  sb->nmax = n;
  return 1;
}

void freesolbuf(solbuf *sb) {
  if (!sb) return;
  release(sb->data);
  // The cyclic flag stays set, so a freed ring refuses new solutions until initsolbuf gives it an
  // array again.
  sb->n = sb->nmax = sb->start = sb->end = 0;
}

void freesolstatbuf(solstatbuf *sb) {
  if (!sb) return;
  release(sb->data);
  sb->n = sb->nmax = 0;
}

int readsolt(char *files[], int nfile, nvxlib_time ts, nvxlib_time te, double tint, int qflag, solbuf *sb) {
  if (!sb) return 0;
  initsolbuf(sb, 0, 0);
  if (!files) return 0;
  for (int i = 0; i < nfile; ++i) {
    // A file that can't be opened is skipped, and the others still count.
    if (files[i]) read_file(files[i], ts, te, tint, qflag, sb);
  }
  if (sb->n <= 0) return 0;
  // Trims the spare capacity before sorting. The sort runs once over all files, so their order
  // doesn't matter, except that qsort leaves solutions of equal time in no fixed order.
  sol *p = resize(sb->data, sb->n);
  if (!p) {
    freesolbuf(sb);
    return 0;
  }
  sb->data = p;
  qsort(sb->data, static_cast<size_t>(sb->n), sizeof(sol), nvxlib_sol_time_compare);
  sb->nmax = sb->n;
  sb->start = 0;
  sb->end = sb->n - 1;
  return 1;
}

int readsol(char *files[], int nfile, solbuf *sb) {
  return readsolt(files, nfile, nvxlib_time{}, nvxlib_time{}, 0.0, 0, sb);
}

int readsolstatt(char *files[], int nfile, nvxlib_time ts, nvxlib_time te, double tint, solstatbuf *sb) {
  if (!sb) return 0;
  // The old array is released first, so a status buffer must be zeroed before its first use.
  if (sb->data) freesolstatbuf(sb);
  sb->n = sb->nmax = 0;
  if (!files) return 0;
  for (int i = 0; i < nfile; ++i) {
    if (files[i]) read_stat_file(files[i], ts, te, tint, sb);
  }
  if (sb->n <= 0) return 0;
  solstat *p = resize(sb->data, sb->n);
  if (!p) {
    freesolstatbuf(sb);
    return 0;
  }
  sb->data = p;
  sb->nmax = sb->n;
  qsort(sb->data, static_cast<size_t>(sb->n), sizeof(solstat), nvxlib_solstat_time_compare);
  return 1;
}

int readsolstat(char *files[], int nfile, solstatbuf *sb) {
  return readsolstatt(files, nfile, nvxlib_time{}, nvxlib_time{}, 0.0, sb);
}

int solprintf(char *buff, int size, const char *format, ...) {
  if (!buff || size < 1 || !format) return -1;
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buff, static_cast<size_t>(size), format, ap);
  va_end(ap);
  if (n < 0) {
    buff[0] = '\0';
    return -1;
  }
  // vsnprintf returns the length the full text would need. Ten characters into a size of 8 return
  // 7, the number actually stored before the terminator.
  return n < size ? n : size - 1;
}

}  // extern "C"
