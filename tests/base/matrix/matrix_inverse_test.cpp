// Inversions checked by identity (A*A^-1 = I through a product written here), the worked
// examples, the failure codes, and the coprocessor exchange over a socket pair.
#include "base/matrix/matinv.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "base/matrix/matrix_lanes.hpp"
#include "tracking_allocator.h"

namespace {

using Vec = std::vector<double>;

// Written by rows for readability: {a, b, c, d} -> [a b; c d], stored column-major.
Vec by_rows(int n, std::initializer_list<double> rows) {
  Vec v(rows);
  Vec c(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) c[i + j * n] = v[i * n + j];
  return c;
}

// Largest |(A*Ainv - I)(i, j)|.
double identity_error(const Vec &A, const Vec &Ainv, int n) {
  double worst = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      long double s = 0;
      for (int x = 0; x < n; ++x) s += static_cast<long double>(A[i + x * n]) * Ainv[x + j * n];
      worst = fmax(worst, fabs(static_cast<double>(s) - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

// Well-conditioned general matrix: random entries plus a dominant diagonal, rows then shuffled
// so that the pivoting has to find them.
Vec general_matrix(std::mt19937_64 &rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec D(n * n);
  for (auto &e : D) e = u(rng);
  for (int i = 0; i < n; ++i) D[i + i * n] += n;
  std::vector<int> perm(n);
  for (int i = 0; i < n; ++i) perm[i] = i;
  std::shuffle(perm.begin(), perm.end(), rng);
  Vec A(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[perm[i] + j * n] = D[i + j * n];
  return A;
}

// Symmetric positive definite: M*M^T/n + I.
Vec spd_matrix(std::mt19937_64 &rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec M(n * n), A(n * n);
  for (auto &e : M) e = u(rng);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int x = 0; x < n; ++x) s += M[i + x * n] * M[j + x * n];
      A[i + j * n] = s / n + (i == j ? 1.0 : 0.0);
    }
  return A;
}

TEST(MatrixInverse, IdentityOnRandomMatricesUpTo160) {
  std::mt19937_64 rng(1216);
  for (int n = 1; n <= 160; n += (n < 12 ? 1 : 13)) {
    Vec A = general_matrix(rng, n);
    Vec inv = A;
    ASSERT_EQ(matinv(inv.data(), n), 0) << n;
    EXPECT_LT(identity_error(A, inv, n), 1e-12) << "matinv " << n;
    Vec inv2 = A;
    ASSERT_EQ(nvxlib_matinv(inv2.data(), n), 0) << n;
    EXPECT_LT(identity_error(A, inv2, n), 1e-12) << "nvxlib_matinv " << n;

    Vec S = spd_matrix(rng, n);
    for (auto f : {matinv_sym, matinv_sym_fast, matinv_sym_PCRAM}) {
      Vec Sinv = S;
      ASSERT_EQ(f(Sinv.data(), n), 0) << n;
      EXPECT_LT(identity_error(S, Sinv, n), 1e-12) << "symmetric " << n;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) ASSERT_EQ(Sinv[i + j * n], Sinv[j + i * n]);
    }
  }
  // Plain random matrices (no dominant diagonal): pivots chosen during the elimination, in the
  // blocked sizes with partial panels too.
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int n : {24, 40, 57, 100}) {
    Vec R(n * n);
    for (auto &e : R) e = u(rng);
    Vec inv = R;
    ASSERT_EQ(matinv(inv.data(), n), 0) << n;
    EXPECT_LT(identity_error(R, inv, n), 1e-9) << "random " << n;
  }
  // The largest size once more, on its own.
  Vec A = general_matrix(rng, 160), inv = A;
  ASSERT_EQ(matinv(inv.data(), 160), 0);
  EXPECT_LT(identity_error(A, inv, 160), 1e-12);
}

TEST(MatrixInverse, WorkedExamples) {
  struct Case {
    Vec a, want;
  } cases[] = {
      {by_rows(2, {2, 0, 0, 4}), by_rows(2, {0.5, 0, 0, 0.25})},
      {by_rows(2, {0, 1, 1, 0}), by_rows(2, {0, 1, 1, 0})},
      // Ties in the scaled pivot go to the later row.
      {by_rows(2, {1, 0, 2, 2}), by_rows(2, {1, 0, -1, 0.5})},
  };
  for (auto &c : cases) {
    Vec a = c.a;
    ASSERT_EQ(matinv(a.data(), 2), 0);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(a[i], c.want[i]) << i;
  }
  Vec s = by_rows(2, {4, 2, 2, 3});
  ASSERT_EQ(matinv_sym_fast(s.data(), 2), 0);
  Vec want = by_rows(2, {0.375, -0.25, -0.25, 0.5});
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s[i], want[i], 1e-15);
  // Only the upper triangle is read.
  Vec u = by_rows(2, {4, 2, 99, 3});
  ASSERT_EQ(matinv_sym(u.data(), 2), 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(u[i], want[i], 1e-15);
}

TEST(MatrixInverse, FailuresLeaveTheMatrixUnchanged) {
  struct Case {
    const char *what;
    Vec a;
  } lu_cases[] = {
      {"zero pivot after elimination", by_rows(2, {1, 2, 2, 4})},
      {"all-zero row", by_rows(2, {1, 2, 0, 0})},
      {"not-a-number column", by_rows(2, {NAN, 1, NAN, 2})},
      {"not-a-number row", by_rows(2, {NAN, NAN, 1, 2})},
  };
  for (auto &c : lu_cases) {
    Vec a = c.a;
    EXPECT_EQ(matinv(a.data(), 2), -1) << c.what;
    EXPECT_EQ(nvxlib_matinv(a.data(), 2), -1) << c.what;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(a[i] == c.a[i] || (isnan(a[i]) && isnan(c.a[i]))) << c.what;
  }
  Vec sym_cases[] = {by_rows(2, {1, 2, 2, 1}), by_rows(2, {0, 0, 0, 1}), by_rows(2, {-1, 0, 0, 1}),
                     by_rows(2, {1, 0, 0, NAN}), by_rows(3, {1, 1, 1, 1, 1, 1, 1, 1, 1})};
  for (auto &c : sym_cases) {
    int n = c.size() == 4 ? 2 : 3;
    for (auto f : {matinv_sym, matinv_sym_fast, matinv_sym_PCRAM}) {
      Vec a = c;
      EXPECT_EQ(f(a.data(), n), 1);
      for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] == c[i] || (isnan(a[i]) && isnan(c[i])));
    }
  }
  double none[1] = {7};
  EXPECT_EQ(matinv(none, 0), 0);
  EXPECT_EQ(matinv_sym(none, 0), 0);
  EXPECT_EQ(nvxlib_matinv(none, 0), 0);
  EXPECT_EQ(none[0], 7.0);
}

