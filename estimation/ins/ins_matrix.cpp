#include "estimation/ins/ins_matrix.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "base/matrix/lu.hpp"
#include "base/matrix/matmul.h"
#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "estimation/ins/kernels3.h"

namespace {

constexpr const char *kMatError = "ERROR[%s] matrix memory allocation error: n=%d,m=%d\r\n";
constexpr const char *kIntError = "ERROR[%s] integer matrix memory allocation error: n=%d,m=%d\r\n";

int64_t at(int i, int j, int rows) { return i + static_cast<int64_t>(j) * rows; }
uint64_t count_of(int n, int m) { return static_cast<uint64_t>(n) * static_cast<uint64_t>(m); }

// An INS-table buffer released on every path.
template <typename T>
class InsBuf {
 public:
  explicit InsBuf(T *p = nullptr) : p_(p) {}
  InsBuf(const InsBuf &) = delete;
  InsBuf &operator=(const InsBuf &) = delete;
  ~InsBuf() { ins_free(p_); }
  T *get() const { return p_; }
  T &operator[](int64_t i) const { return p_[i]; }
  // True when the buffer is there or the dimensions ask for none.
  bool have(int n, int m) const { return p_ || n < 1 || m < 1; }

 private:
  T *p_;
};

using Mat = InsBuf<double>;

template <typename T>
T *alloc_logged(int n, int m, bool zeroed, const char *message, const char *name) {
  if (n <= 0 || m <= 0) return nullptr;
  nvxlib_allocator *t = nvxlib_get_allocator_ins();
  void *p = zeroed ? t->calloc(count_of(n, m), sizeof(T)) : t->malloc(count_of(n, m) * sizeof(T));
  if (!p) nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, message, name, n, m);
  return static_cast<T *>(p);
}

// Inverse through the shared LU kernel with INS work memory; -1 when memory is short.
int lu_inverse(double *A, int n) {
  if (n < 1) return 0;
  InsBuf<int> index(ins_imat(n, 1));
  if (!index.get()) return -1;
  Mat lu(ins_mat(n, n));
  if (!lu.get()) return -1;
  Mat scales(ins_mat(n, 1));
  if (!scales.get()) return -1;
  return orbilink::detail::lu_invert_with(A, n, index.get(), lu.get(), scales.get()) ? 0 : -1;
}

// Z *= beta, or cleared for beta = 0.
void scale(double *Z, uint64_t count, double beta) {
  if (beta == 0.0) {
    memset(Z, 0, sizeof(double) * count);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) Z[i] *= beta;
}

// ---- 3 x 3 singular value decomposition -------------------------------------------------

constexpr int kSvdRotations = 100;
constexpr double kSvdOffDiagonal = 1e-15;

// Plane (p, q) of the largest off-diagonal element of the symmetric B, earlier planes first on
// ties; false when that element is not greater than the threshold.
bool jacobi_plane(const double *B, int *p, int *q) {
  const int planes[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  double big = -1.0;
  for (const auto &pl : planes) {
    double a = fabs(B[at(pl[0], pl[1], 3)]);
    if (a > big) {
      big = a;
      *p = pl[0];
      *q = pl[1];
    }
  }
  return big > kSvdOffDiagonal;
}

// Rotation J of the plane (p, q) that zeroes B(p, q) in J^T B J.
void jacobi_rotation(const double *B, int p, int q, double *J) {
  double d = p == 0 && q == 1 ? B[0] - B[4] : (p == 0 ? B[8] - B[0] : B[4] - B[8]);
  double th = 0.5 * atan2(2.0 * B[at(p, q, 3)], d);
  double c = cos(th), s = sin(th);
  ins_I3(J);
  J[at(p, p, 3)] = c;
  J[at(q, q, 3)] = c;
  // The (0, 2) plane turns the other way round, as its angle is measured from B(2, 2) - B(0, 0).
  double sign = p == 0 && q == 2 ? -1.0 : 1.0;
  J[at(q, p, 3)] = sign * s;
  J[at(p, q, 3)] = -sign * s;
}

// ---- text --------------------------------------------------------------------------------

// Appends formatted text at buf + *used within size bytes; false once the text no longer fits.
bool append(char *buf, size_t size, int *used, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool append(char *buf, size_t size, int *used, const char *fmt, ...) {
  size_t u = static_cast<size_t>(*used);
  if (u + 1 >= size) return false;
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintf(buf + u, size - u, fmt, ap);
  va_end(ap);
  if (r < 0) return false;
  if (static_cast<size_t>(r) >= size - u) {
    *used = static_cast<int>(size - 1);
    return false;
  }
  *used += r;
  return true;
}

// Walks the rows of A: `element` for each element, `line_end` after each row; stops when
// either returns false.
template <typename Element, typename LineEnd>
void matrix_text(const double *A, int n, int m, Element element, LineEnd line_end) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j)
      if (!element(A[at(i, j, n)])) return;
    if (!line_end()) return;
  }
}

}  // namespace

