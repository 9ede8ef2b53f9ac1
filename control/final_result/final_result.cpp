// The final-result step of the fast processor (see final_result.h): stage 1 picks the final
// candidate E (fast solution or the epoch's reference solution), stage 2 grades it, stage 3
// measures how well the older reference solutions, carried to the epoch, agree with it, stage 4
// writes the output with the covariance shaped by the doubt, stage 5 keeps the fixed-position
// history.
#include "control/final_result/final_result.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/matrix.h"
#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/records/option_roles.hpp"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "control/final_result/final_grade.hpp"
#include "control/final_result/final_steps.hpp"
#include "estimation/filter/dd_distances.hpp"
#include "estimation/filter/upkeep.h"
#include "fast/tdf/motion_model.h"
#include "fast/tdf/tdfprocess.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/ins_exchange/ins_exchange.h"

namespace orbilink::final_result {
namespace {

constexpr double kSolTime = 1e-6;   // solution epochs match within this (s)
constexpr double kSetTime = 1e-12;  // double-difference set epochs match within this (s)

inline uint8_t sat_inc(uint8_t c) { return c < 250 ? c + 1 : 250; }

double sq(double v) { return v * v; }

double trace3(const float *q) { return static_cast<double>(q[0]) + q[1] + q[2]; }

// Full ECEF covariance of a solution rotated into the local frame at geodetic `geo`.
void local_cov(const sol &s, const double *geo, double *Q) {
  double P[9];
  soltocov(&s, P);
  covenu(geo, P, Q);
}

// The local covariance Q back into the solution's six ECEF terms.
void put_local_cov(sol &s, const double *geo, const double *Q) {
  double P[9];
  covecef(geo, Q, P);
  // The order of the six terms is xx, yy, zz, xy, yz, zx.
  s.poscov[0] = static_cast<float>(P[0]);
  s.poscov[1] = static_cast<float>(P[4]);
  s.poscov[2] = static_cast<float>(P[8]);
  s.poscov[3] = static_cast<float>(P[1]);
  s.poscov[4] = static_cast<float>(P[5]);
  s.poscov[5] = static_cast<float>(P[2]);
}

// New variances v on the diagonal of Q, the correlations kept (an old variance of 0 leaves its
// row and column as they are).
void set_variances(double *Q, const double *v) {
  double f[3];
  // Scaling rows and columns by the sigma ratio keeps the correlations: a variance going from 0.04
  // to 0.01 has factor 0.5, which halves its covariance with an axis of factor 1.
  for (int i = 0; i < 3; ++i) f[i] = Q[i * 4] > 0.0 && v[i] >= 0.0 ? sqrt(v[i] / Q[i * 4]) : 1.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Q[i + 3 * j] *= f[i] * f[j];
  for (int i = 0; i < 3; ++i)
    if (Q[i * 4] <= 0.0) Q[i * 4] = v[i];
}

void scale_terms(sol &s, double g) {
  for (float &q : s.poscov) q = static_cast<float>(q * g);
}

// The shaped east/north ratio of the strong and single doubt.
double shape_en(double e) {
  // Pulls extreme ratios toward 1 without a step at 0.7 or 1.5: 4 becomes about 2.37, and 0.5 or
  // less becomes about 0.59.
  e = std::max(e, 0.5);
  if (e >= 1.5) return sqrt(e - 0.5) + 0.5;
  if (e <= 0.7) return sqrt(e + 0.3) - 0.3;
  return e;
}

double ratio_of(const double *Q, int a, int b) { return Q[b * 4] > 0.0 ? Q[a * 4] / Q[b * 4] : 1.0; }

bool fixed(const solinpt *e) { return e && e->stat == 1; }

}  // namespace

bool choose_candidate(Call &c) {
  RTKFast &f = c.f;
  sol &fs = f.psr.sol;
  const nvxlib_time now = fs.time;
  if (c.m >= 1 && f.solin && f.solin_n >= 1) {
    // Searches from the end of the list, so of several references at this epoch the last stored
    // one is taken.
    for (int i = std::min(f.solin_n, f.solin_max) - 1; i >= 0; --i)
      if (fabs(timediff(f.solin[i].time, now)) <= kSolTime) {
        c.r = &f.solin[i];
        break;
      }
  }
  solinpt *r = c.r;
  const bool fast_fixed = fs.stat == 1;
  const bool empty = !f.solin || f.solin_n < 1;
  auto own_from_fast = [&] {
    c.own = solinpt{};
    nvxlib_convert_sol_to_solinpt(&fs, &c.own, 0);
    c.E = &c.own;
  };
  if (c.m < 1 || empty) {
    // Only mode 2 saves the fast solution here; the candidate is a copy held in the call, so no
    // list entry is touched.
    if (c.m == 2) {
      c.S = fs;
      c.have_S = true;
    }
    own_from_fast();
    c.s = 1;
    return true;
  }
  if (c.m == 2) {
    c.S = fs;
    c.have_S = true;
    if (!r) {
      own_from_fast();
      c.s = 1;
    } else if (fixed(r) && !fast_fixed) {
      // The fixed reference replaces the unfixed fast solution. S already holds the fast one, so
      // output can still give it back when the fix is not kept.
      nvxlib_convert_solinpt_to_sol(r, &fs, 2);
      nvxlib_convert_sol_to_solinpt(&fs, r, 0);
      c.E = r;
      c.s = 2;
    } else {
      const bool both_fixed = fixed(r) && fast_fixed;
      float keep[6];
      // The two solutions trade places: fs takes the reference and the list entry takes the fast
      // solution. S is the source for the second copy because fs is already overwritten by then.
      memcpy(keep, r->poscov, sizeof keep);
      nvxlib_convert_solinpt_to_sol(r, &fs, fast_fixed && !fixed(r) ? 2 : 1);
      nvxlib_convert_sol_to_solinpt(&c.S, r, 0);
      // With both fixed, the entry gets the fast position but keeps the reference covariance;
      // uses_reference reads kept_cov to choose the variance scaling.
      if (c.fixmode0 && both_fixed) {
        memcpy(r->poscov, keep, sizeof keep);
        c.kept_cov = true;
      }
      c.E = r;
      c.s = 1;
    }
    return true;
  }
  if (c.m == 1) {
    // Mode 1 works on a reference only. Without one, run skips grading and output and returns 0,
    // but still updates the fix history.
    if (!r) return false;
    c.E = r;
    c.s = 1;
    return true;
  }
  // A missing reference counts as not fixed, so a fixed fast solution is also taken when r is
  // null.
  const bool take_fast = (!fixed(r) && fast_fixed) ||
                         (c.m == 4 && fast_datum_mode() == 2 && f.refcmp_flag);
  if (take_fast) {
    if (r) {
      // The reference is saved before its entry is overwritten by the fast solution.
      c.S = sol{};
      nvxlib_convert_solinpt_to_sol(r, &c.S, 0);
      c.have_S = true;
      nvxlib_convert_sol_to_solinpt(&fs, r, r->stat != 0 ? 2 : 0);
      c.E = r;
    } else {
      own_from_fast();
    }
    c.s = 2;
    return true;
  }
  if (!r) return false;
  c.E = r;
  c.s = 1;
  return true;
}

// The distances of dd are put back afterwards.
void grade(Call &c) {
  RTKFast &f = c.f;
  FastQuality &qa = f.qual;
  const solinpt &E = *c.E;
  c.tq = 0;
  c.q = 0.0;
  // Written as a negation so that a NaN coordinate is refused too. A refused candidate clears the
  // grade bits but adds nothing to the score history.
  if (!(fabs(E.pos[0]) >= 100.0 && fabs(E.pos[1]) >= 100.0 && fabs(E.pos[2]) >= 100.0 && E.stat != 0)) {
    qa.state = static_cast<uint8_t>((qa.state & 0xF0) | 0);
    return;
  }
  // The caller's set is moved to the candidate for scoring, so its position and distance flag are
  // kept for the second udddist call, which moves it back.
  double rr0[3];
  memcpy(rr0, c.dd->rr, sizeof rr0);
  const uint8_t stat0 = c.dd->diststat;
  udddist(c.dd, E.pos, E.stat);
  const Score sc = quality_score(c.dd);
  Grade g = grade_epoch(f, sc, c.d, c.R, GradeRules{c.s, c.m});
  c.tq = output_grade(g, qa, sc.score, c.s, c.m, c.R);
  // Sigma figure of the grade.
  const double M = g.M, S = sc.score;
  // A nonzero q replaces the default sigma in the later steps once it reaches their thresholds;
  // for grade 1, M = 8 and S = 10 give min(0.032, 0.028) = 0.028.
  if (!c.fixmode0 || c.tq == 0) {
    c.q = 0.0;
  } else if (c.tq == 1 && !(c.s == 2 && c.m != 2 && (S > 15.0 || c.m == 1))) {
    c.q = std::min(0.004 * M, 0.0028 * S);
  } else {
    const double q0 = E.stdh;
    // Figures above 3 are compressed, with no step at 3: 11 becomes sqrt(9) + 2 = 5.
    const double x = q0 <= 3.0 ? q0 : sqrt(q0 - 2.0) + 2.0;
    if (M > 7.5 * qual_score_scale())
      c.q = 0.0016 * M + 0.028;
    else
      c.q = std::max({0.0016 * M + 0.028, 0.0012 * S + 0.032, 0.008 * x + 0.032});
  }
  // The output grade is stored, not g.t, so the next grade_epoch starts from what was actually put
  // out.
  qa.state = static_cast<uint8_t>((qa.state & 0xF0) | (c.tq & 0x0F));
  udddist(c.dd, rr0, stat0);
}


int agreement_class(const RefVote *v, int n, const AgreeInputs &in) {
  double vote = 0.0, wsum = 0.0, wp[3] = {0, 0, 0};
  int m_acc = 0, n_fix = 0, n_flt = 0, nrej = 0;
  double rej_ns[NVX_FAST_SOLIN], rej_r[NVX_FAST_SOLIN];
  const RefVote *acc[NVX_FAST_SOLIN];
  for (int i = 0; i < n && i < NVX_FAST_SOLIN; ++i) {
    const RefVote &t = v[i];
    // A NaN distance fails this test and lands among the rejected.
    if (t.ns >= 6 && t.r <= 0.2) {
      // Distances from 0.1 up to 0.18 m are accepted without a vote. The penalty cannot take the
      // sum below 0, so order matters: 0.03 then 0.19 m gives 3, the reverse gives 5.
      if (t.r < 0.04)
        vote += 5;
      else if (t.r < 0.08)
        vote += 3;
      else if (t.r < 0.1)
        vote += 1;
      else if (t.r >= 0.18)
        vote = std::max(0.0, vote - 2);
      const double a = t.rms > 0.05 ? 10 : t.rms > 0.03 ? 5 : t.rms > 0.01 ? 2.5 : t.rms > 0.006 ? 1.5 : 1;
      const double b = t.tt > 60 ? 5 : t.tt > 30 ? 2.5 : t.tt > 10 ? 1.5 : 1;
      const double k = t.ns <= 8 ? 4 : t.ns <= 12 ? 2 : 1;
      const double cc = t.badshare > 0.3 ? 9 : t.badshare > 0.1 ? 5 : t.badshare > 0.01 ? 2 : 1;
      // The weight shapes only the mean position below, not the vote. With rms 0.02, tt 20, ns 10
      // and no bad share it is 1 / (2.5 * 1.5 * 2) = 0.133, and a quarter of that when tdfstat is
      // not 1.
      double w = 1.0 / (a * b * k * cc);
      if (t.tdfstat != 1) w *= 0.25;
      acc[m_acc++] = &t;
      (t.tdfstat == 1 ? n_fix : n_flt)++;
      for (int j = 0; j < 3; ++j) wp[j] += w * t.p[j];
      wsum += w;
    } else {
      rej_ns[nrej] = t.ns;
      rej_r[nrej++] = t.r;
    }
  }
  int cls = 0;
  const bool none_acc = m_acc == 0;
  if (!none_acc) {
    const bool moving = in.speed > 0.1;
    const double k1 = moving ? 3.8 : 4.2, k2 = moving ? 2.5 : 3.5, k3 = moving ? 1.2 : 2.7;
    // The bounds are votes per accepted reference, and are lower when moving. Votes of 5, 5, 3, 3
    // sum to 16: standing still this misses 16.8 but passes 14, class 1; moving it passes 15.2,
    // class 0.
    if (vote >= k1 * m_acc)
      cls = 0;
    else if (vote >= k2 * m_acc)
      cls = 1;
    else if (vote < k3 * m_acc && n_fix <= 3 * n_flt)
      cls = 3;
    else
      cls = 2;
    double mean[3];
    // Each accepted weight is positive, so wsum cannot be 0 here.
    for (int j = 0; j < 3; ++j) mean[j] = wp[j] / wsum;
    double ss = 0.0;
    for (int i = 0; i < m_acc; ++i) ss += sq(baseline_ex(acc[i]->p, mean, nullptr));
    // Sixteen or more references within 5 cm rms of their own weighted mean clear the doubt,
    // whatever the vote said.
    if (sqrt(ss / m_acc) < 0.05 && m_acc >= 16) cls = 0;
  }
  // Applied after the cluster test, so a slow epoch with mainly unfixed references and a weak vote
  // is class 3 even when they lie close together.
  if (n_flt >= 11 && in.speed < 0.3 && n_flt > 0.7 * m_acc && vote < 2.5 * m_acc) cls = 3;
  // Steady references damp jumps in both directions. Class 2 leaves the flag at 0 by itself, but
  // after a flag of 3 it also opens the INS test in agreement, which can put it back to 3.
  if (in.steady_refs) {
    if (cls == 3 && in.prev_flag == 0)
      cls = 2;
    else if (cls == 0 && in.prev_flag == 3)
      cls = 2;
  }
  // This comes after the damping and can override it. Many rejected references raise the doubt
  // when their distances are large and alike, or when nothing was accepted and their ns is low
  // throughout.
  if (nrej >= 3 && nrej > 0.8 * m_acc) {
    double sd_ns = 0.0, sd_r = 0.0;
    const double mn = avg_std(rej_ns, nrej, &sd_ns), mr = avg_std(rej_r, nrej, &sd_r);
    if ((mn > 8 && mr > 0.35 && sd_r < 0.1) || (none_acc && mn < 5.5 && sd_ns < 1.5 && mr > 0.3)) cls = 3;
  }
  return cls;
}

int agreement_flag(FastQuality &q, int cls, double speed, int s, int m, double R) {
  // Counts consecutive slow calls. The INS test in agreement reads it before this update, so it
  // sees the count up to the previous call.
  q.slow_cnt = speed < slow_speed() ? sat_inc(q.slow_cnt) : 0;
  if (cls < 3) {
    q.bad_cnt = 0;
    return 0;
  }
  // Only an unbroken run of class 3 raises the flag: with R = 1 the fourth in a row does it, or
  // the third when the limit is 2R. Any lower class starts the count again.
  q.bad_cnt = sat_inc(q.bad_cnt);
  const double lim = (s == 2 && m != 2) ? 2.0 * R : 3.0 * R;
  return q.bad_cnt > lim ? 3 : 0;
}

int agreement(Call &c) {
  RTKFast &f = c.f;
  FastQuality &qa = f.qual;
  const solinpt &E = *c.E;
  AgreeInputs in;
  // Bits 4 and 5 still hold the flag of the last graded epoch; run writes the new one only after
  // this function returns.
  in.prev_flag = (qa.state >> 4) & 3;
  const double ivl = f.obs_interval;
  const bool insok = c.ekf && cannvx(c.ekf) && pgistate_dt(c.ekf) < 3.0 &&
                     fabs(timediff(c.ekf->time, E.time)) <= kSolTime;
  // c.d is the movement since the last graded position. At intervals of 0.05 s or less it is used
  // undivided, so small position noise is not blown up into a speed.
  in.speed = ivl <= 0.05 ? c.d : c.d / ivl;

  // The work set and, for a candidate without one, its double-difference buffer come from the
  // fast scratch table; without them there is no check (flag 0).
  auto W = Scratch<ddobs>::fast_or_general(1);
  // Leaving here skips agreement_flag, so the run counters keep their values.
  if (!W) return 0;
  gettdf(c.dd, W.get());
  solinpt &Em = *c.E;
  Scratch<ddobs> own_dd;
  // The candidate may be an entry of f.solin, so the borrowed buffer has to be detached again
  // before the function ends, or the entry would keep a pointer to released scratch memory.
  const bool attach = Em.ddobs == nullptr;
  if (attach) {
    own_dd = Scratch<ddobs>::fast_or_general(1);
    if (!own_dd) return 0;
    Em.ddobs = own_dd.get();
  }
  // Its entries in use and header (the entries beyond the count are read by no one).
  orbilink::filter::copy_in_use(*W.get(), *Em.ddobs);

  const uint8_t mode = position_mode(f.opt);
  const int n = std::min(f.solin_n, f.solin_max);
  // The solution's motion model: its track fit.
  DiffMovModel model{};
  nvxlib_diffmovmodel_from_track(&f.psr.sol.lite.track, &model);
  RefVote votes[NVX_FAST_SOLIN];
  int nv = 0;
  for (int i = 0; i < n && nv < NVX_FAST_SOLIN; ++i) {
    solinpt &e = f.solin[i];
    if (!e.ddobs) continue;
    const nvxlib_time et = e.ddobs->tdf.tdftime;
    // A set whose epoch was never filled in cannot be carried forward.
    if (et.time == 0 && et.sec == 0.0) continue;
    // References already at the epoch of the work set cast no vote, as there is no time span to
    // carry them over.
    if (fabs(timediff(et, W.get()->tdf.tdftime)) < kSetTime) continue;
    // The same work set serves every reference in turn, so the slip marks from the previous one
    // are cleared first.
    clearddobsslip(W.get());
    tdfprocess(&f.ssatlist, nullptr, &model, mode, e.ddobs, W.get(), 10, 0, 0.0, 0.0, 0.0, 0, 0);
    const ddtdf &t = W.get()->tdf;
    if (t.stat == 0) continue;
    RefVote &v = votes[nv++];
    // The reference position plus the displacement found by tdfprocess is where that reference
    // puts the receiver now; v.r is its distance from the candidate.
    for (int k = 0; k < 3; ++k) v.p[k] = e.pos[k] + t.dx[k];
    v.r = baseline_ex(v.p, E.pos, nullptr);
    v.ns = t.ns;
    v.tdfstat = t.stat;
    v.rms = t.rms;
    v.tt = t.tt;
    v.badshare = t.rate.resrate;
  }
  if (attach) Em.ddobs = nullptr;

  // Continuity of the references of the last 12 s.
  {
    double mean[3] = {0, 0, 0};
    int np = 0;
    for (int i = 0; i < n; ++i) {
      const double dt = timediff(E.time, f.solin[i].time);
      // The strict lower bound leaves out entries at the candidate's own epoch. The second pass
      // uses the same window, so mean and scatter cover the same entries.
      if (dt > 0.0 && dt <= 12.0) {
        for (int j = 0; j < 3; ++j) mean[j] += f.solin[i].pos[j];
        ++np;
      }
    }
    // With fewer than ten entries steady_refs keeps its default.
    if (np >= 10) {
      for (double &v : mean) v /= np;
      double ss = 0.0;
      for (int i = 0; i < n; ++i) {
        const double dt = timediff(E.time, f.solin[i].time);
        if (dt > 0.0 && dt <= 12.0) ss += sq(baseline_ex(f.solin[i].pos, mean, nullptr));
      }
      in.steady_refs = sqrt(ss / np) < 0.05;
    }
  }
  int cls = agreement_class(votes, nv, in);
  // The INS position.
  if (cls >= 2 && insok) {
    // The gate widens with the time returned by pgistate_dt, and by up to 0.25 m until the
    // receiver has been slow for 10 s. With ins_stat 4, g = 1 and 4 s slow it is 0.15 + 0.15 =
    // 0.30 m before scaling.
    const double g = pgistate_dt(c.ekf);
    double L = c.ekf->ins_stat == 4 ? 0.05 * g + 0.1 : 0.1 * g + 0.3;
    const double slow_t = ivl * qa.slow_cnt;
    if (slow_t < 10.0) L += 0.25 - 0.025 * slow_t;
    // The previous flag must be 3, so the INS can prolong a doubt but cannot start one.
    if (baseline_ex(E.pos, c.ekf->aid_pos, nullptr) > L * ins_gate_scale() && in.prev_flag == 3) cls = 3;
  }
  return agreement_flag(qa, cls, in.speed, c.s, c.m, c.R);
}

// Returns 0, 2 or 3 as a class for the later shaping. On the way it may lower c.tq and rescale the
// covariance of the solution, reporting the latter through changed.
int track_class(Call &c, double x, double x2, bool &changed) {
  RTKFast &f = c.f;
  sol &fs = f.psr.sol;
  const nvxlib_time now = fs.time;
  double m_ref = 0.0;
  // Mean of the last ten stored distances at most; 0 also stands for no distances, and the tests
  // below treat it that way.
  const int nr = std::min<int>(f.refdist_n, NVX_FAST_NHIST);
  const int take = std::min(nr, 10);
  for (int i = nr - take; i < nr; ++i) m_ref += f.refdist[i];
  if (take > 0) m_ref /= take;

  // Track points: the solution's lite history (east, north offsets).
  const litesolhist &lh = fs.lite;
  const int np = std::clamp(lh.n, 0, NVX_LITESOL_MAX);
  double v_trk = 0.0, h = 0.0;
  if (np > 0) {
    double me = 0.0, mn = 0.0;
    for (int i = 0; i < np; ++i) me += lh.entries[i].enu[0], mn += lh.entries[i].enu[1];
    me /= np, mn /= np;
    double ss = 0.0;
    for (int i = 0; i < np; ++i) ss += sq(lh.entries[i].enu[0] - me) + sq(lh.entries[i].enu[1] - mn);
    // Horizontal rms scatter of the track about its own mean.
    h = sqrt(ss / np);
  }
  if (np >= 2) {
    double sum = 0.0;
    int cnt = 0;
    for (int i = 1; i < np; ++i) {
      const double dt = fabs(timediff(lh.entries[i].time, lh.entries[i - 1].time));
      // Points with equal times would divide by zero and are left out of the mean speed.
      if (dt <= 0.0) continue;
      sum += hypot(lh.entries[i].enu[0] - lh.entries[i - 1].enu[0], lh.entries[i].enu[1] - lh.entries[i - 1].enu[1]) / dt;
      ++cnt;
    }
    v_trk = cnt > 0 ? sum / cnt : 0.0;
  }
  const int nh = std::min<int>(f.fixhist_n, NVX_FAST_NHIST);
  // Time back to the latest stored fix more than 0.1 m from the newest one; it stays 0 when there
  // is none.
  double t_move = 0.0;
  if (nh >= 2) {
    const FastFixHistItem &nw = f.fixhist[nh - 1];
    for (int i = nh - 2; i >= 0; --i)
      if (hypot(f.fixhist[i].enu[0] - nw.enu[0], f.fixhist[i].enu[1] - nw.enu[1]) > 0.1) {
        t_move = timediff(nw.time, f.fixhist[i].time);
        break;
      }
  }
  bool weak_in = false;
  {
    bool any = false, strong = false;
    const int n = f.solin ? std::min(f.solin_n, f.solin_max) : 0;
    for (int i = 0; i < n; ++i) {
      const double dt = timediff(now, f.solin[i].time);
      if (dt < 0.0 || dt > 10.0) continue;
      any = true;
      if (sqrt(trace3(f.solin[i].poscov) / 3.0) <= 0.135) strong = true;
    }
    // True when there are references from the last 10 s but none has a mean axis sigma of 0.135 m
    // or less.
    weak_in = any && !strong;
  }

  // The later lines win: q replaces the default from 0.04 on, and a grade below 2 replaces both.
  // With x2 = 1 and grade 1, T is 0.048.
  double T = 0.0064 * x2 + 0.032;
  if (c.q >= 0.04) T = c.q;
  if (c.tq < 2) T = 0.008 * x2 + 0.04;
  (void)x;
  const double xx = fs.poscov[0];
  const double s0 = xx > 0.0 ? sqrt(xx) : 0.0;
  double sa;
  // Keeps the present sigma within reach of T. With T = 0.05, a sigma of 0.03 is raised to 0.045,
  // 0.09 stays, and 0.2 is cut to 0.075.
  if (s0 <= 0.1 || s0 <= 2.0 * T)
    sa = (s0 < 0.04 && s0 < 0.8 * T) ? std::max(0.9 * T, 0.04) : s0;
  else
    sa = std::min(1.5 * T, 0.08);
  // Multiplies all six terms by one factor so that the first becomes g * sig * sig; the shape and
  // correlations stay. Nothing happens when sig equals the present sigma or that variance is not
  // positive.
  auto scale_to = [&](double sig, double g) {
    if (sig == s0 || xx <= 0.0) return;
    scale_terms(fs, g * sig * sig / xx);
    changed = true;
  };
  // With fewer than six stored fixes the history proves nothing, so grade and covariance stay as
  // they are.
  if (nh < 6) return 0;
  const double g0 = c.fixmode0 ? 2.5 : 1.0;
  // A track that is clearly moving drops the grade to 0 and still returns class 0.
  if (v_trk > 0.25 && h > 0.15 && t_move < 60.0) {
    const double sig = (sa + T) / 2.0;
    if (sig >= 0.005) scale_to(sig, g0);
    c.tq = 0;
    return 0;
  }
  if (f.fix_hrms < 0.05 && m_ref != 0.0) {
    // The factor grows with the mean reference distance without steps: 0.6 at 0.1 m, 0.75 at 0.2 m
    // and 1.2 from 0.5 m.
    const double f1 = m_ref < 0.1 ? 0.6 : m_ref < 0.5 ? 1.5 * m_ref + 0.45 : 1.2;
    int k;
    if (nh < 10) {
      const double sig = (sa + f1 * T) / 2.0;
      k = 3;
      if (sig >= 0.005) scale_to(sig, 1.0);
    } else if (m_ref >= 0.3) {
      // From 0.3 m on a steeper line is used: 0.7 at 0.3 m, rising to 1.2 at 0.5 m.
      const double f2 = m_ref < 0.5 ? 2.5 * m_ref - 0.05 : 1.2;
      const double sig = (sa + f2 * T) / 2.0;
      k = 3;
      if (sig >= 0.0065) scale_to(sig, 1.0);
    } else {
      const double sig = (sa + f1 * T) / 2.0;
      k = 2;
      if (sig >= 0.005) scale_to(sig, 1.0);
    }
    c.tq = 0;
    return k;
  }
  if (f.fix_hrms < 0.08 && (f.refdist_n > 15 || m_ref == 0.0)) {
    // References this far away contradict the compact fix history, so the grade is left standing.
    if (m_ref >= 0.25) return 0;
    const double sig = (sa + T) / 2.0;
    c.tq = 0;
    if (sig >= 0.0075) scale_to(sig, 1.0);
    return 2;
  }
  if (nh >= 16 && f.fix_hrms < 0.25 && weak_in) {
    const double sig = (sa + T) / 2.0;
    if (sig >= 0.005) scale_to(sig, c.fixmode0 ? 4.0 : 1.0);
    // Grade 1 rather than 0 sends the output into the single doubt step, unless the flag is 3.
    c.tq = 1;
    return 2;
  }
  return 0;
}

namespace {

bool uses_reference(const Call &c) {
  // Holds when the covariance being put out comes from a reference: modes 1 and 3 up with s = 1,
  // mode 2 with s = 2, or a kept covariance.
  return (((c.m == 1 || c.m >= 3) && c.s == 1) || c.kept_cov || (c.s == 2 && c.m == 2)) && c.f.solin_n > 0;
}

// Local variances scaled and floored, the correlations kept.
void scale_local(sol &fs, const double *geo, double k, const double *floor) {
  double Q[9];
  local_cov(fs, geo, Q);
  double v[3];
  // The floors are variances, so 1e-6 stands for a sigma of 1 mm.
  for (int i = 0; i < 3; ++i) v[i] = std::max(Q[i * 4] * k, floor[i]);
  set_variances(Q, v);
  put_local_cov(fs, geo, Q);
}

void clear_prev_var(RTKFast &f) {
  // Makes the next strong doubt start from its own variances instead of averaging with values from
  // an earlier doubt.
  f.prev_var_valid = 0;
  f.prev_var[0] = f.prev_var[1] = f.prev_var[2] = 0.0;
}

// Step 33 with fix mode 0: the covariance shaped in the local frame after the doubt.
void strong_doubt(Call &c, const double *geo, double x, int k) {
  RTKFast &f = c.f;
  sol &fs = f.psr.sol;
  double Q[9];
  local_cov(fs, geo, Q);
  const double e = shape_en(ratio_of(Q, 0, 1));
  // The up variance relative to north: a ratio of 5 gives 3.0, and the result is never below 2.6.
  const double u = 0.2 * std::max(ratio_of(Q, 2, 1), 3.0) + 2.0;
  const bool k0 = k == 0;
  // A nonzero class from track_class means the fix history backs the position, so the smaller set
  // of constants applies.
  const double a = k0 ? 0.008 : 0.004, b = k0 ? 0.032 : 0.02, cc = k0 ? 0.04 : 0.025, dd = k0 ? 0.012 : 0.006,
               ee = k0 ? 0.048 : 0.028;
  // The last matching line wins: a large q replaces the default, and a grade below 2 replaces
  // both.
  double sN = b + a * x;
  if (c.q >= cc) sN = c.q;
  if (c.tq < 2) sN = ee + dd * x;
  // An option that is practically 0 counts as not set and takes the default.
  const double hset = fabs(f.opt.hstdmax) < 1e-5 ? 0.03 : f.opt.hstdmax;
  const double vset = fabs(f.opt.vstdmax) < 1e-5 ? 0.05 : f.opt.vstdmax;
  const double H0 = 0.8 * std::min(hset, 0.1), V0 = std::min(vset, 0.15);
  const double ch = k0 ? 0.012 : 0.006, cv = k0 ? 0.023 : 0.011;
  // Averaging with the variance of the previous strong doubt softens jumps between epochs.
  auto avg_prev = [&](double v, int i) {
    return f.prev_var_valid && f.prev_var[i] > 0.0 ? (v + f.prev_var[i]) / 2.0 : v;
  };
  double VN = avg_prev(sq(sN), 1);
  // A variance under the floor is set above it, by a margin growing with x. With the default
  // limit, x = 1 and k = 0, H0 is 0.024 and the sigma becomes 0.036. VE and VU are built from this
  // adjusted VN.
  if (VN < H0 * H0) VN = sq(H0 + x * ch);
  double VE = avg_prev(VN * e, 0);
  if (VE < H0 * H0) VE = sq(H0 + x * ch);
  double VU = avg_prev(VN * u, 2);
  if (VU < V0 * V0) VU = sq(V0 + x * cv);
  f.prev_var[0] = VE, f.prev_var[1] = VN, f.prev_var[2] = VU;
  f.prev_var_valid = 1;
  const double v[3] = {VE, VN, VU};
  set_variances(Q, v);
  put_local_cov(fs, geo, Q);
}

// Step 34: single doubt. Returns whether the covariance changed.
bool single_doubt(Call &c, const double *geo, double x) {
  RTKFast &f = c.f;
  sol &fs = f.psr.sol;
  bool changed = false;
  if (uses_reference(c)) {
    // A quarter of the variance halves the sigma; the floors are about 3 mm horizontally and 1 cm
    // vertically.
    const double fl[3] = {1e-5, 1e-5, 1e-4};
    scale_local(fs, geo, 0.25, fl);
    changed = true;
  } else {
    double Q[9];
    local_cov(fs, geo, Q);
    const double e = shape_en(ratio_of(Q, 0, 1));
    const double u = 0.24 * std::max(ratio_of(Q, 2, 1), 3.0) + 2.5;
    // With x = 1 and a small q this gives 0.013 * 1.2 = 0.0156 m for north.
    double sg = 0.003 * x + 0.01;
    if (c.q >= 0.015) sg = c.q;
    sg *= 1.2;
    const double VN = sg * sg, VE = e * VN, VU = u * VN;
    const double hset = fabs(f.opt.hstdmax) < 1e-5 ? 0.03 : f.opt.hstdmax;
    const double vset = fabs(f.opt.vstdmax) < 1e-5 ? 0.05 : f.opt.vstdmax;
    // The new variances are used only when they meet the accuracy limits of the options; otherwise
    // the covariance stays and the caller learns that nothing changed.
    if (sqrt(VE + VN) < hset && VU < vset * vset) {
      const double v[3] = {VE, VN, VU};
      set_variances(Q, v);
      put_local_cov(fs, geo, Q);
      changed = true;
    }
  }
  clear_prev_var(f);
  return changed;
}

// Step 35: the horizontal and vertical targets of every fixed output.
void general_shaping(Call &c, const double *geo, double x, double age_s, bool low_sw, bool wide_sw, int tq, int flag) {
  RTKFast &f = c.f;
  sol &fs = f.psr.sol;
  // Solutions that output has just turned into stat 2 leave here untouched.
  if (fs.stat != 1) return;
  // A total variance of 0.01 or less, a 3D sigma of 10 cm, is shaped only when low_sw is off.
  if (low_sw && trace3(fs.poscov) <= 0.01) return;
  double DH, DV;
  if (flag < 3 && tq < 2) {
    if (low_sw) {
      DH = (wide_sw ? 0.1 : 0.04) + 0.008 * (x - 3.5);
      DV = (wide_sw ? 0.15 : 0.06) + 0.012 * (x - 3.5);
    } else {
      const int n = c.E->ns;
      // Few ns widen both limits: 10 adds 0.005, and 15 or more add nothing.
      const double extra = (n >= 4 && n <= 14) ? 0.001 * (15 - n) : 0.0;
      DH = 0.002 * x - 0.0042 + 0.003 * age_s + extra;
      DV = 0.003 * x - 0.0056 + 0.004 * age_s + extra;
      // Squaring also catches negative limits near zero. With x = 1, age 1 and no extra, DH is
      // 0.0008 and is lifted to 0.004.
      if (DH * DH < 1.6e-5) DH = 0.004;
      if (DV * DV < 3.6e-5) DV = 0.006;
    }
  } else {
    // Under doubt the limits are much wider, and sigfig from the grade adds to them.
    DH = 0.006 * x + 0.088 + f.sigfig;
    DV = 0.009 * x + 0.132 + 1.2 * f.sigfig;
  }
  double Q[9];
  local_cov(fs, geo, Q);
  double v[3] = {Q[0], Q[4], Q[8]};
  bool changed = false;
  // The limits only cut variances, they never raise them. With DH = 0.1 and 0.02 on both axes, k
  // is 0.25 and each becomes 0.005, so the east to north ratio is kept.
  if (v[0] + v[1] > DH * DH) {
    const double k = DH * DH / (v[0] + v[1]);
    v[0] *= k, v[1] *= k;
    changed = true;
  }
  if (v[2] > DV * DV) {
    v[2] = DV * DV;
    changed = true;
  }
  if (!changed) return;
  const float old[3] = {fs.poscov[0], fs.poscov[1], fs.poscov[2]};
  set_variances(Q, v);
  put_local_cov(fs, geo, Q);
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) sum += old[i] > 0.0f ? fs.poscov[i] / static_cast<double>(old[i]) : 1.0;
  fs.std3d = sum / 3.0;
}

}  // namespace

