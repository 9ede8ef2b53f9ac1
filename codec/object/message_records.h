// Message kinds and the record store of the codec families. A format reader returns the kind
// of the message it completed; the codec object finds that kind's record in its family state
// and hands it to the decode callback. Records are allocated on first use (cleared), reset
// after each delivery (raw, RTCM) or released (RINEX), and released with the state. Every
// allocation goes through `mqcodec__allocator` (codec/allocator.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/records/nav_records.h"
#include "codec/records/obs_records.h"
#include "codec/common/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// ---------------------------------------------------------------------------------------------
// Message kinds: one program-wide enumeration. Decoders return a kind (> 0), 0 while more
// input is needed, or a negative code (MQCODEC_ERR_*).
enum {
  MQCODEC_KIND_OBS_ALT = 8,          // observation epoch, alternate code (RTCM)
  MQCODEC_KIND_NAVSLOT_UB370 = 10,   // navigation-slot record, UB370 message 3000 (BeiDou ephemeris)
  MQCODEC_KIND_NAVSLOT_OWN = 11,     // navigation-slot record, own RTCM 3 messages 1070, 1267
  MQCODEC_KIND_OBS = 101,            // observation epoch, nvxlib_gnss_obs
  MQCODEC_KIND_OBS2 = 1101,          // observation epoch, second code (raw, RINEX)
  MQCODEC_KIND_EPH_GPS = 102,        // mqcodec_eph (also QZSS and SBAS from some readers)
  MQCODEC_KIND_EPH_GLO = 103,        // mqcodec_geph
  MQCODEC_KIND_RAW104 = 104,         // receiver record, 112 bytes
  MQCODEC_KIND_RTCM105 = 105,        // RTCM record, 8928 bytes
  MQCODEC_KIND_SSR = 106,            // SSR correction array (allocation kind)
  MQCODEC_KIND_REC107 = 107,         // 48-byte records beside the navigation slot
  MQCODEC_KIND_REC108 = 108,
  MQCODEC_KIND_MET = 109,            // 40-byte record (RINEX: meteorological line)
  MQCODEC_KIND_NAVPAR_FIRST = 110,   // navigation parameter records 110..122
  MQCODEC_KIND_NAVPAR_LAST = 122,
  MQCODEC_KIND_STATION = 123,        // mqcodec_sta
  MQCODEC_KIND_VRS_INTEGRITY = 124,  // mqcodec_vrs_integrity
  MQCODEC_KIND_EPH_QZS = 125,        // mqcodec_eph
  MQCODEC_KIND_EPH_GAL = 127,        // mqcodec_eph
  MQCODEC_KIND_EPH_BDS = 128,        // mqcodec_eph
  MQCODEC_KIND_SOLUTION = 130,       // RTCM: 312-byte result record; raw: 88-byte position
  MQCODEC_KIND_POS2 = 1301,          // raw position from a second log
  MQCODEC_KIND_VEL = 131,            // raw velocity, 56 bytes
  MQCODEC_KIND_VEL2 = 1311,
  MQCODEC_KIND_ECEF = 132,           // raw ECEF position and velocity, 136 bytes
  MQCODEC_KIND_REC133 = 133,         // RTCM 192-byte record (two 64-byte parts)
  MQCODEC_KIND_REC134 = 134,
  MQCODEC_KIND_REC135 = 135,         // RTCM 480-byte record
  MQCODEC_KIND_DOP = 136,            // raw DOP with the satellites used
  MQCODEC_KIND_REFSTATION = 137,     // raw receiver reference station, 48 bytes
  MQCODEC_KIND_SATVIS = 138,         // raw satellite visibility with a per-satellite array
  MQCODEC_KIND_HEADING = 139,        // raw heading, 44 bytes
  MQCODEC_KIND_RAW140 = 140,         // raw 12-byte record
  MQCODEC_KIND_RCVTIME = 141,        // raw receiver time, 48 bytes
  MQCODEC_KIND_RAW142 = 142,         // never allocated
  MQCODEC_KIND_REC143 = 143,         // RTCM 176-byte record
  MQCODEC_KIND_RAW144 = 144,         // raw 16-byte record with a per-satellite array
  MQCODEC_KIND_RAW145 = 145,         // raw 216-byte record
  MQCODEC_KIND_RAW146 = 146,         // raw per-satellite table of 186 entries
  MQCODEC_KIND_REC148 = 148,         // RTCM 8928-byte record
  MQCODEC_KIND_OWN999 = 149,         // own message 999 of another sub-type: reported, no record
  MQCODEC_KIND_RNX_OBSH_OUT = 150,   // RINEX observation header (encode request)
  MQCODEC_KIND_RNX_OBSH = 151,       // RINEX observation header read
  MQCODEC_KIND_RNX_NAVH = 152,       // RINEX navigation header (also 155, 156, 157)
  MQCODEC_KIND_RNX_GNAVH = 153,      // RINEX GLONASS navigation header
  MQCODEC_KIND_RNX_METH = 154,       // RINEX meteorological header (nothing allocated)
  MQCODEC_KIND_RNX_NAVH_GAL = 155,
  MQCODEC_KIND_RNX_NAVH_BDS = 156,
  MQCODEC_KIND_RNX_NAVH_MIX = 157,
  MQCODEC_KIND_REC160 = 160,         // 288-byte record, format-34 states only
  MQCODEC_KIND_SSR_ALT_FIRST = 161,  // alternate SSR codes 161..166
  MQCODEC_KIND_SSR_ALT_LAST = 166,
  MQCODEC_KIND_SSR_ORBIT = 1060,     // SSR results 1060..1065 share the SSR array
  MQCODEC_KIND_SSR_LAST = 1065,
  MQCODEC_KIND_IONO = 1066,          // ionosphere model record (also 1070)
  MQCODEC_KIND_BIAS = 1067,          // fractional-cycle and phase bias record
  MQCODEC_KIND_OWN1370 = 1068,       // own correction record (also 1069)
  MQCODEC_KIND_OWN_BLOCK = 1069,
  MQCODEC_KIND_OWN_VALUE = 1070,
  MQCODEC_KIND_INS = 501,            // raw INS record (also 5011, 5012)
  MQCODEC_KIND_IMU_RAW = 502,        // raw IMU sample (also 5021, 5022, 5023)
  MQCODEC_KIND_IMU_CORR = 503,       // corrected IMU sample (also 5031)
  MQCODEC_KIND_RESULT_MSG = 3042,    // kyvo result message (encode request)
  MQCODEC_REQ_RTCM_STATION = 10001,  // RTCM 3 encode requests 10001..10013
  MQCODEC_REQ_MSM_FIRST = 10002,
  MQCODEC_REQ_MSM_LAST = 10009,
  MQCODEC_REQ_EPH_GPS = 10010,
  MQCODEC_REQ_EPH_GLO = 10011,
  MQCODEC_REQ_EPH_GAL = 10012,
  MQCODEC_REQ_EPH_BDS = 10013,
  MQCODEC_KIND_NMEA_FIRST = 10501,   // NMEA sentences 10501..10514
  MQCODEC_KIND_NMEA_LAST = 10514,
  MQCODEC_REQ_NOVATEL_FIRST = 10604, // NovAtel-framed encode requests 10604..10611
  MQCODEC_REQ_NOVATEL_LAST = 10611,
};

