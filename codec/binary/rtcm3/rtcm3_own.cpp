// This library's own RTCM 3 messages: solution 999, BeiDou ephemeris 4011, VRS integrity
// 4063, fractional cycle biases 1069/1264/1265 and 1266/1268/1269 (one block layout, two
// validity bounds) with their writer, the header-only 1070/1267, the ionosphere model 1270
// with its per-satellite values 1271-1274, and the correction header 1370 with its
// per-satellite blocks 1375-1378. Every field is read inside the message: a message shorter
// than what it announces is refused, never read past its end.
#include "codec/binary/rtcm3/rtcm3_own.hpp"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <span>

#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/binary/rtcm3/rtcm3_ssr.hpp"
#include "codec/binary/result_record.h"
#include "codec/common/bits.h"
#include "codec/common/satellite.h"

// Turns numbered message bodies into records hung on the decoder state, and builds the outgoing
// bias message. rtcm3_decode_own picks a reader by message number; the reader checks the length,
// scales bit fields out of s->buff and returns a kind code, a negative error, or 0 while a sync
// bit announces more messages of the same epoch. Records persist between calls, so multi-message
// sets gather in them, and the per-satellite ionosphere values depend on the model time stored
// earlier. The writer goes the other way, from the bias record to wbuff, leaving the first 24 bits
// for the frame header. The variable below is shared by every decoder state.
mqcodec_week_time s_rtcm999_time;

