// Prior position of the float epoch.
#include "rtk/prior/prior.h"

#include <math.h>
#include <string.h>

#include "base/matrix/matrix.h"
#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "base/records/dd_groups.hpp"
#include "control/final_choice/final_choice.h"
#include "estimation/filter/dd_set.h"
#include "estimation/ekf/ekf.h"
#include "estimation/ekf/ekf_update.h"
#include "estimation/filter/upkeep.h"
#include "estimation/robust_lsq.h"
#include "estimation/track/track.h"
#include "rtk/prior/prior_quality.hpp"

namespace {

// Slot numbers are fixed: GetPorirPosFlt fills each slot from its own kind of source and the class
// count it returns names the slots one by one, so a new source needs a change in both places.
constexpr int kSources = 8;
constexpr double kSameEpoch = 1e-6;
constexpr double kDropSpread = 0.05;      // squared-distance sum above which a source may go
// In m^2, a sigma of 30 m per axis: the prior is then almost free and the measurements decide. It
// is also the ceiling of every scaled variance.
constexpr double kMaxPriorVar = 900.0;
constexpr int kMaxResiduals = NVX_DD_MAXSAT * 5;
using orbilink::kGroupSys;

// A candidate position in ECEF with a variance per axis. Clearing the array makes each slot
// unused, because a weight of 0 keeps it out of the sums, the outlier test and the class count.
struct Source {
  double pos[3];
  double var[3];
  double w;  // 0 unused
};

bool same_epoch(nvxlib_time a, nvxlib_time b) { return fabs(timediff(a, b)) < kSameEpoch; }

double dist2(const double *a, const double *b) {
  double d = 0.0;
  for (int i = 0; i < 3; i++) d += (a[i] - b[i]) * (a[i] - b[i]);
  return d;
}

void set_source(Source &s, const double *pos, double w, double v0, double v1, double v2) {
  memcpy(s.pos, pos, sizeof s.pos);
  s.var[0] = v0;
  s.var[1] = v1;
  s.var[2] = v2;
  s.w = w;
}

// One prediction from a history: the sub-predictions 0..2 of GetPredictEnu, the first
// acceptable one by the agreement of all of them, as an ECEF position.
bool predict(nvxlib_time t, trackparam *hist, int posmode, const double *blk, double *pos) {
  if (!hist) return false;
  predenu p;
  memset(&p, 0, sizeof p);
  if (GetPredictEnu(t, posmode, &p, hist, blk, nullptr) != 1) return false;
  // S sums over the axes the mean squared scatter of the valid sub-predictions. Values 0 and 0.12
  // m on one axis have mean 0.06 and scatter 0.0036, so sqrt(S) is 0.06 and they disagree. A lone
  // sub-prediction has no scatter and passes as agreeing.
  double S = 0.0;
  for (int a = 0; a < 3; a++) {
    double sum = 0.0;
    int n = 0;
    for (int k = 0; k < 3; k++)
      if (p.entry[k].valid[a]) {
        sum += p.entry[k].enu[a];
        n++;
      }
    if (n == 0) continue;
    const double mean = sum / n;
    double dev = 0.0;
    for (int k = 0; k < 3; k++)
      if (p.entry[k].valid[a]) dev += (p.entry[k].enu[a] - mean) * (p.entry[k].enu[a] - mean);
    S += dev / n;
  }
  const bool agree = sqrt(S) <= 0.05;
  for (int k = 0; k < 3; k++) {
    const ftrpred_entry &e = p.entry[k];
    if (!e.valid[0] || !e.valid[1] || !e.valid[2]) continue;
    const double u = sqrt(e.std[0] * e.std[0] + e.std[1] * e.std[1] + e.std[2] * e.std[2]);
    // Agreement buys a loose limit of 1 m on the 3-D sigma; without it an entry must claim 3 cm or
    // better. The negated comparisons also reject a NaN sigma.
    if (agree ? !(u < 1.0) : !(u <= 0.03)) continue;
    double ref[3], d[3];
    pos2ecef(p.refpos, ref);
    enu2ecef(p.refpos, e.enu, d);
    for (int i = 0; i < 3; i++) pos[i] = ref[i] + d[i];
    return true;
  }
  return false;
}

// A brief with a fixed position, or a fixed relative vector from the previous brief.
void brief_source(Source &src, nvxlib_time t, const cmpsol *b, const cmpsol *prev, double wfix) {
  if (!b || !same_epoch(b->time, t)) return;
  // The factor 100 on the covariance diagonal (elements 0, 4 and 8 of the 3 x 3 matrix) widens the
  // sigma ten times, so a wrong fix does not pin the prior.
  if (b->stat == 1) {
    set_source(src, b->rr, wfix, 100.0 * b->Q[0], 100.0 * b->Q[4], 100.0 * b->Q[8]);
  } else if (b->stat2 == 1 && prev && prev->stat != 0) {
    double p[3];
    for (int i = 0; i < 3; i++) p[i] = prev->rr[i] + b->drr[i];
    // The relative vector inherits the error of the position it starts from, so the previous
    // brief's variance is added on each axis.
    const double s2 = prev->acc * prev->acc;
    set_source(src, p, 8.0, s2 + 100.0 * b->dQ[0], s2 + 100.0 * b->dQ[4], s2 + 100.0 * b->dQ[8]);
  }
}

// Scales V by the residual quality of the DD set at its distances; 1 with frac written, 0
// (V untouched) without residuals or work memory.
int residual_quality(ddobs *dd, double *V, double *frac) {
  const int mode = GnssUltimateStrategy.priorqmode;
  if (mode < 1 || mode > 3) return 0;
  auto r = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(kMaxResiduals));
  auto c = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(kMaxResiduals));
  if (!r || !c) return 0;
  const int n = formgeoequation_PURE_Sim(kMaxResiduals, dd, r.get(), nullptr, nullptr, nullptr, 0, 1, 0.0, 1.0, 1);
  if (n <= 0) return 0;
  const int m =
      mode == 3 ? formgeoequation_PURE_Sim(kMaxResiduals, dd, c.get(), nullptr, nullptr, nullptr, 1, 0, 100.0, 1.0, 0)
                : 0;
  const double g = orbilink::prior::quality_factor(mode, r.get(), n, c.get(), m, frac);
  // The factor acts on the sigma and can only widen: V = 2 with g = 3 becomes 18, with g = 30 it
  // stops at 900, and g of 1 or less leaves V alone.
  if (g > 1.0) *V = fmin(g * g * *V, kMaxPriorVar);
  return 1;
}