extern "C" {

void *ins_malloc(size_t size) { return nvxlib_get_allocator_ins()->malloc(size); }

void ins_free(void *p) {
  if (p) nvxlib_get_allocator_ins()->free(p);
}

double *ins_mat(int n, int m) { return alloc_logged<double>(n, m, false, kMatError, "ins_mat"); }
int *ins_imat(int n, int m) { return alloc_logged<int>(n, m, false, kIntError, "ins_imat"); }
double *ins_zeros(int n, int m) { return alloc_logged<double>(n, m, true, kMatError, "ins_zeros"); }

double *ins_eye(int n) {
  double *p = ins_zeros(n, n);
  if (p)
    for (int i = 0; i < n; ++i) p[at(i, i, n)] = 1.0;
  return p;
}

double *ins_matcpy(double *A, const double *B, int n, int m) {
  if (A && B && n > 0 && m > 0) memcpy(A, B, sizeof(double) * count_of(n, m));
  return A;
}

void ins_matmul(const char *tr, int n, int k, int m, double alpha, const double *A, const double *B,
                double beta, double *Z) {
  matmul(tr, n, k, m, alpha, A, B, beta, Z);
}

void ins_matmul_Asparse(const char *tr, int n, int k, int m, double alpha, const double *A, const double *B,
                        double beta, double *Z) {
  if (!tr || !Z || n < 1 || k < 1 || (m > 0 && (!A || !B))) return;
  scale(Z, count_of(n, k), beta);
  // Strides of op(A)(r, x) and op(B)(x, j).
  bool an = tr[0] == 'N', bn = tr[1] == 'N';
  int64_t ar = an ? 1 : m, ax = an ? n : 1, bx = bn ? 1 : k, bj = bn ? m : 1;
  for (int x = 0; x < m; ++x)
    for (int r = 0; r < n; ++r) {
      double a = A[r * ar + x * ax];
      if (a == 0.0) continue;
      double s = alpha * a;
      for (int j = 0; j < k; ++j) Z[at(r, j, n)] += s * B[x * bx + j * bj];
    }
}

int ins_matinv(double *A, int n) {
  if (n >= 1 && !A) return -1;
  return lu_inverse(A, n);
}

// Inverts, where a bare return of 0 would report an inversion that was not made: a caller
// given its matrix back as "the inverse" gets a plainly wrong result. Nothing in the library
// calls it; it keeps the name's promise for outside callers.
int ins_matinv_realsym(double *A, int n) {
  if (ins_matinv(A, n) != 0) return -1;
  // The mirrored elements of a symmetric inverse differ by rounding only: take their mean.
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) {
      double s = 0.5 * (A[at(i, j, n)] + A[at(j, i, n)]);
      A[at(i, j, n)] = s;
      A[at(j, i, n)] = s;
    }
  return 0;
}

int ins_solve(const char *tr, const double *A, const double *Y, int n, int m, double *X) {
  Mat B(ins_mat(n, n));
  if (!B.have(n, n)) return -1;
  ins_matcpy(B.get(), A, n, n);
  int info = ins_matinv(B.get(), n);
  if (info == 0) ins_matmul(tr[0] == 'N' ? "NN" : "TN", n, m, n, 1.0, B.get(), Y, 0.0, X);
  return info;
}

