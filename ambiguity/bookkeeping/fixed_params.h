// Fixed values of the non-ambiguity parameters of a fix attempt: the coordinate records, the
// fixed parameters b - G d with their troposphere and ionosphere parts, and the epoch's
// ECEF-to-ENU rotation.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Fixed coordinates of the non-ambiguity parameters.
typedef struct SolCooRCmn {
  double *x;          // n fixed parameter values
  double *Q;          // n x n covariance
  uint8_t *ptype;     // type code of each parameter
  int32_t n;
  double fixval;
  double mrg[2][4];   // merge slots {X, Y, Z, weight}: 0 family 2, 1 family 1
  float score1;
  float score2;
  uint8_t kind[4];
  uint32_t stat1;
  float ratio;
  uint32_t stat2;
} SolCooRCmn;

typedef struct SolCooRCmnSet {
  SolCooRCmn *items;
  int32_t count;
  int32_t capacity;
} SolCooRCmnSet;

// 1, or 0 for a null record, n <= 0 or a failed allocation (nothing left allocated).
ORBILINK_API int InitSolCooRCmn(SolCooRCmn *rec, int n, const uint8_t *types);
ORBILINK_API int EndSolCoorCmn(SolCooRCmn *rec);
// 1 only when every item was made; 0 for a null set, n < 1, capacity < 1 or a failure.
ORBILINK_API int InitSolCooRCmn_May(SolCooRCmnSet *set, int n, const uint8_t *types, int capacity);
ORBILINK_API int EndSolCoorCmn_May(SolCooRCmnSet *set);

// Fixed parameters xb = b - G d of the partition (G nb x na, d na); with ionosphere code 4 the
// type-8 parameters go to iono[] at their satellite's entry (nsat entries, cleared first), with
// troposphere code 3 the first type-7 parameter to *trop (may be null). 1.
ORBILINK_API int getxax(const ftrinfo *sats, int nsat, int ionocode, int tropcode, const Arcook *cook,
                        const ArContext *ctx, const double *d, const double *G, double *xb, double *iono,
                        double *trop);
// Value of the first type-7 parameter; 0 unless code is 3, else 1.
ORBILINK_API int getderivedtrop(int code, const ArContext *ctx, const double *values, double *trop);
// Type-8 parameters to their satellites' positions; 0 unless code is 4, else 1.
ORBILINK_API int getderivediono(const ftrinfo *sats, int nsat, int code, const ArContext *ctx,
                                const double *values, double *iono);
// The context's ECEF-to-ENU rotation at the DD set's rover position; 1 (0 for null).
ORBILINK_API int GetArexGlbValue(ArContext *ctx, const ddobs *dd);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
// The ionosphere parameters of a context in list order with their satellite's filter entry (the
// first; those without one left out): where getderivediono puts them, found once for all the
// value vectors of a context.
struct IonoPlaces {
  int n = 0;
  int other[NVX_AR_MAXSEL], entry[NVX_AR_MAXSEL];
};
void iono_places(const ftrinfo *sats, int nsat, const ArContext *ctx, IonoPlaces *out);
// getxax with the places made from sats, nsat and ctx (null: found here).
int fixed_values(const ftrinfo *sats, int nsat, int ionocode, int tropcode, const Arcook *cook, const ArContext *ctx,
                 const double *d, const double *G, double *xb, double *iono, double *trop, const IonoPlaces *places);
}  // namespace orbilink::detail
#endif
