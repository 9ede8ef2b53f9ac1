// The block update's own forms of the adaptive scaling: the innovation covariance's diagonal
// alone, which is all the factors read of it.
#pragma once

#include <stdint.h>

#include "estimation/kalman_update.h"

namespace orbilink::update {

// d (m values, the diagonal of the block's observation covariance) += the diagonal of H P H^T
// over the flagged states, every element by the operations computeEvk forms it with (so equal
// bit for bit to computeEvk's diagonal). Arguments and result as computeEvk's; d untouched on 0.
// With support (DesignSupport over the m rows, n up to 256), each row's values are read at its
// listed states only, the others being zeros: the same result.
int innovation_diagonal(const double *P, const double *H, const uint8_t *flags, int32_t m, int32_t n, double *d,
                        const orbilink::detail::DesignSupport *support = nullptr);
// adjkf given only the diagonal d of the innovation covariance: the same factors and result.
int adjkf_diagonal(const double *d, const double *v, double *fact, uint32_t m, double *gfact);

}  // namespace orbilink::update
