// Internals shared by the UB370 frame reader, its observation decoders and its ephemeris and
// parameter decoders. The readers' working record and the log dispatch are those of the
// NovAtel-framed readers (codec/binary/novatel).
#pragma once

#include <stdint.h>

#include "codec/binary/novatel/logs.hpp"
#include "codec/object/message_records.h"

namespace mqcodec::ub370 {

using novatel::LogCtx;

constexpr int kOwnHeader = 24;
constexpr int kNovHeader = 28;
// The own frames are dispatched with their length counted as if they had the 28-byte header,
// so that the shared body decoders' length checks hold for both frame kinds.
constexpr int kOwnToNovatel = kNovHeader - kOwnHeader;

// Observation lists: own messages 12 and 13, NovAtel-framed 43 (full) and 140 (compressed).
int32_t obs_own(LogCtx &c);
int32_t obs_full(LogCtx &c);
int32_t obs_compressed(LogCtx &c);

// Ephemerides and parameters (LogCtx::b is the body).
int32_t eph_gps(LogCtx &c);       // 7, 14
int32_t eph_bds(LogCtx &c);       // 1047, 15
int32_t eph_gal(LogCtx &c);       // 1122, 16
int32_t eph_glo(LogCtx &c);       // 723, 17
int32_t eph_bds_ref(LogCtx &c);   // 3000
int32_t par_iono(LogCtx &c);      // 4, 8, 9
int32_t par_utc19(LogCtx &c);     // 19, 2012
int32_t par_utc20(LogCtx &c);     // 20
int32_t heading(LogCtx &c);       // 971

}  // namespace mqcodec::ub370
