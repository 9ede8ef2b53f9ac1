// State-vector growth and shrinking: every kept covariance element stays where its ids say,
// against a truth matrix indexed by parameter id, through random sequences of additions and
// removals across several capacity growths; the small worked examples; refusals.
#include "estimation/filter/state_vector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <set>

#include "ftr_fixture.h"
#include "tests/tracking_allocator.h"

namespace {

using ftr_test::Ftr;

// Covers every id the map can hold, so truth lookups need no range check.
constexpr int kIds = NVX_FTR_MAXIND;

// Truths over parameter ids for P, Pp and x.
struct Truth {
  // T and T2 are separate draws, so a value that strays from P into Pp, or the other way, shows up
  // as a mismatch.
  std::vector<double> T, T2, xv;
  explicit Truth(std::mt19937 &rng) : T(ftr_test::random_sym(kIds, rng)), T2(ftr_test::random_sym(kIds, rng)) {
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (int i = 0; i < kIds; i++) xv.push_back(u(rng));
  }
  double t(int a, int b) const { return T[a + b * kIds]; }
  double t2(int a, int b) const { return T2[a + b * kIds]; }
};

// Map invariant: the present ids hold 0..nx-1 once each.
void expect_map_consistent(FtrFixInfo *f) {
  // Counting hits per position catches both faults: two ids sharing a position give 2, and a gap
  // gives 0.
  std::vector<int> seen(f->nx, 0);
  for (int id = 0; id < f->maxind; id++) {
    const int p = f->ix[id];
    if (p < 0) continue;
    ASSERT_LT(p, f->nx);
    seen[p]++;
  }
  for (int p = 0; p < f->nx; p++) EXPECT_EQ(seen[p], 1) << "position " << p;
}

// Every element of x, P and Pp equals the truth of its ids.
void expect_matches_truth(Ftr &f, const Truth &tr) {
  expect_map_consistent(f.get());
  for (int a = 0; a < kIds; a++) {
    const int i = f->ix[a];
    if (i < 0) continue;
    // Comparison is exact because growing and shrinking only move values; no arithmetic may touch
    // them.
    EXPECT_EQ(f->x[i], tr.xv[a]);
    for (int b = 0; b < kIds; b++) {
      const int j = f->ix[b];
      if (j < 0) continue;
      ASSERT_EQ(f.P(i, j), tr.t(a, b)) << "ids " << a << "," << b;
      ASSERT_EQ(f.Pp(i, j), tr.t2(a, b)) << "ids " << a << "," << b;
    }
  }
}

// A new state has a zero value, row and column.
void expect_new_zero(Ftr &f, int id) {
  // Must run before fill_new, which overwrites the zeros checked here.
  const int i = f->ix[id];
  ASSERT_GE(i, 0);
  EXPECT_EQ(f->x[i], 0.0);
  for (int j = 0; j < f->nx; j++) {
    ASSERT_EQ(f.P(i, j), 0.0);
    ASSERT_EQ(f.P(j, i), 0.0);
    ASSERT_EQ(f.Pp(i, j), 0.0);
  }
}

// Fills a new state from the truth.
void fill_new(Ftr &f, const Truth &tr, int id) {
  const int i = f->ix[id];
  f->x[i] = tr.xv[id];
  for (int b = 0; b < kIds; b++) {
    const int j = f->ix[b];
    if (j < 0) continue;
    // Writes both triangles with stride nx, so the covariances must already be laid out for the
    // current nx. Pairs of two new ids are written twice with the same value, since the truth is
    // symmetric.
    f->P[i + j * f->nx] = f->P[j + i * f->nx] = tr.t(id, b);
    f->Pp[i + j * f->nx] = f->Pp[j + i * f->nx] = tr.t2(id, b);
  }
}

// Returned in id order, which is generally not the order of positions.
std::vector<int> present_ids(FtrFixInfo *f) {
  std::vector<int> ids;
  for (int id = 0; id < f->maxind; id++)
    if (f->ix[id] >= 0) ids.push_back(id);
  return ids;
}

// Each step draws 0..9: 0-4 adds one state, 5-6 adds a batch, 7-8 removes one and 9 removes a
// list. After each step the whole record is compared with the truth, so an error is caught at the
// step that made it.
TEST(StateVector, RandomAdditionsAndRemovalsKeepEveryElementInPlace) {
  std::mt19937 rng(21);
  Truth tr(rng);
  Ftr f(20);
  std::uniform_int_distribution<int> pick_id(0, kIds - 1), op(0, 9);
  for (int step = 0; step < 600; step++) {
    const int o = op(rng);
    // With fewer than three states the step always adds, so the removal branches find at least
    // three and can leave one behind.
    if (o <= 4 || f->nx < 3) {  // single addition
      const int id = pick_id(rng);
      // Adding a present id succeeds without change, so zeros are expected only when the id was
      // absent.
      const bool present = f->ix[id] >= 0;
      ASSERT_EQ(expandx(f.get(), id), 0);
      if (!present) {
        expect_new_zero(f, id);
        fill_new(f, tr, id);
      }
    } else if (o <= 6) {  // batch addition
      const int before = f->nx;
      std::vector<int> added;
      for (int q = 0; q < 5; q++) {
        const int id = pick_id(rng);
        // The map is read before each call, so an id drawn twice in one batch is listed once: by
        // the second draw it already has a position.
        if (f->ix[id] < 0) added.push_back(id);
        ASSERT_EQ(expandx_index(f.get(), id), 0);
      }
      // The batch works in two steps: expandx_index assigns positions, then expandx_P re-spaces
      // the covariances from the earlier count. It returns 1 when states were added and 0 when all
      // five ids were already present.
      ASSERT_EQ(expandx_P(f.get(), before), added.empty() ? 0 : 1);
      // All zero checks come before any fill, because filling one new id also writes its cross
      // terms with the other new ids.
      for (int id : added) expect_new_zero(f, id);
      for (int id : added) fill_new(f, tr, id);
    } else if (o <= 8) {  // single removal, with a flag array that follows x
      std::vector<int> ids = present_ids(f.get());
      const int id = ids[rng() % ids.size()];
      std::vector<uint8_t> flags(f->maxnx, 0);
      // Tags each position with the low byte of its id, so after the removal the tag shows whether
      // the flag moved along with its state.
      for (int k : ids) flags[f->ix[k]] = static_cast<uint8_t>(k & 0xFF);
      const int nx = f->nx;
      ASSERT_EQ(shrinkx(f.get(), id, flags.data()), 0);
      EXPECT_EQ(f->ix[id], -1);
      EXPECT_EQ(f->nx, nx - 1);
      // The position freed at the end is cleared in x and in the flags, so no stale value waits
      // there for the next added state.
      EXPECT_EQ(f->x[nx - 1], 0.0);
      EXPECT_EQ(flags[nx - 1], 0);
      for (int k : present_ids(f.get())) EXPECT_EQ(flags[f->ix[k]], k & 0xFF);
    } else {  // list removal of P, with Pp removed id by id
      std::vector<int> ids = present_ids(f.get());
      std::shuffle(ids.begin(), ids.end(), rng);
      // Picks 1 to 6 ids but at most all but one, since a list that would empty the state vector
      // is refused.
      ids.resize(std::min<size_t>(ids.size() - 1, 1 + rng() % 6));
      std::vector<int16_t> map_before(f->ix, f->ix + kIds);
      int nx = f->nx;
      std::vector<double> x_before(f->x, f->x + nx);
      // Shrinks map, x and P but not Pp, and counts in the local nx, so f->nx still holds the old
      // size for the second pass below.
      ASSERT_EQ(ShrinkParamList(ids.data(), static_cast<int>(ids.size()), kIds, f->ix, f->x, f->P, nullptr, &nx), 0);
      std::vector<int16_t> map_after(f->ix, f->ix + kIds);
      std::vector<double> x_after(f->x, f->x + nx);
      // Redo the same removal on x and Pp with shrinkx: both ways agree on map and x.
      std::copy(map_before.begin(), map_before.end(), f->ix);
      std::copy(x_before.begin(), x_before.end(), f->x);
      // P is already compact; hiding it makes shrinkx work on Pp alone. Left in place, P would be
      // shrunk a second time and lose valid elements.
      double *P = f->P;
      f->P = nullptr;
      for (int id : ids) ASSERT_EQ(shrinkx(f.get(), id, nullptr), 0);
      f->P = P;
      for (int id = 0; id < kIds; id++) ASSERT_EQ(f->ix[id], map_after[id]);
      for (int i = 0; i < nx; i++) ASSERT_EQ(f->x[i], x_after[i]);
      ASSERT_EQ(f->nx, nx);
    }
    expect_matches_truth(f, tr);
    // A failed ASSERT in a helper leaves only that helper, so the loop has to be stopped here.
    if (HasFatalFailure()) return;
  }
  // Guards the test itself: without at least one growth past 20 the run would not have covered
  // reallocation.
  EXPECT_GT(f->maxnx, 20);
}

// Growth of a full record: capacity +20, the new state last, old block unchanged.
TEST(StateVector, GrowthOfAFullRecord) {
  std::mt19937 rng(5);
  Truth tr(rng);
  Ftr f(20);
  // Ids 0, 3, ..., 57 take positions 0..19, so position a holds id 3a, and a mix-up of id and
  // position cannot go unnoticed.
  for (int id = 0; id < 20; id++) {
    ASSERT_EQ(expandx(f.get(), id * 3), 0);
    expect_new_zero(f, id * 3);
    fill_new(f, tr, id * 3);
  }
  ASSERT_EQ(f->nx, 20);
  ASSERT_EQ(expandx(f.get(), 100), 0);
  EXPECT_EQ(f->maxnx, 40);
  EXPECT_EQ(f->ix[100], 20);
  for (int j = 0; j < 21; j++) {
    EXPECT_EQ(f.P(20, j), 0.0);
    EXPECT_EQ(f.P(j, 20), 0.0);
    EXPECT_EQ(f.Pp(20, j), 0.0);
  }
  // These elements were stored with stride 20 and are now read with stride 21, so each column
  // after the first must have moved.
  for (int a = 0; a < 20; a++)
    for (int b = 0; b < 20; b++) ASSERT_EQ(f.P(a, b), tr.t(a * 3, b * 3));
  // Covers the new state at 20 and the unused capacity up to 39, which reallocation alone would
  // leave undefined.
  for (int i = 20; i < 40; i++) EXPECT_EQ(f->x[i], 0.0);
}

// The 3 x 3 example: removing position 0 of [[1,2,3],[2,5,6],[3,6,9]].
TEST(StateVector, ShrinkFirstOfThree) {
  Ftr f(20);
  // Positions follow the order of addition, not the id: 40 gets 0, 7 gets 1 and 9 gets 2.
  for (int id : {40, 7, 9}) ASSERT_EQ(expandx(f.get(), id), 0);
  const double P[9] = {1, 2, 3, 2, 5, 6, 3, 6, 9};
  memcpy(f->P, P, sizeof P);
  memcpy(f->Pp, P, sizeof P);
  ASSERT_EQ(shrinkx(f.get(), 40, nullptr), 0);
  EXPECT_EQ(f->nx, 2);
  // The remaining 2 x 2 block is packed with stride 2 at the start of the array, so old element
  // (1,1) = 5 is now at index 0.
  const double want[4] = {5, 6, 6, 9};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(f->P[i], want[i]);
    EXPECT_EQ(f->Pp[i], want[i]);
  }
  EXPECT_EQ(f->ix[7], 0);
  EXPECT_EQ(f->ix[9], 1);
  EXPECT_EQ(f->ix[40], -1);
}

