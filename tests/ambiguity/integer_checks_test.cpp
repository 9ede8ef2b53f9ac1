// Integer residual checks on a hand-built double-difference set whose residuals are known by
// construction: carrier = -(true integer + offset), so a residual with the true integer is the
// offset in cycles.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "ambiguity/checks/integer_checks.h"
#include "base/models/combinations.h"
#include "base/platform/platform.h"
#include "base/records/satellite.h"
#include "base/records/satellite.h"
#include "general_alloc_counter.h"
#include "base/records/dd_groups.hpp"
#include "base/records/ftrinfo_roles.hpp"

namespace {

constexpr double kD2R = M_PI / 180.0;
constexpr double kLam0 = 0.19029367, kLam1 = 0.24421021, kLamW = 0.86191840;

struct Fixture {
  std::unique_ptr<ddobs> dd = std::make_unique<ddobs>();
  std::unique_ptr<ArContext> ctx = std::make_unique<ArContext>(), wl = std::make_unique<ArContext>();
  ftrinfo sats[3];
  std::vector<int16_t> ix = std::vector<int16_t>(NVX_FTR_MAXIND, -1);
  ftropt opt{};
  ArCtrl ctrl{};
  double ints[2] = {5.0, -7.0};  // N0 of satellites 2 and 3
  double wlints[1] = {3.0};      // N0 - N1 of satellite 2

  // Entry j (sat j + 1): true integers N0, N1 and offsets d0, d1 (cycles).
  void set_entry(int j, double N0, double N1, double d0, double d1, double az, double el, uint8_t snr0,
                 uint8_t snr1, uint8_t lock0, uint8_t lock1) {
    sdobs &e = dd->sd[j];
    e.sat = static_cast<int16_t>(j + 1);
    e.prn = static_cast<uint8_t>(j + 1);
    e.sys = NVX_SYS_GPS;
    for (int f = 0; f < 5; f++) e.fslot[f] = e.nwslot[f] = -1;
    e.fslot[0] = 0;
    e.fslot[1] = 1;
    e.nwslot[0] = 0;
    e.lam[0] = kLam0;
    e.lam[1] = kLam1;
    e.lamnw[0] = kLamW;
    e.L[0] = -(N0 + d0);
    e.L[1] = -(N1 + d1);
    e.Lnw[0] = -(N0 - N1 + d0);  // wide-lane offset taken equal to d0
    e.azr = az * kD2R;
    e.elr = el * kD2R;
    e.snrr[0] = snr0;
    e.snrr[1] = snr1;
    e.lockn[0] = lock0;
    e.lockn[1] = lock1;
    e.code[0] = e.code[1] = 1;
    e.flags = 0x0303;
  }

  Fixture() {
    memset(dd.get(), 0, sizeof(ddobs));
    memset(ctx.get(), 0, sizeof(ArContext));
    memset(wl.get(), 0, sizeof(ArContext));
    memset(sats, 0, sizeof(sats));
    dd->n = 3;
    for (int g = 0; g < 4; g++) dd->refidx[g] = -1;
    dd->refidx[0] = 0;
    set_entry(0, 0, 0, 0, 0, 200, 70, 50, 50, 10, 10);         // reference
    set_entry(1, 5, 2, 0.05, 0.30, 10, 40, 45, 44, 10, 3);     // N1 from the wide lane
    set_entry(2, -7, 4, -0.12, 0.92, 100, 20, 45, 30, 7, 7);   // N1 not derivable
    for (int k = 0; k < 2; k++) {
      ftrinfo &s = sats[k];
      s.sat = static_cast<int16_t>(k + 2);
      s.sys = NVX_SYS_GPS;
      for (int f = 0; f < 5; f++) s.slotidx[f] = s.combidx[f] = -1;
      s.slotidx[0] = 0;
      s.slotidx[1] = 1;
      s.combidx[0] = 0;
      ix[19 + 2 + 6 * k] = static_cast<int16_t>(3 + 2 * k);
      ix[19 + 3 + 6 * k] = static_cast<int16_t>(4 + 2 * k);
    }
    ctrl.sats = sats;
    ctrl.nsat = 2;
    ctrl.ambidbase = 19;
    ctrl.nx = 7;
    ctrl.idxmap = ix.data();
    ctrl.ftropt = &opt;
    ctx->armode = 1;
    ctx->nsel = 2;
    ctx->sel[0] = ArSelItem{2, 9, 0.0f};
    ctx->sel[1] = ArSelItem{3, 9, 0.0f};
    wl->armode = 2;
    wl->nsel = 1;
    wl->sel[0] = ArSelItem{2, 14, 0.0f};
  }
};

struct Res {
  double cyc[NVX_AR_MAXRES], met[NVX_AR_MAXRES], rint[NVX_AR_MAXRES], w[NVX_AR_MAXRES];
  uint8_t sat[NVX_AR_MAXRES], slot[NVX_AR_MAXRES];
};

// ---- the simplified (time-differenced) filter's twins ---------------------------------------

// Simplified-filter ids of entry k: ambiguity of frequency f, ionosphere, troposphere.
int amb_id(int k, int f) { return 9 + 7 * k + f; }
int iono_id(int k) { return 14 + 7 * k; }
int trop_id(int k) { return 15 + 7 * k; }

// The same set and candidates on the simplified filter's ids, with a fix history: satellite 2
// slot 0 held at 5 (unchanged), slot 1 held at 1 (the candidate derives 2: changed); satellite 3
// slot 1 held, its residual -0.08 without integer: unchanged; its slot 0 only estimated.
struct SimFixture : Fixture {
  std::vector<int16_t> six = std::vector<int16_t>(NVX_FTR_MAXIND, -1);
  ArCtrl_Sim sctrl{};
  SimFixture() {
    for (int k = 0; k < 2; k++) {
      six[amb_id(k, 0)] = static_cast<int16_t>(3 + 2 * k);
      six[amb_id(k, 1)] = static_cast<int16_t>(4 + 2 * k);
    }
    orbilink::filter::amb_fix_count(sats[0], 0) = 3;
    orbilink::filter::amb_fixed(sats[0], 0) = 5.0;
    orbilink::filter::amb_fix_count(sats[0], 1) = 2;
    orbilink::filter::amb_fixed(sats[0], 1) = 1.0;
    orbilink::filter::amb_fix_count(sats[1], 0) = 1;
    orbilink::filter::amb_fix_count(sats[1], 1) = 5;
    orbilink::filter::amb_fixed(sats[1], 1) = 4.0;
    sctrl.sats = sats;
    sctrl.nsat = 2;
    sctrl.npos = 3;
    sctrl.nx = 7;
    sctrl.idxmap = six.data();
    sctrl.ftropt = &opt;
  }
};

TEST(CheckLNint, DerivesTheSecondFrequencyAndReducesUnlistedOnes) {
  Fixture fx;
  Res r;
  int nsat = 0, nsnr = 0;
  const int n = checkLNint_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, nullptr,
                               nullptr, 0.0, r.cyc, r.met, r.rint, r.sat, r.slot, &nsat, &nsnr, r.w, 0);
  ASSERT_EQ(n, 4);
  const double want[4] = {0.05, 0.30, -0.12, -0.08};
  const uint8_t wsat[4] = {2, 2, 3, 3}, wslot[4] = {0, 1, 0, 1};
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(r.cyc[i], want[i], 1e-9) << i;
    EXPECT_EQ(r.sat[i], wsat[i]);
    EXPECT_EQ(r.slot[i], wslot[i]);
    EXPECT_NEAR(r.met[i], want[i] * (wslot[i] ? kLam1 : kLam0), 1e-9);
  }
  // Residual plus integer: 5 + 0.05, 2 + 0.30 (derived 5 - 3), -7 - 0.12, no integer.
  EXPECT_NEAR(r.rint[0], 5.05, 1e-9);
  EXPECT_NEAR(r.rint[1], 2.30, 1e-9);
  EXPECT_NEAR(r.rint[2], -7.12, 1e-9);
  EXPECT_NEAR(r.rint[3], -0.08, 1e-9);
  EXPECT_NEAR(r.w[0], pow(sin(40 * kD2R), 2), 1e-12);
  EXPECT_EQ(nsat, 2);
  // Satellite 2: larger residual on slot 1 with the lower SNR (44 < 45): no; satellite 3:
  // larger on slot 0 (0.12 > 0.08) with the higher SNR (45 > 30): counted.
  EXPECT_EQ(nsnr, 1);

  // Only listed: the underivable slot of satellite 3 drops out; no wide-lane context drops
  // the derived slot of satellite 2 as well.
  EXPECT_EQ(checkLNint_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, nullptr, nullptr,
                           0.0, r.cyc, r.met, nullptr, r.sat, r.slot, nullptr, nullptr, nullptr, 1),
            3);
  EXPECT_EQ(checkLNint_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, nullptr, nullptr, 0.0,
                           r.cyc, r.met, nullptr, r.sat, r.slot, nullptr, nullptr, nullptr, 1),
            2);
  float share = 0;
  EXPECT_EQ(getabintvflg_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, nullptr, nullptr,
                             0.0, &share),
            1);
  EXPECT_FLOAT_EQ(share, 2.0f / 3.0f);

  // Estimated ionosphere without an ionosphere state: no residual at all.
  fx.opt.ionoopt = 4;
  EXPECT_EQ(checkLNint_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, nullptr, nullptr,
                           0.0, r.cyc, r.met, nullptr, r.sat, r.slot, nullptr, nullptr, nullptr, 0),
            0);
}