int ins_lsq(const double *A, const double *y, int n, int m, double *x, double *Q) {
  if (m < n) return -1;
  Mat Ay(ins_mat(n, 1));
  if (!Ay.have(n, 1)) return -1;
  ins_matmul("NN", n, 1, m, 1.0, A, y, 0.0, Ay.get());
  ins_matmul("NT", n, n, m, 1.0, A, A, 0.0, Q);
  int info = ins_matinv(Q, n);
  if (info == 0) ins_matmul("NN", n, 1, n, 1.0, Q, Ay.get(), 0.0, x);
  return info;
}

int ins_filter_(const double *x, const double *P, const double *H, const double *v, const double *R, int n,
                int m, double *xp, double *Pp) {
  ins_matcpy(xp, x, n, 1);
  Mat F(ins_mat(n, m)), Q(ins_mat(m, m));
  if (!F.have(n, m) || !Q.have(m, m)) return -1;
  // Innovation covariance Q = H^T P H + R.
  ins_matcpy(Q.get(), R, m, m);
  ins_matmul("NN", n, m, n, 1.0, P, H, 0.0, F.get());
  ins_matmul("TN", m, m, n, 1.0, H, F.get(), 1.0, Q.get());
  if (ins_matinv(Q.get(), m) != 0) return -1;
  // Gain, state and covariance.
  Mat K(ins_mat(n, m)), I(ins_eye(n));
  if (!K.have(n, m) || !I.have(n, n)) return -1;
  ins_matmul("NN", n, m, m, 1.0, F.get(), Q.get(), 0.0, K.get());
  ins_matmul("NN", n, 1, m, 1.0, K.get(), v, 1.0, xp);
  ins_matmul("NT", n, n, m, -1.0, K.get(), H, 1.0, I.get());
  ins_matmul("NN", n, n, n, 1.0, I.get(), P, 0.0, Pp);
  return 0;
}

int ins_filter(double *x, double *P, const double *H, const double *v, const double *R, int n, int m) {
  // 1. Active states.
  InsBuf<int> ix(ins_imat(n, 1));
  if (!ix.have(n, 1)) return -1;
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (x[i] != 0.0 && P[at(i, i, n)] > 0.0) ix[k++] = i;
  // 2. Compact copies of x, P and the rows of H.
  Mat xc(ins_mat(k, 1)), Pc(ins_mat(k, k)), Hc(ins_mat(k, m)), xp(ins_mat(k, 1)), Pp(ins_mat(k, k));
  if (!xc.have(k, 1) || !Pc.have(k, k) || !Hc.have(k, m) || !xp.have(k, 1) || !Pp.have(k, k)) return -1;
  for (int a = 0; a < k; ++a) {
    xc[a] = x[ix[a]];
    for (int b = 0; b < k; ++b) Pc[at(a, b, k)] = P[at(ix[a], ix[b], n)];
    for (int j = 0; j < m; ++j) Hc[at(a, j, k)] = H[at(ix[a], j, n)];
  }
  // 3. Update and scatter back.
  int info = ins_filter_(xc.get(), Pc.get(), Hc.get(), v, R, k, m, xp.get(), Pp.get());
  if (info != 0) return info;
  for (int a = 0; a < k; ++a) {
    x[ix[a]] = xp[a];
    for (int b = 0; b < k; ++b) P[at(ix[a], ix[b], n)] = Pp[at(a, b, k)];
  }
  return 0;
}

int ins_smoother(const double *xf, const double *Qf, const double *xb, const double *Qb, int n, double *xs,
                 double *Qs) {
  Mat invQf(ins_mat(n, n)), invQb(ins_mat(n, n)), w(ins_mat(n, 1));
  if (!invQf.have(n, n) || !invQb.have(n, n) || !w.have(n, 1)) return -1;
  ins_matcpy(invQf.get(), Qf, n, n);
  ins_matcpy(invQb.get(), Qb, n, n);
  if (ins_matinv(invQf.get(), n) != 0 || ins_matinv(invQb.get(), n) != 0) return -1;
  for (uint64_t i = 0; i < count_of(n, n); ++i) Qs[i] = invQf[i] + invQb[i];
  if (ins_matinv(Qs, n) != 0) return -1;
  ins_matmul("NN", n, 1, n, 1.0, invQf.get(), xf, 0.0, w.get());
  ins_matmul("NN", n, 1, n, 1.0, invQb.get(), xb, 1.0, w.get());
  ins_matmul("NN", n, 1, n, 1.0, Qs, w.get(), 0.0, xs);
  return 0;
}

