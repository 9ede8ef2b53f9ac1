// Weighted least squares against closed forms and an independent normal-equation solve, and
// the robust-reweighting helpers.
#include "estimation/robust_lsq.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "base/matrix/matinv.h"
#include "base/matrix/matmul.h"
#include "estimation/lsq_small.hpp"
#include "test_problems.h"
#include "tracking_allocator.h"

namespace {

using orbilink_test::random_spd;
using orbilink_test::random_vector;

// Straight line y = a + b t with weights w: the closed-form weighted regression.
TEST(Lsq, WeightedLineFitMatchesClosedForm) {
  const int n = 2, m = 5;
  const double t[m] = {0, 1, 2, 3, 4}, y[m] = {1.1, 2.9, 5.2, 6.8, 9.1}, w[m] = {1, 2, 1, 4, 0.5};
  double A[n * m], P[m * m] = {0};
  for (int j = 0; j < m; j++) {
    A[0 + j * n] = 1.0;
    A[1 + j * n] = t[j];
    P[j + j * m] = w[j];
  }
  double S = 0, St = 0, Stt = 0, Sy = 0, Sty = 0;
  for (int j = 0; j < m; j++) {
    S += w[j], St += w[j] * t[j], Stt += w[j] * t[j] * t[j], Sy += w[j] * y[j], Sty += w[j] * t[j] * y[j];
  }
  const double det = S * Stt - St * St;
  const double b = (S * Sty - St * Sy) / det, a = (Sy - b * St) / S;
  double vpv = 0;
  for (int j = 0; j < m; j++) vpv += w[j] * (y[j] - a - b * t[j]) * (y[j] - a - b * t[j]);

  for (int diag : {0, 1}) {
    double x[n], Q[n * n], s0, rms, v[m];
    ASSERT_EQ(lsq_p(A, P, y, n, m, x, Q, &s0, &rms, v, diag, nullptr), 0);
    EXPECT_NEAR(x[0], a, 1e-12);
    EXPECT_NEAR(x[1], b, 1e-12);
    EXPECT_NEAR(Q[0], Stt / det, 1e-12);
    EXPECT_NEAR(Q[1], -St / det, 1e-12);
    EXPECT_NEAR(s0, vpv / (m - n), 1e-12);
    double vv = 0;
    for (int j = 0; j < m; j++) vv += v[j] * v[j];
    EXPECT_NEAR(rms, sqrt(vv / m), 1e-15);
  }
  // The fast forms give the same adjustment.
  double x[n], Q[n * n], s0;
  ASSERT_EQ(lsq_p_fast(A, P, y, n, m, x, Q, &s0, nullptr, nullptr, 1), 0);
  EXPECT_NEAR(x[1], b, 1e-12);
  EXPECT_NEAR(s0, vpv / (m - n), 1e-12);
  ASSERT_EQ(lsq_p_fast_spt(A, w, y, n, m, x, Q, &s0, nullptr, nullptr, nullptr), 0);
  EXPECT_NEAR(x[0], a, 1e-12);
  EXPECT_NEAR(s0, vpv / (m - n), 1e-12);
}

// A full weight matrix: x = (A P A')^-1 A P y, solved here through the general inversion.
TEST(Lsq, FullWeightMatrixMatchesNormalEquations) {
  std::mt19937 rng(11);
  const int n = 4, m = 9;
  std::vector<double> A = random_vector(n * m, rng), y = random_vector(m, rng), P = random_spd(m, rng);
  std::vector<double> AP(n * m), N(n * n), Ay(n), xr(n);
  matmul("NN", n, m, m, 1.0, A.data(), P.data(), 0.0, AP.data());
  matmul("NT", n, n, m, 1.0, AP.data(), A.data(), 0.0, N.data());
  matmul("NN", n, 1, m, 1.0, AP.data(), y.data(), 0.0, Ay.data());
  ASSERT_EQ(solve("N", N.data(), Ay.data(), n, 1, xr.data()), 0);
  double x[n], Q[n * n], s0;
  ASSERT_EQ(lsq_p(A.data(), P.data(), y.data(), n, m, x, Q, &s0, nullptr, nullptr, 0, nullptr), 0);
  for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], xr[i], 1e-10);
  std::vector<double> NQ(n * n);
  matmul("NN", n, n, n, 1.0, N.data(), Q, 0.0, NQ.data());
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) EXPECT_NEAR(NQ[i + j * n], i == j ? 1.0 : 0.0, 1e-10);
}

