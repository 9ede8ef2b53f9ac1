// Atmosphere models against outside truth: the IS-GPS-200 broadcast ionosphere algorithm written
// out in the test, the Saastamoinen zenith value, and the Niell mapping functions against the
// published coefficient table (tests/data/models/niell1996.csv) and its cross-checked values.
#include "base/models/atmosphere.h"

#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compares the ionosphere and troposphere models with formulas worked out separately in the test,
// since agreement between library functions alone would not reveal a shared error. The helpers
// form two reference paths: klobuchar_icd for the broadcast ionosphere, and read_niell feeding
// nmf_from_table, which evaluates marini, for the mapping functions. Grid tests keep the worst
// deviation and check it once after the loops. Other cases pin down height and elevation limits,
// and exact agreement between the variants of one model.
constexpr double kPi = 3.1415926535897932;
constexpr double kD2R = kPi / 180.0;

// IS-GPS-200 20.3.3.5.2.5, in its own words (semicircles, seconds), independent of the library.
double klobuchar_icd(double gps_tow, const double *a, const double *b, double lat, double lon, double az,
                     double el) {
  // Angles are in semicircles here, so they are multiplied by pi before each cosine or sine; az
  // alone stays in radians.
  const double E = el / kPi, phiu = lat / kPi, lamu = lon / kPi;
  const double psi = 0.0137 / (E + 0.11) - 0.022;
  double phii = phiu + psi * cos(az);
  // The clamp at 0.416 semicircles (74.88 deg) keeps cos(phii * kPi) well away from zero in the
  // division that follows.
  phii = phii > 0.416 ? 0.416 : (phii < -0.416 ? -0.416 : phii);
  const double lami = lamu + psi * sin(az) / cos(phii * kPi);
  const double phim = phii + 0.064 * cos((lami - 1.617) * kPi);
  // One semicircle of longitude is 43200 s of local time. fmod keeps the sign of its argument,
  // hence the extra day for negative results: lami = -0.5 at tow 0 gives -21600, then 64800.
  double t = 4.32e4 * lami + gps_tow;
  t = fmod(t, 86400.0);
  if (t < 0) t += 86400.0;
  const double F = 1.0 + 16.0 * pow(0.53 - E, 3);
  double AMP = 0, PER = 0;
  for (int n = 0; n < 4; n++) {
    AMP += a[n] * pow(phim, n);
    PER += b[n] * pow(phim, n);
  }
  // A negative amplitude would turn the daytime bulge into a dip, and the period may not fall
  // below 20 hours.
  if (AMP < 0) AMP = 0;
  if (PER < 72000) PER = 72000;
  const double x = 2 * kPi * (t - 50400) / PER;
  // The cosine is replaced by its series up to x^4, which is still about 0.021 at x = 1.57. Beyond
  // that only the constant 5 ns, scaled by the slant factor F, remains.
  const double T = fabs(x) < 1.57 ? F * (5e-9 + AMP * (1 - x * x / 2 + x * x * x * x / 24)) : F * 5e-9;
  return T * 299792458.0;
}

