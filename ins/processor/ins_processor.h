// The INS processor: the engine object of the INS/GNSS integration, reached through the
// operation table returned by nvxlib_get_ins_ifx. Inputs (IMU samples, odometer samples, GNSS
// navigation solutions, auxiliary records, RTK-filter EKF states) are checked, recorded and
// queued in the typed cache for the main step. Everything runs on the caller's thread; all
// memory comes from the INS allocator table. Operations return -10 for a null argument (-1 in
// add_odod, add_aux, set_im, process and release), -12 for input rejected by the data check.
#pragma once

#include <stdint.h>

#include "base/records/ekf_state.h"
#include "control/midinfo/midinfo.h"
#include "estimation/vector/vector.h"
#include "ins/align/insalign.h"
#include "ins/cache/datacache.h"
#include "ins/calib/ins_calib.h"
#include "ins/config/nvxcfg.h"
#include "ins/fast/prcfast.h"
#include "ins/filter/inskf.h"
#include "ins/kinestate/kinestate.h"
#include "ins/monitor/ins_monitor.h"
#include "ins/records/calib_out.h"
#include "ins/records/ins_records.h"
#include "ins/records/inssol.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

struct integrity_monitor;

// Step state of the main step; the input flags say what the current pass holds.
typedef struct ins_prc_state {
  int32_t yaw_hold;
  int32_t pos_hold;
  int32_t odo_sf_flag;
  int32_t nhc_fail;
  int32_t has_imu;
  int32_t has_odo;
  int32_t has_navsol;
  int32_t has_aux;
  int32_t has_rtk;     // a popped RTK-filter state this pass
  int32_t block_ins;
  int32_t reserved[6];
  // Holds of the constraint updates.
  double yaw_hold_value;       // rad
  double yaw_hold_var;         // rad^2
  double zaru_ref[9];          // attitude change at the zero-rate reference
  nvxlib_time zaru_time;
  double pos_hold_value[3];    // ECEF, m
  double pos_hold_cov[9];      // ids 6 to 8
  int32_t pos_hold_type;       // GNSS position type at capture
  int32_t pass;                // passes of the current call
  ins_vector *odo_learn;       // forward speed over odometer speed, made while learning
  uint8_t static_entry;
  uint8_t pad[7];
  nvxlib_time nhc_time;        // last NHC feedback
  nvxlib_time odo_update_time; // last odometer update
  double ant_vel_prev[3];      // antenna velocity of the previous IMU sample
  int32_t ant_vel_set;
  int32_t reserved2;
} ins_prc_state;

typedef struct nvxlib_ins_processor {
  ins_imud imu;            // current inputs
  ins_odod odo;
  navsol sol;
  ins_aux aux;
  navsol sol_kind1;        // last solution of validity 1
  navsol sol_kind2;        // last solution of validity 2
  ins_alignmemory memory;
  inssol solbuf;
  ins_vector *imu_window;  // ins_imud, FIFO of 100
  nvxlib_rq_ekf_state *rq;     // RTK-filter states, made on first input
  nvxlib_ekf_state *popped;    // made on first pop
  nvxlib_ekf_state *exported;  // made on first export
  nvxlib_ekf_state *tsync;
  ins_vector *tsync_window;    // nvxlib_ekf_state, at most 6
  ins_datacache *cache;
  insalign *align;
  inskf *kf;
  ins_kinestate *ks;
  ins_datacheck *check;
  ins_monitor *monitor;
  ins_prcfast *fast;
  ins_calib *calib;
  ins_posrobust *posrobust;
  ins_scalib *scalib;
  struct integrity_monitor *im;  // borrowed
  int32_t tc_mode;
  int32_t reserved;
  nvxlib_rtkmsg *rtkmsg;         // borrowed
  ins_vector *midinfo;           // 40-byte packets, FIFO of 10
  uint8_t *midbuf;               // 40-byte packing buffer
  ins_prc_state *state;
} nvxlib_ins_processor;

