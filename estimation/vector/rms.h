// RMS and largest absolute value of a vector of residuals.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

ORBILINK_API double calrms(const double *v, int n);
ORBILINK_API double maxabs(const double *v, int n);

ORBILINK_C_END