TEST(Atmosphere, KlobucharMatchesTheIcdAlgorithm) {
  // ionmodel must fall back to these coefficients when it is given all zeros; the exact comparison
  // of d2 inside the loop relies on that.
  const double builtin[8] = {7.451e-9, 2.235e-8, -5.96e-8, -1.192e-7, 90110, 114700, -65540, -524300};
  const double zero[8] = {0};
  const double given[8] = {1.1176e-8, -7.451e-9, -5.96e-8, 1.192e-7, 1.167e5, -2.294e5, -1.311e5, 1.049e6};
  const nvxlib_time t = gpst2time(2200, 302400.0 + 3600.0 * 7);  // Wednesday 07:00
  double worst = 0;
  for (double lat : {-60.0, -20.0, 0.0, 35.0, 75.0}) {
    for (double lon : {-150.0, 0.0, 116.0}) {
      for (double el : {5.0, 30.0, 90.0}) {
        for (double az : {0.0, 100.0, 250.0}) {
          const double pos[3] = {lat * kD2R, lon * kD2R, 50.0}, azel[2] = {az * kD2R, el * kD2R};
          // Steps of three hours over a whole day reach both the daytime cosine and the constant
          // night term at every longitude.
          for (int hour = 0; hour < 24; hour += 3) {
            const nvxlib_time th = timeadd(t, hour * 3600.0);
            const double tow = time2gpst(th, nullptr);
            const double d1 = ionmodel(th, given, pos, azel);
            const double d2 = ionmodel(th, zero, pos, azel);
            worst = fmax(worst, fabs(d1 - klobuchar_icd(tow, given, given + 4, pos[0], pos[1], azel[0], azel[1])));
            worst = fmax(worst, fabs(d2 - klobuchar_icd(tow, builtin, builtin + 4, pos[0], pos[1], azel[0], azel[1])));
            EXPECT_EQ(d2, ionmodel(th, builtin, pos, azel));
          }
        }
      }
    }
  }
  EXPECT_LT(worst, 1e-9);
  // The night term at the zenith: c F 5e-9, F = 1 + 16 (0.53 - 0.5)^3.
  const double pos[3] = {0, 0, 0}, zen[2] = {0, kPi / 2};
  // With t = 0 the phase x is about -3.4, outside the cosine range, so the delay is 299792458 *
  // 1.000432 * 5e-9, roughly 1.4996 m.
  const nvxlib_time night = gpst2time(2200, 0.0);  // local time 0 h at longitude 0
  EXPECT_NEAR(ionmodel(night, builtin, pos, zen), 299792458.0 * (1 + 16 * pow(0.03, 3)) * 5e-9, 1e-9);
  const double low[2] = {0, -0.01};
  EXPECT_EQ(ionmodel(night, builtin, pos, low), 0.0);
  const double deep[3] = {0, 0, -1001};
  EXPECT_EQ(ionmodel(night, builtin, deep, zen), 0.0);
}

TEST(Atmosphere, SingleLayerMappingAndPiercePoint) {
  const double pos[3] = {40 * kD2R, 116 * kD2R, 100}, azel[2] = {60 * kD2R, 20 * kD2R};
  const double re = 6378137.0, h = 350000.0;
  // The receiver height enters the ratio of radii. At 20 deg elevation the sine of the zenith
  // angle at the shell is about 0.8908, which makes the factor about 2.20.
  const double expect = 1.0 / cos(asin((re + 100) / (re + h) * sin(kPi / 2 - azel[1])));
  EXPECT_DOUBLE_EQ(ionmapf(pos, azel), expect);
  EXPECT_DOUBLE_EQ(ionmapf_ee(pos, azel[1]), expect);
  // A receiver at 400 km is already above the 350 km shell, so no mapping applies. The ratio of
  // radii exceeds 1 there and could leave the domain of asin at low elevations.
  const double high[3] = {0, 0, 400000};
  EXPECT_EQ(ionmapf(high, azel), 1.0);
  // Pierce point: it lies on the shell along the line of sight (spherical Earth check).
  double pp[3];
  const double f = ionppp(pos, azel, re, h, pp);
  // Unlike ionmapf, ionppp leaves out the receiver height: the ratio is re / (re + h) without the
  // 100 m.
  const double rp = re / (re + h) * cos(azel[1]);
  EXPECT_DOUBLE_EQ(f, 1.0 / sqrt(1 - rp * rp));
  // The third component is the distance from the Earth's centre, not a height.
  EXPECT_EQ(pp[2], re + h);
  const double ap = kPi / 2 - azel[1] - asin(rp);  // Earth-centred angle
  // The spherical law of cosines gives the angle between receiver and pierce point, whichever way
  // the azimuth was applied; it must equal the zenith angle at the receiver minus that at the
  // shell.
  const double cosang = sin(pos[0]) * sin(pp[0]) + cos(pos[0]) * cos(pp[0]) * cos(pp[1] - pos[1]);
  EXPECT_NEAR(acos(cosang), ap, 1e-12);
}

