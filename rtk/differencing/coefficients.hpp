// Frequencies and combination coefficients of one satellite's single differences: narrow/wide
// lane and Melbourne-Wuebbena (combination k 0..4), geometry-free (same frequencies), and
// ionosphere-free (m 0..3). GPS, Galileo and BeiDou use their fixed frequency plans; GLONASS
// its channel's bands 0 and 1 only.
#pragma once

#include "base/records/work_records.h"

namespace orbilink::rtkdiff {

constexpr int kNFreq = 5;
constexpr int kNComb = 5;
constexpr int kNIf = 4;

struct CombCoef {
  double lam[kNFreq] = {};   // wavelength (m), 0 when the system lacks the frequency
  double freq[kNFreq] = {};  // carrier frequency (Hz)
  double ionr[kNFreq] = {};  // (f0 / f)^2
  // Narrow/wide-lane and geometry-free pairs of combination k, ionosphere-free pairs of m.
  int nwi[kNComb] = {}, nwj[kNComb] = {};
  int gfi[kNComb] = {}, gfj[kNComb] = {};
  int ifi[kNIf] = {}, ifj[kNIf] = {};
  double lamnw[kNComb] = {}, mwc[kNComb] = {}, gfc[kNComb] = {}, nwion[kNComb] = {};
  double lamif[kNIf] = {}, ifr[kNIf] = {}, ifc1[kNIf] = {}, ifc2[kNIf] = {};
};

// Fills c for system bit sys (satellite sat and the navigation data for GLONASS channels).
// Returns false for a system outside GPS, GLONASS, Galileo and BeiDou, or a GLONASS satellite
// whose channel is unknown.
bool combination_coefficients(int sys, int sat, const navt *nav, CombCoef *c);

// The coefficients of GPS, Galileo or BeiDou: they depend on the system alone, and are formed
// once (at the first call) and kept for the process. Null for any other system.
const CombCoef *cdma_coefficients(int sys);

}  // namespace orbilink::rtkdiff
