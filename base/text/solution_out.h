// Solution text output: a header and one line per epoch in latitude/longitude/height, ECEF
// x/y/z or east/north/up baseline form, or the NMEA position sentences, the NMEA satellite
// sentences and a listing of the processing options.
//
// Every writer exists twice: a formatter into the caller's buffer of `size` bytes, which never
// writes past it and returns the bytes written (or NVX_TEXT_NOROOM when the text does not fit;
// -1 for a null argument), and a file form that formats into a 4096-byte local buffer and
// writes it with one file write (returning the bytes written, or the formatter's result when
// that is 0 or negative).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_TEXT_NOROOM (-2)     // the output does not fit the buffer
#define NVX_SOLTEXT_FILEBUF 4096  // local buffer of the file forms

// Solution-output options.
typedef struct solopt {
  int32_t posform;     // 0 lat/lon/height, 1 ECEF x/y/z, 2 e/n/u baseline, 3 NMEA, 4 site information
  int32_t timesys;     // 0 GPS time, 1 UTC, 2 JST (UTC + 9 h)
  int32_t timeform;    // 0 week and seconds of week, non-zero calendar date and time
  int32_t timedigits;  // decimals of the time (0..20)
  int32_t degform;     // 0 decimal degrees, non-zero degrees, minutes and seconds
  int32_t header;      // non-zero: the header begins with a line naming the coordinate form
  int32_t datum;       // 0 "WGS84", 1 "Tokyo"
  int32_t heightkind;  // 0 ellipsoidal, 1 geodetic
  double nmeaint[2];   // intervals (s) of the NMEA position and satellite sentences; negative: none
  char separator[64];  // field separator; empty: one blank; the two characters \t: a tab
} solopt;

ORBILINK_API const solopt solopt_default;

ORBILINK_API int outsolheads(char *buff, int size, const solopt *opt);
ORBILINK_API int outsolhead(FILE *fp, const solopt *opt);
// One solution line (or RMC and GGA in NMEA form); rb the base position (ECEF), used by the
// baseline form. 0 when nothing is due.
ORBILINK_API int outsols(char *buff, int size, const sol *s, const double *rb, const solopt *opt);
ORBILINK_API int outsol(FILE *fp, const sol *s, const double *rb, const solopt *opt);
// GSA then GSV in NMEA form when due; else 0.
ORBILINK_API int outsolexs(char *buff, int size, const sol *s, const Ssatlist *list, const solopt *opt);
ORBILINK_API int outsolex(FILE *fp, const sol *s, const Ssatlist *list, const solopt *opt);
ORBILINK_API int outprcopts(char *buff, int size, const prcopt *opt);
ORBILINK_API int outprcopt(FILE *fp, const prcopt *opt);

// NMEA 0183 sentences of a solution (GPS, GLONASS and Galileo for GSA and GSV).
ORBILINK_API int outnmea_rmc(char *buff, int size, const sol *s);
ORBILINK_API int outnmea_gga(char *buff, int size, const sol *s);
ORBILINK_API int outnmea_gsa(char *buff, int size, const sol *s, const Ssatlist *list);
ORBILINK_API int outnmea_gsv(char *buff, int size, const sol *s, const Ssatlist *list);

// Sort order of two records that begin with an nvxlib_time: 1 later, -1 earlier, 0 equal.
ORBILINK_API int nvxlib_sol_time_compare(const void *a, const void *b);
ORBILINK_API int nvxlib_solstat_time_compare(const void *a, const void *b);

ORBILINK_C_END