TEST(Atmosphere, SaastamoinenZenithAndLimits) {
  const nvxlib_time t = {0, 0};
  const double zen[2] = {0, kPi / 2};
  const double sea[3] = {0, 0, 0};
  // Zero humidity removes the wet part. What remains is 0.0022768 * 1013.25 = 2.3069676 m, divided
  // by the gravity term at latitude 0 and height 0.
  EXPECT_NEAR(tropmodel(t, sea, zen, 0.0), 2.3069676 / (1 - 0.00266), 1e-6);
  const double below[3] = {0, 0, -50};
  EXPECT_EQ(tropmodel(t, below, zen, 0.7), tropmodel(t, sea, zen, 0.7));
  // The upper height limit is inclusive: 10000 m still gives a delay, half a metre more gives
  // zero.
  const double top[3] = {0.3, 0, 10000}, over[3] = {0.3, 0, 10000.5};
  EXPECT_GT(tropmodel(t, top, zen, 0.7), 0.0);
  EXPECT_EQ(tropmodel(t, over, zen, 0.7), 0.0);
  const double low[2] = {0, 0};
  EXPECT_EQ(tropmodel(t, sea, low, 0.7), 0.0);
  // Slant = zenith / sin(el); the given sea-level values reproduce the standard atmosphere.
  const double pos[3] = {45 * kD2R, 7 * kD2R, 300}, el30[2] = {1, 30 * kD2R};
  double zhd, zwd;
  ASSERT_EQ(get_tropmodel_constant(pos, &zhd, &zwd, 1013.25, 15.0, 0.7), 1);
  EXPECT_NEAR(tropmodel(t, pos, el30, 0.7), (zhd + zwd) / sin(el30[1]), 1e-12);
  EXPECT_EQ(tropmodel_inputsealevelpara(t, pos, el30, 1013.25, 15.0, 0.7), tropmodel(t, pos, el30, 0.7));
  EXPECT_EQ(tropmodel_inputsealevelpara_old(t, pos, el30, 1000, 20, 0.5),
            tropmodel_inputsealevelpara(t, pos, el30, 1000, 20, 0.5));
  EXPECT_NEAR(tropmodel_inputsealevelpara_adv(t, pos, el30, zhd, zwd), (zhd + zwd) / 0.5, 1e-12);
  // Wet delay from the water-vapour pressure written out.
  const double T = 15.0 - 0.0065 * 300 + 273.16;
  // At 300 m T is 286.21 K, which gives e of about 10.58 hPa and a zenith wet delay of about 0.107
  // m.
  const double e = 6.108 * 0.7 * exp((17.15 * T - 4684.0) / (T - 38.45));
  EXPECT_NEAR(zwd, 0.002277 * (1255.0 / T + 0.05) * e, 1e-12);
  const double high[3] = {0, 0, 12000};
  // Out of range, the call returns 0 and also overwrites both outputs, so the delays from the
  // earlier call do not survive.
  EXPECT_EQ(get_tropmodel_constant(high, &zhd, &zwd, 1013.25, 15, 0.7), 0);
  EXPECT_EQ(zhd, 0.0);
  EXPECT_EQ(zwd, 0.0);
}

// The published NMF table, read from the data file.
struct NmfRow {
  // Latitude is in degrees; each triple holds the a, b and c coefficients of the continued
  // fraction, in that order.
  double lat, avg[3], amp[3], wet[3];
};

std::vector<NmfRow> read_niell() {
  std::ifstream f(std::string(ORBILINK_TEST_DATA_DIR) + "/models/niell1996.csv");
  std::vector<NmfRow> rows;
  std::string line;
  while (std::getline(f, line)) {
    // Comments and the header, recognised by its leading 'l', must be skipped before std::stod,
    // which throws on text that is not a number. A file that cannot be opened yields no rows,
    // which the callers catch by asserting the size.
    if (line.empty() || line[0] == '#' || line[0] == 'l') continue;
    std::stringstream ss(line);
    std::string cell;
    std::vector<double> v;
    while (std::getline(ss, cell, ',')) v.push_back(std::stod(cell));
    if (v.size() != 10) continue;
    rows.push_back({v[0], {v[1], v[2], v[3]}, {v[4], v[5], v[6]}, {v[7], v[8], v[9]}});
  }
  return rows;
}

