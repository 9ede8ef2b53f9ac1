// The per-epoch code-differential paths (double-difference solve with screening and exclusions,
// propagation, DGNSS selection and solve with its robust pass) take nothing from the general allocator table.
#include <gtest/gtest.h>

#include <vector>

#include "base/platform/platform.h"
#include "general_alloc_counter.h"
#include "rtk/rtd/rtd.h"
#include "tests/rtk/rtd/rtd_synth.h"

namespace {

TEST(RtdAllocation, EpochPathUsesNoGeneralMemory) {
  rtd_synth::Scene sc;
  std::vector<rtd_synth::Sat> sats = rtd_synth::ring(1, 12, 0.6);
  std::vector<rtd_synth::Sat> gal = rtd_synth::ring(67, 8, 0.6, 20.0);
  sats.insert(sats.end(), gal.begin(), gal.end());
  sats[3].err = 200.0;  // screened out
  sats[7].err = 6.0;    // excluded by the robust step
  const double off[3] = {3.0, 4.0, -5.0};
  double x0[3];
  sc.offset(off, x0);
  std::vector<ddobs> sets(3);
  for (ddobs &d : sets) sc.form(sats, x0, d);
  rtd_synth::FastState fast;
  sol &s = fast.s();
  StSim &dtm = fast.datum();
  nvxlib_time now{};
  dtm.valid = 1;
  dtm.nsat = 8;
  dtm.ptime = &now;
  GeneralAllocCounter counting;
  for (ddobs &d : sets) {
    s.time = now = d.time;
    dtm.dtm_time = d.time;
    ASSERT_EQ(rtdpos(fast.get(), nullptr, &d, nullptr, nullptr, 0, 0), 4);
    dtm.last_rtd_time = dtm.dtm_time;
    ASSERT_EQ(rtdpos(fast.get(), nullptr, nullptr, nullptr, nullptr, 1, 0), 4);
  }
  rtd_synth::Epoch ep({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 68, 70, 72});
  ep.obs[0].P[0] += 150.0;  // the robust second solve runs
  for (int k = 0; k < 3; ++k) {
    sol c{};
    ASSERT_EQ(ep.solve(c), 4);
  }
  EXPECT_EQ(counting.calls(), 0);
}

}  // namespace