TEST(Lsq, RedundancyEdges) {
  const int n = 2;
  const double A[n * 2] = {1, 0, 1, 1}, y[2] = {1, 3};
  double x[n] = {7, 7}, Q[n * n], s0 = 7, rms = 7, v[2] = {7, 7};
  // m = n: solved, no redundancy.
  ASSERT_EQ(lsq_p(A, nullptr, y, n, 2, x, Q, &s0, &rms, v, 0, nullptr), 0);
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], 2.0, 1e-12);
  EXPECT_EQ(s0, 100000.0);
  EXPECT_NEAR(rms, 0.0, 1e-12);
  // m = n - 1: 1 and nothing written.
  double x1[n] = {7, 7}, s01 = 7;
  EXPECT_EQ(lsq_p(A, nullptr, y, n, 1, x1, Q, &s01, nullptr, nullptr, 0, nullptr), 1);
  EXPECT_EQ(lsq_p_fast(A, nullptr, y, n, 1, x1, Q, &s01, nullptr, nullptr, 0), 1);
  EXPECT_EQ(x1[0], 7.0);
  EXPECT_EQ(s01, 7.0);
  // Singular geometry: the inversion's code, outputs other than Q untouched.
  const double As[n * 3] = {1, 1, 1, 1, 1, 1}, ys[3] = {1, 2, 3};
  EXPECT_NE(lsq_p(As, nullptr, ys, n, 3, x1, Q, &s01, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(x1[0], 7.0);
  EXPECT_EQ(lsq_p(nullptr, nullptr, ys, n, 3, x1, Q, &s01, nullptr, nullptr, 0, nullptr), -1);
}

// Unit weights: s0 = v'v / (m - n); a prior block <= 0 or singular changes nothing; a real prior
// adds its inverse to the first three parameters' normal matrix.
TEST(Lsq, PriorBlock) {
  std::mt19937 rng(5);
  const int n = 4, m = 8;
  std::vector<double> A = random_vector(n * m, rng), y = random_vector(m, rng);
  double x0[n], Q0[n * n], s0, v[m];
  ASSERT_EQ(lsq_p(A.data(), nullptr, y.data(), n, m, x0, Q0, &s0, nullptr, v, 0, nullptr), 0);
  double vv = 0;
  for (double e : v) vv += e * e;
  EXPECT_NEAR(s0, vv / (m - n), 1e-14);

  const double off[9] = {0, 0, 0, 0, 1, 0, 0, 0, 1}, singular[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (const double *prior : {off, singular}) {
    double x[n], Q[n * n];
    ASSERT_EQ(lsq_p(A.data(), nullptr, y.data(), n, m, x, Q, nullptr, nullptr, nullptr, 0, prior), 0);
    ASSERT_EQ(lsq_p_fast_spt(A.data(), nullptr, y.data(), n, m, x, Q, nullptr, nullptr, nullptr, prior), 0);
    for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], x0[i], 1e-14);
  }
  // Prior 0.25 I: the inverse 4 I joins N, which is Q0^-1.
  const double prior[9] = {0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25};
  double x[n], Q[n * n];
  ASSERT_EQ(lsq_p(A.data(), nullptr, y.data(), n, m, x, Q, nullptr, nullptr, nullptr, 0, prior), 0);
  std::vector<double> N(Q0, Q0 + n * n);
  ASSERT_EQ(matinv(N.data(), n), 0);
  for (int i = 0; i < 3; i++) N[i + i * n] += 4.0;
  ASSERT_EQ(matinv(N.data(), n), 0);
  for (int i = 0; i < n * n; i++) EXPECT_NEAR(Q[i], N[i], 1e-12);
}