// Result codes of the codec library.
enum {
  MQCODEC_MORE = 0,                  // more input needed, or nothing to report
  MQCODEC_ERR_UNKNOWN_MSG = -1,      // message a decoder does not know, bad argument
  MQCODEC_ERR_FORMAT = -8002,        // no decoder or encoder for the format
  MQCODEC_ERR_ALLOC = -8003,         // allocation failure
  MQCODEC_ERR_LENGTH = -8004,        // length out of range
  MQCODEC_ERR_CRC = -8005,           // checksum or CRC mismatch
  MQCODEC_ERR_CONTENT = -8006,       // invalid content
  MQCODEC_ERR_UNSUPPORTED = -8007,   // a known message this build does not decode
  MQCODEC_ERR_RNX_OPTIONS = -8008,   // RINEX output options unset
};

// Sizes of the state tables, buffers and records.
enum {
  MQCODEC_MAXSAT_ALL = 186,          // codec satellite numbers 1..186
  MQCODEC_MAXSAT_DEFAULT = 64,
  MQCODEC_GLO_SLOTS = 28,
  MQCODEC_FRAME_BYTES = 8192,        // frame, writer and pushback buffers
  MQCODEC_NAVREC_BYTES = 256,        // ephemeris record of a navigation slot
  MQCODEC_RESULT_BYTES = 312,        // result record (kind 130 / request 3042)
  MQCODEC_SSR_ENTRY_BYTES = 1288,
  MQCODEC_VRS_ITEMS = 186,
  MQCODEC_READER_WORK_BYTES = 4096,  // working area each format reader overlays
};

