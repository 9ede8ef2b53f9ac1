// Correction records of the RTCM 3 reader: the SSR array (one entry per codec satellite,
// message kinds 1060-1065), and the records of this library's own correction messages:
// fractional cycle biases (kind 1067), the ionosphere model with its per-satellite values
// (1066, 1070) and the own correction header with its per-satellite blocks (1068, 1069).
// Their sizes are fixed (the state allocates them by size); conventions as nav_records.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/common/time.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  MQCODEC_SSR_NBIAS = 61,        // code-bias slots of an SSR entry (signal indicators 0..19 used)
  MQCODEC_SSR_MAX_INDICATOR = 19,
  MQCODEC_OWN_VALUES = 9,        // values of an own per-satellite block
  MQCODEC_OWN_MARKS = 5,
  MQCODEC_IONO_COEFS = 25,
};

// Index of a correction kind in the per-kind arrays of an SSR entry.
enum {
  MQCODEC_SSR_T_ORBIT = 0,
  MQCODEC_SSR_T_CLOCK = 1,
  MQCODEC_SSR_T_HRCLOCK = 2,
  MQCODEC_SSR_T_URA = 3,
  MQCODEC_SSR_T_CBIAS = 4,
  MQCODEC_SSR_T_COUNT = 5,
};

// One satellite's SSR corrections (entry satellite number - 1 of the 186-entry array).
typedef struct mqcodec_ssr {
  int16_t sys;                        // system index (mqcodec_sysid)
  int16_t prn;                        // PRN (SBAS from 120, QZSS from 193)
  uint32_t pad0_;
  mqcodec_time t0[MQCODEC_SSR_T_COUNT];   // epoch of each correction kind, GPS time
  double udi[MQCODEC_SSR_T_COUNT];        // update interval (s)
  int32_t iod[MQCODEC_SSR_T_COUNT];       // IOD SSR
  int32_t iode;                       // issue of data of the ephemeris the orbit refers to
  int32_t iodcrc;                     // IOD CRC (SBAS, BeiDou), else 0
  int32_t ura;                        // URA class and value (6 bits as sent)
  int32_t refd;                       // reference datum: 0 ITRF, 1 regional
  uint32_t pad1_;
  double deph[3];                     // orbit correction radial, along, cross (m)
  double ddeph[3];                    // their rates (m/s)
  double dclk[3];                     // clock c0 (m), c1 (m/s), c2 (m/s^2)
  double hrclk;                       // high-rate clock (m)
  float cbias[MQCODEC_SSR_NBIAS];     // code bias by signal indicator (m)
  uint8_t update;                     // 1 when a message of the group stored this satellite
  uint8_t reserved_[795];             // up to the 1288-byte entry
} mqcodec_ssr;

// Fractional cycle biases (kind 1067), by codec satellite number - 1.
typedef struct mqcodec_fcb {
  uint8_t valid1[186];                // 1 when the first value is within its bound
  uint8_t valid2[186];
  int32_t week;                       // GPS week of the epoch
  double value1[186];                 // first value (cycles)
  double value2[186];                 // second value (cycles)
  double sow;                         // seconds of the week of the epoch
} mqcodec_fcb;

// Ionosphere model (kinds 1066, 1070).
typedef struct mqcodec_iono_model {
  mqcodec_time time;                  // epoch, GPS time
  double coef[MQCODEC_IONO_COEFS];    // model coefficients, in order
  double sat[186];                    // per-satellite value, by codec satellite number - 1
  double a, b;                        // model scalars
  int32_t m, k;                       // model dimensions
  uint8_t reserved_[2352];            // up to the 4080-byte record
} mqcodec_iono_model;

// One satellite of the own correction record.
typedef struct mqcodec_own_sat {
  int16_t sys;                        // system index
  int16_t prn;
  int32_t flag;
  int32_t count;                      // 8 once filled
  uint32_t pad_;
  double value[MQCODEC_OWN_VALUES];
  double mark[MQCODEC_OWN_MARKS];     // -1 for a set mark bit, else 0
} mqcodec_own_sat;

// Own correction header (kind 1068) and per-satellite blocks (kind 1069).
typedef struct mqcodec_own_corr {
  mqcodec_time time;                  // epoch, GPS time
  double c1, c2, c3;                  // header scalars (c3 from the header message only)
  mqcodec_own_sat sat[186];           // by codec satellite number - 1
  double tail[3];                     // header tail values
  int32_t tail_flag;
  uint8_t reserved_[12];              // up to the 23888-byte record
} mqcodec_own_corr;

// GPS week and seconds of week of a solution message.
typedef struct mqcodec_week_time {
  int32_t week;
  int32_t pad_;
  double sow;
} mqcodec_week_time;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(mqcodec_ssr) == 1288, "SSR entry is 1288 bytes");
static_assert(offsetof(mqcodec_ssr, deph) == 168 && offsetof(mqcodec_ssr, cbias) == 248,
              "SSR entry layout");
static_assert(sizeof(mqcodec_fcb) == 3360, "bias record is 3360 bytes");
static_assert(sizeof(mqcodec_iono_model) == 4080, "ionosphere model record is 4080 bytes");
static_assert(sizeof(mqcodec_own_sat) == 128, "own correction entry is 128 bytes");
static_assert(sizeof(mqcodec_own_corr) == 23888, "own correction record is 23888 bytes");
static_assert(sizeof(mqcodec_week_time) == 16, "week and time is 16 bytes");
#endif
