// Corrected code observations of one epoch: one code signal per satellite with broadcast group
// delays and code biases applied, unusable satellites rejected, weak signals thinned and the list
// capped at 20 by a signal-strength score; with the atmospheric correction selectors and the code
// measurement variance shared by the code positioning modes.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/time/time.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_MIXPSEU_MAX 71  // entries of one list
#define NVX_SPP_MAXSAT 20   // satellites one estimate takes

// One corrected code observation.
typedef struct MixPseuSat {
  int32_t sat;       // satellite number 1..174
  double P;          // corrected pseudorange (m)
  uint8_t type;      // 7..11 code on band 0..4; 18..20 ionosphere-free code of pair 0..2
  double var_bias;   // code-bias variance (0.09 m^2)
  double var_eph;    // ephemeris variance (m^2), rescaled over the list
  double var_fix;    // fixed term (0.01 m^2)
  double var_add;    // further term (0)
  double rs[3];      // satellite position, ECEF (m)
  double dts[2];     // satellite clock (s) and drift (s/s)
  uint8_t svh;       // health byte of the epoch
  uint8_t snr;       // dB-Hz of the chosen signal
  uint8_t snr2;      // dB-Hz of the second signal of a combination
} MixPseuSat;

typedef struct MixPseuObs {
  int32_t n;
  int32_t nmax;
  nvxlib_time time;
  MixPseuSat data[NVX_MIXPSEU_MAX];
} MixPseuObs;

// Slant ionospheric delay on the satellite's first frequency (m) and variance by mode: 1
// broadcast, 2 SBAS, other none (variance 25 m^2 for mode 0). Returns 1.
ORBILINK_API int ionocorr(nvxlib_time time, const navt *nav, int sat, const double *pos, const double *azel,
                          int ionomode, double *ion, double *var);
// Slant tropospheric delay (m) and variance by mode: 1, 3, 4 Saastamoinen, 2 SBAS, other none
// (variance 9 m^2 for mode 0). Returns 1.
ORBILINK_API int tropcorr(nvxlib_time time, const navt *nav, const double *pos, const double *azel,
                          int tropmode, double *trp, double *var);
// Code measurement variance (m^2) of an observation type of a system at elevation el.
ORBILINK_API double varerr_code(const prcopt *opt, int type, int sys, double el);
// Single-frequency pseudorange with code bias and group delay applied; 0 for a type without a
// code frequency. *var = 0.09.
ORBILINK_API double prange_sf(int sys, int sat, int type, uint8_t code, const navt *nav, double P, double *var);
// Ionosphere-free code combination; 0 for GLONASS or a type without a pair. *var = 0.09.
ORBILINK_API double prange_if(int sys, int sat, int type, double P1, double P2, uint8_t code1, uint8_t code2,
                              const navt *nav, double *var);
// Fills the list from the observations; rs 6 and dts 2 per observation, var and svh 1 (svh read
// as a signed byte: negative = no ephemeris). mask (174 bytes) is read when usemask is set.
// 1, or 0 (list untouched) when there are no observations.
ORBILINK_API int extractmixpseuobs(const obsd *obs, int n, const prcopt *opt, const double *rs, const double *dts,
                                   const double *var, const uint8_t *svh, const navt *nav, MixPseuObs *list,
                                   int usemask, const uint8_t *mask);

ORBILINK_C_END