// Why a reader left a measurement, cell or list entry out. Each raw and RTCM state counts them
// by reason; the object's query MQCODEC_QUERY_DROPPED answers with a reason's count (id 0: all).
enum {
  MQCODEC_DROP_ALL = 0,
  MQCODEC_DROP_CAPACITY = 1,   // no room in the record: satellite entries, signal slot, list
  MQCODEC_DROP_SIGNAL = 2,     // a system or signal the reader has no code or slot for
  MQCODEC_DROP_SATELLITE = 3,  // a satellite outside the codec's numbering or not admitted
  MQCODEC_DROP_PARITY = 4,     // a GLONASS signal whose parity is not known
  MQCODEC_DROP_REASONS = 5,
};
typedef struct mqcodec_drop_counts {
  uint32_t n[MQCODEC_DROP_REASONS];  // entry 0 unused: the query sums the others
  uint32_t pad_[3];
} mqcodec_drop_counts;

// Tracking-status word of a signal that a decoder filled from a tracked signal: the low five
// bits of `gnss_obs_per_sig::track_status`. Decoders store it in every signal they fill, so
// that an MSM encode of a decoded epoch keeps all of its signals.
#define MQCODEC_TRACK_LOCKED 7u
#define MQCODEC_TRACK_MASK 0x1Fu

// ---------------------------------------------------------------------------------------------
// Shared record shapes.

// GLONASS slot entry: the codec satellite number of a slot and its frequency channel.
typedef struct mqcodec_glo_slot {
  int32_t sat;
  int32_t channel;
} mqcodec_glo_slot;

// One list entry of a navigation slot: `n` records in `data`.
typedef struct mqcodec_navlist {
  uint16_t id;     // not read by the framework
  uint16_t n;
  uint32_t pad_;
  void *data;      // mqcodec_eph[n] or mqcodec_geph[n]
} mqcodec_navlist;

// Navigation slot. In a decoder state: one list entry whose `data` is one 256-byte ephemeris
// record (mqcodec_eph or mqcodec_geph by kind, or a navigation-parameter record). As input of
// the ephemeris requests 10010-10013: four entries, GPS, GLONASS, BeiDou, Galileo.
typedef struct mqcodec_nav {
  mqcodec_time time;  // requests 10010-10013: the epoch the 7200-s window is measured from
  uint16_t id;        // not read by the framework
  uint8_t pad_[6];
  mqcodec_navlist *list;
} mqcodec_nav;

enum { MQCODEC_NAVLIST_GPS = 0, MQCODEC_NAVLIST_GLO = 1, MQCODEC_NAVLIST_BDS = 2,
       MQCODEC_NAVLIST_GAL = 3, MQCODEC_NAVLIST_COUNT = 4 };

// VRS integrity record (kind 124) and its items.
typedef struct mqcodec_vrs_item {
  mqcodec_time time;
  int32_t prn;
  int32_t sysbit;
  int32_t value;
  int32_t pad_;
  double v[5];
} mqcodec_vrs_item;

