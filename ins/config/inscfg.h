// Operations on an INS configuration: presets, the check that the INS processor runs before it
// takes a record, and the conversion of a user configuration into internal units and axes.
// Messages go to log channel 0.
#pragma once

#include <stdint.h>

#include "ins/config/nvxcfg.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// The whole record zeroed, then the preset defaults.
ORBILINK_API void nvxlib_inscfg_set_defaults(inscfg *cfg);
// The preset defaults, then preset `type` (1 to 9); any other type gives the defaults alone.
ORBILINK_API void nvxlib_inscfg_set_type(inscfg *cfg, int32_t type);
// Fills a few zero fields with defaults, clamps the slow-vehicle velocity and checks ranges and
// consistency (each failure logged): 0 when every rule passes, else the code of the last failing
// rule (-1, or -2 for the carrier type alone); -1 for a null record.
ORBILINK_API int32_t nvxlib_inscfg_check(inscfg *cfg);
// Converts a user configuration (cfg_type 1 or 2) into the internal one (cfg_type 0, the only
// target supported); a record of cfg_type 0 is left as it is.
ORBILINK_API void nvxlib_inscfg_convert(inscfg *cfg, int32_t target);

ORBILINK_C_END
