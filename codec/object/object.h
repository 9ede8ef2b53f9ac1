// Codec objects: one family per kind of input (raw receiver, RTCM/kyvo, RINEX, NMEA), each
// made and freed by a constant factory pair. An object starts with its operation slots
// (no-op, set option, get option, query, decode, encode, deframe and, in the RTCM family, MSM
// group completion), followed by the family's options and a table of lazily created state
// records whose message records the decode callback receives. Objects share no state: two
// objects may decode two streams on two threads; one object is used by one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "codec/object/message_records.h"
#include "codec/common/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct mqcodec_object mqcodec_object;

// One callback type for decode results, encode and deframe output and option results:
// (user pointer given to the operation, status, kind, record, object).
typedef void (*mqcodec_callback)(void *user, int32_t status, int32_t kind, void *record,
                                 void *object);

// Output block held in each object; encode and deframe hand a pointer to it to the callback.
// The bytes stay valid until the callback returns.
typedef struct mqcodec_outblock {
  int64_t len;
  uint8_t *buf;
} mqcodec_outblock;

// MSM group progress: bit 0x1 request 10002, 0x2 10003, 0x8 10004, 0x4 10005.
typedef struct mqcodec_group_mask {
  uint16_t expected;
  uint16_t seen;
} mqcodec_group_mask;

typedef int32_t (*mqcodec_nop_fn)(void);
typedef int32_t (*mqcodec_setopt_fn)(mqcodec_object *obj, int32_t id, const void *value,
                                     void *user, mqcodec_callback cb);
typedef int32_t (*mqcodec_getopt_fn)(mqcodec_object *obj, int32_t id, void *out, void *user,
                                     mqcodec_callback cb);
typedef int32_t (*mqcodec_query_fn)(mqcodec_object *obj, int32_t kind, int32_t id);
// Input is a byte buffer and n its length; in the RINEX family input is an open FILE and n a
// count of data records (0 or less: the whole file).
typedef int32_t (*mqcodec_decode_fn)(mqcodec_object *obj, const void *input, int32_t n,
                                     void *user, mqcodec_callback cb);
typedef int32_t (*mqcodec_encode_fn)(mqcodec_object *obj, int32_t kind, const void *record,
                                     void *user, mqcodec_callback cb);
typedef int32_t (*mqcodec_deframe_fn)(mqcodec_object *obj, const uint8_t *bytes, int32_t n,
                                      void *user, mqcodec_callback cb);
typedef int32_t (*mqcodec_msmgroup_fn)(mqcodec_object *obj, int32_t kind, mqcodec_outblock *out,
                                       mqcodec_group_mask *mask);

// Operation slots 0..6, in this order, at the head of every object.
typedef struct mqcodec_object_ops {
  mqcodec_nop_fn nop;          // 0 mqcodec__common_donothing_func
  mqcodec_setopt_fn setopt;    // 1
  mqcodec_getopt_fn getopt;    // 2
  mqcodec_query_fn query;      // 3
  mqcodec_decode_fn decode;    // 4
  mqcodec_encode_fn encode;    // 5
  mqcodec_deframe_fn deframe;  // 6 (does nothing in the RTCM and RINEX families)
} mqcodec_object_ops;

struct mqcodec_object {
  mqcodec_object_ops ops;
};

// Factory pair: `new_` (parameter block, may be null) -> object or null; `free` -> 0.
typedef struct mqcodec_object_allocator {
  mqcodec_object *(*new_)(const void *param);
  int32_t (*free)(mqcodec_object *obj);
} mqcodec_object_allocator;

// Parameter blocks, only read during `new_`; a null block gives every default.
typedef struct mqcodec_object_param {  // raw and RTCM families
  uint8_t maxsat;   // 0 keeps 64
  int32_t subtype;  // receiver sub-type character; negative keeps the family's default format
  int32_t nstate;   // below 1 gives 1
} mqcodec_object_param;

typedef struct mqcodec_rinex_param {
  uint8_t maxsat;
  int32_t nstate;
} mqcodec_rinex_param;

typedef struct mqcodec_nmea_param {
  int32_t nstate;
} mqcodec_nmea_param;

