// Solution text input: turns the solution text of the writers (lines in latitude/longitude/
// height, ECEF, baseline or site-information form, or NMEA RMC and GGA sentences) back into
// engine solutions held in a solution buffer, and reads solution-status files (".stat",
// "$SAT" lines) into a status buffer.
//
// A buffer passed to readsolt, readsolstatt or initsolbuf must be zeroed or come from an
// earlier initsolbuf (its array is released first).
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "base/text/solution_out.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_SOLBUF_LINE 4096   // bytes of one input line
#define NVX_SOLBUF_FIELDS 64   // numbers or NMEA fields of one line
#define NVX_SOLBUF_GROW 8192   // first capacity of a growing buffer

typedef struct solbuf {
  int32_t n, nmax;         // solutions held, capacity
  int32_t cyclic;          // non-zero: ring of fixed capacity
  int32_t start, end;      // ring indices
  nvxlib_time time;        // time of the last decoded line
  sol *data;
  int32_t nb;              // bytes in the line buffer
  uint8_t buff[NVX_SOLBUF_LINE + 1];
  double rb[3];            // reference position of a "ref pos" header (ECEF, m)
} solbuf;

typedef struct solstat {
  nvxlib_time time;
  uint8_t sat;             // satellite number
  uint8_t frq;             // frequency index
  float az, el;            // rad
  float resp, resc;        // phase and code residuals (m)
  uint8_t flag;            // valid * 32 + slip * 8 + fix
  uint8_t snr;             // 0.25 dB-Hz
  uint16_t lock, outc, slipc, rejc;
} solstat;

typedef struct solstatbuf {
  int32_t n, nmax;
  solstat *data;
} solstatbuf;

// 1 when the byte completed a stored solution, 0 otherwise, -1 on "$_DISCONNECT\r\n".
ORBILINK_API int inputsol(uint8_t data, nvxlib_time ts, nvxlib_time te, double tint, int qflag,
                          const solopt *opt, solbuf *solbuf);
ORBILINK_API int addsol(solbuf *solbuf, const sol *s);
ORBILINK_API sol *getsol(solbuf *solbuf, int index);
// 1, or 0 for a null buffer or a failed allocation of a ring.
ORBILINK_API int initsolbuf(solbuf *solbuf, int cyclic, int nmax);
ORBILINK_API void freesolbuf(solbuf *solbuf);
ORBILINK_API void freesolstatbuf(solstatbuf *statbuf);
ORBILINK_API int readsolt(char *files[], int nfile, nvxlib_time ts, nvxlib_time te, double tint, int qflag,
                          solbuf *solbuf);
ORBILINK_API int readsol(char *files[], int nfile, solbuf *solbuf);
ORBILINK_API int readsolstatt(char *files[], int nfile, nvxlib_time ts, nvxlib_time te, double tint,
                              solstatbuf *statbuf);
ORBILINK_API int readsolstat(char *files[], int nfile, solstatbuf *statbuf);
// Formats into buff (never past size bytes, always terminated); the characters written, or -1
// for a null buffer or a size below 1.
ORBILINK_API int solprintf(char *buff, int size, const char *format, ...);

ORBILINK_C_END
