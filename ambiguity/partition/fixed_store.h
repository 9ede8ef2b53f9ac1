// Storing what a fix produced: the fixed other parameters and their covariance into the
// coordinate record, the best-scored positions and merge slots, and the fixed troposphere and
// ionosphere written back into the filter's satellite entries.
#pragma once

#include <stdint.h>

#include "ambiguity/bookkeeping/fixed_params.h"
#include "ambiguity/records/ar_records.h"
#include "base/records/dd_filter.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// x and Q of the record's parameters whose type matches the other parameter at the same
// position, then fixval, kind[1] = family, score1, stat1 and ratio from the context; 1.
ORBILINK_API int UpdateFixCoor(SolCooRCmn *rec, const Arcook *cook, const ArContext *ctx, int family);
// The position after the context's score1 (kind 1) or score2 (kind 2) into the first three
// matching parameters, with the other score, kind[0] and stat2; 1, 0 for another kind.
ORBILINK_API int UpdateFixCoor_May_Max(SolCooRCmn *rec, const ArContext *ctx, int kind);
// The context's merge position into slot 0 (AR mode 2) or slot 1 (AR mode 1); 1, else 0.
ORBILINK_API int UpdateMrgInfo(SolCooRCmn *rec, const ArContext *ctx);
// Fixed troposphere (kind 3) into the satellite entries: mode 1 the per-satellite parameters,
// mode 0 the zenith value mapped to each entry's double difference; 1, 0 for another kind.
ORBILINK_API int UpdateBackGeo(ftrinfo *sats, int nsat, int kind, const Arcook *cook, const ArContext *ctx, int mode,
                               const ddobs *dd);
// Fixed ionosphere (kind 4) into the satellite entries not yet locked; 1, 0 for another kind.
ORBILINK_API int UpdateBackIono(ftrinfo *sats, int nsat, int kind, const Arcook *cook, const ArContext *ctx);

ORBILINK_C_END
