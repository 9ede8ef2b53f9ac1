// NovAtel framing shared by the readers and the writer of the NovAtel-framed formats (and by
// the other receivers that reuse the long header): little-endian field access, the table
// CRC-32, the long and short header, byte-by-byte frame collection inside the raw state, the
// whole-frame and deframe entries, and the readers' working record.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codec/binary/novatel/novatel.h"
#include "codec/common/time.h"
#include "codec/object/message_records.h"

namespace mqcodec::novatel {

constexpr uint8_t kSync1 = 0xAA, kSync2 = 0x44;
constexpr uint8_t kSyncLong = 0x12, kSyncShort = 0x13, kSyncOem3 = 0x11;
constexpr int kHeader = MQCODEC_NOVATEL_HEADER_BYTES;
constexpr int kShortHeader = MQCODEC_NOVATEL_SHORT_HEADER_BYTES;
constexpr int kCrcBytes = MQCODEC_NOVATEL_CRC_BYTES;
constexpr int kMaxBody = MQCODEC_NOVATEL_MAX_BODY;

// Long-header field offsets.
constexpr int kMsgId = 4, kMsgType = 6, kMsgLength = 8, kIdle = 12, kTimeStatus = 13;
constexpr int kWeek = 14, kMillis = 16;
constexpr int kLengthKnown = 10;      // bytes held once the body length has arrived
constexpr uint8_t kSkipTypes = 0x30;  // message-type bits of logs the readers skip
// Short-header field offsets.
constexpr int kShortLength = 3, kShortId = 4, kShortWeek = 6, kShortMillis = 8;

template <typename T>
inline T le(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);  // the library targets little-endian machines only
  return v;
}

template <typename T>
inline void put(uint8_t *p, T v) {
  memcpy(p, &v, sizeof v);
}

// The long header's body length (`message_length`, offset 8).
inline int message_length(const uint8_t *frame) { return le<uint16_t>(frame + kMsgLength); }

// CRC-32 of the NovAtel frames (reflected 0xEDB88320, initial 0, no final XOR):
// mqcodec_crc32 over a size_t length.
uint32_t crc32(const uint8_t *p, size_t n);

// True when the CRC stored after `len` bytes matches them.
inline bool crc_ok(const uint8_t *frame, int len) {
  return crc32(frame, static_cast<size_t>(len)) == le<uint32_t>(frame + len);
}

// Working record of the NovAtel-framed readers, overlaid on the raw state's reader area.
struct Work {
  uint32_t refused;          // negative results
  uint32_t pad_;
  mqcodec_time time;         // time of the last frame
  mqcodec_time last_obs;     // time of the last observation message, 0 until one
};
static_assert(sizeof(Work) <= sizeof(mqcodec_rawstruct::reader_work), "reader work area");

inline Work &work(mqcodec_rawstruct *s) { return *reinterpret_cast<Work *>(s->reader_work); }
inline const Work &work(const mqcodec_rawstruct *s) {
  return *reinterpret_cast<const Work *>(s->reader_work);
}

// Counts a negative result as a refused frame and passes it on.
inline int32_t counted(mqcodec_rawstruct *s, int32_t r) {
  if (r < 0) ++work(s).refused;
  return r;
}

// Message time of (truncated week, milliseconds of week); *week receives the resolved week.
mqcodec_time header_time(uint16_t week, uint32_t millis, int leapsec, int *resolved);

// Shifts `byte` into the three sync bytes at b.
inline void shift_in(uint8_t *b, uint8_t byte) {
  b[0] = b[1];
  b[1] = b[2];
  b[2] = byte;
}

// The sync hunt of the byte-by-byte readers: while fewer than three bytes are held, shifts
// `byte` into the buffer's sync bytes and starts a frame once `sync` accepts them. False once
// a frame is being stored (the byte is then the caller's).
template <typename Sync>
inline bool hunt_sync(mqcodec_rawstruct *s, uint8_t byte, Sync sync) {
  if (s->frame_pos >= 3) return false;
  s->frame_pos = 0;
  shift_in(s->buff, byte);
  if (sync(s->buff)) s->frame_pos = 3;
  return true;
}

enum class Step { kMore, kLong, kShort, kTooLong };

// Byte-by-byte collection of long frames (and short frames when `short_frames`): hunting
// for AA 44 12 (13) in the first three buffer bytes, then storing until the frame and its CRC
// are whole. On kLong / kShort / kTooLong the state is back to hunting; frame_len holds the
// frame length without the CRC.
Step collect(mqcodec_rawstruct *s, uint8_t byte, bool short_frames);

using DecodeFn = int32_t (*)(mqcodec_rawstruct *);

// Per-byte reader of long frames, and of short frames when `decode_short` is given: the
// decoder's result once a frame is whole, every negative result counted.
int32_t input_byte(mqcodec_rawstruct *s, uint8_t byte, DecodeFn decode_long, DecodeFn decode_short);

// Shared whole-frame entry: copies a long frame of block into the state's buffer and runs
// `decode` on it. The block is never written.
int32_t input_block(mqcodec_rawstruct *s, const uint8_t *block, int32_t length,
                    int32_t *consumed, DecodeFn decode);

// Shared deframer of long frames (and short ones when `short_frames`).
int32_t deframe(mqcodec_novatel_deframe *d, uint8_t byte, bool short_frames);

// Body of the frame in the buffer, and whether the frame (header and body) reaches `min`.
inline const uint8_t *body(const mqcodec_rawstruct *s) { return s->buff + kHeader; }
inline bool reaches(const mqcodec_rawstruct *s, int64_t min) { return s->frame_len >= min; }

// Little-endian bit string access (compressed range entries): bit 0 is the lowest bit of the
// first byte. Fields of up to 64 bits.
uint64_t get_bits_le(const uint8_t *p, int pos, int len);
void set_bits_le(uint8_t *p, int pos, int len, uint64_t value);

// Writes a long header for message `id` with `body_len` bytes, the CRC after the body
// (already in place at out + 28) and returns the frame length.
int32_t novatel_pro_frame(uint8_t *out, uint16_t id, int body_len, uint8_t time_status, int week,
                     double sow);

}  // namespace mqcodec::novatel