// No state follows the last one, so the others keep their positions and only the freed value is
// cleared. Removing the id again counts as success, so callers need not test for presence.
TEST(StateVector, ShrinkLastStateMovesNothing) {
  Ftr f(20);
  for (int id : {1, 2, 3}) ASSERT_EQ(expandx(f.get(), id), 0);
  f->x[0] = 1;
  f->x[1] = 2;
  f->x[2] = 3;
  ASSERT_EQ(shrinkx(f.get(), 3, nullptr), 0);
  EXPECT_EQ(f->nx, 2);
  EXPECT_EQ(f->x[0], 1);
  EXPECT_EQ(f->x[1], 2);
  EXPECT_EQ(f->x[2], 0);
  EXPECT_EQ(f->ix[3], -1);
  EXPECT_EQ(shrinkx(f.get(), 3, nullptr), 0);  // absent: unchanged
  EXPECT_EQ(f->nx, 2);
}

// An id outside 0..maxind-1 or a null record gives -1, while an id that is already present gives 0
// and keeps its value and covariance.
TEST(StateVector, RefusalsLeaveTheRecordAlone) {
  Ftr f(20);
  EXPECT_EQ(expandx(nullptr, 1), -1);
  EXPECT_EQ(expandx(f.get(), kIds), -1);
  EXPECT_EQ(expandx(f.get(), -1), -1);
  EXPECT_EQ(expandx_index(f.get(), kIds), -1);
  EXPECT_EQ(shrinkx(f.get(), kIds, nullptr), -1);
  EXPECT_EQ(shrinkx(nullptr, 0, nullptr), -1);
  EXPECT_EQ(expandx_P(nullptr, 0), -1);
  ASSERT_EQ(expandx(f.get(), 5), 0);
  f->P[0] = 4.0;
  EXPECT_EQ(expandx(f.get(), 5), 0);  // already present
  EXPECT_EQ(f->nx, 1);
  EXPECT_EQ(f->P[0], 4.0);
  // An earlier count equal to nx means nothing was added, so there is nothing to expand.
  EXPECT_EQ(expandx_P(f.get(), f->nx), 0);
}

