#include "ins/config/dictionary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/platform/platform.h"
#include "tests/tracking_allocator.h"

namespace {

TEST(Dictionary, HashIsTheOneAtATimeHash) {
  // Published values of the one-at-a-time hash.
  EXPECT_EQ(nvxlib_dic_hash("a"), 0xca2e9442u);
  EXPECT_EQ(nvxlib_dic_hash("The quick brown fox jumps over the lazy dog"), 0x519e91f5u);
  EXPECT_EQ(nvxlib_dic_hash(""), 0u);
  EXPECT_EQ(nvxlib_dic_hash(nullptr), 0u);
}

TEST(Dictionary, StoresReplacesAndRemovesEntries) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size, 128);
  EXPECT_EQ(nvxlib_dic_set(d, "sec", nullptr), 0);
  EXPECT_EQ(nvxlib_dic_set(d, "sec:a", "1"), 0);
  EXPECT_EQ(nvxlib_dic_set(d, "sec:a", "2"), 0);
  EXPECT_EQ(d->n, 2);
  EXPECT_STREQ(nvxlib_dic_get(d, "sec:a", "none"), "2");
  EXPECT_EQ(nvxlib_dic_get(d, "sec", "none"), nullptr);  // a section has no value
  EXPECT_STREQ(nvxlib_dic_get(d, "sec:b", "none"), "none");
  nvxlib_dic_unset(d, "sec:a");
  EXPECT_EQ(d->n, 1);
  EXPECT_STREQ(nvxlib_dic_get(d, "sec:a", "none"), "none");
  EXPECT_EQ(nvxlib_dic_set(nullptr, "k", "v"), -1);
  EXPECT_EQ(nvxlib_dic_set(d, nullptr, "v"), -1);
  nvxlib_dic_del(d);
  nvxlib_dic_del(nullptr);
}

TEST(Dictionary, The129thEntryDoublesTheCapacityAndEntriesKeepTheirSlots) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(nvxlib_dic_set(d, ("k" + std::to_string(i)).c_str(), "v"), 0);
  EXPECT_EQ(d->size, 128);
  ASSERT_EQ(nvxlib_dic_set(d, "k128", "last"), 0);
  EXPECT_EQ(d->size, 256);
  for (int i = 0; i <= 128; ++i) EXPECT_EQ(std::string(d->key[i]), "k" + std::to_string(i));
  EXPECT_STREQ(nvxlib_dic_get(d, "k128", nullptr), "last");
  nvxlib_dic_del(d);
}

TEST(Dictionary, LookupsFindEveryEntryPastFreedSlots) {
  // Freed slots in the middle and entries that wrapped around to the front: a lookup that stops
  // once it has passed every used slot must still see them all.
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(nvxlib_dic_set(d, ("k" + std::to_string(i)).c_str(), "v"), 0);
  for (int i : {0, 1, 64, 126}) nvxlib_dic_unset(d, ("k" + std::to_string(i)).c_str());
  ASSERT_EQ(d->n, 124);
  ASSERT_EQ(nvxlib_dic_set(d, "late", "x"), 0);  // the first free slot from slot 124 on: 126
  ASSERT_EQ(nvxlib_dic_set(d, "wrapped", "y"), 0);  // none free from 125 on: slot 0
  EXPECT_EQ(std::string(d->key[126]), "late");
  EXPECT_EQ(std::string(d->key[0]), "wrapped");
  for (int i = 0; i < 128; ++i) {
    const bool gone = i == 0 || i == 1 || i == 64 || i == 126;
    EXPECT_STREQ(nvxlib_dic_get(d, ("k" + std::to_string(i)).c_str(), "none"), gone ? "none" : "v") << i;
  }
  EXPECT_STREQ(nvxlib_dic_get(d, "late", nullptr), "x");
  EXPECT_STREQ(nvxlib_dic_get(d, "wrapped", nullptr), "y");
  EXPECT_STREQ(nvxlib_dic_get(d, "k127", nullptr), "v");  // the last used slot
  nvxlib_dic_del(d);
}

// The general table, counting its blocks; fail_after >= 0 refuses the allocation after that many
// successes.
struct CountingTable : tracking_allocator::Table<> {
  explicit CountingTable(int fail_after = -1) { this->fail_after(fail_after); }
};

TEST(Dictionary, EveryAllocationGoesThroughTheGeneralTableAndIsFreed) {
  CountingTable counting;
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  for (int i = 0; i < 300; ++i) nvxlib_dic_set(d, ("k" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(d->size, 512);
  nvxlib_dic_del(d);
  EXPECT_GT(counting.made(), 600);
  EXPECT_EQ(counting.made(), counting.frees());
  EXPECT_EQ(counting.live(), 0);
}

TEST(Dictionary, AFailedGrowthLeavesTheDictionaryAsItWas) {
  nvxlib_dictionary *d = nvxlib_dic_new(0);
  for (int i = 0; i < 128; ++i) nvxlib_dic_set(d, ("k" + std::to_string(i)).c_str(), "v");
  {
    CountingTable failing(1);  // the second of the three new arrays fails
    EXPECT_EQ(nvxlib_dic_set(d, "k128", "v"), -1);
    EXPECT_EQ(failing.made(), failing.frees());
  }
  EXPECT_EQ(d->size, 128);
  EXPECT_EQ(d->n, 128);
  EXPECT_STREQ(nvxlib_dic_get(d, "k5", nullptr), "v");
  {
    CountingTable failing(0);  // the value copy of a replacement fails: the old value stays
    EXPECT_EQ(nvxlib_dic_set(d, "k5", "new"), -1);
  }
  EXPECT_STREQ(nvxlib_dic_get(d, "k5", nullptr), "v");
  nvxlib_dic_del(d);
}

}  // namespace