TEST(MatrixInverse, SolveBothOrientations) {
  Vec A = by_rows(2, {2, 0, 0, 4});
  double Y[2] = {2, 4}, X[2] = {0, 0};
  EXPECT_EQ(solve("N", A.data(), Y, 2, 1, X), 0);
  EXPECT_DOUBLE_EQ(X[0], 1.0);
  EXPECT_DOUBLE_EQ(X[1], 1.0);
  Vec T = by_rows(2, {1, 1, 0, 1});
  double Y2[2] = {1, 1};
  EXPECT_EQ(solve("T", T.data(), Y2, 2, 1, X), 0);
  EXPECT_DOUBLE_EQ(X[0], 1.0);
  EXPECT_DOUBLE_EQ(X[1], 0.0);
  Vec S = by_rows(2, {1, 2, 2, 4});
  double Xs[2] = {5, 6};
  EXPECT_EQ(solve("N", S.data(), Y, 2, 1, Xs), -1);
  EXPECT_EQ(Xs[0], 5.0);
}

// A coprocessor on the other end of a socket pair: reads the whole matrix, inverts it here and
// replies in two pieces, or misbehaves as told.
enum class Peer { inverts, short_reply };

void coprocessor(int fd, int n, Peer how) {
  Vec a(n * n);
  size_t want = a.size() * sizeof(double), got = 0;
  char *p = reinterpret_cast<char *>(a.data());
  while (got < want) {
    ssize_t r = read(fd, p + got, want - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  matinv(a.data(), n);
  size_t half = want / 2;
  if (write(fd, a.data(), half) != static_cast<ssize_t>(half)) return;
  if (how == Peer::inverts) {
    if (write(fd, p + half, want - half) != static_cast<ssize_t>(want - half)) return;
  }
  shutdown(fd, SHUT_WR);
}

TEST(MatrixInverse, CoprocessorExchangesExactlyTheMatrix) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Vec A = by_rows(3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
  Vec inv = A;
  std::thread peer(coprocessor, sv[1], 3, Peer::inverts);
  EXPECT_EQ(matinv_dsp(inv.data(), 3, sv[0]), 0);
  peer.join();
  EXPECT_LT(identity_error(A, inv, 3), 1e-15);
  close(sv[0]);
  close(sv[1]);
}

TEST(MatrixInverse, CoprocessorShortReplyIsAFailure) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Vec A = by_rows(2, {2, 0, 0, 4});
  Vec a = A;
  std::thread peer(coprocessor, sv[1], 2, Peer::short_reply);
  EXPECT_EQ(matinv_dsp(a.data(), 2, sv[0]), 1);  // half a reply, then end of stream
  peer.join();
  EXPECT_EQ(a, A);
  close(sv[0]);
  close(sv[1]);
}

TEST(MatrixInverse, CoprocessorReadAndWriteReportTheirFailures) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  double buf[4] = {1, 2, 3, 4};
  // A reply that arrives in full, in one piece.
  ASSERT_EQ(write_array(buf, sizeof buf, 0, sv[1]), 0);
  double got[4] = {};
  EXPECT_EQ(read_array(got, 2, sv[0]), 32);
  EXPECT_EQ(got[3], 4.0);
  // Nothing more is read than the matrix holds: the extra bytes stay in the descriptor.
  double extra[5] = {5, 6, 7, 8, 9};
  ASSERT_EQ(write_array(extra, sizeof extra, 0, sv[1]), 0);
  double one[1] = {0};
  EXPECT_EQ(read_array(one, 1, sv[0]), 8);
  EXPECT_EQ(one[0], 5.0);
  close(sv[1]);
  // Bad descriptors: the write and the read fail and say so.
  EXPECT_EQ(write_array(buf, sizeof buf, 0, -1), -1);
  EXPECT_EQ(read_array(got, 2, -1), -1);
  double a[4] = {2, 0, 0, 4};
  EXPECT_EQ(matinv_dsp(a, 2, -1), 1);
  EXPECT_EQ(a[0], 2.0);
  close(sv[0]);
}

}  // namespace

