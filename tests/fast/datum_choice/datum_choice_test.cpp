// Datum choice between filter results: adoption kinds, weights of two positions on real double
// differences, adoption and rejection of a new datum, alternatives, the consistency of C, I and T
// with the TDF doubt level, and the displacement chains.
#include "fast/datum_choice/datum_choice.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"
#include "base/platform/wrappers.h"
#include "base/records/satellite.h"
#include "fast/tdf_filter/tdf_filter.h"
#include "tests/fast/datum_choice/cssr_sets.h"
#include "tests/general_alloc_counter.h"

namespace {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
template <typename T>
std::unique_ptr<T, FreeDeleter> zeroed() {
  return std::unique_ptr<T, FreeDeleter>(static_cast<T *>(calloc(1, sizeof(T))));
}

double dist3(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

nvxlib_time at(double s) {
  nvxlib_time t{};
  t.time = 1632355200 + static_cast<long long>(floor(s));
  t.sec = s - floor(s);
  return t;
}

// A fast state with its datum, and a second datum N, both made as the engine makes them.
class DatumChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    fast_ = zeroed<RTKFast>();
    ASSERT_EQ(InitRTKFast(fast_.get(), 2, 2), 1);
    N_ = zeroed<FtrFixInfo_Sim>();
    ASSERT_EQ(InitFtrFixInfo_Sim(N_.get()), 1);
  }
  void TearDown() override {
    EndFtrFixInfo_Sim(N_.get());
    EndRTKFast(fast_.get());
    SetVKTGnssUltimateStrategy();
  }
  RTKFast &fast() { return *fast_; }
  FtrFixInfo_Sim &D() { return fast_->datum; }
  FtrFixInfo_Sim &N() { return *N_; }
  cmpsol &C() { return *fast_->datum.cmprsol; }
  cmpsol &NC() { return *N_->cmprsol; }
  cmpsol &T() { return fast_->tdf.solb; }
  cmpsol &I() { return fast_->psr.sol.infsol; }

  static void place(cmpsol &c, const double *r, int stat, int stat2, nvxlib_time t) {
    memcpy(c.rr, r, sizeof c.rr);
    c.stat = static_cast<uint8_t>(stat);
    c.stat2 = static_cast<uint8_t>(stat2);
    c.time = t;
  }

  std::unique_ptr<RTKFast, FreeDeleter> fast_;
  std::unique_ptr<FtrFixInfo_Sim, FreeDeleter> N_;
};

// ---- adoption kind -------------------------------------------------------------------------

// The table of adoption kinds as rows of status patterns, written out as given.
enum Pat { ANY, ONE, NOT1, TWO, ZERO_OR_ABOVE2 };
bool fits(Pat p, int s) {
  switch (p) {
    case ANY: return true;
    case ONE: return s == 1;
    case NOT1: return s != 1;
    case TWO: return s == 2;
    case ZERO_OR_ABOVE2: return s == 0 || s > 2;
  }
  return false;
}
struct Row {
  Pat cs, ds, ns, ncs;
  int k;
};
constexpr Row kTable[] = {
    {ONE, ONE, ANY, ONE, 2},           {ONE, ONE, ANY, NOT1, 1},           {ONE, NOT1, ONE, ANY, 0},
    {ONE, NOT1, NOT1, ONE, 2},         {ONE, NOT1, NOT1, NOT1, 1},         {NOT1, ANY, ANY, ONE, 0},
    {TWO, ONE, ANY, NOT1, 1},          {ZERO_OR_ABOVE2, ONE, ONE, NOT1, 4}, {ZERO_OR_ABOVE2, ONE, NOT1, NOT1, 3},
    {NOT1, NOT1, ONE, NOT1, 0},        {NOT1, NOT1, NOT1, NOT1, 4},
};

TEST_F(DatumChoice, AdoptionKindForEveryCombinationOfTheFourStatuses) {
  int checked = 0;
  for (int cs : {0, 1, 2, 3, 4})
    for (int ds : {0, 1, 2})
      for (int ns : {0, 1, 2})
        for (int ncs : {0, 1, 2, 4}) {
          C().stat = static_cast<uint8_t>(cs);
          D().stat = static_cast<uint8_t>(ds);
          N().stat = static_cast<uint8_t>(ns);
          NC().stat = static_cast<uint8_t>(ncs);
          int rows = 0, want = -1;
          for (const Row &r : kTable)
            if (fits(r.cs, cs) && fits(r.ds, ds) && fits(r.ns, ns) && fits(r.ncs, ncs)) {
              ++rows;
              want = r.k;
            }
          ASSERT_EQ(rows, 1) << cs << ds << ns << ncs;  // the rows cover every case once
          EXPECT_EQ(UpdateFFType(&N(), &fast()), want) << "Cs " << cs << " Ds " << ds << " Ns " << ns << " NCs " << ncs;
          ++checked;
        }
  EXPECT_EQ(UpdateFFType(nullptr, &fast()), -1);
  EXPECT_EQ(UpdateFFType(&N(), nullptr), -1);
  (void)checked;
}

// ---- weights on real double differences ------------------------------------------------------

class RealSets : public DatumChoice {
 protected:
  void SetUp() override {
    DatumChoice::SetUp();
    const auto &s = cssr_sets::sets();
    ASSERT_TRUE(s.ok);
    cur_ = std::make_unique<ddobs>(s.cur);
    datum_ = std::make_unique<ddobs>(s.datum);
    cssr_sets::moved_east(0.19, off_);
  }
  std::unique_ptr<ddobs> cur_, datum_;
  double off_[3];  // the rover moved by one L1 wavelength
};

