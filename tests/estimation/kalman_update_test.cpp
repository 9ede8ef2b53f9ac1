// Information-form Kalman updates: hand-computed cases, equality with the gain-form update on
// random problems, the capacity of the work records, and refusals.
#include "estimation/kalman_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/platform/logger.h"
#include "base/matrix/lsq.h"
#include "base/matrix/matinv.h"
#include "base/matrix/matmul.h"
#include "test_problems.h"

namespace {

using orbilink_test::close_rel;
using orbilink_test::random_spd;
using orbilink_test::random_vector;

std::vector<std::string> g_lines;
void capture_line(const char *text) { g_lines.emplace_back(text); }

// Captures channel 1 at every level for the lifetime of the fixture.
class LogCapture {
 public:
  LogCapture() {
    g_lines.clear();
    nvxlib_log_open(1, capture_line, nullptr);
    nvxlib_log_set_level(1, 6);
  }
  ~LogCapture() { nvxlib_log_close(1); }
};

enum class Form { allocating, fast, fusion };

struct Works {
  std::unique_ptr<FilterLsqWork> fast = std::make_unique<FilterLsqWork>();
  std::unique_ptr<FilterLsqWorkFusion> fusion = std::make_unique<FilterLsqWorkFusion>();
};

int run(Form f, Works &w, double *x, double *P, const double *N, const double *b, int n, char *mask,
        int id = 0) {
  switch (f) {
    case Form::allocating: return filter_lsq(x, P, N, b, n, mask, id);
    case Form::fast: return filter_lsq_fast(w.fast.get(), nullptr, nullptr, x, P, N, b, n, mask, id);
    case Form::fusion: return filter_lsq_FUSIONFTR(w.fusion.get(), nullptr, nullptr, x, P, N, b, n, mask, id);
  }
  return -1;
}

class EveryForm : public ::testing::TestWithParam<Form> {};
INSTANTIATE_TEST_SUITE_P(Kalman, EveryForm, ::testing::Values(Form::allocating, Form::fast, Form::fusion),
                         [](const ::testing::TestParamInfo<Form> &i) {
                           return std::string(i.param == Form::allocating ? "filter_lsq"
                                              : i.param == Form::fast     ? "filter_lsq_fast"
                                                                          : "filter_lsq_FUSIONFTR");
                         });

// One state: P = 4, x = 1, N = 0.25, b = 0.75 is a measurement of 3 with variance 4.
TEST_P(EveryForm, OneStateByHand) {
  Works w;
  double x = 1.0, P = 4.0;
  const double N = 0.25, b = 0.75;
  char mask = 1;
  ASSERT_EQ(run(GetParam(), w, &x, &P, &N, &b, 1, &mask), 0);
  EXPECT_DOUBLE_EQ(x, 2.0);
  EXPECT_DOUBLE_EQ(P, 2.0);
}

// The information form equals the gain-form update on the same problem: ata with Wt = R^-1 and
// l = v + H' x0 against the Kalman gain update of the same active states.
TEST_P(EveryForm, EqualsGainFormOnRandomProblems) {
  std::mt19937 rng(7 + static_cast<int>(GetParam()));
  Works w;
  for (int trial = 0; trial < 20; trial++) {
    const int n = 6 + trial % 30, m = 3 + trial % 12;
    std::vector<double> x = random_vector(n, rng, -5, 5), P = random_spd(n, rng, 0.3);
    std::vector<double> H = random_vector(n * m, rng), v = random_vector(m, rng), R = random_spd(m, rng, 0.1);
    std::vector<char> mask(n);
    std::vector<int> flags(n);
    for (int i = 0; i < n; i++) {
      mask[i] = (i % 4 == 1 && trial % 2) ? 0 : 1;
      flags[i] = mask[i];
      if (!mask[i])
        for (int j = 0; j < m; j++) H[i + j * n] = 0.0;  // inactive states do not enter the measurements
    }
    std::vector<double> Wt = R;
    ASSERT_EQ(matinv(Wt.data(), m), 0);
    std::vector<double> l(m);
    for (int j = 0; j < m; j++) {
      l[j] = v[j];
      for (int i = 0; i < n; i++) l[j] += H[i + j * n] * x[i];
    }
    std::vector<double> N(static_cast<size_t>(n) * n, 0.0), b(n, 0.0);
    ASSERT_EQ(ata(N.data(), b.data(), H.data(), l.data(), Wt.data(), n, m, mask.data()), 1);

    std::vector<double> xg = x, Pg = P, xi = x, Pi = P;
    ASSERT_EQ(filter_dsp(xg.data(), Pg.data(), H.data(), v.data(), R.data(), n, m, flags.data()), 0);
    ASSERT_EQ(run(GetParam(), w, xi.data(), Pi.data(), N.data(), b.data(), n, mask.data()), 0);
    for (int i = 0; i < n; i++) {
      EXPECT_PRED3(close_rel, xi[i], xg[i], 1e-9) << trial << " x" << i;
      for (int j = 0; j < n; j++) {
        EXPECT_PRED3(close_rel, Pi[i + j * n], Pg[i + j * n], 1e-9) << trial << " P" << i << "," << j;
        if (!mask[i] || !mask[j]) {
          EXPECT_EQ(Pi[i + j * n], P[i + j * n]);  // untouched
        }
      }
      if (!mask[i]) {
        EXPECT_EQ(xi[i], x[i]);
      }
    }
  }
}

// The information step written out with the library's inversion and product: W = P^-1,
// u = W x + b, M = W + N (every element), P' = M^-1, x' = P' u. Every form gives the same bits on
// filter-shaped problems (position states, then a dense ambiguity block), dense ones and orders
// of both parities, with all states active and with some inactive (the written-out step then
// on the active rows and columns).
TEST_P(EveryForm, EqualsTheInformationStepWrittenOut) {
  struct Case {
    const char *what;
    int n;
    bool filter_shape;  // 3 diagonal position variances, then one dense block
    int inactive;       // every inactive-th state left out (0: none)
  };
  const Case cases[] = {
      {"one state", 1, false, 0},         {"two states", 2, false, 0},
      {"filter shape, odd order", 41, true, 0},  {"filter shape, even order", 38, true, 0},
      {"dense, order 24", 24, false, 0},  {"dense, order 25", 25, false, 0},
      {"filter shape, inactive states", 40, true, 7}, {"dense, inactive states", 13, false, 4},
  };
  std::mt19937 rng(97 + static_cast<int>(GetParam()));
  Works w;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.n;
    if (GetParam() == Form::fast && n > FILTER_LSQ_FAST_MAXK) continue;
    std::vector<double> P = random_spd(n, rng, 0.5), N = random_spd(n, rng, 0.2), x = random_vector(n, rng, -2, 2),
                        b = random_vector(n, rng, -1, 1);
    if (c.filter_shape)
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < n; j++)
          if (i != j) P[i + j * n] = P[j + i * n] = 0.0;
    std::vector<char> mask(n, 1);
    std::vector<int> ix;
    for (int i = 0; i < n; i++) {
      if (c.inactive && i % c.inactive == c.inactive - 1) mask[i] = 0;
      if (mask[i]) ix.push_back(i);
    }
    const int k = static_cast<int>(ix.size());
    std::vector<double> Pk(k * k), Nk(k * k), xk(k), bk(k), W(k * k), M(k * k), u(k), Pe(k * k), xe(k);
    for (int a = 0; a < k; a++) {
      xk[a] = x[ix[a]];
      bk[a] = b[ix[a]];
      for (int q = 0; q < k; q++) {
        Pk[a + q * k] = P[ix[a] + ix[q] * n];
        Nk[a + q * k] = N[ix[a] + ix[q] * n];
      }
    }
    ASSERT_EQ(orbilink::matinv_sym_into(Pk.data(), W.data(), k), 0);
    matmul("NN", k, 1, k, 1.0, W.data(), xk.data(), 0.0, u.data());
    for (int a = 0; a < k; a++) u[a] = u[a] + bk[a];
    for (int e = 0; e < k * k; e++) M[e] = W[e] + Nk[e];
    ASSERT_EQ(orbilink::matinv_sym_into(M.data(), Pe.data(), k), 0);
    matmul("NN", k, 1, k, 1.0, Pe.data(), u.data(), 0.0, xe.data());
    std::vector<double> xr = x, Pr = P;
    ASSERT_EQ(run(GetParam(), w, xr.data(), Pr.data(), N.data(), b.data(), n, mask.data()), 0);
    for (int a = 0; a < k; a++) {
      EXPECT_EQ(memcmp(&xr[ix[a]], &xe[a], sizeof(double)), 0) << a;
      for (int q = 0; q < k; q++) EXPECT_EQ(memcmp(&Pr[ix[a] + ix[q] * n], &Pe[a + q * k], sizeof(double)), 0) << a << "," << q;
    }
  }
}