namespace {

// Symmetric positive-definite blocks of the given sizes down the diagonal; the upper triangle
// outside them +0 or -0, the lower one there a not-a-number (never read).
Vec block_matrix(std::mt19937_64 &rng, const std::vector<int> &sizes, double scale) {
  int n = 0;
  for (int b : sizes) n += b;
  std::bernoulli_distribution negative(0.5);
  Vec A(n * n);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) A[r + c * n] = r < c ? (negative(rng) ? -0.0 : 0.0) : NAN;
  int at = 0;
  for (int b : sizes) {
    Vec S = spd_matrix(rng, b);
    for (int c = 0; c < b; ++c)
      for (int r = 0; r < b; ++r) A[at + r + (at + c) * n] = S[r + c * b] * scale;
    at += b;
  }
  return A;
}

}  // namespace

// Block-diagonal matrices (the double-difference weights) go through a form that sums within the
// blocks only; its inverse must be the full inversion's bit for bit, signed zeros included, and
// where a value within a block is not finite the full inversion decides.
TEST(MatrixInverse, DiagonalBlocksInvertBitForBitAsTheFullForm) {
  std::mt19937_64 rng(20261219);
  std::uniform_int_distribution<int> size(1, 9);
  struct Case {
    const char *what;
    std::vector<int> sizes;  // empty: random sizes
    double scale;
  };
  const Case cases[] = {
      {"one block", {7}, 1.0},
      {"ones", {1, 1, 1, 1, 1}, 1.0},
      {"odd starts", {3, 5, 1, 4, 7}, 1.0},
      {"even starts", {2, 4, 6, 2}, 1.0},
      {"random sizes", {}, 1.0},
      {"large values", {}, 1e150},
      {"denormal values", {4, 3, 5}, 1e-310},
  };
  for (const Case &c : cases) {
    for (int round = 0; round < 20; ++round) {
      std::vector<int> sizes = c.sizes;
      if (sizes.empty())
        for (int t = 0, n = 0; t < 8 && n < 50; ++t) sizes.push_back(size(rng)), n += sizes.back();
      Vec A = block_matrix(rng, sizes, c.scale);
      const int n = static_cast<int>(sqrt(static_cast<double>(A.size())));
      Vec full(n * n, 7.0), fast(n * n, 7.0);
      const int rf = orbilink::detail::matinv_sym_full_into(A.data(), full.data(), n);
      const int rb = orbilink::matinv_sym_into(A.data(), fast.data(), n);
      ASSERT_EQ(rb, rf) << c.what;
      EXPECT_EQ(memcmp(full.data(), fast.data(), sizeof(double) * n * n), 0) << c.what << " round " << round;
      // In place as matinv_sym_fast.
      Vec B = A;
      ASSERT_EQ(matinv_sym_fast(B.data(), n), rf) << c.what;
      EXPECT_EQ(memcmp(full.data(), B.data(), sizeof(double) * n * n), 0) << c.what;
      if (c.scale == 1.0 && rf == 0) {
        Vec S = A;  // the symmetric matrix itself for the check
        for (int col = 0; col < n; ++col)
          for (int r = col + 1; r < n; ++r) S[r + col * n] = S[col + r * n];
        EXPECT_LT(identity_error(S, fast, n), 1e-12) << c.what;
      }
    }
  }
  // A not-a-number, an infinity, a block that is not positive definite: the full form's result
  // (or its refusal, the output untouched).
  for (int kind = 0; kind < 3; ++kind) {
    Vec A = block_matrix(rng, {3, 4, 2, 5}, 1.0);
    const int n = 14;
    if (kind == 0) A[3 + 5 * n] = NAN;                // within the second block
    if (kind == 1) A[7 + 8 * n] = INFINITY;           // within the third block
    if (kind == 2) A[9 + 9 * n] = -1.0;               // a negative diagonal value
    Vec full(n * n, 7.0), fast(n * n, 7.0);
    const int rf = orbilink::detail::matinv_sym_full_into(A.data(), full.data(), n);
    EXPECT_EQ(orbilink::matinv_sym_into(A.data(), fast.data(), n), rf) << kind;
    EXPECT_EQ(memcmp(full.data(), fast.data(), sizeof(double) * n * n), 0) << kind;
  }
}

