/*
 * Turns the raw pseudoranges of an epoch into the corrected list that code positioning works on,
 * and supplies the delay, variance and combination formulas around it. extractmixpseuobs filters
 * the observations, corrects one signal per satellite through code_sf, then thins, rescales and
 * caps the list in place, in that order. prange_sf runs the same code_sf for a single signal but
 * searches the ephemeris stores itself, where the list uses a table gathered once. The remaining
 * functions hold no state and depend only on their arguments.
 */
#include "orbit/spp/code_obs.h"

#include <math.h>
#include <string.h>

#include "base/models/atmosphere.h"
#include "base/models/combinations.h"
#include "base/models/wavelengths.h"
#include "base/models/wavelengths.hpp"
#include "base/records/convert.h"
#include "base/records/satellite.h"
#include "estimation/robust_lsq.h"
#include "orbit/sbas/sbas.h"
#include "orbit/spp/atmo.hpp"

namespace {

constexpr double kClight = 299792458.0;
constexpr double kMaxBias = 10000.0;              // larger code biases and group delays are void
constexpr double kVarBias = 0.09;
constexpr double kVarFix = 0.01;
constexpr int kStrongSnr = 31;

// Frequency-squared ratios of the group-delay terms: (f1/f2)^2 of GPS L1/L2, Galileo E1/E5b and
// E1/E5a.
constexpr double kGamGpsL2 = 1.6469444444444445;
constexpr double kGamGalE5b = 1.7032461936225223;
constexpr double kGamGalE5a = 1.7932703213610586;

// Takes the first record in store order, whatever its time, since only the group delays are read
// from it here.
const eph *first_eph(const navt *nav, int sat) {
  if (!nav) return nullptr;
  for (int i = 0; nav->eph && i < nav->n; ++i) {
    if (nav->eph[i].sat == sat) return &nav->eph[i];
  }
  for (int i = 0; nav->ephb && i < nav->nb; ++i) {
    if (nav->ephb[i].sat == sat) return &nav->ephb[i];
  }
  return nullptr;
}

// The first store entry of every satellite (Kepler store, then BeiDou-3 store, as first_eph
// finds it), gathered once for a list instead of a search per entry.
struct FirstEph {
  // Borrowed pointers into the stores of nav, indexed by satellite number minus one; they hold
  // only while those arrays stay in place.
  const eph *of[NVX_MAXSAT];
  void gather(const navt *nav) {
    for (const eph *&e : of) e = nullptr;
    if (!nav) return;
    for (int i = 0; nav->eph && i < nav->n; ++i) {
      const int sat = nav->eph[i].sat;
      if (sat >= 1 && sat <= NVX_MAXSAT && !of[sat - 1]) of[sat - 1] = &nav->eph[i];
    }
    for (int i = 0; nav->ephb && i < nav->nb; ++i) {
      const int sat = nav->ephb[i].sat;
      if (sat >= 1 && sat <= NVX_MAXSAT && !of[sat - 1]) of[sat - 1] = &nav->ephb[i];
    }
  }
};

// Group delays TGD0, TGD1 of ephemeris e (m; 0 without one); `limit` voids magnitudes above
// 10000 m.
void group_delays_of(const eph *e, bool limit, double *tgd0, double *tgd1) {
  *tgd0 = *tgd1 = 0.0;
  if (!e) return;
  *tgd0 = e->tgd[0] * kClight;
  *tgd1 = e->tgd[1] * kClight;
  // The limit is in metres, after scaling by the speed of light: 10000 m corresponds to about 33.4
  // microseconds of broadcast delay.
  if (limit && fabs(*tgd0) > kMaxBias) *tgd0 = 0.0;
  if (limit && fabs(*tgd1) > kMaxBias) *tgd1 = 0.0;
}

void group_delays(const navt *nav, int sat, bool limit, double *tgd0, double *tgd1) {
  group_delays_of(first_eph(nav, sat), limit, tgd0, tgd1);
}

// Code-bias table entry of a signal: L2C (14) entry 2, L1C (1) entry 1; `limit` voids a bias
// above 10000 m (both code forms use it: such a value is no bias).
double code_bias(const navt *nav, int sat, uint8_t code, bool limit) {
  if (!nav || sat < 1 || sat > NVX_MAXSAT) return 0.0;
  double b = 0.0;
  if (code == 14) b = nav->cbias[sat - 1][2];
  else if (code == 1) b = nav->cbias[sat - 1][1];
  return limit && fabs(b) > kMaxBias ? 0.0 : b;
}

// Noise amplification of the ionosphere-free pair `pair` of a system; 0 when not tabled.
double if_factor(int sys, int pair) {
  // Factors on the variance, not on sigma: GPS 8.87 is 2.5457^2 + 1.5457^2, the squared L1/L2
  // combination coefficients that follow from the ratio 1.64694.
  static constexpr double kGps[] = {8.87, 6.699}, kGal[] = {7.888, 6.699, 7.256}, kBds[] = {8.398, 12.44};
  if (pair < 0) return 0.0;
  if (sys == NVX_SYS_GPS && pair < 2) return kGps[pair];
  if (sys == NVX_SYS_GAL && pair < 3) return kGal[pair];
  if (sys == NVX_SYS_CMP && pair < 2) return kBds[pair];
  return 0.0;
}

// Points added to the SNR when the list is capped. GPS at 31 dB-Hz scores 46 and so outranks
// GLONASS at 45, which gets no bonus.
int system_bonus(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 15;
    case NVX_SYS_CMP: return 13;
    case NVX_SYS_GAL: return 11;
    default: return 0;
  }
}

