// Placeholders for the RTCM 3 messages whose decoders live in their own modules: SSR
// corrections and this library's own solution, ephemeris, integrity and correction messages.
// Until a module lands, its messages are accepted and yield nothing (result 0); the module
// removes its placeholder from this file when it defines the function.
#include "codec/binary/rtcm3/rtcm3.h"

namespace mqcodec::rtcm3 {

int32_t rtcm3_decode_ssr(mqcodec_rtcmstruct *, int) { return 0; }
int32_t rtcm3_decode_own(mqcodec_rtcmstruct *, int) { return 0; }

}  // namespace mqcodec::rtcm3