void output(Call &c) {
  RTKFast &f = c.f;
  sol &fs = f.psr.sol;
  const solinpt &E = *c.E;
  int tq = c.tq, flag = c.flag;
  bool low_sw = true, wide_sw = true;
  // Either of the two bits switches the doubt off. 0x40 alone turns low_sw off, while 0x80, with
  // or without 0x40, leaves it on and picks the narrower limits.
  if (c.fixmode0) {
    if (c.sw & 0xC0) tq = 0, flag = 0;
    low_sw = (c.sw & 0xC0) != 0x40;
    wide_sw = (c.sw & 0x80) == 0;
  }
  c.tq = tq;
  const double q0 = E.stdh;
  const double x2 = q0 <= 3.0 ? q0 : sqrt(std::max(q0 - 2.0, 0.0)) + 2.0;
  // Above 90 the sigmas of fs are used instead. They must be read before the conversion below
  // overwrites fs with the candidate.
  const double x = q0 <= 90.0 ? x2 : sqrt(fs.stdh * fs.stdh + fs.stdv * fs.stdv);
  const double a = E.age;
  // Older corrections count less than linearly: an age of 5 becomes sqrt(4) + 1 = 3.
  const double age_s = a <= 2.0 ? a : a <= 7.0 ? sqrt(a - 1.0) + 1.0 : pow(a, 0.3) + 2.0;
  bool diff_taken = false;
  double dfix = 0.0;
  // Measures how far the fast fix and the reference fix lie apart. This too has to happen while fs
  // still holds the solution opposite to E.
  if (c.s == 1 && E.stat == 1 && fs.stat == 1 && c.m != 4) {
    dfix = baseline_ex(fs.posvel, E.pos, nullptr);
    diff_taken = true;
  }
  nvxlib_convert_solinpt_to_sol(&E, &fs, 0);
  double geo[3];
  ecef2pos(fs.posvel, geo);
  bool changed = false;
  int k = 0;
  if (tq < 2 && flag < 3) {
    if (fs.stat == 1 && trace3(fs.poscov) > 0.01) {
      // Cuts the first variance down to (0.01x + 0.048) squared, scaling all terms alike, and then
      // widens by 2.5 in fix mode 0. K is at least 1, so a smaller variance is not raised to that
      // target first.
      const double K = std::max(fs.poscov[0] / sq(0.01 * x + 0.048), 1.0);
      scale_terms(fs, (c.fixmode0 ? 2.5 : 1.0) / K);
      changed = true;
    }
  } else {
    // track_class reads the grade from the call and may lower it, so it is stored before and read
    // back after.
    c.tq = tq;
    k = track_class(c, x, x2, changed);
    tq = c.tq;
  }
  bool to36 = false;
  // The branch for no doubt also takes in doubted epochs whose two fixes agree within 15 cm, when
  // the datum mode is 0.
  if ((tq == 0 && flag != 3) || (diff_taken && dfix < 0.15 && fast_datum_mode() == 0 && c.m >= 1)) {
    if (c.fixmode0) {
      if (fs.stat == 1 && uses_reference(c)) {
        const double kk = k == 0 ? 0.4 : 1.0;
        const double fl[3] = {1e-6, 1e-6, 1e-5};
        scale_local(fs, geo, kk, fl);
        changed = true;
      }
      clear_prev_var(f);
    } else if (k == 0 && !changed) {
      to36 = true;
    }
  } else if (flag == 3 || tq >= 2) {
    // Outside fix mode 0 a strong doubt costs the fixed status; in fix mode 0 the status stays and
    // the covariance carries the doubt.
    if (!c.fixmode0) {
      fs.stat = 2;
    } else {
      fs.stat = 1;
      strong_doubt(c, geo, x, k);
      changed = true;
    }
  } else {
    changed = single_doubt(c, geo, x) || changed;
    // With nothing changed and no class from the track, the covariance skips the general shaping.
    if (!c.fixmode0 && k == 0 && !changed) to36 = true;
  }
  if (!to36) general_shaping(c, geo, x, age_s, low_sw, wide_sw, tq, flag);
  // Step 36: a reference output that did not stay fixed gives the saved solution back.
  if (c.E == c.r && c.r && c.have_S && fs.stat != 1 && !c.fixmode0 && c.S.stat != 0) {
    fs.stat = c.S.stat;
    memcpy(fs.posvel, c.S.posvel, 3 * sizeof(double));
    memcpy(fs.poscov, c.S.poscov, sizeof fs.poscov);
    fs.std3d = c.S.std3d;
    fs.ns = c.S.ns;
    fs.age = c.S.age;
    fs.stdh = c.S.stdh;
    fs.stdaux[0] = c.S.stdaux[0];
    fs.stdaux[1] = c.S.stdaux[1];
    fs.stdv = c.S.stdv;
  }
}