TEST(CheckLNint, WideLaneFamilyUsesTheCombination) {
  Fixture fx;
  Res r;
  double nw[1] = {3.0};
  const int n = checkLNint_new(&fx.ctrl, fx.dd.get(), fx.wl.get(), nw, nullptr, nullptr, nullptr, nullptr, 0.0,
                               r.cyc, r.met, nullptr, r.sat, r.slot, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(n, 2);
  EXPECT_NEAR(r.cyc[0], 0.05, 1e-9);   // satellite 2 with its listed NW
  EXPECT_NEAR(r.cyc[1], -0.12, 1e-9);  // satellite 3: -11 - 0.12 reduced
  EXPECT_NEAR(r.met[0], 0.05 * kLamW, 1e-9);
}

// GLONASS: the reference's wavelength term and a fixed-coefficient bias of coef x df (MHz).
TEST(CheckLNint, GlonassTermsWithFixedCoefficient) {
  Fixture fx;
  for (int j = 0; j < 3; j++) {
    fx.dd->sd[j].sys = NVX_SYS_GLO;
    fx.dd->sd[j].sat = static_cast<int16_t>(40 + j);
    fx.dd->sd[j].freq[0] = 1602.0e6 + 0.5625e6 * j;
    fx.dd->sd[j].lam[0] = 299792458.0 / fx.dd->sd[j].freq[0];
  }
  fx.dd->refidx[0] = -1;
  fx.dd->refidx[2] = 0;
  fx.sats[0].sat = 41;
  fx.sats[1].sat = 42;
  fx.sats[0].sys = fx.sats[1].sys = NVX_SYS_GLO;
  fx.ctx->sel[0].sat = 41;
  fx.ctx->sel[1].sat = 42;
  fx.opt.gloifbopt = 2;
  fx.opt.glocoef[0] = 0.01;
  const double g[6] = {0, 0.4, 0, 0, 0, 0};
  fx.ctrl.ionotropblk = g;
  Res r;
  const int n = checkLNint_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, nullptr, nullptr,
                               0.0, r.cyc, r.met, nullptr, r.sat, r.slot, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(n, 2);
  const sdobs &ref = fx.dd->sd[0], &e = fx.dd->sd[1];
  const double base = e.lam[0] * (ref.L[0] - (5.0 + e.L[0]));
  const double want = base + (ref.L[0] - 0.4) * (ref.lam[0] - e.lam[0]) - 0.01 * (ref.freq[0] - e.freq[0]) * 1e-6;
  EXPECT_NEAR(r.met[0], want, 1e-12);
}

TEST(IdentifyInteger, FillsTheCandidateStatistics) {
  Fixture fx;
  auto cand = std::make_unique<ArCand>();
  memset(cand.get(), 0, sizeof(ArCand));
  ASSERT_EQ(identifyInteger_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, cand.get(),
                                fx.wl.get(), 0.0, fx.wlints),
            1);
  const double x[4] = {0.05, 0.30, -0.12, -0.08};
  double mean = 0, ss = 0;
  for (double v : x) mean += v / 4;
  for (double v : x) ss += (v - mean) * (v - mean);
  EXPECT_NEAR(cand->sumres, 0.15, 1e-6);
  EXPECT_NEAR(cand->sumabsres, 0.55, 1e-6);
  EXPECT_NEAR(cand->medres, 0.10, 1e-6);  // mean of 0.08 and 0.12
  EXPECT_NEAR(cand->stdres, sqrt(ss / 4), 1e-6);
  EXPECT_EQ(cand->cnt25, 3);
  EXPECT_FLOAT_EQ(cand->fr25, 0.75f);
  EXPECT_FLOAT_EQ(cand->fr10, 0.5f);
  EXPECT_EQ(cand->nambc, 4);
  EXPECT_EQ(cand->nambng, 4);
  EXPECT_EQ(cand->nsys, 1);
  // Strong: both residuals of satellite 2 (40 deg), satellite 3 slot 0 (SNR 45).
  EXPECT_EQ(cand->nstrong, 3);
  EXPECT_EQ(cand->nstrongbad, 1);
  // Good residuals in cells (sector 0, band 1) and (sector 2, band 0).
  EXPECT_FLOAT_EQ(cand->skycells, 2.0f / 24);
  EXPECT_FLOAT_EQ(cand->skyaz, 2.0f / 8);
  EXPECT_FLOAT_EQ(cand->skyel, 2.0f / 3);
  // Six phase slots, five with a lock count above 6.
  EXPECT_FLOAT_EQ(cand->sigfrac, 5.0f / 6);
  // Quality through the wide lane of satellite 2: 0.05 good, 0.30 bad.
  EXPECT_EQ(cand->ambq, 1);
  EXPECT_EQ(cand->ncheckq, 2);
  EXPECT_EQ(cand->ngoodq, 1);
  EXPECT_EQ(cand->nbigdiff, 1);
  EXPECT_EQ(cand->bigdiff[0][0], 2);
  EXPECT_EQ(cand->bigdiff[0][1], 1);
  // The wide-lane context's own residuals: satellite 2 listed (0.05), satellite 3 reduced.
  EXPECT_EQ(cand->nambb, 2);
  EXPECT_FLOAT_EQ(cand->fr25b, 1.0f);
  EXPECT_FLOAT_EQ(cand->fr10b, 0.5f);
  // rmslisted: the two listed slot-0 residuals, weighted by sin^2(el).
  const double w2 = pow(sin(40 * kD2R), 2), w3 = pow(sin(20 * kD2R), 2);
  const double m0 = 0.05 * kLam0, m2 = -0.12 * kLam0;
  EXPECT_NEAR(cand->rmslisted, sqrt((m0 * m0 * w2 + m2 * m2 * w3) / 2), 1e-7);

  // No residual: 0 and nothing written.
  auto empty = std::make_unique<ArCand>();
  memset(empty.get(), 0, sizeof(ArCand));
  fx.dd->refidx[0] = -1;
  EXPECT_EQ(identifyInteger_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, empty.get(),
                                nullptr, 0.0, nullptr),
            0);
  EXPECT_EQ(empty->sigfrac, 0.0f);
}

