// The buffer-free stable sort gives what the standard stable sort gives, ties in input order.
#include "base/records/stable_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// pos records the input index, so comparing both fields catches two tied items that changed
// places; equality on key alone would let that pass.
struct Item {
  int key, pos;
  bool operator==(const Item &o) const { return key == o.key && pos == o.pos; }
};

TEST(StableOrder, MatchesStandardStableSortWithManyTies) {
  std::mt19937 rng(7);
  auto before = [](const Item &a, const Item &b) { return a.key < b.key; };
  for (int n : {0, 1, 2, 3, 17, 64, 200}) {
    // With one key value the items all tie and the result must equal the input; with 50 values
    // ties are rarer and items really have to move.
    for (int keys : {1, 3, 50}) {
      std::vector<Item> v(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) v[i] = Item{static_cast<int>(rng() % keys), i};
      std::vector<Item> want = v;
      std::stable_sort(want.begin(), want.end(), before);
      orbilink::stable_order(v.data(), n, before);
      EXPECT_EQ(v, want) << "n " << n << " keys " << keys;
    }
  }
}

TEST(StableOrder, DescendingOrderAndReversedInput) {
  std::vector<int> v = {1, 2, 3, 4, 5, 6};
  orbilink::stable_order(v.data(), 6, [](int a, int b) { return a > b; });
  EXPECT_EQ(v, (std::vector<int>{6, 5, 4, 3, 2, 1}));
  orbilink::stable_order(v.data(), -1, [](int a, int b) { return a < b; });  // nothing done
  // The vector is still descending from the first call; an ascending sort that ran would have put
  // 1 in front.
  EXPECT_EQ(v.front(), 6);
}

}  // namespace
