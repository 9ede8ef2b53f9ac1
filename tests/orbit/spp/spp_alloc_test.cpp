// The per-epoch single point path (list, estimate, velocity, consistency check) and the
// SBAS-corrected solution take nothing from the general allocator table.
#include <gtest/gtest.h>

#include <vector>

#include "base/platform/platform.h"
#include "general_alloc_counter.h"
#include "orbit/spp/spp_synth.h"

namespace {

TEST(SppAllocation, EpochPathUsesNoGeneralMemory) {
  spp_synth::Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 9);
  spp_synth::add_ring(s, NVX_SYS_GAL, 1, 8, 11.0);
  spp_synth::add_ring(s, NVX_SYS_CMP, 1, 8, 23.0);
  s.obs[4].P[0] += 800.0;  // one exclusion on the way
  const prcopt o = spp_test::spp_options(NVX_SYS_ALL);
  std::vector<sbssat> store = spp_synth::sbas_store(s, 2);
  navt nav{};
  nav.sbs = store.data();
  nav.ns = nav.nsmax = 2;
  std::vector<int32_t> iode(s.obs.size(), 1);
  sol out{};
  GeneralAllocCounter counting;
  for (int epoch = 0; epoch < 3; ++epoch) {
    for (obsd &ob : s.obs) ob.time = timeadd(ob.time, 1.0);
    spp_synth::run(s, o, &out, &nav);
    ASSERT_EQ(out.stat, 5);
    solveBySbasCorr(&out, &o, nullptr, s.obs.data(), static_cast<int>(s.obs.size()), &nav, s.svh.data(),
                    s.dts.data(), s.rs.data(), iode.data(), s.var.data());
  }
  EXPECT_EQ(counting.calls(), 0);
}

}  // namespace
