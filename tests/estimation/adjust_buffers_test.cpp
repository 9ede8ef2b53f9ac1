// Redundancy numbers, standardised residuals and DOPs.
#include "estimation/adjust_buffers.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string.h>

#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "base/matrix/matinv.h"
#include "base/matrix/matmul.h"
#include "base/models/coords.h"
#include "estimation/robust_lsq.h"
#include "test_problems.h"

namespace {

// The redundancy numbers of an adjustment sum to m - n; without redundancy they are all 0.
TEST(Adjust, RedundancyNumbers) {
  std::mt19937 rng(3);
  for (int m : {3, 8, 15}) {
    const int n = 3;
    std::vector<double> A = orbilink_test::random_vector(n * m, rng), y = orbilink_test::random_vector(m, rng);
    std::vector<double> W(m), P(m * m, 0.0), Q(n * n), x(n), v(m);
    for (int j = 0; j < m; j++) P[j + j * m] = W[j] = (m == 3) ? 1.0 : 0.5 + j;
    double s0;
    ASSERT_EQ(lsq_p(A.data(), P.data(), y.data(), n, m, x.data(), Q.data(), &s0, nullptr, v.data(), 1, nullptr), 0);
    AdjRobustBuffer b;
    ASSERT_EQ(initAdjRobustBuffer(&b, m, n), 1);
    ASSERT_EQ(computeAdjFactor_spt(&b, A.data(), Q.data(), W.data(), m, n), 1);
    double trace = 0;
    for (int i = 0; i < m; i++) {
      trace += b.R[i + i * m];
      if (m == 3) {
        EXPECT_NEAR(b.R[i + i * m], 0.0, 1e-12);
      }
    }
    EXPECT_NEAR(trace, m - n, 1e-10);
    if (m > 3) {
      std::vector<double> w(m);
      ASSERT_EQ(computeStandardRes_spt(w.data(), &b, v.data(), m, W.data(), s0), 1);
      for (int i = 0; i < m; i++) EXPECT_NEAR(w[i], v[i] / sqrt(s0 * b.R[i + i * m] / W[i]), 1e-12);
    }
    // A record made for fewer observations refuses.
    EXPECT_EQ(computeAdjFactor_spt(&b, A.data(), Q.data(), W.data(), m + 1, n), 0);
    EXPECT_EQ(endAdjRobustBuffer(&b), 1);
    EXPECT_EQ(b.R, nullptr);
    EXPECT_EQ(b.m, 0);
  }
}

TEST(Adjust, StandardisedResidualsWithoutVariance) {
  AdjRobustBuffer b;
  ASSERT_EQ(initAdjRobustBuffer(&b, 2, 1), 1);
  const double A[2] = {1, 1}, Q[1] = {0.5}, W[2] = {1, 1}, v[2] = {1, -1};
  ASSERT_EQ(computeAdjFactor_spt(&b, A, Q, W, 2, 1), 1);
  double out[2] = {7, 7};
  EXPECT_EQ(computeStandardRes_spt(out, &b, v, 2, W, 0.0), 0);
  EXPECT_EQ(out[0], 7.0);
  EXPECT_EQ(computeStandardRes_spt(out, &b, v, 2, W, 2.0), 1);
  EXPECT_NEAR(out[0], 1.0, 1e-15);  // 1 * sqrt(1 / (0.5 * 2))
  EXPECT_EQ(computeStandardRes_spt(out, &b, v, 0, W, 2.0), 1);
  endAdjRobustBuffer(&b);
  AdjRobustBuffer empty{};
  EXPECT_EQ(endAdjRobustBuffer(&empty), 1);
}

TEST(Adjust, Dops) {
  const double I3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_NEAR(getxsdop(I3, 3, 3), sqrt(3.0), 1e-15);
  EXPECT_EQ(getxsdop(I3, 2, 3), 1000.0);
  const double same[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
  EXPECT_EQ(getxsdop(same, 3, 3), 1000.0);
  EXPECT_NEAR(getxsdop_e(I3, 3, nullptr, nullptr), sqrt(3.0), 1e-15);
  EXPECT_EQ(getxsdop_e(I3, 2, nullptr, nullptr), 1000.0);
  EXPECT_EQ(getxsdop_e(same, 3, nullptr, nullptr), 1000.0);

  // Four lines of sight at the equator and prime meridian (local east = y, north = z, up = x).
  const double pos_llh[3] = {0, 0, 0};
  double pos[3];
  pos2ecef(pos_llh, pos);
  const double s = sqrt(0.5);
  const double G[12] = {1, 0, 0, s, s, 0, s, -s, 0, 0, 0, 1};
  double enu[3], enu2[3];
  const double pdop = getxsdop_e(G, 4, pos, enu);
  EXPECT_NEAR(pdop * pdop, enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2], 1e-12);
  // Rows of a 5-wide design: the same geometry, the same figures.
  double H[20];
  for (int j = 0; j < 4; j++)
    for (int k = 0; k < 5; k++) H[j * 5 + k] = k < 3 ? G[j * 3 + k] : 9.0;
  EXPECT_NEAR(getxsdop_selH(H, 4, 5, pos, enu2), pdop, 1e-12);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(enu2[k], enu[k], 1e-12);
  // N = G G' = diag(2, 1, 1) by hand; east is y, north z, up x.
  EXPECT_NEAR(pdop, sqrt(2.5), 1e-12);
  EXPECT_NEAR(enu[0], 1.0, 1e-12);
  EXPECT_NEAR(enu[1], 1.0, 1e-12);
  EXPECT_NEAR(enu[2], sqrt(0.5), 1e-12);
  EXPECT_EQ(getxsdop_selH(H, 2, 5, pos, enu2), 1000.0);
  EXPECT_EQ(getxsdop_selH(H, 4, 2, pos, enu2), 1000.0);
}

// The DOP as the general form computes it: the normal matrix from the general product in work
// memory, its inversion and the trace of the inverse.
double dop_general_form(const double *A, int m, int n) {
  if (!A || m < n || m < 1 || n < 1) return 1000.0;
  std::vector<double> N(static_cast<size_t>(n) * n, 0.0);
  matmul("NT", n, n, m, 1.0, A, A, 0.0, N.data());
  if (matinv_sym(N.data(), n) != 0) return 1000.0;
  double trace = 0.0;
  for (int i = 0; i < n; i++) trace += N[i + static_cast<size_t>(i) * n];
  return sqrt(trace);
}

uint64_t bits_of(double d) {
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  return u;
}

// The DOP of three unknowns (the normal matrix formed on the stack) equals the general form bit
// for bit: random geometries of 3 to 40 rows, rows and elements that are zero or -0 (their terms
// are left out of the product), a singular geometry, overflowing and underflowing terms, and
// elements that are not finite; other orders go the general way.
TEST(Adjust, ThreeUnknownDopEqualsTheGeneralForm) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct Case {
    const char *name;
    int m, n;
    std::function<void(std::vector<double> &)> edit;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"3 rows", 3, 3, nullptr},
      {"4 rows", 4, 3, nullptr},
      {"5 rows (one group of four and one)", 5, 3, nullptr},
      {"9 rows", 9, 3, nullptr},
      {"17 rows", 17, 3, nullptr},
      {"40 rows", 40, 3, nullptr},
      {"zero elements", 12, 3, [](std::vector<double> &a) { for (size_t i = 0; i < a.size(); i += 4) a[i] = 0.0; }},
      {"negative zeros", 12, 3, [](std::vector<double> &a) { for (size_t i = 1; i < a.size(); i += 3) a[i] = -0.0; }},
      {"zero rows", 10, 3, [](std::vector<double> &a) { for (int k = 0; k < 3; k++) a[3 * 2 + k] = a[3 * 7 + k] = 0.0; }},
      {"one unknown without rows", 8, 3, [](std::vector<double> &a) { for (int x = 0; x < 8; x++) a[3 * x + 2] = 0.0; }},
      {"collinear rows", 6, 3, [](std::vector<double> &a) { for (int x = 0; x < 6; x++) { a[3 * x + 1] = 2.0 * a[3 * x]; a[3 * x + 2] = -a[3 * x]; } }},
      {"nearly collinear rows", 6, 3, [](std::vector<double> &a) { for (int x = 0; x < 6; x++) a[3 * x + 1] = a[3 * x] * (1.0 + 1e-9 * x); }},
      {"huge terms", 7, 3, [](std::vector<double> &a) { a[4] = 1e160; a[5] = -1e170; }},
      {"tiny geometry", 7, 3, [](std::vector<double> &a) { for (double &v : a) v *= 1e-160; }},
      {"subnormal elements", 7, 3, [](std::vector<double> &a) { a[0] = 4.9e-324; a[10] = -1e-310; }},
      {"infinite element", 6, 3, [inf](std::vector<double> &a) { a[7] = inf; }},
      {"NaN element", 6, 3, [nan](std::vector<double> &a) { a[3] = nan; }},
      {"zero beside an infinite element", 6, 3, [inf](std::vector<double> &a) { a[6] = inf; a[8] = 0.0; }},
      {"zero beside an infinite element, later unknown", 6, 3, [inf](std::vector<double> &a) { a[7] = inf; a[8] = 0.0; }},
      {"NaN off the diagonal only", 6, 3, [nan](std::vector<double> &a) { for (int x = 0; x < 6; x++) a[3 * x + 2] = x == 4 ? nan : 0.0; }},
      {"first unknown in rows of its own (two diagonal blocks)", 6, 3, [](std::vector<double> &a) {
         for (int x = 0; x < 6; x++) {
           if (x < 2) a[3 * x + 1] = a[3 * x + 2] = 0.0;
           else a[3 * x] = 0.0;
         }
       }},
      {"last unknown in rows of its own", 6, 3, [](std::vector<double> &a) {
         for (int x = 0; x < 6; x++) {
           if (x < 2) a[3 * x] = a[3 * x + 1] = 0.0;
           else a[3 * x + 2] = 0.0;
         }
       }},
      {"a zero above the diagonal by cancellation", 3, 3, [](std::vector<double> &a) {
         const double r[9] = {1, 1, 0.5, 1, -1, 0.25, 0, 0.5, 1};
         a.assign(r, r + 9);
       }},
      {"axes (a diagonal normal matrix)", 3, 3, [](std::vector<double> &a) {
         const double r[9] = {2, 0, 0, 0, 3, 0, 0, 0, 5};
         a.assign(r, r + 9);
       }},
      {"a non-positive second pivot", 4, 3, [](std::vector<double> &a) {
         for (int x = 0; x < 4; x++) a[3 * x + 1] = -3.0 * a[3 * x];
       }},
      {"too few rows", 2, 3, nullptr},
      {"two unknowns", 6, 2, nullptr},
      {"four unknowns", 9, 4, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> A(static_cast<size_t>(c.m) * c.n);
    for (double &v : A) v = u(rng);
    if (c.edit) c.edit(A);
    const double want = dop_general_form(A.data(), c.m, c.n), got = getxsdop(A.data(), c.m, c.n);
    EXPECT_EQ(bits_of(got), bits_of(want)) << got << " against " << want;
  }
  // Random geometries of every row count: a last-bit difference anywhere in the forming shows in
  // some of them (the square root halves it, so one case alone may not show it).
  int differ = 0;
  for (int k = 0; k < 2000; k++) {
    const int m = 3 + k % 38;
    std::vector<double> A(3 * static_cast<size_t>(m));
    for (double &v : A) v = u(rng);
    differ += bits_of(getxsdop(A.data(), m, 3)) != bits_of(dop_general_form(A.data(), m, 3));
  }
  EXPECT_EQ(differ, 0);
  // A known figure: four unit rows along the axes and one diagonal give N = I + (1/3) ones, whose
  // inverse has the trace 3 - 1/2 (Sherman-Morrison: I - ones / (3 + 3)).
  const double s = 1.0 / sqrt(3.0);
  const double G[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, s, s, s};
  EXPECT_NEAR(getxsdop(G, 4, 3), sqrt(2.5), 1e-14);
}

}  // namespace

