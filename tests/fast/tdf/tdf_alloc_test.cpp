// The epoch-differenced adjustment takes nothing from the general allocator table per call:
// its work element and robust buffer come from the fast table.
#include <gtest/gtest.h>

#include "base/platform/platform.h"
#include "fast/tdf/tdfprocess.h"
#include "general_alloc_counter.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

TEST(TdfAllocation, CallUsesNoGeneralMemory) {
  const double d[3] = {0.8, -1.3, 0.4};
  tdf_synth::Pair p(d, 1.0, 3, 0.0005);
  p.slip(p.cur->sd[6].sat, 2.0);  // robust iterations on the way
  ddobs *dat = new ddobs(*p.datum), *cur = new ddobs(*p.cur);
  GeneralAllocCounter counting;
  int ok = 0;
  for (int k = 0; k < 3; ++k) {
    *dat = *p.datum;
    *cur = *p.cur;
    ok += tdfprocess(&p.status.l, nullptr, nullptr, 0, dat, cur, 10, 0, 0, 0, 0, 0, 0);
  }
  const int calls = counting.calls();
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(calls, 0);
  delete dat;
  delete cur;
}

}  // namespace
