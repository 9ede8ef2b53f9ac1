// The processor objects of one RTK controller: single point (SPP), code differential (RTD),
// time-differenced filter (TDF, present but inert), float filter, fix (ambiguity resolution)
// and fast. Each kind is a small record reached only through its constant operation table;
// slot 0 creates, slot 1 releases (it takes the address of the handle, frees what the object
// owns and stores null), slot 2 sets and slot 3 returns the options, every other slot takes
// the handle first. Getters return pointers into the object's state (null for a null handle)
// and copy nothing. Every kind also has a construct/destruct pair that does the work of
// create/release on a record the caller provides.
//
// The SPP and RTD processors made without own records borrow the fast processor's options and
// solution: setopt and setsol/input_sol store the given pointers.
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/obs.h"
#include "base/records/orbsol.h"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "control/blocks/record_blocks.h"
#include "control/blocks/tdf_block.h"
#include "control/midinfo/midinfo.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

struct rtdtc;

// Packet queues hold whole packets of the largest mid-info size back to back.
#define NVX_FAST_MIDQ 16     // packets of the fast processor's queue
#define NVX_FILTER_MIDQ 8    // packets of a filter's (index 0 only) and a fix processor's queue
#define NVX_FIX_OWN_NSAT 40  // satellites of the filter state a slot-6 fix processor owns

typedef struct nvxlib_fast_processor {
  RTKFast *state;            // owned
  nvxlib_innerbuff *inner;   // owned, NVX_INNERBUFF_SIZE bytes
  uint8_t *queue;            // NVX_FAST_MIDQ packets of NVX_MIDINFO_MAXSZ bytes
  int32_t queued;
} nvxlib_fast_processor;

typedef struct nvxlib_filter_processor {
  int32_t index;             // filter of the filter set
  rtk_single_ex *view;       // owned, filled from the filter set
  struct rtdtc *rtd;         // owned, a code-update view of the view's filter
  rtk_single_ex *fixview;    // borrowed from a fix processor (push mode)
  uint8_t *queue;            // index 0: NVX_FILTER_MIDQ packets; others none
  int32_t queued;
} nvxlib_filter_processor;

typedef struct nvxlib_fix_processor {
  int32_t owns;              // 1 when the view and its filter state belong to the object
  rtk_single_ex *view;
  uint8_t *queue;            // NVX_FILTER_MIDQ packets
  int32_t queued;
} nvxlib_fix_processor;

// Work records of the RTD epoch, made once at create and reused: the merged rover and base
// observations with their merged satellite states, and the single- and double-difference
// records of the double-difference path.
typedef struct nvxlib_rtd_work {
  obsd *merged;              // NVX_PSR_NMAX records
  int32_t nmerged;
  orbsol states;             // NVX_PSR_NMAX entries
  sdobs *sd;                 // NVX_DD_MAXSAT records
  ddobs *dd;
  nvxlib_time last_base;     // base epoch whose slip steps ran
} nvxlib_rtd_work;

typedef struct nvxlib_rtd_processor {
  uint8_t ownopt, ownsol;
  prcopt *opt;               // own copy or the given pointer
  sol *sol;                  // own copy or the given pointer
  nvxlib_rtd_work *work;     // owned
} nvxlib_rtd_processor;

typedef struct nvxlib_spp_processor {
  uint8_t ownopt, ownsol;
  prcopt *opt;
  sol *sol;
} nvxlib_spp_processor;

typedef struct nvxlib_tdf_processor {
  int32_t *optcell;
  int32_t *solcell;
} nvxlib_tdf_processor;

// ---- operation tables, slot by slot ----

