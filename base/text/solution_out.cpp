// Solution header, solution lines, NMEA satellite output and the option listing.
#include "base/text/solution_out.h"

#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/text/nmea_out.hpp"
#include "base/text/text_writer.hpp"
#include "base/time/time.h"

using orbilink::text::TextWriter;

namespace {

// Writes solutions, their header, the NMEA satellite sentences and a listing of processing options
// as text. Each kind has one formatting function that fills a TextWriter; the exported functions
// only check their pointers and choose between the caller's buffer and a local one that is then
// written to a file. Column order, units and separator follow solopt and must agree between header
// and lines, because the reader in solution_in.cpp recognises the form by the column names and
// then reads by position. The time comparisons that sort solution and status buffers are here as
// well.
constexpr double kR2D = 180.0 / 3.14159265358979323846;
constexpr const char *kDatumNames[] = {"WGS84", "Tokyo"};
constexpr const char *kHeightNames[] = {"ellipsoidal", "geodetic"};
constexpr const char *kTimeSysNames[] = {"GPST", "UTC ", "JST "};

template <size_t N>
const char *name_of(const char *const (&names)[N], int i) {
  // An option value outside its table prints as empty text instead of reading past the array;
  // negative values are tested before the comparison with the size.
  return i >= 0 && i < static_cast<int>(N) ? names[i] : "";
}

// The separator text: empty is one blank, the two characters \t a tab.
const char *separator_of(const solopt &opt) {
  if (opt.separator[0] == '\0') return " ";
  if (strcmp(opt.separator, "\\t") == 0) return "\t";
  return opt.separator;
}

// Used by both header and time column, so their widths come from the same digit count, and the
// text buffer in put_time can't be asked for an extreme precision.
int clamp_digits(int d) { return d < 0 ? 0 : (d > 20 ? 20 : d); }

// Writes a column line's names, each but the last followed by the separator.
template <size_t N>
void put_columns(TextWriter &w, const char *sep, const int (&width)[N], const char *const (&names)[N]) {
  // The separator follows the name directly, with no padding after it. The reader depends on this:
  // it takes the character behind the first column name as the separator.
  for (size_t i = 0; i < N; ++i) w.put("%*s%s", width[i], names[i], i + 1 < N ? sep : "\n");
}

void put_header(TextWriter &w, const solopt &opt) {
  // NMEA output has no header, since each sentence names its own type.
  if (opt.posform == 3) return;
  const char *sep = separator_of(opt);
  // Only the legend line is optional. The column line below is written regardless, as a reader
  // needs it to recognise the form.
  if (opt.header) {
    w.put("%s (", "%");
    if (opt.posform == 2) w.put("e/n/u-baseline=WGS84");
    else if (opt.posform == 1) w.put("x/y/z-ecef=WGS84");
    else w.put("lat/lon/height=%s/%s", name_of(kDatumNames, opt.datum), name_of(kHeightNames, opt.heightkind));
    w.put(",Q=1:fix,2:float,3:sbas,4:dgps,5:single,6:ppp,ns=# of satellites)\n");
  }
  const int d = clamp_digits(opt.timedigits);
  // Lines the heading up with the time column. With three digits and the week form, the percent
  // sign and two blanks plus 9 + 3 make 15, the same as a week of 4, a one-character separator and
  // 10 for the seconds.
  w.put("%s  %-*s%s", "%", (opt.timeform ? 17 : 9) + d, name_of(kTimeSysNames, opt.timesys), sep);
  static constexpr int kWidthLlh[] = {14, 14, 10, 3, 3, 8, 8, 8, 8, 8, 8, 6, 6};
  // An angle in degrees, minutes and seconds prints as 4 + 2 + 8 characters with two separators
  // between them, which makes 16.
  static constexpr int kWidthDms[] = {16, 16, 10, 3, 3, 8, 8, 8, 8, 8, 8, 6, 6};
  static constexpr int kWidthXyz[] = {14, 14, 14, 3, 3, 8, 8, 8, 8, 8, 8, 6, 6};
  static constexpr const char *kLlh[] = {"latitude(deg)", "longitude(deg)", "height(m)", "Q", "ns", "sdn(m)",
                                         "sde(m)", "sdu(m)", "sdne(m)", "sdeu(m)", "sdun(m)", "age(s)", "ratio"};
  // The decimal form's names, but this form names the last correlation column "sdue(m)".
  static constexpr const char *kDms[] = {"latitude(d'\")", "longitude(d'\")", "height(m)", "Q", "ns", "sdn(m)",
                                         "sde(m)", "sdu(m)", "sdne(m)", "sdeu(m)", "sdue(m)", "age(s)", "ratio"};
  static constexpr const char *kXyz[] = {"x-ecef(m)", "y-ecef(m)", "z-ecef(m)", "Q", "ns", "sdx(m)", "sdy(m)",
                                         "sdz(m)", "sdxy(m)", "sdyz(m)", "sdzx(m)", "age(s)", "ratio"};
  static constexpr const char *kEnu[] = {"e-baseline(m)", "n-baseline(m)", "u-baseline(m)", "Q", "ns", "sde(m)",
                                         "sdn(m)", "sdu(m)", "sden(m)", "sdnu(m)", "sdue(m)", "age(s)", "ratio"};
  if (opt.posform == 1) put_columns(w, sep, kWidthXyz, kXyz);
  else if (opt.posform == 2) put_columns(w, sep, kWidthXyz, kEnu);
  else if (opt.degform) put_columns(w, sep, kWidthDms, kDms);
  else put_columns(w, sep, kWidthLlh, kLlh);
}

// Standard deviation of a variance and signed square root of a covariance term.
double sqvar(double v) { return v > 0.0 ? sqrt(v) : 0.0; }
// Keeps the sign outside the root: -0.25 prints as -0.5, and signed_square in the reader turns it
// back into -0.25. A plain root of a negative covariance would give NaN.
double sqcov(double v) { return v >= 0.0 ? sqrt(v) : -sqrt(-v); }

void put_time(TextWriter &w, const sol &s, const solopt &opt, const char *sep) {
  nvxlib_time t = s.time;
  // Solutions are held in GPS time. Both UTC and JST go through UTC first, and JST then adds nine
  // hours; line_time undoes these steps in reverse order.
  if (opt.timesys == 1 || opt.timesys == 2) t = gpst2utc(t);
  if (opt.timesys == 2) t = timeadd(t, 32400.0);
  const int d = clamp_digits(opt.timedigits);
  if (opt.timeform) {
    char text[64];
    time2str(t, text, d);
    w.put("%s", text);
    return;
  }
  int week = 0;
  double tow = time2gpst(t, &week);
  // Seconds that would round up to a full week move to the next one. With three digits,
  // 604799.9996 is 0.0004 short, below the limit of 0.0005, so it prints as 0.000 of the following
  // week and not as 604800.000, which the reader refuses.
  if (604800.0 - tow < 0.5 / pow(10.0, d)) {
    week++;
    tow = 0.0;
  }
  // Six places for the whole seconds, plus the point and d decimals when there are any.
  w.put("%4d%s%*.*f", week, sep, d == 0 ? 6 : d + 7, d, tow);
}

// Expects a usable rb for the baseline form, which put_solution checks before calling.
void put_line(TextWriter &w, const sol &s, const double *rb, const solopt &opt) {
  const char *sep = separator_of(opt);
  double P[9], Q[9], pos[3], rbpos[3];
  soltocov(&s, P);
  ecef2pos(s.posvel, pos);
  if (opt.posform == 2) ecef2pos(rb, rbpos);
  // The covariance is turned into local axes at the point where those axes are defined: the
  // reference position for a baseline, the solution itself otherwise.
  covenu(opt.posform == 2 ? rbpos : pos, P, Q);
  put_time(w, s, opt, sep);
  const double age = s.age;
  if (opt.posform == 1) {
    // The covariance stays in earth-fixed axes here. After the ratio column come three more
    // values: the stored stdh, the horizontal deviation from the summed east and north variances,
    // and the vertical one.
    w.put("%s%20.10f%s%20.10f%s%20.10f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%6.2f%s%6.1f%s%6.3f%s%6.3f%s%6.3f\n",
          sep, s.posvel[0], sep, s.posvel[1], sep, s.posvel[2], sep, s.stat, sep, s.ns, sep, sqvar(P[0]), sep,
          sqvar(P[4]), sep, sqvar(P[8]), sep, sqcov(P[1]), sep, sqcov(P[5]), sep, sqcov(P[2]), sep, age, sep, 0.0,
          sep, s.stdh, sep, sqvar(Q[0] + Q[4]), sep, sqvar(Q[8]));
    return;
  }
  if (opt.posform == 2) {
    double dr[3], enu[3];
    // The earth-fixed difference from the reference is rotated at the reference position, the same
    // point used for the covariance above.
    for (int i = 0; i < 3; ++i) dr[i] = s.posvel[i] - rb[i];
    ecef2enu(rbpos, dr, enu);
    w.put("%s%14.4f%s%14.4f%s%14.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%6.2f%s%6.1f\n", sep,
          enu[0], sep, enu[1], sep, enu[2], sep, s.stat, sep, s.ns, sep, sqvar(Q[0]), sep, sqvar(Q[4]), sep,
          sqvar(Q[8]), sep, sqcov(Q[1]), sep, sqcov(Q[5]), sep, sqcov(Q[2]), sep, age, sep, 0.0);
    return;
  }
  if (opt.degform) {
    double a[3], b[3];
    // The angle's three parts are printed with the separator between them, so one angle fills
    // three fields; the reader counts seven values for such a position.
    deg2dms(pos[0] * kR2D, a);
    deg2dms(pos[1] * kR2D, b);
    w.put("%s%4.0f%s%02.0f%s%08.5f%s%4.0f%s%02.0f%s%08.5f", sep, a[0], sep, a[1], sep, a[2], sep, b[0], sep, b[1],
          sep, b[2]);
  } else {
    w.put("%s%14.9f%s%14.9f", sep, pos[0] * kR2D, sep, pos[1] * kR2D);
  }
  // Height kind 1 subtracts the geoid height, so the number is a height above the geoid; otherwise
  // it is above the ellipsoid.
  const double h = opt.heightkind == 1 ? pos[2] - geoidh(pos) : pos[2];
  // Q is ordered east, north, up while the columns start with north, so Q[4] is printed before
  // Q[0]. The correlations follow as north-east, east-up and up-north. line_fields relies on this
  // order.
  w.put("%s%10.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%6.2f%s%6.1f\n", sep, h, sep, s.stat, sep,
        s.ns, sep, sqvar(Q[4]), sep, sqvar(Q[0]), sep, sqvar(Q[8]), sep, sqcov(Q[1]), sep, sqcov(Q[2]), sep,
        sqcov(Q[5]), sep, age, sep, 0.0);
}

bool nmea_due(const sol &s, double interval) {
  // A negative interval turns the sentences off.
  return interval >= 0.0 && nvxlib_screent(s.time, nvxlib_time{}, nvxlib_time{}, interval);
}

void put_solution(TextWriter &w, const sol &s, const double *rb, const solopt &opt) {
  if (opt.posform == 3 && !nmea_due(s, opt.nmeaint[0])) return;
  // Status 0 means no solution, so no text is produced for it in any form.
  if (s.stat == 0) return;
  // A reference at the earth's centre counts as not set. Without one, a baseline has neither a
  // length nor local axes, so the line is left out.
  if (opt.posform == 2 && (!rb || rb[0] * rb[0] + rb[1] * rb[1] + rb[2] * rb[2] <= 0.0)) return;
  if (opt.posform == 3) {
    orbilink::text::put_rmc(w, s);
    orbilink::text::put_gga(w, s);
    return;
  }
  put_line(w, s, rb, opt);
}

// ---- option listing ----

constexpr const char *kModeNames[] = {"single", "dgps", "kinematic", "static", "moving-base", "fixed",
                                      "wrtk-w12", "ertk-w23", "ertk2-w123", "rtk-tri-gif", "rtk-tri-aveftr",
                                      "rtk-tri-kalman-aveftr", "ppp-kinematic", "ppp-static", "ppp-fixed"};
// Entry 0 is empty so that the number of frequencies can serve as the index: 2 gives "L1+L2".
constexpr const char *kFreqNames[] = {"", "L1", "L1+L2", "L1+L2+L5", "L1+L2+L5+L6", "L1+L2+L5+L6+L7",
                                      "L1+L2+L5+L6+L7+L8"};
constexpr const char *kSolDirNames[] = {"forward", "backward", "combined"};
constexpr const char *kIonoNames[] = {"off", "broadcast", "sbas", "iono-free", "estimation", "ionex tec",
                                      "qzs", "lex", "vtec_sf", "vtec_ef", "gtec"};
constexpr const char *kTropNames[] = {"off", "saastamoinen", "sbas", "est ztd", "est ztd+grad"};
constexpr const char *kEphNames[] = {"broadcast", "precise", "broadcast+sbas", "broadcast+ssr apc",
                                     "broadcast+ssr com", "qzss lex"};
constexpr const char *kArNames[] = {"off", "continuous", "instantaneous", "fix and hold"};
constexpr const char *kGloArNames[] = {"off", "on", "auto calib", "external calib"};
struct SysName {
  int bit;
  const char *name;
};
// Listed in the order of printing, which is not the order of the bits: sbas has bit 2 but comes
// last.
constexpr SysName kSysNames[] = {{1, "gps"}, {4, "glonass"}, {8, "galileo"}, {16, "qzss"}, {2, "sbas"}};

const char *onoff(int v) { return v ? "on" : "off"; }

// Lists only the options that matter for the chosen mode. The tables above are indexed by the
// option values, so a new name belongs at the end, or the later values would print wrongly.
void put_options(TextWriter &w, const prcopt &o) {
  const char *p = "%";
  w.put("%s pos mode  : %s\n", p, name_of(kModeNames, o.mode));
  if (o.mode >= 1 && o.mode <= 4) w.put("%s freqs     : %s\n", p, name_of(kFreqNames, o.nfreq));
  if (o.mode > 0) w.put("%s solution  : %s\n", p, name_of(kSolDirNames, o.soldir));
  w.put("%s elev mask : %.1f deg\n", p, o.elmask * kR2D);
  if (o.mode == 0) {
    w.put("%s ionos opt : %s\n", p, name_of(kIonoNames, o.ionomode));
  } else {
    w.put("%s dynamics  : %s\n", p, onoff(o.dynamics));
    w.put("%s tidecorr  : %s\n", p, onoff(o.tidecorr));
    if (o.mode <= 4) w.put("%s ionos opt : %s\n", p, name_of(kIonoNames, o.ionomode));
  }
  w.put("%s tropo opt : %s\n", p, name_of(kTropNames, o.tropmode));
  w.put("%s ephemeris : %s\n", p, name_of(kEphNames, o.ephopt));
  // A navsys of 1 is GPS alone and gets no line. A value of 13 is 1 + 4 + 8 and prints "gps
  // glonass galileo".
  if (o.navsys != 1) {
    w.put("%s navi sys  :", p);
    for (const SysName &s : kSysNames) {
      if (o.navsys & s.bit) w.put(" %s", s.name);
    }
    w.put("\n");
  }
  if (o.mode >= 2 && o.mode <= 4) {
    w.put("%s amb res   : %s\n", p, name_of(kArNames, o.armode));
    if (o.navsys & 4) w.put("%s amb glo   : %s\n", p, name_of(kGloArNames, o.armode_glo));
    if (o.arthres[0] > 0.0) w.put("%s val thres : %.1f\n", p, o.arthres[0]);
    if (o.mode == 3 && o.baseline[0] > 0.0) w.put("%s baseline  : %.4f %.4f m\n", p, o.baseline[0], o.baseline[1]);
  }
  for (int i = 0; i < 2; ++i) {
    // Mode 0 lists no antenna, modes 1 to 4 list both, and higher modes only the first.
    if (o.mode == 0 || (i == 1 && o.mode > 4)) continue;
    char name[65];
    // Copies 64 bytes and adds a terminator, so printing ends there even if the name fills its
    // whole field.
    memcpy(name, o.antname[i], 64);
    name[64] = '\0';
    w.put("%s antenna%d  : %-21s (%7.4f %7.4f %7.4f)\n", p, i + 1, name, o.antoffset[i][0], o.antoffset[i][1],
          o.antoffset[i][2]);
  }
}

// File form: format into the local buffer, then one write.
template <typename F>
int write_file(FILE *fp, F &&format) {
  if (!fp) return -1;
  char buff[NVX_SOLTEXT_FILEBUF];
  TextWriter w(buff, sizeof buff);
  format(w);
  const int n = w.result();
  // An empty or failed result is passed on without touching the file, so a return of 0 means that
  // there was nothing to write.
  if (n <= 0) return n;
  return static_cast<int>(fwrite(buff, 1, static_cast<size_t>(n), fp));
}

int compare_times(const void *a, const void *b) {
  if (!a || !b) return 0;
  nvxlib_time ta, tb;
  // Reads the time from the leading bytes of each record, so time must stay the first member of
  // the records sorted this way. A later time gives 1, which sorts oldest first.
  memcpy(&ta, a, sizeof ta);
  memcpy(&tb, b, sizeof tb);
  const double d = timediff(ta, tb);
  return d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
}

}  // namespace

