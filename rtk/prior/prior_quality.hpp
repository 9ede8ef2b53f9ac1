// Residual-quality factor of the prior position variance (internal to the float prior).
#pragma once

namespace orbilink::prior {

// Factor g of the prior variance for scaling mode `mode` (the strategy's priorqmode) from n
// fractional carrier-phase residuals r (cycles) and, in mode 3, m code residuals c (m); the
// variance is to be multiplied by g^2 (and capped) when g > 1. frac receives the fraction of
// |r| below the first bound. 0 for no residuals, an unknown mode or too few residuals.
double quality_factor(int mode, const double *r, int n, const double *c, int m, double *frac);

}  // namespace orbilink::prior
