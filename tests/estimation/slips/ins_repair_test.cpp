// INS-aided slip repair on double differences built from satellite positions, a datum and a
// current receiver position, known ambiguities and injected slips: whole-cycle repairs of the
// float ambiguity states, flags by the fraction left, half cycles refused, preconditions; and
// the fixed-ambiguity transfer.
#include "estimation/slips/ins_repair.h"

#include <gtest/gtest.h>
#include <math.h>

#include "base/models/coords.h"
#include "estimation/filter/dd_fixture.h"
#include "estimation/filter/ftr_fixture.h"
#include "estimation/filter/refsat.h"
#include "estimation/filter/state_vector.h"
#include "base/records/ftrinfo_roles.hpp"

namespace fr = orbilink::filter;  // roles of the filter entry members

namespace {

using dd_test::make_dd;
using ftr_test::Ftr;

const double kRr0[3] = {3774089.212, -601661.616, 5089321.247};
const double kMove[3] = {1.0, 2.0, -1.0};
const double kWrong[3] = {5.0, -3.0, 2.0};  // error of the current set's own position
const int kSats[3] = {3, 7, 9};
const double kAmb[3] = {11.0, -4.0, 25.0};  // cycles

struct Scene {
  std::unique_ptr<ddobs> datum, cur;
  Ftr ftr{40, true, 3};
  nvxlib_ekf_state ekf = [] {
    nvxlib_ekf_state e{};
    e.valid = 1;
    e.ins_stat = 4;
    return e;
  }();
  double dist_before[3];

