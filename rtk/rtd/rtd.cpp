// Code-differential position from the double-differenced pseudoranges of rover and base:
// reference and blunder screening, robust least squares with layered acceptance, the
// propagation of the last RTD position by the fast path's datum and the pull toward it.
#include "rtk/rtd/rtd.h"

#include <math.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/models/variance.h"
#include "estimation/adjust_buffers.h"
#include "estimation/lsq_small.hpp"
#include "estimation/robust_lsq.h"
#include "rtk/rtd/rtd_common.hpp"
#include "rtk/differencing/double_diff.h"
#include "rtk/ins_exchange/ins_exchange.h"

using namespace orbilink::rtd;

namespace {

constexpr int kMaxRow = NVX_RTD_MAXROW;
constexpr int kMaxIter = 10;
constexpr double kGross = 30.0;  // m, gross-blunder bound of the screening

// Work of one solve, from the fast table first.
struct RtdWork {
  double v[kMaxRow];
  double e[3 * kMaxRow];
  double w[kMaxRow];
  double scale[NVX_MAXSAT];
  int sat[kMaxRow];
  int band[kMaxRow];
  double x[3], Q[9];
  double s0, rms;
  double vpost[kMaxRow];
  double z[kMaxRow];
  int ord_z[kMaxRow], ord_v[kMaxRow];
  uint8_t exclude[NVX_MAXSAT];
};

// Rows of the current set, bounded; -1 when the set would give more rows than the work holds.
int build_rows(const ddobs &dd, RtdWork &wk, bool geometry) {
  if (dd.n > NVX_DD_MAXSAT) return -1;
  return ddpseures(&dd, wk.exclude, wk.v, geometry ? wk.e : nullptr, geometry ? wk.w : nullptr, wk.sat, wk.band,
                   geometry ? wk.scale : nullptr, 0.0, 0);
}

struct Moments {
  double rms = 0, mean = 0, sd = 0;
};

Moments moments(const double *v, int n) {
  Moments m;
  if (n < 1) return m;
  double s = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    s += v[i];
    s2 += v[i] * v[i];
  }
  m.rms = sqrt(s2 / n);
  m.mean = s / n;
  double d = 0;
  for (int i = 0; i < n; ++i) d += (v[i] - m.mean) * (v[i] - m.mean);
  m.sd = sqrt(d / n);
  return m;
}

// Moves group g's reference to its highest entry; the other entries' availability becomes the
// AND of their single-difference flags with the new reference's. False when nothing moved.
bool move_reference(ddobs &dd, int g) {
  const int old = group_ref(dd, g);
  if (old < 0) return false;
  int best = old;
  for (int i = 0; i < dd.n; ++i) {
    if (dd.sd[i].sys == kGroupSys[g] && dd.sd[i].elr > dd.sd[best].elr) best = i;
  }
  if (best == old) return false;
  dd.refidx[g] = best;
  dd.refsat[g] = dd.sd[best].prn;
  dd.refsatno[g] = dd.sd[best].sat;
  for (int i = 0; i < dd.n; ++i) {
    if (i != best && dd.sd[i].sys == kGroupSys[g]) dd.ddflags[i] = dd.sd[i].flags & dd.sd[best].flags;
  }
  return true;
}

// Group of the entry of a satellite, -1 when absent.
int row_group(const ddobs &dd, int sat) {
  for (int i = 0; i < dd.n; ++i) {
    if (dd.sd[i].sat == sat) return sys_group(dd.sd[i].sys);
  }
  return -1;
}

// Step 1 of the screening: a group whose residuals share a common offset has a bad reference.
bool screen_references(ddobs &dd, RtdWork &wk, int n) {
  bool changed = false;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    double gv[NVX_DD_MAXSAT];
    int k = 0;
    for (int i = 0; i < n; ++i) {
      if (row_group(dd, wk.sat[i]) == g) gv[k++] = wk.v[i];
    }
    if (k < 2) continue;
    const Moments m = moments(gv, k);
    if (!(m.rms > 1.0 && m.rms > 3.0 * m.sd)) continue;
    const int ref = group_ref(dd, g);
    if (ref < 0) continue;
    const int oldsat = dd.sd[ref].sat;
    if (move_reference(dd, g)) changed = true;
    if (m.rms > kGross && fabs(m.mean) > 3.0 * m.sd) {
      wk.exclude[oldsat - 1] = 1;
      changed = true;
    }
  }
  return changed;
}

