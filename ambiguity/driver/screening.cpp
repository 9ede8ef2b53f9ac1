// Unfix marks of the float ambiguities before a fix attempt.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/driver/fix_driver.h"
#include "ambiguity/driver/fix_strategy.hpp"
#include "ambiguity/checks/integer_checks.h"
#include "base/models/combinations.h"
#include "base/records/satellite.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"

namespace {

namespace f = orbilink::filter;
using orbilink::fixstep::Screening;

constexpr double kD2R = 3.14159265358979323846 / 180.0;
// Keeps the phase residual limit, three times this scale, at 0.15 cycle or more even when the
// residuals are tiny or absent.
constexpr double kNoiseFloor = 0.05;  // smallest phase-noise scale (cycles)

int group_of(int sys) {
  if (sys == NVX_SYS_QZS) return 0;  // QZSS shares the GPS reference
  return orbilink::sys_group(sys);
}

// State position of the ambiguity of entry l, frequency m.
int amb_state(const FtrFixInfo &ftr, const int16_t *ix, int l, int m) {
  const int id = f::amb_id(ftr.idbase, l, m);
  if (!ix || id < 0 || id >= ftr.maxind) return -1;
  const int p = ix[id];
  // A position outside 0 to nx - 1 counts as no state, which keeps later reads of x and P in
  // bounds.
  return p >= 0 && p < ftr.nx ? p : -1;
}

// One frequency state that the per-frequency rules examine.
struct Cand {
  int l, m, d;   // entry, frequency, sub-index
  int i, r;      // DD entry and its reference entry
  int slot, rslot;
  int p;         // state position (-1 none)
  double frac;   // distance of the float ambiguity from its integer (cycles)
  double ambval; // standard deviation of the float ambiguity (cycles)
  double res;    // post-fit residual in cycles (negative: none)
};

// Sorts the caller's array in place, so its order is lost.
double median(double *v, int n) {
  if (n < 1) return 0.0;
  std::sort(v, v + n);
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The index is not checked here, so has_freq_state must hold before either overload is called.
uint8_t &freq_mark(ftrinfo &e, int m) { return e.unfixn[e.slotidx[m]]; }
uint8_t freq_mark(const ftrinfo &e, int m) { return e.unfixn[e.slotidx[m]]; }

bool has_freq_state(const ftrinfo &e, int m) { return f::freq_of(e, m) >= 0; }

}  // namespace

// First collects the figures of all candidate states, because the limits depend on the whole set,
// then marks per satellite, by SNR and finally for GLONASS. A mark of 0 leaves the state open to
// fixing. Returns 0 only when ftr, dd or the entry array is missing, and 1 even if every state
// ends up marked.
extern "C" int ScreenFixAmb(FtrFixInfo *ftr, const ddobs *dd, const int16_t *ix, const fixopt *fopt,
                            ArScreenFigures *out) {
  if (!ftr || !dd || !ftr->ftrinfo) return 0;
  if (!ix) ix = ftr->ix;
  const Screening sc = orbilink::fixstep::screening();
  const bool glo_ok = fopt ? fopt->gloar != 0 : true;
  // The cap keeps cands, work and the figures in out within their NVX_DD_MAXSAT bounds.
  const int nsat = std::min<int>(ftr->nftr, NVX_DD_MAXSAT);
  ftrinfo *sats = ftr->ftrinfo;

  // 1. Clear every mark.
  restunfixmark(sats, ftr->nftr);
  if (out) memset(out, 0, sizeof(*out));

  // The figures the rules compare: per candidate state its check values, and the set's scales.
  Cand cands[NVX_DD_MAXSAT * 5];
  // Candidates are stored by ascending entry. Step 2 walks them with a single running index, so
  // both loops must visit the entries in the same order.
  int nc = 0;
  for (int l = 0; l < nsat; l++) {
    const ftrinfo &e = sats[l];
    if (e.sys == NVX_SYS_GLO && !glo_ok) continue;
    const int i = f::dd_entry_of(*dd, e.sat);
    const int g = group_of(e.sys);
    const int r = (i >= 0 && g >= 0) ? f::ref_of(*dd, g) : -1;
    if (i < 0 || r < 0) continue;
    for (int m = 0; m < 5; m++) {
      const int d = f::freq_of(e, m), slot = f::fidx(dd->sd[i], m), rslot = f::fidx(dd->sd[r], m);
      if (d < 0 || slot < 0 || rslot < 0) continue;
      Cand c{l, m, d, i, r, slot, rslot, amb_state(*ftr, ix, l, m), 0.0, 0.0, -1.0};
      if (c.p >= 0 && ftr->x && ftr->P) {
        const double a = f::amb_base(e, d) + ftr->x[c.p];
        // Rounds to the nearest integer, so the result lies between 0 and 0.5: 12.8 gives
        // floor(13.3) = 13 and a distance of 0.2.
        c.frac = fabs(a - floor(a + 0.5));
        const double var = ftr->P[c.p + c.p * ftr->nx];
        c.ambval = var > 0.0 ? sqrt(var) : 0.0;
      }
      const double lam = dd->sd[i].lam[slot];
      // Dividing by the wavelength turns metres into cycles. Without a positive value res stays
      // -1, which keeps it out of the median and below the residual limit.
      if (lam > 0.0 && f::slot_value(e, m) > 0.0f) c.res = f::slot_value(e, m) / lam;
      cands[nc++] = c;
      if (out) {
        out->ambval[l][m] = static_cast<float>(c.ambval);
        out->frac[l][m] = static_cast<float>(c.frac);
      }
    }
  }
  double work[NVX_DD_MAXSAT * 5];
  int nw = 0;
  for (int k = 0; k < nc; k++)
    if (cands[k].res >= 0.0) work[nw++] = cands[k].res;
  // The factor 1.4826 turns a median absolute deviation into a standard deviation for normally
  // distributed errors. A median of 0.1 cycle gives 0.148 and a limit of about 0.44; a median of
  // 0.02 gives 0.030, which the floor raises to 0.05.
  const double phnoise = std::max(kNoiseFloor, 1.4826 * median(work, nw));
  double sum = 0.0;
  int ns = 0;
  for (int k = 0; k < nc; k++)
    if (cands[k].p >= 0) sum += cands[k].frac, ns++;
  const double mean1 = ns > 0 ? sum / ns : 0.5;
  sum = 0.0;
  int ns2 = 0;
  for (int k = 0; k < nc; k++)
    if (cands[k].p >= 0 && cands[k].frac <= 2.0 * mean1) sum += cands[k].frac, ns2++;
  // The second mean leaves out distances above twice the first, so a few bad states do not widen
  // the limit. Distances of 0.05, 0.05, 0.05 and 0.45 give a first mean of 0.15; 0.45 exceeds 0.30
  // and drops out, and the second mean is 0.05.
  const double mean2 = ns2 > 0 ? sum / ns2 : mean1;
  if (out) {
    out->phnoise = static_cast<float>(phnoise);
    out->fracmean[0] = static_cast<float>(mean1);
    out->fracmean[1] = static_cast<float>(mean2);
  }

  // 2. Per satellite entry.
  int kc = 0;
  for (int l = 0; l < nsat; l++) {
    ftrinfo &e = sats[l];
    if (e.sys == NVX_SYS_GLO && !glo_ok) {  // 2.1
      for (int m = 0; m < 5; m++)
        if (has_freq_state(e, m)) freq_mark(e, m) = NVX_UNFIX_EXCLUDED;
      for (int k = 0; k < 5; k++)
        if (f::comb_of(e, k) >= 0) e.unfixnw[e.combidx[k]] = NVX_UNFIX_EXCLUDED;
      continue;
    }
    const int i = f::dd_entry_of(*dd, e.sat);
    if (i < 0) {  // 2.2
      for (int m = 0; m < 5; m++)
        if (has_freq_state(e, m)) freq_mark(e, m) = NVX_UNFIX_EXCLUDED;
      continue;
    }
    // 2.3 The per-frequency rules, first that holds.
    for (; kc < nc && cands[kc].l == l; kc++) {
      const Cand &c = cands[kc];
      uint8_t &mark = e.unfixn[c.d];
      if (mark != 0) continue;
      const sdobs &s = dd->sd[c.i], &rf = dd->sd[c.r];
      uint8_t code = 0;
      if (c.p < 0) {
        // Must come first: without a state, frac and ambval are still 0 and would pass the later
        // rules.
        code = NVX_UNFIX_NOSTATE;
      } else if (sc.lockchk && (s.lockn[c.slot] <= sc.minlockcnt || rf.lockn[c.rslot] <= sc.minlockcnt)) {
        // The reference satellite's lock count matters as well, since its phase enters every
        // double difference of its group.
        code = NVX_UNFIX_EXCLUDED;
      } else if ((e.resetflag >> c.d) & 1u) {
        code = NVX_UNFIX_RESET;
      } else if (sc.ambvalchk && c.ambval > sc.maxambval) {
        code = NVX_UNFIX_AMBVAL;
      } else if (sc.snrelechk && s.snrr[c.slot] < sc.minsnrhighele && s.elr > sc.highele * kD2R) {
        // The elevation limit is set in degrees while elr is in radians.
        code = NVX_UNFIX_WEAKSNR;
      } else if (sc.phresidchk && c.res > 3.0 * phnoise) {
        code = NVX_UNFIX_PHRES;
      } else if (sc.freqvalchk && f::slot_value(e, c.m) > sc.maxfreqval) {
        // This limit applies to the value as stored, not to cycles as in the rule before.
        code = NVX_UNFIX_FREQVAL;
      } else if (c.frac > 2.0 * mean1 + 1e-8) {
        code = NVX_UNFIX_FRAC1;
      } else if (c.frac > 3.0 * mean2 + 1e-8) {
        code = NVX_UNFIX_FRAC2;
      } else if (!((dd->ddflags[c.i] >> (8 + c.m)) & 1u)) {
        code = NVX_UNFIX_NOCODE;
      } else if (sc.coderesidchk) {
        // Modelled minus measured range, satellite minus reference, so an error common to both
        // satellites cancels.
        const double v = (orbilink::detail::modelled_range(s) - s.P[c.slot]) -
                         (orbilink::detail::modelled_range(rf) - rf.P[c.rslot]);
        if (fabs(v) > sc.maxcoderesid) code = NVX_UNFIX_CODERES;
      }
      mark = code;
    }
    // 2.4 Combinations follow their components.
    for (int k = 0; k < 5; k++) {
      const int cc = f::comb_of(e, k);
      if (cc < 0 || e.unfixnw[cc] != 0) continue;
      int f1 = -1, f2 = -1;
      if (geteq_nw(e.sys, k, &f1, &f2) < 0) f1 = f2 = -1;
      // A component without a state of its own does not hold the combination back; then only the
      // reset flag is consulted.
      const bool both = f1 >= 0 && f2 >= 0 && has_freq_state(e, f1) && has_freq_state(e, f2);
      if (both && (freq_mark(e, f1) != 0 || freq_mark(e, f2) != 0)) {
        e.unfixnw[cc] = NVX_UNFIX_EXCLUDED;
      } else if ((e.resetflag >> (4 + cc)) & 1u) {
        // Combination resets start at bit 4 of the flag word whose lower bits serve the frequency
        // states.
        e.unfixnw[cc] = NVX_UNFIX_RESET;
      }
    }
  }

  // 3. SNR screening.
  auto fixable_phase = [&](const ftrinfo &e, int i, int m) {
    return has_freq_state(e, m) && freq_mark(e, m) == 0 && ((dd->ddflags[i] >> m) & 1u) &&
           f::fidx(dd->sd[i], m) >= 0;
  };
  if (sc.snrscreen) {
    int nhigh = 0, nlow = 0;
    for (int l = 0; l < nsat; l++) {
      const ftrinfo &e = sats[l];
      const int i = f::dd_entry_of(*dd, e.sat);
      if (i < 0) continue;
      bool high = false, low = false;
      for (int m = 0; m < 5; m++) {
        if (!fixable_phase(e, i, m)) continue;
        const int snr = dd->sd[i].snrr[f::fidx(dd->sd[i], m)];
        high = high || snr > sc.snrscreenhigh;
        low = low || snr > sc.snrscreenlow;
      }
      // Counts satellites, not signals: one strong unmarked frequency is enough.
      nhigh += high;
      nlow += low;
    }
    // The higher threshold is tried first. If neither has enough satellites, thr stays -1 and
    // nothing is marked, so a weak sky does not lose its remaining ambiguities.
    int thr = -1;
    if (nhigh >= sc.snrscreensats) thr = sc.snrscreenhigh;
    else if (nlow >= sc.snrscreensats) thr = sc.snrscreenlow;
    if (thr >= 0) {
      for (int l = 0; l < nsat; l++) {
        ftrinfo &e = sats[l];
        const int i = f::dd_entry_of(*dd, e.sat);
        if (i < 0) continue;
        for (int m = 0; m < 5; m++) {
          const int slot = f::fidx(dd->sd[i], m);
          if (!has_freq_state(e, m) || freq_mark(e, m) != 0 || slot < 0) continue;
          // Shares its code with the phase residual rule, so the mark alone does not tell which of
          // the two set it.
          if (dd->sd[i].snrr[slot] < thr) freq_mark(e, m) = NVX_UNFIX_PHRES;
        }
      }
    }
  }

  // 4. GLONASS rule.
  int others = 0;
  for (int l = 0; l < nsat; l++) {
    const ftrinfo &e = sats[l];
    if (e.sys == NVX_SYS_GLO) continue;
    bool any = false;
    for (int m = 0; m < 5 && !any; m++) any = has_freq_state(e, m) && freq_mark(e, m) == 0;
    // Counts satellites of other systems that still have an unmarked frequency, so this must run
    // after the SNR step.
    others += any;
  }
  // Overwrites earlier GLONASS marks: with GLONASS fixing off, the exclusion set in 2.1 ends up as
  // NVX_UNFIX_AMBVAL.
  if (others >= sc.gloexclsats || !glo_ok) {
    for (int l = 0; l < nsat; l++) {
      ftrinfo &e = sats[l];
      if (e.sys != NVX_SYS_GLO) continue;
      for (int m = 0; m < 5; m++)
        if (has_freq_state(e, m)) freq_mark(e, m) = NVX_UNFIX_AMBVAL;
      for (int k = 0; k < 5; k++)
        if (f::comb_of(e, k) >= 0) e.unfixnw[e.combidx[k]] = NVX_UNFIX_AMBVAL;
    }
  }
  return 1;
}