// A candidate evaluation takes no memory from either table.

TEST(IdentifyInteger, AllocatesNothing) {
  SimFixture fx;
  auto cand = std::make_unique<ArCand>();
  memset(cand.get(), 0, sizeof(ArCand));
  GeneralAllocCounter counting({&nvxlib__allocator_fast});
  const int rc = identifyInteger_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, cand.get(),
                                     fx.wl.get(), 0.0, fx.wlints);
  float share;
  getabintvflg_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, nullptr, nullptr, 0.0, &share);
  const int rcsim = identifyInteger_new_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr,
                                            cand.get(), fx.wl.get(), fx.wlints);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(rcsim, 1);
  EXPECT_EQ(counting.calls(), 0);
}

TEST(AmbQuality, ThresholdsAndListLimit) {
  auto ctx = std::make_unique<ArContext>();
  memset(ctx.get(), 0, sizeof(ArContext));
  ctx->armode = 1;
  ctx->nsel = 3;
  for (int i = 0; i < 3; i++) ctx->sel[i] = ArSelItem{static_cast<uint8_t>(i + 1), 9, 0.0f};
  const uint8_t sats[3] = {1, 2, 3}, slots[3] = {0, 0, 0};
  struct Case {
    double r[3];
    int ambq;
  } cases[] = {{{0.1, -0.2, 0.249}, 0}, {{0.1, 0.25, -0.79}, 1}, {{0.1, 0.3, 0.8}, 2}};
  for (const Case &c : cases) {
    auto cand = std::make_unique<ArCand>();
    memset(cand.get(), 0, sizeof(ArCand));
    EXPECT_EQ(chkAmbQualityOfFix(ctx.get(), nullptr, c.r, sats, slots, 3, cand.get()), c.ambq);
    EXPECT_EQ(cand->nchecked, 3);
  }
  auto cand = std::make_unique<ArCand>();
  memset(cand.get(), 0, sizeof(ArCand));
  cand->nbigdiff = NVX_AR_MAXBIGDIFF;  // full: still counted, not listed
  const double bad[3] = {0.9, 0.9, 0.9};
  EXPECT_EQ(chkAmbQualityOfFix(ctx.get(), nullptr, bad, sats, slots, 3, cand.get()), 2);
  EXPECT_EQ(cand->nbigdiff, NVX_AR_MAXBIGDIFF);
  EXPECT_EQ(chkAmbQualityOfFix(ctx.get(), nullptr, bad, sats, slots, 0, cand.get()), 0);
}

