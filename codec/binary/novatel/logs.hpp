// Body decoders of the NovAtel-framed logs other than the range lists: ephemerides,
// position and velocity solutions, DOP, reference station, visibility, heading, time and the
// INS and IMU logs, with the dispatch that every reader of the family runs over its own log
// table.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"

namespace mqcodec::novatel {

// What a body decoder works on.
struct LogCtx {
  mqcodec_rawstruct *s;
  const uint8_t *b;     // first body byte
  int32_t kind;         // the kind the decoder returns
};

using LogFn = int32_t (*)(LogCtx &);

// One row of a reader's log table: the record of `alloc_kind` is made to exist (and cleared
// with `clear`), the frame (header and body) must reach `min` bytes, then `fn` decodes.
struct LogRow {
  uint16_t id;
  int32_t alloc_kind;
  int32_t kind;
  int32_t min;
  LogFn fn;
};

// Runs the row of `id` (0 when there is none) on the frame in the buffer; body at `b`.
// What the records see before a log body is decoded.
enum class Clear { kAll, kAllButEpoch, kNone };

int32_t dispatch(mqcodec_rawstruct *s, const LogRow *rows, int nrows, uint16_t id,
                 const uint8_t *b, Clear clear);

// A field copied unchanged from a body offset to a record offset.
struct Copy {
  uint16_t src;
  uint16_t dst;
  uint16_t width;
};
void copy_fields(const uint8_t *b, void *rec, const Copy *rows, int n);
void copy_back(uint8_t *b, const void *rec, const Copy *rows, int n);  // record -> body

// Kepler doubles of the GPS ephemeris log body (also written by the writer).
extern const Copy kGpsKepler[];
extern const int kGpsKeplerN;
// Kepler doubles of the Galileo ephemeris log body, square root of A apart.
extern const Copy kGalKepler[];
extern const int kGalKeplerN;
// Kepler doubles of the own BeiDou ephemeris body, square root of A apart.
extern const Copy kBdsKepler[];
extern const int kBdsKeplerN;

// Solutions and lists (the record is the kind's record of LogCtx::s).
int32_t log_position(LogCtx &c);     // 42 layout into the kind-130 record
int32_t log_velocity(LogCtx &c);     // 99
int32_t log_ecef(LogCtx &c);         // 241
int32_t log_dop(LogCtx &c);          // 174
int32_t log_refstation(LogCtx &c);   // 175, all station-id bytes
int32_t log_satvis(LogCtx &c);       // 1043
int32_t log_heading(LogCtx &c);      // 971
int32_t log_rcvtime(LogCtx &c);      // 101
int32_t log_imu_corr(LogCtx &c);     // 812 / 813
int32_t log_ins(LogCtx &c);          // 507 / 508
int32_t log_ins_sd(LogCtx &c);       // 1465
int32_t log_nothing(LogCtx &c);      // the record exists, no field taken

// Raw IMU samples: `extended` for the 1461/1462 layout, `scaled` for the own format's scale.
int32_t log_imu(LogCtx &c, bool extended, bool scaled);

// Ephemerides.
struct GpsEphRules {
  bool own;          // own format: week rule, no IODE, URA to index; else IODE at body 16
  bool ura_trunc;    // URA truncated into the index field
  bool toe_trunc;    // toe truncated to whole seconds
};
int32_t log_gps_eph(LogCtx &c, const GpsEphRules &r);
enum class GloUtc { kWhenPositive, kUnsigned, kAlways };
int32_t log_glo_eph(LogCtx &c, bool update_slots, GloUtc utc);
int32_t log_gal_eph(LogCtx &c, bool all_health);
int32_t log_bds_eph_own(LogCtx &c);               // 1583
// 1696 layout; `bdt_week` keeps the record's week as the BeiDou week of the log.
int32_t log_bds_eph(LogCtx &c, bool ura_trunc, bool bdt_week);
int32_t log_bds_eph2(LogCtx &c);                  // 2375 layout
// Three 30-byte GPS subframes at b + at into the ephemeris; PRN at b + prn_at.
int32_t log_gps_subframes(LogCtx &c, int prn_at, int at);

// The ephemeris record of the navigation slot.
void *nav_record(mqcodec_rawstruct *s);

}  // namespace mqcodec::novatel

namespace mqcodec::novatel {

// Message decoder of a long frame in the buffer: CRC (-8005), message time (a resolved week
// below 1 gives -8006 with `week_check`), skipped message types (0), then the log table.
int32_t decode_long(mqcodec_rawstruct *s, const LogRow *rows, int nrows, bool week_check,
                    Clear clear);

}  // namespace mqcodec::novatel