// Format ids (the object's `format`).
enum {
  MQCODEC_FMT_RTCM3 = 1,
  MQCODEC_FMT_OEM4 = 2,
  MQCODEC_FMT_UBX = 4,
  MQCODEC_FMT_UB370_NOVATEL = 19,
  MQCODEC_FMT_RT17 = 20,
  MQCODEC_FMT_VKTOEM = 21,
  MQCODEC_FMT_UB370_NATIVE = 25,
  MQCODEC_FMT_RAW30 = 30,
  MQCODEC_FMT_MTK = 33,
  MQCODEC_FMT_RTCM34 = 34,
  MQCODEC_FMT_KYVO = 37,
  MQCODEC_FMT_ZELT = 38,
  MQCODEC_FMT_RTCM3_ZELT = 101,
  MQCODEC_FMT_RAW_DEFAULT = MQCODEC_FMT_RT17,
  MQCODEC_FMT_RTCM_DEFAULT = MQCODEC_FMT_RTCM3,
};

// Option ids.
enum {
  MQCODEC_OPT_NAVOPT = 301,
  MQCODEC_OPT_OBSOPT = 302,
  MQCODEC_OPT_MET_VERSION = 303,
  MQCODEC_OPT_LEAPSEC = 304,        // raw; RTCM: rcvopt
  MQCODEC_OPT_RAW_FORMAT = 305,
  MQCODEC_OPT_RTCM_FORMAT = 307,
  MQCODEC_OPT_TIME = 308,           // RTCM: time; NMEA: nmea_opt308
  MQCODEC_OPT_TALKER = 309,
  MQCODEC_OPT_LEAPSEC2 = 312,
  MQCODEC_OPT_GLO_SLOTS = 313,
  MQCODEC_OPT_STREAM_INDEX = 315,
  MQCODEC_OPT_MEASADJ = 316,
  MQCODEC_OPT_KYVO_VERSION = 317,   // RTCM, get only
  MQCODEC_OPT_MSMGROUP_FIRST = 10002,
  MQCODEC_OPT_MSMGROUP_LAST = 10005,
};

// Values of options 10002-10005: which built-in routine the RTCM object's slot 7 holds.
// A caller never installs a routine of its own.
enum {
  MQCODEC_MSMGROUP_NONE = 0,       // leaves every frame as it is
  MQCODEC_MSMGROUP_COMPLETE = 1,   // mqcodec_rtcm_object_msmgroup (the default)
};

// Query kind and answers.
enum {
  MQCODEC_QUERY_GRANULARITY = 5,
  MQCODEC_QUERY_CRC_FAILURES = 6,   // RTCM family: CRC failures the RTCM 3 reader has seen
                                    // raw family: frames the UBX or NovAtel-framed
                                    // readers refused
  MQCODEC_QUERY_SKIPPED_MESSAGES = 7,  // RTCM family: good frames of a number the reader does
                                       // not know or does not decode
  MQCODEC_QUERY_DROPPED = 8,        // raw and RTCM families: measurements, cells and list
                                    // entries the reader left out; the id is the reason
                                    // (MQCODEC_DROP_*, 0 all)
  MQCODEC_ENCODE_ONCE = 1,
  MQCODEC_ENCODE_PER_EPOCH = 8,
  MQCODEC_ENCODE_PER_SAT = 9,
};

enum {
  MQCODEC_RNXOPT_BYTES = 2184,     // RINEX observation output options (option 302)
  MQCODEC_RNXNAVOPT_BYTES = 240,   // RINEX navigation output options (option 301)
  MQCODEC_RAW_OUT_BYTES = 8192,
  MQCODEC_RTCM_OUT_BYTES = 8192,
  MQCODEC_RINEX_OUT_BYTES = 20480,
  MQCODEC_NMEA_OUT_BYTES = 1024,
  MQCODEC_NMEA_ARG = 36,
};

typedef struct mqcodec_raw_object {
  mqcodec_object_ops ops;
  int32_t stream_index;
  int32_t pad0_;
  mqcodec_rawstruct **states;  // nstate entries; every operation uses entry 0
  mqcodec_outblock out;
  uint8_t ncreated;
  uint8_t maxsat;              // default 64
  uint8_t pad1_[2];
  int32_t format;              // default 20
  int32_t nstate;              // default 1
  int32_t leapsec;             // options 304 and 312
  int32_t measadj;             // option 316
  int32_t pad2_;
} mqcodec_raw_object;