// Residual statistics of the DD set at the comparison solution's position for the fix step.
void residual_stats(ddobs *dd, const cmpsol &cmp, const sol &s) {
  // The set's position and distance status are kept because the statistics need the distances at
  // the comparison position, while the measurement update that follows needs them at the prior.
  // The last step puts them back.
  double rr0[3];
  memcpy(rr0, dd->rr, sizeof rr0);
  const uint8_t stat0 = dd->diststat;
  const bool moved = sqrt(dist2(cmp.rr, dd->rr)) > 1e-8;
  if (moved) udddist(dd, cmp.rr, stat0);

  int n = 0, nlow = 0;
  double sq = 0.0, sa = 0.0;
  int gn[NVX_DD_NGROUP] = {0}, glow[NVX_DD_NGROUP] = {0};
  double gsa[NVX_DD_NGROUP] = {0.0};
  for (int i = 0; i < dd->n && i < NVX_DD_MAXSAT; i++) memset(dd->sd[i].phres, 0, sizeof dd->sd[i].phres);
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ri = dd->refidx[g];
    if (ri < 0 || ri >= dd->n || dd->n > NVX_DD_MAXSAT) continue;
    const int sys = kGroupSys[g];
    const sdobs &ref = dd->sd[ri];
    for (int f = 0; f < 5; f++) {
      // Slots 0 to 2 count for every group, slot 3 for system 8 only and slot 4 for system 32
      // only.
      if ((f == 3 && sys != 8) || (f == 4 && sys != 32)) continue;
      const int kr = ref.fslot[f];
      if (kr < 0 || kr >= NVX_SD_NFREQ) continue;
      for (int i = 0; i < dd->n; i++) {
        sdobs &e = dd->sd[i];
        if (i == ri || e.sys != sys || !(dd->ddflags[i] & (1u << f))) continue;
        const int ke = e.fslot[f];
        if (ke < 0 || ke >= NVX_SD_NFREQ || !(e.lam[ke] > 0.0)) continue;
        // Geometry difference plus phase difference, both in metres, divided by the entry's own
        // wavelength to give cycles. The ambiguity is an unknown integer, so only the distance to
        // the nearest one counts: r = 3.2 gives q = -0.2 and a = 0.2, which is below 0.25 and
        // counts as low.
        const double r = (((e.rho + e.dist) - (ref.rho + ref.dist)) + (ref.lam[kr] * ref.L[kr] - e.lam[ke] * e.L[ke])) / e.lam[ke];
        const double q = floor(r + 0.5) - r, a = fabs(q);
        e.phres[ke] = static_cast<float>(a);
        n++;
        sq += q * q;
        sa += a;
        gn[g]++;
        gsa[g] += a;
        if (a < 0.25) {
          nlow++;
          glow[g]++;
        }
      }
    }
  }
  // 1000 stands for "no usable figure" and remains when no residual could be formed.
  float rms = 1000.0f, mean = 1000.0f, group = 1000.0f;
  if (n > 0) {
    const double frac = static_cast<double>(nlow) / n, m = sa / n, q = sqrt(sq / n);
    rms = frac > 0.9 && fabs(q - m) > 0.025 ? static_cast<float>(q) : 1000.0f;
    mean = static_cast<float>(m);
    // The group with the most low residuals represents the epoch, the earlier one on a tie. Its
    // mean is raised by up to half a cycle for the share that is not low: mean 0.1 with 80 % low
    // gives 0.1 + 0.5 - 0.4 = 0.2.
    int best = -1;
    for (int g = 0; g < NVX_DD_NGROUP; g++)
      if (gn[g] > 0 && (best < 0 || glow[g] > glow[best])) best = g;
    if (best >= 0)
      group = static_cast<float>(gsa[best] / gn[best] + 0.5 - 0.5 * static_cast<double>(glow[best]) / gn[best]);
    if ((s.stmode == 3 || cmp.stat != 1) && frac < 0.9) rms = mean = group = 1000.0f;
  }
  dd->resrms = rms;
  dd->resmean = mean;
  dd->resgroup = group;
  if (moved) udddist(dd, rr0, stat0);
}

