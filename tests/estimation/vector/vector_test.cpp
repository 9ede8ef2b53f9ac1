// Ring vector: growth rule, FIFO window, ends, insert/erase across the wrap, statistics and the
// median-based outlier filter.
#include "estimation/vector/vector.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

namespace {

// Builds a vector of 8-byte elements by pushing in list order, so the capacity follows the
// push_back growth rule, for example 4 for three values. The caller must release it.
ins_vector *doubles(std::initializer_list<double> xs) {
  ins_vector *v = ins_vector_create(8);
  for (double x : xs) ins_vector_push_back(v, &x);
  return v;
}

// Reads the ring in logical order, oldest first, straight from the fields. With head 2 and
// capacity 4 it visits slots 2, 3, 0, 1. An empty vector skips the loop, so a capacity of 0 is
// never used as a divisor.
std::vector<double> contents(const ins_vector *v) {
  std::vector<double> out;
  for (uint32_t k = 0; k < v->size; ++k)
    out.push_back(*reinterpret_cast<const double *>(v->data + ((v->head + k) % v->capacity) * 8));
  return out;
}

// Shared by the tests through count_release, so a test must reset the counter before it counts.
int g_released = 0;
double g_last_released = 0.0;
void count_release(void *e) {
  ++g_released;
  g_last_released = *static_cast<double *>(e);
}

TEST(InsVector, GrowthGivesPowersOfTwo) {
  ins_vector *v = ins_vector_create(8);
  std::vector<uint32_t> caps;
  for (int i = 0; i < 9; ++i) {
    const double x = i;
    ins_vector_push_back(v, &x);
    caps.push_back(v->capacity);
  }
  // The vector grows only when a push finds it full: the first push gives 2 slots, the third 4,
  // the fifth 8 and the ninth 16.
  EXPECT_EQ(caps, (std::vector<uint32_t>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
  ins_vector_release(v);
}

TEST(InsVector, FifoKeepsNewestAndReleasesOldest) {
  ins_vector *v = ins_vector_create(8);
  ins_vector_set_release_func(v, count_release);
  // An explicit reserve is taken exactly, not rounded up to a power of two, so the window is three
  // elements long.
  ASSERT_EQ(ins_vector_reserve(v, 3), 0);
  g_released = 0;
  // The fourth push finds the window full, so 1.0 goes through the release function before 4.0 is
  // kept.
  for (double x : {1.0, 2.0, 3.0, 4.0}) ins_vector_push_fifo(v, &x);
  EXPECT_EQ(contents(v), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(g_last_released, 1.0);
  EXPECT_EQ(v->capacity, 3u);
  ins_vector_release(v);
  // Releasing the vector also releases the three elements still held: 1 + 3 = 4.
  EXPECT_EQ(g_released, 4);
}

TEST(InsVector, FifoWithoutCapacityChangesNothing) {
  ins_vector *v = ins_vector_create(8);
  const double x = 1;
  // push_fifo does not allocate, unlike push_back, so without a reserve there is no slot to fill.
  ins_vector_push_fifo(v, &x);
  EXPECT_EQ(v->size, 0u);
  ins_vector_release(v);
}

TEST(InsVector, EndsInsertEraseAcrossWrap) {
  ins_vector *v = doubles({1, 2, 3});
  ins_vector_pop_front(v);
  ins_vector_pop_front(v);
  for (double x : {4.0, 5.0}) ins_vector_push_back(v, &x);  // wraps in a capacity of 4
  const double zero = 0, nine = 9;
  // Three of the four slots are in use here, so this fills the ring and the insert below has to
  // grow a wrapped vector.
  ins_vector_push_front(v, &zero);
  EXPECT_EQ(contents(v), (std::vector<double>{0, 3, 4, 5}));
  // Positions count from the front, not from slot 0: index 2 puts 9 before the 4.
  EXPECT_EQ(ins_vector_insert(v, &nine, 2), 0);
  EXPECT_EQ(contents(v), (std::vector<double>{0, 3, 9, 4, 5}));
  EXPECT_EQ(ins_vector_insert(v, &nine, 7), -1);  // beyond the end
  ins_vector_erase(v, 1);
  ins_vector_erase(v, 99);  // out of range: ignored
  ins_vector_pop_back(v);
  EXPECT_EQ(contents(v), (std::vector<double>{0, 9, 4}));
  ins_vector_release(v);
}

TEST(InsVector, ResizeDropsOldestAndZeroesNewSlots) {
  ins_vector *v = doubles({1, 2, 3, 4, 5});
  // Shrinking drops from the front, so 1 and 2 go and the newest three stay.
  ins_vector_resize(v, 3);
  EXPECT_EQ(contents(v), (std::vector<double>{3, 4, 5}));
  ins_vector_resize(v, 12);
  std::vector<double> expect = {3, 4, 5};
  expect.resize(12, 0.0);
  EXPECT_EQ(contents(v), expect);
  ins_vector_release(v);
}

TEST(InsVector, DataMakesWrappedVectorContiguous) {
  ins_vector *v = doubles({1, 2, 3, 4});
  ins_vector_pop_front(v);
  const double five = 5;
  ins_vector_push_back(v, &five);
  // Guards the premise: 5 went into slot 0, so memory holds 5, 2, 3, 4 and reading it without
  // rearranging would fail below.
  ASSERT_NE(v->head, 0u);
  auto *d = static_cast<double *>(ins_vector_data(v));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{2, 3, 4, 5}));
  ins_vector_release(v);
}

TEST(InsVector, CopyAndShrink) {
  ins_vector *a = doubles({7, 8, 9});
  ins_vector *b = doubles({1});
  // The destination comes first, and its former content is replaced, not appended to.
  ins_vector_copy(b, a);
  EXPECT_EQ(contents(b), (std::vector<double>{7, 8, 9}));
  ins_vector_shrink_to_fit(b);
  EXPECT_EQ(b->capacity, 3u);
  ins_vector_clear(b);
  EXPECT_EQ(b->size, 0u);
  EXPECT_EQ(b->capacity, 3u);
  ins_vector_release(a);
  ins_vector_release(b);
}

// A reserve below the size keeps the capacity (never below size) and still moves the elements
// to fresh slots in order: a wrapped window comes back with its first element in slot 0.
TEST(InsVector, ReserveBelowSizeKeepsCapacityAndLaysTheElementsOutFromSlotZero) {
  ins_vector *v = ins_vector_create(8);
  ASSERT_EQ(ins_vector_reserve(v, 4), 0);
  // 5 and 6 overwrite slots 0 and 1, which leaves the oldest element, 3, in slot 2.
  for (double x : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) ins_vector_push_fifo(v, &x);
  ASSERT_EQ(v->head, 2u);
  const uint8_t *before = v->data;
  ASSERT_EQ(ins_vector_reserve(v, 1), 0);
  EXPECT_EQ(v->capacity, 4u);
  EXPECT_EQ(v->head, 0u);
  // In a full ring the tail meets the head, so both are 0 and only size tells full from empty.
  EXPECT_EQ(v->tail, 0u);
  EXPECT_NE(v->data, before);
  EXPECT_EQ(contents(v), (std::vector<double>{3, 4, 5, 6}));
  // A reserve of the capacity itself changes nothing.
  const double seven = 7.0;
  // 7 replaces 3 in slot 0 and moves the head to 1, so a relocation by the next reserve would show
  // as head 0.
  ins_vector_push_fifo(v, &seven);
  ASSERT_EQ(v->head, 1u);
  ASSERT_EQ(ins_vector_reserve(v, 4), 0);
  EXPECT_EQ(v->head, 1u);
  EXPECT_EQ(contents(v), (std::vector<double>{4, 5, 6, 7}));
  ins_vector_release(v);
}

TEST(InsVector, StatisticsAgainstHandValues) {
  ins_vector *two = doubles({1, 2});
  // The plain deviation gives 0 for two elements, while the statistics call below computes it:
  // (0.25 + 0.25) / 1 = 0.5 under the root.
  EXPECT_EQ(ins_vector_double_std(two), 0.0);
  double s = 0, m = 0, r = 0, sd = 0, mx = 0, mn = 0;
  ASSERT_EQ(ins_vector_double_statistics(two, &s, &m, &r, &sd, &mx, &mn), 0);
  EXPECT_DOUBLE_EQ(sd, sqrt(0.5));
  EXPECT_DOUBLE_EQ(r, sqrt(2.5));
  ins_vector *one = doubles({1});
  EXPECT_EQ(ins_vector_double_statistics(one, &s, nullptr, nullptr, nullptr, nullptr, nullptr), -1);

  ins_vector *v = doubles({2, 4, 4, 4, 5, 5, 7, 9});
  EXPECT_DOUBLE_EQ(ins_vector_double_mean(v), 5.0);
  // The squared distances from the mean 5 are 9, 1, 1, 1, 0, 0, 4 and 16, which sum to 32 and are
  // divided by n - 1 = 7.
  EXPECT_DOUBLE_EQ(ins_vector_double_std(v), sqrt(32.0 / 7.0));  // sample deviation
  ins_vector *odd = doubles({3, 1, 2}), *even = doubles({4, 1, 3, 2});
  EXPECT_EQ(ins_vector_double_median(odd), 2.0);
  EXPECT_EQ(ins_vector_double_median(even), 2.5);
  EXPECT_EQ(contents(odd), (std::vector<double>{3, 1, 2}));  // the median sorts a copy
  ins_vector *peaks = doubles({2, 5, 5});
  // Starts at an index outside the vector, so a call that left it unwritten would be noticed.
  uint32_t at = 9;
  EXPECT_EQ(ins_vector_double_max(peaks, &at), 5.0);
  // Of the two equal maxima the first is reported.
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(ins_vector_double_min(peaks, &at), 2.0);
  EXPECT_EQ(at, 0u);
  ins_vector *empty = ins_vector_create(8);
  EXPECT_EQ(ins_vector_double_mean(empty), 0.0);
  EXPECT_EQ(ins_vector_double_sort(empty), -1);
  for (ins_vector *x : {two, one, v, odd, even, peaks, empty}) ins_vector_release(x);
}

TEST(InsVector, SortMatchesStdSort) {
  std::vector<double> xs;
  uint32_t seed = 12345;
  ins_vector *v = ins_vector_create(8);
  for (int i = 0; i < 500; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same sequence on every
    // run.
    seed = seed * 1103515245u + 12345u;
    const double x = static_cast<double>(seed % 1000) - 500.0;
    xs.push_back(x);
    ins_vector_push_back(v, &x);
  }
  ASSERT_EQ(ins_vector_double_sort(v), 0);
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(contents(v), xs);
  ins_vector_release(v);
}

TEST(InsVector, RobustRemovesOutliersButNeverAll) {
  ins_vector *v = doubles({1, 2, 3, 4, 100});
  // The median is 3 and the deviations 2, 1, 0, 1, 97 have median 1, so only 100 lies far outside.
  EXPECT_EQ(ins_vector_double_robust(v), 1);
  EXPECT_EQ(contents(v), (std::vector<double>{1, 2, 3, 4}));
  // The 10 must still go although the typical deviation gives no scale to measure it by.
  ins_vector *flat = doubles({1, 1, 1, 1, 10});  // deviation median 0
  EXPECT_EQ(ins_vector_double_robust(flat), 1);
  EXPECT_EQ(contents(flat), (std::vector<double>{1, 1, 1, 1}));
  // Here every deviation equals the zero median, and elements lying on the median must stay or the
  // vector would be emptied.
  ins_vector *same = doubles({3, 3, 3});
  EXPECT_EQ(ins_vector_double_robust(same), 0);
  EXPECT_EQ(same->size, 3u);
  for (ins_vector *x : {v, flat, same}) ins_vector_release(x);
}

TEST(InsVector, IntModeEarliestWinsTies) {
  ins_vector *v = ins_vector_create(4);
  for (int x : {200, 100, 100, 200}) ins_vector_push_back(v, &x);
  // Both values occur twice, and 200 wins because it appears first, not because it is larger. The
  // two output vectors may be null.
  EXPECT_EQ(ins_vector_int_mode(v, nullptr, nullptr), 200);
  const int three = 3;
  for (int i = 0; i < 3; ++i) ins_vector_push_back(v, &three);
  ins_vector *values = ins_vector_create(4), *counts = ins_vector_create(4);
  EXPECT_EQ(ins_vector_int_mode(v, values, counts), 3);
  // One entry per distinct value: 200, 100 and 3.
  EXPECT_EQ(values->size, 3u);
  for (ins_vector *x : {v, values, counts}) ins_vector_release(x);
}

}  // namespace