// With the blocks given (as they are, or neighbours merged into wider ones) the in-place
// inversion keeps the full form's bits within the blocks and writes nothing outside them (where
// the full form gives exact zeros), reading
// nothing but the upper triangle within the blocks (from the even row at or above each block's
// start): everything else not-a-number gives the same bits. A value that is not finite, a
// failure or an order of 2 are handed back with the matrix untouched.
TEST(MatrixInverse, GivenBlocksInvertBitForBitAsTheFullForm) {
  std::mt19937_64 rng(20261220);
  std::uniform_int_distribution<int> size(1, 9);
  auto bounds = [](const std::vector<int> &sizes, int merge, std::vector<int> &lo, std::vector<int> &hi) {
    lo.clear();
    hi.clear();
    for (size_t b = 0, at = 0; b < sizes.size(); b += merge) {
      int w = 0;
      for (size_t t = b; t < b + merge && t < sizes.size(); ++t) w += sizes[t];
      for (int i = 0; i < w; ++i) lo.push_back(static_cast<int>(at)), hi.push_back(static_cast<int>(at) + w);
      at += w;
    }
  };
  struct Case {
    const char *what;
    std::vector<int> sizes;  // empty: random sizes
    int merge;               // neighbouring blocks given as one
  };
  const Case cases[] = {
      {"odd starts", {3, 5, 1, 4, 7}, 1}, {"odd starts merged", {3, 5, 1, 4, 7}, 2},
      {"ones", {1, 1, 1, 1, 1, 1}, 1},    {"ones in threes", {1, 1, 1, 1, 1, 1, 1}, 3},
      {"random sizes", {}, 1},            {"random sizes merged", {}, 2},
      {"beyond the stack order", {9, 8, 9, 7}, 1},
  };
  for (const Case &c : cases) {
    for (int round = 0; round < 20; ++round) {
      std::vector<int> sizes = c.sizes;
      if (sizes.empty())
        for (int t = 0, n = 0; t < 8 && n < 50; ++t) sizes.push_back(size(rng)), n += sizes.back();
      Vec A = block_matrix(rng, sizes, 1.0);
      const int n = static_cast<int>(sqrt(static_cast<double>(A.size())));
      std::vector<int> lo, hi;
      bounds(sizes, c.merge, lo, hi);
      Vec full(n * n, 7.0), B = A;
      for (int col = 0; col < n; ++col)
        for (int r = 0; r < n; ++r)
          if (r > col || r < (lo[col] & ~1)) B[r + col * n] = NAN;
      const Vec before = B;
      ASSERT_EQ(orbilink::detail::matinv_sym_full_into(A.data(), full.data(), n), 0) << c.what;
      ASSERT_EQ(orbilink::detail::matinv_sym_blocks_into(B.data(), n, lo.data(), hi.data()), 0) << c.what;
      // Within the blocks the full form's bits; outside them, where the full form gives exact
      // zeros, B keeps what it held (nothing is written there).
      int within_differ = 0, outside_nonzero = 0, outside_written = 0;
      for (int col = 0; col < n; ++col)
        for (int r = 0; r < n; ++r) {
          const size_t e = r + static_cast<size_t>(col) * n;
          if (r >= lo[col] && r < hi[col]) {
            within_differ += memcmp(&full[e], &B[e], sizeof(double)) != 0;
          } else {
            outside_nonzero += full[e] != 0.0 || std::signbit(full[e]);
            outside_written += memcmp(&before[e], &B[e], sizeof(double)) != 0;
          }
        }
      EXPECT_EQ(within_differ, 0) << c.what << " round " << round;
      EXPECT_EQ(outside_nonzero, 0) << c.what;
      EXPECT_EQ(outside_written, 0) << c.what;
    }
  }
  for (int kind = 0; kind < 4; ++kind) {
    const std::vector<int> sizes = kind == 3 ? std::vector<int>{1, 1} : std::vector<int>{3, 4, 2, 5};
    Vec A = block_matrix(rng, sizes, 1.0);
    const int n = kind == 3 ? 2 : 14;
    if (kind == 0) A[3 + 5 * n] = NAN;       // within the second block
    if (kind == 1) A[7 + 8 * n] = INFINITY;  // within the third block
    if (kind == 2) A[9 + 9 * n] = -1.0;      // a negative diagonal value
    std::vector<int> lo, hi;
    bounds(sizes, 1, lo, hi);
    Vec B = A;
    EXPECT_EQ(orbilink::detail::matinv_sym_blocks_into(B.data(), n, lo.data(), hi.data()), 2) << kind;
    EXPECT_EQ(memcmp(A.data(), B.data(), sizeof(double) * n * n), 0) << kind;
  }
}