// Finds the array positions of ids 0 to 2. All three must exist; after a false return p may be
// partly filled and must not be used.
bool position_states(const FtrFixInfo *f, int *p) {
  for (int i = 0; i < 3; i++) {
    p[i] = f->ix[i];
    if (p[i] < 0 || p[i] >= f->nx) return false;
  }
  return true;
}

void set_position(FtrFixInfo *f, const int *p, const double *pos, double var) {
  for (int i = 0; i < 3; i++) initx_ex(f, p[i], pos[i], var);
}

// The INS branch of the prior: an incremental update that follows the INS state's second
// position, or a restart at the INS position.
void ins_prior(rtkfilterfix *rtk, ddobs *dd, const nvxlib_ekf_state *ins, int reset, const int *p) {
  FtrFixInfo *f = rtk->ftr;
  const int n = f->nx;
  const bool cov = f->keepP && f->P;
  // The incremental path needs a recent filter state and an INS time stored by an earlier call;
  // time 0 means there is none, so the first epoch takes the restart branch.
  if (!reset && rtk->dtlast <= 5.0 && rtk->instime.time != 0) {
    const double dt = timediff(ins->update_time, rtk->instime);
    for (int i = 0; i < 3; i++) {
      // The position moves by what the INS second position changed since the last call, which
      // keeps the filter's own offset from the INS. The variance grows by 0.0025 m^2 per second,
      // so 2 s add 0.005.
      f->x[p[i]] += ins->pos2[i] - rtk->inspos2[i];
      if (cov) f->P[p[i] + p[i] * n] += 0.0025 * dt;
    }
    const int16_t *ii = ins->index;
    const bool ins_var = ii && ins->P && ins->maxind > 8 && ii[6] >= 0 && ii[7] >= 0 && ii[8] >= 0 &&
                         ii[6] < ins->nx && ii[7] < ins->nx && ii[8] < ins->nx;
    if (canusenvx(ins) && cov && ins_var) {
      ins_ekf *e = ins_ekf_create(f->maxind, f->maxnx, 3);
      auto zero = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(n));
      if (e && zero) {
        // The state starts at zero, so after the update it holds only the correction, which is
        // then added to every filter state.
        memset(zero.get(), 0, sizeof(double) * static_cast<size_t>(n));
        // The update runs on a copy of the covariance; its state is the correction.
        const bool offsets = f->opt.tropopt != 3 && f->opt.optsave[1] != 3;
        if (ins_ekf_importxP(e, zero.get(), f->P, n, f->ix, f->maxind) == 0 && ins_ekf_setnz(e, 3) == 0) {
          ins_ekf_setH_zero(e);
          ins_ekf_setR_zero(e);
          bool ok = true;
          for (int i = 0; i < 3 && ok; i++) {
            // Ids 6 to 8 can be observed only when the filter does not keep its troposphere at id
            // 6; otherwise, or when the id is absent, the measurement goes to position id 0 to 2.
            const int id = offsets && f->ix[6 + i] >= 0 ? 6 + i : i;
            ok = ins_ekf_setH(e, i, id, 1.0) == 0;
            ins_ekf_setz(e, i, ins->aid_pos[i] - f->x[p[i]]);
            const int q = ii[6 + i];
            ins_ekf_setR(e, i, i, 100.0 * ins->P[q + q * ins->nx]);
          }
          ins_ekf_setz_tag(e, "FLOAT");
          if (ok && ins_ekf_mu_robust(e) == 0)
            for (int k = 0; k < n; k++) f->x[k] += e->x[k];
        }
      }
      ins_ekf_release(e);
    }
  } else {
    // Starting values with 0.1 m^2 per axis; the INS position covariance replaces them below when
    // ids 6 to 8 are all present.
    for (int i = 0; i < 3; i++) initx_ex(f, p[i], ins->aid_pos[i], 0.1);
    const int16_t *ii = ins->index;
    bool have = cov && ii && ins->P && ins->maxind > 8;
    int q[3] = {-1, -1, -1};
    for (int i = 0; i < 3 && have; i++) {
      q[i] = ii[6 + i];
      have = q[i] >= 0 && q[i] < ins->nx;
    }
    if (have) {
      double tr = 0.0;
      for (int a = 0; a < 3; a++) {
        tr += ins->P[q[a] + q[a] * ins->nx];
        for (int b = 0; b < 3; b++) f->P[p[a] + p[b] * n] = ins->P[q[a] + q[b] * ins->nx];
      }
      // A 3-D sigma above 16 cm rules the INS out as a starting point. Three variances of 0.01
      // give sqrt(0.03) = 0.173 and fall back to the epoch's solution; three of 0.008 give 0.155
      // and stay.
      if (sqrt(tr) > 0.16) {
        // 900 m^2 on each local axis is 900 m^2 on each ECEF axis: the rotation keeps it.
        set_position(f, p, rtk->sol->posvel, kMaxPriorVar);
      }
    }
  }
  // Read back from the state, since the robust update or the fallback may have moved it after it
  // was first set.
  double pos[3] = {f->x[p[0]], f->x[p[1]], f->x[p[2]]};
  udddist(dd, pos, 5);
  // Time and second position are stored together for both branches: the next call takes its
  // displacement and its elapsed time from this pair.
  rtk->instime = ins->update_time;
  memcpy(rtk->inspos2, ins->pos2, sizeof rtk->inspos2);
}

}  // namespace

