// Readers of this library's own RTCM 3 correction messages, by the message families that
// share a layout (dispatch in rtcm3_own.cpp). Each takes a state holding a complete frame
// whose record is allocated and returns the message kind, 0 (more messages of the group
// follow) or an error.
#pragma once

#include "codec/binary/rtcm3/rtcm3.hpp"
#include "codec/binary/rtcm3/rtcm3_own.h"

namespace mqcodec::rtcm3 {

// Fractional cycle biases 1069, 1264, 1265 (valid within 0.5 cycle) and 1266, 1268, 1269
// (within 2 cycles) of system `sys` (MQCODEC_SYS_GPS, _GAL or _CMP).
int32_t rtcm3_read_fcb(mqcodec_rtcmstruct *state, int sys);
int32_t decode_ssr1266(mqcodec_rtcmstruct *state, int sys);
// Per-satellite values 1271-1274 joining the ionosphere model record.
int32_t rtcm3_read_sat_values(mqcodec_rtcmstruct *state, int sys);
// Per-satellite blocks 1375-1378 of the own correction record.
int32_t rtcm3_read_sat_blocks(mqcodec_rtcmstruct *state, int sys);

}  // namespace mqcodec::rtcm3
