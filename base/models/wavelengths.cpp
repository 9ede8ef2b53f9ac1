// Carrier wavelengths and frequencies, ionosphere-free coefficients and GLONASS IFB terms.
#include "base/models/wavelengths.h"

#include "base/models/wavelengths.hpp"
#include "base/records/convert.h"
#include "base/records/satellite.h"

using namespace orbilink::freq;

namespace {

// Turns frequency tables into wavelengths and ionosphere-free coefficients, and evaluates GLONASS
// inter-frequency bias terms. CDMA lookups go through lam_of or if_system, while GLONASS ones
// first need the satellite's channel number from the ephemeris store. The bias functions are thin
// wrappers that reduce their distances to one factor and hand it to ifb_map or ifb_list, which
// differ in how they locate the estimated state. Nothing here keeps state between calls, and a
// failed lookup yields 0, so callers must test a wavelength before dividing by it.
constexpr int kSysGps = 1, kSysGlo = 4, kSysGal = 8, kSysCmp = 32;

// N is deduced from the table, so the bounds check follows when a table grows or shrinks.
template <size_t N>
double lam_of(const double (&mhz)[N], int i) {
  return i >= 0 && i < static_cast<int>(N) ? wavelength(mhz[i]) : 0.0;
}

// First GLONASS ephemeris of the satellite in the store, or null.
const geph *find_geph(int sat, const navt *nav) {
  // The first match is taken whatever its time; getfreq_glo reads only the channel number from it.
  if (!nav || !nav->geph) return nullptr;
  for (int i = 0; i < nav->ng; i++) {
    if (nav->geph[i].sat == sat) return &nav->geph[i];
  }
  return nullptr;
}

// Frequency table and pair table of a CDMA system's ionosphere-free coefficients.
struct IfSystem {
  const double *mhz;
  const IfPair *pairs;
  int npairs;
};

// Fills *out only when it returns true; callers must test the result before reading it.
bool if_system(int sys, IfSystem *out) {
  switch (sys) {
    case kSysGps: *out = {kGpsIfMhz, kGpsIfPairs, kNGpsIfPairs}; return true;
    case kSysCmp: *out = {kBdsMhz, kBdsIfPairs, kNBdsIfPairs}; return true;
    case kSysGal: *out = {kGalIfMhz, kGalIfPairs, kNGalIfPairs}; return true;
    default: return false;
  }
}

// The map turns a parameter number into an index of x, a negative entry meaning not estimated.
// Only the lower bound of idbase is checked, so the caller must keep it inside the map.
double state_at(const int16_t *map, const double *x, int idbase) {
  if (!map || !x || idbase < 0) return 0.0;
  const int k = map[idbase];
  return k >= 0 ? x[k] : 0.0;
}

// State of the first IFB parameter of a list (0 when there is none).
double ifb_state(const double *x, const nvx_param_item *items, int count, bool *found) {
  *found = false;
  if (!x || !items) return 0.0;
  if (count > NVX_MAXPARAM) count = NVX_MAXPARAM;
  for (int k = 0; k < count; k++) {
    if (items[k].kind == NVX_IFB_PARAM_KIND) {
      *found = true;
      // The position in the list is also the index into x, so list and state vector must share one
      // order.
      return x[k];
    }
  }
  return 0.0;
}

// Mode 2 applies the given coefficient, mode 1 the estimated state, and other modes give no
// correction. Mode 2 therefore works without x or a list.
double ifb_list(uint8_t mode, double coef, const double *x, const nvx_param_item *items, int count,
                double d) {
  if (mode == 2) return coef * d;
  if (mode != 1) return 0.0;
  bool found;
  const double s = ifb_state(x, items, count, &found);
  return found ? s * d : 0.0;
}

// Same modes as ifb_list, but the state is found through the index map, and only the first element
// of coef is used.
double ifb_map(uint8_t mode, const double *coef, const int16_t *map, const double *x, int idbase, double d) {
  if (mode == 2) return coef ? coef[0] * d : 0.0;
  if (mode == 1) return state_at(map, x, idbase) * d;
  return 0.0;
}

}  // namespace

