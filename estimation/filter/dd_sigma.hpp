// The weighted square sum of a set's pure residuals (getobssigmax) without the full weight
// matrix, for callers that need the sum alone.
#pragma once

#include "base/records/dd_filter.h"

namespace orbilink::filter {

// getobssigmax's value for the same m, set, kind and factor, bit for bit: the residuals into
// v and the diagonal weights into weights (m each). The product v'P v is taken on the diagonal;
// it falls back to the full product when a residual is not finite.
double obs_sigma_diag(int m, const ddobs &dd, int code, double *v, double *weights, double efact);

}  // namespace orbilink::filter