// A single coordinate at zero is enough to reject the position, and a NaN fails the comparisons
// too.
bool has_orbit(const double *rs) {
  return fabs(rs[0]) >= 1e-12 && fabs(rs[1]) >= 1e-12 && fabs(rs[2]) >= 1e-12;
}

// First band 0..4 with a valid pseudorange; -1 when none.
int first_code_band(const obsd &o) {
  // Band order decides, not signal strength. The slot is checked against both maxsig and the array
  // size before P is read.
  for (int b = 0; b < 5; ++b) {
    const int s = o.bandidx[b];
    if (s >= 0 && s < o.maxsig && s < NVX_OBS_NSLOT && isvalidpseu(o.P[s])) return b;
  }
  return -1;
}

// Removes the entries whose flag is set, keeping the order; the freed tail is zeroed.
void remove_flagged(MixPseuObs *list, const bool *drop) {
  int k = 0;
  for (int i = 0; i < list->n; ++i) {
    // k never passes i, so compacting in place cannot overwrite an entry that is still to be read.
    if (!drop[i]) list->data[k++] = list->data[i];
  }
  if (k < list->n) memset(&list->data[k], 0, sizeof(MixPseuSat) * static_cast<size_t>(list->n - k));
  list->n = k;
}

// snr2 counts only for combinations; single signals leave it at zero and would otherwise all be
// weak.
bool strong(const MixPseuSat &s) { return s.snr >= kStrongSnr && (s.type < 14 || s.snr2 >= kStrongSnr); }

void thin_weak(MixPseuObs *list) {
  if (list->n < 10) return;
  int nstrong = 0;
  bool drop[NVX_MIXPSEU_MAX];
  for (int i = 0; i < list->n; ++i) {
    drop[i] = !strong(list->data[i]);
    nstrong += !drop[i];
  }
  // Weak entries go only if at least nine strong ones remain: of 12 entries with 9 strong, three
  // are dropped, but with 8 strong all 12 stay.
  if (nstrong >= 9 && nstrong < list->n) remove_flagged(list, drop);
}

// Scales the variances so that the largest becomes 4, keeping their ratios: 2 and 8 become 1 and
// 4. The early return avoids dividing by zero when no variance is positive.
void normalise_eph_var(MixPseuObs *list) {
  double m = 0.0;
  for (int i = 0; i < list->n; ++i) m = fmax(m, list->data[i].var_eph);
  if (m <= 0.0) return;
  for (int i = 0; i < list->n; ++i) list->data[i].var_eph = 4.0 * list->data[i].var_eph / m;
}

void cap_by_score(MixPseuObs *list) {
  if (list->n <= NVX_SPP_MAXSAT || list->n > NVX_MIXPSEU_MAX) return;
  double score[NVX_MIXPSEU_MAX];
  int idx[NVX_MIXPSEU_MAX];
  for (int i = 0; i < list->n; ++i) {
    const MixPseuSat &s = list->data[i];
    const double snr = s.type >= 14 ? 0.5 * (s.snr + s.snr2) : s.snr;
    score[i] = snr + system_bonus(satsys(s.sat, nullptr));
  }
  getndingindex(score, list->n, idx, 1, 0);
  bool drop[NVX_MIXPSEU_MAX] = {};
  // Drops the first n - 20 indexes, so the cut depends on idx listing the lowest scores first; 25
  // entries lose five.
  for (int k = 0; k < list->n - NVX_SPP_MAXSAT; ++k) drop[idx[k]] = true;
  remove_flagged(list, drop);
}

