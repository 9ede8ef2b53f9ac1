// The readers of growable sets when the general table refuses memory: the set is released and
// emptied, and nothing is left allocated.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/files/antenna.h"
#include "base/files/erp.h"
#include "base/platform/platform.h"

namespace {

int g_live = 0;
void *live_malloc(uint64_t n) { ++g_live; return malloc(n); }
void *refuse_realloc(void *, uint64_t) { return nullptr; }
void *live_calloc(uint64_t c, uint64_t n) { ++g_live; return calloc(c, n); }
void live_free(void *p) {
  if (p != nullptr) --g_live;
  free(p);
}

class RefusingTable : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = nvxlib__allocator;
    nvxlib__allocator = nvxlib_allocator{live_malloc, refuse_realloc, live_calloc, live_free};
    g_live = 0;
  }
  void TearDown() override { nvxlib__allocator = saved; }
  nvxlib_allocator saved{};
};

const std::string kData = std::string(ORBILINK_TEST_DATA_DIR) + "/files/";

TEST_F(RefusingTable, ErpReadFailsAndEmptiesTheSet) {
  erp set{};
  EXPECT_EQ(readerp((kData + "erp_excerpt.erp").c_str(), &set), 0);
  EXPECT_EQ(set.n, 0);
  EXPECT_EQ(set.nmax, 0);
  EXPECT_EQ(set.data, nullptr);
  EXPECT_EQ(g_live, 0);
}

TEST_F(RefusingTable, AntennaReadGoesOnWithAnEmptySet) {
  pcvset set{};
  EXPECT_EQ(readpcv((kData + "antenna_excerpt.atx").c_str(), &set), 1);
  EXPECT_EQ(set.n, 0);
  EXPECT_EQ(set.pcv, nullptr);
  EXPECT_EQ(searchpcv(0, "TRM59800.00", nvxlib_time{}, &set), nullptr);
  EXPECT_EQ(g_live, 0);
}

}  // namespace
