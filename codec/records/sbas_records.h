// The codec's SBAS correction records: the satellite is named by codec system id and PRN.
#pragma once

#include <stdint.h>

#include "codec/common/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define MQCODEC_SBS_MAXSAT 39

// The codec's SBAS corrections of one satellite: the engine's members, but the satellite is
// named by codec system id (1 GPS, 2 SBAS, 3 GLONASS, 4 Galileo, 5 QZSS, 6 BeiDou) and PRN.
typedef struct mqcodec_sbsfcorr {
  mqcodec_time t0;
  double prc, rrc, dt;
  int32_t iodf;
  int16_t udre, ai;
} mqcodec_sbsfcorr;

typedef struct mqcodec_sbslcorr {
  mqcodec_time t0;
  int32_t iode;
  double dpos[3], dvel[3];
  double daf0, daf1;
} mqcodec_sbslcorr;

typedef struct mqcodec_sbssat {
  uint8_t sys;
  uint8_t prn;
  mqcodec_sbsfcorr fcorr;
  mqcodec_sbslcorr lcorr;
} mqcodec_sbssat;

// The codec's SBAS message (satellite data set) handed to the orbit processor.
typedef struct mqcodec_sbsmsg {
  int32_t iodp;
  int32_t nsat;     // items filled (at most MQCODEC_SBS_MAXSAT are read)
  int32_t tlat;     // system latency (s)
  mqcodec_sbssat sat[MQCODEC_SBS_MAXSAT];
} mqcodec_sbsmsg;
typedef mqcodec_sbsmsg mqcodec_sbssat_set;

ORBILINK_C_END
