// LAMBDA against an exhaustive integer least-squares search, the unimodularity of the
// decorrelation, the success rate against the normal CDF from erfc, and the one-block arena.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "ambiguity/lambda/lambda.h"
#include "ambiguity/lambda/mem_arena.h"
#include "base/platform/platform.h"
#include "general_alloc_counter.h"
#include "lambda_problems.h"

namespace {

using orbilink_test::Mat;

// Determinant by Gaussian elimination with partial pivoting in long double.
long double determinant(const Mat &A, int n) {
  std::vector<long double> M(A.begin(), A.end());
  long double det = 1.0L;
  for (int c = 0; c < n; c++) {
    int p = c;
    for (int r = c + 1; r < n; r++)
      if (fabsl(M[r + c * n]) > fabsl(M[p + c * n])) p = r;
    if (M[p + c * n] == 0.0L) return 0.0L;
    if (p != c) {
      for (int k = 0; k < n; k++) std::swap(M[p + k * n], M[c + k * n]);
      det = -det;
    }
    det *= M[c + c * n];
    for (int r = c + 1; r < n; r++) {
      const long double f = M[r + c * n] / M[c + c * n];
      for (int k = c; k < n; k++) M[r + k * n] -= f * M[c + k * n];
    }
  }
  return det;
}

struct Candidate {
  std::vector<double> z;
  double dist;
};

// The m best integer vectors of (z - zh)' Qzi (z - zh) by visiting every integer vector of the
// box |z_i - zh_i| <= sqrt(chi2 Qz_ii), which holds every vector of norm chi2 or less.
std::vector<Candidate> exhaustive(const Mat &Qz, const Mat &Qzi, const std::vector<double> &zh, int n, int m,
                                  double chi2, long *visited) {
  std::vector<int> lo(n), hi(n);
  for (int i = 0; i < n; i++) {
    const double r = sqrt(chi2 * Qz[i + i * n]);
    lo[i] = static_cast<int>(ceil(zh[i] - r));
    hi[i] = static_cast<int>(floor(zh[i] + r));
  }
  std::vector<Candidate> best;
  std::vector<double> z(n), d(n);
  *visited = 0;
  std::function<void(int)> walk = [&](int i) {
    if (i == n) {
      ++*visited;
      for (int k = 0; k < n; k++) d[k] = z[k] - zh[k];
      best.push_back({z, orbilink_test::quad(Qzi, d.data(), n)});
      std::sort(best.begin(), best.end(), [](const Candidate &a, const Candidate &b) { return a.dist < b.dist; });
      if (static_cast<int>(best.size()) > m) best.pop_back();
      return;
    }
    for (int v = lo[i]; v <= hi[i]; v++) {
      z[i] = v;
      walk(i + 1);
    }
  };
  walk(0);
  return best;
}

// A random covariance: well conditioned (eigenvalues 0.01..0.1) or ill conditioned (1e-5..1,
// random orthogonal basis), in cycles^2.
Mat random_covariance(int n, bool ill, std::mt19937 &rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Mat U(static_cast<size_t>(n) * n);
  for (double &x : U) x = g(rng);
  for (int j = 0; j < n; j++) {  // Gram-Schmidt
    for (int k = 0; k < j; k++) {
      double p = 0.0;
      for (int i = 0; i < n; i++) p += U[i + j * n] * U[i + k * n];
      for (int i = 0; i < n; i++) U[i + j * n] -= p * U[i + k * n];
    }
    double s = 0.0;
    for (int i = 0; i < n; i++) s += U[i + j * n] * U[i + j * n];
    for (int i = 0; i < n; i++) U[i + j * n] /= sqrt(s);
  }
  std::vector<double> ev(n);
  for (double &e : ev) e = ill ? pow(10.0, -5.0 + 5.0 * u(rng)) : 0.01 + 0.09 * u(rng);
  Mat Q(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) Q[i + j * n] += U[i + k * n] * ev[k] * U[j + k * n];
  return Q;
}

Mat congruence(const Mat &Z, const Mat &Q, int n) {  // Z' Q Z
  Mat T(static_cast<size_t>(n) * n, 0.0), R(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) T[i + j * n] += Z[k + i * n] * Q[k + j * n];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) R[i + j * n] += T[i + k * n] * Z[k + j * n];
  return R;
}

