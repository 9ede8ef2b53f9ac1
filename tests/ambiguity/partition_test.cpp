// Partition of the float solution and back-substitution of fixed integers, checked against the
// dense textbook formulas b' = b - Qba Qaa^-1 (a - z), Qb' = Qbb - Qba Qaa^-1 Qab computed here
// with a plain Gauss-Jordan inverse; the write-back of a partly fixed set; the second partition
// of the base-frequency ambiguities behind fixed wide lanes.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "ambiguity/checks/integer_checks.h"
#include "ambiguity/lambda/lambda.h"
#include "ambiguity/partition/partition.h"
#include "tests/general_alloc_counter.h"

namespace {

using Mat = std::vector<double>;  // column-major

// Gauss-Jordan inverse with partial pivoting (n x n).
Mat inverse(Mat A, int n) {
  Mat I(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; i++) I[i + i * n] = 1.0;
  for (int c = 0; c < n; c++) {
    int p = c;
    for (int r = c + 1; r < n; r++)
      if (fabs(A[r + c * n]) > fabs(A[p + c * n])) p = r;
    for (int j = 0; j < n; j++) {
      std::swap(A[c + j * n], A[p + j * n]);
      std::swap(I[c + j * n], I[p + j * n]);
    }
    const double d = A[c + c * n];
    for (int j = 0; j < n; j++) {
      A[c + j * n] /= d;
      I[c + j * n] /= d;
    }
    for (int r = 0; r < n; r++) {
      if (r == c) continue;
      const double f = A[r + c * n];
      for (int j = 0; j < n; j++) {
        A[r + j * n] -= f * A[c + j * n];
        I[r + j * n] -= f * I[c + j * n];
      }
    }
  }
  return I;
}

struct Problem {
  int n;
  Mat M, x;
  std::vector<uint8_t> mask;
};

// A random SPD covariance of na + nb parameters with the ambiguities spread among them.
Problem random_problem(int na, int nb, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  const int n = na + nb;
  Problem p{n, Mat(static_cast<size_t>(n) * n), Mat(n), std::vector<uint8_t>(n, 0)};
  Mat R(static_cast<size_t>(n) * n);
  for (double &r : R) r = g(gen);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double s = i == j ? 0.5 * n : 0.0;
      for (int k = 0; k < n; k++) s += R[i + k * n] * R[j + k * n];
      p.M[i + j * n] = s * 0.01;
    }
  for (double &v : p.x) v = 10.0 * g(gen);
  std::vector<int> idx(n);
  for (int i = 0; i < n; i++) idx[i] = i;
  std::shuffle(idx.begin(), idx.end(), gen);
  for (int i = 0; i < na; i++) p.mask[idx[i]] = 1;
  return p;
}

struct CookHolder {
  Arcook c{};
  CookHolder(int nb, int na) { EXPECT_EQ(InitArcook(&c, nb, na), 1); }
  ~CookHolder() { EndArcook(&c); }
};

double rel(double a, double b) { return fabs(a - b) / std::max(1.0, fabs(b)); }