// A problem whose states all take part gives bit for bit what the same states give beside
// inactive ones (whose values must not matter): the whole-array path against the compact one.
TEST_P(EveryForm, AllStatesActiveEqualsTheSameStatesBesideInactiveOnes) {
  std::mt19937 rng(31 + static_cast<int>(GetParam()));
  Works w;
  for (int trial = 0; trial < 12; trial++) {
    const int n = 2 + trial * 3, gap = trial % 3 + 1, ext = n + gap, at = trial % (n + 1);
    std::vector<double> x = random_vector(n, rng, -5, 5), P = random_spd(n, rng, 0.3);
    std::vector<double> N = random_spd(n, rng, 0.05), b = random_vector(n, rng);
    // Position of active state i in the larger problem: the inactive ones sit at `at`.
    auto pos = [&](int i) { return i < at ? i : i + gap; };
    std::vector<double> xe = random_vector(ext, rng), Pe = random_vector(ext * ext, rng),
                        Ne = random_vector(ext * ext, rng), be = random_vector(ext, rng);
    std::vector<char> mask(n, 1), maske(ext, 0);
    for (int i = 0; i < n; i++) {
      maske[pos(i)] = 1;
      xe[pos(i)] = x[i];
      be[pos(i)] = b[i];
      for (int j = 0; j < n; j++) {
        Pe[pos(i) + pos(j) * ext] = P[i + j * n];
        Ne[pos(i) + pos(j) * ext] = N[i + j * n];
      }
    }
    const std::vector<double> xe0 = xe, Pe0 = Pe;
    ASSERT_EQ(run(GetParam(), w, x.data(), P.data(), N.data(), b.data(), n, mask.data()), 0) << trial;
    ASSERT_EQ(run(GetParam(), w, xe.data(), Pe.data(), Ne.data(), be.data(), ext, maske.data()), 0) << trial;
    for (int i = 0; i < ext; i++) {
      const bool ai = maske[i] != 0;
      const int ci = ai ? (i < at ? i : i - gap) : -1;
      EXPECT_EQ(memcmp(&xe[i], ai ? &x[ci] : &xe0[i], sizeof(double)), 0) << trial << " x" << i;
      for (int j = 0; j < ext; j++) {
        const bool aj = maske[j] != 0;
        const double *want = ai && aj ? &P[ci + (j < at ? j : j - gap) * n] : &Pe0[i + j * ext];
        EXPECT_EQ(memcmp(&Pe[i + j * ext], want, sizeof(double)), 0) << trial << " P" << i << "," << j;
      }
    }
  }
}