typedef struct mqcodec_rtcm_object {
  mqcodec_object_ops ops;
  mqcodec_msmgroup_fn msmgroup;  // slot 7
  int32_t stream_index;
  int32_t pad0_;
  mqcodec_rtcmstruct **states;
  mqcodec_outblock out;
  mqcodec_glo_slot glo_slots[MQCODEC_GLO_SLOTS];  // option 313
  uint8_t ncreated;
  uint8_t pad1_[7];
  mqcodec_time time;           // option 308, zero until set
  uint8_t maxsat;
  uint8_t pad2_[3];
  int32_t format;              // default 1
  int32_t nstate;
  int32_t rcvopt;              // option 304, stored only
  void *writer_memory;         // RTCM 3 writer's lock memory, made by the first MSM request
  void *kyvo_memory;           // kyvo writer's carrier-phase offsets (186 x 8 doubles), made by
                               // the first kyvo observation request
} mqcodec_rtcm_object;

typedef struct mqcodec_rinex_object {
  mqcodec_object_ops ops;
  int32_t stream_index;
  int32_t pad0_;
  mqcodec_rinexstruct **states;
  mqcodec_outblock out;
  uint8_t ncreated;
  uint8_t pad1_[3];
  int32_t met_version;                               // option 303
  uint64_t obsopt[MQCODEC_RNXOPT_BYTES / 8];         // option 302 (mqcodec_rnxopt)
  uint64_t navopt[MQCODEC_RNXNAVOPT_BYTES / 8];      // option 301 (mqcodec_rnxnavopt)
  uint8_t maxsat;
  uint8_t pad2_[3];
  int32_t nstate;
} mqcodec_rinex_object;

typedef struct mqcodec_nmeastruct mqcodec_nmeastruct;  // the NMEA reader's state

typedef struct mqcodec_nmea_object {
  mqcodec_object_ops ops;
  mqcodec_nmeastruct **states;
  mqcodec_outblock out;
  uint8_t ncreated;
  uint8_t pad0_[3];
  int32_t nmea_arg;      // always 36
  int32_t nstate;
  int32_t talker;        // option 309
  int32_t nmea_opt308;   // option 308
  int32_t stream_index;  // option 315
} mqcodec_nmea_object;

// Factory getters and pairs.
ORBILINK_API const mqcodec_object_allocator *mqcodec_get_raw_allocator(void);
ORBILINK_API const mqcodec_object_allocator *mqcodec_get_rtcm_allocator(void);
ORBILINK_API const mqcodec_object_allocator *mqcodec_get_rinex_allocator(void);
ORBILINK_API const mqcodec_object_allocator *mqcodec_get_nmea_allocator(void);
ORBILINK_API mqcodec_object *mqcodec_raw_object_new(const void *param);
ORBILINK_API int32_t mqcodec_raw_object_free(mqcodec_object *obj);
ORBILINK_API mqcodec_object *mqcodec_rtcm_object_new(const void *param);
ORBILINK_API int32_t mqcodec_rtcm_object_free(mqcodec_object *obj);
ORBILINK_API mqcodec_object *mqcodec_rinex_object_new(const void *param);
ORBILINK_API int32_t mqcodec_rinex_object_free(mqcodec_object *obj);
ORBILINK_API mqcodec_object *mqcodec_nmea_object_new(const void *param);
ORBILINK_API int32_t mqcodec_nmea_object_free(mqcodec_object *obj);

ORBILINK_API int32_t mqcodec__common_donothing_func(void);

