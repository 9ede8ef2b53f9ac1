// Cycle-slip tests between a stored datum double-difference set and the current one: the change
// of each satellite's geometry-free combinations (single-difference test) or of their double
// differences against the group's reference (double-difference test), combined with the
// single-difference slip times of the satellite state list. Only the current set is written.
#pragma once

#include "base/records/ssat.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// 0 when both sets carry the same epoch time (nothing done), else 1.
ORBILINK_API int detectsdcycslip(Ssatlist *ssats, ddobs *cur, const ddobs *datum, double thres);
// Expects both sets' references made equal per group where possible; 0 for equal epoch
// times, else 1.
ORBILINK_API int detectddcycslip(Ssatlist *ssats, ddobs *cur, const ddobs *datum, double thres);

ORBILINK_C_END
