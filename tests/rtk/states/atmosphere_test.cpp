// Ionosphere activity statistics, the ionosphere, troposphere and bias state updates, the
// process noise and the latitude bands of the ionosphere distance.
#include "rtk/states/atmosphere.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/strategy.h"
#include "rtk/states/ambiguity.h"
#include "states_fixture.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/vrs_roles.hpp"

namespace {

using namespace states_test;

struct Vrs {
  NvxlibVrsIntegrity b{};
  explicit Vrs(int n, nvxlib_time t, double activity) {
    EXPECT_EQ(NvxlibVrsIntegrityMalloc(&b, 20), 0);
    b.n = n;
    for (int i = 0; i < n; i++) {
      b.items[i].time = t;
      b.items[i].sat = i + 1;
      orbilink::vrs_item_count(b.items[i]) = 5;
      orbilink::vrs_item_activity(b.items[i]) = activity;
    }
  }
  ~Vrs() { NvxlibVrsIntegrityFree(&b); }
};

const nvxlib_time kT{1700000000, 0.0};

TEST(IonoActiveAnlysis, StatisticsAndScales) {
  {
    Vrs v(9, kT, 0.004);
    v.b.scale[1] = 7.0;
    EXPECT_EQ(iono_active_anlysis(&v.b, kT), 0);
    EXPECT_EQ(v.b.scale[1], 7.0);  // fewer than 10 items: unchanged
  }
  {
    Vrs v(10, kT, 0.004);
    EXPECT_EQ(iono_active_anlysis(&v.b, kT), 1);
    EXPECT_NEAR(v.b.ionomean, 0.004, 1e-15);
    EXPECT_EQ(v.b.ionofrac, 0.0);
    EXPECT_NEAR(v.b.iono3s, 0.0, 1e-15);
    EXPECT_NEAR(v.b.scale[1], 6.25, 1e-12);  // ionoq2
    EXPECT_NEAR(v.b.scale[2], 1.0, 1e-12);   // ionos1
  }
  {
    Vrs v(10, kT, 0.004);
    for (int i = 0; i < 5; i++) v.b.items[i].v[3] = 0.02;  // half active, mean 0.012
    EXPECT_EQ(iono_active_anlysis(&v.b, kT), 1);
    const double mean = 0.012, a = mean * 5 * 0.5;
    EXPECT_NEAR(v.b.ionofrac, 0.5, 1e-15);
    EXPECT_NEAR(v.b.iono3s, 3 * 0.008, 1e-12);
    EXPECT_NEAR(v.b.scale[1], pow(625 * mean, 2), 1e-9);
    EXPECT_NEAR(v.b.scale[2], pow(0.008 / mean, 2), 1e-12);
    EXPECT_NEAR(v.b.scale[0], pow(0.008 / a, 2), 1e-12);
    EXPECT_NEAR(v.b.scale[3], pow(125 * a, 2), 1e-9);
  }
  {
    Vrs v(12, kT, 0.004);
    v.b.scale[0] = 3.0;
    EXPECT_EQ(iono_active_anlysis(&v.b, timeadd(kT, 61.0)), 0);  // stale block
    EXPECT_EQ(v.b.n, 0);
    EXPECT_EQ(v.b.scale[0], 1.0);
  }
}

// One epoch of a filter with ionosphere states for every entry.
struct IonoScene {
  Filter f;
  std::unique_ptr<ddobs> dd = make_dd(gps_sky(3), kT);
  double base[3], rover[3];
  IonoScene() {
    EXPECT_EQ(udddamb(f.get(), dd.get()), 1);
    double pos[3] = {40.0 * 3.14159265358979323846 / 180, 116.0 * 3.14159265358979323846 / 180, 50.0};
    pos2ecef(pos, base);
    double enu[3] = {3000.0, 4000.0, 0.0}, d[3];
    enu2ecef(pos, enu, d);
    for (int i = 0; i < 3; i++) rover[i] = base[i] + d[i];
    for (int i = 0; i < 3; i++) dd->rr[i] = rover[i];
  }
};

TEST(Udion, InitialValuesAndVariances) {
  const double L = 5000.0;
  {
    IonoScene s;
    ASSERT_EQ(udion(L, kT, s.f.get(), s.dd.get(), nullptr, s.rover, s.base), 1);
    const int p = s.f.pos(iono_id(0));
    ASSERT_GE(p, 0);
    EXPECT_EQ(s.f->x[p], 1e-6);
    EXPECT_NEAR(s.f.P(p, p), (L * 1e-6) * (L * 1e-6), 1e-18);
  }
  struct Case {
    double ge, gn, value;
  };
  // w = 0.001 (ge e + gn n) with (e, n) = (3000, 4000) m.
  const Case cases[] = {{-0.0004 / 3.0, 0.0, -0.001}, {0.0004 / 3.0, 0.0, 0.001}, {0.0, 0.0005, 0.002},
                        {-0.001, 0.0, -0.003}};
  for (const Case &c : cases) {
    IonoScene s;
    Vrs v(3, kT, 0.004);
    v.b.items[1].v[0] = c.ge;
    v.b.items[1].v[1] = c.gn;
    v.b.items[1].v[2] = 2.0;
    ASSERT_EQ(udion(L, kT, s.f.get(), s.dd.get(), &v.b, s.rover, s.base), 1);
    const int p = s.f.pos(iono_id(0));  // entry 0 is satellite 2 = item 1
    EXPECT_NEAR(s.f->x[p], c.value, 1e-9) << c.ge << " " << c.gn;
    EXPECT_NEAR(s.f.P(p, p), fmin(pow(0.005 * L * 2.0, 2) + pow(5 * 0.004, 2), 4e-4), 1e-15);
  }
  {
    // Satellite not among the items: s = M x 0.003 (no VRS factor).
    IonoScene s;
    Vrs v(1, kT, 0.004);
    v.b.items[0].sat = 30;
    ASSERT_EQ(udion(L, kT, s.f.get(), s.dd.get(), &v.b, s.rover, s.base), 1);
    double pos[3];
    ecef2pos(s.rover, pos);
    const double M = ionmapf_ee(pos, s.dd->sd[1].elr);
    const int p = s.f.pos(iono_id(0));
    EXPECT_NEAR(s.f.P(p, p), pow(M * 0.003, 2) + fmin(M * M * pow(L * 1e-6, 2), 4e-4), 1e-15);
  }
  {
    // At exactly 120 s since the last update nothing is re-initialised; beyond it is.
    IonoScene s;
    udion(L, kT, s.f.get(), s.dd.get(), nullptr, s.rover, s.base);
    const int p = s.f.pos(iono_id(0));
    s.f->x[p] = 0.5;
    s.f->ftrinfo[0].ionotime = kT;
    s.f->ftrinfo[0].ionolock = 3;
    udion(L, timeadd(kT, 120.0), s.f.get(), s.dd.get(), nullptr, s.rover, s.base);
    EXPECT_EQ(s.f->x[p], 0.5);
    EXPECT_EQ(s.f->ftrinfo[0].ionolock, 3);
    udion(L, timeadd(kT, 120.5), s.f.get(), s.dd.get(), nullptr, s.rover, s.base);
    EXPECT_EQ(s.f->x[p], 1e-6);
    EXPECT_EQ(s.f->ftrinfo[0].ionolock, 0);
  }
}

TEST(UdtropUdifb, ValuesAndAges) {
  Filter f;
  ASSERT_EQ(udtrop_ex(f.get(), 5000.0, -50.0), 1);
  const int p = f.pos(6);
  EXPECT_NEAR(f.P(p, p), pow(5000.0 * 1e-6 + 50.0 * 1e-4, 2), 1e-15);
  ASSERT_EQ(udtrop_ex(f.get(), 1e6, 0.0), 1);
  EXPECT_EQ(f.P(p, p), 4e-4);
  f->opt.tropopt = 1;
  EXPECT_EQ(udtrop_ex(f.get(), 1.0, 0.0), 0);

  EXPECT_EQ(udifb_ex(kT, f.get()), 0);  // fixed-coefficient mode
  f->opt.gloifbopt = 1;
  ASSERT_EQ(udifb_ex(kT, f.get()), 1);
  const int q = f.pos(19);
  ASSERT_GE(q, 0);
  EXPECT_EQ(f.P(q, q), 4e-4);
  f->x[q] = 0.3;
  f->ifbtime = kT;
  udifb_ex(timeadd(kT, 120.0), f.get());
  EXPECT_EQ(f->x[q], 0.3);
  udifb_ex(timeadd(kT, 121.0), f.get());
  EXPECT_EQ(f->x[q], 0.0);
  f->opt.navsys = 0x01;
  EXPECT_EQ(udifb_ex(kT, f.get()), 0);
}

// A floating GLONASS filter sees its inter-frequency state b (m/MHz) and its ambiguities only as
// lam_s A_s + b (f_r - f_s), so shifting every ambiguity by j cycles per channel of offset from the
// reference, A_s + j (k_s - k_r), is matched by b + j lam_s / 0.5625 MHz and no row tells the two
// sets apart: only b's prior does. Written out here: the state b with the prior udifb_ex gives,
// the ambiguities with 30 cycles, and five minutes of 1-Hz phase-minus-code rows (0.5 m). The
// squared distance of the shifted set from the right one in the float's covariance must then
// pass a ratio test of 3 in an epoch of 15 ambiguities (the walk's): the right set's squared norm
// is about 15, so the shifted one needs 2 x 15 more. The prior must not pin b either: same-type
// receivers differ by a few mm/MHz.
TEST(UdtropUdifb, InterFrequencyPriorKeepsWholeCyclesPerChannelApart) {
  struct Case {
    int kr;
    std::vector<int> k;
  } cases[] = {{6, {3, 2, 5, 1}}, {-7, {6, 0, -3, 4, 2}}, {0, {-7, 6}}, {1, {-2, 3, -1}}};
  Filter f;
  f->opt.gloifbopt = 1;
  ASSERT_EQ(udifb_ex(kT, f.get()), 1);
  const int q = f.pos(19);
  ASSERT_GE(q, 0);
  const double prior = f.P(q, q);
  EXPECT_GE(sqrt(prior), 0.005);
  const double c = 299792458.0;
  for (const Case &cs : cases) {
    const int n = static_cast<int>(cs.k.size()), m = n + 1;  // state 0 is b, then the ambiguities
    const double fr = 1602.0 + 0.5625 * cs.kr;
    std::vector<double> P(m * m, 0.0);
    P[0] = prior;
    for (int i = 1; i < m; ++i) P[i * m + i] = 900.0;
    for (int e = 0; e < 300; ++e)
      for (int s = 0; s < n; ++s) {
        const double fs = 1602.0 + 0.5625 * cs.k[s];
        std::vector<double> h(m, 0.0), Ph(m, 0.0);
        h[0] = fr - fs, h[1 + s] = c / (fs * 1e6);
        double hPh = 0.0;
        for (int i = 0; i < m; ++i) {
          for (int j = 0; j < m; ++j) Ph[i] += P[i * m + j] * h[j];
          hPh += h[i] * Ph[i];
        }
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < m; ++j) P[i * m + j] -= Ph[i] * Ph[j] / (hPh + 0.25);
      }
    // Q = d' P_AA^-1 d for the shift by one cycle per channel, by Gauss-Jordan on [P_AA | d].
    std::vector<double> a(n * (n + 1));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) a[i * (n + 1) + j] = P[(i + 1) * m + j + 1];
      a[i * (n + 1) + n] = cs.k[i] - cs.kr;
    }
    for (int col = 0; col < n; ++col) {
      const double piv = a[col * (n + 1) + col];
      for (int r = 0; r < n; ++r) {
        if (r == col) continue;
        const double g = a[r * (n + 1) + col] / piv;
        for (int j = col; j <= n; ++j) a[r * (n + 1) + j] -= g * a[col * (n + 1) + j];
      }
    }
    double Q = 0.0;
    for (int i = 0; i < n; ++i) Q += (cs.k[i] - cs.kr) * a[i * (n + 1) + n] / a[i * (n + 1) + i];
    EXPECT_GE(Q, 2.0 * 15.0) << cs.kr << " with " << n << " others";
  }
}

