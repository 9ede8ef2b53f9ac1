// Unicore UB370 frame reader: hunting on AA 44 B5 (own frame) and AA 44 12 (NovAtel long
// frame), the body-length limits of each, the CRC-32 after the body, the message time, and
// the dispatch of own and NovAtel log ids to their body decoders.
#include "codec/binary/ub370/ub370.h"

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/ub370/ub370.hpp"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"

namespace mqcodec::ub370 {
namespace {

using namespace mqcodec::novatel;

constexpr uint8_t kSyncOwn = 0xB5;
constexpr int kOwnId = 4, kOwnLength = 6, kOwnWeek = 10, kOwnMillis = 12, kOwnLeaps = 21;

// Own message ids: kind, minimum frame length (24-byte header and body), body decoder.
struct OwnRow {
  uint16_t id;
  int32_t alloc_kind, kind, min;
  novatel::LogFn fn;
};
constexpr OwnRow kOwnRows[] = {
    {4, 117, 117, 92, par_iono},        {8, 115, 115, 92, par_iono},
    {9, 116, 116, 92, par_iono},        {12, 101, 101, 28, obs_own},
    {13, 101, 101, 28, obs_own},        {14, 102, 102, 248, eph_gps},
    {15, 128, 128, 256, eph_bds},       {16, 127, 127, 244, eph_gal},
    {17, 103, 103, 168, eph_glo},       {19, 110, 110, 72, par_utc19},
    {20, 112, 112, 72, par_utc20},      {42, 130, 130, 96, log_position},
    {99, 131, 131, 68, log_velocity},   {174, 136, 136, 52, log_dop},
    {241, 132, 132, 136, log_ecef},     {971, 139, 139, 68, heading},
    {1043, 138, 138, 40, log_satvis},   {2012, 113, 113, 72, par_utc19},
};
constexpr int kOwnN = sizeof kOwnRows / sizeof kOwnRows[0];

// The own rows in the shared dispatch's terms: lengths as if with the 28-byte header.
struct OwnTable {
  LogRow rows[kOwnN];
};
constexpr OwnTable make_own_table() {
  OwnTable t{};
  for (int i = 0; i < kOwnN; ++i) {
    const OwnRow &r = kOwnRows[i];
    t.rows[i] = {r.id, r.alloc_kind, r.kind, r.min + kOwnToNovatel, r.fn};
  }
  return t;
}
constexpr OwnTable kOwnTable = make_own_table();

// NovAtel log ids (formats 19 and 25). Message 3000 fills the BeiDou ephemeris record and is
// reported as kind 10.
constexpr LogRow kNovRows[] = {
    {7, 102, 102, 252, eph_gps},       {42, 130, 130, 100, log_position},
    {43, 101, 101, 32, obs_full},      {99, 131, 131, 72, log_velocity},
    {140, 101, 101, 32, obs_compressed}, {241, 132, 132, 140, log_ecef},
    {723, 103, 103, 172, eph_glo},     {1047, 128, 128, 260, eph_bds},
    {1122, 127, 127, 248, eph_gal},    {3000, 128, MQCODEC_KIND_NAVSLOT_UB370, 276, eph_bds_ref},
};
constexpr int kNovN = sizeof kNovRows / sizeof kNovRows[0];

bool decoding_format(const mqcodec_rawstruct *s) {
  return s->format == MQCODEC_FMT_UB370_NOVATEL || s->format == MQCODEC_FMT_UB370_NATIVE;
}

// NovAtel-framed frame in the buffer; frame_len is its length without the CRC.
int32_t decode_novatel(mqcodec_rawstruct *s) {
  const uint8_t *b = s->buff;
  if (!crc_ok(b, s->frame_len)) return MQCODEC_ERR_CRC;
  work(s).time = header_time(le<uint16_t>(b + kWeek), le<uint32_t>(b + kMillis), s->leapsec, nullptr);
  if (!decoding_format(s)) return MQCODEC_MORE;
  return dispatch(s, kNovRows, kNovN, le<uint16_t>(b + kMsgId), b + kNovHeader, Clear::kAll);
}

// Own frame in the buffer.
int32_t decode_own(mqcodec_rawstruct *s) {
  const uint8_t *b = s->buff;
  if (!crc_ok(b, s->frame_len)) return MQCODEC_ERR_CRC;
  if (s->leapsec == 0) s->leapsec = b[kOwnLeaps];
  work(s).time = header_time(le<uint16_t>(b + kOwnWeek), le<uint32_t>(b + kOwnMillis), s->leapsec, nullptr);
  if (s->format != MQCODEC_FMT_UB370_NATIVE) return MQCODEC_MORE;
  s->frame_len += kOwnToNovatel;
  const int32_t r = dispatch(s, kOwnTable.rows, kOwnN, le<uint16_t>(b + kOwnId), b + kOwnHeader, Clear::kNone);
  s->frame_len -= kOwnToNovatel;
  return r;
}

bool sync_of(const uint8_t *b) {
  return b[0] == kSync1 && b[1] == kSync2 && (b[2] == kSyncOwn || b[2] == kSyncLong);
}

// Frame length without the CRC once the length field has arrived, -1 when out of range.
int frame_length(const uint8_t *b) {
  if (b[2] == kSyncOwn) {
    const int n = le<uint16_t>(b + kOwnLength);
    return n > MQCODEC_UB370_MAX_BODY ? -1 : n + kOwnHeader;
  }
  const int n = message_length(b);
  return n > MQCODEC_NOVATEL_MAX_BODY ? -1 : n + kNovHeader;
}

}  // namespace
}  // namespace mqcodec::ub370

