// The EKF-state snapshot through which the RTK float filter and the INS engine exchange their
// filter state. Allocated from the general allocator table; the arrays are owned.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct nvxlib_ekf_state {
  nvxlib_time time;         // epoch of the state; whole seconds 0 = no state
  nvxlib_time update_time;  // last RTK measurement update imported into the state
  uint8_t nav_block[16];    // INS-side navigation quantities
  double nav_values[7];
  double aid_pos[3];        // ECEF position, m, taken by the SPP and fast steps as INS aid
  double aid_vel[3];        // ECEF velocity, m/s
  double nav_triple[3];     // INS-side; not carried by a copy
  double nav_triple2[3];    // INS-side
  double *x;                // state vector, maxnx entries
  double *P;                // covariance, maxnx x maxnx
  double *P2;               // second covariance, maxnx x maxnx
  int32_t nx;               // states in use
  int16_t *index;           // maxind entries: parameter id -> position in x, -1 absent
  int32_t maxnx;            // state capacity
  int32_t maxind;           // number of parameter ids
  double aid_triple[3];     // taken with the aid position and velocity
  uint8_t ins_members[16];  // INS-side
  int32_t valid;            // 0 invalid; 1 or 2 valid (2 written by the filter export)
  int32_t ins_stat;         // INS solution status; 4 usable for tight coupling
  int32_t ins_member;       // INS-side
  nvxlib_time gnss_time;    // GNSS solution fed back to the INS engine
  int32_t gnss_stat;        // engine status converted to the INS code
  double gnss_pos_vel[6];   // written by the SPP step
  double ins_values[4];     // INS-side, copied as they are
  int32_t ins_ints[4];
  uint8_t aid_flags;        // bit 3 (8): the state may aid the RTK filter
} nvxlib_ekf_state;

// A zeroed snapshot with x, P and P2 allocated (zeroed) when maxnx > 0 and the index map when
// maxind > 0; null when any allocation fails (nothing is kept).
ORBILINK_API nvxlib_ekf_state *nvxlib_ekf_state_create(int maxnx, int maxind);
// Frees the arrays and the record; null does nothing.
ORBILINK_API void nvxlib_ekf_state_release(nvxlib_ekf_state *state);

ORBILINK_C_END
