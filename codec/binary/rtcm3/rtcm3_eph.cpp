// RTCM 3 broadcast ephemerides 1019 (GPS), 1020 (GLONASS), 1042 and 1047 (BeiDou), 1044
// (QZSS), 1045 and 1046 (Galileo F/NAV, I/NAV), read through the field tables of
// rtcm3_fields.h, and the reference-station messages 1005-1008.
#include <math.h>
#include <string.h>

#include <span>

#include "codec/binary/rtcm3/rtcm3.hpp"
#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/bits.h"
#include "codec/common/satellite.h"

namespace mqcodec::rtcm3 {
namespace {

// Turns ephemeris and station messages into records. For ephemerides, decode_ephemeris picks a
// decoder by message number; it checks the length, takes the record of its kind, fills it through
// the field tables, rejects unknown satellites, and then completes truncated weeks and times
// against the decoder's clock. That order matters, because the final times are built from the
// completed week. Station messages are read by bit position instead, and share the last antenna
// position through the work area. A decoder returns the record kind or an error code. Bit 36
// follows 24 header bits and the 12-bit number.
constexpr int kBody = 36;  // first bit after the message number
constexpr int kLeapsFromTable = 0;  // GPS - UTC from the leap-second table at the epoch

uint32_t seconds(mqcodec_time t) { return static_cast<uint32_t>(t.time); }

// Full GPS week of a truncated week, against the clock.
int gps_week(const mqcodec_rtcmstruct *s, int week) {
  int now = 0;
  mqcodec_time2gpst(clock_gpst(s), &now);
  return adjgpsweek_at(week, now);
}

// BeiDou week of the clock (at least 1).
int bds_week_now(const mqcodec_rtcmstruct *s) {
  int now = 0;
  mqcodec_time2bdt(mqcodec_gpst2bdt(clock_gpst(s)), &now);
  return now < 1 ? 1 : now;
}

// BeiDou week and seconds go through BDT, so the toe and toc of BeiDou records are on the GPS time
// scale like those of the other systems.
mqcodec_time bdt_as_gpst(int week, double sow) { return mqcodec_bdt2gpst(mqcodec_bdt2time(week, sow)); }

// Reads the tables in turn from the first body bit; false when a field passes the frame.
bool read_layout(const mqcodec_rtcmstruct *s, std::span<const std::span<const Field>> parts, void *rec, double *aux) {
  // The position runs on from one table to the next, so consecutive parts must describe adjoining
  // bits. Fields read before a failure stay in rec.
  int pos = kBody;
  for (const std::span<const Field> &p : parts) {
    pos = read_fields(s->buff, static_cast<size_t>(s->len), pos, p, rec, aux);
    if (pos < 0) return false;
  }
  return true;
}

mqcodec_eph *eph_record(mqcodec_rtcmstruct *s, int kind) {
  return static_cast<mqcodec_eph *>(mqcodec_rtcm_record(s, kind));
}

// 1019 (GPS) and 1047 (BeiDou in the 1019 layout).
int32_t decode_1019(mqcodec_rtcmstruct *s, bool bds) {
  // The length counts the 3 header bytes but no CRC: 3 + (12 + 476) / 8 = 64.
  if (s->len < 64) return MQCODEC_ERR_LENGTH;
  mqcodec_eph *eph = eph_record(s, bds ? MQCODEC_KIND_EPH_BDS : MQCODEC_KIND_EPH_GPS);
  double aux[kAuxCount] = {};
  const std::span<const Field> parts[] = {kEph1019};
  if (!read_layout(s, parts, eph, aux)) return MQCODEC_ERR_LENGTH;
  int sys = bds ? MQCODEC_SYS_CMP : MQCODEC_SYS_GPS;
  // PRNs 40 to 63 of the 6-bit field stand for SBAS 120 to 143 (40 + 80 = 120). The shift comes
  // before the satellite check, which needs the real PRN.
  if (!bds && eph->prn >= 40) {
    sys = MQCODEC_SYS_SBS;
    eph->prn = static_cast<uint16_t>(eph->prn + 80);
  }
  if (mqcodec_satno(sys, eph->prn) == 0) return MQCODEC_ERR_CONTENT;
  // A set flag says only that the interval is longer than four hours, so 0 is stored in place of a
  // length.
  eph->fit_hours = aux[kAuxFit] != 0.0 ? 0.0 : 4.0;
  eph->t_trans = seconds(s->dec_time);
  if (bds) {
    const int w = eph->week;
    // Picks the week nearest the clock that matches the 10-bit week. With the clock at 1100 and w
    // = 70, (1100 - 70 + 512) / 1024 = 1, giving 1094.
    const int wb = w + 1024 * ((bds_week_now(s) - w + 512) / 1024);
    eph->sys = MQCODEC_SYSID_CMP;
    eph->toe = seconds(bdt_as_gpst(wb, eph->toe_sow));
    eph->toc = seconds(bdt_as_gpst(wb, aux[kAuxToc]));
    return MQCODEC_KIND_EPH_BDS;
  }
  eph->sys = MQCODEC_SYSID_GPS;
  eph->week = gps_week(s, eph->week);
  eph->toe = seconds(mqcodec_gpst2time(eph->week, eph->toe_sow));
  eph->toc = seconds(mqcodec_gpst2time(eph->week, aux[kAuxToc]));
  return MQCODEC_KIND_EPH_GPS;
}

int32_t decode_1042(mqcodec_rtcmstruct *s) {
  // 12 + 499 = 511 bits round up to 64 bytes, plus the 3 header bytes.
  if (s->len < 67) return MQCODEC_ERR_LENGTH;
  mqcodec_eph *eph = eph_record(s, MQCODEC_KIND_EPH_BDS);
  double aux[kAuxCount] = {};
  const std::span<const Field> parts[] = {kEph1042};
  if (!read_layout(s, parts, eph, aux)) return MQCODEC_ERR_LENGTH;
  if (mqcodec_satno(MQCODEC_SYS_CMP, eph->prn) == 0) return MQCODEC_ERR_CONTENT;
  const int w = eph->week;
  // The field has 13 bits here. A week within 511 of the clock makes the quotient 0 and passes
  // unchanged.
  const int wb = w + 1024 * ((bds_week_now(s) - w + 512) / 1024);
  eph->sys = MQCODEC_SYSID_CMP;
  eph->toe = seconds(bdt_as_gpst(wb, eph->toe_sow));
  eph->toc = seconds(bdt_as_gpst(wb, aux[kAuxToc]));
  eph->t_trans = seconds(s->dec_time);
  return MQCODEC_KIND_EPH_BDS;
}

// 1044. The published message is 61 bytes; this library's writer adds a 20-bit transmission
// time before the fit flag (64 bytes), which is read when the message is that long.
int32_t decode_1044(mqcodec_rtcmstruct *s) {
  if (s->len < 64) return MQCODEC_ERR_LENGTH;
  mqcodec_eph *eph = eph_record(s, MQCODEC_KIND_EPH_QZS);
  double aux[kAuxCount] = {};
  const std::span<const Field> all(kEph1044);
  // The longer form needs 12 + 473 + 20 = 505 bits, or 64 bytes, so it is recognised from a frame
  // length of 67.
  const bool with_trans = s->len - 3 >= static_cast<int>((12 + layout_bits(kEph1044) + 20 + 7) / 8);
  const std::span<const Field> plain[] = {all};
  // The extra field goes in just before the last one; without it the fit flag would be taken from
  // the first bit of the transmission time.
  const std::span<const Field> extended[] = {all.first(all.size() - 1), std::span<const Field>(&kTrans20, 1), all.last(1)};
  if (!(with_trans ? read_layout(s, extended, eph, aux) : read_layout(s, plain, eph, aux))) return MQCODEC_ERR_LENGTH;
  // The message numbers satellites from 1, so 1 becomes PRN 193.
  eph->prn = static_cast<uint16_t>(eph->prn + 192);
  if (mqcodec_satno(MQCODEC_SYS_QZS, eph->prn) == 0) return MQCODEC_ERR_CONTENT;
  eph->sys = MQCODEC_SYSID_QZS;
  eph->fit_hours = aux[kAuxFit] != 0.0 ? 0.0 : 2.0;
  eph->week = gps_week(s, eph->week);
  eph->toe = seconds(mqcodec_gpst2time(eph->week, eph->toe_sow));
  eph->toc = seconds(mqcodec_gpst2time(eph->week, aux[kAuxToc]));
  eph->t_trans = with_trans ? seconds(mqcodec_gpst2time(eph->week, aux[kAuxTrans])) : seconds(s->dec_time);
  return MQCODEC_KIND_EPH_QZS;
}

// 1045 (F/NAV) and 1046 (I/NAV); the transmission time is read from messages of this
// library's writer, 20 bits longer than the published ones.
int32_t decode_galileo(mqcodec_rtcmstruct *s, bool inav) {
  if (s->len < (inav ? 66 : 65)) return MQCODEC_ERR_LENGTH;
  mqcodec_eph *eph = eph_record(s, MQCODEC_KIND_EPH_GAL);
  double aux[kAuxCount] = {};
  const std::span<const Field> tail = inav ? std::span<const Field>(kEph1046Tail) : std::span<const Field>(kEph1045Tail);
  const std::span<const Field> tail_tt =
      inav ? std::span<const Field>(kEph1046TailTrans) : std::span<const Field>(kEph1045TailTrans);
  // Gives 64 bytes for F/NAV and 65 for I/NAV, against 62 and 63 published. Length alone decides
  // whether the bits after the validity flag are a time or reserved.
  const int tt_bytes = static_cast<int>((12 + layout_bits(kEphGalCommon) + layout_bits(tail_tt) + 7) / 8);
  const bool with_trans = s->len - 3 >= tt_bytes;
  const std::span<const Field> parts[] = {kEphGalCommon, with_trans ? tail_tt : tail};
  if (!read_layout(s, parts, eph, aux)) return MQCODEC_ERR_LENGTH;
  if (mqcodec_satno(MQCODEC_SYS_GAL, eph->prn) == 0) return MQCODEC_ERR_CONTENT;
  eph->sys = MQCODEC_SYSID_GAL;
  // I/NAV uses bits 0 to 2 and F/NAV bits 3 to 5, validity lowest: valid 1 and health 2 give 5 for
  // I/NAV and 40 for F/NAV.
  eph->health = static_cast<int16_t>(inav ? aux[kAuxValid] + aux[kAuxHealth] * 2 : aux[kAuxValid] * 8 + aux[kAuxHealth] * 16);
  // Both messages return the same record kind; this value tells them apart.
  eph->l2_codes = inav ? 1 : 2;
  // Galileo weeks run 1024 behind GPS weeks, so both agree modulo 1024: Galileo 1200 and GPS 2224
  // both leave 176.
  eph->week = gps_week(s, eph->week % 1024);
  eph->toe = seconds(mqcodec_gpst2time(eph->week, eph->toe_sow));
  eph->toc = seconds(mqcodec_gpst2time(eph->week, aux[kAuxToc]));
  eph->t_trans = with_trans ? seconds(mqcodec_gpst2time(eph->week, aux[kAuxTrans])) : seconds(s->dec_time);
  return MQCODEC_KIND_EPH_GAL;
}

// Moscow time of day (s) as GPS time on the UTC day of the decoder time, within +-12 h.
uint32_t glonass_time(const mqcodec_rtcmstruct *s, double moscow_tod) {
  int week = 0;
  const double sow = mqcodec_time2gpst(mqcodec_gpst2utc(s->dec_time, kLeapsFromTable), &week);
  const double d = fmod(sow, 86400.0);
  // Moscow time is UTC + 3 h. At 23:00 UTC (d = 82800), 01:00 Moscow gives x = -7200, which is
  // more than 12 h back, so a day is added: 79200, or 22:00 UTC.
  double x = moscow_tod - 10800.0;
  if (x < d - 43200.0) {
    x += 86400.0;
  } else if (x > d + 43200.0) {
    x -= 86400.0;
  }
  // sow - d is the UTC midnight of the day; x may lie before it or beyond the next one.
  return seconds(mqcodec_utc2gpst(mqcodec_gpst2time(week, sow - d + x), kLeapsFromTable));
}

int32_t decode_1020(mqcodec_rtcmstruct *s) {
  // 48 bytes cover the whole 360-bit message and its header, though the tables stop earlier.
  if (s->len < 48) return MQCODEC_ERR_LENGTH;
  mqcodec_geph *geph = static_cast<mqcodec_geph *>(mqcodec_rtcm_record(s, MQCODEC_KIND_EPH_GLO));
  double aux[kAuxCount] = {};
  const std::span<const Field> parts[] = {kEph1020, kEph1020Tail};
  if (!read_layout(s, parts, geph, aux)) return MQCODEC_ERR_LENGTH;
  geph->channel = static_cast<int32_t>(aux[kAuxChannel]) - 7;
  const int sat = mqcodec_satno(MQCODEC_SYS_GLO, geph->prn);
  if (sat == 0) return MQCODEC_ERR_CONTENT;
  // Takes the satellite's own entry or the first empty one, which relies on entries being filled
  // without gaps. When the table is full and has no match, the channel is kept only in the record.
  for (mqcodec_glo_slot &slot : s->glo_slots) {
    if (slot.sat == sat || slot.sat == 0) {
      slot = {sat, geph->channel};
      break;
    }
  }
  // Must come before the glonass_time calls, which take their day from dec_time.
  if (s->dec_time.time == 0) s->dec_time = clock_gpst(s);
  geph->sys = MQCODEC_SYSID_GLO;
  geph->t_frame = glonass_time(s, aux[kAuxTkH] * 3600.0 + aux[kAuxTkM] * 60.0 + aux[kAuxTkS]);
  // tb counts 15-minute steps of the Moscow day: 45 gives 40500 s, 11:15 in Moscow and 08:15 UTC.
  geph->toe = glonass_time(s, aux[kAuxTb] * 900.0);
  geph->iode = static_cast<int32_t>(aux[kAuxTb]);
  return MQCODEC_KIND_EPH_GLO;
}

// Antenna text of n characters from bit pos into a station text part (at most 31 kept).
void put_text(const mqcodec_rtcmstruct *s, int pos, int n, char *out) {
  if (out == nullptr) return;
  // Only the copy is shortened; callers must still step over all n characters in the message.
  const int keep = n < MQCODEC_STA_TEXT - 1 ? n : MQCODEC_STA_TEXT - 1;
  for (int i = 0; i < keep; ++i) {
    out[i] = static_cast<char>(getbitu(s->buff, static_cast<size_t>(s->len), pos + 8 * i, 8));
  }
  out[keep] = '\0';
}

double ecef_field(const mqcodec_rtcmstruct *s, int pos) {
  // The 38-bit signed coordinate counts 0.1 mm and exceeds 32 bits, hence the 64-bit reader.
  return static_cast<double>(getbits64(s->buff, static_cast<size_t>(s->len), pos, 38)) * 0.0001;
}

}  // namespace

int32_t decode_ephemeris(mqcodec_rtcmstruct *s, int type) {
  switch (type) {
    case 1019: return decode_1019(s, false);
    case 1047: return decode_1019(s, true);
    case 1020: return decode_1020(s);
    case 1042: return decode_1042(s);
    case 1044: return decode_1044(s);
    case 1045: return decode_galileo(s, false);
    case 1046: return decode_galileo(s, true);
    default: return 0;
  }
}

int32_t decode_station(mqcodec_rtcmstruct *s, int type) {
  const uint8_t *b = s->buff;
  const size_t n = static_cast<size_t>(s->len);
  const int bits = s->len * 8;
  // Length of the message: fixed for 1005/1006, from the text counts for 1007/1008.
  int desc = 0, serial = 0;
  if (type == 1005 && s->len != 22) return MQCODEC_ERR_LENGTH;
  if (type == 1006 && s->len < 24) return MQCODEC_ERR_LENGTH;
  if (type == 1007 || type == 1008) {
    if (bits < 56) return MQCODEC_ERR_LENGTH;
    desc = static_cast<int>(getbitu(b, n, 48, 8));
    // The descriptor starts at bit 56 and an 8-bit setup id follows it: 20 characters need 224
    // bits.
    if (type == 1007 && bits < 8 * desc + 64) return MQCODEC_ERR_LENGTH;
    if (type == 1008) {
      if (bits < 8 * desc + 72) return MQCODEC_ERR_LENGTH;
      // The serial count lies behind the descriptor, so its own place is checked before it is
      // read, and the serial's characters after.
      serial = static_cast<int>(getbitu(b, n, 64 + 8 * desc, 8));
      if (bits < 8 * desc + 8 * serial + 72) return MQCODEC_ERR_LENGTH;
    }
  }
  // Runs after the length checks, so a message of wrong length does not touch the latched id, and
  // before a record is taken.
  if (check_station(s, static_cast<int>(getbitu(b, n, 36, 12))) != 0) return MQCODEC_ERR_CONTENT;
  mqcodec_sta *sta = static_cast<mqcodec_sta *>(mqcodec_rtcm_record(s, MQCODEC_KIND_STATION));
  StationPosition &pos = work(s).station;
  if (type == 1005 || type == 1006) {
    pos.itrf_year = static_cast<int32_t>(getbitu(b, n, 48, 6));
    // Each 38-bit coordinate is followed by 2 bits that are not read, hence steps of 40.
    pos.arp[0] = ecef_field(s, 58);
    pos.arp[1] = ecef_field(s, 98);
    pos.arp[2] = ecef_field(s, 138);
    pos.height_kind = type == 1006 ? 1 : 0;
    pos.ant_height = type == 1006 ? getbitu(b, n, 176, 16) * 0.0001 : 0.0;
    pos.valid = 1;
  }
  // Every station record carries the last position received (none: arp_valid 0).
  sta->itrf_year = pos.itrf_year;
  memcpy(sta->arp, pos.arp, sizeof sta->arp);
  sta->offsets[0] = sta->offsets[1] = sta->offsets[2] = 0.0;
  sta->height_kind = pos.height_kind;
  sta->ant_height = pos.ant_height;
  sta->arp_valid = pos.valid;
  if (type == 1005 || type == 1006) return MQCODEC_KIND_STATION;
  put_text(s, 56, desc, sta->ant_descriptor);
  sta->ant_setup_id = static_cast<int32_t>(getbitu(b, n, 56 + 8 * desc, 8));
  if (type == 1008) {
    put_text(s, 72 + 8 * desc, serial, sta->ant_serial);
  } else if (sta->ant_serial != nullptr) {
    // 1007 has no serial number, so an earlier text must not remain.
    sta->ant_serial[0] = '\0';
  }
  return MQCODEC_KIND_STATION;
}

}  // namespace mqcodec::rtcm3
