#include "ambiguity/lambda/lambda.h"

#include <math.h>
#include <string.h>

#include "base/matrix/matmul.h"
#include "base/matrix/matrix_lanes.hpp"
#include "base/matrix/scratch.hpp"

using orbilink::Scratch;

namespace {

constexpr double kPermuteTol = 1e-6;     // a permutation must gain more than this
constexpr int kSearchLimit = 10000;      // iterations of the integer search
constexpr double kInitialRadius = 1e99;  // search radius before m candidates are held
// Doubles of golambda's work the stack holds (n + n m + 2 n^2 + 4 n); a larger search takes its
// work from the tables.
constexpr int kGolambdaStackWork = 1024;
// Normal-distribution tail, Abramowitz and Stegun 26.2.16.
constexpr double kAsP = 0.33267;
constexpr double kAsA1 = 0.4361836, kAsA2 = -0.1201676, kAsA3 = 0.937298;
constexpr double kInvSqrt2Pi = 0.3989422804014322;

// floor(x + 0.5) without a library call in the search and reduction loops; the truncation is
// exact below 2^52, beyond which every double is an integer already.
inline double round_half_up(double x) {
  const double t = x + 0.5;
  if (!(fabs(t) < 4503599627370496.0)) return floor(t);
  const double f = static_cast<double>(static_cast<int64_t>(t));
  return f > t ? f - 1.0 : f;
}
inline double sgn(double y) { return y <= 0.0 ? -1.0 : 1.0; }
inline size_t sq(int n) { return static_cast<size_t>(n) * static_cast<size_t>(n); }

// L'DL factorisation of Q on the work copy A (n x n).
int factorise(int n, const double *Q, double *L, double *D, double *A) {
  memcpy(A, Q, sizeof(double) * sq(n));
  for (int i = n - 1; i >= 0; i--) {
    D[i] = A[i + i * n];
    if (D[i] <= 0.0) return -1;
    const double a = sqrt(D[i]);
    for (int j = 0; j <= i; j++) L[i + j * n] = A[i + j * n] / a;
    for (int j = 0; j <= i - 1; j++)
      for (int k = 0; k <= j; k++) A[j + k * n] -= L[i + k * n] * L[i + j * n];
    for (int j = 0; j <= i; j++) L[i + j * n] /= L[i + i * n];
  }
  return 0;
}

// Integer Gauss transformation of column j by row i. iZt (optional) follows as the transpose of
// Z's inverse: Z G has the inverse G^-1 inv(Z), whose transpose gains mu times column j in
// column i. Z's and iZt's columns go two lanes at a time (x - mu y is x + (-mu) y exactly).
void gauss(int n, double *L, double *Z, double *iZt, int i, int j) {
  const double mu = round_half_up(L[i + j * n]);
  if (mu == 0.0) return;
  for (int r = i; r < n; r++) L[r + j * n] -= mu * L[r + i * n];
  orbilink::detail::axpy(n, -mu, Z + i * n, Z + j * n);
  if (iZt) orbilink::detail::axpy(n, mu, iZt + j * n, iZt + i * n);
}

void swap_columns(int n, double *A, int j) {
  for (int r = 0; r < n; r++) {
    const double t = A[r + j * n];
    A[r + j * n] = A[r + (j + 1) * n];
    A[r + (j + 1) * n] = t;
  }
}

// Permutation of j and j+1 with the new conditional variance del.
void permute(int n, double *L, double *D, double *Z, double *iZt, int j, double del) {
  const double eta = D[j] / del, lam = D[j + 1] * L[j + 1 + j * n] / del;
  D[j] = eta * D[j + 1];
  D[j + 1] = del;
  for (int c = 0; c <= j - 1; c++) {
    const double a0 = L[j + c * n], a1 = L[j + 1 + c * n];
    L[j + c * n] = -L[j + 1 + j * n] * a0 + a1;
    L[j + 1 + c * n] = eta * a0 + lam * a1;
  }
  L[j + 1 + j * n] = lam;
  for (int r = j + 2; r < n; r++) {
    const double t = L[r + j * n];
    L[r + j * n] = L[r + (j + 1) * n];
    L[r + (j + 1) * n] = t;
  }
  swap_columns(n, Z, j);
  if (iZt) swap_columns(n, iZt, j);
}

void reduce(int n, double *L, double *D, double *Z, double *iZt) {
  int j = n - 2, k = n - 2;
  while (j >= 0) {
    if (j <= k)
      for (int i = j + 1; i < n; i++) gauss(n, L, Z, iZt, i, j);
    const double l = L[j + 1 + j * n];
    const double del = D[j] + l * l * D[j + 1];
    if (del + kPermuteTol < D[j + 1]) {
      permute(n, L, D, Z, iZt, j, del);
      k = j;
      j = n - 2;
    } else {
      j--;
    }
  }
}

// Normal CDF at x by the polynomial tail approximation.
double normal_cdf_as(double x, bool positive_sigma) {
  const double den = 1.0 + kAsP * x;
  const double t = fabs(den) < 1e-12 ? 1e12 : 1.0 / den;
  const double q = kInvSqrt2Pi * exp(-x * x / 2.0) * t * (kAsA1 + t * (kAsA2 + kAsA3 * t));
  return positive_sigma ? 1.0 - q : q;
}

// Bootstrapped success rate and ADOP of the decorrelated conditional variances. The ADOP sums
// logarithms so that sixty small variances do not underflow their product.
void success_and_adop(int n, const double *D, float *psucc, float *adop) {
  double ps = 1.0, logsum = 0.0;
  for (int i = 0; i < n; i++) {
    const double sd = sqrt(D[i]);
    ps *= 2.0 * normal_cdf_as(0.5 / sd, sd > 0.0) - 1.0;
    logsum += log(D[i]);
  }
  if (psucc) *psucc = static_cast<float>(ps);
  if (adop) *adop = static_cast<float>(exp(logsum * 0.5 / n));
}

// Work of the search: S (n x n) and dist, zb, z, step (n each), zeroed, and the transpose Lt of
// L. Both S and Lt are kept so that the per-level update runs along contiguous memory:
// St[i + k n] holds S[k, i], Lt[i + k n] holds L[k, i].
// With the transpose given (made once by lower_transpose for searches on one factorisation),
// the work holds the rest only.
struct SearchWork {
  double *St, *dist, *zb, *z, *step;
  const double *Lt;
  static size_t doubles(int n, bool given = false) { return (given ? 1 : 2) * sq(n) + 4 * static_cast<size_t>(n); }
  SearchWork(double *w, int n, const double *L, const double *given = nullptr)
      : St(w), dist(w + sq(n)), zb(dist + n), z(zb + n), step(z + n), Lt(given) {
    memset(w, 0, sizeof(double) * (sq(n) + 4 * static_cast<size_t>(n)));
    if (given) return;
    orbilink::detail::lower_transpose(n, L, step + n);
    Lt = step + n;
  }
};

void store_candidate(int n, const double *z, double *zn, double *s, int col, double dist) {
  memcpy(zn + static_cast<size_t>(col) * n, z, sizeof(double) * static_cast<size_t>(n));
  s[col] = dist;
}

int index_of_largest(const double *s, int m) {
  int imax = 0;
  for (int i = 1; i < m; i++)
    if (s[i] > s[imax]) imax = i;
  return imax;
}

// Ascending by s, by pairwise exchange, columns with them.
void sort_candidates(int n, int m, double *zn, double *s) {
  for (int i = 0; i < m - 1; i++)
    for (int j = i + 1; j < m; j++) {
      if (s[i] < s[j]) continue;
      const double t = s[i];
      s[i] = s[j];
      s[j] = t;
      for (int r = 0; r < n; r++) {
        const double u = zn[r + i * n];
        zn[r + i * n] = zn[r + j * n];
        zn[r + j * n] = u;
      }
    }
}

// Depth-first search for the m best integer vectors within a shrinking ellipsoid.
int search(int n, int m, const double *D, const double *zs, double *zn, double *s, SearchWork w) {
  int k = n - 1, nn = 0, imax = 0, count = 0;
  double maxdist = kInitialRadius;
  w.dist[k] = 0.0;
  w.zb[k] = zs[k];
  w.z[k] = round_half_up(w.zb[k]);
  double y = w.zb[k] - w.z[k];
  w.step[k] = sgn(y);
  for (count = 0; count < kSearchLimit; count++) {
    const double newdist = w.dist[k] + (D[k] != 0.0 ? y * y / D[k] : 0.0);
    if (newdist < maxdist) {
      if (k != 0) {  // one level down
        k--;
        w.dist[k] = newdist;
        const double dz = w.z[k + 1] - w.zb[k + 1];
        const double *up = w.St + static_cast<size_t>(k + 1) * n, *lrow = w.Lt + static_cast<size_t>(k + 1) * n;
        double *row = w.St + static_cast<size_t>(k) * n;
        orbilink::detail::axpy_into(k + 1, dz, lrow, up, row);
        w.zb[k] = zs[k] + row[k];
        w.z[k] = round_half_up(w.zb[k]);
        y = w.zb[k] - w.z[k];
        w.step[k] = sgn(y);
      } else {  // a candidate
        if (nn < m) {
          if (nn == 0 || newdist > s[imax]) imax = nn;
          store_candidate(n, w.z, zn, s, nn++, newdist);
        } else {
          if (newdist < s[imax]) {
            store_candidate(n, w.z, zn, s, imax, newdist);
            imax = index_of_largest(s, m);
          }
          maxdist = s[imax];
        }
        w.z[0] += w.step[0];
        y = w.zb[0] - w.z[0];
        w.step[0] = -w.step[0] - sgn(w.step[0]);
      }
    } else {  // one level up, or done
      if (k == n - 1) break;
      k++;
      w.z[k] += w.step[k];
      y = w.zb[k] - w.z[k];
      w.step[k] = -w.step[k] - sgn(w.step[k]);
    }
  }
  sort_candidates(n, m, zn, s);
  return count >= kSearchLimit ? -1 : 0;
}

int search_scratch(int n, int m, const double *L, const double *D, const double *zs, double *zn, double *s) {
  auto work = Scratch<double>::fast_or_general(SearchWork::doubles(n));
  if (!work) return -1;
  return search(n, m, D, zs, zn, s, SearchWork(work.get(), n, L));
}

void set_identity(int n, double *Z) {
  memset(Z, 0, sizeof(double) * sq(n));
  for (int i = 0; i < n; i++) Z[i + i * n] = 1.0;
}

// The six matrices of one pslambda call, carved in order from one block of the fast table (the
// general table when the fast one refuses): the search runs once per try of every fix attempt,
// so it takes nothing from the general table. L, D, z and E are zeroed; Z and W are left as
// they come, pslambda writing them whole first (Z and W as identities, W before that as the
// factorisation's copy of Q).
struct PsBlock {
  Scratch<double> mem;
  double *L = nullptr, *D = nullptr, *Z = nullptr, *z = nullptr, *E = nullptr, *W = nullptr;
  bool make(int n, int m) {
    const uint64_t nn = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    const uint64_t doubles = 3 * nn + 2 * static_cast<uint64_t>(n) + static_cast<uint64_t>(n) * static_cast<uint64_t>(m);
    mem = Scratch<double>::fast_or_general(doubles);
    if (!mem) return false;
    double *p = mem.get();
    L = p;
    D = L + nn;
    Z = D + n;
    z = Z + nn;
    E = z + n;
    W = E + static_cast<uint64_t>(n) * static_cast<uint64_t>(m);
    memset(L, 0, sizeof(double) * (nn + static_cast<uint64_t>(n)));
    memset(z, 0, sizeof(double) * static_cast<uint64_t>(n) * (1 + static_cast<uint64_t>(m)));
    return true;
  }
};

void write_extra(int n, int m, const double *Q, const PsBlock &b, nvxlib_lambda_extra *extra) {
  if (extra->cand)
    for (size_t i = 0; i < static_cast<size_t>(n) * static_cast<size_t>(m); i++)
      extra->cand[i] = static_cast<float>(b.E[i]);
  if (extra->zf)
    for (int i = 0; i < n; i++) extra->zf[i] = static_cast<float>(b.z[i]);
  if (extra->Z) memcpy(extra->Z, b.Z, sizeof(double) * sq(n));
  if (extra->Qz) {
    matmul("TN", n, n, n, 1.0, b.Z, Q, 0.0, b.W);
    matmul("NN", n, n, n, 1.0, b.W, b.Z, 0.0, extra->Qz);
  }
}

}  // namespace

