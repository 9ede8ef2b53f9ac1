// The result of one epoch as the host sees it: built by the server, carried as kyvo message
// 3042 and copied byte for byte to an in-process consumer, so its layout is fixed
// (little-endian, 312 bytes). It lives with the codec because the codec encodes and decodes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Host-facing solution quality in `status`.
enum {
  RESULT_STATUS_INVALID = 0,  // all-zero record
  RESULT_STATUS_SINGLE = 1,
  RESULT_STATUS_DGPS = 2,
  RESULT_STATUS_FIXED = 4,
  RESULT_STATUS_FLOAT = 5,
  RESULT_STATUS_PPP = 6,
  RESULT_STATUS_EMPTY = 7,    // no ephemeris yet, or a run of invalid epochs
};

// `age` of a solution record built while no correction (base epoch) has reached the engine:
// a negative age, never that of real corrections, where 0 would read as fresh ones.
#define RESULT_AGE_NO_CORRECTIONS (-1.0f)

enum {
  RESULT_GPS_FLAGS = 32,  // gpsUsed: PRN 1..32
  RESULT_BDS_FLAGS = 64,  // bdsUsed: PRN 1..64
  RESULT_GAL_FLAGS = 64,  // galUsed: PRN 1..64
  RESULT_GLO_FLAGS = 32,  // gloUsed: slot 1..32
};

typedef struct ResultRecord {
  uint16_t week;          // GPS week of the solution
  uint8_t pad0_[6];       // always 0
  double tow;             // seconds of the GPS week
  int32_t status;         // RESULT_STATUS_*
  uint8_t pad1_[4];       // always 0
  double lat;             // geodetic latitude (rad, WGS 84)
  double lon;             // geodetic longitude (rad)
  double height;          // ellipsoidal height (m)
  float stdEast;          // standard deviation east (m)
  float stdNorth;         // standard deviation north (m)
  float stdUp;            // standard deviation up (m)
  float std3d;            // square root of the trace of the ECEF position covariance (m)
  int32_t refStationId;   // reference station identifier (a 16-bit value)
  uint8_t pad2_[4];       // always 0
  double refX;            // reference station ECEF X (m), 0 when none is known
  double refY;            // reference station ECEF Y (m)
  double refZ;            // reference station ECEF Z (m)
  float age;              // age of differential corrections (s); RESULT_AGE_NO_CORRECTIONS: none
  float hdop;
  float vdop;
  float tdop;
  float pdop;
  int32_t ns;             // satellites used (0..255)
  uint8_t gpsUsed[RESULT_GPS_FLAGS];  // 1 for each satellite used, else 0
  uint8_t bdsUsed[RESULT_BDS_FLAGS];
  uint8_t galUsed[RESULT_GAL_FLAGS];
  uint8_t gloUsed[RESULT_GLO_FLAGS];
} ResultRecord;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(ResultRecord) == 312, "ResultRecord is 312 bytes");
static_assert(offsetof(ResultRecord, tow) == 8 && offsetof(ResultRecord, status) == 16 &&
                  offsetof(ResultRecord, lat) == 24 && offsetof(ResultRecord, stdEast) == 48 &&
                  offsetof(ResultRecord, refStationId) == 64 && offsetof(ResultRecord, refX) == 72 &&
                  offsetof(ResultRecord, age) == 96 && offsetof(ResultRecord, ns) == 116 &&
                  offsetof(ResultRecord, gpsUsed) == 120 && offsetof(ResultRecord, bdsUsed) == 152 &&
                  offsetof(ResultRecord, galUsed) == 216 && offsetof(ResultRecord, gloUsed) == 280,
              "ResultRecord layout");
#endif
