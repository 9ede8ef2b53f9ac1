// Numbered plausibility tests of one integer candidate: each combines a few of the candidate's
// statistics, the context's search results and the best/second-best table of the candidate
// comparison into pass (1) or fail (0).
#pragma once

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Test `test` (1..45) on candidate k of cands (ctx->ncand records); ctx2 (the second context)
// may be null except for test 35. Tests outside 1..45, 21 and 26 return 0.
ORBILINK_API int ARMiscChk(const ArContext *ctx, const ArContext *ctx2, const AlterInfo *alt, const ArCand *cands,
                           int k, int test);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink {
// The tests the rule validators of the engine run; the candidate records never carry `cmpa`,
// `cmpb` or the context's `passflag`, so the tests reading them are not among these.
inline constexpr int kArMiscEngineTests[8] = {1, 2, 35, 39, 41, 42, 44, 45};
}  // namespace orbilink
#endif