void expect_unimodular(const std::vector<double> &Z, int n) {
  for (double v : Z) ASSERT_EQ(v, floor(v)) << "non-integer entry";
  EXPECT_NEAR(fabs(static_cast<double>(determinant(Z, n))), 1.0, 1e-9);
}

TEST(Lambda, MatchesExhaustiveSearchOnRandomCovariances) {
  std::mt19937 rng(28);
  int cases = 0;
  for (int ill = 0; ill <= 1; ill++)
    for (int n = 2; n <= 12; n++)
      for (int rep = 0; rep < 3; rep++) {
        const int m = rep == 0 ? 2 : (rep == 1 ? 5 : 10);
        Mat Q = random_covariance(n, ill, rng);
        std::vector<double> a = orbilink_test::float_ambiguities(Q, n, rng);
        std::vector<double> F(static_cast<size_t>(n) * m), s(m), Z(static_cast<size_t>(n) * n),
            Qz(static_cast<size_t>(n) * n);
        std::vector<float> cand(static_cast<size_t>(n) * m), zf(n);
        nvxlib_lambda_extra extra{cand.data(), Z.data(), zf.data(), Qz.data()};
        float ps = 0, adop = 0;
        ASSERT_EQ(pslambda(n, m, a.data(), Q.data(), F.data(), s.data(), &ps, &adop, nullptr, &extra), 0);
        expect_unimodular(Z, n);

        // Decorrelated problem, formed here from Z alone.
        Mat Qzt = congruence(Z, Q, n), Qzi, Qi;
        ASSERT_TRUE(orbilink_test::spd_inverse(Qzt, n, &Qzi));
        ASSERT_TRUE(orbilink_test::spd_inverse(Q, n, &Qi));
        std::vector<double> zh(n, 0.0);
        for (int i = 0; i < n; i++)
          for (int k = 0; k < n; k++) zh[i] += Z[k + i * n] * a[k];
        // Radius: the m-th smallest norm among round(zh) moved by 0, +-1 or +-2 in one
        // component or +-1 in two components (at least m vectors for n >= 2).
        std::vector<double> norms, z(n), d(n);
        auto add_norm = [&](int i, double di, int j, double dj) {
          for (int k = 0; k < n; k++) z[k] = floor(zh[k] + 0.5);
          if (i >= 0) z[i] += di;
          if (j >= 0) z[j] += dj;
          for (int k = 0; k < n; k++) d[k] = z[k] - zh[k];
          norms.push_back(orbilink_test::quad(Qzi, d.data(), n));
        };
        add_norm(-1, 0, -1, 0);
        for (int i = 0; i < n; i++)
          for (double di : {-2.0, -1.0, 1.0, 2.0}) add_norm(i, di, -1, 0);
        for (int i = 0; i < n; i++)
          for (int j = i + 1; j < n; j++)
            for (double di : {-1.0, 1.0})
              for (double dj : {-1.0, 1.0}) add_norm(i, di, j, dj);
        std::sort(norms.begin(), norms.end());
        long visited = 0;
        auto truth = exhaustive(Qzt, Qzi, zh, n, m, norms[m - 1] * (1 + 1e-9), &visited);
        ASSERT_EQ(static_cast<int>(truth.size()), m);
        for (int c = 0; c < m; c++) {
          // F back in the decorrelated space must be the c-th best vector.
          for (int i = 0; i < n; i++) {
            double zi = 0.0;
            for (int k = 0; k < n; k++) zi += Z[k + i * n] * F[k + c * n];
            EXPECT_EQ(zi, truth[c].z[i]) << "n " << n << " m " << m << " cand " << c;
          }
          // The squared norm in the original space.
          for (int i = 0; i < n; i++) d[i] = a[i] - F[i + c * n];
          const double ref = orbilink_test::quad(Qi, d.data(), n);
          EXPECT_NEAR(s[c], ref, 1e-6 * std::max(1.0, ref));
          EXPECT_NEAR(s[c], truth[c].dist, 1e-6 * std::max(1.0, ref));
          if (c > 0) {
            EXPECT_LE(s[c - 1], s[c]);
          }
        }
        cases++;
      }
  EXPECT_EQ(cases, 66);
}