typedef struct mqcodec_vrs_integrity {
  int32_t subtype;
  int32_t head_flag;
  int32_t head_value;
  int32_t head_code;
  int32_t complete;
  int32_t pad0_;
  mqcodec_time time;
  int32_t nitem;
  int32_t block_flags;
  double s1;
  double s2;
  mqcodec_vrs_item *items;  // MQCODEC_VRS_ITEMS entries
  mqcodec_time area_time;
  double area[5];
} mqcodec_vrs_integrity;

// DGNSS corrections: items of one system and time, each with its per-satellite records.
typedef struct mqcodec_dgnss_sat {
  uint8_t prn;
  float drrc;    // range-rate correction (m/s)
  double dprc;   // pseudorange correction (m)
  int32_t dval;
  int32_t diod;  // issue of data
  uint8_t dflag;
} mqcodec_dgnss_sat;

typedef struct mqcodec_dgnss_item {
  int32_t sysid;  // codec system id 1..6
  mqcodec_time time;
  int32_t nsat;
  mqcodec_dgnss_sat *sats;
} mqcodec_dgnss_item;

typedef struct mqcodec_dgnss {
  int32_t nitem;
  mqcodec_dgnss_item *items;
} mqcodec_dgnss;

// Kind-160 block of format-34 states: the first pointer holds the 288-byte record.
typedef struct mqcodec_block160 {
  uint8_t *record;
  uint8_t rest[48];
} mqcodec_block160;

// Raw position block: the records of kinds 130/1301, 131/1311, 132 and the 146 table.
typedef struct mqcodec_raw_satlist {
  int64_t count;
  uint8_t *sats;   // 186 entries of 16 bytes
} mqcodec_raw_satlist;

typedef struct mqcodec_raw_posblock {
  uint8_t *pos;                // 88 bytes
  uint8_t *vel;                // 56 bytes
  uint8_t *ecef;               // 136 bytes
  mqcodec_raw_satlist *sats;   // kind 146
} mqcodec_raw_posblock;

// Raw INS block: corrected IMU (503, 5031), raw IMU (502, 5021-5023), INS record (501, ...).
typedef struct mqcodec_raw_insblock {
  uint8_t *imu_corr;  // 64 bytes
  uint8_t *imu_raw;   // 48 bytes
  uint8_t *ins;       // 160 bytes
} mqcodec_raw_insblock;

// Raw records that carry a `maxsat`-sized per-satellite array: reader fields, then the array.
typedef struct mqcodec_raw_dop {       // kind 136, 4 bytes a satellite
  uint8_t fields[32];
  uint8_t *sats;
} mqcodec_raw_dop;
typedef struct mqcodec_raw_satvis {    // kind 138, 40 bytes a satellite
  uint8_t fields[16];
  uint8_t *sats;
} mqcodec_raw_satvis;
typedef struct mqcodec_raw_rec144 {    // kind 144, 112 bytes a satellite
  uint8_t fields[8];
  uint8_t *sats;
} mqcodec_raw_rec144;

// RT17 page block of format-20 states: the first pointer holds the 261-byte page buffer.
typedef struct mqcodec_rt17_block {
  uint8_t *page;
  uint8_t rest[32];
} mqcodec_rt17_block;

// ---------------------------------------------------------------------------------------------
// Family states. `reader_work` is the 8-byte-aligned working area of the state's one format
// reader: each reader overlays its own working record on it (static_assert that it fits).

