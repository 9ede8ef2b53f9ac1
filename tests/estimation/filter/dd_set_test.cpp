// Double-difference equation counts, residuals and thresholds of a set, and the inferred
// static position.
#include "estimation/filter/dd_set.h"
#include "estimation/filter/dd_sigma.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/time/time.h"

namespace {

nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

std::unique_ptr<ddobs> make_set() {
  std::unique_ptr<ddobs> dd(new ddobs);
  std::memset(dd.get(), 0, sizeof(ddobs));
  for (int &r : dd->refidx) r = -1;
  const int sys[4] = {1, 1, 4, 4}, sat[4] = {3, 7, 45, 50};
  for (int i = 0; i < 4; ++i) {
    sdobs &e = dd->sd[i];
    e.sys = static_cast<uint8_t>(sys[i]);
    e.sat = static_cast<int16_t>(sat[i]);
    for (int16_t &s : e.fslot) s = -1;
    e.fslot[0] = 0;
    e.lam[0] = 0.19;
    e.L[0] = 100.0 + i;
    e.P[0] = 1000.0;
    e.dist = 500.0;
    e.flags = 0x0101;
    e.vfac[0] = 1.0;
    e.elr = e.elb = 0.8;
    e.slotq[0] = 0.3f;
    e.epnoise[0] = 0.003f;
    dd->ddflags[i] = 0x0101;
  }
  dd->n = 4;
  dd->refidx[0] = 0;  // GPS
  dd->refidx[2] = 2;  // GLONASS
  return dd;
}

TEST(DdEquations, ResidualsAndThresholds) {
  auto dd = make_set();
  EXPECT_EQ(getnv_max_dd(dd.get(), 1), 4);
  EXPECT_EQ(getnv_max_dd(dd.get(), 0), 4);
  auto empty = make_set();
  empty->n = 0;
  EXPECT_EQ(getnv_max_dd(empty.get(), 1), 0);

  double v[8], P[64];
  uint8_t sats[8], kinds[8];
  dd->sd[1].P[0] = 1000.0 - 30.0001;  // code residual 30.0001 m
  int n = formgeoequation_PURE_Sim(8, dd.get(), v, P, sats, kinds, 1, 1, 30.0, 1.0, 0);
  ASSERT_EQ(n, 2);  // GPS phase, GLONASS phase; the code equation dropped, none for GLONASS
  EXPECT_NEAR(v[0], 0.19 * 100 - 0.19 * 101, 1e-12);
  EXPECT_EQ(sats[0], 7);
  EXPECT_EQ(kinds[0], 0);
  EXPECT_EQ(sats[1], 50);
  EXPECT_GT(P[0], 0.0);
  EXPECT_EQ(P[1], 0.0);
  dd->sd[1].P[0] = 1000.0 - 29.9;
  n = formgeoequation_PURE_Sim(8, dd.get(), v, nullptr, sats, kinds, 1, 0, 30.0, 1.0, 0);
  ASSERT_EQ(n, 1);
  EXPECT_NEAR(v[0], 29.9, 1e-9);
  EXPECT_EQ(kinds[0], 7);
  // Ambiguity-fraction form: distance of the cycles to the nearest integer.
  n = formgeoequation_PURE_Sim(8, dd.get(), v, nullptr, nullptr, nullptr, 0, 1, 0.0, 1.0, 1);
  ASSERT_EQ(n, 2);
  EXPECT_NEAR(v[0], 0.0, 1e-9);  // exactly -1 cycle
  EXPECT_EQ(formgeoequation_PURE_Sim(1, dd.get(), v, nullptr, nullptr, nullptr, 0, 1, 0, 1, 0), 1);

  // v'Pv of the code equations.
  EquationInfoRecorder rec{};
  ASSERT_EQ(InitEquationInfoRecorder(&rec, 8), 0);
  double work[8];
  const double s = getobssigmax(8, dd.get(), 1, v, P, work, &rec, 1.0);
  EXPECT_EQ(rec.n, 1);
  EXPECT_NEAR(s / (29.9 * 29.9 * P[0]), 1.0, 1e-12);
  EndEquationInfoRecorder(&rec);
}

// A larger set: GPS, Galileo and BeiDou entries on several slots, values spread so that the
// weighted sums round differently when their terms are added in another order.
std::unique_ptr<ddobs> make_wide_set() {
  std::unique_ptr<ddobs> dd(new ddobs);
  std::memset(dd.get(), 0, sizeof(ddobs));
  for (int &r : dd->refidx) r = -1;
  const int sys[12] = {1, 1, 1, 1, 1, 8, 8, 8, 8, 32, 32, 32};
  const int sat[12] = {2, 5, 9, 13, 21, 60, 63, 66, 70, 100, 104, 110};
  uint32_t x = 12345u;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<double>((x >> 8) & 0xffff) / 65536.0;
  };
  for (int i = 0; i < 12; ++i) {
    sdobs &e = dd->sd[i];
    e.sys = static_cast<uint8_t>(sys[i]);
    e.sat = static_cast<int16_t>(sat[i]);
    for (int16_t &f : e.fslot) f = -1;
    // Frequencies 0..3 stored in slots 0..3 (BeiDou's fifth has no slot).
    const double lam[NVX_SD_NFREQ] = {0.1903, 0.2442, 0.2548, 0.2345};
    for (int k = 0; k < NVX_SD_NFREQ; ++k) {
      e.fslot[k] = static_cast<int16_t>(k);
      e.lam[k] = lam[k];
      e.L[k] = 1000.0 * next() - 300.0 + 0.37 * k;
      e.P[k] = 20.0 * next() - 10.0 + 0.5 * k;
      e.slotq[k] = static_cast<float>(0.2 + next());
      e.epnoise[k] = static_cast<float>(0.002 + 0.01 * next());
      e.vfac[k] = 1.0;
      e.ionr[k] = 1.0 + next();
    }
    e.rho = 3.0 * next();
    e.dist = 2.0 * next() - 1.0;
    e.elr = e.elb = 0.2 + 1.2 * next();
    e.flags = 0x1f1f;
    dd->ddflags[i] = 0x1f1f;
  }
  dd->n = 12;
  dd->refidx[0] = 1;  // GPS
  dd->refidx[1] = 6;  // Galileo
  dd->refidx[3] = 9;  // BeiDou
  return dd;
}

