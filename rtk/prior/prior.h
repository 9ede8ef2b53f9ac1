// Prior position of the float epoch: the fusion of up to eight position sources into one
// prior (`GetPorirPosFlt`), the re-initialisation of the float filter's position states before
// its measurement update (`PriorPosFlt`) with the scaling of the prior variance by the quality
// of the carrier-phase residuals and the residual statistics left in the DD set for the fix
// step, and the median of absolute values (`getabsmedian`).
//
// INS fusion and the id layout (see rtk/ins_exchange/ins_exchange.h): the position states are
// ids 0..2; the INS position offsets are ids 6..8 when the filter is not configured to estimate
// the troposphere. The incremental INS update observes the INS position against ids 0..2; its
// observation matrix addresses the offset states 6..8 when the filter holds them in that layout,
// and the position states themselves otherwise, so the troposphere state at id 6 is never
// corrected as a position offset.
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "base/time/time.h"
#include "base/records/ekf_state.h"
#include "orbilink_export.h"
#include "rtk/ins_exchange/ins_exchange.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

ORBILINK_C_BEGIN

// Fuses the position sources of epoch t: the predictions of the two histories (either may be
// null; blk, the ECEF reference of the predictions, may be null), the solution s, the INS state,
// the previous brief, the comparison brief, the statically inferred brief and an extra record
// (used when its status is 1). Writes the weighted mean position, the weighted mean per-axis
// variance (var may be null), the RMS distance of the used sources from the mean (spread may be
// null) and the number of used sources (count may be null); outputs are zeroed first. Returns
// the number of source classes used (solution, predictions, INS, briefs, extra record: 0..5).
ORBILINK_API int GetPorirPosFlt(nvxlib_time t, trackparam *hist1, trackparam *hist2, int posmode, const double *blk,
                                const sol *s, const nvxlib_ekf_state *ins, const cmpsol *prev, const cmpsol *cmp,
                                const cmpsol *inf, const pos0 *extra, double *pos, double *var, double *spread,
                                int *count);

// Median of |values[0..n)| into *result (mean of the two middle ones for even n). 1, or 0 for
// n < 1, a null argument or a failed work allocation (*result untouched).
ORBILINK_API int getabsmedian(const double *values, int n, double *result);

// Re-initialises the position states (ids 0..2) of the filter with the prior of the epoch of dd
// (reset: the epoch began with a full reset), recomputes the DD distances at the prior and
// leaves the residual statistics in dd. Nothing is done when an INS state is valid with its
// position-aid bit and the filter is filter 0. 1 when the position states were set or kept by
// rule, 0 for a null argument, missing position states or the INS case above.
ORBILINK_API int PriorPosFlt(rtkfilterfix *rtk, ddobs *dd, const nvxlib_ekf_state *ins, int reset);

ORBILINK_C_END
