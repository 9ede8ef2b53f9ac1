// NovAtel-framed receiver formats: the own `vktoem` logs, the `zelt` logs and NovAtel's
// OEM4/OEM6 logs on the 28-byte long header (sync AA 44 12) and the 12-byte short header
// (AA 44 13), the older OEM3 frames (AA 44 11), and the NovAtel-framed log writer. The
// per-byte readers and the writer are declared in codec/object/format_entries.h; this header
// adds the records the readers fill for the receiver-log kinds, the whole-frame entries, the
// deframers and the readers' counters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/common/time.h"
#include "codec/object/message_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

enum {
  MQCODEC_NOVATEL_HEADER_BYTES = 28,    // long header
  MQCODEC_NOVATEL_SHORT_HEADER_BYTES = 12,
  MQCODEC_NOVATEL_CRC_BYTES = 4,
  MQCODEC_NOVATEL_MAX_BODY = 8160,      // a long frame fills at most the 8192-byte buffer
};

// Receiver position, geographic (kinds 130 and 1301), 88 bytes.
typedef struct mqcodec_novatel_pos {
  mqcodec_time time;
  uint32_t sol_status;
  uint32_t pos_type;
  double lat;             // degrees
  double lon;             // degrees
  double hgt;             // m, as the log gives it
  float undulation;       // m
  uint32_t datum;
  float lat_sd, lon_sd, hgt_sd;  // m
  float diff_age;         // s
  float sol_age;          // s
  char station_id[4];
  uint8_t nsv_tracked, nsv_used, nsv_l1, nsv_multi;
  uint8_t ext_status;
  uint8_t gal_bds_mask;
  uint8_t gps_glo_mask;
  uint8_t pad_;
} mqcodec_novatel_pos;

// Receiver velocity (kinds 131 and 1311), 56 bytes.
typedef struct mqcodec_novatel_vel {
  mqcodec_time time;
  uint32_t sol_status;
  uint32_t vel_type;
  float latency;          // s
  float age;              // s
  double hor_speed;       // m/s
  double track;           // degrees from true north
  double vert_speed;      // m/s
} mqcodec_novatel_vel;

// Receiver ECEF position and velocity (kind 132), 136 bytes.
typedef struct mqcodec_novatel_ecef {
  mqcodec_time time;
  uint32_t pos_status;
  uint32_t pos_type;
  double pos[3];          // m
  float pos_sd[3];        // m
  uint32_t vel_status;
  uint32_t vel_type;
  uint32_t pad0_;
  double vel[3];          // m/s
  float vel_sd[3];        // m/s
  float latency;          // s
  float diff_age;         // s
  float sol_age;          // s
  char station_id[4];
  uint8_t nsv_tracked, nsv_used, nsv_l1, nsv_multi;
  uint8_t ext_status;
  uint8_t gal_bds_mask;
  uint8_t gps_glo_mask;
  uint8_t pad1_[5];
} mqcodec_novatel_ecef;

// Fields of the dilution-of-precision record (kind 136, `mqcodec_raw_dop::fields`); the
// satellite list holds `maxsat` uint32 identifiers.
typedef struct mqcodec_novatel_dop {
  float gdop, pdop, hdop, tdop, htdop;
  float cutoff;           // degrees
  uint32_t n;             // identifiers in the list
  uint32_t pad_;
} mqcodec_novatel_dop;

// Reference station (kind 137), 48 bytes.
typedef struct mqcodec_novatel_refstation {
  uint32_t status;
  uint32_t health;
  uint32_t station_type;
  uint32_t pad0_;
  double pos[3];          // ECEF (m)
  char station_id[4];     // the log's four bytes
  uint32_t pad1_;
} mqcodec_novatel_refstation;

// Fields of the satellite-visibility record (kind 138, `mqcodec_raw_satvis::fields`) and one
// entry of its `maxsat`-entry list.
typedef struct mqcodec_novatel_satvis {
  uint32_t system;
  uint32_t visibility;
  uint32_t almanac;
  uint32_t n;             // entries in the list
} mqcodec_novatel_satvis;