void fix_history(RTKFast &f, const ddobs *dd) {
  const sol &fs = f.psr.sol;
  if (fs.stat != 1 || !dd) return;
  const nvxlib_time now = fs.time;
  int n = std::min<int>(f.fixhist_n, NVX_FAST_NHIST);
  if (n > 0) {
    // The newest item, whatever the order it was stored in.
    double age = 1e300;
    for (int i = 0; i < n; ++i) age = std::min(age, timediff(now, f.fixhist[i].time));
    // Fixes are stored at least 4 s apart until there are six, then 8 s apart. A stored item newer
    // than now gives a negative age and also blocks the entry.
    const double gap = n < 6 ? 4.0 : 8.0;
    if (age < gap) return;
  }
  int k = 0;
  // Compacts in place, dropping items older than 300 s; k never passes i, so no unread item is
  // overwritten.
  for (int i = 0; i < n; ++i)
    if (timediff(now, f.fixhist[i].time) <= 300.0) f.fixhist[k++] = f.fixhist[i];
  n = k;
  std::sort(f.fixhist, f.fixhist + n,
            [](const FastFixHistItem &a, const FastFixHistItem &b) { return timediff(a.time, b.time) < 0.0; });
  // After the sort the first item is the oldest, so that is the one to give up its place.
  if (n == NVX_FAST_NHIST) {
    memmove(f.fixhist, f.fixhist + 1, (n - 1) * sizeof(FastFixHistItem));
    --n;
  }
  FastFixHistItem &it = f.fixhist[n++];
  it = FastFixHistItem{};
  it.time = now;
  it.ratio = static_cast<float>(fs.ratio);
  ecef2pos(dd->rb, it.basepos);
  double dr[3];
  for (int j = 0; j < 3; ++j) dr[j] = fs.posvel[j] - dd->rb[j];
  ecef2enu(it.basepos, dr, it.enu);
  // Offsets from different base positions cannot be compared. Older items are therefore turned
  // back into ECEF with their own base and expressed again from the present one, which keeps the
  // scatter below meaningful.
  if (position_mode(f.opt) != 3) {
    for (int i = 0; i < n - 1; ++i) {
      FastFixHistItem &o = f.fixhist[i];
      bool same = true;
      for (int j = 0; j < 3; ++j) same = same && fabs(o.basepos[j] - it.basepos[j]) <= 1e-12;
      if (same) continue;
      double ob[3], d[3], p[3];
      pos2ecef(o.basepos, ob);
      enu2ecef(o.basepos, o.enu, d);
      for (int j = 0; j < 3; ++j) p[j] = ob[j] + d[j] - dd->rb[j];
      ecef2enu(it.basepos, p, o.enu);
      memcpy(o.basepos, it.basepos, sizeof o.basepos);
    }
  }
  f.fixhist_n = static_cast<uint8_t>(n);
  // With fewer than five items fix_hrms keeps its earlier value, which track_class goes on
  // reading.
  if (n >= 5) {
    double me = 0.0, mn = 0.0;
    for (int i = 0; i < n; ++i) me += f.fixhist[i].enu[0], mn += f.fixhist[i].enu[1];
    me /= n, mn /= n;
    double ss = 0.0;
    for (int i = 0; i < n; ++i) ss += sq(f.fixhist[i].enu[0] - me) + sq(f.fixhist[i].enu[1] - mn);
    f.fix_hrms = sqrt(ss / n);
  }
}

