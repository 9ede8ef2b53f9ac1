// Double-difference equation counts and residuals, parameter capping, fix-history values,
// error ellipse, re-basing and the small combinatorial helpers.
#include "estimation/ddsolver/ddsolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "base/models/coords.h"
#include "base/records/strategy.h"

namespace {

nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

TEST(ErrorEllipse, MatchesRotationToPrincipalAxes) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 200; ++k) {
    // Random positive definite 2 x 2 block L L' inside a 3 x 3 column-major matrix.
    const double l00 = 0.1 + std::fabs(u(rng)), l10 = u(rng), l11 = 0.1 + std::fabs(u(rng));
    double Q[9] = {0};
    Q[0] = l00 * l00;
    Q[3] = Q[1] = l00 * l10;
    Q[4] = l10 * l10 + l11 * l11;
    Q[8] = 1.0;
    float out[3];
    ASSERT_EQ(getErrorEllipse(Q, out, 1.0), 1);
    // Rotating Q by the orientation must give diag(major^2, minor^2).
    const double t = out[2], c = std::cos(t), s = std::sin(t);
    const double a = c * c * Q[0] + 2 * c * s * Q[3] + s * s * Q[4];
    const double b = s * s * Q[0] - 2 * c * s * Q[3] + c * c * Q[4];
    const double off = (c * c - s * s) * Q[3] + c * s * (Q[4] - Q[0]);
    EXPECT_NEAR(a, double(out[0]) * out[0], 1e-5 * (1 + a));
    EXPECT_NEAR(b, double(out[1]) * out[1], 1e-5 * (1 + a));
    EXPECT_NEAR(off, 0.0, 1e-5 * (1 + a));
    EXPECT_GE(out[0], out[1]);
  }
  // Equal variances with a correlation: +-45 degrees, not 0.
  const double Qp[9] = {2, 0, 0, 1, 2, 0, 0, 0, 1}, Qm[9] = {2, 0, 0, -1, 2, 0, 0, 0, 1};
  float out[3];
  getErrorEllipse(Qp, out, 1.0);
  EXPECT_NEAR(out[2], M_PI / 4, 1e-6);
  EXPECT_NEAR(out[0], std::sqrt(3.0), 1e-6);
  EXPECT_NEAR(out[1], 1.0, 1e-6);
  getErrorEllipse(Qm, out, 1.0);
  EXPECT_NEAR(out[2], -M_PI / 4, 1e-6);
  EXPECT_EQ(getErrorEllipse(Qp, out, 0.0), 0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
}

TEST(Combinations, CountsAndSubsets) {
  EXPECT_EQ(GetCombMaxNum(5, 2), 10);
  EXPECT_EQ(GetCombMaxNum(5, 0), 0);
  EXPECT_EQ(GetCombMaxNum(3, 4), 0);
  EXPECT_EQ(GetCombMaxNum(30, 15), 155117520);  // numerator far beyond 32 bits
  EXPECT_EQ(GetCombMaxNum(40, 3), 9880);
  std::vector<int> out(6 * 2);
  ASSERT_EQ(Combnumber(4, 2, out.data(), 100), 6);
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < 6; ++i) {
    const int a = std::min(out[2 * i], out[2 * i + 1]), b = std::max(out[2 * i], out[2 * i + 1]);
    EXPECT_LT(a, b);
    EXPECT_LT(b, 4);
    seen.insert({a, b});
  }
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(Combnumber(4, 2, out.data(), 3), 3);
  int all[3];
  EXPECT_EQ(Combnumber(3, 3, all, 1), 1);
  EXPECT_EQ(all[2], 2);
  EXPECT_EQ(Combnumber(3, 0, all, 1), 0);
  std::vector<int> big(static_cast<size_t>(GetCombMaxNum(7, 3)) * 3);
  EXPECT_EQ(Combnumber(7, 3, big.data(), 1000), 35);

  const double v[4] = {3, -4, NAN, 1};
  EXPECT_DOUBLE_EQ(maxabs(v, 4), 4.0);
  EXPECT_DOUBLE_EQ(calrms(v, 2), std::sqrt(12.5));
  EXPECT_EQ(calrms(nullptr, 3), 0.0);
  EXPECT_EQ(maxabs(v, 0), 0.0);
}

struct Filter {
  std::unique_ptr<FtrFixInfo> f{new FtrFixInfo};
  std::vector<ftrarcand> cand;
  std::vector<ftrinfo> sats;
  std::vector<int16_t> ix;
  Filter() { std::memset(f.get(), 0, sizeof(FtrFixInfo)); }
  void history(std::vector<float> probs, double fixtime) {
    cand.assign(probs.size(), ftrarcand{});
    for (size_t i = 0; i < probs.size(); ++i) cand[i].prob = probs[i];
    f->arcand = cand.data();
    f->narcand = f->narcandmax = static_cast<int32_t>(probs.size());
    f->fixsum_cnt = static_cast<int32_t>(probs.size());
    f->fixtime = at(fixtime);
  }
};