typedef struct nvxlib_fast_ifx {
  nvxlib_fast_processor *(*create)(int nsys, int nfreq);
  int (*release)(nvxlib_fast_processor **handle);
  int (*setopt)(nvxlib_fast_processor *p, const prcopt *opt);
  prcopt *(*getopt)(nvxlib_fast_processor *p);
  RTKFast *(*getfast)(nvxlib_fast_processor *p);
  int (*process)(nvxlib_fast_processor *p, rtk_ex *rtk, prcstep *step, FRTControl *ctl, const navt *nav,
                 const nvxlib_ekf_state *ekf);
  sol *(*getsol)(nvxlib_fast_processor *p);
  Ssatlist *(*getssatlist)(nvxlib_fast_processor *p);
  StSim *(*getstsim)(nvxlib_fast_processor *p, int mode);
  OnePseuResult *(*getonepseuresult)(nvxlib_fast_processor *p);
  nvxlib_innerbuff *(*getinnerbuff)(nvxlib_fast_processor *p);
  int (*getmidinfo)(nvxlib_fast_processor *p, uint8_t *buff, int len);
  int (*addmidinfo)(nvxlib_fast_processor *p, const uint8_t *packet);
} nvxlib_fast_ifx;

typedef struct nvxlib_filter_ifx {
  nvxlib_filter_processor *(*create)(rtk_ex *rtk, int index);
  int (*release)(nvxlib_filter_processor **handle);
  int (*setopt)(nvxlib_filter_processor *p, const prcopt *opt);
  prcopt *(*getopt)(nvxlib_filter_processor *p);
  rtk_single_ex *(*getrtksingle)(nvxlib_filter_processor *p);
  int (*process)(nvxlib_filter_processor *p, FRTControl *ctl, prcstep *step, const navt *nav,
                 nvxlib_ekf_state *ekf, nvxlib_rtkmsg *msg);
  sol *(*getsol)(nvxlib_filter_processor *p);
  int (*setfixsingle)(nvxlib_filter_processor *p, rtk_single_ex *fixview);
  int (*recordfix)(nvxlib_filter_processor *p);
  int (*updatefix)(nvxlib_filter_processor *p);
  int (*getmidinfo)(nvxlib_filter_processor *p, uint8_t *buff, int len);
  int (*addmidinfo)(nvxlib_filter_processor *p, const uint8_t *packet);
} nvxlib_filter_ifx;

typedef struct nvxlib_fix_ifx {
  nvxlib_fix_processor *(*create)(rtk_single_ex *view);
  int (*release)(nvxlib_fix_processor **handle);
  int (*setopt)(nvxlib_fix_processor *p, const prcopt *opt);
  prcopt *(*getopt)(nvxlib_fix_processor *p);
  int (*process)(nvxlib_fix_processor *p, FRTControl *ctl, prcstep *step, nvxlib_ekf_state *ekf);
  sol *(*getsol)(nvxlib_fix_processor *p);
  nvxlib_fix_processor *(*create_malloc)(const rtk_create_opt *copt, int index);
  rtk_single_ex *(*getrtksingle)(nvxlib_fix_processor *p);
  int (*getmidinfo)(nvxlib_fix_processor *p, uint8_t *buff, int len);
} nvxlib_fix_ifx;

typedef struct nvxlib_rtd_ifx {
  nvxlib_rtd_processor *(*create)(int ownopt, int ownsol);
  int (*release)(nvxlib_rtd_processor **handle);
  int (*setopt)(nvxlib_rtd_processor *p, prcopt *opt);
  prcopt *(*getopt)(nvxlib_rtd_processor *p);
  int (*input_sol)(nvxlib_rtd_processor *p, sol *s);
  int (*process)(nvxlib_rtd_processor *p, const obs *rover, const obs *base, const nvxlib_dgnsscorrdata *dgnss,
                 const navt *nav, const orbsol *rovsat, const orbsol *basesat, RTKFast *fast, nvxlib_ekf_state *ekf);
  sol *(*getsol)(nvxlib_rtd_processor *p);
} nvxlib_rtd_ifx;

typedef struct nvxlib_spp_ifx {
  nvxlib_spp_processor *(*create)(int ownopt, int ownsol);
  int (*release)(nvxlib_spp_processor **handle);
  int (*setopt)(nvxlib_spp_processor *p, prcopt *opt);
  prcopt *(*getopt)(nvxlib_spp_processor *p);
  int (*process)(nvxlib_spp_processor *p, const obs *rover, const navt *nav, const orbsol *rovsat, void *pass,
                 RTKFast *fast, prcstep *step, nvxlib_ekf_state *ekf);
  int (*setsol)(nvxlib_spp_processor *p, sol *s);
  sol *(*getsol)(nvxlib_spp_processor *p);
} nvxlib_spp_ifx;

