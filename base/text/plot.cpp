// Plot-file output.
#include "base/text/plot.h"

#include "base/models/coords.h"
#include "base/time/time.h"

namespace {

// Writes plot-file text to an open stream: nvxlib_out_plot_file emits either the header, with the
// reference position from outrpos, or one solution line, and write_geodetic turns ECEF into
// latitude, longitude and height.
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

int write_geodetic(FILE *fp, const double *r, const solopt &opt) {
  const char *sep = opt.separator;
  double pos[3];
  ecef2pos(r, pos);
  const double lat = pos[0] * kRadToDeg, lon = pos[1] * kRadToDeg;
  // Height stays in the same last column in both forms; only the angles change from one field each
  // to three.
  if (opt.degform == 0)
    return fprintf(fp, "%13.9f%s%14.9f%s%10.4f", lat, sep, lon, sep, pos[2]);
  double a[3], b[3];
  // Seconds rounded to the printed 5 decimals with the carry, so 59.999999 s never prints as 60.
  nvxlib_deg2dms(lat, a, 5);
  nvxlib_deg2dms(lon, b, 5);
  return fprintf(fp, "%3.0f%s%02.0f%s%08.5f%s%4.0f%s%02.0f%s%08.5f%s%10.4f", a[0], sep, a[1], sep, a[2],
                 sep, b[0], sep, b[1], sep, b[2], sep, pos[2]);
}

}  // namespace

int outrpos(FILE *fp, const double *r, const solopt *opt) {
  if (fp == nullptr || r == nullptr || opt == nullptr) return -1;
  switch (opt->posform) {
    case 0:
    case 2: return write_geodetic(fp, r, *opt);
    case 1:
      return fprintf(fp, "%14.4f%s%14.4f%s%14.4f", r[0], opt->separator, r[1], opt->separator, r[2]);
    default: return 0;
  }
}

int nvxlib_out_plot_file(FILE *fp, const prcopt *opt, const sol *s, const solopt *sopt, int flag) {
  if (fp == nullptr || opt == nullptr || s == nullptr || sopt == nullptr) return -1;
  if (flag != 0) {
    outsol(fp, s, opt->basepos, sopt);
    return 0;
  }
  // The percent sign is passed as an argument because a bare one in the format would start a
  // conversion.
  fprintf(fp, "%s ref pos   :", "%");
  outrpos(fp, opt->basepos, sopt);
  // outrpos ends no line, so the leading line break closes the reference position first.
  fprintf(fp, "\n%s\n", "%");
  outsolhead(fp, sopt);
  return 0;
}
