// kyvo message 3042: one epoch's ResultRecord in 1024 bits (a 131-byte frame), both ways.
#pragma once

#include <stdint.h>

#include "codec/binary/result_record.h"

namespace orbilink::kyvo {

inline constexpr int kResultNumber = 3042;
inline constexpr int kResultKind = 130;      // decode result of message 3042
inline constexpr int kResultBits = 1024;     // header included
inline constexpr int kResultMsgLen = kResultBits / 8;  // L + 6

// Writes the body of message 3042 from bit kBodyBit of a frame begun with frame_begin;
// returns the bit after the body.
int write_result(uint8_t *frame, const ResultRecord &rec);

// The whole message 3042 frame of rec (header, body, checksum) in frame, which holds at least
// kMaxFrameBytes; returns its length in bytes.
int result_frame(uint8_t *frame, const ResultRecord &rec);

// Reads the body of a message 3042 frame whose message length (L + 6) is msglen.
// Returns kResultKind, or -8004 when the message is shorter than its layout.
int read_result(const uint8_t *frame, int msglen, ResultRecord *rec);

}  // namespace orbilink::kyvo
