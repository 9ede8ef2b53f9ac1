// Record, run-time states and accessors of the generic filter.
#include "estimation/ekf/ekf.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "ekf_reference.h"
#include "estimation/ekf/ekf_update.h"
#include "estimation/ins/ins_test_util.h"
#include "tests/tracking_allocator.h"

namespace {

// Deleter for the smart pointer below, so the record goes back through ins_ekf_release however a
// test ends, including the early return of a failed ASSERT.
struct Release {
  void operator()(ins_ekf *e) const { ins_ekf_release(e); }
};
using Ekf = std::unique_ptr<ins_ekf, Release>;

// The arguments are the id range, the state capacity and the row capacity. If creation fails the
// Ekf holds null, and unique_ptr does not call its deleter on null.
Ekf make(int maxind, int maxnx, int maxnz) { return Ekf(ins_ekf_create(maxind, maxnx, maxnz)); }

// Looks the element up by state ids, not by positions in the matrix. v starts as NaN, which
// compares unequal to everything, so a read that fails without writing v cannot satisfy a later
// equality check.
double P_of(const ins_ekf *e, int a, int b) {
  double v = NAN;
  EXPECT_EQ(ins_ekf_getP(e, a, b, &v), 0);
  return v;
}

bool any_contains(const std::vector<std::string> &lines, const std::string &s) {
  for (const auto &l : lines)
    if (l.find(s) != std::string::npos) return true;
  return false;
}

// Fills P of the present states with a random symmetric positive-definite matrix and x with
// random values; returns the reference holding the same.
ekf_test::Reference fill_random(ins_ekf *e, std::mt19937 &rng) {
  // Built by walking the ids upwards, so the reference lists the same states in the same order as
  // the filter. The variance 1.0 given to add is a placeholder that the loops below overwrite.
  ekf_test::Reference ref;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int id = 0; id < e->maxind; ++id)
    if (e->ind[id] >= 0) ref.add(id, u(rng), 1.0);
  const int n = ref.n();
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b) {
      // The diagonal outweighs the rest of its row, which makes the matrix positive-definite. With
      // n = 7 the diagonal is 8, while the six other elements of a row sum to at most 6 x 0.3 =
      // 1.8 in magnitude.
      double v = a == b ? 1.0 + n : 0.3 * u(rng);
      ref.P[a][b] = ref.P[b][a] = v;
      // The mirrored element gets the same value through the second call, which keeps P symmetric.
      // On the diagonal both calls write the same element.
      ins_ekf_setP(e, ref.ids[a], ref.ids[b], v);
      ins_ekf_setP(e, ref.ids[b], ref.ids[a], v);
    }
  for (int a = 0; a < n; ++a) ins_ekf_setx(e, ref.ids[a], ref.x[a]);
  return ref;
}

// The map and its inverse agree and the present ids sit in increasing order.
void expect_ordered_map(const ins_ekf *e) {
  // p is the position the next present id must have. Ids 2, 5 and 9 have to map to 0, 1 and 2; a
  // gap or a swapped pair shows up at the first id that differs.
  int p = 0;
  for (int id = 0; id < e->maxind; ++id) {
    if (e->ind[id] < 0) continue;
    EXPECT_EQ(e->ind[id], p) << "id " << id;
    EXPECT_EQ(e->indb[p], id);
    ++p;
  }
  // Catches an nx that disagrees with the number of ids marked present in the map.
  EXPECT_EQ(p, e->nx);
}