int ins_mat_svddcmp(const double *A, int m, int n, double *U, double *s, double *V) {
  if (m != 3 || n != 3) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] ins_mat_svddcmp() only support 3x3 matrix\r\n",
                       "ins_mat_svddcmp");
    return -1;
  }
  // 1. Jacobi rotations diagonalise B0 = A^T A; V collects them.
  double B0[9], B[9], W[9], J[9], T[9], BV[9];
  ins_m3_mulTN(A, A, B0);
  ins_I3(W);
  memcpy(B, B0, sizeof B);
  int p = 0, q = 1;
  for (int it = 0; it < kSvdRotations && jacobi_plane(B, &p, &q); ++it) {
    jacobi_rotation(B, p, q, J);
    ins_m3_mul(W, J, T);
    memcpy(W, T, sizeof W);
    ins_m3_mul(B0, W, BV);
    ins_m3_mulTN(W, BV, B);
  }
  // 2. Singular values in the order of the diagonal.
  for (int i = 0; i < 3; ++i) {
    if (!(B[at(i, i, 3)] > 0.0)) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] matrix can not SVD dcmp\r\n",
                         "ins_mat_svddcmp");
      return -1;
    }
    s[i] = sqrt(B[at(i, i, 3)]);
  }
  // 3. V, and U = A V diag(1/s).
  memcpy(V, W, sizeof W);
  ins_m3_mul(A, W, U);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) U[at(r, c, 3)] /= s[c];
  return 0;
}

int ins_mat_symmetry(double *A, int n) {
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) A[at(i, j, n)] = A[at(j, i, n)];
  return 0;
}

int ins_mat_symcheck(const double *A, int n) {
  double big = 0.0;
  int bi = 0, bj = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      double d = fabs(A[at(i, j, n)] - A[at(j, i, n)]);
      if (d > big) {
        big = d;
        bi = i;
        bj = j;
      }
    }
  if (big != 0.0) {
    char line[96];
    snprintf(line, sizeof line, "(%i, %i) maxd : %.5G\n", bi, bj, big);
    nvxlib_log_print_stdout(line);
  }
  return 0;
}

int ins_mat_transpose(double *A, int n, int m) {
  if (n < 1 || m < 1) return 0;
  Mat copy(static_cast<double *>(ins_malloc(sizeof(double) * count_of(n, m))));
  if (!copy.get()) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_FATAL, "FATAL[%s] failed to allocate memory, %i,%i\r\n",
                       "ins_mat_transpose", n, m);
    return -1;
  }
  ins_matcpy(copy.get(), A, n, m);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < m; ++k) A[at(k, i, m)] = copy[at(i, k, n)];
  return 0;
}

void ins_matprint(const double *A, int n, int m, int p, int q) {
  // One element at a time; an element wider than the piece buffer is cut.
  auto element = [p, q](double a) {
    char piece[256];
    snprintf(piece, sizeof piece, " %*.*G", p, q, a);
    nvxlib_log_print_stdout(piece);
    return true;
  };
  matrix_text(A, n, m, element, [] {
    nvxlib_log_print_stdout("\n");
    return true;
  });
}

int ins_matsprintf(char *buf, size_t size, const double *A, int n, int m, int p, int q) {
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  int used = 0;
  matrix_text(A, n, m, [&](double a) { return append(buf, size, &used, " %*.*G", p, q, a); },
              [&] { return append(buf, size, &used, "\n"); });
  return used;
}

int ins_sprintf(char *buf, size_t size, const char *fmt, ...) {
  if (!buf || size == 0 || !fmt) return -1;
  va_list ap;
  va_start(ap, fmt);
  int r = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (r < 0) return -1;
  return static_cast<size_t>(r) >= size ? static_cast<int>(size - 1) : r;
}

}  // extern "C"
