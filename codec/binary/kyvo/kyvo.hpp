// The kyvo reader and writer: the entry points the RTCM-family codec objects call for format
// 37 (mqcodec_input_kyvo and mqcodec_gen_kyvo, declared in codec/format_entries.h), and the
// C++ forms behind them.
//
// Reader: one byte at a time into the state's frame buffer. A frame whose CRC fails is searched
// again from the byte after its first sync byte, in a loop (never by recursion); the bytes of
// that stretch that follow the first message found are handed back through the state's
// pushback buffer, which the codec object feeds before further input, so no frame is lost.
#pragma once

#include <stdint.h>

#include "codec/object/format_entries.h"
#include "codec/object/message_records.h"

namespace orbilink::kyvo {

// Largest output of mqcodec_gen_kyvo, whose callers provide this many bytes.
inline constexpr int kGenOutputBytes = 1032;

// mqcodec_gen_kyvo with an explicit output capacity: an observation epoch of more than 64
// cells becomes several frames, all of which must fit. Returns the bytes written or 0.
int generate(mqcodec_rtcm_clone *clone, int number, int value, uint8_t *out, int cap);

}  // namespace orbilink::kyvo