// Covers both ways to an empty record: a fresh create, and a free followed by a new malloc on the
// same record.
TEST(EkfRecord, CreatedEmpty) {
  Ekf e = make(287, 120, 6);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->nx, 0);
  EXPECT_EQ(e->nz, 0);
  EXPECT_EQ(e->nF, 0);
  EXPECT_EQ(e->nFind, 0);
  EXPECT_EQ(e->nQ, 0);
  EXPECT_EQ(e->maxnQ, 64);
  EXPECT_EQ(e->maxind, 287);
  EXPECT_EQ(e->z_tag[0], '\0');
  // Creation makes no transition block. It comes into being once a coefficient that differs from
  // the identity is set.
  EXPECT_EQ(e->F, nullptr);
  for (int id = 0; id < 287; ++id) {
    ASSERT_EQ(e->ind[id], -1);
    // The feedback scale is kept as a whole percentage, so a new state starts with full feedback.
    ASSERT_EQ(e->fb_scale[id], 100);
  }
  // Emptied and filled again.
  ins_ekf_free(e.get());
  // Free drops the arrays and zeroes the id range but leaves the record itself, which the smart
  // pointer still owns and which malloc can therefore fill again.
  EXPECT_EQ(e->x, nullptr);
  EXPECT_EQ(e->maxind, 0);
  // With maxind at 0 no id is in range, so the add is refused before it could touch the missing
  // arrays.
  EXPECT_EQ(ins_ekf_addx(e.get(), 1, 0.0, 1.0), -1);
  ASSERT_EQ(ins_ekf_malloc(e.get(), 10, 4, 2), 0);
  EXPECT_EQ(ins_ekf_addx(e.get(), 1, 0.5, 1.0), 0);
  EXPECT_EQ(ins_ekf_getnx(e.get()), 1);
  EXPECT_EQ(ins_ekf_release(nullptr), 0);
}

// An insertion in the middle shifts the states behind it: id 5 starts at position 0 and moves to 1
// when id 2 arrives, while id 9 goes to the end. A position read from ind is therefore stale after
// an add.
TEST(EkfStates, AddingFiveTwoNineGivesPositionsOneZeroTwo) {
  Ekf e = make(287, 120, 6);
  ASSERT_EQ(ins_ekf_addx(e.get(), 5, 5.0, 25.0), 0);
  EXPECT_EQ(e->ind[5], 0);
  ASSERT_EQ(ins_ekf_addx(e.get(), 2, 2.0, 4.0), 0);
  EXPECT_EQ(e->ind[5], 1);
  ASSERT_EQ(ins_ekf_addx(e.get(), 9, 9.0, 81.0), 0);
  EXPECT_EQ(e->ind[2], 0);
  EXPECT_EQ(e->ind[5], 1);
  EXPECT_EQ(e->ind[9], 2);
  expect_ordered_map(e.get());
  for (int id : {2, 5, 9}) {
    double v;
    ASSERT_EQ(ins_ekf_getx(e.get(), id, &v), 0);
    // Value and variance are derived from the id (5 gives 5 and 25), so a row that was moved to
    // the wrong place would show another state's number.
    EXPECT_EQ(v, id);
    EXPECT_EQ(P_of(e.get(), id, id), id * id);
  }
  EXPECT_EQ(P_of(e.get(), 2, 9), 0.0);
}

