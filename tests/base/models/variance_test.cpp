// Variance models written out by hand for small single-difference records, and the SNR check.
#include "base/models/variance.h"
#include "base/models/variance.hpp"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/records/strategy.h"

namespace {

constexpr double kD2R = 3.1415926535897932 / 180.0;

class Variance : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GnssUltimateStrategy;
    GnssUltimateStrategy.elefact_gps = 1.0f;
    GnssUltimateStrategy.elefact_bds = 1.5f;
    GnssUltimateStrategy.elefact_glo = 4.5f;
    GnssUltimateStrategy.elefact_gal = 1.5f;
  }
  void TearDown() override { GnssUltimateStrategy = saved_; }

  // Frequencies 0 and 1 in slots 0 and 1 (GPS L1/L2), combination 0 in slot 0.
  static sdobs two_freq(uint8_t sys) {
    sdobs sd;
    nvxlib_init_empty_sdobs(&sd);
    sd.sys = sys;
    sd.elr = 30.0 * kD2R;
    sd.fslot[0] = 0;
    sd.fslot[1] = 1;
    sd.nwslot[0] = 0;
    sd.lam[0] = 0.19029367279836487;
    sd.lam[1] = 0.24421021342456825;
    sd.ionr[0] = 1.0;
    sd.ionr[1] = 1.6469444444444445;
    sd.vfac[0] = sd.vfac[1] = 1.0;
    sd.slotq[0] = 0.2f;   // raised to 0.3
    sd.slotq[1] = 0.5f;
    sd.epnoise[0] = 0.01f;
    sd.epnoise[1] = 0.002f;  // raised to 0.003
    sd.lamnw[0] = 0.10695337814214668;  // L1/L2 narrow lane
    return sd;
  }

 private:
  GnssUltimateStrategyRec saved_;
};

TEST_F(Variance, FlooredSigmasAndPureObservations) {
  const sdobs sd = two_freq(1);
  double sp[5] = {0}, sl[5] = {0};
  EXPECT_EQ(getsdobssigma(sp, sl, &sd), 1.0);
  EXPECT_DOUBLE_EQ(sp[0], 0.3);
  EXPECT_DOUBLE_EQ(sp[1], static_cast<double>(0.5f));
  EXPECT_DOUBLE_EQ(sl[0], static_cast<double>(0.01f));
  EXPECT_DOUBLE_EQ(sl[1], 0.003);
  EXPECT_EQ(sp[2], 0.0);  // absent frequency untouched

  const double E = 1.0 / (0.25);  // 1 / sin^2(30 deg)
  const double d = 5000.0;
  // Phase on frequency 1: 2 sigma^2 (1 + E) + (1e-6 d kappa)^2.
  const double s1 = 0.003, B1 = 1e-6 * d * 1.6469444444444445;
  EXPECT_NEAR(varerr_geopure(1, &sd, d), 2 * s1 * s1 * (1 + E) + B1 * B1, 1e-15);
  // Code on frequency 0.
  EXPECT_NEAR(varerr_geopure(7, &sd, d), 2 * 0.09 * (1 + E) + 1e-6 * d * 1e-6 * d, 1e-12);
  // Type 5 has no sigma: the distance term alone.
  EXPECT_DOUBLE_EQ(varerr_geopure(5, &sd, d), (1e-6 * d) * (1e-6 * d));
  // Time-differenced form: type 5 is code on frequency 0, no distance term.
  EXPECT_NEAR(varerr_geopure_tdf(5, &sd), 2 * 0.09 * (1 + E), 1e-12);
  EXPECT_NEAR(varerr_geopure_tdf(6, &sd), 2 * 0.25 * (1 + E), 1e-7);
  EXPECT_EQ(varerr_geopure_tdf(12, &sd), 0.0);
  // BeiDou scales the sigma by its system factor 1.5.
  sdobs bds = two_freq(32);
  EXPECT_NEAR(varerr_geopure(7, &bds, 0.0), 2 * (1.5 * 0.3) * (1.5 * 0.3) * (1 + E), 1e-12);
}