namespace orbilink::prior {

// Returns the factor for the prior's sigma, or 0 when the residuals give no verdict, which the
// caller treats as "leave the variance". Modes 2 and 3 fall as the shares of small residuals rise.
double quality_factor(int mode, const double *r, int n, const double *c, int m, double *frac) {
  if (!r || n <= 0 || mode < 1 || mode > 3 || (mode == 3 && n < 3)) return 0.0;
  const GnssUltimateStrategyRec &g = GnssUltimateStrategy;
  const double qa = mode == 1 ? g.priorqa : 0.25, qb = mode == 1 ? g.priorqb : 0.1;
  int na = 0, nb = 0;
  for (int i = 0; i < n; i++) {
    const double a = fabs(r[i]);
    if (a < qa) na++;
    // The tighter count also requires the wider limit, so fb never exceeds f even if the
    // configured limits are in reverse order.
    if (a < qa && a < qb) nb++;
  }
  const double f = static_cast<double>(na) / n, fb = static_cast<double>(nb) / n;
  if (frac) *frac = f;
  if (mode == 1) {
    // Mode 1 widens only when both shares are below their limits; one good share is enough to
    // leave the variance as it is.
    if (!(f < g.priorqc && fb < g.priorqe)) return 0.0;
    const double k = (g.priorqc - f) * g.priorqk1 + g.priorqk2 * (g.priorqe - fb);
    return k > 1.0 ? fmin(k, static_cast<double>(g.priorqmax)) : k;
  }
  // All residuals small gives 5.95 - 4.9 - 1.05 = 0 and no widening; f = 0.5 with fb = 0.2 gives
  // 3.29, so the variance grows about 10.8 times.
  if (mode == 2) return 5.95 - 4.9 * f - 1.05 * fb;
  // Mode 3: code residuals within 100 m join the phase figures.
  if (!c || m <= 2) return 0.0;
  auto kept = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(m));
  if (!kept) return 0.0;
  int mk = 0;
  double s2 = 0.0;
  for (int i = 0; i < m; i++)
    if (fabs(c[i]) <= 100.0) {
      kept[mk++] = c[i];
      s2 += c[i] * c[i];
    }
  double med = 0.0;
  if (mk <= 2 || !getabsmedian(kept.get(), mk, &med)) return 0.0;
  // The code term is the root of the square sum over the count, not an RMS: four residuals of 2 m
  // give 4 / 4 = 1 and add 0.01, and their median adds 0.04.
  return 5.95 - 5.6 * f - 0.35 * fb + 0.01 * sqrt(s2) / mk + 0.02 * med;
}

}  // namespace orbilink::prior