int count_below(const double *v, int n, double bound) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += fabs(v[i]) < bound;
  return c;
}

bool exclude_at_or_above(RtdWork &wk, int n, double bound) {
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (fabs(wk.v[i]) >= bound) {
      wk.exclude[wk.sat[i] - 1] = 1;
      any = true;
    }
  }
  return any;
}

// Step 2: the gross residuals go when the rest is a clear majority.
bool screen_blunders(RtdWork &wk, int n) {
  const int i = count_below(wk.v, n, kGross);
  const double fi = static_cast<double>(i) / n;
  if (i > 3 && i < n && fi > 0.5) return exclude_at_or_above(wk, n, kGross);
  const Moments m = moments(wk.v, n);
  if (i > 3 && i < n && m.rms > kGross) {
    const int j = count_below(wk.v, n, m.rms);
    if (j > 3 && j < n && static_cast<double>(j) / n > 0.5) return exclude_at_or_above(wk, n, m.rms);
  }
  if (m.sd > 1.0) {
    const int j = count_below(wk.v, n, 3.0 * m.sd);
    if (j > 3 && j < n && static_cast<double>(j) / n > 0.8) return exclude_at_or_above(wk, n, 3.0 * m.sd);
  }
  return false;
}

// Step 3: too few sound residuals reject the epoch, a few gross ones go.
bool screen_last(RtdWork &wk, int n) {
  const int i = count_below(wk.v, n, kGross);
  const Moments m = moments(wk.v, n);
  if (i < 4 && m.rms > kGross && m.sd > kGross) {
    for (int k = 0; k < n; ++k) wk.exclude[wk.sat[k] - 1] = 1;
    return true;
  }
  if (i >= 4 && i < n) return exclude_at_or_above(wk, n, kGross);
  return false;
}

// Reference and blunder screening of a new set; false when the rows cannot be built.
bool screen(ddobs &dd, RtdWork &wk) {
  int n = build_rows(dd, wk, false);
  if (n < 0) return false;
  if (n <= 4) return true;
  if (screen_references(dd, wk, n)) n = build_rows(dd, wk, false);
  if (n > 4 && screen_blunders(wk, n)) n = build_rows(dd, wk, false);
  if (n > 2 && screen_last(wk, n)) n = build_rows(dd, wk, false);
  return n >= 0;
}

// Rover SNR of a row's satellite on its band, 0 when unknown.
int row_snr(const ddobs &dd, int sat, int band) {
  for (int i = 0; i < dd.n; ++i) {
    if (dd.sd[i].sat != sat) continue;
    const int s = code_slot(dd.sd[i], band);
    return s < 0 ? 0 : dd.sd[i].snrr[s];
  }
  return 0;
}

// Row to exclude after a failed acceptance test (steps 5 and 6); *gz receives its test value.
int pick_candidate(const ddobs &dd, RtdWork &wk, int m, bool hasz, double *gz) {
  order_desc(wk.vpost, m, wk.ord_v);
  bool by_v = !hasz;
  if (hasz) {
    order_desc(wk.z, m, wk.ord_z);
    const int z0 = wk.ord_z[0], z1 = wk.ord_z[1], v0 = wk.ord_v[0], v1 = wk.ord_v[1];
    const double az0 = fabs(wk.z[z0]), az1 = fabs(wk.z[z1]);
    if (v0 != z0 && az0 < 3.0 && az0 < 1.5 * az1 &&
        (fabs(wk.vpost[v0]) > 1.5 * fabs(wk.vpost[v1]) || fabs(az0 - az1) < 1e-12))
      by_v = true;
  }
  const double *G = by_v ? wk.vpost : wk.z;
  int cand = by_v ? wk.ord_v[0] : wk.ord_z[0];
  const double *Z = hasz ? wk.z : wk.vpost;  // |z| stands in for itself, |v| without it
  // SNR preference among the rows close to the candidate.
  const int c = row_snr(dd, wk.sat[cand], wk.band[cand]);
  if (c > 0) {
    int low = 0, q = -1;
    for (int k = 0; k < m; ++k) {
      if (k == cand || !(fabs(G[cand]) < 1.5 * fabs(G[k]))) continue;
      const int s = row_snr(dd, wk.sat[k], wk.band[k]);
      if (s > 0 && (low == 0 || s < low)) {
        low = s;
        q = k;
      }
    }
    if (q >= 0 && c - low >= 2 && low <= 35 &&
        (!(fabs(Z[cand]) > fabs(Z[q])) || fabs(wk.vpost[cand]) <= fabs(wk.vpost[q]))) {
      int best = -1;
      for (int k = 0; k < m; ++k) {
        if (k == cand || !(fabs(G[cand]) < 1.5 * fabs(G[k]))) continue;
        if (row_snr(dd, wk.sat[k], wk.band[k]) != low) continue;
        if (best < 0 || fabs(G[k]) > fabs(G[best])) best = k;
      }
      cand = best;
    }
  }
  *gz = fabs(Z[cand]);
  return cand;
}

