// Chunk input of the RTCM-family frame readers (RTCM 3 and kyvo). A reader works in steps:
// each step takes bytes from a chunk (a whole run of hunting bytes is searched at once, a
// frame's bytes are copied in one piece) and stops after at most one finished frame. The
// feeder takes the state's pushback bytes first, then the input, and hands every result to a
// sink; the per-byte entry points of the readers are a one-byte chunk.
//
// Pushback: bytes a reader hands back for a second look (the bytes after a false sync of a
// frame whose CRC failed; a whole frame that must be decoded again after the epoch it
// superseded was delivered). They sit in a ring of MQCODEC_FRAME_BYTES in the state with a read
// index, in front of the bytes already waiting. Bytes still waiting are never dropped: when
// the ring has no room for new ones, those are refused with MQCODEC_ERR_LENGTH.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"

namespace mqcodec::frames {

// Counters and flags both readers keep at the start of the state's reader work area.
struct ReaderCommon {
  uint32_t crc_failures;      // frames whose CRC failed
  uint32_t skipped_messages;  // good frames of a number the reader does not know or decode
  uint32_t refeed;            // set by a message decoder: decode this frame once more
  uint32_t pad_;
};
static_assert(sizeof(ReaderCommon) <= sizeof(mqcodec_rtcmstruct::reader_work), "reader work area");

ReaderCommon &common(mqcodec_rtcmstruct *s);
const ReaderCommon &common(const mqcodec_rtcmstruct *s);

// What one step did: the reader's result, the bytes of the chunk it consumed, and the stretch
// of the frame buffer it hands back (back_count 0: none).
struct Step {
  int32_t result;
  int32_t used;
  int32_t back_from;
  int32_t back_count;
};

using StepFn = Step (*)(mqcodec_rtcmstruct *s, const uint8_t *bytes, int32_t n);
// Receives every non-zero result of a feed.
using Sink = void (*)(void *ctx, int32_t result);

// Helpers of the readers' steps. take_frame_bytes copies what the chunk p[*i..n) holds of the
// frame of `total` bytes being assembled; true when the frame is complete. crc_failed counts
// the failure and hands back the frame's bytes after its first byte. decoded finishes a frame
// that the reader decoded into `result`, handing the whole frame back when a message decoder
// asked for it to be decoded again.
bool take_frame_bytes(mqcodec_rtcmstruct *s, int32_t total, const uint8_t *p, int32_t n, int32_t *i);
Step crc_failed(mqcodec_rtcmstruct *s);
Step decoded(mqcodec_rtcmstruct *s, int32_t result, int32_t total);

// Puts n bytes in front of the waiting pushback bytes: 0, or MQCODEC_ERR_LENGTH (nothing
// changed) when they do not fit.
int32_t pushback_front(mqcodec_rtcmstruct *s, const uint8_t *bytes, int32_t n);

// Applies the hand-back of a step (the frame buffer's stretch goes to the pushback); returns
// the step's result, or MQCODEC_ERR_LENGTH when the pushback refused the bytes and the step
// had nothing else to report.
int32_t finish_step(mqcodec_rtcmstruct *s, const Step &st);

// Feeds the waiting pushback bytes, then n input bytes, through a reader.
void feed(mqcodec_rtcmstruct *s, StepFn step, const uint8_t *in, int32_t n, Sink sink, void *ctx);

// One byte through a reader (the per-byte entry points).
int32_t feed_byte(mqcodec_rtcmstruct *s, StepFn step, uint8_t byte);

// The reader of a state's format: RTCM 3 (formats 1 and 101) or kyvo (37); null for any other.
StepFn reader_of(const mqcodec_rtcmstruct *s);

}  // namespace mqcodec::frames