// A prior of a leading block and a diagonal (the time-differenced filter's, once its position
// and held states were reset) gives in the fast form bit for bit what the allocating form gives,
// which inverts every prior by the general path; also where the general path must decide (a
// diagonal value not greater than 0 or not finite, a leading block too small, too wide or the
// whole matrix) and for leading blocks that are themselves made of smaller blocks.
TEST(Kalman, LeadingBlockAndDiagonalPriorsGiveTheGeneralResult) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *what;
    int n, s;             // order and leading block (1: none)
    double odd, even;     // scales of the diagonal values after the block, alternating
    int special;          // 0 none, 1 value `odd` at state n - 1 only, 2 leading block split,
                          // 3 -0 outside the blocks, 4 inactive states, 5 leading block NaN,
                          // 6 leading block not positive definite, 7 prior state not zero
  };
  const Case cases[] = {
      {"filter shape: 3 positions, held and float ambiguities", 28, 3, 1e-9, 900.0, 0},
      {"prior state not zero", 28, 3, 1e-9, 900.0, 7},
      {"diagonal only", 28, 1, 1e-9, 9e4, 0},
      {"smallest order with a block", 4, 3, 1.0, 2.0, 0},
      {"block is the whole matrix", 3, 3, 1.0, 1.0, 0},
      {"order 3, diagonal", 3, 1, 5.0, 7.0, 0},
      {"two-element block (general path)", 30, 2, 1e-9, 900.0, 0},
      {"block of 4", 30, 4, 0.125, 0.5, 0},
      {"block of 5", 31, 5, 1e-8, 1.0, 0},
      {"block of 16", 30, 16, 1e-9, 900.0, 0},
      {"block of 17", 31, 17, 1e-9, 900.0, 0},
      {"block of 24", 40, 24, 1e-9, 900.0, 0},
      {"block of 25 (general path)", 40, 25, 1e-9, 900.0, 0},
      {"largest order", 40, 3, 1e-9, 900.0, 0},
      {"leading block split into smaller blocks", 30, 9, 1e-9, 900.0, 2},
      {"negative zeros outside the blocks", 29, 3, 1e-9, 900.0, 3},
      {"inactive states among them", 33, 3, 1e-9, 900.0, 4},
      {"huge and tiny variances", 28, 3, 1e300, 1e-300, 0},
      {"smallest subnormal variance (inverse overflows)", 28, 3, 900.0, 900.0, 1},
      {"zero variance", 28, 3, 0.0, 900.0, 1},
      {"negative variance", 28, 3, -1.0, 900.0, 1},
      {"NaN variance", 28, 3, kNan, 900.0, 1},
      {"infinite variance", 28, 3, kInf, 900.0, 1},
      {"NaN in the leading block", 28, 3, 1e-9, 900.0, 5},
      {"leading block not positive definite", 28, 3, 1e-9, 900.0, 6},
  };
  std::mt19937 rng(73);
  Works w;
  for (const Case &c : cases) {
    const int n = c.n;
    std::vector<double> P(n * n, 0.0);
    if (c.special == 3)
      for (double &e : P) e = -0.0;
    // The leading block: a random positive-definite block (or its split form), zeros elsewhere.
    const std::vector<double> A = random_spd(c.s, rng, 30.0);
    for (int i = 0; i < c.s; i++)
      for (int j = 0; j < c.s; j++) {
        const bool split_out = c.special == 2 && ((i < 4) != (j < 4) || (i < 4 && i != j && i + j != 1));
        P[i + j * n] = split_out ? 0.0 : A[i + j * c.s];
      }
    if (c.special == 5) P[1 + 2 * n] = P[2 + 1 * n] = kNan;
    if (c.special == 6) P[0 + 1 * n] = P[1 + 0 * n] = 1e3 * (P[0] + P[1 + n]);
    // (Scaled by random factors, so that 1/d and (1/sqrt(d))^2 differ in many of them.)
    for (int i = c.s; i < n; i++)
      P[i + i * n] = (c.special == 1 ? 900.0 : (i % 2 ? c.odd : c.even)) *
                     std::uniform_real_distribution<double>(1.0, 3.0)(rng);
    if (c.special == 1) P[(n - 1) * (n + 1)] = c.odd == 900.0 ? 4.9406564584124654e-324 : c.odd;
    // Normal equations of phase rows: each touches the leading states and one state of its own.
    std::vector<double> N(n * n, 0.0), b(n, 0.0);
    const int lead = c.s < 3 ? 3 : c.s > 3 ? 3 : c.s;
    for (int a = lead; a < n; a++) {
      double h[3];
      for (double &e : h) e = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
      const double wgt = 1.0 / 0.003, v = std::uniform_real_distribution<double>(-0.05, 0.05)(rng);
      for (int i = 0; i < lead; i++) {
        b[i] += h[i] * wgt * v;
        for (int j = 0; j < lead; j++) N[i + j * n] += h[i] * wgt * h[j];
        N[i + a * n] += h[i] * wgt * 0.19;
        N[a + i * n] += 0.19 * wgt * h[i];
      }
      b[a] += 0.19 * wgt * v;
      N[a + a * n] += 0.19 * wgt * 0.19;
    }
    std::vector<double> x(n, 0.0);
    if (c.special == 7) x = random_vector(n, rng, -2.0, 2.0);
    std::vector<char> mask(n, 1);
    if (c.special == 4) mask[4] = mask[11] = mask[n - 2] = 0;
    std::vector<double> xf = x, Pf = P, xa = x, Pa = P;
    std::vector<char> mf = mask, ma = mask;
    const int rf = run(Form::fast, w, xf.data(), Pf.data(), N.data(), b.data(), n, mf.data());
    const int ra = run(Form::allocating, w, xa.data(), Pa.data(), N.data(), b.data(), n, ma.data());
    EXPECT_EQ(rf, ra) << c.what;
    EXPECT_EQ(memcmp(xf.data(), xa.data(), sizeof(double) * n), 0) << c.what;
    EXPECT_EQ(memcmp(Pf.data(), Pa.data(), sizeof(double) * n * n), 0) << c.what;
    // The cases meant to succeed do, with positive variances of the active states.
    if (c.special == 0 || (c.special >= 2 && c.special <= 4) || c.special == 7) {
      EXPECT_EQ(rf, 0) << c.what;
      for (int i = 0; i < n; i++) {
        if (!mask[i]) continue;
        EXPECT_GT(Pf[i + i * n], 0.0) << c.what << " " << i;
      }
    }
  }
}

// The normal equations of a design whose states are all active are bit for bit those of the
// same states beside inactive ones (whose rows must not be read, whose elements stay as they
// were), with a full and with a block-diagonal weight, sparse and dense designs.
TEST(Kalman, NormalsOfAllActiveStatesEqualTheSameStatesBesideInactiveOnes) {
  std::mt19937 rng(53);
  for (int trial = 0; trial < 16; trial++) {
    const int n = 1 + trial * 2, m = 1 + (trial * 5) % 17, gap = trial % 3 + 1, ext = n + gap,
              at = (trial * 7) % (n + 1);
    const bool blocks = trial % 2 == 1, sparse_design = trial % 4 >= 2;
    std::vector<double> H = random_vector(n * m, rng), l = random_vector(m, rng), W = random_spd(m, rng, 0.2);
    if (sparse_design)
      for (int e = 0; e < n * m; e++)
        if (e % 3 != 0) H[e] = 0.0;
    if (blocks)  // two diagonal blocks: the weight of block-wise independent rows
      for (int i = 0; i < m; i++)
        for (int j = 0; j < m; j++)
          if ((i < m / 2) != (j < m / 2)) W[i + j * m] = 0.0;
    auto pos = [&](int i) { return i < at ? i : i + gap; };
    std::vector<double> He = random_vector(ext * m, rng);
    std::vector<char> mask(n, 1), maske(ext, 0);
    for (int i = 0; i < n; i++) {
      maske[pos(i)] = 1;
      for (int j = 0; j < m; j++) He[pos(i) + j * ext] = H[i + j * n];
    }
    std::vector<double> N(n * n, 7.0), b(n, 7.0), Ne = random_vector(ext * ext, rng), be = random_vector(ext, rng);
    const std::vector<double> Ne0 = Ne, be0 = be;
    ASSERT_EQ(ata(N.data(), b.data(), H.data(), l.data(), W.data(), n, m, mask.data()), 1);
    ASSERT_EQ(ata(Ne.data(), be.data(), He.data(), l.data(), W.data(), ext, m, maske.data()), 1);
    // Independent truth for the values: b = H W l and N = H W H' written out.
    for (int i = 0; i < n; i++) {
      double bi = 0.0;
      for (int x = 0; x < m; x++)
        for (int y = 0; y < m; y++) bi += H[i + x * n] * W[x + y * m] * l[y];
      EXPECT_PRED3(close_rel, b[i], bi, 1e-12) << trial << " b" << i;
      for (int j = 0; j < n; j++) {
        double nij = 0.0;
        for (int x = 0; x < m; x++)
          for (int y = 0; y < m; y++) nij += H[i + x * n] * W[x + y * m] * H[j + y * n];
        EXPECT_PRED3(close_rel, N[i + j * n], nij, 1e-12) << trial << " N" << i << "," << j;
      }
    }
    for (int i = 0; i < ext; i++) {
      const int ci = maske[i] ? (i < at ? i : i - gap) : -1;
      EXPECT_EQ(memcmp(&be[i], ci >= 0 ? &b[ci] : &be0[i], sizeof(double)), 0) << trial << " b" << i;
      for (int j = 0; j < ext; j++) {
        const int cj = maske[j] ? (j < at ? j : j - gap) : -1;
        const double *want = ci >= 0 && cj >= 0 ? &N[ci + cj * n] : &Ne0[i + j * ext];
        EXPECT_EQ(memcmp(&Ne[i + j * ext], want, sizeof(double)), 0) << trial << " N" << i << "," << j;
      }
    }
  }
}

