// Per-satellite state that a processor keeps from epoch to epoch (`ssat`) and the list that
// holds one entry per recently seen satellite (`Ssatlist`), looked up by satellite number
// through a 174-entry index map. Per-frequency members have one element per frequency index
// 0..4; per-kind members one per slip-detection combination kind 0..4.
#pragma once

#include <stdint.h>

#include "base/records/satellite.h"
#include "base/time/time.h"

ORBILINK_C_BEGIN

#define NVX_SSAT_NFREQ 5       // frequency indices 0..4
#define NVX_SSAT_NKIND 5       // combination kinds of the slip detection
#define NVX_SNRHIST_NSLOT 10   // SNR history slots: 0..4 rover, 5..9 base frequency indices
#define NVX_SNRHIST_LEN 10     // values held per slot
#define NVX_SFHIGH_LEN 5       // samples of a high-rate single-frequency buffer

// High-rate single-frequency buffer of one frequency slot of one satellite and receiver.
typedef struct SFHighObs {
  double L[NVX_SFHIGH_LEN];      // carrier phase (cycles), oldest first
  double tow[NVX_SFHIGH_LEN];    // GPS time of week of each sample (s), full precision
  uint8_t code[NVX_SFHIGH_LEN];  // signal code of each sample
  uint8_t snr[NVX_SFHIGH_LEN];   // SNR of each sample (whole dB-Hz)
  uint8_t n;                     // samples held, 0..5
} SFHighObs;

// SNR history of one slot: whole dB-Hz, oldest first.
typedef struct ssat_snrhist {
  uint8_t val[NVX_SNRHIST_LEN];
  uint8_t cnt;  // values held, 0..10
  uint8_t avg;  // mean of the held values, truncated
} ssat_snrhist;

typedef struct ssat {
  uint8_t sat;      // satellite number 1..174; 0 cleared; 175 marked for dropping
  uint8_t sys;      // system bit
  uint8_t satuse;   // 0 not observed, 1 almanac prediction only, 2 observed not used, 3 used
  uint8_t satflag;  // 2 geometry computed, 3 no satellite position, 4 that and unhealthy
  double az, el;    // azimuth and elevation (rad)
  uint8_t snr[NVX_SSAT_NFREQ];                   // SNR in 0.25 dB-Hz
  ssat_snrhist snrhist[NVX_SNRHIST_NSLOT];       // SNR history
  uint8_t slip_sd[NVX_SSAT_NFREQ];               // slip flags (bit 0): single difference,
  uint8_t slip_rov[NVX_SSAT_NFREQ];              //   rover,
  uint8_t slip_base[NVX_SSAT_NFREQ];             //   base
  nvxlib_time sliptime_sd[NVX_SSAT_NFREQ];       // time of the last slip: single difference,
  nvxlib_time sliptime_rov[NVX_SSAT_NFREQ];      //   rover,
  nvxlib_time sliptime_base[NVX_SSAT_NFREQ];     //   base
  nvxlib_time prevslip_rov[NVX_SSAT_NFREQ];      // rover and base slip times of the previous
  nvxlib_time prevslip_base[NVX_SSAT_NFREQ];     //   bookkeeping pass
  nvxlib_time trackstart[NVX_SSAT_NFREQ];        // start of continuous tracking
  nvxlib_time lastphase[NVX_SSAT_NFREQ];         // time of the last valid phase
  nvxlib_time addtime[NVX_SSAT_NFREQ];           // creation epoch, for the bands then present
  int32_t phasecnt[NVX_SSAT_NFREQ];              // consecutive epochs with a valid phase
  double gf_sd[NVX_SSAT_NKIND];                  // previous geometry-free value (m):
  double gf_rov[NVX_SSAT_NKIND];                 //   single difference, rover, base
  double gf_base[NVX_SSAT_NKIND];
  double dgf_sd[NVX_SSAT_NKIND];                 // previous absolute change of it (m)
  double dgf_rov[NVX_SSAT_NKIND];
  double dgf_base[NVX_SSAT_NKIND];
  uint8_t gfok_sd[NVX_SSAT_NKIND];               // 1 when a previous value is held
  uint8_t gfok_rov[NVX_SSAT_NKIND];
  uint8_t gfok_base[NVX_SSAT_NKIND];
  int32_t snrabncnt[NVX_SSAT_NFREQ];             // consecutive abnormal-SNR epochs, up to 1000
  uint8_t snrabn[NVX_SSAT_NFREQ];                // abnormal-SNR flag, 0 normal
  uint8_t lock_ftr[NVX_SSAT_NFREQ];              // filter lock count 0..250
  uint8_t lock_rov[NVX_SSAT_NFREQ];              // rover lock count 0..250
  uint8_t inddset;                               // 1 when placed in a double-difference set
  uint8_t hemi;                                  // 1 when the sub-satellite point lies on the
                                                 //   rover's side of the equator
  uint8_t halfcyc_rov[NVX_SSAT_NFREQ];           // 1 while the receiver's half cycle of the phase
  uint8_t halfcyc_base[NVX_SSAT_NFREQ];          //   is unresolved (its return is a slip)
  SFHighObs sfhigh_rov[NVX_SSAT_NFREQ];          // high-rate buffers of the rover
  SFHighObs sfhigh_base[NVX_SSAT_NFREQ];         //   and of the base
  float outvals[4];  // pseudorange used (m), range rate (m/s), 0, code residual (m)
  float velres;      // velocity residual, 0 when not used
  uint8_t outflag1;  // GLONASS frequency channel number + 8
  uint8_t outflag2;  // |pseudorange residual| (m), truncated, capped at 255; 255 almanac
  nvxlib_time lastseen;  // last epoch with an observation (or the almanac time that made it)
} ssat;

typedef struct Ssatlist {
  struct ssat *ssat;           // nmax entries from the general allocator table
  int16_t satidx[NVX_MAXSAT];  // entry index of satellite s at s-1, -1 when it has none
  uint8_t nmax;                // capacity
  uint8_t n;                   // entries in use, sorted by satellite number
} Ssatlist;

ORBILINK_C_END
