// Version number and version texts of the library. The build identifiers, date and time are
// filled in by the build (the source revision of a git checkout, zeros otherwise).
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// The library version number (565).
ORBILINK_API int nvxlib_get_version(void);
// "V2.1_<core 7 hex>_<library 7 hex> <Mmm dd yyyy>-<hh:mm:ss>".
ORBILINK_API const char *nvxlib_get_version_str(void);
// Three CR LF separated lines with the sub-version numbers and the full build identifiers.
ORBILINK_API const char *nvxlib_get_subversions_str(void);
// "Branch Name      =" followed by the branch name (empty).
ORBILINK_API const char *nvxlib_get_branch_str(void);

ORBILINK_C_END