TEST(SubstituteBackByAmb, MatchesTheDenseTextbookFormulaOnRandomCovariances) {
  const int sizes[][2] = {{1, 3}, {2, 33}, {5, 10}, {12, 20}, {17, 4}, {30, 60}, {40, 3}, {40, 60}};
  unsigned seed = 7;
  for (const auto &sz : sizes) {
    const int na = sz[0], nb = sz[1], n = na + nb;
    SCOPED_TRACE(testing::Message() << "na " << na << " nb " << nb);
    const Problem p = random_problem(na, nb, seed++);
    // Textbook blocks.
    std::vector<int> ia, ib;
    for (int i = 0; i < n; i++) (p.mask[i] ? ia : ib).push_back(i);
    Mat Qaa(na * na), Qba(nb * na), Qbb(nb * nb), a(na), b(nb), z(na);
    for (int i = 0; i < na; i++) {
      a[i] = p.x[ia[i]];
      z[i] = round(a[i]) + (i % 3) - 1;
      for (int j = 0; j < na; j++) Qaa[i + j * na] = p.M[ia[i] + ia[j] * n];
      for (int j = 0; j < nb; j++) Qba[j + i * nb] = p.M[ib[j] + ia[i] * n];
    }
    for (int i = 0; i < nb; i++) {
      b[i] = p.x[ib[i]];
      for (int j = 0; j < nb; j++) Qbb[i + j * nb] = p.M[ib[i] + ib[j] * n];
    }
    const Mat Qi = inverse(Qaa, na);
    Mat G(nb * na, 0.0);  // Qba Qaa^-1
    for (int i = 0; i < nb; i++)
      for (int j = 0; j < na; j++)
        for (int k = 0; k < na; k++) G[i + j * nb] += Qba[i + k * nb] * Qi[k + j * na];
    Mat bf(b), Qf(Qbb);
    for (int i = 0; i < nb; i++) {
      for (int k = 0; k < na; k++) bf[i] -= G[i + k * nb] * (a[k] - z[k]);
      for (int j = 0; j < nb; j++)
        for (int k = 0; k < na; k++) Qf[i + j * nb] -= G[i + k * nb] * Qba[j + k * nb];
    }

    for (uint8_t cov : {uint8_t{1}, uint8_t{0}}) {
      CookHolder h(nb, na);
      ASSERT_EQ(GetArcookInfo(p.x.data(), p.M.data(), n, &h.c, p.mask.data()), 1);
      ASSERT_EQ(UdArcookInfo(p.mask.data(), p.M.data(), p.x.data(), n, &h.c), 0);
      ASSERT_EQ(SubstituteBackByAmb(z.data(), &h.c, cov), 1);
      double worst_b = 0, worst_q = 0;
      for (int i = 0; i < nb; i++) {
        worst_b = std::max(worst_b, rel(h.c.b[i], bf[i]));
        for (int j = 0; j < nb; j++)
          worst_q = std::max(worst_q, rel(h.c.Qbb[i + j * nb], cov ? Qf[i + j * nb] : Qbb[i + j * nb]));
      }
      EXPECT_LT(worst_b, 1e-9);
      EXPECT_LT(worst_q, 1e-9);
    }
    // The conditioned covariance alone gives the same Qb'.
    CookHolder h(nb, na);
    GetArcookInfo(p.x.data(), p.M.data(), n, &h.c, p.mask.data());
    UdArcookInfo(p.mask.data(), p.M.data(), p.x.data(), n, &h.c);
    Mat work(nb * na);
    GetArcookFixQaAndQQpart(&h.c, work.data());
    double worst = 0;
    for (int i = 0; i < nb * na; i++) worst = std::max(worst, rel(work[i], G[i]));
    for (int i = 0; i < nb * nb; i++) worst = std::max(worst, rel(h.c.Qbb[i], Qf[i]));
    EXPECT_LT(worst, 1e-9);
  }
}

// GetArcookFixQaAndQQpart against the plain element-by-element form: each gain element
// S = Qba Qaa and each conditioned element Qbb - S Qba' summed from zero in index order, the
// lower triangle conditioned and mirrored; compared bit for bit.
void expect_plain_conditioning(Arcook *c) {
  const int na = c->na, nb = c->nb;
  const Mat Qaa(c->Qaa, c->Qaa + na * na), Qba(c->Qba, c->Qba + nb * na);
  Mat S(nb * na), Q(c->Qbb, c->Qbb + nb * nb);
  for (int k = 0; k < na; k++)
    for (int i = 0; i < nb; i++) {
      double s = 0.0;
      for (int l = 0; l < na; l++) s += Qba[i + l * nb] * Qaa[l + k * na];
      S[i + k * nb] = s;
    }
  for (int j = 0; j < nb; j++)
    for (int i = j; i < nb; i++) {
      double s = 0.0;
      for (int k = 0; k < na; k++) s += S[i + k * nb] * Qba[j + k * nb];
      Q[i + j * nb] -= s;
      Q[j + i * nb] = Q[i + j * nb];
    }
  Mat work(nb * na, -1.0);
  GetArcookFixQaAndQQpart(c, work.data());
  EXPECT_EQ(memcmp(work.data(), S.data(), sizeof(double) * nb * na), 0);
  EXPECT_EQ(memcmp(c->Qbb, Q.data(), sizeof(double) * nb * nb), 0);
}

