// The error ellipse of a position covariance.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Semi-major, semi-minor axis and orientation (rad) of the horizontal part of the column-major
// 3 x 3 covariance Q; 0 and out zeroed when sigma <= 0.
ORBILINK_API int getErrorEllipse(const double *Q, float *out, double sigma);

ORBILINK_C_END