// getobssigmax as it was: the residuals with the full diagonal weight matrix and the product
// v'P v taken over every element.
double full_sigma(int m, const ddobs &dd, int code, double efact, std::vector<double> &v) {
  v.assign(m, -7.0);
  std::vector<double> P(static_cast<size_t>(m) * m, -7.0);
  const int n = code ? formgeoequation_PURE_Sim(m, &dd, v.data(), P.data(), nullptr, nullptr, 1, 0, 30.0, efact, 0)
                     : formgeoequation_PURE_Sim(m, &dd, v.data(), P.data(), nullptr, nullptr, 0, 1, 0.0, efact, 1);
  v.resize(n > 0 ? n : 0);
  if (n <= 0) return 0.0;
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    double w = 0.0;
    for (int i = 0; i < n; ++i) w += v[i] * P[i + j * n];
    s += w * v[j];
  }
  return s;
}

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// The diagonal product gives getobssigmax's sum bit for bit, and the same residuals, on sets
// with zero weights, residuals that are not numbers, rows cut by m, and no rows at all.
TEST(DdEquations, DiagonalSigmaEqualsTheFullProduct) {
  struct Case {
    const char *name;
    int m;
    double efact;
    void (*edit)(ddobs &);
  };
  const Case cases[] = {
      {"as made", 40, 1.0, [](ddobs &) {}},
      {"large distance factor", 40, 2500.0, [](ddobs &) {}},
      {"no distance factor", 40, 0.0, [](ddobs &) {}},
      {"rows cut by m", 7, 1.0, [](ddobs &) {}},
      {"one row", 1, 1.0, [](ddobs &) {}},
      {"zero weights (elevation not a number)", 40, 1.0,
       [](ddobs &d) {
         d.sd[3].elr = d.sd[3].elb = NAN;
         d.sd[7].elr = d.sd[7].elb = NAN;
       }},
      {"residuals not a number", 40, 1.0,
       [](ddobs &d) {
         d.sd[4].L[2] = NAN;
         d.sd[8].P[1] = NAN;
       }},
      {"residuals exactly zero", 40, 1.0,
       [](ddobs &d) {
         for (int k = 0; k < NVX_SD_NFREQ; ++k) {
           d.sd[2].L[k] = d.sd[1].L[k];
           d.sd[2].P[k] = d.sd[1].P[k];
         }
         d.sd[2].rho = d.sd[1].rho;
         d.sd[2].dist = d.sd[1].dist;
       }},
      {"code beyond the screen", 40, 1.0, [](ddobs &d) { d.sd[5].P[0] = 1e4; }},
      {"no references", 40, 1.0, [](ddobs &d) { for (int &r : d.refidx) r = -1; }},
  };
  for (const Case &c : cases) {
    auto dd = make_wide_set();
    c.edit(*dd);
    for (int code = 0; code < 2; ++code) {
      SCOPED_TRACE(std::string(c.name) + (code ? " / code" : " / phase"));
      std::vector<double> vold;
      const double want = full_sigma(c.m, *dd, code, c.efact, vold);
      std::vector<double> v(c.m, 5.0), w(c.m, 5.0);
      const double got = orbilink::filter::obs_sigma_diag(c.m, *dd, code, v.data(), w.data(), c.efact);
      EXPECT_EQ(bits_of(got), bits_of(want)) << got << " against " << want;
      for (size_t i = 0; i < vold.size(); ++i) EXPECT_EQ(bits_of(v[i]), bits_of(vold[i])) << i;
      // getobssigmax itself (the caller that keeps the matrix) agrees with its form written out.
      std::vector<double> v2(c.m), P2(static_cast<size_t>(c.m) * c.m), work(c.m);
      EXPECT_EQ(bits_of(getobssigmax(c.m, dd.get(), code, v2.data(), P2.data(), work.data(), nullptr, c.efact)),
                bits_of(want));
    }
  }
}

