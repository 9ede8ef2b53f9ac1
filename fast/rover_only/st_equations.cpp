// Pair marks, mixed references and equation rows of the rover-only epoch differences: both
// epochs are the rover's own observations, differenced in time and between satellites.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/models/variance.h"
#include "base/models/wavelengths.h"
#include "base/records/dd_groups.hpp"
#include "base/records/satellite.h"
#include "fast/rover_only/rover_only.h"
#include "fast/rover_only/st_work.hpp"
#include "fast/tdf/dd_equations.h"
#include "fast/tdf/mixed_refs.hpp"
#include "fast/tdf/tuning.hpp"

using namespace orbilink::rover;
using orbilink::group_sys;
using orbilink::tdf::lock_count;
using orbilink::tdf::ssat_of;

namespace {

constexpr int kLevels = 10;          // SNR levels 0..9 of the ladder
constexpr double kD2R = 0.017453292519943295;
constexpr double kCodeMask = 5.0 * kD2R;  // code equations: elevation mask (rad)
// Every loop over the current record runs through obs_count, which clamps to this, so observations
// past 256 are ignored and the candidate array on the stack cannot be overrun.
constexpr int kMaxObs = 256;

// The slot is tested before it indexes L, because band_slot gives a negative value when the
// observation has no slot for the frequency. Callers rely on this and index by slot once the check
// has passed.
bool phase_ok(const obsd &o, int f) {
  const int k = band_slot(o, f);
  return k >= 0 && isvalidphase(o.L[k]);
}
bool code_ok(const obsd &o, int f) {
  const int k = band_slot(o, f);
  return k >= 0 && isvalidpseu(o.P[k]);
}

// Carrier wavelength of a satellite of system sys.
double wavelength(int sys, int sat, int f, const navt *nav) {
  // GLONASS wavelengths depend on the satellite's channel, so they need nav. Indexes above 1 give
  // 0, which the phase paths treat as unusable.
  if (sys == NVX_SYS_GLO) return f <= 1 ? satwavelen_ex(sat, f, nav) : 0.0;
  return lam_CDMA(sys, f);
}

const uint8_t *slip_marks(const ssat *s, int rcv) { return rcv == 1 ? s->slip_rov : s->slip_base; }

// Marks are stored flat, five per observation, in the order of the current record.
uint16_t *marks(StSim &st, int i) { return st.pmark + 5 * i; }
const uint16_t *marks(const StSim &st, int i) { return st.pmark + 5 * i; }

int obs_count(const StSim &st) { return st.n < kMaxObs ? st.n : kMaxObs; }


// Marks of one pair by mode; 0 when the pair does not take part.
uint16_t pair_mark(const obsd &c, const obsd &d, int sys, const ssat *s, int f, uint8_t phase, uint16_t mode,
                   const navt *nav) {
  const int kc = band_slot(c, f), kd = band_slot(d, f);
  const int rcv = c.rcv == 2 ? 2 : 1;
  if (!phase) {
    if (!code_ok(c, f) || !code_ok(d, f)) return 0;
    // Code marks are the bare mode, so usable() asks for TDF_MARK_REF with phase alone.
    return mode == ST_MODE_ALL ? 0 : mode;
  }
  if (!phase_ok(c, f) || !phase_ok(d, f)) return 0;
  const bool slipped = slip_marks(s, rcv)[f] != 0;
  if (mode == ST_MODE_LADDER) {
    if (!code_ok(c, f) || !code_ok(d, f) || slipped || fabs(wavelength(sys, c.sat, f, nav)) < 1e-12) return 0;
    // 0x0400 equals 0x0002 << 9, the last level. Each pair that gets here carries it whatever its
    // SNR, so level 9 is the fallback below the SNR levels 0..8.
    return static_cast<uint16_t>(TDF_MARK_REF | 0x0400 | ladder_marks(c.SNR[kc], d.SNR[kd]));
  }
  // A slipped pair keeps the mode bit but loses TDF_MARK_REF: it can still form a row of its own,
  // yet usable() refuses it as a reference.
  if (mode == ST_MODE_CHECK) return slipped ? ST_MODE_CHECK : (ST_MODE_CHECK | TDF_MARK_REF);
  if (mode == ST_MODE_ALL) return ST_MODE_ALL | TDF_MARK_REF;
  return 0;
}

// Marks every pair; false when too few satellites take part. mask receives the chosen mask.
bool mark_pairs(StSim &cur, const StSim &dat, const int *dj, const int *sys, const double *azel,
                const Ssatlist *ssats, uint8_t phase, uint16_t mode, double elmask, const navt *nav, uint16_t *mask) {
  // For code the mask can be lowered but not raised above 5 degrees: 3 degrees stays 3, while 0 or
  // 10 gives 5.
  const double el_min = phase ? elmask : (elmask > 0.0 && elmask < kCodeMask ? elmask : kCodeMask);
  int level_count[kLevels] = {0};
  int marked = 0;
  for (int i = 0; i < obs_count(cur); ++i) {
    uint16_t *m = marks(cur, i);
    // Cleared before the skips below, so a satellite that drops out keeps no marks from an earlier
    // run.
    for (int f = 0; f < 5; ++f) m[f] = 0;
    const ssat *s = ssat_of(ssats, cur.obs[i].sat);
    if (!s || dj[i] < 0 || azel[2 * i + 1] < el_min) continue;
    uint16_t all = 0;
    for (int f = 0; f < 5; ++f) {
      m[f] = pair_mark(cur.obs[i], dat.obs[dj[i]], sys[i], s, f, phase, mode, nav);
      all |= m[f];
    }
    // Satellites are counted here, not frequencies: one marked on three frequencies adds one, and
    // likewise one to each level it reaches.
    if (all) ++marked;
    for (int k = 0; k < kLevels; ++k)
      if (all & (0x0002 << k)) ++level_count[k];
  }
  if (!(phase && mode == ST_MODE_LADDER)) {
    *mask = mode;
    return marked >= 5;
  }
  const int chosen = orbilink::tdf::ladder_level(level_count, kLevels);
  *mask = static_cast<uint16_t>(0x0002 << chosen);
  // The five satellites must stand at the chosen level itself; the total in marked plays no part
  // in ladder mode.
  return level_count[chosen] >= 5;
}

bool usable(const StSim &cur, int i, int f, uint16_t mask, uint8_t phase) {
  const uint16_t m = marks(cur, i)[f];
  return (m & mask) && (!phase || (m & TDF_MARK_REF));
}

}  // namespace

