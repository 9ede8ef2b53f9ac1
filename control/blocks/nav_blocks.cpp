// Navigation record blocks: each payload is a table of (coding, member) pairs walked by one
// writer, so the field order and the worst-case size come from the same table.
#include "control/blocks/nav_blocks.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "base/time/time.h"
#include "control/blocks/block_coder.hpp"
#include "control/blocks/block_format.h"

namespace {

using orbilink::blocks::Reader;
using orbilink::blocks::unbounded;

// How a value is laid out in the block, kept apart from how the record holds it, since the two
// often differ: the ephemeris `toe` is a U32 member written as TI32.
enum class Coding : uint8_t { U8, I8, I16, TI32, TF32, TF64, GTIME };
// The C type found at the field's offset; it decides how many bytes are copied from or to the
// record.
enum class Member : uint8_t { None, U8, U16, I16, I32, U32, F64, Time };

// One step of a payload. Writing and reading walk the same tables, so the order of the entries is
// the block format, and moving an entry changes the format for both directions.
struct Field {
  Coding coding;
  Member member;
  size_t offset;  // within the record; ignored for Member::None (written as zero)
};

// The largest size a coding can take, used to check capacity before writing. Tagged codings
// include the tag byte and shrink to 2 bytes for a zero, so the actual payload may be shorter.
// GTIME is 5 + 9.
constexpr int full_width(Coding c) {
  switch (c) {
    case Coding::U8:
    case Coding::I8: return 1;
    case Coding::I16: return 2;
    case Coding::TI32:
    case Coding::TF32: return 5;
    case Coding::TF64: return 9;
    case Coding::GTIME: return 14;  // GPS week (tagged i32), seconds of week (tagged f64)
  }
  return 0;
}

// Copies the member out with memcpy, because `rec` is a plain byte pointer, and widens to 64 bits
// so that a U32 above 2^31 stays positive. A field without a member yields 0, which is how the
// padding entries come to be written as zero.
int64_t member_int(const uint8_t *rec, const Field &f) {
  const uint8_t *p = rec + f.offset;
  switch (f.member) {
    case Member::U8: return *p;
    case Member::U16: { uint16_t v; memcpy(&v, p, 2); return v; }
    case Member::I16: { int16_t v; memcpy(&v, p, 2); return v; }
    case Member::I32: { int32_t v; memcpy(&v, p, 4); return v; }
    case Member::U32: { uint32_t v; memcpy(&v, p, 4); return v; }
    // Drops the fraction. The tables below pair F64 members with the real codings only, and those
    // go through member_real instead.
    case Member::F64: { double v; memcpy(&v, p, 8); return static_cast<int64_t>(v); }
    case Member::Time:
    case Member::None: return 0;
  }
  return 0;
}

// Integer members pass through member_int and convert exactly, as none of them is wider than 32
// bits.
double member_real(const uint8_t *rec, const Field &f) {
  if (f.member == Member::F64) {
    double v;
    memcpy(&v, rec + f.offset, 8);
    return v;
  }
  return static_cast<double>(member_int(rec, f));
}

// The casts keep the low bits of a member wider than its coding. A U32 of 3000000000 is written as
// the int32 -1294967296, and store_member turns it back into 3000000000 on reading.
int put_field(uint8_t *buf, int pos, const uint8_t *rec, const Field &f) {
  switch (f.coding) {
    case Coding::U8: return setbuff_uchar(buf, pos, static_cast<uint8_t>(member_int(rec, f)));
    case Coding::I8: return setbuff_char(buf, pos, static_cast<int8_t>(member_int(rec, f)));
    case Coding::I16: return setbuff_short(buf, pos, static_cast<int16_t>(member_int(rec, f)));
    case Coding::TI32: return setbuff_int(buf, pos, static_cast<int32_t>(member_int(rec, f)));
    case Coding::TF32: return setbuff_float(buf, pos, member_real(rec, f));
    case Coding::TF64: return setbuff_double(buf, pos, member_real(rec, f));
    case Coding::GTIME: {
      // A codec time; an absent (zero) time is written as week 0, second 0.
      mqcodec_time t{};
      if (f.member == Member::Time) memcpy(&t, rec + f.offset, sizeof t);
      int week = 0;
      double sow = 0.0;
      // Only a time with both parts zero counts as absent; get_field maps week 0, second 0 back to
      // the zero time, so the two must agree.
      if (t.time != 0 || t.sec != 0.0) sow = time2gpst(nvxlib_time{t.time, t.sec}, &week);
      // Both parts are tagged, so a time takes from 4 bytes, when both are zero, up to 14.
      pos = setbuff_int(buf, pos, week);
      return setbuff_double(buf, pos, sow);
    }
  }
  return pos;
}

// Reading stores each value widened (or narrowed) into its member.
void store_member(uint8_t *rec, const Field &f, int64_t iv, double dv, bool real) {
  uint8_t *p = rec + f.offset;
  // Writes as many bytes as the type of `v` has, so the cast in each case below fixes the width
  // stored and must match the member, or neighbouring members would be overwritten.
  auto put = [p](auto v) { memcpy(p, &v, sizeof v); };
  // A real headed for an integer member is cut to an integer here, and a NaN or a value beyond the
  // int64 range becomes 0. After this line `real` is true only for F64 members, so the integer
  // cases take `iv`.
  if (real && f.member != Member::F64) iv = fabs(dv) < 9.0e18 ? static_cast<int64_t>(dv) : 0, real = false;
  switch (f.member) {
    case Member::U8: put(static_cast<uint8_t>(real ? static_cast<int64_t>(dv) : iv)); break;
    case Member::U16: put(static_cast<uint16_t>(real ? static_cast<int64_t>(dv) : iv)); break;
    case Member::I16: put(static_cast<int16_t>(real ? static_cast<int64_t>(dv) : iv)); break;
    case Member::I32: put(static_cast<int32_t>(real ? static_cast<int64_t>(dv) : iv)); break;
    case Member::U32: put(static_cast<uint32_t>(real ? static_cast<int64_t>(dv) : iv)); break;
    case Member::F64: put(real ? dv : static_cast<double>(iv)); break;
    // Times are stored by get_field itself, and a field without a member is dropped after its
    // bytes have been consumed.
    case Member::Time:
    case Member::None: break;
  }
}

// Reads one field through a bounded reader: a value that would pass the reader's end is not
// read and leaves its member (and every later one) zero.
void get_field(Reader &r, uint8_t *rec, const Field &f) {
  // Each local starts at zero, so a value the reader refuses is stored as zero rather than left
  // undefined.
  switch (f.coding) {
    case Coding::U8: { uint8_t v = 0; r.u8(v); store_member(rec, f, v, 0, false); break; }
    case Coding::I8: { int8_t v = 0; r.i8(v); store_member(rec, f, v, 0, false); break; }
    case Coding::I16: { int16_t v = 0; r.i16(v); store_member(rec, f, v, 0, false); break; }
    case Coding::TI32: { int32_t v = 0; r.i32(v); store_member(rec, f, v, 0, false); break; }
    case Coding::TF32: { float v = 0.0f; r.f32(v); store_member(rec, f, 0, v, true); break; }
    case Coding::TF64: { double v = 0.0; r.f64(v); store_member(rec, f, 0, v, true); break; }
    case Coding::GTIME: {
      int32_t week = 0;
      double sow = 0.0;
      // Both parts are read before the member type is looked at, so the reader's position moves on
      // the same way whether or not the time is kept.
      r.i32(week);
      r.f64(sow);
      if (f.member == Member::Time) {
        mqcodec_time t{};
        if (week != 0 || sow != 0.0) {
          const nvxlib_time g = gpst2time(week, sow);
          t.time = g.time, t.sec = g.sec;
        }
        memcpy(rec + f.offset, &t, sizeof t);
      }
      break;
    }
  }
}

// The record arrives as an untyped pointer, so nothing ties it to the table: the caller must pass
// the struct whose offsets the table holds.
template <size_t N>
void get_fields(Reader &r, void *record, const Field (&table)[N]) {
  uint8_t *rec = static_cast<uint8_t *>(record);
  for (const Field &f : table) get_field(r, rec, f);
}

// Returns the position after the last field, which depends on the values because tagged zeros are
// short. It does no capacity check; the callers compare the worst case first.
template <size_t N>
int put_fields(uint8_t *buf, int pos, const void *record, const Field (&table)[N]) {
  const uint8_t *rec = static_cast<const uint8_t *>(record);
  for (const Field &f : table) pos = put_field(buf, pos, rec, f);
  return pos;
}

// Size of a whole block with every field at full width. For the almanac that is 25 + 4 for header
// and CRC plus 3 + 2 + 5 + 90 for its fields, 129 in all.
template <size_t N>
constexpr int worst_case(const Field (&table)[N]) {
  int n = NVX_BK_HEADLEN + NVX_BK_CRCLEN;
  for (const Field &f : table) n += full_width(f.coding);
  return n;
}

// Returns the block's total length, 0 for a null argument or a capacity below the header, and -1
// when the worst case does not fit.
template <size_t N>
int write_block(uint8_t *buf, int capacity, int id, int week, double sow, const void *record,
                const Field (&table)[N]) {
  if (!record || !buf || capacity < NVX_BK_HEADLEN) return 0;
  // The test uses the worst case, not the size these values would need: an all-zero almanac takes
  // 56 bytes, yet a capacity of 128 is still refused. In return, the setbuff_ calls need no check
  // of their own.
  if (capacity < worst_case(table)) return -1;  // nothing written
  const int head = encode_bk_init_header(buf, capacity, id, 0, week, 0, 0, sow);
  if (head <= 0) return head;
  // The fields are written first, as the inner call supplies the payload end from which
  // encode_bk_finish derives the length and the place of the CRC.
  return encode_bk_finish(buf, put_fields(buf, head, record, table));
}

// Expands to the last two initialisers of a Field. The named type is not compared with the
// struct's real member type, so it has to be changed by hand whenever that member changes.
#define M(rec, type, member) Member::type, offsetof(rec, member)
#define NONE Member::None, 0

// Kepler ephemeris. The three bytes after the PRN and the last real have no member in the
// codec record and are written as zero.
constexpr Field kEphFields[] = {
    {Coding::U8, M(mqcodec_eph, U16, sys)},        {Coding::U8, M(mqcodec_eph, U16, prn)},
    {Coding::U8, NONE},                            {Coding::U8, NONE},
    {Coding::U8, NONE},                            {Coding::I16, M(mqcodec_eph, I32, iode)},
    {Coding::I16, M(mqcodec_eph, I32, iodc)},      {Coding::U8, M(mqcodec_eph, I16, ura_index)},
    {Coding::U8, M(mqcodec_eph, I16, health)},     {Coding::U8, M(mqcodec_eph, I16, l2_codes)},
    {Coding::U8, M(mqcodec_eph, I16, l2p_flag)},   {Coding::I16, M(mqcodec_eph, I32, week)},
    {Coding::TI32, M(mqcodec_eph, U32, toe)},      {Coding::TI32, M(mqcodec_eph, U32, toc)},
    {Coding::TI32, M(mqcodec_eph, U32, t_trans)},  {Coding::TF64, M(mqcodec_eph, F64, a)},
    {Coding::TF64, M(mqcodec_eph, F64, e)},        {Coding::TF64, M(mqcodec_eph, F64, i0)},
    {Coding::TF64, M(mqcodec_eph, F64, omega0)},   {Coding::TF64, M(mqcodec_eph, F64, omega)},
    {Coding::TF64, M(mqcodec_eph, F64, m0)},       {Coding::TF64, M(mqcodec_eph, F64, delta_n)},
    {Coding::TF64, M(mqcodec_eph, F64, omega_dot)}, {Coding::TF64, M(mqcodec_eph, F64, idot)},
    {Coding::TF64, M(mqcodec_eph, F64, crc)},      {Coding::TF64, M(mqcodec_eph, F64, crs)},
    {Coding::TF64, M(mqcodec_eph, F64, cuc)},      {Coding::TF64, M(mqcodec_eph, F64, cus)},
    {Coding::TF64, M(mqcodec_eph, F64, cic)},      {Coding::TF64, M(mqcodec_eph, F64, cis)},
    {Coding::TF64, M(mqcodec_eph, F64, toe_sow)},  {Coding::TF32, M(mqcodec_eph, F64, fit_hours)},
    {Coding::TF64, M(mqcodec_eph, F64, af0)},      {Coding::TF64, M(mqcodec_eph, F64, af1)},
    {Coding::TF64, M(mqcodec_eph, F64, af2)},      {Coding::TF32, M(mqcodec_eph, F64, tgd[0])},
    {Coding::TF32, M(mqcodec_eph, F64, tgd[1])},   {Coding::TF32, M(mqcodec_eph, F64, tgd[2])},
    {Coding::TF32, M(mqcodec_eph, F64, tgd[3])},   {Coding::TF64, M(mqcodec_eph, F64, a_dot)},
    {Coding::TF64, M(mqcodec_eph, F64, delta_n_dot)}, {Coding::TF64, NONE},
};

// GLONASS ephemeris; the last byte is the low byte of the GPS-UTC offset member.
constexpr Field kGephFields[] = {
    {Coding::U8, M(mqcodec_geph, U16, sys)},        {Coding::U8, M(mqcodec_geph, U16, prn)},
    {Coding::I16, M(mqcodec_geph, I32, iode)},      {Coding::I8, M(mqcodec_geph, I32, channel)},
    {Coding::U8, M(mqcodec_geph, I32, health)},     {Coding::U8, M(mqcodec_geph, I32, accuracy)},
    {Coding::I16, M(mqcodec_geph, I32, age_days)},  {Coding::TI32, M(mqcodec_geph, U32, toe)},
    {Coding::TI32, M(mqcodec_geph, U32, t_frame)},  {Coding::TF64, M(mqcodec_geph, F64, pos[0])},
    {Coding::TF64, M(mqcodec_geph, F64, pos[1])},   {Coding::TF64, M(mqcodec_geph, F64, pos[2])},
    {Coding::TF64, M(mqcodec_geph, F64, vel[0])},   {Coding::TF64, M(mqcodec_geph, F64, vel[1])},
    {Coding::TF64, M(mqcodec_geph, F64, vel[2])},   {Coding::TF64, M(mqcodec_geph, F64, acc[0])},
    {Coding::TF64, M(mqcodec_geph, F64, acc[1])},   {Coding::TF64, M(mqcodec_geph, F64, acc[2])},
    {Coding::TF64, M(mqcodec_geph, F64, tau_n)},    {Coding::TF64, M(mqcodec_geph, F64, gamma_n)},
    {Coding::TF64, M(mqcodec_geph, F64, delta_tau_n)}, {Coding::U8, M(mqcodec_geph, I32, utc_offset)},
};

// Almanac; the record has nine reals, the tenth is written as zero.
constexpr Field kAlmFields[] = {
    {Coding::U8, M(mqcodec_alm, U16, sys)},       {Coding::U8, M(mqcodec_alm, U16, prn)},
    {Coding::U8, M(mqcodec_alm, I32, health)},    {Coding::I16, M(mqcodec_alm, I32, week)},
    {Coding::TI32, M(mqcodec_alm, U32, toa_sow)}, {Coding::TF64, M(mqcodec_alm, F64, a)},
    {Coding::TF64, M(mqcodec_alm, F64, e)},       {Coding::TF64, M(mqcodec_alm, F64, i0)},
    {Coding::TF64, M(mqcodec_alm, F64, omega0)},  {Coding::TF64, M(mqcodec_alm, F64, omega)},
    {Coding::TF64, M(mqcodec_alm, F64, m0)},      {Coding::TF64, M(mqcodec_alm, F64, omega_dot)},
    {Coding::TF64, M(mqcodec_alm, F64, af0)},     {Coding::TF64, M(mqcodec_alm, F64, af1)},
    {Coding::TF64, NONE},
};

// SBAS satellite data set: the set's words, then per item (PRN before system) the fast
// correction and the long-term correction.
constexpr Field kSbasSetFields[] = {
    {Coding::TI32, M(mqcodec_sbsmsg, I32, iodp)},
    {Coding::TI32, M(mqcodec_sbsmsg, I32, nsat)},
    {Coding::TI32, M(mqcodec_sbsmsg, I32, tlat)},
};
// One item takes at most 143 bytes: 2 for the ids, 28 for the two times, 99 for eleven reals, 10
// for two tagged integers and 4 for two short ones.
constexpr Field kSbasItemFields[] = {
    {Coding::U8, M(mqcodec_sbssat, U8, prn)},            {Coding::U8, M(mqcodec_sbssat, U8, sys)},
    {Coding::GTIME, M(mqcodec_sbssat, Time, fcorr.t0)},  {Coding::TF64, M(mqcodec_sbssat, F64, fcorr.prc)},
    {Coding::TF64, M(mqcodec_sbssat, F64, fcorr.rrc)},   {Coding::TF64, M(mqcodec_sbssat, F64, fcorr.dt)},
    {Coding::TI32, M(mqcodec_sbssat, I32, fcorr.iodf)},  {Coding::I16, M(mqcodec_sbssat, I16, fcorr.udre)},
    {Coding::I16, M(mqcodec_sbssat, I16, fcorr.ai)},     {Coding::GTIME, M(mqcodec_sbssat, Time, lcorr.t0)},
    {Coding::TI32, M(mqcodec_sbssat, I32, lcorr.iode)},  {Coding::TF64, M(mqcodec_sbssat, F64, lcorr.dpos[0])},
    {Coding::TF64, M(mqcodec_sbssat, F64, lcorr.dpos[1])}, {Coding::TF64, M(mqcodec_sbssat, F64, lcorr.dpos[2])},
    {Coding::TF64, M(mqcodec_sbssat, F64, lcorr.dvel[0])}, {Coding::TF64, M(mqcodec_sbssat, F64, lcorr.dvel[1])},
    {Coding::TF64, M(mqcodec_sbssat, F64, lcorr.dvel[2])}, {Coding::TF64, M(mqcodec_sbssat, F64, lcorr.daf0)},
    {Coding::TF64, M(mqcodec_sbssat, F64, lcorr.daf1)},
};

#undef M
#undef NONE

// A whole block of id `id` read into record (zeroed first): the position after the record, or
// the block readers' refusals (nav_blocks.h). Nothing is read past the block's payload.
template <class R, size_t N>
int read_block(const uint8_t *block, int length, bkheader *header, int id, R *record, const Field (&table)[N]) {
  bkheader h{};
  // A header length byte other than 25 makes decode_bkheader return -1, which is reported as 0
  // here. Up to this point neither `record` nor `header` has been touched.
  if (!record || decode_bkheader(block, length, &h) <= 0) return 0;
  // Copied out before the id, length and CRC tests, so a caller can still see which block it was
  // when one of them refuses it.
  if (header) *header = h;
  memset(record, 0, sizeof *record);
  // The header struct holds the id as a signed 16-bit value; the cast keeps an id above 32767 from
  // comparing as negative.
  if (static_cast<uint16_t>(h.msgid) != id) return NVX_BK_READ_ID;
  // The same applies to the length: a payload of 40000 bytes sits in the struct as -25536.
  const int payload = static_cast<uint16_t>(h.length);
  // Must come before the CRC, which reads as many bytes as the header claims. The arithmetic is
  // signed: a length of 25 leaves -4, so even an empty payload is refused for lack of its CRC.
  if (payload > length - NVX_BK_HEADLEN - NVX_BK_CRCLEN) return NVX_BK_READ_SHORT;
  uint32_t stored = 0;
  memcpy(&stored, block + NVX_BK_HEADLEN + payload, sizeof stored);
  // Covers header and payload, the same range encode_bk_finish sums, and runs before any field is
  // stored, so a mismatch leaves the record all zero.
  if (CalculateBlockCRC32BP(static_cast<uint32_t>(NVX_BK_HEADLEN + payload), block) != stored) return NVX_BK_READ_CRC;
  // The bound is the end of the payload, not of the block, so a payload shorter than the table
  // cannot have its CRC bytes taken as values.
  Reader r{block, NVX_BK_HEADLEN, NVX_BK_HEADLEN + payload, true};
  get_fields(r, record, table);
  // A payload longer than the table is accepted; the position returned is then the end of the last
  // known field, not the end of the payload. When the payload is too short, the fields read before
  // its end stay in the record.
  return r.ok ? r.pos : NVX_BK_READ_PAST;
}

// Like worst_case but without header and CRC, so that a repeated table can be multiplied by its
// item count.
template <size_t N>
constexpr int payload_worst(const Field (&table)[N]) {
  int n = 0;
  for (const Field &f : table) n += full_width(f.coding);
  return n;
}

// These sizes guard against an accidental change of the tables. They do not notice two fields of
// equal width changing places, which alters the format just as much.
static_assert(worst_case(kEphFields) == 282, "full ephemeris block is 282 bytes");
static_assert(worst_case(kGephFields) == 157, "full GLONASS ephemeris block is 157 bytes");
static_assert(worst_case(kAlmFields) == 129, "full almanac block is 129 bytes");

}  // namespace