// A prior covariance with a zero variance, or no active state: 1 and nothing written.
TEST_P(EveryForm, RefusalsLeaveEverythingUnchanged) {
  Works w;
  double x[2] = {1, 2}, P[4] = {0, 0, 0, 1};
  const double N[4] = {1, 0, 0, 1}, b[2] = {1, 1};
  char mask[2] = {1, 1};
  EXPECT_EQ(run(GetParam(), w, x, P, N, b, 2, mask), 1);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(P[0], 0.0);
  EXPECT_EQ(P[3], 1.0);

  // Combined matrix not positive definite.
  double P2[4] = {1, 0, 0, 1};
  const double Nneg[4] = {-2, 0, 0, 0};
  EXPECT_EQ(run(GetParam(), w, x, P2, Nneg, b, 2, mask), 1);
  EXPECT_EQ(P2[0], 1.0);
  EXPECT_EQ(x[0], 1.0);

  char none[2] = {0, 0};
  memset(w.fast.get(), 0xAB, sizeof(FilterLsqWork));
  EXPECT_EQ(run(GetParam(), w, x, P2, N, b, 2, none), 1);
  EXPECT_EQ(reinterpret_cast<const unsigned char *>(w.fast.get())[100], 0xAB);  // not touched
  EXPECT_EQ(run(GetParam(), w, x, P2, N, b, 0, mask), 1);
}

// Sparse masks: only active rows/columns are read, inactive ones keep their values.
TEST(Kalman, InactiveStatesKeepTheirValues) {
  Works w;
  const int n = 5;
  double x[n] = {1, 2, 3, 4, 5};
  double P[n * n];
  for (int i = 0; i < n * n; i++) P[i] = (i % (n + 1) == 0) ? 2.0 : 0.1;
  double N[n * n], b[n];
  for (int i = 0; i < n * n; i++) N[i] = (i % (n + 1) == 0) ? 1.0 : 0.0;
  for (int i = 0; i < n; i++) b[i] = 1.0;
  N[1 + 1 * n] = NAN;  // inactive element, must not be read
  b[1] = NAN;
  char mask[n] = {1, 0, 1, 0, 1};
  double Pk[n * n];
  memcpy(Pk, P, sizeof(P));
  ASSERT_EQ(filter_lsq(x, P, N, b, n, mask, 0), 0);
  EXPECT_EQ(x[1], 2.0);
  EXPECT_EQ(x[3], 4.0);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(P[1 + i * n], Pk[1 + i * n]);
    EXPECT_EQ(P[i + 3 * n], Pk[i + 3 * n]);
  }
}

// Beyond the capacity: the first 40 flagged states are updated, later ones dropped from the
// mask with one INFO line each (curk 41..45) and counted; a channel at WARN shows none of them.
TEST(Kalman, CapacityDropsAreLoggedAndCounted) {
  LogCapture log;
  Works w;
  const int n = 50;
  std::vector<double> x(n, 1.0), P(n * n, 0.0), N(n * n, 0.0), b(n, 0.75);
  for (int i = 0; i < n; i++) {
    P[i + i * n] = 4.0;
    N[i + i * n] = 0.25;
  }
  std::vector<char> mask(n, 0);
  for (int i = 0; i < 45; i++) mask[i] = 1;
  const uint64_t before = orbilink::detail::filter_lsq_dropped_states();
  ASSERT_EQ(filter_lsq_fast(w.fast.get(), nullptr, nullptr, x.data(), P.data(), N.data(), b.data(), n,
                            mask.data(), 2),
            0);
  EXPECT_EQ(orbilink::detail::filter_lsq_dropped_states() - before, 5u);
  for (int i = 0; i < 40; i++) {
    EXPECT_DOUBLE_EQ(x[i], 2.0);
    EXPECT_EQ(mask[i], 1);
  }
  for (int i = 40; i < 45; i++) {
    EXPECT_EQ(x[i], 1.0);
    EXPECT_EQ(mask[i], 0);
  }
  ASSERT_EQ(g_lines.size(), 5u);
  for (int c = 0; c < 5; c++) {
    EXPECT_THAT(g_lines[c], ::testing::EndsWith("INFO[filter_lsq_fast] filter_lsq_fast,id=2,out info,maxk=40,curk=" +
                                                std::to_string(41 + c) + "\r\n"));
  }
  g_lines.clear();
  nvxlib_log_set_level(1, 3);
  for (int i = 0; i < 45; i++) mask[i] = 1;
  filter_lsq_fast(w.fast.get(), nullptr, nullptr, x.data(), P.data(), N.data(), b.data(), n, mask.data(), 2);
  EXPECT_TRUE(g_lines.empty());
}

TEST(Kalman, NullWorkRecordIsRefused) {
  double x = 1, P = 4;
  const double N = 0.25, b = 0.75;
  char mask = 1;
  EXPECT_EQ(filter_lsq_FUSIONFTR(nullptr, nullptr, nullptr, &x, &P, &N, &b, 1, &mask, 0), 1);
  EXPECT_EQ(filter_lsq_fast(nullptr, nullptr, nullptr, &x, &P, &N, &b, 1, &mask, 0), 1);
  EXPECT_EQ(x, 1.0);
}

TEST(Kalman, AllocatingFormWithoutStatesPrintsItsMessage) {
  double x = 1, P = 4;
  const double N = 0.25, b = 0.75;
  char mask = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(filter_lsq(&x, &P, &N, &b, 0, &mask, 3), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "memory allocation error in filter_lsq,id=3,size=0\n");
}

