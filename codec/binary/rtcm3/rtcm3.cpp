// RTCM 3 frame collection (RTCM 10403.3 transport layer: preamble 0xD3, 6 reserved bits, a
// 10-bit length, the message, CRC-24Q), dispatch by message number and the decoder time.
#include "codec/binary/rtcm3/rtcm3.hpp"

#include <math.h>
#include <string.h>

#include <atomic>

#include "codec/binary/frame_input.hpp"
#include "codec/common/bits.h"
#include "codec/object/format_entries.h"

namespace mqcodec::rtcm3 {
namespace {

constexpr uint8_t kPreamble = 0xD3;
constexpr int kHeaderBytes = 3;
constexpr int kCrcBytes = 3;
constexpr double kHalfWeek = 302400.0;
constexpr double kWeek = 604800.0;
constexpr double kDay = 86400.0;
constexpr double kMoscow = 10800.0;  // Moscow time - UTC
// GPS - UTC from the codec's leap-second table at the time converted (a fixed count would put
// GLONASS epochs of earlier years a second or more off the other systems).
constexpr int kLeapsFromTable = 0;

std::atomic<mqcodec_timeget_func> g_clock{nullptr};

using Handler = int32_t (*)(mqcodec_rtcmstruct *, int);
using Available = bool (*)(int);

int32_t nothing(mqcodec_rtcmstruct *, int) { return 0; }

// Message numbers, the record kind they need (0: none, or the decoder allocates its own),
// their decoder and, for the families whose decoders are built apart, whether this build
// decodes the number (null: always). Numbers not listed return 0.
struct Route {
  uint16_t lo, hi;
  int16_t kind;
  Handler decode;
  Available available = nullptr;
};
constexpr Route kRoutes[] = {
    {999, 999, 0, rtcm3_decode_own, rtcm3_own_decoded},
    {1001, 1001, MQCODEC_KIND_OBS, nothing},
    {1002, 1002, MQCODEC_KIND_OBS, decode_legacy_gps},
    {1003, 1003, MQCODEC_KIND_OBS, nothing},
    {1004, 1004, MQCODEC_KIND_OBS, decode_legacy_gps},
    {1005, 1008, MQCODEC_KIND_STATION, decode_station},
    {1009, 1009, MQCODEC_KIND_OBS, nothing},
    {1010, 1010, MQCODEC_KIND_OBS, decode_legacy_glo},
    {1011, 1011, MQCODEC_KIND_OBS, nothing},
    {1012, 1012, MQCODEC_KIND_OBS, decode_legacy_glo},
    {1019, 1019, MQCODEC_KIND_EPH_GPS, decode_ephemeris},
    {1020, 1020, MQCODEC_KIND_EPH_GLO, decode_ephemeris},
    {1033, 1033, MQCODEC_KIND_STATION, nothing},
    {1042, 1042, MQCODEC_KIND_EPH_BDS, decode_ephemeris},
    {1044, 1044, MQCODEC_KIND_EPH_QZS, decode_ephemeris},
    {1045, 1046, MQCODEC_KIND_EPH_GAL, decode_ephemeris},
    {1047, 1047, MQCODEC_KIND_EPH_BDS, decode_ephemeris},
    {1057, 1068, MQCODEC_KIND_SSR, rtcm3_decode_ssr, rtcm3_ssr_decoded},
    {1069, 1070, MQCODEC_KIND_BIAS, rtcm3_decode_own, rtcm3_own_decoded},
    {1071, 1077, MQCODEC_KIND_OBS, decode_msm},
    {1081, 1087, MQCODEC_KIND_OBS, decode_msm},
    {1091, 1097, MQCODEC_KIND_OBS, decode_msm},
    {1101, 1107, MQCODEC_KIND_OBS, decode_msm},
    {1111, 1117, MQCODEC_KIND_OBS, decode_msm},
    {1121, 1127, MQCODEC_KIND_OBS, decode_msm},
    {1240, 1263, MQCODEC_KIND_SSR, rtcm3_decode_ssr, rtcm3_ssr_decoded},
    {1264, 1269, MQCODEC_KIND_BIAS, rtcm3_decode_own, rtcm3_own_decoded},
    {1270, 1270, MQCODEC_KIND_IONO, rtcm3_decode_own, rtcm3_own_decoded},
    {1271, 1274, MQCODEC_KIND_OWN_VALUE, rtcm3_decode_own, rtcm3_own_decoded},
    {1370, 1370, MQCODEC_KIND_OWN1370, rtcm3_decode_own, rtcm3_own_decoded},
    {1375, 1378, MQCODEC_KIND_OWN_BLOCK, rtcm3_decode_own, rtcm3_own_decoded},
    {4011, 4011, MQCODEC_KIND_EPH_BDS, rtcm3_decode_own, rtcm3_own_decoded},
    {4063, 4063, MQCODEC_KIND_VRS_INTEGRITY, rtcm3_decode_own, rtcm3_own_decoded},
};

const Route *find_route(int type) {
  for (const Route &r : kRoutes) {
    if (type >= r.lo && type <= r.hi) return &r;
  }
  return nullptr;
}

// True when the record of a kind exists (the SSR array is allocated but never delivered).
bool allocated(mqcodec_rtcmstruct *s, int kind) {
  return kind == MQCODEC_KIND_SSR ? s->ssr != nullptr : mqcodec_rtcm_record(s, kind) != nullptr;
}

}  // namespace

Work &work(mqcodec_rtcmstruct *state) { return *reinterpret_cast<Work *>(state->reader_work); }
const Work &work(const mqcodec_rtcmstruct *state) {
  return *reinterpret_cast<const Work *>(state->reader_work);
}

mqcodec_time clock_gpst(const mqcodec_rtcmstruct *) {
  return mqcodec_utc2gpst(mqcodec_timeget(), kLeapsFromTable);
}

void rtcm3_set_week_time(mqcodec_rtcmstruct *s, double tow) {
  if (s->dec_time.time == 0) s->dec_time = clock_gpst(s);
  int week = 0;
  const double t = mqcodec_time2gpst(s->dec_time, &week);
  if (tow < t - kHalfWeek) {
    tow += kWeek;
  } else if (tow > t + kHalfWeek) {
    tow -= kWeek;
  }
  s->dec_time = mqcodec_gpst2time(week, tow);
}

void rtcm3_set_glonass_time(mqcodec_rtcmstruct *s, double tod, int dow) {
  if (s->dec_time.time == 0) s->dec_time = clock_gpst(s);
  const mqcodec_time u = mqcodec_timeadd(mqcodec_gpst2utc(s->dec_time, kLeapsFromTable), kMoscow);
  int week = 0;
  const double sow = mqcodec_time2gpst(u, &week);
  const double d = fmod(sow, kDay);
  const double s0 = sow - d;
  double h;
  if (dow >= 0) {
    h = dow * kDay + tod;
    if (h - kMoscow < s0 - kHalfWeek) {
      h += kWeek;
    } else if (h - kMoscow > s0 + kHalfWeek) {
      h -= kWeek;
    }
  } else {
    if (tod < d - kDay / 2) {
      tod += kDay;
    } else if (tod > d + kDay / 2) {
      tod -= kDay;
    }
    h = s0 + tod;
  }
  const mqcodec_time utc = mqcodec_timeadd(mqcodec_gpst2time(week, h), -kMoscow);
  s->dec_time = mqcodec_utc2gpst(utc, kLeapsFromTable);
}

int check_station(mqcodec_rtcmstruct *s, int staid) {
  if (s->staid == 0 || s->obsflag) {
    s->staid = staid;
    return 0;
  }
  if (staid != s->staid) {
    s->staid = 0;
    return -1;
  }
  return 0;
}

int32_t rtcm3_decode_message(mqcodec_rtcmstruct *s) {
  const int type = static_cast<int>(mqcodec::getbitu(s->buff, static_cast<size_t>(s->len), 24, 12));
  const Route *route = find_route(type);
  if (route == nullptr || (route->available != nullptr && !route->available(type))) {
    // Unknown, or known but not decoded by this build: nothing is allocated; the count lets a
    // user see what was skipped.
    ++frames::common(s).skipped_messages;
    return route == nullptr ? 0 : MQCODEC_ERR_UNSUPPORTED;
  }
  if (route->kind != 0 && !allocated(s, route->kind)) {
    if (mqcodec_rtcm_dynamic_malloc(s, route->kind) != 0 || !allocated(s, route->kind)) {
      mqcodec_rtcm_memory_free(s, route->kind);
      return MQCODEC_ERR_ALLOC;
    }
  }
  return route->decode(s, type);
}

}  // namespace mqcodec::rtcm3