// The same inserts and deletes are replayed on the reference. The allowed difference is exactly
// zero because moving rows and columns involves no arithmetic and hence no rounding.
TEST(EkfStates, AddAndDeleteKeepTheOtherCovariancesElementByElement) {
  std::mt19937 rng(7);
  Ekf e = make(40, 31, 6);
  for (int id : {1, 4, 6, 11, 17, 23, 30}) ins_ekf_addx(e.get(), id, 0.0, 1.0);
  ekf_test::Reference ref = fill_random(e.get(), rng);
  // A state in the middle, the first and the last go and come in every form.
  ASSERT_EQ(ins_ekf_delx(e.get(), 11), 0);
  ref.remove(11);
  EXPECT_EQ(ekf_test::max_rel_diff(e.get(), ref), 0.0);
  ASSERT_EQ(ins_ekf_addx(e.get(), 0, 0.25, 2.0), 0);
  ref.add(0, 0.25, 2.0);
  ASSERT_EQ(ins_ekf_addx(e.get(), 39, -0.5, 3.0), 0);
  ref.add(39, -0.5, 3.0);
  EXPECT_EQ(ekf_test::max_rel_diff(e.get(), ref), 0.0);
  int32_t more[] = {12, 2, 35};
  // The list is not const because addnx rewrites it. These three ids are new, in range and
  // distinct, so none is filtered out and the loop below may reuse the array for the reference.
  ASSERT_EQ(ins_ekf_addnx(e.get(), more, 3), 3);
  // A state added through a list starts with value 0 and variance 0, unlike addx, which takes both
  // from the caller.
  for (int id : more) ref.add(id, 0.0, 0.0);
  EXPECT_EQ(ekf_test::max_rel_diff(e.get(), ref), 0.0);
  int32_t gone[] = {1, 35, 17};
  ASSERT_EQ(ins_ekf_delnx(e.get(), gone, 3), 3);
  for (int id : gone) ref.remove(id);
  EXPECT_EQ(ekf_test::max_rel_diff(e.get(), ref), 0.0);
  expect_ordered_map(e.get());
  // max_rel_diff walks the reference's ids only, so a surplus state in the filter would go
  // unnoticed without this count.
  EXPECT_EQ(e->nx, ref.n());
}

TEST(EkfStates, PresentIdIsReinitialisedInPlace) {
  std::mt19937 rng(3);
  Ekf e = make(20, 10, 2);
  for (int id : {3, 4, 8}) ins_ekf_addx(e.get(), id, 0.0, 1.0);
  fill_random(e.get(), rng);
  // Neither 4 nor 8 is the id added again next, so their covariance must come through bit for bit.
  double p48 = P_of(e.get(), 4, 8);
  // Adding a present id does not insert a second state. It overwrites value and variance and
  // clears the cross-covariances in both triangles, while nx and the other states stay as they
  // were.
  ASSERT_EQ(ins_ekf_addx(e.get(), 3, 7.0, 9.0), 0);
  EXPECT_EQ(e->nx, 3);
  double v;
  ins_ekf_getx(e.get(), 3, &v);
  EXPECT_EQ(v, 7.0);
  EXPECT_EQ(P_of(e.get(), 3, 3), 9.0);
  EXPECT_EQ(P_of(e.get(), 3, 4), 0.0);
  EXPECT_EQ(P_of(e.get(), 8, 3), 0.0);
  EXPECT_EQ(P_of(e.get(), 4, 8), p48);
  // setxP resets a present state in the same way, but it does not insert: for the absent id 5 it
  // answers -2 where addx would have added the state.
  ASSERT_EQ(ins_ekf_setxP(e.get(), 8, -1.0, 4.0), 0);
  EXPECT_EQ(P_of(e.get(), 8, 8), 4.0);
  EXPECT_EQ(P_of(e.get(), 4, 8), 0.0);
  EXPECT_EQ(ins_ekf_setxP(e.get(), 5, 1.0, 1.0), -2);
  EXPECT_EQ(ins_ekf_delx(e.get(), 5), -2);
  EXPECT_EQ(ins_ekf_delx(e.get(), -1), -2);
  // Id 20 equals maxind and is the first id past the range; delx gives the same -2 for it as for
  // an absent id.
  EXPECT_EQ(ins_ekf_delx(e.get(), 20), -2);
}

