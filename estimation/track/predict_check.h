// Does a position agree with where the track predicts the receiver to be? Tests of an ECEF
// position against the items of a prediction record. In position mode 3 offsets are taken at
// the reference position instead of the record's origin.
#pragma once

#include <stdint.h>

#include "estimation/track/track.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// 1 when the position agrees with one of items 0..4 (0.2 m up; 0.1 m square or 0.016 m^2
// circle horizontally). dmin (may be null) gets the smallest 3-D difference over the items
// with three valid axes, 0 when none.
ORBILINK_API int GetPredictValid_spe(uint8_t posmode, const predenu *p, const double *rr,
                                     const double *rb, double *dmin);
// 1 when the position is within the limits (east, north, up) of one of items 0..5.
ORBILINK_API int RobustMov_Cmn(uint8_t posmode, const predenu *p, const double *rr,
                               const double *rb, const double *lim);
// Root of the summed squared differences over every valid axis of items 0..5.
ORBILINK_API double GetMrgDMov_Cmn(uint8_t posmode, const predenu *p, const double *rr,
                                   const double *rb);

ORBILINK_C_END
