// RTCM 3 reader (RTCM 10403.3): frame collection with CRC-24Q and re-scan, dispatch by message
// number to the message decoders, and the decoder's notion of the current time. The reader
// works inside the RTCM family state (mqcodec_rtcmstruct, codec/message_records.h); its own
// working fields live in the state's reader work area (Work below).
//
// Observations (legacy 1002/1004/1010/1012 and MSM1-MSM7) are in rtcm3_obs.cpp, ephemerides
// and station messages in rtcm3_eph.cpp, SSR in rtcm3_ssr.cpp, this library's own messages in
// rtcm3_own.cpp and the writer in rtcm3_writer.cpp. The reader's C++ internals are in
// rtcm3.hpp.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"
#include "codec/common/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Clock of the codec library: the current UTC time (mqcodec_timeget0 unless replaced).
typedef mqcodec_time (*mqcodec_timeget_func)(void);
ORBILINK_API mqcodec_time mqcodec_timeget(void);
// Replaces the clock behind mqcodec_timeget (tests, replays of recorded streams); null
// restores the system clock. Process-wide; replace it only while no object decodes.
ORBILINK_API void mqcodec_replace_timeget(mqcodec_timeget_func clock);

// One byte into the frame collector (declared with the other entry points in
// codec/format_entries.h): 0 while more input is needed (also after a CRC failure and for a
// message that yields nothing), a message kind when a record was filled, or a negative code.
// ORBILINK_API int32_t mqcodec_input_rtcm3(mqcodec_rtcmstruct *state, uint8_t byte);

// CRC failures the frame collector has seen in this state (the RTCM object's query kind
// MQCODEC_QUERY_CRC_FAILURES reads it).
ORBILINK_API int32_t mqcodec_rtcm3_crc_failures(const mqcodec_rtcmstruct *state);

// MSM signal tables: observation-code texts by MSM signal id 1..32 (index id - 1), "" where
// the id has no code (RTCM 10403.3 tables 3.5-91 to 3.5-108). The _zelt table replaces the
// BeiDou one for format 101.
extern ORBILINK_VISIBLE const char *const mqcodec_mm_sig_gps[32];
extern ORBILINK_VISIBLE const char *const mqcodec_mm_sig_glo[32];
extern ORBILINK_VISIBLE const char *const mqcodec_mm_sig_gal[32];
extern ORBILINK_VISIBLE const char *const mqcodec_mm_sig_qzs[32];
extern ORBILINK_VISIBLE const char *const mqcodec_mm_sig_sbs[32];
extern ORBILINK_VISIBLE const char *const mqcodec_mm_sig_cmp[32];
extern ORBILINK_VISIBLE const char *const mqcodec_mm_sig_cmp_zelt[32];

ORBILINK_C_END