namespace mqcodec::rtcm3 {
namespace {

// Bit positions count from the start of the frame: 24 header bits and the 12-bit message number
// come before bit 36. The literal positions in the readers use the same origin.
constexpr int kBody = 36;
constexpr double kPi = 3.1415926535898;
constexpr double kArcsecMilli = 0.001 / 3600.0 * kPi / 180.0;  // 0.001 arc-second in radians
// 524287 is 2^19 - 1, so the largest 20-bit signed or 19-bit unsigned raw value becomes exactly
// 1.0.
constexpr double kIntegrityScale = 1.0 / 524287.0;

size_t bytes(const mqcodec_rtcmstruct *s) { return static_cast<size_t>(s->len); }
// end_bit is exclusive: holds(s, 44) asks for bits 0 to 43. Readers call it with the end of the
// last field they are about to read.
bool holds(const mqcodec_rtcmstruct *s, int end_bit) { return bits_inside(bytes(s), 0, end_bit); }
uint32_t bu(const mqcodec_rtcmstruct *s, int pos, int len) { return getbitu(s->buff, bytes(s), pos, len); }
int32_t bs(const mqcodec_rtcmstruct *s, int pos, int len) { return getbits(s->buff, bytes(s), pos, len); }

// Most blocks a per-satellite message carries, by system.
int max_blocks(int sys) {
  // The limit bounds loops over messages that carry no satellite count. A system not listed gets
  // 0, so its loop does not run and nothing is stored.
  switch (sys) {
    case MQCODEC_SYS_GPS: return 32;
    case MQCODEC_SYS_GLO: return 28;
    case MQCODEC_SYS_GAL: return 36;
    case MQCODEC_SYS_CMP: return 64;
    default: return 0;
  }
}

// ---------------------------------------------------------------- 999 solution and status

constexpr int kSolutionSubtype = 21;
constexpr int k999End = 475;              // the sub-type 21 layout ends at bit 474
// Smallest value of a 20-bit signed field (-2^19), reserved as the marker for a missing height.
constexpr int32_t kHeightAbsent = -524288;

// The length is checked in two stages, since the sub-type must be read before the full layout can
// be demanded. Other sub-types return their own kind and leave the result record untouched.
int32_t decode_999(mqcodec_rtcmstruct *s) {
  if (!holds(s, 44)) return MQCODEC_ERR_LENGTH;
  if (bu(s, 36, 8) != kSolutionSubtype) return MQCODEC_KIND_OWN999;
  if (!holds(s, k999End)) return MQCODEC_ERR_LENGTH;
  // The record is allocated on first use and kept for later messages. When allocation fails, the
  // free call releases whatever part of it was obtained.
  if (s->result == nullptr && mqcodec_rtcm_dynamic_malloc(s, MQCODEC_KIND_SOLUTION) != 0) {
    mqcodec_rtcm_memory_free(s, MQCODEC_KIND_SOLUTION);
    return MQCODEC_ERR_ALLOC;
  }
  // The update goes through a local copy, so record fields that this message does not carry keep
  // their earlier values when the copy is written back.
  ResultRecord r;
  memcpy(&r, s->result, sizeof r);
  r.status = static_cast<int32_t>(bu(s, 62, 4));
  r.hdop = static_cast<float>(bu(s, 86, 8) * 0.1);
  r.vdop = static_cast<float>(bu(s, 94, 8) * 0.1);
  r.pdop = static_cast<float>(bu(s, 102, 8) * 0.1);
  r.age = static_cast<float>(bs(s, 125, 24) * 0.001);
  r.tow = bu(s, 169, 30) * 0.001;
  r.week = static_cast<uint16_t>(bu(s, 199, 16));
  // Latitude and longitude come in 0.001 arc-second; the record holds radians.
  r.lat = bs(s, 223, 32) * kArcsecMilli;
  // 180 degrees is 648,000,000 units of 0.001 arc-second, which fits a signed 32-bit field.
  r.lon = bs(s, 255, 32) * kArcsecMilli;
  const int32_t h = bs(s, 287, 20);
  // The absent marker is stored as 0.0 instead of -52428.8; other raw values are tenths, so 1234
  // gives 123.4.
  r.height = h == kHeightAbsent ? 0.0 : h * 0.1;
  memcpy(s->result, &r, sizeof r);
  // Week and seconds are also published outside the state. With several states, the last one to
  // decode this message sets them.
  s_rtcm999_time.week = r.week;
  s_rtcm999_time.sow = r.tow;
  return MQCODEC_KIND_SOLUTION;
}

// ---------------------------------------------------------------- 4011 BeiDou ephemeris

constexpr int k4011MinBytes = 64;
// BeiDou week 0 began in GPS week 1356, so adding this to a BeiDou week gives the GPS week number.
constexpr int kBdsWeekBase = 1356;

#define MQ_E(f) offsetof(mqcodec_eph, f)
// Rows stand in transmission order, and each width moves the read position, so unused bits need a
// skip row and rows cannot be reordered. kPiSemi turns semicircles into radians, and F64Sq squares
// the transmitted root of the semi-major axis. The clock reference time goes to the aux array
// because the record holds it as absolute seconds, computed later. The last row addresses the
// second tgd element.
constexpr Field k4011[] = {
    u(6, Slot::U16, MQ_E(prn)),
    u(10, Slot::I32, MQ_E(week)),
    skip(3),
    u(1, Slot::I16, MQ_E(health)),
    u(4, Slot::I16, MQ_E(ura_index)),
    s(14, Slot::F64, MQ_E(idot), p2(-43) * kPiSemi),
    u(5, Slot::I32, MQ_E(iode)),
    u(17, Slot::F64, MQ_E(toe_sow), 8.0),
    s(11, Slot::F64, MQ_E(af2), p2(-66)),
    u(5, Slot::I32, MQ_E(iodc)),
    s(22, Slot::F64, MQ_E(af1), p2(-50)),
    s(18, Slot::F64, MQ_E(crs), p2(-6)),
    s(24, Slot::F64, MQ_E(af0), p2(-33)),
    s(16, Slot::F64, MQ_E(delta_n), p2(-43) * kPiSemi),
    s(32, Slot::F64, MQ_E(m0), p2(-31) * kPiSemi),
    s(24, Slot::F64, MQ_E(omega_dot), p2(-43) * kPiSemi),
    u(32, Slot::F64, MQ_E(e), p2(-33)),
    u(32, Slot::F64Sq, MQ_E(a), p2(-19)),
    s(32, Slot::F64, MQ_E(omega0), p2(-31) * kPiSemi),
    s(32, Slot::F64, MQ_E(i0), p2(-31) * kPiSemi),
    s(32, Slot::F64, MQ_E(omega), p2(-31) * kPiSemi),
    s(18, Slot::F64, MQ_E(cuc), p2(-31)),
    s(18, Slot::F64, MQ_E(cus), p2(-31)),
    u(17, Slot::Aux, kAuxToc, 8.0),
    s(18, Slot::F64, MQ_E(cic), p2(-31)),
    s(18, Slot::F64, MQ_E(cis), p2(-31)),
    s(18, Slot::F64, MQ_E(crc), p2(-6)),
    s(10, Slot::F64, offsetof(mqcodec_eph, tgd), 1e-10),
    u(10, Slot::F64, offsetof(mqcodec_eph, tgd) + sizeof(double), 1e-10),
};
#undef MQ_E
// Guards the table against a mistyped width, which would shift all later fields. With the 36 bits
// before the body, the layout ends at bit 535.
static_assert(layout_bits(k4011) == 499, "4011 body after the message number");

// The week comes from the receiver clock converted to BeiDou time, and is raised to 1 when the
// clock stands before that scale's first full week.
int bds_week_now(const mqcodec_rtcmstruct *s) {
  int week = 0;
  mqcodec_time2bdt(mqcodec_gpst2bdt(clock_gpst(s)), &week);
  return week < 1 ? 1 : week;
}

// BeiDou time runs 14 s behind GPS time, so the result is on the GPS scale; the record keeps whole
// seconds.
uint32_t bdt_seconds(int week, double sow) {
  return static_cast<uint32_t>(mqcodec_bdt2gpst(mqcodec_bdt2time(week, sow)).time);
}

int32_t decode_4011(mqcodec_rtcmstruct *s) {
  // A first, coarse test. The full layout needs 535 bits, or 67 bytes, so a message of 64 to 66
  // bytes passes here and is refused by read_fields below.
  if (s->len < k4011MinBytes) return MQCODEC_ERR_LENGTH;
  auto *rec = static_cast<mqcodec_eph *>(mqcodec_rtcm_record(s, MQCODEC_KIND_EPH_BDS));
  if (rec == nullptr) return MQCODEC_ERR_ALLOC;
  // Decoding fills a local ephemeris that is copied to the record at the very end, so a refused
  // message leaves the stored one as it was.
  mqcodec_eph eph{};
  double aux[kAuxCount] = {};
  if (read_fields(s->buff, bytes(s), kBody, k4011, &eph, aux) < 0) return MQCODEC_ERR_LENGTH;
  if (mqcodec_satno(MQCODEC_SYS_CMP, eph.prn) == 0) return MQCODEC_ERR_CONTENT;
  const int w = eph.week;
  const int wb = w + kBdsWeekBase + 1024 * ((bds_week_now(s) - w - 844) / 1024);
  eph.sys = MQCODEC_SYSID_CMP;
  eph.week = w + kBdsWeekBase;
  eph.toe = bdt_seconds(wb, eph.toe_sow);
  eph.toc = bdt_seconds(wb, aux[kAuxToc]);
  *rec = eph;
  return MQCODEC_KIND_EPH_BDS;
}

// ---------------------------------------------------------------- 4063 VRS integrity

int system_of_code(int code) {
  // The order is that of the message's system codes 0 to 5, not of the system constants. Codes
  // outside it give 0, which is no system.
  constexpr int kSys[6] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_SBS,
                           MQCODEC_SYS_GAL, MQCODEC_SYS_CMP, MQCODEC_SYS_QZS};
  return code >= 0 && code < 6 ? kSys[code] : 0;
}

// A detailed item uses 114 of its 120 bits and a brief one 10 of its 16; the remainder is not
// read.
constexpr int kItemDetailBits = 120;
constexpr int kItemBriefBits = 16;
constexpr int kItemsBit = 154;

// Satellite list (block types 101-106) appended after the items already held; -8004 when the
// message is shorter than the items it announces.
int integrity_items(mqcodec_rtcmstruct *s, mqcodec_vrs_integrity *v) {
  if (!holds(s, kItemsBit)) return MQCODEC_ERR_LENGTH;
  v->block_flags = static_cast<int32_t>(bu(s, 98, 8));
  v->s1 = bu(s, 106, 17) / 1023.0;
  v->s2 = bs(s, 123, 16) / 1023.0;
  const int n = static_cast<int>(bu(s, 139, 8));
  const int item_bytes = static_cast<int>(bu(s, 147, 6));
  const bool detail = (v->block_flags & 1) != 0;
  // The announced item size can widen the step but not shrink it below the layout read here. A
  // detailed item announced as 16 bytes advances 128 bits; one announced as 0 bytes still advances
  // 120. Longer items are thereby skipped over correctly.
  const int step = std::max(detail ? kItemDetailBits : kItemBriefBits, 8 * item_bytes);
  // Tested for the whole list before the first item is stored, so a short message adds no items,
  // although the flags and s1, s2 are already updated.
  if (!holds(s, kItemsBit + n * step)) return MQCODEC_ERR_LENGTH;
  int pos = kItemsBit;
  for (int i = 0; i < n; ++i, pos += step) {
    if (v->nitem >= MQCODEC_VRS_ITEMS) continue;  // full: read and not stored
    mqcodec_vrs_item &it = v->items[v->nitem];
    // System of the last stored item, which may come from an earlier message of the same set; 0
    // when the list is empty. An item whose code is above 5 inherits it.
    const int prev = v->nitem > 0 ? v->items[v->nitem - 1].sysbit : 0;
    const int code = static_cast<int>(bu(s, pos, 4));
    // Array entries are reused between epochs, so clearing stops a brief item from showing the
    // values of a detailed one stored there before.
    it = mqcodec_vrs_item{};
    it.time = v->time;
    it.sysbit = code <= 5 ? system_of_code(code) : prev;
    // QZSS numbers are sent from 1 and stored from 193, hence the 192 added for code 5.
    it.prn = static_cast<int32_t>(bu(s, pos + 4, 6)) + (code == 5 ? 192 : 0);
    if (detail) {
      it.value = static_cast<int32_t>(bu(s, pos + 10, 6));
      it.v[0] = bs(s, pos + 16, 20) * kIntegrityScale;
      it.v[1] = bs(s, pos + 36, 20) * kIntegrityScale;
      it.v[2] = bu(s, pos + 56, 19) * kIntegrityScale;
      it.v[3] = bu(s, pos + 75, 19) * kIntegrityScale;
      it.v[4] = bs(s, pos + 94, 20) * kIntegrityScale;
    }
    ++v->nitem;
  }
  return 0;
}

int integrity_area(mqcodec_rtcmstruct *s, mqcodec_vrs_integrity *v) {
  if (!holds(s, 116)) return MQCODEC_ERR_LENGTH;
  v->block_flags = static_cast<int32_t>(bu(s, 98, 8));
  // Bit 0 of the flags tells whether area values follow. Without them the earlier area stays in
  // the record together with its own area_time, which shows the epoch it belongs to.
  if ((v->block_flags & 1) == 0) return 0;
  if (!holds(s, 220)) return MQCODEC_ERR_LENGTH;
  v->area_time = v->time;
  v->area[0] = bs(s, 122, 20) * kIntegrityScale;
  v->area[1] = bs(s, 142, 20) * kIntegrityScale;
  v->area[2] = bu(s, 162, 19) * kIntegrityScale;
  v->area[3] = bu(s, 181, 19) * kIntegrityScale;
  v->area[4] = bs(s, 200, 20) * kIntegrityScale;
  return 0;
}

// Sub-type 0 ends after the short header. Sub-types 64 to 72 carry a time and a block type: 101 to
// 106 append satellites, 107 sets the area, and other types store just the header. Messages of one
// epoch gather until one arrives with its sync bit clear.
int32_t decode_4063(mqcodec_rtcmstruct *s) {
  mqcodec_vrs_integrity *v = s->vrs;
  if (v == nullptr || v->items == nullptr) return MQCODEC_ERR_ALLOC;
  if (!holds(s, 54)) return MQCODEC_ERR_LENGTH;
  const int sub = static_cast<int>(bu(s, 36, 8));
  if (sub != 0 && (sub < 64 || sub > 72)) return MQCODEC_ERR_UNKNOWN_MSG;
  v->subtype = sub;
  v->head_flag = static_cast<int32_t>(bu(s, 44, 1));
  v->head_value = static_cast<int32_t>(bu(s, 45, 7));
  v->head_code = static_cast<int32_t>(bu(s, 52, 2));
  if (sub == 0) return MQCODEC_KIND_VRS_INTEGRITY;
  if (!holds(s, 92)) return MQCODEC_ERR_LENGTH;
  const int type = static_cast<int>(bu(s, 54, 7));
  int now = 0;
  mqcodec_time2gpst(clock_gpst(s), &now);
  // Ten bits hold the week modulo 1024, so week 2300 arrives as 252; the current week from the
  // clock is passed in to settle which cycle is meant.
  const int week = adjgpsweek_at(static_cast<int>(bu(s, 61, 10)) % 1024, now);
  v->time = mqcodec_gpst2time(week, bu(s, 71, 20));
  const int sync = static_cast<int>(bu(s, 91, 1));
  // The list restarts when the previous set was finished or when the time differs from that of the
  // first held item. Without this, satellites of two epochs would mix and the fixed array would
  // fill up.
  if (v->complete || (v->nitem > 0 && fabs(mqcodec_timediff(v->time, v->items[0].time)) > 1e-9)) v->nitem = 0;
  int rc = 0;
  if (type >= 101 && type <= 106) {
    rc = integrity_items(s, v);
  } else if (type == 107) {
    rc = integrity_area(s, v);
  }
  // Leaving before the complete flag is set means a refused message does not close the set.
  if (rc < 0) return rc;
  v->complete = !sync;
  return sync ? 0 : MQCODEC_KIND_VRS_INTEGRITY;
}

// ---------------------------------------------------------------- fractional cycle biases

// One satellite block of 1069/1264-1269: satellite id, value count, then kind and value of each
// of the two values (0.001 cycle).
struct FcbBlock {
  // All members are doubles so that the reading and the writing table can share this struct, with
  // scaled values in cycles.
  double id, count, kind1, value1, kind2, value2;
};
#define MQ_F(f) offsetof(FcbBlock, f)
constexpr Field kFcbBlock[] = {
    u(6, Slot::F64, MQ_F(id)),      u(5, Slot::F64, MQ_F(count)),         u(5, Slot::F64, MQ_F(kind1)),
    s(15, Slot::F64, MQ_F(value1), 0.001), u(5, Slot::F64, MQ_F(kind2)), s(15, Slot::F64, MQ_F(value2), 0.001),
};
#undef MQ_F
constexpr int kFcbBlockBits = static_cast<int>(layout_bits(kFcbBlock));
static_assert(kFcbBlockBits == 51, "bias block");
// The writer's block is narrower: 10-bit values, which hold every value the readers count as
// valid (|value| <= 0.5 cycle). The two layouts differ; no peer decode of the message exists to
// say which one receivers read, so each keeps its own.
#define MQ_F(f) offsetof(FcbBlock, f)
// Ten signed bits at 0.001 cycle reach 0.511 cycle, against 16.383 for the 15-bit values of the
// reading table.
constexpr Field kFcbWriteBlock[] = {
    u(6, Slot::F64, MQ_F(id)),      u(5, Slot::F64, MQ_F(count)),         u(5, Slot::F64, MQ_F(kind1)),
    s(10, Slot::F64, MQ_F(value1), 0.001), u(5, Slot::F64, MQ_F(kind2)), s(10, Slot::F64, MQ_F(value2), 0.001),
};
#undef MQ_F
static_assert(layout_bits(kFcbWriteBlock) == 41, "written bias block");

// The header gives the satellite count and the first block bit. Both values of a block are stored
// whatever its count field says, and bound decides just their valid flags, so a value beyond it
// remains in the record marked invalid.
int32_t decode_fcb(mqcodec_rtcmstruct *s, int sys, double bound) {
  auto *rec = reinterpret_cast<mqcodec_fcb *>(s->bias);
  if (rec == nullptr) return MQCODEC_ERR_ALLOC;
  SsrHead h{};
  const int nsat = rtcm3_read_ssr_head(s, sys, &h);
  if (nsat < 0) return MQCODEC_ERR_UNKNOWN_MSG;
  int pos = h.first_bit;
  for (int i = 0; i < nsat; ++i, pos += kFcbBlockBits) {
    FcbBlock b{};
    // A block running past the message end stops the loop. Satellites stored before it stay, and
    // the return value still follows the sync bit.
    if (read_fields(s->buff, bytes(s), pos, kFcbBlock, &b, nullptr) < 0) break;
    const int sat = mqcodec_satno(sys, static_cast<int>(b.id));
    // An unknown satellite is skipped without losing alignment, because the loop header advances
    // pos.
    if (sat == 0) continue;
    rec->sow = mqcodec_time2gpst(s->dec_time, &rec->week);
    rec->value1[sat - 1] = b.value1;
    rec->value2[sat - 1] = b.value2;
    rec->valid1[sat - 1] = fabs(b.value1) <= bound;
    rec->valid2[sat - 1] = fabs(b.value2) <= bound;
  }
  return h.sync ? 0 : MQCODEC_KIND_BIAS;
}

// Index of the first update interval not below the given seconds (15 above the table).
int udi_index(double seconds) {
  // Taking the first interval that is long enough relies on the table rising with its index. Index
  // 15 needs no test, being the answer for whatever exceeds entry 14.
  for (int i = 0; i < 15; ++i)
    if (ssr_update_interval(i) >= seconds) return i;
  return 15;
}

// ---------------------------------------------------------------- ionosphere model

constexpr int kWeekBase = 2048;
constexpr int kIonoCoefBit = 112;

mqcodec_iono_model *iono(mqcodec_rtcmstruct *s) { return reinterpret_cast<mqcodec_iono_model *>(s->iono); }

// The message describes its own length: m and k give (m + 1) * (k + 1) coefficients of 30 bits.
// With m = 2 and k = 1 there are 6, and the message must reach bit 112 + 180 = 292.
int32_t decode_1270(mqcodec_rtcmstruct *s) {
  mqcodec_iono_model *m = iono(s);
  if (m == nullptr) return MQCODEC_ERR_ALLOC;
  if (!holds(s, kIonoCoefBit)) return MQCODEC_ERR_LENGTH;
  m->time = mqcodec_gpst2time(static_cast<int>(bu(s, 36, 11)) + kWeekBase, bu(s, 47, 20));
  // Kept as the decoder time too, from which decode_sat_values can later take its week.
  s->dec_time = m->time;
  m->a = bs(s, 67, 19) * 1e-5;
  m->b = bs(s, 86, 20) * 1e-5;
  m->m = static_cast<int32_t>(bu(s, 106, 3));
  m->k = static_cast<int32_t>(bu(s, 109, 3));
  const int n = (m->m + 1) * (m->k + 1);
  // Two 3-bit fields can announce up to 64 coefficients, so the count is held against the array
  // size before the loop writes.
  if (n > MQCODEC_IONO_COEFS) return MQCODEC_ERR_UNKNOWN_MSG;
  if (!holds(s, kIonoCoefBit + 30 * n)) return MQCODEC_ERR_LENGTH;
  for (int i = 0; i < n; ++i) m->coef[i] = bs(s, kIonoCoefBit + 30 * i, 30) * 1e-5;
  return MQCODEC_KIND_IONO;
}

int32_t decode_sat_values(mqcodec_rtcmstruct *s, int sys) {
  mqcodec_iono_model *m = iono(s);
  if (m == nullptr) return MQCODEC_ERR_ALLOC;
  if (!holds(s, 57)) return MQCODEC_ERR_LENGTH;
  const double tow = bu(s, 36, 20);
  int week = 0;
  const double sow = mqcodec_time2gpst(m->time, &week);
  // The message carries time of week alone. If it matches the model, values are added to it;
  // otherwise the whole model, coefficients included, is cleared and a new epoch starts. Messages
  // of different systems with the same time therefore gather in one record.
  if (fabs(tow - sow) > 0.005) {
    memset(m, 0, sizeof *m);
    // The missing week comes from the last decoded time when there is one, and otherwise from the
    // clock.
    mqcodec_time now = s->dec_time.time != 0 ? s->dec_time : clock_gpst(s);
    mqcodec_time2gpst(now, &week);
    m->time = mqcodec_gpst2time(week, tow);
  }
  const int sync = static_cast<int>(bu(s, 56, 1));
  int pos = 57;
  // There is no satellite count, so blocks of 8 + 19 bits are read until the system's limit, the
  // end of the message or an id of 0, which is also what zero padding reads as.
  for (int i = 0; i < max_blocks(sys) && bits_inside(bytes(s), pos, 27); ++i, pos += 27) {
    const int id = static_cast<int>(bu(s, pos, 8));
    if (id < 1) break;
    const int sat = mqcodec_satno(sys, id);
    if (sat != 0) m->sat[sat - 1] = static_cast<float>(bs(s, pos + 8, 19) * 0.01);
  }
  return sync ? 0 : MQCODEC_KIND_OWN_VALUE;
}

// ---------------------------------------------------------------- own corrections

constexpr int k1370End = 193;
// 8 bits of id, 1 flag, nine values of 22 bits, which ends at offset 207, and then 5 bits for the
// marks.
constexpr int kBlockBits = 212;

mqcodec_own_corr *own(mqcodec_rtcmstruct *s) { return reinterpret_cast<mqcodec_own_corr *>(s->own); }

// Reads bits 36 to 105, common to 1370 and the per-satellite blocks, so either message moves the
// record's time. The caller must have checked the length.
void own_head(mqcodec_rtcmstruct *s, mqcodec_own_corr *r) {
  r->time = mqcodec_gpst2time(static_cast<int>(bu(s, 36, 11)) + kWeekBase, bu(s, 47, 20));
  r->c1 = bs(s, 67, 19) * 1e-5;
  r->c2 = bs(s, 86, 20) * 1e-5;
}

int32_t decode_1370(mqcodec_rtcmstruct *s) {
  mqcodec_own_corr *r = own(s);
  if (r == nullptr) return MQCODEC_ERR_ALLOC;
  if (!holds(s, k1370End)) return MQCODEC_ERR_LENGTH;
  own_head(s, r);
  r->c3 = bs(s, 106, 20) * 0.01;
  r->tail_flag = static_cast<int32_t>(bu(s, 126, 1));
  // Three 22-bit values from bit 127 end at 127 + 66 = 193, the length demanded above.
  for (int i = 0; i < 3; ++i) r->tail[i] = bs(s, 127 + 22 * i, 22) * 1e-5;
  return MQCODEC_KIND_OWN1370;
}

// Value slot of each of the nine block values.
constexpr int kValueSlot[MQCODEC_OWN_VALUES] = {0, 1, 2, 3, 4, 5, 7, 8, 6};

// Updates entries by satellite number and does not clear the others, so messages of several
// systems fill one record. The loop ends as in decode_sat_values: at the block limit, the message
// end or an id of 0.
int32_t decode_sat_blocks(mqcodec_rtcmstruct *s, int sys) {
  mqcodec_own_corr *r = own(s);
  if (r == nullptr) return MQCODEC_ERR_ALLOC;
  if (!holds(s, 107)) return MQCODEC_ERR_LENGTH;
  own_head(s, r);
  const int sync = static_cast<int>(bu(s, 106, 1));
  int pos = 107;
  for (int i = 0; i < max_blocks(sys) && bits_inside(bytes(s), pos, kBlockBits); ++i, pos += kBlockBits) {
    const int id = static_cast<int>(bu(s, pos, 8));
    if (id < 1) break;
    const int sat = mqcodec_satno(sys, id);
    if (sat == 0) continue;
    mqcodec_own_sat &e = r->sat[sat - 1];
    e.sys = static_cast<int16_t>(mqcodec_sysid(sys));
    e.prn = static_cast<int16_t>(id);
    e.flag = static_cast<int32_t>(bu(s, pos + 8, 1));
    e.count = 8;
    // The first six values keep their place; the seventh and eighth go to slots 7 and 8, and the
    // ninth to slot 6.
    for (int j = 0; j < MQCODEC_OWN_VALUES; ++j) e.value[kValueSlot[j]] = bs(s, pos + 9 + 22 * j, 22) * 1e-5;
    for (int j = 0; j < MQCODEC_OWN_MARKS; ++j) e.mark[j] = bs(s, pos + 207 + j, 1);
  }
  return sync ? 0 : MQCODEC_KIND_OWN_BLOCK;
}

// 1070 and 1267: the header only.
int32_t decode_header_only(mqcodec_rtcmstruct *s) {
  SsrHead h{};
  // The system argument matters even though no satellites are read, because the bias header's
  // layout varies with the system.
  if (rtcm3_read_ssr_head(s, MQCODEC_SYS_GLO, &h) < 0) return MQCODEC_ERR_UNKNOWN_MSG;
  return h.sync ? 0 : MQCODEC_KIND_NAVSLOT_OWN;
}

}  // namespace

