// Variance models of the single-difference observations and combinations, SNR checks.
#include "base/models/variance.h"
#include "base/models/variance.hpp"

#include <math.h>
#include <string.h>

#include "base/matrix/matmul.h"
#include "base/models/combinations.h"
#include "base/models/wavelengths.hpp"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"

namespace orbilink::detail {

// One pass weighs each satellite's elevation many times (every band, code and combination
// row, in turn with the other satellites): the sines of the elevations met are kept per thread in
// a small table indexed by a hash of their bits, and taken where the bits are the same. Every
// slot starts as the sine of +0.
double elevation_sine(double el) {
  struct Kept {
    uint64_t bits;
    double s;
  };
  constexpr int kSlotBits = 6;
  thread_local Kept kept[1 << kSlotBits] = {};
  uint64_t bits;
  memcpy(&bits, &el, sizeof bits);
  Kept &k = kept[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
  if (k.bits != bits) k = Kept{bits, sin(el)};
  return k.s;
}

}  // namespace orbilink::detail

namespace {

constexpr int kSysGps = 1, kSysGlo = 4, kSysGal = 8, kSysCmp = 32;
constexpr double kCodeFloor = 0.3;     // m
constexpr double kPhaseFloor = 0.003;  // m
constexpr double kDistFactor = 1e-6;   // distance-dependent error per metre
constexpr double kR2D = 57.29577951308232;

// Slot of frequency index f, or -1 (also for a map entry beyond the stored slots).
int slot_of(const sdobs *sd, int f) {
  if (f < 0 || f > 4) return -1;
  const int s = sd->fslot[f];
  return s >= 0 && s < NVX_SD_NFREQ ? s : -1;
}

double inv_sin2(double el) {
  const double s = orbilink::detail::elevation_sine(el);
  return 1.0 / (s * s);
}

// Elevation weight of one frequency and of a pair.
double weight1(const sdobs *sd, int f) {
  const int s = slot_of(sd, f);
  return s >= 0 ? sd->vfac[s] * inv_sin2(sd->elr) : inv_sin2(sd->elr);
}
double weight2(const sdobs *sd, int a, int b) {
  const int sa = slot_of(sd, a), sb = slot_of(sd, b);
  if (sa >= 0 && sb >= 0) return 0.5 * (sd->vfac[sa] + sd->vfac[sb]) * inv_sin2(sd->elr);
  return inv_sin2(sd->elr);
}

struct Sigmas {
  double P[5] = {0, 0, 0, 0, 0};
  double L[5] = {0, 0, 0, 0, 0};
  double k = 1.0;
};

Sigmas sigmas_of(const sdobs *sd) {
  Sigmas s;
  s.k = getsysfactor(sd->sys);
  for (int f = 0; f < 5; f++) {
    const int i = slot_of(sd, f);
    if (i < 0) continue;
    s.P[f] = fmax(kCodeFloor, static_cast<double>(sd->slotq[i]));
    s.L[f] = fmax(kPhaseFloor, static_cast<double>(sd->epnoise[i]));
  }
  return s;
}

// sigmas_of's code (phase) sigma of frequency index f alone: 0 without a slot.
double code_sigma(const sdobs *sd, int f) {
  const int i = slot_of(sd, f);
  return i < 0 ? 0.0 : fmax(kCodeFloor, static_cast<double>(sd->slotq[i]));
}
double phase_sigma(const sdobs *sd, int f) {
  const int i = slot_of(sd, f);
  return i < 0 ? 0.0 : fmax(kPhaseFloor, static_cast<double>(sd->epnoise[i]));
}

// Frequency index (and whether it is phase) of a pure type; -1 for 5, 6, 12, 13 and others.
int pure_freq(int type, bool *phase) {
  *phase = type >= 0 && type <= 4;
  if (*phase) return type;
  if (type >= 7 && type <= 11) return type - 7;
  return -1;
}

// Noise amplification of the ionosphere-free pair of `type` for a CDMA system; 0 where the
// system does not form that pair. Every factor comes from the pair's frequencies: for BeiDou
// types 16 and 20, pair (3,2) = 1575.42/1268.52 MHz, that gives 11.49; the 7.084 of a fixed
// table is the (0,4) pair's (1561.098/1176.45 MHz) and would understate that noise.
double if_noise_factor(int sys, int type, int a, int b) {
  using namespace orbilink::freq;
  const int k = (type - 14) % 4;  // 14..17 and 18..21 share their pairs
  const double *mhz = nullptr;
  int nfreq = 0, npairs = 0;
  switch (sys) {
    case kSysGps: mhz = kGpsMhz; nfreq = 6; npairs = 2; break;  // (0,1), (0,2)
    case kSysGal: mhz = kGalMhz; nfreq = 5; npairs = 3; break;  // (0,1), (0,2), (0,3)
    case kSysCmp: mhz = kBdsMhz; nfreq = 7; npairs = 4; break;  // (0,1), (0,2), (3,2), (0,4)
    default: return 0.0;
  }
  if (k >= npairs || a < 0 || b < 0 || a >= nfreq || b >= nfreq) return 0.0;
  return if_amplification(mhz[a], mhz[b]);
}

double glonass_if_factor(const sdobs *sd) {
  const int sa = slot_of(sd, 0), sb = slot_of(sd, 1);
  if (sa < 0 || sb < 0) return 0.0;
  const double fa2 = sd->freq[sa] * sd->freq[sa], fb2 = sd->freq[sb] * sd->freq[sb];
  if (fa2 == fb2) return 0.0;
  const double a = fa2 / (fa2 - fb2), b = fb2 / (fa2 - fb2);
  return a * a + b * b;
}

// Row of an elevation in the SNR tables: edges 0..27 not above it.
int snr_row(double el) {
  const double deg = el * kR2D;
  int r = 0;
  while (r < NVX_ELE_SNR_N - 1 && ele_snr_deg[r] <= deg) r++;
  return r;
}

uint8_t short_of(double threshold, int snr) {
  return threshold > snr ? static_cast<uint8_t>(threshold - snr) : 0;
}

// The blocks of the double-difference covariance (their rows beyond nv left out), column by
// column: the reference-side variances (plus an exact zero, as every off-diagonal element),
// then the diagonal element. With edges, the element above a block that starts at an odd row
// is cleared as well.
void fill_blocks(const int *nb, int n, const double *Ri, const double *Rj, int nv, double *Q, bool edges) {
  for (int b = 0, o = 0; b < n && o < nv; o += nb[b] > 0 ? nb[b] : 0, b++) {
    if (nb[b] < 1) continue;
    const int w = nb[b] < nv - o ? nb[b] : nv - o;
    const double *ri = Ri + o, *rj = Rj + o;
    for (int j = 0; j < w; j++) {
      double *col = Q + o + static_cast<size_t>(o + j) * static_cast<size_t>(nv);
      if (edges && (o & 1)) col[-1] = 0.0;
      for (int i = 0; i < w; i++) col[i] = ri[i] + 0.0;
      col[j] = ri[j] + rj[j];
    }
  }
}

}  // namespace

namespace orbilink::detail {
void ddcov_blocks(const int *nb, int n, const double *Ri, const double *Rj, int nv, double *Q) {
  if (!Q || nv < 1 || !nb || !Ri || !Rj) return;
  fill_blocks(nb, n, Ri, Rj, nv, Q, true);
}
}  // namespace orbilink::detail

extern "C" {

// Elevation-dependent SNR thresholds of the engine's common-satellite selection.
const double ele_snr_deg[NVX_ELE_SNR_N] = {10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38,
                                           40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 66};
const double ele_snr_gps[NVX_ELE_SNR_N] = {31, 31, 31, 32, 32, 33, 34, 34, 35, 36, 36, 37, 38, 39, 39,
                                           40, 41, 41, 42, 42, 42, 43, 43, 43, 44, 44, 45, 45, 45};
const double ele_snr_bds[NVX_ELE_SNR_N] = {31, 31, 31, 31, 32, 31, 32, 35, 35, 35, 36, 36, 36, 36, 37,
                                           37, 38, 38, 38, 38, 39, 39, 40, 40, 41, 41, 41, 42, 42};
const double ele_snr_glo[NVX_ELE_SNR_N] = {31, 31, 32, 32, 34, 35, 35, 36, 37, 37, 38, 38, 37, 37, 38,
                                           38, 38, 39, 39, 41, 41, 41, 41, 43, 43, 44, 44, 44, 44};

double getsysfactor(int sys) {
  switch (sys) {
    case kSysGps: return orbilink::sysfac(0);
    case kSysCmp: return orbilink::sysfac(1);
    case kSysGlo: return orbilink::sysfac(2);
    case kSysGal: return orbilink::sysfac(3);
    default: return 1.0;
  }
}

double getsdobssigma(double *sigP, double *sigL, const sdobs *sd) {
  if (!sd) return 1.0;
  const Sigmas s = sigmas_of(sd);
  for (int f = 0; f < 5; f++) {
    if (slot_of(sd, f) < 0) continue;
    if (sigP) sigP[f] = s.P[f];
    if (sigL) sigL[f] = s.L[f];
  }
  return s.k;
}

double varerr_geopure(int type, const sdobs *sd, double d) {
  if (!sd) return 0.0;
  bool phase;
  const int f = pure_freq(type, &phase);
  const double sigma = f < 0 ? 0.0 : (phase ? phase_sigma(sd, f) : code_sigma(sd, f));
  double B = kDistFactor * d;
  const int slot = slot_of(sd, f);
  if (f >= 1 && slot >= 0) B *= fabs(sd->ionr[slot]);
  const double w = f < 0 ? inv_sin2(sd->elr) : weight1(sd, f);
  const double ks = getsysfactor(sd->sys) * sigma;
  return 2.0 * ks * ks * (1.0 + w) + B * B;
}

double varerr_geopure_tdf(int type, const sdobs *sd) {
  if (!sd || type < 0 || type >= 12) return 0.0;
  static constexpr int kCodeFreq[12] = {-1, -1, -1, -1, -1, 0, 1, 0, 1, 2, 3, 4};
  const int f = type <= 4 ? type : kCodeFreq[type];
  const double sigma = type <= 4 ? phase_sigma(sd, f) : code_sigma(sd, f);
  const double ks = getsysfactor(sd->sys) * sigma;
  return 2.0 * ks * ks * (1.0 + weight1(sd, f));
}

double varerr_geoif(int type, const sdobs *sd) {
  if (!sd || type < 14 || type > 21) return 0.0;
  int a, b;
  if (getf_if(sd->sys, type, &a, &b) < 0) return 0.0;
  double m;
  if (sd->sys == kSysGlo) m = type == 14 || type == 18 ? glonass_if_factor(sd) : 0.0;
  else m = if_noise_factor(sd->sys, type, a, b);
  if (m == 0.0) return 0.0;
  const Sigmas s = sigmas_of(sd);
  const bool phase = type <= 17;
  const double sa = phase ? s.L[a] : s.P[a], sb = phase ? s.L[b] : s.P[b];
  const double V = 0.5 * (s.k * (sa + sb)) * (s.k * (sa + sb));
  return m * V * (1.0 + weight2(sd, a, b));
}

double varerr_geoif_tdf(int type, const sdobs *sd) { return varerr_geoif(type, sd); }

double varerr_iono(int type, const sdobs *sd, double d) {
  if (!sd) return 0.0;
  int a, b;
  if (getf_iono(sd->sys, type, &a, &b) < 0) return 0.0;
  const Sigmas s = sigmas_of(sd);
  const double ks = s.k * (s.L[a] + s.L[b]);
  const double V = 0.5 * ks * ks;
  const int sa = slot_of(sd, a), sb = slot_of(sd, b);
  double B = kDistFactor * d;
  if (sa >= 0 && sb >= 0) B *= fabs(sd->ionr[sa] - sd->ionr[sb]);
  return 2.0 * (V * (1.0 + weight2(sd, a, b)) + B * B);
}

double varerr_mw(int type, const sdobs *sd) {
  if (!sd) return 0.0;
  int a, b;
  const int k = geteq_mw_f1_f2(sd->sys, type, &a, &b);
  if (k < 0) return 0.0;
  const int sa = slot_of(sd, a), sb = slot_of(sd, b);
  const int c = sd->nwslot[k];
  if (sa < 0 || sb < 0 || c < 0 || c >= NVX_SD_NCOMB) return 0.0;
  if (sd->lam[sa] == 0.0 || sd->lam[sb] == 0.0) return 0.0;
  const Sigmas s = sigmas_of(sd);
  const double ks = s.k * (s.P[a] + s.P[b]);
  const double V = 0.5 * ks * ks;
  const double ra = sd->lamnw[c] / sd->lam[sa], rb = sd->lamnw[c] / sd->lam[sb];
  return (ra * ra + rb * rb) * V * (1.0 + weight2(sd, a, b));
}

void ddcov_ex(const int *nb, int n, const double *Ri, const double *Rj, int nv, double *Q) {
  if (!Q || nv < 1) return;
  memset(Q, 0, sizeof(double) * static_cast<size_t>(nv) * static_cast<size_t>(nv));
  if (!nb || !Ri || !Rj) return;
  fill_blocks(nb, n, Ri, Rj, nv, Q, false);
}

double getrms(const double *v, int n) {
  if (!v || n < 1) return 0.0;
  double vv = 0.0;
  matmul("TN", 1, 1, n, 1.0, v, v, 0.0, &vv);
  return sqrt(vv / n);
}

int detectsnrabnormal(const uint8_t *snr, uint8_t *flags, int sat, double el) {
  if (!snr || !flags) return 0;
  int prn;
  const int sys = satsys(sat, &prn);
  if (sys == 0 || sys == kSysGal) return 0;
  const int r = snr_row(el);
  memset(flags, 0, 5);
  if (sys == kSysCmp) {
    const double t = ele_snr_bds[r] - (prn >= 1 && prn <= 5 ? 2.0 : 0.0);
    for (int i = 0; i < 5; i++) {
      if (snr[i] > 0) flags[i] = short_of(t, snr[i]);
    }
    return 1;
  }
  const bool gps_or_glo = sys == kSysGps || sys == kSysGlo;
  const double t = sys == kSysGlo ? ele_snr_glo[r] : ele_snr_gps[r];
  if (gps_or_glo) flags[0] = short_of(t, snr[0]);
  if (snr[1] > 0) {
    const int drop = snr[0] - snr[1];
    if (drop > 30) flags[1] = static_cast<uint8_t>(drop - 30);
    else if (snr[1] <= 14) flags[1] = 2;
  }
  if (snr[2] > 0 && gps_or_glo) flags[2] = short_of(t, snr[2]);
  return 1;
}

double varerr_tdf(int, double el) {
  const double s = orbilink::detail::elevation_sine(el);
  return 1e-4 / (s * s) + 1e-4;
}

double varerr_tdf_snr(int, uint8_t snr) {
  if (snr > 40) return 0.0;
  const double e = fmin((40.0 - snr) * 0.001, 0.01);
  return e * e;
}

double formp_ele_sqr_cmn(int, double el) {
  const double s = orbilink::detail::elevation_sine(el);
  return s * s;
}

// A factor that is not set up yet (0) leaves the weight unscaled rather than infinite.
double formp_ele_sqr_sysFact(int sys, double el) {
  const double k = getsysfactor(sys);
  return k > 0.0 ? formp_ele_sqr_cmn(sys, el) / k : formp_ele_sqr_cmn(sys, el);
}

}  // extern "C"