// Every pure type's variance, bit for bit, against the rule written out: sigma the floored code
// (types 7-11) or phase (0-4) noise of the type's frequency, 0 without a slot (or for the other
// types); the elevation weight vfac/sin^2(el) (1/sin^2(el) without a slot); the distance term
// scaled by the ionosphere ratio from the second frequency on. Systems with and without a
// factor, frequencies 0-4 in scattered slots, missing slots and a slot beyond the stored ones,
// noise below and above the floors.
TEST_F(Variance, PureVariancesOfEveryTypeFollowTheRule) {
  auto rule = [](int type, const sdobs &sd, double d, bool tdf) {
    static const int kCodeFreq[12] = {-1, -1, -1, -1, -1, 0, 1, 0, 1, 2, 3, 4};
    int f = -1;
    bool phase = false;
    if (tdf) {
      if (type < 0 || type >= 12) return 0.0;
      phase = type <= 4;
      f = phase ? type : kCodeFreq[type];
    } else if (type >= 0 && type <= 4) {
      phase = true;
      f = type;
    } else if (type >= 7 && type <= 11) {
      f = type - 7;
    }
    const int s = f >= 0 && f <= 4 && sd.fslot[f] >= 0 && sd.fslot[f] < NVX_SD_NFREQ ? sd.fslot[f] : -1;
    double sigma = 0.0;
    if (s >= 0) sigma = phase ? fmax(0.003, static_cast<double>(sd.epnoise[s])) : fmax(0.3, static_cast<double>(sd.slotq[s]));
    const double e = 1.0 / (sin(sd.elr) * sin(sd.elr));
    const double w = s >= 0 ? sd.vfac[s] * e : e;
    const double ks = getsysfactor(sd.sys) * sigma;
    if (tdf) return 2.0 * ks * ks * (1.0 + w);
    double B = 1e-6 * d;
    if (f >= 1 && s >= 0) B *= fabs(sd.ionr[s]);
    return 2.0 * ks * ks * (1.0 + w) + B * B;
  };
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const uint8_t systems[] = {1, 4, 8, 32, 2};
  for (uint8_t sys : systems) {
    for (int layout = 0; layout < 4; layout++) {
      sdobs sd;
      nvxlib_init_empty_sdobs(&sd);
      sd.sys = sys;
      sd.elr = (10.0 + 70.0 * u(gen)) * kD2R;
      for (int s = 0; s < NVX_SD_NFREQ; s++) {
        sd.slotq[s] = static_cast<float>(layout == 1 ? 0.1 * u(gen) : 0.1 + 2.0 * u(gen));  // below, about the floor
        sd.epnoise[s] = static_cast<float>(layout == 1 ? 0.002 * u(gen) : 0.001 + 0.02 * u(gen));
        sd.vfac[s] = 0.5 + u(gen);
        sd.ionr[s] = (s % 2 ? -1.0 : 1.0) * (1.0 + u(gen));
      }
      // layout 0: frequencies in slots reversed; 1: the first two only; 2: frequency 3 beyond the
      // stored slots and 1 missing; 3: every frequency in its own slot.
      for (int f = 0; f < 5; f++) {
        if (layout == 0) sd.fslot[f] = static_cast<int16_t>(f < NVX_SD_NFREQ ? NVX_SD_NFREQ - 1 - f : -1);
        if (layout == 1) sd.fslot[f] = static_cast<int16_t>(f < 2 ? f : -1);
        if (layout == 2) sd.fslot[f] = static_cast<int16_t>(f == 3 ? NVX_SD_NFREQ : f == 1 ? -1 : f % NVX_SD_NFREQ);
        if (layout == 3) sd.fslot[f] = static_cast<int16_t>(f < NVX_SD_NFREQ ? f : -1);
      }
      for (int type = -1; type <= 14; type++)
        for (double d : {0.0, 5432.1}) {
          SCOPED_TRACE(::testing::Message() << "system " << int(sys) << " layout " << layout << " type " << type);
          const double got = varerr_geopure(type, &sd, d), want = rule(type, sd, d, false);
          EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << got << " " << want;
          const double gt = varerr_geopure_tdf(type, &sd), wt = rule(type, sd, d, true);
          EXPECT_EQ(memcmp(&gt, &wt, sizeof gt), 0) << gt << " " << wt;
        }
    }
  }
}

