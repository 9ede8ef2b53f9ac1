// Plot-file header and lines, and the reference position in each coordinate form.
#include "base/text/plot.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Text written by fn into a temporary file.
template <typename F>
std::string written(F fn) {
  // tmpfile gives a file opened for update that is removed when closed, so nothing is left to
  // clean up. Writing and reading use the same stream.
  FILE *fp = tmpfile();
  if (fp == nullptr) return "";
  fn(fp);
  fflush(fp);
  // Going back to the start is also what the C standard asks for between writing and reading one
  // stream.
  rewind(fp);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  fclose(fp);
  return s;
}

// WGS84 geodetic to ECEF, the textbook formula.
void geodetic_to_ecef(double latdeg, double londeg, double h, double *r) {
  const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
  const double lat = latdeg * M_PI / 180.0, lon = londeg * M_PI / 180.0;
  // n is the radius of curvature in the prime vertical; the factor 1 - e2 in the z term accounts
  // for the flattening, and at the equator n equals a.
  const double n = a / sqrt(1.0 - e2 * sin(lat) * sin(lat));
  r[0] = (n + h) * cos(lat) * cos(lon);
  r[1] = (n + h) * cos(lat) * sin(lon);
  r[2] = (n * (1.0 - e2) + h) * sin(lat);
}

// Starts from the library defaults so that a test states just the coordinate form and the angle
// form. The separator is one space, which the expected strings below depend on.
solopt options(int posform, int degform) {
  solopt o = solopt_default;
  o.posform = posform;
  o.degform = degform;
  o.header = 0;
  snprintf(o.separator, sizeof o.separator, " ");
  return o;
}

TEST(PlotOutput, ReferencePositionForms) {
  double r[3];
  geodetic_to_ecef(35.5, 139.25, 50.0, r);
  solopt o = options(0, 0);
  // The same point in decimal degrees here and in degrees, minutes and seconds next: 35.5 becomes
  // 35 30 00 and 139.25 becomes 139 15 00. Neither form ends with a newline.
  EXPECT_EQ(written([&](FILE *fp) { outrpos(fp, r, &o); }), " 35.500000000  139.250000000    50.0000");
  o = options(0, 1);
  EXPECT_EQ(written([&](FILE *fp) { outrpos(fp, r, &o); }), " 35 30 00.00000  139 15 00.00000    50.0000");
  // Southern and western: the sign stays on the degrees, also for 0 degrees.
  double rs[3];
  // -0.5 degrees has 0 whole degrees, and an integer 0 cannot carry a minus sign, so the sign has
  // to be written apart from the number. -70.75 gives -70 45 00.
  geodetic_to_ecef(-0.5, -70.75, 10.0, rs);
  EXPECT_EQ(written([&](FILE *fp) { outrpos(fp, rs, &o); }), " -0 30 00.00000  -70 45 00.00000    10.0000");
  o = options(1, 0);
  char xyz[128];
  snprintf(xyz, sizeof xyz, "%14.4f %14.4f %14.4f", r[0], r[1], r[2]);
  EXPECT_EQ(written([&](FILE *fp) { outrpos(fp, r, &o); }), xyz);
  o = options(3, 0);
  // Form 3 has no reference position text: nothing is written, yet the call returns 0 as a
  // success. Only the null file below is an error.
  EXPECT_EQ(written([&](FILE *fp) { EXPECT_EQ(outrpos(fp, r, &o), 0); }), "");
  EXPECT_EQ(outrpos(nullptr, r, &o), -1);
}

TEST(PlotOutput, HeaderThenLines) {
  prcopt opt = prcopt_default;
  geodetic_to_ecef(35.5, 139.25, 50.0, opt.basepos);
  sol s;
  memset(&s, 0, sizeof s);
  // The reference position line must appear whether the header option is 0 or 1; what follows it
  // is compared with the text outsolhead gives for the same options. The last argument selects the
  // part written, 0 for the header and 1 for a solution line.
  for (int header : {0, 1}) {
    solopt o = options(0, 0);
    o.header = header;
    const std::string head = written([&](FILE *fp) { EXPECT_EQ(nvxlib_out_plot_file(fp, &opt, &s, &o, 0), 0); });
    const std::string solhead = written([&](FILE *fp) { outsolhead(fp, &o); });
    EXPECT_EQ(head, "% ref pos   : 35.500000000  139.250000000    50.0000\n%\n" + solhead);
    const std::string line = written([&](FILE *fp) { EXPECT_EQ(nvxlib_out_plot_file(fp, &opt, &s, &o, 1), 0); });
    EXPECT_EQ(line, written([&](FILE *fp) { outsol(fp, &s, opt.basepos, &o); }));
  }
  solopt o = options(0, 0);
  // A real file is used so that each call below has exactly one null argument, and the -1 can be
  // traced to it.
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(nvxlib_out_plot_file(nullptr, &opt, &s, &o, 0), -1);
  EXPECT_EQ(nvxlib_out_plot_file(fp, nullptr, &s, &o, 0), -1);
  EXPECT_EQ(nvxlib_out_plot_file(fp, &opt, nullptr, &o, 0), -1);
  EXPECT_EQ(nvxlib_out_plot_file(fp, &opt, &s, nullptr, 0), -1);
  fclose(fp);
}

}  // namespace