// The quality check and the listed share looked up by satellite against the plain searches over
// every residual, written out here: random residual lists with repeated satellites and slots,
// listed entries repeated or without residuals, both families, and lists longer than the
// residual buffers (the checks are exported and take any count).
TEST(AmbQuality, SearchBySatelliteEqualsTheScanOverEveryResidual) {
  struct Case {
    const char *name;
    int armode, n, nsel, nwl;  // nwl 0: no wide-lane context
  };
  const Case cases[] = {
      {"family 1", 1, 40, 25, 0},
      {"family 1 with wide lanes", 1, 60, 30, 30},
      {"wide-lane family", 2, 50, 30, 0},
      {"one residual", 1, 1, 4, 3},
      {"no residuals", 1, 0, 5, 0},
      {"beyond the buffers, family 1 with wide lanes", 1, NVX_AR_MAXRES + 37, 60, 40},
      {"beyond the buffers, wide-lane family", 2, NVX_AR_MAXRES + 5, 50, 0},
  };
  const uint8_t pool[] = {1, 2, 3, 4, 5, 6, 7, 40, 41, 90, 200, 255};
  std::mt19937 gen(73);
  std::uniform_int_distribution<int> sat_of(0, sizeof pool - 1), slot_of(0, 4), type_of(8, 19);
  std::uniform_real_distribution<double> res(-1.2, 1.2), wt(0.1, 1.0);
  auto listed_slot = [](const ArSelItem &s, int armode) {
    if (armode == 1) return s.type >= 9 && s.type <= 13 ? s.type - 9 : -1;
    return getamb_nw_f1_f2(satsys(s.sat, nullptr), s.type, nullptr, nullptr);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 20; round++) {
      const int n = c.n;
      std::vector<uint8_t> sats(n + 1), slots(n + 1);
      std::vector<double> rcyc(n + 1), rmet(n + 1), w(n + 1);
      for (int i = 0; i < n; i++) {
        sats[i] = pool[sat_of(gen)];
        slots[i] = static_cast<uint8_t>(slot_of(gen));
        rcyc[i] = res(gen);
        rmet[i] = 0.2 * res(gen);
        w[i] = wt(gen);
      }
      auto ctx = std::make_unique<ArContext>(), wl = std::make_unique<ArContext>();
      memset(ctx.get(), 0, sizeof(ArContext));
      memset(wl.get(), 0, sizeof(ArContext));
      ctx->armode = static_cast<uint8_t>(c.armode);
      ctx->nsel = static_cast<int16_t>(c.nsel);
      wl->armode = 2;
      wl->nsel = static_cast<int16_t>(c.nwl);
      for (int s = 0; s < c.nsel; s++) ctx->sel[s] = ArSelItem{pool[sat_of(gen)], static_cast<uint8_t>(type_of(gen)), 0.0f};
      for (int s = 0; s < c.nwl; s++) wl->sel[s] = ArSelItem{pool[sat_of(gen)], static_cast<uint8_t>(type_of(gen)), 0.0f};
      const ArContext *wlp = c.nwl > 0 ? wl.get() : nullptr;

      // The quality check: every listed entry against every residual, in list order.
      int count = 0, good = 0, bad = 0, verybad = 0;
      std::vector<std::pair<int, int>> big;
      auto check = [&](int i) {
        count++;
        if (fabs(rcyc[i]) < 0.25) {
          good++;
          return;
        }
        bad++;
        verybad += fabs(rcyc[i]) >= 0.8;
        if (static_cast<int>(big.size()) < NVX_AR_MAXBIGDIFF) big.emplace_back(sats[i], slots[i]);
      };
      if (!wlp || c.armode != 1) {
        for (int s = 0; s < c.nsel; s++)
          for (int i = 0; i < n; i++)
            if (sats[i] == ctx->sel[s].sat && slots[i] == listed_slot(ctx->sel[s], c.armode)) {
              check(i);
              break;
            }
      } else {
        for (int s = 0; s < c.nwl; s++) {
          int f1, f2;
          if (getamb_nw_f1_f2(satsys(wl->sel[s].sat, nullptr), wl->sel[s].type, &f1, &f2) < 0) continue;
          for (int i = 0; i < n; i++)
            if (sats[i] == wl->sel[s].sat && (slots[i] == f1 || slots[i] == f2)) check(i);
        }
      }
      auto cand = std::make_unique<ArCand>();
      memset(cand.get(), 0, sizeof(ArCand));
      const int ambq = verybad ? 2 : (bad ? 1 : 0);
      EXPECT_EQ(chkAmbQualityOfFix(ctx.get(), wlp, rcyc.data(), sats.data(), slots.data(), n, cand.get()), ambq);
      EXPECT_EQ(cand->nchecked, count);
      EXPECT_EQ(cand->ncheckq, std::min(count, 255));
      EXPECT_EQ(cand->ngoodq, std::min(good, 255));
      ASSERT_EQ(cand->nbigdiff, static_cast<int>(big.size()));
      for (size_t k = 0; k < big.size(); k++) {
        EXPECT_EQ(cand->bigdiff[k][0], big[k].first);
        EXPECT_EQ(cand->bigdiff[k][1], big[k].second);
      }

      // The weighted RMS over the listed residuals (family 1): a residual once when any listed
      // entry has its satellite and slot.
      if (n < 1) continue;
      double sum = 0.0, sumlisted = 0.0;
      int nlisted = 0;
      for (int i = 0; i < n; i++) {
        const double v = rmet[i] * rmet[i] * w[i];
        sum += v;
        if (c.armode != 1) continue;
        for (int s = 0; s < c.nsel; s++)
          if (ctx->sel[s].sat == sats[i] && listed_slot(ctx->sel[s], 1) == slots[i]) {
            sumlisted += v;
            nlisted++;
            break;
          }
      }
      auto dd = std::make_unique<ddobs>();
      memset(dd.get(), 0, sizeof(ddobs));
      auto mc = std::make_unique<ArCand>();
      memset(mc.get(), 0, sizeof(ArCand));
      ASSERT_EQ(chkMiscIntratio(dd.get(), ctx.get(), mc.get(), rcyc.data(), rmet.data(), w.data(), sats.data(),
                                slots.data(), n),
                1);
      EXPECT_EQ(mc->rmsw, static_cast<float>(sqrt(sum / n)));
      if (c.armode == 1) {
        EXPECT_EQ(mc->rmslisted, nlisted ? static_cast<float>(sqrt(sumlisted / nlisted)) : 0.0f);
      }
    }
  }
}

TEST(ArLDZ, InitAndEnd) {
  ArLDZ w{};
  ASSERT_EQ(InitArLDZ(&w, 3), 1);
  EXPECT_EQ(w.Z[0], 1.0);
  EXPECT_EQ(w.Z[1], 0.0);
  EXPECT_EQ(w.Z[4], 1.0);
  EXPECT_EQ(w.L[8], 0.0);
  EXPECT_EQ(EndArLDZ(&w), 1);
  EXPECT_EQ(w.L, nullptr);
  EXPECT_EQ(w.Z, nullptr);
  EXPECT_EQ(InitArLDZ(&w, 0), 0);
  EXPECT_EQ(EndArLDZ(&w), 1);
}

TEST(FormIntResSim, ResidualsAndFixHistoryOnTheSimplifiedIds) {
  SimFixture fx;
  Res r;
  int nsat = 0, nhist = -1, nchanged = -1;
  const int n = formintres_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, nullptr, r.cyc,
                               r.met, r.rint, r.sat, r.slot, &nsat, nullptr, r.w, 0, &nhist, &nchanged);
  ASSERT_EQ(n, 4);
  const double want[4] = {0.05, 0.30, -0.12, -0.08};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(r.cyc[i], want[i], 1e-9) << i;
  EXPECT_NEAR(r.rint[1], 2.30, 1e-9);  // N1 = 5 - 3 through the wide lane
  EXPECT_EQ(nsat, 2);
  EXPECT_EQ(nhist, 3);
  EXPECT_EQ(nchanged, 1);

  // The full filter's ids (19 + 2 + 6k + f) are not the simplified filter's: none present.
  fx.sctrl.idxmap = fx.ix.data();
  EXPECT_EQ(formintres_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, nullptr, r.cyc, r.met,
                           nullptr, r.sat, r.slot, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            0);
}