TEST_F(Variance, IonosphereFreeNoiseFactorsFromFrequencies) {
  const double E = 4.0;
  sdobs sd = two_freq(1);
  const double V = 0.5 * (0.3 + 0.5f) * (0.3 + 0.5f);
  EXPECT_NEAR(varerr_geoif(18, &sd), 8.87 * V * (1 + E), 1e-3 * V * (1 + E));
  EXPECT_DOUBLE_EQ(varerr_geoif_tdf(18, &sd), varerr_geoif(18, &sd));
  EXPECT_EQ(varerr_geoif(16, &sd), 0.0);  // GPS forms no (0,3) pair
  sd.sys = 16;
  EXPECT_EQ(varerr_geoif(14, &sd), 0.0);  // QZSS
  // BeiDou type 20 uses its pair (3,2), B1C/B3I: factor about 11.49, not that of (0,4).
  sdobs b;
  nvxlib_init_empty_sdobs(&b);
  b.sys = 32;
  b.elr = 30.0 * kD2R;
  b.fslot[2] = 0;
  b.fslot[3] = 1;
  b.vfac[0] = b.vfac[1] = 1.0;
  b.slotq[0] = b.slotq[1] = 0.3f;
  const double f3 = 1575.42, f2 = 1268.52;
  const double a = f3 * f3 / (f3 * f3 - f2 * f2), be = f2 * f2 / (f3 * f3 - f2 * f2);
  const double m = a * a + be * be;
  EXPECT_NEAR(m, 11.49, 0.01);
  const double Vb = 0.5 * (1.5 * 0.6f) * (1.5 * 0.6f);
  EXPECT_NEAR(varerr_geoif(20, &b), m * Vb * (1 + E), 1e-9);
  // GLONASS type 14 from the slot frequencies; type 15 is 0.
  sdobs g = two_freq(4);
  g.freq[0] = 1602e6 + 562500.0;
  g.freq[1] = 1246e6 + 437500.0;
  const double fa2 = g.freq[0] * g.freq[0], fb2 = g.freq[1] * g.freq[1];
  const double mg = pow(fa2 / (fa2 - fb2), 2) + pow(fb2 / (fa2 - fb2), 2);
  const double Vg = 0.5 * pow(4.5 * (static_cast<double>(0.01f) + 0.003), 2);
  EXPECT_NEAR(varerr_geoif(14, &g), mg * Vg * (1 + E), 1e-12);
  EXPECT_EQ(varerr_geoif(15, &g), 0.0);
  EXPECT_EQ(varerr_geoif(13, &g), 0.0);
}

TEST_F(Variance, IonosphereAndMelbourneWuebbena) {
  const double E = 4.0, d = 10000.0;
  sdobs sd = two_freq(1);
  const double sl = static_cast<double>(0.01f) + 0.003;
  const double V = 0.5 * sl * sl, B = 1e-6 * d * (1.6469444444444445 - 1.0);
  EXPECT_NEAR(varerr_iono(22, &sd, d), 2 * (V * (1 + E) + B * B), 1e-15);
  EXPECT_EQ(varerr_iono(27, &sd, d), 0.0);
  const double Vp = 0.5 * pow(0.3 + static_cast<double>(0.5f), 2);
  const double ra = sd.lamnw[0] / sd.lam[0], rb = sd.lamnw[0] / sd.lam[1];
  EXPECT_NEAR(varerr_mw(27, &sd), (ra * ra + rb * rb) * Vp * (1 + E), 1e-12);
  // A pair with one missing frequency: w = E and no MW variance.
  sd.fslot[1] = -1;
  EXPECT_EQ(varerr_mw(27, &sd), 0.0);
  const double V1 = 0.5 * pow(static_cast<double>(0.01f), 2);
  EXPECT_NEAR(varerr_iono(22, &sd, d), 2 * (V1 * (1 + E) + 1e-4), 1e-15);
  // A slot map entry past the stored slots is treated as absent.
  sd.fslot[1] = 9;
  EXPECT_EQ(varerr_mw(27, &sd), 0.0);
}

TEST_F(Variance, BlockCovarianceRmsAndWeights) {
  const int nb[3] = {2, 0, 1};
  const double Ri[3] = {1.0, 2.0, 3.0}, Rj[3] = {10.0, 20.0, 30.0};
  double Q[9];
  ddcov_ex(nb, 3, Ri, Rj, 3, Q);
  const double expect[9] = {11, 2, 0, 1, 22, 0, 0, 0, 33};
  for (int i = 0; i < 9; i++) EXPECT_EQ(Q[i], expect[i]) << i;
  const double v[4] = {3, 4, 0, 0};
  EXPECT_DOUBLE_EQ(getrms(v, 4), sqrt(25.0 / 4.0));
  EXPECT_EQ(getrms(v, 0), 0.0);
  EXPECT_DOUBLE_EQ(varerr_tdf(1, 30 * kD2R), 1e-4 * 4 + 1e-4);
  EXPECT_NEAR(varerr_tdf_snr(1, 30), 1e-4, 1e-18);
  EXPECT_NEAR(varerr_tdf_snr(1, 39), 1e-6, 1e-18);
  EXPECT_EQ(varerr_tdf_snr(1, 41), 0.0);
  EXPECT_NEAR(varerr_tdf_snr(1, 20), 1e-4, 1e-18);
  EXPECT_NEAR(formp_ele_sqr_cmn(0, 30 * kD2R), 0.25, 1e-15);
  EXPECT_NEAR(formp_ele_sqr_sysFact(4, 30 * kD2R), 0.25 / 4.5, 1e-15);
  EXPECT_NEAR(formp_ele_sqr_sysFact(16, 30 * kD2R), 0.25, 1e-15);
  EXPECT_EQ(getsysfactor(8), 1.5);
  EXPECT_EQ(getsysfactor(2), 1.0);
}