typedef struct mqcodec_rawstruct {
  uint64_t reader_work[MQCODEC_READER_WORK_BYTES / 8];
  // record slots
  nvxlib_gnss_obs *obs;          // 101, 1101
  mqcodec_nav *nav;              // 102, 103, 110-122, 125, 127, 128
  uint8_t *rec108;               // 108, beside the navigation slot
  mqcodec_raw_posblock *posblk;  // 130, 1301, 131, 1311, 132, 146
  uint8_t *rec104;
  mqcodec_raw_dop *rec136;
  uint8_t *rec137;
  uint8_t *rec139;
  mqcodec_raw_satvis *rec138;
  uint8_t *rec140;
  uint8_t *rec142;               // never allocated
  uint8_t *rec141;
  mqcodec_raw_rec144 *rec144;
  uint8_t *rec145;
  mqcodec_raw_insblock *insblk;  // 501.., 502.., 503..
  uint8_t *blk125;               // 8400 bytes beside the kind-125 ephemeris
  // per-satellite tables kept by the readers
  uint8_t *sat_tab8;             // 186 x 8 bytes
  uint8_t *sat_tab32;            // 186 x 32 bytes
  int32_t frame_pos;
  int32_t frame_len;
  int32_t glo_capacity;          // 28
  int32_t format;
  int32_t leapsec;
  uint8_t maxsat;
  uint8_t pad0_[3];
  uint8_t *buff;                 // frame buffer, MQCODEC_FRAME_BYTES
  mqcodec_glo_slot *glo_slots;   // MQCODEC_GLO_SLOTS entries, first entry cleared
  mqcodec_rt17_block *rt17;      // format 20 only
  double *fmt30;                 // format 30 only: two doubles, -1.0
  int32_t measadj;
  int32_t pad1_;
  mqcodec_drop_counts dropped;   // measurements and entries left out, by reason
} mqcodec_rawstruct;

typedef struct mqcodec_rtcmstruct {
  mqcodec_time time;             // reader's current message time
  int32_t obsflag;               // 1: the next observation message starts a new epoch
  int32_t staid;                 // reference station id latched by the readers; 0 none
  mqcodec_time dec_time;         // decoder time (object option 308)
  uint64_t reader_work[MQCODEC_READER_WORK_BYTES / 8];
  // record slots
  nvxlib_gnss_obs *obs;          // 8, 101
  mqcodec_nav *nav;              // 10, 11, 102, 103, 110-122, 125, 127, 128
  uint8_t *rec107;
  uint8_t *rec108;
  mqcodec_sta *sta;              // 123
  uint8_t *rec143;
  uint8_t *rec109;
  uint8_t *rec105;
  uint8_t *rec148;
  uint8_t *ssr;                  // 106, 161-166, 1060-1065: 186 x 1288 bytes
  mqcodec_block160 *blk160;      // format 34 only
  uint8_t *rec133;               // 133, 134
  uint8_t *rec135;
  // per-satellite tables of 186 entries
  uint8_t *sat_tab32;            // lock memory, 8 floats a satellite
  uint8_t *sat_tab64;            // carrier-phase memory, 8 doubles a satellite
  uint8_t *sat_tab8;
  uint8_t *buff;                 // reader's frame buffer
  uint8_t *wbuff;                // writers' frame buffer
  uint8_t *pushback;             // bytes handed back for a second look
  int32_t nbyte;                 // bytes in the reader's frame buffer; 0 = hunting
  int32_t npushback;             // bytes waiting in the pushback buffer
  int32_t len;                   // frame length
  int32_t glo_capacity;          // 28
  int32_t nbit;                  // writers' bit count
  int32_t pushback_head;         // read index of the pushback bytes (a ring of MQCODEC_FRAME_BYTES)
  uint8_t *bias;                 // 1067: 3360 bytes
  uint8_t *iono;                 // 1066, 1070: 4080 bytes
  uint8_t *own;                  // 1068, 1069: 23888 bytes
  mqcodec_vrs_integrity *vrs;    // 124
  mqcodec_glo_slot glo_slots[MQCODEC_GLO_SLOTS];
  uint8_t maxsat;
  uint8_t format;
  uint8_t pad1_[2];
  int32_t leapsec;               // 18: handed to the readers' UTC/GPS conversions
  uint8_t kyvo_version;          // version byte of the last kyvo frame read
  uint8_t pad2_[7];
  uint8_t *result;               // 130: the 312-byte result record, allocated with the state
  mqcodec_drop_counts dropped;   // observations left out, by reason
} mqcodec_rtcmstruct;

