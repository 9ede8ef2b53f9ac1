/*
 * Allocates and frees the dense arrays of the matrix layer and provides small vector operations on
 * them. Most allocating functions go through two templates, which reject bad dimensions before any
 * table is called and print the failure message if one is given. Memory must go back to the table
 * that made it: nvxlib_delete_mat serves the general table alone, so arrays from the fast forms
 * must not reach it. Dot products and norms share one two-lane kernel, so a norm is the root of
 * exactly what dot returns for the same vector twice.
 */
#include "base/matrix/matrix.h"

#include <math.h>
#include <string.h>

#include "base/matrix/matrix_lanes.hpp"
#include "base/platform/platform.h"
#include "base/records/prcopt.h"

namespace {

constexpr const char *kMatError = "mat:matrix memory allocation error: n=%d,m=%d\n";
constexpr const char *kIntError = "integer matrix memory allocation error: n=%d,m=%d\n";
constexpr const char *kZerosError = "zeros:matrix memory allocation error: n=%d,m=%d\n";
constexpr const char *kFloatError = "zeros_float:matrix memory allocation error: n=%d,m=%d\n";

// Both factors are widened before the product, so 50000 x 50000 gives 2500000000 rather than
// overflowing an int. Negative dimensions must be rejected first, as the cast would turn them into
// huge counts.
uint64_t count_of(int n, int m) { return static_cast<uint64_t>(n) * static_cast<uint64_t>(m); }

// Uninitialised n x m array from slot 0 of a table; `message` (may be null) on failure.
template <typename T>
T *alloc_dims(nvxlib_allocator *table, int n, int m, const char *message) {
  if (n < 1 || m < 1) return nullptr;
  T *p = static_cast<T *>(table->malloc(sizeof(T) * count_of(n, m)));
  if (!p && message) fatalerr(message, n, m);
  return p;
}

// Zero-filled n x m array from slot 2 of the general table, called with (element size, count).
template <typename T>
T *alloc_zeroed(int n, int m, const char *message) {
  if (n < 1 || m < 1) return nullptr;
  T *p = static_cast<T *>(nvxlib_get_allocator()->calloc(sizeof(T), count_of(n, m)));
  if (!p) fatalerr(message, n, m);
  return p;
}

double sum_products(const double *a, const double *b, int n) { return orbilink::detail::dot2(a, b, n); }

}  // namespace

extern "C" {

double *mat(int n, int m) { return alloc_dims<double>(nvxlib_get_allocator(), n, m, kMatError); }
double *mat_fast(int n, int m) { return alloc_dims<double>(nvxlib_get_allocator_fast(), n, m, nullptr); }
int *imat(int n, int m) { return alloc_dims<int>(nvxlib_get_allocator(), n, m, kIntError); }
int *imat_fast(int n, int m) { return alloc_dims<int>(nvxlib_get_allocator_fast(), n, m, nullptr); }
int16_t *imat16(int n, int m) { return alloc_dims<int16_t>(nvxlib_get_allocator(), n, m, kIntError); }
double *zeros(int n, int m) { return alloc_zeroed<double>(n, m, kZerosError); }
float *zeros_float(int n, int m) { return alloc_zeroed<float>(n, m, kFloatError); }

// mat_fast has already returned null for a dimension below 1, so the byte count is formed from
// positive dimensions only.
double *zeros_fast(int n, int m) {
  double *p = mat_fast(n, m);
  if (p) memset(p, 0, sizeof(double) * count_of(n, m));
  return p;
}

double *eye(int n) {
  double *p = alloc_zeroed<double>(n, n, kZerosError);
  // Diagonal elements lie n + 1 apart, at 0, 4 and 8 for n = 3. The index is widened because i*n
  // passes the int range once n exceeds about 46341.
  if (p)
    for (int i = 0; i < n; ++i) p[i + static_cast<int64_t>(i) * n] = 1.0;
  return p;
}

uint8_t *uszeros(int len) {
  // A negative length names no size any allocator could serve.
  if (len < 0) return nullptr;
  uint8_t *p = static_cast<uint8_t *>(nvxlib_get_allocator()->malloc(static_cast<uint64_t>(len)));
  if (p && len > 0) memset(p, 0, static_cast<size_t>(len));
  return p;
}

double *nvxlib_newmat_d(int n, int m) { return alloc_dims<double>(nvxlib_get_allocator(), n, m, nullptr); }
int *nvxlib_newmat_i(int n, int m) { return alloc_dims<int>(nvxlib_get_allocator(), n, m, nullptr); }

void nvxlib_delete_mat(void *p) {
  if (p) nvxlib_get_allocator()->free(p);
}

double dot(const double *a, const double *b, int n) {
  if (n <= 0 || !a || !b) return 0.0;
  return sum_products(a, b, n);
}
double nvxlib_vecdot_d(const double *a, const double *b, int n) { return dot(a, b, n); }

double norm(const double *a, int n) {
  if (n <= 0 || !a) return 0.0;
  return sqrt(sum_products(a, a, n));
}
double nvxlib_norm_d(const double *a, int n) { return norm(a, n); }

void cross3(const double *a, const double *b, double *c) {
  if (!a || !b || !c) return;
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

int normv3(const double *a, double *b) {
  if (!a || !b) return 0;
  double r = norm(a, 3);
  // Written as a negated test because a not-a-number norm fails every ordering comparison and
  // would slip past r <= 0.0.
  if (!(r > 0.0)) return 0;
  // The norm is finished before b is first written, and each element reads only its own a[i],
  // which is what allows scaling in place.
  double inv = 1.0 / r;
  b[0] = a[0] * inv;
  b[1] = a[1] * inv;
  b[2] = a[2] * inv;
  return 1;
}

void matcpy(double *A, const double *B, int n, int m) {
  if (!A || !B || n < 1 || m < 1) return;
  memcpy(A, B, sizeof(double) * count_of(n, m));
}

}  // extern "C"
