// Station files: reference positions (latitude, longitude, height, name per line) and ocean
// tide loading coefficients (BLQ format).
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// {lat, lon (rad), height (m)} of the first station whose name begins with `station`; all 0
// when none matches. When the file cannot be opened, pos is left as it was and the text
// "reference position file open error : <file>" goes to standard error.
ORBILINK_API void nvxlib_readpos(const char *file, const char *station, double *pos);
// The station's 6 x 11 ocean-loading block (row r, constituent c at r + 6 c: amplitudes up,
// west, south (m), then phases (deg)): 1 when read, 0 otherwise.
ORBILINK_API int readblq(const char *file, const char *station, double *odisp);

ORBILINK_C_END
