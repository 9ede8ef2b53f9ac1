// Wavelengths and GLONASS frequencies from the published carrier frequencies, ionosphere-free
// coefficients and the IFB terms.
#include "base/models/wavelengths.h"

#include <gtest/gtest.h>
#include <math.h>

#include "base/records/convert.h"
#include "base/records/satellite.h"

namespace {

// Speed of light in m/s, so C divided by a frequency in Hz is a wavelength in metres.
constexpr double C = 299792458.0;

TEST(Wavelengths, PublishedCarrierFrequencies) {
  // The one literal wavelength pins the absolute value; the loop below only checks the table
  // against C and the listed frequencies.
  EXPECT_DOUBLE_EQ(nvxlib_lam_carr[0], 0.19029367279836487);
  const double mhz[6] = {1575.42, 1227.6, 1176.45, 1278.75, 1207.14, 1191.795};
  for (int i = 0; i < 6; i++) EXPECT_DOUBLE_EQ(nvxlib_lam_carr[i], C / (mhz[i] * 1e6));
  EXPECT_DOUBLE_EQ(satwavelen(1, 5, nullptr), C / 1191.795e6);
  // The table for satellite 1 ends at index 5. An index past the end gives exactly 0, hence the
  // exact comparison instead of a tolerance.
  EXPECT_EQ(satwavelen(1, 6, nullptr), 0.0);
  EXPECT_DOUBLE_EQ(satwavelen(111, 0, nullptr), C / 1561.098e6);
  EXPECT_DOUBLE_EQ(satwavelen(111, 2, nullptr), C / 1268.52e6);
  EXPECT_EQ(satwavelen(111, 3, nullptr), 0.0);
  // For satellite 111 the plain lookup stops after index 2, while the extended one goes on to
  // index 6. The same index 3 is therefore 0 above and a real wavelength here.
  EXPECT_DOUBLE_EQ(satwavelen_ex(111, 3, nullptr), C / 1575.42e6);
  EXPECT_DOUBLE_EQ(satwavelen_ex(111, 6, nullptr), C / 1207.14e6);
  EXPECT_EQ(satwavelen_ex(111, 7, nullptr), 0.0);
  const int gal = satno(NVX_SYS_GAL, 11);
  EXPECT_DOUBLE_EQ(satwavelen_ex(gal, 1, nullptr), C / 1207.14e6);
  // Index order depends on the system: 1278.75 MHz is index 4 for Galileo but index 3 for
  // satellite 1 below.
  EXPECT_DOUBLE_EQ(satwavelen_ex(gal, 4, nullptr), C / 1278.75e6);
  EXPECT_EQ(satwavelen_ex(gal, 5, nullptr), 0.0);
  EXPECT_DOUBLE_EQ(satwavelen_ex(1, 3, nullptr), C / 1278.75e6);
  EXPECT_DOUBLE_EQ(lam_CDMA(NVX_SYS_GAL, 3), C / 1191.795e6);
  EXPECT_EQ(lam_CDMA(NVX_SYS_GPS, 3), 0.0);
  // GLONASS has no single carrier at index 0, since it varies with the satellite's channel, so the
  // lookup by system alone gives 0.
  EXPECT_EQ(lam_CDMA(NVX_SYS_GLO, 0), 0.0);
}

TEST(Wavelengths, GlonassChannelsFromTheNavigationStore) {
  geph g[2] = {};
  // Satellite 41 is stored ahead of 40, so a lookup by position instead of by the sat field would
  // pick the wrong channel.
  g[0].sat = 41;
  g[0].fcn = 5;
  g[1].sat = 40;
  g[1].fcn = -7;
  navt nav = {};
  nav.ng = 2;
  nav.geph = g;
  // Channel -7 on the first band: 1602 MHz - 7 * 0.5625 MHz = 1598.0625 MHz.
  EXPECT_DOUBLE_EQ(getfreq_glo(40, 0, &nav), 1598.0625e6);
  EXPECT_DOUBLE_EQ(getfreq_glo(40, 1, &nav), 1246e6 - 7 * 437500.0);
  EXPECT_DOUBLE_EQ(getfreq_glo(40, 2, &nav), 1202.025e6);
  // Channels -7 and 5 give the same value here, so the frequency at index 2 does not depend on the
  // channel.
  EXPECT_DOUBLE_EQ(getfreq_glo(41, 2, &nav), 1202.025e6);
  EXPECT_EQ(getfreq_glo(40, 3, &nav), 0.0);
  EXPECT_DOUBLE_EQ(satwavelen(40, 0, &nav), C / 1598.0625e6);
  EXPECT_DOUBLE_EQ(satwavelen_ex(41, 0, &nav), C / (1602e6 + 5 * 562500.0));
  // No ephemeris for satellite 42, and none at all without a store.
  EXPECT_EQ(getfreq_glo(42, 0, &nav), 0.0);
  // An unknown frequency of 0 must become a wavelength of 0, not the infinity that C / 0 would
  // give.
  EXPECT_EQ(satwavelen(42, 0, &nav), 0.0);
  EXPECT_EQ(satwavelen_ex(42, 0, &nav), 0.0);
  EXPECT_EQ(satwavelen(40, 0, nullptr), 0.0);
}

TEST(Wavelengths, IonosphereFreeCoefficientsMatchFrequencyRatios) {
  struct Row {
    int sys, k;
    double fa, fb, alpha;
  };
  const Row rows[] = {
      {1, 0, 1575.42, 1227.6, 2.54572778016316},     {1, 1, 1575.42, 1176.45, 2.2606043275188257},
      {1, 2, 1227.6, 1176.45, 12.25531914893617},    {32, 0, 1561.098, 1207.14, 2.4871683136169254},
      {32, 1, 1561.098, 1268.52, 2.943681770145979}, {32, 2, 1268.52, 1207.14, 10.589531680440771},
      {32, 3, 1268.52, 1575.42, -1.8436450839328538}, {32, 4, 1561.098, 1176.45, 2.3143823744553638},
      {8, 0, 1575.42, 1207.14, 2.4219771241830066},  {8, 1, 1575.42, 1176.45, 2.2606043275188257},
      {8, 2, 1176.45, 1207.14, -18.919885550786837}, {8, 3, 1575.42, 1191.795, 2.3379913739987677},
  };
  for (const Row &r : rows) {
    const double a = IF_CDMA_P(r.sys, r.k), b = IF_CDMA_N(r.sys, r.k);
    // The tolerance is relative, and fabs keeps it positive for the pairs whose first frequency is
    // the lower one, where alpha is negative.
    EXPECT_NEAR(a, r.alpha, 1e-12 * fabs(r.alpha)) << r.sys << " " << r.k;
    EXPECT_NEAR(a, r.fa * r.fa / (r.fa * r.fa - r.fb * r.fb), 1e-12 * fabs(a));
    // Coefficients that sum to 1 leave the geometric range unscaled in the combination.
    EXPECT_NEAR(a + b, 1.0, 1e-12) << r.sys << " " << r.k;
  }
  EXPECT_EQ(IF_CDMA_P(1, 3), 0.0);
  EXPECT_EQ(IF_CDMA_N(1, 3), 0.0);
  EXPECT_EQ(IF_CDMA_P(8, 4), 0.0);
  EXPECT_EQ(IF_CDMA_P(4, 0), 0.0);
  EXPECT_EQ(IF_CDMA_P(32, -1), 0.0);
}

TEST(Wavelengths, GlonassIfbTerms) {
  EXPECT_DOUBLE_EQ(getxifb(6.0, 3.0), 2.0);
  EXPECT_DOUBLE_EQ(getyifb(2.0, 4.0, 3.0), 6.0 / 16.0);
  // 4 * 4 / 2 + 1 * 1 / 2 = 8.5; the next line uses the remaining two squares, 2 * 2 / 2 + 3 * 3 /
  // 2 = 6.5.
  EXPECT_DOUBLE_EQ(getxwb(1.0, 3.0, 4.0, 2.0), 16.0 / 2.0 + 1.0 / 2.0);
  EXPECT_DOUBLE_EQ(getywb(1.0, 3.0, 4.0, 2.0), 4.0 / 2.0 + 9.0 / 2.0);
  EXPECT_DOUBLE_EQ(getglobasesd(1.0, 2.0, 5.0), 8.0);
  EXPECT_DOUBLE_EQ(getglobasesd_nw(1.0, 2.0, 5.0), 8.0);
  const double v[3] = {1.0, 2.0, 3.0};
  EXPECT_DOUBLE_EQ(getglobasesd_if(0, 2, v, 2.0, 0.5, 1.0), (3.0 * 2.0 + 1.0 - 1.0) * 0.5);
  EXPECT_DOUBLE_EQ(getglobasesd_gf(2.0, 3.0, 4.0, 5.0), 8.0 - 15.0);

  const double coef[2] = {0.25, 9.0};
  // The map turns an id into an index of x, with -1 for an id that has no state. Only id 2 is
  // mapped, to x[2] = 3.
  const int16_t map[6] = {-1, -1, 2, -1, -1, -1};
  const double x[4] = {10.0, 20.0, 3.0, 40.0};
  // Mode 2 uses the fixed coefficient, 0.25 * 4 = 1; mode 1 uses the state instead, 3 * 4 = 12.
  EXPECT_DOUBLE_EQ(getgloifb_x(2, coef, map, x, 2, 0, 4.0), 1.0);
  EXPECT_DOUBLE_EQ(getgloifb_x(1, coef, map, x, 2, 0, 4.0), 12.0);
  EXPECT_EQ(getgloifb_x(1, coef, map, x, 1, 0, 4.0), 0.0);   // no state for that id
  EXPECT_EQ(getgloifb_x(1, coef, map, nullptr, 2, 0, 4.0), 0.0);
  // The two-value forms scale by the difference: (5 - 1) * 3 = 12 here, and (5 - 1) * 0.25 = 1 on
  // the next line.
  EXPECT_DOUBLE_EQ(getgloifb_if_x(1, coef, map, x, 2, 0, 0, 5.0, 1.0), 12.0);
  EXPECT_DOUBLE_EQ(getgloifb_gf_x(2, coef, map, x, 2, 0, 0, 5.0, 1.0), 1.0);
  ftropt opt = {};
  opt.gloifbopt = 2;
  opt.glocoef[0] = 0.5;
  EXPECT_DOUBLE_EQ(getgloifb_nw(&opt, map, x, 2, 5.0, 1.0), 2.0);

  nvx_param_list list = {};
  list.n = 3;
  list.item[0].kind = 7;
  list.item[1].kind = 19;
  list.item[2].kind = 19;
  // An entry's position in the list is also its index in x, so the result is 20 * 2 = 40.
  EXPECT_DOUBLE_EQ(getgloifb_x_a(1, 0.25, x, &list, 2.0), 40.0);  // first kind-19 entry: x[1]
  EXPECT_DOUBLE_EQ(getgloifb_if_x_a(1, 0.25, x, &list, 3.0, 1.0), 40.0);
  EXPECT_DOUBLE_EQ(getgloifb_gf_x_a(2, 0.25, x, &list, 3.0, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(getgloifb_nw_x_a(1, 0.25, x, &list, 3.0, 1.0), 40.0);
  EXPECT_DOUBLE_EQ(getgloifb_gf_x_a_s(1, 0.25, x, list.item, 3, 3.0, 1.0), 40.0);
  EXPECT_EQ(getgloifb_gf_x_a_s(1, 0.25, x, list.item, 1, 3.0, 1.0), 0.0);  // none among the first
  EXPECT_EQ(getgloifb_x_a(1, 0.25, nullptr, &list, 2.0), 0.0);
  // Modes other than 1 and 2 give exactly 0.
  for (uint8_t mode : {0, 3, 255}) {
    EXPECT_EQ(getgloifb_x(mode, coef, map, x, 2, 0, 4.0), 0.0);
    EXPECT_EQ(getgloifb_if_x(mode, coef, map, x, 2, 0, 0, 4.0, 1.0), 0.0);
    EXPECT_EQ(getgloifb_x_a(mode, 0.25, x, &list, 2.0), 0.0);
    EXPECT_EQ(getgloifb_gf_x_a_s(mode, 0.25, x, list.item, 3, 2.0, 1.0), 0.0);
  }
}

}  // namespace
