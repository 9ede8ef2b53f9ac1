#include "codec/binary/kyvo/kyvo_frame.hpp"

#include <string.h>

#include "codec/common/bits.h"

namespace orbilink::kyvo {

FrameStep frame_add_byte(const FrameCursor &cur, uint8_t byte) {
  uint8_t *buf = cur.buf;
  int &n = *cur.nbyte;
  if (n == 0) {
    // Searching: a three-byte window at the start of the buffer.
    buf[0] = buf[1];
    buf[1] = buf[2];
    buf[2] = byte;
    if (buf[0] == kSync0 && buf[1] == kSync1 && buf[2] == kSync2) n = 3;
    return FrameStep::kMore;
  }
  buf[n++] = byte;
  if (n == kHeaderBytes) {
    const int len = static_cast<int>(mqcodec::getbitu(buf, kMaxFrameBytes, 24, 16));
    if (len > kMaxLength) {
      n = 0;
      buf[0] = buf[1] = buf[2] = 0;
      return FrameStep::kDropped;
    }
    *cur.msglen = len + kHeaderBytes;
  }
  if (n < kHeaderBytes || n < *cur.msglen + kCrcBytes) return FrameStep::kMore;
  const int msglen = *cur.msglen;
  if (mqcodec_crc24q_new(buf, msglen) != mqcodec::getbitu(buf, kMaxFrameBytes, msglen * 8, 24)) return FrameStep::kBadCrc;
  n = 0;
  return FrameStep::kComplete;
}

void frame_begin(uint8_t *buf, int number) {
  memset(buf, 0, kMaxFrameBytes);
  buf[0] = kSync0;
  buf[1] = kSync1;
  buf[2] = kSync2;
  mqcodec::setbitu(buf, kMaxFrameBytes, kNumberBit, 16, static_cast<uint32_t>(number));
}

int frame_finish(uint8_t *buf, int bits) {
  if (bits >= kWriterBitLimit) {
    memset(buf, 0, kMaxFrameBytes);
    return 0;
  }
  const int bytes = (bits + 7) / 8;  // the body's tail bits are already zero
  mqcodec::setbitu(buf, kMaxFrameBytes, 24, 16, static_cast<uint32_t>(bytes - kHeaderBytes));
  mqcodec::setbitu(buf, kMaxFrameBytes, 40, 8, kWriterVersion);
  mqcodec::setbitu(buf, kMaxFrameBytes, bytes * 8, 24, mqcodec_crc24q(buf, bytes));
  return bytes + kCrcBytes;
}

}  // namespace orbilink::kyvo
