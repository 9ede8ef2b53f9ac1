// NMEA 0183 reader: framing with the XOR checksum, identification of talker and sentence, and
// one parser per sentence kind filling its record (NMEA 0183 4.10 field layouts; Trimble
// PTNL,PJK and PTNL,AVR).
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "codec/binary/rtcm3/rtcm3.h"
#include "codec/nmea/nmea.h"
#include "codec/object/allocator.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"

using mqcodec::detail::alloc_zeroed;
using mqcodec::detail::release;
using mqcodec::detail::release_slot;

namespace {

// Bytes arrive one at a time and collect in the state's buffer from a '$' until the line feed; the
// address is matched against the sentence tables once it is long enough, and the checksum is
// tested at the end. The decoding entry then readies the record of that kind, splits the buffer
// into fields and runs its parser, while the deframing entry only copies the sentence out. Both
// work on one state, initialised beforehand, which keeps one record per kind, the open GSV group
// and the day on which later times of day are placed.
constexpr int kBuf = MQCODEC_NMEA_BUF_BYTES;
constexpr int kIdBytes = 7;        // "$GPGGA,"
constexpr int kProprietaryId = 10; // "$PTNL,PJK,"
constexpr int kTalkerPt = 5;
constexpr int kNmea410 = MQCODEC_NMEA_ARG;
constexpr int kMaxFields = 64;
constexpr int kGsvMaxSentences = 9;  // sentences of a GSV group
constexpr double kDay = 86400.0, kHalfDay = 43200.0;

// ---------------------------------------------------------------------------------------------
// Record store by kind.

struct Slot {
  // Address of the state's own pointer, not the record itself, so that allocating and releasing
  // can update the state through it.
  void **rec;
  size_t bytes;
};

// The one mapping from kind to record, shared by allocation, zeroing, release and lookup. A new
// kind needs a case here, a row in a sentence table and a case in the talker switch of
// mqcodec_decode_nmea. An unknown kind gives a null slot, which the callers test for.
Slot slot_of(mqcodec_nmeastruct *s, int32_t kind) {
  switch (kind) {
    case MQCODEC_NMEA_GGA: return {reinterpret_cast<void **>(&s->gga), sizeof(mqcodec_nmea_gga)};
    case MQCODEC_NMEA_UTA: return {reinterpret_cast<void **>(&s->uta), sizeof(mqcodec_nmea_uta)};
    case MQCODEC_NMEA_HDT: return {reinterpret_cast<void **>(&s->hdt), sizeof(mqcodec_nmea_hdt)};
    case MQCODEC_NMEA_GST: return {reinterpret_cast<void **>(&s->gst), sizeof(mqcodec_nmea_gst)};
    case MQCODEC_NMEA_GSA: return {reinterpret_cast<void **>(&s->gsa), sizeof(mqcodec_nmea_gsa)};
    case MQCODEC_NMEA_RMC: return {reinterpret_cast<void **>(&s->rmc), sizeof(mqcodec_nmea_rmc)};
    case MQCODEC_NMEA_VTG: return {reinterpret_cast<void **>(&s->vtg), sizeof(mqcodec_nmea_vtg)};
    case MQCODEC_NMEA_ZDA: return {reinterpret_cast<void **>(&s->zda), sizeof(mqcodec_nmea_zda)};
    case MQCODEC_NMEA_GLL: return {reinterpret_cast<void **>(&s->gll), sizeof(mqcodec_nmea_gll)};
    case MQCODEC_NMEA_NTR: return {reinterpret_cast<void **>(&s->ntr), sizeof(mqcodec_nmea_ntr)};
    case MQCODEC_NMEA_PJK: return {reinterpret_cast<void **>(&s->pjk), sizeof(mqcodec_nmea_pjk)};
    case MQCODEC_NMEA_AVR: return {reinterpret_cast<void **>(&s->avr), sizeof(mqcodec_nmea_avr)};
    case MQCODEC_NMEA_GSV: return {reinterpret_cast<void **>(&s->gsv), sizeof(mqcodec_nmea_gsv)};
    case MQCODEC_NMEA_GRS: return {reinterpret_cast<void **>(&s->grs), sizeof(mqcodec_nmea_grs)};
    default: return {nullptr, 0};
  }
}

constexpr size_t kGsvSatBytes = sizeof(mqcodec_nmea_gsv_sat) * MQCODEC_NMEA_GSV_SATS;

// Releases a kind's record; a released GSV record ends its group, so the next GSV sentence
// allocates a fresh one.
void free_kind(mqcodec_nmeastruct *s, int32_t kind) {
  if (kind == MQCODEC_NMEA_GSV) s->gsv_pending = 0;
  Slot sl = slot_of(s, kind);
  if (sl.rec == nullptr || *sl.rec == nullptr) return;
  // The satellite array hangs off the GSV record, so it has to go before the record that holds its
  // pointer.
  if (kind == MQCODEC_NMEA_GSV) release(s->gsv->sats);
  release(*sl.rec);
  *sl.rec = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Fields of a complete sentence.

struct Fields {
  // Pointers into the sentence buffer, not copies: they hold only until the buffer is cleared or
  // takes another byte.
  const char *at[kMaxFields];
  int n;
  // Text of field i, "" (a terminator) when absent.
  const char *text(int i) const { return i < n ? at[i] : ""; }
};

// Fields are not terminated in place, so text runs on into the next field and readers have to stop
// at one of these characters.
bool field_end(char c) { return c == ',' || c == '*' || c == '\r' || c == '\n' || c == '\0'; }

// Cuts at commas up to the '*'. For "$GPHDT,123.4,T*hh" field 0 starts at '$', field 1 at "123.4"
// and field 2 at 'T'. Empty fields keep their number, and commas after the 64th field are ignored.
Fields split(const char *buf, int len) {
  Fields f{};
  f.at[f.n++] = buf;
  for (int i = 0; i < len && buf[i] != '*'; ++i)
    if (buf[i] == ',' && f.n < kMaxFields) f.at[f.n++] = buf + i + 1;
  return f;
}

// Longest decimal prefix of a field (sign, digits, point, digits); 0 when none.
double number(const Fields &f, int i) {
  const char *p = f.text(i);
  char tmp[40];
  int k = 0;
  if (*p == '+' || *p == '-') tmp[k++] = *p++;
  bool digits = false, point = false;
  // Stops one short of the array to leave room for the terminator; characters past the 39th are
  // dropped. An exponent is not read, so "1e5" gives 1.
  while (k < static_cast<int>(sizeof tmp) - 1) {
    if (*p >= '0' && *p <= '9') digits = true;
    else if (*p == '.' && !point) point = true;
    else break;
    tmp[k++] = *p++;
  }
  tmp[k] = '\0';
  // A lone sign or point has no digit and counts as 0, the same as an empty field.
  return digits ? strtod(tmp, nullptr) : 0.0;
}

int integer(const Fields &f, int i) {
  const double v = number(f, i);
  // Converting a double outside int's range is undefined, so such values become 0 before the cast.
  // Decimals are cut off: "12.7" gives 12.
  return (v > -2e9 && v < 2e9) ? static_cast<int>(v) : 0;
}

// First character of a field: ',' or '*' when empty, NUL when absent.
char character(const Fields &f, int i) { return i < f.n ? f.at[i][0] : '\0'; }

bool empty(const Fields &f, int i) { return i >= f.n || field_end(f.at[i][0]); }

// ddmm.mmmm to degrees. With a hemisphere field the letter alone gives the sign (negative
// for `neg`), so a signed value such as "-0214.41,W" still reads west; without one the
// value's own sign stays.
double degrees(const Fields &f, int i, int hemi, char neg) {
  const double v = number(f, i);
  const double a = fabs(v);
  // For 4807.038 the division gives 48 whole degrees and leaves 7.038 minutes, so the result is 48
  // + 7.038 / 60 = 48.1173. Working on the absolute value keeps the split the same for negative
  // input.
  const double d = trunc(a / 100.0);
  const double deg = d + (a - 100.0 * d) / 60.0;
  if (hemi < 0) return v < 0 ? -deg : deg;
  return character(f, hemi) == neg ? -deg : deg;
}

// Splits hhmmss.ss arithmetically: 123519 gives h = 12 and m = 35, leaves 19 seconds, and returns
// 19 + 43200 + 2100 = 45319.
double seconds_of_day(double hms) {
  const double h = trunc(hms / 10000.0);
  const double m = trunc(hms / 100.0 - 100.0 * h);
  return hms - (10000.0 * h + 100.0 * m) + 3600.0 * h + 60.0 * m;
}

// ---------------------------------------------------------------------------------------------
// Time placement: a time of day goes on the day of the last complete time read (or, before
// any, the codec clock), moved by a day when more than half a day away from it.

mqcodec_time place_on_day(mqcodec_nmeastruct *s, double hms) {
  mqcodec_time ref = s->day_ref.time != 0 ? s->day_ref : mqcodec_timeget();
  int week = 0;
  const double t = mqcodec_time2gpst(ref, &week);
  // Seconds of day of the reference; t - d below is then the start of its day, counted within the
  // week.
  const double d = fmod(t, kDay);
  double sod = seconds_of_day(hms);
  // With the reference at 23:59:50 (86390) and a field of 000005, 5 is below 86390 - 43200, so it
  // becomes 86405, five seconds into the next day. The other branch takes a late time read just
  // after midnight back to the day before.
  if (sod < d - kHalfDay) sod += kDay;
  else if (sod > d + kHalfDay) sod -= kDay;
  const mqcodec_time out = mqcodec_gpst2time(week, t - d + sod);
  // The result becomes the new reference, so a stream without dates still moves on across
  // midnight. An empty time field has been read as 0 and is placed at a midnight like any other
  // time.
  s->day_ref = out;
  return out;
}

// A calendar date with a time of day; a date outside the calendar falls back to the day rule.
mqcodec_time dated(mqcodec_nmeastruct *s, int year, int month, int day, double hms) {
  const double sod = seconds_of_day(hms);
  // The epoch is built for midnight and the time of day added afterwards, so the test for time 0
  // judges the date alone.
  const double ep[6] = {static_cast<double>(year), static_cast<double>(month),
                        static_cast<double>(day), 0.0, 0.0, 0.0};
  mqcodec_time t = mqcodec_epoch2time(ep);
  if (t.time == 0 || day < 1 || day > 31) return place_on_day(s, hms);
  t = mqcodec_timeadd(t, sod);
  // A dated sentence resets the day for the undated ones after it, whatever the reference was
  // before.
  s->day_ref = t;
  return t;
}

// Two-digit years pivot at 80: 80 gives 1980 and 79 gives 2079.
int full_year(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

// ---------------------------------------------------------------------------------------------
// Parsers (field numbers count from the address field 0).

int32_t parse_gga(mqcodec_nmeastruct *s, const Fields &f, int) {
  // The parsers use their record without a null check; mqcodec_decode_nmea has allocated and
  // zeroed it before the call.
  mqcodec_nmea_gga &r = *s->gga;
  r.time = place_on_day(s, number(f, 1));
  r.lat = degrees(f, 2, 3, 'S');
  r.lon = degrees(f, 4, 5, 'W');
  r.quality = static_cast<int16_t>(integer(f, 6));
  r.nsat = static_cast<int16_t>(integer(f, 7));
  r.hdop = static_cast<float>(number(f, 8));
  r.alt = static_cast<float>(number(f, 9));
  // Fields 10 and 12 hold the unit letters of the two heights and are passed over.
  r.geoid = static_cast<float>(number(f, 11));
  r.age = number(f, 13);
  r.station = static_cast<int16_t>(integer(f, 14));
  return MQCODEC_NMEA_GGA;
}

int32_t parse_uta(mqcodec_nmeastruct *s, const Fields &f, int) {
  mqcodec_nmea_uta &r = *s->uta;
  r.time = place_on_day(s, number(f, 1));
  for (int i = 0; i < 3; ++i) r.att[i] = number(f, 2 + i);
  r.base_tag = character(f, 5);
  // The coordinates here come without a hemisphere field, so -1 makes degrees() keep the sign of
  // the value itself.
  r.base_lat = degrees(f, 6, -1, 0);
  r.base_lon = degrees(f, 7, -1, 0);
  r.base_h = number(f, 8);
  r.rover_tag = character(f, 9);
  r.rover_lat = degrees(f, 10, -1, 0);
  r.rover_lon = degrees(f, 11, -1, 0);
  r.rover_h = number(f, 12);
  r.nsat = static_cast<int16_t>(integer(f, 13));
  r.pdop = number(f, 14);
  r.quality = static_cast<uint8_t>(integer(f, 15));
  return MQCODEC_NMEA_UTA;
}

int32_t parse_hdt(mqcodec_nmeastruct *s, const Fields &f, int) {
  s->hdt->heading = number(f, 1);
  s->hdt->flag = character(f, 2);
  return MQCODEC_NMEA_HDT;
}

int32_t parse_gst(mqcodec_nmeastruct *s, const Fields &f, int) {
  mqcodec_nmea_gst &r = *s->gst;
  r.time = place_on_day(s, number(f, 1));
  // The record members in field order, so that fields 2 to 8 can be read in one loop.
  double *v[7] = {&r.rms, &r.semi_major, &r.semi_minor, &r.orient, &r.sd_lat, &r.sd_lon, &r.sd_alt};
  for (int i = 0; i < 7; ++i) *v[i] = number(f, 2 + i);
  return MQCODEC_NMEA_GST;
}

int32_t parse_gsa(mqcodec_nmeastruct *s, const Fields &f, int arg) {
  mqcodec_nmea_gsa &r = *s->gsa;
  r.mode = character(f, 1);
  r.fix = static_cast<uint8_t>(integer(f, 2));
  // Twelve satellite fields are read in any case, empty ones as 0, which keeps the values after
  // them at fixed field numbers.
  for (int i = 0; i < 12; ++i) r.sats[i] = static_cast<int16_t>(integer(f, 3 + i));
  r.pdop = number(f, 15);
  r.hdop = number(f, 16);
  r.vdop = number(f, 17);
  // Without the 4.10 argument the system stays 0 from the zeroed record.
  if (arg == kNmea410) r.system = integer(f, 18);
  return MQCODEC_NMEA_GSA;
}

int32_t parse_rmc(mqcodec_nmeastruct *s, const Fields &f, int arg) {
  mqcodec_nmea_rmc &r = *s->rmc;
  r.date = integer(f, 9);
  // The date is ddmmyy: 230394 gives year 94, so 1994, month 3 and day 23. Since it is held as a
  // number, a leading zero of the day is lost without harm to the divisions. With an empty date
  // field the time goes by the day rule.
  r.time = empty(f, 9) ? place_on_day(s, number(f, 1))
                       : dated(s, full_year(r.date % 100), r.date / 100 % 100, r.date / 10000,
                               number(f, 1));
  r.status = character(f, 2);
  r.lat = degrees(f, 3, 4, 'S');
  r.lon = degrees(f, 5, 6, 'W');
  r.speed = number(f, 7);
  r.course = number(f, 8);
  // The variation comes unsigned with a letter beside it; west is stored as negative.
  r.magvar = character(f, 11) == 'W' ? -number(f, 10) : number(f, 10);
  r.mode = character(f, 12);
  if (arg == kNmea410) r.navstatus = character(f, 13);
  return MQCODEC_NMEA_RMC;
}

int32_t parse_vtg(mqcodec_nmeastruct *s, const Fields &f, int) {
  mqcodec_nmea_vtg &r = *s->vtg;
  r.course_true = number(f, 1);
  r.tag_true = character(f, 2);
  r.course_mag = number(f, 3);
  r.tag_mag = character(f, 4);
  r.knots = number(f, 5);
  r.tag_knots = character(f, 6);
  r.kmh = number(f, 7);
  r.tag_kmh = character(f, 8);
  r.mode = character(f, 9);
  return MQCODEC_NMEA_VTG;
}

int32_t parse_zda(mqcodec_nmeastruct *s, const Fields &f, int) {
  mqcodec_nmea_zda &r = *s->zda;
  // The year is sent with four digits here, so it does not go through full_year.
  r.time = dated(s, integer(f, 4), integer(f, 3), integer(f, 2), number(f, 1));
  r.zone_hours = static_cast<int16_t>(integer(f, 5));
  r.zone_minutes = static_cast<int16_t>(integer(f, 6));
  return MQCODEC_NMEA_ZDA;
}

int32_t parse_gll(mqcodec_nmeastruct *s, const Fields &f, int) {
  mqcodec_nmea_gll &r = *s->gll;
  r.lat = degrees(f, 1, 2, 'S');
  r.lon = degrees(f, 3, 4, 'W');
  r.time = place_on_day(s, number(f, 5));
  r.status = character(f, 6);
  r.mode = character(f, 7);
  return MQCODEC_NMEA_GLL;
}

int32_t parse_ntr(mqcodec_nmeastruct *s, const Fields &f, int) {
  mqcodec_nmea_ntr &r = *s->ntr;
  const double v = number(f, 1);  // yyyymmddhhmmss.ss
  // For 20240315123519.25 the date part is 20240315, giving 2024, 3 and 15, and 123519.25 remains
  // as the time of day. A double of that size resolves steps of 1/256 s, which bounds the
  // precision of this time.
  const double date = floor(v / 1e6);
  // A date beyond eight digits (or negative) has no calendar: it goes to the day rule, and its
  // parts are never converted (a double beyond int's range has no defined conversion).
  const bool calendar = date >= 0.0 && date < 1e8;
  const int y = calendar ? static_cast<int>(date / 1e4) : 0,
            mo = calendar ? static_cast<int>(fmod(date / 100.0, 100.0)) : 0,
            d = calendar ? static_cast<int>(fmod(date, 100.0)) : 0;
  r.time = dated(s, y, mo, d, calendar ? v - date * 1e6 : 0.0);
  r.mode = static_cast<uint8_t>(integer(f, 2));
  r.distance = number(f, 3);
  r.v2 = number(f, 4);
  r.v3 = number(f, 5);
  r.v4 = number(f, 6);
  r.station = static_cast<int16_t>(integer(f, 7));
  return MQCODEC_NMEA_NTR;
}

// Turns the talker index into the system number of the satellite entries, which is numbered
// differently. Talkers that name no single other system, such as GN, count as GPS.
int gsv_system(int talker) {
  switch (talker) {
    case 1: return 3;
    case 2: return 1;
    case 4: return 4;
    default: return 0;
  }
}

int32_t parse_gsv(mqcodec_nmeastruct *s, const Fields &f, int arg) {
  mqcodec_nmea_gsv &r = *s->gsv;
  const int total = integer(f, 1), number_in_group = integer(f, 2);
  // Nine sentences of four entries fill the record; a count or number outside 1..9 would
  // place entries anywhere (or overflow), so such a sentence is refused.
  if (total < 1 || total > kGsvMaxSentences || number_in_group < 1 ||
      number_in_group > kGsvMaxSentences)
    return MQCODEC_ERR_CONTENT;
  r.nview = integer(f, 3);
  // The group stays open until the sentence whose number equals the total. While this is 1,
  // mqcodec_decode_nmea does not zero the record, so entries from earlier sentences survive.
  s->gsv_pending = total != number_in_group ? 1 : 0;
  // With no satellites in view there is nothing to wait for, so the group ends at once whatever
  // its total.
  if (r.nview == 0) {
    s->gsv_pending = 0;
    return MQCODEC_NMEA_GSV;
  }
  // Each sentence owns four slots given by its number, not by arrival: sentence 3 fills entries 8
  // to 11.
  const int base = 4 * (number_in_group - 1);
  const int sys = gsv_system(s->talker_index);
  const bool glonass = s->talker_index == 2;
  // With 10 in view, sentence 3 has 10 - 8 = 2 entries. The count turns negative when the sentence
  // number goes beyond the satellites in view; the loop and the signal step are then skipped.
  int count = r.nview - base < 4 ? r.nview - base : 4;
  int field = 4;
  for (int k = 0; k < count; ++k, field += 4) {
    const int idx = base + k;
    if (idx < 0 || idx >= MQCODEC_NMEA_GSV_SATS) continue;
    mqcodec_nmea_gsv_sat &e = r.sats[idx];
    e.sys = static_cast<uint8_t>(sys);
    // An empty satellite number leaves the rest of the entry at zero; the loop header still steps
    // over its four fields.
    if (empty(f, field)) continue;
    // GLONASS satellites are sent as 65 and up, so 65 is stored as 1.
    e.prn = static_cast<uint8_t>(integer(f, field) - (glonass ? 64 : 0));
    e.elevation = static_cast<uint16_t>(integer(f, field + 1));
    e.azimuth = static_cast<uint16_t>(integer(f, field + 2));
    e.snr = static_cast<uint8_t>(integer(f, field + 3));
  }
  if (arg == kNmea410 && count > 0) {
    // The loop has left field just past the last satellite block, where the signal number stands:
    // after two entries that is field 12. An empty or zero number falls back to a default by
    // talker.
    int signal = integer(f, field);
    if (signal == 0) signal = glonass ? 7 : 1;
    for (int k = 0; k < 4; ++k)
      if (base + k >= 0 && base + k < MQCODEC_NMEA_GSV_SATS)
        r.sats[base + k].signal = static_cast<uint8_t>(signal);
  }
  // The caller sees the GSV kind once per group, with the last sentence; before that the result is
  // the same as for a byte that completes nothing.
  return s->gsv_pending ? int32_t{MQCODEC_MORE} : int32_t{MQCODEC_NMEA_GSV};
}

int32_t parse_grs(mqcodec_nmeastruct *s, const Fields &f, int arg) {
  mqcodec_nmea_grs &r = *s->grs;
  r.time = place_on_day(s, number(f, 1));
  r.mode = static_cast<uint8_t>(integer(f, 2));
  // The residuals take fields 3 to 14 even when some are empty, which puts the system at 15 and
  // the signal at 16.
  for (int i = 0; i < 12; ++i) r.res[i] = number(f, 3 + i);
  if (arg == kNmea410) {
    r.system = integer(f, 15);
    r.signal = integer(f, 16);
  }
  return MQCODEC_NMEA_GRS;
}

// $PTNL,PJK,hhmmss.ss,mmddyy,northing,N,easting,E,quality,nsat,DOP,height,M
int32_t parse_pjk(mqcodec_nmeastruct *s, const Fields &f, int) {
  mqcodec_nmea_pjk &r = *s->pjk;
  // The sentence name is a field of its own after "$PTNL", so field numbers start one higher than
  // in the standard sentences. The date is mmddyy: 031524 reads as 31524, giving month 3, day 15
  // and year 2024.
  const int date = integer(f, 3);
  r.time = empty(f, 3) ? place_on_day(s, number(f, 2))
                       : dated(s, full_year(date % 100), date / 10000, date / 100 % 100, number(f, 2));
  r.northing = number(f, 4);
  r.easting = number(f, 6);
  r.quality = static_cast<uint8_t>(integer(f, 8));
  r.nsat = integer(f, 9);
  r.dop = number(f, 10);
  // The height is kept as text, cut to 19 characters plus the terminator. An absent field yields
  // an empty string, because text() then returns a terminator.
  const char *h = f.text(11);
  size_t n = 0;
  while (n < sizeof r.height - 1 && !field_end(h[n])) ++n;
  memcpy(r.height, h, n);
  r.height[n] = '\0';
  return MQCODEC_NMEA_PJK;
}

// $PTNL,AVR,hhmmss.ss,yaw,Yaw,tilt,Tilt,roll,Roll,range,quality,PDOP,nsat
int32_t parse_avr(mqcodec_nmeastruct *s, const Fields &f, int) {
  mqcodec_nmea_avr &r = *s->avr;
  r.time = place_on_day(s, number(f, 2));
  r.yaw = number(f, 3);
  r.tilt = number(f, 5);
  // The fields between are the angle labels and the roll value, which the record does not keep.
  r.range = number(f, 9);
  r.quality = static_cast<uint8_t>(integer(f, 10));
  r.pdop = number(f, 11);
  r.nsat = integer(f, 12);
  return MQCODEC_NMEA_AVR;
}

using Parser = int32_t (*)(mqcodec_nmeastruct *, const Fields &, int);
// One table row ties the three-letter name to its kind and parser. The fourth character holds the
// terminator, and matching compares only the first three.
struct Sentence {
  char name[4];
  int32_t kind;
  Parser parse;
};
constexpr Sentence kSentences[] = {
    {"GGA", MQCODEC_NMEA_GGA, parse_gga}, {"GLL", MQCODEC_NMEA_GLL, parse_gll},
    {"GRS", MQCODEC_NMEA_GRS, parse_grs}, {"GSV", MQCODEC_NMEA_GSV, parse_gsv},
    {"GST", MQCODEC_NMEA_GST, parse_gst}, {"GSA", MQCODEC_NMEA_GSA, parse_gsa},
    {"HDT", MQCODEC_NMEA_HDT, parse_hdt}, {"NTR", MQCODEC_NMEA_NTR, parse_ntr},
    {"RMC", MQCODEC_NMEA_RMC, parse_rmc}, {"UTA", MQCODEC_NMEA_UTA, parse_uta},
    {"VTG", MQCODEC_NMEA_VTG, parse_vtg}, {"ZDA", MQCODEC_NMEA_ZDA, parse_zda},
};
constexpr Sentence kProprietary[] = {{"PJK", MQCODEC_NMEA_PJK, parse_pjk},
                                     {"AVR", MQCODEC_NMEA_AVR, parse_avr}};

const Sentence *sentence_of(int32_t kind) {
  for (const Sentence &e : kSentences)
    if (e.kind == kind) return &e;
  for (const Sentence &e : kProprietary)
    if (e.kind == kind) return &e;
  return nullptr;
}

// Talker of "$ttSSS": 0..4, 5 for "$PTNL", -1 for none.
int talker_of(const char *b) {
  // Looks as far as the fifth byte, so it may run only once at least that many have been
  // collected; both routes to it wait for kIdBytes.
  if (b[1] == 'G') {
    switch (b[2]) {
      case 'P': return 0;
      case 'A': return 1;
      case 'L': return 2;
      case 'N': return 3;
      case 'B': return 4;
      default: return -1;
    }
  }
  if (b[1] == 'B' && b[2] == 'D') return 4;
  if (b[1] == 'P' && b[2] == 'T' && b[3] == 'N' && b[4] == 'L') return kTalkerPt;
  return -1;
}

// Kind of the address in the buffer; 0 while more bytes are needed, -1 for none.
int32_t identify(mqcodec_nmeastruct *s) {
  const char *b = s->buf;
  const int talker = talker_of(b);
  if (talker < 0) return -1;
  // Stored now because parsing needs it later, for the GSV system numbers and for the talker of
  // every record.
  s->talker_index = static_cast<int16_t>(talker);
  if (talker == kTalkerPt) {
    // The proprietary address is three bytes longer than the standard one. The 0 leaves the kind
    // unknown, so frame_byte asks again at each byte until there are ten.
    if (s->nbyte < kProprietaryId) return 0;
    if (b[5] != ',' || b[9] != ',') return -1;
    for (const Sentence &e : kProprietary)
      if (memcmp(b + 6, e.name, 3) == 0) return e.kind;
    return -1;
  }
  for (const Sentence &e : kSentences)
    if (memcmp(b + 3, e.name, 3) == 0) return e.kind;
  return -1;
}

// Drops the sentence, keeping any further '$' already received.
void resync(mqcodec_nmeastruct *s) {
  s->buf[0] = '\0';
  s->kind = 0;
  for (int i = 1; i < s->nbyte; ++i) {
    if (s->buf[i] == '$') {
      // Keeps a sentence that began inside a broken one: after "$GP$GPG" the buffer holds "$GPG"
      // and collection goes on from there. Without this the good sentence would be lost with the
      // bad start.
      memmove(s->buf, s->buf + i, static_cast<size_t>(s->nbyte - i));
      s->nbyte -= i;
      // The bytes kept may already hold an address.
      if (s->nbyte >= kIdBytes) {
        const int32_t k = identify(s);
        if (k < 0) {
          // Each round drops at least the leading '$', so the recursion ends when no further '$'
          // is left.
          resync(s);
          return;
        }
        s->kind = k;
      }
      return;
    }
  }
  s->nbyte = 0;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The complete sentence's ending ("*hh" then CR LF or LF) and checksum.
bool checksum_ok(const mqcodec_nmeastruct *s) {
  const char *b = s->buf;
  const int n = s->nbyte;
  // The star's place is worked out from the end: five bytes back for "*hh" with CR LF, four with
  // LF alone.
  const int star = (n >= 5 && b[n - 2] == '\r') ? n - 5 : n - 4;
  if (star < 1 || b[star] != '*') return false;
  uint8_t x = 0;
  int i = 1;
  // The sum covers the bytes after '$' up to the first '*'. If that is not the star found from the
  // end, the line holds a second one and is refused.
  for (; i < n && b[i] != '*'; ++i) x = static_cast<uint8_t>(x ^ static_cast<uint8_t>(b[i]));
  if (i != star) return false;
  const int h1 = hex(b[star + 1]), h2 = hex(b[star + 2]);
  return h1 >= 0 && h2 >= 0 && x == ((h1 << 4) | h2);
}

void clear_sentence(mqcodec_nmeastruct *s) {
  s->buf[0] = '\0';
  s->nbyte = 0;
  s->kind = 0;
}

// One byte of framing. Returns 0 while collecting, the kind of a complete sentence with a
// good checksum (the buffer still holds it), or a negative code.
int32_t frame_byte(mqcodec_nmeastruct *s, uint8_t byte) {
  if (s->buf == nullptr) return MQCODEC_ERR_ALLOC;
  // Outside a sentence each byte overwrites the first position, so anything before a '$' is
  // dropped without an error.
  if (s->nbyte <= 0 || s->buf[0] != '$') {
    s->buf[0] = static_cast<char>(byte);
    s->nbyte = byte == '$' ? 1 : 0;
    s->kind = 0;
    return MQCODEC_MORE;
  }
  // There is room for this byte, because a buffer that fills up without a line end is cleared
  // below.
  s->buf[s->nbyte++] = static_cast<char>(byte);
  if (s->kind <= 0 && s->nbyte >= kIdBytes) {
    const int32_t k = identify(s);
    if (k < 0) {
      // The error reports the dropped sentence only; collection may already be under way with the
      // bytes that resync kept.
      resync(s);
      return MQCODEC_ERR_CONTENT;
    }
    s->kind = k;
  }
  if (byte != '\n') {
    if (s->nbyte >= kBuf) {
      clear_sentence(s);
      return MQCODEC_ERR_LENGTH;
    }
    return MQCODEC_MORE;
  }
  if (s->kind <= 0) {  // a line end before the address was complete
    clear_sentence(s);
    return MQCODEC_ERR_CONTENT;
  }
  // Parsing relies on this check: it proves there is a '*' after the fields, and the field readers
  // stop there.
  if (!checksum_ok(s)) {
    clear_sentence(s);
    return MQCODEC_ERR_CRC;
  }
  // The buffer is left filled for the caller, who has to call clear_sentence when done; otherwise
  // the next byte would be appended behind the line end.
  return s->kind;
}

}  // namespace

// =============================================================================================
// Store.

int32_t mqcodec_nmeastruct_initial(mqcodec_nmeastruct *s) {
  if (s == nullptr) return -1;
  // The pointers are overwritten, not released, so a state that already owns records has to go
  // through mqcodec_nmeastruct_free first.
  memset(s, 0, sizeof *s);
  s->buf = static_cast<char *>(alloc_zeroed(kBuf));
  return s->buf != nullptr ? 0 : -1;
}

int32_t mqcodec_nmeastruct_free(mqcodec_nmeastruct *s) {
  if (s == nullptr) return 0;
  // Kinds in the range without a record have a null slot and are passed over. The state itself is
  // not released here.
  for (int32_t k = MQCODEC_KIND_NMEA_FIRST; k <= MQCODEC_KIND_NMEA_LAST; ++k) free_kind(s, k);
  release_slot(s->buf);
  return 0;
}

int32_t mqcodec_nmea_dynamic_malloc(mqcodec_nmeastruct *s) {
  if (s == nullptr) return -1;
  Slot sl = slot_of(s, s->kind);
  if (sl.rec == nullptr) return 1;
  // A record is allocated once per kind and reused. Zeroing it keeps values of the previous
  // sentence out of fields the parser does not set this time.
  if (*sl.rec != nullptr) return mqcodec_nmea_dynamic_zero(s);
  *sl.rec = alloc_zeroed(sl.bytes);
  bool ok = *sl.rec != nullptr;
  if (ok && s->kind == MQCODEC_NMEA_GSV) {
    s->gsv->sats = static_cast<mqcodec_nmea_gsv_sat *>(alloc_zeroed(kGsvSatBytes));
    ok = s->gsv->sats != nullptr;
  }
  if (!ok) {
    // Takes back a GSV record whose satellite array could not be allocated, so a GSV record in the
    // state always has its array.
    free_kind(s, s->kind);
    return -1;
  }
  return 1;
}

int32_t mqcodec_nmea_dynamic_zero(mqcodec_nmeastruct *s) {
  if (s == nullptr) return 1;
  Slot sl = slot_of(s, s->kind);
  if (sl.rec == nullptr || *sl.rec == nullptr) return 1;
  // Only the satellite entries are cleared: zeroing the record would wipe the pointer to them and
  // leak the array.
  if (s->kind == MQCODEC_NMEA_GSV) memset(s->gsv->sats, 0, kGsvSatBytes);
  else memset(*sl.rec, 0, sl.bytes);
  return 1;
}

int32_t mqcodec_nmea_memory_free(mqcodec_nmeastruct *s) {
  if (s == nullptr) return 0;
  // Works on the sentence in the buffer. Once that has been cleared the kind is 0 and nothing is
  // released.
  free_kind(s, s->kind);
  if (s->kind == MQCODEC_NMEA_GSV) s->gsv_pending = 0;
  return 0;
}

int32_t npmsg(void) { return 256; }

// =============================================================================================
// Byte entries.

int32_t mqcodec_decode_nmea(mqcodec_nmeastruct *s, uint8_t byte, int32_t arg) {
  if (s == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  const int32_t kind = frame_byte(s, byte);
  if (kind <= 0) return kind;
  // The kind came from these same tables, so the lookup finds its row.
  const Sentence *e = sentence_of(kind);
  // A GSV group has to arrive without other sentences in between; any other kind drops the partly
  // filled group, and the next GSV sentence starts afresh.
  if (s->gsv_pending && kind != MQCODEC_NMEA_GSV) {
    free_kind(s, MQCODEC_NMEA_GSV);
    s->gsv_pending = 0;
  }
  // A sentence that continues a group skips this step, which would zero the satellites already
  // collected.
  if (!(kind == MQCODEC_NMEA_GSV && s->gsv_pending) && mqcodec_nmea_dynamic_malloc(s) < 0) {
    clear_sentence(s);
    return MQCODEC_ERR_ALLOC;
  }
  // The fields point into the buffer, so it is cleared only after the parser has returned.
  const int32_t r = e->parse(s, split(s->buf, s->nbyte), arg);
  // Every record carries the sentence's talker index.
  int16_t *talker = nullptr;
  switch (kind) {
    case MQCODEC_NMEA_GGA: talker = &s->gga->talker; break;
    case MQCODEC_NMEA_UTA: talker = &s->uta->talker; break;
    case MQCODEC_NMEA_HDT: talker = &s->hdt->talker; break;
    case MQCODEC_NMEA_GST: talker = &s->gst->talker; break;
    case MQCODEC_NMEA_GSA: talker = &s->gsa->talker; break;
    case MQCODEC_NMEA_RMC: talker = &s->rmc->talker; break;
    case MQCODEC_NMEA_VTG: talker = &s->vtg->talker; break;
    case MQCODEC_NMEA_ZDA: talker = &s->zda->talker; break;
    case MQCODEC_NMEA_GLL: talker = &s->gll->talker; break;
    case MQCODEC_NMEA_NTR: talker = &s->ntr->talker; break;
    case MQCODEC_NMEA_PJK: talker = &s->pjk->talker; break;
    case MQCODEC_NMEA_AVR: talker = &s->avr->talker; break;
    case MQCODEC_NMEA_GSV: talker = &s->gsv->talker; break;
    case MQCODEC_NMEA_GRS: talker = &s->grs->talker; break;
    default: break;
  }
  // Written before a refused record is released below, since the pointer leads into that record.
  if (talker != nullptr) *talker = s->talker_index;
  clear_sentence(s);
  // Uses the local kind because clear_sentence has reset the one in the state. A refused sentence
  // leaves no half-filled record behind.
  if (r < 0) free_kind(s, kind);
  return r;
}

int32_t mqcodec_deframe_nmea(mqcodec_nmeastruct *s, mqcodec_outblock *out, uint8_t byte) {
  if (s == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  const int32_t kind = frame_byte(s, byte);
  if (kind <= 0) return kind;
  if (out != nullptr && out->buf != nullptr) {
    // Copies the line with its ending but without a terminator. The length is not checked against
    // the output, which needs room for up to kBuf bytes.
    memcpy(out->buf, s->buf, static_cast<size_t>(s->nbyte));
    out->len = s->nbyte;
  }
  clear_sentence(s);
  return kind;
}

// =============================================================================================
// The NMEA object's state hooks (codec/object/format_entries.h).

mqcodec_nmeastruct *mqcodec_nmea_state_create(int32_t opt308) {
  auto *s = static_cast<mqcodec_nmeastruct *>(alloc_zeroed(sizeof(mqcodec_nmeastruct)));
  if (s == nullptr) return nullptr;
  if (mqcodec_nmeastruct_initial(s) != 0) {
    release(s);
    return nullptr;
  }
  // Set after the initialisation, which zeroes the whole state.
  s->opt308 = opt308;
  return s;
}

void mqcodec_nmea_state_release(mqcodec_nmeastruct *s) {
  mqcodec_nmeastruct_free(s);
  release(s);
}

void *mqcodec_nmea_state_record(mqcodec_nmeastruct *s, int32_t kind) {
  if (s == nullptr) return nullptr;
  Slot sl = slot_of(s, kind);
  // The state keeps ownership. The content lasts until the next sentence of that kind, which
  // overwrites or releases it; an incomplete GSV record also goes when another kind arrives. Null
  // means an unknown kind or no record at present.
  return sl.rec != nullptr ? *sl.rec : nullptr;
}
