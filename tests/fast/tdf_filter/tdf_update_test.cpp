// The TDF filter update on double differences made from a known geometry: eight GPS
// satellites around a rover that moves between the datum epoch and the current one, integer
// ambiguities in the phases. Truth = the rover position the phases were made from.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>

#include "base/models/coords.h"
#include "base/records/fast_records.h"
#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "fast/tdf_filter/tdf_filter.h"

namespace {

namespace f = orbilink::filter;

constexpr double kLam = 0.190293672798;  // GPS L1 wavelength (m)
const double kBase[3] = {-2694685.473, -4293642.366, 3857878.924};

// Satellite i on a sky spread above the base (ECEF, m).
void sat_pos(int i, double *rs) {
  const double up[3] = {kBase[0] / 6371000.0, kBase[1] / 6371000.0, kBase[2] / 6371000.0};
  const double az = 0.8 * i, el = 0.35 + 0.12 * (i % 5);
  const double east[3] = {-up[1], up[0], 0.0};
  const double ne = sqrt(east[0] * east[0] + east[1] * east[1]);
  double e[3] = {east[0] / ne, east[1] / ne, 0.0};
  double n[3] = {up[1] * e[2] - up[2] * e[1], up[2] * e[0] - up[0] * e[2], up[0] * e[1] - up[1] * e[0]};
  for (int a = 0; a < 3; a++) {
    const double d = cos(el) * (sin(az) * e[a] + cos(az) * n[a]) + sin(el) * up[a];
    rs[a] = kBase[a] + 2.02e7 * d;
  }
}

// A single-frequency set of n satellites (the first the reference) for rover position r,
// with ambiguity 100 + 7 i on satellite i plus extra[i] cycles.
void make_set(ddobs &d, const double *r, long t, int n, const double *extra) {
  memset(&d, 0, sizeof d);
  d.time.time = t;
  d.timeb.time = t;
  for (int g = 0; g < 4; g++) d.refidx[g] = -1;
  for (int i = 0; i < n; i++) {
    sdobs &s = d.sd[i];
    nvxlib_init_empty_sdobs(&s);
    s.sat = static_cast<int16_t>(i + 1);
    s.prn = static_cast<uint8_t>(i + 1);
    s.sys = 1;
    sat_pos(i, s.rs);
    double e[3];
    double eb[3];
    const double rr = geodist(s.rs, r, e), rb = geodist(s.rs, kBase, eb);
    s.rr = rr;
    memcpy(s.e, e, sizeof e);
    s.rho = rr - rb;
    s.dist = 0.0;
    s.fslot[0] = 0;
    s.nf = 1;
    s.lam[0] = kLam;
    s.L[0] = s.rho / kLam + 100 + 7 * i + (extra ? extra[i] : 0.0);
    s.P[0] = s.rho;
    s.elr = 0.6;
    s.snrr[0] = 45;
    s.flags = 0x0101;
    d.ddflags[i] = s.ddflags = i == 0 ? 0 : 0x0101;
    d.n = i + 1;
  }
  d.refidx[0] = 0;
  d.refsat[0] = 1;
  d.refsatno[0] = 1;
  memcpy(d.rr, r, sizeof d.rr);
  memcpy(d.rb, kBase, sizeof d.rb);
}

struct Fast {
  std::unique_ptr<RTKFast> f{new RTKFast{}};
  Fast() {
    SetVKTGnssUltimateStrategy();
    EXPECT_EQ(InitRTKFast(f.get(), 0, 0), 1);
  }
  ~Fast() { EndRTKFast(f.get()); }
  FtrFixInfo *tdf() { return &f->tdf; }
};

struct Epoch {
  double r0[3], r1[3];
  std::unique_ptr<ddobs> datum{new ddobs}, cur{new ddobs};
  Epoch() {
    for (int a = 0; a < 3; a++) {
      r0[a] = kBase[a] + (a == 0 ? 5.0 : -3.0);
      r1[a] = r0[a] + (a == 0 ? 0.3 : a == 1 ? -0.2 : 0.1);
    }
  }
  // Restarts the filter from the datum epoch.
  void restart(FtrFixInfo *t, int n) {
    make_set(*datum, r0, 1000, n, nullptr);
    datum->diststat = 1;
    FtrFixInfo_Sim sim{};
    sim.dd = datum.get();
    ASSERT_EQ(reinittdffilter(t, &sim), 1);
  }
  // Current set 5 s later; the rover position of the set is 0.5 m off the truth.
  int update(FtrFixInfo *t, int n, const double *extra, int slipsat, long at = 1005, double frac = 0.0) {
    make_set(*cur, r1, at, n, extra);
    cur->time.sec = frac;
    if (slipsat > 0) {
      cur->sd[slipsat].slip[0] = 1;
      cur->sd[slipsat].sliptime[0] = cur->time;
    }
    double prior[3] = {r1[0] + 0.5, r1[1] - 0.5, r1[2] + 0.5};
    cur->diststat = 2;
    udddist(cur.get(), prior, 2);
    const double pcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return tdffilter_tdf_pro(t, cur.get(), nullptr, pcov, pcov, nullptr, nullptr, nullptr);
  }
  double error(const FtrFixInfo *t) const {
    double s = 0.0;
    for (int a = 0; a < 3; a++) s += (t->solpos[a] - r1[a]) * (t->solpos[a] - r1[a]);
    return sqrt(s);
  }
};

TEST(TdfUpdate, FollowsTheTrajectoryWithKnownZeroJumps) {
  Fast fast;
  Epoch ep;
  ep.restart(fast.tdf(), 8);
  ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
  EXPECT_LT(ep.error(fast.tdf()), 0.005);
  EXPECT_EQ(fast.tdf()->stat, 2);
  EXPECT_EQ(fast.tdf()->nftr, 7);
  // New satellites without a slip start with a known zero jump, held at 0.
  for (int j = 0; j < fast.tdf()->nftr; j++) {
    const ftrinfo &J = fast.tdf()->ftrinfo[j];
    EXPECT_GE(f::amb_fix_count(J, 0), 2);
    EXPECT_EQ(f::amb_flag(J, 0), 1);
    const int p = f::state_of(*fast.tdf(), f::tdf_amb_id(j, 0));
    ASSERT_GE(p, 0);
    EXPECT_NEAR(fast.tdf()->P[p + p * fast.tdf()->nx], 1e-9, 1e-12);
  }
  EXPECT_EQ(fast.tdf()->ttdf.time, 1005);
  EXPECT_EQ(GetTdfFilterExt(fast.tdf())->st.ddstat, 2);
}

TEST(TdfUpdate, FlaggedSlipIsReestimated) {
  Fast fast;
  Epoch ep;
  ep.restart(fast.tdf(), 8);
  ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
  double extra[8] = {0, 0, 0, 7, 0, 0, 0, 0};  // 7 cycles on satellite 4, flagged
  ASSERT_EQ(ep.update(fast.tdf(), 8, extra, 3), 1);
  EXPECT_LT(ep.error(fast.tdf()), 0.005);
  const int j = f::entry_of(*fast.tdf(), 4);
  ASSERT_GE(j, 0);
  const ftrinfo &J = fast.tdf()->ftrinfo[j];
  const int p = f::state_of(*fast.tdf(), f::tdf_amb_id(j, 0));
  ASSERT_GE(p, 0);
  // TDF ambiguity = offset + state; the phase moved by +7 cycles on the satellite, so the
  // reference-minus-satellite jump is -7.
  EXPECT_NEAR(f::amb_base(J, 0) + fast.tdf()->x[p], -7.0, 0.02);
  EXPECT_EQ(f::amb_fix_count(J, 0), 1);
}

TEST(TdfUpdate, SlotStaleAfterMoreThan3600s) {
  for (double frac : {0.0, 0.5}) {
    Fast fast;
    Epoch ep;
    ep.restart(fast.tdf(), 8);
    ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
    // 3600 s after the last estimate the held ambiguities stay; beyond it they restart.
    ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0, 1005 + 3600, frac), 1);
    const ftrinfo &J = fast.tdf()->ftrinfo[0];
    if (frac == 0.0) {
      EXPECT_GE(f::amb_fix_count(J, 0), 2);
    } else {
      EXPECT_EQ(f::amb_fix_count(J, 0), 1);
      EXPECT_EQ(f::amb_flag(J, 0), 0);
    }
    EXPECT_EQ(f::amb_update_time(J, 0).time, 1005 + 3600);
  }
}

