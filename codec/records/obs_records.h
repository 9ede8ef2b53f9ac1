// The observation epoch that the codec readers fill, the codec writers read and the engine
// takes over: a 48-byte head, one 16-byte entry per satellite and, per satellite, a fixed
// array of 48-byte signal entries. Both libraries use these records; they live here so that
// the codec never depends on the engine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/common/time.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  MQCODEC_OBS_NSIG = 8,          // signal entries allocated per satellite entry
  MQCODEC_OBS_GLO_NONE = 0xFF,   // GLONASS frequency value when the channel is not known
  MQCODEC_OBS_SOURCE_MSM13 = 2,  // source mark of entries that came from RTCM MSM1 to MSM3
};

// Loss-of-lock bits of a signal entry.
enum {
  MQCODEC_LLI_SLIP = 0x01,       // cycle slip or lock lost
  MQCODEC_LLI_HALFCYC = 0x02,    // half-cycle ambiguity
};

// One signal of one satellite.
typedef struct gnss_obs_per_sig {
  uint8_t reserved;       // not used by the codec
  uint8_t snr;            // signal-to-noise ratio, 0.25 dB-Hz
  uint8_t code;           // codec observation code 1..60 (codec/satellite.h); 0 = empty slot
  uint8_t lli;            // MQCODEC_LLI_* bits
  uint32_t lock;          // lock value
  double pr;              // pseudorange (m)
  double cp;              // carrier phase (cycles)
  double dop;             // Doppler (Hz)
  int16_t pr_std;         // pseudorange standard-deviation value
  int16_t cp_std;         // carrier-phase standard-deviation value
  float aux;              // auxiliary value
  uint32_t track_status;  // tracking-status word, NovAtel layout
  uint32_t pad_;          // keeps the entry at its fixed 48 bytes
} gnss_obs_per_sig;

// One satellite of an epoch.
typedef struct gnss_obs_per_sat {
  uint8_t sys;            // system index: 1 GPS, 2 SBAS, 3 GLONASS, 4 Galileo, 5 QZSS, 6 BeiDou
  uint8_t prn;            // PRN (GLONASS: slot; QZSS from 193; SBAS from 120)
  uint8_t glo_frq;        // GLONASS frequency channel + 8, MQCODEC_OBS_GLO_NONE when not known
  uint8_t nsig;           // signal count (capacity MQCODEC_OBS_NSIG when allocated)
  uint16_t sig_mask;      // mask of filled signal slots
  uint16_t source;        // MQCODEC_OBS_SOURCE_MSM13 or 0
  gnss_obs_per_sig *sig;  // MQCODEC_OBS_NSIG signal entries
} gnss_obs_per_sat;

// One observation epoch (message kind 101).
typedef struct nvxlib_gnss_obs {
  mqcodec_time time;      // epoch, GPS time
  uint8_t flag;           // epoch flag
  uint8_t reject;         // non-zero: the engine refuses the record
  uint16_t nsat;          // satellite count
  uint32_t nentry;        // entries of `sat` the codec allocated (0 in a record the caller built)
  gnss_obs_per_sat *sat;  // satellite entries
  uint8_t pad1_[16];      // keeps the head at its fixed 48 bytes
} nvxlib_gnss_obs;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(gnss_obs_per_sig) == 48, "signal entry is 48 bytes");
static_assert(offsetof(gnss_obs_per_sig, pr) == 8 && offsetof(gnss_obs_per_sig, pr_std) == 32 &&
                  offsetof(gnss_obs_per_sig, track_status) == 40,
              "signal entry layout");
static_assert(sizeof(gnss_obs_per_sat) == 16, "satellite entry is 16 bytes");
static_assert(offsetof(gnss_obs_per_sat, sig) == 8, "satellite entry layout");
static_assert(sizeof(nvxlib_gnss_obs) == 48, "epoch head is 48 bytes");
static_assert(offsetof(nvxlib_gnss_obs, flag) == 16 && offsetof(nvxlib_gnss_obs, nsat) == 18 &&
                  offsetof(nvxlib_gnss_obs, sat) == 24,
              "epoch head layout");
#endif
