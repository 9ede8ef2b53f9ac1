// Environment detection of the rover-only propagation.
#include "fast/environment/environment.h"

#include <math.h>

#include "base/records/dd_groups.hpp"
#include "base/records/satellite.h"
#include "estimation/slips/slip_common.hpp"
#include "fast/tdf/motion_model.h"
#include "fast/tdf/tuning.hpp"

namespace {

// The two move limits leave a band between them: under 0.02 m the static count grows, from 0.02 to
// 0.04 m it drops by one, and only beyond that is it cleared.
constexpr double kStaticMove = 0.02;   // m: below, the rover stood still
constexpr double kResetMove = 0.04;    // m: above, the static count restarts
constexpr double kModelDev = 0.04;     // m: a motion model within this predicted the move
constexpr int kOpenSkySnr = 40;        // dB-Hz

// Stops at 255, since a wrap to 0 would make a long run look like a fresh start.
uint8_t inc(uint8_t v) { return v < 255 ? static_cast<uint8_t>(v + 1) : v; }

// Sky class of an accepted adjustment: 3 when many phases are strong, else 2.
uint8_t accepted_sky(const StSim &cur) {
  int n = 0, h = 0;
  for (int i = 0; cur.obs && i < cur.n && i < cur.nmax; i++) {
    const obsd &o = cur.obs[i];
    for (int f = 0; f < 5; f++) {
      if (!orbilink::slips::valid_phase(o, f)) continue;
      n++;
      if (o.SNR[orbilink::slips::band_slot(o, f)] > kOpenSkySnr) h++;
    }
  }
  // With h > 8, n is at least 9, so the division never meets zero. 10 strong of 11 phases (0.91)
  // gives 3, 10 of 12 (0.83) gives 2.
  return h > 8 && (h > 32 || static_cast<double>(h) / n > 0.9) ? 3 : 2;
}

bool model_matched(const ddtdf &adj) {
  for (int k = 0; k < NVX_MOVMODEL_N; k++)
    if (adj.codes[k] == DIFFMOVTYPELIST[k] + 1 && adj.dev[k] < kModelDev) return true;
  return false;
}

}  // namespace

extern "C" {

int StrategyA(const obsd *obs, int n, const Ssatlist *list, double elmask) {
  int phases = 0, slipped = 0;
  int sats[NVX_DD_NGROUP] = {};
  for (int i = 0; obs && i < n; i++) {
    const obsd &o = obs[i];
    const ssat *s = orbilink::tdf::ssat_of(list, o.sat);
    const int g = orbilink::sys_group(satsys(o.sat, nullptr));
    if (!s || g < 0 || s->el < elmask) continue;
    bool counted = false;
    for (int f = 0; f < 5; f++) {
      if (!orbilink::slips::valid_phase(o, f)) continue;
      phases++;
      if (s->slip_rov[f] & 1u) {
        // A satellite counts once, at its first unslipped phase, even if another of its
        // frequencies slipped.
        slipped++;
      } else if (!counted) {
        sats[g]++;
        counted = true;
      }
    }
  }
  // Leaving here also keeps the slip ratio below from dividing by zero.
  if (phases == 0) return 1;
  int beyond = 0;
  // One satellite per system is deducted: counts of 4, 3 and 1 give 3 + 2 + 0 = 5, just enough for
  // 0.
  for (int c : sats) beyond += c > 1 ? c - 1 : 0;
  return beyond < 5 || static_cast<double>(slipped) / phases > 0.5 ? 1 : 0;
}

int DetectEnviromentInfo(const StSim *cur, OnePseuResult *res, uint8_t coarse) {
  if (!cur || !res) return 0;
  EnviromentInfo &env = res->sol.env;
  const EnviromentInfo &prev = res->sol.env_prev;
  const ddtdf &adj = cur->adj;
  env.coarse = coarse;
  env.sky = adj.stat == 1 ? accepted_sky(*cur) : adj.stat == 2 ? 1 : 4;
  if (env.sky >= 1 && env.sky <= 3) {
    const double d = sqrt(adj.dx[0] * adj.dx[0] + adj.dx[1] * adj.dx[1] + adj.dx[2] * adj.dx[2]);
    if (d < kStaticMove) {
      env.motion = 1;
      env.nstatic = inc(env.nstatic);
    } else {
      if (d > kResetMove)
        env.nstatic = 0;
      else if (env.nstatic > 0)
        env.nstatic--;
      env.motion = model_matched(adj) ? 2 : 3;
    }
  } else {
    // The kept motion state still feeds the counters below, so a rover last seen in state 3 goes
    // on raising nunmatched.
    env.nstatic = 0;  // the motion state stays as it was
  }
  if (env.motion == 3) {
    env.nunmatched = inc(env.nunmatched);
    env.nmatched = 0;
  } else if (env.motion == 1 || env.motion == 2) {
    env.nunmatched = 0;
    env.nmatched = env.motion == 2 ? inc(env.nmatched) : 0;
  }
  // env_prev is only read here, so it must already hold the earlier block; ttrans changes only on
  // a move from 3 to 1.
  env.transition = 0;
  if (prev.motion == 3) {
    if (env.motion == 1) {
      env.transition = 3;
      env.ttrans = adj.tdftime;
    } else if (env.motion == 2) {
      env.transition = 2;
    }
  }
  return 1;
}

// The first limit that holds wins, so 5 satellites give 0.87.
double StrategyB(int n) {
  if (n < 3) return 1.1;
  if (n <= 4) return 0.999;
  if (n <= 6) return 0.87;
  if (n <= 8) return 0.8;
  if (n <= 10) return 0.7;
  if (n <= 12) return 0.68;
  if (n <= 14) return 0.65;
  if (n <= 16) return 0.62;
  return 0.6;
}

}  // extern "C"
