// The per-epoch track, prediction, comparison-chain and double-difference computations take no
// memory from the general allocator table.
#include <gtest/gtest.h>

#include <cstring>

#include "../filter/dd_synth.h"
#include "base/platform/platform.h"
#include "base/records/compare.h"
#include "base/records/corrections.h"
#include "base/records/sort.h"
#include "estimation/filter/dd_set.h"
#include "general_alloc_counter.h"
#include "track_scenario.h"

namespace {

using track_scenario::at;

// Runs thirty epochs, one second apart, through the history, fit, prediction, acceptance,
// double-difference, comparison-chain and correction-table calls, and expects the allocation count
// to stay at zero. The long-lived state and buffers are set up before the loop and reused by each
// epoch.
TEST(TrackAllocation, EpochPathUsesNoGeneralMemory) {
  track_scenario::Scenario sc;
  auto dd = orbilink_test::gps_dd_set(12);
  cmpsol c;
  std::memset(&c, 0, sizeof c);
  c.time = at(0);
  c.stat = 1;
  SimDxItem items[1];
  std::memset(items, 0, sizeof items);
  SimDxList list{items, 1, 1};
  static nvxlib_dgnsscorr slots[5];
  EquationInfoRecorder rec{};
  ASSERT_EQ(InitEquationInfoRecorder(&rec, 40), 0);
  double v[40], P[40 * 40], work[40];

  // Constructed only after the setup, whose own allocations, such as the scenario's sol, must stay
  // out of the count.
  GeneralAllocCounter counting;
  for (int k = 0; k < 30; ++k) {
    const double e[3] = {0.1 * k, 0.05 * k, 0.0};
    sc.step(k, e, &c);
    sc.accept();
    formgeoequation_PURE_Sim(40, dd.get(), v, P, nullptr, nullptr, 1, 1, 30.0, 1.0, 0);
    getobssigmax(40, dd.get(), 0, v, P, work, &rec, 1.0);
    items[0].ts = c.time;
    items[0].te = at(k + 1);
    items[0].tdf.stat = 1;
    updatepsolfix_infer(at(k + 1), 0, &list, &c);
    int n = 5;
    nvxlib_dgnsscorr r;
    std::memset(&r, 0, sizeof r);
    r.time = at(k);
    slots[lookdgpsindex(slots, 5, &n, &r)] = r;
    sortdgps_n2oDSP(slots, 5);
  }
  EXPECT_EQ(counting.calls(), 0);
  // Guards against an idle pass: model 0, the cubic, needs a reference fix and seven later ones
  // before it can be valid.
  EXPECT_EQ(sc.s->lite.track.valid[0][0], 1);
  EndEquationInfoRecorder(&rec);
}

}  // namespace
