// Small routines of the inertial side: angle wrapping in radians and degrees, roll and pitch from
// one accelerometer sample, creation of a record file's directory, a normal random number and
// the conversion of a delimited text into numbers.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Wrapping into (-pi, pi] and (-180, 180] in one step (an exact odd multiple of pi or 180 above
// the range gives the lower end), and into [0, 2 pi) and [0, 360).
ORBILINK_API double ins_limit_rad_pi(double x);
ORBILINK_API double ins_limit_rad_2pi(double x);
ORBILINK_API double ins_limit_deg_180(double x);
ORBILINK_API double ins_limit_deg_360(double x);

// Roll and pitch (rad) from a specific force in forward-right-down axes: rp[0] = roll,
// rp[1] = pitch; level at rest (0, 0, -g) gives 0, 0. Returns 0.
ORBILINK_API int ins_acc2rp_frd(const double acc[3], double rp[2]);

// Creates the directory of a file path (the part before its last '/'; only the last level, mode
// 0777 before the umask). 0 for a path without '/', else mkdir's result; -1 for a null path or
// one of 1024 characters or more.
ORBILINK_API int ins_createdir(const char *path);

// Splits text at any of the delimiter characters (runs of delimiters give no empty field) and
// converts each field as atof does into values[0 ..], at most `capacity` of them. Returns the
// number of values written.
ORBILINK_API int ins_str2array(const char *text, const char *delimiters, double *values, int capacity);

// Sum of 25 uniform values of the platform's rand, centred and scaled to mean 0, variance 1.
ORBILINK_API double ins_randn(void);

ORBILINK_C_END
