// NMEA 0183 writer: a flat writer record filled from a host solution, one writer per
// sentence kind, and one formatter that prints a template's typed fields with the checksum.
// Writers return the bytes written into `buffer` (several sentences back to back for GSA, GSV
// and GRS; the buffer holds MQCODEC_NMEA_WRITE_BYTES), or -8003 when their scratch block
// cannot be allocated. A sentence longer than MQCODEC_NMEA_MAX_SENTENCE is refused (0 bytes).
// Everything here is re-entrant: the writers patch private copies of the templates.
#pragma once

#include <stdint.h>

#include "codec/common/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

enum {
  MQCODEC_NMEA_MAX_SENTENCE = 220,  // bytes before the checksum
  MQCODEC_NMEA_WRITE_BYTES = 1024,  // room a writer may fill (the NMEA object's buffer)
  MQCODEC_NMEA_TEMPLATE_LETTERS = 29,
};

// One sentence template: talker index, sentence index, field count, a type letter a field
// and the mask of fields written empty.
typedef struct mqcodec_nmea_template {
  uint8_t talker;
  uint8_t sentence;
  uint8_t count;
  char letters[MQCODEC_NMEA_TEMPLATE_LETTERS];
  uint32_t mask;
} mqcodec_nmea_template;

// Satellite of the writer record's list.
typedef struct mqcodec_nmea_sat {
  int32_t sat;       // codec satellite number
  int32_t snr;       // dB-Hz
  int32_t elevation; // degrees
  int32_t azimuth;   // degrees
  int32_t sys;       // system code 1..8 (GSV groups)
  float residual;    // m (GRS)
} mqcodec_nmea_sat;

// The flat writer record.
typedef struct mqcodec_nmea_msg {
  int32_t days;               // days since 1970-01-01 of the solution time
  double sod;                 // seconds of day
  int16_t sys_index;          // 0..8, chooses the talker
  int16_t nsat;
  int16_t age;                // s
  int16_t quality;
  int16_t station;
  double llh[3];              // rad, rad, m
  double easting, northing, ntr_value3;
  double base_llh[3];
  double attitude[3];         // degrees; [1] is the heading
  double range;
  double ground_speed;        // in the unit of speed_unit
  double course, course_mag;
  double orientation;
  float pdop, hdop, vdop;
  float rms, semi_major, semi_minor, sd_lat, sd_lon, sd_alt;
  uint8_t pjk_quality;
  char status;                // 'A' or 'V'
  uint8_t uta_quality;
  char speed_unit;            // 'N' knots or 'K' km/h
  uint8_t grs_signal;
  char mode;
  char gsa_mode;
  uint8_t gsa_fix;
  char height_text[20];
  uint8_t grs_mode;
  mqcodec_nmea_sat *sats;     // owned by the record
  int16_t nsat_list;          // entries in sats
  int16_t zone_hours, zone_minutes;
} mqcodec_nmea_msg;

// The host solution as the encode operation reads it: the engine's host-facing solution record,
// mirrored member for member (the codec library does not include engine headers; an engine test
// checks that every offset agrees). Six block pointers: time, status, position, velocity, a
// spare block and a spare pointer.
typedef struct mqcodec_nmea_sol_sat {
  uint8_t sys;      // system index 1..6
  uint8_t prn;
  uint8_t outflag1;
  uint8_t satval;
  uint8_t satflag;
  uint8_t state;    // 3: used in the solution
  uint8_t snr;      // 0.25 dB-Hz
  uint8_t outflag2;
  int16_t az, el;   // degrees
  float outvals[4];
  float velres;
} mqcodec_nmea_sol_sat;
typedef struct mqcodec_nmea_sol_satlist {
  mqcodec_time time;
  uint8_t flag;
  uint16_t n;         // entries in use
  uint16_t capacity;
  mqcodec_nmea_sol_sat *sats;
} mqcodec_nmea_sol_satlist;
typedef struct mqcodec_nmea_sol_time {
  mqcodec_time time;  // GPS time (further members of the engine block are not read)
} mqcodec_nmea_sol_time;
typedef struct mqcodec_nmea_sol_status {
  uint8_t reserved0;
  uint8_t quality;    // GGA quality
  uint8_t reserved1;
  uint8_t nsat;       // satellites used
  int16_t nsat16;     // entries of the satellite list
  uint16_t sysused;
  int16_t station;
  uint32_t xinfo1;
  mqcodec_nmea_sol_satlist *list;
  float age;          // s
  int32_t xinfo2;
  double ref_llh[3];  // rad, rad, m
} mqcodec_nmea_sol_status;
typedef struct mqcodec_nmea_sol_pos {
  double llh[3];
  double xyz[3];
  float sd_enu[3];
  float sd_xyz[3];
  float ratio;
  float sd_3d, sd_h, sd_aux[2], sd_v;
  uint32_t xval[3];
  float geoid;
  uint64_t postag;
} mqcodec_nmea_sol_pos;
typedef struct mqcodec_nmea_sol_vel {
  double v[3];        // east, north, up (m/s)
  double vxyz[3];
  float sd_venu[3];
  float sd_vxyz[3];
  float vratio;
  double heading;     // degrees
  double heading_sd;  // degrees
  double reserved;
} mqcodec_nmea_sol_vel;
/* The solution's spare block: the epoch's dilutions of precision in its first four words. */
typedef struct mqcodec_nmea_sol_ext {
  double pdop, hdop, vdop, tdop;
  uint64_t reserved[2];
} mqcodec_nmea_sol_ext;
typedef struct mqcodec_nmea_solinfo {
  mqcodec_nmea_sol_time *time;
  mqcodec_nmea_sol_status *status;
  mqcodec_nmea_sol_pos *pos;
  mqcodec_nmea_sol_vel *vel;
  mqcodec_nmea_sol_ext *ext;  // dilutions of precision (may be null: zeros)
  void *aux;          // spare pointer, not read
} mqcodec_nmea_solinfo;

ORBILINK_API uint16_t mqcodec_nmea_format(char *buffer, const mqcodec_nmea_template *tmpl,
                                          const uint8_t *packed);

ORBILINK_API int32_t mqcodec_gga_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_uta_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_hdt_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_gst_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_gsa_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_rmc_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_vtg_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_zda_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_gll_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_ntr_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_pjk_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_avr_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_gsv_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);
ORBILINK_API int32_t mqcodec_grs_encode(uint8_t *buffer, const mqcodec_nmea_msg *m, int32_t talker);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(mqcodec_nmea_template) == 36, "template row is 36 bytes");
static_assert(sizeof(mqcodec_nmea_sat) == 24, "writer satellite entry is 24 bytes");
#endif
