// One epoch of the per-satellite models for 40 satellites: azimuth/elevation, Klobuchar,
// Saastamoinen and Niell mapping, and the variances of the float update (pure phase and code on
// two frequencies, ionosphere-free, geometry-free and Melbourne-Wuebbena).
#include <benchmark/benchmark.h>
#include <math.h>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/models/variance.h"
#include "base/models/wavelengths.h"
#include "base/records/obs.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"

namespace {

constexpr int kNSat = 40;

struct Epoch {
  double pos[3] = {0.7, 2.0, 60.0};
  double rr[3];
  double rs[kNSat][3];
  sdobs sd;
  Epoch() {
    pos2ecef(pos, rr);
    for (int i = 0; i < kNSat; i++) {
      // Made-up points rather than orbits: their distance from the Earth's centre lies between
      // 2.0e7 and 2.5e7 m. Some fall below the receiver's horizon.
      rs[i][0] = 2.0e7 * cos(i * 0.7);
      rs[i][1] = 2.0e7 * sin(i * 0.7);
      rs[i][2] = 1.5e7 * cos(i * 1.3);
    }
    // Must come before the assignments below, which fill in only the fields this benchmark sets
    // itself.
    nvxlib_init_empty_sdobs(&sd);
    sd.sys = 1;
    sd.fslot[0] = 0;
    sd.fslot[1] = 1;
    sd.nwslot[0] = 0;
    sd.lam[0] = nvxlib_lam_carr[0];
    sd.lam[1] = nvxlib_lam_carr[1];
    sd.lamnw[0] = 0.107;
    sd.vfac[0] = sd.vfac[1] = 1.0;
    sd.ionr[1] = 1.65;
    // This is a global, so the value stays in force after the Epoch is gone, also for benchmarks
    // that run later in the same process.
    GnssUltimateStrategy.elefact_gps = 1.0f;
  }
};

void BM_ModelsEpoch40(benchmark::State &state) {
  Epoch ep;
  const double ion[8] = {0};
  const nvxlib_time t = gpst2time(2200, 200000.0);
  double azel[2 * kNSat];
  for (auto _ : state) {
    // Each model's result is added to one sum that is consumed at the end, so that the compiler
    // cannot drop a call as unused.
    double sum = 0.0;
    for (int i = 0; i < kNSat; i++) {
      double e[3];
      // geodist fills the line-of-sight vector e that satazel needs next, so the order is fixed.
      sum += geodist(ep.rs[i], ep.rr, e);
      satazel(ep.pos, e, azel + 2 * i);
      const double *ae = azel + 2 * i;
      double mw;
      sum += ionmodel(t, ion, ep.pos, ae) + tropmodel(t, ep.pos, ae, 0.7) + tropmapf(t, ep.pos, ae, &mw) * mw;
      // Keeps the elevation positive for satellites below the horizon: -0.30 rad becomes 0.35, and
      // the smallest possible value is 0.05.
      ep.sd.elr = fabs(ae[1]) + 0.05;
      sum += varerr_geopure(0, &ep.sd, 1e4) + varerr_geopure(1, &ep.sd, 1e4) + varerr_geopure(7, &ep.sd, 1e4) +
             varerr_geopure(8, &ep.sd, 1e4) + varerr_geoif(14, &ep.sd) + varerr_geoif(18, &ep.sd) +
             varerr_iono(22, &ep.sd, 1e4) + varerr_mw(27, &ep.sd);
    }
    double dop[5];
    // Runs after the satellite loop because it reads all 40 azimuth/elevation pairs.
    dops(kNSat, azel, 0.0, dop);
    benchmark::DoNotOptimize(sum + dop[0]);
  }
  // An item is one satellite, so the reported rate divided by 40 gives epochs per second.
  state.SetItemsProcessed(state.iterations() * kNSat);
}
BENCHMARK(BM_ModelsEpoch40);

// The state-list epoch update of 40 rover and 40 base satellites already in the list.
void BM_SsatlistUpdate40(benchmark::State &state) {
  Ssatlist list = {};
  InitSsatlist(&list, 50);
  obsd rov[kNSat], base[kNSat];
  for (int i = 0; i < kNSat; i++) {
    nvxlib_init_obsd(&rov[i]);
    // Gives distinct numbers 1, 5, ... 157, which fit the 8-bit field.
    rov[i].sat = static_cast<uint8_t>(1 + 4 * i);
    rov[i].rcv = 1;
    rov[i].bandidx[0] = 0;
    // Copied once the rover record is complete, so the pair differs only in the receiver number
    // set next.
    base[i] = rov[i];
    base[i].rcv = 2;
  }
  nvxlib_time t = gpst2time(2200, 0.0);
  for (auto _ : state) {
    // Moving on by 0.2 s gives each call a new epoch, with rover and base sharing the same time.
    t = timeadd(t, 0.2);
    for (int i = 0; i < kNSat; i++) rov[i].time = base[i].time = t;
    benchmark::DoNotOptimize(update_ssatlist_simple(&list, rov, kNSat, base, kNSat, nullptr));
  }
  EndSsatlist(&list);
}
BENCHMARK(BM_SsatlistUpdate40);

}  // namespace