// prange_sf with the satellite's first ephemeris from first_of() (asked only when needed).
template <typename FirstOf>
double code_sf(int sys, int sat, int type, uint8_t code, const navt *nav, double P, double *var, FirstOf first_of) {
  if (var) *var = kVarBias;
  // The variance is already set at this point, even though the zero returned here marks the range
  // as unusable.
  if (getf_bypureobstype(type) < 5) return 0.0;
  P += code_bias(nav, sat, code, true);
  double tgd0 = 0, tgd1 = 0;
  group_delays_of(first_of(), true, &tgd0, &tgd1);
  if (type == 8) {
    if (sys == NVX_SYS_CMP) return P - tgd1;
    // Falls back to tgd0 when only tgd1 is zero; with both zero nothing is subtracted.
    if (sys == NVX_SYS_GAL) return P - kGamGalE5b * (tgd1 == 0.0 && tgd0 != 0.0 ? tgd0 : tgd1);
    // The delay grows with the squared frequency ratio: a tgd0 of 2 m takes about 3.29 m off the
    // second band.
    if (sys == NVX_SYS_GPS) return P - kGamGpsL2 * tgd0;
  } else if (type == 7) {
    if (sys == NVX_SYS_GPS || sys == NVX_SYS_GAL || sys == NVX_SYS_CMP) return P - tgd0;
  } else if (type == 9 && sys == NVX_SYS_GAL) {
    return P - kGamGalE5a * tgd0;
  }
  // Other pairs of system and type, GLONASS among them, keep only the code-bias correction.
  return P;
}

}  // namespace

namespace orbilink::spp {

// Needs sin_el above zero, because the elevation term divides by it. The system factors are
// squared sigma ratios: 9 is 3^2 and 1.5625 is 1.25^2.
double varerr_code_sin(const prcopt *opt, int type, int sys, double sin_el) {
  const double *e = opt->errmodel;
  double v = e[0] * e[0] * (e[1] * e[1] + e[2] * e[2] / sin_el);
  switch (sys) {
    case NVX_SYS_GLO: v *= 9.0; break;
    case NVX_SYS_GAL:
    case NVX_SYS_CMP: v *= 1.5625; break;
    default: break;
  }
  if (type >= 18 && type <= 20) {
    const double k = if_factor(sys, type - 18);
    if (k > 1.0) v *= k;
  }
  return v;
}

}  // namespace orbilink::spp

