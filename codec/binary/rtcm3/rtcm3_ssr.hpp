// RTCM 3 State Space Representation messages (RTCM 10403.3 section 3.5.12 of SSR): orbit,
// clock, code bias, combined orbit and clock, URA and high-rate clock corrections of GPS
// (1057-1062), GLONASS (1063-1068), Galileo (1240-1245), QZSS (1246-1251), SBAS (1252-1257)
// and BeiDou (1258-1263) into the SSR array (codec/records/ssr_records.h). The header readers
// also serve this library's own bias messages (rtcm3_own.cpp).
#pragma once

#include "codec/binary/rtcm3/rtcm3.hpp"
#include "codec/records/ssr_records.h"

namespace mqcodec::rtcm3 {

// What an SSR header gives besides the satellite count.
struct SsrHead {
  int sync;        // multiple-message bit
  int iod;         // IOD SSR
  double udi;      // update interval (s)
  int refd;        // reference datum (orbit and combined messages), else 0
  int first_bit;   // first bit of the satellite blocks
};

// Update interval (s) of the 4-bit field (DF391).
double ssr_update_interval(int index);

// SSR header of the orbit and combined messages (with the datum bit) of system `sys`
// (MQCODEC_SYS_*): sets the decoder time from the message's epoch (BeiDou converted to GPS
// time) and fills h. Returns the satellite count, or -8004 when the message is too short.
int rtcm3_read_ssr_head_datum(mqcodec_rtcmstruct *state, int sys, SsrHead *h);
// The same without the datum bit (the other SSR messages and the own bias messages).
int rtcm3_read_ssr_head(mqcodec_rtcmstruct *state, int sys, SsrHead *h);

// The six SSR messages of system `sys` (the message kind when the multiple-message bit is 0,
// 0 while it is 1, -8006 for a rejected header): orbit, clock, code bias, combined orbit and
// clock, URA, high-rate clock.
int32_t rtcm3_read_ssr_orbit(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_ssr_clock(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_ssr_code_bias(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_ssr_orbit_clock(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_ssr_ura(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_ssr_hr_clock(mqcodec_rtcmstruct *state, int sys);

// System code of an SSR message number and its kind offset 0..5 (orbit, clock, code bias,
// combined, URA, high-rate clock); 0 when the number is not an SSR message.
int ssr_system(int type, int *sub);

}  // namespace mqcodec::rtcm3