TEST(EkfStates, FullFilterAndBadIdsAreRefused) {
  ins_test::LogCapture log;
  Ekf e = make(10, 2, 1);
  ins_ekf_addx(e.get(), 1, 1.0, 1.0);
  ins_ekf_addx(e.get(), 2, 2.0, 2.0);
  // The filter was made for two states, so the third add must fail and leave nx, the map and the
  // covariance untouched, as the checks below confirm.
  EXPECT_EQ(ins_ekf_addx(e.get(), 3, 3.0, 3.0), -1);
  EXPECT_TRUE(any_contains(log.messages(), "FATAL[ins_ekf_addx] ekf->nx > ekf->maxnx, failed to addx"));
  EXPECT_EQ(e->nx, 2);
  EXPECT_EQ(e->ind[3], -1);
  EXPECT_EQ(P_of(e.get(), 2, 2), 2.0);
  int32_t list[] = {4};
  EXPECT_EQ(ins_ekf_addnx(e.get(), list, 1), -1);
  EXPECT_TRUE(any_contains(log.messages(), "FATAL[ins_ekf_addnx] ekf->nx > ekf->maxnx, faile to addx"));
  EXPECT_EQ(e->nx, 2);
  // Ids outside 0 .. maxind - 1.
  EXPECT_EQ(ins_ekf_addx(e.get(), 10, 0.0, 1.0), -1);
  EXPECT_EQ(ins_ekf_addx(e.get(), -1, 0.0, 1.0), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_addx] index(10) of ekf error"));
  EXPECT_EQ(ins_ekf_setx(e.get(), 10, 1.0), -1);
  EXPECT_EQ(ins_ekf_setP(e.get(), 1, 300, 1.0), -1);
  double v;
  EXPECT_EQ(ins_ekf_getx(e.get(), -5, &v), -1);
  // Id 5 is inside the range but absent. getP answers -1 for it, the same code as for an id out of
  // range.
  EXPECT_EQ(ins_ekf_getP(e.get(), 1, 5, &v), -1);
}

TEST(EkfStates, ListsAreFilteredInPlace) {
  Ekf e = make(287, 120, 6);
  ins_ekf_addx(e.get(), 7, 1.0, 1.0);
  // Out of range, present, repeated: only 3 and 9 are added, once each, in list order.
  int32_t add[] = {3, -1, 7, 400, 3, 9, 287};
  ASSERT_EQ(ins_ekf_addnx(e.get(), add, 7), 2);
  // The accepted ids are packed at the front of the caller's array and the return value is their
  // count, so a caller can walk the first two entries to initialise the new states.
  EXPECT_EQ(add[0], 3);
  EXPECT_EQ(add[1], 9);
  EXPECT_EQ(e->nx, 3);
  for (int id : {3, 9}) {
    double x;
    ins_ekf_getx(e.get(), id, &x);
    EXPECT_EQ(x, 0.0);
    // The variance is zero until the caller sets one, as the random-epoch test does with setxP
    // after addnx.
    EXPECT_EQ(P_of(e.get(), id, id), 0.0);
  }
  EXPECT_EQ(P_of(e.get(), 7, 7), 1.0);
  expect_ordered_map(e.get());
  // Absent, out of range and repeated entries are skipped by the delete list.
  int32_t del[] = {9, 9, 100, -3, 3};
  ASSERT_EQ(ins_ekf_delnx(e.get(), del, 5), 2);
  // The deleted ids are packed to the front as well. The second 9 is skipped because the first one
  // already counts as the deletion of that id.
  EXPECT_EQ(del[0], 9);
  EXPECT_EQ(del[1], 3);
  EXPECT_EQ(e->nx, 1);
  EXPECT_EQ(e->ind[7], 0);
  // A null list is fine as long as the count is zero.
  EXPECT_EQ(ins_ekf_addnx(e.get(), nullptr, 0), 0);
  EXPECT_EQ(ins_ekf_delnx(e.get(), nullptr, 0), 0);
}

