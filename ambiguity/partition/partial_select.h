// Choosing the ambiguities of one fixing try: the candidates of the AR mode's family above the
// elevation limit (in AR mode 1 only satellites with a current wide lane when more than three
// have one), the selected and remaining lists of the context with their sort keys, the marks of
// already selected ambiguities, the lowest-elevation ambiguities of a selection and its AR-DOP.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// One row of the satellite table of a fix attempt: the satellite, its entry's combination-state
// times (by combination sub-index) and its combination-state indices (by combination 0..4).
typedef struct ArSatRow {
  int32_t sat;
  nvxlib_time combtime[NVX_FTR_NCOMB];
  int16_t combidx[5];
} ArSatRow;

// GetSearchAmb then GetPartInAmbInfo on the Armidinfo lists and values; returns nsel.
ORBILINK_API int GetReadyToFixAmb(const ArSatRow *tbl, int nrow, const ddobs *dd, const fixopt *opt,
                                  const Armidinfo *info, uint8_t *mask, ArContext *ctx);
// Selection mask over the n entries (1 = search it); 1.
ORBILINK_API int GetSearchAmb(const ArSatRow *tbl, int nrow, const ddobs *dd, const fixopt *opt,
                              const uint8_t *types, const uint8_t *sats, const uint8_t *fixable, int n,
                              ArContext *ctx, uint8_t *mask);
// Unmasks the entries listed in `leftout`, then appends each entry to sel (masked) or other with
// the key |v - floor(v + 0.5)| (0 without values); 1.
ORBILINK_API int GetPartInAmbInfo(const uint8_t *types, const uint8_t *sats, const double *values, int n,
                                  ArContext *ctx, uint8_t *mask);
// mask[i] = 1 for the fixable entries of the AR mode's family that sel holds; 1.
ORBILINK_API int GetSearchFixedAmb(const ArContext *ctx, const Armidinfo *info, uint8_t *mask);
// The nsel - k lowest-elevation selected ambiguities to out (lowest first); their number, 0 when
// k >= nsel.
ORBILINK_API int GetExcludeParaByEle(ArSelItem *out, const ArContext *ctx, const ddobs *dd, int k);
// AR-DOP of the selection from the DD geometry (east, north, up): ardop, edop, ndop, vdop, hdop.
// 1; 0 with ardop = 1000 for fewer than 3 rows or a singular geometry. pos is not read.
ORBILINK_API int getarexddop(ArContext *ctx, const ddobs *dd, const double *pos);

ORBILINK_C_END
