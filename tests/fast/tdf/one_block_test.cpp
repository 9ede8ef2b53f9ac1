// Arrays carved from one zeroed block: each where a separate zeroed array of its size would be
// usable (aligned, inside the block, apart from the others, all zero), from one table request.
#include "fast/tdf/one_block.hpp"

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "general_alloc_counter.h"

namespace {

using orbilink::Table;
using orbilink::table_of;
using orbilink::tdf::carve_zeroed;
using orbilink::tdf::kBlockAlign;

// One carving request: `bytes` holds the size of each array, in the order the arrays are carved.
struct Case {
  const char *name;
  std::vector<uint64_t> bytes;
};

TEST(OneBlock, ArraysAreAlignedDisjointZeroedAndFromOneRequest) {
  const Case cases[] = {
      {"one array", {8}},
      {"odd sizes", {1, 3, 17, 15, 16, 33}},
      {"work record of 20 satellites", {20 * 200, 160, 160, 960, 480, 20 * 24, 200, 20 * 12, 200}},
      {"check rows of 1 row", {8, 24, 24, 8, 8, 96, 24, 8, 8, 96}},
      {"sixteen arrays", std::vector<uint64_t>(16, 40)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.bytes.size());
    std::vector<void *> at(n, nullptr);
    uint64_t total = 0;  // the plain sum of the sizes rounded up to the alignment
    // Every size takes whole units of kBlockAlign, so an array of 1 byte adds one full unit to the
    // sum.
    for (uint64_t b : c.bytes) total += (b + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    GeneralAllocCounter counting({&nvxlib__allocator_fast});
    unsigned char *block = static_cast<unsigned char *>(carve_zeroed(Table::fast, c.bytes.data(), n, at.data()));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(counting.calls(), 1);
    // The one request must be for exactly the padded sum, with no room added for a header or tail.
    EXPECT_EQ(counting.requests_of(total), 1);
    for (int k = 0; k < n; ++k) {
      const unsigned char *p = static_cast<unsigned char *>(at[k]);
      // Checked first because the offsets below are cast to unsigned: a pointer before the block
      // would wrap to a huge value.
      ASSERT_GE(p, block);
      EXPECT_EQ(static_cast<uint64_t>(p - block) % kBlockAlign, 0u) << "array " << k;
      EXPECT_LE(static_cast<uint64_t>(p - block) + c.bytes[k], total) << "array " << k;
      if (k > 0) {
        // Comparing neighbours is enough: if each array starts at or after the end of the one
        // before, no two overlap.
        EXPECT_GE(p, static_cast<unsigned char *>(at[k - 1]) + c.bytes[k - 1]) << "array " << k;
      }
      for (uint64_t b = 0; b < c.bytes[k]; ++b) ASSERT_EQ(p[b], 0) << "array " << k << " byte " << b;
    }
    // The arrays are only pointers into the block, so this single free releases them all.
    table_of(Table::fast)->free(block);
  }
}

TEST(OneBlock, RefusalsLeaveTheOutputsAlone) {
  // Only compared, never dereferenced; being non-null, it also reveals an output overwritten with
  // nullptr.
  void *sentinel = reinterpret_cast<void *>(uintptr_t{0x10});
  struct Refusal {
    const char *name;
    std::vector<uint64_t> bytes;
    bool refuse_table;
  };
  const Refusal cases[] = {
      {"a zero size", {8, 0, 8}, false},
      {"no array", {}, false},
      {"seventeen arrays", std::vector<uint64_t>(17, 8), false},
      {"a size beyond half the range", {8, UINT64_MAX / 2 + 1}, false},
      {"a sum beyond the range", {UINT64_MAX / 2, UINT64_MAX / 2}, false},
      {"the table refuses", {8, 8}, true},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.bytes.size());
    // One slot is kept even for no arrays, so the last loop still has an output to check.
    std::vector<void *> at(n > 0 ? n : 1, sentinel);
    GeneralAllocCounter counting({&nvxlib__allocator_fast});
    if (c.refuse_table) counting.refuse();
    EXPECT_EQ(carve_zeroed(Table::fast, c.bytes.data(), n, at.data()), nullptr);
    // Bad sizes must be turned down before the table is asked; a refusing table is asked once,
    // without a retry.
    EXPECT_EQ(counting.calls(), c.refuse_table ? 1 : 0);
    for (void *p : at) EXPECT_EQ(p, sentinel);
  }
}

}  // namespace
