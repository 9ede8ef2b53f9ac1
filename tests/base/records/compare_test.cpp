// Status ranking, covariance packing and the comparison-solution chain.
#include "base/records/compare.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

TEST(StatusLevels, RankingTable) {
  // The ranking runs 1, 2, 4, 5 from best to worst, with other values below them all. cmp names
  // the argument that ranks lower, 1 for a and 2 for b, or 0 for a tie; lower is that status, or 0
  // when either one is unranked.
  struct Case { int a, b, lower, cmp; };
  const Case cases[] = {
      {1, 2, 2, 2}, {2, 1, 2, 1}, {4, 5, 5, 2}, {5, 4, 5, 1}, {1, 3, 0, 2},
      {3, 1, 0, 1}, {6, 6, 0, 0}, {3, 0, 0, 0}, {1, 1, 1, 0}, {2, 4, 4, 2},
      {5, 99, 0, 2}, {-1, 5, 0, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(GetLowerState(c.a, c.b), c.lower) << c.a << "," << c.b;
    EXPECT_EQ(CompareStatLevel(c.a, c.b), c.cmp) << c.a << "," << c.b;
  }
  EXPECT_EQ(getPTYPE_N(0), 9);
  EXPECT_EQ(getPTYPE_N(4), 13);
  EXPECT_EQ(getPTYPE_N(5), 0);
  EXPECT_EQ(getPTYPE_N(-1), 0);
}

TEST(CmpSol, CovariancePackingRoundTrip) {
  // These values are exact in binary, so the trip from float to double and back can be compared
  // without a tolerance.
  const float qr[6] = {1.0f, 2.0f, 3.0f, 0.25f, -0.5f, 0.125f};
  double Q[9];
  SolQrToQ(qr, Q);
  // The packed order is the three diagonal terms, then xy, yz and xz. So qr[4] = -0.5 lands in
  // Q[5] and Q[7], and qr[5] = 0.125 in Q[2] and Q[6].
  const double want[9] = {1, 0.25, 0.125, 0.25, 2, -0.5, 0.125, -0.5, 3};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Q[i], want[i]) << i;
  float back[6];
  QToSolQr(back, Q);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], qr[i]);

  sol s;
  std::memset(&s, 0, sizeof s);
  s.time = at(5);
  s.posvel[0] = 1e6;
  s.posvel[1] = -2e6;
  s.posvel[2] = 3e6;
  std::memcpy(s.poscov, qr, sizeof qr);
  s.stat = 2;
  s.ratio = 3.5;
  cmpsol c;
  std::memset(&c, 0, sizeof c);
  ASSERT_EQ(ExtractSolToCmpSol(&s, &c), 0);
  EXPECT_EQ(c.stat, 2);
  EXPECT_EQ(c.acc, 3.5);
  EXPECT_EQ(c.rr[1], -2e6);
  EXPECT_EQ(c.Q[5], -0.5);
  EXPECT_EQ(timediff(c.time, s.time), 0.0);
}

// Builds one displacement record covering t0 to t1. x and z move by opposite amounts so that a
// mixed-up axis or sign shows.
SimDxItem step(double t0, double t1, uint8_t stat, double dx, double q) {
  SimDxItem it;
  std::memset(&it, 0, sizeof it);
  it.ts = at(t0);
  it.te = at(t1);
  it.tdf.stat = stat;
  it.tdf.dx[0] = dx;
  it.tdf.dx[2] = -dx;
  // A stride of 4 visits 0, 4 and 8, the diagonal of a 3x3 matrix.
  for (int i = 0; i < 9; i += 4) it.tdf.dQ[i] = q;
  it.tdf.val[1] = 0.5;
  it.tdf.val[2] = 0.7;
  it.tdf.n = 10;
  return it;
}

cmpsol datum() {
  cmpsol c;
  std::memset(&c, 0, sizeof c);
  c.time = at(0);
  c.rr[0] = 100.0;
  c.rr[1] = 200.0;
  c.rr[2] = 300.0;
  for (int i = 0; i < 9; i += 4) c.Q[i] = 0.01;
  c.stat = 1;
  c.acc = 2.0;
  return c;
}

TEST(CmpSol, ChainSumsDisplacementsAndCovariances) {
  SimDxItem items[2] = {step(0, 1, 1, 0.25, 0.001), step(1, 2, 2, 0.5, 0.002)};
  SimDxList list{items, 2, 2};
  cmpsol c = datum();
  ASSERT_EQ(updatepsolfix_infer(at(2), 0, &list, &c), 1);
  EXPECT_EQ(c.stat, 2);   // lower of datum (fix) and the float step
  EXPECT_EQ(c.stat2, 2);
  // Both steps are added to the datum: 100 + 0.25 + 0.5 in x and 300 - 0.25 - 0.5 in z. drr and dQ
  // hold the steps alone, while Q also includes the datum's 0.01: 0.01 + 0.001 + 0.002 = 0.013.
  EXPECT_DOUBLE_EQ(c.rr[0], 100.75);
  EXPECT_DOUBLE_EQ(c.rr[2], 299.25);
  EXPECT_DOUBLE_EQ(c.drr[0], 0.75);
  EXPECT_DOUBLE_EQ(c.Q[0], 0.013);
  EXPECT_DOUBLE_EQ(c.dQ[8], 0.003);
  EXPECT_DOUBLE_EQ(c.acc, 3.0);   // 2 + 0.5 + 0.5
  // Unlike acc, val and n are not summed over the steps: they stay 0.7 and 10 instead of reaching
  // 1.4 and 20.
  EXPECT_DOUBLE_EQ(c.val, 0.7);
  EXPECT_DOUBLE_EQ(c.dt, 2.0);
  EXPECT_EQ(c.n, 10);
  EXPECT_EQ(timediff(c.time, at(2)), 0.0);
}

