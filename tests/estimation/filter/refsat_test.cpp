// Reference satellites: a group's reference and its masks, and the second set following the
// first set's references, refusing slipped matches and choosing a common new reference.
#include "estimation/filter/refsat.h"

#include <gtest/gtest.h>

#include "dd_fixture.h"

namespace {

using dd_test::make_dd;
using dd_test::Sat;

constexpr int G = 1, E = 8;

TEST(Chddobsrefsat, SetsReferenceAndMasksOfItsSystem) {
  auto dd = make_dd({{3, G, {0, 1}}, {7, G, {0, 2}}, {70, E, {0}}, {9, G, {0, 1, 2}}});
  EXPECT_EQ(chddobsrefsat(dd.get(), 0, G, dd->n), 0);
  EXPECT_EQ(chddobsrefsat(dd.get(), 4, G, 0), 0);
  EXPECT_EQ(chddobsrefsat(dd.get(), 0, G, -1), 0);
  EXPECT_EQ(dd->refidx[0], -1);
  ASSERT_EQ(chddobsrefsat(dd.get(), 0, G, 3), 1);
  EXPECT_EQ(dd->refidx[0], 3);
  EXPECT_EQ(dd->refsatno[0], 9);
  EXPECT_EQ(dd->refsat[0], 9);
  EXPECT_EQ(dd->ddflags[0], 0x3);
  EXPECT_EQ(dd->ddflags[1], 0x5);
  EXPECT_EQ(dd->ddflags[3], 0x7);
  EXPECT_EQ(dd->ddflags[2], 0);  // other system: not recomputed
  // An entry of another system as reference: masks of the given system bit only.
  ASSERT_EQ(chddobsrefsat(dd.get(), 3, E, 1), 1);
  EXPECT_EQ(dd->ddflags[2], 0x1);  // 70's {0} AND 7's {0,2}
  EXPECT_EQ(dd->ddflags[0], 0x3);
}

// Changing the reference and back restores references and masks exactly.
TEST(Chddobsrefsat, BackAndForthRestores) {
  auto dd = make_dd({{3, G, {0, 1}}, {7, G, {0, 2}}, {9, G, {0, 1, 2}}, {12, G, {1, 2}}});
  ASSERT_EQ(chddobsrefsat(dd.get(), 0, G, 2), 1);
  auto saved = std::make_unique<ddobs>(*dd);
  ASSERT_EQ(chddobsrefsat(dd.get(), 0, G, 0), 1);
  EXPECT_NE(memcmp(dd.get(), saved.get(), sizeof(ddobs)), 0);
  ASSERT_EQ(chddobsrefsat(dd.get(), 0, G, 2), 1);
  EXPECT_EQ(memcmp(dd.get(), saved.get(), sizeof(ddobs)), 0);
}

TEST(Unifyrefsat, SameReferencesChangeNothing) {
  auto a = make_dd({{3, G, {0, 1}}, {7, G, {0, 1}}});
  auto b = make_dd({{7, G, {0, 1}}, {3, G, {0, 1}}});
  chddobsrefsat(a.get(), 0, G, 0);
  chddobsrefsat(b.get(), 0, G, 1);
  auto b0 = std::make_unique<ddobs>(*b);
  EXPECT_EQ(unifyrefsat2to1(a.get(), b.get(), nullptr, 1, 1), 1);
  EXPECT_EQ(memcmp(b.get(), b0.get(), sizeof(ddobs)), 0);
}

TEST(Unifyrefsat, FollowsTheFirstSetsReference) {
  auto a = make_dd({{3, G, {0, 1}}, {7, G, {0, 1}}});
  auto b = make_dd({{7, G, {0, 1}}, {3, G, {0, 1}}});
  chddobsrefsat(a.get(), 0, G, 0);  // sat 3
  chddobsrefsat(b.get(), 0, G, 0);  // sat 7
  EXPECT_EQ(unifyrefsat2to1(a.get(), b.get(), nullptr, 1, 1), 1);
  EXPECT_EQ(b->refidx[0], 1);
  EXPECT_EQ(b->refsatno[0], 3);
  EXPECT_EQ(a->refidx[0], 0);
}

TEST(Unifyrefsat, MissingMatchWithoutNewReference) {
  auto a = make_dd({{3, G, {0, 1}}, {7, G, {0, 1}}});
  auto b = make_dd({{7, G, {0, 1}}, {9, G, {0, 1}}});
  chddobsrefsat(a.get(), 0, G, 0);
  chddobsrefsat(b.get(), 0, G, 0);
  unifyrefsat2to1(a.get(), b.get(), nullptr, 1, 0);
  EXPECT_EQ(b->refidx[0], -1);
  // With the switch on: sat 7 is in both and becomes the common reference.
  chddobsrefsat(b.get(), 0, G, 1);
  unifyrefsat2to1(a.get(), b.get(), nullptr, 1, 1);
  EXPECT_EQ(b->refsatno[0], 7);
  EXPECT_EQ(a->refsatno[0], 7);
  EXPECT_EQ(a->refidx[0], 1);
}

// Slipped match refused while most of the group is clean; new reference by slot, then
// elevation; slip conditions dropped when every candidate slipped.
TEST(Unifyrefsat, SlipCheckAndNewReference) {
  struct Case {
    std::vector<Sat> first, second;
    int want_sat;
  };
  const Case cases[] = {
      // Match 3 slipped on both frequencies; 9 (el 0.9) beats 7 (el 0.6) on slot 0.
      {{{3, G, {0, 1}}, {7, G, {0, 1}, 0.6}, {9, G, {0, 1}, 0.9}},
       {{3, G, {0, 1}, 0.5, {0, 1}}, {7, G, {0, 1}}, {9, G, {0, 1}}, {11, G, {0, 1}}},
       9},
      // 9 slipped on slot 0 in the second set: 7 wins slot 0.
      {{{3, G, {0, 1}}, {7, G, {0, 1}, 0.6}, {9, G, {0, 1}, 0.9}},
       {{3, G, {0, 1}, 0.5, {0, 1}}, {7, G, {0, 1}}, {9, G, {0, 1}, 0.5, {0}}, {11, G, {0, 1}}},
       7},
      // Slot 0 slipped everywhere except 3's: slot 1 decides, highest elevation 9.
      {{{3, G, {0, 1}}, {7, G, {0, 1}, 0.6, {0}}, {9, G, {0, 1}, 0.9, {0}}},
       {{3, G, {0, 1}, 0.5, {0, 1}}, {7, G, {0, 1}}, {9, G, {0, 1}}, {11, G, {0, 1}}},
       9},
  };
  for (const Case &c : cases) {
    auto a = make_dd(c.first);
    auto b = make_dd(c.second);
    chddobsrefsat(a.get(), 0, G, 0);
    chddobsrefsat(b.get(), 0, G, 3);
    unifyrefsat2to1(a.get(), b.get(), nullptr, 1, 1);
    EXPECT_EQ(b->refsatno[0], c.want_sat);
    EXPECT_EQ(a->refsatno[0], c.want_sat);
    EXPECT_EQ(b->sd[b->refidx[0]].sat, c.want_sat);
  }
}

TEST(Unifyrefsat, AllCandidatesSlippedTakesHighestElevation) {
  auto a = make_dd({{3, G, {0}, 0.3, {0}}, {7, G, {0}, 0.6, {0}}, {9, G, {0}, 0.9, {0}}});
  auto b = make_dd({{3, G, {0}, 0.5, {0}}, {7, G, {0}}, {9, G, {0}}, {11, G, {0}}});
  chddobsrefsat(a.get(), 0, G, 0);
  chddobsrefsat(b.get(), 0, G, 3);
  unifyrefsat2to1(a.get(), b.get(), nullptr, 1, 1);
  EXPECT_EQ(b->refsatno[0], 9);
}

TEST(Unifyrefsat, MostlySlippedGroupAcceptsSlippedMatch) {
  auto a = make_dd({{3, G, {0}}, {7, G, {0}}});
  auto b = make_dd({{3, G, {0}, 0.5, {0}}, {7, G, {0}, 0.5, {0}}, {9, G, {0}}});
  chddobsrefsat(a.get(), 0, G, 0);
  chddobsrefsat(b.get(), 0, G, 2);
  unifyrefsat2to1(a.get(), b.get(), nullptr, 1, 0);
  EXPECT_EQ(b->refsatno[0], 3);  // 1 of 3 slip-free: the check is off
  // Groups are independent: BeiDou without references is skipped.
  EXPECT_EQ(b->refidx[1], -1);
}

}  // namespace