extern "C" {

int lambdald(int n, const double *Q, double *L, double *D) {
  if (n < 1) return -1;
  auto A = Scratch<double>::fast_or_general(n, n);
  if (!A) return -1;
  return factorise(n, Q, L, D, A.get());
}

void lambdareduction(int n, double *L, double *D, double *Z) { reduce(n, L, D, Z, nullptr); }

int lambdasearch(int n, int m, const double *L, const double *D, const double *zs, double *zn, double *s) {
  if (n < 1 || m < 1) return -1;
  return search_scratch(n, m, L, D, zs, zn, s);
}

int prelambda(int n, const double *Q, double *L, double *D, double *Z, float *psucc, float *adop) {
  if (n <= 0) {
    if (psucc) *psucc = 1.0f;
    if (adop) *adop = 1.0f;
    return 0;
  }
  if (lambdald(n, Q, L, D) != 0) return -1;
  reduce(n, L, D, Z, nullptr);
  success_and_adop(n, D, psucc, adop);
  return 0;
}

int golambda(int n, int m, const double *a, const double *L, const double *D, const double *Z, const double *iZ,
             double *F, double *s) {
  return orbilink::detail::golambda_given(n, m, a, L, nullptr, D, Z, iZ, F, s);
}

int pslambda(int n, int m, const double *a, const double *Q, double *F, double *s, float *psucc, float *adop,
             void * /*unused*/, nvxlib_lambda_extra *extra) {
  if (n <= 0 || m <= 0) return -1;
  PsBlock b;
  if (!b.make(n, m)) return 2;
  // Z starts as the identity; W serves first as the factorisation's work copy, then as the
  // transpose of Z's exact integer inverse, kept up to date by the reduction.
  set_identity(n, b.Z);
  if (factorise(n, Q, b.L, b.D, b.W) != 0) return -1;
  set_identity(n, b.W);
  reduce(n, b.L, b.D, b.Z, b.W);
  matmul("TN", n, 1, n, 1.0, b.Z, a, 0.0, b.z);
  success_and_adop(n, b.D, psucc, adop);

  int result = search_scratch(n, m, b.L, b.D, b.z, b.E, s);
  // F solves Z'F = E; Z is unimodular, so F = inv(Z)' E is exact in integers.
  if (result == 0) matmul("NN", n, m, n, 1.0, b.W, b.E, 0.0, F);
  if (extra) write_extra(n, m, Q, b, extra);
  return result;
}

}  // extern "C"

