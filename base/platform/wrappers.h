// Exported convenience wrappers: bounded formatting into a caller's buffer, text and byte
// output through the send-by-port hook, and thin forwarding functions under the library prefix.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/records/obs.h"
#include "base/time/time.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Formats into buf, which holds size bytes; never writes past it. Returns the number of
// characters stored (without the terminating NUL; a longer text is cut to size - 1), so that
// pieces can be appended at buf + sum with size - sum; -1 for a null buffer or format, or a
// formatting error.
ORBILINK_API int nvxlib_sprintf(char *buf, size_t size, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// Formats at most 255 characters and sends them as (port 0, channel 0, text, length, 0)
// through the send-by-port hook; returns 0.
ORBILINK_API int nvxlib_printf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Sends the bytes as (port 2, channel 0, bytes, length, 0) through the send-by-port hook; 0.
ORBILINK_API int nvxlib_printf_bin(const uint8_t *data, int length);

// Forwarding functions: each returns its target's result.
// Orders n observations by receiver, then satellite: 1, or 0 for n <= 0.
ORBILINK_API int nvxlib_sortobs(obsd *data, int n);
ORBILINK_API navt *nvxlib_initnav(navt *nav);
ORBILINK_API int nvxlib_satsys(int sat, int *prn);
ORBILINK_API int nvxlib_satno(int sys, int prn);
// "yyyy/mm/dd hh:mm:ss.sss" of *t with n decimals into s (33 bytes); nothing for null.
ORBILINK_API void nvxlib_time2str(const nvxlib_time *t, char *s, int n);

// Initialises n single-difference records: 0, -1 for a null array; nothing for n <= 0.
ORBILINK_API int nvxlib_init_empty_sdobss(int n, sdobs *sd);

ORBILINK_C_END
