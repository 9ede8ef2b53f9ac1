// File and path helpers of the codec library: a station's position from a reference-position
// file, screening a time against a window and an interval, releasing an epoch record's
// arrays, and expanding time and station keywords in file paths.
#pragma once

#include <stdint.h>

#include "codec/common/time.h"
#include "codec/records/obs_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Position {lat, lon (rad), height (m)} of the first station whose name begins with `name`:
// -1 found, 0 not found (position zeroed); also -1 when the file cannot be opened.
ORBILINK_API int readpos(const char *file, const char *name, double *pos);
// 1 when t is on the interval grid (interval > 0) and inside [ts, te] (absent ends: time 0).
ORBILINK_API int screent(mqcodec_time t, mqcodec_time ts, mqcodec_time te, double interval);
// Releases the record's satellite entries and the signal arrays of all entries the codec
// allocated (`nentry`, at least the satellite count); count, entries and array cleared.
ORBILINK_API int freeobs(nvxlib_gnss_obs *obs);
// Wildcards are not expanded: always 0 paths.
ORBILINK_API int expath(const char *path, char *paths[], int capacity);
// Creates the directories of a file path (mode 0755): 0 done, -1 no directory part or failure.
ORBILINK_API int createdir(const char *path);
// Replaces keywords of path into rpath (at least 1024 bytes): 1 replaced, 0 nothing to
// replace, -1 a time keyword without a time, or a station name with a path separator or "..".
ORBILINK_API int reppath(const char *path, char *rpath, mqcodec_time time, const char *rov,
                         const char *base);
// Paths of every period between ts and te: the count of distinct paths written.
ORBILINK_API int reppaths(const char *path, char *rpaths[], int capacity, mqcodec_time ts,
                          mqcodec_time te, const char *rov, const char *base);

ORBILINK_C_END