TEST(EkfStates, SetnxDeclaresTheStatesAndChecksTheList) {
  ins_test::LogCapture log;
  Ekf e = make(20, 5, 1);
  ins_ekf_addx(e.get(), 4, 1.0, 1.0);
  // Declaring zero states empties the filter, including the state added just before. Null is
  // accepted here only because the count is zero; with a count of 2 it is an error.
  ASSERT_EQ(ins_ekf_setnx(e.get(), nullptr, 0), 0);
  EXPECT_EQ(e->nx, 0);
  for (int id = 0; id < 20; ++id) EXPECT_EQ(e->ind[id], -1);
  EXPECT_EQ(ins_ekf_setnx(e.get(), nullptr, 2), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_setnx] input ind == NULL but nx != 0"));
  const int32_t ids[] = {2, 6, 11};
  ASSERT_EQ(ins_ekf_setnx(e.get(), ids, 3), 0);
  EXPECT_EQ(e->nx, 3);
  EXPECT_EQ(e->ind[6], 1);
  // Rebuilding one map from the other has to reproduce the declared order: position 2 holds id 11,
  // and id 11 sits at position 2.
  ASSERT_EQ(ins_ekf_update_indb(e.get()), 0);
  EXPECT_EQ(e->indb[2], 11);
  ASSERT_EQ(ins_ekf_update_ind(e.get()), 0);
  EXPECT_EQ(e->ind[11], 2);
  // A repeated id, an id out of range or too many ids change nothing.
  const int32_t repeated[] = {1, 3, 1};
  const int32_t outside[] = {1, 20};
  const int32_t many[] = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(ins_ekf_setnx(e.get(), repeated, 3), -1);
  EXPECT_EQ(ins_ekf_setnx(e.get(), outside, 2), -1);
  EXPECT_EQ(ins_ekf_setnx(e.get(), many, 6), -1);
  EXPECT_EQ(ins_ekf_setnx(e.get(), many, -1), -1);
  EXPECT_EQ(e->nx, 3);
  // Id 1 occurs in the three refused lists, so it would be marked present if a list were applied
  // before it had been checked to the end.
  EXPECT_EQ(e->ind[1], -1);
  EXPECT_EQ(e->ind[2], 0);
  EXPECT_EQ(e->ind[11], 2);
}

// Declaring the states directly recounts the transition block's dimension at once: the block
// covers ids 0 and 1 here, and of the declared ids 1 and 9 only id 1 lies below that bound.
TEST(EkfStates, SetnxRecountsTheTransitionBlock) {
  Ekf e = make(20, 8, 1);
  for (int id = 0; id < 6; ++id) ASSERT_EQ(ins_ekf_addx(e.get(), id, 0.0, 1.0), 0);
  ASSERT_EQ(ins_ekf_setF(e.get(), 0, 1, 0.5), 0);
  // nFind is a bound on ids, one more than the highest id in the block, while nF counts the
  // present states below that bound. They agree here because ids 0 and 1 are both present.
  ASSERT_EQ(e->nFind, 2);
  ASSERT_EQ(e->nF, 2);
  const int32_t ids[] = {1, 9};
  ASSERT_EQ(ins_ekf_setnx(e.get(), ids, 2), 0);
  // A stale count of 2 would draw id 9, now at position 1, into a block that was built for ids 0
  // and 1.
  EXPECT_EQ(e->nF, 1);
  EXPECT_EQ(e->indb[1], 9);
}