TEST(CmpSol, ChainStopsOnGapsAndZeroStatus) {
  {  // the second record starts 0.1 s after the first one ends
    SimDxItem items[2] = {step(0, 1, 1, 0.25, 0.001), step(1.1, 2, 1, 0.5, 0.002)};
    SimDxList list{items, 2, 2};
    cmpsol c = datum();
    EXPECT_EQ(updatepsolfix_infer(at(2), 0, &list, &c), 0);
    // The first step was usable on its own, so 100.25 here would mean that a failed walk had left
    // a partial sum in the caller's solution.
    EXPECT_EQ(c.rr[0], 100.0);
  }
  {  // a taken record without status ends the walk
    SimDxItem items[2] = {step(0, 1, 1, 0.25, 0.001), step(1, 2, 0, 0.5, 0.002)};
    SimDxList list{items, 2, 2};
    cmpsol c = datum();
    EXPECT_EQ(updatepsolfix_infer(at(2), 0, &list, &c), 0);
    EXPECT_EQ(c.rr[0], 100.0);
  }
  {  // same time, mode 3, no datum status, empty list
    SimDxItem items[1] = {step(0, 1, 1, 0.25, 0.001)};
    SimDxList list{items, 1, 1};
    cmpsol c = datum();
    EXPECT_EQ(updatepsolfix_infer(at(0), 0, &list, &c), 0);
    EXPECT_EQ(updatepsolfix_infer(at(1), 3, &list, &c), 0);
    SimDxList empty{items, 0, 1};
    EXPECT_EQ(updatepsolfix_infer(at(1), 0, &empty, &c), 0);
    // The status is cleared last because the calls above share this datum and must fail for their
    // own reasons, not for a missing status.
    c.stat = 0;
    EXPECT_EQ(updatepsolfix_infer(at(1), 0, &list, &c), 0);
  }
}

TEST(CmpSol, FromTdfResultAddsOffsetInMode3) {
  static ddobs dd;
  // The static object outlives a run of the test, so it is cleared here to make a repeated run
  // start from the same state.
  std::memset(&dd, 0, sizeof dd);
  dd.time = at(10);
  dd.timeb = at(9);
  dd.tdf.tdftime = at(10);
  dd.tdf.stat = 2;
  dd.tdf.dx[1] = 1.0;
  dd.tdf.dQ[4] = 0.5;
  dd.tdf.val[0] = 1.5;
  dd.tdf.val[1] = 4.0;
  dd.tdf.val[2] = 9.0;
  dd.tdf.n = 3;
  const double rb[3] = {10, 20, 30}, Qb[9] = {0, 0, 0, 0, 0.25, 0, 0, 0, 0}, off[3] = {1, 1, 1};
  cmpsol c;
  std::memset(&c, 0, sizeof c);
  c.val = 7.0;
  EXPECT_DOUBLE_EQ(getcmprsol(&dd, rb, Qb, off, 1, 3, &c, 0.5), 1.0);
  // In mode 3 the base 20, the displacement 1 and the offset 1 add up to 22, and drr holds the
  // last two. acc is val[1] plus the final argument, 4.0 + 0.5, and the earlier val of 7.0 moves
  // to prev before 9.0 replaces it.
  EXPECT_DOUBLE_EQ(c.rr[1], 22.0);
  EXPECT_DOUBLE_EQ(c.drr[1], 2.0);
  EXPECT_DOUBLE_EQ(c.Q[4], 0.75);
  EXPECT_DOUBLE_EQ(c.acc, 4.5);
  EXPECT_DOUBLE_EQ(c.prev, 7.0);
  EXPECT_DOUBLE_EQ(c.val, 9.0);
  EXPECT_EQ(c.stat, 2);
  EXPECT_EQ(c.stat2, 2);
  EXPECT_EQ(c.n, 3);
  // c is deliberately not cleared: the 0.75 checked below is left over from the call above.
  getcmprsol_pure(&dd, rb, nullptr, off, 1, 0, &c, 0.0);
  EXPECT_DOUBLE_EQ(c.rr[1], 21.0);  // no offset outside mode 3
  EXPECT_DOUBLE_EQ(c.Q[4], 0.75);   // covariance untouched without a datum covariance
}

}  // namespace
