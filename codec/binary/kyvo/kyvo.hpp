// The kyvo reader and writer: the entry points the RTCM-family codec objects call for format
// 37 (mqcodec_input_kyvo and mqcodec_gen_kyvo, declared in codec/format_entries.h), and the
// C++ forms behind them.
//
// Reader: frames are taken from chunks of input (codec/binary/frame_input.hpp); a frame whose
// CRC fails is searched again from the byte after its first sync byte through the state's
// pushback bytes, which the codec object feeds before further input, so no frame is lost.
#pragma once

#include <stdint.h>

#include "codec/binary/frame_input.hpp"
#include "codec/object/format_entries.h"
#include "codec/object/message_records.h"

namespace orbilink::kyvo {

// Largest output of mqcodec_gen_kyvo, whose callers provide this many bytes.
inline constexpr int kGenOutputBytes = 1032;

// One step of the frame reader over a chunk.
mqcodec::frames::Step kyvo_step(mqcodec_rtcmstruct *state, const uint8_t *bytes, int32_t n);

// mqcodec_gen_kyvo with an explicit output capacity: an observation epoch of more than 64
// cells becomes several frames, all of which must fit. Returns the bytes written or 0.
int generate(mqcodec_rtcm_clone *clone, int number, int value, uint8_t *out, int cap);

// Named entry points of the reader and writer steps.
// Decodes the observation message in the state's frame buffer for system `sys` (MQCODEC_SYS_*);
// results as mqcodec_input_kyvo's for an observation message.
int decode_kyvo_msm(mqcodec_rtcmstruct *state, int sys);
// Writes the observation messages of system `sys` for the clone's epoch into the clone's
// writer buffer (its bit count set to their length); 1 when written, 0 when sys is not a
// single system or nothing could be written.
int encode_kyvo_msm(mqcodec_rtcm_clone *clone, int sys, int sync);
// Writes message 32045 or 32046 of the clone's ephemeris `index` (first list) into the clone's
// writer buffer; returns the bit after the body, 0 when it cannot be written.
int encode_kyvo_galileo_eph(int number, mqcodec_rtcm_clone *clone, int index);

}  // namespace orbilink::kyvo