// Acceptance of a converged solve with m rows. Sets of fewer than 5 rows are tested as well,
// not taken as they are: with one redundant row a blunder goes unseen, and such code-differential
// results lead the filters to wrong fixes (the walking set with GPS and GLONASS at five filter
// rates: 37 fixed rows more than 10 cm off against 9).
bool accept_solve(int m, double rms, double s0, const double *Q) {
  double F;
  if (m < 20) {
    const double bound = m >= 16 ? 0.7 : m >= 12 ? 0.9 : 1.2;
    if (rms < bound) return true;
    F = m >= 16 ? 2.0 : m >= 10 ? 2.5 : 3.0;
  } else {
    if (rms < 0.5) return true;
    F = 1.5;
  }
  return sqrt(s0 * (Q[0] + Q[4] + Q[8])) < F;
}

// INS position covariance at the start position, as prior of the first iteration.
bool ins_prior(const nvxlib_ekf_state *ekf, const double *pos, double *prior) {
  if (!cannvx(ekf) || !ekf->P || !ekf->index || ekf->maxind < 3) return false;
  if (dist3(ekf->aid_pos, pos) > 1e-3) return false;
  int ix[3];
  for (int k = 0; k < 3; ++k) {
    ix[k] = ekf->index[k];
    if (ix[k] < 0 || ix[k] >= ekf->nx) return false;
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) prior[r + 3 * c] = ekf->P[ix[r] + static_cast<size_t>(ix[c]) * ekf->maxnx];
  return prior[0] > 0.0;
}

void write_solution(sol &s, const ddobs &dd, const RtdWork &wk, const double *pos, int m, int iter) {
  for (int k = 0; k < 3; ++k) s.posvel[k] = pos[k];
  const double *Q = wk.Q;
  set_poscov(s, Q, 3);
  s.rms = wk.rms;
  const double tr = Q[0] + Q[4] + Q[8];
  s.std3d = sqrt(wk.s0 * tr);
  s.stat = 4;
  s.nres = m;
  s.niter = iter;
  s.rtd_time = dd.time;
  s.rtdstats_n = s.rtdstats_n < NVX_RTD_STATS_MAX ? s.rtdstats_n + 1 : NVX_RTD_STATS_MAX;
  s.rtdstats_mean += (wk.rms - s.rtdstats_mean) / s.rtdstats_n;
  s.rtdqfactor = tr > 100.0 ? static_cast<float>(0.04 * tr) : 1.0f;
}