using namespace mqcodec::ub370;
using mqcodec::novatel::kCrcBytes;

int32_t mqcodec_input_ub370(mqcodec_rawstruct *s, uint8_t byte) {
  if (s == nullptr || s->buff == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  if (mqcodec::novatel::hunt_sync(s, byte, sync_of)) return MQCODEC_MORE;
  uint8_t *b = s->buff;
  b[s->frame_pos++] = byte;
  if (s->frame_pos == kLengthKnown) {
    const int len = frame_length(b);
    if (len < 0) {
      s->frame_pos = 0;
      b[2] = 0;
      return MQCODEC_ERR_LENGTH;
    }
    s->frame_len = len;
  }
  if (s->frame_pos < kLengthKnown || s->frame_pos < s->frame_len + kCrcBytes) return MQCODEC_MORE;
  s->frame_pos = 0;
  const int32_t r = b[2] == 0xB5 ? decode_own(s) : decode_novatel(s);
  b[2] = 0;  // the next hunt starts afresh
  return r;
}

int32_t mqcodec_input_ub370_block(mqcodec_rawstruct *s, const uint8_t *block, int32_t length,
                                  int32_t *consumed) {
  return mqcodec::novatel::input_block(s, block, length, consumed, decode_novatel);
}

int32_t mqcodec_deframe_ub370(mqcodec_novatel_deframe *d, uint8_t byte) {
  if (d == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  uint8_t *b = d->buff;
  if (d->count < 3 || d->count >= sizeof d->buff) {
    d->count = 0;
    mqcodec::novatel::shift_in(b, byte);
    if (b[0] == 0xAA && b[1] == 0x44 && b[2] != 0xB5 && b[2] != 0x12 && b[2] != 0xAA && b[2] != 0x44)
      return MQCODEC_ERR_CONTENT;
    if (sync_of(b)) d->count = 3;
    return MQCODEC_MORE;
  }
  b[d->count++] = byte;
  if (d->count < static_cast<uint64_t>(kLengthKnown)) return MQCODEC_MORE;
  const int len = frame_length(b);
  if (len < 0) {
    d->count = 0;
    b[2] = 0;
    return MQCODEC_ERR_LENGTH;
  }
  if (d->count < static_cast<uint64_t>(len + kCrcBytes)) return MQCODEC_MORE;
  return static_cast<int32_t>(d->count);
}
