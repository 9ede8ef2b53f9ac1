// Placeholder of the processor objects the controller owns, until the processor family lands:
// the same names and arguments the controller calls. The fast processor holds its state and
// inner buffer so that the controller's outputs work; every process operation answers "not
// available" (-1) and does nothing.
#pragma once

#include <stdint.h>

#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/corrections.h"
#include "base/records/orbsol.h"
#include "base/records/ssat_list.h"
#include "base/records/prcopt.h"
#include "base/records/work_records.h"
#include "control/blocks/record_blocks.h"
#include "control/blocks/tdf_block.h"
#include "control/midinfo/midinfo.h"
#include "orbilink_export.h"

// Declares the processor handles the controller creates, and the calls it makes on them. In normal
// use a handle is created, given options, processed, read through its getters and released through
// a pointer to the handle, which is set to null. Ownership differs by type: the fast processor
// owns its state and buffers, while spp, rtd and fix processors point at records that belong to
// others and must outlive them. Setters answer 0, or -1 for a null argument.
ORBILINK_C_BEGIN



// Per-step timing and status record handed to the processing steps.
typedef struct prcstep {
  double tow;
  int32_t fixstate;
  int32_t tick_start, tick_end, tick_dur, tick_gap;
  double dt;
  int32_t nepoch;
  int32_t stat0;   // solution status of filter 0, for the other filters
} prcstep;

// Owns its three allocations. A handle returned by creation has them all, and the getters rely on
// that.
typedef struct nvxlib_fast_processor {
  // Options, solution and satellite list live in here; the getters return addresses inside it.
  RTKFast *state;
  nvxlib_innerbuff *inner;
  uint8_t *queue;
  // Reset to 0 by nvxlib_fast_getmidinfo.
  int32_t queued;
} nvxlib_fast_processor;

// faster.h defines a struct of the same name with a typed state, so the two headers cannot be
// included in one source file.
typedef struct nvxlib_faster_processor { void *state; } nvxlib_faster_processor;
typedef struct nvxlib_filter_processor {
  int32_t index;
  // Null after creation; a fix processor created from it then has a null view too.
  rtk_single_ex *view;
} nvxlib_filter_processor;
typedef struct nvxlib_fix_processor {
  // 1 when made by nvxlib_create_malloc_fix_processor, 0 when made around a given view.
  int32_t owns;
  // Borrowed: releasing the handle does not free it.
  rtk_single_ex *view;
} nvxlib_fix_processor;
// Both pointers are borrowed. The controller aims them at the fast processor's options and
// solution, so this handle has to be released before that one.
typedef struct nvxlib_spp_processor { prcopt *opt; sol *sol; } nvxlib_spp_processor;
// Wired to the same two records as the spp processor, so both name one shared solution.
typedef struct nvxlib_rtd_processor { prcopt *opt; sol *sol; } nvxlib_rtd_processor;
typedef struct nvxlib_tdf_processor { int32_t cells[2]; } nvxlib_tdf_processor;

// Null when any part cannot be made; the parts already made are then released.
nvxlib_fast_processor *nvxlib_create_fast_processor(int nsys, int nfreq);
int nvxlib_release_fast_processor(nvxlib_fast_processor **h);
// Copies *opt, so the caller's record may go away afterwards.
int nvxlib_fast_setopt(nvxlib_fast_processor *h, const prcopt *opt);
prcopt *nvxlib_fast_getopt(nvxlib_fast_processor *h);
RTKFast *nvxlib_fast_getfast(nvxlib_fast_processor *h);
int nvxlib_fast_process(nvxlib_fast_processor *h, rtk_ex *rtk, prcstep *step, FRTControl *frt,
                                     const navt *nav, const nvxlib_ekf_state *ekf);
// Points into the fast state, so it is valid until the handle is released and must not be freed.
sol *nvxlib_fast_getsol(nvxlib_fast_processor *h);
Ssatlist *nvxlib_fast_getssatlist(nvxlib_fast_processor *h);
// Mode 1 gives the first of the two records, any other mode the second.
StSim *nvxlib_fast_getstsim(nvxlib_fast_processor *h, int mode);
OnePseuResult *nvxlib_fast_getonepseuresult(nvxlib_fast_processor *h);
nvxlib_innerbuff *nvxlib_fast_getinnerbuff(nvxlib_fast_processor *h);
// Writes nothing to buf and answers 0.
int nvxlib_fast_getmidinfo(nvxlib_fast_processor *h, uint8_t *buf, int len);
int nvxlib_fast_addmidinfo(nvxlib_fast_processor *h, const uint8_t *packet);

