// Placeholders for the RTCM 3 messages whose decoders live in their own modules: SSR
// corrections and this library's own solution, ephemeris, integrity and correction messages.
// Until a module lands, its numbers are reported as not supported (MQCODEC_ERR_UNSUPPORTED)
// and allocate no record; the module removes its placeholders from this file when it defines
// the functions.
#include "codec/binary/rtcm3/rtcm3.h"

namespace mqcodec::rtcm3 {

bool rtcm3_ssr_decoded(int) { return false; }
bool rtcm3_own_decoded(int) { return false; }
int32_t rtcm3_decode_ssr(mqcodec_rtcmstruct *, int) { return MQCODEC_ERR_UNSUPPORTED; }
int32_t rtcm3_decode_own(mqcodec_rtcmstruct *, int) { return MQCODEC_ERR_UNSUPPORTED; }

}  // namespace mqcodec::rtcm3
