// kyvo framing: sync 55 2A D3, 16-bit length L (bytes from the message number to the end of
// the padded body), version byte, 16-bit message number, body, CRC-24Q over everything before
// it. A frame has L + 9 bytes. The reader assembles frames in kyvo.cpp; the writer turns a
// body built in a frame buffer into a finished frame.
#pragma once

#include <stdint.h>

namespace orbilink::kyvo {

inline constexpr uint8_t kSync0 = 0x55, kSync1 = 0x2A, kSync2 = 0xD3;
inline constexpr int kMaxLength = 1024;            // largest L the reader accepts
inline constexpr int kHeaderBytes = 6;             // sync, length, version
inline constexpr int kCrcBytes = 3;
inline constexpr int kMaxFrameBytes = kMaxLength + kHeaderBytes + kCrcBytes;  // 1033
inline constexpr int kNumberBit = 48;              // message number, 16 bits
inline constexpr int kBodyBit = 64;                // first bit of the body
inline constexpr int kWriterBitLimit = 8240;       // the writer refuses bodies reaching this bit
inline constexpr int kWriterMaxFrame = kWriterBitLimit / 8 - 1 + kCrcBytes;  // 1032
inline constexpr uint8_t kWriterVersion = 1;

inline int frame_message_number(const uint8_t *frame) { return (frame[6] << 8) | frame[7]; }
inline int frame_version(const uint8_t *frame) { return frame[5]; }

// Clears the first kMaxFrameBytes of buf and writes the sync bytes and the message number;
// the body goes from kBodyBit.
void frame_begin(uint8_t *buf, int number);

// Pads the body that ends at bit `bits` to a whole byte, writes L, the version byte and the
// CRC-24Q. Returns the frame's byte count, or 0 (buffer cleared) when the body is too long.
int frame_finish(uint8_t *buf, int bits);

}  // namespace orbilink::kyvo
