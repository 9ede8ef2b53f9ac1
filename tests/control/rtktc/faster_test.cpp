// The faster engine on simulated rover epochs (real broadcast orbits, a known trajectory): the
// datum take-over rules, the propagation with its status and type, an epoch solved twice, the
// operation table and the frame hooks.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "control/rtktc/faster.h"
#include "tests/fast/rover_only/rover_synth.h"

namespace {

using rover_synth::Sim;

double dist3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

struct Faster {
  RTKFaster f{};
  OnePseuResult fast{}, tmp{};
  Sim sim;
  Faster() {
    EXPECT_EQ(InitRTKFaster(&f), 1);
    InitOnePseuResult(&fast, 71);
    InitOnePseuResult(&tmp, 71);
    sim.track = {4.0, -2.0, 0.0, 0.0};
  }
  ~Faster() {
    EndOnePseuResult(&tmp);
    EndOnePseuResult(&fast);
    EndRTKFaster(&f);
  }
  // A fast result of epoch t with status stat at the true position.
  OnePseuResult &fast_at(double t, int stat) {
    sim.epoch(t, fast, nullptr, true);
    fast.sol.stat = static_cast<uint8_t>(stat);
    memcpy(fast.sol.posvel, fast.sol.prev_rr, 3 * sizeof(double));
    return fast;
  }
  // The faster result refreshed with the rover epoch t (observations only).
  void rover_at(double t, bool phases = true) {
    sim.epoch(t, tmp, &f.ssatlist);
    OnePseuResult &r = f.psr;
    for (int i = 0; i < tmp.nrov; ++i) {
      r.obs[i] = tmp.obs[i];
      if (!phases)
        for (double &L : r.obs[i].L) L = 0.0;
      memcpy(r.rs + 6 * i, tmp.rs + 6 * i, 6 * sizeof(double));
      memcpy(r.dts + 2 * i, tmp.dts + 2 * i, 2 * sizeof(double));
      r.svh[i] = 0;
      r.exclude[i] = 0;
    }
    r.nobs = r.nrov = tmp.nrov;
  }
};

TEST(FasterDatum, TakeOverRules) {
  Faster x;
  EXPECT_EQ(ExtractFastResultAsFasterDatum(&x.fast_at(0.0, 1), &x.f), 1);
  EXPECT_EQ(x.f.datum.stat, 1);
  // A float result 0.5 s after a fixed datum waits; 1.0 s after it, it is taken.
  EXPECT_EQ(CheckUpdateFastDatum(&x.fast_at(0.5, 2), &x.f), 0);
  EXPECT_EQ(ExtractFastResultAsFasterDatum(&x.fast_at(0.5, 2), &x.f), 0);
  EXPECT_EQ(x.f.datum.stat, 1);
  EXPECT_EQ(ExtractFastResultAsFasterDatum(&x.fast_at(1.0, 2), &x.f), 1);
  EXPECT_EQ(x.f.datum.stat, 2);
  // A fixed result is always taken.
  EXPECT_EQ(ExtractFastResultAsFasterDatum(&x.fast_at(1.2, 1), &x.f), 1);
  // A solution 2e-6 s away from its observations, and no solution, are refused.
  OnePseuResult &r = x.fast_at(3.0, 1);
  r.sol.time = timeadd(r.sol.time, 2e-6);
  EXPECT_EQ(ExtractFastResultAsFasterDatum(&r, &x.f), 0);
  EXPECT_EQ(ExtractFastResultAsFasterDatum(&x.fast_at(3.0, 0), &x.f), 0);
  EXPECT_EQ(ExtractFastResultAsFasterDatum(nullptr, &x.f), 0);
}

TEST(FasterResult, PropagatesTheFixedDatumAndCountsASolvedEpochOnce) {
  Faster x;
  ASSERT_EQ(ExtractFastResultAsFasterDatum(&x.fast_at(0.0, 1), &x.f), 1);
  // The rover slip detector run on every epoch marks every phase of these epochs as slipped,
  // so the code equations carry the fixed datum: a single type from a fixed datum is DGPS.
  const sol &s = x.f.psr.sol;
  double truth[3];
  for (int k = 1; k <= 5; ++k) {
    x.rover_at(k);
    EXPECT_EQ(GetFaster_Result(&x.f, nullptr, nullptr, nullptr), 1);
    x.sim.track.at(k, truth);
    EXPECT_EQ(x.f.nconsec, k);
    EXPECT_EQ(s.stat, 4) << k;
    EXPECT_EQ(s.type, 4) << k;
    EXPECT_LT(dist3(s.posvel, truth), 1.0) << k;
    // Saved as the single-point block for the next epoch.
    EXPECT_EQ(s.prev_stat, 4);
    EXPECT_EQ(dist3(s.prev_rr, s.posvel), 0.0);
  }
  // The same epoch again: already solved, only counted.
  const double before[3] = {s.posvel[0], s.posvel[1], s.posvel[2]};
  EXPECT_EQ(GetFaster_Result(&x.f, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(x.f.nconsec, 6);
  EXPECT_EQ(dist3(s.posvel, before), 0.0);
}

TEST(FasterResult, CodePropagationFromAFloatDatumIsDgps) {
  Faster x;
  ASSERT_EQ(ExtractFastResultAsFasterDatum(&x.fast_at(0.0, 2), &x.f), 1);
  x.rover_at(1.0, false);  // no phases: the code equations carry it
  EXPECT_EQ(GetFaster_Result(&x.f, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(x.f.psr.sol.type, 4);  // single type from a float datum
  EXPECT_EQ(x.f.psr.sol.stat, 4);  // the lower of float and DGPS
  double truth[3];
  x.sim.track.at(1.0, truth);
  EXPECT_LT(dist3(x.f.psr.sol.posvel, truth), 1.0);
}

TEST(FasterResult, NothingToStartFromGivesNoSolution) {
  Faster x;
  x.rover_at(1.0);
  EXPECT_EQ(GetFaster_Result(&x.f, nullptr, nullptr, nullptr), 0);  // no datum
  EXPECT_EQ(x.f.psr.sol.stat, 0);
  EXPECT_EQ(x.f.nconsec, 0);
  x.f.psr.nrov = 0;
  x.f.psr.sol.dtr[0] = 5.0;
  EXPECT_EQ(GetFaster_Result(&x.f, nullptr, nullptr, nullptr), 0);  // no observation
  EXPECT_EQ(x.f.psr.sol.dtr[0], 0.0);
}

TEST(FasterProcessor, TableInSlotOrderAndFrameHooks) {
  const nvxlib_faster_ifx *t = nvxlib_get_faster_ifx();
  EXPECT_EQ(t->create, &nvxlib_create_faster_processor);
  EXPECT_EQ(t->release, &nvxlib_release_faster_processor);
  EXPECT_EQ(t->setopt, &nvxlib_faster_setopt);
  EXPECT_EQ(t->getopt, &nvxlib_faster_getopt);
  EXPECT_EQ(t->getfaster, &nvxlib_faster_getfaster);
  EXPECT_EQ(t->process, &nvxlib_faster_process);
  EXPECT_EQ(t->getsol, &nvxlib_faster_getsol);
  EXPECT_EQ(t->getssatlist, &nvxlib_faster_getssatlist);
  EXPECT_EQ(t->getstsim, &nvxlib_faster_getstsim);
  EXPECT_EQ(t->getonepseuresult, &nvxlib_faster_getonepseuresult);
  static_assert(sizeof(nvxlib_faster_ifx) == 10 * sizeof(void *));

  nvxlib_faster_processor *p = t->create();
  ASSERT_NE(p, nullptr);
  RTKFaster *f = t->getfaster(p);
  EXPECT_EQ(t->getsol(p), &f->psr.sol);
  EXPECT_EQ(t->getstsim(p), &f->datum);
  EXPECT_EQ(t->getssatlist(p), &f->ssatlist);
  EXPECT_EQ(t->getonepseuresult(p), &f->psr);
  EXPECT_EQ(f->psr.nmax, 71);
  prcopt o = prcopt_default;
  o.elmask = 0.3;
  EXPECT_EQ(t->setopt(p, &o), 0);
  EXPECT_EQ(t->getopt(p)->elmask, 0.3);
  EXPECT_EQ(t->process(p, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(t->process(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(t->release(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(t->release(&p), -1);

  const double in[3] = {1, 2, 3};
  double out[3] = {7, 8, 9};
  EXPECT_EQ(nvxlib_coorframetrans_geo(1, out, in), 0);
  EXPECT_EQ(out[0], 7.0);
  EXPECT_EQ(nvxlib_coorframepara(1, out), 0);
  EXPECT_EQ(out[2], 9.0);
}

}  // namespace