TEST(FormIntResSim, IonosphereTroposphereAndGlonassTerms) {
  SimFixture fx;
  Res r;
  // Ionosphere estimated: a satellite without its state drops out, with it the value is added.
  fx.opt.ionoopt = 4;
  fx.six[iono_id(0)] = 2;
  const double iono[2] = {0.02, 0.0};
  fx.dd->sd[1].ionr[0] = 1.0;
  fx.dd->sd[1].ionr[1] = 1.6469;
  // Troposphere estimated per satellite: the record's value of the entry is removed.
  fx.opt.tropopt = 3;
  fx.six[trop_id(0)] = 1;
  const double trop[2] = {0.01, 0.5};
  fx.sctrl.trop = trop;
  int n = formintres_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, iono, r.cyc, r.met,
                         nullptr, r.sat, r.slot, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(n, 2);  // satellite 3 has no ionosphere state
  EXPECT_NEAR(r.met[0], 0.05 * kLam0 + 1.0 * 0.02 - 0.01, 1e-12);
  EXPECT_NEAR(r.met[1], 0.30 * kLam1 + 1.6469 * 0.02 - 0.01, 1e-12);

  // GLONASS: each entry's own wavelength, no bias terms even with a fixed coefficient.
  SimFixture g;
  for (int j = 0; j < 3; j++) {
    sdobs &e = g.dd->sd[j];
    e.sys = NVX_SYS_GLO;
    e.sat = static_cast<int16_t>(40 + j);
    e.freq[0] = 1602.0e6 + 0.5625e6 * j;
    e.lam[0] = 299792458.0 / e.freq[0];
    e.rho = 100.0 + j;
  }
  g.dd->refidx[0] = -1;
  g.dd->refidx[2] = 0;
  g.sats[0].sat = 41;
  g.sats[1].sat = 42;
  g.ctx->sel[0].sat = 41;
  g.ctx->sel[1].sat = 42;
  g.opt.gloifbopt = 2;
  g.opt.glocoef[0] = 0.01;
  n = formintres_sim(&g.sctrl, g.dd.get(), g.ctx.get(), g.ints, nullptr, nullptr, nullptr, r.cyc, r.met, nullptr,
                     r.sat, r.slot, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
  ASSERT_EQ(n, 2);
  const sdobs &ref = g.dd->sd[0], &e = g.dd->sd[1];
  const double want = ref.lam[0] * ref.L[0] + e.rho - ((0.0 + 5.0 + e.L[0]) * e.lam[0] + ref.rho);
  EXPECT_NEAR(r.met[0], want, 1e-9);
  EXPECT_NEAR(r.cyc[0], want / e.lam[0], 1e-9);
}

TEST(IdentifyIntegerSim, FillsTheSimplifiedStatistics) {
  SimFixture fx;
  auto cand = std::make_unique<ArCand>();
  memset(cand.get(), 0, sizeof(ArCand));
  ASSERT_EQ(identifyInteger_new_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, cand.get(),
                                    fx.wl.get(), fx.wlints),
            1);
  // The residual sums are not part of the simplified driver.
  EXPECT_EQ(cand->sumres, 0.0f);
  EXPECT_EQ(cand->medres, 0.0f);
  EXPECT_EQ(cand->cnt25, 3);
  EXPECT_FLOAT_EQ(cand->fr25, 0.75f);
  EXPECT_FLOAT_EQ(cand->fr10, 0.5f);
  EXPECT_EQ(cand->nambc, 4);
  EXPECT_FLOAT_EQ(cand->histchg, 1.0f / 3.0f);
  // Quality through the wide lane of satellite 2: 0.05 good, 0.30 bad.
  EXPECT_EQ(cand->ambq, 1);
  EXPECT_EQ(cand->ncheckq, 2);
  // The wide-lane context's residuals: satellite 2 listed (0.05), satellite 3 reduced (-0.12).
  EXPECT_EQ(cand->nambb, 2);
  EXPECT_FLOAT_EQ(cand->fr25b, 1.0f);
  EXPECT_FLOAT_EQ(cand->fr10b, 0.5f);
  // Weighted RMS of the four residuals in metres, weights sin^2(elevation).
  const double w2 = pow(sin(40 * kD2R), 2), w3 = pow(sin(20 * kD2R), 2);
  const double m[4] = {0.05 * kLam0, 0.30 * kLam1, -0.12 * kLam0, -0.08 * kLam1};
  const double ss = (m[0] * m[0] + m[1] * m[1]) * w2 + (m[2] * m[2] + m[3] * m[3]) * w3;
  EXPECT_NEAR(cand->rmsw, sqrt(ss / 4), 1e-7);

  // No reference entry: no residual, 0.
  auto empty = std::make_unique<ArCand>();
  memset(empty.get(), 0, sizeof(ArCand));
  fx.dd->refidx[0] = -1;
  EXPECT_EQ(identifyInteger_new_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, empty.get(),
                                    nullptr, nullptr),
            0);
  EXPECT_EQ(empty->histchg, 0.0f);
  EXPECT_EQ(identifyInteger_new_sim(nullptr, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, empty.get(),
                                    nullptr, nullptr),
            0);
}

// The values an evaluation looks up once for all its candidates: every satellite number's set
// and filter entry against a plain search (the first of a repeated satellite), the weights
// against sin^2 of the elevation and the settled share against the fixture's count; then the
// candidate statistics formed with them equal, byte for byte, those formed without, for several
// integer candidates, with and without the wide-lane context, on both filters.
TEST(FixedSetValues, LookupsAndStatisticsEqualThoseFoundPerCandidate) {
  SimFixture fx;
  fx.dd->n = 4;
  fx.set_entry(3, 1, 1, 0.2, 0.1, 300, 55, 46, 46, 9, 9);
  fx.dd->sd[3].sat = 3;  // a repeated satellite: the first entry holds
  fx.dd->sd[3].elr = 0.3;
  orbilink::detail::FixedSetValues fixed;
  orbilink::detail::fixed_set_values(*fx.dd, fx.sats, 2, &fixed);
  for (int s = 0; s < 256; s++) {
    int e = -1, k = -1;
    for (int i = fx.dd->n - 1; i >= 0; i--)
      if (fx.dd->sd[i].sat == s) e = i;
    for (int i = 1; i >= 0; i--)
      if (fx.sats[i].sat == s) k = i;
    EXPECT_EQ(fixed.entry[s], e) << s;
    EXPECT_EQ(fixed.filter[s], k) << s;
  }
  for (int i = 0; i < fx.dd->n; i++) EXPECT_EQ(fixed.weight[i], pow(sin(fx.dd->sd[i].elr), 2)) << i;
  EXPECT_FLOAT_EQ(fixed.sigfrac, 7.0f / 8);  // eight phase slots, seven locked beyond 6
  const double cands[][2] = {{5.0, -7.0}, {6.0, -7.0}, {5.0, -9.0}, {-3.0, 12.0}};
  for (const auto &z : cands) {
    for (const ArContext *wl : {static_cast<const ArContext *>(nullptr), static_cast<const ArContext *>(fx.wl.get())}) {
      SCOPED_TRACE(testing::Message() << z[0] << ", " << z[1] << (wl ? " with" : " without") << " wide lanes");
      auto a = std::make_unique<ArCand>(), b = std::make_unique<ArCand>();
      memset(a.get(), 0, sizeof(ArCand));
      memset(b.get(), 0, sizeof(ArCand));
      const int ra = identifyInteger_new(&fx.ctrl, fx.dd.get(), fx.ctx.get(), z, nullptr, nullptr, a.get(), wl, 0.0,
                                         fx.wlints);
      const int rb = orbilink::detail::identify_integer(&fx.ctrl, fx.dd.get(), fx.ctx.get(), z, nullptr, nullptr,
                                                        b.get(), wl, 0.0, fx.wlints, &fixed);
      EXPECT_EQ(ra, 1);
      EXPECT_EQ(rb, ra);
      EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(ArCand)), 0);
      memset(a.get(), 0, sizeof(ArCand));
      memset(b.get(), 0, sizeof(ArCand));
      const int sa = identifyInteger_new_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), z, nullptr, nullptr, a.get(), wl,
                                             fx.wlints);
      const int sb = orbilink::detail::identify_integer_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), z, nullptr, b.get(),
                                                            wl, fx.wlints, &fixed);
      EXPECT_EQ(sa, 1);
      EXPECT_EQ(sb, sa);
      EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(ArCand)), 0);
    }
  }
}