typedef struct nvxlib_ins_ifx {
  void *(*create)(void);
  int (*release)(void *h);
  int (*add_imud)(void *h, const ins_imud *imu);
  int (*add_navsol)(void *h, const navsol *sol);
  int (*add_odod)(void *h, const ins_odod *odo);
  int (*process)(void *h, void *peer);
  int (*set_inscfg)(void *h, const inscfg *cfg);
  int (*get_inssol)(void *h, const nvxlib_time *t, const double *lever, inssol *sol);
  int (*get_inssol_ex)(void *h, const nvxlib_time *t, const double *lever, inssol *sol);
  int (*input_ekfstate)(void *h, const nvxlib_ekf_state *s);
  nvxlib_ekf_state *(*get_ekfstate)(void *h, const nvxlib_ekf_state *ref);
  int (*set_rtkmsg)(void *h, nvxlib_rtkmsg *cell);
  int (*set_im)(void *h, struct integrity_monitor *im, int mode);
  int (*add_gnssstat)(void *h, const void *stat);
  int (*getmidinfo)(void *h, uint8_t *buff, int len);
  int (*get_calib)(void *h, void *out);
  int (*get_scalib)(void *h, void *out);
  int (*add_aux)(void *h, const ins_aux *aux);
  int (*set_alignmemory)(void *h, const ins_alignmemory *mem);
  int (*get_alignmemory)(void *h, ins_alignmemory *mem);
} nvxlib_ins_ifx;

ORBILINK_API const nvxlib_ins_ifx *nvxlib_get_ins_ifx(void);

ORBILINK_API void *nvxlib_create_ins_processor(void);
ORBILINK_API int nvxlib_release_ins_processor(void *h);
ORBILINK_API int nvxlib_ins_processor_reboot(nvxlib_ins_processor *p);
ORBILINK_API int nvxlib_ins_add_imud(void *h, const ins_imud *imu);
ORBILINK_API int nvxlib_ins_add_navsol(void *h, const navsol *sol);
ORBILINK_API int nvxlib_ins_add_odod(void *h, const ins_odod *odo);
ORBILINK_API int nvxlib_ins_add_aux(void *h, const ins_aux *aux);
ORBILINK_API int nvxlib_set_inscfg(void *h, const inscfg *cfg);
ORBILINK_API int nvxlib_ins_input_ekfstate(void *h, const nvxlib_ekf_state *s);
ORBILINK_API nvxlib_ekf_state *nvxlib_ins_get_ekfstate(void *h, const nvxlib_ekf_state *ref);
ORBILINK_API int nvxlib_ins_set_rtkmsg(void *h, nvxlib_rtkmsg *cell);
ORBILINK_API int nvxlib_ins_getmidinfo(void *h, uint8_t *buff, int len);
ORBILINK_API int nvxlib_ins_set_alignmemory(void *h, const ins_alignmemory *mem);
ORBILINK_API int nvxlib_ins_set_im(void *h, struct integrity_monitor *im, int mode);
ORBILINK_API int nvxlib_ins_add_gnssstat(void *h, const void *stat);

// Main step: 1 nothing to do in the first pass, 2 a pass processed an IMU sample, 3 otherwise.
// The peer (or null) is rebooted together with this processor on a FATAL line.
ORBILINK_API int nvxlib_ins_processor_prc(nvxlib_ins_processor *p, nvxlib_ins_processor *peer);
// Runs the main step until there is nothing left (at most 5 calls, or 5 pairs with a peer).
ORBILINK_API int nvxlib_ins_process(void *h, void *peer);
// +1 moving forward, -1 backward, 0 at 0.1 m/s horizontal speed or less.
ORBILINK_API int detect_advance(const insecef *mech);
// Standard deviation factor of the lateral NHC noise at a yaw rate in deg/s.
ORBILINK_API double nvxlib_ins_nhc_factor(double rate_deg);

// Solutions (time must be null; lever in output axes or null).
ORBILINK_API int nvxlib_get_inssol(void *h, const nvxlib_time *t, const double *lever, inssol *sol);
ORBILINK_API int nvxlib_get_inssol_ex(void *h, const nvxlib_time *t, const double *lever, inssol *sol);
ORBILINK_API int nvxlib_ins_get_alignmemory(void *h, ins_alignmemory *mem);
ORBILINK_API int nvxlib_is_valid_inssol(int ins_stat);
// Calibration reports: 0, or -1 when the calibration is absent, not enabled or has no result.
ORBILINK_API int nvxlib_ins_get_calib(void *h, ins_calib_out *out);
ORBILINK_API int nvxlib_ins_get_scalib(void *h, ins_scalib_out *out);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(nvxlib_ins_ifx) == 20 * sizeof(void *), "nvxlib_ins_ifx has 20 slots");
#endif