// A record without covariances keeps only x.
TEST(StateVector, RecordWithoutCovariances) {
  Ftr f(20, false);
  // The 21st addition goes past the capacity of 20, so growth also has to work with null P and Pp.
  for (int id = 0; id < 25; id++) ASSERT_EQ(expandx(f.get(), id), 0);
  EXPECT_EQ(f->nx, 25);
  EXPECT_EQ(f->maxnx, 40);
  EXPECT_EQ(f->P, nullptr);
  ASSERT_EQ(shrinkx(f.get(), 0, nullptr), 0);
  EXPECT_EQ(f->ix[1], 0);
}

// Growth that cannot get memory: -1 and the record as it was.
TEST(StateVector, FailedGrowthKeepsTheRecordUsable) {
  Ftr f(20);
  for (int id = 0; id < 20; id++) ASSERT_EQ(expandx(f.get(), id), 0);
  double *x = f->x, *P = f->P;
  {
    // The refusing table lasts only for this block, so the retry after it can get memory again.
    tracking_allocator::Table<> refusing;
    refusing.refuse_realloc(true);
    EXPECT_EQ(expandx(f.get(), 50), -1);
  }
  EXPECT_EQ(f->nx, 20);
  EXPECT_EQ(f->maxnx, 20);
  EXPECT_EQ(f->ix[50], -1);
  // Unchanged pointers, count and map mean the caller may go on using the record and try again
  // later.
  EXPECT_EQ(f->x, x);
  EXPECT_EQ(f->P, P);
  EXPECT_EQ(expandx(f.get(), 50), 0);
  EXPECT_EQ(f->maxnx, 40);
}

