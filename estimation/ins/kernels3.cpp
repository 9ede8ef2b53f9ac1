/*
 * Evaluates small dense products, norms and vector extensions directly on caller-supplied arrays,
 * with no storage of its own. The four matrix products share one template and differ only in the
 * accessors they pass, while the matrix-vector forms reduce to two helpers, one for A and one for
 * its transpose. Normalisation goes through the norm, which is itself the root of a dot product.
 * The baseline length is delegated to the coordinate library.
 */
#include "estimation/ins/kernels3.h"

#include <math.h>

#include "base/models/coords.h"

namespace {

// Element (r, c) of a column-major 3 x 3 matrix.
inline double at(const double *A, int r, int c) { return A[r + 3 * c]; }

// M(r, c) = sum over k of a(r, k) b(k, c), with the two operands read through accessors.
template <typename GetA, typename GetB>
void product(GetA a, GetB b, double *M) {
  // M is filled while a and b are still being read, so an M that shares storage with an operand
  // would spoil later elements.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) M[r + 3 * c] = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
}

void times(const double *A, const double *v, double *out) {
  for (int r = 0; r < 3; ++r) out[r] = at(A, r, 0) * v[0] + at(A, r, 1) * v[1] + at(A, r, 2) * v[2];
}

// A^T v and the row v^T A hold the same three numbers, so both exported forms end here.
void transposed_times(const double *A, const double *v, double *out) {
  for (int c = 0; c < 3; ++c) out[c] = at(A, 0, c) * v[0] + at(A, 1, c) * v[1] + at(A, 2, c) * v[2];
}

inline void swap(double &a, double &b) {
  double t = a;
  a = b;
  b = t;
}

}  // namespace

extern "C" {

int ins_m3_mul(const double *A, const double *B, double *M) {
  product([A](int r, int k) { return at(A, r, k); }, [B](int k, int c) { return at(B, k, c); }, M);
  return 0;
}

int ins_m3_mulTN(const double *A, const double *B, double *M) {
  // Exchanging the indices inside an accessor reads that operand transposed without making a copy.
  product([A](int r, int k) { return at(A, k, r); }, [B](int k, int c) { return at(B, k, c); }, M);
  return 0;
}

int ins_m3_mulNT(const double *A, const double *B, double *M) {
  product([A](int r, int k) { return at(A, r, k); }, [B](int k, int c) { return at(B, c, k); }, M);
  return 0;
}

int ins_m3_mulTT(const double *A, const double *B, double *M) {
  product([A](int r, int k) { return at(A, k, r); }, [B](int k, int c) { return at(B, c, k); }, M);
  return 0;
}

int ins_m3_mul_v3(const double *A, const double *v, double *out) {
  times(A, v, out);
  return 0;
}

int ins_m3T_mul_v3(const double *A, const double *v, double *out) {
  transposed_times(A, v, out);
  return 0;
}

int ins_v3_mul_m3(const double *v, const double *A, double *out) {
  transposed_times(A, v, out);
  return 0;
}

int ins_v3_mul_m3T(const double *v, const double *A, double *out) {
  times(A, v, out);
  return 0;
}

int ins_v3_mul(const double *a, const double *b, double *M) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) M[r + 3 * c] = a[r] * b[c];
  return 0;
}

int ins_m3_transpose(double *A) {
  // Each pair is (r, c) and (c, r) under r + 3c, for example 1 = (1, 0) and 3 = (0, 1); the
  // diagonal 0, 4, 8 stays put.
  swap(A[1], A[3]);
  swap(A[2], A[6]);
  swap(A[5], A[7]);
  return 0;
}

double *ins_I3(double *M) {
  for (int i = 0; i < 9; ++i) M[i] = (i % 4 == 0) ? 1.0 : 0.0;
  return M;
}

double ins_m3_det(const double *A) {
  return at(A, 0, 0) * at(A, 1, 1) * at(A, 2, 2) + at(A, 1, 0) * at(A, 2, 1) * at(A, 0, 2) +
         at(A, 2, 0) * at(A, 0, 1) * at(A, 1, 2) - at(A, 0, 0) * at(A, 2, 1) * at(A, 1, 2) -
         at(A, 1, 0) * at(A, 0, 1) * at(A, 2, 2) - at(A, 2, 0) * at(A, 1, 1) * at(A, 0, 2);
}

int ins_askew(const double *v, double *M) {
  // Written column by column: v = (1, 2, 3) gives the first column (0, 3, -2), which is v x (1, 0,
  // 0).
  M[0] = 0.0;
  M[1] = v[2];
  M[2] = -v[1];
  M[3] = -v[2];
  M[4] = 0.0;
  M[5] = v[0];
  M[6] = v[1];
  M[7] = -v[0];
  M[8] = 0.0;
  return 0;
}

void ins_cross3(const double *a, const double *b, double *out) {
  // out[0] is stored before a[0] and b[0] are read again below, so out must be neither a nor b.
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double ins_dot(const double *a, const double *b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

double ins_norm(const double *v, int n) { return n > 0 ? sqrt(ins_dot(v, v, n)) : 0.0; }

int ins_normalize(double *v, int n) {
  double r = ins_norm(v, n);
  // The negated test also catches a not-a-number norm, which r <= 0.0 would let through.
  if (!(r > 0.0)) return 0;
  double inv = 1.0 / r;
  for (int i = 0; i < n; ++i) v[i] *= inv;
  return 0;
}

double ins_max(const double *v, int n) {
  if (n <= 0) return 0.0;
  double m = v[0];
  // A not-a-number in v[0] is replaced by the first number met; only if all elements are such does
  // the result stay one.
  for (int i = 1; i < n; ++i) m = fmax(m, v[i]);
  return m;
}

double ins_min(const double *v, int n) {
  if (n <= 0) return 0.0;
  double m = v[0];
  for (int i = 1; i < n; ++i) m = fmin(m, v[i]);
  return m;
}

double ins_baseline(const double *a, const double *b, double *d) { return baseline_ex(a, b, d); }

int ins_linear_interp(const double *x1, const double *x2, double *out, int n, double dt, double tau) {
  if (fabs(dt) < 0.001) {
    for (int i = 0; i < n; ++i) out[i] = x2[i];
    return 1;
  }
  double inv = 1.0 / dt;
  for (int i = 0; i < n; ++i) {
    // Both inputs are read before out[i] is stored, which permits working in place. With x1 = 2,
    // x2 = 4, dt = 0.5 and tau = 0.25 the result is 4 + (2 * 0.25) * 2 = 5.
    double later = x2[i];
    out[i] = later + ((later - x1[i]) * tau) * inv;
  }
  return 0;
}

}  // extern "C"