// Up to sixty ambiguities of a simulated float filter: the decorrelation stays unimodular, and
// the search either delivers ascending integer candidates or ends at its iteration limit with
// -1 and F untouched (the nearly equal conditional variances of many satellites of one
// wavelength make the m-best search long).
TEST(Lambda, RunsUpToDimensionSixtyOnSimulatedFilterCovariance) {
  std::mt19937 rng(60);
  int delivered = 0;
  for (int n : {20, 40, 60}) {
    Mat Q = orbilink_test::simulated_float_covariance(n, 10, rng);
    std::vector<double> a = orbilink_test::float_ambiguities(Q, n, rng);
    std::vector<double> F(static_cast<size_t>(n) * 10, 0.5), s(10), Z(static_cast<size_t>(n) * n);
    nvxlib_lambda_extra extra{nullptr, Z.data(), nullptr, nullptr};
    float ps = 0, adop = 0;
    const int rc = pslambda(n, 10, a.data(), Q.data(), F.data(), s.data(), &ps, &adop, nullptr, &extra);
    ASSERT_TRUE(rc == 0 || rc == -1) << n;
    expect_unimodular(Z, n);
    EXPECT_GT(adop, 0.0f);
    if (rc == 0) {
      delivered++;
      for (int c = 1; c < 10; c++) {
        EXPECT_LE(s[c - 1], s[c]);
      }
      for (double v : F) EXPECT_EQ(v, floor(v));
    } else {
      for (double v : F) EXPECT_EQ(v, 0.5);
    }
  }
  EXPECT_GE(delivered, 1);
}

// Success rate: product of 2 Phi(1 / (2 sigma_i)) - 1 over the conditional standard deviations,
// with Phi from erfc here; the polynomial approximation is good to 1e-5 per factor.
TEST(Lambda, SuccessRateAndAdopAgainstNormalCdf) {
  std::mt19937 rng(3);
  for (int n : {1, 3, 8}) {
    Mat Q = random_covariance(n, false, rng);
    for (double &q : Q) q *= 4.0;  // variances 0.04..0.4: success rates well below 1
    std::vector<double> L(static_cast<size_t>(n) * n, 0.0), D(n), Z(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; i++) Z[i + i * n] = 1.0;
    float ps = 0, adop = 0;
    ASSERT_EQ(prelambda(n, Q.data(), L.data(), D.data(), Z.data(), &ps, &adop), 0);
    double ref = 1.0, logd = 0.0;
    for (int i = 0; i < n; i++) {
      const double x = 0.5 / sqrt(D[i]);
      ref *= 2.0 * (1.0 - 0.5 * erfc(x / sqrt(2.0))) - 1.0;
      logd += log(D[i]);
    }
    EXPECT_NEAR(ps, ref, 2e-5 * n);
    EXPECT_LT(ps, 0.999);
    EXPECT_NEAR(adop, exp(logd / (2.0 * n)), 1e-6 * adop);
    // The determinant of Q is invariant under the unimodular Z: ADOP = det(Q)^(1/2n).
    EXPECT_NEAR(adop, pow(static_cast<double>(determinant(Q, n)), 0.5 / n), 1e-5 * adop);
  }
  // n = 1: no reduction; 2 Phi(0.5 / sqrt(q)) - 1 and ADOP sqrt(q).
  double q = 0.09, a = 2.3, F, s;
  float ps = 0, adop = 0;
  ASSERT_EQ(pslambda(1, 1, &a, &q, &F, &s, &ps, &adop, nullptr, nullptr), 0);
  EXPECT_NEAR(ps, 2.0 * (1.0 - 0.5 * erfc(0.5 / 0.3 / sqrt(2.0))) - 1.0, 2e-5);
  EXPECT_NEAR(adop, 0.3, 1e-7);
  EXPECT_EQ(F, 2.0);
  EXPECT_NEAR(s, 0.09 / 0.09, 1e-12);
}

