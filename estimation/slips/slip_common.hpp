// Lookups shared by the slip detectors.
#pragma once

#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/records/ssat.h"
#include "base/records/ssat_list.h"

namespace orbilink::slips {

// Status entry of a satellite, null when the list has none (out-of-range numbers are logged
// by idxssat under the label).
inline ssat *status_of(Ssatlist *list, int sat, const char *label) {
  const int i = idxssat(list, sat, label);
  return i < 0 ? nullptr : getssat(list, i, label);
}

// Signal slot of band k in an observation, -1 when absent.
inline int band_slot(const obsd &o, int k) {
  if (k < 0 || k > 4) return -1;
  const int s = o.bandidx[k];
  return s >= 0 && s < NVX_OBS_NSLOT ? s : -1;
}
inline bool valid_phase(const obsd &o, int k) {
  const int s = band_slot(o, k);
  return s >= 0 && isvalidphase(o.L[s]);
}
inline double phase_of(const obsd &o, int k) {
  const int s = band_slot(o, k);
  return s < 0 ? 0.0 : o.L[s];
}

inline bool later(nvxlib_time a, nvxlib_time b) { return timediff(a, b) > 0.0; }

}  // namespace orbilink::slips
