/*
 * Converts ephemeris records to and from kyvo message bodies by running field tables borrowed from
 * RTCM 3. Fields that need no conversion go straight between the bits and the record, while the
 * rest pass through a local aux array. Readers check the length, clear the record, read the
 * fields, and only then validate the satellite and turn week and seconds into absolute GPS
 * seconds. Writers undo those conversions on a copy of the record and return the bit where the
 * body ends, with 0 meaning failure.
 */
#include "codec/binary/kyvo/kyvo_eph.hpp"

#include <math.h>
#include <string.h>

#include <span>

#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/object/message_records.h"
#include "codec/common/satellite.h"

namespace orbilink::kyvo {
namespace {

namespace r3 = mqcodec::rtcm3;
using r3::Field;
using r3::Slot;

constexpr int kErrLength = MQCODEC_ERR_LENGTH;
constexpr int kErrContent = MQCODEC_ERR_CONTENT;
constexpr int kKindGps = 102, kKindGlo = 103, kKindGal = 127, kKindBds = 128;


constexpr int kSbasPrnOffset = 80;     // 32019 carries SBAS PRN 120..138 as 40..58
constexpr int kFirstSbasField = 40;
constexpr double kWeek = 604800.0;
constexpr int kMoscowOffset = 10800;   // Moscow time is UTC + 3 h
constexpr int kDefaultLeap = 18;       // the codec states' GPS - UTC, as the readers use it

// The RTCM 3 tables with the week widened to 16 bits.
template <size_t N>
constexpr std::array<Field, N> with_week16(std::array<Field, N> t) {
  // Index 1 must be the week in each table passed in; the offset assertions below stop the build
  // if a table is reordered.
  t[1].width = 16;
  return t;
}
constexpr auto kGps = with_week16(r3::kEph1019);
constexpr auto kBds = with_week16(r3::kEph1042);
constexpr auto kGal = with_week16(r3::kEphGalCommon);
static_assert(r3::kEph1019[1].at == offsetof(mqcodec_eph, week) && r3::kEph1042[1].at == offsetof(mqcodec_eph, week) &&
                  r3::kEphGalCommon[1].at == offsetof(mqcodec_eph, week),
              "the second field of each table is the week");
// These totals include the 64 bits ahead of the body, so they are also the end bits write_eph
// returns on success. Changing a field width breaks the build here rather than the format.
static_assert(kBodyBit + r3::layout_bits(kGps) == 546, "32019 is 546 bits");
static_assert(kBodyBit + r3::layout_bits(kBds) == 566, "32042 is 566 bits");
static_assert(kBodyBit + r3::layout_bits(kGal) + r3::layout_bits(r3::kEph1045TailTrans) == 568,
              "32045 is 568 bits");
static_assert(kBodyBit + r3::layout_bits(kGal) + r3::layout_bits(r3::kEph1046TailTrans) == 576,
              "32046 is 576 bits");

// 32020 after tau n: the rest of RTCM 1020 with the leap seconds before the last 7 bits.
struct GloTail {
  int32_t nt;    // day within the four-year interval
  int32_t n4;    // four-year interval number (1 = 1996..1999)
  int32_t leap;  // GPS - UTC (s)
};
constexpr std::array<Field, 14> kGloTail = {{
    r3::skip(5),  // delta tau n
    r3::skip(5),  // En
    r3::skip(1),  // P4
    r3::skip(4),  // FT
    r3::u(11, Slot::I32, offsetof(GloTail, nt)),
    r3::skip(2),   // M
    r3::skip(1),   // additional-data flag
    r3::skip(11),  // NA
    r3::skip(32),  // tau c
    r3::u(5, Slot::I32, offsetof(GloTail, n4)),
    r3::skip(22),  // tau GPS
    r3::skip(1),   // ln
    r3::u(8, Slot::I32, offsetof(GloTail, leap)),
    r3::skip(7),
}};
static_assert(kBodyBit + r3::layout_bits(r3::kEph1020) + r3::layout_bits(kGloTail) == 420, "32020 is 420 bits");

// Only whole seconds are kept; a fraction in sow is dropped by taking the time member alone.
uint32_t gps_seconds(int week, double sow) { return static_cast<uint32_t>(mqcodec_gpst2time(week, sow).time); }
// Week and seconds arrive in BeiDou time and leave in GPS time, so toe and toc are on the same
// scale in the records of every system here.
uint32_t bds_seconds(int week, double sow) {
  return static_cast<uint32_t>(mqcodec_bdt2gpst(mqcodec_bdt2time(week, sow)).time);
}
mqcodec_time as_time(uint32_t seconds) { return mqcodec_time{static_cast<int64_t>(seconds), 0.0}; }

// Reads the body into eph and aux; false when the message is too short for it.
bool read_body(const uint8_t *frame, int msglen, std::span<const Field> head, std::span<const Field> tail,
               mqcodec_eph *eph, double *aux) {
  const size_t n = static_cast<size_t>(msglen);
  // A negative bit position marks a read that would pass the end of the message. The tail
  // continues at the bit where the head stopped, so it is tried only after the head succeeded.
  int bit = r3::read_fields(frame, n, kBodyBit, head, eph, aux);
  if (bit >= 0 && !tail.empty()) bit = r3::read_fields(frame, n, bit, tail, eph, aux);
  return bit >= 0;
}

int read_gps(const uint8_t *frame, int msglen, mqcodec_eph *eph) {
  double aux[r3::kAuxCount] = {};
  if (!read_body(frame, msglen, kGps, {}, eph, aux)) return kErrLength;
  int prn = eph->prn;
  const bool sbas = prn >= kFirstSbasField;
  if (sbas) prn += kSbasPrnOffset;
  // The check uses the shifted number: field 40 is tested as SBAS PRN 120 and field 58 as 138,
  // while field 39 is still tested as GPS.
  if (mqcodec_satno(sbas ? MQCODEC_SYS_SBS : MQCODEC_SYS_GPS, prn) == 0) return kErrContent;
  eph->sys = MQCODEC_SYSID_GPS;  // SBAS ephemerides keep the GPS system type
  eph->prn = static_cast<uint16_t>(prn);
  eph->toe = gps_seconds(eph->week, eph->toe_sow);
  eph->toc = gps_seconds(eph->week, aux[r3::kAuxToc]);
  // The flag is inverted against the hours: 0 gives 4.0 and 1 gives 0.0. write_eph sends 0 for any
  // positive fit, so a record with 6.0 comes back as 4.0.
  eph->fit_hours = aux[r3::kAuxFit] != 0.0 ? 0.0 : 4.0;
  return kKindGps;
}

int read_bds(const uint8_t *frame, int msglen, mqcodec_eph *eph) {
  double aux[r3::kAuxCount] = {};
  if (!read_body(frame, msglen, kBds, {}, eph, aux)) return kErrLength;
  if (mqcodec_satno(MQCODEC_SYS_CMP, eph->prn) == 0) return kErrContent;
  eph->sys = MQCODEC_SYSID_CMP;
  // toe_sow stays in BeiDou seconds of week while toe becomes GPS time; write_eph derives the
  // former again from the latter.
  eph->toe = bds_seconds(eph->week, eph->toe_sow);
  eph->toc = bds_seconds(eph->week, aux[r3::kAuxToc]);
  return kKindBds;
}

int read_gal(int number, const uint8_t *frame, int msglen, mqcodec_eph *eph) {
  double aux[r3::kAuxCount] = {};
  const bool fnav = number == kEphGalF;
  if (!read_body(frame, msglen, kGal, fnav ? std::span<const Field>(r3::kEph1045TailTrans) : r3::kEph1046TailTrans,
                 eph, aux))
    return kErrLength;
  if (mqcodec_satno(MQCODEC_SYS_GAL, eph->prn) == 0) return kErrContent;
  eph->sys = MQCODEC_SYSID_GAL;
  const int health = static_cast<int>(aux[r3::kAuxHealth]);
  const int valid = static_cast<int>(aux[r3::kAuxValid]);
  // F/NAV puts the validity bit at bit 3 and health at bits 4 and 5; I/NAV uses bit 0 and bits 1
  // and 2. Health 2 with validity 1 gives 40 for F/NAV and 5 for I/NAV, and write_eph shifts the
  // same positions back out.
  eph->health = static_cast<int16_t>(fnav ? valid * 8 + health * 16 : valid + health * 2);
  eph->l2_codes = fnav ? 2 : 1;  // data source: 2 F/NAV, 1 I/NAV
  eph->toe = gps_seconds(eph->week, eph->toe_sow);
  eph->toc = gps_seconds(eph->week, aux[r3::kAuxToc]);
  eph->t_trans = gps_seconds(eph->week, aux[r3::kAuxTrans]);
  return kKindGal;
}

// Seconds of day of t, and t moved to the start of its day, both in the GPS week count.
double day_fold(mqcodec_time t, int *week, double *day_start) {
  const double s = mqcodec_time2gpst(t, week);
  // For s = 200000 the floor gives day 2, so l is 27200 and the day starts at 172800.
  const double l = s - 86400.0 * floor(s / 86400.0);
  *day_start = s - l;
  return l;
}

// A time of day k (s) brought within half a day of l.
double near_day(double k, double l) {
  // A Moscow time of 00:10 arrives as 600 - 10800 = -10200. Against l = 76500 (21:15 UTC) that is
  // below 33300, so it becomes 76200, which is 21:10 on the same UTC day.
  if (k < l - 43200.0) return k + 86400.0;
  if (k > l + 43200.0) return k - 86400.0;
  return k;
}

}  // namespace

// Lengths count the header but not the CRC, rounded up to whole bytes: 546 bits of 32019 need 69
// bytes and 420 bits of 32020 need 53.
int eph_min_length(int number) {
  switch (number) {
    case kEphGps: return 69;
    case kEphGlo: return 53;
    case kEphBds: return 71;
    case kEphGalF: return 71;
    case kEphGalI: return 69;
    default: return 0;
  }
}

int read_eph(int number, const uint8_t *frame, int msglen, mqcodec_eph *eph) {
  if (msglen < eph_min_length(number)) return kErrLength;
  // A message refused for its length leaves the caller's record untouched; from here on, a failure
  // leaves it cleared or partly filled.
  memset(eph, 0, sizeof *eph);
  switch (number) {
    case kEphGps: return read_gps(frame, msglen, eph);
    case kEphBds: return read_bds(frame, msglen, eph);
    case kEphGalF:
    case kEphGalI: return read_gal(number, frame, msglen, eph);
    default: return kErrContent;
  }
}

int read_geph(const uint8_t *frame, int msglen, mqcodec_geph *geph, mqcodec_time *now) {
  if (msglen < eph_min_length(kEphGlo)) return kErrLength;
  memset(geph, 0, sizeof *geph);
  double aux[r3::kAuxCount] = {};
  GloTail tail = {};
  const size_t n = static_cast<size_t>(msglen);
  int bit = r3::read_fields(frame, n, kBodyBit, r3::kEph1020, geph, aux);
  if (bit >= 0) bit = r3::read_fields(frame, n, bit, kGloTail, &tail, nullptr);
  if (bit < 0) return kErrLength;
  if (tail.n4 == 0 || mqcodec_satno(MQCODEC_SYS_GLO, geph->prn) == 0) return kErrContent;
  const bool later_year = tail.nt > 366;
  // The first year of an interval is the leap year, so a day above 366 lies in the three years
  // after it. For nt = 800, d is 434, counted from 1 January of the second year.
  const int d = later_year ? tail.nt - 366 : tail.nt;
  if (d < 1) return kErrContent;

  // 1. Date of the ephemeris (UTC) from the four-year interval and the day within it.
  const double jan1[6] = {1992.0 + 4 * tail.n4 + (later_year ? 1 : 0) + d / 365, 1, 1, 0, 0, 0};
  const mqcodec_time date = mqcodec_timeadd(mqcodec_epoch2time(jan1), 86400.0 * (d % 365 - 1));
  // 2. Reference time tb (Moscow) to UTC; the message time in GPS time.
  const int tb = static_cast<int>(aux[r3::kAuxTb]);
  // tb counts quarter hours of the Moscow day, so the sum may fall on the previous UTC day: tb = 1
  // gives 900 - 10800 = -9900 s, which is 21:15 the day before.
  const mqcodec_time t_b = mqcodec_timeadd(date, 900.0 * tb - kMoscowOffset);
  *now = mqcodec_timeadd(t_b, tail.leap);
  // 3. Frame time and ephemeris time within half a day of tb.
  int week = 0;
  double day_start = 0.0;
  // t_b is UTC, and the GPS week functions serve here only to split and rebuild it; the leap
  // seconds are added once, when t_frame and toe are formed.
  const double l = day_fold(t_b, &week, &day_start);
  const double tk = 3600.0 * aux[r3::kAuxTkH] + 60.0 * aux[r3::kAuxTkM] + aux[r3::kAuxTkS] - kMoscowOffset;
  const double te = 900.0 * tb - kMoscowOffset;
  geph->t_frame = static_cast<uint32_t>(mqcodec_gpst2time(week, day_start + near_day(tk, l)).time + tail.leap);
  geph->toe = static_cast<uint32_t>(mqcodec_gpst2time(week, day_start + near_day(te, l)).time + tail.leap);

  geph->sys = MQCODEC_SYSID_GLO;
  // The field is the channel number plus 7, which keeps negative channels unsigned: 0 stands for
  // -7 and 8 for 1.
  geph->channel = static_cast<int32_t>(aux[r3::kAuxChannel]) - 7;
  geph->iode = tb;
  geph->utc_offset = tail.leap;
  return kKindGlo;
}

int write_eph(int number, uint8_t *frame, const mqcodec_eph &eph) {
  // The tables take values straight from a record, so the changes to satellite number, week,
  // health and toe_sow go into a copy and the caller's record stays as it was.
  mqcodec_eph e = eph;
  double aux[r3::kAuxCount] = {};
  e.week = eph.week & 0xFFFF;
  std::span<const Field> head, tail;
  switch (number) {
    case kEphGps:
      head = kGps;
      // PRN 120 is sent as 40 and 143 as 63; 144 would become 64 and is refused by the range check
      // after the switch.
      if (e.prn >= 120) e.prn = static_cast<uint16_t>(e.prn - kSbasPrnOffset);
      aux[r3::kAuxToc] = mqcodec_time2gpst(as_time(eph.toc), nullptr);
      aux[r3::kAuxFit] = eph.fit_hours <= 0.0 ? 1.0 : 0.0;
      break;
    case kEphBds:
      head = kBds;
      e.toe_sow = mqcodec_time2bdt(mqcodec_gpst2bdt(as_time(eph.toe)), nullptr);
      aux[r3::kAuxToc] = mqcodec_time2bdt(mqcodec_gpst2bdt(as_time(eph.toc)), nullptr);
      e.health = eph.health != 0;
      break;
    case kEphGalF:
    case kEphGalI: {
      const bool fnav = number == kEphGalF;
      head = kGal;
      tail = fnav ? std::span<const Field>(r3::kEph1045TailTrans) : r3::kEph1046TailTrans;
      aux[r3::kAuxToc] = mqcodec_time2gpst(as_time(eph.toc), nullptr);
      aux[r3::kAuxTrans] = mqcodec_time2gpst(as_time(eph.t_trans), nullptr);
      aux[r3::kAuxHealth] = fnav ? (eph.health >> 4) & 3 : (eph.health >> 1) & 3;
      aux[r3::kAuxValid] = fnav ? (eph.health >> 3) & 1 : eph.health & 1;
      break;
    }
    default:
      return 0;
  }
  if (e.prn < 1 || e.prn > 63) return 0;  // the 6-bit satellite field cannot carry it
  int bit = r3::write_fields(frame, kMaxFrameBytes, kBodyBit, head, &e, aux);
  if (bit >= 0 && !tail.empty()) bit = r3::write_fields(frame, kMaxFrameBytes, bit, tail, &e, aux);
  return bit < 0 ? 0 : bit;
}

int write_geph(uint8_t *frame, const mqcodec_geph &geph, int leapsec) {
  if (geph.prn < 1 || geph.prn > 63) return 0;
  // GPS - UTC: the record's, else the leap-second table's at the ephemeris time (a record
  // decoded from RTCM 1020 carries none), else the caller's.
  int leap = geph.utc_offset;
  // 0 counts as not set, and the upper bound is what the 8-bit leap field can hold. Each fallback
  // is tried only while the value is still out of range.
  if (leap < 1 || leap > 255) leap = mqcodec_time_leaps(as_time(geph.toe));
  if (leap < 1 || leap > 255) leap = leapsec;
  if (leap < 1 || leap > 255) leap = kDefaultLeap;
  // Moscow times of the ephemeris and of the frame.
  double ep[6], fp[6];
  mqcodec_time2epoch(mqcodec_timeadd(as_time(geph.toe), kMoscowOffset - leap), ep);
  mqcodec_time2epoch(mqcodec_timeadd(as_time(geph.t_frame), kMoscowOffset - leap), fp);
  const int year = static_cast<int>(ep[0]);
  // For 2026 the division gives 7, so n4 is 8 and the interval starts in 2024.
  const int n4 = (year - 1996) / 4 + 1;
  const double start[6] = {1996.0 + 4 * (n4 - 1), 1, 1, 0, 0, 0};
  const double day[6] = {ep[0], ep[1], ep[2], 0, 0, 0};
  // The first day of the interval is 1, not 0: 10 March 2026 lies 799 days after 1 January 2024
  // and is sent as 800.
  const int nt = static_cast<int>(mqcodec_timediff(mqcodec_epoch2time(day), mqcodec_epoch2time(start)) / 86400.0) + 1;

  mqcodec_geph g = geph;
  g.health = geph.health & 1;
  double aux[r3::kAuxCount] = {};
  aux[r3::kAuxChannel] = geph.channel + 7;
  aux[r3::kAuxTkH] = fp[3];
  aux[r3::kAuxTkM] = fp[4];
  // Frame seconds are cut down to a half minute, so 47 s is sent as 30.
  aux[r3::kAuxTkS] = fp[5] >= 30.0 ? 30.0 : 0.0;
  // The small addend keeps an exact quarter hour from dropping to the one before through
  // floating-point rounding; 00:29:59 still gives 1.
  aux[r3::kAuxTb] = floor((3600.0 * ep[3] + 60.0 * ep[4] + ep[5]) / 900.0 + 1e-9);
  const GloTail tail = {nt, n4 > 0 ? n4 : 0, leap};
  int bit = r3::write_fields(frame, kMaxFrameBytes, kBodyBit, r3::kEph1020, &g, aux);
  if (bit >= 0) bit = r3::write_fields(frame, kMaxFrameBytes, bit, kGloTail, &tail, nullptr);
  return bit < 0 ? 0 : bit;
}

}  // namespace orbilink::kyvo