extern "C" {

// `week` and `sow` go into the block header only; the ephemeris carries its own week and times as
// fields of the payload.
int Encode_OneEph(uint8_t *buf, int capacity, int week, const mqcodec_eph *e, double sow) {
  return write_block(buf, capacity, NVX_BK_ID_EPH, week, sow, e, kEphFields);
}

int Encode_OneGEph(uint8_t *buf, int capacity, int week, const mqcodec_geph *g, double sow) {
  return write_block(buf, capacity, NVX_BK_ID_GEPH, week, sow, g, kGephFields);
}

int Encode_OneAlm(uint8_t *buf, int capacity, int week, const mqcodec_alm *a, double sow) {
  return write_block(buf, capacity, NVX_BK_ID_ALM, week, sow, a, kAlmFields);
}

// Reads the bare fields, with no header or CRC, from a position the caller vouches for: up to 253
// bytes must be readable there. Unlike decode_eph it does not clear the record, so members outside
// the table keep their old values.
int getbuff_eph(const uint8_t *buf, int pos, mqcodec_eph *e) {
  Reader r = unbounded(buf, pos);
  get_fields(r, e, kEphFields);
  return r.pos;
}

// As getbuff_eph, with at most 128 bytes of fields.
int getbuff_geph(const uint8_t *buf, int pos, mqcodec_geph *g) {
  Reader r = unbounded(buf, pos);
  get_fields(r, g, kGephFields);
  return r.pos;
}

int decode_eph(const uint8_t *block, int length, bkheader *header, mqcodec_eph *e) {
  return read_block(block, length, header, NVX_BK_ID_EPH, e, kEphFields);
}

int decode_geph(const uint8_t *block, int length, bkheader *header, mqcodec_geph *g) {
  return read_block(block, length, header, NVX_BK_ID_GEPH, g, kGephFields);
}

// Built by hand rather than through write_block, because the payload is one table followed by
// another repeated n times.
int Encode_sbssat(uint8_t *buf, int capacity, int week, const mqcodec_sbsmsg *m, double sow) {
  if (!m || !buf || capacity < NVX_BK_HEADLEN) return 0;
  // A negative count becomes 0 and one above the array size is cut to it, so the loop below stays
  // inside m->sat.
  const int n = m->nsat < 0 ? 0 : m->nsat < MQCODEC_SBS_MAXSAT ? m->nsat : MQCODEC_SBS_MAXSAT;
  const int worst =
      NVX_BK_HEADLEN + payload_worst(kSbasSetFields) + n * payload_worst(kSbasItemFields) + NVX_BK_CRCLEN;
  // With two satellites the worst case is 25 + 15 + 2 * 143 + 4 = 330 bytes, and any smaller
  // capacity is refused.
  if (capacity < worst) return -1;  // nothing written
  const int head = encode_bk_init_header(buf, capacity, NVX_BK_ID_SBAS, 0, week, 0, 0, sow);
  if (head <= 0) return head;
  // The input is const, so the corrected count goes into a copy. Only the leading words are
  // written from it; the items still come from `m`.
  mqcodec_sbsmsg words = *m;
  words.nsat = n;  // the count written is the count of items that follow
  int pos = put_fields(buf, head, &words, kSbasSetFields);
  for (int i = 0; i < n; ++i) pos = put_fields(buf, pos, &m->sat[i], kSbasItemFields);
  return encode_bk_finish(buf, pos);
}

}  // extern "C"