TEST(Prcnoise, AmbiguityTroposphereAndIonosphere) {
  SetVKTGnssUltimateStrategy();
  IonoScene s;
  FtrFixInfo &F = *s.f.get();
  udtrop_ex(&F, 100.0, 0.0);
  udion(100.0, kT, &F, s.dd.get(), nullptr, s.rover, s.base);
  for (int i = 0; i < F.nx * F.nx; i++) F.P[i] = 0.0;
  // Both entries locked on slot 0 only; both ionosphere states locked.
  for (int e = 0; e < 2; e++) {
    orbilink::filter::amb_fix_count(F.ftrinfo[e], F.ftrinfo[e].slotidx[0]) = 2;
    F.ftrinfo[e].ionolock = 1;
  }
  const double L = 5000.0;
  ASSERT_EQ(prcnoise(&F, s.dd.get(), F.P, nullptr, 1.0, L), 1);
  const int a0 = s.f.pos(amb_id(0, 0)), a1 = s.f.pos(amb_id(1, 0)), b0 = s.f.pos(amb_id(0, 1));
  EXPECT_DOUBLE_EQ(s.f.P(a0, a0), 2e-8);
  EXPECT_DOUBLE_EQ(s.f.P(a0, a1), 1e-8);
  EXPECT_DOUBLE_EQ(s.f.P(a1, a0), 1e-8);
  EXPECT_EQ(s.f.P(b0, b0), 0.0);  // slot 1 not locked
  EXPECT_DOUBLE_EQ(s.f.P(s.f.pos(6), s.f.pos(6)), 1.0 / 9e6);
  double pos[3];
  ecef2pos(s.dd->rr, pos);
  const double D = L * 0.001;
  const double Mr = ionmapf_ee(pos, s.dd->sd[0].elr), M1 = ionmapf_ee(pos, s.dd->sd[1].elr),
               M2 = ionmapf_ee(pos, s.dd->sd[2].elr);
  const double G = pow(Mr * D, 2) * 1e-8;
  const int i0 = s.f.pos(iono_id(0)), i1 = s.f.pos(iono_id(1));
  EXPECT_NEAR(s.f.P(i0, i0), G + pow(M1 * D, 2) * 1e-8, 1e-18);
  EXPECT_NEAR(s.f.P(i1, i1), G + pow(M2 * D, 2) * 1e-8, 1e-18);
  EXPECT_NEAR(s.f.P(i0, i1), G, 1e-18);
  EXPECT_EQ(s.f.P(i0, a0), 0.0);
  // With a VRS block whose items miss the satellites: at least 0.0025 per second each.
  for (int i = 0; i < F.nx * F.nx; i++) F.P[i] = 0.0;
  Vrs v(1, kT, 0.004);
  v.b.items[0].sat = 30;
  prcnoise(&F, s.dd.get(), F.P, &v.b, 2.0, L);
  EXPECT_NEAR(s.f.P(i0, i1), G * 2 + 2 * 0.0025, 1e-15);
  EXPECT_NEAR(s.f.P(i0, i0), 2 * (G + pow(M1 * D, 2) * 1e-8) + 4 * 0.0025, 1e-15);
}

