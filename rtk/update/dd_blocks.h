// Accumulation of the normal equations of double-difference equation blocks, shared by the
// float filter's measurement update and the time-differenced filter.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// For every state i flagged in flags: b[i] += bb[i], flagsum[i] = max(flagsum[i], flags[i]) and,
// for every flagged j, N[i][j] += Nb[i][j] (n x n, row i at i*n). Always 1.
ORBILINK_API int normaladd(const uint8_t *flags, const double *bb, const double *Nb, int32_t n, double *b,
                           double *N, uint8_t *flagsum);

ORBILINK_C_END
