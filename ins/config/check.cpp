// The configuration check run before the INS processor takes a record.
#include "base/platform/logger.h"
#include "ins/config/inscfg.h"

namespace {

constexpr const char *kCheck = "nvxlib_inscfg_check";
constexpr const char *kRange = "check_validrange_int";

// Defaults of the two keyless triples, in user units (ug, deg) and converted.
constexpr float kAccAux = 3000.0f, kAngAux = 0.1f;
constexpr float kAccAuxInternal = kAccAux * 9.80665e-06f, kAngAuxInternal = kAngAux * 0.017453292f;

bool positive(float v) { return v > 0.0f; }  // false for NaN too

// Range rule compared as unsigned, so a negative value is out of range.
bool in_range(const char *name, int32_t v, int32_t lo, int32_t hi) {
  if (static_cast<uint32_t>(v) >= static_cast<uint32_t>(lo) && static_cast<uint32_t>(v) <= static_cast<uint32_t>(hi))
    return true;
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] inscfg->%s = %i, out of range(%i~%i)\r\n", kRange,
                     name, v, lo, hi);
  return false;
}

// Sensor axis maps pick input axis |v| - 1 (0: none), so only -3..3 can be used: a larger
// index would read past the sample's three values, so the record is refused.
bool shift_in_range(const char *name, const int32_t *shift, int &result) {
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    if (shift[i] >= -3 && shift[i] <= 3) continue;
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] inscfg->%s[%i] = %i, out of range(%i~%i)\r\n",
                       kRange, name, i, shift[i], -3, 3);
    result = -1;
    ok = false;
  }
  return ok;
}

void positive_std(const char *name, int axis) {
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] cfg->%s[%i] should be positive number!\r\n",
                     kCheck, name, axis);
}

// Steps 1 to 3: the changes made whether or not the check fails.
void supply_defaults(inscfg *cfg) {
  // A converted record (type 0) stays converted: relabelling it would convert it a second time.
  const bool internal = cfg->cfg_type == 0;
  if (internal)
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN,
                       "WARN[%s] inscfg->cfg_type=%i, taken as an internal configuration\r\n", kCheck, 0);
  if (cfg->carrier == 2 && cfg->method_align_velyaw_min > 0.5f) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO,
                       "INFO[%s] carrier_slow_vehicle mode,align_velyaw_min reset to 0.5m/s\r\n", kCheck);
    cfg->method_align_velyaw_min = 0.5f;
  }
  for (int i = 0; i < 3; ++i) {
    if (cfg->acc_aux[i] == 0.0f) cfg->acc_aux[i] = internal ? kAccAuxInternal : kAccAux;
    if (cfg->ang_aux[i] == 0.0f) cfg->ang_aux[i] = internal ? kAngAuxInternal : kAngAux;
  }
}

int check_ranges(const inscfg *cfg, int result) {
  static constexpr const char *kAccSf[3] = {"est_acc_sf[0]", "est_acc_sf[1]", "est_acc_sf[2]"};
  static constexpr const char *kGyoSf[3] = {"est_gyo_sf[0]", "est_gyo_sf[1]", "est_gyo_sf[2]"};
  if (!in_range("cfg_type", cfg->cfg_type, 0, 2)) result = -1;
  if (!in_range("carrier", cfg->carrier, 0, 8)) result = -2;
  if (!in_range("b_2ant_valiable", cfg->b_2ant_available, 0, 1)) result = -1;
  if (!in_range("method_zaru", cfg->method_zaru, 0, 1)) result = -1;
  for (int i = 0; i < 3; ++i)
    if (!in_range(kAccSf[i], cfg->est_acc_sf[i], 0, 1)) result = -1;
  for (int i = 0; i < 3; ++i)
    if (!in_range(kGyoSf[i], cfg->est_gyo_sf[i], 0, 1)) result = -1;
  shift_in_range("gyo_shift", cfg->gyo_shift, result);
  shift_in_range("acc_shift", cfg->acc_shift, result);
  return result;
}

// Step 6: every estimated quantity needs a positive prior standard deviation.
int check_axis(const inscfg *cfg, int i, int result) {
  if (cfg->est_acc_sf[i] && !positive(cfg->acc_sf_std[i])) {
    positive_std("acc_sf_std", i);
    result = -1;
  }
  if (cfg->est_gyo_sf[i] && !positive(cfg->gyo_sf_std[i])) positive_std("gyo_sf_std", i);
  if (cfg->est_gyo_bias[i] && !positive(cfg->gyo_bias_std[i]) && !positive(cfg->gyo_repeat[i])) {
    positive_std("gyo_bias_std", i);
    result = -1;
  }
  if (cfg->est_lever_imu2gnss[i] && !positive(cfg->lever_imu2gnss_std[i])) positive_std("lever_imu2gnss_std", i);
  if (cfg->est_install_imu2car[i] && !positive(cfg->install_imu2car_std[i])) positive_std("install_imu2car_std", i);
  return result;
}

}  // namespace

extern "C" int32_t nvxlib_inscfg_check(inscfg *cfg) {
  if (cfg == nullptr) return -1;
  supply_defaults(cfg);
  int result = check_ranges(cfg, 0);
  if (cfg->method_zaru != 0 && cfg->method_zau != 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR,
                       "ERROR[%s] cfg->method_zaru and cfg->mthod_zau shoud not work together\r\n", kCheck);
    result = -1;
  }
  for (int i = 0; i < 3; ++i) result = check_axis(cfg, i, result);
  return result;
}