// Orders up to 24 invert with their work on the stack, larger ones take it from the fast table;
// either way the bits are the full form's and the product with A is the identity.
TEST(MatrixInverse, SmallOrdersTakeNoTableWorkAndKeepTheFullFormsBits) {
  std::mt19937_64 rng(20261220);
  struct Case {
    int n;
    bool table;  // work from the fast table
  };
  const Case cases[] = {{1, false}, {2, false}, {3, false}, {7, false}, {23, false},
                        {24, false}, {25, true},  {40, true}};
  for (const Case &c : cases) {
    const int n = c.n;
    SCOPED_TRACE(testing::Message() << "order " << n);
    Vec S = spd_matrix(rng, n), full(n * n, 7.0), B = S;
    ASSERT_EQ(orbilink::detail::matinv_sym_full_into(S.data(), full.data(), n), 0);
    int requests = 0;
    {
      tracking_allocator::Table<> fast(&nvxlib__allocator_fast);
      ASSERT_EQ(matinv_sym_fast(B.data(), n), 0);
      requests = fast.requests();
      EXPECT_EQ(fast.live(), 0);
    }
    EXPECT_EQ(requests > 0, c.table);
    EXPECT_EQ(memcmp(full.data(), B.data(), sizeof(double) * n * n), 0);
    EXPECT_LT(identity_error(S, B, n), 1e-12);
  }
  // A matrix that is not positive definite is refused on the stack path as well, A untouched.
  Vec N = by_rows(2, {1, 2, 2, 1}), kept = N;
  EXPECT_EQ(matinv_sym_fast(N.data(), 2), 1);
  EXPECT_EQ(N, kept);
}