// The stack-work solver: bit for bit the fast solver, and the weighted normal equations solved
// through the general inversion, for problems that fit the stack work and for ones that do not.
// Two solvers' x, Q, v, s0 and rms, bit for bit.
void expect_same_bits(const std::vector<double> &x, const std::vector<double> &xf, const std::vector<double> &Q,
                      const std::vector<double> &Qf, const std::vector<double> &v, const std::vector<double> &vf,
                      double s0, double s0f, double rms, double rmsf) {
  EXPECT_EQ(memcmp(x.data(), xf.data(), x.size() * sizeof(double)), 0);
  EXPECT_EQ(memcmp(Q.data(), Qf.data(), Q.size() * sizeof(double)), 0);
  EXPECT_EQ(memcmp(v.data(), vf.data(), v.size() * sizeof(double)), 0);
  EXPECT_EQ(memcmp(&s0, &s0f, sizeof s0), 0);
  EXPECT_EQ(memcmp(&rms, &rmsf, sizeof rms), 0);
}

TEST(Lsq, SmallSolverIsTheFastSolverAndTheNormalEquations) {
  struct Case {
    int n, m;
    bool weights, prior;
  };
  const Case cases[] = {{3, 3, true, false},  {3, 20, true, true},  {4, 20, true, false}, {7, 20, true, false},
                        {7, 20, false, false}, {5, 60, true, true}, {3, 255, true, false}, {7, 140, true, false},
                        {4, 300, true, false}};
  std::mt19937 rng(29);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", m " << c.m << (c.weights ? "" : ", unit weights")
                                    << (c.prior ? ", prior" : ""));
    const int n = c.n, m = c.m;
    std::vector<double> A = random_vector(n * m, rng), y = random_vector(m, rng, -20.0, 20.0);
    std::vector<double> w = random_vector(m, rng, 0.1, 4.0);
    const double prior[9] = {0.5, 0.1, 0, 0.1, 0.4, 0, 0, 0, 0.3};
    const double *wp = c.weights ? w.data() : nullptr, *pp = c.prior ? prior : nullptr;
    std::vector<double> x(n, 7.0), Q(n * n, 7.0), v(m, 7.0), xf(n, 8.0), Qf(n * n, 8.0), vf(m, 8.0);
    double s0 = 7, rms = 7, s0f = 8, rmsf = 8;
    ASSERT_EQ(orbilink::lsq_small(A.data(), wp, y.data(), n, m, x.data(), Q.data(), &s0, &rms, v.data(), pp), 0);
    ASSERT_EQ(lsq_p_fast_spt(A.data(), wp, y.data(), n, m, xf.data(), Qf.data(), &s0f, &rmsf, vf.data(), pp), 0);
    expect_same_bits(x, xf, Q, Qf, v, vf, s0, s0f, rms, rmsf);
    // N = sum w a a' (+ the prior's inverse on the first three), x = N^-1 sum w a y.
    std::vector<double> N(n * n, 0.0), b(n, 0.0), xr(n);
    for (int j = 0; j < m; j++) {
      const double wj = wp ? w[j] : 1.0;
      for (int r = 0; r < n; r++) {
        b[r] += wj * A[r + j * n] * y[j];
        for (int k = 0; k < n; k++) N[r + k * n] += wj * A[r + j * n] * A[k + j * n];
      }
    }
    if (pp) {
      double inv[9];
      memcpy(inv, prior, sizeof inv);
      ASSERT_EQ(matinv(inv, 3), 0);
      for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) N[r + k * n] += inv[r + 3 * k];
    }
    ASSERT_EQ(solve("N", N.data(), b.data(), n, 1, xr.data()), 0);
    for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], xr[i], 1e-9 * (1.0 + fabs(xr[i])));
    double vpv = 0, vv = 0;
    for (int j = 0; j < m; j++) {
      double ax = 0;
      for (int r = 0; r < n; r++) ax += A[r + j * n] * xr[r];
      EXPECT_NEAR(v[j], y[j] - ax, 1e-8);
      vpv += (wp ? w[j] : 1.0) * (y[j] - ax) * (y[j] - ax);
      vv += (y[j] - ax) * (y[j] - ax);
    }
    if (m > n) {
      EXPECT_NEAR(s0, vpv / (m - n), 1e-9 * (1.0 + s0));
    }
    EXPECT_NEAR(rms, sqrt(vv / m), 1e-9);
  }
  // Refusals as the fast solver: too few rows, missing inputs.
  double x[3] = {7, 7, 7}, Q[9];
  const double A[6] = {1, 0, 0, 0, 1, 0}, y[2] = {1, 2};
  EXPECT_EQ(orbilink::lsq_small(A, nullptr, y, 3, 2, x, Q, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(orbilink::lsq_small(nullptr, nullptr, y, 3, 2, x, Q, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(x[0], 7.0);
}

// A random problem of n parameters and m observations: design, observations and a weight
// matrix with weights 0.1-4 on its diagonal and, with `neighbours`, 1 % of them beside it.
struct WeightedProblem {
  std::vector<double> A, y, P;
  WeightedProblem(int n, int m, bool neighbours, std::mt19937 &rng)
      : A(random_vector(n * m, rng)), y(random_vector(m, rng, -20.0, 20.0)), P(static_cast<size_t>(m) * m, 0.0) {
    const std::vector<double> w = random_vector(m, rng, 0.1, 4.0);
    for (int j = 0; j < m; j++) P[j + j * m] = w[j];
    if (neighbours)
      for (int j = 0; j + 1 < m; j++) P[j + (j + 1) * m] = P[j + 1 + j * m] = 0.01 * w[j];
  }
};

// lsq_p holds a problem of up to kLsqSmallWork doubles of work on the stack (the track fits: n <= 3,
// m <= 7), a larger one from the fast table; its bits are lsq_p_fast's, its solution the normal
// equations'.
TEST(Lsq, AllocatingSolverOnTheStackIsTheFastSolverAndTheNormalEquations) {
  struct Case {
    int n, m;
    int weights;  // 0 none, 1 diagonal of P, 2 whole P
    bool table;   // work from the fast table
  };
  // 8 + 8 m + 2 m <= 1024 up to m = 101.
  const Case cases[] = {{1, 5, 0, false}, {2, 6, 0, false},  {3, 7, 0, false},   {3, 7, 1, false},
                        {4, 20, 2, false}, {8, 101, 1, false}, {8, 102, 1, true}, {30, 40, 0, true}};
  std::mt19937 rng(31);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", m " << c.m << ", weights " << c.weights);
    const int n = c.n, m = c.m;
    const WeightedProblem wp(n, m, c.weights == 2, rng);
    const std::vector<double> &A = wp.A, &y = wp.y, &P = wp.P;
    const double *pp = c.weights ? P.data() : nullptr;
    const int diag = c.weights == 1 ? 1 : 0;
    std::vector<double> x(n, 7.0), Q(n * n, 7.0), v(m, 7.0), xf(n, 8.0), Qf(n * n, 8.0), vf(m, 8.0);
    double s0 = 7, rms = 7, s0f = 8, rmsf = 8;
    int requests = 0;
    {
      tracking_allocator::Table<> fast(&nvxlib__allocator_fast);
      ASSERT_EQ(lsq_p(A.data(), pp, y.data(), n, m, x.data(), Q.data(), &s0, &rms, v.data(), diag, nullptr), 0);
      requests = fast.requests();
      EXPECT_EQ(fast.live(), 0);
    }
    EXPECT_EQ(requests > 0, c.table);
    ASSERT_EQ(lsq_p_fast(A.data(), pp, y.data(), n, m, xf.data(), Qf.data(), &s0f, &rmsf, vf.data(), diag), 0);
    expect_same_bits(x, xf, Q, Qf, v, vf, s0, s0f, rms, rmsf);
    // N = A P A', b = A P y (P the identity without weights), x = N^-1 b.
    std::vector<double> N(n * n, 0.0), b(n, 0.0), xr(n);
    for (int j = 0; j < m; j++)
      for (int l = 0; l < m; l++) {
        const double pjl = pp ? P[j + l * m] : (j == l ? 1.0 : 0.0);
        if (pjl == 0.0) continue;
        for (int r = 0; r < n; r++) {
          b[r] += A[r + j * n] * pjl * y[l];
          for (int k = 0; k < n; k++) N[r + k * n] += A[r + j * n] * pjl * A[k + l * n];
        }
      }
    ASSERT_EQ(solve("N", N.data(), b.data(), n, 1, xr.data()), 0);
    for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], xr[i], 1e-9 * (1.0 + fabs(xr[i])));
    double vv = 0;
    for (int j = 0; j < m; j++) {
      double ax = 0;
      for (int r = 0; r < n; r++) ax += A[r + j * n] * xr[r];
      EXPECT_NEAR(v[j], y[j] - ax, 1e-8);
      vv += (y[j] - ax) * (y[j] - ax);
    }
    EXPECT_NEAR(rms, sqrt(vv / m), 1e-9);
  }
}

