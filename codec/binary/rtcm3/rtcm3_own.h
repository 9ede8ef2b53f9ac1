// This library's own RTCM 3 messages: 999 (solution and status), 4011 (BeiDou ephemeris),
// 4063 (VRS integrity lists) and the correction messages 1069, 1070, 1264-1274, 1370 and
// 1375-1378, read by the RTCM 3 reader's dispatch; here the entry points exported beside it.
//
// The numbers 1264-1270 are also standard SSR numbers (ionosphere and phase-bias messages);
// this reader gives them this library's meaning, which its peers send.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"
#include "codec/records/ssr_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// GPS week and seconds of week of the last message 999 of sub-type 21 decoded in the process.
ORBILINK_API mqcodec_week_time s_rtcm999_time;

// Writes message 1069 (fractional cycle biases of the GPS satellites whose two values are
// valid) from the state's bias record into the state's writer buffer from bit 24 and stores
// the end bit in the state's writer bit count; preamble, length and CRC are the caller's.
// Returns 1, or 0 (nothing written) when enable is not 1, the state has no bias record or
// writer buffer.
ORBILINK_API int32_t encode_fcb(mqcodec_rtcmstruct *state, int32_t enable, int32_t sync);

// Writes the SSR-style header of message 1069 for `nsat` satellites into the state's writer
// buffer from bit 24 and returns the bit after it; 0 when enable is not 1. The datum bit is
// written for GPS and GLONASS (MQCODEC_SYS_*) only; udi_seconds picks the first update
// interval not below it.
ORBILINK_API int32_t encode_fcb_head(int32_t system, mqcodec_rtcmstruct *state, int32_t enable,
                                     int32_t nsat, int32_t sync, int32_t iod, int32_t datum,
                                     int32_t provider, double udi_seconds, int32_t solid);

// Reads an ionosphere model message of the alternate layout (25 coefficients of 16 bits) from
// the state's frame buffer into its ionosphere model record. Returns 1066; -8004 for a message
// too short for the layout; -1 when the state has no ionosphere model record.
ORBILINK_API int32_t decode_IonModelPara(mqcodec_rtcmstruct *state);

ORBILINK_C_END
