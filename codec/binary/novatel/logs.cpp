// Log bodies of the NovAtel-framed formats (NovAtel OEM6/OEM7 firmware reference layouts:
// BESTPOS, BESTVEL, BESTXYZ, PSRDOP, REFSTATION, SATVIS2, HEADING, TIME, GPSEPHEM,
// GLOEPHEMERIS, GALEPHEMERIS, BDSEPHEMERIS, RAWIMU, INSPVA, INSPVAX, IMURATECORRIMUS).
#include "codec/binary/novatel/logs.hpp"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/novatel.h"
#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "codec/rinex/rinex.h"

namespace mqcodec::novatel {

namespace {

constexpr double kD2R = 0.017453292519943295;
constexpr double kAccScale = 655360.0;                  // own raw IMU: counts per unit
constexpr double kGyroScale = 6.2169899645579825e-6;    // own raw IMU: unit per count
// The GLONASS log numbers satellites from 38 up, so field value 38 is slot 1.
constexpr int kGloPrnOffset = 37;
// Added to the week field of the BeiDou logs: BeiDou week 800 is GPS week 2156.
constexpr int kBdsWeekOffset = 1356;                    // GPS week of BeiDou week 0
constexpr double kHalfWeek = 302400.0;
constexpr double kDay = 86400.0;
constexpr uint32_t kGloUtcBase = 10800;                 // Moscow time - UTC (s)
// The newer BeiDou log sends the semi-major axis as a difference from one of these, chosen by
// orbit type.
constexpr double kGeoIgsoA = 42162200.0, kMeoA = 27906100.0;  // BeiDou-3 reference axes (m)

// A URA (m) truncated into the index field; a value the field cannot hold (not finite, or past
// its 16 bits) is the unknown index 15, as mqcodec_uraindex gives for a URA past its table.
int ura_truncated(double ura) { return ura > -32769.0 && ura < 32768.0 ? static_cast<int>(ura) : 15; }

// One row: byte offset in the log body, offset in the record, bytes to copy. A width may span
// several neighbouring fields, as the 24 bytes starting at lat do, so the order and padding of the
// record's fields are part of the layout and must not change without the tables.
#define C(src, rec, field, w) {src, static_cast<uint16_t>(offsetof(rec, field)), w}

// Body byte 68 has no row and is skipped. Rows need not follow body order, since each is copied on
// its own.
constexpr Copy kPos42[] = {
    C(0, mqcodec_novatel_pos, sol_status, 8),   C(8, mqcodec_novatel_pos, lat, 24),
    C(32, mqcodec_novatel_pos, undulation, 8),  C(40, mqcodec_novatel_pos, lat_sd, 12),
    C(56, mqcodec_novatel_pos, diff_age, 8),    C(52, mqcodec_novatel_pos, station_id, 4),
    C(64, mqcodec_novatel_pos, nsv_tracked, 4), C(69, mqcodec_novatel_pos, ext_status, 3),
};
constexpr Copy kVel99[] = {
    C(0, mqcodec_novatel_vel, sol_status, 16), C(16, mqcodec_novatel_vel, hor_speed, 24),
};
constexpr Copy kEcef241[] = {
    C(0, mqcodec_novatel_ecef, pos_status, 8),  C(8, mqcodec_novatel_ecef, pos, 24),
    C(32, mqcodec_novatel_ecef, pos_sd, 12),    C(44, mqcodec_novatel_ecef, vel_status, 8),
    C(52, mqcodec_novatel_ecef, vel, 24),       C(76, mqcodec_novatel_ecef, vel_sd, 12),
    C(88, mqcodec_novatel_ecef, station_id, 4), C(92, mqcodec_novatel_ecef, latency, 12),
    C(104, mqcodec_novatel_ecef, nsv_tracked, 4), C(109, mqcodec_novatel_ecef, ext_status, 3),
};
// The body has htdop at 12 and tdop at 16, so these two need rows of their own instead of one wide
// copy.
constexpr Copy kDop174[] = {
    C(0, mqcodec_novatel_dop, gdop, 12), C(16, mqcodec_novatel_dop, tdop, 4),
    C(12, mqcodec_novatel_dop, htdop, 4), C(20, mqcodec_novatel_dop, cutoff, 4),
};
constexpr Copy kRef175[] = {
    C(0, mqcodec_novatel_refstation, status, 4), C(4, mqcodec_novatel_refstation, pos, 24),
    C(28, mqcodec_novatel_refstation, health, 8), C(36, mqcodec_novatel_refstation, station_id, 4),
};
// Body bytes 20 to 23 are left out, which splits the copy in two.
constexpr Copy kHeading971[] = {
    C(0, mqcodec_novatel_heading, sol_status, 20), C(24, mqcodec_novatel_heading, heading_sd, 8),
    C(32, mqcodec_novatel_heading, station_id, 12),
};
constexpr Copy kTime101[] = {
    C(0, mqcodec_novatel_time, clock_status, 4), C(4, mqcodec_novatel_time, offset, 24),
    C(28, mqcodec_novatel_time, utc_year, 16),
};
// Starts at 12 because the week and seconds before it are turned into the record time by
// log_imu_corr.
constexpr Copy kImuCorr812[] = {C(12, mqcodec_novatel_imu_corr, angle, 48)};

#undef C
// Ephemeris rows are 8 bytes wide, so they suit only fields that are doubles in both the body and
// the record. Integers, square roots and anything needing conversion are set by hand in the log
// functions.
#define E(src, field) {src, static_cast<uint16_t>(offsetof(mqcodec_eph, field)), 8}
#define T(src, i) {src, static_cast<uint16_t>(offsetof(mqcodec_eph, tgd) + 8 * (i)), 8}

}  // namespace

// Kepler fields shared with the writer.
const Copy kGpsKepler[] = {
    E(32, toe_sow), E(40, a), E(48, delta_n), E(56, m0), E(64, e), E(72, omega), E(80, cuc),
    E(88, cus), E(96, crc), E(104, crs), E(112, cic), E(120, cis), E(128, i0), E(136, idot),
    E(144, omega0), E(152, omega_dot), T(172, 0), E(180, af0), E(188, af1), E(196, af2),
};
// The semi-major axis, toe and clock terms are missing on purpose: the axis comes as a square
// root, toe as an integer, and the clock from one of two sets that log_gal_eph picks.
const Copy kGalKepler[] = {
    E(36, delta_n), E(44, m0), E(52, e), E(60, omega), E(68, cuc), E(76, cus), E(84, crc),
    E(92, crs), E(100, cic), E(108, cis), E(116, i0), E(124, idot), E(132, omega0),
    E(140, omega_dot), T(204, 0), T(212, 1),
};
const Copy kBdsKepler[] = {
    T(20, 0), E(36, af0), E(44, af1), E(52, af2), E(76, e), E(84, omega), E(92, delta_n),
    E(100, m0), E(108, omega0), E(116, omega_dot), E(124, i0), E(132, idot), E(140, cuc),
    E(148, cus), E(156, crc), E(164, crs), E(172, cic), E(180, cis),
};
namespace {

// Same order as kBdsKepler with a second group delay at 28, which moves each later field up by 8
// bytes: af0 is at 44 here and at 36 there.
constexpr Copy kBds1696Rows[] = {
    T(20, 0), T(28, 1), E(44, af0), E(52, af1), E(60, af2), E(84, e), E(92, omega),
    E(100, delta_n), E(108, m0), E(116, omega0), E(124, omega_dot), E(132, i0), E(140, idot),
    E(148, cuc), E(156, cus), E(164, crc), E(172, crs), E(180, cic), E(188, cis),
};
constexpr Copy kBds2375Rows[] = {
    E(32, a_dot), E(40, delta_n), E(48, delta_n_dot), E(56, m0), E(64, e), E(72, omega),
    E(80, omega0), E(88, i0), E(96, omega_dot), E(104, idot), E(112, cis), E(120, cic),
    E(128, crs), E(136, crc), E(144, cus), E(152, cuc), E(168, af0), E(176, af1), E(184, af2),
    T(192, 2),
};
#undef E
#undef T

template <int N>
void copy(const uint8_t *b, void *rec, const Copy (&rows)[N]) {
  copy_fields(b, rec, rows, N);
}

// An epoch record as allocation or the delivery's reset leaves it: clearing it changes nothing.
bool pristine(const nvxlib_gnss_obs *obs) {
  // The reset state has nsat at MQCODEC_MAXSAT_ALL, not 0, so an epoch that was decoded with no
  // satellites is not pristine and does get cleared.
  return obs->time.time == 0 && obs->time.sec == 0.0 && obs->flag == 0 &&
         obs->nsat == MQCODEC_MAXSAT_ALL;
}

// Record times are whole seconds; the fraction in t.sec is dropped.
uint32_t time32(mqcodec_time t) { return static_cast<uint32_t>(t.time); }

// The nav list data is untyped. The row's alloc_kind must have set it up for the record its
// handler casts to, mqcodec_eph here and mqcodec_geph in log_glo_eph.
mqcodec_eph *eph_record(LogCtx &c) { return static_cast<mqcodec_eph *>(nav_record(c.s)); }

// Copies up to `cap` list entries; the rest count as dropped. Returns the entries copied.
uint32_t copy_list(mqcodec_rawstruct *s, uint8_t *dst, const uint8_t *src, uint32_t n,
                   uint32_t cap, size_t entry) {
  // With n = 40 and cap = 32, 32 entries are copied and 8 are counted as dropped. A null dst skips
  // the copy, but the return value is still 32.
  const uint32_t take = n < cap ? n : cap;
  if (dst != nullptr && take > 0) memcpy(dst, src, take * entry);
  mqcodec::detail::count_drop(s, MQCODEC_DROP_CAPACITY, n - take);
  return take;
}

}  // namespace

// The counts follow the tables, so a row added above needs no further edit here.
const int kGpsKeplerN = sizeof kGpsKepler / sizeof kGpsKepler[0];
const int kGalKeplerN = sizeof kGalKepler / sizeof kGalKepler[0];
const int kBdsKeplerN = sizeof kBdsKepler / sizeof kBdsKepler[0];

// Works through memcpy because body fields can sit at unaligned offsets. Nothing is checked here:
// the caller must know that the body reaches the last source byte of the rows.
void copy_fields(const uint8_t *b, void *rec, const Copy *rows, int n) {
  auto *r = static_cast<uint8_t *>(rec);
  for (int i = 0; i < n; ++i) memcpy(r + rows[i].dst, b + rows[i].src, rows[i].width);
}

// The reverse of copy_fields for building a body from a record. Bytes of b that no row names keep
// their value, so the caller has to fill those itself.
void copy_back(uint8_t *b, const void *rec, const Copy *rows, int n) {
  const auto *r = static_cast<const uint8_t *>(rec);
  for (int i = 0; i < n; ++i) memcpy(b + rows[i].src, r + rows[i].dst, rows[i].width);
}

// Gives null while the nav structure or its list is not allocated.
void *nav_record(mqcodec_rawstruct *s) {
  return s->nav != nullptr && s->nav->list != nullptr ? s->nav->list->data : nullptr;
}

// Runs the first row whose id matches: allocate the row's record, clear it if asked, check the
// length, then call the handler. The order matters, since handlers write to the record and read
// the fixed body part without checks of their own. An id with no row gives MQCODEC_MORE, so an
// unknown log is passed over and not counted as refused.
int32_t dispatch(mqcodec_rawstruct *s, const LogRow *rows, int nrows, uint16_t id,
                 const uint8_t *b, Clear clear) {
  for (int i = 0; i < nrows; ++i) {
    const LogRow &row = rows[i];
    if (row.id != id) continue;
    // Whatever part of the kind did get allocated is released before the error is returned.
    if (mqcodec_raw_dynamic_malloc(s, row.alloc_kind) != 0) {
      mqcodec_raw_memory_free(s, row.alloc_kind);
      return MQCODEC_ERR_ALLOC;
    }
    // kAllButEpoch spares the observation record, so an epoch being put together survives other
    // logs. A pristine epoch is not zeroed again, since that would change nothing.
    if (clear == Clear::kAll || (clear == Clear::kAllButEpoch && row.alloc_kind != MQCODEC_KIND_OBS))
      if (row.alloc_kind != MQCODEC_KIND_OBS || !pristine(s->obs)) mqcodec_raw_dynamic_zero(s, row.alloc_kind);
    // The minimum counts header and body together, like frame_len. It comes after the clearing, so
    // a log that is too short can still leave an emptied record behind.
    if (!reaches(s, row.min)) return MQCODEC_ERR_LENGTH;
    LogCtx c{s, b, row.kind};
    return row.fn(c);
  }
  return MQCODEC_MORE;
}

// Checks the CRC before reading any header field, then works out the message time, which handlers
// pick up from work(s).time, and passes the body on to dispatch.
int32_t decode_long(mqcodec_rawstruct *s, const LogRow *rows, int nrows, bool week_check,
                    Clear clear) {
  const uint8_t *b = s->buff;
  if (!crc_ok(b, s->frame_len)) return MQCODEC_ERR_CRC;
  int week = 0;
  const mqcodec_time t = header_time(le<uint16_t>(b + kWeek), le<uint32_t>(b + kMillis), s->leapsec, &week);
  // Refused before the time is stored, so a frame without a usable week leaves the last message
  // time alone.
  if (week_check && week < 1) return MQCODEC_ERR_CONTENT;
  work(s).time = t;
  // Comes after the time is stored: a skipped log still moves the message time on.
  if (b[kMsgType] & kSkipTypes) return MQCODEC_MORE;
  return dispatch(s, rows, nrows, le<uint16_t>(b + kMsgId), body(s), clear);
}

// ---------------------------------------------------------------------------------------------
// Solutions, lists and INS.

// A solution log: the kind's record takes the message time and the fields of `rows`.
template <typename Rec, int N>
int32_t timed_solution(LogCtx &c, int32_t record_kind, const Copy (&rows)[N]) {
  // Rec has to be the record type that belongs to record_kind, as the cast cannot check it. The
  // time is taken from the frame header because these bodies carry none.
  auto *r = static_cast<Rec *>(mqcodec_raw_record(c.s, record_kind));
  r->time = work(c.s).time;
  copy(c.b, r, rows);
  return c.kind;
}

int32_t log_position(LogCtx &c) {
  return timed_solution<mqcodec_novatel_pos>(c, MQCODEC_KIND_SOLUTION, kPos42);
}

int32_t log_velocity(LogCtx &c) { return timed_solution<mqcodec_novatel_vel>(c, MQCODEC_KIND_VEL, kVel99); }

int32_t log_ecef(LogCtx &c) { return timed_solution<mqcodec_novatel_ecef>(c, MQCODEC_KIND_ECEF, kEcef241); }

int32_t log_dop(LogCtx &c) {
  const uint32_t n = le<uint32_t>(c.b + 24);
  // 56 is the 28-byte header plus the 28 body bytes before the list, so 10 satellites need 96
  // bytes. The 64-bit sum keeps a huge count from wrapping round to a small requirement.
  if (!reaches(c.s, 56 + 4 * static_cast<int64_t>(n))) return MQCODEC_ERR_LENGTH;
  mqcodec_raw_dop *r = c.s->rec136;
  auto *f = reinterpret_cast<mqcodec_novatel_dop *>(r->fields);
  copy(c.b, f, kDop174);
  // Holds the number of entries kept, at most maxsat, not the number the log announced.
  f->n = copy_list(c.s, r->sats, c.b + 28, n, c.s->maxsat, 4);
  return c.kind;
}

int32_t log_refstation(LogCtx &c) {
  copy(c.b, c.s->rec137, kRef175);
  return c.kind;
}

int32_t log_satvis(LogCtx &c) {
  const uint32_t n = le<uint32_t>(c.b + 12);
  // 44 is the 28-byte header plus 16 fixed body bytes, followed by 40 bytes per satellite: 12
  // satellites need 524.
  if (!reaches(c.s, 44 + 40 * static_cast<int64_t>(n))) return MQCODEC_ERR_LENGTH;
  mqcodec_raw_satvis *r = c.s->rec138;
  memcpy(r->fields, c.b, 12);
  auto *f = reinterpret_cast<mqcodec_novatel_satvis *>(r->fields);
  // The entry is copied as one struct, so mqcodec_novatel_satvis_entry has to stay at the 40 bytes
  // the length check assumes.
  f->n = copy_list(c.s, r->sats, c.b + 16, n, c.s->maxsat, sizeof(mqcodec_novatel_satvis_entry));
  return c.kind;
}

int32_t log_heading(LogCtx &c) {
  copy(c.b, c.s->rec139, kHeading971);
  return c.kind;
}

int32_t log_rcvtime(LogCtx &c) {
  copy(c.b, c.s->rec141, kTime101);
  return c.kind;
}

// For logs whose arrival is all that is reported: the kind is returned and no record is filled.
int32_t log_nothing(LogCtx &c) { return c.kind; }

int32_t log_imu_corr(LogCtx &c) {
  auto *r = static_cast<mqcodec_novatel_imu_corr *>(mqcodec_raw_record(c.s, MQCODEC_KIND_IMU_CORR));
  // This body has its own week and seconds, which are used in place of the header time.
  r->time = mqcodec_gpst2time(static_cast<int>(le<uint32_t>(c.b)), le<double>(c.b + 4));
  copy(c.b, r, kImuCorr812);
  return c.kind;
}

int32_t log_ins(LogCtx &c) {
  auto *r = static_cast<mqcodec_novatel_ins *>(mqcodec_raw_record(c.s, MQCODEC_KIND_INS));
  const uint8_t *b = c.b;
  r->time = mqcodec_gpst2time(static_cast<int>(le<uint32_t>(b)), le<double>(b + 4));
  r->status = le<uint32_t>(b + 84);
  // Angles arrive in degrees and are kept in radians.
  r->lat = le<double>(b + 12) * kD2R;
  r->lon = le<double>(b + 20) * kD2R;
  r->hgt = le<double>(b + 28);
  // The log sends north before east and roll before pitch. The record holds velocity as east,
  // north, up and attitude as pitch, roll, azimuth, hence the crossed offsets 44/36 and 68/60.
  r->vel[0] = le<double>(b + 44);
  r->vel[1] = le<double>(b + 36);
  r->vel[2] = le<double>(b + 52);
  r->att[0] = le<double>(b + 68) * kD2R;
  r->att[1] = le<double>(b + 60) * kD2R;
  r->att[2] = le<double>(b + 76) * kD2R;
  return c.kind;
}

int32_t log_ins_sd(LogCtx &c) {
  auto *r = static_cast<mqcodec_novatel_ins *>(mqcodec_raw_record(c.s, MQCODEC_KIND_INS));
  const uint8_t *b = c.b;
  r->status = le<uint32_t>(b);
  r->pos_type = le<uint32_t>(b + 4);
  r->lat = le<double>(b + 8) * kD2R;
  r->lon = le<double>(b + 16) * kD2R;
  r->hgt = le<double>(b + 24);
  r->undulation = le<float>(b + 32);
  r->vel[0] = le<double>(b + 44);
  r->vel[1] = le<double>(b + 36);
  r->vel[2] = le<double>(b + 52);
  r->att[0] = le<double>(b + 68) * kD2R;
  r->att[1] = le<double>(b + 60) * kD2R;
  r->att[2] = le<double>(b + 76) * kD2R;
  for (int i = 0; i < 3; ++i) r->pos_sd[i] = le<float>(b + 84 + 4 * i);
  // The deviations need the same swap as the values they belong to, or each would describe the
  // wrong axis.
  r->vel_sd[0] = le<float>(b + 100);
  r->vel_sd[1] = le<float>(b + 96);
  r->vel_sd[2] = le<float>(b + 104);
  // The product with kD2R is a double and is narrowed explicitly to the float field.
  r->att_sd[0] = static_cast<float>(le<float>(b + 112) * kD2R);
  r->att_sd[1] = static_cast<float>(le<float>(b + 108) * kD2R);
  r->att_sd[2] = static_cast<float>(le<float>(b + 116) * kD2R);
  r->ext_status = le<uint32_t>(b + 120);
  r->time_since_update = le<uint16_t>(b + 124);
  return c.kind;
}

int32_t log_imu(LogCtx &c, bool extended, bool scaled) {
  auto *r = static_cast<mqcodec_novatel_imu *>(mqcodec_raw_record(c.s, MQCODEC_KIND_IMU_RAW));
  const uint8_t *b = c.b;
  // The extended form puts two information bytes first and leaves 16 bits for the week; the plain
  // form uses all four bytes. From byte 4 on both share one layout.
  const int week = extended ? le<uint16_t>(b + 2) : static_cast<int>(le<uint32_t>(b));
  if (extended) {
    r->imu_info = b[0];
    r->imu_type = b[1];
  }
  r->time = mqcodec_gpst2time(week, le<double>(b + 4));
  r->status = le<uint32_t>(b + 12);
  // The body runs Z, Y, X. Holding the 32-bit counts as doubles is exact, and negating the lowest
  // count later cannot overflow.
  const double az = le<int32_t>(b + 16), ay = le<int32_t>(b + 20), ax = le<int32_t>(b + 24);
  const double gz = le<int32_t>(b + 28), gy = le<int32_t>(b + 32), gx = le<int32_t>(b + 36);
  if (scaled) {
    // The Y axis comes as minus Y.
    r->acc[0] = static_cast<float>(ax / kAccScale);
    // The two scales work in opposite directions: acceleration is divided, so 655360 counts give
    // 1.0, while the gyro counts are multiplied by their factor.
    r->acc[1] = static_cast<float>(-ay / kAccScale);
    r->acc[2] = static_cast<float>(az / kAccScale);
    r->gyro[0] = static_cast<float>(gx * kGyroScale);
    r->gyro[1] = static_cast<float>(-gy * kGyroScale);
    r->gyro[2] = static_cast<float>(gz * kGyroScale);
  } else {
    // Unscaled output keeps the counts and the sign of Y as received. A float holds them exactly
    // up to 2^24 and rounds beyond that.
    r->acc[0] = static_cast<float>(ax);
    r->acc[1] = static_cast<float>(ay);
    r->acc[2] = static_cast<float>(az);
    r->gyro[0] = static_cast<float>(gx);
    r->gyro[1] = static_cast<float>(gy);
    r->gyro[2] = static_cast<float>(gz);
  }
  return c.kind;
}

// ---------------------------------------------------------------------------------------------
// Ephemerides.

int32_t log_gps_eph(LogCtx &c, const GpsEphRules &rules) {
  mqcodec_eph *e = eph_record(c);
  const uint8_t *b = c.b;
  const int prn = static_cast<int>(le<uint32_t>(b));
  // Checked before anything is written, so an unknown PRN leaves the record as dispatch prepared
  // it.
  if (mqcodec_satno(MQCODEC_SYS_GPS, prn) == 0) return MQCODEC_ERR_CONTENT;
  int week = static_cast<int>(le<uint32_t>(b + 24));
  if (rules.own) {
    // Undoes one rollover of the 10-bit week for this range: 900 becomes 1924.
    if (week >= 501 && week <= 1023) week += 1024;
    int header_week = 0;
    // Only the resolved week is wanted here, so the milliseconds are passed as 0 and the returned
    // time is ignored.
    header_time(le<uint16_t>(c.s->buff + kWeek), 0, c.s->leapsec, &header_week);
    const int64_t ahead = static_cast<int64_t>(header_week) - week;  // any week word: no overflow
    // Takes the header's week when the two differ by whole rollovers: message week 100 with header
    // week 2148 is 2048 behind and becomes 2148. Any other difference, such as toe lying in the
    // previous week, is left alone.
    if (ahead > 0 && ahead % 1024 == 0) week = header_week;
  } else {
    e->iode = static_cast<int32_t>(le<uint32_t>(b + 16));
  }
  copy_fields(b, e, kGpsKepler, kGpsKeplerN);
  e->sys = MQCODEC_SYSID_GPS;
  e->prn = static_cast<uint16_t>(prn);
  e->health = static_cast<int16_t>(le<uint32_t>(b + 12));
  e->week = week;
  // The floor affects just the derived toe; toe_sow keeps the value as received.
  const double toe = rules.toe_trunc ? floor(e->toe_sow) : e->toe_sow;
  e->toe = e->t_trans = time32(mqcodec_gpst2time(week, toe));
  e->iodc = static_cast<int32_t>(le<uint32_t>(b + 160));
  // toc has no week of its own in the log and is placed in the same week as toe.
  e->toc = time32(mqcodec_gpst2time(week, floor(le<double>(b + 164))));
  const double ura = le<double>(b + 216);
  e->ura_index = static_cast<int16_t>(rules.ura_trunc ? ura_truncated(ura) : mqcodec_uraindex(ura));
  return c.kind;
}

int32_t log_glo_eph(LogCtx &c, bool update_slots, GloUtc utc) {
  auto *g = static_cast<mqcodec_geph *>(nav_record(c.s));
  const uint8_t *b = c.b;
  const int slot = le<uint16_t>(b) - kGloPrnOffset;
  const int sat = mqcodec_satno(MQCODEC_SYS_GLO, slot);
  if (sat == 0) return MQCODEC_ERR_CONTENT;
  const int week = le<uint16_t>(b + 6);
  const uint32_t offset = le<uint32_t>(b + 12);
  // Milliseconds are rounded to the nearest second, so 345599999 becomes 345600.
  const double tow = floor(le<uint32_t>(b + 8) * 0.001 + 0.5);
  // The frame time is a second of the GLONASS day; subtracting the offset moves it to GPS time,
  // and the start of tow's day is added. The two clocks change day at different moments, so the
  // result is then brought within half a day of tow. With tow 81000, frame time 4382 and offset
  // 10782 the sum is -6400, and adding a day gives 80000.
  double tof = floor(tow / kDay) * kDay + le<uint32_t>(b + 124) - static_cast<double>(offset);
  if (tof < tow - kDay / 2) tof += kDay;
  else if (tof > tow + kDay / 2) tof -= kDay;
  g->sys = MQCODEC_SYSID_GLO;
  g->prn = static_cast<uint16_t>(slot);
  // The channel is sent with 7 added to stay positive: 8 means channel 1 and 0 means -7.
  g->channel = le<uint16_t>(b + 2) - 7;
  g->iode = static_cast<int32_t>(le<uint32_t>(b + 20) & 0x7F);
  g->health = static_cast<int32_t>(le<uint32_t>(b + 24));
  g->age_days = static_cast<int32_t>(le<uint32_t>(b + 136));
  for (int i = 0; i < 3; ++i) {
    g->pos[i] = le<double>(b + 28 + 8 * i);
    g->vel[i] = le<double>(b + 52 + 8 * i);
    g->acc[i] = le<double>(b + 76 + 8 * i);
  }
  g->tau_n = le<double>(b + 100);
  g->gamma_n = le<double>(b + 116);
  g->toe = time32(mqcodec_gpst2time(week, tow));
  g->t_frame = time32(mqcodec_gpst2time(week, tof));
  // What remains of the three hours between Moscow time and UTC is the GPS-UTC difference: offset
  // 10782 gives 18 s. The subtraction is signed and 64 bits wide because the field can exceed
  // 10800.
  const int64_t utc_off = static_cast<int64_t>(kGloUtcBase) - offset;
  // The rules differ when the result is zero or negative: kWhenPositive keeps the value already in
  // the record, kUnsigned stores 0 and kAlways stores the number with its sign.
  switch (utc) {
    case GloUtc::kWhenPositive: if (utc_off >= 1) g->utc_offset = static_cast<int32_t>(utc_off); break;
    case GloUtc::kUnsigned: g->utc_offset = utc_off > 0 ? static_cast<int32_t>(utc_off) : 0; break;
    case GloUtc::kAlways: g->utc_offset = static_cast<int32_t>(utc_off); break;
  }
  // Slots count from 1 and the table from 0, so a slot equal to glo_capacity still fits.
  if (update_slots && slot <= c.s->glo_capacity && c.s->glo_slots != nullptr)
    c.s->glo_slots[slot - 1] = {sat, g->channel};
  return c.kind;
}

int32_t log_gal_eph(LogCtx &c, bool all_health) {
  mqcodec_eph *e = eph_record(c);
  const uint8_t *b = c.b;
  const int prn = static_cast<int>(le<uint32_t>(b));
  // This flag chooses between the two clock sets of the log and is recorded in l2_codes further
  // down.
  const bool first_set = (le<uint32_t>(b + 4) & 1u) != 0;
  copy_fields(b, e, kGalKepler, kGalKeplerN);
  e->sys = MQCODEC_SYSID_GAL;
  e->prn = static_cast<uint16_t>(prn);
  e->ura_index = b[18];
  e->iode = e->iodc = static_cast<int32_t>(le<uint32_t>(b + 20));
  e->toe_sow = le<uint32_t>(b + 24);
  const double sqrt_a = le<double>(b + 28);
  e->a = sqrt_a * sqrt_a;
  // Packs the separate health and validity bytes into one word: byte 13 goes to bits 4-5, byte 17
  // to bit 6, byte 14 to bits 7-8. Byte 13 = 1 with byte 14 = 2 gives 16 + 256 = 272. The low four
  // bits are filled only with all_health.
  int health = ((b[13] & 3) << 4) | ((b[17] & 1) << 6) | ((b[14] & 3) << 7);
  if (all_health) health |= (b[15] & 1) | ((b[12] & 3) << 1) | ((b[16] & 1) << 3);
  e->health = static_cast<int16_t>(health);
  e->l2_codes = first_set ? 1 : 0;
  // Each set is a 4-byte toc followed by af0, af1 and af2 as doubles, so the offsets below apply
  // to either one.
  const int set = first_set ? 148 : 176;
  e->af0 = le<double>(b + set + 4);
  e->af1 = le<double>(b + set + 12);
  e->af2 = le<double>(b + set + 20);
  const mqcodec_time now = work(c.s).time;
  int week = 0;
  // The week comes from the message time, and toe may belong to a neighbouring week: sow 604000
  // with toe 600 differs by -603400, so the week goes up by one.
  const double sow = mqcodec_time2gpst(now, &week);
  // The week of toe: the message's week, one off when toe lies over half a week away.
  if (e->toe_sow - sow > kHalfWeek) --week;
  else if (e->toe_sow - sow < -kHalfWeek) ++week;
  e->week = week;
  e->toe = time32(mqcodec_gpst2time(week, e->toe_sow));
  e->toc = time32(mqcodec_gpst2time(week, le<uint32_t>(b + set)));
  e->t_trans = time32(now);
  // The PRN is tested last, so a refused log has already filled the record; go by the result, not
  // by the record's contents.
  return mqcodec_satno(MQCODEC_SYS_GAL, prn) != 0 ? c.kind : MQCODEC_ERR_CONTENT;
}

namespace {

// The GPS week of the BeiDou week field at p; false for a field whose GPS week no int holds
// (such a frame carries no time).
bool bds_gps_week(const uint8_t *p, int32_t *week) {
  // Added in 64 bits, since the field can hold any 32-bit value and the sum could otherwise wrap.
  const int64_t w = static_cast<int64_t>(le<uint32_t>(p)) + kBdsWeekOffset;
  if (w > INT32_MAX) return false;
  *week = static_cast<int32_t>(w);
  return true;
}

}  // namespace

int32_t log_bds_eph_own(LogCtx &c) {
  mqcodec_eph *e = eph_record(c);
  const uint8_t *b = c.b;
  const int prn = static_cast<int>(le<uint32_t>(b));
  if (mqcodec_satno(MQCODEC_SYS_CMP, prn) == 0) return MQCODEC_ERR_CONTENT;
  if (!bds_gps_week(b + 4, &e->week)) return MQCODEC_ERR_CONTENT;
  copy_fields(b, e, kBdsKepler, kBdsKeplerN);
  e->sys = MQCODEC_SYSID_CMP;
  e->prn = static_cast<uint16_t>(prn);
  e->ura_index = static_cast<int16_t>(mqcodec_uraindex(le<double>(b + 8)));
  e->health = static_cast<int16_t>(le<uint32_t>(b + 16));
  e->iodc = static_cast<int32_t>(le<uint32_t>(b + 28));
  e->toe_sow = le<uint32_t>(b + 64);
  const double sqrt_a = le<double>(b + 68);
  e->a = sqrt_a * sqrt_a;
  // The seconds count in BeiDou time while the record's times are GPS time; the constant bridges
  // the two. toe_sow itself stays in BeiDou time.
  e->toe = time32(mqcodec_gpst2time(e->week, e->toe_sow)) + MQCODEC_BDT_GPST;
  e->toc = time32(mqcodec_gpst2time(e->week, le<uint32_t>(b + 32))) + MQCODEC_BDT_GPST;
  e->t_trans = time32(work(c.s).time);  // the message time is GPS time already
  return c.kind;
}

int32_t log_bds_eph(LogCtx &c, bool ura_trunc, bool bdt_week) {
  mqcodec_eph *e = eph_record(c);
  const uint8_t *b = c.b;
  const int prn = static_cast<int>(le<uint32_t>(b));
  if (mqcodec_satno(MQCODEC_SYS_CMP, prn) == 0) return MQCODEC_ERR_CONTENT;
  copy_fields(b, e, kBds1696Rows, sizeof kBds1696Rows / sizeof kBds1696Rows[0]);
  e->sys = MQCODEC_SYSID_CMP;
  e->prn = static_cast<uint16_t>(prn);
  int32_t week = 0;
  if (!bds_gps_week(b + 4, &week)) return MQCODEC_ERR_CONTENT;
  // bdt_week changes just the stored number. toe and toc below use the local GPS week in either
  // case, so do not swap in e->week there.
  e->week = bdt_week ? week - kBdsWeekOffset : week;
  const double ura = le<double>(b + 8);
  e->ura_index = static_cast<int16_t>(ura_trunc ? ura_truncated(ura) : mqcodec_uraindex(ura));
  // Of the health field only the lowest bit is kept.
  e->health = static_cast<int16_t>(le<uint16_t>(b + 16) & 1u);
  e->iodc = static_cast<int32_t>(le<uint32_t>(b + 36));
  e->iode = static_cast<int32_t>(le<uint32_t>(b + 68));
  e->toe_sow = le<uint32_t>(b + 72);
  const double sqrt_a = le<double>(b + 76);
  e->a = sqrt_a * sqrt_a;
  e->toe = time32(mqcodec_gpst2time(week, e->toe_sow)) + MQCODEC_BDT_GPST;
  e->toc = time32(mqcodec_gpst2time(week, le<int32_t>(b + 40))) + MQCODEC_BDT_GPST;
  e->t_trans = time32(work(c.s).time);
  return c.kind;
}

int32_t log_bds_eph2(LogCtx &c) {
  mqcodec_eph *e = eph_record(c);
  const uint8_t *b = c.b;
  const int prn = static_cast<int>(le<uint32_t>(b));
  if (mqcodec_satno(MQCODEC_SYS_CMP, prn) == 0) return MQCODEC_ERR_CONTENT;
  // One word carries both values: 0x62 gives health 2 from bits 0-1 and URA index 3 from bits 5-8.
  const uint16_t hu = le<uint16_t>(b + 8);
  if (!bds_gps_week(b + 4, &e->week)) return MQCODEC_ERR_CONTENT;
  e->sys = MQCODEC_SYSID_CMP;
  e->prn = static_cast<uint16_t>(prn);
  e->health = static_cast<int16_t>(hu & 3u);
  e->ura_index = static_cast<int16_t>((hu >> 5) & 15u);
  e->iode = static_cast<int32_t>(le<uint32_t>(b + 12));
  e->toe_sow = le<uint32_t>(b + 16);
  e->toe = time32(mqcodec_gpst2time(e->week, e->toe_sow)) + MQCODEC_BDT_GPST;
  // Orbit type 3 uses the medium-orbit axis, 1 and 2 share the other, and 0 is refused because no
  // reference axis can be chosen for it.
  const uint32_t type = le<uint32_t>(b + 20) & 3u;
  if (type == 0) return MQCODEC_ERR_CONTENT;
  e->a = le<double>(b + 24) + (type == 3 ? kMeoA : kGeoIgsoA);
  copy_fields(b, e, kBds2375Rows, sizeof kBds2375Rows / sizeof kBds2375Rows[0]);
  e->iodc = static_cast<int32_t>(le<uint32_t>(b + 160));
  e->toc = time32(mqcodec_gpst2time(e->week, le<int32_t>(b + 164))) + MQCODEC_BDT_GPST;
  e->l2_codes = 3;
  e->t_trans = time32(work(c.s).time);
  // These PRNs are geostationary, whose orbits lie close to the equator, so an inclination above
  // 0.2 rad (about 11 degrees) marks bad data. The test needs i0 and must therefore follow the
  // table copy.
  if (prn >= 59 && prn <= 61 && e->i0 > 0.2) return MQCODEC_ERR_CONTENT;
  return c.kind;
}

// prn_at and at are body offsets of the PRN word and of the first of three consecutive 30-byte
// subframes, which lets logs with different layouts share this function.
int32_t log_gps_subframes(LogCtx &c, int prn_at, int at) {
  mqcodec_eph *e = eph_record(c);
  const int prn = static_cast<int>(le<uint32_t>(c.b + prn_at));
  if (mqcodec_satno(MQCODEC_SYS_GPS, prn) == 0) return MQCODEC_ERR_CONTENT;
  // A local copy, so whatever the decoder does to the leap seconds does not reach the state.
  int leaps = c.s->leapsec;
  for (int i = 0; i < 3; ++i) {
    const int id = mqcodec_decode_frame(c.b + at + 30 * i, e, nullptr, nullptr, nullptr, &leaps);
    // The blocks must decode as subframes 1, 2 and 3 in that order. A failure at the second or
    // third returns with the earlier ones already decoded into the record.
    if (id != i + 1) return MQCODEC_ERR_CONTENT;
  }
  e->sys = MQCODEC_SYSID_GPS;
  e->prn = static_cast<uint16_t>(prn);
  return c.kind;
}

}  // namespace mqcodec::novatel
