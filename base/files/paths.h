// Path utilities: wild-card expansion, creation of a file's directory and replacement of time
// and station keywords in path templates. Path buffers are 1024 bytes.
#pragma once

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVXLIB_MAXPATH 1024

// Files matching a path whose name part holds '*' wild cards, written as directory + name into
// paths[] (caller buffers of NVXLIB_MAXPATH bytes), at most nmax, in ascending order. Names
// beginning with '.' are skipped; 0 when the directory cannot be opened.
ORBILINK_API int nvxlib_expath(const char *path, char *paths[], int nmax);
// Creates the directory part of a file path: 0 done (or no '/'), -1 failure.
ORBILINK_API int nvxlib_createdir(const char *path);
// Keyword replacement (%r %b %ha %hb %hc %Y %y %m %d %h %M %S %n %W %D %H %t) into rpath
// (NVXLIB_MAXPATH bytes): 1 replaced, 0 nothing, -1 a time keyword with time 0 (or a station
// name holding a path separator or "..").
ORBILINK_API int nvxlib_reppath(const char *path, char *rpath, nvxlib_time time, const char *rov,
                                const char *base);
// Distinct paths of the periods from ts to te (900 s, 3600 s or a day, by the keywords).
ORBILINK_API int nvxlib_reppaths(const char *path, char *rpaths[], int nmax, nvxlib_time ts,
                                 nvxlib_time te, const char *rov, const char *base);
// Replaces every occurrence of keyword in text (NVXLIB_MAXPATH bytes, in/out); 1 when any was
// replaced. A result longer than the buffer is cut.
ORBILINK_API int reppath_keyword(char *text, const char *keyword, const char *replacement);

ORBILINK_C_END
