// NMEA 0183 family: the reader's state and its per-sentence records (kinds 10501-10514), the
// state's record store, and the reader's byte entries (mqcodec_decode_nmea and
// mqcodec_deframe_nmea, declared with the other format entries in codec/object/format_entries.h).
// Talkers: 0 "GP", 1 "GA", 2 "GL", 3 "GN", 4 "GB" or "BD", 5 "PT" (Trimble proprietary PTNL).
#pragma once

#include <stdint.h>

#include "codec/common/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

enum {
  MQCODEC_NMEA_GGA = 10501,
  MQCODEC_NMEA_UTA = 10502,
  MQCODEC_NMEA_HDT = 10503,
  MQCODEC_NMEA_GST = 10504,
  MQCODEC_NMEA_GSA = 10505,
  MQCODEC_NMEA_RMC = 10506,
  MQCODEC_NMEA_VTG = 10507,
  MQCODEC_NMEA_ZDA = 10508,
  MQCODEC_NMEA_GLL = 10509,
  MQCODEC_NMEA_NTR = 10510,
  MQCODEC_NMEA_PJK = 10511,
  MQCODEC_NMEA_AVR = 10512,
  MQCODEC_NMEA_GSV = 10513,
  MQCODEC_NMEA_GRS = 10514,
  MQCODEC_NMEA_BUF_BYTES = 1024,
  MQCODEC_NMEA_GSV_SATS = 36,
};

typedef struct mqcodec_nmea_gga {
  mqcodec_time time;
  double lat, lon;      // degrees
  double age;           // s
  int16_t quality, nsat, station, talker;
  float hdop, alt, geoid;
} mqcodec_nmea_gga;

typedef struct mqcodec_nmea_uta {
  mqcodec_time time;
  double att[3];
  char base_tag;
  double base_lat, base_lon, base_h;
  char rover_tag;
  double rover_lat, rover_lon, rover_h;
  double pdop;
  int16_t nsat, talker;
  uint8_t quality;
} mqcodec_nmea_uta;

typedef struct mqcodec_nmea_hdt {
  double heading;
  int16_t talker;
  char flag;
} mqcodec_nmea_hdt;

typedef struct mqcodec_nmea_gst {
  mqcodec_time time;
  double rms, semi_major, semi_minor, orient, sd_lat, sd_lon, sd_alt;
  int16_t talker;
} mqcodec_nmea_gst;

typedef struct mqcodec_nmea_gsa {
  char mode;
  uint8_t fix;
  int16_t sats[12];
  int16_t talker;
  int32_t system;
  double pdop, hdop, vdop;
} mqcodec_nmea_gsa;

typedef struct mqcodec_nmea_rmc {
  mqcodec_time time;
  double lat, lon;
  double speed;         // knots
  double course;        // degrees
  int32_t date;         // ddmmyy
  double magvar;        // negative for 'W'
  char status, mode, navstatus;
  int16_t talker;
} mqcodec_nmea_rmc;

typedef struct mqcodec_nmea_vtg {
  double course_true;
  char tag_true;
  double course_mag;
  char tag_mag;
  double knots;
  char tag_knots;
  double kmh;
  char tag_kmh;
  char mode;
  int16_t talker;
} mqcodec_nmea_vtg;

typedef struct mqcodec_nmea_zda {
  mqcodec_time time;
  int16_t zone_hours, zone_minutes, talker;
} mqcodec_nmea_zda;

typedef struct mqcodec_nmea_gll {
  mqcodec_time time;
  double lat, lon;
  char status, mode;
  int16_t talker;
} mqcodec_nmea_gll;

typedef struct mqcodec_nmea_ntr {
  mqcodec_time time;
  double distance, v2, v3, v4;
  int16_t station, talker;
  uint8_t mode;
} mqcodec_nmea_ntr;

typedef struct mqcodec_nmea_gsv_sat {
  uint8_t sys;          // 0 GPS, 1 GLONASS, 3 Galileo, 4 BeiDou (from the talker)
  uint8_t prn;
  uint8_t pad_;
  uint8_t signal;
  uint8_t snr;          // dB-Hz
  uint8_t pad1_;
  uint16_t azimuth;     // degrees
  uint16_t elevation;   // degrees
} mqcodec_nmea_gsv_sat;

typedef struct mqcodec_nmea_gsv {
  int32_t nview;
  int32_t pad_;
  mqcodec_nmea_gsv_sat *sats;  // MQCODEC_NMEA_GSV_SATS entries
  int16_t talker;
} mqcodec_nmea_gsv;

typedef struct mqcodec_nmea_grs {
  mqcodec_time time;
  double res[12];
  int32_t system;
  int16_t talker;
  uint8_t mode;
  int32_t signal;
} mqcodec_nmea_grs;

typedef struct mqcodec_nmea_pjk {
  mqcodec_time time;
  double northing, easting;
  double dop;
  int32_t nsat;
  char height[20];
  uint8_t quality;
  int16_t talker;
} mqcodec_nmea_pjk;

typedef struct mqcodec_nmea_avr {
  mqcodec_time time;
  double yaw, tilt, range, pdop;  // degrees, degrees, m
  int32_t nsat;
  uint8_t quality;
  int16_t talker;
} mqcodec_nmea_avr;

// The reader's state.
typedef struct mqcodec_nmeastruct {
  int32_t kind;          // kind of the sentence in the buffer; 0 or less while unknown
  int16_t talker_index;
  mqcodec_nmea_gga *gga;
  mqcodec_nmea_uta *uta;
  mqcodec_nmea_hdt *hdt;
  mqcodec_nmea_gsv *gsv;
  mqcodec_nmea_gst *gst;
  mqcodec_nmea_gsa *gsa;
  mqcodec_nmea_rmc *rmc;
  mqcodec_nmea_vtg *vtg;
  mqcodec_nmea_zda *zda;
  mqcodec_nmea_gll *gll;
  mqcodec_nmea_grs *grs;
  mqcodec_nmea_ntr *ntr;
  mqcodec_nmea_avr *avr;
  mqcodec_nmea_pjk *pjk;
  char *buf;             // MQCODEC_NMEA_BUF_BYTES, the sentence from its '$'
  int32_t nbyte;
  int32_t gsv_pending;   // 1 while a GSV group is incomplete
  int32_t opt308;        // the object's option 308, not read
  int32_t pad_;
  mqcodec_time day_ref;  // last complete time read: places time-of-day fields on a day
} mqcodec_nmeastruct;

// Store operations.
ORBILINK_API int32_t mqcodec_nmeastruct_initial(mqcodec_nmeastruct *state);
ORBILINK_API int32_t mqcodec_nmeastruct_free(mqcodec_nmeastruct *state);
ORBILINK_API int32_t mqcodec_nmea_dynamic_malloc(mqcodec_nmeastruct *state);
ORBILINK_API int32_t mqcodec_nmea_dynamic_zero(mqcodec_nmeastruct *state);
ORBILINK_API int32_t mqcodec_nmea_memory_free(mqcodec_nmeastruct *state);
ORBILINK_API int32_t npmsg(void);

ORBILINK_C_END
