// Placeholder entry point of the RTCM 3 writer: no RTCM 3 encoder is built in yet, so it
// answers "no encoder for the format". The writer module deletes this file when it defines
// mqcodec_gen_rtcm3. (The reader, mqcodec_input_rtcm3, is codec/binary/rtcm3.cpp.)
#include "codec/object/format_entries.h"

int32_t mqcodec_gen_rtcm3(mqcodec_rtcm_clone *, int32_t, uint8_t *) { return MQCODEC_ERR_FORMAT; }