typedef struct nvxlib_tdf_ifx {
  nvxlib_tdf_processor *(*create)(void);
  int (*release)(nvxlib_tdf_processor **handle);
  int (*setopt)(nvxlib_tdf_processor *p, const prcopt *opt);
  int32_t *(*getopt)(nvxlib_tdf_processor *p);
  int (*process)(nvxlib_tdf_processor *p);
  int32_t *(*getsol)(nvxlib_tdf_processor *p);
} nvxlib_tdf_ifx;

ORBILINK_API const nvxlib_fast_ifx *nvxlib_get_fast_ifx(void);
ORBILINK_API const nvxlib_filter_ifx *nvxlib_get_filter_ifx(void);
ORBILINK_API const nvxlib_fix_ifx *nvxlib_get_fix_ifx(void);
ORBILINK_API const nvxlib_rtd_ifx *nvxlib_get_rtd_ifx(void);
ORBILINK_API const nvxlib_spp_ifx *nvxlib_get_spp_ifx(void);
ORBILINK_API const nvxlib_tdf_ifx *nvxlib_get_tdf_ifx(void);

// ---- fast processor ----
// Creation makes the fast state (sized by nsys and nfreq), the inner buffer and the queue; null
// when any of them cannot be had (what was made is freed).
ORBILINK_API nvxlib_fast_processor *nvxlib_create_fast_processor(int nsys, int nfreq);
ORBILINK_API int nvxlib_release_fast_processor(nvxlib_fast_processor **handle);
// 1 made, 0 for a null record or when an owned record cannot be had (nothing left allocated).
ORBILINK_API int nvxlib_fast_construct(nvxlib_fast_processor *p, int nsys, int nfreq);
ORBILINK_API int nvxlib_fast_destruct(nvxlib_fast_processor *p);
// Copies the options, the four per-group frequency counts among them, into the state. The
// time-differenced filter record keeps no copy of the counts: no step reads one from there.
ORBILINK_API int nvxlib_fast_setopt(nvxlib_fast_processor *p, const prcopt *opt);
ORBILINK_API prcopt *nvxlib_fast_getopt(nvxlib_fast_processor *p);
ORBILINK_API RTKFast *nvxlib_fast_getfast(nvxlib_fast_processor *p);
// 0, or -1 when the handle, the filter set or the navigation data is null or the positioning
// mode is below 2. The base epoch time of the pseudorange result is taken first.
ORBILINK_API int nvxlib_fast_process(nvxlib_fast_processor *p, rtk_ex *rtk, prcstep *step, FRTControl *ctl,
                                     const navt *nav, const nvxlib_ekf_state *ekf);
ORBILINK_API sol *nvxlib_fast_getsol(nvxlib_fast_processor *p);
ORBILINK_API Ssatlist *nvxlib_fast_getssatlist(nvxlib_fast_processor *p);
// Mode 1: the rover datum; any other mode: the base datum.
ORBILINK_API StSim *nvxlib_fast_getstsim(nvxlib_fast_processor *p, int mode);
ORBILINK_API OnePseuResult *nvxlib_fast_getonepseuresult(nvxlib_fast_processor *p);
ORBILINK_API nvxlib_innerbuff *nvxlib_fast_getinnerbuff(nvxlib_fast_processor *p);
// Drains the queue into buff (len bytes) in wire form: whole packets only, in order; a packet
// that does not fit and the ones after it stay queued. Returns the bytes written.
ORBILINK_API int nvxlib_fast_getmidinfo(nvxlib_fast_processor *p, uint8_t *buff, int len);
// Returns 0 and does nothing else.
ORBILINK_API int nvxlib_fast_addmidinfo(nvxlib_fast_processor *p, const uint8_t *packet);

