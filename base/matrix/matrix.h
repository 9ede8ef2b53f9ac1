// Dense matrices of the engine: contiguous column-major arrays (element (i, j) of an n-row
// matrix at i + j*n), dimensions beside the pointer, vectors as n x 1 matrices. Allocation goes
// through the allocator tables; the owner frees an array through slot 3 of the table that made
// it (the fast table for the *_fast forms, the general table for everything else).
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Allocation: null for a dimension below 1 (no allocator call, no message). On allocator failure
// the general-table forms print their fixed message through fatalerr; the fast forms are silent.
ORBILINK_API double *mat(int n, int m);
ORBILINK_API double *mat_fast(int n, int m);
ORBILINK_API int *imat(int n, int m);
ORBILINK_API int *imat_fast(int n, int m);
ORBILINK_API int16_t *imat16(int n, int m);
ORBILINK_API double *zeros(int n, int m);
ORBILINK_API double *zeros_fast(int n, int m);
ORBILINK_API float *zeros_float(int n, int m);
ORBILINK_API double *eye(int n);
// Zero-filled byte buffer; len 0 returns what slot 0 gives for 0 bytes, a negative len null.
ORBILINK_API uint8_t *uszeros(int len);

// Library-interface twins: general table, uninitialised, no message.
ORBILINK_API double *nvxlib_newmat_d(int n, int m);
ORBILINK_API int *nvxlib_newmat_i(int n, int m);
ORBILINK_API void nvxlib_delete_mat(void *p);

// Inner product and Euclidean norm; 0.0 for n <= 0. No summation order is promised.
ORBILINK_API double dot(const double *a, const double *b, int n);
ORBILINK_API double nvxlib_vecdot_d(const double *a, const double *b, int n);
ORBILINK_API double norm(const double *a, int n);
ORBILINK_API double nvxlib_norm_d(const double *a, int n);

// c = a x b for 3-vectors; c must not overlap a or b.
ORBILINK_API void cross3(const double *a, const double *b, double *c);
// b = a / |a|; returns 1, or 0 (b untouched) for a zero or not-a-number norm. b may be a.
ORBILINK_API int normv3(const double *a, double *b);
// Copies the n*m doubles of B into A (no overlap).
ORBILINK_API void matcpy(double *A, const double *B, int n, int m);

ORBILINK_C_END
