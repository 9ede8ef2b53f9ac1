// Decompression of input files by external tools (gzip, tar, crx2rnx) and the host callbacks
// that a post-processing front end may provide (empty defaults here).
//
// Tools run as separate programs without a command interpreter: the file names go to them as
// arguments or through files the library opens, so no name can change which program runs or
// what it does. Tools are taken from the directory set by nvxlib_set_tool_dir, else from the
// fixed system directories /usr/bin, /bin, /usr/local/bin and /system/bin (never the caller's
// search path), and run with a fixed minimal environment.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Produces a plain file from a compressed (.z .Z .gz .GZ .zip .ZIP), archived (.tar) or compact
// RINEX (extension with 'd'/'D' as its fourth character, as in .21d) input; outfile (at least
// 1024 bytes) receives the name. 1 done, 0 nothing to do, -1 a tool failed or is missing.
// A tar archive is extracted into a new directory named after it (mode 0700, which must not
// exist yet); archives with absolute member names or ".." components are refused.
ORBILINK_API int uncompress(const char *file, char *outfile);
// Runs a command given as blank-separated words (program and arguments; no shell syntax):
// the program's exit status, -1 when it cannot be started or did not exit normally.
ORBILINK_API int execcmd(const char *cmd);
// Directory searched first for the tools (null or "" to use only the system directories):
// 0, -1 for a name of 1024 bytes or more. A set-up call: not to be made while a tool runs.
ORBILINK_API int nvxlib_set_tool_dir(const char *dir);

// Host callbacks: empty defaults.
ORBILINK_API int showmsg(const char *format, ...);
ORBILINK_API void settspan(nvxlib_time ts, nvxlib_time te);
ORBILINK_API void settime(nvxlib_time time);
// QZSS LEX messages are not supported: no message is ever produced.
ORBILINK_API int input_lexr(void *lex, uint8_t data);
ORBILINK_API int input_lexrf(void *lex, FILE *fp);
ORBILINK_API int gen_lexr(const char *msg, uint8_t *buff);

ORBILINK_C_END
