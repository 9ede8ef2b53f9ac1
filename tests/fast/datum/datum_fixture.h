// A fast state and datums on synthetic double differences: satellite positions from real
// broadcast orbits, phases from the geometry with integer ambiguities (tests/fast/tdf/tdf_synth.h).
// The rover stands at the synthetic sky's position; epochs are seconds after its t0.
#pragma once

#include <math.h>
#include <string.h>

#include <memory>

#include "base/models/coords.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/strategy.h"
#include "control/blocks/tdf_block.h"
#include "fast/datum/datum_refresh.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace datum_fixture {

inline nvxlib_time at(double s) { return timeadd(tdf_synth::sky().t0, s); }

// The synthetic epoch s seconds after t0 with the rover at truth + move.
inline tdf_synth::Epoch epoch(double s, const double *move = nullptr, uint32_t seed = 1) {
  const tdf_synth::Sky &k = tdf_synth::sky();
  tdf_synth::Epoch e;
  e.t = at(s);
  for (int a = 0; a < 3; ++a) e.rover[a] = k.rr0[a] + (move ? move[a] : 0.0);
  // Linearised where a code solution would put the rover.
  const double code[3] = {0.6, -0.4, 0.9};
  for (int a = 0; a < 3; ++a) e.lin[a] = e.rover[a] + code[a];
  e.clk = 12.0 + 2.5 * s;
  e.seed = seed + static_cast<uint32_t>(s * 10.0);
  return e;
}

// A datum record made by InitFtrFixInfo_Sim, released on scope exit.
struct Datum {
  FtrFixInfo_Sim s{};
  Datum() { InitFtrFixInfo_Sim(&s); }
  ~Datum() { EndFtrFixInfo_Sim(&s); }
  Datum(const Datum &) = delete;
  Datum &operator=(const Datum &) = delete;
  FtrFixInfo_Sim *operator->() { return &s; }

  // A filter result of epoch s: position off the truth by `off`, status stat, double
  // differences `age` seconds after their base epoch, their distances at the datum position.
  void make(double s_epoch, uint8_t stat, const double *off = nullptr, double age = 1.0, uint8_t id = 0) {
    const tdf_synth::Epoch e = epoch(s_epoch);
    tdf_synth::build(e, s.dd);
    s.dd->timeb = timeadd(e.t, -age);
    s.id = id;
    s.time = e.t;
    for (int a = 0; a < 3; ++a) s.dpos[a] = e.rover[a] + (off ? off[a] : 0.0);
    memset(s.dcov, 0, 9 * sizeof(double));
    for (int a = 0; a < 3; ++a) s.dcov[a * 4] = 1e-4;
    s.stat = stat;
    s.fixed = stat == 1 ? 1 : 0;
    s.nsat = static_cast<uint32_t>(s.dd->n);
    s.err = s.err0 = 0.005;
    s.sigma = 0.01f;
    s.d_ci = s.d_ct = s.d_it = s.d_ie = 1000.0;
    udddist(s.dd, s.dpos, stat);
  }
};

// A fast state made as the fast processor makes it, with its status list holding the synthetic
// satellites and its code solution at epoch s.
struct Fast {
  std::unique_ptr<RTKFast> p{new RTKFast()};
  Fast() {
    SetVKTGnssUltimateStrategy();
    InitRTKFast(p.get(), 1, 2);
    p->obs_interval = 1.0;
    const tdf_synth::Sky &k = tdf_synth::sky();
    memcpy(p->psr.sol.refpos, k.rb, sizeof k.rb);
    memcpy(p->psr.sol.basepos, k.rb, sizeof k.rb);
  }
  ~Fast() { EndRTKFast(p.get()); }
  Fast(const Fast &) = delete;
  Fast &operator=(const Fast &) = delete;
  RTKFast *operator->() { return p.get(); }
  RTKFast *get() { return p.get(); }

  // The epoch's double differences into dd, the code solution DGPS at the linearisation point.
  void epoch_dd(double s, ddobs *dd, const double *move = nullptr) {
    const tdf_synth::Epoch e = epoch(s, move);
    tdf_synth::build(e, dd);
    tdf_synth::add_tracked(p->ssatlist, *dd);
    p->psr.sol.time = e.t;
    p->psr.sol.stat = 4;
    memcpy(p->psr.sol.posvel, e.lin, sizeof e.lin);
  }
};

inline double dist(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace datum_fixture
