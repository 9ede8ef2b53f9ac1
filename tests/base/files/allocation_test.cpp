// The readers of growable sets when the general table refuses memory: the set is released and
// emptied, and nothing is left allocated.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/files/antenna.h"
#include "base/files/erp.h"
#include "base/platform/platform.h"
#include "tests/tracking_allocator.h"

namespace {

// The general table refuses every realloc and tracks the blocks it serves.
class RefusingTable : public ::testing::Test {
 protected:
  void SetUp() override { table_.refuse_realloc(true); }
  int live() const { return table_.live(); }

 private:
  tracking_allocator::Table<> table_;
};

const std::string kData = std::string(ORBILINK_TEST_DATA_DIR) + "/files/";

TEST_F(RefusingTable, ErpReadFailsAndEmptiesTheSet) {
  erp set{};
  EXPECT_EQ(readerp((kData + "erp_excerpt.erp").c_str(), &set), 0);
  EXPECT_EQ(set.n, 0);
  EXPECT_EQ(set.nmax, 0);
  EXPECT_EQ(set.data, nullptr);
  EXPECT_EQ(live(), 0);
}

TEST_F(RefusingTable, AntennaReadGoesOnWithAnEmptySet) {
  pcvset set{};
  EXPECT_EQ(readpcv((kData + "antenna_excerpt.atx").c_str(), &set), 1);
  EXPECT_EQ(set.n, 0);
  EXPECT_EQ(set.pcv, nullptr);
  EXPECT_EQ(searchpcv(0, "TRM59800.00", nvxlib_time{}, &set), nullptr);
  EXPECT_EQ(live(), 0);
}

}  // namespace
