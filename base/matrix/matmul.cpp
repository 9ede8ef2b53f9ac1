#include "base/matrix/matmul.h"

#include <stdint.h>
#include <string.h>

#include "base/matrix/gemm.hpp"
#include "base/matrix/matrix_lanes.hpp"
#include "base/platform/platform.h"
#include "base/records/prcopt.h"
#include "base/matrix/scratch.hpp"

namespace {

using orbilink::Scratch;
using orbilink::Table;

enum class Form { NN, NT, TN, TT };

Form form_of(const char *tr) {
  bool a = tr[0] == 'N';
  bool b = tr[1] == 'N';
  if (a) return b ? Form::NN : Form::NT;
  return b ? Form::TN : Form::TT;
}

bool first_is_n(Form f) { return f == Form::NN || f == Form::NT; }

// Element strides of op(A) (r, x), op(B) (x, j) and Z (r, j) for one storage order.
struct View {
  const double *A;
  const double *B;
  double *Z;
  int64_t ar, ax, bx, bj, zr, zc;
  double a(int r, int x) const { return A[r * ar + x * ax]; }
  double b(int x, int j) const { return B[x * bx + j * bj]; }
  double &z(int r, int j) const { return Z[r * zr + j * zc]; }
};

View column_major(Form f, int n, int k, int m, const double *A, const double *B, double *Z) {
  bool an = first_is_n(f);
  bool bn = f == Form::NN || f == Form::TN;
  return View{A, B, Z, an ? 1 : m, an ? n : 1, bn ? 1 : k, bn ? m : 1, 1, n};
}

View row_major(Form f, int n, int k, int m, const double *A, const double *B, double *Z) {
  bool an = first_is_n(f);
  bool bn = f == Form::NN || f == Form::TN;
  return View{A, B, Z, an ? m : 1, an ? 1 : n, bn ? k : 1, bn ? 1 : m, k, 1};
}

// Which products a per-element sum leaves out.
enum class Skip { none, either_zero, b_zero };

template <Skip skip>
double element_sum(const View &v, int r, int j, int m) {
  double d = 0.0;
  for (int x = 0; x < m; ++x) {
    double b = v.b(x, j);
    if constexpr (skip == Skip::b_zero) {
      if (b == 0.0) continue;
    }
    double a = v.a(r, x);
    if constexpr (skip == Skip::either_zero) {
      if (a == 0.0 || b == 0.0) continue;
    }
    d += a * b;
  }
  return d;
}

// Z(r, j) = alpha*d (beta = 0) or beta*Z(r, j) + alpha*d, with d one dot product per element.
template <Skip skip>
void per_element_after(const View &v, int n, int k, int m, double alpha, double beta) {
  for (int j = 0; j < k; ++j)
    for (int r = 0; r < n; ++r) {
      double d = element_sum<skip>(v, r, j, m);
      double &z = v.z(r, j);
      z = beta == 0.0 ? alpha * d : beta * z + alpha * d;
    }
}

// Z(r, j) += alpha*d on a Z that is already scaled.
template <Skip skip>
void per_element_add(const View &v, int n, int k, int m, double alpha) {
  for (int j = 0; j < k; ++j)
    for (int r = 0; r < n; ++r) v.z(r, j) += alpha * element_sum<skip>(v, r, j, m);
}

void scale(double *Z, int64_t count, double beta) {
  if (beta == 0.0) {
    memset(Z, 0, sizeof(double) * static_cast<size_t>(count));
    return;
  }
  for (int64_t i = 0; i < count; ++i) Z[i] *= beta;
}

// z += s[0]*a[0] + ... added in that order, the first `count` (at most 4) of them.
void axpy_group(int n, const double *s, const double *const *a, int count, double *z) {
  if (count == 4) {
    orbilink::detail::axpy4(n, s, a, z);
    return;
  }
  for (int i = 0; i < count; ++i) orbilink::detail::axpy(n, s[i], a[i], z);
}

// Column updates with contiguous columns of op(A) ("NN", "NT"): for each column j of Z and each
// x with s = alpha*op(B)(x, j) != 0, add s times column x of A to column j of Z.
void column_updates(const View &v, int n, int k, int m, double alpha) {
  double s[4];
  const double *a[4];
  for (int j = 0; j < k; ++j) {
    double *z = &v.z(0, j);
    int count = 0;
    for (int x = 0; x < m; ++x) {
      double sx = alpha * v.b(x, j);
      if (sx == 0.0) continue;
      s[count] = sx;
      a[count] = &v.A[x * v.ax];
      if (++count == 4) {
        axpy_group(n, s, a, 4, z);
        count = 0;
      }
    }
    axpy_group(n, s, a, count, z);
  }
}

// "TN": Z(r, j) += sum over x of (alpha*B(x, j))*A(x, r), columns of A and B contiguous. Terms
// whose factor alpha*B(x, j) is zero are left out (their element of A is not read).
void tn_updates(const View &v, int n, int k, int m, double alpha) {
  for (int j = 0; j < k; ++j) {
    const double *b = &v.B[j * v.bj];
    bool any_zero = false;
    for (int x = 0; x < m && !any_zero; ++x) any_zero = alpha * b[x] == 0.0;
    int r = 0;
    if (!any_zero) {
      for (; r + 1 < n; r += 2) {
        double d0, d1;
        orbilink::detail::scaled_dot_pair(b, &v.A[r * v.ar], &v.A[(r + 1) * v.ar], m, alpha, &d0, &d1);
        v.z(r, j) += d0;
        v.z(r + 1, j) += d1;
      }
    }
    for (; r < n; ++r) {
      const double *a = &v.A[r * v.ar];
      double d = 0.0;
      if (any_zero) {
        for (int x = 0; x < m; ++x) {
          double s = alpha * b[x];
          if (s != 0.0) d += s * a[x];
        }
      } else {
        d = orbilink::detail::scaled_dot(b, a, m, alpha);
      }
      v.z(r, j) += d;
    }
  }
}

// "TT" row form: for each row r and x, s = alpha*A(x, r) (skipped when 0) times row x of B^T.
void tt_row_form(const View &v, int n, int k, int m, double alpha) {
  for (int r = 0; r < n; ++r)
    for (int x = 0; x < m; ++x) {
      double s = alpha * v.a(r, x);
      if (s == 0.0) continue;
      for (int j = 0; j < k; ++j) v.z(r, j) += s * v.b(x, j);
    }
}

// "TT" column form: for each x and column j, s = alpha*B(j, x) (skipped when 0) times A(x, .).
void tt_column_form(const View &v, int n, int k, int m, double alpha) {
  for (int x = 0; x < m; ++x)
    for (int j = 0; j < k; ++j) {
      double s = alpha * v.b(x, j);
      if (s == 0.0) continue;
      for (int r = 0; r < n; ++r) v.z(r, j) += s * v.a(r, x);
    }
}

// Loop order of "TT" chosen by the largest (L) and smallest (S) of n, k and m.
void tt_updates(const View &v, int n, int k, int m, double alpha) {
  int L = n > k ? (n > m ? n : m) : (k > m ? k : m);
  int S = n < k ? (n < m ? n : m) : (k < m ? k : m);
  if (L == n) {
    if (S == k) tt_row_form(v, n, k, m, alpha);
    else tt_column_form(v, n, k, m, alpha);
  } else if (L == k) {
    if (S == n) tt_column_form(v, n, k, m, alpha);
    else per_element_add<Skip::none>(v, n, k, m, alpha);
  } else if (S == k) {
    tt_row_form(v, n, k, m, alpha);
  } else {
    tt_column_form(v, n, k, m, alpha);
  }
}

// Products large enough for the register-blocked kernel; smaller ones keep the direct loops.
bool blocked_fits(int n, int k, int m) { return n >= 4 && k >= 3 && m >= 4; }

// A mostly zero op(B) ("NN", "NT": at most a third of its k*m elements non-zero) for the column
// updates, which form only the terms of its non-zero elements. With alpha = 1, beta = 0 and one
// inner slice (m <= the kernel's depth) both ways sum the same products in the same order from
// an exact zero, and with a finite A every term left out is a zero that would add nothing, so
// the results are the same bit for bit; the choice only saves work.
bool sparse_b_suits(Form f, int k, int m, double alpha, double beta, const double *B) {
  if (!first_is_n(f) || alpha != 1.0 || beta != 0.0 || m > orbilink::detail::kGemmDepth) return false;
  const int64_t count = static_cast<int64_t>(k) * m, most = count / 3;
  int64_t nonzero = 0;
  for (int64_t i = 0; i < count; ++i) {
    nonzero += B[i] != 0.0;
    if (nonzero > most) return false;
  }
  return true;
}

// Arguments every member refuses: no flag text or Z, empty Z, missing operands with m > 0.
bool refused(const char *tr, int n, int k, int m, const double *A, const double *B, const double *Z) {
  if (!tr || !Z || n < 1 || k < 1) return true;
  return m > 0 && (!A || !B);
}

}  // namespace