// Regularised form: lambda 0 is the plain adjustment; Nc is the normal matrix before inversion.
TEST(Lsq, RegularisedForm) {
  std::mt19937 rng(9);
  const int n = 5, m = 10;
  std::vector<double> A = random_vector(n * m, rng), y = random_vector(m, rng), P(m * m, 0.0);
  for (int j = 0; j < m; j++) P[j + j * m] = 1.0 + j;
  double x0[n], Q0[n * n], x[n], Q[n * n], Nc[n * n], Ay[n], s0;
  ASSERT_EQ(lsq_p(A.data(), P.data(), y.data(), n, m, x0, Q0, nullptr, nullptr, nullptr, 1, nullptr), 0);
  ASSERT_EQ(lsq_p_constr(A.data(), P.data(), y.data(), n, m, x, Q, &s0, 0.0, nullptr, nullptr, 1, Nc, Ay), 0);
  for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], x0[i], 1e-12);
  std::vector<double> I(n * n);
  matmul("NN", n, n, n, 1.0, Nc, Q, 0.0, I.data());
  for (int i = 0; i < n; i++) EXPECT_NEAR(I[i + i * n], 1.0, 1e-10);
  // lambda on parameters 3.. only.
  double Nc2[n * n];
  ASSERT_EQ(lsq_p_constr(A.data(), P.data(), y.data(), n, m, x, Q, &s0, 2.5, nullptr, nullptr, 1, Nc2, Ay), 0);
  for (int i = 0; i < n; i++) EXPECT_NEAR(Nc2[i + i * n] - Nc[i + i * n], i >= 3 ? 2.5 : 0.0, 1e-12);
  EXPECT_EQ(lsq_p_constr(A.data(), nullptr, y.data(), n, m, x, Q, &s0, 0.0, nullptr, nullptr, 1, Nc, Ay), -1);
}

