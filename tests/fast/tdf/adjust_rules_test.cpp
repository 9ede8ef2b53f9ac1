// Rules of the epoch-difference adjustment records, orderings, scoring, slip vote and result
// choice, checked on small hand-made cases whose outcome is worked out in the comments.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "base/models/coords.h"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "fast/tdf/adjust_quality.h"
#include "fast/tdf/adjust_records.h"
#include "fast/tdf/dd_equations.h"
#include "fast/tdf/epoch_diff.h"
#include "fast/tdf/mixed_refs.hpp"
#include "fast/tdf/slip_sums.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/refsat.h"
#include "tests/fast/tdf/tdf_synth.h"
#include "base/records/ftrinfo_roles.hpp"

namespace {

struct Element {
  tdf_cmnsolve_element e{};
  explicit Element(int eqs = 20, int refs = 40, int results = 4) {
    EXPECT_EQ(init_tdf_cmnsolve_element(&e, eqs, refs, results, 3), 1);
  }
  ~Element() { end_tdf_cmnsolve_element(&e); }
  void set_y(const std::vector<double> &y) {
    e.eq.n = static_cast<int>(y.size());
    for (size_t i = 0; i < y.size(); ++i) {
      e.eq.y[i] = y[i];
      e.eq.info[i].sat = static_cast<uint8_t>(i + 1);
      e.eq.info[i].satref = 60;
    }
  }
};

TEST(AdjustRecords, LifeCycleAndRefusals) {
  eqcmn s{};
  EXPECT_EQ(init_eqcmn(&s, 0, 3), 0);
  EXPECT_EQ(init_eqcmn(&s, 5, 2), 0);
  EXPECT_EQ(init_eqcmn(nullptr, 5, 3), 0);
  ASSERT_EQ(init_eqcmn(&s, 5, 3), 1);
  EXPECT_EQ(s.capacity, 5);
  eqcmn d{};
  ASSERT_EQ(init_eqcmn(&d, 2, 3), 1);
  d.n = 0;
  EXPECT_EQ(copy_eqcmn(&s, &d), 0);  // empty source
  EXPECT_EQ(d.n, 0);
  s.n = 3;
  EXPECT_EQ(copy_eqcmn(&s, &d), 0);  // larger than the destination
  s.n = 2;
  s.y[1] = 4.5;
  s.A[5] = -1.0;
  EXPECT_EQ(copy_eqcmn(&s, &d), 1);
  EXPECT_EQ(d.n, 2);
  EXPECT_EQ(d.y[1], 4.5);
  EXPECT_EQ(d.A[5], -1.0);
  EXPECT_EQ(reset_eqcmn(&d, 3), 1);
  EXPECT_EQ(d.n, 0);
  EXPECT_EQ(d.y[1], 0.0);
  EXPECT_EQ(end_eqcmn(&s), 1);
  EXPECT_EQ(end_eqcmn(&d), 1);
  EXPECT_EQ(end_eqcmn(nullptr), 0);

  mix_refindex_list l{};
  EXPECT_EQ(init_mix_refindex_list(&l, 0), 0);
  ASSERT_EQ(init_mix_refindex_list(&l, 3), 1);
  EXPECT_EQ(l.item[2].idx, -1);
  EXPECT_EQ(l.item[2].f[4], -1);
  EXPECT_EQ(end_mix_refindex_list(&l), 1);
  adj_result_list r{};
  EXPECT_EQ(init_adj_result_list(&r, 0), 0);
  ASSERT_EQ(init_adj_result_list(&r, 11), 1);
  EXPECT_EQ(r.capacity, 11);
  EXPECT_EQ(end_adj_result_list(&r), 1);
  EXPECT_EQ(r.capacity, 0);

  // The fast processor's element: 200 equations, 71 references, 11 results.
  tdf_cmnsolve_element e{};
  EXPECT_EQ(init_tdf_cmnsolve_element(nullptr, 200, 71, 11, 3), 0);
  ASSERT_EQ(init_tdf_cmnsolve_element(&e, 200, 71, 11, 3), 1);
  EXPECT_EQ(e.eq.capacity, 200);
  EXPECT_EQ(e.eq2.capacity, 200);
  EXPECT_EQ(e.mid.capacity, 200);
  EXPECT_EQ(e.ref.count, 71);
  EXPECT_EQ(e.results.capacity, 11);
  EXPECT_EQ(end_tdf_cmnsolve_element(&e), 1);
  EXPECT_EQ(e.results.capacity, 0);
  EXPECT_EQ(end_tdf_cmnsolve_element(nullptr), 0);
}

TEST(AdjustRecords, OptionsCountsAndBorrowOrder) {
  SetVKTGnssUltimateStrategy();
  diff_opt o{};
  const uint8_t cap = 30;
  get_diff_opt(1, 0, &o, &cap);
  EXPECT_EQ(o.rms_gate, 0.1);
  EXPECT_EQ(o.trace_gate, 0.2);
  EXPECT_NEAR(o.rms_thres, 0.006, 1e-9);
  EXPECT_EQ(o.misc_gate, 30.0);
  EXPECT_EQ(o.cap, 30);
  EXPECT_EQ(o.hascap, 1);
  get_diff_opt(1, 1, &o, nullptr);
  EXPECT_EQ(o.rms_gate, 0.5);
  EXPECT_EQ(o.rms_thres, 0.1);
  EXPECT_EQ(o.hascap, 0);
  get_diff_opt(0, 0, &o, nullptr);
  EXPECT_EQ(o.trace_gate, 100.0);
  EXPECT_EQ(o.misc_gate, 100.0);
  EXPECT_EQ(o.c3, 0.0);

  Element el;
  el.set_y({0, 0, 0});
  el.e.eq.info[1].sat = 1;  // satellite 1 on two frequencies counts once
  EXPECT_EQ(geteqcmn_ns(&el.e.eq), 2);

  int order[4] = {9, 9, 9, 9};
  get_mixrefsat_sys_iter(NVX_SYS_QZS, order);
  get_mixrefsat_sys_iter(NVX_SYS_SBS, order);
  EXPECT_EQ(order[0], 9);
  get_mixrefsat_sys_iter(NVX_SYS_GPS, order);
  EXPECT_EQ(order[0], NVX_SYS_GAL);
  EXPECT_EQ(order[3], NVX_SYS_GPS);
  get_mixrefsat_sys_iter(NVX_SYS_CMP, order);
  EXPECT_EQ(order[1], NVX_SYS_GAL);

  EXPECT_EQ(GetTdfWgtType(0), 1);
  EXPECT_EQ(GetTdfWgtType(3), 0);
  EXPECT_EQ(GetTdfWgtType(7), 0);
  EXPECT_EQ(GetTdfWgtType(-1), 0);
}

// Levels and spreads of (0.01, 0.02, 0.01, 0.015, 3.0): the fifth spreads 2.986 against a
// level of 0.014 and goes; the next spreads 0.749 against 0.759 and stays.
TEST(AdjustRecords, MeanDeviationScreen) {
  Element el;
  el.set_y({0.01, 0.02, 0.01, 0.015, 3.0});
  for (int i = 0; i < 5; ++i) el.e.mid.excl[i] = 0;
  const int32_t *order = robsut_adj_res_ave(&el.e, &el.e.mid);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order[0], 4);
  const int want[5] = {0, 0, 0, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(el.e.mid.excl[i], want[i]) << i;
  EXPECT_EQ(getLeftEqAfterRobust(&el.e, order, &el.e.mid, &el.e.eq2), 4);
  for (int i = 0; i < 4; ++i) EXPECT_LT(el.e.eq2.y[i], 0.1);
  // Nothing stands out: no order.
  el.set_y({0.01, 0.02, 0.01, 0.015, 0.012});
  for (int i = 0; i < 5; ++i) el.e.mid.excl[i] = 0;
  EXPECT_EQ(robsut_adj_res_ave(&el.e, &el.e.mid), nullptr);
  el.set_y({0.01, 0.02, 0.01, 5.0});
  EXPECT_EQ(robsut_adj_res_ave(&el.e, &el.e.mid), nullptr);  // four equations are not screened
}

TEST(AdjustRecords, RobustRules) {
  Element el(30);
  adj_miditerinfo &mid = el.e.mid;
  int32_t order[30];
  for (int i = 0; i < 30; ++i) order[i] = 29 - i;
  auto excluded = [&](int n, int R, int rule) {
    for (int i = 0; i < 30; ++i) mid.excl[i] = 0;
    robust_eq_cmn(&mid, order + (30 - n), nullptr, n, R, static_cast<uint8_t>(rule));
    int k = 0;
    for (int i = 0; i < 30; ++i) k += mid.excl[i];
    return k;
  };
  struct Case {
    int n, R, rule, k;
  } cases[] = {
      {18, 2, 3, 6},   // 16 <= n < 20: n - 12
      {22, 2, 3, 11},  // n >= 20: n / 2
      {12, 2, 3, 2},   // n - 10
      {10, 2, 3, 2},   // n - 10 + 2
      {12, 1, 3, 4},   // as rule 2 with R = 1: n - 8
      {8, 1, 2, 2},    // n - 8 + 2
      {12, 0, 2, 7},   // n - 5
      {12, 3, 3, 1},   // R > 2: the worst
      {5, 0, 3, 1},    // n < 6: the worst
      {12, 0, 1, 7},   // rule 1, last iteration: n - 5
      {12, 2, 1, 1},
      {12, 0, 0, 1},
      {12, 0, 9, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(excluded(c.n, c.R, c.rule), c.k) << c.n << " " << c.R << " " << c.rule;
  // The worst are the first of the order.
  excluded(18, 2, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mid.excl[17 - i], 1);  // order + 12 starts at 17
  // Rule 4: every value beyond 0.045.
  double y[30] = {0};
  y[3] = 0.05;
  y[7] = -0.2;
  y[8] = 0.045;
  for (int i = 0; i < 30; ++i) mid.excl[i] = 0;
  robust_eq_cmn(&mid, order, y, 30, 5, 4);
  int k = 0;
  for (int i = 0; i < 30; ++i) k += mid.excl[i];
  EXPECT_EQ(k, 2);
  EXPECT_EQ(mid.excl[3] + mid.excl[7], 2);
}

// The cap keeps the equations with the largest elevation sums.
TEST(AdjustRecords, CapKeepsHighElevations) {
  Element el;
  el.set_y({1, 2, 3, 4, 5, 6});
  const float el_deg[6] = {10, 70, 20, 60, 50, 30};
  for (int i = 0; i < 6; ++i) el.e.eq.info[i].el = el.e.eq.info[i].elref = el_deg[i] * static_cast<float>(M_PI / 180);
  diff_opt o{};
  const uint8_t cap = 4;
  get_diff_opt(1, 0, &o, &cap);
  selpartin_eq_st(&o, &el.e, &el.e.eq2, &el.e.mid);
  ASSERT_EQ(el.e.eq.n, 4);
  std::vector<double> kept(el.e.eq.y, el.e.eq.y + 4);
  EXPECT_EQ(kept, (std::vector<double>{6, 5, 4, 2}));  // smallest sum first among the kept
}

TEST(AdjustRecords, CrossReferencesAndOrdering) {
  eqcmn_info info[4] = {};
  info[0].sat = 3, info[0].satref = 5;
  info[1].sat = 7, info[1].satref = 5;
  info[2].sat = 5, info[2].satref = 3;
  info[3].sat = 9, info[3].satref = 7;
  EXPECT_EQ(GetCrossReferenceSatelliteCount(info, 4), 1);
  // Without a robust buffer the order is by |residual|, largest first.
  Element el;
  el.set_y({0, 0, 0, 0, 0});
  const double res[5] = {0.01, -0.3, 0.02, 0.2, -0.05};
  memcpy(el.e.mid.res, res, sizeof res);
  const int32_t *o = getdsdindex_adj_res(&el.e, &el.e.mid, nullptr);
  ASSERT_NE(o, nullptr);
  const int want[5] = {1, 3, 4, 2, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(o[i], want[i]);
}

// Score ladder: deviations (0.04, 0.06, 0.05) from the linear model fail the first row (0.06 >
// 0.05) and fit the second (0.1, 0.1, 0.2): model score 0.9; with residual rate 0 the base is 1.
TEST(AdjustScoring, MotionModelLadder) {
  SetVKTGnssUltimateStrategy();
  diff_opt o{};
  get_diff_opt(1, 0, &o, nullptr);
  const tdf_synth::Sky &k = tdf_synth::sky();
  DiffMovModel m{};
  ecef2pos(k.rr0, m.pos);
  DiffMovModelItem &lin = m.model[2];
  lin.stride = 1;
  lin.c[0] = 0.5, lin.c[1] = -0.2, lin.c[2] = 0.05;  // m/s east, north, up
  for (int a = 0; a < 3; ++a) {
    lin.tfit[a] = k.t0;
    lin.valid[a] = 1;
  }
  adj_result_list l{};
  ASSERT_EQ(init_adj_result_list(&l, 4), 1);
  l.count = 1;
  ddtdf &b = l.res[0].tail;
  b.tt = 2.0;
  b.rms = 0.002;
  b.trace = 0.0001;
  b.ns = 12;
  b.dop = 1.5;
  const double enu[3] = {1.0 + 0.04, -0.4 + 0.06, 0.1 - 0.05};
  enu2ecef(m.pos, enu, b.dx);
  b.speed = 0.5;
  l.res[0].resrate = 0.0;
  EXPECT_EQ(getbest_prob_index(k.t0, &o, &l, &m, 1, 1), 0);
  EXPECT_NEAR(b.score, 0.9 + 1.0, 1e-9);
  EXPECT_EQ(b.codes[0], 3);  // linear model, type 2
  EXPECT_NEAR(b.dev[0], sqrt(0.04 * 0.04 + 0.06 * 0.06 + 0.05 * 0.05), 1e-6);
  // Too old a fit makes the model unusable: the base score alone.
  for (int a = 0; a < 3; ++a) lin.tfit[a] = timeadd(k.t0, -601.0);
  EXPECT_EQ(getbest_prob_index(k.t0, &o, &l, &m, 1, 1), 0);
  EXPECT_NEAR(b.score, 1.0, 1e-9);
  EXPECT_EQ(b.codes[0], 0);
  // Simple scoring: 2 - (0.002 / 0.1 + 0.0001 / 0.2).
  EXPECT_EQ(getbest_prob_index(k.t0, &o, &l, &m, 0, 1), 0);
  EXPECT_NEAR(b.score, 2.0 - 0.02 - 0.0005, 1e-12);
  // Every result over the RMS gate: none.
  b.rms = 0.11;
  EXPECT_EQ(getbest_prob_index(k.t0, &o, &l, &m, 1, 1), -1);
  EXPECT_EQ(getbest_prob_index(k.t0, &o, &l, nullptr, 0, 1), -1);
  l.count = 0;
  EXPECT_EQ(getbest_prob_index(k.t0, &o, &l, &m, 1, 1), -1);
  end_adj_result_list(&l);
}

// A result with residual rate r (10 satellites, interval 0) scores 1 - r without models.
struct Choice {
  std::unique_ptr<ddobs> cur{new ddobs()}, dat{new ddobs()};
  adj_result_list l{};
  diff_opt o{};
  Choice() {
    SetVKTGnssUltimateStrategy();
    get_diff_opt(1, 0, &o, nullptr);
    init_adj_result_list(&l, 11);
  }
  ~Choice() { end_adj_result_list(&l); }
  adj_result &add(double rate, double rms, double dx0) {
    adj_result &r = l.res[l.count++];
    memset(&r, 0, sizeof r);
    r.resrate = rate;
    r.tail.rms = rms;
    r.tail.ns = 10;
    r.tail.dop = 1.0;
    r.tail.dx[0] = dx0;
    return r;
  }
  int stat() { return selbestadj_result_dd(cur.get(), dat.get(), &o, &l, nullptr, 1) >= 0 ? cur->tdf.stat : -1; }
};

TEST(AdjustScoring, AcceptanceThreshold) {
  Choice a;
  a.add(0.4, 0.001, 0.0);  // score 0.6: suspect
  EXPECT_EQ(a.stat(), 2);
  EXPECT_EQ(a.cur->tdfok, 0);
  Choice b;
  b.add(0.39, 0.001, 0.0);  // score 0.61: accepted
  EXPECT_EQ(b.stat(), 1);
  EXPECT_EQ(b.cur->tdfok, 1);
  Choice c;
  c.add(0.1, 0.001, 0.0);
  EXPECT_EQ(selbestadj_result_dd(c.cur.get(), c.dat.get(), &c.o, &c.l, nullptr, 0), 0);
  EXPECT_EQ(c.cur->tdf.stat, 4);  // unscored
}

// RMS 0.05 and rate 0.25 above their limits: with two results there is no median, so the
// chosen one becomes suspect; with three it stays accepted when it sits near their median.
TEST(AdjustScoring, MedianCheck) {
  Choice a;
  a.add(0.25, 0.05, 0.0);
  a.add(0.5, 0.05, 0.5);
  EXPECT_EQ(a.stat(), 2);
  double mid[3];
  EXPECT_EQ(getMid_result(&a.l, mid), 0);
  Choice b;
  b.add(0.25, 0.05, 0.0);
  b.add(0.5, 0.05, 0.1);
  b.add(0.5, 0.05, 0.05);
  EXPECT_EQ(b.stat(), 1);
  ASSERT_EQ(getMid_result(&b.l, mid), 1);
  EXPECT_NEAR(mid[0], 0.05, 1e-12);
  b.add(0.5, 0.05, 0.3);
  ASSERT_EQ(getMid_result(&b.l, mid), 1);
  EXPECT_NEAR(mid[0], 0.075, 1e-12);  // even count: mean of the middle two
}

TEST(AdjustQuality, RatesAndVote) {
  SetVKTGnssUltimateStrategy();
  // 0.7 cycles without slip flags counts towards both fractions (|y| > 0.2, f = 0.3).
  Element el;
  el.set_y({0.7, 0.05, -0.1, 0.02});
  tdf_rateblk r{};
  const nvxlib_time t{1700000000, 0.0};
  EXPECT_EQ(getabrate_dd(t, &el.e.eq, nullptr, 0, &r), 1);
  EXPECT_NEAR(r.resrate, 0.25, 1e-7);
  EXPECT_NEAR(r.fracrate, 0.25, 1e-7);
  // A slipped equation counts by its fractional part only.
  el.e.eq.info[0].slip = 1;
  el.e.eq.y[0] = 3.02;
  getabrate_dd(t, &el.e.eq, nullptr, 0, &r);
  EXPECT_NEAR(r.resrate, 0.0, 1e-7);
  el.e.eq.n = 0;
  r.resrate = 0.5;
  EXPECT_EQ(getabrate_dd(t, &el.e.eq, nullptr, 0, &r), 0);
  EXPECT_EQ(r.resrate, 0.5);  // untouched

  EXPECT_EQ(getslipinfo_adv(0.25, 0.1), 1.0);
  EXPECT_NEAR(getslipinfo_adv(0.25, 0.375), 0.5, 1e-12);
  EXPECT_EQ(getslipinfo_adv(0.25, 0.6), 0.0);
  EXPECT_EQ(chSlipStat_adv(1, 3, 9), 1);  // (9 - 3) / 3 = 2 > 1.8, margin 6
  EXPECT_EQ(chSlipStat_adv(1, 4, 9), 0);  // 1.25
  EXPECT_EQ(chSlipStat_adv(0, 9, 3), 1);
  EXPECT_EQ(chSlipStat_adv(1, 0, 2), 0);  // margin below 3
  EXPECT_EQ(chSlipStat_adv(1, 0, 3), 1);
  EXPECT_EQ(getslipmatchstat_adv(10, 7), 0);
  EXPECT_EQ(getslipmatchstat_adv(10, 6), 1);
  EXPECT_EQ(getslipmatchstat_adv(0, 0), 1);
}

// Integer consistency among high-SNR, long-locked equations.
TEST(AdjustQuality, HighSnrIntegerPairs) {
  Element el;
  el.set_y({1.02, 0.01, -0.98, 0.4});
  for (int i = 0; i < 4; ++i) {
    el.e.eq.info[i].lock = 20;
    el.e.eq.info[i].snr = 47;
  }
  tdf_rateblk r{};
  analysis_highSNR_res_info(&el.e.eq, &r);
  // Six pairs; those with the fourth equation are 0.6, 0.39 and 1.38 cycles apart.
  EXPECT_EQ(r.nint, 3);
  EXPECT_NEAR(r.fint, 0.5, 1e-12);
}

// SNR ladder: 9 satellites pass level 0 (44/41 dB-Hz) and 12 only level 1 (42/39): level 0
// has 9 (< 10), level 1 all 21, which is chosen.
TEST(PairMarks, SnrLadderAndModes) {
  const double zero[3] = {0, 0, 0};
  tdf_synth::Pair p(zero, 1.0, 1, 0.0, 21);
  ASSERT_EQ(p.cur->n, 21);
  for (int i = 0; i < 21; ++i)
    for (int f = 0; f < 2; ++f) {
      p.cur->sd[i].snrr[f] = i < 9 ? 44 : 42;
      p.datum->sd[i].snrr[f] = i < 9 ? 41 : 39;
    }
  Element el(60, 40, 4);
  uint16_t mask = 0;
  EXPECT_EQ(selmixrefsat_dd(p.cur.get(), p.datum.get(), &el.e.ref, 0, TDF_MODE_LADDER, &mask), 1);
  EXPECT_EQ(mask, 0x0004);
  EXPECT_EQ(p.cur->sd[0].pmark[0], 0x1000 | 0x07FE);  // levels 0..9
  EXPECT_EQ(p.cur->sd[10].pmark[0], 0x1000 | 0x07FC);
  // A slipped slot is left out of the ladder but kept in check mode.
  p.cur->sd[3].slip[1] = 1;
  selmixrefsat_dd(p.cur.get(), p.datum.get(), &el.e.ref, 0, TDF_MODE_LADDER, &mask);
  EXPECT_EQ(p.cur->sd[3].pmark[1], 0);
  selmixrefsat_dd(p.cur.get(), p.datum.get(), &el.e.ref, 0, TDF_MARK_CHECK, &mask);
  EXPECT_EQ(p.cur->sd[3].pmark[1], TDF_MARK_CHECK);
  EXPECT_EQ(p.cur->sd[3].pmark[0], TDF_MARK_CHECK | TDF_MARK_REF);
  selmixrefsat_dd(p.cur.get(), p.datum.get(), &el.e.ref, 0, TDF_MARK_ALL, &mask);
  EXPECT_EQ(p.cur->sd[3].pmark[1], 0x5000);

  // Four satellites at every level: too few.
  tdf_synth::Pair q(zero, 1.0, 1, 0.0, 4);
  EXPECT_EQ(selmixrefsat_dd(q.cur.get(), q.datum.get(), &el.e.ref, 0, TDF_MODE_LADDER, &mask), 0);
}

// The ladder levels of a pair against the level loop written out: level k is reached when the
// current SNR is at least 44 - 2k and the datum SNR at least 41 - 2k, for every SNR byte.
TEST(PairMarks, LadderLevelsMatchTheLevelLoop) {
  for (int sc = 0; sc < 256; ++sc)
    for (int sd = 0; sd < 256; ++sd) {
      uint16_t plain = 0;
      for (int k = 0; k < 9; ++k)
        if (sc >= 44 - 2 * k && sd >= 41 - 2 * k) plain |= static_cast<uint16_t>(0x0002 << k);
      ASSERT_EQ(orbilink::tdf::ladder_marks(sc, sd), plain) << sc << " " << sd;
    }
}

// The reference switch of selrefsat_adv against its score written out as the plain count: for
// each usable frequency of an entry (slot present, phase bit, no slip), every other entry of
// its system with that phase bit; the best score (the higher entry on a tie) replaces the
// reference when it gains at least 3 and more than 30 % over the reference's score.
TEST(PairMarks, ReferenceSwitchMatchesThePlainScore) {
  const double zero[3] = {0, 0, 0};
  int switched_sets = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    tdf_synth::Pair p(zero, 1.0, seed, 0.0015, 24);
    ddobs &c = *p.cur;
    tdf_synth::Noise rnd{seed * 7919u};
    for (int i = 0; i < c.n; ++i)
      for (int f = 0; f < 2; ++f) {
        if (rnd(1.0) > 0.3) c.sd[i].flags = static_cast<uint16_t>(c.sd[i].flags & ~(1u << f));
        if (rnd(1.0) > 0.6) c.sd[i].slip[f] = 1;
      }
    // A datum without one satellite leaves that entry out of the scores.
    p.datum->sd[3].sat = 200;
    std::unique_ptr<ddobs> want(new ddobs(c));
    int want_ret = 0;
    for (int g = 0; g < NVX_DD_NGROUP; ++g) {
      ddobs &w = *want;
      const int sys = orbilink::filter::group_sys(g), ref = orbilink::filter::ref_of(w, g);
      if (ref < 0) continue;
      int score[NVX_DD_MAXSAT] = {0}, best = -1;
      for (int i = 0; i < w.n; ++i) {
        const sdobs &e = w.sd[i];
        if (e.sys != sys || orbilink::filter::dd_entry_of(*p.datum, e.sat) < 0) continue;
        for (int f = 0; f < 5; ++f) {
          const int k = orbilink::filter::fidx(e, f);
          if (k < 0 || !((e.flags >> f) & 1u) || e.slip[k]) continue;
          for (int j = 0; j < w.n; ++j)
            if (j != i && w.sd[j].sys == sys && ((w.sd[j].flags >> f) & 1u)) ++score[i];
        }
        if (best < 0 || score[i] > score[best] || (score[i] == score[best] && e.elr > w.sd[best].elr)) best = i;
      }
      if (best < 0 || best == ref) continue;
      const int gain = score[best] - score[ref];
      const double ratio = score[ref] < 1 ? 1.0 : static_cast<double>(gain) / score[ref];
      if (gain >= 3 && ratio > 0.3) want_ret |= chddobsrefsat(&w, g, sys, best);
    }
    EXPECT_EQ(selrefsat_adv(&c, p.datum.get()), want_ret ? 1 : 0) << seed;
    for (int g = 0; g < NVX_DD_NGROUP; ++g) EXPECT_EQ(c.refidx[g], want->refidx[g]) << seed << " " << g;
    switched_sets += want_ret ? 1 : 0;
  }
  // The cases switch some references and keep others.
  EXPECT_GT(switched_sets, 0);
  EXPECT_LT(switched_sets, 40);
}

// References: each system's top candidates chain to the next, the last borrows, in the
// order Galileo, BeiDou, GLONASS, GPS for a GPS satellite.
TEST(PairMarks, MixedReferencesAndBorrowing) {
  SetVKTGnssUltimateStrategy();
  const double zero[3] = {0, 0, 0};
  tdf_synth::Pair p(zero, 1.0, 1, 0.0, 20);
  Element el(60, 40, 4);
  uint16_t mask = 0;
  ASSERT_EQ(selmixrefsat_dd(p.cur.get(), p.datum.get(), &el.e.ref, 0, TDF_MODE_LADDER, &mask), 1);
  const ddobs &d = *p.cur;
  int borrowed = 0;
  for (int i = 0; i < d.n; ++i) {
    const mix_refindex &it = el.e.ref.item[i];
    if (d.sd[i].sys != NVX_SYS_GPS || it.idx < 0 || d.sd[it.idx].sys == NVX_SYS_GPS) continue;
    ++borrowed;
    EXPECT_EQ(d.sd[it.idx].sys == NVX_SYS_GAL || d.sd[it.idx].sys == NVX_SYS_CMP, true);
    // It is the item of the first Galileo entry whose reference is far enough away.
    int lender = -1;
    for (int j = 0; j < d.n && lender < 0; ++j) {
      const mix_refindex &o = el.e.ref.item[j];
      if (j == i || d.sd[j].sys != NVX_SYS_GAL || o.idx < 0 || o.idx == i) continue;
      const double *a = d.sd[o.idx].e, *b = d.sd[i].e;
      const double dist = sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      if (dist >= 0.2) lender = j;
    }
    ASSERT_GE(lender, 0);
    EXPECT_EQ(it.idx, el.e.ref.item[lender].idx);
  }
  EXPECT_EQ(borrowed, 1);  // the last GPS top candidate
  // Every equation uses one frequency per satellite and references a satellite of the set.
  diff_opt o{};
  get_diff_opt(1, 0, &o, nullptr);
  ASSERT_EQ(formeq_cmn_dd(&o, &p.status.l, p.cur.get(), p.datum.get(), &el.e.ref, &el.e.eq, mask, 1, 0, 0, 1,
                          nullptr, nullptr, 0),
            1);
  EXPECT_EQ(geteqcmn_ns(&el.e.eq), el.e.eq.n);
  // Without the per-satellite switch both frequencies come; a skipped satellite does not.
  el.e.eq.n = 0;
  const int skip[1] = {d.sd[0].sat};
  formeq_cmn_dd(&o, &p.status.l, p.cur.get(), p.datum.get(), &el.e.ref, &el.e.eq, mask, 0, 0, 0, 1, nullptr, skip, 1);
  int n0 = 0;
  for (int i = 0; i < el.e.eq.n; ++i) n0 += el.e.eq.info[i].sat == skip[0];
  EXPECT_EQ(n0, 0);
  EXPECT_GT(el.e.eq.n, geteqcmn_ns(&el.e.eq));
}

// The rows formed without weights are the rows formed with them, weights aside; the weights
// formed are sin^2 of the pair's mean elevation.
TEST(PairMarks, RowsWithoutWeightsMatchTheFullRows) {
  SetVKTGnssUltimateStrategy();
  const double zero[3] = {0, 0, 0}, x[3] = {0.012, -0.034, 0.021};
  struct Case {
    uint16_t mode;
    uint8_t persat, tocycles, subtract;
    const double *x;
  } cases[] = {
      {TDF_MODE_LADDER, 1, 0, 0, nullptr},
      {TDF_MARK_CHECK, 0, 1, 1, zero},
      {TDF_MARK_CHECK, 0, 1, 1, x},
      {TDF_MARK_ALL, 0, 0, 1, x},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    tdf_synth::Pair p(zero, 1.0, 1, 0.0, 20);
    Element full(60, 40, 4), bare(60, 40, 4);
    uint16_t mask = 0;
    selmixrefsat_dd(p.cur.get(), p.datum.get(), &full.e.ref, 0, c.mode, &mask);
    if (c.mode != TDF_MODE_LADDER) mask = c.mode;
    ASSERT_NE(mask, 0);
    diff_opt o{};
    get_diff_opt(1, 0, &o, nullptr);
    for (int i = 0; i < bare.e.eq.capacity; ++i) bare.e.eq.w[i] = -7.0;
    const int a = formeq_cmn_dd(&o, &p.status.l, p.cur.get(), p.datum.get(), &full.e.ref, &full.e.eq, mask, c.persat,
                                c.tocycles, c.subtract, 0, c.x, nullptr, 0);
    const int b = orbilink::tdf::form_dd_rows(&o, &p.status.l, p.cur.get(), p.datum.get(), &full.e.ref, &bare.e.eq,
                                              mask, c.persat, c.tocycles, c.subtract, 0, c.x, nullptr, 0, false);
    ASSERT_EQ(a, 1);
    EXPECT_EQ(b, a);
    const eqcmn &F = full.e.eq, &B = bare.e.eq;
    ASSERT_EQ(B.n, F.n);
    ASSERT_GT(F.n, 3);
    EXPECT_EQ(memcmp(B.A, F.A, 3 * F.n * sizeof(double)), 0);
    EXPECT_EQ(memcmp(B.y, F.y, F.n * sizeof(double)), 0);
    EXPECT_EQ(memcmp(B.info, F.info, F.n * sizeof(eqcmn_info)), 0);
    const ddobs &d = *p.cur;
    for (int i = 0; i < F.n; ++i) {
      EXPECT_EQ(B.w[i], -7.0);
      double es = -1.0, er = -1.0;
      for (int k = 0; k < d.n; ++k) {
        if (d.sd[k].sat == F.info[i].sat) es = d.sd[k].elr;
        if (d.sd[k].sat == F.info[i].satref) er = d.sd[k].elr;
      }
      ASSERT_GE(es, 0.0);
      ASSERT_GE(er, 0.0);
      const double sn = sin((es + er) / 2.0);
      EXPECT_EQ(F.w[i], sn * sn);
    }
  }
}

// Which stored slot holds a frequency is storage only: the rows of the ladder (one per
// satellite, its highest-SNR frequency) and of the check mode must be the same bytes when the
// two frequencies of some current entries and of other datum entries sit in swapped slots, so
// that a satellite, its reference and their datum entries each keep a frequency elsewhere.
// The SNRs favour the second frequency on some satellites so the ladder's choice depends on it.
TEST(PairMarks, RowsDoNotDependOnTheSlotsHoldingTheFrequencies) {
  SetVKTGnssUltimateStrategy();
  const double disp[3] = {0.3, -0.2, 0.1}, x[3] = {0.012, -0.034, 0.021};
  using tdf_synth::swap_first_slots;
  struct Case {
    uint16_t mode;
    uint8_t persat, tocycles, subtract, gate;
    const double *x;
    bool weights;
  } cases[] = {
      {TDF_MODE_LADDER, 1, 0, 0, 1, nullptr, true},
      {TDF_MARK_CHECK, 0, 1, 1, 0, x, false},
      {TDF_MARK_ALL, 1, 0, 1, 0, x, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    tdf_synth::Pair p(disp, 1.0, 3, 0.0015, 20), q(disp, 1.0, 3, 0.0015, 20);
    int swapped_cur = 0, swapped_dat = 0, favoured = 0;
    for (tdf_synth::Pair *w : {&p, &q}) {
      for (int i = 0; i < w->cur->n; ++i) {
        sdobs &s = w->cur->sd[i];
        if (s.sat % 3 == 0) {
          std::swap(s.snrr[0], s.snrr[1]);  // the second frequency the stronger
          favoured += w == &p;
        }
        if (w == &q && s.sat % 2 == 1) {
          swap_first_slots(s);
          ++swapped_cur;
        }
      }
      for (int i = 0; w == &q && i < w->datum->n; ++i) {
        if (w->datum->sd[i].sat % 4 == 1) {
          swap_first_slots(w->datum->sd[i]);
          ++swapped_dat;
        }
      }
    }
    ASSERT_GT(swapped_cur, 2);
    ASSERT_GT(swapped_dat, 2);
    ASSERT_GT(favoured, 2);
    diff_opt o{};
    get_diff_opt(1, 0, &o, nullptr);
    Element a(60, 40, 4), b(60, 40, 4);
    for (Element *el : {&a, &b})
      for (int i = 0; i < el->e.eq.capacity; ++i) el->e.eq.w[i] = -7.0;
    uint16_t ma = 0, mb = 0;
    ASSERT_EQ(selmixrefsat_dd(p.cur.get(), p.datum.get(), &a.e.ref, 0, c.mode, &ma),
              selmixrefsat_dd(q.cur.get(), q.datum.get(), &b.e.ref, 0, c.mode, &mb));
    ASSERT_EQ(ma, mb);
    if (c.mode != TDF_MODE_LADDER) ma = mb = c.mode;
    const int ra = orbilink::tdf::form_dd_rows(&o, &p.status.l, p.cur.get(), p.datum.get(), &a.e.ref, &a.e.eq, ma,
                                               c.persat, c.tocycles, c.subtract, c.gate, c.x, nullptr, 0, c.weights);
    const int rb = orbilink::tdf::form_dd_rows(&o, &q.status.l, q.cur.get(), q.datum.get(), &b.e.ref, &b.e.eq, mb,
                                               c.persat, c.tocycles, c.subtract, c.gate, c.x, nullptr, 0, c.weights);
    ASSERT_EQ(ra, 1);
    EXPECT_EQ(rb, ra);
    const eqcmn &A = a.e.eq, &B = b.e.eq;
    ASSERT_EQ(B.n, A.n);
    ASSERT_GT(A.n, 3);
    EXPECT_EQ(memcmp(B.A, A.A, 3 * A.n * sizeof(double)), 0);
    EXPECT_EQ(memcmp(B.y, A.y, A.n * sizeof(double)), 0);
    EXPECT_EQ(memcmp(B.w, A.w, A.n * sizeof(double)), 0);
    EXPECT_EQ(memcmp(B.info, A.info, A.n * sizeof(eqcmn_info)), 0);
    // The ladder takes the second frequency where it is the stronger.
    int second = 0;
    for (int i = 0; i < A.n; ++i) second += A.info[i].f == 1;
    if (c.persat && c.mode == TDF_MODE_LADDER) {
      EXPECT_GT(second, 2);
    }
  }
}

TEST(SlipSums, InitslipClearsUsedSlots) {
  ftrinfo f[2];
  memset(f, 0, sizeof f);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 5; ++k) f[i].slotidx[k] = f[i].combidx[k] = -1;
  f[0].slotidx[1] = 2;
  f[0].combidx[0] = 1;
  for (int k = 0; k < 4; ++k) orbilink::filter::amb_repair_last(f[0], k) = orbilink::filter::amb_repair_frac(f[0], k) = orbilink::filter::comb_value(f[0], k) = orbilink::filter::comb_repair_frac(f[0], k) = 5.0;
  EXPECT_EQ(initslip(nullptr, 2), -1);
  EXPECT_EQ(initslip(f, 0), 0);
  EXPECT_EQ(orbilink::filter::amb_repair_last(f[0], 2), 5.0);
  EXPECT_EQ(initslip(f, 2), 0);
  EXPECT_EQ(orbilink::filter::amb_repair_last(f[0], 2), 0.0);
  EXPECT_EQ(orbilink::filter::amb_repair_frac(f[0], 2), 0.0);
  EXPECT_EQ(orbilink::filter::comb_value(f[0], 1), 0.0);
  EXPECT_EQ(orbilink::filter::comb_repair_frac(f[0], 1), 0.0);
  EXPECT_EQ(orbilink::filter::amb_repair_last(f[0], 0), 5.0);  // unused slots keep their values
  EXPECT_EQ(orbilink::filter::comb_repair_frac(f[0], 3), 5.0);
}

}  // namespace