extern "C" {

int getabsmedian(const double *values, int n, double *result) {
  if (!values || !result || n < 1) return 0;
  auto a = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(n));
  auto idx = orbilink::Scratch<int>::fast_or_general(static_cast<uint64_t>(n));
  if (!a || !idx) return 0;
  for (int i = 0; i < n; i++) a[i] = fabs(values[i]);
  // Sorts indices, not values, and the result is the same for either sort direction. Magnitudes 1,
  // 2, 3 and 10 give (2 + 3) / 2 = 2.5.
  getndingindex(a.get(), n, idx.get(), 1, 0);
  *result = n % 2 ? a[idx[n / 2]] : 0.5 * (a[idx[n / 2 - 1]] + a[idx[n / 2]]);
  return 1;
}

// Fuses up to eight position sources into a weighted mean. The return value counts independent
// classes of source while `count` counts the sources themselves, so two history predictions are
// two sources but one class. Outputs other than `pos` may be null.
int GetPorirPosFlt(nvxlib_time t, trackparam *hist1, trackparam *hist2, int posmode, const double *blk,
                   const sol *s, const nvxlib_ekf_state *ins, const cmpsol *prev, const cmpsol *cmp,
                   const cmpsol *inf, const pos0 *extra, double *pos, double *var, double *spread, int *count) {
  if (pos) pos[0] = pos[1] = pos[2] = 0.0;
  if (var) var[0] = var[1] = var[2] = 0.0;
  if (spread) *spread = 0.0;
  if (count) *count = 0;
  if (!pos) return 0;
  Source src[kSources];
  memset(src, 0, sizeof src);
  double p[3];

  // 0, 1: predictions of the two histories.
  if (predict(t, hist1, posmode, blk, p)) set_source(src[0], p, 15.0, 0.01, 0.01, 0.01);
  if (predict(t, hist2, posmode, blk, p)) set_source(src[1], p, 18.0, 0.01, 0.01, 0.01);

  // 2: the epoch's solution, whose velocity is the epoch velocity.
  double vel[3] = {0.0, 0.0, 0.0};
  if (s && same_epoch(s->time, t)) {
    const double v0 = s->poscov[0], v1 = s->poscov[1], v2 = s->poscov[2];
    // A solution whose variances have a norm above 0.1 m^2 keeps a weight of only 1, so it hardly
    // pulls the mean when better sources exist.
    set_source(src[2], s->posvel, sqrt(v0 * v0 + v1 * v1 + v2 * v2) <= 0.1 ? 10.0 : 1.0, v0, v1, v2);
    memcpy(vel, s->posvel + 3, sizeof vel);
  }

  // 3: the INS state, weighted by its age and by how fast it moved.
  if (cannvx(ins) && same_epoch(ins->time, t)) {
    const double dt = pgistate_dt(ins);
    if (dt > 0.0 && dt < 3.0) {
      double d[3];
      const bool moved = pgistate_dpos(ins, d) == 1;
      // The speed test comes before the status test, so a fast INS gets weight 5 even with status
      // 4. Moving 4 m in 0.5 s is 8 m/s; with a previous status of 4 the sigma is 2.5 m.
      if (moved && sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / dt > 5.0) {
        const double sd = ins->prev_ins_stat == 4 ? 5.0 * dt : 20.0 * dt;
        set_source(src[3], ins->aid_pos, 5.0, sd * sd, sd * sd, sd * sd);
      } else if (ins->ins_stat == 4) {
        set_source(src[3], ins->aid_pos, 22.0, dt * dt, dt * dt, dt * dt);
      } else {
        const double sd = 10.0 * dt;
        set_source(src[3], ins->aid_pos, 10.0, sd * sd, sd * sd, sd * sd);
      }
      // Replaces the solution's velocity for source 4 below, so the INS must be handled before the
      // previous brief.
      if (moved)
        for (int i = 0; i < 3; i++) vel[i] = d[i] / dt;
    }
  }

  // 4: the previous brief carried by the epoch velocity.
  if (prev && prev->stat != 0 && (vel[0] != 0.0 || vel[1] != 0.0 || vel[2] != 0.0)) {
    const double dt = timediff(t, prev->time);
    if (fabs(dt) <= 3.0) {
      for (int i = 0; i < 3; i++) p[i] = prev->rr[i] + vel[i] * dt;
      // Allows 3 cm/s of velocity error on top of the brief's own accuracy: 1 s with an accuracy
      // of 0.02 m gives 0.0009 + 0.0004 = 0.0013 m^2.
      const double v = (0.03 * dt) * (0.03 * dt) + prev->acc * prev->acc;
      set_source(src[4], p, 9.0, v, v, v);
    }
  }

  // 5, 6: the comparison and the statically inferred briefs.
  brief_source(src[5], t, cmp, prev, 18.0);
  brief_source(src[6], t, inf, prev, 20.0);

  // 7: an extra solution record.
  if (extra && extra->stat == 1 && same_epoch(extra->time, t)) set_source(src[7], extra->pos, 30.0, 0.0009, 0.0009, 0.0009);

  // The most inconsistent source goes when it disagrees and is not alone.
  int used = 0;
  for (const Source &a : src) used += a.w > 0.0;
  if (used > 1) {
    // At most one source goes. With two sources together and a third 0.2 m away, the third sums to
    // 0.08 and is dropped, while the others reach 0.04. Two sources alone have equal sums, so
    // beyond about 0.22 m the lower slot goes, whatever its weight.
    int worst = -1;
    double wsum = kDropSpread;
    for (int i = 0; i < kSources; i++) {
      if (!(src[i].w > 0.0)) continue;
      double sum = 0.0;
      for (int j = 0; j < kSources; j++)
        if (j != i && src[j].w > 0.0) sum += dist2(src[i].pos, src[j].pos);
      if (sum > wsum) {
        wsum = sum;
        worst = i;
      }
    }
    if (worst >= 0) {
      src[worst].w = 0.0;
      used--;
    }
  }
  if (used == 0) return 0;

  // The variances are averaged with the same weights and not reduced by the number of sources,
  // since the sources share data and are not independent.
  double W = 0.0, m[3] = {0, 0, 0}, mv[3] = {0, 0, 0};
  for (const Source &a : src) {
    if (!(a.w > 0.0)) continue;
    W += a.w;
    for (int i = 0; i < 3; i++) {
      m[i] += a.w * a.pos[i];
      mv[i] += a.w * a.var[i];
    }
  }
  for (int i = 0; i < 3; i++) {
    pos[i] = m[i] / W;
    if (var) var[i] = mv[i] / W;
  }
  if (spread) {
    // Unweighted RMS distance of the remaining sources from the mean, so a lightly weighted source
    // that disagrees still shows.
    double s2 = 0.0;
    for (const Source &a : src)
      if (a.w > 0.0) s2 += dist2(a.pos, pos);
    *spread = sqrt(s2 / used);
  }
  if (count) *count = used;
  return (src[2].w > 0.0) + (src[0].w > 0.0 || src[1].w > 0.0) + (src[3].w > 0.0) +
         (src[4].w > 0.0 || src[5].w > 0.0 || src[6].w > 0.0) + (src[7].w > 0.0);
}