// ata overwrites the active elements (not accumulating) and leaves the others alone.
TEST(Kalman, NormalEquationsOfActiveStates) {
  const int n = 3, m = 2;
  // Measurements: y0 = s0 + s2, y1 = 2 s2, weights 1 and 4.
  const double H[n * m] = {1, 0, 1, 0, 0, 2};
  const double Wt[m * m] = {1, 0, 0, 4};
  const double l[m] = {3, 4};
  double N[n * n], b[n];
  for (double &e : N) e = 9.0;
  for (double &e : b) e = 9.0;
  const char mask[n] = {1, 0, 1};
  EXPECT_EQ(ata(N, b, H, l, Wt, n, m, mask), 1);
  EXPECT_EQ(N[0], 1.0);
  EXPECT_EQ(N[0 + 2 * n], 1.0);
  EXPECT_EQ(N[2 + 2 * n], 17.0);
  EXPECT_EQ(b[0], 3.0);
  EXPECT_EQ(b[2], 3.0 + 32.0);
  EXPECT_EQ(N[1 + 1 * n], 9.0);
  EXPECT_EQ(b[1], 9.0);
  const char none[n] = {0, 0, 0};
  double N2[n * n] = {5}, b2[n] = {5};
  EXPECT_EQ(ata(N2, b2, H, l, Wt, n, m, none), 1);
  EXPECT_EQ(N2[0], 5.0);
  EXPECT_EQ(b2[0], 5.0);
}