// ---- float-filter processor ----
// Fills the view from filter `index` of the filter set and makes the code-update view of its
// filter; index 0 also gets a queue. Null for a null set, an index outside it or when a record
// cannot be had.
ORBILINK_API nvxlib_filter_processor *nvxlib_create_filter_processor(rtk_ex *rtk, int index);
ORBILINK_API int nvxlib_release_filter_processor(nvxlib_filter_processor **handle);
ORBILINK_API int nvxlib_filter_construct(nvxlib_filter_processor *p, rtk_ex *rtk, int index);
ORBILINK_API int nvxlib_filter_destruct(nvxlib_filter_processor *p);
ORBILINK_API int nvxlib_filter_setopt(nvxlib_filter_processor *p, const prcopt *opt);
ORBILINK_API prcopt *nvxlib_filter_getopt(nvxlib_filter_processor *p);
ORBILINK_API rtk_single_ex *nvxlib_filter_getrtksingle(nvxlib_filter_processor *p);
// One float update with the pseudorange result the controller captured. 0; -1 null argument,
// no pseudorange solution, positioning mode below 2 or GPS week below 1; -2 epoch too close to
// the filter's; -3 no rover or no base observation; -5 differential data too old; -8 tick gap
// below the least tick interval; -9 (push mode off) the filter waits for its fix.
ORBILINK_API int nvxlib_filter_process(nvxlib_filter_processor *p, FRTControl *ctl, prcstep *step,
                                       const navt *nav, nvxlib_ekf_state *ekf, nvxlib_rtkmsg *msg);
ORBILINK_API sol *nvxlib_filter_getsol(nvxlib_filter_processor *p);
// Stores a fix processor's view: 0, -1 when either is null.
ORBILINK_API int nvxlib_filter_setfixsingle(nvxlib_filter_processor *p, rtk_single_ex *fixview);
// Restarts the hold-slip bookkeeping of the filter state: 0, -1 for null.
ORBILINK_API int nvxlib_filter_recordfix(nvxlib_filter_processor *p);
// Takes the stored fix view into the filter: 0, -1 for null.
ORBILINK_API int nvxlib_filter_updatefix(nvxlib_filter_processor *p);
ORBILINK_API int nvxlib_filter_getmidinfo(nvxlib_filter_processor *p, uint8_t *buff, int len);
ORBILINK_API int nvxlib_filter_addmidinfo(nvxlib_filter_processor *p, const uint8_t *packet);

// ---- fix processor ----
// Slot 0: shares a filter's view (not freed at release).
ORBILINK_API nvxlib_fix_processor *nvxlib_create_fix_processor(rtk_single_ex *view);
// Slot 6: owns a zeroed view with its own filter state for NVX_FIX_OWN_NSAT satellites.
ORBILINK_API nvxlib_fix_processor *nvxlib_create_malloc_fix_processor(const rtk_create_opt *copt, int index);
ORBILINK_API int nvxlib_release_fix_processor(nvxlib_fix_processor **handle);
ORBILINK_API int nvxlib_fix_construct(nvxlib_fix_processor *p, rtk_single_ex *view);
ORBILINK_API int nvxlib_fix_construct_malloc(nvxlib_fix_processor *p, const rtk_create_opt *copt, int index);
ORBILINK_API int nvxlib_fix_destruct(nvxlib_fix_processor *p);
ORBILINK_API int nvxlib_fix_setopt(nvxlib_fix_processor *p, const prcopt *opt);
ORBILINK_API prcopt *nvxlib_fix_getopt(nvxlib_fix_processor *p);
// 3 the fix step ended fixed, 4 it ended float, -6 otherwise; -1 null argument, positioning
// mode below 2 or no pseudorange solution; -3 no rover or base observation; -7 tick gap below
// the least tick interval; -8 fix state 0 or 3, or (push mode) too close to the last fix.
ORBILINK_API int nvxlib_fix_process(nvxlib_fix_processor *p, FRTControl *ctl, prcstep *step,
                                    nvxlib_ekf_state *ekf);
ORBILINK_API sol *nvxlib_fix_getsol(nvxlib_fix_processor *p);
ORBILINK_API rtk_single_ex *nvxlib_fix_getrtksingle(nvxlib_fix_processor *p);
ORBILINK_API int nvxlib_fix_getmidinfo(nvxlib_fix_processor *p, uint8_t *buff, int len);