extern "C" {

// The values are matched to solopt by position, so a change in that struct's member order must be
// repeated here. read_file starts from a copy of this for each file.
const solopt solopt_default = {0, 0, 1, 3, 0, 1, 0, 0, {0.0, 0.0}, ""};

int outsolheads(char *buff, int size, const solopt *opt) {
  if (!buff || !opt) return -1;
  TextWriter w(buff, size);
  put_header(w, *opt);
  return w.result();
}

int outsolhead(FILE *fp, const solopt *opt) {
  if (!opt) return -1;
  return write_file(fp, [&](TextWriter &w) { put_header(w, *opt); });
}

int outsols(char *buff, int size, const sol *s, const double *rb, const solopt *opt) {
  if (!buff || !s || !opt) return -1;
  TextWriter w(buff, size);
  // rb may be null unless the baseline form is chosen, and in that form a null gives no line
  // rather than a failure.
  put_solution(w, *s, rb, *opt);
  return w.result();
}

int outsol(FILE *fp, const sol *s, const double *rb, const solopt *opt) {
  if (!s || !opt) return -1;
  return write_file(fp, [&](TextWriter &w) { put_solution(w, *s, rb, *opt); });
}

int outsolexs(char *buff, int size, const sol *s, const Ssatlist *list, const solopt *opt) {
  if (!buff || !s || !opt) return -1;
  TextWriter w(buff, size);
  // The satellite sentences have an interval of their own, nmeaint[1], apart from the one for RMC
  // and GGA. In other forms nothing is added to the buffer.
  if (opt->posform == 3 && nmea_due(*s, opt->nmeaint[1])) {
    orbilink::text::put_gsa(w, *s, list);
    orbilink::text::put_gsv(w, *s, list);
  }
  return w.result();
}

int outsolex(FILE *fp, const sol *s, const Ssatlist *list, const solopt *opt) {
  if (!s || !opt) return -1;
  char buff[NVX_SOLTEXT_FILEBUF];
  const int n = outsolexs(buff, sizeof buff, s, list, opt);
  if (n <= 0) return n;
  // The file is checked only after formatting, so a null file gives -1 just when there was text to
  // write.
  return fp ? static_cast<int>(fwrite(buff, 1, static_cast<size_t>(n), fp)) : -1;
}

int outprcopts(char *buff, int size, const prcopt *opt) {
  if (!buff || !opt) return -1;
  TextWriter w(buff, size);
  put_options(w, *opt);
  return w.result();
}

int outprcopt(FILE *fp, const prcopt *opt) {
  if (!opt) return -1;
  return write_file(fp, [&](TextWriter &w) { put_options(w, *opt); });
}

// Passed to qsort by readsolt; the one below serves readsolstatt in the same way.
int nvxlib_sol_time_compare(const void *a, const void *b) { return compare_times(a, b); }
int nvxlib_solstat_time_compare(const void *a, const void *b) { return compare_times(a, b); }

}  // extern "C"