// The other parameters are taken from the unmasked rows and columns as they stand (across more
// than one chunk of rows), and the conditioning keeps, bit for bit, the plain element-by-element
// dot products: each gain element and each conditioned covariance element summed from zero in
// index order, the lower triangle conditioned and mirrored; across one and several blocks of rows.
TEST(GetArcookFixQaAndQQpart, EqualsThePlainDotProductsBitForBit) {
  const int sizes[][2] = {{1, 1}, {1, 2}, {3, 5}, {6, 7}, {7, 63}, {40, 64}, {2, 65}, {13, 130}, {40, 3}, {5, 256}, {9, 300}};
  unsigned seed = 31;
  for (const auto &sz : sizes) {
    const int na = sz[0], nb = sz[1], n = na + nb;
    SCOPED_TRACE(testing::Message() << "na " << na << " nb " << nb);
    const Problem p = random_problem(na, nb, seed++);
    CookHolder h(nb, na);
    ASSERT_EQ(GetArcookInfo(p.x.data(), p.M.data(), n, &h.c, p.mask.data()), 1);
    ASSERT_EQ(UdArcookInfo(p.mask.data(), p.M.data(), p.x.data(), n, &h.c), 0);
    // The other parameters taken as they stand from the unmasked rows and columns.
    std::vector<int> ib;
    for (int i = 0; i < n; i++)
      if (!p.mask[i]) ib.push_back(i);
    for (int i = 0; i < nb; i++) {
      EXPECT_EQ(h.c.b[i], p.x[ib[i]]) << i;
      for (int j = 0; j < nb; j++) ASSERT_EQ(h.c.Qbb[i + j * nb], p.M[ib[i] + ib[j] * n]) << i << " " << j;
    }
    expect_plain_conditioning(&h.c);
  }
}

// Cooks filled from a pool of signed zeros and values of very different sizes, so that a sum
// not started from zero (a sum of -0 terms from zero is +0) or taken in another order shows in
// the bits; every count of rows left over after the pairs of columns and rows, and odd and even
// numbers of columns on both sides.
TEST(GetArcookFixQaAndQQpart, SignedZerosAndOrderSensitiveSumsStayBitForBit) {
  const double pool[] = {-0.0, 0.0, 1.0, -3.0, 1e16, -1e16, 0.1, -2.5e-8, 7.0, -0.0};
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof pool / sizeof pool[0]) - 1);
  for (int na = 1; na <= 4; na++)
    for (int nb = 1; nb <= 11; nb++) {
      SCOPED_TRACE(testing::Message() << "na " << na << " nb " << nb);
      CookHolder h(nb, na);
      for (int i = 0; i < na * na; i++) h.c.Qaa[i] = pool[pick(gen)];
      for (int i = 0; i < nb * na; i++) h.c.Qba[i] = pool[pick(gen)];
      for (int i = 0; i < nb * nb; i++) h.c.Qbb[i] = pool[pick(gen)];
      expect_plain_conditioning(&h.c);
    }
}

TEST(SubstituteBackByAmb, OneAmbiguityWorkedCase) {
  // Float ambiguity variance 0.01 (Qaa holds 100 once inverted), Qba 0.005, a - z = 0.2.
  const double x[2] = {3.2, 1.0};
  const double M[4] = {0.01, 0.005, 0.005, 0.04};
  const uint8_t mask[2] = {1, 0};
  const double z = 3.0;
  for (uint8_t cov : {uint8_t{0}, uint8_t{1}}) {
    CookHolder h(1, 1);
    ASSERT_EQ(GetArcookInfo(x, M, 2, &h.c, mask), 1);
    ASSERT_EQ(UdArcookInfo(mask, M, x, 2, &h.c), 0);
    EXPECT_NEAR(h.c.Qaa[0], 100.0, 1e-9);
    ASSERT_EQ(SubstituteBackByAmb(&z, &h.c, cov), 1);
    EXPECT_NEAR(h.c.b[0], 1.0 - 0.1, 1e-12);
    EXPECT_NEAR(h.c.Qbb[0], cov ? 0.04 - 0.0025 : 0.04, 1e-12);
  }
}

