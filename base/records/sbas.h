// SBAS correction records of the engine (fast and long-term corrections per satellite, the
// message that carries them, the ionospheric grid) and the codec's SBAS message as the orbit
// processor receives it, with the conversion from the codec's records into the engine's.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "codec/records/sbas_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_SBS_MAXSAT 39    // satellites of the navigation store and of one message
#define NVX_SBS_NBAND 11     // ionospheric grid bands
#define NVX_SBS_NIGP 201     // grid points of one band

// Fast correction of one satellite.
typedef struct sbsfcorr {
  nvxlib_time t0;   // reference time (zero: none)
  double prc;       // pseudorange correction (m)
  double rrc;       // range-rate correction (m/s)
  double dt;        // range-rate time difference (s)
  int32_t iodf;     // issue of data, fast correction
  int16_t udre;     // UDRE index + 1 (1..14 usable)
  int16_t ai;       // degradation factor indicator
} sbsfcorr;

// Long-term correction of one satellite.
typedef struct sbslcorr {
  nvxlib_time t0;   // reference time (zero: none)
  int32_t iode;     // ephemeris the correction belongs to; negative: any
  double dpos[3];   // position correction, ECEF (m)
  double dvel[3];   // velocity correction, ECEF (m/s)
  double daf0;      // clock offset correction (s)
  double daf1;      // clock drift correction (s/s)
} sbslcorr;

// SBAS corrections of one satellite.
typedef struct sbssat {
  int32_t sat;      // engine satellite number
  sbsfcorr fcorr;
  sbslcorr lcorr;
} sbssat;

// One SBAS message worth of satellite corrections.
typedef struct sbsmsg {
  int32_t iodp;     // issue of data, PRN mask
  int32_t nsat;     // items filled
  int32_t maxsat;   // capacity (NVX_SBS_MAXSAT)
  int32_t tlat;     // system latency (s)
  sbssat sat[NVX_SBS_MAXSAT];
} sbsmsg;

// One ionospheric grid point.
typedef struct sbsigp {
  nvxlib_time t0;   // reference time (zero: not received)
  int16_t lat, lon; // degrees
  int16_t give;     // GIVEI + 1; below 1 unusable
  float delay;      // vertical delay (m)
} sbsigp;

// One band of the ionospheric grid.
typedef struct sbsion {
  int32_t iodi;
  int32_t nigp;     // grid points in use
  sbsigp igp[NVX_SBS_NIGP];
} sbsion;


// One codec item into one engine item; 0, -1 for null, a system id outside 1..6 or a system and
// PRN without an engine satellite number (SBAS satellites themselves have none).
ORBILINK_API int nvxlib_convert_sbssatpdata(const mqcodec_sbssat *src, sbssat *dst);
// iodp and tlat, then the items that convert, while both the source count and the target's
// capacity allow; nsat counts them. 1, -1 for null.
ORBILINK_API int nvxlib_convert_sbssatdata(const mqcodec_sbsmsg *src, sbsmsg *dst);

ORBILINK_C_END