// The products of the normal equations from the design's non-zero elements against the plain
// sums (every term, in order of the inner index, from zero) and against the general products, bit
// for bit: designs of position columns plus one ambiguity per row, dense and empty ones, signed
// zeros, block-diagonal and dense weights, zero runs of the weights of every length, and small
// integers whose sums cancel to exact zeros in both products; block-diagonal weights also with
// their blocks given.
TEST(Kalman, SparseNormalProductsEqualPlainSums) {
  struct Case {
    const char *name;
    int k, m, block;     // states, rows, weight block size (0: dense weights)
    double density;      // share of non-zero design elements beyond the position columns
    bool negative_zero;  // the zero elements of the design stored as -0
    bool negative_zero_weights;  // and those of the weights
    bool integers;       // values from {-2, -1, 1, 2}: many sums cancel exactly
  };
  const Case cases[] = {
      {"one state one row", 1, 1, 1, 0.0, false, false, false},
      {"position and ambiguities, blocks of 6", 42, 40, 6, 0.0, false, false, false},
      {"position and ambiguities, dense weights", 42, 40, 0, 0.0, false, false, false},
      {"negative zeros in the design", 30, 24, 8, 0.0, true, false, false},
      {"dense design", 12, 20, 5, 1.0, false, false, false},
      {"half-filled design, one block", 20, 17, 17, 0.5, false, false, false},
      {"more rows than states", 8, 90, 10, 0.2, false, false, false},
      {"negative zeros in the weights, odd blocks", 25, 23, 3, 0.1, false, true, false},
      {"blocks of 1, rows not a multiple of 4", 10, 13, 1, 0.0, true, true, false},
      {"blocks of 7 and a short last block", 44, 45, 7, 0.05, false, false, false},
      {"integers cancelling, blocks of 5", 16, 30, 5, 0.3, false, false, true},
      {"integers cancelling, dense", 9, 12, 0, 0.6, true, true, true},
      {"states across several row-mask words", 200, 60, 6, 0.02, false, false, false},
      {"states up to the row index, dense weights", 256, 9, 0, 0.01, true, false, false},
  };
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-2.0, 2.0), pick(0.0, 1.0);
  std::uniform_int_distribution<int> small(0, 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int k = c.k, m = c.m;
    const double one_of[4] = {-2.0, -1.0, 1.0, 2.0};
    auto value = [&] { return c.integers ? one_of[small(gen)] : u(gen); };
    std::vector<double> H(static_cast<size_t>(k) * m, c.negative_zero ? -0.0 : 0.0),
        W(static_cast<size_t>(m) * m, c.negative_zero_weights ? -0.0 : 0.0);
    for (int x = 0; x < m; x++) {
      for (int r = 0; r < k; r++) {
        const bool position = r < 3, ambiguity = r == 3 + x % std::max(k - 3, 1);
        if (position || ambiguity || pick(gen) < c.density) H[r + static_cast<size_t>(x) * k] = value();
      }
    }
    for (int j = 0; j < m; j++)
      for (int x = 0; x < m; x++) {
        const bool same = c.block == 0 || x / c.block == j / c.block;
        if (!same) continue;
        if (c.integers) W[x + static_cast<size_t>(j) * m] = x == j ? 4.0 : value();
        else W[x + static_cast<size_t>(j) * m] = x == j ? 2.0 + u(gen) : 0.3 * u(gen);
      }
    std::vector<double> B0(static_cast<size_t>(k) * m), N0(static_cast<size_t>(k) * k);
    for (int j = 0; j < m; j++)
      for (int r = 0; r < k; r++) {
        double s = 0.0;
        for (int x = 0; x < m; x++) s += W[x + static_cast<size_t>(j) * m] * H[r + static_cast<size_t>(x) * k];
        B0[r + static_cast<size_t>(j) * k] = s;
      }
    for (int cc = 0; cc < k; cc++)
      for (int r = 0; r < k; r++) {
        double s = 0.0;
        for (int x = 0; x < m; x++) s += H[cc + static_cast<size_t>(x) * k] * B0[r + static_cast<size_t>(x) * k];
        N0[r + static_cast<size_t>(cc) * k] = s;
      }
    if (c.integers) {
      // The case is meant to hold sums of non-zero terms that cancel to an exact zero.
      int cancelled = 0;
      for (int j = 0; j < m; j++)
        for (int r = 0; r < k; r++) {
          bool term = false;
          for (int x = 0; x < m; x++)
            term = term || (W[x + static_cast<size_t>(j) * m] != 0.0 && H[r + static_cast<size_t>(x) * k] != 0.0);
          cancelled += term && B0[r + static_cast<size_t>(j) * k] == 0.0;
        }
      EXPECT_GT(cancelled, 0);
    }
    std::vector<double> B(B0.size(), 7.0), N(N0.size(), 7.0), Bg(B0.size()), Ng(N0.size());
    std::vector<int> work(orbilink::detail::sparse_products_work_bytes(k, m) / sizeof(int) + 1);
    ASSERT_TRUE(orbilink::detail::sparse_weighted_products(k, m, H.data(), W.data(), B.data(), N.data(), work.data()));
    matmul("NN", k, m, m, 1.0, H.data(), W.data(), 0.0, Bg.data());
    matmul("NT", k, k, m, 1.0, Bg.data(), H.data(), 0.0, Ng.data());
    EXPECT_EQ(memcmp(B.data(), B0.data(), sizeof(double) * B0.size()), 0);
    EXPECT_EQ(memcmp(N.data(), N0.data(), sizeof(double) * N0.size()), 0);
    EXPECT_EQ(memcmp(B.data(), Bg.data(), sizeof(double) * B0.size()), 0);
    EXPECT_EQ(memcmp(N.data(), Ng.data(), sizeof(double) * N0.size()), 0);
    // With upper: N0's bits on and above the diagonal, +0 below it (N poisoned beforehand).
    auto upper_of_N0 = [&](const std::vector<double> &Nu) {
      int wrong = 0;
      for (int cc = 0; cc < k; cc++)
        for (int r = 0; r < k; r++) {
          const double want = r <= cc ? N0[r + static_cast<size_t>(cc) * k] : 0.0;
          wrong += memcmp(&Nu[r + static_cast<size_t>(cc) * k], &want, sizeof want) != 0;
        }
      return wrong;
    };
    {
      std::vector<double> Bu(B0.size(), 7.0), Nu(N0.size(), NAN);
      ASSERT_TRUE(orbilink::detail::sparse_weighted_products(k, m, H.data(), W.data(), Bu.data(), Nu.data(),
                                                             work.data(), nullptr, nullptr, false, nullptr, nullptr,
                                                             true));
      EXPECT_EQ(memcmp(Bu.data(), B0.data(), sizeof(double) * B0.size()), 0);
      EXPECT_EQ(upper_of_N0(Nu), 0);
    }
    {
      // The design as the active rows of a wider one (every third state inactive, filled with
      // values that must not be read): copied and its pattern found in one pass.
      const int n = k + (k + 1) / 2;
      std::vector<int> ix;
      for (int i = 0; static_cast<int>(ix.size()) < k; i++)
        if (i % 3 != 1) ix.push_back(i);
      std::vector<double> Hf(static_cast<size_t>(n) * m, NAN), Hc(H.size(), 7.0), Bp(B0.size(), 7.0),
          Np(N0.size(), 7.0);
      for (int x = 0; x < m; x++)
        for (int a = 0; a < k; a++) Hf[ix[a] + static_cast<size_t>(x) * n] = H[a + static_cast<size_t>(x) * k];
      ASSERT_TRUE(orbilink::detail::gather_design_pattern(k, m, Hf.data(), n, ix.data(), Hc.data(), work.data()));
      EXPECT_EQ(memcmp(Hc.data(), H.data(), sizeof(double) * H.size()), 0);
      ASSERT_TRUE(orbilink::detail::sparse_weighted_products(k, m, Hc.data(), W.data(), Bp.data(), Np.data(),
                                                             work.data(), nullptr, nullptr, true));
      EXPECT_EQ(memcmp(Bp.data(), B0.data(), sizeof(double) * B0.size()), 0);
      EXPECT_EQ(memcmp(Np.data(), N0.data(), sizeof(double) * N0.size()), 0);
    }
    // b = B l written out: the plain sum over the columns with l[x] != 0, in order, from zero;
    // l holds zeros of both signs.
    std::vector<double> l(m), b0(k);
    for (int x = 0; x < m; x++) l[x] = x % 5 == 2 ? (x % 2 ? -0.0 : 0.0) : value();
    for (int r = 0; r < k; r++) {
      double s = 0.0;
      for (int x = 0; x < m; x++)
        if (l[x] != 0.0) s += l[x] * B0[r + static_cast<size_t>(x) * k];
      b0[r] = s;
    }
    {
      std::vector<double> Bl(B0.size(), 7.0), Nl(N0.size(), 7.0), bl(k, 7.0);
      ASSERT_TRUE(orbilink::detail::sparse_weighted_products(k, m, H.data(), W.data(), Bl.data(), Nl.data(),
                                                             work.data(), nullptr, nullptr, false, l.data(), bl.data()));
      EXPECT_EQ(memcmp(Bl.data(), B0.data(), sizeof(double) * B0.size()), 0);
      EXPECT_EQ(memcmp(Nl.data(), N0.data(), sizeof(double) * N0.size()), 0);
      EXPECT_EQ(memcmp(bl.data(), b0.data(), sizeof(double) * b0.size()), 0);
    }
    if (c.block == 0) continue;
    // With the weight blocks given, and with pairs of them given as one wider block; with l and b
    // as well, B is formed only where it can hold non-zeros (the rest poisoned beforehand, with
    // values and with not-a-numbers, and never read), and b = B l the same; with an l that is not
    // finite, B is formed whole.
    for (int span : {1, 2}) {
      SCOPED_TRACE(span);
      std::vector<int> lo(m), hi(m);
      for (int j = 0; j < m; j++) {
        lo[j] = j / (span * c.block) * span * c.block;
        hi[j] = std::min(m, lo[j] + span * c.block);
      }
      std::vector<double> Bb(B0.size(), 7.0), Nb(N0.size(), 7.0);
      ASSERT_TRUE(orbilink::detail::sparse_weighted_products(k, m, H.data(), W.data(), Bb.data(), Nb.data(),
                                                             work.data(), lo.data(), hi.data()));
      EXPECT_EQ(memcmp(Bb.data(), B0.data(), sizeof(double) * B0.size()), 0);
      EXPECT_EQ(memcmp(Nb.data(), N0.data(), sizeof(double) * N0.size()), 0);
      for (double poison : {7.0, -1e300, static_cast<double>(NAN)}) {
        SCOPED_TRACE(poison);
        std::vector<double> Bl(B0.size(), poison), Nl(N0.size(), poison), bl(k, poison);
        ASSERT_TRUE(orbilink::detail::sparse_weighted_products(k, m, H.data(), W.data(), Bl.data(), Nl.data(),
                                                               work.data(), lo.data(), hi.data(), false, l.data(),
                                                               bl.data()));
        EXPECT_EQ(memcmp(Nl.data(), N0.data(), sizeof(double) * N0.size()), 0);
        EXPECT_EQ(memcmp(bl.data(), b0.data(), sizeof(double) * b0.size()), 0);
        std::vector<double> Bu(B0.size(), poison), Nu(N0.size(), poison), bu(k, poison);
        ASSERT_TRUE(orbilink::detail::sparse_weighted_products(k, m, H.data(), W.data(), Bu.data(), Nu.data(),
                                                               work.data(), lo.data(), hi.data(), false, l.data(),
                                                               bu.data(), true));
        EXPECT_EQ(upper_of_N0(Nu), 0);
        EXPECT_EQ(memcmp(bu.data(), b0.data(), sizeof(double) * b0.size()), 0);
      }
      std::vector<double> li = l, bi0(k), Bi(B0.size(), 7.0), Ni(N0.size(), 7.0), bi(k, 7.0);
      li[m / 2] = INFINITY;
      matmul("NN", k, 1, m, 1.0, B0.data(), li.data(), 0.0, bi0.data());
      ASSERT_TRUE(orbilink::detail::sparse_weighted_products(k, m, H.data(), W.data(), Bi.data(), Ni.data(),
                                                             work.data(), lo.data(), hi.data(), false, li.data(),
                                                             bi.data()));
      EXPECT_EQ(memcmp(Bi.data(), B0.data(), sizeof(double) * B0.size()), 0);
      EXPECT_EQ(memcmp(bi.data(), bi0.data(), sizeof(double) * bi0.size()), 0);
    }
  }
}

