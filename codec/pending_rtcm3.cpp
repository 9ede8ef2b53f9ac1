// Placeholder entry points of the RTCM 3 reader and writer: no RTCM 3 support is built in yet,
// so both answer "no decoder/encoder for the format". The RTCM 3 module deletes this file when
// it defines mqcodec_input_rtcm3 and mqcodec_gen_rtcm3.
#include "codec/format_entries.h"

int32_t mqcodec_input_rtcm3(mqcodec_rtcmstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_gen_rtcm3(mqcodec_rtcm_clone *, int32_t, uint8_t *) { return MQCODEC_ERR_FORMAT; }