// The modelled range is the range term of the formation plus the distance change since: a set
// formed with its ranges in the range term (distances 0) gives the same residuals.
TEST(DdEquations, ResidualsTakeTheWholeModelledRange) {
  auto dd = make_set();
  double v1[8], v2[8];
  dd->sd[1].P[0] = 1000.0 - 2.5;
  const int n1 = formgeoequation_PURE_Sim(8, dd.get(), v1, nullptr, nullptr, nullptr, 1, 1, 30.0, 1.0, 0);
  for (int i = 0; i < 4; ++i) {
    dd->sd[i].rho = dd->sd[i].dist + 20000.0 * i;  // the range at formation
    dd->sd[i].dist = 0.0;
    dd->sd[i].P[0] += 20000.0 * i;
    dd->sd[i].L[0] += 20000.0 * i / 0.19;
  }
  const int n2 = formgeoequation_PURE_Sim(8, dd.get(), v2, nullptr, nullptr, nullptr, 1, 1, 30.0, 1.0, 0);
  ASSERT_EQ(n1, 3);
  ASSERT_EQ(n2, n1);
  for (int i = 0; i < n1; ++i) EXPECT_NEAR(v2[i], v1[i], 1e-7) << i;
  EXPECT_NEAR(v2[1], 2.5, 1e-7);  // the code residual
}

TEST(DdEquations, FilterCountAndInferredPosition) {
  auto dd = make_set();
  std::unique_ptr<FtrFixInfo> f{new FtrFixInfo};
  std::memset(f.get(), 0, sizeof(FtrFixInfo));
  std::vector<ftrinfo> sats(1, ftrinfo{});
  sats[0].sat = 7;
  f->ftrinfo = sats.data();
  f->nftr = 1;
  EXPECT_EQ(getnymax_fd(f.get(), dd.get(), 1, 1), 2);
  EXPECT_EQ(getnymax_fd(f.get(), dd.get(), 1, 0), 1);

  dd->time = at(0);
  dd->rr[0] = 6378137.0;
  stinferpos ip{};
  ip.time = at(0);
  ip.rr[0] = 6378137.0 + 10.0;
  ip.flag[0] = ip.flag[1] = 1;
  EXPECT_EQ(udddobsx0by_stinferpos(&ip, dd.get()), 1);
  ip.rr[0] = dd->rr[0] + 0.0005;
  EXPECT_EQ(udddobsx0by_stinferpos(&ip, dd.get()), 0);
  ip.rr[0] = dd->rr[0] + 60.0;
  EXPECT_EQ(udddobsx0by_stinferpos(&ip, dd.get()), 0);
  ip.rr[0] = dd->rr[0] + 10.0;
  ip.flag[1] = 0;
  EXPECT_EQ(udddobsx0by_stinferpos(&ip, dd.get()), 0);
}

}  // namespace
