// Carrier frequency tables of the engine's frequency indices (MHz) and the constexpr arithmetic
// built on them. Frequencies from IS-GPS-200 / IS-GPS-705 (L1 1575.42, L2 1227.6, L5 1176.45),
// the Galileo OS SIS ICD (E5b 1207.14, E5 1191.795, E6 1278.75), the BeiDou SIS ICDs (B1I
// 1561.098, B2I/B2b 1207.14, B3I 1268.52, B1C 1575.42, B2a 1176.45) and the GLONASS ICD (G1
// 1602 + k 0.5625, G2 1246 + k 0.4375, G3 1202.025 MHz).
#pragma once

#include <stddef.h>

#include "base/models/wavelengths.h"
#include "base/records/satellite.h"

namespace orbilink::freq {

constexpr double kClight = 299792458.0;  // m/s

// Frequency index tables of satwavelen_ex.
constexpr double kGpsMhz[6] = {1575.42, 1227.6, 1176.45, 1278.75, 1207.14, 1191.795};
constexpr double kBdsMhz[7] = {1561.098, 1207.14, 1268.52, 1575.42, 1176.45, 1191.795, 1207.14};
constexpr double kGalMhz[5] = {1575.42, 1207.14, 1176.45, 1191.795, 1278.75};
// Frequency index tables of the ionosphere-free coefficients (BeiDou uses kBdsMhz).
constexpr double kGpsIfMhz[3] = {1575.42, 1227.6, 1176.45};
constexpr double kGalIfMhz[4] = {1575.42, 1207.14, 1176.45, 1191.795};

// GLONASS: base and channel step of indices 0..2 (Hz).
constexpr double kGloBaseHz[3] = {1602.0e6, 1246.0e6, 1202.025e6};
constexpr double kGloStepHz[3] = {562500.0, 437500.0, 0.0};

constexpr double wavelength(double mhz) { return kClight / (mhz * 1e6); }
inline double glo_freq_hz(int i, int channel) {
  return kGloBaseHz[i] + kGloStepHz[i] * static_cast<double>(channel);
}

// Ionosphere-free coefficients of a pair of frequencies (any unit).
constexpr double if_alpha(double fa, double fb) { return fa * fa / (fa * fa - fb * fb); }
constexpr double if_beta(double fa, double fb) { return -fb * fb / (fa * fa - fb * fb); }
// Noise amplification of the ionosphere-free combination: alpha^2 + beta^2.
constexpr double if_amplification(double fa, double fb) {
  return if_alpha(fa, fb) * if_alpha(fa, fb) + if_beta(fa, fb) * if_beta(fa, fb);
}

struct IfPair {
  int a, b;
};

// Pairs of IF_CDMA_P / IF_CDMA_N by pair index, as frequency indices of the IF tables.
constexpr IfPair kGpsIfPairs[] = {{0, 1}, {0, 2}, {1, 2}};
constexpr IfPair kBdsIfPairs[] = {{0, 1}, {0, 2}, {2, 1}, {2, 3}, {0, 4}};
constexpr IfPair kGalIfPairs[] = {{0, 1}, {0, 2}, {2, 1}, {0, 3}};
constexpr int kNGpsIfPairs = 3, kNBdsIfPairs = 5, kNGalIfPairs = 4;

// An ionospheric delay on GPS L1 (m) moved to the first band of the satellite's system
// (GLONASS from its channel); unchanged for an unknown satellite or band.
inline double l1_delay_on_first_band(double ion, int sat, const navt *nav) {
  constexpr double kInvLamL1 = 5.2550354685707275;  // 1 / lambda(L1), 1/m
  const int sys = satsys(sat, nullptr);
  if (sys == NVX_SYS_NONE) return ion;
  const double lam = sys == NVX_SYS_GLO ? satwavelen_ex(sat, 0, nav) : lam_CDMA(sys, 0);
  if (lam > 0.0) ion *= (lam * kInvLamL1) * (lam * kInvLamL1);
  return ion;
}

}  // namespace orbilink::freq
