// Redundancy matrix and standardised residuals of a weighted adjustment, with their work
// record, and dilution-of-precision figures of a geometry.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Matrices made for m observations and n parameters; each flag is 1 when its matrix came from
// the fast table (0: the general table), and the matrix goes back there.
typedef struct AdjRobustBuffer {
  double *R;  // m x m, I - A'QA W
  uint8_t R_fast;
  double *AQ;  // m x n, A'Q
  uint8_t AQ_fast;
  double *AQA;  // m x m, A'QA
  uint8_t AQA_fast;
  int32_t m;
  uint32_t n;
} AdjRobustBuffer;

// 1 on success; 0 for a null record, sizes below 1 or an allocation that failed in both tables
// (the record is then left empty).
ORBILINK_API int initAdjRobustBuffer(AdjRobustBuffer *buffer, int m, int n);
// 1 (0 for null); the record is empty afterwards.
ORBILINK_API int endAdjRobustBuffer(AdjRobustBuffer *buffer);
// Fills AQ, AQA and R from the transposed design A (n x m), cofactors Q (n x n) and weights W
// (m); 1, or 0 when the record was made for fewer observations or parameters.
ORBILINK_API int computeAdjFactor_spt(AdjRobustBuffer *buffer, const double *A, const double *Q,
                                      const double *W, int m, int n);
// out[i] = v[i] sqrt(W[i] / (R(i,i) s0)); 1 when all m were formed, 0 at the first redundancy
// number whose product with s0 is below 1e-12 (the values before it stay written).
ORBILINK_API int computeStandardRes_spt(double *out, const AdjRobustBuffer *buffer, const double *v,
                                        int m, const double *W, double s0);

// sqrt(trace((A A')^-1)) for A n x m; 1000 for too few observations or a singular geometry.
ORBILINK_API double getxsdop(const double *A, int m, int n);
// PDOP of line-of-sight columns G (3 x m); with pos (ECEF) and enu given, also the east, north
// and up figures. 1000 when m <= 2 or singular.
ORBILINK_API double getxsdop_e(const double *G, int m, const double *pos, double *enu);
// As getxsdop_e on the first three doubles of each of the m rows of H (row stride `stride`).
ORBILINK_API double getxsdop_selH(const double *H, int m, int stride, const double *pos, double *enu);

// PDOP of the filter's satellites against their groups' reference satellites in the
// double-difference set, at the set's rover position; 1000 below three rows.
ORBILINK_API double getddobsFTRdop(const FtrFixInfo *filter, const ddobs *dd, double *enu);

ORBILINK_C_END