// Five states, two removed: P compact with leading dimension 3.
TEST(ShrinkParamList, RemovesTwoOfFive) {
  int16_t map[10];
  for (int i = 0; i < 10; i++) map[i] = -1;
  const int ids_in[5] = {2, 4, 6, 8, 9};
  for (int p = 0; p < 5; p++) map[ids_in[p]] = static_cast<int16_t>(p);
  double x[5] = {0, 1, 2, 3, 4}, P[25];
  // Each value encodes its old row and column, 10 * row + column. The matrix is not symmetric, so
  // a transposed move would be seen too.
  for (int j = 0; j < 5; j++)
    for (int i = 0; i < 5; i++) P[i + 5 * j] = 10 * i + j;
  uint8_t flags[5] = {10, 11, 12, 13, 14};
  // The list is not in position order, so the result must not depend on the order of the ids.
  const int rm[2] = {8, 4};  // positions 3 and 1
  int nx = 5;
  ASSERT_EQ(ShrinkParamList(rm, 2, 10, map, x, P, flags, &nx), 0);
  EXPECT_EQ(nx, 3);
  const int kept[3] = {0, 2, 4};
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(x[j], kept[j]);
    EXPECT_EQ(flags[j], 10 + kept[j]);
    // For i = 1, j = 2 the kept positions are 2 and 4, so P[1 + 3 * 2] must hold the old element
    // (2,4), which is 24.
    for (int i = 0; i < 3; i++) EXPECT_EQ(P[i + 3 * j], 10 * kept[i] + kept[j]);
  }
  EXPECT_EQ(map[2], 0);
  EXPECT_EQ(map[6], 1);
  EXPECT_EQ(map[9], 2);
  EXPECT_EQ(map[4], -1);
  EXPECT_EQ(map[8], -1);
}