extern "C" {

void matmul(const char *tr, int n, int k, int m, double alpha, const double *A, const double *B,
            double beta, double *Z) {
  if (refused(tr, n, k, m, A, B, Z)) return;
  Form f = form_of(tr);
  scale(Z, static_cast<int64_t>(n) * k, beta);
  if (m < 1) return;
  if (alpha == 0.0) return;
  if (blocked_fits(n, k, m) && !sparse_b_suits(f, k, m, alpha, beta, B) &&
      orbilink::detail::all_finite(A, static_cast<int64_t>(n) * m)) {
    // Every element of A is finite, so a term with a zero factor adds exactly nothing and the
    // register-blocked kernel may form it.
    bool an = first_is_n(f), bn = f == Form::NN || f == Form::TN;
    orbilink::detail::gemm_add(!an, !bn, n, k, m, alpha, A, an ? n : m, B, bn ? m : k, Z, n);
    return;
  }
  View v = column_major(f, n, k, m, A, B, Z);
  switch (f) {
    case Form::NN:
    case Form::NT: column_updates(v, n, k, m, alpha); break;
    case Form::TN: tn_updates(v, n, k, m, alpha); break;
    case Form::TT: tt_updates(v, n, k, m, alpha); break;
  }
}

void matmul_classic(const char *tr, int n, int k, int m, double alpha, const double *A,
                    const double *B, double beta, double *Z) {
  if (refused(tr, n, k, m, A, B, Z)) return;
  Form f = form_of(tr);
  per_element_after<Skip::either_zero>(column_major(f, n, k, m, A, B, Z), n, k, m, alpha, beta);
}

void matmul_old(const char *tr, int n, int k, int m, double alpha, const double *A, const double *B,
                double beta, double *Z) {
  if (refused(tr, n, k, m, A, B, Z)) return;
  Form f = form_of(tr);
  if (!first_is_n(f)) {
    View v = column_major(f, n, k, m, A, B, Z);
    if (f == Form::TN && m >= 8) per_element_after<Skip::none>(v, n, k, m, alpha, beta);
    else per_element_after<Skip::either_zero>(v, n, k, m, alpha, beta);
    return;
  }
  int64_t count = static_cast<int64_t>(n) * k;
  Scratch<double> t = Scratch<double>::from(Table::general, static_cast<uint64_t>(count));
  if (!t) {
    fatalerr("mat:matrix memory allocation error: n=%d,m=%d\n", n, k);
    return;
  }
  memset(t.get(), 0, sizeof(double) * static_cast<size_t>(count));
  View v = column_major(f, n, k, m, A, B, t.get());
  if (n >= 8) {
    column_updates(v, n, k, m, 1.0);
  } else {
    per_element_add<Skip::either_zero>(v, n, k, m, 1.0);
  }
  for (int64_t i = 0; i < count; ++i) {
    if (beta == 0.0) Z[i] = alpha == 1.0 ? t[i] : alpha * t[i];
    else Z[i] = beta * Z[i] + alpha * t[i];
  }
}

void matmul2(const char *tr, int n, int k, int m, double alpha, const double *A, const double *B,
             double beta, double *Z) {
  if (refused(tr, n, k, m, A, B, Z)) return;
  Form f = form_of(tr);
  View v = column_major(f, n, k, m, A, B, Z);
  if (!first_is_n(f)) {
    per_element_after<Skip::either_zero>(v, n, k, m, alpha, beta);
    return;
  }
  scale(Z, static_cast<int64_t>(n) * k, beta);
  if (m < 1) return;
  if (n >= 8) per_element_add<Skip::b_zero>(v, n, k, m, alpha);
  else if (f == Form::NT) column_updates(v, n, k, m, alpha);
  else per_element_add<Skip::either_zero>(v, n, k, m, alpha);
}

void nvxlib_matmul_d(const char *tr, int n, int m, int k, double alpha, const double *A,
                     const double *B, double beta, double *Z) {
  if (refused(tr, n, k, m, A, B, Z)) return;
  Form f = form_of(tr);
  per_element_after<Skip::none>(row_major(f, n, k, m, A, B, Z), n, k, m, alpha, beta);
}

}  // extern "C"
