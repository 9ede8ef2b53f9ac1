// Screening of the predicted rover positions against the epoch's double differences: a
// prediction stays usable for the fix step's jump check only when the DD carrier phases sit
// near whole cycles and the DD pseudoranges close within a few metres at its position.
#pragma once

#include "base/records/dd_filter.h"
#include "base/records/solution.h"

namespace orbilink::fixstep {

// The verdict on one position from its fractional DD phase residuals (cycles, `nph` of them)
// and its DD code residuals (m, `ncode`): more than 60 % of the phase
// residuals below 0.25 cycle, more than 30 % below 0.1 cycle (both over the phase count) and a
// median absolute code residual below 5 m. Two or fewer residuals of either kind: false.
bool prediction_agrees(const double *frac, int nph, const double *code, int ncode);

// Examines each predicted position of the filter state whose three validity bytes are all 1:
// clears them, moves the DD set's distances to that position and sets them again when
// prediction_agrees. The set's distances are moved back afterwards. Returns the number of
// positions examined (0 also when the set has no phase DD or no work memory).
int screen_predictions(FtrFixInfo &ftr);

// The last fixed position (prediction 3) is a prediction of the rover only while that fix is
// no older than the track models' window, kLastFixSpan, and, once it is older than
// kNearAfter, while the rover can be taken to be near it: the fix history shows it static, or
// the epoch's float position lies within kNearSigmas of its stated 3-D sigma plus kNearFloor
// of the last fix. Otherwise (and with the history emptied) its validity bytes are cleared. A
// float that jumps away from a fix made seconds before is more often the float's fault (a
// moved base, a slip) than the rover's, so a recent fix is kept to guard against it. A walking
// rover is metres to hundreds of metres from a fix made minutes before, and the acceptance
// rules, which refuse a fix far from every valid prediction, refused every right fix after an
// outage. Without a float position (all zero), a reference position or the track's origin
// (before the history holds enough fixes for a fit, item 3's offset has no frame) only the age
// is judged. Returns whether it cleared them.
constexpr double kLastFixSpan = 600.0;  // s
constexpr double kNearSigmas = 3.0;
constexpr double kNearFloor = 0.1;      // m
constexpr double kNearAfter = 60.0;     // s
bool drop_stale_last_fix(FtrFixInfo &ftr, const sol &s);

// Whether a float position (ECEF, m) with 3-D sigma `sigma` (m) lies near enough to the last
// fix (ECEF, m) for that fix to predict the rover.
bool last_fix_near(const double *fix, const double *flt, double sigma);

}  // namespace orbilink::fixstep