// Numerator and denominator coincide when sin(el) is 1, so the mapping is exactly normalised to 1
// at the zenith.
double marini(double el, double a, double b, double c) {
  const double s = sin(el);
  return (1 + a / (1 + b / (1 + c))) / (s + a / (s + b / (s + c)));
}

// Hydrostatic and wet mapping from the table: linear in |lat|, clamped at 15 and 75 deg.
void nmf_from_table(const std::vector<NmfRow> &t, double latdeg, double doy, double hkm, double el, double *mh,
                    double *mw) {
  const double al = fabs(latdeg);
  double avg[3], amp[3], wet[3];
  for (int k = 0; k < 3; k++) {
    if (al <= t.front().lat) {
      avg[k] = t.front().avg[k], amp[k] = t.front().amp[k], wet[k] = t.front().wet[k];
    } else if (al >= t.back().lat) {
      avg[k] = t.back().avg[k], amp[k] = t.back().amp[k], wet[k] = t.back().wet[k];
    } else {
      // Rows must be in ascending latitude. The two branches above guarantee al < t.back().lat, so
      // the search stops before i + 1 leaves the table.
      size_t i = 0;
      while (t[i + 1].lat < al) i++;
      const double w = (al - t[i].lat) / (t[i + 1].lat - t[i].lat);
      avg[k] = t[i].avg[k] + w * (t[i + 1].avg[k] - t[i].avg[k]);
      amp[k] = t[i].amp[k] + w * (t[i + 1].amp[k] - t[i].amp[k]);
      wet[k] = t[i].wet[k] + w * (t[i + 1].wet[k] - t[i].wet[k]);
    }
  }
  // The table does not distinguish hemispheres; the south gets the same coefficients with the
  // season shifted by half a year.
  if (latdeg < 0) doy += 365.25 / 2;
  // On day 28 the cosine is 1 and the full amplitude is subtracted. The height term added below
  // vanishes at the zenith, where both of its parts are 1.
  const double c = cos(2 * kPi * (doy - 28) / 365.25);
  *mh = marini(el, avg[0] - amp[0] * c, avg[1] - amp[1] * c, avg[2] - amp[2] * c) +
        (1 / sin(el) - marini(el, 2.53e-5, 5.49e-3, 1.14e-3)) * hkm;
  *mw = marini(el, wet[0], wet[1], wet[2]);
}

// Time at day of year `doy` (1.0 = 1 January 00:00) of 2021.
nvxlib_time at_doy(double doy) {
  const double ep[6] = {2021, 1, 1, 0, 0, 0};
  return timeadd(epoch2time(ep), (doy - 1.0) * 86400.0);
}

TEST(Atmosphere, NiellMappingAgainstThePublishedTable) {
  const std::vector<NmfRow> table = read_niell();
  // Fatal on purpose: nmf_from_table calls front() and back(), which are undefined for an empty
  // vector.
  ASSERT_EQ(table.size(), 5u);
  // Cross-checked values of the data notes (E 10 deg, 40 deg N, 100 m, day 100).
  struct Point {
    double lat, el, mh, mw;
  };
  // Latitudes 40 and -40 share the wet value, since only the hydrostatic part has a season.
  // Latitude 80 lies beyond the last row and uses the 75 deg coefficients.
  const Point pts[] = {{40, 10, 5.551984019679, 5.657917324528},
                       {-40, 10, 5.549778912291, 5.657917324528},
                       {40, 5, 10.130160083714, 10.756463156702},
                       {80, 10, 5.560632267880, 5.651688878851}};
  for (const Point &p : pts) {
    const double pos[3] = {p.lat * kD2R, 0.3, 100.0}, azel[2] = {0, p.el * kD2R};
    double mw = 0;
    EXPECT_NEAR(tropmapf(at_doy(100.0), pos, azel, &mw), p.mh, 1e-9) << p.lat << " " << p.el;
    EXPECT_NEAR(mw, p.mw, 1e-9) << p.lat << " " << p.el;
  }
  // A grid of latitudes, days and elevations against the table file.
  double worst = 0;
  for (double lat : {-89.0, -52.5, -15.0, 0.0, 15.0, 22.0, 45.0, 59.9, 75.0, 80.0}) {
    for (double doy : {1.0, 28.0, 100.5, 200.0, 364.0}) {
      for (double el : {3.0, 7.0, 15.0, 30.0, 60.0, 90.0}) {
        for (double h : {0.0, 1500.0}) {
          double mh, mw, lw = 0;
          nmf_from_table(table, lat, doy, h / 1000, el * kD2R, &mh, &mw);
          const double pos[3] = {lat * kD2R, 1.0, h}, azel[2] = {0, el * kD2R};
          const double lh = tropmapf(at_doy(doy), pos, azel, &lw);
          // The error is relative because the factors grow from 1 at the zenith to more than 10 at
          // 5 deg.
          worst = fmax(worst, fmax(fabs(lh - mh) / mh, fabs(lw - mw) / mw));
          EXPECT_EQ(TropMapFunction_NMF_H(at_doy(doy), pos, el * kD2R), lh);
          double ew = 0;
          EXPECT_EQ(tropmapf_nmf_ee(at_doy(doy), pos, &ew, el * kD2R), lh);
          EXPECT_EQ(ew, lw);
        }
      }
    }
  }
  EXPECT_LT(worst, 1e-12);
  const double zen[2] = {0, kPi / 2}, sea[3] = {0.7, 0, 0};
  double mw;
  EXPECT_NEAR(tropmapf(at_doy(50), sea, zen, &mw), 1.0, 1e-15);
  EXPECT_NEAR(mw, 1.0, 1e-15);
}