// Must list the same numbers as rtcm3_decode_own, which returns 0 for a number it does not handle,
// the same value as an incomplete set.
bool rtcm3_own_decoded(int type) {
  return type == 999 || type == 1069 || type == 1070 || (type >= 1264 && type <= 1274) || type == 1370 ||
         (type >= 1375 && type <= 1378) || type == 4011 || type == 4063;
}

int32_t rtcm3_read_fcb(mqcodec_rtcmstruct *state, int sys) { return decode_fcb(state, sys, 0.5); }
int32_t decode_ssr1266(mqcodec_rtcmstruct *state, int sys) { return decode_fcb(state, sys, 2.0); }
int32_t rtcm3_read_sat_values(mqcodec_rtcmstruct *state, int sys) { return decode_sat_values(state, sys); }
int32_t rtcm3_read_sat_blocks(mqcodec_rtcmstruct *state, int sys) { return decode_sat_blocks(state, sys); }

int32_t rtcm3_decode_own(mqcodec_rtcmstruct *s, int type) {
  constexpr int kFourSystems[4] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_GAL, MQCODEC_SYS_CMP};
  switch (type) {
    case 999: return decode_999(s);
    case 4011: return decode_4011(s);
    case 4063: return decode_4063(s);
    case 1069: return rtcm3_read_fcb(s, MQCODEC_SYS_GPS);
    case 1264: return rtcm3_read_fcb(s, MQCODEC_SYS_GAL);
    case 1265: return rtcm3_read_fcb(s, MQCODEC_SYS_CMP);
    case 1266: return decode_ssr1266(s, MQCODEC_SYS_GPS);
    case 1268: return decode_ssr1266(s, MQCODEC_SYS_GAL);
    case 1269: return decode_ssr1266(s, MQCODEC_SYS_CMP);
    case 1070:
    case 1267: return decode_header_only(s);
    case 1270: return decode_1270(s);
    case 1370: return decode_1370(s);
    default: break;
  }
  // The offset from the first number indexes the system list, so 1273 gives index 2, Galileo.
  if (type >= 1271 && type <= 1274) return rtcm3_read_sat_values(s, kFourSystems[type - 1271]);
  if (type >= 1375 && type <= 1378) return rtcm3_read_sat_blocks(s, kFourSystems[type - 1375]);
  return 0;
}

}  // namespace mqcodec::rtcm3