typedef struct mqcodec_rinexstruct {
  uint8_t *obsh;                 // 151
  uint8_t *obsh_comments;        // its comment block, 100 x 61 bytes
  uint8_t *navh;                 // 152, 155-157
  uint8_t *navh_comments;
  uint8_t *gnavh;                // 153
  uint8_t *gnavh_comments;
  nvxlib_gnss_obs *obs;          // 101, 1101
  mqcodec_nav *nav;              // 102, 103, 125, 127, 128
  uint8_t *met;                  // 109
  int32_t header_read;           // set once a header has been read
  int32_t pad0_;
  uint64_t reader_work[MQCODEC_READER_WORK_BYTES / 8];
  uint8_t maxsat;
  uint8_t pad1_[7];
} mqcodec_rinexstruct;

// Encode input of the RTCM family: a temporary state holding copies of the caller's record.
typedef struct mqcodec_rtcm_clone {
  mqcodec_time time;             // zero; the writers' working time
  const void *src;               // the caller's record, unchanged (every kind)
  uint8_t *wbuff;                // writers' frame buffer, MQCODEC_FRAME_BYTES
  int32_t nbit;                  // writers' bit count
  int32_t format;                // the object's format
  nvxlib_gnss_obs *obs;          // 10002-10009: copy of the epoch (codec satellite numbers)
  mqcodec_nav *nav;              // 10010-10013: copies of the requested system's ephemerides
  uint8_t *result;               // 3042: copy of the result record
  uint8_t *sat_tab64;            // 10002-10009: 186 x 64-byte per-satellite table
  int32_t glo_capacity;          // 28
  uint8_t maxsat;
  uint8_t pad0_[3];
  mqcodec_glo_slot glo_slots[MQCODEC_GLO_SLOTS];
  uint64_t writer_work[20];         // writers' working area (160 bytes)
} mqcodec_rtcm_clone;

// ---------------------------------------------------------------------------------------------
// Store operations (0 done; -1 failed or unknown kind, unless noted).

ORBILINK_API int32_t mqcodec_rawstruct_initial(mqcodec_rawstruct *state, int32_t format);
ORBILINK_API int32_t mqcodec_rtcmstruct_initial(mqcodec_rtcmstruct *state, int32_t format);
ORBILINK_API int32_t mqcodec_rinexstruct_initial(mqcodec_rinexstruct *state);
ORBILINK_API int32_t mqcodec_rawstruct_free(mqcodec_rawstruct *state);
ORBILINK_API int32_t mqcodec_rtcmstruct_free(mqcodec_rtcmstruct *state);
ORBILINK_API int32_t mqcodec_rinexstruct_free(mqcodec_rinexstruct *state);

