// Ambiguity states: initial value and variance, the epoch time update (new, kept, slipped,
// jumped, stale and lost ambiguities, the lock check), geometric misfits and their screening,
// slip marking and the running averages.
#include "rtk/states/ambiguity.h"

#include <gtest/gtest.h>
#include <math.h>

#include "base/records/strategy.h"
#include "states_fixture.h"
#include "base/records/ftrinfo_roles.hpp"

namespace fr = orbilink::filter;  // roles of the filter entry members

namespace {

using namespace states_test;

double full_var(double lam, int snr, double el_deg) {
  double fs = snr <= 24 ? 2.0 : snr <= 37 ? 2.0 - (snr - 25) / 13.0 : snr <= 59 ? 1.0 - (snr - 38) * 0.4 / 11.0 : 0.2;
  double fe = el_deg < 10 ? 4.0 : el_deg < 30 ? 5.0 - el_deg / 10 : el_deg < 60 ? 3.0 - el_deg / 30 : 2.2 - el_deg / 50;
  return (30.0 / lam) * (30.0 / lam) * fs * fe;
}

constexpr double kDeg = 3.14159265358979323846 / 180.0;

TEST(InitAmbVar, TrueAmbiguityAndVarianceTable) {
  // The fall-back is 30 m of code in cycles of the L1 wavelength rounded to 0.19029 m; the
  // computed variances use the exact wavelength (0.1902937 m, 24853.858 cycles^2).
  EXPECT_NEAR((30.0 / 0.19029) * (30.0 / 0.19029), NVX_AMB_VAR0, 1e-3);
  EXPECT_NEAR((30.0 / kLamL1) * (30.0 / kLamL1), 24853.858, 1e-3);
  struct Case {
    int snr;
    double el_deg, factor;
  };
  const Case cases[] = {
      {45, 45.0, (1.0 - 7 * 0.4 / 11) * 1.5},  // worked case
      {24, 5.0, 2.0 * 4.0},
      {30, 20.0, (2.0 - 5.0 / 13.0) * 3.0},
      {60, 70.0, 0.2 * (2.2 - 70.0 / 50.0)},
      {38, 30.0, 1.0 * 2.0},
  };
  for (const Case &c : cases) {
    auto sky = gps_sky(4);
    sky[2].snr = c.snr;
    sky[2].el = c.el_deg * kDeg;
    auto dd = make_dd(sky);
    double var = 0.0;
    EXPECT_EQ(InitAmbVar(nullptr, 0, dd.get(), 3, 0, &var), sky[0].N[0] - sky[2].N[0]);
    EXPECT_NEAR(var, (30.0 / kLamL1) * (30.0 / kLamL1) * c.factor, 1e-6 * var) << c.snr << " " << c.el_deg;
    EXPECT_NEAR(var, full_var(kLamL1, c.snr, c.el_deg), 1e-6 * var);
    EXPECT_EQ(InitAmbVar(nullptr, 0, dd.get(), 3, 1, &var), sky[0].N[1] - sky[2].N[1]);
  }
}

TEST(InitAmbVar, MissingPiecesGiveTheFallback) {
  auto dd = make_dd(gps_sky(4));
  double var = 1.0;
  EXPECT_EQ(InitAmbVar(nullptr, 0, dd.get(), 9, 0, &var), 0.0);  // satellite not in the set
  EXPECT_EQ(var, NVX_AMB_VAR0);
  var = 1.0;
  EXPECT_EQ(InitAmbVar(nullptr, 0, dd.get(), 3, 2, &var), 0.0);  // slot 2 absent
  EXPECT_EQ(var, NVX_AMB_VAR0);
  dd->refidx[0] = -1;
  var = 1.0;
  EXPECT_EQ(InitAmbVar(nullptr, 0, dd.get(), 3, 0, &var), 0.0);  // no reference
  EXPECT_EQ(var, NVX_AMB_VAR0);
  EXPECT_EQ(InitAmbVar(nullptr, 0, nullptr, 3, 0, &var), 0.0);
}

TEST(InitAmbVar, LargeCodeMisfitChoosesByGroupConsistency) {
  // Only the satellite's code is off by 10 m: the group is consistent, so the code misfit h is
  // added to the rough difference.
  auto sky = gps_sky(5);
  auto dd = make_dd(sky);
  dd->sd[2].P[0] += 10.0;
  double var;
  const double truth = sky[0].N[0] - sky[2].N[0];
  EXPECT_EQ(InitAmbVar(nullptr, 0, dd.get(), 3, 0, &var), floor(truth - 10.0 / kLamL1 + 0.5));
  // The reference's code is off: every other entry disagrees by 10 m, the rough difference wins.
  dd = make_dd(sky);
  dd->sd[0].P[0] += 10.0;
  EXPECT_EQ(InitAmbVar(nullptr, 0, dd.get(), 3, 0, &var), truth);
}

TEST(GetAmbInitRoughBias, MisfitInCycles) {
  auto sky = gps_sky(3);
  auto dd = make_dd(sky);
  const sdobs &e = dd->sd[1], &r = dd->sd[0];
  const double truth = sky[0].N[0] - sky[1].N[0];
  EXPECT_NEAR(getAmbInitRoughBias(truth, 0, nullptr, &e, &r, nullptr, 0, 19), 0.0, 1e-6);
  EXPECT_NEAR(getAmbInitRoughBias(truth + 7.0, 0, nullptr, &e, &r, nullptr, 0, 19), -7.0, 1e-6);
  EXPECT_EQ(getAmbInitRoughBias(truth, 0, nullptr, &e, &r, nullptr, 2, 19), 0.0);  // no slot
  EXPECT_EQ(getAmbInitRoughBias(truth, 0, nullptr, &e, &r, nullptr, 5, 19), 0.0);
  sdobs no_phase = e;
  no_phase.flags &= ~1u;
  EXPECT_EQ(getAmbInitRoughBias(truth, 0, nullptr, &no_phase, &r, nullptr, 0, 19), 0.0);
}

TEST(GetAmbInitRoughBias, GlonassReferenceBiasAndFixedCoefficient) {
  // Two GLONASS channels: the exact misfit with different wavelengths needs the reference's
  // single-difference integer (bias term); the fixed inter-frequency coefficient is removed.
  Sat a{40, 1, 0x04}, b{41, 2, 0x04};
  a.rho = 2000.0;
  b.rho = 1500.0;
  a.N[0] = 300;
  b.N[0] = 120;
  auto dd = make_dd({a, b});
  sdobs &r = dd->sd[0], &e = dd->sd[1];
  r.lam[0] = kClight / (1602.0e6 + 1 * 0.5625e6);
  e.lam[0] = kClight / (1602.0e6 - 3 * 0.5625e6);
  r.freq[0] = kClight / r.lam[0];
  e.freq[0] = kClight / e.lam[0];
  r.L[0] = r.rho / r.lam[0] + a.N[0];
  e.L[0] = e.rho / e.lam[0] + b.N[0];
  const double globias[2] = {300.0, 0.0};
  const double coef[2] = {0.0, 0.0};
  EXPECT_NEAR(getAmbInitRoughBias(a.N[0] - b.N[0], 2, coef, &e, &r, globias, 0, 19), 0.0, 1e-6);
  const double coef2[2] = {0.01, 0.0};  // m per MHz
  const double df = (r.freq[0] - e.freq[0]) * 1e-6;
  EXPECT_NEAR(getAmbInitRoughBias(a.N[0] - b.N[0], 2, coef2, &e, &r, globias, 0, 19), -0.01 * df / e.lam[0], 1e-9);
}

TEST(InitAmbVar, GlonassPairOfChannels) {
  // Two GLONASS channels whose single differences carry the receivers' clock difference C in
  // phase and code: L = (rho + C) / lam + N, P = rho + C. The DD ambiguity is N_r - N_e, and
  // with the reference's integer as the filter's bias the rough misfit at that value is zero.
  // Without the reference's SD term over both wavelengths the phase value keeps
  // (rho_r + C) * (1/lam_e - 1/lam_r) cycles.
  struct Case {
    int ke, kr;  // frequency channels of the satellite and of the reference
    double clock;  // C (m)
  };
  const Case cases[] = {{-7, 6, 2.6e6}, {1, -3, 2.6e6}, {6, -7, -1.0e5}, {2, 2, 2.6e6}, {-7, 6, 0.0}};
  for (const Case &c : cases) {
    Filter f;
    Sat a{40, 1, 0x04}, b{41, 2, 0x04};
    a.slots = b.slots = {0};
    a.rho = 2000.0;
    b.rho = -1500.0;
    a.N[0] = 300;
    b.N[0] = -120;
    auto dd = make_dd({a, b});
    sdobs &r = dd->sd[0], &e = dd->sd[1];
    const Sat *sat[2] = {&a, &b};
    const int ch[2] = {c.kr, c.ke};
    for (int j = 0; j < 2; j++) {
      sdobs &x = dd->sd[j];
      x.freq[0] = 1602.0e6 + ch[j] * 0.5625e6;
      x.lam[0] = kClight / x.freq[0];
      x.L[0] = (sat[j]->rho + c.clock) / x.lam[0] + sat[j]->N[0];
      x.P[0] = sat[j]->rho + c.clock;
      x.amb0[0] = x.L[0] - x.P[0] / x.lam[0];
    }
    f->opt.gloifbopt = 2;
    f->opt.glocoef[0] = f->opt.glocoef[1] = 0.0;
    f->globias[0] = a.N[0];
    f->globias[1] = 0.0;
    const double truth = a.N[0] - b.N[0];
    double var = 0.0;
    EXPECT_EQ(InitAmbVar(f.get(), 0, dd.get(), b.sat, 0, &var), truth) << c.ke << " " << c.kr << " " << c.clock;
    EXPECT_NEAR(getAmbInitRoughBias(truth, f->opt.gloifbopt, f->opt.glocoef, &e, &r, f->globias, 0, f->idbase), 0.0,
                1e-6)
        << c.ke << " " << c.kr;
  }
}

// A filter after one epoch of the sky, with every ambiguity locked and updated at the epoch.
struct Tracked {
  Filter f;
  std::vector<Sat> sky = gps_sky(5);
  std::unique_ptr<ddobs> dd = make_dd(sky);
  Tracked() {
    f->opt.ionoopt = 1;
    EXPECT_EQ(udddamb(f.get(), dd.get()), 1);
    for (int i = 0; i < f->nftr; i++)
      for (int d = 0; d < 4; d++) {
        fr::amb_fix_count(f->ftrinfo[i], d) = 1;
        fr::amb_update_time(f->ftrinfo[i], d) = dd->time;
      }
    f->time = dd->time;
  }
};

TEST(Udddamb, FirstEpochAddsEveryNonReferenceAmbiguity) {
  Filter f;
  auto sky = gps_sky(5);
  auto dd = make_dd(sky);
  f->time = nvxlib_time{5, 0.0};
  ASSERT_EQ(udddamb(f.get(), dd.get()), 1);
  ASSERT_EQ(f->nftr, 4);
  EXPECT_EQ(f->refsat[0], 1);
  EXPECT_EQ(f->refsatno[0], 1);
  EXPECT_EQ(f->nx, 3 + 8);
  for (int e = 0; e < 4; e++) {
    const ftrinfo &x = f->ftrinfo[e];
    EXPECT_EQ(x.sat, e + 2);
    EXPECT_EQ(f->ddindex[e], e + 1);
    for (int k = 0; k < 2; k++) {
      const int p = f.pos(amb_id(e, k));
      ASSERT_GE(p, 0);
      EXPECT_EQ(f->x[p], 0.0);
      EXPECT_EQ(fr::amb_base(x, x.slotidx[k]), sky[0].N[k] - sky[e + 1].N[k]);
      double var;
      InitAmbVar(f.get(), 0, dd.get(), x.sat, k, &var);
      EXPECT_DOUBLE_EQ(f.P(p, p), var);
      for (int q = 0; q < f->nx; q++)
        if (q != p) {
          EXPECT_EQ(f.P(p, q), 0.0);
        }
    }
    EXPECT_GE(x.combidx[0], 0);  // wide lane of slots 0/1
  }
  EXPECT_EQ(f->ddindex[4], -1);
  // No ambiguity is locked yet: the filter time is cleared for a full reset.
  EXPECT_EQ(f->time.time, 0);
}

TEST(Udddamb, KeptSlippedJumpedAndStaleAmbiguities) {
  struct Case {
    const char *what;
    int slip;        // slip flag of satellite 3, slot 0
    double x;        // state before the epoch
    double age;      // s since the last update
    bool reinit;
    double var;      // expected variance when kept (0: unchanged)
  };
  const Case cases[] = {
      {"clean", 0, 0.3, 1.0, false, 0.0},     {"graded slip 3", 3, 0.3, 1.0, false, 0.125},
      {"graded slip 2", 2, 0.3, 1.0, false, 0.5}, {"slip", 1, 0.3, 1.0, true, 0.0},
      {"150 cycles", 0, 150.0, 1.0, false, 0.0}, {"150.5 cycles", 0, 150.5, 1.0, true, 0.0},
      {"120 s", 0, 0.3, 120.0, false, 0.0},      {"121 s", 0, 0.3, 121.0, true, 0.0},
  };
  for (const Case &c : cases) {
    Tracked t;
    const int p = t.f.pos(amb_id(1, 0));  // satellite 3 is entry 1
    ftrinfo &e = t.f->ftrinfo[1];
    const int d = e.slotidx[0];
    t.f->x[p] = c.x;
    t.f->P[p + p * t.f->nx] = 0.01;
    t.f->P[p + (p + 1) * t.f->nx] = t.f->P[(p + 1) + p * t.f->nx] = 0.002;
    fr::amb_update_time(e, d) = timeadd(t.dd->time, -c.age);
    t.dd->sd[2].slip[0] = static_cast<uint8_t>(c.slip);
    ASSERT_EQ(udddamb(t.f.get(), t.dd.get()), 1);
    const double truth = t.sky[0].N[0] - t.sky[2].N[0];
    double v0;
    InitAmbVar(t.f.get(), 0, t.dd.get(), 3, 0, &v0);
    if (c.reinit) {
      EXPECT_EQ(t.f->x[p], 0.0) << c.what;
      EXPECT_EQ(fr::amb_base(e, d), truth) << c.what;
      EXPECT_DOUBLE_EQ(t.f.P(p, p), v0) << c.what;
      EXPECT_EQ(t.f.P(p, p + 1), 0.0) << c.what;
      EXPECT_EQ(fr::amb_fix_count(e, d), 0) << c.what;
    } else {
      EXPECT_EQ(t.f->x[p], c.x) << c.what;
      EXPECT_EQ(fr::amb_base(e, d), truth) << c.what;
      EXPECT_EQ(t.f.P(p, p), c.var == 0.0 ? 0.01 : c.var) << c.what;
      EXPECT_EQ(t.f.P(p, p + 1), c.var == 0.0 ? 0.002 : 0.0) << c.what;
    }
    EXPECT_EQ(t.f->time.time, t.dd->time.time) << c.what;  // still locked
  }
}

TEST(Udddamb, LostSatelliteAndLostPhase) {
  Tracked t;
  for (int e = 0; e < 4; e++)
    for (int k = 0; k < 2; k++) t.f->x[t.f.pos(amb_id(e, k))] = 10.0 * e + k;
  const int p31 = t.f.pos(amb_id(2, 1)), p30 = t.f.pos(amb_id(2, 0));
  t.f->P[p30 + p31 * t.f->nx] = t.f->P[p31 + p30 * t.f->nx] = 0.007;
  // Satellite 3 (entry 1) leaves the set; satellite 5 loses the phase of slot 1.
  std::vector<Sat> sky = t.sky;
  sky.erase(sky.begin() + 2);
  auto dd = make_dd(sky);
  dd->ddflags[3] &= static_cast<uint16_t>(~2u);
  ASSERT_EQ(udddamb(t.f.get(), dd.get()), 1);
  ASSERT_EQ(t.f->nftr, 3);
  EXPECT_EQ(t.f->ftrinfo[0].sat, 2);
  EXPECT_EQ(t.f->ftrinfo[1].sat, 4);  // moved down with its states
  EXPECT_EQ(t.f->ftrinfo[2].sat, 5);
  EXPECT_EQ(t.f->x[t.f.pos(amb_id(1, 0))], 20.0);
  EXPECT_EQ(t.f->x[t.f.pos(amb_id(1, 1))], 21.0);
  EXPECT_EQ(t.f.P(t.f.pos(amb_id(1, 0)), t.f.pos(amb_id(1, 1))), 0.007);
  EXPECT_EQ(t.f->x[t.f.pos(amb_id(2, 0))], 30.0);
  EXPECT_LT(t.f.pos(amb_id(2, 1)), 0);  // slot 1 of satellite 5 dropped
  EXPECT_LT(t.f.pos(amb_id(3, 0)), 0);  // the vacated place has no states
  EXPECT_EQ(t.f->nx, 3 + 5);
  EXPECT_EQ(t.f->ddindex[1], 2);
}

TEST(Udddamb, OneLockedEntryClearsTheFilterTime) {
  Tracked t;
  for (int i = 1; i < t.f->nftr; i++)
    for (int d = 0; d < 4; d++) fr::amb_fix_count(t.f->ftrinfo[i], d) = 0;
  fr::comb_fix_count(t.f->ftrinfo[0], 0) = 4;
  ASSERT_EQ(udddamb(t.f.get(), t.dd.get()), 1);
  EXPECT_EQ(t.f->time.time, 0);
  EXPECT_EQ(fr::amb_fix_count(t.f->ftrinfo[0], 0), 0);
  EXPECT_EQ(fr::comb_fix_count(t.f->ftrinfo[0], 0), 0);
}

TEST(Udddamb, GlonassReferenceBiasRenewal) {
  Filter f;
  Sat a{40, 1, 0x04}, b{41, 2, 0x04}, c{42, 3, 0x04};
  a.N[0] = 300;
  a.N[1] = -40;
  a.rho = 100.0;
  b.rho = 300.0;
  c.rho = 700.0;
  auto dd = make_dd({a, b, c});
  ASSERT_EQ(udddamb(f.get(), dd.get()), 1);
  EXPECT_EQ(f->glorefsat, 1);
  EXPECT_EQ(f->globias[0], 300.0);
  EXPECT_EQ(f->globias[1], -40.0);
  EXPECT_EQ(f->globiasok[0], 1);
  EXPECT_EQ(dd->sd[0].slip[0], 1);  // renewal marks the reference
  // Unchanged next epoch: kept without marking; a jump above 150 cycles renews it.
  auto dd2 = make_dd({a, b, c});
  ASSERT_EQ(udddamb(f.get(), dd2.get()), 1);
  EXPECT_EQ(dd2->sd[0].slip[0], 0);
  a.N[0] = 300 + 151;
  auto dd3 = make_dd({a, b, c});
  ASSERT_EQ(udddamb(f.get(), dd3.get()), 1);
  EXPECT_EQ(f->globias[0], 451.0);
  EXPECT_EQ(dd3->sd[0].slip[0], 1);
  EXPECT_EQ(dd3->sd[0].slip[1], 0);
}

TEST(RcycslpDF, WeakOrUncheckedPhasesAreMarked) {
  SetVKTGnssUltimateStrategy();
  auto sky = gps_sky(4);
  sky[1].snr = 29;  // below the 30 dB-Hz default
  sky[2].snr = 0;   // no SNR reported
  auto dd = make_dd(sky);
  dd->sd[3].gfflags = 0x02;  // only combination 1 (slots 0/2): slot 1 is unchecked
  ASSERT_EQ(rcycslpDF(dd.get()), 1);
  EXPECT_EQ(dd->sd[0].slip[0], 0);  // strong and checked: the default marks nothing
  EXPECT_EQ(dd->sd[0].slip[1], 0);
  EXPECT_EQ(dd->sd[1].slip[0], 1);
  EXPECT_EQ(dd->sd[1].slip[1], 1);
  EXPECT_EQ(dd->sd[2].slip[0], 0);
  EXPECT_EQ(dd->sd[3].slip[0], 0);
  EXPECT_EQ(dd->sd[3].slip[1], 1);
  // Already graded slips stay as they are.
  dd = make_dd(sky);
  dd->sd[1].slip[0] = 3;
  rcycslpDF(dd.get());
  EXPECT_EQ(dd->sd[1].slip[0], 3);
}

TEST(Udddmwavg, AverageCountCapRestartAndSpread) {
  Tracked t;
  sol s{};
  ftrinfo &e = t.f->ftrinfo[0];
  const int c = e.combidx[0];
  ASSERT_GE(c, 0);
  // Wide-lane value H = ambint(1) - ambint(0) + MW(ref) - MW(entry).
  auto H_of = [&](double mwr, double mwe) { return fr::amb_base(e, e.slotidx[1]) - fr::amb_base(e, e.slotidx[0]) + mwr - mwe; };
  t.dd->sd[0].MW[t.dd->sd[0].nwslot[0] = 0] = 0.0;
  t.dd->sd[1].nwslot[0] = 0;
  const double vals[] = {1.0, 3.0, 2.0};
  double sum = 0.0;
  for (int k = 0; k < 3; k++) {
    s.time = timeadd(t.dd->time, k);
    t.dd->sd[1].MW[0] = -vals[k];
    ASSERT_EQ(udddmwavg(t.f.get(), &s, t.dd.get()), 1);
    sum += H_of(0.0, -vals[k]);
    EXPECT_NEAR(e.mwavg[c], sum / (k + 1), 1e-4);
    EXPECT_EQ(e.mwcnt[c], k + 1);
  }
  EXPECT_NEAR(e.mwdev[c], fabs(H_of(0.0, -2.0) - e.mwavg[c]), 1e-4);
  // spread: 4 at count 1, then (|old - new| + spread (n-1)) / n.
  const double h0 = H_of(0, -1), h1 = H_of(0, -3), h2 = H_of(0, -2);
  const double a1 = (h0 + h1) / 2, a2 = (h0 + h1 + h2) / 3;
  const double s2 = (fabs(h0 - a1) + 4.0) / 2, s3 = (fabs(a1 - a2) + s2 * 2) / 3;
  EXPECT_NEAR(e.mwsd[c], s3, 1e-4);
  // Count 250 stays and weighs a new value by 1/250.
  e.mwcnt[c] = 250;
  const double before = e.mwavg[c];
  t.dd->sd[1].MW[0] = -12.0;
  udddmwavg(t.f.get(), &s, t.dd.get());
  EXPECT_EQ(e.mwcnt[c], 250);
  EXPECT_NEAR(e.mwavg[c], (249 * before + H_of(0, -12.0)) / 250, 1e-3);
  // A jump above 30 cycles restarts the average.
  t.dd->sd[1].MW[0] = -200.0;
  udddmwavg(t.f.get(), &s, t.dd.get());
  EXPECT_EQ(e.mwcnt[c], 1);
  EXPECT_NEAR(e.mwavg[c], H_of(0, -200.0), 1e-3);
  EXPECT_EQ(e.mwsd[c], 4.0f);
  // The ambiguity averages of the same entries: A = amb0(ref) - (amb0(entry) + ambint) = 0 here.
  EXPECT_GE(e.ambcnt[0], 1);
  EXPECT_NEAR(e.ambavg[0], 0.0, 1e-6);
}

TEST(ScreenAmbRoughBias, GrossMisfitsAreReinitialised) {
  Filter f;
  f->opt.ionoopt = 1;
  auto sky = gps_sky(12);
  auto dd = make_dd(sky);
  ASSERT_EQ(udddamb(f.get(), dd.get()), 1);
  for (int i = 0; i < f->nftr; i++)
    for (int d = 0; d < 4; d++) fr::amb_fix_count(f->ftrinfo[i], d) = 1;
  rtkfilterfix rtk{};
  rtk.ftr = f.get();
  rtk.ambvarfac = 1.0f;
  rtk.cmprsol.stat = 1;  // fixed comparison: no screening
  const int p = f.pos(amb_id(4, 0));
  f->x[p] = 100.0;
  EXPECT_EQ(ScreenAmbRoughBias(&rtk, dd.get()), 0);
  EXPECT_EQ(f->x[p], 100.0);
  rtk.cmprsol.stat = 2;
  EXPECT_EQ(ScreenAmbRoughBias(&rtk, dd.get()), 1);
  EXPECT_EQ(f->x[p], 0.0);
  EXPECT_EQ(dd->sd[5].slip[0], 1);
  EXPECT_EQ(rtk.ambvarfac, 1.0f);
  // Every ambiguity far off: nothing stands out, the covariance factor is raised.
  for (int e = 0; e < f->nftr; e++)
    for (int k = 0; k < 2; k++) f->x[f.pos(amb_id(e, k))] = 80.0 + e + 3 * k;
  EXPECT_EQ(ScreenAmbRoughBias(&rtk, dd.get()), 0);
  EXPECT_EQ(rtk.ambvarfac, 3.0f);
}

}  // namespace