TEST(EkfStates, ImportAndExport) {
  ins_test::LogCapture log;
  Ekf e = make(287, 10, 3);
  ins_ekf_addx(e.get(), 200, 1.0, 1.0);
  // The float filter's map: positions in the order the states came, not by id.
  std::vector<int16_t> ind(100, -1);
  ind[6] = 2;
  ind[7] = 0;
  ind[8] = 1;
  const double x[3] = {1, 2, 3};
  const double P[9] = {4, 1, 0, 1, 5, 0, 0, 0, 6};
  // Under this map id 7 is at position 0, id 8 at 1 and id 6 at 2. So x[2] = 3 belongs to id 6,
  // and the off-diagonal 1 in P is the covariance of ids 7 and 8.
  ASSERT_EQ(ins_ekf_importxP(e.get(), x, P, 3, ind.data(), 100), 0);
  // Import replaces the id range as well as the states, so the former id 200 is now out of range
  // and not merely absent.
  EXPECT_EQ(e->maxind, 100);
  EXPECT_EQ(e->nx, 3);
  EXPECT_EQ(e->indb[2], 6);
  double v;
  ASSERT_EQ(ins_ekf_getx(e.get(), 6, &v), 0);
  EXPECT_EQ(v, 3.0);
  EXPECT_EQ(P_of(e.get(), 7, 8), 1.0);
  // The id range shrank to the imported one.
  EXPECT_EQ(ins_ekf_getx(e.get(), 200, &v), -1);
  EXPECT_EQ(ins_ekf_addx(e.get(), 150, 0.0, 1.0), -1);
  // Too large, or a map that does not fit nx: nothing changes.
  std::vector<int16_t> big(288, -1), bad = ind;
  EXPECT_EQ(ins_ekf_importxP(e.get(), x, P, 3, big.data(), 288), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_importxP] import x&P: maxind > ekf->maxind"));
  std::vector<double> x11(11, 0.0), P11(121, 0.0);
  EXPECT_EQ(ins_ekf_importxP(e.get(), x11.data(), P11.data(), 11, ind.data(), 100), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_importxP] import x&P: nx > ekf->maxnx"));
  bad[8] = 0;  // two ids at position 0, none at 1
  EXPECT_EQ(ins_ekf_importxP(e.get(), x, P, 3, bad.data(), 100), -1);
  bad[8] = 3;  // beyond nx
  EXPECT_EQ(ins_ekf_importxP(e.get(), x, P, 3, bad.data(), 100), -1);
  EXPECT_EQ(e->nx, 3);
  EXPECT_EQ(e->ind[8], 1);
  // Export of what is asked for.
  double xo[3], Po[9];
  int32_t nx = 0, maxind = 0;
  // Filled with 99 so that an entry the export fails to write, including the -1 of an absent id,
  // breaks the comparison with the imported map.
  std::vector<int16_t> indo(100, 99);
  ASSERT_EQ(ins_ekf_exportxP(e.get(), xo, Po, &nx, indo.data(), &maxind), 0);
  EXPECT_EQ(nx, 3);
  EXPECT_EQ(maxind, 100);
  EXPECT_EQ(indo, ind);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Po[i], P[i]);
  EXPECT_EQ(xo[2], 3.0);
  // Each output pointer may be null when the caller does not want that part; asking for nothing
  // still succeeds.
  EXPECT_EQ(ins_ekf_exportxP(e.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(EkfAccessors, RangeChecks) {
  ins_test::LogCapture log;
  Ekf e = make(10, 4, 3);
  ins_ekf_addx(e.get(), 2, 0.0, 1.0);
  ins_ekf_addx(e.get(), 5, 0.0, 1.0);
  ASSERT_EQ(ins_ekf_setnz(e.get(), 2), 0);
  EXPECT_EQ(ins_ekf_getnz(e.get()), 2);
  EXPECT_EQ(ins_ekf_setnz(e.get(), 4), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_setnz] failed to set nz > maxnz!"));
  EXPECT_EQ(ins_ekf_setnz(e.get(), -1), -1);
  EXPECT_EQ(ins_ekf_getnz(e.get()), 2);
  // R inside nz only.
  double v;
  EXPECT_EQ(ins_ekf_setR(e.get(), 1, 1, 3.0), 0);
  EXPECT_EQ(ins_ekf_getR(e.get(), 1, 1, &v), 0);
  EXPECT_EQ(v, 3.0);
  // The matrix is packed for the current nz, not for the capacity: element (1,1) is at offset 1 +
  // 1 x 2 = 3, whereas a stride of maxnz = 3 would give 4. That is why nz has to be set before R
  // and H are filled.
  EXPECT_EQ(e->R[1 + 1 * 2], 3.0);
  // Row 2 would fit the capacity of 3 but lies outside the current nz of 2.
  EXPECT_EQ(ins_ekf_setR(e.get(), 2, 0, 1.0), -2);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_setR] index(2,0) large than nz"));
  EXPECT_EQ(ins_ekf_getR(e.get(), 0, -1, &v), -2);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_getR] index(0,-1) large than nz"));
  // H: an absent id quietly, a row outside nz with a message.
  ins_test::captured().clear();
  EXPECT_EQ(ins_ekf_setH(e.get(), 0, 3, 1.0), -2);
  // The capture was cleared just before, so an empty log shows that this one call wrote nothing.
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(ins_ekf_setH(e.get(), 2, 5, 1.0), -2);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_setH] index(2,5) large than nz"));
  EXPECT_EQ(ins_ekf_setH(e.get(), 1, 5, 0.5), 0);
  EXPECT_EQ(ins_ekf_getH(e.get(), 1, 5, &v), 0);
  EXPECT_EQ(v, 0.5);
  // Id 5 is at position 1, so row 1 of its column lands at offset 3 of the block packed to the
  // current two rows and two states.
  EXPECT_EQ(e->H[1 + 1 * 2], 0.5);
  EXPECT_EQ(ins_ekf_getH(e.get(), -1, 5, &v), -2);
  // z inside its capacity.
  EXPECT_EQ(ins_ekf_setz(e.get(), 2, 1.5), 0);
  // Row 2 is accepted although nz is 2, because z is checked against maxnz = 3, unlike R and H.
  EXPECT_EQ(ins_ekf_getz(e.get(), 2, &v), 0);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(ins_ekf_setz(e.get(), 3, 1.0), -2);
  EXPECT_EQ(ins_ekf_getz(e.get(), -1, &v), -2);
  // One chi-square threshold.
  EXPECT_EQ(ins_ekf_setchi(e.get(), 0, 3.0), 0);
  EXPECT_EQ(e->chi, 3.0);
  EXPECT_EQ(ins_ekf_setchi(e.get(), 1, 4.0), -1);
  EXPECT_EQ(e->chi, 3.0);
  // Zeroing.
  ins_ekf_setR_zero(e.get());
  ins_ekf_setH_zero(e.get());
  ins_ekf_setP_zero(e.get());
  // Offset 3 holds the element (1,1) that was set to a nonzero value above, in R as well as in H.
  EXPECT_EQ(e->R[3], 0.0);
  EXPECT_EQ(e->H[3], 0.0);
  EXPECT_EQ(P_of(e.get(), 5, 5), 0.0);
}