// Slots 1-7 of each family.
ORBILINK_API int32_t mqcodec_raw_object_setopt(mqcodec_object *obj, int32_t id, const void *value,
                                               void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_raw_object_getopt(mqcodec_object *obj, int32_t id, void *out,
                                               void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_raw_object_query(mqcodec_object *obj, int32_t kind, int32_t id);
ORBILINK_API int32_t mqcodec_raw_object_decode(mqcodec_object *obj, const void *input, int32_t n,
                                               void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_raw_object_encode(mqcodec_object *obj, int32_t kind,
                                               const void *record, void *user,
                                               mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_raw_object_deframe(mqcodec_object *obj, const uint8_t *bytes,
                                                int32_t n, void *user, mqcodec_callback cb);

ORBILINK_API int32_t mqcodec_rtcm_object_setopt(mqcodec_object *obj, int32_t id, const void *value,
                                                void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_rtcm_object_getopt(mqcodec_object *obj, int32_t id, void *out,
                                                void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_rtcm_object_query(mqcodec_object *obj, int32_t kind, int32_t id);
ORBILINK_API int32_t mqcodec_rtcm_object_decode(mqcodec_object *obj, const void *input, int32_t n,
                                                void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_rtcm_object_encode(mqcodec_object *obj, int32_t kind,
                                                const void *record, void *user,
                                                mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_rtcm_object_msmgroup(mqcodec_object *obj, int32_t kind,
                                                  mqcodec_outblock *out,
                                                  mqcodec_group_mask *mask);

ORBILINK_API int32_t mqcodec_rinex_object_setopt(mqcodec_object *obj, int32_t id,
                                                 const void *value, void *user,
                                                 mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_rinex_object_getopt(mqcodec_object *obj, int32_t id, void *out,
                                                 void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_rinex_object_query(mqcodec_object *obj, int32_t kind, int32_t id);
ORBILINK_API int32_t mqcodec_rinex_object_decode(mqcodec_object *obj, const void *input,
                                                 int32_t n, void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_rinex_object_encode(mqcodec_object *obj, int32_t kind,
                                                 const void *record, void *user,
                                                 mqcodec_callback cb);

ORBILINK_API int32_t mqcodec_nmea_object_setopt(mqcodec_object *obj, int32_t id, const void *value,
                                                void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_nmea_object_getopt(mqcodec_object *obj, int32_t id, void *out,
                                                void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_nmea_object_query(mqcodec_object *obj, int32_t kind, int32_t id);
ORBILINK_API int32_t mqcodec_nmea_object_decode(mqcodec_object *obj, const void *input, int32_t n,
                                                void *user, mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_nmea_object_encode(mqcodec_object *obj, int32_t kind,
                                                const void *record, void *user,
                                                mqcodec_callback cb);
ORBILINK_API int32_t mqcodec_nmea_object_deframe(mqcodec_object *obj, const uint8_t *bytes,
                                                 int32_t n, void *user, mqcodec_callback cb);

// The observation epoch an RTCM-family object has begun but not delivered yet (its messages so
// far), or null when it holds none. Not exported: the server's base path asks it to know whether
// parts of an epoch are still to come, and to take those already read.
const struct nvxlib_gnss_obs *mqcodec_rtcm_open_epoch(const mqcodec_object *obj);

// Per-family dispatch from the objects down to the format entry points (codec/format_entries.h).
ORBILINK_API int32_t mqcodec_raw_decode_char(mqcodec_rawstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_rtcm_decode_char(mqcodec_rtcmstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_rinex_decode_fp(mqcodec_rinexstruct *state, FILE *fp);
ORBILINK_API int32_t mqcodec_rinex_decode_char(mqcodec_rinexstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_raw_encode_bybuf(int32_t format, int32_t kind, const void *record,
                                              uint8_t *buffer, int32_t index);
ORBILINK_API int32_t mqcodec_rtcm_encode_bybuf(int32_t format, mqcodec_rtcm_clone *clone,
                                               int32_t kind, uint8_t *buffer);
ORBILINK_API int32_t mqcodec_raw_deframe_char(int32_t format, mqcodec_outblock *out,
                                              uint8_t byte);
ORBILINK_API int32_t mqcodec_get_rinex_id(int32_t kind, const mqcodec_object *obj);

// RINEX option checks: 0 accepted, -1 refused.
ORBILINK_API int32_t mqcodec_check_obs_opt(const void *rnxopt);
ORBILINK_API int32_t mqcodec_check_eph_opt(const void *rnxnavopt);
ORBILINK_API int32_t mqcodec_check_mete_ver(int32_t version);

ORBILINK_C_END
