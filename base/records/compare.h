// Comparison solutions and status levels: a datum position carried forward by time-differenced
// displacements (`cmpsol`, base/records/dd_filter.h) with the lowest status met along the way, the ranking
// of solution statuses that every such combination uses, and the conversions between the
// solution record's six covariance terms and a full 3 x 3 matrix.
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "base/time/time.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Ranking fix (1) > float (2) > DGPS (4) > single (5) > everything else (rank 0).
// The lower-ranked of a and b as a status (ties give a; rank 0 comes back as 0).
ORBILINK_API int GetLowerState(int a, int b);
// 0 equal rank, 1 a ranks lower, 2 a ranks higher.
ORBILINK_API int CompareStatLevel(int a, int b);

ORBILINK_API int ExtractSolToCmpSol(const sol *s, cmpsol *c);
// Six terms xx, yy, zz, xy, yz, zx to a full symmetric column-major matrix and back.
ORBILINK_API void SolQrToQ(const float *qr, double *Q);
ORBILINK_API void QToSolQr(float *qr, const double *Q);

// Fills c from the time-differenced result of dd relative to the datum (rb, Qb may be null);
// off is added to both positions in position mode 3. Returns the time between the set's two
// epochs.
ORBILINK_API double getcmprsol_pure(const ddobs *dd, const double *rb, const double *Qb,
                                    const double *off, int stat, int posmode, cmpsol *c,
                                    double inc);
ORBILINK_API double getcmprsol(const ddobs *dd, const double *rb, const double *Qb,
                               const double *off, int stat, int posmode, cmpsol *c, double inc);
// Fills c from a given displacement dx (covariance dQ) relative to the datum rb (Qb may be
// null; off may be null).
ORBILINK_API int getcmprsol_purex(nvxlib_time t, const double *dx, const double *dQ,
                                  const double *rb, const double *Qb, const double *off, int stat,
                                  double inc, double val, double prevacc, int posmode, cmpsol *c);
// Carries c forward to t along the displacement list; 1 when it reached t, else 0.
ORBILINK_API int updatepsolfix_infer(nvxlib_time t, int posmode, const SimDxList *list,
                                     cmpsol *c);
// Single-frequency ambiguity type of frequency index 0..4 (9 + index), 0 otherwise.
ORBILINK_API int getPTYPE_N(int f);

ORBILINK_C_END