TEST(GetArcookInfo, RefusesASizeMismatchAfterClearing) {
  const double x[3] = {1, 2, 3};
  const double M[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const uint8_t mask[3] = {1, 0, 0};
  CookHolder h(2, 1);
  h.c.Qaa[0] = 5;
  h.c.a[0] = 5;
  h.c.Qba[0] = 5;
  EXPECT_EQ(GetArcookInfo(x, M, 4, &h.c, mask), 0);
  EXPECT_EQ(h.c.Qaa[0], 0.0);
  EXPECT_EQ(h.c.a[0], 0.0);
  EXPECT_EQ(h.c.Qba[0], 0.0);
  const uint8_t two[3] = {1, 1, 0};  // selects two where the partition holds one
  EXPECT_EQ(GetArcookInfo(x, M, 3, &h.c, two), 0);
  EXPECT_EQ(UdArcookInfo(two, M, x, 3, &h.c), -1);
  // UpdateArcook_x splits a vector the same way.
  ASSERT_EQ(UpdateArcook_x(3, mask, x, &h.c), 1);
  EXPECT_EQ(h.c.a[0], 1.0);
  EXPECT_EQ(h.c.b[0], 2.0);
  EXPECT_EQ(h.c.b[1], 3.0);
}

TEST(UdLowerInfo, WritesTheOtherParametersBackAndDropsTheMaskedEntries) {
  CookHolder h(3, 2);
  for (int i = 0; i < 3; i++) {
    h.c.b[i] = 10 + i;
    for (int j = 0; j < 3; j++) h.c.Qbb[i + 3 * j] = 100 + i + 10 * j;
  }
  int n = 5;
  std::vector<double> vec(n, -1), mat(n * n, -1);
  uint8_t sats[5] = {1, 2, 3, 4, 5}, types[5] = {1, 9, 2, 9, 3}, fix[5] = {0, 1, 0, 1, 0};
  const uint8_t mask[5] = {0, 1, 0, 1, 0};
  ASSERT_EQ(UdLowerInfo(&h.c, vec.data(), mat.data(), sats, types, fix, mask, &n), 1);
  EXPECT_EQ(n, 3);
  const uint8_t s_want[5] = {1, 3, 5, 0, 0}, t_want[5] = {1, 2, 3, 0, 0};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(sats[i], s_want[i]);
    EXPECT_EQ(types[i], t_want[i]);
    EXPECT_EQ(fix[i], 0);
  }
  for (int i = 0; i < 3; i++) EXPECT_EQ(vec[i], 10.0 + i);
  EXPECT_EQ(vec[3], 0.0);
  for (int k = 0; k < 9; k++) EXPECT_EQ(mat[k], h.c.Qbb[k]);  // contiguous nb x nb
  for (int k = 9; k < 25; k++) EXPECT_EQ(mat[k], 0.0);
}

// The write-back as a whole clear of both outputs with the partition's values copied on top.
void lower_info_whole_clear(const Arcook &c, double *vec, double *mat, int n0) {
  memset(vec, 0, sizeof(double) * n0);
  memset(mat, 0, sizeof(double) * n0 * n0);
  if (c.nb > 0 && c.nb <= n0) {
    memcpy(vec, c.b, sizeof(double) * c.nb);
    memcpy(mat, c.Qbb, sizeof(double) * c.nb * c.nb);
  }
}

