// The float solution split for fixing: the ambiguities a with Qaa, the other parameters b with
// Qbb and the cross covariance Qba, the fixed solution b' = b - Qba Qaa^-1 (a - z) with its
// covariance Qbb - Qba Qaa^-1 Qab, the write-back of a partly fixed solution as the next float
// set, and the second partition of the base-frequency ambiguities behind fixed wide lanes.
// Matrices are column-major; a mask holds 1 for an ambiguity and 0 for another parameter.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// a, Qaa and Qba of the masked entries of x (n) and M (n x n); Qaa, a and Qba are cleared first.
// 1; 0 when n differs from na + nb or the mask does not select na entries.
ORBILINK_API int GetArcookInfo(const double *x, const double *M, int n, Arcook *cook, const uint8_t *mask);
// Inverts Qaa in place; when that works b and Qbb take the unmasked part of x and M. The
// inversion's result (0 ok); -1 for a size mismatch (nothing touched).
ORBILINK_API int UdArcookInfo(const uint8_t *mask, const double *M, const double *x, int n, Arcook *cook);
// a = masked, b = unmasked elements of x; 1 (0 for a size mismatch).
ORBILINK_API int UpdateArcook_x(int n, const uint8_t *mask, const double *x, Arcook *cook);
// With Qaa inverted: work (nb x na) = Qba Qaa^-1 and Qbb -= work Qba'; 1.
ORBILINK_API int GetArcookFixQaAndQQpart(Arcook *cook, double *work);
// Fixed integers z (na): b -= Qba Qaa^-1 (a - z), and with covflag Qbb -= Qba Qaa^-1 Qab. 1;
// -1 when the work memory cannot be had (partition unchanged).
ORBILINK_API int SubstituteBackByAmb(const double *z, Arcook *cook, uint8_t covflag);
// b and Qbb into vec (n) and mat (n x n) (both cleared, Qbb contiguous), the masked entries
// removed from the three byte lists (later entries move down, the freed end is zeroed), *n
// lowered by one for each; 1.
ORBILINK_API int UdLowerInfo(const Arcook *cook, double *vec, double *mat, uint8_t *sats, uint8_t *types,
                             uint8_t *fixable, const uint8_t *mask, int *n);
// Base-frequency ambiguities behind the selected wide lanes become the second problem (ctx2,
// cook2, its decomposition in ldz with its inverse Z in ldz->W). 1; 0 with fewer than 3 of them,
// none left over, a failed decomposition or inversion; -1 when memory cannot be had. Without
// cook, cook2 or ldz only the lists of ctx2 are made (1).
ORBILINK_API int GetNbasecookByNw(const ArContext *ctx, const Arcook *cook, ArContext *ctx2, Arcook *cook2,
                                  ArLDZ *ldz, uint8_t *mask);
// The same for the base-frequency ambiguities already fixed (listed in fixed->sel with values
// fixedval); fixout receives the value of each of ctx2's selected entries. unused is not read.
ORBILINK_API int GetNbasecookByNwNFixedAmb(const ArContext *ctx, const Arcook *cook, const ArContext *fixed,
                                           const double *fixedval, ArContext *ctx2, const Arcook *unused,
                                           Arcook *cook2, double *fixout, uint8_t *mask);
// (x - y)' Q (x - y) / n; 0 for n < 1.
ORBILINK_API double GetOParaS(const double *Q, int n, const double *x, const double *y);

ORBILINK_C_END
