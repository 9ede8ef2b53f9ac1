// Track fitting over the lite-solution history of `sol`: adding and ageing fixed positions,
// fitting three polynomial models per east, north and up axis, predicting where the receiver
// should be at a later epoch, and the position about which the filters linearise.
// Position mode is the options' position_mode (base/records/option_roles.hpp); in mode 3 positions stay in their own frame.
#pragma once

#include <stdint.h>

#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// The prediction record: items 0..2 models 0..2, 3 the newest entry, 4 the history mean,
// 5 an outside comparison solution; refpos is the items' origin, aux the sums of model 0.
typedef ftrpred predenu;

// Adds the fix at s->lite.addpos (ECEF) with the solution's time; returns 1.
ORBILINK_API int addlitesol(const double *org, int posmode, sol *s);
// Drops entries over an hour old, re-expresses the rest at org and refreshes the mean and
// spread; 0 for an empty history, else 1.
ORBILINK_API int udlitesol(const double *org, int posmode, sol *s);
// 1 when a fit of some model and axis was accepted, else 0.
ORBILINK_API int computetrackparam(int posmode, sol *s);
// 1 when a prediction was made or the epoch was already predicted, 0 when no model could
// predict. org (ECEF) and cs may be null.
ORBILINK_API int GetPredictEnu(nvxlib_time t, int posmode, predenu *p, trackparam *T,
                               const double *org, const cmpsol *cs);
ORBILINK_API int GetPredictXYZByPredictENU(const double *org, const double *q, const double *Q,
                                           uint8_t f, const predenu *p, int k, uint8_t u,
                                           double *pos, double *Qout);
// Linearisation position into pos (and pos2 in the filter mode); 1.
ORBILINK_API int getlinearcoor(const prcopt *opt, const sol *s, const int16_t *ind, double *P,
                               double *x, int n, double *pos, double *pos2);

ORBILINK_C_END