extern "C" {

// Source of the frequencies: IS-GPS-200/705, Galileo OS SIS ICD, BeiDou SIS ICDs.
const double nvxlib_lam_carr[NVX_NLAMCARR] = {
    wavelength(kGpsMhz[0]), wavelength(kGpsMhz[1]), wavelength(kGpsMhz[2]),
    wavelength(kGpsMhz[3]), wavelength(kGpsMhz[4]), wavelength(kGpsMhz[5])};
double getfreq_glo(int sat, int freq, const navt *nav) {
  if (freq < 0 || freq > 2) return 0.0;
  const geph *g = find_geph(sat, nav);
  return g ? glo_freq_hz(freq, g->fcn) : 0.0;
}

// Chooses by satellite number range: 40 to 66 need an ephemeris, 111 to 174 use the BeiDou table,
// and the rest fall to the GPS table. BeiDou stops at index 2, so index 3 gives 0 here while
// satwavelen_ex gives the 1575.42 MHz wavelength, about 0.190 m.
double satwavelen(int sat, int freq, const navt *nav) {
  if (sat >= 40 && sat <= 66) {
    const double f = getfreq_glo(sat, freq, nav);
    return f > 0.0 ? NVX_CLIGHT / f : 0.0;
  }
  if (sat >= 111 && sat <= 174) return freq >= 0 && freq < 3 ? lam_of(kBdsMhz, freq) : 0.0;
  return freq >= 0 && freq < NVX_NLAMCARR ? nvxlib_lam_carr[freq] : 0.0;
}

double satwavelen_ex(int sat, int freq, const navt *nav) {
  switch (satsys(sat, nullptr)) {
    case kSysCmp: return lam_of(kBdsMhz, freq);
    case kSysGlo: {
      const double f = getfreq_glo(sat, freq, nav);
      return f > 0.0 ? NVX_CLIGHT / f : 0.0;
    }
    case kSysGal: return lam_of(kGalMhz, freq);
    // Also reached when satsys knows no system for the number, so a nonzero result does not prove
    // the satellite valid.
    default: return lam_of(kGpsMhz, freq);
  }
}

// GPS and Galileo indices refer to the ionosphere-free tables, not to those of satwavelen_ex, so
// do not assume an index means the same in both. GLONASS gives 0, as its wavelength depends on the
// channel.
double lam_CDMA(int sys, int freq) {
  switch (sys) {
    case kSysGps: return lam_of(kGpsIfMhz, freq);
    case kSysCmp: return lam_of(kBdsMhz, freq);
    case kSysGal: return lam_of(kGalIfMhz, freq);
    default: return 0.0;
  }
}

double IF_CDMA_P(int sys, int k) {
  IfSystem s;
  // if_system runs first, so s is filled before npairs is read.
  if (!if_system(sys, &s) || k < 0 || k >= s.npairs) return 0.0;
  return if_alpha(s.mhz[s.pairs[k].a], s.mhz[s.pairs[k].b]);
}

// Must pick the same pair as IF_CDMA_P for a given k, since the two coefficients are used
// together.
double IF_CDMA_N(int sys, int k) {
  IfSystem s;
  if (!if_system(sys, &s) || k < 0 || k >= s.npairs) return 0.0;
  return if_beta(s.mhz[s.pairs[k].a], s.mhz[s.pairs[k].b]);
}

double getxifb(double a, double b) { return a / b; }
double getyifb(double a, double b, double c) { return c * a / (b * b); }
// Needs c != d and a != b, as does getywb, or a division by zero results. For (1, 2, 3, 1) this
// gives 9/2 + 1/1 = 5.5 and getywb 1/2 + 4/1 = 4.5.
double getxwb(double a, double b, double c, double d) { return c * c / (c - d) + a * a / (b - a); }
double getywb(double a, double b, double c, double d) { return d * d / (c - d) + b * b / (b - a); }
double getglobasesd(double a, double b, double c) { return (c - a) * b; }
double getglobasesd_nw(double a, double b, double c) { return getglobasesd(a, b, c); }
// With v[i] = 10, v[j] = 4, a = 2, b = 0.5 and c = 3 the result is (8 + 3 - 10) * 0.5 = 0.5.
double getglobasesd_if(int i, int j, const double *v, double a, double b, double c) {
  return v ? (v[j] * a + c - v[i]) * b : 0.0;
}
double getglobasesd_gf(double a, double b, double c, double d) { return c * a - d * b; }

double getgloifb_x(uint8_t mode, const double *coef, const int16_t *map, const double *x, int idbase, int,
                   double d) {
  return ifb_map(mode, coef, map, x, idbase, d);
}

// One bias state serves both distances, so only their difference counts and equal distances cancel
// to 0.
double getgloifb_if_x(uint8_t mode, const double *coef, const int16_t *map, const double *x, int idbase, int,
                      int, double d1, double d2) {
  return ifb_map(mode, coef, map, x, idbase, d1 - d2);
}

double getgloifb_gf_x(uint8_t mode, const double *coef, const int16_t *map, const double *x, int idbase, int,
                      int, double d1, double d2) {
  return ifb_map(mode, coef, map, x, idbase, d1 - d2);
}

double getgloifb_nw(const ftropt *opt, const int16_t *map, const double *x, int idbase, double d1, double d2) {
  if (!opt) return 0.0;
  return ifb_map(opt->gloifbopt, opt->glocoef, map, x, idbase, d1 - d2);
}

double getgloifb_x_a(uint8_t mode, double coef, const double *x, const nvx_param_list *list, double d) {
  // A null list becomes zero items, which gives 0 in mode 1 and leaves mode 2 unaffected.
  return ifb_list(mode, coef, x, list ? list->item : nullptr, list ? list->n : 0, d);
}

double getgloifb_if_x_a(uint8_t mode, double coef, const double *x, const nvx_param_list *list, double a,
                        double b) {
  return getgloifb_x_a(mode, coef, x, list, a - b);
}

double getgloifb_gf_x_a(uint8_t mode, double coef, const double *x, const nvx_param_list *list, double a,
                        double b) {
  return getgloifb_x_a(mode, coef, x, list, a - b);
}

// Takes a bare array and count instead of a list; ifb_state still cuts the count to NVX_MAXPARAM.
double getgloifb_gf_x_a_s(uint8_t mode, double coef, const double *x, const nvx_param_item *items, int count,
                          double a, double b) {
  return ifb_list(mode, coef, x, items, count, a - b);
}

// The wide-lane form uses the same single IFB state as its twins: x_19 (a - b).
double getgloifb_nw_x_a(uint8_t mode, double coef, const double *x, const nvx_param_list *list, double a,
                        double b) {
  return getgloifb_x_a(mode, coef, x, list, a - b);
}

}  // extern "C"
