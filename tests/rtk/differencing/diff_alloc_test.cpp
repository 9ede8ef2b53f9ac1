// Forming the single and double differences of an epoch takes nothing from the general table.
#include <gtest/gtest.h>

#include "base/platform/platform.h"
#include "diff_fixture.h"
#include "general_alloc_counter.h"

namespace {

// Setup and the first-use work of the fixture happen before the counter exists, so only the
// selection, SNR and differencing calls of three epochs fall inside it.
TEST(DifferencingAllocation, EpochUsesNoGeneralMemory) {
  rtkdiff_test::Epoch ep;
  ep.build(rtkdiff_test::thirty_sats());
  ep.continuous(50);
  static ddobs dd;
  GeneralAllocCounter counting;
  for (int epoch = 0; epoch < 3; ++epoch) {
    int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
    // Thirty rover and thirty base records; the SNR calls below take all 60.
    const int n = selsat_ee(&ep.ssats, ep.obs.data(), 30, 30, &ep.opt, sat, iu, ib, &ep.nav);
    ASSERT_EQ(n, 30);
    recordsnr(&ep.ssats, ep.obs.data(), 60);
    detectSNRAbnormalByEmprical(&ep.ssats, ep.obs.data(), 60, 1);
    ASSERT_EQ(ep.form_sd(), 1);
    ddopt_view v = ep.ddview();
    ASSERT_EQ(formddobs(&v, &dd, &ep.hdr, ep.sd.data(), nullptr), 1);
  }
  // Read before the expectations, so nothing they allocate can enter the count.
  const int calls = counting.calls();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(dd.n, 30);
}

}  // namespace
