/*
 * Opens and closes a frame around a body that the caller writes in between; frame_begin has to
 * come first because it wipes the buffer.
 */
#include "codec/binary/kyvo/kyvo_frame.hpp"

#include <string.h>

#include "codec/common/bits.h"

namespace orbilink::kyvo {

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
  // A body ending at bit 546 gives 69 bytes, L = 63 and a 72-byte frame.
  const int bytes = (bits + 7) / 8;  // the body's tail bits are already zero
  mqcodec::setbitu(buf, kMaxFrameBytes, 24, 16, static_cast<uint32_t>(bytes - kHeaderBytes));
  mqcodec::setbitu(buf, kMaxFrameBytes, 40, 8, kWriterVersion);
  // The CRC comes last because it covers the length and version bytes.
  mqcodec::setbitu(buf, kMaxFrameBytes, bytes * 8, 24, mqcodec_crc24q(buf, bytes));
  return bytes + kCrcBytes;
}

}  // namespace orbilink::kyvo