cmpsol comparison(const double *r) {
  cmpsol c{};
  memcpy(c.rr, r, sizeof c.rr);
  c.stat = c.stat2 = 1;
  c.dt = 10.0;
  c.n = 12;
  return c;
}

TEST_F(RealSets, TimeDifferencedPhasesFallOnWholeCyclesOnlyAtTheTruePosition) {
  // Against the datum set 10 s before, both at the surveyed point, the time-differenced phases
  // are carrier noise (below 1 cm): nearly all within 0.1 cycle. With the current set's
  // distances one wavelength away, the satellites' different directions spread them.
  std::vector<double> ph(NVX_TDF_RESMAX), co(NVX_TDF_RESMAX);
  int np = 0, nc = 0;
  ASSERT_EQ(GetTdfDDResiduals(cur_.get(), datum_.get(), ph.data(), &np, co.data(), &nc), 1);
  ASSERT_GE(np, 20);
  ASSERT_GE(nc, 20);
  auto share = [&](int n, double lim) {
    int k = 0;
    for (int i = 0; i < n; ++i) k += ph[i] < lim;
    return static_cast<double>(k) / n;
  };
  for (int i = 0; i < np; ++i) ASSERT_LE(ph[i], 0.5);
  const double true_share = share(np, 0.1);
  double code_max = 0;
  for (int i = 0; i < nc; ++i) code_max = fmax(code_max, co[i]);
  udddist(cur_.get(), off_, 1);
  int np2 = 0;
  ASSERT_EQ(GetTdfDDResiduals(cur_.get(), datum_.get(), ph.data(), &np2, nullptr, nullptr), 1);
  EXPECT_EQ(np2, np);
  const double moved_share = share(np2, 0.1);
  printf("TDF phases within 0.1 cycle: %d residuals, %.3f at the surveyed point, %.3f 19 cm east; code max %.2f m\n",
         np, true_share, moved_share, code_max);
  EXPECT_GT(true_share, 0.9);
  EXPECT_LT(moved_share, true_share - 0.3);
  EXPECT_LT(code_max, 10.0);  // time-differenced code over 10 s: metres at most
  EXPECT_EQ(GetTdfDDResiduals(cur_.get(), nullptr, ph.data(), &np, nullptr, nullptr), 0);
  EXPECT_EQ(np, 0);
}

