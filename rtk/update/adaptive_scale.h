// Adaptive scaling of the float filter's measurement update: the innovation covariance of an
// equation block and the per-row and global variance factors derived from its normalised
// innovations.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Evk (m x m, column-major, holding the block's observation covariance) += H P H^T over the
// flagged states. P is n x n, H holds m rows of n values (row j at j*n), flags n bytes. The time
// is not used. 1 added; 0 when no state is flagged, no flagged column of H holds a value above
// 1e-12 in magnitude, or working storage cannot be had (Evk untouched then).
ORBILINK_API int computeEvk(nvxlib_time t, const double *P, const double *H, const uint8_t *flags, int32_t m,
                            int32_t n, double *Evk);
// Per-row factors fact (m values, 1.0 unaffected, below 1 an inflated row) and the global factor
// from the normalised innovations v_i / sqrt(Evk_ii). 1 when a row factor is below 1, else 0;
// the global factor is always written.
ORBILINK_API int adjkf(const double *Evk, const double *v, double *fact, uint32_t m, double *gfact);
// The normalised innovations alone into out (m values). 1 filled, 0 otherwise (out all 1.0).
ORBILINK_API int adjkf_s(const double *Evk, const double *v, double *out, uint32_t m);

ORBILINK_C_END
