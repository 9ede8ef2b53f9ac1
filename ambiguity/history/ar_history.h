// Checks of an integer candidate against what earlier fixes established: the ratio level of an
// attempt, the agreement of a candidate with the integers fixed before, the integer vector the
// fix history predicts, and position limits from the spread of the prediction differences.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Ratio level 0..3 of candidate k. c2 is the companion context (needed for `armode` 2); score
// and sublevel may be null. 0 for an `armode` outside 1..3 or `armode` 2 without c2.
ORBILINK_API int getratiolevel(const ArContext *c1, const ArContext *c2, const ArCand *cands, int k,
                               float *score, uint8_t *sublevel);
// Agreement of the candidate integers (ctx->nsel values) with the last fixes: 0 contradicted or
// no usable history, 1, 2 or 3 growing agreement.
ORBILINK_API int checkhisselamb(const ArCtrl *ar, const ArContext *ctx, const double *amb, const ddobs *dd,
                                const ArFixHistory *hist);
// Appends the integer vector predicted by the fix history as candidate ctx->ncand of cands
// (ctx->nsel doubles per candidate, room for maxcand candidates) and raises ctx->ncand; 1 when
// appended, 0 otherwise (also when the buffer has no room for one more).
ORBILINK_API int getlastfixamb(const ArCtrl *ar, ArContext *ctx, double *cands, int maxcand, const ddobs *dd,
                               const ArFixHistory *hist);
// Position limits (E, N, U in metres; in/out, may be null) or, without them, a scalar limit
// (may be null) from the spread of the six prediction differences of set 1 (set 0) or set 2.
// 1 when the predictions agree well enough, else 0.
ORBILINK_API int getpredictlmt(const ArCand *cand, int set, double *lim, double *scalar);

ORBILINK_C_END