// The kept selections give every satellite's first listed entry as the plain search over the
// selection does (repeats, satellite 0 and 255, an empty and a full list, a context not kept,
// no table); the candidate statistics formed with a kept selection equal those without.
TEST(FixedSetValues, ListedEntriesOfTheKeptSelectionsAsThePlainSearch) {
  struct Case {
    std::vector<int> sats;
    int nsel;  // may exceed the list (kept at NVX_AR_MAXSEL) or fall short of it
  } cases[] = {
      {{}, 0},
      {{7}, 1},
      {{3, 9, 3, 12, 9}, 5},         // repeats: the first holds
      {{0, 255, 128, 0, 255}, 5},    // the ends of the table
      {{4, 5, 6, 7}, 2},             // entries beyond the count are not listed
  };
  auto plain = [](const ArContext &c, int sat) {
    for (int i = 0; i < std::min<int>(c.nsel, NVX_AR_MAXSEL); i++)
      if (c.sel[i].sat == sat) return i;
    return -1;
  };
  auto full = std::make_unique<ArContext>();
  memset(full.get(), 0, sizeof(ArContext));
  full->nsel = NVX_AR_MAXSEL + 5;
  for (int i = 0; i < NVX_AR_MAXSEL; i++) full->sel[i].sat = static_cast<uint8_t>((i * 7 + 3) % 256);
  for (const Case &k : cases) {
    auto a = std::make_unique<ArContext>(), b = std::make_unique<ArContext>();
    memset(a.get(), 0, sizeof(ArContext));
    memset(b.get(), 0, sizeof(ArContext));
    for (size_t i = 0; i < k.sats.size(); i++) a->sel[i].sat = static_cast<uint8_t>(k.sats[i]);
    a->nsel = k.nsel;
    b->nsel = 3;
    for (int i = 0; i < 3; i++) b->sel[i].sat = static_cast<uint8_t>(100 + i);
    orbilink::detail::FixedSetValues fixed;
    memset(&fixed, 0x7f, sizeof fixed);  // what is not kept must not be read
    SimFixture fx;
    orbilink::detail::fixed_set_values(*fx.dd, fx.sats, 2, &fixed);
    for (int s = -3; s < 260; s++) {
      SCOPED_TRACE(testing::Message() << k.sats.size() << " listed, satellite " << s);
      EXPECT_EQ(orbilink::detail::listed_entry(&fixed, a.get(), s), plain(*a, s));  // none kept
      EXPECT_EQ(orbilink::detail::listed_entry(nullptr, a.get(), s), plain(*a, s));
    }
    orbilink::detail::fixed_selection(a.get(), 0, &fixed);
    orbilink::detail::fixed_selection(full.get(), 1, &fixed);
    for (int s = -3; s < 260; s++) {
      SCOPED_TRACE(testing::Message() << k.sats.size() << " listed, satellite " << s);
      EXPECT_EQ(orbilink::detail::listed_entry(&fixed, a.get(), s), plain(*a, s));
      EXPECT_EQ(orbilink::detail::listed_entry(&fixed, full.get(), s), plain(*full, s));
      EXPECT_EQ(orbilink::detail::listed_entry(&fixed, b.get(), s), plain(*b, s));  // not kept
      EXPECT_EQ(orbilink::detail::listed_entry(&fixed, nullptr, s), -1);
    }
  }
  // The statistics with the fixture's selection kept equal those with it searched.
  SimFixture fx;
  orbilink::detail::FixedSetValues searched, kept;
  orbilink::detail::fixed_set_values(*fx.dd, fx.sats, 2, &searched);
  orbilink::detail::fixed_set_values(*fx.dd, fx.sats, 2, &kept);
  orbilink::detail::fixed_selection(fx.ctx.get(), 0, &kept);
  orbilink::detail::fixed_selection(fx.wl.get(), 1, &kept);
  const double cands[][2] = {{5.0, -7.0}, {6.0, -7.0}, {-3.0, 12.0}};
  for (const auto &z : cands)
    for (const ArContext *wl : {static_cast<const ArContext *>(nullptr), static_cast<const ArContext *>(fx.wl.get())}) {
      auto a = std::make_unique<ArCand>(), b = std::make_unique<ArCand>();
      memset(a.get(), 0, sizeof(ArCand));
      memset(b.get(), 0, sizeof(ArCand));
      orbilink::detail::identify_integer(&fx.ctrl, fx.dd.get(), fx.ctx.get(), z, nullptr, nullptr, a.get(), wl, 0.0,
                                         fx.wlints, &searched);
      orbilink::detail::identify_integer(&fx.ctrl, fx.dd.get(), fx.ctx.get(), z, nullptr, nullptr, b.get(), wl, 0.0,
                                         fx.wlints, &kept);
      EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(ArCand)), 0);
      memset(a.get(), 0, sizeof(ArCand));
      memset(b.get(), 0, sizeof(ArCand));
      orbilink::detail::identify_integer_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), z, nullptr, a.get(), wl,
                                             fx.wlints, &searched);
      orbilink::detail::identify_integer_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), z, nullptr, b.get(), wl,
                                             fx.wlints, &kept);
      EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(ArCand)), 0);
    }
}

}  // namespace

// The residual plans kept with the evaluation's values serve later runs: a sequence of runs with
// one set of values (contexts with and without wide lanes, both filters, more kinds of run than
// are kept, the set moved between candidates) gives, byte for byte, the statistics of the same
// runs with nothing kept.
TEST(FixedSetValues, KeptResidualPlansGiveTheStatisticsOfFreshRuns) {
  SimFixture fx;
  orbilink::detail::FixedSetValues fixed;
  memset(&fixed, 0x7f, sizeof fixed);
  orbilink::detail::fixed_set_values(*fx.dd, fx.sats, 2, &fixed);
  orbilink::detail::fixed_selection(fx.ctx.get(), 0, &fixed);
  orbilink::detail::fixed_selection(fx.wl.get(), 1, &fixed);
  const double cands[][2] = {{5.0, -7.0}, {6.0, -7.0}, {5.0, -9.0}, {-3.0, 12.0}, {5.0, -7.0}};
  const double moves[] = {0.0, 0.013, -0.21, 0.0, 1.7};  // distance change of entry 1 (m)
  const ArContext *wls[] = {nullptr, fx.wl.get()};
  for (int round = 0; round < 2; round++)
    for (int c = 0; c < 5; c++) {
      fx.dd->sd[1].dist = moves[c];
      for (int w = 0; w < 2; w++) {
        const ArContext *wl = wls[(w + round) % 2];
        SCOPED_TRACE(testing::Message() << "round " << round << " candidate " << c << (wl ? " with" : " without")
                                        << " wide lanes");
        auto a = std::make_unique<ArCand>(), b = std::make_unique<ArCand>();
        memset(a.get(), 0, sizeof(ArCand));
        memset(b.get(), 0, sizeof(ArCand));
        orbilink::detail::identify_integer(&fx.ctrl, fx.dd.get(), fx.ctx.get(), cands[c], nullptr, nullptr, a.get(),
                                           wl, 0.0, fx.wlints, nullptr);
        orbilink::detail::identify_integer(&fx.ctrl, fx.dd.get(), fx.ctx.get(), cands[c], nullptr, nullptr, b.get(),
                                           wl, 0.0, fx.wlints, &fixed);
        EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(ArCand)), 0);
        memset(a.get(), 0, sizeof(ArCand));
        memset(b.get(), 0, sizeof(ArCand));
        orbilink::detail::identify_integer_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), cands[c], nullptr, a.get(), wl,
                                               fx.wlints, nullptr);
        orbilink::detail::identify_integer_sim(&fx.sctrl, fx.dd.get(), fx.ctx.get(), cands[c], nullptr, b.get(), wl,
                                               fx.wlints, &fixed);
        EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(ArCand)), 0);
      }
    }
}