// The residuals straight from the entry pairs against the set formed whole and listed: the same
// values bit for bit, in the same order, on the real sets and on variations of them (moved
// distances, a changed reference, masks and slots missing at one epoch, a zero wavelength,
// GLONASS wavelengths, a datum of the references alone, each entry twice).
TEST_F(RealSets, ResidualsFromEntryPairsEqualThoseOfTheFormedSet) {
  auto formed = [](const ddobs &cur, const ddobs &dat, int phase, std::vector<double> &v) {
    auto t = std::make_unique<ddobs>();
    memset(t.get(), 0, sizeof(ddobs));
    nvxlib_init_empty_sdobss(NVX_DD_MAXSAT, t->sd);
    if (cur.n <= 0 || dat.n <= 0 || formtdfddobs_as(&dat, &cur, t.get()) <= 0) return -1;
    return TdfDDResidualList(t.get(), v.data(), phase);
  };
  struct Case {
    const char *name;
    void (*change)(ddobs &cur, ddobs &dat, const double *off);
  };
  const Case cases[] = {
      {"as captured", [](ddobs &, ddobs &, const double *) {}},
      {"current distances 19 cm east", [](ddobs &c, ddobs &, const double *off) { udddist(&c, off, 1); }},
      {"datum GPS reference changed",
       [](ddobs &, ddobs &d, const double *) {
         for (int i = 0; i < d.n; i++)
           if (d.sd[i].sys == NVX_SYS_GPS && i != d.refidx[0]) {
             d.refidx[0] = i;
             break;
           }
       }},
      {"phase and code masks missing at one epoch",
       [](ddobs &c, ddobs &d, const double *) {
         for (int i = 0; i < d.n; i += 3) d.sd[i].flags &= static_cast<uint16_t>(~1u);
         for (int i = 1; i < c.n; i += 4) c.sd[i].flags &= static_cast<uint16_t>(~0x200u);
       }},
      {"a frequency missing at the datum, a zero wavelength",
       [](ddobs &c, ddobs &d, const double *) {
         for (int i = 0; i < d.n; i += 2) d.sd[i].fslot[1] = -1;
         for (int i = 2; i < c.n; i += 5)
           for (double &l : c.sd[i].lam) l = 0.0;
       }},
      {"GLONASS wavelengths on the first group",
       [](ddobs &c, ddobs &d, const double *) {
         // Group 0 taken as GLONASS: its reference and entries change system in both sets.
         for (ddobs *s : {&c, &d}) {
           const int sys0 = s->sd[s->refidx[0]].sys;
           for (int i = 0; i < s->n; i++)
             if (s->sd[i].sys == sys0) {
               s->sd[i].sys = NVX_SYS_GLO;
               for (int k = 0; k < NVX_SD_NFREQ; k++) s->sd[i].lam[k] *= 1.0 + 1e-3 * (i % 7);
             }
           s->refidx[2] = s->refidx[0];
           s->refidx[0] = -1;
         }
       }},
      {"datum of the references alone", [](ddobs &, ddobs &d, const double *) {
         ddobs r = d;
         int n = 0;
         for (int g = 0; g < NVX_DD_NGROUP; g++)
           if (d.refidx[g] >= 0) {
             r.sd[n] = d.sd[d.refidx[g]];
             r.refidx[g] = n++;
           }
         r.n = n;
         d = r;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto cur = std::make_unique<ddobs>(*cur_);
    auto dat = std::make_unique<ddobs>(*datum_);
    c.change(*cur, *dat, off_);
    for (const int cap_test : {0, 1}) {
      std::vector<double> p_old(NVX_TDF_RESMAX, -1.0), c_old(NVX_TDF_RESMAX, -1.0);
      std::vector<double> p_new(NVX_TDF_RESMAX, -2.0), c_new(NVX_TDF_RESMAX, -2.0);
      if (cap_test) {
        // Every entry twice in the current set (the copies match the datum too).
        const int n = cur->n;
        for (int i = 0; i < n && cur->n < NVX_DD_MAXSAT; i++) cur->sd[cur->n++] = cur->sd[i];
      }
      const int np_old = formed(*cur, *dat, 1, p_old), nc_old = formed(*cur, *dat, 0, c_old);
      int np = -5, nc = -5;
      const int ok = GetTdfDDResiduals(cur.get(), dat.get(), p_new.data(), &np, c_new.data(), &nc);
      if (np_old < 0) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(np, 0);
        EXPECT_EQ(nc, 0);
        continue;
      }
      printf("TDF residuals, %s%s: %d phase, %d code\n", c.name, cap_test ? " (entries doubled)" : "", np, nc);
      EXPECT_EQ(ok, 1);
      ASSERT_EQ(np, np_old);
      ASSERT_EQ(nc, nc_old);
      if (!cap_test && c.change != cases[6].change) {
        EXPECT_GT(np + nc, 0);  // only the references alone give none
      }
      EXPECT_EQ(memcmp(p_new.data(), p_old.data(), sizeof(double) * np), 0);
      EXPECT_EQ(memcmp(c_new.data(), c_old.data(), sizeof(double) * nc), 0);
    }
  }
}

TEST_F(RealSets, PositionOneWavelengthOffWeighsBelowTheTrueOne) {
  const cmpsol A = comparison(cssr_sets::kRover), B = comparison(off_);
  for (const ddobs *tdd : {static_cast<const ddobs *>(nullptr), static_cast<const ddobs *>(datum_.get())}) {
    const double w_off = getWgtXN(&A, &B, cur_.get(), tdd, nullptr, 1, 0.0);
    const double w_true = getWgtXN(&B, &A, cur_.get(), tdd, nullptr, 1, 0.0);
    const double w_same = getWgtXN(&A, &A, cur_.get(), tdd, nullptr, 1, 0.0);
    printf("getWgtXN %s: moved against true %.3f, true against moved %.3f, equal %.3f\n",
           tdd ? "with the TDF test" : "alone", w_off, w_true, w_same);
    EXPECT_LT(w_off, 0.3);
    EXPECT_GT(w_true, 0.9);
    EXPECT_DOUBLE_EQ(w_same, 0.5);  // equal figures: c = 1
  }
}

TEST_F(RealSets, EveryWeighingPutsTheDistancesBack) {
  const cmpsol A = comparison(cssr_sets::kRover), B = comparison(off_);
  const ddobs before = *cur_;
  uint8_t hold = 1;  // a held counter of 1 returns 0 early for a weight below 0.95
  EXPECT_EQ(getWgtXN(&A, &B, cur_.get(), datum_.get(), &hold, 1, 0.0), 0.0);
  hold = 2;
  EXPECT_LT(getWgtXN(&A, &B, cur_.get(), datum_.get(), &hold, 1, 0.0), 0.3);
  EXPECT_EQ(cur_->diststat, before.diststat);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cur_->rr[i], before.rr[i]);
  for (int i = 0; i < cur_->n; ++i) {
    EXPECT_NEAR(cur_->sd[i].dist, before.sd[i].dist, 1e-7) << i;
    EXPECT_NEAR(cur_->sd[i].rho, before.sd[i].rho, 1e-7) << i;
  }
}

TEST_F(RealSets, WeighingTakesNothingFromTheGeneralTable) {
  const cmpsol A = comparison(cssr_sets::kRover), B = comparison(off_);
  std::vector<double> ph(NVX_TDF_RESMAX);
  int np = 0;
  GeneralAllocCounter count;
  for (int k = 0; k < 3; ++k) {
    getWgtXN(&A, &B, cur_.get(), datum_.get(), nullptr, 1, 0.0);
    GetTdfDDResiduals(cur_.get(), datum_.get(), ph.data(), &np, nullptr, nullptr);
  }
  EXPECT_EQ(count.calls(), 0);
}