namespace orbilink::detail {

void lower_transpose(int n, const double *L, double *Lt) {
  for (int k = 0; k < n; k++)
    for (int i = 0; i < n; i++) Lt[i + k * n] = L[k + i * n];
}

int golambda_given(int n, int m, const double *a, const double *L, const double *Lt, const double *D,
                   const double *Z, const double *iZ, double *F, double *s) {
  if (n < 1 || m < 1) return -2;
  const uint64_t nm = static_cast<uint64_t>(n) * static_cast<uint64_t>(m);
  const bool given = Lt != nullptr;
  // z (n), the candidates E (n x m) and the search's work, written before they are read.
  auto run = [&](double *z, double *E, double *work) {
    matmul("TN", n, 1, n, 1.0, Z, a, 0.0, z);
    if (search(n, m, D, z, E, s, SearchWork(work, n, L, Lt)) != 0) return -1;
    matmul("TN", n, m, n, 1.0, iZ, E, 0.0, F);
    return 0;
  };
  if (static_cast<uint64_t>(n) + nm + SearchWork::doubles(n, given) <= static_cast<uint64_t>(kGolambdaStackWork)) {
    double work[kGolambdaStackWork];
    return run(work, work + n, work + n + nm);
  }
  auto zE = Scratch<double>::fast_or_general(static_cast<uint64_t>(n) + nm);
  auto work = Scratch<double>::fast_or_general(SearchWork::doubles(n, given));
  if (!zE || !work) return -2;
  return run(zE.get(), zE.get() + n, work.get());
}

}  // namespace orbilink::detail