// The mapping of a satellite does not depend on which receivers and epochs were mapped before
// it (rover and base alternate within an epoch, epochs follow each other).
TEST(Atmosphere, NiellMappingIndependentOfTheCallsBefore) {
  const std::vector<NmfRow> table = read_niell();
  ASSERT_EQ(table.size(), 5u);
  struct Key {
    double lat, doy;
  };
  // Each other key differs from the first in one respect: sign of latitude, half a day, or a tenth
  // of a degree. Coefficients reused from a previous call without comparing all of these would
  // show up in the order below.
  const Key keys[] = {{36.1, 100.0}, {-36.1, 100.0}, {36.1, 100.5}, {36.2, 100.0}};
  const int order[] = {0, 1, 0, 2, 1, 3, 0, 0, 3, 2, 1, 0};
  for (int i : order) {
    for (double el : {8.0, 40.0}) {
      const Key &k = keys[i];
      double mh, mw, lw = 0;
      nmf_from_table(table, k.lat, k.doy, 0.05, el * kD2R, &mh, &mw);
      const double pos[3] = {k.lat * kD2R, 2.4, 50.0}, azel[2] = {1.0, el * kD2R};
      const double lh = tropmapf(at_doy(k.doy), pos, azel, &lw);
      EXPECT_NEAR(lh, mh, 1e-12 * mh) << i << " " << el;
      EXPECT_NEAR(lw, mw, 1e-12 * mw) << i << " " << el;
    }
  }
}

TEST(Atmosphere, NiellHeightLimits) {
  const nvxlib_time t = at_doy(150);
  const double azel[2] = {0, 12 * kD2R};
  // Below -1000 m tropmapf uses the height limit itself, while TropMapFunction_NMF_H returns 0 for
  // the same point.
  const double deep[3] = {0.5, 0, -2000}, floor_[3] = {0.5, 0, -1000};
  double w1, w2;
  EXPECT_EQ(tropmapf(t, deep, azel, &w1), tropmapf(t, floor_, azel, &w2));
  EXPECT_EQ(w1, w2);
  const double high[3] = {0.5, 0, 25000};
  // The nonzero start value shows that a rejected height also clears the wet output.
  double w = 7;
  EXPECT_EQ(tropmapf(t, high, azel, &w), 0.0);
  EXPECT_EQ(w, 0.0);
  EXPECT_EQ(TropMapFunction_NMF_H(t, deep, azel[1]), 0.0);
  EXPECT_GT(tropmapf_nmf_ee(t, high, nullptr, azel[1]), 0.0);  // no height limits there
  const double below[2] = {0, -0.1};
  EXPECT_EQ(tropmapf(t, floor_, below, &w), 0.0);
  EXPECT_EQ(w, 0.0);
}

}  // namespace