// The new-set solve; 4 with the solution written, else 0 (sol untouched).
int solve_new_set(sol &s, Ssatlist *ssats, ddobs &dd, const int *outinfo,
                  const nvxlib_ekf_state *ekf, int prior) {
  if (dd.n <= 3 || dd.n > NVX_DD_MAXSAT) return 0;
  auto held = orbilink::Scratch<RtdWork>::fast_or_general(1);
  if (!held) return 0;
  RtdWork &wk = *held.get();
  memset(wk.exclude, 0, sizeof wk.exclude);
  for (double &c : wk.scale) c = 1.0;
  double pos[3] = {dd.rr[0], dd.rr[1], dd.rr[2]};
  udddist(&dd, pos, 5);
  if (!screen(dd, wk)) return 0;

  AdjRobustBuffer rb{};  // made when an acceptance test first fails
  int result = 0, m = 0, iter = 0;
  for (iter = 1; iter <= kMaxIter; ++iter) {
    udddist(&dd, pos, 5);
    m = build_rows(dd, wk, true);
    if (m < 4 || m > kMaxRow) break;
    double pr[9] = {0};
    const bool use_prior = prior && iter == 1 && ins_prior(ekf, pos, pr);
    if (orbilink::lsq_small(wk.e, wk.w, wk.v, 3, m, wk.x, wk.Q, &wk.s0, &wk.rms, wk.vpost,
                            use_prior ? pr : nullptr) != 0)
      break;
    for (int k = 0; k < 3; ++k) pos[k] += wk.x[k];
    if (wk.x[0] * wk.x[0] + wk.x[1] * wk.x[1] + wk.x[2] * wk.x[2] > 0.001) continue;
    if (accept_solve(m, wk.rms, wk.s0, wk.Q)) {
      result = 4;
      break;
    }
    if (!rb.R && !initAdjRobustBuffer(&rb, kMaxRow, 3)) break;
    const bool hasz = computeAdjFactor_spt(&rb, wk.e, wk.Q, wk.w, m, 3) == 1 &&
                      computeStandardRes_spt(wk.z, &rb, wk.vpost, m, wk.w, wk.s0) == 1;
    double gz = 0;
    const int cand = pick_candidate(dd, wk, m, hasz, &gz);
    if (wk.rms < 1.0 && gz < 1.2) {
      result = 4;
      break;
    }
    wk.exclude[wk.sat[cand] - 1] = 1;
  }
  endAdjRobustBuffer(&rb);
  // Ten iterations without acceptance fail, also after exclusions: the last iterate of such a
  // solve may lie metres off (a set with several blunders), and taken as a code-differential
  // result it leads to wrong fixes (the walking set: a fixed row 10.1 cm off).
  if (result != 4) return 0;
  if (wk.rms > 10.0) return 0;
  if (wk.rms > 3.0 && s.rtdstats_n >= 3 && wk.rms > 3.0 * s.rtdstats_mean) return 0;
  write_solution(s, dd, wk, pos, m, iter);
  udddsatoutinfo(&s, ssats, outinfo);
  return 4;
}

bool same_time(nvxlib_time a, nvxlib_time b, double tol) { return fabs(timediff(a, b)) <= tol; }

// The datum carries the last RTD position to this epoch.
bool datum_carries(const sol &s, const StSim *d, double tol) {
  return d && d->valid && d->nsat != 0 && same_time(d->last_rtd_time, d->dtm_time, tol) && d->ptime &&
         same_time(*d->ptime, s.time, tol);
}

int propagate(sol &s, const StSim *d, Ssatlist *ssats, const int *outinfo) {
  if (!datum_carries(s, d, 1e-5)) return 0;
  for (int k = 0; k < 3; ++k) s.posvel[k] = d->last_rtd_pos[k] + d->dtm_dpos[k];
  s.rms = d->last_rtd_rms[0] + d->dtm_rms;
  s.std3d = d->last_rtd_rms[1] + sqrt(d->dtm_var > 0.0 ? d->dtm_var : 0.0);
  const double *q = d->dtm_dq;
  const double add[6] = {q[0], q[4], q[8], q[3], q[7], q[2]};
  for (int k = 0; k < 6; ++k) s.poscov[k] = static_cast<float>(d->last_rtd_qr[k] + add[k]);
  s.stat = 4;
  udddsatoutinfo(&s, ssats, outinfo);
  return 4;
}

void remember(sol &s, StSim *d) {
  if (d) {
    for (int k = 0; k < 3; ++k) d->last_rtd_pos[k] = s.posvel[k];
    d->last_rtd_time = s.time;
    d->last_rtd_rms[0] = s.rms;
    d->last_rtd_rms[1] = s.std3d;
    for (int k = 0; k < 6; ++k) d->last_rtd_qr[k] = s.poscov[k];
  }
  if (s.basepos[0] != 0.0 || s.basepos[1] != 0.0 || s.basepos[2] != 0.0) {
    s.baselen = dist3(s.posvel, s.basepos);
    double p[3], b[3];
    ecef2pos(s.posvel, p);
    ecef2pos(s.basepos, b);
    s.hgtdiff = p[2] - b[2];
  }
}

}  // namespace