typedef struct mqcodec_novatel_satvis_entry {
  uint32_t sat_id;
  uint32_t health;
  double elevation;       // degrees
  double azimuth;         // degrees
  double true_doppler;    // Hz
  double apparent_doppler;  // Hz
} mqcodec_novatel_satvis_entry;

// Heading (kind 139), 44 bytes.
typedef struct mqcodec_novatel_heading {
  uint32_t sol_status;
  uint32_t pos_type;
  float length;           // m
  float heading;          // degrees
  float pitch;            // degrees
  float heading_sd;
  float pitch_sd;
  char station_id[4];
  uint8_t tail[8];        // satellite counts, solution source, extended status, signal masks
  uint32_t pad_;
} mqcodec_novatel_heading;

// Receiver clock and UTC time (kind 141), 48 bytes.
typedef struct mqcodec_novatel_time {
  uint32_t clock_status;
  uint32_t pad0_;
  double offset;          // s
  double offset_sd;       // s
  double utc_offset;      // s
  uint32_t utc_year;
  uint8_t utc_month, utc_day, utc_hour, utc_minute;
  uint32_t utc_ms;
  uint32_t utc_status;
} mqcodec_novatel_time;

// One entry of the channel list (kind 146; `mqcodec_raw_satlist::sats`, 186 entries).
typedef struct mqcodec_novatel_channel {
  int32_t system;         // system index, -1 for none
  uint32_t word1;
  uint8_t byte2;
  uint8_t pad_[3];
  uint32_t word3;
} mqcodec_novatel_channel;

// INS position, velocity and attitude (kinds 501, 5011, 5012), 160 bytes.
typedef struct mqcodec_novatel_ins {
  mqcodec_time time;
  uint32_t status;
  uint32_t pos_type;
  double lat;             // rad
  double lon;             // rad
  double hgt;             // m
  float undulation;       // m
  uint32_t ext_status;
  double vel[3];          // east, north, up (m/s)
  double att[3];          // pitch, roll, azimuth (rad)
  float pos_sd[3];        // latitude, longitude, height (m)
  float vel_sd[3];        // east, north, up (m/s)
  float att_sd[3];        // pitch, roll, azimuth (rad)
  uint16_t time_since_update;  // s
  uint8_t pad_[14];
} mqcodec_novatel_ins;

// Raw IMU sample (kinds 502, 5021-5023), 48 bytes. The own logs give scaled values; NovAtel's
// logs give the sensor counts unchanged (the Y axis with the log's sign, minus Y).
typedef struct mqcodec_novatel_imu {
  mqcodec_time time;
  uint32_t status;
  uint8_t imu_info;
  uint8_t imu_type;
  uint8_t pad_[2];
  float acc[3];           // X, Y, Z
  float gyro[3];          // X, Y, Z
} mqcodec_novatel_imu;

// Corrected IMU increments (kinds 503, 5031), 64 bytes.
typedef struct mqcodec_novatel_imu_corr {
  mqcodec_time time;
  double angle[3];        // rad
  double velocity[3];     // m/s
} mqcodec_novatel_imu_corr;

// Ionosphere (kind 115: eight doubles, alpha 0-3 then beta 0-3) and UTC parameters (kind
// 110: A0, A1, reference time, week, leap seconds, as doubles) fill the start of the
// navigation slot's record.

// Input of log 10611: a time, a flag byte and a list of six entries, each pointing to a block.
typedef struct mqcodec_novatel_aux_block {
  double value[8];
  uint32_t word0;
  float f[2];
  uint8_t bytes[8];
  uint32_t word1;
  uint32_t word2;
  uint32_t pad_;
} mqcodec_novatel_aux_block;

typedef struct mqcodec_novatel_aux_entry {
  uint8_t id;
  uint8_t kind;           // entries of kind 5 are written
  uint8_t pad_[6];
  mqcodec_novatel_aux_block *block;
} mqcodec_novatel_aux_entry;

enum { MQCODEC_NOVATEL_AUX_ENTRIES = 6, MQCODEC_NOVATEL_AUX_KIND = 5 };

typedef struct mqcodec_novatel_aux {
  mqcodec_time time;
  uint8_t flag;           // non-zero: the frames get time status 160, else 20
  uint8_t pad_[7];
  mqcodec_novatel_aux_entry *list;  // MQCODEC_NOVATEL_AUX_ENTRIES entries
} mqcodec_novatel_aux;