// Values the sparse products cannot stand for, and a depth beyond one slice of the blocked
// product, are left to the general products: N is not written.
TEST(Kalman, SparseNormalProductsRefuse) {
  struct Case {
    const char *name;
    int k, m;
    double h, w;  // the first design and weight elements
  };
  const Case cases[] = {
      {"not-a-number in the design", 3, 4, NAN, 1.0},
      {"infinite weight", 3, 4, 1.0, INFINITY},
      {"rows beyond one slice", 3, 257, 1.0, 1.0},
      {"states beyond the row index", 257, 4, 1.0, 1.0},
      {"no rows", 3, 0, 1.0, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int k = c.k, m = c.m, mm = std::max(m, 1);
    std::vector<double> H(static_cast<size_t>(k) * mm, 0.5), W(static_cast<size_t>(mm) * mm, 0.0);
    H[0] = c.h;
    W[0] = c.w;
    std::vector<double> B(H.size(), 7.0), N(static_cast<size_t>(k) * k, 7.0);
    std::vector<int> work(orbilink::detail::sparse_products_work_bytes(k, mm) / sizeof(int) + 1);
    EXPECT_FALSE(orbilink::detail::sparse_weighted_products(k, m, H.data(), W.data(), B.data(), N.data(), work.data()));
    for (double e : N) EXPECT_EQ(e, 7.0);
    // Gathered from a wider design (the active rows in reverse), the copy is whole all the same.
    if (m < 1) continue;
    const int n = k + 2;
    std::vector<int> ix(k);
    for (int a = 0; a < k; a++) ix[a] = n - 1 - a;
    std::vector<double> Hf(static_cast<size_t>(n) * m, 0.25), Hc(H.size(), 7.0);
    for (int x = 0; x < m; x++)
      for (int a = 0; a < k; a++) Hf[ix[a] + static_cast<size_t>(x) * n] = H[a + static_cast<size_t>(x) * k];
    EXPECT_EQ(orbilink::detail::gather_design_pattern(k, m, Hf.data(), n, ix.data(), Hc.data(), work.data()),
              std::isfinite(c.h) && k <= 256 && m <= 256);
    EXPECT_EQ(memcmp(Hc.data(), H.data(), sizeof(double) * H.size()), 0);
  }
}

// The normal equations with the design's supports given, and in the compact form, against the
// products searched for over every row and written at the active rows and columns, bit for bit:
// supports that list zero values (+0 and -0) beside the non-zero ones, inactive states inside the
// supports, every state active, block-diagonal weights with their bounds, and values that are not
// finite in the design or the weights (the general products then read the whole design).
TEST(Kalman, SupportsAndCompactFormGiveTheSameNormals) {
  struct Case {
    const char *name;
    int n, m, block;    // states, rows, weight block size (0: dense weights)
    double active;      // share of active states beyond the position
    double extra;       // share of zero elements listed in a support all the same
    bool negative_zero;  // listed zeros stored as -0
    int bad;            // 0 none, 1 NaN in the design, 2 infinite weight
  };
  const Case cases[] = {
      {"position and ambiguities, blocks of 5", 40, 30, 5, 0.7, 0.0, false, 0},
      {"listed zeros, inactive states listed", 40, 30, 5, 0.5, 0.1, true, 0},
      {"every state active", 25, 20, 4, 1.0, 0.05, false, 0},
      {"every state active, dense weights", 18, 12, 0, 1.0, 0.2, true, 0},
      {"one row", 6, 1, 1, 0.8, 0.0, false, 0},
      {"not-a-number in the design", 30, 16, 4, 0.6, 0.1, false, 1},
      {"infinite weight", 30, 16, 4, 0.6, 0.1, false, 2},
      {"infinite weight, every state active", 12, 9, 3, 1.0, 0.0, false, 2},
      {"wide state list", 250, 40, 8, 0.4, 0.01, true, 0},
  };
  std::mt19937_64 gen(23);
  std::uniform_real_distribution<double> u(-2.0, 2.0), pick(0.0, 1.0);
  constexpr int kWidth = 12;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.n, m = c.m;
    std::vector<char> mask(n, 0);
    for (int i = 0; i < n; i++) mask[i] = i < 3 || pick(gen) < c.active ? static_cast<char>(1 + i % 2) : 0;
    // Each row: the position, one ambiguity and now and then another state; the support lists them
    // (and some zeros), in increasing order.
    std::vector<double> H(static_cast<size_t>(n) * m, 0.0), W(static_cast<size_t>(m) * m, 0.0), l(m);
    std::vector<uint8_t> count(m), pos(static_cast<size_t>(m) * kWidth);
    for (int x = 0; x < m; x++) {
      std::vector<int> set = {0, 1, 2, 3 + (x * 7) % (n - 3)};
      for (int e = 0; e < 2; e++)
        if (pick(gen) < 0.3) set.push_back(3 + static_cast<int>(pick(gen) * (n - 3)));
      std::vector<int> listed;
      for (int p : set) {
        H[p + static_cast<size_t>(x) * n] = u(gen);
        listed.push_back(p);
      }
      for (int p = 0; p < n && static_cast<int>(listed.size()) < kWidth; p++)
        if (H[p + static_cast<size_t>(x) * n] == 0.0 && pick(gen) < c.extra) {
          H[p + static_cast<size_t>(x) * n] = c.negative_zero ? -0.0 : 0.0;
          listed.push_back(p);
        }
      std::sort(listed.begin(), listed.end());
      listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
      ASSERT_LE(listed.size(), static_cast<size_t>(kWidth));
      count[x] = static_cast<uint8_t>(listed.size());
      for (size_t q = 0; q < listed.size(); q++) pos[x * kWidth + q] = static_cast<uint8_t>(listed[q]);
      l[x] = u(gen);
    }
    std::vector<int> lo(m), hi(m);
    for (int j = 0; j < m; j++) {
      lo[j] = c.block ? j / c.block * c.block : 0;
      hi[j] = c.block ? std::min(m, lo[j] + c.block) : m;
      for (int x = lo[j]; x < hi[j]; x++) W[x + static_cast<size_t>(j) * m] = x == j ? 2.0 + u(gen) : 0.3 * u(gen);
    }
    if (c.bad == 1) H[0 + static_cast<size_t>(m / 2) * n] = NAN;  // at an active state
    if (c.bad == 2) W[lo[m - 1] + static_cast<size_t>(m - 1) * m] = INFINITY;
    const int *wlo = c.block ? lo.data() : nullptr, *whi = c.block ? hi.data() : nullptr;
    auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
      return a.size() == b.size() && memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
    };
    // A call on other values of the same sizes first, so that work areas reused from it hold values
    // that must not be read.
    auto other_values = [&] {
      std::vector<double> H3 = H, N3(static_cast<size_t>(n) * n), b3(n);
      for (double &h : H3) h = h * 3.0 + 1.0;
      orbilink::detail::normal_equations(N3.data(), b3.data(), H3.data(), l.data(), W.data(), n, m, mask.data(),
                                         wlo, whi);
    };
    // The products searched for, written at the active rows and columns of N and b.
    std::vector<double> N0(static_cast<size_t>(n) * n, 7.0), b0(n, 7.0);
    ASSERT_TRUE(orbilink::detail::normal_equations(N0.data(), b0.data(), H.data(), l.data(), W.data(), n, m,
                                                   mask.data(), wlo, whi));
    const orbilink::detail::DesignSupport sup{count.data(), pos.data(), kWidth};
    std::vector<double> N1(N0.size(), 7.0), b1(n, 7.0);
    other_values();
    ASSERT_TRUE(orbilink::detail::normal_equations(N1.data(), b1.data(), H.data(), l.data(), W.data(), n, m,
                                                   mask.data(), wlo, whi, &sup));
    EXPECT_TRUE(same(N1, N0));
    EXPECT_TRUE(same(b1, b0));
    // The compact form holds the same elements at the listed states, with or without supports.
    for (const orbilink::detail::DesignSupport *given : {&sup, static_cast<const orbilink::detail::DesignSupport *>(nullptr)}) {
      std::vector<int> ix(n, -1);
      orbilink::detail::CompactNormals compact{ix.data(), -1};
      std::vector<double> Nc(N0.size(), 7.0), bc(n, 7.0);
      other_values();
      ASSERT_TRUE(orbilink::detail::normal_equations(Nc.data(), bc.data(), H.data(), l.data(), W.data(), n, m,
                                                     mask.data(), wlo, whi, given, &compact));
      const int k = compact.k;
      std::vector<int> want;
      for (int i = 0; i < n; i++)
        if (mask[i]) want.push_back(i);
      ASSERT_EQ(k, static_cast<int>(want.size()));
      EXPECT_TRUE(std::equal(want.begin(), want.end(), ix.begin()));
      std::vector<double> Ng(static_cast<size_t>(k) * k), bg(k), Nk(Ng.size()), bk(k);
      for (int a = 0; a < k; a++) {
        bg[a] = b0[want[a]];
        bk[a] = bc[a];
        for (int d = 0; d < k; d++) {
          Ng[a + static_cast<size_t>(d) * k] = N0[want[a] + static_cast<size_t>(want[d]) * n];
          Nk[a + static_cast<size_t>(d) * k] = Nc[a + static_cast<size_t>(d) * k];
        }
      }
      EXPECT_TRUE(same(Nk, Ng)) << (given ? "with" : "without") << " supports";
      EXPECT_TRUE(same(bk, bg)) << (given ? "with" : "without") << " supports";
    }
  }
}

