// The integrity monitor: protection levels of the INS solution, of a GNSS solution and of the
// tightly coupled solution, the choice of the source the integrated output position follows,
// the combination of the levels with the INS/GNSS discrepancy, and the integrated solution with
// six levels of protection, the GNSS scene class (scene model, hmm.h) and the times. Reached
// through the table returned by nvxlib_get_im_ifx; an INS processor uses it once it is attached
// with nvxlib_ins_set_im. Records come from the INS allocator table (the scene model from the
// general table); one monitor per process, as the scene model's prior is process-wide.
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "base/time/time.h"
#include "ins/config/nvxcfg.h"
#include "ins/integrity/hmm.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

struct inskf;

#define NVX_IM_NLEVEL 6

// Protection levels of one level of protection.
typedef struct im_pl_level {
  double vel[3];  // velocity components x, y, z
  double pos[3];  // position components x, y, z
  double hvel;    // horizontal velocity
  double hpos;    // horizontal position
} im_pl_level;

typedef struct im_pl {
  im_pl_level lv[NVX_IM_NLEVEL];
} im_pl;

typedef struct im_work {
  inscfg *cfg;               // own copy of the INS configuration
  nvxlib_time ins_time, ins_time_prev;
  double ins_pos[3], ins_pos_prev[3], ins_vel[3];  // INS antenna, ECEF
  im_pl ins_pl;
  ins_odod odo;              // last odometer sample
  nvxlib_time gnss_time;
  int32_t gnss_stat;
  int32_t reserved0;
  double gnss_pos[3], gnss_vel[3];
  nvxlib_time gnss_time_prev;  // previous GNSS solution (tight coupling: the last solution seen)
  im_pl gnss_pl;
  double att_pl[NVX_IM_NLEVEL];
  nvxlib_time out_time;
  double out_pos[3], out_vel[3];
  int32_t out_mode;          // 1 INS-following, 2 GNSS-following, 3 INS only
  int32_t out_stat;          // GNSS status of the output
  int32_t out_done;          // an output has been made
  int32_t reserved1;
  im_pl comb_pl;
  int32_t scene;             // class 1..5, 0 before the first classification
  uint32_t scene_ticks[3];
  nvxlib_time stat_time;     // time of the scene statistics
} im_work;

// The integrated solution, copied out whole.
typedef struct im_integsol {
  int32_t week;
  int32_t reserved0;
  double sow;                // GPS seconds of week of the output time
  int32_t scene;             // 1..5
  int32_t gnss_stat;         // GNSS status of the output
  int32_t mode;              // 1 INS-following, 2 GNSS-following, 3 INS only
  int32_t reserved1;
  double pos[3];             // ECEF, m
  double vel[3];             // ECEF, m/s
  double zero;
  double vpl[18];            // velocity levels: x for levels 1..6, then y, then z
  double hvpl[6];
  double ppl[18];            // position levels, same order
  double hppl[6];
  double apl[6];             // attitude levels
  uint32_t ticks[3];         // scene-model timing values
  int32_t reserved2;
  double stat_sow;           // GPS seconds of week of the scene statistics
} im_integsol;

typedef struct integrity_monitor {
  im_scene_stat *stat;       // owned
  nvxlib_hmm *hmm;           // owned
  int32_t pause;             // written by the INS main step in tight coupling
  int32_t reserved;
  im_integsol sol;
  im_work *work;             // owned
} integrity_monitor;

typedef struct nvxlib_im_ifx {
  integrity_monitor *(*create)(void);
  int (*release)(integrity_monitor *im);
  int (*set_inscfg)(integrity_monitor *im, const inscfg *cfg);
  int (*gnss_pl)(integrity_monitor *im, const navsol *sol);
  int (*output_integsol)(integrity_monitor *im, im_integsol *out);
  int (*output_integsol_fast)(integrity_monitor *im, nvxlib_time t, im_integsol *out);
} nvxlib_im_ifx;

ORBILINK_API const nvxlib_im_ifx *nvxlib_get_im_ifx(void);

ORBILINK_API integrity_monitor *nvxlib_creat_integrity_monitor(void);
ORBILINK_API int nvxlib_release_integrity_monitor(integrity_monitor *im);

// Called by the INS processor.
ORBILINK_API int nvxlib_im_ins_pl_func(integrity_monitor *im, const struct inskf *kf);
ORBILINK_API int nvxlib_im_tc_pl_func(integrity_monitor *im, const struct inskf *kf, const navsol *sol);
ORBILINK_API int nvxlib_im_assemble_result_func(integrity_monitor *im);
ORBILINK_API int nvxlib_im_get_integsol_func(integrity_monitor *im);
ORBILINK_API int nvxlib_im_add_odod_func(integrity_monitor *im, const ins_odod *odo);
// Scene classifier: statistics of a host-facing solution into the scene model. 0, -10 null.
ORBILINK_API int nvxlib_im_sc_gnss_func(integrity_monitor *im, const solinfo *sol);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(im_integsol) == 544, "im_integsol layout");
static_assert(sizeof(nvxlib_im_ifx) == 6 * sizeof(void *), "nvxlib_im_ifx has 6 slots");
#endif
