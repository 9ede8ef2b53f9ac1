// Combination and ambiguity numbering: the mappings and their BeiDou exceptions.
#include "base/models/combinations.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks the integer mappings between combination types, frequency index pairs and ambiguity
// classes against literal tables. Functions sharing one signature run through a single case table,
// and the remaining lookups are checked over their ranges and just outside them. Some checks chain
// two mappings, so that numberings defined separately must agree with each other.
constexpr int GPS = 1, GLO = 4, GAL = 8, BDS = 32;

// The result is the return value, f1 and f2 the indices written through the pointers; -1 in all
// three marks an input without a pair.
struct PairCase {
  int (*fn)(int, int, int *, int *);
  int sys, in, result, f1, f2;
};

TEST(Combinations, PairFamiliesWithBeiDouExceptions) {
  // The same type can name another pair for BeiDou: geteq_iono type 3 is (0, 3) for GPS but (2, 3)
  // for BDS. Order within a pair matters too.
  const PairCase cases[] = {
      {geteq_iono, GPS, 3, 25, 0, 3},  {geteq_iono, BDS, 3, 25, 2, 3}, {getf_iono, BDS, 25, 3, 2, 3},
      {getf_iono, GPS, 24, 2, 1, 2},   {geteq_mw, GPS, 2, 29, 2, 1},   {geteq_mw, BDS, 3, 30, 3, 2},
      {geteq_nw, GAL, 3, 30, 0, 3},    {geteq_mw_f1_f2, BDS, 30, 3, 3, 2}, {geteq_nw_f1_f2, GPS, 31, 4, 0, 4},
      {geteq_if, BDS, 2, 16, 3, 2},    {geteq_if, GPS, 2, 16, 0, 3},   {geteq_if, BDS, 6, 20, 3, 2},
      {geteq_if, GPS, 5, 19, 0, 2},    {geteq_if, GPS, 8, -1, -1, -1}, {getf_if, BDS, 16, 2, 3, 2},
      {getf_if, BDS, 20, 6, 3, 2},     {getf_if, GLO, 21, 7, 0, 4},    {getf_if, GPS, 22, -1, -1, -1},
      {geteq_iono, GPS, 5, -1, -1, -1}, {geteq_mw, GPS, -1, -1, -1, -1},
      {getamb_nw_f1_f2, GPS, 15, 2, 2, 1}, {getamb_nw_f1_f2, GPS, 16, 1, 0, 2},
      {getamb_nw_f1_f2, BDS, 17, 3, 3, 2}, {getamb_nw_f1_f2, GPS, 17, 3, 0, 3},
      {getamb_nw_f1_f2, GPS, 13, -1, -1, -1},
  };
  for (const auto &c : cases) {
    // Starting from 99 proves that a rejected input writes -1 rather than leaving the outputs
    // alone.
    int f1 = 99, f2 = 99;
    EXPECT_EQ(c.fn(c.sys, c.in, &f1, &f2), c.result) << c.sys << " " << c.in;
    EXPECT_EQ(f1, c.f1) << c.sys << " " << c.in;
    EXPECT_EQ(f2, c.f2) << c.sys << " " << c.in;
    EXPECT_EQ(c.fn(c.sys, c.in, nullptr, nullptr), c.result);  // null out-pointers accepted
  }
}

TEST(Combinations, PureTypesAndIndices) {
  EXPECT_EQ(SYSTBL(0), 1);
  EXPECT_EQ(SYSTBL(1), 32);
  EXPECT_EQ(SYSTBL(2), 4);
  EXPECT_EQ(SYSTBL(3), 8);
  EXPECT_EQ(SYSTBL(4), 0);
  EXPECT_EQ(SYSTBL(-1), 0);
  const int pure_in[] = {4, 5, 9, 10, -3, 0};
  const int pure_out[] = {4, 7, 11, 7, -1, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(geteq_pure(pure_in[i]), pure_out[i]) << pure_in[i];
  // Types 5 and 7 share index 5, and 6 and 8 share index 6, so only the round trip starting from
  // the index can be an identity: 5 becomes type 7, then 5 again.
  const int obs_index[14] = {0, 1, 2, 3, 4, 5, 6, 5, 6, 7, 8, 9, 10, 11};
  for (int t = 0; t < 14; t++) EXPECT_EQ(getf_bypureobstype(t), obs_index[t]) << t;
  EXPECT_EQ(getf_bypureobstype(14), -1);
  EXPECT_EQ(getf_bypureobstype(-1), -1);
  // Observation index -> type -> observation index is the identity for 0..9.
  for (int i = 0; i < 10; i++) EXPECT_EQ(getf_bypureobstype(geteq_pure(i)), i);
}

TEST(Combinations, IfPairLookupsAndAmbiguityClasses) {
  EXPECT_EQ(getpuref_bysepf_if(BDS, 3, 2), 2);
  EXPECT_EQ(getpuref_bysepf_if(GPS, 3, 2), -1);
  EXPECT_EQ(getpuref_bysepf_if(GPS, 0, 4), 3);
  const int nw[8] = {0, 1, 3, 4, 0, 1, 3, 4};
  for (int t = 14; t < 22; t++) EXPECT_EQ(getnw_index_if(t), nw[t - 14]);
  EXPECT_EQ(getnw_index_if(13), -1);
  // Not a constant offset: ambiguities 15 and 16 map to 24 and 23, in swapped order.
  const int iono[5] = {22, 24, 23, 25, 26};
  for (int a = 14; a <= 18; a++) EXPECT_EQ(geteq_iono_byamb(a), iono[a - 14]);
  EXPECT_EQ(geteq_iono_byamb(19), -1);
  // The ionosphere type of an NW ambiguity has the same pair as the ambiguity (GPS).
  for (int a = 14; a <= 18; a++) {
    int a1, a2, i1, i2;
    getamb_nw_f1_f2(GPS, a, &a1, &a2);
    getf_iono(GPS, geteq_iono_byamb(a), &i1, &i2);
    // Only the set of frequencies must match; for ambiguity 15 one function gives (2, 1), the
    // other (1, 2).
    EXPECT_EQ(std::min(a1, a2), std::min(i1, i2)) << a;
    EXPECT_EQ(std::max(a1, a2), std::max(i1, i2)) << a;
  }
  for (int a = 9; a <= 13; a++) {
    EXPECT_EQ(getamb_n_f(a), a - 9);
    EXPECT_EQ(getfatherambtype(a), 1);
  }
  EXPECT_EQ(getamb_n_f(8), -1);
  EXPECT_EQ(getfatherambtype(15), 3);
  EXPECT_EQ(getfatherambtype(14), 2);
  EXPECT_EQ(getfatherambtype(18), 2);
  EXPECT_EQ(getfatherambtype(19), 0);
  EXPECT_EQ(getfatherambtype(3), 0);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(geteq_fix(i), 1 << i);
    EXPECT_EQ(geteq_fixindex(1 << i), i);
  }
  EXPECT_EQ(geteq_fix(6), -1);
  // Only a single set bit has an index; 3 has two bits and 0 has none.
  EXPECT_EQ(geteq_fixindex(3), -1);
  EXPECT_EQ(geteq_fixindex(0), -1);
}

}  // namespace