TEST(EkfAccessors, TagAndFeedbackScale) {
  ins_test::LogCapture log;
  Ekf e = make(30, 4, 1);
  ASSERT_EQ(ins_ekf_setz_tag(e.get(), "FLOAT"), 0);
  EXPECT_STREQ(e->z_tag, "FLOAT");
  ASSERT_EQ(ins_ekf_setz_tag(e.get(), "SEVENCH"), 0);
  // Seven characters are the longest accepted tag. A longer one is refused whole, not cut, and the
  // former tag stays.
  EXPECT_EQ(ins_ekf_setz_tag(e.get(), "EIGHTCHR"), -1);
  EXPECT_STREQ(e->z_tag, "SEVENCH");
  EXPECT_TRUE(any_contains(log.messages(), "WARN[ins_ekf_setz_tag] faild to set z_tag for ekf, too long length, EIGHTCHR"));
  ASSERT_EQ(ins_ekf_setz_tag(e.get(), nullptr), 0);
  EXPECT_STREQ(e->z_tag, "");

  double s;
  ASSERT_EQ(ins_ekf_setfb_scale(e.get(), 4, 0.999), 0);
  // The scale is cut to whole percent, not rounded: 0.999 becomes 99 and reads back as 0.99.
  EXPECT_EQ(e->fb_scale[4], 99);
  ASSERT_EQ(ins_ekf_getfb_scale(e.get(), 4, &s), 0);
  EXPECT_DOUBLE_EQ(s, 0.99);
  EXPECT_EQ(ins_ekf_setfb_scale(e.get(), 30, 0.5), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_setfb_scale] index(30) of ekf error"));
  EXPECT_EQ(ins_ekf_setfb_scale(e.get(), 4, 1.5), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_setfb_scale] feedback scalar should be 0~1(1.500000)"));
  // NaN compares false with both bounds, so a check that looks for values below 0 or above 1 would
  // let it through; it has to be refused like 1.5.
  EXPECT_EQ(ins_ekf_setfb_scale(e.get(), 4, NAN), -1);
  EXPECT_EQ(e->fb_scale[4], 99);
  // Both ends of the range are included: ids 10 to 12 change, and their neighbours 9 and 13 keep
  // 100.
  ASSERT_EQ(ins_ekf_setfb_scale_range(e.get(), 10, 12, 0.25), 0);
  EXPECT_EQ(e->fb_scale[9], 100);
  EXPECT_EQ(e->fb_scale[10], 25);
  EXPECT_EQ(e->fb_scale[12], 25);
  EXPECT_EQ(e->fb_scale[13], 100);
  EXPECT_EQ(ins_ekf_setfb_scale_range(e.get(), 12, 10, 0.5), -1);
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_ekf_setfb_scale_range] index(12, 10) of ekf error"));
  EXPECT_EQ(ins_ekf_setfb_scale_range(e.get(), 0, 30, 0.5), -1);
  EXPECT_EQ(ins_ekf_setfb_scale_range(e.get(), 0, 3, -0.1), -1);
  EXPECT_EQ(ins_ekf_getfb_scale(e.get(), -1, &s), -1);
}

