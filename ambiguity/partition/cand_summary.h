// Summaries over the integer candidates of one evaluation: the best and second-best value of 30
// candidate quantities (AlterInfo), the summed integer ratio of each candidate, the alternative
// ratio of the weighted carrier RMS and the candidate score.
#pragma once

#include <stdint.h>

#include "ambiguity/bookkeeping/partial_sets.h"
#include "ambiguity/records/ar_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_ALTER_NQ 30  // compared quantities; 0..17 smallest best, 18..29 largest best

// Slot 2q holds the best value of quantity q with its candidate, slot 2q + 1 the second best.
typedef struct AlterInfo {
  ArBestEntry slot[2 * NVX_ALTER_NQ];
} AlterInfo;

// Slots of quantities 0..17 at 1000000, of 18..29 at 0, set flags 0; 1, 0 for null.
ORBILINK_API int InitAlterInfo(AlterInfo *alt);
// Frees nothing; 1 for a record, 0 for null.
ORBILINK_API int EndAlterInfo(AlterInfo *alt);
// Best and second best of every quantity over the ncand candidates; quantity 17 compares
// dfloat2b instead of dfloat when flag2 is 1 in AR mode 2. 1.
ORBILINK_API int GetAlterinfo(const ArContext *ctx, const ArCand *cands, AlterInfo *alt, uint8_t flag2);
// nsir and sir of every candidate; 1.
ORBILINK_API int GetSumIntRatio(const ArContext *ctx, uint8_t flag2, ArCand *cands);
// sigratio = second / best weighted carrier RMS, 999 when the best is not positive; 1.
ORBILINK_API int GetSigratio(ArContext *ctx, const AlterInfo *alt);
// Score of candidate k in [0, 1]; ctx2 (the companion context) may be null.
ORBILINK_API double getxpro(const ArContext *ctx, const ArContext *ctx2, const ArCand *cands, int k);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(ArBestEntry) == 8, "a slot is a float, an index byte and a set byte");
static_assert(sizeof(AlterInfo) == 480, "60 slots");
#endif