  // slips[i]: cycles added to satellite i's current phase.
  explicit Scene(const double *slips, double span = 1.0) {
    datum = make_dd({{3, 1, {0}}, {7, 1, {0}}, {9, 1, {0}}}, nvxlib_time{5000, 0.0});
    cur = make_dd({{3, 1, {0}}, {7, 1, {0}}, {9, 1, {0}}}, nvxlib_time{5000 + static_cast<int64_t>(span), span - floor(span)});
    double r1[3], rbad[3];
    for (int a = 0; a < 3; a++) {
      r1[a] = kRr0[a] + kMove[a];
      rbad[a] = r1[a] + kWrong[a];
      datum->rr[a] = kRr0[a];
      cur->rr[a] = rbad[a];
      cur->vins[a] = 10.0 + kMove[a];
      datum->vins[a] = 10.0;
    }
    datum->insok = 1;
    for (int i = 0; i < 3; i++) {
      const double rs[3] = {1.5e7 + 3e6 * i, -1.0e7 * (i - 1), 2.0e7 - 2e6 * i};
      const double base = 2.0e7 + 1e5 * i;
      double los[3];
      for (ddobs *dd : {datum.get(), cur.get()}) {
        sdobs &e = dd->sd[i];
        memcpy(e.rs, rs, sizeof rs);
        e.lam[0] = 0.19029367279836487;
        e.rr = geodist(rs, dd->rr, los);
        e.dist = e.rr - base;
      }
      const double lam = datum->sd[i].lam[0];
      datum->sd[i].L[0] = datum->sd[i].dist / lam + kAmb[i];
      cur->sd[i].L[0] = (geodist(rs, r1, los) - base) / lam + kAmb[i] + slips[i];
      dist_before[i] = cur->sd[i].dist;
      cur->sd[i].slip[0] = 1;
    }
    chddobsrefsat(datum.get(), 0, 1, 0);
    chddobsrefsat(cur.get(), 0, 1, 0);
    ftr->time = cur->time;
    for (int u = 0; u < 3; u++) {
      ftrinfo &e = ftr->ftrinfo[u];
      e.sat = static_cast<int16_t>(kSats[u]);
      e.sys = 1;
      e.slotidx[0] = 0;
      fr::amb_fix_time(e, 0) = ftr->time;
      fr::amb_fix_count(e, 0) = 5;
      EXPECT_EQ(expandx(ftr.get(), 19 + 2 + 6 * u), 0);
      ftr->x[ftr->ix[19 + 2 + 6 * u]] = 100.0 + u;
    }
  }
  double x(int u) { return ftr->x[ftr->ix[19 + 2 + 6 * u]]; }
  int run(int mode = 0) { return repairslipbyins(datum.get(), cur.get(), ftr.get(), &ekf, mode, 0, nullptr); }
};

// Satellite 7 slips by -N cycles: the predicted double-difference change is +N.
TEST(RepairSlipByIns, FractionDecidesRepairAndFlags) {
  struct Case {
    double N;
    int insstat;           // 4 fix level, 5 float level
    // Slip flags of satellite 7 and of the reference afterwards: the clean satellite 9, taken
    // after 7, clears the reference again.
    int flag_j, flag_ref;
    double added;          // cycles added to satellite 7's ambiguity state
    int fixcount;
  };
  const Case cases[] = {
      {2.1, 4, 0, 0, 2.0, 5},   {-3.05, 4, 0, 0, -3.0, 5}, {2.2, 4, 3, 0, 2.0, 0}, {2.2, 5, 1, 0, 2.0, 0},
      {2.4, 4, 2, 0, 2.0, 0},   {2.49, 4, 1, 0, 0.0, 0},   {2.49, 5, 1, 0, 0.0, 0},
  };
  for (const Case &c : cases) {
    const double slips[3] = {0.0, -c.N, 0.0};
    Scene s(slips);
    // At float level the EKF state is not usable: the movement comes from an INS solution,
    // and the result carries no EKF bit.
    s.ekf.ins_stat = c.insstat;
    const insaidsol sol{1, 10, {kMove[0], kMove[1], kMove[2]}};
    const int r = repairslipbyins(s.datum.get(), s.cur.get(), s.ftr.get(), &s.ekf, 0, 0, c.insstat == 4 ? nullptr : &sol);
    EXPECT_EQ(r, c.insstat == 4 ? 1 : 0) << c.N;
    EXPECT_EQ(s.cur->sd[1].slip[0], c.flag_j) << c.N << " " << c.insstat;
    EXPECT_EQ(s.cur->sd[0].slip[0], c.flag_ref) << c.N << " " << c.insstat;
    EXPECT_NEAR(s.x(1), 101.0 + c.added, 1e-9) << c.N;
    EXPECT_NEAR(s.x(2), 102.0, 1e-9);  // clean satellite: nothing added
    EXPECT_EQ(fr::amb_fix_count(s.ftr->ftrinfo[1], 0), c.fixcount);
    EXPECT_NEAR(fr::amb_repair_last(s.ftr->ftrinfo[1], 0), c.added, 1e-12);
    EXPECT_NEAR(fr::amb_repair_total(s.ftr->ftrinfo[1], 0), c.added, 1e-12);
    if (c.added != 0.0) {
      EXPECT_NEAR(fr::amb_repair_frac(s.ftr->ftrinfo[1], 0), c.N - c.added, 1e-6);
    }
    for (int i = 0; i < 3; i++) EXPECT_NEAR(s.cur->sd[i].dist, s.dist_before[i], 1e-6);  // restored
  }
  // Both satellites doubtful at float level: the reference stays flagged.
  const double both[3] = {0.0, -2.2, -1.8};
  Scene s(both);
  s.ekf.ins_stat = 5;
  const insaidsol sol{1, 10, {kMove[0], kMove[1], kMove[2]}};
  repairslipbyins(s.datum.get(), s.cur.get(), s.ftr.get(), &s.ekf, 0, 0, &sol);
  EXPECT_EQ(s.cur->sd[0].slip[0], 1);
  EXPECT_EQ(s.cur->sd[2].slip[0], 1);
  EXPECT_NEAR(s.x(2), 104.0, 1e-9);
}

TEST(RepairSlipByIns, PreconditionsLeaveEverythingAlone) {
  const double slips[3] = {0.0, -2.0, 0.0};
  struct Case {
    const char *what;
    int valid, insstat;
    double span;
    int insok;
  };
  const Case cases[] = {{"no EKF state", 0, 4, 1.0, 1},
                        {"status neither fix nor float", 1, 3, 1.0, 1},
                        {"datum 3.5 s old", 1, 4, 3.5, 1},
                        {"datum position not valid", 1, 4, 1.0, 0}};
  for (const Case &c : cases) {
    Scene s(slips, c.span);
    s.ekf = nvxlib_ekf_state{};
    s.ekf.valid = c.valid;
    s.ekf.ins_stat = c.insstat;
    s.datum->insok = c.insok;
    auto cur0 = std::make_unique<ddobs>(*s.cur);
    EXPECT_EQ(s.run(), 0) << c.what;
    EXPECT_EQ(memcmp(s.cur.get(), cur0.get(), sizeof(ddobs)), 0) << c.what;
    EXPECT_EQ(s.x(1), 101.0);
  }
  Scene s(slips);
  EXPECT_EQ(repairslipbyins(nullptr, s.cur.get(), s.ftr.get(), &s.ekf, 0, 0, nullptr), 0);
  EXPECT_EQ(repairslipbyins(s.datum.get(), s.cur.get(), s.ftr.get(), nullptr, 0, 0, nullptr), 0);
}

// An ambiguity fixed at another epoch is marked slipped instead of repaired.
TEST(RepairSlipByIns, FixFromAnotherEpochIsNotRepaired) {
  const double slips[3] = {0.0, -2.0, 0.0};
  Scene s(slips);
  fr::amb_fix_time(s.ftr->ftrinfo[1], 0) = nvxlib_time{4990, 0.0};
  fr::amb_repair_since_fix(s.ftr->ftrinfo[1], 0) = 7.0;
  EXPECT_EQ(s.run(), 1);
  EXPECT_EQ(s.cur->sd[1].slip[0], 1);
  EXPECT_EQ(fr::amb_repair_since_fix(s.ftr->ftrinfo[1], 0), 0.0);
  EXPECT_EQ(s.x(1), 101.0);
  // Mode 1 also clears the datum's flags and reports itself.
  Scene t(slips);
  t.datum->sd[1].slip[0] = 1;
  t.datum->sd[0].slip[0] = 1;
  t.ftr->idbase = 0;
  for (int u = 0; u < 3; u++) ASSERT_EQ(expandx(t.ftr.get(), 9 + 7 * u), 0);
  EXPECT_EQ(t.run(1), 1);
  EXPECT_EQ(t.datum->sd[1].slip[0], 0);
  EXPECT_EQ(t.datum->sd[0].slip[0], 0);
}

TEST(RepairSlipByInsNw, CombinationPrediction) {
  const double slips[3] = {0.0, 0.0, 0.0};
  Scene s(slips);
  EXPECT_EQ(repairslipbyins_nw(s.datum.get(), s.cur.get(), s.ftr.get(), nullptr, 0, 0), 0);
  EXPECT_EQ(repairslipbyins_nw(s.datum.get(), s.cur.get(), s.ftr.get(), &s.ekf, 0, 0), 2);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(s.cur->sd[i].dist, s.dist_before[i], 1e-6);
}

TEST(RepairFix2Filter, CopiesFixesOfSharedReferences) {
  Ftr fix(20, true, 2), ftr(20, true, 2);
  for (Ftr *f : {&fix, &ftr}) {
    for (int u = 0; u < 2; u++) {
      ftrinfo &e = (*f)->ftrinfo[u];
      e.sat = static_cast<int16_t>(u == 0 ? 7 : 70);
      e.sys = static_cast<uint8_t>(u == 0 ? 1 : 8);
      e.slotidx[0] = 0;
      e.combidx[0] = 0;
    }
    (*f)->dd.refsatno[0] = 3;
  }
  fix->dd.refsatno[3] = 71;
  ftr->dd.refsatno[3] = 72;  // Galileo references differ
  ftrinfo &X = fix->ftrinfo[0], &F = ftr->ftrinfo[0];
  fr::amb_fix_count(X, 0) = 4;
  fr::amb_fixed(X, 0) = 12.0;
  fr::amb_base(X, 0) = 5.0;
  fr::amb_base(F, 0) = 6.0;
  fr::amb_base_change(F, 0) = -1.0;
  fr::amb_repair_total(F, 0) = 2.0;
  fr::comb_fix_count(X, 0) = 3;
  fr::comb_fixed(X, 0) = -6.0;
  fr::comb_base_offset(F, 0) = 1.5;
  fr::amb_fix_count(fix->ftrinfo[1], 0) = 9;
  fr::amb_fixed(fix->ftrinfo[1], 0) = 8.0;
  EXPECT_EQ(repairfix2filter(nullptr, ftr.get()), -1);
  EXPECT_EQ(repairfix2filter(fix.get(), nullptr), -1);
  ASSERT_EQ(repairfix2filter(fix.get(), ftr.get()), 0);
  EXPECT_EQ(fr::amb_fix_count(F, 0), 4);
  EXPECT_EQ(fr::amb_fixed(F, 0), 2.0 + 12.0 - (-1.0));  // bases differ: the re-initialisation shift comes off
  EXPECT_EQ(fr::comb_fix_count(F, 0), 3);
  EXPECT_EQ(fr::comb_fixed(F, 0), 1.5 - 6.0);
  EXPECT_EQ(fr::amb_fix_count(ftr->ftrinfo[1], 0), 0);  // other reference: not copied
  // A fix count of 1 is not copied.
  fr::amb_fix_count(X, 0) = 1;
  fr::amb_fixed(X, 0) = 99.0;
  ASSERT_EQ(repairfix2filter(fix.get(), ftr.get()), 0);
  EXPECT_EQ(fr::amb_fixed(F, 0), 15.0);
}

}  // namespace
