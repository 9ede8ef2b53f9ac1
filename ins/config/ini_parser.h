// Ini text on top of the string dictionary: a loader for the configuration block of a text file,
// section queries, typed getters and setters (including comma-separated number lists with a
// help text), and dumps to a file or into a caller's text buffer.
//
// Entry names: a section is stored under its lower-cased name without a value; a key under
// "section:key", lower-cased. Names given by callers are lower-cased (at most 1024 characters)
// before use. A null dictionary or name makes a getter return its default (0 for the array
// getters), a setter return -1 and a dump or query do nothing.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "ins/config/dictionary.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Only the lines after one beginning with the start marker and before the next one beginning with
// the end marker are read.
#define NVXLIB_NVXCFG_START_MARK "> START_NVXCFG"
#define NVXLIB_NVXCFG_END_MARK "> END_NVXCFG"
// Longest line (line feed included) and longest value text.
#define NVXLIB_INI_LINE_MAX 1023

// Receives the loader's and setters' error messages (printf-style).
typedef int (*nvxlib_iniparser_error_cb)(const char *format, ...);

// The default callback: writes the message to standard error.
ORBILINK_API int nvxlib_iniparser_error_stderr(const char *format, ...);
// Installs a process-wide error callback; null installs the default.
ORBILINK_API void nvxlib_iniparser_set_error_callback(nvxlib_iniparser_error_cb cb);

// Dictionary of the file's marked block; null when the file cannot be opened, a line inside the
// block is too long or any line inside the block has a syntax error (each reported).
ORBILINK_API nvxlib_dictionary *nvxlib_iniparser_load(const char *path);
ORBILINK_API void nvxlib_iniparser_freedict(nvxlib_dictionary *d);

ORBILINK_API int nvxlib_iniparser_getnsec(const nvxlib_dictionary *d);
ORBILINK_API const char *nvxlib_iniparser_getsecname(const nvxlib_dictionary *d, int n);
ORBILINK_API int nvxlib_iniparser_find_entry(const nvxlib_dictionary *d, const char *entry);
ORBILINK_API int nvxlib_iniparser_getsecnkeys(const nvxlib_dictionary *d, const char *s);
// Fills `keys` (room for nvxlib_iniparser_getsecnkeys entries) with the full names of the
// section's keys in slot order and returns it; null when an argument is null or no such section.
ORBILINK_API const char **nvxlib_iniparser_getseckeys(const nvxlib_dictionary *d, const char *s,
                                                      const char **keys);

ORBILINK_API const char *nvxlib_iniparser_getstring(const nvxlib_dictionary *d, const char *key,
                                                    const char *def);
ORBILINK_API long nvxlib_iniparser_getlongint(const nvxlib_dictionary *d, const char *key, long notfound);
ORBILINK_API int nvxlib_iniparser_getint(const nvxlib_dictionary *d, const char *key, int notfound);
ORBILINK_API double nvxlib_iniparser_getdouble(const nvxlib_dictionary *d, const char *key, double notfound);
ORBILINK_API int nvxlib_iniparser_getboolean(const nvxlib_dictionary *d, const char *key, int notfound);

ORBILINK_API int nvxlib_iniparser_set(nvxlib_dictionary *d, const char *entry, const char *val);
ORBILINK_API void nvxlib_iniparser_unset(nvxlib_dictionary *d, const char *entry);

ORBILINK_API void nvxlib_iniparser_dump(const nvxlib_dictionary *d, FILE *f);
ORBILINK_API void nvxlib_iniparser_dump_ini(const nvxlib_dictionary *d, FILE *f);
ORBILINK_API void nvxlib_iniparser_dumpsection_ini(const nvxlib_dictionary *d, const char *s, FILE *f);

// Line form of the setters and of the text dumps: 0 wide, 1 compact. 0, or -1 for a null d.
ORBILINK_API int nvxlib_iniparser_setdumpfmt(nvxlib_dictionary *d, int fmt);
// Write into buf (capacity size bytes, never passed, always terminated when size > 0) and return
// the length of the complete text: a result of size or more means the text did not fit.
ORBILINK_API int nvxlib_iniparser_dump_string(const nvxlib_dictionary *d, int size, char *buf);
ORBILINK_API int nvxlib_iniparser_dumpsection_string(const nvxlib_dictionary *d, const char *s, int size,
                                                     char *buf);

// Comma-separated number lists (at most 32 items; empty items skipped, an item that does not
// begin with a decimal number reads 0): the number of leading elements stored, at most count.
ORBILINK_API int nvxlib_iniparser_getdoublearray(const nvxlib_dictionary *d, const char *key, double *v,
                                                 int count);
ORBILINK_API int nvxlib_iniparser_getfloatarray(const nvxlib_dictionary *d, const char *key, float *v, int count);
ORBILINK_API int nvxlib_iniparser_getintarray(const nvxlib_dictionary *d, const char *key, int32_t *v, int count);
ORBILINK_API int nvxlib_iniparser_getshortarray(const nvxlib_dictionary *d, const char *key, int16_t *v,
                                                int count);
// Copies the value text with its terminator into the field of `count` bytes: 0; -1 (field
// untouched) when the text does not fit.
ORBILINK_API int nvxlib_iniparser_getstringarray(const nvxlib_dictionary *d, const char *key, char *v, int count);

// Store count numbers (or a text) in the dictionary's line form, with " # help" in the wide form:
// the nvxlib_dic_set result, or -1 when the value text would pass 1023 characters (reported,
// nothing stored).
ORBILINK_API int nvxlib_iniparser_setdoublearray(nvxlib_dictionary *d, const char *key, const double *v,
                                                 int count, const char *help);
ORBILINK_API int nvxlib_iniparser_setfloatarray(nvxlib_dictionary *d, const char *key, const float *v,
                                                int count, const char *help);
ORBILINK_API int nvxlib_iniparser_setintarray(nvxlib_dictionary *d, const char *key, const int32_t *v,
                                              int count, const char *help);
ORBILINK_API int nvxlib_iniparser_setshortarray(nvxlib_dictionary *d, const char *key, const int16_t *v,
                                                int count, const char *help);
ORBILINK_API int nvxlib_iniparser_setstringarray(nvxlib_dictionary *d, const char *key, const char *v,
                                                 int count, const char *help);

ORBILINK_C_END