extern "C" {

int ddpseures(const ddobs *dd, const uint8_t *exclude, double *v, double *e, double *w, int *sat, int *band,
              const double *scale, double thres, int thresflag) {
  if (!dd) return 0;
  const int n = dd->n < 0 ? 0 : dd->n > NVX_DD_MAXSAT ? NVX_DD_MAXSAT : dd->n;
  static constexpr double kGroupFactor[NVX_DD_NGROUP] = {1.0, 2.0 / 3.0, 2.0 / 9.0, 2.0 / 3.0};
  int m = 0;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    const int ri = group_ref(*dd, g);
    if (ri < 0) continue;
    const sdobs &r = dd->sd[ri];
    for (int k = 0; k < n; ++k) {
      const sdobs &s = dd->sd[k];
      if (k == ri || s.sys != r.sys) continue;
      if (s.sat < 1 || s.sat > NVX_MAXSAT || (exclude && exclude[s.sat - 1])) continue;
      int f = 0;
      double res = 0.0;
      for (; f < 5; ++f) {
        const int sk = code_slot(s, f), sr = code_slot(r, f);
        if (!(dd->ddflags[k] & (0x100u << f)) || sk < 0 || sr < 0) continue;
        res = dd_code_residual(r, sr, s, sk);
        if (thresflag && fabs(res) > thres) continue;
        break;
      }
      if (f == 5) continue;
      if (v) v[m] = res;
      if (e)
        for (int j = 0; j < 3; ++j) e[3 * m + j] = s.e[j] - r.e[j];
      if (w) w[m] = formp_ele_sqr_cmn(s.sys, s.elr) * kGroupFactor[g] * (scale ? scale[s.sat - 1] : 1.0);
      if (sat) sat[m] = s.sat;
      if (band) band[m] = f;
      ++m;
    }
  }
  return m;
}

int rtdpos(RTKFast *fast, Ssatlist *ssats, ddobs *dd, const int *outinfo, const nvxlib_ekf_state *ekf,
           int propagate_flag, int prior) {
  if (!fast) return 0;
  sol &s = fast->psr.sol;
  StSim *dtm = &fast->stsim1;  // the rover datum
  int stat = 0;
  if (!propagate_flag && dd) stat = solve_new_set(s, ssats, *dd, outinfo, ekf, prior);
  if (stat == 4) {
    AdjustRTD(&s, dtm, ekf);
  } else {
    stat = propagate(s, dtm, ssats, outinfo);
  }
  if (stat == 4) remember(s, dtm);
  return stat;
}

int AdjustRTD(sol *s, const StSim *dtm, const nvxlib_ekf_state *ekf) {
  if (!s) return 0;
  int ran = 0;
  if (s->stat == 4 && datum_carries(*s, dtm, 1e-12)) {
    double p[3], q[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = dtm->last_rtd_pos[k] + dtm->dtm_dpos[k];
      q[k] = dtm->dtm_pos[k] + dtm->dtm_dpos[k] + s->dtmoffset[k];
    }
    const double o = dist3(p, s->posvel), f = dist3(s->posvel, q);
    if (o > 30.0 && f > 15.0) return 0;
    double r = 1.0;
    if (o >= 5.0 && (o <= 20.0 || f >= 3.0)) {
      r = 25.0 / o;
      if (f > 1.0 && f < 3.0) r /= f;
    }
    const double t = fabs(timediff(s->time, dtm->last_rtd_time));
    if (t >= 0.5) r *= (0.5 / t) * (0.5 / t);
    const double u = r < 0.95 ? r : 0.95;
    for (int k = 0; k < 3; ++k) s->posvel[k] += u * (p[k] - s->posvel[k]);
    ran = 1;
  }
  if (cannvx(ekf) && pgistate_dt(ekf) < 1.0) {
    const double d = dist3(ekf->aid_pos, s->posvel);
    const double w = d < 2.0 ? 0.0 : d <= 16.0 ? ((d - 2.0) / 14.0) * ((d - 2.0) / 14.0) : 1.0;
    for (int k = 0; k < 3; ++k) s->posvel[k] += w * (ekf->aid_pos[k] - s->posvel[k]);
  }
  return ran;
}

}  // extern "C"