namespace {

// Two-lane sum of a[i]*b[i] written out: even and odd terms apart, an odd count's last term
// to the even sum, then even + odd.
double two_lane_dot(const double *a, const double *b, int n) {
  double e = 0.0, o = 0.0;
  int i = 0;
  for (; i + 1 < n; i += 2) {
    e = e + a[i] * b[i];
    o = o + a[i + 1] * b[i + 1];
  }
  if (i < n) e += a[i] * b[i];
  return e + o;
}

// The symmetric inversion through U^T*U as it is defined, every sum one two_lane_dot: U row by
// row, V = U^-1 row by row (V(k, m) at W(m, k)), then V*V^T. False where a diagonal value
// is not greater than zero.
bool reference_sym_invert(const Vec &A, Vec &out, int n) {
  Vec W(static_cast<size_t>(n) * n, NAN);
  auto col = [&](int c) { return W.data() + static_cast<size_t>(c) * n; };
  auto dot = [](const double *a, const double *b, int k) { return k > 0 ? two_lane_dot(a, b, k) : 0.0; };
  for (int c = 0; c < n; ++c)
    for (int r = 0; r <= c; ++r) col(c)[r] = A[r + static_cast<size_t>(c) * n];
  for (int i = 0; i < n; ++i) {
    double *ci = col(i);
    if (!(ci[i] > 0.0)) return false;
    const double d = ci[i] - dot(ci, ci, i);
    if (!(d > 0.0)) return false;
    ci[i] = sqrt(d);
    for (int c = i + 1; c < n; ++c) col(c)[i] = (col(c)[i] - dot(col(c), ci, i)) / ci[i];
  }
  for (int k = 0; k < n; ++k) {
    double *ck = col(k);
    if (!(ck[k] > 0.0)) return false;
    ck[k] = 1.0 / ck[k];
    for (int m = k + 1; m < n; ++m) {
      double *cm = col(m);
      if (!(cm[m] > 0.0)) return false;
      const double s = ck[k] * cm[k] + dot(ck + k + 1, cm + k + 1, m - k - 1);
      ck[m] = -s / cm[m];
    }
  }
  for (int m = 0; m < n; ++m)
    for (int l = 0; l <= m; ++l) {
      double s = col(l)[m] * col(m)[m];
      s += dot(col(l) + m + 1, col(m) + m + 1, n - m - 1);
      out[l + static_cast<size_t>(m) * n] = s;
      out[m + static_cast<size_t>(l) * n] = s;
    }
  return true;
}

// The filter's normal matrices: position states coupled to all others (a dense head), the rest
// diagonal, or dense, or in blocks; signed zeros where the structure has none.
Vec arrow_matrix(std::mt19937_64 &rng, int n, int head, bool dense_tail) {
  std::bernoulli_distribution negative(0.5);
  Vec A = spd_matrix(rng, n);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < c; ++r)
      if (r >= head && !dense_tail) A[r + c * n] = negative(rng) ? -0.0 : 0.0;
  for (int c = 0; c < n; ++c) A[c + c * n] += n;
  return A;
}

}  // namespace