TEST(Lambda, DiagonalCovarianceGivesRoundedVectorAndAdopPointOne) {
  for (int n : {2, 12, 60}) {
    Mat Q(static_cast<size_t>(n) * n, 0.0);
    std::vector<double> a(n);
    for (int i = 0; i < n; i++) {
      Q[i + i * n] = 0.01;
      a[i] = (i % 7) - 3.0 + 0.03 * ((i % 5) - 2);
    }
    std::vector<double> F(static_cast<size_t>(n) * 2), s(2);
    float ps = 0, adop = 0;
    ASSERT_EQ(pslambda(n, 2, a.data(), Q.data(), F.data(), s.data(), &ps, &adop, nullptr, nullptr), 0);
    EXPECT_NEAR(adop, 0.1, 1e-7);
    EXPECT_GT(ps, 0.99);
    for (int i = 0; i < n; i++) EXPECT_EQ(F[i], floor(a[i] + 0.5));
    EXPECT_LT(s[0], s[1]);
  }
}

TEST(Lambda, RefusesBadInputsWithoutTouchingOutputs) {
  double Q[4] = {1.0, 0.0, 0.0, -0.5}, a[2] = {0.2, 0.3}, F[4] = {7, 7, 7, 7}, s[2];
  float ps, adop;
  EXPECT_EQ(pslambda(2, 2, a, Q, F, s, &ps, &adop, nullptr, nullptr), -1);
  for (double v : F) EXPECT_EQ(v, 7.0);
  EXPECT_EQ(pslambda(0, 2, a, Q, F, s, &ps, &adop, nullptr, nullptr), -1);
  EXPECT_EQ(pslambda(2, 0, a, Q, F, s, &ps, &adop, nullptr, nullptr), -1);
  double L[4] = {0}, D[2], Z[4] = {1, 0, 0, 1};
  EXPECT_EQ(prelambda(2, Q, L, D, Z, &ps, &adop), -1);
  EXPECT_EQ(prelambda(0, Q, L, D, Z, &ps, &adop), 0);
  EXPECT_EQ(ps, 1.0f);
  EXPECT_EQ(adop, 1.0f);
  EXPECT_EQ(golambda(0, 2, a, L, D, Z, Z, F, s), -2);
  EXPECT_EQ(golambda(2, 0, a, L, D, Z, Z, F, s), -2);
}