TEST(UdLowerInfo, LeavesTheOutputsAsAWholeClearUnderThePartitionsValues) {
  CookHolder h(8, 1);
  for (int i = 0; i < 8; i++) h.c.b[i] = 1.5 + i;
  for (int k = 0; k < 64; k++) h.c.Qbb[k] = -0.25 - k;
  // {outputs n0, partition nb}: none, fewer than the outputs, as many, more (nothing copied).
  const int cases[][2] = {{0, 0}, {1, 1}, {4, 0}, {5, 3}, {5, 5}, {5, 6}, {8, 8}, {3, 8}};
  for (const auto &cs : cases) {
    const int n0 = cs[0];
    h.c.nb = cs[1];
    SCOPED_TRACE(testing::Message() << "n0 " << n0 << " nb " << cs[1]);
    // One element past each output shows a write beyond it; all of them start as NaN bytes.
    const size_t nv = static_cast<size_t>(n0) + 1, nm = static_cast<size_t>(n0) * n0 + 1;
    std::vector<double> v_old(nv), m_old(nm), v_new(nv), m_new(nm);
    for (auto *w : {&v_old, &m_old, &v_new, &m_new}) memset(w->data(), 0xff, w->size() * sizeof(double));
    lower_info_whole_clear(h.c, v_old.data(), m_old.data(), n0);
    int n = n0;
    ASSERT_EQ(UdLowerInfo(&h.c, v_new.data(), m_new.data(), nullptr, nullptr, nullptr, nullptr, &n), 1);
    EXPECT_EQ(n, n0);
    EXPECT_EQ(memcmp(v_old.data(), v_new.data(), nv * sizeof(double)), 0);
    EXPECT_EQ(memcmp(m_old.data(), m_new.data(), nm * sizeof(double)), 0);
  }
}

// A first partition whose other parameters are the position, four base-frequency ambiguities
// (one per selected wide lane) and one further ambiguity of a satellite without a wide lane.
struct WideLaneFixture {
  std::unique_ptr<ArContext> ctx = std::make_unique<ArContext>(), ctx2 = std::make_unique<ArContext>();
  Arcook cook{}, cook2{};
  ArLDZ ldz{};
  uint8_t mask[NVX_AR_MAXSEL] = {};
  WideLaneFixture() {
    memset(ctx.get(), 0, sizeof(ArContext));
    memset(ctx2.get(), 0, sizeof(ArContext));
    ctx->armode = 2;
    for (int s = 0; s < 4; s++) ctx->sel[ctx->nsel++] = ArSelItem{static_cast<uint8_t>(3 + s), 14, 0.0f};
    const uint8_t kinds[8] = {1, 2, 3, 9, 10, 9, 9, 9};
    const uint8_t sats[8] = {0, 0, 0, 3, 4, 5, 6, 20};
    for (int i = 0; i < 8; i++) {
      ctx->other[i].sat = sats[i];
      ctx->other[i].kind = kinds[i];
    }
    ctx->nother = 8;
    InitArcook(&cook, 8, 4);
    for (int i = 0; i < 8; i++) {
      cook.b[i] = 0.5 * i + 0.1;
      for (int j = 0; j < 8; j++) cook.Qbb[i + 8 * j] = (i == j ? 1.0 : 0.0) + 0.05 * (i + j == 7);
    }
  }
  ~WideLaneFixture() {
    EndArcook(&cook);
    EndArcook(&cook2);
    EndArLDZ(&ldz);
  }
};