// The block covariance against the rule written out element by element, bit for bit: skipped
// and negative block sizes, blocks running past the matrix, negative zeros among the
// reference-side variances (off-diagonal elements are the variance plus an exact zero).
TEST_F(Variance, BlockCovarianceFollowsTheElementRule) {
  struct Case {
    const char *what;
    std::vector<int> nb;
    int nv;
  };
  const Case cases[] = {
      {"one block", {5}, 5},
      {"several blocks", {3, 1, 4, 2}, 10},
      {"skipped and negative sizes", {2, 0, -3, 3}, 5},
      {"last block past the matrix", {4, 5}, 7},
      {"blocks beyond the matrix", {3, 3, 3}, 3},
      {"rows after the blocks", {2, 2}, 6},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.1, 3.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int nv = c.nv, n = static_cast<int>(c.nb.size());
    std::vector<double> Ri(nv + 8), Rj(nv + 8);
    for (size_t i = 0; i < Ri.size(); i++) {
      Ri[i] = i % 3 == 1 ? -0.0 : u(rng);
      Rj[i] = u(rng);
    }
    std::vector<double> want(static_cast<size_t>(nv) * nv, 0.0), Q(want.size(), 7.0);
    for (int b = 0, o = 0; b < n; b++) {
      if (c.nb[b] < 1) continue;
      for (int j = 0; j < c.nb[b]; j++)
        for (int i = 0; i < c.nb[b]; i++)
          if (o + i < nv && o + j < nv) want[o + i + static_cast<size_t>(o + j) * nv] = Ri[o + i] + (i == j ? Rj[o + i] : 0.0);
      o += c.nb[b];
    }
    ddcov_ex(c.nb.data(), n, Ri.data(), Rj.data(), nv, Q.data());
    EXPECT_EQ(memcmp(Q.data(), want.data(), sizeof(double) * want.size()), 0);
    // The block-only form: the same elements within the blocks and above those starting at an
    // odd row, the rest as it was.
    std::vector<double> Qb(want.size(), 7.0);
    orbilink::detail::ddcov_blocks(c.nb.data(), n, Ri.data(), Rj.data(), nv, Qb.data());
    int mismatched = 0;
    for (int b = 0, o = 0; b < n; b++) {
      if (c.nb[b] < 1) continue;
      for (int j = 0; j < c.nb[b] && o + j < nv; j++)
        for (int i = (o & 1) ? -1 : 0; i < c.nb[b] && o + i < nv; i++) {
          const size_t e = o + i + static_cast<size_t>(o + j) * nv;
          mismatched += memcmp(&Qb[e], &want[e], sizeof(double)) != 0;
          Qb[e] = 7.0;
        }
      o += c.nb[b];
    }
    EXPECT_EQ(mismatched, 0);
    for (double q : Qb) EXPECT_EQ(q, 7.0);
  }
}

TEST_F(Variance, SnrAbnormalByElevationTable) {
  uint8_t flags[5];
  const int c3 = satno(NVX_SYS_CMP, 3), c20 = satno(NVX_SYS_CMP, 20);
  uint8_t snr[5] = {36, 34, 0, 0, 0};
  ASSERT_EQ(detectsnrabnormal(snr, flags, c3, 45 * kD2R), 1);  // threshold 38 - 2
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 2);
  ASSERT_EQ(detectsnrabnormal(snr, flags, c20, 45 * kD2R), 1);  // threshold 38
  EXPECT_EQ(flags[0], 2);
  EXPECT_EQ(flags[1], 4);
  uint8_t g1[5] = {28, 0, 0, 0, 0};
  ASSERT_EQ(detectsnrabnormal(g1, flags, 1, 5 * kD2R), 1);
  EXPECT_EQ(flags[0], 3);
  uint8_t g2[5] = {50, 15, 0, 0, 0};
  detectsnrabnormal(g2, flags, 1, 5 * kD2R);
  EXPECT_EQ(flags[1], 5);
  uint8_t g3[5] = {40, 12, 30, 0, 0};
  detectsnrabnormal(g3, flags, 1, 5 * kD2R);
  EXPECT_EQ(flags[1], 2);
  EXPECT_EQ(flags[2], 1);
  // Row edges: exactly 66 deg is the last row, 64 deg too.
  uint8_t g4[5] = {40, 0, 0, 0, 0};
  detectsnrabnormal(g4, flags, 1, 66 * kD2R);
  EXPECT_EQ(flags[0], 5);
  // Galileo and invalid satellites leave the flags untouched.
  uint8_t keep[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(detectsnrabnormal(snr, keep, satno(NVX_SYS_GAL, 1), 0.5), 0);
  EXPECT_EQ(detectsnrabnormal(snr, keep, 0, 0.5), 0);
  EXPECT_EQ(keep[0], 9);
}