// Every refusal leaves arrays and map untouched, a repeated id included.
TEST(ShrinkParamList, RefusalsChangeNothing) {
  struct Case {
    std::vector<int> ids;
    // nx is the count passed in and may be lower than the five states the map holds: with nx = 4,
    // id 9 at position 4 is out of range. want is the return code: 1 empty list, 2 no state would
    // remain, 3 unusable id, 4 repeated id.
    int nx, want;
  };
  const Case cases[] = {
      {{}, 5, 1},          // empty list
      {{2, 4, 6, 8}, 4, 2},  // nothing would remain
      {{3}, 5, 3},         // absent id (map -1)
      {{11}, 5, 3},        // beyond the map
      {{-1}, 5, 3},
      {{2}, 0, 2},         // no states at all
      {{4, 4}, 5, 4},      // repeated id
      {{9}, 4, 3},         // position beyond the state count
  };
  for (const Case &c : cases) {
    int16_t map[10];
    for (int i = 0; i < 10; i++) map[i] = -1;
    const int ids_in[5] = {2, 4, 6, 8, 9};
    for (int p = 0; p < 5; p++) map[ids_in[p]] = static_cast<int16_t>(p);
    int16_t map0[10];
    memcpy(map0, map, sizeof map);
    double x[5] = {0, 1, 2, 3, 4}, P[25];
    for (int i = 0; i < 25; i++) P[i] = i;
    int nx = c.nx;
    EXPECT_EQ(ShrinkParamList(c.ids.data(), static_cast<int>(c.ids.size()), 10, map, x, P, nullptr, &nx), c.want);
    EXPECT_EQ(nx, c.nx);
    EXPECT_EQ(memcmp(map, map0, sizeof map), 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(x[i], i);
    for (int i = 0; i < 25; i++) EXPECT_EQ(P[i], i);
  }
  // One id more than the limit. Id 0 is mapped and the list repeats it, yet the result is 3 and
  // not 4, so the length is refused before repeats are looked for, and the null arrays are not
  // reached.
  std::vector<int> many(NVX_SHRINK_MAXIDS + 1, 0);
  int16_t map[1] = {0};
  int nx = 1000;
  EXPECT_EQ(ShrinkParamList(many.data(), static_cast<int>(many.size()), 1, map, nullptr, nullptr, nullptr, &nx), 3);
}

TEST(MatrixHelpers, RowAndColumnDeletionAndExpansion) {
  // 3 x 2 column-major [[1,4],[2,5],[3,6]].
  double M[6] = {1, 2, 3, 4, 5, 6};
  // Dropping row 1 also closes the gaps: the result is 2 x 2 with stride 2, not 3.
  EXPECT_EQ(delmatrow(M, 3, 2, 1, nullptr), 1);
  const double r[4] = {1, 3, 4, 6};
  for (int i = 0; i < 4; i++) EXPECT_EQ(M[i], r[i]);
  double C[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(delmatcolumn(C, 2, 3, 0), 1);
  const double c[4] = {3, 4, 5, 6};
  for (int i = 0; i < 4; i++) EXPECT_EQ(C[i], c[i]);
  EXPECT_EQ(delmatcolumn(C, 2, 3, 3), -1);
  EXPECT_EQ(delmatrow(M, 3, 2, 3, nullptr), -1);
  double E[9] = {1, 2, 3, 4, 0, 0, 0, 0, 0};
  EXPECT_EQ(adjustp_expand(E, 2, 3), 0);
  // Re-spaces a 2 x 2 block from stride 2 to stride 3 in place. The second column moves from index
  // 2 to 3, and index 2, now the new row of column 0, must be cleared of its old 3.
  const double e[9] = {1, 2, 0, 3, 4, 0, 0, 0, 0};
  for (int i = 0; i < 9; i++) EXPECT_EQ(E[i], e[i]);
  EXPECT_EQ(adjustp_expand(E, 3, 2), -1);
  EXPECT_EQ(adjustp_expand(nullptr, 2, 3), -1);
  EXPECT_EQ(adjustp_expand(E, 3, 3), 0);
  EXPECT_EQ(adjustp_shrink(), 0);
}

TEST(MatrixHelpers, StateResetsAndStaticPosition) {
  double P[9], x[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 9; i++) P[i] = 1.0 + i;
  initx_excar(P, x, 3, 1, 7.0, 0.5);
  EXPECT_EQ(x[1], 7.0);
  // Resetting state 1 clears its row and column, indices 1, 3, 5 and 7, and puts the variance at
  // index 4; the covariances among the other states stay.
  const double want[9] = {1, 0, 3, 0, 0.5, 0, 7, 0, 9};
  for (int i = 0; i < 9; i++) EXPECT_EQ(P[i], want[i]);
  initx_excar(P, x, 3, 5, 1.0, 1.0);  // beyond the 3 x 3 P: only x is written
  EXPECT_EQ(x[5], 1.0);
  for (int i = 0; i < 9; i++) EXPECT_EQ(P[i], want[i]);
  sol s{};
  s.posvel[0] = 3774089.2;
  s.posvel[1] = -601661.6;
  s.posvel[2] = 5089321.2;
  s.stat = 4;
  // Maps the three coordinates to scattered states, so the first goes to x[2], the second to x[0]
  // and the third to x[1].
  int16_t ind[3] = {2, 0, 1};
  double Q[9];
  for (int i = 0; i < 9; i++) Q[i] = 1.0;
  udposstatic_geoexcar(ind, Q, x, 3, &s);
  EXPECT_EQ(x[2], s.posvel[0]);
  EXPECT_EQ(x[0], s.posvel[1]);
  EXPECT_EQ(x[1], s.posvel[2]);
  // Q started as all ones, so the zeros show that the old correlations were dropped. The variance
  // depends on the solution status: 100 for status 4 and 900 for status 5.
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++) EXPECT_EQ(Q[i + 3 * j], i == j ? 100.0 : 0.0);
  s.stat = 5;
  udposstatic_geoexcar(ind, Q, x, 3, &s);
  EXPECT_EQ(Q[0], 900.0);
}

}  // namespace
