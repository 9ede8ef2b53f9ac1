// The engine's combined configuration `nvxcfg`: a general part, the GNSS part `gnsscfg` and the
// INS part `inscfg`, with its ini text form (sections "nvxlib", "nvxlib_gnss", "nvxlib_ins" between
// the marker lines). Every field is named as its key. The INS fields carry user units and axes
// while `cfg_type` is 1 (north-east-down) or 2 (east-north-up); nvxlib_inscfg_convert turns them
// into internal units and axes (`cfg_type` 0).
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVXLIB_CFG_TEXT 4096     // bytes of a text field
#define NVXLIB_CFG_IMU_NAME 64   // bytes of `imu_name`

typedef struct gnsscfg {
  int32_t gmode, posor;
  double eps, zupt_th, zupt_win;
  int32_t sys;
  double interval;
  double pstd[3], pstdv[3], pstdobs[4], pposref[3];
  int32_t gnss_freq;
  char file_output[NVXLIB_CFG_TEXT], file_navsol[NVXLIB_CFG_TEXT], file_novatel[NVXLIB_CFG_TEXT],
      file_rtklog[NVXLIB_CFG_TEXT];
  int32_t pnfrq_sys[4];
  int32_t psig_gps, psig_bds, psig_glo, psig_gal, nofixamb, posmode;
  double maxtdiff, elmin;
  int16_t nspp, nrtd, ntdf, nfilter, nfast, nfaster, nobsgen, nsys, nfreq, isfixmalloc, fixseparate,
      nsppsol, nrtdsol;
} gnsscfg;

typedef struct inscfg {
  int32_t cfg_type, ins_mode, carrier, b_2ant_available, navsol_gnss_freq, imu_freq;
  char dir_output[NVXLIB_CFG_TEXT];
  int32_t log_level[2];  // standard output, file
  // Estimation switches, one per axis.
  int32_t est_lever_imu2gnss[3], est_lever_imu2car[3], est_install_imu2car[3], est_install_gnss2car[3],
      est_gyo_bias[3], est_acc_bias[3], est_gyo_sf[3], est_acc_sf[3];
  int32_t est_odo_sf;
  // Non-holonomic constraint.
  int32_t method_nhc;
  float method_nhc_std[2];
  int32_t method_nhc_freq, method_nhc_sage, method_nhc_sage_len;
  float method_nhc_sage_minstd[2], method_nhc_sage_maxstd[2], method_nhc_sage_limitstd[2];
  // Zero angle, zero rate and zero velocity updates, delayed feedback.
  int32_t method_zau;
  float method_zau_std;
  int32_t method_zau_freq, method_zaru, method_zaru_freq;
  float method_zaru_std[3];
  int32_t method_zvu, method_zvu_freq;
  float method_zvu_std;
  int32_t method_fbt;
  // Alignment switches (method_align_velyaw2 has no key: only callers filling the record set it).
  int32_t method_align_2ant, method_align_velyaw;
  float method_align_velyaw_min;
  int32_t method_align_velaid, method_align_magyaw, method_align_velyaw2, method_align_memory;
  // Lever arms (m) and installation angles, each with its standard deviation.
  double lever_imu2gnss[3];
  float lever_imu2gnss_std[3];
  double lever_imu2car[3];
  float lever_imu2car_std[3];
  double lever_gnss2car[3];
  float lever_gnss2car_std[3];
  double install_imu2car[3];
  float install_imu2car_std[3];
  double install_gnss2car[3];
  float install_gnss2car_std[3];
  double install_imu[3];
  float install_imu_std[3];
  char imu_name[NVXLIB_CFG_IMU_NAME];
  // Sensor axis map: +-1..3 picks the input axis (and its sign) of each output axis, 0 none.
  int32_t gyo_shift[3], acc_shift[3];
  // Sensor error model.
  float gyo_bias[3], acc_bias[3], gyo_bias_std[3], acc_bias_std[3], gyo_repeat[3], acc_repeat[3],
      gyo_stability[3], acc_stability[3], gyo_cortime[3], acc_cortime[3], prw[3], gyo_arw[3], acc_vrw[3],
      gyo_sf[3], gyo_sf_std[3], acc_sf[3], acc_sf_std[3], gyo_gbias[3], gyo_orthogonal[3];
  float acc_orthogonal[6];
  // Two triples without keys: acceleration (ug) and angle (deg) figures.
  float acc_aux[3], ang_aux[3];
  // Odometer, one element per channel.
  float odo_std[4], odo_sf[4], odo_sf_std[4];
  int32_t calib_mode;
} inscfg;

typedef struct nvxcfg {
  int32_t gimode, measmode, diffmode, combmode;
  char file_input_obs_rover[NVXLIB_CFG_TEXT], file_input_obs_base[NVXLIB_CFG_TEXT],
      file_input_nav1[NVXLIB_CFG_TEXT], file_input_nav2[NVXLIB_CFG_TEXT], file_input_nav3[NVXLIB_CFG_TEXT],
      file_input_nav4[NVXLIB_CFG_TEXT], file_input_ins[NVXLIB_CFG_TEXT], file_input_pos[NVXLIB_CFG_TEXT];
  int32_t file_input_type[6];
  int32_t decode_ins_type, decode_pos_type, selfoutput;
  double start_time[2], end_time[2];  // GPS week, seconds of week; week 0: no limit
  char dir_output[NVXLIB_CFG_TEXT];
  int32_t use_odo, integrity_monitor;
  gnsscfg gnss;
  inscfg ins;
} nvxcfg;

#ifdef __cplusplus
static_assert(sizeof(gnsscfg) == 16632, "gnsscfg layout");
static_assert(sizeof(inscfg) == 5008, "inscfg layout");
static_assert(sizeof(nvxcfg) == 36960 + 16632 + 5008, "nvxcfg layout");
#endif

// Reads the marked block of the file into the record: 0 (whatever keys it held), -1 (record
// untouched) when the file cannot be loaded or a text value does not fit its field.
ORBILINK_API int nvxlib_nvxcfg_parse(nvxcfg *cfg, const char *path);
// Write the record, its GNSS part or its INS part as text into buf (capacity size bytes, never
// passed); markers nonzero adds the marker lines. The result is the length of the complete text,
// so a result of size or more means it did not fit. A section is written in the wide form when
// it is given 20480 bytes or more, else in the compact form.
ORBILINK_API int nvxlib_nvxcfg_dump(const nvxcfg *cfg, int size, char *buf, int markers);
ORBILINK_API int nvxlib_gnsscfg_dump(const gnsscfg *cfg, int size, char *buf, int markers);
ORBILINK_API int nvxlib_inscfg_dump(const inscfg *cfg, int size, char *buf, int markers);

ORBILINK_C_END