TEST_F(RealSets, DatumChoiceStepsTakeNothingFromTheGeneralTable) {
  // The weighing of a new datum, an alternative's integer test against the TDF datum and the
  // merge of I into C, on the real sets.
  fast().tdf.dd = *datum_;
  *D().dd = *cur_;
  *N().dd = *cur_;
  memcpy(D().dpos, off_, sizeof off_);
  memcpy(N().dpos, cssr_sets::kRover, sizeof off_);
  D().stat = 1;
  D().d_ci = 0.0;
  N().alt_n = 1;
  memset(N().alt[0].pos, 0, sizeof N().alt[0].pos);
  const nvxlib_time now = at(100);
  fast().psr.sol.time = now;
  GeneralAllocCounter count;
  for (int k = 0; k < 2; ++k) {
    place(C(), off_, 1, 1, now);
    place(NC(), cssr_sets::kRover, 1, 1, now);
    SelectNewOldFilterFixInfoByWeight(&fast(), &fast().tdf, &D(), &N(), cur_.get(), nullptr, nullptr, nullptr, 0.0,
                                      nullptr, nullptr, now);
    double c[3] = {cssr_sets::kRover[0] + 0.05, cssr_sets::kRover[1], cssr_sets::kRover[2]};
    place(C(), c, 1, 1, now);
    place(NC(), cssr_sets::kRover, 2, 1, now);
    UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0);
    place(C(), off_, 1, 1, now);
    place(I(), cssr_sets::kRover, 1, 1, now);
    RobustSolFixInfer(&fast(), cur_.get(), 0, nullptr);
  }
  EXPECT_EQ(count.calls(), 0);
}

TEST_F(DatumChoice, NoFiguresWeighHalf) {
  auto dd = zeroed<ddobs>();
  cmpsol A{}, B{};
  A.rr[0] = 1e6;
  B.rr[0] = 1e6 + 0.05;
  EXPECT_DOUBLE_EQ(getWgtXN(&A, &B, dd.get(), nullptr, nullptr, 0, 0.0), 0.5);
  EXPECT_DOUBLE_EQ(getWgtXN(&A, &B, dd.get(), dd.get(), nullptr, 1, 0.0), 0.5);  // 5 cm: no distance terms
  EXPECT_EQ(getWgtXN(nullptr, &B, dd.get(), nullptr, nullptr, 0, 0.0), 0.0);
}

TEST_F(DatumChoice, DistanceTermsFollowSpanAndEquationCount) {
  // No figures (c = 1, w = 0.5); 0.2 m apart: w + 0.2 x 0.2 x (span A - span B) + 0.1 x (count B - count A).
  auto dd = zeroed<ddobs>();
  cmpsol A{}, B{};
  A.rr[2] = 6.4e6;
  B.rr[2] = 6.4e6 + 0.2;
  A.dt = 10.0;
  B.dt = 5.0;
  A.n = 8;
  B.n = 9;
  EXPECT_NEAR(getWgtXN(&A, &B, dd.get(), nullptr, nullptr, 1, 0.0), 0.5 + 0.2 * 0.2 * 5.0 + 0.1 * 1, 1e-8);
  A.n = 12;  // 0.5 + 0.2 - 0.3: clamped at 0.4
  EXPECT_NEAR(getWgtXN(&A, &B, dd.get(), nullptr, nullptr, 1, 0.0), 0.4, 1e-8);
  A.n = 2;  // above 1: clamped
  EXPECT_EQ(getWgtXN(&A, &B, dd.get(), nullptr, nullptr, 1, 0.0), 1.0);
}

// ---- choosing between the current and the new datum ---------------------------------------

TEST_F(DatumChoice, NewDatumOneCentimetreAwayIsAdoptedWithoutWeighing) {
  const double r[3] = {-3961953.019, 3381199.022, 3668915.417};
  double r2[3] = {r[0] + 0.01, r[1], r[2]};
  place(C(), r, 1, 1, at(100));
  place(NC(), r2, 1, 1, at(100));
  uint8_t hold = 3;
  double mean = 0.0, msig = 0.0;
  int32_t nd = 0, ns = 0;
  N().sigma = 0.02f;
  // No epoch set at all: any weighing would refuse, so a 1 means none was made.
  EXPECT_EQ(SelectNewOldFilterFixInfoByWeight(&fast(), &fast().tdf, &D(), &N(), nullptr, &mean, &nd, &msig, 0.0, &ns,
                                              &hold, at(100)),
            1);
  EXPECT_EQ(hold, 0);
  EXPECT_EQ(nd, 1);
  EXPECT_NEAR(mean, 0.01, 1e-9);
  EXPECT_EQ(ns, 1);
  EXPECT_NEAR(msig, 0.02, 1e-9);
  EXPECT_EQ(NC().rr[0], r2[0]);  // not blended
}

TEST_F(DatumChoice, StatusesDecideBeforeAnyDistance) {
  const double r[3] = {1e6, 2e6, 3e6};
  place(C(), r, 1, 1, at(0));
  place(NC(), r, 2, 1, at(0));
  EXPECT_EQ(SelectNewOldFilterFixInfoByWeight(&fast(), nullptr, &D(), &N(), nullptr, nullptr, nullptr, nullptr, 0.0,
                                              nullptr, nullptr, at(0)),
            0);  // new datum not fixed
  NC().stat = 1;
  C().stat = 0;
  EXPECT_EQ(SelectNewOldFilterFixInfoByWeight(&fast(), nullptr, &D(), &N(), nullptr, nullptr, nullptr, nullptr, 0.0,
                                              nullptr, nullptr, at(0)),
            1);  // current datum not fixed
}