extern "C" {

// Counts signals rather than satellites, so one observation can add up to five. A null obs gives
// 0.
int getnv_st(const obsd *obs, int n, uint8_t phase) {
  int count = 0;
  for (int i = 0; obs && i < n; ++i)
    for (int f = 0; f < 5; ++f) count += phase ? phase_ok(obs[i], f) : code_ok(obs[i], f);
  return count;
}

int runMiscCondition(StSim *cur, const StSim *datum, const navt *nav, const double *azel, const Ssatlist *ssats,
                     mix_refindex_list *list, uint8_t phase, uint16_t mode, double elmask, uint16_t *maskout) {
  return orbilink::rover::run_misc_condition(cur, datum, nav, azel, ssats, list, phase, mode, elmask, maskout,
                                             nullptr);
}

int formeq_cmn(const diff_opt *opt, const navt *nav, const Ssatlist *ssats, const StSim *cur, const double *azel,
               const StSim *datum, const mix_refindex_list *list, uint8_t phase, eqcmn *set, uint16_t mask,
               uint8_t seltype, uint8_t tocycles, uint8_t subtract, uint8_t gate, const double *x) {
  return orbilink::rover::form_eq_cmn(opt, nav, ssats, cur, azel, datum, list, phase, set, mask, seltype, tocycles,
                                      subtract, gate, x, nullptr);
}

}  // extern "C"

