// Status keeping of the INS processor: the GNSS position type the INS follows, the INS status
// word, the odometer status, tight coupling with the RTK filter, GNSS-outage bookkeeping, the
// quality values handed out with the exported EKF state and plausibility checks of the filter's
// IMU biases and velocity. Messages go to log channel 0.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

struct nvxlib_ins_processor;

typedef struct ins_monitor_work {
  nvxlib_time gnss_time;   // last GNSS position type
  nvxlib_time rtk_time;    // last RTK state
  nvxlib_time odo_time;    // last odometer sample
  struct nvxlib_ins_processor *prc;  // borrowed
  int32_t last_postype;
  int32_t outage_phase;    // 1 in an outage, 2 after
  nvxlib_time bias_check_time;
  nvxlib_time vel_check_time;
  int32_t aligned_prev;
  int32_t first_pass_done;
} ins_monitor_work;

typedef struct ins_monitor {
  int32_t postype;
  int32_t reserved0;
  nvxlib_time postype_time;
  nvxlib_time change_time;
  int32_t ins_stat;
  int32_t odo_stat;
  int32_t odo_plausible;
  int32_t odo_disagree;
  int32_t gnss_block;
  int32_t pos_mode;
  int32_t tc_flag;
  int32_t abnormal;
  int32_t pos_used;
  int32_t msg2;
  nvxlib_time tc_time;
  nvxlib_time align_time;
  int32_t outage_count;
  int32_t since_outage;
  int32_t recovery;
  int32_t reserved1;
  nvxlib_time recovery_time;
  int32_t fixed_count;
  int32_t fixed_used;
  int32_t grade[2];
  int32_t export_ns[2];
  float export_f;
  float export_q[5];
  int32_t block_ins;
  float age;               // age of corrections of the last navigation solution, s
  nvxlib_time asked_time;
  ins_monitor_work *work;
} ins_monitor;

ORBILINK_API ins_monitor *nvxlib_create_ins_monitor(struct nvxlib_ins_processor *prc);
ORBILINK_API int nvxlib_release_ins_monitor(ins_monitor *m);
ORBILINK_API int nvxlib_ins_monitor_reset(ins_monitor *m);
ORBILINK_API int nvxlib_ins_monitor_prc(ins_monitor *m);
ORBILINK_API int nvxlib_ins_monitor_prc_post(ins_monitor *m);
ORBILINK_API int nvxlib_ins_monitor_set_gnss_postype(ins_monitor *m, int status, nvxlib_time t, double min_interval);
ORBILINK_API int nvxlib_ins_monitor_sendmsg_int(ins_monitor *m, int kind, int value);
ORBILINK_API int nvxlib_ins_monitor_sendmsg(ins_monitor *m, int kind, const void *values);

ORBILINK_C_END