using namespace mqcodec::rtcm3;

// Returns the next free bit, or 0 when disabled or without a buffer. The message number is 1069
// for every system; the system argument changes just the optional bits. With Galileo the header
// takes 67 bits and ends at bit 91, with GPS or GLONASS at 92.
int32_t encode_fcb_head(int32_t system, mqcodec_rtcmstruct *state, int32_t enable, int32_t nsat, int32_t sync,
                        int32_t iod, int32_t datum, int32_t provider, double udi_seconds, int32_t solid) {
  if (enable != 1 || state == nullptr || state->wbuff == nullptr) return 0;
  const auto *rec = reinterpret_cast<const mqcodec_fcb *>(state->bias);
  uint8_t *w = state->wbuff;
  const size_t n = MQCODEC_FRAME_BYTES;
  const double sow = rec != nullptr ? rec->sow : 0.0;
  int pos = 24;
  // Each call writes at pos and advances it, so the order of the calls below is the field order of
  // the message.
  auto put = [&](int len, uint32_t v) {
    mqcodec::setbitu(w, n, pos, len, v);
    pos += len;
  };
  put(12, 1069);
  put(20, static_cast<uint32_t>(floor(sow + 0.5)));
  put(4, static_cast<uint32_t>(udi_index(udi_seconds)));
  put(1, static_cast<uint32_t>(sync));
  if (system == MQCODEC_SYS_GPS || system == MQCODEC_SYS_GLO) put(1, static_cast<uint32_t>(datum));
  put(4, static_cast<uint32_t>(iod));
  put(16, static_cast<uint32_t>(provider));
  put(4, static_cast<uint32_t>(solid));
  if (system == 7) put(2, 0);
  put(6, static_cast<uint32_t>(nsat));
  return pos;
}

