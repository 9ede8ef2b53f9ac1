// Two-lane kernels of the matrix layer (SSE2 on x86-64, NEON on arm64, through the compiler's
// vector extension). Each lane computes exactly what the scalar loop would for its elements, so
// axpy results do not depend on the vector width; dot products sum even and odd terms apart.
#pragma once

#include <string.h>

namespace orbilink::detail {

typedef double Lane2 __attribute__((vector_size(16)));

inline Lane2 load2(const double *p) {
  Lane2 v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double *p, Lane2 v) { memcpy(p, &v, sizeof v); }
inline Lane2 splat2(double s) { return Lane2{s, s}; }

// z[r] += s*a[r] for r = 0..n-1.
inline void axpy(int n, double s, const double *a, double *z) {
  Lane2 sv = splat2(s);
  int r = 0;
  for (; r + 1 < n; r += 2) store2(z + r, load2(z + r) + sv * load2(a + r));
  if (r < n) z[r] += s * a[r];
}

// z[r] = y[r] + s*a[r] for r = 0..n-1.
inline void axpy_into(int n, double s, const double *a, const double *y, double *z) {
  Lane2 sv = splat2(s);
  int r = 0;
  for (; r + 1 < n; r += 2) store2(z + r, load2(y + r) + sv * load2(a + r));
  if (r < n) z[r] = y[r] + s * a[r];
}

// q[r] = 0.0 + d[r]*s for r = 0..n-1 (the sum with +0 makes a negative zero positive).
inline void scaled_into(int n, double s, const double *d, double *q) {
  Lane2 zero = splat2(0.0), sv = splat2(s);
  int r = 0;
  for (; r + 1 < n; r += 2) store2(q + r, zero + load2(d + r) * sv);
  if (r < n) q[r] = 0.0 + d[r] * s;
}

// z[r] = (((z[r] + s0*a0[r]) + s1*a1[r]) + s2*a2[r]) + s3*a3[r]: four updates, one pass over z.
inline void axpy4(int n, const double *s, const double *const *a, double *z) {
  Lane2 s0 = splat2(s[0]), s1 = splat2(s[1]), s2 = splat2(s[2]), s3 = splat2(s[3]);
  int r = 0;
  for (; r + 1 < n; r += 2) {
    Lane2 v = load2(z + r) + s0 * load2(a[0] + r);
    v = v + s1 * load2(a[1] + r);
    v = v + s2 * load2(a[2] + r);
    store2(z + r, v + s3 * load2(a[3] + r));
  }
  if (r < n) z[r] = (((z[r] + s[0] * a[0][r]) + s[1] * a[1][r]) + s[2] * a[2][r]) + s[3] * a[3][r];
}

// Sum of (scale*a[i])*b[i]; the even and odd terms are summed apart and added at the end.
inline double scaled_dot(const double *a, const double *b, int n, double scale) {
  Lane2 acc = splat2(0.0), sv = splat2(scale);
  int i = 0;
  for (; i + 1 < n; i += 2) acc = acc + (sv * load2(a + i)) * load2(b + i);
  double s0 = acc[0], s1 = acc[1];
  if (i < n) s0 += (scale * a[i]) * b[i];
  return s0 + s1;
}

// scaled_dot(b, a0, n, scale) and scaled_dot(b, a1, n, scale) in one pass over b.
inline void scaled_dot_pair(const double *b, const double *a0, const double *a1, int n, double scale,
                            double *d0, double *d1) {
  Lane2 acc0 = splat2(0.0), acc1 = splat2(0.0), sv = splat2(scale);
  int i = 0;
  for (; i + 1 < n; i += 2) {
    Lane2 bs = sv * load2(b + i);
    acc0 = acc0 + bs * load2(a0 + i);
    acc1 = acc1 + bs * load2(a1 + i);
  }
  double e0 = acc0[0], o0 = acc0[1], e1 = acc1[0], o1 = acc1[1];
  if (i < n) {
    e0 += (scale * b[i]) * a0[i];
    e1 += (scale * b[i]) * a1[i];
  }
  *d0 = e0 + o0;
  *d1 = e1 + o1;
}

// Sum of a[i]*b[i], two lanes.
inline double dot2(const double *a, const double *b, int n) {
  Lane2 acc = splat2(0.0);
  int i = 0;
  for (; i + 1 < n; i += 2) acc = acc + load2(a + i) * load2(b + i);
  double s0 = acc[0], s1 = acc[1];
  if (i < n) s0 += a[i] * b[i];
  return s0 + s1;
}

// dot2(a0, b, n) and dot2(a1, b, n) in one pass over b.
inline void dot2_pair(const double *a0, const double *a1, const double *b, int n, double *d0, double *d1) {
  Lane2 acc0 = splat2(0.0), acc1 = splat2(0.0);
  int i = 0;
  for (; i + 1 < n; i += 2) {
    Lane2 bv = load2(b + i);
    acc0 = acc0 + load2(a0 + i) * bv;
    acc1 = acc1 + load2(a1 + i) * bv;
  }
  double e0 = acc0[0], o0 = acc0[1], e1 = acc1[0], o1 = acc1[1];
  if (i < n) {
    e0 += a0[i] * b[i];
    e1 += a1[i] * b[i];
  }
  *d0 = e0 + o0;
  *d1 = e1 + o1;
}

// d[j] = dot2(a[j], b, n) for j = 0..3 in one pass over b: each sum the same as dot2's.
inline void dot2_quad(const double *const *a, const double *b, int n, double *d) {
  const double *a0 = a[0], *a1 = a[1], *a2 = a[2], *a3 = a[3];
  Lane2 acc0 = splat2(0.0), acc1 = splat2(0.0), acc2 = splat2(0.0), acc3 = splat2(0.0);
  int i = 0;
  for (; i + 1 < n; i += 2) {
    Lane2 bv = load2(b + i);
    acc0 = acc0 + load2(a0 + i) * bv;
    acc1 = acc1 + load2(a1 + i) * bv;
    acc2 = acc2 + load2(a2 + i) * bv;
    acc3 = acc3 + load2(a3 + i) * bv;
  }
  double e0 = acc0[0], e1 = acc1[0], e2 = acc2[0], e3 = acc3[0];
  if (i < n) {
    e0 += a0[i] * b[i];
    e1 += a1[i] * b[i];
    e2 += a2[i] * b[i];
    e3 += a3[i] * b[i];
  }
  d[0] = e0 + acc0[1];
  d[1] = e1 + acc1[1];
  d[2] = e2 + acc2[1];
  d[3] = e3 + acc3[1];
}

// dot2(v, u0, n), handed to set (which may write v[n]), then dot2(v, u1, n + 1) returned: each
// sum the same as dot2's, the first n terms of both taken in one pass over v.
template <class Set>
inline __attribute__((always_inline)) double dot2_chained(const double *v, const double *u0, const double *u1, int n,
                                                           Set &&set) {
  Lane2 acc0 = splat2(0.0), acc1 = splat2(0.0);
  int i = 0;
  for (; i + 1 < n; i += 2) {
    Lane2 vv = load2(v + i);
    acc0 = acc0 + vv * load2(u0 + i);
    acc1 = acc1 + vv * load2(u1 + i);
  }
  double e0 = acc0[0], e1 = acc1[0], o1 = acc1[1];
  if (i < n) e0 += v[i] * u0[i];
  set(e0 + acc0[1]);
  // The second sum's last term is its tail when n is even, else it pairs with term n - 1.
  if (i < n) {
    e1 += v[i] * u1[i];
    o1 += v[i + 1] * u1[i + 1];
  } else {
    e1 += v[i] * u1[i];
  }
  return e1 + o1;
}

}  // namespace orbilink::detail