// The regularised solver holds a problem that fits kLsqSmallWork on the stack and takes a larger
// one's work from the tables; at lambda 0 its x, Q, v and rms are lsq_p's bits, at lambda > 0 its
// solution, Nc and Ay are the regularised normal equations written out here.
TEST(Lsq, RegularisedSolverOnTheStackOrTheTablesSolvesTheRegularisedNormalEquations) {
  struct Case {
    int n, m;
    bool whole_p;  // P with neighbour terms, else diagonal
    bool table;    // work from the fast table
  };
  // n + n m + 2 m <= 1024 up to m = 101 at n = 8.
  const Case cases[] = {{3, 4, false, false}, {5, 10, false, false}, {6, 30, true, false},
                        {8, 101, false, false}, {8, 102, false, true}, {12, 90, true, true}};
  std::mt19937 rng(47);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", m " << c.m << ", whole P " << c.whole_p);
    const int n = c.n, m = c.m;
    const WeightedProblem wp(n, m, c.whole_p, rng);
    const std::vector<double> &A = wp.A, &y = wp.y, &P = wp.P;
    const int diag = c.whole_p ? 0 : 1;
    // lambda 0 against lsq_p.
    {
      std::vector<double> x(n, 7.0), Q(n * n, 7.0), v(m, 7.0), Nc(n * n, 7.0), Ay(n, 7.0);
      std::vector<double> xp(n, 8.0), Qp(n * n, 8.0), vp(m, 8.0);
      double s0 = 7, rms = 7, rmsp = 8;
      int requests = 0;
      {
        tracking_allocator::Table<> fast(&nvxlib__allocator_fast);
        ASSERT_EQ(lsq_p_constr(A.data(), P.data(), y.data(), n, m, x.data(), Q.data(), &s0, 0.0, &rms, v.data(),
                               diag, Nc.data(), Ay.data()),
                  0);
        requests = fast.requests();
        EXPECT_EQ(fast.live(), 0);
      }
      EXPECT_EQ(requests > 0, c.table);
      ASSERT_EQ(lsq_p(A.data(), P.data(), y.data(), n, m, xp.data(), Qp.data(), nullptr, &rmsp, vp.data(), diag,
                      nullptr),
                0);
      EXPECT_EQ(memcmp(x.data(), xp.data(), x.size() * sizeof(double)), 0);
      EXPECT_EQ(memcmp(Q.data(), Qp.data(), Q.size() * sizeof(double)), 0);
      EXPECT_EQ(memcmp(v.data(), vp.data(), v.size() * sizeof(double)), 0);
      EXPECT_EQ(memcmp(&rms, &rmsp, sizeof rms), 0);
    }
    // lambda 2.5: N = A P A', b = A P y, lambda added to N(i,i) from i = 3, x = (N + lambda)^-1 b.
    const double lambda = 2.5;
    std::vector<double> x(n, 7.0), Q(n * n, 7.0), v(m, 7.0), Nc(n * n, 7.0), Ay(n, 7.0);
    double s0 = 7;
    ASSERT_EQ(lsq_p_constr(A.data(), P.data(), y.data(), n, m, x.data(), Q.data(), &s0, lambda, nullptr, v.data(),
                           diag, Nc.data(), Ay.data()),
              0);
    std::vector<double> N(n * n, 0.0), b(n, 0.0), xr(n);
    for (int j = 0; j < m; j++)
      for (int l = 0; l < m; l++) {
        const double pjl = P[j + l * m];
        if (pjl == 0.0) continue;
        for (int r = 0; r < n; r++) {
          b[r] += A[r + j * n] * pjl * y[l];
          for (int k = 0; k < n; k++) N[r + k * n] += A[r + j * n] * pjl * A[k + l * n];
        }
      }
    for (int i = 3; i < n; i++) N[i + i * n] += lambda;
    for (int i = 0; i < n * n; i++) EXPECT_NEAR(Nc[i], N[i], 1e-9 * (1.0 + fabs(N[i])));
    for (int i = 0; i < n; i++) EXPECT_NEAR(Ay[i], b[i], 1e-9 * (1.0 + fabs(b[i])));
    ASSERT_EQ(solve("N", N.data(), b.data(), n, 1, xr.data()), 0);
    for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], xr[i], 1e-9 * (1.0 + fabs(xr[i])));
    std::vector<double> vr(m);
    for (int j = 0; j < m; j++) {
      double ax = 0;
      for (int r = 0; r < n; r++) ax += A[r + j * n] * xr[r];
      vr[j] = y[j] - ax;
      EXPECT_NEAR(v[j], vr[j], 1e-8);
    }
    double vpv = 0;
    for (int j = 0; j < m; j++)
      for (int l = 0; l < m; l++) vpv += vr[j] * P[j + l * m] * vr[l];
    EXPECT_NEAR(s0, vpv / (m - 3), 1e-8 * (1.0 + vpv));
  }
}

