/*
 * Finds NovAtel frames in a byte stream or a block, hands them to a decoder and builds outgoing
 * frames. Input through the raw state leaves the frame in s->buff and its length without the CRC
 * in frame_len, and the decoder callback works from these two. The CRC of incoming frames is not
 * checked here, so the decoder has to do it. The deframer keeps its own buffer and count and
 * returns the frame length instead of decoding.
 */
#include "codec/binary/novatel/frame.hpp"

#include <math.h>

#include "codec/common/bits.h"
#include "codec/object/allocator.h"

namespace mqcodec::novatel {

namespace {

// Frame length without CRC once the length field has arrived; -1 when the body is too long.
int long_length(const uint8_t *b) {
  const int body_len = message_length(b);
  return body_len > kMaxBody ? -1 : body_len + kHeader;
}

bool is_sync(const uint8_t *b, bool short_frames) {
  return b[0] == kSync1 && b[1] == kSync2 &&
         (b[2] == kSyncLong || (short_frames && b[2] == kSyncShort));
}

}  // namespace

uint32_t crc32(const uint8_t *p, size_t n) { return mqcodec_crc32(p, static_cast<int>(n)); }

mqcodec_time header_time(uint16_t week, uint32_t millis, int leapsec, int *resolved) {
  const int w = mqcodec_adjgpsweek(week, leapsec);
  if (resolved != nullptr) *resolved = w;
  return mqcodec_gpst2time(w, millis * 0.001);
}

Step collect(mqcodec_rawstruct *s, uint8_t byte, bool short_frames) {
  if (hunt_sync(s, byte, [short_frames](const uint8_t *b) { return is_sync(b, short_frames); }))
    return Step::kMore;
  uint8_t *b = s->buff;
  b[s->frame_pos++] = byte;
  const bool is_short = b[2] == kSyncShort;
  if (is_short) {
    // The length byte is the fourth one; until it arrives frame_len still belongs to an earlier
    // frame, so the next test looks at frame_pos first.
    if (s->frame_pos == kShortLength + 1) s->frame_len = b[kShortLength] + kShortHeader;
    if (s->frame_pos <= kShortLength + 1 || s->frame_pos < s->frame_len + kCrcBytes)
      return Step::kMore;
    s->frame_pos = 0;
    return Step::kShort;
  }
  if (s->frame_pos == kLengthKnown) {
    // Refusing an oversized body here, at the tenth byte, stops it before the rest is stored.
    const int len = long_length(b);
    if (len < 0) {
      s->frame_pos = 0;
      return Step::kTooLong;
    }
    s->frame_len = len;
  }
  if (s->frame_pos < kLengthKnown || s->frame_pos < s->frame_len + kCrcBytes) return Step::kMore;
  s->frame_pos = 0;
  return Step::kLong;
}

int32_t input_block(mqcodec_rawstruct *s, const uint8_t *block, int32_t length,
                    int32_t *consumed, DecodeFn decode) {
  // Set ahead of the checks, so the whole block counts as consumed on every return, MQCODEC_MORE
  // included.
  if (consumed != nullptr) *consumed = length;
  if (s == nullptr || s->buff == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  if (block == nullptr || length < 8) return counted(s, MQCODEC_ERR_UNKNOWN_MSG);
  // With 8 or 9 bytes the length field at offset 8 is still incomplete.
  if (length < kLengthKnown) return MQCODEC_MORE;
  const int body_len = message_length(block);
  s->frame_len = body_len + kHeader;
  if (body_len > kMaxBody) return counted(s, MQCODEC_ERR_UNKNOWN_MSG);
  if (length < s->frame_len + kCrcBytes) return MQCODEC_MORE;
  // The copy gets the sync bytes; the caller's block stays as it was.
  memcpy(s->buff, block, static_cast<size_t>(s->frame_len + kCrcBytes));
  s->buff[0] = kSync1;
  s->buff[1] = kSync2;
  s->buff[2] = kSyncLong;
  // The copy has overwritten the buffer, so a frame half collected byte by byte is given up.
  s->frame_pos = 0;
  return counted(s, decode(s));
}

int32_t input_byte(mqcodec_rawstruct *s, uint8_t byte, DecodeFn decode_long, DecodeFn decode_short) {
  if (s == nullptr || s->buff == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  // Short syncs are accepted only when decode_short is given, so kShort cannot arrive with a null
  // decoder.
  switch (collect(s, byte, decode_short != nullptr)) {
    case Step::kMore: return MQCODEC_MORE;
    case Step::kTooLong: return counted(s, MQCODEC_ERR_LENGTH);
    case Step::kShort: return counted(s, decode_short(s));
    case Step::kLong: break;
  }
  return counted(s, decode_long(s));
}

int32_t deframe(mqcodec_novatel_deframe *d, uint8_t byte, bool short_frames) {
  if (d == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  uint8_t *b = d->buff;
  if (d->count < 3) {
    d->count = 0;
    shift_in(b, byte);
    if (is_sync(b, short_frames)) d->count = 3;
    return MQCODEC_MORE;
  }
  if (d->count >= sizeof d->buff) {  // the caller did not take the last frame
    d->count = 0;
    return MQCODEC_ERR_LENGTH;
  }
  b[d->count++] = byte;
  if (b[2] == kSyncShort) {
    const uint64_t need = static_cast<uint64_t>(b[kShortLength]) + kShortHeader + kCrcBytes;
    // count is kept on a whole frame; the caller has to set it to 0 before the next byte.
    return d->count > kShortLength && d->count >= need ? static_cast<int32_t>(d->count) : 0;
  }
  if (d->count < static_cast<uint64_t>(kLengthKnown)) return MQCODEC_MORE;
  const int len = long_length(b);
  if (len < 0) {
    d->count = 0;
    return MQCODEC_ERR_LENGTH;
  }
  return d->count >= static_cast<uint64_t>(len + kCrcBytes) ? static_cast<int32_t>(d->count) : 0;
}

// Gathers the field byte by byte, low bits first: pos 6, len 5 takes 2 bits from byte 0, then 3
// bits of byte 1 placed above them.
uint64_t get_bits_le(const uint8_t *p, int pos, int len) {
  uint64_t v = 0;
  for (int got = 0; got < len;) {
    const int bit = pos + got, off = bit & 7;
    const int take = 8 - off < len - got ? 8 - off : len - got;
    v |= static_cast<uint64_t>((p[bit >> 3] >> off) & ((1u << take) - 1u)) << got;
    got += take;
  }
  return v;
}

void set_bits_le(uint8_t *p, int pos, int len, uint64_t value) {
  for (int done = 0; done < len;) {
    const int bit = pos + done, off = bit & 7;
    const int take = 8 - off < len - done ? 8 - off : len - done;
    // The mask keeps neighbouring fields intact: pos 6, len 5 changes 0xC0 of byte 0 and 0x07 of
    // byte 1.
    const uint32_t mask = ((1u << take) - 1u) << off;
    const uint32_t part = static_cast<uint32_t>((value >> done) << off) & mask;
    p[bit >> 3] = static_cast<uint8_t>((p[bit >> 3] & ~mask) | part);
    done += take;
  }
}

int32_t novatel_pro_frame(uint8_t *out, uint16_t id, int body_len, uint8_t time_status, int week,
                     double sow) {
  memset(out, 0, kHeader);
  out[0] = kSync1;
  out[1] = kSync2;
  out[2] = kSyncLong;
  out[3] = kHeader;
  put<uint16_t>(out + kMsgId, id);
  put<uint16_t>(out + kMsgLength, static_cast<uint16_t>(body_len));
  const int32_t load = mqcodec__getCPU != nullptr ? mqcodec__getCPU() : 0;
  // A load of 30 gives 140; without the CPU hook the byte is 200.
  out[kIdle] = static_cast<uint8_t>((200 - 2 * load) & 0xFF);
  out[kTimeStatus] = time_status;
  put<uint16_t>(out + kWeek, static_cast<uint16_t>(week));
  put<uint32_t>(out + kMillis, static_cast<uint32_t>(floor(sow * 1000.0 + 0.5)));
  const int len = kHeader + body_len;
  put<uint32_t>(out + len, crc32(out, static_cast<size_t>(len)));
  return len + kCrcBytes;
}

}  // namespace mqcodec::novatel
