// The attitude that best maps body vectors onto navigation vectors (Wahba's problem), shared
// by the velocity-aided alignment and its tests.
#pragma once

namespace orbilink::align {

// Proper rotation C maximising trace(C^T B) for B = sum nav_k body_k^T (column-major), from
// the singular value decomposition B = U S V^T: C = U diag(1, 1, det U det V) V^T. smin is the
// smallest singular value (0 when the decomposition fails). False when it fails.
bool wahba_solve(const double *B, double *C, double *smin);

}  // namespace orbilink::align