TEST(GetNbasecookByNw, BuildsTheSecondPartitionOfTheBaseFrequencyAmbiguities) {
  WideLaneFixture f;
  ASSERT_EQ(GetNbasecookByNw(f.ctx.get(), &f.cook, f.ctx2.get(), &f.cook2, &f.ldz, f.mask), 1);
  // Satellite 3..6's ambiguities on frequency 0 or 1 are masked; 20 has no wide lane.
  const uint8_t want[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(f.mask[i], want[i]) << i;
  ASSERT_EQ(f.ctx2->nsel, 4);
  ASSERT_EQ(f.ctx2->nother, 4);
  EXPECT_EQ(f.ctx2->sel[1].sat, 4);
  EXPECT_EQ(f.ctx2->sel[1].type, 10);
  EXPECT_EQ(f.ctx2->other[3].sat, 20);
  ASSERT_EQ(f.cook2.na, 4);
  ASSERT_EQ(f.cook2.nb, 4);
  // a from the first partition's b; Qaa inverted; b and Qbb the unmasked part.
  const int ia[4] = {3, 4, 5, 6}, ib[4] = {0, 1, 2, 7};
  Mat Q(16);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(f.cook2.a[i], f.cook.b[ia[i]]);
    EXPECT_EQ(f.cook2.b[i], f.cook.b[ib[i]]);
    for (int j = 0; j < 4; j++) {
      Q[i + 4 * j] = f.cook.Qbb[ia[i] + 8 * ia[j]];
      EXPECT_EQ(f.cook2.Qbb[i + 4 * j], f.cook.Qbb[ib[i] + 8 * ib[j]]);
      EXPECT_EQ(f.cook2.Qba[i + 4 * j], f.cook.Qbb[ib[i] + 8 * ia[j]]);
    }
  }
  const Mat Qi = inverse(Q, 4);
  for (int k = 0; k < 16; k++) EXPECT_NEAR(f.cook2.Qaa[k], Qi[k], 1e-12);
  // The decomposition: Z and its inverse.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += f.ldz.Z[i + 4 * k] * f.ldz.W[k + 4 * j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  EXPECT_GT(f.ctx2->psucc, 0.0f);
}

// Records made larger beforehand (with stale values) are cut to the partition in place: the
// same values as fresh ones, and nothing from the general table.
TEST(GetNbasecookByNw, LargerRecordsAreReusedWithTheSameResult) {
  WideLaneFixture fresh;
  ASSERT_EQ(GetNbasecookByNw(fresh.ctx.get(), &fresh.cook, fresh.ctx2.get(), &fresh.cook2, &fresh.ldz, fresh.mask), 1);
  WideLaneFixture f;
  ASSERT_EQ(InitArcook(&f.cook2, 12, 9), 1);
  ASSERT_EQ(InitArLDZ(&f.ldz, 9), 1);
  for (double *p : {f.cook2.Qba, f.cook2.Qaa, f.cook2.Qbb}) std::fill(p, p + 81, 7.0);
  for (double *p : {f.ldz.L, f.ldz.Z, f.ldz.W}) std::fill(p, p + 81, 7.0);
  const double *qaa = f.cook2.Qaa, *L = f.ldz.L;
  {
    GeneralAllocCounter count;
    ASSERT_EQ(GetNbasecookByNw(f.ctx.get(), &f.cook, f.ctx2.get(), &f.cook2, &f.ldz, f.mask), 1);
    EXPECT_EQ(count.calls(), 0);
  }
  EXPECT_EQ(f.cook2.Qaa, qaa);
  EXPECT_EQ(f.ldz.L, L);
  ASSERT_EQ(f.cook2.na, 4);
  ASSERT_EQ(f.cook2.nb, 4);
  EXPECT_EQ(f.cook2.nx, 8);
  EXPECT_EQ(f.ldz.n, 4);
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(f.cook2.a[k], fresh.cook2.a[k]);
    EXPECT_EQ(f.cook2.b[k], fresh.cook2.b[k]);
    EXPECT_EQ(f.ldz.D[k], fresh.ldz.D[k]);
  }
  for (int k = 0; k < 16; k++) {
    EXPECT_EQ(f.cook2.Qaa[k], fresh.cook2.Qaa[k]);
    EXPECT_EQ(f.cook2.Qba[k], fresh.cook2.Qba[k]);
    EXPECT_EQ(f.cook2.Qbb[k], fresh.cook2.Qbb[k]);
    EXPECT_EQ(f.ldz.L[k], fresh.ldz.L[k]);
    EXPECT_EQ(f.ldz.Z[k], fresh.ldz.Z[k]);
    EXPECT_EQ(f.ldz.W[k], fresh.ldz.W[k]);
  }
  EXPECT_EQ(f.ctx2->psucc, fresh.ctx2->psucc);
}