TEST(FixHistory, ClassesAndLimits) {
  SetVKTGnssUltimateStrategy();  // robust-switch limit 0.5
  Filter F;
  F.history({0.5f, 0.98f}, 0);
  // 0.98 is not above 0.98: class 1 (float 0.98 is slightly above in double, so use 0.9799).
  F.cand[1].prob = 0.97999f;
  EXPECT_DOUBLE_EQ(GetRobsutValueLmt(at(10), F.f.get()), 0.032);
  EXPECT_NEAR(GetAmbProcNoise(F.f.get(), 2.0), 0.00015 * 0.00015 * 2.0, 1e-20);
  EXPECT_DOUBLE_EQ(GetAmbProcNoise(F.f.get(), 40.0), 4e-7);
  EXPECT_EQ(GetGoToRobustInfo(at(10), F.f.get()), 1);
  EXPECT_NEAR(GetmaxXL(F.f.get()), 0.97999, 1e-6);
  EXPECT_DOUBLE_EQ(GetRobsutValueLmt(at(31), F.f.get()), 0.03);  // fix too old
  F.history({0.3f, 0.4f}, 0);
  EXPECT_DOUBLE_EQ(GetRobsutValueLmt(at(1), F.f.get()), 0.11);
  EXPECT_EQ(GetGoToRobustInfo(at(1), F.f.get()), 0);
  F.cand[0].prob = 0.99f;
  EXPECT_DOUBLE_EQ(GetRobsutValueLmt(at(1), F.f.get()), 0.03);
  F.f->fixsum_cnt = 0;  // history not in use
  EXPECT_DOUBLE_EQ(GetAmbProcNoise(F.f.get(), 2.0), 1.0);
  EXPECT_EQ(GetGoToRobustInfo(at(1), F.f.get()), 1);
  EXPECT_EQ(GetmaxXL(F.f.get()), 0.0);
}

TEST(ExcludeParams, SmallestAmbiguitiesGo) {
  Filter F;
  const int nsat = 10;
  F.sats.assign(nsat, ftrinfo{});
  F.f->ftrinfo = F.sats.data();
  F.f->nftr = nsat;
  F.f->maxind = 9 + 7 * nsat;
  F.ix.assign(static_cast<size_t>(F.f->maxind), -1);
  F.f->ix = F.ix.data();
  // States 0..4 position and clocks, then four ambiguities (slots 0..3) per satellite: 45.
  int st = 5;
  for (int u = 0; u < nsat; ++u)
    for (int k = 0; k < 4; ++k) F.ix[9 + 7 * u + k] = static_cast<int16_t>(st++);
  F.f->nx = st;
  std::vector<double> val(st);
  std::vector<uint8_t> act(st, 1);
  for (int i = 0; i < st; ++i) val[i] = 100.0 - i;  // the last states are the smallest
  EXPECT_EQ(exclueMaxNumOutParam(F.f.get(), val.data(), act.data(), 45, 1), 0);
  EXPECT_EQ(exclueMaxNumOutParam(F.f.get(), val.data(), act.data(), 40, 1), 1);
  int nact = 0;
  for (uint8_t a : act) nact += a;
  EXPECT_EQ(nact, 40);
  for (int i = st - 5; i < st; ++i) EXPECT_EQ(act[i], 0) << i;
  EXPECT_EQ(F.sats[9].ddrej[3], 1);
  EXPECT_EQ(F.sats[8].ddrej[3], 1);
  EXPECT_EQ(F.sats[8].ddrej[2], 0);
  // Fewer candidates than the excess: only the candidates go.
  std::vector<uint8_t> act2(st, 1);
  EXPECT_EQ(exclueMaxNumOutParam(F.f.get(), val.data(), act2.data(), 0, 1), 1);
  nact = 0;
  for (uint8_t a : act2) nact += a;
  EXPECT_EQ(nact, 5);
}

// Two GPS satellites and one GLONASS pair with phase and code on slot 0.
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

TEST(DdEquations, FilterCountAndInferredPosition) {
  auto dd = make_set();
  Filter F;
  F.sats.assign(1, ftrinfo{});
  F.sats[0].sat = 7;
  F.f->ftrinfo = F.sats.data();
  F.f->nftr = 1;
  EXPECT_EQ(getnymax_fd(F.f.get(), dd.get(), 1, 1), 2);
  EXPECT_EQ(getnymax_fd(F.f.get(), dd.get(), 1, 0), 1);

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

TEST(IntegrityLookup, AgeLimit) {
  NvxlibVrsIntegrity b;
  ASSERT_EQ(NvxlibVrsIntegrityMalloc(&b, 4), 0);
  b.n = 2;
  b.items[0].sat = 5;
  b.items[0].time = at(0);
  b.items[1].sat = 9;
  b.items[1].time = at(0);
  EXPECT_EQ(search_intergrity_info(at(60), 9, &b), 1);
  EXPECT_EQ(search_intergrity_info(at(61), 9, &b), -1);
  EXPECT_EQ(search_intergrity_info(at(0), 11, &b), -1);
  NvxlibVrsIntegrityFree(&b);
  EXPECT_EQ(search_intergrity_info(at(0), 5, &b), -1);
}

TEST(Rebase, KeepsTheEcefPosition) {
  litesol it{};
  it.org[0] = 0.6;
  it.org[1] = 2.0;
  it.org[2] = 30.0;
  it.enu[0] = 120.0;
  it.enu[1] = -45.0;
  it.enu[2] = 3.0;
  double before[3], d[3], o[3];
  pos2ecef(it.org, o);
  enu2ecef(it.org, it.enu, d);
  for (int i = 0; i < 3; ++i) before[i] = o[i] + d[i];
  const double npos[3] = {0.6001, 2.0002, 10.0};
  double nxyz[3], cpos[3] = {0, 0, 0}, cxyz[3];
  pos2ecef(npos, nxyz);
  pos2ecef(cpos, cxyz);
  rebaselitesol(nxyz, npos, cpos, cxyz, &it);
  EXPECT_EQ(it.org[0], 0.6001);
  EXPECT_EQ(cpos[0], 0.6);
  enu2ecef(npos, it.enu, d);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(nxyz[i] + d[i], before[i], 1e-6);
  const litesol same = it;
  rebaselitesol(nxyz, npos, cpos, cxyz, &it);
  EXPECT_EQ(it.enu[0], same.enu[0]);
}

}  // namespace