// ---- short memory ------------------------------------------------------------------------------

// The INS table serves only the next `allow` requests while alive.
class ShortInsMemory {
 public:
  explicit ShortInsMemory(int allow) : table_(&nvxlib__allocator_ins) {
    table_.counted_realloc(true);
    table_.serve_only(allow);
  }

 private:
  tracking_allocator::Table<> table_;
};

TEST(EkfRecord, ShortMemoryIsLoggedAndRefusedWithoutACrash) {
  ins_test::LogCapture log;
  {
    ShortInsMemory none(0);
    // With no request served there is not even a record to return, so creation gives null and logs
    // it.
    EXPECT_EQ(ins_ekf_create(10, 4, 2), nullptr);
  }
  EXPECT_TRUE(any_contains(log.messages(), "FATAL[ins_ekf_create] ekf malloc failed"));
  // Every count of served requests: the record comes back and every operation copes.
  for (int allow = 1; allow < 30; ++allow) {
    ins_ekf *e;
    {
      ShortInsMemory some(allow);
      // The shortage covers creation alone. The calls below run with normal memory, but on a
      // record whose arrays may be partly missing.
      e = ins_ekf_create(10, 4, 2);
    }
    ASSERT_NE(e, nullptr);
    // Return codes are ignored from here on, since which calls are refused depends on which arrays
    // were served. The loop asks that none of them crashes, release included.
    ins_ekf_addx(e, 1, 0.5, 1.0);
    ins_ekf_addx(e, 3, 0.5, 1.0);
    ins_ekf_setF(e, 1, 3, 0.5);
    ins_ekf_setQ(e, 1, 1, 0.1);
    ins_ekf_tu(e);
    ins_ekf_setnz(e, 1);
    ins_ekf_setH(e, 0, 1, 1.0);
    ins_ekf_setz(e, 0, 1.0);
    ins_ekf_setR(e, 0, 0, 1.0);
    ins_ekf_mucmn(e, nullptr, ins_ekf_chisuqrare_check_cb);
    ins_ekf_mu(e);
    ins_ekf_mu_robust(e);
    ins_ekf_mu_onlyx(e);
    ins_ekf_delx(e, 1);
    ins_ekf_release(e);
  }
  EXPECT_TRUE(any_contains(log.messages(), "ERROR[ins_mat] matrix memory allocation error: n=1,m=4"));
}

}  // namespace