// The system table by satellite number against the numbering: GPS 1-39, GLONASS 40-66, Galileo
// 67-102, QZSS 103-110, BeiDou 111-174, none at 0 and beyond 174.
TEST(SystemsBySat, FollowTheSatelliteNumbering) {
  struct Range {
    int first, last, sys;
  };
  const Range ranges[] = {{0, 0, NVX_SYS_NONE},     {1, 39, NVX_SYS_GPS},     {40, 66, NVX_SYS_GLO},
                          {67, 102, NVX_SYS_GAL},   {103, 110, NVX_SYS_QZS},  {111, 174, NVX_SYS_CMP},
                          {175, 255, NVX_SYS_NONE}};
  const uint8_t *table = orbilink::detail::systems_by_sat();
  for (const Range &r : ranges)
    for (int sat = r.first; sat <= r.last; sat++) {
      EXPECT_EQ(table[sat], r.sys) << "sat " << sat;
      EXPECT_EQ(table[sat], satsys(sat, nullptr)) << "sat " << sat;
    }
}

// Upper-set shares over all residuals and over those off GLONASS (satellites 40-66 by the
// numbering): satellites at the range edges and beyond the systems, residuals at the 0.1 and
// 0.25 cycle limits; a set of GLONASS residuals only leaves the non-GLONASS figures as they were.
TEST(UpperIntratio, SharesOfAllAndOfTheNonGlonassResiduals) {
  struct Case {
    std::vector<uint8_t> sats;
    std::vector<double> r;
  };
  const Case cases[] = {
      {{1, 39, 40, 66, 67, 0, 255, 120}, {0.1, -0.25, 0.05, 0.3, -0.1000001, 0.2500001, 0.0, -0.09}},
      {{40, 41, 66}, {0.0, 0.5, -0.2}},
      {{39, 67, 103, 174, 175}, {0.26, 0.24, -0.11, 0.1, 1.0}},
  };
  for (const Case &c : cases) {
    const int n = static_cast<int>(c.sats.size());
    int all = 0, all25 = 0, all10 = 0, ng = 0, ng25 = 0, ng10 = 0;
    for (int i = 0; i < n; i++) {
      const bool glo = c.sats[i] >= 40 && c.sats[i] <= 66;
      all++, all25 += fabs(c.r[i]) <= 0.25, all10 += fabs(c.r[i]) <= 0.1;
      if (!glo) ng++, ng25 += fabs(c.r[i]) <= 0.25, ng10 += fabs(c.r[i]) <= 0.1;
    }
    ArCand cand;
    memset(&cand, 0, sizeof cand);
    cand.fr25bng = cand.fr10bng = -1.0f;
    cand.nambbng = 77;
    ASSERT_EQ(chkUpperIntratio(&cand, c.r.data(), c.sats.data(), n), 1);
    EXPECT_EQ(cand.nambb, all);
    EXPECT_EQ(cand.fr25b, static_cast<float>(all25) / all);
    EXPECT_EQ(cand.fr10b, static_cast<float>(all10) / all);
    EXPECT_EQ(cand.nambbng, ng ? ng : 77);
    EXPECT_EQ(cand.fr25bng, ng ? static_cast<float>(ng25) / ng : -1.0f);
    EXPECT_EQ(cand.fr10bng, ng ? static_cast<float>(ng10) / ng : -1.0f);
  }
}

namespace {

// A set over the four groups with random contents: carrier values, filter states that are
// there or missing per slot, sky positions on and beside the cell edges (and outside the sky),
// SNR about the strong limit, and selections that repeat satellites and list some twice with
// other slots; with `odd`, the last entry of each group repeats the group's first satellite
// (the first entry holds) and one carrier is NaN. Both filters' ids are filled, so each of them
// forms residuals on it.
struct RandomSet {
  std::unique_ptr<ddobs> dd = std::make_unique<ddobs>();
  std::unique_ptr<ArContext> ctx = std::make_unique<ArContext>(), wl = std::make_unique<ArContext>();
  std::vector<ftrinfo> sats = std::vector<ftrinfo>(NVX_DD_MAXSAT);
  std::vector<int16_t> ix = std::vector<int16_t>(NVX_FTR_MAXIND, -1), six = std::vector<int16_t>(NVX_FTR_MAXIND, -1);
  ftropt opt{};
  ArCtrl ctrl{};
  ArCtrl_Sim sctrl{};
  int nsat = 0;

