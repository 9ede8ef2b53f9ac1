// Code update of a float filter's position states: the INS condition, the spread gate, the
// threshold passes and the position-only cross-check.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/records/strategy.h"
#include "base/records/ekf_state.h"
#include "rtk/rtd/rtd.h"
#include "tests/rtk/rtd/rtd_synth.h"

namespace {

using rtd_synth::Sat;
using rtd_synth::Scene;

// A filter with the three position states at ids 0..2 (placed after `lead` other states) and a
// diagonal position covariance.
struct Filter {
  std::unique_ptr<FtrFixInfo> ftr = std::make_unique<FtrFixInfo>();
  rtkfilterfix rtk{};
  sol s{};
  std::vector<double> x, P;
  std::vector<int16_t> ix = std::vector<int16_t>(NVX_FTR_MAXIND, -1);
  rtdtc tc{};
  int n;
  Filter(const double *pos, double var, int lead = 1) : n(3 + lead) {
    SetVKTGnssUltimateStrategy();  // the code variance model reads its factors
    x.assign(n, 0.0);
    P.assign(n * n, 0.0);
    for (int i = 0; i < lead; ++i) {
      x[i] = 7.0;
      P[i * (n + 1)] = 4.0;
      ix[19 + i] = static_cast<int16_t>(i);
    }
    for (int k = 0; k < 3; ++k) {
      x[lead + k] = pos[k];
      P[(lead + k) * (n + 1)] = var;
      ix[k] = static_cast<int16_t>(lead + k);
    }
    ftr->x = x.data();
    ftr->P = P.data();
    ftr->ix = ix.data();
    ftr->nx = n;
    rtk.ftr = ftr.get();
    rtk.sol = &s;
    s.baselen = 1000.0;
    EXPECT_EQ(rtdtc_init_byrtkfilterfix(&tc, &rtk), 1);
  }
  const double *pos() const { return x.data() + ix[0]; }
};

struct Ins {
  nvxlib_ekf_state *ekf = nvxlib_ekf_state_create(3, 3);
  Ins() {
    ekf->valid = 1;
    ekf->aid_flags = NVX_EKF_AID_RTD;
  }
  ~Ins() { nvxlib_ekf_state_release(ekf); }
};

std::vector<Sat> small_noise(int n) {
  std::vector<Sat> s = rtd_synth::ring(1, n, 0.0);
  for (int i = 0; i < n; ++i) s[i].err = 0.1 + 0.01 * i;  // |DD residuals| 0.1 .. 0.2 m
  s[0].err = 0.0;
  return s;
}

// The update of a filter at x0 (position variance var) from the set of `with` equals the one
// from the same set without satellite entry `drop`.
void expect_update_without(const std::vector<Sat> &with, int drop, const double *x0, double var) {
  Scene sc;
  std::vector<Sat> without = with;
  without.erase(without.begin() + drop);
  ddobs d1, d2;
  sc.form(with, sc.rr, d1);
  sc.form(without, sc.rr, d2);
  Filter f1(x0, var), f2(x0, var);
  Ins ins;
  ASSERT_EQ(rtdtc_prc(&f1.tc, &d1, ins.ekf), 0);
  ASSERT_EQ(rtdtc_prc(&f2.tc, &d2, ins.ekf), 0);
  ASSERT_EQ(f1.tc.updated, 1);
  ASSERT_EQ(f2.tc.updated, 1);
  for (int i = 0; i < f1.n; ++i) EXPECT_NEAR(f1.x[i], f2.x[i], 1e-6) << i;
  for (int i = 0; i < f1.n * f1.n; ++i) EXPECT_NEAR(f1.P[i], f2.P[i], 1e-9) << i;
}

TEST(RtdFilter, InsConditionDecides) {
  Scene sc;
  const double off[3] = {2.0, -1.0, 1.5};
  double x0[3];
  sc.offset(off, x0);
  ddobs dd;
  sc.form(small_noise(12), sc.rr, dd);
  Filter f(x0, 4.0);
  Ins ins;
  ins.ekf->aid_flags = NVX_EKF_AID_POS;  // no RTD bit
  EXPECT_EQ(rtdtc_prc(&f.tc, &dd, ins.ekf), -1);
  EXPECT_EQ(rtdtc_prc(&f.tc, &dd, nullptr), -1);
  EXPECT_EQ(f.tc.updated, 0);
  EXPECT_EQ(timediff(f.tc.time, dd.time), 0.0);
  ins.ekf->aid_flags = NVX_EKF_AID_RTD;
  const double rr0[3] = {dd.rr[0], dd.rr[1], dd.rr[2]};
  EXPECT_EQ(rtdtc_prc(&f.tc, &dd, ins.ekf), 0);
  EXPECT_EQ(f.tc.updated, 1);
  EXPECT_LT(sc.error(f.pos()), 0.5);
  EXPECT_DOUBLE_EQ(f.x[0], 7.0);  // a state without correlation keeps its value
  EXPECT_LT(f.P[f.ix[0] * (f.n + 1)], 4.0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(dd.rr[k], rr0[k], 1e-9);  // the set's position comes back
}

TEST(RtdFilter, TightFilterNeedsMoreThanNineRows) {
  Scene sc;
  double x0[3];
  const double off[3] = {0.3, 0.2, -0.2};
  sc.offset(off, x0);
  for (const int nsat : {9, 11}) {
    ddobs dd;
    sc.form(small_noise(nsat), sc.rr, dd);
    Filter f(x0, 0.03);  // spread 0.3 m
    Ins ins;
    EXPECT_EQ(rtdtc_prc(&f.tc, &dd, ins.ekf), 0);
    EXPECT_EQ(f.tc.updated, nsat - 1 > 9 ? 1 : 0) << nsat;
  }
}

// The update with one 5 m row equals the update without that satellite: the second pass's
// threshold of 0.9 m drops it, and the third pass keeps the count.
TEST(RtdFilter, ThresholdPassDropsTheBlunder) {
  Scene sc;
  double x0[3];
  const double off[3] = {1.0, 1.0, 1.0};
  sc.offset(off, x0);
  std::vector<Sat> with = small_noise(12);
  with[5].err = 5.0;
  expect_update_without(with, 5, x0, 4.0);
}

// Residuals that no position explains: the filter solve succeeds, the cross-check's RMS above
// 1.5 m rejects it; the same pattern at a quarter of the size passes.
TEST(RtdFilter, InconsistentResidualsFailTheCrossCheck) {
  Scene sc;
  for (const double scale : {1.0, 0.25}) {
    ddobs dd;
    std::vector<Sat> sats = rtd_synth::ring(1, 12, 0.0);
    for (int i = 1; i < 12; ++i) sats[i].err = scale * (i % 2 ? 2.6 : -2.6) * (1.0 + 0.05 * i);
    sc.form(sats, sc.rr, dd);
    Filter f(sc.rr, 100.0);  // loose enough that no row's innovation stands out
    Ins ins;
    EXPECT_EQ(rtdtc_prc(&f.tc, &dd, ins.ekf), 0);
    EXPECT_EQ(f.tc.updated, scale < 1.0 ? 1 : 0) << scale;
    if (scale == 1.0) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(f.pos()[k], sc.rr[k]);
      EXPECT_EQ(f.P[f.ix[0] * (f.n + 1)], 100.0);
    }
  }
}

// Fourth smallest |residual| above 0.6 m: the innovation test lowers the threshold just below
// the one row that stands out (|z| > 2) and only inflates the others, whose inflation the next
// pass drops again; the update equals the one without that satellite.
TEST(RtdFilter, InnovationTestDropsTheOutstandingRow) {
  Scene sc;
  std::vector<Sat> with = rtd_synth::ring(1, 12, 0.0);
  for (int i = 1; i < 12; ++i) with[i].err = (i % 2 ? 0.7 : -0.75) + 0.01 * i;
  with[6].err = 6.0;
  expect_update_without(with, 6, sc.rr, 0.01);
}

TEST(RtdFilter, CmpdoubleOrdersAscending) {
  std::vector<double> a = {3.0, -1.0, 2.5, -1.0, 0.0};
  qsort(a.data(), a.size(), sizeof(double), cmpdouble);
  EXPECT_EQ(a, (std::vector<double>{-1.0, -1.0, 0.0, 2.5, 3.0}));
}

}  // namespace
