// Ionosphere and troposphere from fixed ambiguities, their marks, and slip-free lock counts.
#include "base/records/fixmarks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/records/strategy.h"
#include "base/records/ftrinfo_roles.hpp"

namespace {

nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

constexpr double kMu1 = 1.0, kMu2 = 1.6469444444444444;  // (f1/f2)^2 of GPS L1/L2
constexpr double kLam1 = 0.19029367279836487, kLam2 = 0.24421021342456825;

struct Scene {
  std::unique_ptr<ddobs> dd{new ddobs};
  ftrinfo f[1];
  static constexpr double I = 1.7, G = 0.35;  // ionosphere (m) and troposphere residual (m)
  Scene(uint8_t sys = 1) {
    std::memset(dd.get(), 0, sizeof(ddobs));
    std::memset(f, 0, sizeof f);
    for (int &r : dd->refidx) r = -1;
    dd->time = at(100);
    dd->n = 2;
    dd->refidx[sys == 4 ? 2 : 0] = 0;
    for (int i = 0; i < 2; ++i) {
      sdobs &e = dd->sd[i];
      e.sys = sys;
      e.sat = static_cast<int16_t>(sys == 4 ? 41 + i : 3 + i);
      for (int16_t &s : e.fslot) s = -1;
      e.fslot[0] = 0;
      e.fslot[2] = 1;  // slot 2 stored at index 1
      e.lam[0] = kLam1;
      e.lam[1] = kLam2;
      e.ionr[0] = kMu1;
      e.ionr[1] = kMu2;
      e.rho = 20000.0 * (i + 1);  // the range difference at formation
      e.dist = 1000.0 * (i + 1);  // and its change since
      e.trop = 0.1 * i;
    }
    ftrinfo &t = f[0];
    t.sat = dd->sd[1].sat;
    t.sys = sys;
    for (int16_t &s : t.slotidx) s = -1;
    t.slotidx[0] = 0;
    t.slotidx[2] = 1;
    orbilink::filter::amb_fix_count(t, 0) = orbilink::filter::amb_fix_count(t, 1) = 3;
    orbilink::filter::amb_fix_time(t, 0) = orbilink::filter::amb_fix_time(t, 1) = dd->time;
    orbilink::filter::amb_base(t, 0) = 12;
    orbilink::filter::amb_base(t, 1) = -7;
    orbilink::filter::amb_base_change(t, 1) = 0.25;  // history: not part of the ambiguity
    orbilink::filter::amb_fixed(t, 0) = 3;
    orbilink::filter::amb_fixed(t, 1) = -2;
    orbilink::filter::amb_offset(t, 1) = 1;
    t.ionolock = t.tropmark = 1;
    // Phases of the satellite that give residuals u_k = G' - I mu_k in metres, with
    // G' = range_r - range_s + G - (trop_r - trop_s), each range the formation's value plus the
    // change since, and the ambiguity the integer offset plus the fixed integer and its shift.
    const sdobs &r = dd->sd[0];
    sdobs &s = dd->sd[1];
    const double Gp = (r.rho + r.dist) - (s.rho + s.dist) + G - (r.trop - s.trop);
    const double mu[2] = {kMu1, kMu2};
    for (int k = 0; k < 2; ++k) {
      const double u = Gp - I * mu[k];
      const double N = orbilink::filter::amb_base(t, k) + orbilink::filter::amb_fixed(t, k) +
                       orbilink::filter::amb_offset(t, k);
      s.L[k] = (r.L[k] - u / s.lam[k]) - N;
    }
  }
};

TEST(IonoTrop, RecoversIonosphereAndTroposphere) {
  Scene S;
  ASSERT_EQ(computeionotrop(S.f, 1, nullptr, S.dd.get(), nullptr, nullptr, 0), 1);
  EXPECT_NEAR(S.f[0].dionoval, Scene::I, 1e-9);
  EXPECT_NEAR(S.f[0].fixiono[0], Scene::I * kMu1, 1e-9);
  EXPECT_NEAR(S.f[0].fixiono[1], Scene::I * kMu2, 1e-9);
  EXPECT_NEAR(S.f[0].fixtrop, Scene::G, 1e-9);
  EXPECT_EQ(S.f[0].ionolock, 2);
  EXPECT_EQ(S.f[0].tropmark, 2);
  EXPECT_EQ(udionotropmark(S.f, 1), 1);
  EXPECT_EQ(S.f[0].ionolock, 1);
  EXPECT_EQ(udionotropmark(S.f, 0), 1);
}

TEST(IonoTrop, EligibilityOfSlots) {
  {  // only one fixed slot: nothing written
    Scene S;
    orbilink::filter::amb_fix_count(S.f[0], 1) = 1;
    computeionotrop(S.f, 1, nullptr, S.dd.get(), nullptr, nullptr, 0);
    EXPECT_EQ(S.f[0].ionolock, 1);
    EXPECT_EQ(S.f[0].dionoval, 0.0);
  }
  {  // fix time 0.5 s before the epoch: eligible only with the count mode
    Scene S;
    orbilink::filter::amb_fix_time(S.f[0], 1) = at(99.5);
    computeionotrop(S.f, 1, nullptr, S.dd.get(), nullptr, nullptr, 0);
    EXPECT_EQ(S.f[0].ionolock, 1);
    computeionotrop(S.f, 1, nullptr, S.dd.get(), nullptr, nullptr, 1);
    EXPECT_EQ(S.f[0].ionolock, 2);
  }
  {  // equal ionosphere scales give no divisor: skipped instead of dividing by zero
    Scene S;
    S.dd->sd[1].ionr[1] = S.dd->sd[1].ionr[0];
    computeionotrop(S.f, 1, nullptr, S.dd.get(), nullptr, nullptr, 0);
    EXPECT_EQ(S.f[0].ionolock, 1);
  }
}

TEST(IonoTrop, GlonassBiasModes) {
  const double perslot[6] = {0, 0, 0, 0, 0, 0};
  Scene S0(4), S2(4);
  S0.dd->sd[0].freq[0] = S2.dd->sd[0].freq[0] = 1602.5625e6;
  S0.dd->sd[1].freq[0] = S2.dd->sd[1].freq[0] = 1602.0e6;
  const fixifbias none{0, 0.3}, own{2, 0.3};
  computeionotrop(S0.f, 1, perslot, S0.dd.get(), &none, nullptr, 0);
  computeionotrop(S2.f, 1, perslot, S2.dd.get(), &own, nullptr, 0);
  EXPECT_NEAR(S0.f[0].dionoval, Scene::I, 1e-9);  // equal wavelengths, mode 0: no correction
  // Mode 2 subtracts 0.3 m/MHz x 0.5625 MHz from u only (slot 2 has no frequency difference).
  const double shift = 0.3 * 0.5625;
  EXPECT_NEAR(S2.f[0].dionoval, Scene::I + shift / (kMu1 - kMu2), 1e-9);
}

TEST(ConNoSlip, LockCountsFromTheStatusList) {
  SetVKTGnssUltimateStrategy();
  Scene S;
  Ssatlist list;
  std::memset(&list, 0, sizeof list);
  ASSERT_EQ(InitSsatlist(&list, 10), 1);
  obsd o[2];
  std::memset(o, 0, sizeof o);
  for (int i = 0; i < 2; ++i) {
    o[i].time = at(100);
    o[i].sat = static_cast<uint8_t>(S.dd->sd[i].sat);
    o[i].rcv = 1;
    for (int16_t &b : o[i].bandidx) b = -1;
  }
  ASSERT_EQ(update_ssatlist_simple(&list, o, 2, nullptr, 0, nullptr), 1);
  getssat(&list, idxssat(&list, 3, "t"), "t")->lock_ftr[0] = 12;
  getssat(&list, idxssat(&list, 4, "t"), "t")->lock_ftr[0] = 30;
  getssat(&list, idxssat(&list, 4, "t"), "t")->lock_ftr[2] = 5;
  getssat(&list, idxssat(&list, 3, "t"), "t")->lock_ftr[2] = 9;
  ASSERT_EQ(extractconnoslip(&list, S.dd.get()), 1);
  EXPECT_EQ(S.dd->sd[0].lockn[0], 12);
  EXPECT_EQ(S.dd->sd[1].lockn[0], 12);
  EXPECT_EQ(S.dd->sd[1].lockn[1], 5);
  S.dd->sd[1].slip[0] = 1;
  extractconnoslip(&list, S.dd.get());
  EXPECT_EQ(S.dd->sd[1].lockn[0], 0);
  // A satellite absent from the list keeps its count instead of borrowing entry 0's.
  S.dd->sd[1].sat = 20;
  S.dd->sd[1].lockn[0] = 77;
  extractconnoslip(&list, S.dd.get());
  EXPECT_EQ(S.dd->sd[1].lockn[0], 77);
  EndSsatlist(&list);
}

}  // namespace
