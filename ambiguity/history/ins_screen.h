// Screening of the selected family-1 ambiguities against INS-aided values: an ambiguity whose
// float value disagrees with the INS-aided one, or with its last fixed integer, moves into the
// partial-fix exclusion list of the context. No step of the engine calls these yet.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// floatamb and insamb: one value per ctx->sel entry. -1 for nsat < 1 or a missing argument;
// 1 when an ambiguity was excluded, else 0.
ORBILINK_API int checkambbyins(nvxlib_time tref, const ftrinfo *sats, int nsat, ArContext *ctx,
                               const double *floatamb, const double *insamb);
// The graded screening with thresholds chosen by ctx->inslevel; insamb may be null.
ORBILINK_API int checkambbyins_stepped(nvxlib_time tref, const ftrinfo *sats, int nsat, ArContext *ctx,
                                       const double *floatamb, const double *insamb);

ORBILINK_C_END