using namespace mqcodec::rtcm3;

mqcodec_time mqcodec_timeget(void) {
  const mqcodec_timeget_func clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : mqcodec_timeget0();
}

void mqcodec_replace_timeget(mqcodec_timeget_func clock) { g_clock.store(clock, std::memory_order_release); }

int32_t mqcodec_rtcm3_crc_failures(const mqcodec_rtcmstruct *state) {
  return state != nullptr ? static_cast<int32_t>(mqcodec::frames::common(state).crc_failures) : 0;
}

namespace mqcodec::rtcm3 {
namespace {

// A frame of len + 3 bytes is in the buffer: check its CRC and decode it, or search it again
// from the byte after the false preamble.
frames::Step complete_frame(mqcodec_rtcmstruct *s) {
  const int32_t total = s->len + kCrcBytes;
  if (mqcodec_crc24q(s->buff, s->len) != mqcodec::getbitu(s->buff, static_cast<size_t>(total), s->len * 8, 24))
    return frames::crc_failed(s);
  s->nbyte = 0;
  return frames::decoded(s, rtcm3_decode_message(s), total);
}

}  // namespace

frames::Step rtcm3_step(mqcodec_rtcmstruct *s, const uint8_t *p, int32_t n) {
  frames::Step st{};
  if (s == nullptr || s->buff == nullptr) {
    st.used = n;
    return st;
  }
  int32_t i = 0;
  while (i < n) {
    // 1. Hunting: only a preamble starts a frame.
    if (s->nbyte == 0) {
      const void *q = memchr(p + i, kPreamble, static_cast<size_t>(n - i));
      if (q == nullptr) {
        i = n;
        break;
      }
      i = static_cast<int32_t>(static_cast<const uint8_t *>(q) - p) + 1;
      s->buff[0] = kPreamble;
      s->nbyte = 1;
      continue;
    }
    // 2-4. Header: reserved bits after the preamble must be 0 (a second preamble takes
    // over), then the 10-bit length.
    if (s->nbyte < kHeaderBytes) {
      const uint8_t b = p[i++];
      s->buff[s->nbyte++] = b;
      if (s->nbyte == 2 && (b & 0xFC) != 0) {
        s->nbyte = b == kPreamble ? 1 : 0;
      } else if (s->nbyte == kHeaderBytes) {
        s->len = static_cast<int32_t>(mqcodec::getbitu(s->buff, kHeaderBytes, 14, 10)) + kHeaderBytes;
      }
      continue;
    }
    // 5-7. The message and its CRC, as much as the chunk holds; then decode or search again.
    if (frames::take_frame_bytes(s, s->len + kCrcBytes, p, n, &i)) st = complete_frame(s);
    break;
  }
  st.used = i;
  return st;
}

}  // namespace mqcodec::rtcm3

int32_t mqcodec_input_rtcm3(mqcodec_rtcmstruct *s, uint8_t byte) {
  if (s == nullptr || s->buff == nullptr) return 0;
  return mqcodec::frames::feed_byte(s, rtcm3_step, byte);
}