// The kept elevation sines are sin(el) bit for bit in any order of elevations: repeats, two
// alternating, three in turn (each pushes out the oldest), zeros of either sign and NaN. The
// sine is taken through a pointer so that no constant folding stands in for the library's.
bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(ElevationSine, SameBitsAsTheSineInAnyOrder) {
  double (*volatile sine)(double) = sin;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    std::vector<double> el;
  };
  const std::vector<Case> cases = {
      {"one repeated", {0.5, 0.5, 0.5}},
      {"two alternating", {0.1, 1.2, 0.1, 1.2, 0.1, 1.2}},
      {"three in turn", {0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 0.3, 0.1}},
      {"zero then minus zero", {0.0, -0.0, 0.0, -0.0}},
      {"neighbours one bit apart", {0.7, nextafter(0.7, 1.0), 0.7, nextafter(0.7, 0.0)}},
      {"zenith, horizon, below", {1.5707963267948966, 0.0, -0.1, -1.5707963267948966, 1.5707963267948966}},
      {"tiny and subnormal", {1e-300, 4.9406564584124654e-324, 1e-300}},
      {"not finite", {nan, 0.3, nan, inf, -inf, 0.3}},
  };
  for (const Case &c : cases) {
    for (size_t i = 0; i < c.el.size(); ++i) {
      const double el = c.el[i];
      const double want = sine(el);
      EXPECT_TRUE(same_bits(orbilink::detail::elevation_sine(el), want)) << c.name << " step " << i;
      // The public weights take the kept sine: s^2, and 1e-4 / s^2 + 1e-4.
      EXPECT_TRUE(same_bits(formp_ele_sqr_cmn(NVX_SYS_GPS, el), want * want)) << c.name << " step " << i;
      EXPECT_TRUE(same_bits(varerr_tdf(NVX_SYS_GPS, el), 1e-4 / (want * want) + 1e-4)) << c.name << " step " << i;
    }
  }
  // Random walks over 5 and over 300 elevations: slots are taken again, shared by elevations
  // whose bits hash alike, and pushed out by them.
  std::mt19937 rng(73);
  for (int count : {5, 300}) {
    std::uniform_real_distribution<double> angle(-0.2, 1.6);
    std::vector<double> els(static_cast<size_t>(count));
    for (double &el : els) el = angle(rng);
    els[0] = -0.0;
    std::uniform_int_distribution<int> pick(0, count - 1);
    for (int i = 0; i < 20000; ++i) {
      const double el = els[static_cast<size_t>(pick(rng))];
      ASSERT_TRUE(same_bits(orbilink::detail::elevation_sine(el), sine(el))) << count << " step " << i;
    }
  }
}

// Each thread keeps its own sines: two threads weighing many different elevations side by side
// (sharing slots, so that a table shared between them would hand one thread the other's) always
// get their own.
TEST(ElevationSine, EachThreadKeepsItsOwn) {
  auto run = [](double first, int *bad) {
    // A new thread's slots start empty: minus zero is not taken for plus zero.
    if (!same_bits(orbilink::detail::elevation_sine(-0.0), -0.0)) ++*bad;
    double el[200], want[200];
    for (int k = 0; k < 200; ++k) {
      el[k] = first + 0.0037 * k;
      want[k] = sin(el[k]);
    }
    for (int i = 0; i < 4000; ++i) {
      for (int k = 0; k < 200; ++k) {
        if (!same_bits(orbilink::detail::elevation_sine(el[k]), want[k])) ++*bad;
      }
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread t1(run, 0.01, &bad1), t2(run, 0.02, &bad2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
}

}  // namespace
