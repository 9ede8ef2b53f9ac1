/*
 * Runs a frame reader over chunks of bytes and manages the ring of bytes that are to be read
 * again. The feeder calls a step, removes what it used, then puts the stretch the step handed back
 * in front of the ring, so replayed bytes come before new input. Steps assemble a frame in the
 * state's buff, with nbyte as the fill count, and return offsets into buff rather than copies.
 * Those bytes must therefore stay untouched until finish_step has copied them.
 */
#include "codec/binary/frame_input.hpp"

#include <string.h>

#include "codec/binary/kyvo/kyvo.hpp"
#include "codec/binary/rtcm3/rtcm3.hpp"
#include "codec/object/object.h"

namespace mqcodec::frames {
namespace {

constexpr int32_t kRing = MQCODEC_FRAME_BYTES;

// A count outside 0..kRing reads as an empty ring, which keeps the index arithmetic below in
// bounds.
int32_t waiting(const mqcodec_rtcmstruct *s) {
  return s->npushback > 0 && s->npushback <= kRing ? s->npushback : 0;
}

int32_t head(const mqcodec_rtcmstruct *s) {
  return s->pushback_head >= 0 && s->pushback_head < kRing ? s->pushback_head : 0;
}

// n must not exceed the waiting count. An emptied ring goes back to head 0.
void consume(mqcodec_rtcmstruct *s, int32_t n) {
  s->npushback = waiting(s) - n;
  s->pushback_head = s->npushback > 0 ? (head(s) + n) % kRing : 0;
}

}  // namespace

// The work area is raw storage that each reader lays its own records over.
ReaderCommon &common(mqcodec_rtcmstruct *s) {
  uint8_t *area = reinterpret_cast<uint8_t *>(s->reader_work);
  return *reinterpret_cast<ReaderCommon *>(area);
}
const ReaderCommon &common(const mqcodec_rtcmstruct *s) {
  const uint8_t *area = reinterpret_cast<const uint8_t *>(s->reader_work);
  return *reinterpret_cast<const ReaderCommon *>(area);
}

bool take_frame_bytes(mqcodec_rtcmstruct *s, int32_t total, const uint8_t *p, int32_t n, int32_t *i) {
  // With total 100, nbyte 90 and 4 bytes left in the chunk, need is 10 and take is 4: the frame
  // stays open and the result is false.
  const int32_t need = total - s->nbyte;
  const int32_t take = need < n - *i ? need : n - *i;
  memcpy(s->buff + s->nbyte, p + *i, static_cast<size_t>(take));
  s->nbyte += take;
  *i += take;
  return take == need;
}

Step crc_failed(mqcodec_rtcmstruct *s) {
  ++common(s).crc_failures;
  // The first byte is left out so that the search moves on: a failed frame of 50 bytes hands back
  // bytes 1 to 49. Handing back all 50 would find the same false sync again without end.
  Step st{0, 0, 1, s->nbyte - 1};
  s->nbyte = 0;
  return st;
}

Step decoded(mqcodec_rtcmstruct *s, int32_t result, int32_t total) {
  Step st{result, 0, 0, 0};
  ReaderCommon &c = common(s);
  if (c.refeed) {
    // The message superseded an epoch that has just been delivered: it is decoded again.
    c.refeed = 0;
    st.back_count = total;
  }
  return st;
}

int32_t pushback_front(mqcodec_rtcmstruct *s, const uint8_t *bytes, int32_t n) {
  if (n <= 0) return 0;
  const int32_t have = waiting(s);
  if (s->pushback == nullptr || n > kRing - have) return MQCODEC_ERR_LENGTH;
  // The head moves back n places, round the end if needed. With the head at 2 and n = 5 it lands
  // on kRing - 3: three bytes go to the end of the ring and two to its start.
  const int32_t at = (head(s) - n + kRing) % kRing;
  const int32_t first = n < kRing - at ? n : kRing - at;
  memcpy(s->pushback + at, bytes, static_cast<size_t>(first));
  memcpy(s->pushback, bytes + first, static_cast<size_t>(n - first));
  s->pushback_head = at;
  s->npushback = have + n;
  return 0;
}

int32_t finish_step(mqcodec_rtcmstruct *s, const Step &st) {
  if (st.back_count <= 0) return st.result;
  const int32_t rc = pushback_front(s, s->buff + st.back_from, st.back_count);
  // A refused hand-back is reported only if the step has no result of its own, so a decoded
  // message is not hidden by it.
  return rc != 0 && st.result == 0 ? rc : st.result;
}

void feed(mqcodec_rtcmstruct *s, StepFn step, const uint8_t *in, int32_t n, Sink sink, void *ctx) {
  int32_t i = 0;
  for (;;) {
    const int32_t have = waiting(s);
    Step st;
    if (have > 0) {
      // The contiguous part of the waiting bytes; the rest follows in the next step.
      const int32_t at = head(s);
      const int32_t span = have < kRing - at ? have : kRing - at;
      st = step(s, s->pushback + at, span);
      // The used bytes must leave the ring before finish_step puts new ones at its head; in the
      // other order the replayed bytes would be the ones removed.
      consume(s, st.used);
    } else if (i < n) {
      st = step(s, in + i, n - i);
      i += st.used;
    } else {
      return;
    }
    const int32_t r = finish_step(s, st);
    if (r != 0) sink(ctx, r);
  }
}

int32_t feed_byte(mqcodec_rtcmstruct *s, StepFn step, uint8_t byte) {
  // Steps this byte only. Bytes handed back stay in the ring until a feed call takes them.
  return finish_step(s, step(s, &byte, 1));
}

// feed and feed_byte call the step without a test, so a null result must be caught by the caller.
StepFn reader_of(const mqcodec_rtcmstruct *s) {
  switch (s->format) {
    case MQCODEC_FMT_RTCM3:
    case MQCODEC_FMT_RTCM3_ZELT: return rtcm3::rtcm3_step;
    case MQCODEC_FMT_KYVO: return orbilink::kyvo::kyvo_step;
    default: return nullptr;
  }
}

}  // namespace mqcodec::frames