  RandomSet(std::mt19937 &gen, int per_group, int wl_repeats, bool odd) {
    memset(dd.get(), 0, sizeof(ddobs));
    memset(ctx.get(), 0, sizeof(ArContext));
    memset(wl.get(), 0, sizeof(ArContext));
    memset(sats.data(), 0, sizeof(ftrinfo) * sats.size());
    std::uniform_real_distribution<double> u(0.0, 1.0), res(-0.6, 0.6);
    const double az_pool[] = {0.0, 1e-9, 44.999999, 45.0, 133.0, 359.999999, 360.0, -0.5, 250.0};
    const double el_pool[] = {5.0, 29.999999, 30.0, 30.000001, 59.999999, 60.0, 75.0, 90.5, 91.0, 95.0};
    const uint8_t snr_pool[] = {30, 40, 41, 45};
    const int first_sat[NVX_DD_NGROUP] = {1, 111, 40, 67};
    int n = 0;
    for (int g = 0; g < NVX_DD_NGROUP; g++) dd->refidx[g] = -1;
    for (int g = 0; g < NVX_DD_NGROUP; g++) {
      const int sys = orbilink::group_sys(g);
      dd->refidx[g] = static_cast<int16_t>(n);
      for (int m = 0; m <= per_group && n < NVX_DD_MAXSAT; m++, n++) {
        sdobs &e = dd->sd[n];
        e.sat = static_cast<int16_t>(first_sat[g] + m);
        e.prn = static_cast<uint8_t>(m + 1);
        e.sys = static_cast<uint8_t>(sys);
        for (int f = 0; f < 5; f++) e.fslot[f] = e.nwslot[f] = -1;
        e.fslot[0] = 0;
        e.fslot[1] = 1;
        e.nwslot[0] = 0;
        e.freq[0] = 1602.0e6 + 0.5625e6 * m;
        e.freq[1] = 1246.0e6 + 0.4375e6 * m;
        e.lam[0] = sys == NVX_SYS_GLO ? 299792458.0 / e.freq[0] : kLam0;
        e.lam[1] = sys == NVX_SYS_GLO ? 299792458.0 / e.freq[1] : kLam1;
        e.lamnw[0] = kLamW;
        const double N0 = floor(40 * u(gen)) - 20, N1 = floor(40 * u(gen)) - 20;
        e.L[0] = -(N0 + res(gen));
        e.L[1] = -(N1 + res(gen));
        e.Lnw[0] = -(N0 - N1 + res(gen));
        e.rho = 2.0e7 + 1e5 * u(gen);
        e.azr = az_pool[gen() % (sizeof az_pool / sizeof az_pool[0])] * kD2R;
        e.elr = el_pool[gen() % (sizeof el_pool / sizeof el_pool[0])] * kD2R;
        e.snrr[0] = snr_pool[gen() % 4];
        e.snrr[1] = snr_pool[gen() % 4];
        e.lockn[0] = e.lockn[1] = 9;
        e.code[0] = e.code[1] = 1;
        e.flags = 0x0303;
        if (m == 0) continue;  // the group's reference
        if (odd && m == per_group && m > 1) {
          e.sat = static_cast<int16_t>(first_sat[g] + 1);  // found through the first entry's filter entry
          if (g == 1) e.L[1] = NAN;
          continue;
        }
        ftrinfo &s = sats[nsat];
        s.sat = e.sat;
        s.sys = e.sys;
        for (int f = 0; f < 5; f++) s.slotidx[f] = s.combidx[f] = -1;
        s.slotidx[0] = 0;
        s.slotidx[1] = 1;
        s.combidx[0] = 0;
        for (int f = 0; f < 2; f++) {
          if (u(gen) < 0.15) continue;  // no state for this slot
          ix[19 + 2 + 6 * nsat + f] = static_cast<int16_t>(3 + 2 * nsat + f);
          six[9 + 7 * nsat + f] = static_cast<int16_t>(3 + 2 * nsat + f);
        }
        nsat++;
      }
    }
    dd->n = n;
    ctrl.sats = sats.data();
    ctrl.nsat = nsat;
    ctrl.ambidbase = 19;
    ctrl.nx = 3 + 2 * nsat;
    ctrl.idxmap = ix.data();
    ctrl.ftropt = &opt;
    sctrl.sats = sats.data();
    sctrl.nsat = nsat;
    sctrl.npos = 3;
    sctrl.nx = 3 + 2 * nsat;
    sctrl.idxmap = six.data();
    sctrl.ftropt = &opt;
    // Family 1 with frequencies 0 and 1 (types 9 and 10), repeats and a satellite not in the set.
    ctx->armode = 1;
    for (int s = 0; s < nsat + 4 && s < NVX_AR_MAXSEL; s++) {
      const int k = s < nsat ? s : static_cast<int>(gen() % nsat);
      ctx->sel[s] = ArSelItem{static_cast<uint8_t>(sats[k].sat), static_cast<uint8_t>(9 + gen() % 2), 0.0f};
      ctx->nsel = static_cast<int16_t>(s + 1);
    }
    ctx->sel[0].sat = 250;
    // Wide lanes (type 14) of most satellites, some listed again and again.
    wl->armode = 2;
    for (int k = 0; k < nsat && wl->nsel < NVX_AR_MAXSEL; k++) {
      if (u(gen) < 0.2) continue;
      for (int r = 0; r < (k % 3 == 0 ? wl_repeats : 1) && wl->nsel < NVX_AR_MAXSEL; r++)
        wl->sel[wl->nsel++] = ArSelItem{static_cast<uint8_t>(sats[k].sat), 14, 0.0f};
    }
  }
};

}  // namespace

// The statistics of the runs with kept plans, whose per-residual facts (listed marks, strong
// observations, sky cells, systems and the quality check's order) are worked out once, against
// those of the same runs with everything looked up per candidate: random four-system sets, both
// families, both filters, wide lanes listed so often that the quality check's order exceeds its
// room, candidates with the set moved between them; byte for byte.
TEST(FixedSetValues, KeptPlanFactsGiveTheStatisticsOfTheSearchedForm) {
  struct Case {
    const char *name;
    int per_group, wl_repeats;
    bool odd;
  } cases[] = {{"two per group", 2, 1, false},
               {"nine per group", 9, 2, false},
               {"repeated satellites and a NaN carrier", 6, 1, true},
               {"wide lanes listed 40 times", 5, 40, false}};
  std::mt19937 gen(7303);
  for (const Case &c : cases)
    for (int round = 0; round < 6; round++) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      RandomSet rs(gen, c.per_group, c.wl_repeats, c.odd);
      orbilink::detail::FixedSetValues fixed;
      memset(&fixed, 0x7f, sizeof fixed);
      orbilink::detail::fixed_set_values(*rs.dd, rs.sats.data(), rs.nsat, &fixed);
      orbilink::detail::fixed_selection(rs.ctx.get(), 0, &fixed);
      orbilink::detail::fixed_selection(rs.wl.get(), 1, &fixed);
      std::vector<double> ints(NVX_AR_MAXSEL), wlints(NVX_AR_MAXSEL);
      for (int cand = 0; cand < 4; cand++) {
        for (double &z : ints) z = static_cast<double>(static_cast<int>(gen() % 41) - 20);
        for (double &z : wlints) z = static_cast<double>(static_cast<int>(gen() % 41) - 20);
        for (int j = 0; j < rs.dd->n; j++) rs.dd->sd[j].dist = cand * 0.37 * (j % 5) - 0.2;
        struct Run {
          const ArContext *ctx, *wl;
          const double *ints, *wlints;
        } runs[] = {{rs.ctx.get(), rs.wl.get(), ints.data(), wlints.data()},
                    {rs.ctx.get(), nullptr, ints.data(), nullptr},
                    {rs.wl.get(), nullptr, wlints.data(), nullptr}};
        for (const Run &r : runs) {
          SCOPED_TRACE(testing::Message() << "candidate " << cand << ", family " << int(r.ctx->armode)
                                          << (r.wl ? " with" : " without") << " wide lanes");
          auto a = std::make_unique<ArCand>(), b = std::make_unique<ArCand>();
          memset(a.get(), 0, sizeof(ArCand));
          memset(b.get(), 0, sizeof(ArCand));
          const int ra = orbilink::detail::identify_integer(&rs.ctrl, rs.dd.get(), r.ctx, r.ints, nullptr, nullptr,
                                                            a.get(), r.wl, 0.0, r.wlints, nullptr);
          const int rb = orbilink::detail::identify_integer(&rs.ctrl, rs.dd.get(), r.ctx, r.ints, nullptr, nullptr,
                                                            b.get(), r.wl, 0.0, r.wlints, &fixed);
          EXPECT_EQ(ra, 1);
          EXPECT_EQ(rb, ra);
          EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(ArCand)), 0);
          memset(a.get(), 0, sizeof(ArCand));
          memset(b.get(), 0, sizeof(ArCand));
          const int sa = orbilink::detail::identify_integer_sim(&rs.sctrl, rs.dd.get(), r.ctx, r.ints, nullptr,
                                                                a.get(), r.wl, r.wlints, nullptr);
          const int sb = orbilink::detail::identify_integer_sim(&rs.sctrl, rs.dd.get(), r.ctx, r.ints, nullptr,
                                                                b.get(), r.wl, r.wlints, &fixed);
          EXPECT_EQ(sa, 1);
          EXPECT_EQ(sb, sa);
          EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(ArCand)), 0);
        }
      }
      // The plans were kept: the runs above read their facts.
      EXPECT_EQ(fixed.nplans, orbilink::detail::kKeptPlans);
    }
}
