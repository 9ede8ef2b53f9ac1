// RTCM 3 frame collection (RTCM 10403.3 transport layer: preamble 0xD3, 6 reserved bits, a
// 10-bit length, the message, CRC-24Q), dispatch by message number and the decoder time.
#include "codec/binary/rtcm3/rtcm3.h"

#include <math.h>
#include <string.h>

#include <atomic>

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

int32_t nothing(mqcodec_rtcmstruct *, int) { return 0; }

// Message numbers, the record kind they need (0: none, or the decoder allocates its own) and
// their decoder. Numbers not listed return 0.
struct Route {
  uint16_t lo, hi;
  int16_t kind;
  Handler decode;
};
constexpr Route kRoutes[] = {
    {999, 999, 0, rtcm3_decode_own},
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
    {1057, 1068, MQCODEC_KIND_SSR, rtcm3_decode_ssr},
    {1069, 1070, MQCODEC_KIND_BIAS, rtcm3_decode_own},
    {1071, 1077, MQCODEC_KIND_OBS, decode_msm},
    {1081, 1087, MQCODEC_KIND_OBS, decode_msm},
    {1091, 1097, MQCODEC_KIND_OBS, decode_msm},
    {1101, 1107, MQCODEC_KIND_OBS, decode_msm},
    {1111, 1117, MQCODEC_KIND_OBS, decode_msm},
    {1121, 1127, MQCODEC_KIND_OBS, decode_msm},
    {1240, 1263, MQCODEC_KIND_SSR, rtcm3_decode_ssr},
    {1264, 1269, MQCODEC_KIND_BIAS, rtcm3_decode_own},
    {1270, 1270, MQCODEC_KIND_IONO, rtcm3_decode_own},
    {1271, 1274, MQCODEC_KIND_OWN_VALUE, rtcm3_decode_own},
    {1370, 1370, MQCODEC_KIND_OWN1370, rtcm3_decode_own},
    {1375, 1378, MQCODEC_KIND_OWN_BLOCK, rtcm3_decode_own},
    {4011, 4011, MQCODEC_KIND_EPH_BDS, rtcm3_decode_own},
    {4063, 4063, MQCODEC_KIND_VRS_INTEGRITY, rtcm3_decode_own},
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

// Hands frame bytes 1..n-1 back for a second look, ahead of the bytes already waiting.
void push_back_frame(mqcodec_rtcmstruct *s) {
  const int back = s->nbyte - 1;
  if (s->pushback == nullptr || back <= 0) return;
  int waiting = s->npushback;
  if (waiting + back > MQCODEC_FRAME_BYTES) waiting = MQCODEC_FRAME_BYTES - back;
  memmove(s->pushback + back, s->pushback, static_cast<size_t>(waiting));
  memcpy(s->pushback, s->buff + 1, static_cast<size_t>(back));
  s->npushback = waiting + back;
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
  if (route == nullptr) return 0;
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
  return state != nullptr ? static_cast<int32_t>(work(state).crc_failures) : 0;
}

int32_t mqcodec_input_rtcm3(mqcodec_rtcmstruct *s, uint8_t byte) {
  if (s == nullptr || s->buff == nullptr) return 0;
  // 1. Hunting: only a preamble starts a frame.
  if (s->nbyte == 0) {
    if (byte == kPreamble) {
      s->buff[0] = byte;
      s->nbyte = 1;
    }
    return 0;
  }
  // 2. Collecting.
  s->buff[s->nbyte++] = byte;
  // 3. Reserved bits after the preamble must be 0; a second preamble takes over.
  if (s->nbyte == 2) {
    if ((byte & 0xFC) != 0) {
      if (byte == kPreamble) {
        s->buff[0] = byte;
        s->nbyte = 1;
      } else {
        s->nbyte = 0;
      }
    }
    return 0;
  }
  // 4. Frame length once the header is in.
  if (s->nbyte == kHeaderBytes) {
    s->len = static_cast<int32_t>(mqcodec::getbitu(s->buff, kHeaderBytes, 14, 10)) + kHeaderBytes;
  }
  // 5. Wait for the message and its CRC.
  if (s->nbyte < s->len + kCrcBytes) return 0;
  // 6. Good CRC: decode. Bytes still waiting in the re-scan buffer stay for the next calls.
  const size_t total = static_cast<size_t>(s->len + kCrcBytes);
  const uint32_t crc = mqcodec_crc24q_new(s->buff, s->len);
  if (crc == mqcodec::getbitu(s->buff, total, s->len * 8, 24)) {
    s->nbyte = 0;
    return rtcm3_decode_message(s);
  }
  // 7. Bad CRC: count it and search again from the byte after the false preamble.
  ++work(s).crc_failures;
  push_back_frame(s);
  s->nbyte = 0;
  return 0;
}