// With the weight's block bounds given, the normal equations read the weight only within its
// blocks: poisoned values outside them (7, -1e300, NaN) give the bits of the whole weight with
// exact zeros there, read without bounds. Cases: the sparse products, and the general products
// (a not-a-number in the design, an infinite weight within a block), which read a whole weight.
TEST(Kalman, BoundedNormalsReadTheWeightOnlyWithinItsBlocks) {
  struct Case {
    const char *name;
    int n, m, block;
    int bad;  // 0 none, 1 NaN in the design at an active state, 2 infinite weight
    bool compact;
  };
  const Case cases[] = {
      {"sparse products", 30, 24, 4, 0, false},
      {"sparse products, compact", 30, 24, 4, 0, true},
      {"blocks of one", 12, 9, 1, 0, false},
      {"not-a-number in the design", 30, 16, 5, 1, false},
      {"not-a-number in the design, compact", 30, 16, 5, 1, true},
      {"infinite weight", 20, 15, 3, 2, false},
  };
  std::mt19937_64 gen(41);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.n, m = c.m;
    std::vector<char> mask(n, 0);
    for (int i = 0; i < n; i++) mask[i] = i < 3 || i % 3 != 0 ? 1 : 0;
    std::vector<double> H(static_cast<size_t>(n) * m, 0.0), W(static_cast<size_t>(m) * m, 0.0), l(m);
    for (int x = 0; x < m; x++) {
      for (int p : {0, 1, 2, 3 + (x * 5) % (n - 3)}) H[p + static_cast<size_t>(x) * n] = u(gen);
      l[x] = u(gen);
    }
    std::vector<int> lo(m), hi(m);
    for (int j = 0; j < m; j++) {
      lo[j] = j / c.block * c.block;
      hi[j] = std::min(m, lo[j] + c.block);
      for (int x = lo[j]; x < hi[j]; x++) W[x + static_cast<size_t>(j) * m] = x == j ? 2.0 + u(gen) : 0.3 * u(gen);
    }
    if (c.bad == 1) H[1 + static_cast<size_t>(m / 2) * n] = NAN;
    if (c.bad == 2) W[lo[m - 1] + static_cast<size_t>(m - 1) * m] = INFINITY;
    auto run = [&](const std::vector<double> &Wt, const int *wlo, const int *whi, std::vector<double> &N,
                   std::vector<double> &b) {
      N.assign(static_cast<size_t>(n) * n, 7.0);
      b.assign(n, 7.0);
      std::vector<int> ix(n, -1);
      orbilink::detail::CompactNormals cn{ix.data(), -1};
      return orbilink::detail::normal_equations(N.data(), b.data(), H.data(), l.data(), Wt.data(), n, m, mask.data(),
                                                wlo, whi, nullptr, c.compact ? &cn : nullptr);
    };
    std::vector<double> N0, b0;
    ASSERT_TRUE(run(W, nullptr, nullptr, N0, b0));
    for (double poison : {7.0, -1e300, static_cast<double>(NAN)}) {
      SCOPED_TRACE(poison);
      std::vector<double> Wp = W;
      for (int j = 0; j < m; j++)
        for (int x = 0; x < m; x++)
          if (x < lo[j] || x >= hi[j]) Wp[x + static_cast<size_t>(j) * m] = poison;
      std::vector<double> N1, b1;
      ASSERT_TRUE(run(Wp, lo.data(), hi.data(), N1, b1));
      EXPECT_EQ(memcmp(N1.data(), N0.data(), sizeof(double) * N0.size()), 0);
      EXPECT_EQ(memcmp(b1.data(), b0.data(), sizeof(double) * b0.size()), 0);
    }
  }
}

TEST(Kalman, HeightDifference) {
  const double p1[3] = {0.6, 1.2, 300.0}, p2[3] = {0.6, 1.2, 310.0};
  double r1[3], r2[3];
  pos2ecef(p1, r1);
  pos2ecef(p2, r2);
  EXPECT_NEAR(baselinedh_ex(r1, r2), -10.0, 1e-6);
}

}  // namespace