TEST(Getestiondis, OneMonotonicBandRule) {
  struct Case {
    double lat;
    double dist;
    int band;
  };
  const Case cases[] = {{0.0, 5000, 19},   {-18.9, 5000, 19}, {19.05, 8000, 24},  {23.9, 8000, 24},
                        {24.05, 20000, 29}, {30.0, 35000, 35}, {-36.0, 45000, 42}, {42.05, 50000, 90},
                        {80.0, 50000, 90}};
  for (const Case &c : cases) {
    double pos[3] = {c.lat * 3.14159265358979323846 / 180, 0.3, 100.0}, r[3];
    pos2ecef(pos, r);
    int band = 0;
    EXPECT_EQ(getestiondis(r, &band), c.dist) << c.lat;
    EXPECT_EQ(band, c.band) << c.lat;
  }
  // Distance and band never decrease with |latitude|.
  int last_band = 0;
  double last_dist = 0.0;
  for (double lat = 0.0; lat < 90.0; lat += 0.25) {
    double pos[3] = {lat * 3.14159265358979323846 / 180, -1.0, 0.0}, r[3];
    pos2ecef(pos, r);
    int band = 0;
    const double d = getestiondis(r, &band);
    EXPECT_GE(band, last_band) << lat;
    EXPECT_GE(d, last_dist) << lat;
    EXPECT_GT(band, lat - 1e-9) << lat;  // the band value is the band's upper bound
    last_band = band;
    last_dist = d;
  }
  EXPECT_EQ(GetIionIndex(nullptr, 0, 19), -1);
  int16_t ix[NVX_FTR_MAXIND];
  for (int16_t &v : ix) v = -1;
  ix[19 + 7 + 6 * 3] = 12;
  EXPECT_EQ(GetIionIndex(ix, 3, 19), 12);
  EXPECT_EQ(GetIionIndex(ix, 50, 19), -1);
}

}  // namespace