TEST_F(DatumChoice, RunningMeansCapTheirCounts) {
  const double r[3] = {1e6, 2e6, 3e6};
  const double r2[3] = {1e6 + 0.015, 2e6, 3e6};
  place(C(), r, 1, 1, at(0));
  double mean = 0.0, msig = 0.0;
  int32_t nd = 299, ns = 60;
  mean = 0.1;
  msig = 0.5;
  place(NC(), r2, 1, 1, at(0));
  N().sigma = 0.25f;
  uint8_t hold = 250;
  SelectNewOldFilterFixInfoByWeight(&fast(), nullptr, &D(), &N(), nullptr, &mean, &nd, &msig, 0.0, &ns, &hold, at(0));
  EXPECT_EQ(nd, 300);
  EXPECT_NEAR(mean, 0.1 + (0.015 - 0.1) / 300, 1e-12);
  EXPECT_EQ(ns, 60);
  EXPECT_NEAR(msig, 0.5 + (0.25 - 0.5) / 60, 1e-9);
}

TEST_F(RealSets, NewDatumOneWavelengthOffIsNotAdoptedAsItIs) {
  // Current datum's C at the surveyed point, the new one's C 19 cm east: the new datum weighs
  // below the current one and is refused. Swapped, the new datum is taken.
  place(C(), cssr_sets::kRover, 1, 1, at(100));
  place(NC(), off_, 1, 1, at(100));
  C().dt = NC().dt = 10.0;
  C().n = NC().n = 12;
  D().far_cnt = 0;
  uint8_t hold = 0;
  double mean = 0, msig = 0;
  int32_t nd = 0, ns = 0;
  EXPECT_EQ(SelectNewOldFilterFixInfoByWeight(&fast(), &fast().tdf, &D(), &N(), cur_.get(), &mean, &nd, &msig, 0.0,
                                              &ns, &hold, at(100)),
            0);
  EXPECT_EQ(hold, 0);  // 0.19 m: not far
  EXPECT_EQ(D().far_cnt, 0);

  place(C(), off_, 1, 1, at(100));
  place(NC(), cssr_sets::kRover, 1, 1, at(100));
  double dpos[3];
  for (int i = 0; i < 3; ++i) {
    NC().drr[i] = 0.001 * (i + 1);
    dpos[i] = NC().rr[i] - NC().drr[i];
  }
  memcpy(N().dpos, dpos, sizeof dpos);
  EXPECT_EQ(SelectNewOldFilterFixInfoByWeight(&fast(), &fast().tdf, &D(), &N(), cur_.get(), &mean, &nd, &msig, 0.0,
                                              &ns, &hold, at(100)),
            1);
  EXPECT_LT(dist3(NC().rr, cssr_sets::kRover), 0.02);  // blended by a weight near 1
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(N().dpos[i], NC().rr[i] - NC().drr[i], 1e-9);
  EXPECT_GE(fast().qual.dtm_state, 3);
}

TEST_F(DatumChoice, FarDatumsCountAndHold) {
  const double r[3] = {1e6, 2e6, 3e6};
  const double far[3] = {1e6 + 0.35, 2e6, 3e6};
  place(C(), r, 1, 1, at(0));
  place(NC(), far, 1, 1, at(0));
  auto dd = zeroed<ddobs>();  // no figures: weight 0.5 plus the distance terms (none: spans and counts equal)
  uint8_t hold = 249;
  D().far_cnt = 249;
  SelectNewOldFilterFixInfoByWeight(&fast(), nullptr, &D(), &N(), dd.get(), nullptr, nullptr, nullptr, 0.0, nullptr,
                                    &hold, at(0));
  EXPECT_EQ(hold, 250);
  EXPECT_EQ(D().far_cnt, 250);
  place(NC(), far, 1, 1, at(0));  // the first call blended it half-way
  SelectNewOldFilterFixInfoByWeight(&fast(), nullptr, &D(), &N(), dd.get(), nullptr, nullptr, nullptr, 0.0, nullptr,
                                    &hold, at(0));
  EXPECT_EQ(hold, 250);  // saturates
  EXPECT_EQ(D().far_cnt, 250);
}

TEST_F(DatumChoice, HalfWeightBlendsHalfWay) {
  // No figures: u = 0.5; 0.2 m apart with TDF statuses equal: N's C moves half-way toward D's.
  const double r[3] = {1e6, 2e6, 3e6};
  const double r2[3] = {1e6, 2e6 + 0.2, 3e6};
  place(C(), r, 1, 1, at(0));
  place(NC(), r2, 1, 1, at(0));
  auto dd = zeroed<ddobs>();
  EXPECT_EQ(SelectNewOldFilterFixInfoByWeight(&fast(), nullptr, &D(), &N(), dd.get(), nullptr, nullptr, nullptr, 0.0,
                                              nullptr, nullptr, at(0)),
            1);
  EXPECT_NEAR(NC().rr[1], 2e6 + 0.1, 1e-9);
  // A fixed new datum with a fix figure above 1.5, more than 10 s newer, is taken whole.
  place(NC(), r2, 1, 1, at(20));
  N().time = at(20);
  D().time = at(5);
  N().fixfig_f = 2.0f;
  EXPECT_EQ(SelectNewOldFilterFixInfoByWeight(&fast(), nullptr, &D(), &N(), dd.get(), nullptr, nullptr, nullptr, 0.0,
                                              nullptr, nullptr, at(20)),
            1);
  EXPECT_NEAR(NC().rr[1], 2e6 + 0.2, 1e-9);
}

// ---- alternatives ------------------------------------------------------------------------------