// The inversions sum four (or, with the chained sums, two) elements per pass; every element's
// sum must be the one it is by definition, bit for bit, for every order's remainders, the
// filter's structures, scaled values, and where a value is not finite or a diagonal fails.
TEST(MatrixInverse, GroupedSumsKeepTheDefinedSumsBits) {
  std::mt19937_64 rng(20261221);
  struct Case {
    const char *what;
    int kind;  // 0 dense, 1 arrow with a diagonal tail, 2 arrow with a dense tail, 3 blocks,
               // 4 three single states before one block (the filter's covariance), 5 wide blocks
    double scale;
  };
  const Case cases[] = {
      {"dense", 0, 1.0},         {"arrow, diagonal tail", 1, 1.0}, {"arrow, dense tail", 2, 1.0},
      {"blocks", 3, 1.0},        {"large values", 0, 1e150},        {"small values", 2, 1e-150},
      {"denormal blocks", 3, 1e-310}, {"singles, then a block", 4, 1.0},
      {"wide blocks", 5, 1.0},
  };
  std::uniform_int_distribution<int> size(1, 9), wide(13, 24);
  for (const Case &c : cases) {
    for (int n = 1; n <= 45; ++n) {
      SCOPED_TRACE(testing::Message() << c.what << ", order " << n);
      Vec A;
      if (c.kind == 0) A = spd_matrix(rng, n);
      if (c.kind == 1 || c.kind == 2) A = arrow_matrix(rng, n, std::min(n, 3), c.kind == 2);
      if (c.kind == 3) {
        std::vector<int> sizes;
        for (int left = n; left > 0;) sizes.push_back(std::min(left, size(rng))), left -= sizes.back();
        A = block_matrix(rng, sizes, 1.0);
      }
      if (c.kind == 4) {
        std::vector<int> sizes(static_cast<size_t>(std::min(n, 3)), 1);
        if (n > 3) sizes.push_back(n - 3);
        A = block_matrix(rng, sizes, 1.0);
      }
      if (c.kind == 5) {
        // Several blocks wide enough for the grouped sums, ending at every remainder; a single first.
        std::vector<int> sizes{1};
        for (int left = n - 1; left > 0;) sizes.push_back(std::min(left, wide(rng))), left -= sizes.back();
        A = block_matrix(rng, sizes, 1.0);
      }
      for (auto &e : A) e *= c.scale;
      Vec want(n * n, 7.0), got(n * n, 7.0), sym(n * n, 7.0);
      const bool ok = reference_sym_invert(A, want, n);
      ASSERT_EQ(orbilink::detail::matinv_sym_full_into(A.data(), got.data(), n), ok ? 0 : 1);
      ASSERT_EQ(orbilink::matinv_sym_into(A.data(), sym.data(), n), ok ? 0 : 1);
      if (!ok) continue;
      EXPECT_EQ(memcmp(want.data(), got.data(), sizeof(double) * n * n), 0);
      EXPECT_EQ(memcmp(want.data(), sym.data(), sizeof(double) * n * n), 0);
    }
  }
  // A not-a-number or an infinity off the diagonal, a diagonal value that fails late, at every
  // position of a group of four: the defined result, or the refusal with the output untouched.
  for (int n : {9, 14, 23, 30}) {
    for (int at = 0; at < 8; ++at) {
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(testing::Message() << "order " << n << ", at " << at << ", kind " << kind);
        Vec A = spd_matrix(rng, n);
        const int c = n - 1 - at, r = at % 3;
        if (kind == 0) A[r + c * n] = NAN;
        if (kind == 1) A[r + c * n] = INFINITY;
        if (kind == 2) A[c + c * n] = 1e-3;  // not positive definite from there on
        Vec want(n * n, 7.0), got(n * n, 7.0);
        const bool ok = reference_sym_invert(A, want, n);
        ASSERT_EQ(orbilink::detail::matinv_sym_full_into(A.data(), got.data(), n), ok ? 0 : 1);
        EXPECT_EQ(memcmp(want.data(), got.data(), sizeof(double) * n * n), 0);
      }
    }
  }
  // The same in the block form (three singles, then one block): a value that is not finite, or
  // a diagonal that fails, in the first rows of the block or further on, hands the inversion to
  // the full form, whose result (not-a-numbers outside the block included) or refusal it must
  // give.
  for (int n : {20, 27, 40}) {
    for (int at : {3, 4, 5, 6, 7, 9, 12, n - 14, n - 13, n - 2}) {
      for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(testing::Message() << "blocks, order " << n << ", at " << at << ", kind " << kind);
        Vec A = block_matrix(rng, {1, 1, 1, n - 3}, 1.0);
        const int c = at + 1 + (at + 5) % (n - at - 1);
        if (kind == 0) A[at + c * n] = NAN;
        if (kind == 1) A[at + c * n] = INFINITY;
        if (kind == 2) A[at + at * n] = 1e-3;  // not positive definite from there on
        if (kind == 3) A[at + c * n] = 1e300;  // finite, far beyond the rest
        Vec want(n * n, 7.0), got(n * n, 7.0);
        const bool ok = reference_sym_invert(A, want, n);
        ASSERT_EQ(orbilink::matinv_sym_into(A.data(), got.data(), n), ok ? 0 : 1);
        EXPECT_EQ(memcmp(want.data(), got.data(), sizeof(double) * n * n), 0);
      }
    }
  }
  // A block whose factor is finite but whose inverse's triangle is not: U bidiagonal from row
  // `from` of the block on (a block of its own), 2^-26 on the diagonal and 1 above it (every
  // value exact), so V(k, k + j) grows as 2^(26 (j + 1)) and overflows from j = 39 in a block of
  // 40 or more. The block form must see the overflow in any row and give the full form's result,
  // bit for bit where it is a number and not-a-number where that is (the sign of a not-a-number
  // made from infinities follows the operand order the compiler picks, which differs between
  // optimisation levels).
  for (int w : {37, 41, 46, 53}) {
    for (int from : {0, 1, 3, 5}) {
      SCOPED_TRACE(testing::Message() << "overflowing block of " << w << " from " << from);
      const int n = 3 + w;
      Vec A = block_matrix(rng, {1, 1, 1, w}, 1.0);
      for (int i = from; i < w; ++i) {
        const int g = 3 + i;
        for (int r = 3; r < g; ++r) A[r + g * n] = 0.0;
        A[g + g * n] = i == from ? std::ldexp(1.0, -52) : 1.0 + std::ldexp(1.0, -52);
        if (i > from) A[g - 1 + g * n] = std::ldexp(1.0, -26);
      }
      Vec want(n * n, 7.0), got(n * n, 7.0);
      ASSERT_TRUE(reference_sym_invert(A, want, n));
      ASSERT_EQ(orbilink::matinv_sym_into(A.data(), got.data(), n), 0);
      int differ = 0, nans = 0;
      for (int i = 0; i < n * n; ++i) {
        const bool both_nan = std::isnan(want[i]) && std::isnan(got[i]);
        nans += both_nan;
        differ += !both_nan && memcmp(&want[i], &got[i], sizeof(double)) != 0;
      }
      EXPECT_EQ(differ, 0);
      if (w - from > 39) {
        EXPECT_GT(nans, 0);  // the overflow does reach the result
      }
    }
  }
}

