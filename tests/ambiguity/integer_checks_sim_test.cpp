// Integer residual checks of the simplified (time-differenced) filter on a hand-built
// double-difference set: carrier = -(true integer + offset), so a residual formed with the true
// integer is the offset in cycles, and every other term is added back by hand in the test.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "ambiguity/checks/integer_checks.h"
#include "base/platform/platform.h"
#include "base/records/satellite.h"

namespace {

constexpr double kD2R = M_PI / 180.0;
constexpr double kLam0 = 0.19029367, kLam1 = 0.24421021, kLamW = 0.86191840;

// Simplified-filter ids of entry k: ambiguity of frequency f, ionosphere, troposphere.
int amb_id(int k, int f) { return 9 + 7 * k + f; }
int iono_id(int k) { return 14 + 7 * k; }
int trop_id(int k) { return 15 + 7 * k; }

struct SimFixture {
  std::unique_ptr<ddobs> dd = std::make_unique<ddobs>();
  std::unique_ptr<ArContext> ctx = std::make_unique<ArContext>(), wl = std::make_unique<ArContext>();
  ftrinfo sats[2];
  std::vector<int16_t> ix = std::vector<int16_t>(NVX_FTR_MAXIND, -1);
  ftropt opt{};
  ArCtrl_Sim ctrl{};
  double ints[2] = {5.0, -7.0};  // N0 of satellites 2 and 3
  double wlints[1] = {3.0};      // N0 - N1 of satellite 2

  void set_entry(int j, double N0, double N1, double d0, double d1, double az, double el) {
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
    e.Lnw[0] = -(N0 - N1 + d0);
    e.azr = az * kD2R;
    e.elr = el * kD2R;
    e.snrr[0] = e.snrr[1] = 45;
    e.lockn[0] = e.lockn[1] = 10;
    e.code[0] = e.code[1] = 1;
    e.flags = 0x0303;
  }