TEST_F(DatumChoice, FirstAlternativeWithinTwoCentimetresRewritesTheNewDatum) {
  const double x[3] = {-3961953.0, 3381199.0, 3668915.4};
  D().stat = 1;
  place(C(), x, 1, 1, at(10));
  for (int i = 0; i < 9; ++i) C().Q[i] = (i % 4 == 0) ? 1e-4 : 1e-6;
  const double nc[3] = {x[0] + 0.3, x[1], x[2]};
  place(NC(), nc, 2, 1, at(10));
  NC().drr[0] = 0.01;
  for (int i = 0; i < 3; ++i) N().dpos[i] = NC().rr[i] - NC().drr[i];
  N().alt_n = 3;
  const double offs[3][3] = {{-0.3, 0.015, 0.0}, {-0.3, 0.0, 0.0}, {0.5, 0.0, 0.0}};
  for (int k = 0; k < 3; ++k) memcpy(N().alt[k].pos, offs[k], sizeof offs[k]);
  D().far_cnt = 7;
  EXPECT_EQ(UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0), 1);
  const double want[3] = {x[0], x[1] + 0.015, x[2]};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(NC().rr[i], want[i], 1e-9) << i;  // the first, not the exact second
    EXPECT_NEAR(N().dpos[i], want[i] - NC().drr[i], 1e-9) << i;
  }
  EXPECT_EQ(N().stat, 1);
  EXPECT_EQ(N().fixed, 1);
  EXPECT_EQ(NC().stat, 1);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(NC().Q[i], C().Q[i]);
    EXPECT_EQ(N().dcov[i], C().Q[i]);
    EXPECT_EQ(N().cov[i], C().Q[i]);
  }
  EXPECT_EQ(D().far_cnt, 0);
}

TEST_F(DatumChoice, FarAlternativesCountUntilTheFirstNearOne) {
  const double x[3] = {1e6, 2e6, 3e6};
  D().stat = 1;
  D().d_ci = 1000.0;  // no integer test
  place(C(), x, 1, 1, at(0));
  place(NC(), x, 2, 1, at(0));
  N().alt_n = 3;
  struct Case {
    double b[3];
    int before, after;
  } cases[] = {
      {{0.5, 0.4, 0.35}, 2, 5},      // all far: + 1 each
      {{0.5, 0.1, 0.6}, 2, 0},       // the second resets; the third not counted
      {{0.31, 0.5, 0.5}, 249, 250},  // saturates
  };
  for (const Case &c : cases) {
    for (int k = 0; k < 3; ++k) {
      memset(N().alt[k].pos, 0, sizeof N().alt[k].pos);
      N().alt[k].pos[2] = c.b[k];
    }
    D().far_cnt = static_cast<uint8_t>(c.before);
    EXPECT_EQ(UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0), 0);
    EXPECT_EQ(D().far_cnt, c.after) << c.b[0] << " " << c.b[1];
    EXPECT_EQ(NC().stat, 2);
  }
  // Preconditions: no alternatives, a float TDF status, a float current datum.
  N().alt_n = 0;
  EXPECT_EQ(UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0), 0);
  N().alt_n = 1;
  memset(N().alt[0].pos, 0, sizeof N().alt[0].pos);
  NC().stat2 = 2;
  EXPECT_EQ(UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0), 0);
  NC().stat2 = 1;
  D().stat = 2;
  EXPECT_EQ(UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0), 0);
}

// A GPS set of one frequency (0.19 m) whose modelled ranges are all zero and whose satellites
// have no positions, so that moving its distances changes nothing: its residuals are the
// reference phase minus the entry phase. Entry 0 (satellite 1, phase 0) is the reference.
void synthetic_set(ddobs &dd, const std::vector<std::pair<int, double>> &entries) {
  memset(static_cast<void *>(&dd), 0, sizeof dd);
  for (int &r : dd.refidx) r = -1;
  std::vector<std::pair<int, double>> all = {{1, 0.0}};
  all.insert(all.end(), entries.begin(), entries.end());
  for (size_t i = 0; i < all.size(); ++i) {
    sdobs &e = dd.sd[i];
    nvxlib_init_empty_sdobs(&e);
    e.sys = NVX_SYS_GPS;
    e.sat = static_cast<int16_t>(all[i].first);
    e.fslot[0] = 0;
    e.lam[0] = 0.19;
    e.L[0] = all[i].second;
    e.flags = 1;
    dd.ddflags[i] = 1;
  }
  dd.n = static_cast<int>(all.size());
  dd.refidx[0] = 0;
  dd.diststat = 1;
}

