// The EKF-state snapshot through which the RTK float filter and the INS engine exchange their
// filter state, and a fixed-capacity ring queue of snapshots. Allocated from the general
// allocator table; the arrays are owned.
//
// Parameter ids of the state (index map, NVX_EKF_MAXIND of them): 0..2 position, 3..5 the INS
// velocity error, 6..8 the INS position error (both as corrections to the INS solution); a
// float filter that estimates the zenith troposphere keeps it at id 6 and does not take part
// in the exchange (see rtk/ins_exchange/ins_exchange.h).
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_EKF_MAXIND 287  // parameter ids of an exchanged state
#define NVX_EKF_MAXNX 120   // state capacity of the snapshots the filters make

// Bits of `aid_flags`.
#define NVX_EKF_AID_RTD 4   // the state may feed the RTD update of the float filter
#define NVX_EKF_AID_POS 8   // the state's position may aid the RTK filter

typedef struct nvxlib_ekf_state {
  nvxlib_time time;         // epoch of the state; whole seconds 0 = no state
  nvxlib_time update_time;  // last RTK measurement update imported into the state
  uint8_t nav_block[16];    // INS-side navigation quantities
  double nav_values[7];
  double aid_pos[3];        // ECEF position, m, taken by the SPP and fast steps as INS aid
  double aid_vel[3];        // ECEF velocity, m/s
  double nav_triple[3];     // INS-side; not carried by a copy
  double pos2[3];           // second ECEF position; its changes move the float filter's position
  double *x;                // state vector, maxnx entries
  double *P;                // covariance, maxnx x maxnx (column-major)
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
  int32_t out_stat;         // output status of an exported filter state (INS code)
  nvxlib_time prev_time;    // previous state's time
  int32_t prev_ins_stat;    // previous state's INS status
  double prev_pos[3];       // previous state's position (ECEF, m)
  int32_t noise_flag;       // non-zero: the larger position noise on import
  int32_t sol_ns;           // solution summary of an exported filter state:
  int32_t sol_age;          //   satellite count, age (s, whole),
  int32_t sol_byte;         //   one further byte,
  float sol_std[5];         //   five standard deviations (m)
  double ins_values[4];     // INS-side, copied as they are
  int32_t ins_ints[4];
  int32_t aid_flags;        // NVX_EKF_AID_* bits
  int32_t aid_flags2;       // second flag word; bit 3 lets the prior position fuse the INS
} nvxlib_ekf_state;

// Ring queue of snapshots: pushes start at 0 and pops at the capacity, so that the queue is
// full when they are equal and empty when pops - pushes equals the capacity (unsigned).
typedef struct nvxlib_rq_ekf_state {
  uint32_t pushes;
  uint32_t pops;
  int32_t capacity;
  nvxlib_ekf_state **slots;  // capacity snapshots, owned
} nvxlib_rq_ekf_state;

// A zeroed snapshot with x, P and P2 allocated (zeroed) when maxnx > 0 and the index map when
// maxind > 0; null for a negative size or when any allocation fails (nothing is kept).
ORBILINK_API nvxlib_ekf_state *nvxlib_ekf_state_create(int maxnx, int maxind);
// Frees the arrays and the record; null does nothing.
ORBILINK_API void nvxlib_ekf_state_release(nvxlib_ekf_state *state);
// dst <- src. Nothing happens for a null source or one without a time; a null destination or
// one with a smaller maxnx or maxind is logged and left unchanged. Otherwise every member but
// the array pointers, the capacities and nav_triple is copied, with nx states, the nx x nx
// covariances and the source's maxind index entries (the rest of dst's map reads -1); valid
// is written last. 0 copied, -1 nothing copied.
ORBILINK_API int nvxlib_ekf_state_copy(nvxlib_ekf_state *dst, const nvxlib_ekf_state *src);

// A queue of n snapshots of the given sizes; null for n <= 0 or a failed allocation.
ORBILINK_API nvxlib_rq_ekf_state *nvxlib_rq_ekf_state_create(int n, int maxnx, int maxind);
// Releases every snapshot, the slot array and the queue; 0 (null accepted).
ORBILINK_API int nvxlib_rq_ekf_state_release(nvxlib_rq_ekf_state *q);
// Copies the snapshot into the next slot; 0, -1 when full, null or the copy was refused.
ORBILINK_API int nvxlib_rq_ekf_state_push(nvxlib_rq_ekf_state *q, const nvxlib_ekf_state *state);
// Copies the oldest slot into dst and marks the slot invalid; 0, -1 when empty or null.
ORBILINK_API int nvxlib_rq_ekf_state_pop(nvxlib_rq_ekf_state *q, nvxlib_ekf_state *dst);
ORBILINK_API int nvxlib_rq_ekf_state_isfull(const nvxlib_rq_ekf_state *q);
ORBILINK_API int nvxlib_rq_ekf_state_isempty(const nvxlib_rq_ekf_state *q);

ORBILINK_C_END
