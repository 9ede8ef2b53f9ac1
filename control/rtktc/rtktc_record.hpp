// The controller record and the helpers its operation files share (C++ only, not installed).
#pragma once

#include "base/platform/platform.h"
#include "base/records/corrections.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/obs.h"
#include "base/records/orbsol.h"
#include "control/processors/processors.h"
#include "control/processors/view_roles.hpp"
#include "control/rtktc/code_guard.hpp"
#include "control/rtktc/faster.h"
#include "control/rtktc/rtktc.h"

struct nvxlib_rtktc {
  obs *rov_cur;                  // the rover epoch being started
  obs *rov_pend;                 // accepted, not yet started
  uint8_t rov_pend_flag;
  orbsol orb_cur;                // satellite states of rov_cur
  obs *base_cur;                 // base epoch in use
  obs *rov_proc;                 // the rover epoch that runs through SPP, RTD and fast
  obs *base_pend;                // accepted, not yet taken
  nvxlib_gnss_obs *base_parts;   // the last base delivery, joined with later parts of its time
  double refpos[3];              // pending reference position (ECEF, m)
  int32_t refid;
  uint8_t base_pend_flag;
  uint8_t ref_pend_flag;
  orbsol orb_proc;               // satellite states of rov_proc
  orbsol orb_base;               // satellite states of base_cur
  int32_t orb_room[3];           // entries allocated behind orb_cur, orb_proc and orb_base
  rtk_create_opt copt;           // after clamping
  nvxlib_rtktc_opt opt;
  solinfo final;                 // host-facing final solution, 174 satellites
  double spp_dop[4];             // PDOP, HDOP, VDOP, TDOP of the epoch's single solution
  orbilink::rtktc::CodeBrief code;  // the epoch's code-differential solution, for the final choice
  solinfo sppsol;                // only with copt.nsppsol
  solinfo rtdsol;                // only with copt.nrtdsol
  FRTControl *frt;
  nvxlib_ekf_state *ekf_in;      // made by the first input_ekfstate
  nvxlib_ekf_state *ekf_filter;  // written by the filter-0 step for the INS engine
  nvxlib_ekf_state *ekf_push;    // push mode only
  prcstep *step_filter;
  prcstep *step_fix;
  prcstep *step_fast;
  rtk_ex *rtk;                   // filter set
  nvxlib_spp_processor *spp;
  nvxlib_rtd_processor *rtd;
  nvxlib_tdf_processor *tdf[NVX_RTK_MAXFLT];
  nvxlib_filter_processor *filter[NVX_RTK_MAXFLT];
  nvxlib_fix_processor *fix[NVX_RTK_MAXFLT];
  nvxlib_fast_processor *fastp;
  nvxlib_faster_processor *faster;
  void *zvsi, *kolv;             // correction-service clients
  nvxlib_orbit_processor *orbit; // borrowed
  nvxlib_dgnsscorrdata *dgnss;
  nvxlib_gnss_obs *raw[4];       // base current, rover current, base pending, rover pending
  orbsol_alm alm;                // almanac states, with their epoch in alm.time
  obs *alm_set;                  // one name-only entry per almanac satellite (kept between epochs)
  nvxlib_rtkmsg *rtkmsg;
  int32_t vrs_pend_flag;
  NvxlibVrsIntegrity *vrs_cur, *vrs_pend;
};

namespace orbilink::rtktc {

constexpr int kMaxSat = 71;  // satellites of one epoch

nvxlib_allocator *general();
template <class T>
T *zeroed(int n = 1) {
  return static_cast<T *>(general()->calloc(static_cast<uint64_t>(n), sizeof(T)));
}
void release(void *p);

// Grows a list's storage to at least n records (keeping none of its content); 0 on failure.
// Storage is taken for a whole epoch (kMaxSat records) at the first need, so that a later epoch
// with more satellites finds it in place instead of asking the heap.
int reserve_obs(obs *list, int n);
// Grows satellite-state storage to at least n entries (s->n); 0 on failure. Growth leaves s as a
// fresh n-entry record; *room holds the entries allocated, kMaxSat at least, so that growth
// within it asks the heap nothing.
int reserve_orbsol(orbsol *s, int32_t *room, int n);
// Copies src into dst through dst's own storage (grown when smaller); 0 on failure.
int copy_obs_into(const obs *src, obs *dst);

// True when the block file for engine-state blocks is set.
inline bool has_blockfile(const nvxlib_rtktc *c) { return c->opt.fp_midinfo != nullptr; }

}  // namespace orbilink::rtktc