extern "C" {

int ionocorr(nvxlib_time time, const navt *nav, int sat, const double *pos, const double *azel, int ionomode,
             double *ion, double *var) {
  *ion = *var = 0.0;
  // The variance comes from the delay before it is moved to the satellite's first frequency and is
  // not rescaled with it. Sigma is half the delay, so 4 m gives 4 m^2.
  if (ionomode == 1) {
    static const double kZero[8] = {0};
    *ion = ionmodel(time, nav ? nav->ion_gps : kZero, pos, azel);
    *var = (0.5 * *ion) * (0.5 * *ion);
  } else if (ionomode == 2) {
    if (!sbsioncorr(time, nav, pos, azel, ion, var)) *ion = *var = 0.0;
  } else {
    if (ionomode == 0) *var = 25.0;
    return 1;
  }
  *ion = orbilink::freq::l1_delay_on_first_band(*ion, sat, nav);
  return 1;
}

int tropcorr(nvxlib_time time, const navt *nav, const double *pos, const double *azel, int tropmode, double *trp,
             double *var) {
  (void)nav;
  *trp = *var = 0.0;
  if (tropmode == 1 || tropmode == 3 || tropmode == 4) {
    *trp = tropmodel(time, pos, azel, 0.7);
    // The 0.1 keeps the quotient finite at the horizon, where sigma is 3 m and the variance 9 m^2;
    // at the zenith the variance falls to about 0.074 m^2.
    const double s = 0.3 / (sin(azel[1]) + 0.1);
    *var = s * s;
  } else if (tropmode == 2) {
    *trp = sbstropcorr(time, pos, azel, var);
  } else if (tropmode == 0) {
    *var = 9.0;
  }
  return 1;
}

double varerr_code(const prcopt *opt, int type, int sys, double el) {
  return orbilink::spp::varerr_code_sin(opt, type, sys, sin(el));
}

double prange_sf(int sys, int sat, int type, uint8_t code, const navt *nav, double P, double *var) {
  return code_sf(sys, sat, type, code, nav, P, var, [&] { return first_eph(nav, sat); });
}

double prange_if(int sys, int sat, int type, double P1, double P2, uint8_t code1, uint8_t code2, const navt *nav,
                 double *var) {
  if (var) *var = kVarBias;
  if (sys == NVX_SYS_GLO) return 0.0;
  const int p = getf_if(sys, type, nullptr, nullptr);
  // Only results from 4 upwards name a pair, and p - 4 then indexes the combination coefficients.
  if (p <= 3) return 0.0;
  // Biases go in before combining, so that each is weighted by the coefficient of its own signal.
  P1 += code_bias(nav, sat, code1, true);
  P2 += code_bias(nav, sat, code2, true);
  double P = IF_CDMA_P(sys, p - 4) * P1 + IF_CDMA_N(sys, p - 4) * P2;
  if (sys == NVX_SYS_CMP) {
    double tgd0 = 0, tgd1 = 0;
    // Taken without the 10000 m limit that code_sf applies. The type 18 term expands to 1.4872
    // tgd1 - 2.4872 tgd0, which is the same as removing tgd0 from the first code and tgd1 from the
    // second before combining.
    group_delays(nav, sat, false, &tgd0, &tgd1);
    if (type == 19) P += -2.943681770145979 * tgd0;
    else if (type == 18) P += (tgd1 - 1.6724188451594368 * tgd0) * 1.4871683136169251;
  }
  return P;
}

// rs, dts, var and svh run parallel to obs, while mask is indexed by satellite number. The result
// is 1 even when every observation was rejected, so callers must look at list->n.
int extractmixpseuobs(const obsd *obs, int n, const prcopt *opt, const double *rs, const double *dts,
                      const double *var, const uint8_t *svh, const navt *nav, MixPseuObs *list, int usemask,
                      const uint8_t *mask) {
  if (!obs || n <= 0 || !list) return 0;
  list->time = obs[0].time;
  list->n = 0;
  // An nmax that is unset or too large falls back to the full array size, which also bounds the
  // fixed arrays of the later passes.
  const int nmax = list->nmax > 0 && list->nmax <= NVX_MIXPSEU_MAX ? list->nmax : NVX_MIXPSEU_MAX;
  FirstEph first;
  bool gathered = false;
  for (int i = 0; i < n && list->n < nmax; ++i) {
    const obsd &o = obs[i];
    if (o.sat < 1 || o.sat > NVX_MAXSAT) continue;
    if (usemask && mask && !mask[o.sat - 1]) continue;
    if (satexclude(o.sat, static_cast<int8_t>(svh[i]), opt)) continue;
    if (!has_orbit(rs + 6 * i)) continue;
    const int b = first_code_band(o);
    if (b < 0) continue;
    const int slot = o.bandidx[b];
    const int type = geteq_pure(b + 5);
    const int sys = satsys(o.sat, nullptr);
    MixPseuSat &s = list->data[list->n];
    // The entry is built in place and counts only once n is incremented at the end, so a rejected
    // one is overwritten by the next. Clearing it also sets var_add and snr2 to zero.
    memset(&s, 0, sizeof s);
    s.sat = o.sat;
    s.type = static_cast<uint8_t>(type);
    // Gathering scans both stores, so it waits until some observation has passed the filters.
    if (!gathered) {
      first.gather(nav);
      gathered = true;
    }
    s.P = code_sf(sys, o.sat, type, o.code[slot], nav, o.P[slot], &s.var_bias, [&] { return first.of[o.sat - 1]; });
    s.var_eph = var[i];
    s.var_fix = kVarFix;
    s.snr = o.SNR[slot];
    // Written as a negation so that NaN is rejected along with the zero code_sf returns for a type
    // without a frequency; isfinite catches infinity.
    if (!(s.P > 0.0) || !isfinite(s.P)) continue;
    // Copies the three position components only; the velocity in rs is left behind.
    memcpy(s.rs, rs + 6 * i, sizeof s.rs);
    memcpy(s.dts, dts + 2 * i, sizeof s.dts);
    s.svh = svh[i];
    list->n++;
  }
  // Thinning comes first so that dropped weak signals neither set the variance scale nor compete
  // in the cap. The cap runs last and may remove the entry whose variance was scaled to 4.
  thin_weak(list);
  normalise_eph_var(list);
  cap_by_score(list);
  return 1;
}

}  // extern "C"
