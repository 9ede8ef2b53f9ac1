#include "base/records/dd_filter.h"

#include <gtest/gtest.h>

#include <stddef.h>

#include <type_traits>

namespace {

// The initialisation and copy routines rely on these layout properties: index members that
// are set together sit next to each other, and the records are plain C structures.
TEST(RtkRecords, LayoutThatTheInitialisersRelyOn) {
  static_assert(std::is_standard_layout_v<sdobs> && std::is_trivially_copyable_v<sdobs>);
  static_assert(std::is_standard_layout_v<ddobs> && std::is_trivially_copyable_v<ddobs>);
  static_assert(std::is_standard_layout_v<ftrinfo> && std::is_trivially_copyable_v<ftrinfo>);
  static_assert(std::is_standard_layout_v<FtrFixInfo>);
  static_assert(std::is_standard_layout_v<rtk_single_ex>);

  // Fourteen consecutive slot indices of a single difference, ten of a filter entry.
  EXPECT_EQ(offsetof(sdobs, nwslot), offsetof(sdobs, fslot) + 5 * sizeof(int16_t));
  EXPECT_EQ(offsetof(sdobs, ifslot), offsetof(sdobs, nwslot) + 5 * sizeof(int16_t));
  EXPECT_EQ(offsetof(ftrinfo, combidx), offsetof(ftrinfo, slotidx) + 5 * sizeof(int16_t));
  // Capacity bytes in record order: frequencies, combinations, ionosphere-free.
  EXPECT_LT(offsetof(sdobs, nfmax), offsetof(sdobs, nnwmax));
  EXPECT_LT(offsetof(sdobs, nnwmax), offsetof(sdobs, nifmax));

  // The time-differenced block closes the set; everything before it is the per-epoch part.
  EXPECT_EQ(offsetof(ddobs, tdf) + sizeof(ddtdf), sizeof(ddobs));
  EXPECT_EQ(sizeof(((ddobs *)nullptr)->sd) / sizeof(sdobs), static_cast<size_t>(NVX_DD_MAXSAT));
  EXPECT_EQ(offsetof(ddtdf, tt), sizeof(nvxlib_time));  // end time, then the span
}

}  // namespace