// golambda holds the work of a search with n + n m + 2 n^2 + 4 n <= 1024 doubles on the stack and
// takes a larger one's from the fast table; either way its candidates are pslambda's. Given the
// transpose of L made once, the search needs n^2 doubles less and gives the same bits for every
// float vector searched on the factorisation.
TEST(Lambda, PrelambdaThenGolambdaEqualsPslambda) {
  struct Case {
    int n, m;
    bool table;        // work from the fast table
    bool table_given;  // the same with the transpose given
  };
  // 18 + 108 + 648 + 72 = 846 and 20 + 40 + 800 + 80 = 940 fit; 20 + 200 + 800 + 80 = 1100 and
  // 22 + 44 + 968 + 88 = 1122 and 12 + 720 + 288 + 48 = 1068 do not, but 700, 638 and 924
  // without the transpose do; 12 + 840 + 144 + 48 = 1044 does not either way.
  const Case cases[] = {{8, 4, false, false}, {18, 6, false, false}, {20, 2, false, false},
                        {20, 10, true, false}, {22, 2, true, false}, {12, 60, true, false},
                        {12, 70, true, true}};
  std::mt19937 rng(9);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << ", m " << c.m);
    const int n = c.n, m = c.m;
    Mat Q = orbilink_test::simulated_float_covariance(n, 5, rng);
    std::vector<double> a = orbilink_test::float_ambiguities(Q, n, rng);
    std::vector<double> L(n * n, 0.0), D(n), Z(n * n, 0.0), F(n * m), s(m), F2(n * m), s2(m);
    for (int i = 0; i < n; i++) Z[i + i * n] = 1.0;
    float ps, adop, ps2, adop2;
    ASSERT_EQ(prelambda(n, Q.data(), L.data(), D.data(), Z.data(), &ps, &adop), 0);
    // The inverse of the unimodular Z, by the test's own elimination.
    Mat iZ(n * n);
    {
      std::vector<long double> M(Z.begin(), Z.end()), I(n * n, 0.0L);
      for (int i = 0; i < n; i++) I[i + i * n] = 1.0L;
      for (int col = 0; col < n; col++) {
        int p = col;
        for (int r = col + 1; r < n; r++)
          if (fabsl(M[r + col * n]) > fabsl(M[p + col * n])) p = r;
        for (int k = 0; k < n; k++) std::swap(M[p + k * n], M[col + k * n]), std::swap(I[p + k * n], I[col + k * n]);
        for (int r = 0; r < n; r++) {
          if (r == col) continue;
          const long double f = M[r + col * n] / M[col + col * n];
          for (int k = 0; k < n; k++) M[r + k * n] -= f * M[col + k * n], I[r + k * n] -= f * I[col + k * n];
        }
      }
      for (int r = 0; r < n; r++)
        for (int k = 0; k < n; k++) iZ[r + k * n] = static_cast<double>(roundl(I[r + k * n] / M[r + r * n]));
    }
    {
      GeneralAllocCounter both({&nvxlib__allocator_fast});
      ASSERT_EQ(golambda(n, m, a.data(), L.data(), D.data(), Z.data(), iZ.data(), F.data(), s.data()), 0);
      EXPECT_EQ(both.calls() > 0, c.table);
    }
    ASSERT_EQ(pslambda(n, m, a.data(), Q.data(), F2.data(), s2.data(), &ps2, &adop2, nullptr, nullptr), 0);
    EXPECT_EQ(F, F2);
    for (int k = 0; k < m; k++) EXPECT_NEAR(s[k], s2[k], 1e-9 * s2[k]);
    EXPECT_EQ(ps, ps2);
    EXPECT_EQ(adop, adop2);
    std::vector<double> Lt(n * n);
    orbilink::detail::lower_transpose(n, L.data(), Lt.data());
    for (int i = 0; i < n; i++)
      for (int k = 0; k < n; k++) ASSERT_EQ(Lt[k + i * n], L[i + k * n]);
    for (int move = 0; move < 4; move++) {
      SCOPED_TRACE(testing::Message() << "float vector " << move);
      std::vector<double> b = move == 0 ? a : orbilink_test::float_ambiguities(Q, n, rng);
      std::vector<double> Fo(n * m), so(m), Fg(n * m, 7.0), sg(m, 7.0);
      ASSERT_EQ(golambda(n, m, b.data(), L.data(), D.data(), Z.data(), iZ.data(), Fo.data(), so.data()), 0);
      GeneralAllocCounter both({&nvxlib__allocator_fast});
      ASSERT_EQ(orbilink::detail::golambda_given(n, m, b.data(), L.data(), Lt.data(), D.data(), Z.data(), iZ.data(),
                                                 Fg.data(), sg.data()),
                0);
      EXPECT_EQ(both.calls() > 0, c.table_given);
      EXPECT_EQ(memcmp(Fo.data(), Fg.data(), sizeof(double) * n * m), 0);
      EXPECT_EQ(memcmp(so.data(), sg.data(), sizeof(double) * m), 0);
    }
  }
}

// Counting tables: pslambda takes its matrices as one block of 3n^2 + 2n + nm doubles from the
// fast table, beside the search's own work, and nothing from the general table; the general
// table serves when the fast one refuses, and with neither the result is 2.
TEST(Lambda, MatricesComeFromTheFastTable) {
  std::mt19937 rng(5);
  const int n = 20, m = 10;
  Mat Q = orbilink_test::simulated_float_covariance(n, 10, rng);
  std::vector<double> a = orbilink_test::float_ambiguities(Q, n, rng), F(n * m), s(m), F0(n * m), s0(m);
  float ps, adop, ps0, adop0;
  const uint64_t block = sizeof(double) * (3 * n * n + 2 * n + n * m);
  {
    GeneralAllocCounter general;
    ASSERT_EQ(pslambda(n, m, a.data(), Q.data(), F0.data(), s0.data(), &ps0, &adop0, nullptr, nullptr), 0);
    EXPECT_EQ(general.calls(), 0);
  }
  {
    GeneralAllocCounter both({&nvxlib__allocator_fast});
    ASSERT_EQ(pslambda(n, m, a.data(), Q.data(), F.data(), s.data(), &ps, &adop, nullptr, nullptr), 0);
    EXPECT_EQ(both.requests_of(block), 1);
  }
  {
    // The fast table refuses: the same candidates from general-table blocks.
    const nvxlib_allocator saved = nvxlib__allocator_fast;
    nvxlib__allocator_fast.malloc = [](uint64_t) -> void * { return nullptr; };
    nvxlib__allocator_fast.calloc = [](uint64_t, uint64_t) -> void * { return nullptr; };
    GeneralAllocCounter general;
    const int rc = pslambda(n, m, a.data(), Q.data(), F.data(), s.data(), &ps, &adop, nullptr, nullptr);
    nvxlib__allocator_fast = saved;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(general.requests_of(block), 1);
    EXPECT_EQ(F, F0);
    EXPECT_EQ(s, s0);
  }

  // Neither table serves: result 2.
  GeneralAllocCounter refusing({&nvxlib__allocator_fast});
  refusing.refuse();
  const int rc2 = pslambda(n, m, a.data(), Q.data(), F.data(), s.data(), &ps, &adop, nullptr, nullptr);
  EXPECT_EQ(rc2, 2);
}

