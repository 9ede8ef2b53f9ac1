// Internal helpers of the orbit polynomials shared by the fitting and the epoch path.
#pragma once

#include <atomic>

#include "base/records/satellite.h"
#include "orbit/fit/satiptinfo.h"

namespace orbilink::orbit {

// Fit window of the system (s): BeiDou 4200, GLONASS 2400, all others 7800.
constexpr double fit_window(int sys) {
  return sys == NVX_SYS_CMP ? 4200.0 : sys == NVX_SYS_GLO ? 2400.0 : 7800.0;
}
// Polynomial argument: (t - first sample) / 3000 s.
constexpr double kTauScale = 0.0003333333333333333;

// Acquire/release access to the hand-over bytes.
inline uint8_t load_flag(const uint8_t &f) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(f)).load(std::memory_order_acquire);
}
inline void store_flag(uint8_t &f, uint8_t v) {
  std::atomic_ref<uint8_t>(f).store(v, std::memory_order_release);
}

// True when t lies within the record's sample span (ends included).
bool span_contains(const SatIptInfo &info, nvxlib_time t);

// Position at t from the coefficients (no span test).
void eval_poly(const SatIptInfo &info, nvxlib_time t, double *rs);

// Whole GPS seconds of week of a time.
int whole_sow(nvxlib_time t);

// GLONASS ephemeris of the satellite with the smallest |toe - t| <= 2400 s (the later entry
// on equal distance), or null.
const geph *select_geph(nvxlib_time t, int sat, const navt *nav);

// The ephemeris selfiteph chooses, searched over the store entries idx[0 .. count) only: the
// same as selfiteph when idx lists, in store order, every entry of the satellite.
const eph *select_eph_entries(const eph *list, const int16_t *idx, int count, nvxlib_time t, int sat);

}  // namespace orbilink::orbit
