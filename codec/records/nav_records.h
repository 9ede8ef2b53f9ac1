// Navigation records shared by every codec format and handed to the engine: the Kepler
// ephemeris (GPS, Galileo, BeiDou, QZSS, SBAS), the GLONASS ephemeris, the almanac and the
// reference-station record. Conventions:
//  - `sys` is the codec system index (1 GPS, 2 SBAS, 3 GLONASS, 4 Galileo, 5 QZSS, 6 BeiDou),
//    `prn` the number within the system (the slot for GLONASS).
//  - 32-bit times are whole seconds since 1970-01-01 in GPS time; they are unsigned so that
//    they hold past 2038 (the field width is kept for stored records and peers).
//  - Angles in radians, distances in metres, times in seconds. A field no message filled is 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Kepler ephemeris; fills the 256-byte ephemeris record of a navigation slot exactly.
typedef struct mqcodec_eph {
  uint16_t sys;          // system index
  uint16_t prn;          // PRN
  int32_t iode;          // issue of data, ephemeris (BeiDou AODE, Galileo IODnav)
  int32_t iodc;          // issue of data, clock (BeiDou AODC)
  int16_t ura_index;     // URA index (Galileo SISA index)
  int16_t health;        // health
  int16_t l2_codes;      // GPS/QZSS: codes on L2; Galileo: data source (1 I/NAV, 2 F/NAV)
  int16_t l2p_flag;      // GPS/QZSS: L2 P data flag
  int32_t week;          // GPS week of toe (some BeiDou readers: BeiDou week, at most 1355)
  uint32_t toe;          // reference time of ephemeris
  uint32_t toc;          // reference time of clock
  uint32_t t_trans;      // transmission time
  uint32_t pad0_;
  double a;              // semi-major axis (m)
  double e;              // eccentricity
  double i0;             // inclination at reference time (rad)
  double omega0;         // longitude of ascending node at weekly epoch (rad)
  double omega;          // argument of perigee (rad)
  double m0;             // mean anomaly at reference time (rad)
  double delta_n;        // mean motion difference (rad/s)
  double omega_dot;      // rate of right ascension (rad/s)
  double idot;           // rate of inclination (rad/s)
  double crc;            // cosine correction to the orbit radius (m)
  double crs;            // sine correction to the orbit radius (m)
  double cuc;            // cosine correction to the argument of latitude (rad)
  double cus;            // sine correction to the argument of latitude (rad)
  double cic;            // cosine correction to the inclination (rad)
  double cis;            // sine correction to the inclination (rad)
  double toe_sow;        // toe in seconds of the week, as the message gives it
  double fit_hours;      // fit interval (hours)
  double af0;            // clock bias (s)
  double af1;            // clock drift (s/s)
  double af2;            // clock drift rate (s/s^2)
  double tgd[4];         // [0] GPS TGD, Galileo BGD E5a/E1, BeiDou TGD1; [1] Galileo BGD E5b/E1,
                         // BeiDou TGD2; [2], [3] further delays (s)
  double a_dot;          // rate of the semi-major axis (m/s), BeiDou-3
  double delta_n_dot;    // rate of the mean motion difference, BeiDou-3
  uint8_t pad1_[8];      // up to the 256-byte record
} mqcodec_eph;

// GLONASS ephemeris; occupies the start of a navigation slot's ephemeris record.
typedef struct mqcodec_geph {
  uint16_t sys;          // 3
  uint16_t prn;          // slot number 1..28
  int32_t iode;          // issue of data (the 7-bit tb)
  int32_t channel;       // frequency channel (-7..13)
  int32_t health;        // health (the Bn bit)
  int32_t accuracy;      // accuracy index
  int32_t age_days;      // age of operational information (days)
  uint32_t toe;          // reference time of the ephemeris
  uint32_t t_frame;      // message frame time
  double pos[3];         // satellite position in PZ-90 (m)
  double vel[3];         // velocity (m/s)
  double acc[3];         // lunisolar acceleration (m/s^2)
  double tau_n;          // satellite clock bias (s)
  double gamma_n;        // relative frequency bias
  double delta_tau_n;    // delay between L1 and L2 (s)
  int32_t utc_offset;    // GPS-UTC in whole seconds when the message carries it, else 0
  uint8_t pad_[28];      // up to the 160-byte record
} mqcodec_geph;

// Almanac.
typedef struct mqcodec_alm {
  uint16_t sys;          // system index
  uint16_t prn;          // PRN
  int32_t health;        // health
  int32_t week;          // almanac week
  uint32_t toa_sow;      // almanac reference time, seconds of the week
  double a;              // semi-major axis (m)
  double e;              // eccentricity
  double i0;             // inclination (rad)
  double omega0;         // longitude of ascending node (rad)
  double omega;          // argument of perigee (rad)
  double m0;             // mean anomaly (rad)
  double omega_dot;      // rate of right ascension (rad/s)
  double af0;            // clock bias (s)
  double af1;            // clock drift (s/s)
} mqcodec_alm;

enum { MQCODEC_STA_TEXT = 32 };  // bytes of each text part of the station record

// Reference-station position and antenna (message kind 123). The text parts are separate
// MQCODEC_STA_TEXT-byte blocks, each at most 31 characters and a terminating NUL.
typedef struct mqcodec_sta {
  char *text1;           // cleared; not filled by the readers
  char *text2;           // cleared; not filled by the readers
  char *ant_descriptor;  // antenna descriptor
  char *ant_serial;      // antenna serial number
  char *text5;           // cleared; not filled by the readers
  char *text6;           // cleared; not filled by the readers
  char *text7;           // cleared; not filled by the readers
  int32_t ant_setup_id;  // antenna setup id
  int32_t itrf_year;     // ITRF realisation year
  int32_t height_kind;   // 0 position without antenna height (RTCM 1005), 1 with it (1006)
  int32_t arp_valid;     // 1 when arp holds a received position (also in records of the
                         // antenna messages 1007/1008, which carry the last one), else 0
  double arp[3];         // ECEF X, Y, Z of the antenna reference point (m)
  double offsets[3];     // antenna offsets, set to 0 by the readers
  double ant_height;     // antenna height (m)
} mqcodec_sta;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(mqcodec_eph) == 256, "ephemeris record is 256 bytes");
static_assert(offsetof(mqcodec_eph, toe) == 24 && offsetof(mqcodec_eph, a) == 40 &&
                  offsetof(mqcodec_eph, tgd) == 200 && offsetof(mqcodec_eph, delta_n_dot) == 240,
              "ephemeris record layout");
static_assert(sizeof(mqcodec_geph) == 160, "GLONASS ephemeris record is 160 bytes");
static_assert(offsetof(mqcodec_geph, pos) == 32 && offsetof(mqcodec_geph, utc_offset) == 128,
              "GLONASS ephemeris record layout");
static_assert(sizeof(mqcodec_geph) <= sizeof(mqcodec_eph), "GLONASS record fits a navigation record");
static_assert(sizeof(mqcodec_alm) == 88, "almanac record layout");
static_assert(sizeof(mqcodec_sta) == 128, "station record is 128 bytes");
static_assert(offsetof(mqcodec_sta, arp) == 72, "station record layout");
#endif