// The four-wide and the chained sums against the two-lane sum written out, for every length up
// to 11 and values that make the order of the additions show: signed zeros, cancelling large
// values, denormals, infinities and not-a-numbers.
TEST(MatrixInverse, FourWideAndChainedSumsAreTheTwoLaneSums) {
  const double pool[] = {0.0, -0.0, 1.0, -1.0, 1e300, -1e300, 1e-310, 3.0, 1.0 / 3.0, 1e16, -1e16, INFINITY, NAN};
  const int np = static_cast<int>(sizeof pool / sizeof pool[0]);
  std::mt19937_64 rng(20261222);
  std::uniform_int_distribution<int> pick(0, np - 1), pick_finite(0, np - 3);
  auto same = [](double x, double y) { return memcmp(&x, &y, sizeof x) == 0 || (isnan(x) && isnan(y)); };
  for (int n = 0; n <= 11; ++n) {
    for (int round = 0; round < 400; ++round) {
      const bool finite = round % 2 == 0;
      double a[4][12], b[12], v[13], u0[12], u1[13];
      auto draw = [&] { return pool[finite ? pick_finite(rng) : pick(rng)]; };
      for (int i = 0; i < 12; ++i) {
        for (auto &row : a) row[i] = draw();
        b[i] = draw();
        u0[i] = draw();
      }
      for (int i = 0; i < 13; ++i) v[i] = draw(), u1[i] = draw();
      const double *rows[4] = {a[0], a[1], a[2], a[3]};
      double d[4];
      orbilink::detail::dot2_quad(rows, b, n, d);
      for (int j = 0; j < 4; ++j)
        EXPECT_TRUE(same(d[j], two_lane_dot(a[j], b, n))) << "quad, length " << n << ", round " << round;
      // The chained pair: the first sum decides v[n] before the second reads it.
      double first = 7.0;
      const double last = pool[pick(rng)];
      const double second = orbilink::detail::dot2_chained(v, u0, u1, n, [&](double s) {
        first = s;
        v[n] = last * s;
      });
      EXPECT_TRUE(same(first, two_lane_dot(v, u0, n))) << "chained first, length " << n;
      EXPECT_TRUE(same(second, two_lane_dot(v, u1, n + 1))) << "chained second, length " << n;
    }
  }
}