namespace orbilink::rover {

uint16_t ladder_marks(uint8_t cur, uint8_t dat) {
  // Level k holds when cur >= 45 - 2k and dat >= 42 - 2k: from the lowest level both reach up.
  auto lowest = [](int snr, int top) { return snr >= top ? 0 : (top - snr + 1) / 2; };
  // The weaker epoch decides. With cur 40 and dat 38 the lowest levels are 3 and 2, so k0 is 3 and
  // the result 0x03F0 holds levels 3..8. Halves round up, since level 2 would need 41 from cur. A
  // cur of 28 gives 9, hence no level.
  const int k0 = std::max(lowest(cur, 45), lowest(dat, 42));
  constexpr uint16_t kAll = 0x03FE;  // levels 0..8: 0x0002 << k
  return k0 > 8 ? 0 : static_cast<uint16_t>((kAll << k0) & kAll);
}

// Indexes follow the order of both records, so a pairing can be shared between marking and forming
// rows only while neither record is reordered. A negative dj means the datum lacks the satellite.
void pair_records(const StSim &cur, const StSim &datum, StPairing &p) {
  for (int i = 0; i < obs_count(cur); ++i) {
    p.dj[i] = st_index(datum, cur.obs[i].sat);
    p.sys[i] = satsys(cur.obs[i].sat, nullptr);
  }
}

// Works in three steps: mark the pairs in cur->pmark, choose references within each system, then
// lend references to observations left without one. form_eq_cmn reads both the marks and the list,
// so this has to run first, and with the mask returned here. A null input returns before maskout
// is written.
int run_misc_condition(StSim *cur, const StSim *datum, const navt *nav, const double *azel, const Ssatlist *ssats,
                       mix_refindex_list *list, uint8_t phase, uint16_t mode, double elmask, uint16_t *maskout,
                       const StPairing *pairing) {
  if (!cur || !datum || !azel || !list || !list->item || !cur->pmark || !cur->obs || !datum->obs) return 0;
  const int n = obs_count(*cur);
  StPairing own_pairing;
  if (!pairing) {
    pair_records(*cur, *datum, own_pairing);
    pairing = &own_pairing;
  }
  const int *dj = pairing->dj, *sysv = pairing->sys;
  uint16_t mask = 0;
  const bool marked = mark_pairs(*cur, *datum, dj, sysv, azel, ssats, phase, mode, elmask, nav, &mask);
  if (maskout) *maskout = mask;
  // Reset even when marking failed, so a caller that ignores the 0 finds no references from an
  // earlier epoch.
  for (int i = 0; i < list->count; ++i) reset_mix_refindex(&list->item[i]);
  if (!marked || list->count < n) return 0;

  struct Acc {
    const StSim &cur;
    const double *azel;
    const int *sysv;
    uint16_t mask;
    uint8_t phase;
    bool usable(int i, int f) const { return ::usable(cur, i, f, mask, phase); }
    // The slot is not checked here, so this holds for pairs that usable() accepts: their marks
    // were set after the slot test.
    int snr(int i, int f) const { return cur.obs[i].SNR[band_slot(cur.obs[i], f)]; }
    double elev(int i) const { return azel[2 * i + 1]; }
    int sys(int i) const { return sysv[i]; }
  };
  orbilink::tdf::RefCandidate cand[kMaxObs];
  const bool own = orbilink::tdf::choose_own_refs(n, Acc{*cur, azel, sysv, mask, phase}, 0.5, cand, list);

  // Observations still without a reference borrow one from another observation.
  for (int i = 0; i < n; ++i) {
    if (list->item[i].idx >= 0) continue;
    int order[4] = {0, 0, 0, 0};
    get_mixrefsat_sys_iter(sysv[i], order);
    bool done = false;
    for (int s = 0; s < 4 && !done && order[0]; ++s) {
      for (int j = 0; j < n && !done; ++j) {
        if (j == i || sysv[j] != order[s]) continue;
        // The list changes in place, so the lender may itself hold a reference borrowed earlier in
        // this loop. One that points back at observation i is skipped, as a satellite differenced
        // with itself says nothing.
        const mix_refindex &lend = list->item[j];
        if (lend.idx < 0 || lend.idx == i) continue;
        list->item[i] = lend;
        done = true;
      }
    }
  }
  return own ? 1 : 0;
}

// Appends rows from set->n onward without clearing the set, so the caller sets n beforehand. For
// each satellite the usable frequencies are first collected in rows, then one or all of them are
// written with design row, misclosure, weight and diagnostics.
int form_eq_cmn(const diff_opt *opt, const navt *nav, const Ssatlist *ssats, const StSim *cur, const double *azel,
                const StSim *datum, const mix_refindex_list *list, uint8_t phase, eqcmn *set, uint16_t mask,
                uint8_t seltype, uint8_t tocycles, uint8_t subtract, uint8_t gate, const double *x,
                const StPairing *pairing) {
  if (!opt || !cur || !datum || !azel || !list || !list->item || !set || !set->A || (subtract && !x) || !cur->pmark ||
      cur->n < 1 || datum->n < 1)
    return 0;
  const int n = obs_count(*cur);
  if (list->count < n) return 0;
  // Continuity limit from the interval; a zero interval forms nothing.
  const double dt = timediff(st_epoch(*cur), st_epoch(*datum));
  if (fabs(dt) < 1e-12) return 0;
  // N is the lock count that passes as continuous, about 15 s of epochs held within 6..150: 1 s
  // gives 15, 3 s gives 6, 0.05 s gives 150. The cap at 1e6 keeps the conversion to int in range
  // for tiny intervals.
  double q = 15.0 / fabs(dt);
  if (q > 1e6) q = 1e6;
  int N = static_cast<int>(q);
  if (N < 7) N = 6;
  if (N > 150) N = 150;
  StPairing own_pairing;
  if (!pairing) {
    pair_records(*cur, *datum, own_pairing);
    pairing = &own_pairing;
  }
  const int *dj = pairing->dj, *sysv = pairing->sys;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    const int sys = group_sys(g);
    for (int i = 0; i < n; ++i) {
      const obsd &s = cur->obs[i];
      if (sysv[i] != sys) continue;
      const mix_refindex &it = list->item[i];
      if (it.idx < 0 || it.idx >= n || it.idx == i) continue;
      const int ri = it.idx;
      const obsd &r = cur->obs[ri];
      const int ds = dj[i], dr = dj[ri];
      if (ds < 0 || dr < 0) continue;
      const obsd &s0 = datum->obs[ds], &r0 = datum->obs[dr];
      const double drho_s = cur->ddist[i] - datum->ddist[ds], drho_r = cur->ddist[ri] - datum->ddist[dr];
      const int rcv = s.rcv == 2 ? 2 : 1;

      struct Row {
        double u, v, lam_s, lam_r;
        int f, fr;
      } rows[5];
      int nrow = 0, best = -1;
      for (int m = 0; m < 5; ++m) {
        if (!(marks(*cur, i)[m] & mask)) continue;
        // The reference may be observed on another frequency than m, so its slots and wavelength
        // are looked up by fr throughout.
        const int fr = it.f[m];
        const int e = band_slot(s, m), e0 = band_slot(s0, m), k = band_slot(r, fr), k0 = band_slot(r0, fr);
        if (e < 0 || e0 < 0 || k < 0 || k0 < 0) continue;
        double lam_s = 0.0, lam_r = 0.0, dphi_s, dphi_r;
        if (phase) {
          if (!phase_ok(s, m) || !phase_ok(s0, m) || !phase_ok(r, fr) || !phase_ok(r0, fr)) continue;
          lam_s = wavelength(sys, s.sat, m, nav);
          lam_r = wavelength(sysv[ri], r.sat, fr, nav);
          if (fabs(lam_s) < 1e-12 || fabs(lam_r) < 1e-12) continue;
          dphi_s = lam_s * (s.L[e] - s0.L[e0]);
          dphi_r = lam_r * (r.L[k] - r0.L[k0]);
        } else {
          if (!code_ok(s, m) || !code_ok(s0, m) || !code_ok(r, fr) || !code_ok(r0, fr)) continue;
          lam_s = wavelength(sys, s.sat, m, nav);
          lam_r = wavelength(sysv[ri], r.sat, fr, nav);
          dphi_s = s.P[e] - s0.P[e0];
          dphi_r = r.P[k] - r0.P[k0];
        }
        // Modelled minus measured change, satellite minus reference. Measured changes of 3.0 and
        // 1.0 with modelled 2.5 and 0.9 give -2.0 + 1.6 = -0.4. This sign matches A = es - er, so
        // a displacement x explains A·x of it. The gate tests the value before x is removed.
        const double u = -(dphi_s - dphi_r) + (drho_s - drho_r);
        if (!isfinite(u) || (gate && fabs(u) > opt->misc_gate)) continue;
        rows[nrow] = {u, dphi_s - drho_s, lam_s, lam_r, m, fr};
        // The strict comparison keeps the lower frequency on equal SNR. The reference's SNR has no
        // say.
        if (best < 0 || s.SNR[e] > s.SNR[band_slot(s, rows[best].f)]) best = nrow;
        ++nrow;
      }
      const ssat *ss = ssat_of(ssats, s.sat), *sr = ssat_of(ssats, r.sat);
      for (int k = 0; k < nrow; ++k) {
        if (seltype == 2 && k != best) continue;
        // A full set ends the whole routine, so satellites of later groups may be left out.
        if (set->n >= set->capacity) return set->n > 3 ? 1 : 0;
        const Row &w = rows[k];
        const int e = band_slot(s, w.f), e0 = band_slot(s0, w.f), q = band_slot(r, w.fr), q0 = band_slot(r0, w.fr);
        const int row = set->n;
        double *A = set->A + 3 * row;
        const double *es = cur->e + 3 * i, *er = cur->e + 3 * ri;
        for (int a = 0; a < 3; ++a) A[a] = es[a] - er[a];
        double y = w.u, v = w.v;
        if (subtract) {
          // Must precede the division below, because A·x is in the length unit of u. v is measured
          // minus modelled, the opposite sense to u, hence its plus sign.
          y -= A[0] * x[0] + A[1] * x[1] + A[2] * x[2];
          v += es[0] * x[0] + es[1] * x[1] + es[2] * x[2];
        }
        if (tocycles && phase) {
          // The two wavelengths can differ in a mixed pair, so their mean scales the difference,
          // while v belongs to the satellite alone.
          y /= (w.lam_s + w.lam_r) / 2.0;
          v /= w.lam_s;
        }
        set->y[row] = y;
        // Weight by the mean elevation, or by the mean SNR taken as an angle in degrees.
        const double el_s = azel[2 * i + 1], el_r = azel[2 * ri + 1];
        double el = (el_s + el_r) / 2.0;
        if (s.SNR[e] != 0 && r.SNR[q] != 0 && s.rcv == 1 && r.rcv == 1) {
          const double a = (s.SNR[e] + r.SNR[q]) / 2.0 * kD2R;
          const int cs = ss ? ss->lock_rov[w.f] : 0, cr = sr ? sr->lock_rov[w.fr] : 0;
          // With either lock short the smaller angle is taken, otherwise the larger. For an
          // elevation of 30 degrees and a mean SNR of 45, a short lock keeps 30 and two long ones
          // give 45. A satellite without a status record counts as lock 0.
          if (cs < N || cr < N) {
            if (el > a) el = a;
          } else if (el < a) {
            el = a;
          }
        }
        set->w[row] = formp_ele_sqr_cmn(sys, el);
        eqcmn_info &in = set->info[row];
        // Zeroed first because pmc and the Doppler fields below are filled only when their data
        // exist.
        memset(&in, 0, sizeof in);
        in.f = static_cast<uint8_t>(w.f);
        in.sat = s.sat;
        in.fref = static_cast<uint8_t>(w.fr);
        in.satref = r.sat;
        in.snr = s.SNR[e];
        in.snrref = r.SNR[q];
        in.slip = ss ? slip_marks(ss, rcv)[w.f] : 0;
        in.slipref = sr ? slip_marks(sr, rcv)[w.fr] : 0;
        in.lock = lock_count(ss, w.f);
        in.lockref = lock_count(sr, w.fr);
        in.el = static_cast<float>(el_s);
        in.elref = static_cast<float>(el_r);
        in.D = v;
        in.lam = w.lam_s;
        if (phase) {
          if (s.P[e] != 0.0 && s0.P[e0] != 0.0 && fabs(w.lam_s) > 1e-12)
            in.pmc = static_cast<float>((s.L[e] - s0.L[e0]) - (s.P[e] - s0.P[e0]) / w.lam_s);
          const bool dops = fabs(s.D[e]) > 1e-12 && fabs(s0.D[e0]) > 1e-12;
          const bool dopr = fabs(r.D[q]) > 1e-12 && fabs(r0.D[q0]) > 1e-12;
          // Doppler has the opposite sign to the phase rate, so the sum is near 0 without a slip:
          // over 1 s, a phase gain of 100 cycles with -100 at both epochs gives 0, and a one-cycle
          // slip gives 1.
          const double cs = (s.L[e] - s0.L[e0]) + dt / 2.0 * (s.D[e] + s0.D[e0]);
          const double cr = (r.L[q] - r0.L[q0]) + dt / 2.0 * (r.D[q] + r0.D[q0]);
          if (dops) in.dop = static_cast<float>(cs);
          if (dopr) in.dopref = static_cast<float>(cr);
          // Reference minus satellite, the same sense as u, scaled to cycles of the mean
          // wavelength.
          if (dops && dopr)
            in.ddop = static_cast<float>((w.lam_r * cr - w.lam_s * cs) / ((w.lam_s + w.lam_r) / 2.0));
        }
        set->n = row + 1;
      }
    }
  }
  // Rows already in the set on entry count too.
  return set->n > 3 ? 1 : 0;
}

}  // namespace orbilink::rover