TEST_F(DatumChoice, AlternativeTakenByTheIntegerTest) {
  // TDF datum: satellites 2..7 on whole cycles, 20..22 0.3 cycle off (its own fit: 6 of 9).
  // N's set: 2..7 on whole cycles relative to the TDF datum and six more satellites on whole
  // cycles (12 of 12). D's set: 2..7 0.3 cycle off the TDF datum (0 of 6). An alternative of N
  // 5 cm from D's comparison solution is taken by the integer test; D's own 0.3-cycle misfit
  // against the TDF datum is what makes it lose.
  std::vector<std::pair<int, double>> t0, n, d;
  for (int s = 2; s <= 7; ++s) {
    t0.push_back({s, 3.0});
    n.push_back({s, 5.0});
    d.push_back({s, 3.3});
  }
  for (int s = 20; s <= 22; ++s) t0.push_back({s, 0.3});
  for (int s = 30; s <= 35; ++s) n.push_back({s, 2.0});
  synthetic_set(fast().tdf.dd, t0);
  synthetic_set(*N().dd, n);
  synthetic_set(*D().dd, d);
  const double x[3] = {-3961953.0, 3381199.0, 3668915.4};
  D().stat = 1;
  D().d_ci = 0.01;
  memcpy(D().dpos, x, sizeof x);
  place(C(), x, 1, 1, at(10));
  const double nc[3] = {x[0] + 0.3, x[1], x[2]};
  place(NC(), nc, 2, 1, at(10));
  for (int i = 0; i < 3; ++i) N().dpos[i] = NC().rr[i];
  N().alt_n = 1;
  const double off[3] = {-0.25, 0.0, 0.0};  // 5 cm from D's C
  memcpy(N().alt[0].pos, off, sizeof off);
  const ddobs keepN = *N().dd, keepD = *D().dd;
  EXPECT_EQ(UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0), 1);
  EXPECT_NEAR(NC().rr[0], x[0] + 0.05, 1e-9);
  EXPECT_EQ(N().stat, 1);
  EXPECT_EQ(NC().stat, 1);
  // Both sets are put back where they were.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(N().dd->rr[i], keepN.rr[i]);
    EXPECT_EQ(D().dd->rr[i], keepD.rr[i]);
  }
  EXPECT_EQ(N().dd->diststat, keepN.diststat);

  // D fitting the TDF datum as well as N does (its phases on whole cycles): not taken.
  for (int i = 1; i <= 6; ++i) D().dd->sd[i].L[0] = 3.0;
  place(NC(), nc, 2, 1, at(10));
  N().stat = 2;
  EXPECT_EQ(UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0), 0);
  EXPECT_EQ(NC().rr[0], nc[0]);
  // The integer test needs D's comparison solution to agree with I (d_ci below 2 cm).
  for (int i = 1; i <= 6; ++i) D().dd->sd[i].L[0] = 3.3;
  D().d_ci = 0.03;
  EXPECT_EQ(UnifySelectAlterFilterSol(&fast().tdf, &D(), &N(), 0), 0);
}

// ---- C, I and T ----------------------------------------------------------------------------------

TEST_F(DatumChoice, DistancesBetweenTheThreeSolutions) {
  const nvxlib_time now = at(50);
  fast().psr.sol.time = now;
  const double c[3] = {1e6, 2e6, 3e6}, i[3] = {1e6 + 0.03, 2e6, 3e6}, t[3] = {1e6, 2e6 + 0.04, 3e6};
  place(C(), c, 1, 1, now);
  place(I(), i, 1, 1, now);
  place(T(), t, 1, 1, now);
  C().dt = 3.0;
  T().dt = 1.0;
  ASSERT_EQ(SetTermSolDeltaPos(&fast()), 1);
  EXPECT_NEAR(D().d_ci, 0.03, 1e-9);
  EXPECT_NEAR(D().d_ct, 0.04, 1e-9);
  EXPECT_NEAR(D().d_it, 0.05, 1e-9);
  EXPECT_EQ(D().d_ie, 1000.0);
  T().dt = 3.0;  // the same span: C and T are not compared
  SetTermSolDeltaPos(&fast());
  EXPECT_EQ(D().d_ct, 1000.0);
  // I 0.3 m from C, whose TDF status is suspect: C's status drops to float.
  const double far[3] = {1e6 + 0.3, 2e6, 3e6};
  place(I(), far, 1, 1, now);
  C().stat2 = 2;
  SetTermSolDeltaPos(&fast());
  EXPECT_NEAR(D().d_ci, 0.3, 1e-9);
  EXPECT_EQ(C().stat, 2);
  EXPECT_EQ(C().stat2, 2);
}

TEST_F(DatumChoice, DoubtLevelNeverPassesTwoHundredFifty) {
  const nvxlib_time now = at(80);
  fast().psr.sol.time = now;
  const double c[3] = {1e6, 2e6, 3e6};
  struct Case {
    double d_ci;  // I's distance from C (m)
    double span_i;
    int i_stat2;
    int first;  // level after the first call from 1
  } cases[] = {
      {0.03, 5.0, 1, 1},    {0.03, 3.0, 1, 101},  // spans apart / equal (C's span 3 s)
      {0.07, 5.0, 1, 101},  {0.07, 3.0, 1, 151},  {0.12, 5.0, 1, 151}, {0.17, 5.0, 1, 201},
      {0.25, 5.0, 1, 221},  {0.35, 5.0, 1, 250},  {0.03, 5.0, 2, 250},  // I not fixed
      {20.0, 5.0, 1, 241},
  };
  for (const Case &k : cases) {
    const double i[3] = {c[0] + k.d_ci, c[1], c[2]};
    place(C(), c, 1, 1, now);
    C().dt = 3.0;
    place(I(), i, 1, k.i_stat2, now);
    I().dt = k.span_i;
    T() = cmpsol{};
    fast().tdfext.tdf_doubt = 1;
    RobustSolFixInfer(&fast(), nullptr, 0, nullptr);
    EXPECT_EQ(fast().tdfext.tdf_doubt, k.first) << k.d_ci << " " << k.span_i << " " << k.i_stat2;
    for (int n = 0; n < 30; ++n) {
      place(C(), c, 1, 1, now);
      RobustSolFixInfer(&fast(), nullptr, 0, nullptr);
      ASSERT_LE(fast().tdfext.tdf_doubt, 250);
      if (k.i_stat2 != 1) {
        ASSERT_EQ(fast().tdfext.tdf_doubt, 250);
      }
    }
  }
}

