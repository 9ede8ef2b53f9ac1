// Atmospheric terms, the code variance and design rows shared by the residual builders of single
// point positioning.
#pragma once

#include "base/models/atmosphere.h"
#include "base/models/atmosphere.hpp"
#include "base/models/combinations.h"
#include "base/models/wavelengths.h"
#include "base/records/satellite.h"
#include "base/records/prcopt.h"
#include "base/records/work_records.h"

namespace orbilink::spp {

constexpr double kClight = 299792458.0;
constexpr double kInvLamL1 = 5.2550354685707275;  // 1 / lambda(L1), 1/m

// Wavelength of frequency index f of the satellite's system (GLONASS from its channel).
inline double syslam(int sys, int sat, int f, const navt *nav) {
  if (sys == NVX_SYS_GLO) return f < 2 ? satwavelen_ex(sat, f, nav) : 0.0;
  return lam_CDMA(sys, f);
}

// A broadcast L1 delay i1 moved to the system's first frequency.
inline double on_first_band(double i1, const navt *nav, int sys, int sat) {
  const double lam0 = syslam(sys, sat, 0, nav);
  return lam0 > 0.0 ? i1 * (lam0 * kInvLamL1) * (lam0 * kInvLamL1) : i1;
}

// The broadcast ionosphere's terms of an epoch at time t (the built-in coefficients without
// navigation data).
inline atmo::IonEpoch ion_epoch_of(nvxlib_time t, const navt *nav) {
  return atmo::ion_epoch(t, nav ? nav->ion_gps : nullptr);
}

// Broadcast L1 delay moved to the system's first frequency, from the epoch's terms.
inline double klobuchar_first(const atmo::IonEpoch &ie, const navt *nav, int sys, int sat, const double *pos,
                              const double *azel, double *l1) {
  const double i1 = atmo::ionmodel_at(ie, pos, azel);
  if (l1) *l1 = i1;
  return on_first_band(i1, nav, sys, sat);
}

// Broadcast L1 delay moved to the system's first frequency.
inline double klobuchar_first(nvxlib_time t, const navt *nav, int sys, int sat, const double *pos,
                              const double *azel, double *l1) {
  return klobuchar_first(ion_epoch_of(t, nav), nav, sys, sat, pos, azel, l1);
}

// Broadcast delay on the band of a pure code type (7..13) and its variance, from the epoch's
// terms; the L1 delay it came from to *l1 (may be null).
inline double klobuchar_type(const atmo::IonEpoch &ie, const navt *nav, int sys, int sat, int type,
                             const double *pos, const double *azel, double *var, double *l1_out = nullptr) {
  double l1 = 0;
  double ion = klobuchar_first(ie, nav, sys, sat, pos, azel, &l1);
  if (l1_out) *l1_out = l1;
  const int f = getf_bypureobstype(type) - 5;
  if (f > 0) {
    const double lam0 = syslam(sys, sat, 0, nav), lamf = syslam(sys, sat, f, nav);
    if (lamf > 0.0 && lam0 > 0.0) ion *= (lamf / lam0) * (lamf / lam0);
  }
  *var = fabs(ion) < 1e-12 ? 25.0 : (0.5 * l1) * (0.5 * l1);
  return ion;
}

// klobuchar_type at time t.
inline double klobuchar_type(nvxlib_time t, const navt *nav, int sys, int sat, int type, const double *pos,
                             const double *azel, double *var, double *l1_out = nullptr) {
  return klobuchar_type(ion_epoch_of(t, nav), nav, sys, sat, type, pos, azel, var, l1_out);
}

// Troposphere variance (0.3 / (sin el + 0.1))^2 from sin(el).
inline double trop_var_sin(double sin_el) {
  const double s = 0.3 / (sin_el + 0.1);
  return s * s;
}

// varerr_code with sin(el) given.
double varerr_code_sin(const prcopt *opt, int type, int sys, double sin_el);

// Clock column of a system; -1 for a system without one.
inline int clock_column(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 3;
    case NVX_SYS_GLO: return 4;
    case NVX_SYS_CMP: return 5;
    case NVX_SYS_GAL: return 6;
    default: return -1;
  }
}

// One design row of 7: minus the line of sight, 1 in the system's column; marks the states used.
inline void design_row(double *h, const double *e, int col, uint8_t *used) {
  for (int k = 0; k < 7; ++k) h[k] = 0.0;
  for (int k = 0; k < 3; ++k) h[k] = -e[k];
  h[col] = 1.0;
  used[0] = used[1] = used[2] = 1;
  used[col] = 1;
}

}  // namespace orbilink::spp