ORBILINK_API int32_t mqcodec_raw_dynamic_malloc(mqcodec_rawstruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_rtcm_dynamic_malloc(mqcodec_rtcmstruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_rinex_dynamic_malloc(mqcodec_rinexstruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_raw_dynamic_zero(mqcodec_rawstruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_rtcm_dynamic_zero(mqcodec_rtcmstruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_rinex_dynamic_zero(mqcodec_rinexstruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_raw_memory_free(mqcodec_rawstruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_rtcm_memory_free(mqcodec_rtcmstruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_rinex_memory_free(mqcodec_rinexstruct *state, int32_t kind);

// The record a decoder filled for a kind, as the decode callback receives it; null when the
// state holds none.
ORBILINK_API void *mqcodec_raw_record(mqcodec_rawstruct *state, int32_t kind);
ORBILINK_API void *mqcodec_rtcm_record(mqcodec_rtcmstruct *state, int32_t kind);
ORBILINK_API void *mqcodec_rinex_record(mqcodec_rinexstruct *state, int32_t kind);

// Encode clones. The RTCM clone reads the object's GLONASS slot table (`glo_slots`, 28
// entries), format and `maxsat`; the caller's record is never changed.
ORBILINK_API mqcodec_rtcm_clone *mqcodec_rtcm_clone_make(const mqcodec_glo_slot *glo_slots,
                                                         int32_t format, uint8_t maxsat,
                                                         const void *record, int32_t kind);
ORBILINK_API int32_t mqcodec_rtcm_clonestruct_free(mqcodec_rtcm_clone *clone, int32_t kind);
ORBILINK_API void *mqcodec_raw_clone(const void *record, int32_t kind, void *buffer);
ORBILINK_API int32_t mqcodec_raw_clonestruct_free(void *clone, int32_t kind);
ORBILINK_API void *mqcodec_rinex_clone(const void *record, int32_t kind);
ORBILINK_API int32_t mqcodec_rinex_clonestruct_free(void *clone, int32_t kind);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(mqcodec_glo_slot) == 8, "GLONASS slot entry is 8 bytes");
static_assert(sizeof(mqcodec_navlist) == 16, "navigation list entry is 16 bytes");
static_assert(sizeof(mqcodec_nav) == 32, "navigation slot head is 32 bytes");
static_assert(sizeof(mqcodec_vrs_item) == 72, "VRS integrity item is 72 bytes");
static_assert(sizeof(mqcodec_vrs_integrity) == 128, "VRS integrity record is 128 bytes");
static_assert(sizeof(mqcodec_block160) == 56, "kind-160 block is 56 bytes");
static_assert(sizeof(mqcodec_raw_satlist) == 16, "kind-146 list head is 16 bytes");
static_assert(sizeof(mqcodec_raw_dop) == 40, "kind-136 record is 40 bytes");
static_assert(sizeof(mqcodec_raw_satvis) == 24, "kind-138 record is 24 bytes");
static_assert(sizeof(mqcodec_raw_rec144) == 16, "kind-144 record is 16 bytes");
static_assert(sizeof(mqcodec_rt17_block) == 40, "RT17 page block is 40 bytes");
static_assert(sizeof(mqcodec_rtcm_clone) == 464, "RTCM encode clone is 464 bytes");
static_assert(sizeof(mqcodec_eph) == MQCODEC_NAVREC_BYTES, "ephemeris fills its record");
static_assert(sizeof(mqcodec_drop_counts) == 32, "drop counts are 32 bytes");

namespace mqcodec::detail {
// kyvo observation requests (32074, 32084, 32094, 32124): their clone holds a copy of the epoch
// with codec satellite numbers and a 186 x 64-byte table of carrier-phase offsets.
bool kyvo_obs_request(int32_t kind);
// kyvo ephemeris requests (32019, 32020, 32042, 32045, 32046): the navigation list (GPS, GLONASS,
// BeiDou, Galileo) whose ephemerides the message carries; -1 for any other kind.
int kyvo_eph_list(int32_t kind);
// Empties an epoch's satellite entry (no system, PRN or channel; cleared signals), keeping
// its signal storage.
void reset_obs_entry(gnss_obs_per_sat &e);

// Counts `n` measurements, cells or entries a reader left out for `reason` (MQCODEC_DROP_*).
inline void count_drop(mqcodec_drop_counts &c, int reason, uint32_t n = 1) { c.n[reason] += n; }
inline void count_drop(mqcodec_rawstruct *s, int reason, uint32_t n = 1) { count_drop(s->dropped, reason, n); }
inline void count_drop(mqcodec_rtcmstruct *s, int reason, uint32_t n = 1) { count_drop(s->dropped, reason, n); }
// A count for `reason`; MQCODEC_DROP_ALL sums every reason; 0 for a null state.
int32_t dropped(const mqcodec_drop_counts &c, int reason);
inline int32_t dropped(const mqcodec_rawstruct *s, int reason) { return s != nullptr ? dropped(s->dropped, reason) : 0; }
inline int32_t dropped(const mqcodec_rtcmstruct *s, int reason) { return s != nullptr ? dropped(s->dropped, reason) : 0; }
}  // namespace mqcodec::detail
#endif