TEST(MemArena, RequestsAlignmentAndCopies) {
  nvxlib_mem_manager *m = nvxlib_create_mem_manager(nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->block, nullptr);
  EXPECT_EQ(m->block->align, 8);
  EXPECT_EQ(nvxlib_add_size(m, 0, 1), 0);
  EXPECT_EQ(m->total, 0);
  EXPECT_EQ(nvxlib_add_size(m, 5, 0), 0);
  EXPECT_EQ(m->total, 5);
  EXPECT_EQ(nvxlib_add_size(m, 13, 1), 0);  // up(13) + up(5) = 16 + 8
  EXPECT_EQ(m->total, 24);
  EXPECT_EQ(nvxlib_request_memory(m, 8, 0), nullptr);  // no buffer yet
  ASSERT_EQ(nvxlib_allocate_whole(m), 0);
  EXPECT_EQ(m->block->capacity, 24);
  uint8_t *p0 = static_cast<uint8_t *>(nvxlib_request_memory(m, 3, 0));
  ASSERT_NE(p0, nullptr);
  EXPECT_EQ(p0[0], 0);
  uint8_t *p1 = static_cast<uint8_t *>(nvxlib_request_memory(m, 8, 1));  // used 3 -> 8
  EXPECT_EQ(p1, p0 + 8);
  EXPECT_EQ(nvxlib_request_memory(m, 9, 0), nullptr);  // 8 remain: one byte more fails
  EXPECT_EQ(nvxlib_request_memory(m, 8, 0), p0 + 16);  // exactly the rest
  EXPECT_EQ(nvxlib_request_memory(m, 0, 0), nullptr);
  EXPECT_EQ(nvxlib_memset_mem_manager(m, 0xAB), 0);
  EXPECT_EQ(p0[23], 0xAB);

  nvxlib_mem_manager *other = nvxlib_create_mem_manager(nullptr, nullptr);
  nvxlib_add_size(other, 16, 0);
  ASSERT_EQ(nvxlib_allocate_whole(other), 0);
  EXPECT_EQ(nvxlib_memcpy_mem_manager(other, m), -1);  // totals differ: nothing copied
  EXPECT_EQ(other->block->buf[0], 0);
  nvxlib_add_size(other, 8, 0);
  ASSERT_EQ(nvxlib_allocate_whole(other), 0);  // reallocated at the new total
  EXPECT_EQ(nvxlib_memcpy_mem_manager(other, m), 0);
  EXPECT_EQ(other->block->buf[23], 0xAB);

  EXPECT_EQ(nvxlib_free_mem_manager(other), 0);
  EXPECT_EQ(nvxlib_free_mem_manager(m), 0);
  EXPECT_EQ(nvxlib_free_mem_manager(nullptr), -1);
  EXPECT_EQ(nvxlib_add_size(nullptr, 8, 0), -1);
  EXPECT_EQ(nvxlib_allocate_whole(nullptr), -1);
  EXPECT_EQ(nvxlib_memset_mem_manager(nullptr, 0), -1);
  EXPECT_EQ(nvxlib_request_memory(nullptr, 8, 0), nullptr);
}

}  // namespace