int PriorPosFlt(rtkfilterfix *rtk, ddobs *dd, const nvxlib_ekf_state *ins, int reset) {
  if (!rtk || !rtk->ftr || !rtk->sol || !dd) return 0;
  FtrFixInfo *f = rtk->ftr;
  sol *s = rtk->sol;
  if (!f->x || !f->ix) return 0;
  // With this aiding flag filter 0 gets no prior here: the call returns 0 before it touches the
  // state or the distances.
  if (cannvx(ins) && (ins->aid_flags & NVX_EKF_AID_POS) && f->filterid == 0) return 0;
  int p[3];
  if (!position_states(f, p)) return 0;
  const nvxlib_time t = dd->time;
  const int posmode = f->opt.posmode;

  // In this mode the position is set only on a reset and otherwise carried by the filter itself.
  // The distances are not recomputed here.
  if (posmode == 1) {
    if (reset) set_position(f, p, rtk->roughpos, s->stat == 4 ? 100.0 : kMaxPriorVar);
    return 1;
  }
  // The position is known in the remaining modes, so each epoch pins it to the configured
  // coordinates with a sigma of 1 mm.
  if (posmode != 0 && posmode != 3) {
    set_position(f, p, f->opt.ru, 1e-6);
    return 1;
  }

  // Fusion of the sources and the comparison candidate.
  const bool cand_ok = s->infsol.stat != 0 && same_epoch(s->infsol.time, t) && rtk->cmprsol.stat != 0;
  // A copy is refined, so the filter's stored comparison solution stays as it was.
  cmpsol cmp = rtk->cmprsol;
  robustcmprsolwithfast(t, &cmp, &s->fastcmp, dd, s->baselen);
  double fpos[3], fvar[3], spread = 0.0;
  int count = 0;
  const int classes = GetPorirPosFlt(t, &s->predhist[0], &s->predhist[1], posmode, dd->rb, s, ins, &rtk->prevsol,
                                     &cmp, &s->infsol, nullptr, fpos, fvar, &spread, &count);

  if (ins && f->filterid == 0 && cannvx(ins) && (ins->aid_flags2 & 8)) {
    ins_prior(rtk, dd, ins, reset, p);
    if (dd->n > 0 && (cmp.stat == 1 || cmp.stat == 2)) residual_stats(dd, cmp, *s);
    return 1;
  }

  bool cand = false;
  double cpos[3], cvar[3];
  if (cand_ok) {
    memcpy(cpos, cmp.rr, sizeof cpos);
    cvar[0] = cmp.Q[0];
    cvar[1] = cmp.Q[4];
    cvar[2] = cmp.Q[8];
    cand = true;
    // An unfixed candidate is pulled toward the epoch's solution. At d = 0.5 m, w is 0.3 and each
    // variance gains 4.5; below 0.2 m the two are averaged. Beyond 1.2 m the candidate is dropped
    // and the fusion decides.
    if (cmp.stat != 1 && (s->infsol.stat == 1 || s->infsol.stat == 2)) {
      const double d = sqrt(dist2(cmp.rr, s->posvel));
      const double w = d >= 0.2 ? d - 0.2 : 0.5;
      if (w <= 1.0) {
        for (int i = 0; i < 3; i++) {
          cpos[i] += w * (s->posvel[i] - cpos[i]);
          cvar[i] += 9.0 * d;
        }
      } else {
        cand = false;
      }
    }
  }

  double prior[3], V;
  // The fused position needs two classes within 1 m RMS, or at least five sources whatever their
  // spread. Otherwise the epoch's solution is used with the widest variance.
  if (cand || (classes > 1 && spread < 1.0) || count > 4) {
    const double *v = cand ? cvar : fvar;
    const double sp = cand ? 0.0 : spread;
    memcpy(prior, cand ? cpos : fpos, sizeof prior);
    // The spread enters squared, as a variance: three variances of 0.01 and a spread of 0.1 m give
    // 3 x (0.0173 + 0.01) = 0.082 m^2.
    V = 3.0 * (sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + sp * sp);
    // Must precede the quality check, which judges the residuals at the set's current distances.
    udddist(dd, prior, 5);
    // Starts at 0 so that the static hold, which needs more than 0.8, stays closed when no
    // residuals were judged.
    double frac = 0.0;
    residual_quality(dd, &V, &frac);
    V = fmin(V, kMaxPriorVar);
    V = fmax(V, static_cast<double>(GnssUltimateStrategy.minpriorvar));
    // Static hold: a long static fixed epoch keeps the averaged static point.
    if (s->stcount > 50 && s->statvalid && s->statspread < 0.01 && cmp.stat == 1 && cmp.stat2 == 1 && frac > 0.8 &&
        sqrt(dist2(prior, cmp.rr)) < 0.02 && norm(cmp.drr, 3) < 0.02) {
      double ref[3], off[3], sp3[3];
      pos2ecef(s->statref, ref);
      enu2ecef(s->statref, s->statenu, off);
      for (int i = 0; i < 3; i++) sp3[i] = ref[i] + off[i];
      const double d = sqrt(dist2(sp3, cmp.rr));
      if (d < 0.02) {
        memcpy(prior, sp3, sizeof prior);
        // The offset from the fixed position becomes the sigma, with a floor of 1 cm: d = 0.015
        // gives 2.25e-4 m^2.
        V = fmax(d * d, 1e-4);
      }
    }
  } else {
    memcpy(prior, s->posvel, sizeof prior);
    V = kMaxPriorVar;
  }
  set_position(f, p, prior, V);
  // Needed again because the static hold may have moved the prior and the fallback has not set the
  // distances yet. State and set must share one position before the statistics and the measurement
  // update.
  udddist(dd, prior, 5);
  if (dd->n > 0 && (cmp.stat == 1 || cmp.stat == 2)) residual_stats(dd, cmp, *s);
  return 1;
}

}  // extern "C"