// Works in two passes, since the header holds the satellite count ahead of the blocks. Both passes
// use the same sent test; if they differed, the count would not match the blocks. With no
// satellite to send, a header with count 0 is still written and 1 returned.
int32_t encode_fcb(mqcodec_rtcmstruct *state, int32_t enable, int32_t sync) {
  if (enable != 1 || state == nullptr || state->wbuff == nullptr || state->bias == nullptr) return 0;
  const auto *rec = reinterpret_cast<const mqcodec_fcb *>(state->bias);
  constexpr int kGpsSats = 32;
  // A value past the 10-bit field (a record filled from the wider-bound messages) would wrap
  // into another bias: such a satellite is not sent.
  auto fits = [](double v) { return fabs(trunc(v * 1000.0)) <= 511.0; };
  auto sent = [&](int i) {
    return rec->valid1[i] && rec->valid2[i] && fits(rec->value1[i]) && fits(rec->value2[i]);
  };
  int nsat = 0;
  for (int i = 0; i < kGpsSats; ++i) nsat += sent(i);
  int pos = encode_fcb_head(MQCODEC_SYS_GAL, state, 1, nsat, sync, 0, 0, 0, 60.0, 0);
  for (int i = 0; i < kGpsSats; ++i) {
    if (!sent(i)) continue;
    int prn = 0;
    // Loop index 0 is satellite number 1, so the record index and the number differ by one, as in
    // decode_fcb.
    mqcodec_satsys(i + 1, &prn);
    // Values go out truncated toward zero to the 0.001-cycle resolution.
    const FcbBlock b{static_cast<double>(prn), 2, 0, trunc(rec->value1[i] * 1000.0) / 1000.0, 1,
                     trunc(rec->value2[i] * 1000.0) / 1000.0};
    pos = write_fields(state->wbuff, MQCODEC_FRAME_BYTES, pos, kFcbWriteBlock, &b, nullptr);
    // On a full buffer nbit keeps its old value, although part of the message is already in wbuff.
    if (pos < 0) return 0;
  }
  // The bit count includes the 24 bits reserved for the frame header.
  state->nbit = pos;
  return 1;
}

// Fills the same record as decode_1270 from a different layout: 15- and 16-bit leading terms, a
// fixed number of 16-bit coefficients and other scales. The week is used as sent, without
// kWeekBase, and m and k keep their earlier values.
int32_t decode_IonModelPara(mqcodec_rtcmstruct *state) {
  if (state == nullptr || state->iono == nullptr || state->buff == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  constexpr int kCoefBit = 98;
  if (!holds(state, kCoefBit + 16 * MQCODEC_IONO_COEFS)) return MQCODEC_ERR_LENGTH;
  mqcodec_iono_model *m = iono(state);
  m->time = mqcodec_gpst2time(static_cast<int>(bu(state, 36, 11)), bu(state, 47, 20));
  m->a = bs(state, 67, 15) * 1e-4;
  m->b = bs(state, 82, 16) * 1e-4;
  for (int i = 0; i < MQCODEC_IONO_COEFS; ++i) m->coef[i] = bs(state, kCoefBit + 16 * i, 16) * 1e-3;
  return MQCODEC_KIND_IONO;
}
