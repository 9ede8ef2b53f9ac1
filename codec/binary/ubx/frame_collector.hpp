// Byte-by-byte collection of frames that start with two sync bytes and carry a little-endian
// 16-bit payload length at bytes 4-5 (UBX and MTK), inside the raw state's frame buffer.
#pragma once

#include <stdint.h>
#include <string.h>

#include "codec/object/message_records.h"

namespace mqcodec::detail {

struct SyncFrame {
  uint8_t sync1, sync2;
  int max_payload;  // longer payloads are refused at the sixth byte
  int overhead;     // frame bytes besides the payload
};

enum class Collect { kMore, kComplete, kTooLong };

// Hunts for the sync pair, then stores bytes until the frame is whole. On kComplete and
// kTooLong the state is back to hunting; frame_len holds the complete frame's length.
inline Collect collect_frame(mqcodec_rawstruct *s, uint8_t byte, const SyncFrame &f) {
  uint8_t *b = s->buff;
  if (s->frame_pos <= 0) {
    s->frame_pos = 0;
    b[0] = b[1];
    b[1] = byte;
    if (b[0] == f.sync1 && b[1] == f.sync2) s->frame_pos = 2;
    return Collect::kMore;
  }
  b[s->frame_pos++] = byte;
  constexpr int kLengthEnd = 6;
  if (s->frame_pos == kLengthEnd) {
    uint16_t len;
    memcpy(&len, b + 4, sizeof len);
    if (len > f.max_payload) {
      s->frame_pos = 0;
      b[1] = 0;
      return Collect::kTooLong;
    }
    s->frame_len = len + f.overhead;
  }
  if (s->frame_pos < kLengthEnd || s->frame_pos < s->frame_len) return Collect::kMore;
  s->frame_pos = 0;
  return Collect::kComplete;
}

// After a complete frame has been decoded: the next hunt must not see its sync bytes again.
inline void restart_hunt(mqcodec_rawstruct *s) { s->buff[1] = 0; }

}  // namespace mqcodec::detail