// ---- RTD processor ----
ORBILINK_API nvxlib_rtd_processor *nvxlib_create_rtd_processor(int ownopt, int ownsol);
ORBILINK_API int nvxlib_release_rtd_processor(nvxlib_rtd_processor **handle);
ORBILINK_API int nvxlib_rtd_construct(nvxlib_rtd_processor *p, int ownopt, int ownsol);
ORBILINK_API int nvxlib_rtd_destruct(nvxlib_rtd_processor *p);
ORBILINK_API int nvxlib_rtd_setopt(nvxlib_rtd_processor *p, prcopt *opt);
ORBILINK_API prcopt *nvxlib_rtd_getopt(nvxlib_rtd_processor *p);
ORBILINK_API int nvxlib_rtd_input_sol(nvxlib_rtd_processor *p, sol *s);
// The code-differential solution of the epoch in the fast state: 0, or -1.
ORBILINK_API int nvxlib_rtd_process(nvxlib_rtd_processor *p, const obs *rover, const obs *base,
                                    const nvxlib_dgnsscorrdata *dgnss, const navt *nav, const orbsol *rovsat,
                                    const orbsol *basesat, RTKFast *fast, nvxlib_ekf_state *ekf);
ORBILINK_API sol *nvxlib_rtd_getsol(nvxlib_rtd_processor *p);

// ---- SPP processor ----
ORBILINK_API nvxlib_spp_processor *nvxlib_create_spp_processor(int ownopt, int ownsol);
ORBILINK_API int nvxlib_release_spp_processor(nvxlib_spp_processor **handle);
ORBILINK_API int nvxlib_spp_construct(nvxlib_spp_processor *p, int ownopt, int ownsol);
ORBILINK_API int nvxlib_spp_destruct(nvxlib_spp_processor *p);
ORBILINK_API int nvxlib_spp_setopt(nvxlib_spp_processor *p, prcopt *opt);
ORBILINK_API prcopt *nvxlib_spp_getopt(nvxlib_spp_processor *p);
// The single-point solution of the epoch in the fast state: 0, or -1.
ORBILINK_API int nvxlib_spp_process(nvxlib_spp_processor *p, const obs *rover, const navt *nav, const orbsol *rovsat,
                                    void *pass, RTKFast *fast, prcstep *step, nvxlib_ekf_state *ekf);
ORBILINK_API int nvxlib_spp_setsol(nvxlib_spp_processor *p, sol *s);
ORBILINK_API sol *nvxlib_spp_getsol(nvxlib_spp_processor *p);

// ---- TDF processor ----
ORBILINK_API nvxlib_tdf_processor *nvxlib_create_tdf_processor(void);
ORBILINK_API int nvxlib_release_tdf_processor(nvxlib_tdf_processor **handle);
ORBILINK_API int nvxlib_tdf_construct(nvxlib_tdf_processor *p);
ORBILINK_API int nvxlib_tdf_destruct(nvxlib_tdf_processor *p);
ORBILINK_API int nvxlib_tdf_setopt(nvxlib_tdf_processor *p, const prcopt *opt);
ORBILINK_API int32_t *nvxlib_tdf_getopt(nvxlib_tdf_processor *p);
ORBILINK_API int nvxlib_tdf_process(nvxlib_tdf_processor *p);
ORBILINK_API int32_t *nvxlib_tdf_getsol(nvxlib_tdf_processor *p);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(prcstep) == 56, "step record layout");
static_assert(sizeof(nvxlib_fast_processor) == 32, "fast processor record layout");
static_assert(sizeof(nvxlib_filter_processor) == 48, "filter processor record layout");
static_assert(sizeof(nvxlib_fix_processor) == 32, "fix processor record layout");
static_assert(sizeof(nvxlib_rtd_processor) == 32, "RTD processor record layout");
static_assert(sizeof(nvxlib_spp_processor) == 24, "SPP processor record layout");
static_assert(sizeof(nvxlib_tdf_processor) == 16, "TDF processor record layout");
#endif
