// Double-difference equation counts, residuals and thresholds of a set, and the inferred
// static position.
#include "estimation/filter/dd_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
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