#include <memory>

namespace {

// Double-difference rows e(sat) - e(ref) per group; satellites of other systems and those not
// in the set are left out.
TEST(Adjust, FilterDopFromDoubleDifferences) {
  auto dd = std::make_unique<ddobs>();
  *dd = ddobs{};
  const double s = sqrt(0.5);
  // GPS: reference 0 at zenith-ish x, three others; a QZSS entry (system 16) contributes nothing.
  const double e[5][3] = {{1, 0, 0}, {s, s, 0}, {s, -s, 0}, {s, 0, s}, {0, 1, 0}};
  const uint8_t sys[5] = {1, 1, 1, 1, 16};
  dd->n = 5;
  for (int i = 0; i < 5; i++) {
    dd->sd[i].sat = static_cast<int16_t>(i + 1);
    dd->sd[i].sys = sys[i];
    for (int k = 0; k < 3; k++) dd->sd[i].e[k] = e[i][k];
  }
  for (int g = 0; g < 4; g++) dd->refidx[g] = -1;
  dd->refidx[0] = 0;
  const double llh[3] = {0, 0, 0};
  pos2ecef(llh, dd->rr);

  std::vector<ftrinfo> entries(6);
  const int16_t sats[6] = {2, 3, 4, 5, 1, 30};  // 30 is not in the set; 1 is the reference (zero row)
  for (int k = 0; k < 6; k++) entries[k].sat = sats[k];
  FtrFixInfo f{};
  f.ftrinfo = entries.data();
  f.nftr = 6;

  // Expected from the three non-zero rows, through the general geometry function.
  double G[9];
  for (int r = 1; r <= 3; r++)
    for (int k = 0; k < 3; k++) G[(r - 1) * 3 + k] = e[r][k] - e[0][k];
  double enu[3], enu_ref[3];
  const double expected = getxsdop_e(G, 3, dd->rr, enu_ref);
  EXPECT_NEAR(getddobsFTRdop(&f, dd.get(), enu), expected, 1e-12);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(enu[k], enu_ref[k], 1e-12);

  f.nftr = 2;  // two rows only
  EXPECT_EQ(getddobsFTRdop(&f, dd.get(), enu), 1000.0);
  dd->n = 2;
  EXPECT_EQ(getddobsFTRdop(&f, dd.get(), nullptr), 1000.0);
  EXPECT_EQ(getddobsFTRdop(nullptr, dd.get(), nullptr), 1000.0);
}

}  // namespace