TEST(Robust, IggFactor) {
  const struct { int floor; double t, k0, k1, f; } cases[] = {
      {1, 30.0, 1.5, 3.0, 0.0011111}, {0, 30.0, 1.5, 3.0, 0.0},  {1, 1.5, 1.5, 3.0, 1.0},
      {0, -1.0, 1.5, 3.0, 1.0},       {0, 3.0, 1.5, 3.0, 0.0},   {1, 3.0, 1.5, 3.0, 0.0011111},
      {0, 2.0, 1.5, 3.0, (1.0 / 1.5) * (1.0 / 1.5) * 1.5 / 2.0}, {0, -4.0, 2.5, 5.0, 0.4 * 0.4 * 2.5 / 4.0},
  };
  for (const auto &c : cases) EXPECT_NEAR(getpxsy(c.floor, c.t, c.k0, c.k1), c.f, 1e-15) << c.t;
}

TEST(Robust, SortedIndexAndMedian) {
  const struct { std::vector<double> v; uint8_t asc, abs; std::vector<int> idx; } cases[] = {
      {{3, -5, 1}, 0, 1, {1, 0, 2}},
      {{3, -5, 1}, 1, 0, {1, 2, 0}},
      {{2, 2, 1}, 1, 0, {2, 1, 0}},  // the exchange order of ties
      {{4}, 1, 1, {0}},
  };
  for (const auto &c : cases) {
    std::vector<int> idx(c.v.size(), -9);
    getndingindex(c.v.data(), static_cast<int>(c.v.size()), idx.data(), c.asc, c.abs);
    EXPECT_EQ(idx, c.idx);
  }
  int untouched = -9;
  getndingindex(nullptr, 0, &untouched, 1, 0);
  EXPECT_EQ(untouched, -9);

  const double a[] = {4, 1, 3, 2};
  EXPECT_EQ(getmedian(4, a), 2.5);
  EXPECT_EQ(a[0], 4.0);
  const double five = 5;
  EXPECT_EQ(getmedian(1, &five), 5.0);
  EXPECT_EQ(getmedian(0, a), -1.0);
  EXPECT_EQ(getmedian(3, nullptr), -1.0);
  double x = 1, y = 2;
  EXPECT_EQ(cmparr(&x, &y), -1);
  EXPECT_EQ(cmparr(&y, &x), 1);
  EXPECT_EQ(cmparr(&x, &x), 0);

  const double Q[4] = {1, 2, 3, 4};
  double D[4], M[4] = {1, 2, 3, 4};
  getdbyq(Q, 2, D, 0.5);
  matmulnum(M, 2, 2, 3.0);
  EXPECT_EQ(D[3], 2.0);
  EXPECT_EQ(M[1], 6.0);
}

TEST(Robust, FastBufferLifecycle) {
  LsqFastBuffer b;
  ASSERT_EQ(initLsqFastBuffer(&b, 3, 7), 1);
  EXPECT_EQ(b.Ay_fast, 1);  // the default fast table serves
  for (int i = 0; i < 21; i++) EXPECT_EQ(b.AP[i], 0.0);
  EXPECT_EQ(endLsqFastBuffer(&b), 1);
  EXPECT_EQ(b.AP, nullptr);
  EXPECT_EQ(initLsqFastBuffer(&b, 0, 7), 0);
  EXPECT_EQ(endLsqFastBuffer(nullptr), 0);
}

}  // namespace
