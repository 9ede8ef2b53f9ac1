// The engine's solution of one epoch, `sol`: time, ECEF position and velocity with their
// covariances, receiver clocks, status and quality values, the satellites of the solution and
// the reference (base) station. Covariances are single precision, in the order
// xx, yy, zz, xy, yz, zx (m^2 and m^2/s^2).
#pragma once

#include <stdint.h>

#include "base/records/satellite.h"
#include "base/time/time.h"

ORBILINK_C_BEGIN

typedef struct sol {
  nvxlib_time time;    // solution time (GPS time)
  double posvel[6];    // ECEF position (m) and velocity (m/s)
  float poscov[6];     // position covariance xx, yy, zz, xy, yz, zx (m^2)
  float velcov[6];     // velocity covariance, same order (m^2/s^2)
  double rcvclk[6];    // receiver clock bias per system
  double rcvclkd[6];   // receiver clock drift per system
  uint8_t stat;        // 0 none, 1 fix, 2 float, 3 SBAS, 4 DGPS, 5 single, 6 PPP
  uint8_t ns;          // satellites used
  float age;           // age of differential corrections (s)
  double ratio;        // ambiguity ratio
  double vratio;       // velocity quality value
  double std3d;        // standard deviations (m): 3-D,
  double stdh;         //   horizontal,
  double stdaux[2];    //   two further terms,
  double stdv;         //   vertical
  int32_t satlist[NVX_MAXSAT];  // satellite numbers of the solution
  uint8_t satval[NVX_MAXSAT];   // one value per listed satellite
  int32_t nsatlist;             // entries of satlist and satval in use
  uint8_t hasobs;      // non-zero when the epoch had observations even without a solution
  uint32_t xval[3];    // carried into the host position block
  uint32_t xinfo1;     // carried into the host status block
  uint8_t xinfo2;      // carried into the host status block
  int32_t refid;       // reference station id (carried as 16 bits)
  double refpos[3];    // reference (base) position, ECEF (m)
  nvxlib_time reftime; // carried into the host time block
  uint64_t postag;     // carried into the host position block
  // Single point positioning: quality of the epoch and memory between epochs.
  uint8_t type;        // solution type (0 ECEF position)
  uint8_t vstat;       // 5 when the velocity is valid
  int32_t nres;        // code residuals of the final iteration
  int32_t niter;       // least-squares iterations used
  double rms;          // unweighted RMS of the post-fit residuals (m)
  double dop[4];       // GDOP, PDOP, HDOP, VDOP
  uint8_t sppmask[NVX_MAXSAT];  // satellites kept for the next epochs, by satellite - 1
  nvxlib_time sppmask_time;     // when sppmask was made
  nvxlib_time prev_time;        // previous valid single solution
  double prev_rr[6];
  double prev_q[12];            // position then velocity covariance terms
  uint8_t prev_stat, prev_vstat;
  float prev_frac;              // consistent fraction of the previous solution
  float prev_age;               // age of the previous solution (s; 0 when it was fresh)
} sol;

ORBILINK_C_END
