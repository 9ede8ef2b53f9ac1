/*
 * Finds, checks and decodes kyvo frames from a byte stream, and builds such frames from the
 * records of a writer clone. On the reading side kyvo_step gathers a frame in the state's buff
 * across calls, complete_frame checks the CRC, and decode_frame picks the decoder by message
 * number. During the header nbyte counts the bytes held; after it, len is the message length with
 * header but without CRC. On the writing side generate uses the clone's wbuff as its work space,
 * so that buffer's earlier content is lost.
 */
#include "codec/binary/kyvo/kyvo.hpp"

#include <string.h>

#include "codec/binary/frame_input.hpp"
#include "codec/binary/kyvo/kyvo_eph.hpp"
#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/binary/kyvo/kyvo_msm.hpp"
#include "codec/binary/kyvo/kyvo_result.hpp"
#include "codec/common/bits.h"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"

namespace orbilink::kyvo {
namespace {

constexpr int kMinMsgLen = 8;          // a message number must follow the header
constexpr int kStateLeapSeconds = 18;  // a writer clone carries none: the state default

// Ensures the record of `kind` exists; false (record released) when it cannot be allocated.
bool ensure_record(mqcodec_rtcmstruct *s, int kind, bool present) {
  if (present) return true;
  if (mqcodec_rtcm_dynamic_malloc(s, kind) == 0) return true;
  // Releases whatever a failed allocation may have left half made.
  mqcodec_rtcm_memory_free(s, kind);
  return false;
}

void *nav_record(mqcodec_rtcmstruct *s) {
  return s->nav != nullptr && s->nav->list != nullptr ? s->nav->list[0].data : nullptr;
}

int decode_result(mqcodec_rtcmstruct *s) {
  if (!ensure_record(s, MQCODEC_KIND_SOLUTION, s->result != nullptr)) return MQCODEC_ERR_ALLOC;
  // Decoded into a local record, so a refused message leaves the last good result in the state.
  ResultRecord rec;
  const int r = read_result(s->buff, s->len, &rec);
  if (r > 0) memcpy(s->result, &rec, sizeof rec);
  return r;
}

int decode_eph(mqcodec_rtcmstruct *s, int number) {
  const int kind = number == kEphGlo ? MQCODEC_KIND_EPH_GLO : MQCODEC_KIND_EPH_GPS;
  if (!ensure_record(s, kind, nav_record(s) != nullptr) || nav_record(s) == nullptr) {
    mqcodec_rtcm_memory_free(s, kind);
    return MQCODEC_ERR_ALLOC;
  }
  // Decoded aside, so that a refused message leaves the previous ephemeris in place.
  if (number == kEphGlo) {
    mqcodec_geph g;
    // The reader gets a copy of the state's time, which is stored back only together with an
    // accepted ephemeris.
    mqcodec_time now = s->time;
    const int r = read_geph(s->buff, s->len, &g, &now);
    if (r > 0) {
      memcpy(nav_record(s), &g, sizeof g);
      s->time = now;
    }
    return r;
  }
  mqcodec_eph e;
  const int r = read_eph(number, s->buff, s->len, &e);
  if (r > 0) memcpy(nav_record(s), &e, sizeof e);
  return r;
}

int decode_obs(mqcodec_rtcmstruct *s, int sys) {
  if (!ensure_record(s, MQCODEC_KIND_OBS, s->obs != nullptr)) return MQCODEC_ERR_ALLOC;
  // The record has maxsat satellite entries with signal storage.
  const MsmReader rd = {s->obs,       s->maxsat,       &s->obsflag, &s->time, reinterpret_cast<float *>(s->sat_tab32),
                        s->glo_slots, s->glo_capacity, &mqcodec::frames::common(s).refeed, &s->dropped};
  if (rd.lock == nullptr) return MQCODEC_ERR_ALLOC;
  return read_msm(sys, s->buff, s->len, rd);
}

// A complete frame with a good CRC is in the frame buffer.
int decode_frame(mqcodec_rtcmstruct *s) {
  // Set before the checks below, so it also changes for a frame that is then refused.
  s->kyvo_version = static_cast<uint8_t>(frame_version(s->buff));
  if (s->len < kMinMsgLen) return MQCODEC_ERR_LENGTH;
  const int number = frame_message_number(s->buff);
  switch (number) {
    case kResultNumber: return decode_result(s);
    case kEphGps:
    case kEphGlo:
    case kEphBds:
    case kEphGalF:
    case kEphGalI: return decode_eph(s, number);
    default: break;
  }
  if (const int sys = msm_system(number); sys != 0) return decode_obs(s, sys);
  // Counted only for numbers no decoder claims; a known message that fails to decode is not
  // counted here.
  ++mqcodec::frames::common(s).skipped_messages;
  return MQCODEC_ERR_UNKNOWN_MSG;
}

// Frame complete (msglen + 3 bytes in the buffer): check its CRC and decode it, or search it
// again from the byte after the first sync byte.
mqcodec::frames::Step complete_frame(mqcodec_rtcmstruct *s) {
  // len already includes the header, so the CRC is the three bytes that start at offset msglen.
  const int msglen = s->len;
  const int total = msglen + kCrcBytes;
  if (mqcodec_crc24q(s->buff, msglen) != mqcodec::getbitu(s->buff, static_cast<size_t>(total), msglen * 8, 24))
    return mqcodec::frames::crc_failed(s);
  // Reset only now, because crc_failed needs the full count to hand the bytes back. The frame
  // itself stays in buff for the decoder and a possible replay.
  s->nbyte = 0;
  // decode_frame runs as an argument, so it has set or left the refeed flag before decoded() tests
  // it.
  return mqcodec::frames::decoded(s, decode_frame(s), total);
}

// Shifts bytes into the three-byte sync window at the start of the frame buffer.
void shift_window(uint8_t *w, uint8_t b) {
  w[0] = w[1];
  w[1] = w[2];
  w[2] = b;
}

}  // namespace

// Takes bytes until one frame is complete or the chunk ends. State between calls is nbyte, len and
// buff, so a frame may be split at any byte.
mqcodec::frames::Step kyvo_step(mqcodec_rtcmstruct *s, const uint8_t *p, int32_t n) {
  mqcodec::frames::Step st{};
  if (s == nullptr || s->buff == nullptr) {
    // Claims the whole chunk, so that a feed loop on a state without a buffer still comes to an
    // end.
    st.used = n;
    return st;
  }
  uint8_t *buf = s->buff;
  int32_t i = 0;
  while (i < n) {
    if (s->nbyte == 0) {
      // Searching: only the last three bytes before a third sync byte can make a sync.
      const void *q = memchr(p + i, kSync2, static_cast<size_t>(n - i));
      const int32_t end = q != nullptr ? static_cast<int32_t>(static_cast<const uint8_t *>(q) - p) + 1 : n;
      // With the third sync byte at index 7, end is 8 and only bytes 5, 6 and 7 are shifted in. If
      // fewer than three bytes are at hand, the window keeps older ones, which is how a sync split
      // over two chunks is found.
      for (int32_t k = end - 3 > i ? end - 3 : i; k < end; ++k) shift_window(buf, p[k]);
      i = end;
      // The window lies in buff[0..2], so the sync bytes are already in place as the start of the
      // frame.
      if (buf[0] == kSync0 && buf[1] == kSync1 && buf[2] == kSync2) s->nbyte = 3;
      continue;
    }
    if (s->nbyte < kHeaderBytes) {
      buf[s->nbyte++] = p[i++];
      if (s->nbyte == kHeaderBytes) {
        // The 16-bit length follows the three sync bytes, at bit 24. It counts neither header nor
        // CRC.
        const int len = static_cast<int>(mqcodec::getbitu(buf, kHeaderBytes, 24, 16));
        if (len > kMaxLength) {
          // Dropped; the search restarts with the next byte.
          s->nbyte = 0;
          // Wipes the old sync bytes, so that they cannot form a new sync with the bytes that
          // follow.
          buf[0] = buf[1] = buf[2] = 0;
          continue;
        }
        s->len = len + kHeaderBytes;
      }
      continue;
    }
    if (mqcodec::frames::take_frame_bytes(s, s->len + kCrcBytes, p, n, &i)) st = complete_frame(s);
    // At most one frame per step: the caller must apply a hand-back before it offers the rest of
    // the chunk.
    break;
  }
  // Set last, since the Step from crc_failed or decoded carries 0 here.
  st.used = i;
  return st;
}

// Writes one message to out and returns its length in bytes, or 0 if it cannot be made. The
// meaning of value depends on the number: the record index for an ephemeris, the sync argument for
// an MSM, unused for a result.
int generate(mqcodec_rtcm_clone *clone, int number, int value, uint8_t *out, int cap) {
  if (clone == nullptr || out == nullptr || clone->wbuff == nullptr) return 0;
  uint8_t *w = clone->wbuff;
  int len = 0;
  if (number == kResultNumber) {
    if (clone->result == nullptr) return 0;
    ResultRecord rec;
    memcpy(&rec, clone->result, sizeof rec);
    len = result_frame(w, rec);
  } else if (eph_min_length(number) > 0) {
    const mqcodec_nav *nav = clone->nav;
    // A list whose count is zero or less is taken to hold one record, so index 0 is accepted as
    // long as data is set.
    if (nav == nullptr || nav->list == nullptr || nav->list[0].data == nullptr || value < 0 ||
        value >= (nav->list[0].n > 0 ? nav->list[0].n : 1))
      return 0;
    frame_begin(w, number);
    int bits = 0;
    if (number == kEphGlo) {
      bits = write_geph(w, static_cast<const mqcodec_geph *>(nav->list[0].data)[value], kStateLeapSeconds);
    } else {
      bits = write_eph(number, w, static_cast<const mqcodec_eph *>(nav->list[0].data)[value]);
    }
    len = bits > 0 ? frame_finish(w, bits) : 0;
  } else if (const int sys = msm_system(number); sys != 0) {
    const MsmWriter wr = {clone->obs, 0, reinterpret_cast<double *>(clone->sat_tab64), clone->glo_slots,
                          clone->glo_capacity};
    // The frames are built in the front of the writer buffer and gathered behind it.
    uint8_t *gather = w + kMaxFrameBytes;
    // Gathering starts kMaxFrameBytes into wbuff, so only the remainder is free; the smaller of
    // that and the caller's cap is the limit.
    const int room = MQCODEC_FRAME_BYTES - kMaxFrameBytes;
    len = write_msm(sys, value, wr, w, gather, cap < room ? cap : room);
    // memmove, because a gathered run longer than kMaxFrameBytes overlaps its destination.
    if (len > 0) memmove(w, gather, static_cast<size_t>(len));
  } else {
    return 0;
  }
  // A message that does not fit is refused whole, with nothing written to out.
  if (len <= 0 || len > cap) return 0;
  memcpy(out, w, static_cast<size_t>(len));
  return len;
}

// Decodes the frame already in buff, using len as it stands. The CRC and message number are not
// looked at, so the caller must have set up both buffer and length.
int decode_kyvo_msm(mqcodec_rtcmstruct *state, int sys) {
  return state != nullptr && state->buff != nullptr ? decode_obs(state, sys) : MQCODEC_ERR_UNKNOWN_MSG;
}

int encode_kyvo_msm(mqcodec_rtcm_clone *clone, int sys, int sync) {
  // sys must be a single system bit: 8 & 7 is 0 and passes, while a mask such as 12 gives 12 & 11
  // = 8 and is refused.
  if (clone == nullptr || clone->wbuff == nullptr || sys <= 0 || sys > MQCODEC_SYS_CMP || (sys & (sys - 1)) != 0)
    return 0;
  const int number = msm_number(sys);
  if (number == 0) return 0;
  // A separate output is needed because generate builds in wbuff and then copies from it with
  // memcpy, which must not overlap.
  uint8_t frames[MQCODEC_FRAME_BYTES];
  const int len = generate(clone, number, sync, frames, MQCODEC_FRAME_BYTES);
  if (len <= 0) return 0;
  memcpy(clone->wbuff, frames, static_cast<size_t>(len));
  clone->nbit = len * 8;
  return 1;
}

// Writes the message without calling frame_finish, and gives the bit count both as result and in
// nbit. Unlike generate, it needs index to be below the list's real count.
int encode_kyvo_galileo_eph(int number, mqcodec_rtcm_clone *clone, int index) {
  if ((number != kEphGalF && number != kEphGalI) || clone == nullptr || clone->wbuff == nullptr) return 0;
  const mqcodec_nav *nav = clone->nav;
  if (nav == nullptr || nav->list == nullptr) return 0;
  const mqcodec_navlist &gal = nav->list[0];  // the list generate() writes its ephemerides from
  if (gal.data == nullptr || index < 0 || index >= gal.n) return 0;
  frame_begin(clone->wbuff, number);
  const int bits = write_eph(number, clone->wbuff, static_cast<const mqcodec_eph *>(gal.data)[index]);
  clone->nbit = bits;
  return bits;
}

}  // namespace orbilink::kyvo

// Steps one byte and returns the reader's result, 0 while no frame is complete.
int32_t mqcodec_input_kyvo(mqcodec_rtcmstruct *state, uint8_t byte) {
  if (state == nullptr || state->buff == nullptr) return 0;
  return mqcodec::frames::feed_byte(state, orbilink::kyvo::kyvo_step, byte);
}

// No size is passed in, so buffer must have room for kGenOutputBytes. A longer message gives 0.
int32_t mqcodec_gen_kyvo(mqcodec_rtcm_clone *clone, int32_t kind, int32_t index, uint8_t *buffer) {
  return orbilink::kyvo::generate(clone, kind, index, buffer, orbilink::kyvo::kGenOutputBytes);
}