nvxlib_faster_processor *nvxlib_create_faster_processor(void);
int nvxlib_release_faster_processor(nvxlib_faster_processor **h);
int nvxlib_faster_setopt(nvxlib_faster_processor *h, const prcopt *opt);
// Null in the placeholder even for a valid handle, so callers must test the result.
sol *nvxlib_faster_getsol(nvxlib_faster_processor *h);
Ssatlist *nvxlib_faster_getssatlist(nvxlib_faster_processor *h);
prcopt *nvxlib_faster_getopt(nvxlib_faster_processor *h);
int nvxlib_faster_process(nvxlib_faster_processor *h, rtk_ex *rtk, FRTControl *frt, const navt *nav,
                                       const orbsol_alm *alm, const nvxlib_ekf_state *ekf);

// Null for a null rtk or a failed allocation; index is recorded in the handle.
nvxlib_filter_processor *nvxlib_create_filter_processor(rtk_ex *rtk, int index);
int nvxlib_release_filter_processor(nvxlib_filter_processor **h);
int nvxlib_filter_setopt(nvxlib_filter_processor *h, const prcopt *opt);
rtk_single_ex *nvxlib_filter_getrtksingle(nvxlib_filter_processor *h);
int nvxlib_filter_process(nvxlib_filter_processor *h, FRTControl *frt, prcstep *step, const navt *nav,
                                       nvxlib_ekf_state *ekf, nvxlib_rtkmsg *msg);
// Needs both pointers, else -1; the view is not kept.
int nvxlib_filter_setfixsingle(nvxlib_filter_processor *h, rtk_single_ex *fixview);
int nvxlib_filter_recordfix(nvxlib_filter_processor *h);
int nvxlib_filter_updatefix(nvxlib_filter_processor *h);
int nvxlib_filter_getmidinfo(nvxlib_filter_processor *h, uint8_t *buf, int len);
int nvxlib_filter_addmidinfo(nvxlib_filter_processor *h, const uint8_t *packet);

// Accepts a null view; a null result means that the allocation failed.
nvxlib_fix_processor *nvxlib_create_fix_processor(rtk_single_ex *view);
nvxlib_fix_processor *nvxlib_create_malloc_fix_processor(const rtk_create_opt *copt, int index);
int nvxlib_release_fix_processor(nvxlib_fix_processor **h);
int nvxlib_fix_setopt(nvxlib_fix_processor *h, const prcopt *opt);
// Null when the handle has no view, as after nvxlib_create_malloc_fix_processor.
prcopt *nvxlib_fix_getopt(nvxlib_fix_processor *h);
rtk_single_ex *nvxlib_fix_getrtksingle(nvxlib_fix_processor *h);
int nvxlib_fix_process(nvxlib_fix_processor *h, FRTControl *frt, prcstep *step, nvxlib_ekf_state *ekf);
sol *nvxlib_fix_getsol(nvxlib_fix_processor *h);
int nvxlib_fix_getmidinfo(nvxlib_fix_processor *h, uint8_t *buf, int len);

nvxlib_spp_processor *nvxlib_create_spp_processor(int ownopt, int ownsol);
int nvxlib_release_spp_processor(nvxlib_spp_processor **h);
// Keeps the pointer despite the const, unlike nvxlib_fast_setopt, which copies.
int nvxlib_spp_setopt(nvxlib_spp_processor *h, const prcopt *opt);
int nvxlib_spp_setsol(nvxlib_spp_processor *h, sol *s);
int nvxlib_spp_process(nvxlib_spp_processor *h, const obs *rover, const navt *nav, const orbsol *rs,
                                    RTKFast *fast, prcstep *step, const nvxlib_ekf_state *ekf);

nvxlib_rtd_processor *nvxlib_create_rtd_processor(int ownopt, int ownsol);
int nvxlib_release_rtd_processor(nvxlib_rtd_processor **h);
int nvxlib_rtd_setopt(nvxlib_rtd_processor *h, const prcopt *opt);
// The counterpart of nvxlib_spp_setsol: the pointer is kept, not the contents.
int nvxlib_rtd_input_sol(nvxlib_rtd_processor *h, sol *s);
int nvxlib_rtd_process(nvxlib_rtd_processor *h, const obs *rover, const obs *base,
                                    const nvxlib_dgnsscorrdata *dgnss, const navt *nav, const orbsol *rsr,
                                    const orbsol *rsb, RTKFast *fast, const nvxlib_ekf_state *ekf);

nvxlib_tdf_processor *nvxlib_create_tdf_processor(void);
int nvxlib_release_tdf_processor(nvxlib_tdf_processor **h);

ORBILINK_C_END