// Bytes a caller's buffer needs for mqcodec_raw_clone of (record, kind); 0 for a kind it
// does not clone or a null record.
ORBILINK_API uint32_t mqcodec_raw_clone_bytes(const void *record, int32_t kind);

// Deframer state: bytes of the frame being delimited.
typedef struct mqcodec_novatel_deframe {
  uint64_t count;
  uint8_t buff[MQCODEC_FRAME_BYTES];
} mqcodec_novatel_deframe;

// Whole-frame readers: decode one frame held in block (never written), length bytes; the
// consumed count is set to length. -1 for fewer than 8 bytes or a body above 8160 bytes, 0
// while the block does not hold the whole frame, else the result of the message decoder.
ORBILINK_API int32_t mqcodec_input_vktoem_block(mqcodec_rawstruct *state, const uint8_t *block,
                                                int32_t length, int32_t *consumed);
ORBILINK_API int32_t mqcodec_input_zelt_block(mqcodec_rawstruct *state, const uint8_t *block,
                                              int32_t length, int32_t *consumed);
ORBILINK_API int32_t mqcodec_input_oem4_block(mqcodec_rawstruct *state, const uint8_t *block,
                                              int32_t length, int32_t *consumed);

// Deframers: 0 while hunting or collecting, the frame length once count bytes hold a whole
// frame (the caller takes it and sets count to 0), -8004 for a body above 8160 bytes.
ORBILINK_API int32_t mqcodec_deframe_vktoem(mqcodec_novatel_deframe *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_deframe_zelt(mqcodec_novatel_deframe *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_deframe_oem4(mqcodec_novatel_deframe *state, uint8_t byte);

// OEM3 reader (AA 44 11, XOR checksum).
ORBILINK_API int32_t mqcodec_input_oem3(mqcodec_rawstruct *state, uint8_t byte);

// Counters of the NovAtel-framed readers since the state was made: frames refused (every
// negative result counts once) and list entries or range observations dropped because a
// record had no room (the raw object's query MQCODEC_QUERY_DROPPED gives every reason).
ORBILINK_API int32_t mqcodec_novatel_refused(const mqcodec_rawstruct *state);
ORBILINK_API int32_t mqcodec_novatel_dropped(const mqcodec_rawstruct *state);

// URA in metres of a URA index 0..14 (IS-GPS-200 table); 32767.0 for any other index.
ORBILINK_API double mqcodec_uravalue(int32_t index);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(mqcodec_novatel_pos) == 88, "position record is 88 bytes");
static_assert(sizeof(mqcodec_novatel_vel) == 56, "velocity record is 56 bytes");
static_assert(sizeof(mqcodec_novatel_ecef) == 136, "ECEF record is 136 bytes");
static_assert(sizeof(mqcodec_novatel_dop) == 32, "DOP fields are 32 bytes");
static_assert(sizeof(mqcodec_novatel_refstation) == 48, "reference-station record is 48 bytes");
static_assert(sizeof(mqcodec_novatel_satvis) == 16, "visibility fields are 16 bytes");
static_assert(sizeof(mqcodec_novatel_satvis_entry) == 40, "visibility entry is 40 bytes");
static_assert(sizeof(mqcodec_novatel_heading) == 44, "heading record is 44 bytes");
static_assert(sizeof(mqcodec_novatel_time) == 48, "time record is 48 bytes");
static_assert(sizeof(mqcodec_novatel_channel) == 16, "channel entry is 16 bytes");
static_assert(sizeof(mqcodec_novatel_ins) == 160, "INS record is 160 bytes");
static_assert(sizeof(mqcodec_novatel_imu) == 48, "raw IMU record is 48 bytes");
static_assert(sizeof(mqcodec_novatel_imu_corr) == 64, "corrected IMU record is 64 bytes");
static_assert(sizeof(mqcodec_novatel_aux_block) == 96, "log-10611 block is 96 bytes");
static_assert(sizeof(mqcodec_novatel_aux_entry) == 16, "log-10611 entry is 16 bytes");
static_assert(sizeof(mqcodec_novatel_aux) == 32, "log-10611 record is 32 bytes");
#endif