TEST(TdfUpdate, TooFewEntriesFailWithLiteRestart) {
  for (int n : {3, 4}) {
    Fast fast;
    Epoch ep;
    ep.restart(fast.tdf(), n);
    ep.update(fast.tdf(), n, nullptr, 0);
    if (n == 3) {
      EXPECT_EQ(fast.tdf()->nftr, 0);
      EXPECT_EQ(fast.tdf()->dd.sd[1].slip[0], 1) << "datum slots marked slipped";
      EXPECT_EQ(fast.tdf()->nx, 3);
    } else {
      EXPECT_EQ(fast.tdf()->nftr, 3) << "4 entries proceed past the set check";
    }
  }
}

TEST(TdfUpdate, LiteRestartOfOneEntryMarksItsDatumSlots) {
  Fast fast;
  Epoch ep;
  ep.restart(fast.tdf(), 8);
  ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
  const int nx = fast.tdf()->nx;
  const int sat = fast.tdf()->ftrinfo[2].sat;
  nvxlib_time t{};
  t.time = 1006;
  EXPECT_EQ(reinittdffilter_lite(fast.tdf(), t, 2), 1);
  EXPECT_EQ(fast.tdf()->nftr, 6);
  EXPECT_EQ(fast.tdf()->nx, nx - 1);
  EXPECT_LT(f::entry_of(*fast.tdf(), sat), 0);
  const int d = f::dd_entry_of(fast.tdf()->dd, sat);
  ASSERT_GE(d, 0);
  EXPECT_EQ(fast.tdf()->dd.sd[d].slip[0], 1);
  EXPECT_EQ(fast.tdf()->dd.sd[d].sliptime[0].time, 1006);
  EXPECT_EQ(reinittdffilter_lite(fast.tdf(), t, 99), 1);
  EXPECT_EQ(fast.tdf()->nftr, 6) << "an index outside the entries changes nothing";
}

}  // namespace