TEST(GetNbasecookByNw, TooFewOrNoneLeftOverGiveNoSecondPartition) {
  {
    WideLaneFixture f;
    f.ctx->nsel = 2;  // only two wide lanes: two masked
    EXPECT_EQ(GetNbasecookByNw(f.ctx.get(), &f.cook, f.ctx2.get(), &f.cook2, &f.ldz, f.mask), 0);
  }
  {
    WideLaneFixture f;  // without the records only the lists are made
    EXPECT_EQ(GetNbasecookByNw(f.ctx.get(), nullptr, f.ctx2.get(), nullptr, nullptr, f.mask), 1);
    EXPECT_EQ(f.ctx2->nsel, 4);
  }
  {
    WideLaneFixture f;
    f.ctx->nother = 0;
    EXPECT_EQ(GetNbasecookByNw(f.ctx.get(), &f.cook, f.ctx2.get(), &f.cook2, &f.ldz, f.mask), 0);
  }
  {
    // A singular ambiguity block: the decomposition fails, no second partition.
    WideLaneFixture f;
    for (int i = 3; i <= 6; i++)
      for (int j = 3; j <= 6; j++) f.cook.Qbb[i + 8 * j] = 1.0;
    EXPECT_EQ(GetNbasecookByNw(f.ctx.get(), &f.cook, f.ctx2.get(), &f.cook2, &f.ldz, f.mask), 0);
  }
}

TEST(GetNbasecookByNwNFixedAmb, TakesTheFixedValuesOfTheListedAmbiguities) {
  WideLaneFixture f;
  auto fixed = std::make_unique<ArContext>();
  memset(fixed.get(), 0, sizeof(ArContext));
  const ArSelItem listed[4] = {{3, 9, 0}, {4, 10, 0}, {5, 9, 0}, {20, 9, 0}};
  const double values[4] = {7, 8, 9, 10};
  for (const ArSelItem &s : listed) fixed->sel[fixed->nsel++] = s;
  double out[8] = {};
  ASSERT_EQ(GetNbasecookByNwNFixedAmb(f.ctx.get(), &f.cook, fixed.get(), values, f.ctx2.get(), nullptr, &f.cook2,
                                      out, f.mask),
            1);
  // Satellite 6 is not fixed and 20 has no selected wide lane.
  const uint8_t want[8] = {0, 0, 0, 1, 1, 1, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(f.mask[i], want[i]) << i;
  ASSERT_EQ(f.ctx2->nsel, 3);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(f.cook2.na, 3);
  EXPECT_EQ(f.cook2.b[3], f.cook.b[6]);
  EXPECT_EQ(f.cook2.b[4], f.cook.b[7]);
}

TEST(GetNbasecookByNwNFixedAmb, ASingularBlockGivesNoSecondPartition) {
  WideLaneFixture f;
  for (int i = 3; i <= 5; i++)
    for (int j = 3; j <= 5; j++) f.cook.Qbb[i + 8 * j] = 1.0;
  auto fixed = std::make_unique<ArContext>();
  memset(fixed.get(), 0, sizeof(ArContext));
  const ArSelItem listed[3] = {{3, 9, 0}, {4, 10, 0}, {5, 9, 0}};
  for (const ArSelItem &s : listed) fixed->sel[fixed->nsel++] = s;
  const double values[3] = {1, 2, 3};
  double out[8] = {};
  EXPECT_EQ(GetNbasecookByNwNFixedAmb(f.ctx.get(), &f.cook, fixed.get(), values, f.ctx2.get(), nullptr, &f.cook2, out,
                                      f.mask),
            0);
  EXPECT_EQ(out[0], 0.0);
}

TEST(GetOParaS, IsTheQuadraticFormOverN) {
  const double Q[4] = {2, 1, 1, 3}, x[2] = {1, 2}, y[2] = {0, 0};
  EXPECT_DOUBLE_EQ(GetOParaS(Q, 2, x, y), (2 * 1 + 2 * 1 * 2 + 3 * 4) / 2.0);
  EXPECT_EQ(GetOParaS(Q, 0, x, y), 0.0);
}

}  // namespace
