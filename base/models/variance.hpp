// Internal helpers of the variance models.
#pragma once

namespace orbilink::detail {
// sin(el), bit for bit, with the sines of the elevations met kept per thread.
double elevation_sine(double el);
}  // namespace orbilink::detail