  SimFixture() {
    memset(dd.get(), 0, sizeof(ddobs));
    memset(ctx.get(), 0, sizeof(ArContext));
    memset(wl.get(), 0, sizeof(ArContext));
    memset(sats, 0, sizeof(sats));
    dd->n = 3;
    for (int g = 0; g < 4; g++) dd->refidx[g] = -1;
    dd->refidx[0] = 0;
    set_entry(0, 0, 0, 0, 0, 200, 70);
    set_entry(1, 5, 2, 0.05, 0.30, 10, 40);
    set_entry(2, -7, 4, -0.12, 0.92, 100, 20);
    for (int k = 0; k < 2; k++) {
      ftrinfo &s = sats[k];
      s.sat = static_cast<int16_t>(k + 2);
      s.sys = NVX_SYS_GPS;
      for (int f = 0; f < 5; f++) s.slotidx[f] = s.combidx[f] = -1;
      s.slotidx[0] = 0;
      s.slotidx[1] = 1;
      s.combidx[0] = 0;
      ix[amb_id(k, 0)] = static_cast<int16_t>(3 + 2 * k);
      ix[amb_id(k, 1)] = static_cast<int16_t>(4 + 2 * k);
    }
    // Fix history: satellite 2 slot 0 held at 5 (unchanged), slot 1 held at 1 (the candidate
    // derives 2: changed); satellite 3 slot 1 held, its residual -0.08 without integer: unchanged.
    sats[0].nfixn[0] = 3;
    sats[0].fixn[0] = 5.0;
    sats[0].nfixn[1] = 2;
    sats[0].fixn[1] = 1.0;
    sats[1].nfixn[0] = 1;  // estimated only: no history
    sats[1].nfixn[1] = 5;
    sats[1].fixn[1] = 4.0;
    ctrl.sats = sats;
    ctrl.nsat = 2;
    ctrl.npos = 3;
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

TEST(FormIntResSim, ResidualsAndFixHistoryOnTheSimplifiedIds) {
  SimFixture fx;
  Res r;
  int nsat = 0, nhist = -1, nchanged = -1;
  const int n = formintres_sim(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, nullptr, r.cyc,
                               r.met, r.rint, r.sat, r.slot, &nsat, nullptr, r.w, 0, &nhist, &nchanged);
  ASSERT_EQ(n, 4);
  const double want[4] = {0.05, 0.30, -0.12, -0.08};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(r.cyc[i], want[i], 1e-9) << i;
  EXPECT_NEAR(r.rint[1], 2.30, 1e-9);  // N1 = 5 - 3 through the wide lane
  EXPECT_EQ(nsat, 2);
  EXPECT_EQ(nhist, 3);
  EXPECT_EQ(nchanged, 1);

  // The full filter's ids (19 + 2 + 6k + f) are not the simplified filter's: none present.
  std::vector<int16_t> full(NVX_FTR_MAXIND, -1);
  for (int k = 0; k < 2; k++) full[19 + 2 + 6 * k] = static_cast<int16_t>(3 + k);
  fx.ctrl.idxmap = full.data();
  EXPECT_EQ(formintres_sim(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, nullptr, r.cyc, r.met,
                           nullptr, r.sat, r.slot, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            0);
}

TEST(FormIntResSim, IonosphereTroposphereAndGlonassTerms) {
  SimFixture fx;
  Res r;
  // Ionosphere estimated: a satellite without its state drops out, with it the value is added.
  fx.opt.ionoopt = 4;
  fx.ix[iono_id(0)] = 2;
  const double iono[2] = {0.02, 0.0};
  fx.dd->sd[1].ionr[0] = 1.0;
  fx.dd->sd[1].ionr[1] = 1.6469;
  // Troposphere estimated per satellite: the record's value of the entry is removed.
  fx.opt.tropopt = 3;
  fx.ix[trop_id(0)] = 1;
  const double trop[2] = {0.01, 0.5};
  fx.ctrl.trop = trop;
  int n = formintres_sim(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, fx.wl.get(), fx.wlints, iono, r.cyc, r.met,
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
  n = formintres_sim(&g.ctrl, g.dd.get(), g.ctx.get(), g.ints, nullptr, nullptr, nullptr, r.cyc, r.met, nullptr,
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
  ASSERT_EQ(identifyInteger_new_sim(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, cand.get(),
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
  EXPECT_EQ(identifyInteger_new_sim(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, empty.get(),
                                    nullptr, nullptr),
            0);
  EXPECT_EQ(empty->histchg, 0.0f);
  EXPECT_EQ(identifyInteger_new_sim(nullptr, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, empty.get(),
                                    nullptr, nullptr),
            0);
}

int g_calls = 0;
void *count_malloc(uint64_t n) { g_calls++; return malloc(n); }
void *count_realloc(void *p, uint64_t n) { g_calls++; return realloc(p, n); }
void *count_calloc(uint64_t c, uint64_t n) { g_calls++; return calloc(c, n); }
void plain_free(void *p) { free(p); }

TEST(IdentifyIntegerSim, AllocatesNothing) {
  SimFixture fx;
  auto cand = std::make_unique<ArCand>();
  memset(cand.get(), 0, sizeof(ArCand));
  const nvxlib_allocator saved = nvxlib__allocator, saved_fast = nvxlib__allocator_fast;
  nvxlib__allocator = nvxlib__allocator_fast = nvxlib_allocator{count_malloc, count_realloc, count_calloc, plain_free};
  g_calls = 0;
  const int rc = identifyInteger_new_sim(&fx.ctrl, fx.dd.get(), fx.ctx.get(), fx.ints, nullptr, nullptr, cand.get(),
                                         fx.wl.get(), fx.wlints);
  nvxlib__allocator = saved;
  nvxlib__allocator_fast = saved_fast;
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(g_calls, 0);
}

}  // namespace
