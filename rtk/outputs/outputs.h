// Small operations around the float solution: the code (single-point) part of a solution
// copied into a filter's solution before the float epoch, and the reference solution of an
// epoch looked up in a time-sorted list of solutions handed in from outside, either a plain
// list or the fast processor's solution-input history. (The printed position, `outrpos`, is
// in base/text/plot.h.)
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "base/time/time.h"
#include "base/records/fast_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Copies time, position and velocity, their covariances, the velocity status and receiver
// clocks, type, status and satellite count, age and the two quality values, the standard
// deviations, the first prediction history (into the target's second), the lock and AR
// counters, and the statically inferred brief with the static mode, counts and adaptation
// time. 1, or 0 for a null argument.
ORBILINK_API int extractpseusol(sol *target, const sol *source);

// Frame conversion hook of reference positions (selector, out, in; out and in may be the same
// array): in this system it changes nothing and succeeds (0).
ORBILINK_API int nvxlib_coorframetrans_ecef(int selector, double *out, const double *in);

// Reference solution of epoch t in the n items sorted by time (ascending): 1 with *item and
// *index (item position - 1, 0 for the first; index may be null), or 0 with *item null and
// *index -1. An item found is converted to the output frame once (failure makes it unusable);
// it must lie within 1e-6 s of t and have a non-zero status.
ORBILINK_API int getrefsol_list(nvxlib_time t, solinpt *items, int32_t n, solinpt **item, int *index);
// Item b + 1 when it exists and lies within 0.01 s of t, else null.
ORBILINK_API solinpt *getsolinput_list(nvxlib_time t, solinpt *items, int32_t n, int b);

// The same two look-ups on the fast processor's solution-input history (solin, solin_n
// entries), which its writer keeps newest first: entry 0 the newest input, then the older
// whole-second fixes. getrefsol searches it in that order, with the same tests and index as
// getrefsol_list (the index, item position - 1, serves getsolinput as its b); a null state or
// history finds nothing.
ORBILINK_API int getrefsol(nvxlib_time t, RTKFast *fast, solinpt **item, int *index);
ORBILINK_API solinpt *getsolinput(nvxlib_time t, RTKFast *fast, int b);

ORBILINK_C_END
