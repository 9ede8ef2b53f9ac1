// Matrix products Z = alpha*op(A)*op(B) + beta*Z. tr holds two letters, the first for A and the
// second for B: 'N' uses the matrix as stored, any other letter its transpose. Z is n x k and the
// inner dimension is m. Z must not overlap A or B.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Column-major; Z is scaled by beta first (cleared for beta = 0), then the products are added.
// A term whose scalar factor is exactly zero adds nothing, so a not-a-number or an infinity of A
// never passes through a zero factor: an A that holds one is summed by loops that do not read
// the elements such factors would multiply (except the "TT" dot-product form used when k is the
// largest dimension and n not the smallest); an all-finite A with n >= 4, k >= 3 and m >= 4
// goes through a register-blocked kernel. alpha = 0 only scales Z.
ORBILINK_API void matmul(const char *tr, int n, int k, int m, double alpha, const double *A,
                         const double *B, double beta, double *Z);

// Older members of the family with the same arguments and the same exact-arithmetic result.
// matmul_classic: one dot product per element of Z, beta applied after the sum.
ORBILINK_API void matmul_classic(const char *tr, int n, int k, int m, double alpha, const double *A,
                                 const double *B, double beta, double *Z);
// matmul_old: the 'N'-first forms sum into a temporary from the general table (Z is left as it
// was when that fails, after the allocation message); the others as matmul_classic.
ORBILINK_API void matmul_old(const char *tr, int n, int k, int m, double alpha, const double *A,
                             const double *B, double beta, double *Z);
// matmul2: the 'N'-first forms scale Z first and then add per-element sums; others as classic.
ORBILINK_API void matmul2(const char *tr, int n, int k, int m, double alpha, const double *A,
                          const double *B, double beta, double *Z);

// Row-major (element (i, j) of a c-column matrix at i*c + j); dimensions in the order n (rows of
// Z), m (inner), k (columns of Z). One dot product per element, no zero test, beta after.
ORBILINK_API void nvxlib_matmul_d(const char *tr, int n, int m, int k, double alpha, const double *A,
                                  const double *B, double beta, double *Z);

ORBILINK_C_END