int run(RTKFast *fast, ddobs *dd, const nvxlib_ekf_state *ekf) {
  if (!fast) return 0;
  RTKFast &f = *fast;
  Call c{f, dd, ekf};
  c.m = fin_result_mode();
  c.fixmode0 = f.opt.fixaccmode == 0;
  c.sw = f.opt.broadflag;
  c.R = rate_factor(f.obs_interval);
  const bool have = choose_candidate(c);
  if (have) {
    const solinpt &E = *c.E;
    // Grading needs a fixed candidate or a fixed reference entry; the entry is judged as
    // choose_candidate left it.
    bool graded = !(E.stat != 1 && !fixed(c.r));
    // A base at the origin counts as unset, and baselines over 30 km are not graded.
    if (graded) graded = dd && (fabs(dd->rb[0]) + fabs(dd->rb[1]) + fabs(dd->rb[2])) > 0.0 &&
                         baseline_ex(E.pos, dd->rb, nullptr) <= 30000.0;
    if (graded) {
      // last_pos moves only in graded epochs, so d can span several epochs. It must be taken
      // before the copy further down.
      c.d = baseline_ex(f.last_pos, E.pos, nullptr);
      grade(c);
      // Needs more than one reference, and a set from the candidate's own epoch, as that is where
      // the references are carried.
      const bool stage3 = c.m >= 1 && f.solin && f.solin_n > 1 && fabs(timediff(dd->time, E.time)) <= kSolTime;
      c.flag = stage3 ? agreement(c) : 0;
      // 0xCF clears only the two flag bits, so the grade just stored by grade() survives.
      f.qual.state = static_cast<uint8_t>((f.qual.state & 0xCF) | ((c.flag & 3) << 4));
      memcpy(f.last_pos, E.pos, sizeof f.last_pos);
    }
    // An ungraded candidate is still written out, with the grade and flag that the call started
    // with.
    output(c);
  }
  // Runs last because it stores the final position and only accepts it when its status is still
  // fixed.
  fix_history(f, dd);
  return have ? 1 : 0;
}

}  // namespace orbilink::final_result

extern "C" int RobustFinResult2_UBMini(RTKFast *fast, ddobs *dd, prcstep *, const nvxlib_ekf_state *ekf) {
  return orbilink::final_result::run(fast, dd, ekf);
}