TEST_F(DatumChoice, UnconfirmedCTakesTheFixedSolutionAvailable) {
  const nvxlib_time now = at(90);
  fast().psr.sol.time = now;
  const double c[3] = {1e6, 2e6, 3e6}, t[3] = {1e6 + 0.5, 2e6, 3e6}, i[3] = {1e6 + 0.1, 2e6, 3e6};
  // C float, no I, T fixed: C := T. (With a float I present, T's distance to it is unknown,
  // which counts as far: T would drop to float first.)
  place(C(), c, 2, 2, now);
  place(I(), i, 0, 0, now);
  place(T(), t, 1, 1, now);
  EXPECT_EQ(RobustSolFixInfer(&fast(), nullptr, 0, nullptr), 1);
  EXPECT_EQ(C().rr[0], t[0]);
  EXPECT_EQ(C().stat, 1);
  // C empty, I float with a TDF status, T float: C := I, its status at most float; result 0.
  place(C(), c, 0, 0, now);
  place(I(), i, 2, 1, now);
  place(T(), t, 2, 2, now);
  EXPECT_EQ(RobustSolFixInfer(&fast(), nullptr, 0, nullptr), 0);
  EXPECT_EQ(C().rr[0], i[0]);
  EXPECT_EQ(C().stat, 2);
  // C float, I and T fixed: C := I, then merged with T (no set to weigh: kept at I).
  place(C(), c, 2, 2, now);
  place(I(), i, 1, 1, now);
  place(T(), i, 1, 1, now);
  EXPECT_EQ(RobustSolFixInfer(&fast(), nullptr, 0, nullptr), 1);
  EXPECT_EQ(C().rr[0], i[0]);
  EXPECT_EQ(C().stat, 1);
  EXPECT_EQ(fast().rsfi_time.time, now.time);
}

TEST_F(DatumChoice, MergeTakesOnlyFixedSolutions) {
  const double c[3] = {1e6, 2e6, 3e6}, s[3] = {1e6 + 0.01, 2e6, 3e6};
  cmpsol S{};
  memcpy(S.rr, s, sizeof S.rr);
  place(C(), c, 1, 1, at(0));
  S.stat = 2;
  EXPECT_EQ(MergeSolIntoCmprsol(&fast(), &S, nullptr), 0);
  S.stat = 1;
  EXPECT_EQ(MergeSolIntoCmprsol(&fast(), &S, nullptr), 0);  // within 2 cm
  EXPECT_EQ(C().rr[0], c[0]);
  C().stat = 2;
  EXPECT_EQ(MergeSolIntoCmprsol(&fast(), &S, nullptr), 1);  // C not fixed: takes S
  EXPECT_EQ(C().rr[0], s[0]);
  EXPECT_EQ(C().stat, 1);
}

// ---- displacement chains -------------------------------------------------------------------

void add(SimDxList &l, double ts, double te, double dx) {
  ddtdf b{};
  b.tdftime = at(te);
  b.tt = te - ts;
  b.dx[0] = dx;
  b.stat = 1;
  AddSimDx2List(&l, &b);
}
void clear(SimDxList &l) { l.count = 0; }

TEST_F(DatumChoice, DisplacementChainsReconcileTheLastIncrement) {
  fast().psr.sol.time = at(3);
  SimDxList &cur = fast().dx_cur, &fix = fast().dx_fix, &inf = fast().dx_infer;
  struct Case {
    double x, fix, inf;  // last displacement of the current datum, the two chained increments
    int result;
    double want;
  } cases[] = {
      {0.30, 0.15, 0.26, 1, (0.35 + 0.36) / 2},        // a = 0.35, b = 0.36 agree: their mean
      {0.30, 0.15, 0.29, 1, (0.35 + 0.30 + 0.39) / 3},  // a = 0.35, b = 0.39 apart: mean of three
      {0.30, 0.11, 0.21, 0, 0.30},                       // both within 2 cm of x: kept
  };
  for (const Case &k : cases) {
    clear(cur);
    clear(fix);
    clear(inf);
    add(cur, 0, 1, 0.1);
    add(cur, 0, 2, 0.2);
    add(cur, 0, 3, k.x);
    add(fix, 2, 3, k.fix);
    add(inf, 1, 3, k.inf);
    double a[3];
    ASSERT_EQ(SumSimDxIncrement(&cur, &fix, a), 1);
    EXPECT_NEAR(a[0], 0.2 + k.fix, 1e-12);
    EXPECT_EQ(AdjIncrement2_by13(&fast()), k.result);
    EXPECT_NEAR(cur.items[cur.count - 1].tdf.dx[0], k.want, 1e-12);
  }
  // The chain must start on an item of the list and both lists must end together.
  double a[3];
  clear(fix);
  add(fix, 2.5, 3, 0.1);
  EXPECT_EQ(SumSimDxIncrement(&cur, &fix, a), 0);
  clear(fix);
  add(fix, 2, 3.5, 0.1);
  EXPECT_EQ(SumSimDxIncrement(&cur, &fix, a), 0);
  clear(fix);
  add(fix, 2, 3, 0.1);
  fast().psr.sol.time = at(4);  // the last increment does not end now
  EXPECT_EQ(AdjIncrement2_by13(&fast()), 0);
  clear(cur);
  add(cur, 0, 3, 0.3);  // one item: nothing to chain
  EXPECT_EQ(SumSimDxIncrement(&cur, &fix, a), 0);
}

}  // namespace
