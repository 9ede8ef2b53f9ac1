// The integrity monitor: protection levels, the output source, the combination with the
// INS/GNSS discrepancy and the integrated solution.
#include "ins/integrity/integrity.h"

#include <math.h>
#include <string.h>

#include "estimation/ekf/ekf.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"
#include "ins/filter/inskf.h"

namespace {

// Levels 1..6: multipliers and two-sided normal quantiles.
constexpr double kM[NVX_IM_NLEVEL] = {3, 4, 5, 6, 7, 10};
// Used only in gnss_pl_func, where it multiplies kM level by level: level 1 gives 3 * 2.576 =
// 7.728. The filter levels apply kM alone.
constexpr double kK[NVX_IM_NLEVEL] = {2.576, 3.291, 3.891, 4.417, 4.892, 5.326};
constexpr double kPi = 3.141592653589793;

// An all-zero time marks an epoch that has not been set yet, as the memset at creation leaves it.
bool is_zero(const nvxlib_time &t) { return t.time == 0 && t.sec == 0.0; }

// C_e^n at an ECEF position.
void cen_at(const double *r, double *C) {
  double blh[3];
  ins_ecef2pos(r, blh);
  ins_pos2cen(blh, C);
}

// Standard deviations of filter states id..id+2 (0 for an absent state).
void state_std(const ins_ekf *ekf, int id, double *s) {
  for (int k = 0; k < 3; ++k) {
    double v = 0.0;
    // A failed read counts as variance 0, and a variance that is not positive also gives 0, so the
    // square root never yields a NaN.
    if (ins_ekf_getP(ekf, id + k, id + k, &v) != 0) v = 0.0;
    s[k] = sqrt(v > 0.0 ? v : 0.0);
  }
}

// Levels of the filter's velocity and position in vehicle axes (C_e^v = C_b^v C_e^b).
void filter_levels(const inskf *kf, im_pl *pl) {
  // States 3 to 5 supply the velocity deviations and 6 to 8 the position deviations. Both pass
  // through cev before scaling, so axes 0 and 1 form the horizontal pair and axis 2 stays out of
  // it.
  const insecef *e = kf->mech;
  double cev[9], sv[3], sp[3];
  ins_matmul("NT", 3, 3, 3, 1.0, e->cbv, e->cbe, 0.0, cev);
  state_std(kf->ekf, 3, sv);
  state_std(kf->ekf, 6, sp);
  ins_covstd(cev, sv);
  ins_covstd(cev, sp);
  for (int l = 0; l < NVX_IM_NLEVEL; ++l) {
    im_pl_level &v = pl->lv[l];
    for (int k = 0; k < 3; ++k) {
      v.vel[k] = kM[l] * sv[k];
      v.pos[k] = kM[l] * sp[k];
    }
    v.hvel = hypot(v.vel[0], v.vel[1]);
    v.hpos = hypot(v.pos[0], v.pos[1]);
  }
}

// Attitude gets no computed bound: each level is set to pi. The levels read 0 until gnss_pl_func
// or nvxlib_im_tc_pl_func has run once.
void set_att_levels(im_work *w) {
  for (double &a : w->att_pl) a = kPi;
}

// Combination of the INS and GNSS levels with the discrepancy pair (h, v): c = max(h, v).
void nvxlib_im_combine_pl_func(im_work *w, double h, double v, int mode) {
  // Modes 1 and 2 share one formula and differ only in the output source the caller picked. Mode 3
  // arrives with h = v = 0, so the INS levels pass through unchanged.
  const double c = fmax(h, v);
  for (int l = 0; l < NVX_IM_NLEVEL; ++l) {
    const im_pl_level &a = w->ins_pl.lv[l], &g = w->gnss_pl.lv[l];
    im_pl_level &o = w->comb_pl.lv[l];
    if (mode == 1 || mode == 2) {
      for (int k = 0; k < 3; ++k) {
        o.vel[k] = fmax(a.vel[k], g.vel[k]) + c;
        o.pos[k] = fmax(a.pos[k], g.pos[k]) + c;
      }
      // The horizontal levels are rebuilt from the enlarged axes: axis maxima of 0.2 and 0.3 with
      // c = 0.1 become 0.3 and 0.4, so the horizontal level is 0.5.
      o.hvel = hypot(o.vel[0], o.vel[1]);
      o.hpos = hypot(o.pos[0], o.pos[1]);
    } else {
      for (int k = 0; k < 3; ++k) {
        o.vel[k] = a.vel[k] + c;
        o.pos[k] = a.pos[k] + c;
      }
      o.hvel = a.hvel + c;
      o.hpos = a.hpos + c;
    }
  }
}

// Call this before the first nvxlib_im_sc_gnss_func: a new model has zero masks, and
// nvxlib_hmm_proc rejects it until parameters are loaded. The configuration is copied, so the
// caller keeps its own. A repeated call reloads the model's parameters but leaves its observation
// window and last decision alone.
int set_inscfg_func(integrity_monitor *im, const inscfg *cfg) {
  if (!im || !cfg || !im->work || !im->work->cfg) return -10;
  memcpy(im->work->cfg, cfg, sizeof *cfg);
  nvxlib_hmm_init(im->hmm, nullptr, 0);
  return 0;
}

int gnss_pl_func(integrity_monitor *im, const navsol *s) {
  if (!im || !s || !im->work) return -10;
  im_work *w = im->work;
  w->gnss_time_prev = w->gnss_time;
  w->gnss_time = s->time;
  w->gnss_stat = s->stat;
  memcpy(w->gnss_pos, s->pos, sizeof w->gnss_pos);
  memcpy(w->gnss_vel, s->vel, sizeof w->gnss_vel);
  double C[9], sp[3], sv[3];
  cen_at(s->pos, C);
  memcpy(sp, s->std_pos, sizeof sp);
  memcpy(sv, s->std_vel, sizeof sv);
  ins_covstd(C, sp);
  ins_covstd(C, sv);
  const double hp = hypot(sp[0], sp[1]), hv = hypot(sv[0], sv[1]);
  for (int l = 0; l < NVX_IM_NLEVEL; ++l) {
    im_pl_level &v = w->gnss_pl.lv[l];
    // The two horizontal axes get equal shares of the combined deviation. At level 1 with hp =
    // 0.02, each is 0.5 * 7.728 * 0.02 = 0.0773, and the horizontal level is sqrt(2) times that,
    // 0.1093.
    v.pos[0] = v.pos[1] = 0.5 * kM[l] * kK[l] * hp;
    v.pos[2] = kM[l] * kK[l] * sp[2];
    v.vel[0] = v.vel[1] = 0.5 * kM[l] * kK[l] * hv;
    v.vel[2] = kM[l] * kK[l] * sv[2];
    v.hpos = sqrt(2.0) * v.pos[0];
    v.hvel = sqrt(2.0) * v.vel[0];
  }
  set_att_levels(w);
  return 0;
}

// Hands out a copy of the solution last built by nvxlib_im_get_integsol_func; before that it is
// all zeros.
int output_integsol_func(integrity_monitor *im, im_integsol *out) {
  if (!im || !out) return -1;
  *out = im->sol;
  return 0;
}

// Only the seconds of week follow t. Position, velocity and levels stay those of the stored
// solution and are not carried forward to t.
int output_integsol_fast_func(integrity_monitor *im, nvxlib_time t, im_integsol *out) {
  if (!im || !out) return -1;
  *out = im->sol;
  int week = 0;
  out->sow = nvxlib_time2gpst(t, &week);
  return 0;
}

// The initialisers are positional, so their order must match the members of nvxlib_im_ifx. The
// file-local functions can be reached from outside only through this table.
const nvxlib_im_ifx kTable = {
    nvxlib_creat_integrity_monitor, nvxlib_release_integrity_monitor, set_inscfg_func,
    gnss_pl_func,                   output_integsol_func,             output_integsol_fast_func,
};

}  // namespace

extern "C" {

const nvxlib_im_ifx *nvxlib_get_im_ifx(void) { return &kTable; }

integrity_monitor *nvxlib_creat_integrity_monitor(void) {
  auto *im = static_cast<integrity_monitor *>(ins_malloc(sizeof(integrity_monitor)));
  if (!im) return nullptr;
  memset(im, 0, sizeof *im);
  im->work = static_cast<im_work *>(ins_malloc(sizeof(im_work)));
  if (im->work) {
    memset(im->work, 0, sizeof *im->work);
    im->work->cfg = static_cast<inscfg *>(ins_malloc(sizeof(inscfg)));
    if (im->work->cfg) memset(im->work->cfg, 0, sizeof(inscfg));
  }
  im->stat = static_cast<im_scene_stat *>(ins_malloc(sizeof(im_scene_stat)));
  if (im->stat) memset(im->stat, 0, sizeof *im->stat);
  im->hmm = nvxlib_hmm_creat();
  // Creation is all or nothing. The memset calls above leave pointers that were not obtained as
  // null, so the release function can take a partly built monitor.
  if (!im->work || !im->work->cfg || !im->stat || !im->hmm) {
    nvxlib_release_integrity_monitor(im);
    return nullptr;
  }
  return im;
}

int nvxlib_release_integrity_monitor(integrity_monitor *im) {
  if (!im) return 0;
  // The configuration goes first because its pointer is held inside the work block.
  if (im->work) ins_free(im->work->cfg);
  ins_free(im->work);
  nvxlib_hmm_release(im->hmm);
  ins_free(im->stat);
  ins_free(im);
  return 0;
}

int nvxlib_im_ins_pl_func(integrity_monitor *im, const inskf *kf) {
  if (!im || !kf || !im->work) return -1;
  im_work *w = im->work;
  const insecef *e = kf->mech;
  // The old time and position must be saved before they are overwritten:
  // nvxlib_im_assemble_result_func derives the INS motion from this pair.
  w->ins_time_prev = w->ins_time;
  memcpy(w->ins_pos_prev, w->ins_pos, sizeof w->ins_pos_prev);
  w->ins_time = e->time;
  memcpy(w->ins_pos, e->ant_pos, sizeof w->ins_pos);
  memcpy(w->ins_vel, e->ant_vel, sizeof w->ins_vel);
  filter_levels(kf, &w->ins_pl);
  return 0;
}

// Here the filter's own state fills the GNSS side of the work block, so the later comparison sets
// it against the levels and position from nvxlib_im_ins_pl_func.
int nvxlib_im_tc_pl_func(integrity_monitor *im, const inskf *kf, const navsol *sol) {
  if (!im || !kf || !im->work) return -1;
  im_work *w = im->work;
  const insecef *e = kf->mech;
  w->gnss_time = e->time;
  memcpy(w->gnss_pos, e->ant_pos, sizeof w->gnss_pos);
  memcpy(w->gnss_vel, e->ant_vel, sizeof w->gnss_vel);
  filter_levels(kf, &w->gnss_pl);
  if (sol) {
    // In this path gnss_time_prev holds the time of the last solution whose status was taken, so a
    // repeated solution does not restore a status that has been cleared.
    if (!is_zero(sol->time) && timediff(sol->time, w->gnss_time_prev) > 0.001) {
      w->gnss_stat = sol->stat;
      w->gnss_time_prev = sol->time;
    }
    // A solution more than 1 s behind the filter loses its status, which keeps an old status 4
    // from selecting the GNSS source.
    if (timediff(e->time, sol->time) > 1.0) w->gnss_stat = 0;
  }
  set_att_levels(w);
  return 0;
}

int nvxlib_im_add_odod_func(integrity_monitor *im, const ins_odod *odo) {
  if (!im || !odo || !im->work) return -1;
  im->work->odo = *odo;
  return 0;
}

// Run this after the INS levels, the GNSS levels and the odometer sample of the epoch are stored,
// and before nvxlib_im_get_integsol_func. Mode 1 outputs the INS after a comparison, mode 2 the
// GNSS, and mode 3 the INS when the times are not within 0.1 s or the odometer is invalid.
int nvxlib_im_assemble_result_func(integrity_monitor *im) {
  if (!im || !im->work) return -1;
  im_work *w = im->work;
  const double a = timediff(w->gnss_time, w->ins_time), b = timediff(w->ins_time, w->odo.time);
  double h = 0.0, v = 0.0;
  int mode = 3;
  if (fabs(a) < 0.1 && fabs(b) < 0.1 && w->odo.valid) {
    // The INS antenna position carried to the GNSS time.
    double rx[3];
    // The last two INS positions give the rate. With 0.2 m moved in 0.01 s and the GNSS 0.05 s
    // later, 1 m is added. Without an earlier epoch the position is used as it is.
    const double dti = timediff(w->ins_time, w->ins_time_prev);
    for (int k = 0; k < 3; ++k)
      rx[k] = w->ins_pos[k] + (dti > 0.0 && !is_zero(w->ins_time_prev) ? (w->ins_pos[k] - w->ins_pos_prev[k]) * a / dti : 0.0);
    const double de[3] = {w->gnss_pos[0] - rx[0], w->gnss_pos[1] - rx[1], w->gnss_pos[2] - rx[2]};
    double dn[3];
    ins_ecef2ned(rx, de, dn);
    h = hypot(dn[0], dn[1]);
    v = fabs(dn[2]);
    // Beyond 0.2 m in either direction the sources disagree: status 4 wins outright, otherwise the
    // odometer decides.
    if (h > 0.2 || v > 0.2) {
      if (w->gnss_stat == 4) {
        mode = 2;
      } else {
        // Which source moved at the odometer's speed since the last output; with no output
        // yet there is nothing to compare with.
        const double dt = timediff(w->ins_time, w->out_time);
        if (!w->out_done || dt <= 0.0) {
          mode = 1;
        } else {
          double di[3], dg[3];
          for (int k = 0; k < 3; ++k) {
            di[k] = rx[k] - w->out_pos[k];
            dg[k] = w->gnss_pos[k] - w->out_pos[k];
          }
          const double vi = sqrt(di[0] * di[0] + di[1] * di[1] + di[2] * di[2]) / dt;
          const double vg = sqrt(dg[0] * dg[0] + dg[1] * dg[1] + dg[2] * dg[2]) / dt;
          // The source whose average speed is further from the odometer loses; a tie keeps the
          // INS. At 10 m/s, an INS speed of 10.3 against a GNSS speed of 12 gives mode 1.
          mode = fabs(vi - w->odo.speed) > fabs(vg - w->odo.speed) ? 2 : 1;
        }
      }
    } else {
      mode = w->gnss_stat == 4 ? 2 : 1;
    }
  }
  if (mode == 2) {
    // The GNSS position carried along the line from the last output to the INS time.
    double r[3];
    memcpy(r, w->gnss_pos, sizeof r);
    // Both differences need the previous output time and position, so this must come before
    // out_pos and out_time are overwritten. With a span of 0.1 s, 2 m moved and the INS 0.05 s
    // ahead, 1 m is added.
    const double span = timediff(w->gnss_time, w->out_time), ahead = timediff(w->ins_time, w->gnss_time);
    if (w->out_done && span > 0.0)
      for (int k = 0; k < 3; ++k) r[k] += (w->gnss_pos[k] - w->out_pos[k]) * ahead / span;
    memcpy(w->out_pos, r, sizeof r);
    memcpy(w->out_vel, w->gnss_vel, sizeof w->out_vel);
  } else {
    memcpy(w->out_pos, w->ins_pos, sizeof w->out_pos);
    memcpy(w->out_vel, w->ins_vel, sizeof w->out_vel);
  }
  w->out_time = w->ins_time;
  w->out_done = 1;
  w->out_mode = mode;
  w->out_stat = w->gnss_stat;
  nvxlib_im_combine_pl_func(w, h, v, mode);
  return 0;
}

int nvxlib_im_get_integsol_func(integrity_monitor *im) {
  if (!im || !im->work) return -1;
  const im_work *w = im->work;
  im_integsol &o = im->sol;
  memset(&o, 0, sizeof o);
  int week = 0;
  o.sow = nvxlib_time2gpst(w->out_time, &week);
  o.week = week;
  o.scene = w->scene;
  o.gnss_stat = w->out_stat;
  o.mode = w->out_mode;
  memcpy(o.pos, w->out_pos, sizeof o.pos);
  memcpy(o.vel, w->out_vel, sizeof o.vel);
  for (int l = 0; l < NVX_IM_NLEVEL; ++l) {
    const im_pl_level &c = w->comb_pl.lv[l];
    for (int k = 0; k < 3; ++k) {
      // Levels are stored axis by axis, six per axis: axis 2, level index 3 lands at 15.
      o.vpl[6 * k + l] = c.vel[k];
      o.ppl[6 * k + l] = c.pos[k];
    }
    o.hvpl[l] = c.hvel;
    o.hppl[l] = c.hpos;
    o.apl[l] = w->att_pl[l];
  }
  memcpy(o.ticks, w->scene_ticks, sizeof o.ticks);
  int sw = 0;
  o.stat_sow = is_zero(w->stat_time) ? 0.0 : nvxlib_time2gpst(w->stat_time, &sw);
  return 0;
}

int nvxlib_im_sc_gnss_func(integrity_monitor *im, const solinfo *in) {
  if (!im || !in || !im->stat || !im->hmm || !im->work || !in->soltime || !in->solstatus) return -10;
  im_scene_stat *s = im->stat;
  memset(s, 0, sizeof *s);
  s->time = in->soltime->time;
  s->status = in->solstatus->quality;
  const solinfo_satlist *l = in->solstatus->sats;
  if (l && l->data && l->nsat > 0) {
    s->list_time = l->time;
    // The count is limited to a positive capacity, so 40 satellites in a list with capacity 32 are
    // read as 32.
    const int n = l->capacity > 0 && l->nsat > l->capacity ? l->capacity : l->nsat;
    s->nsat = n;
    // Running means and sums of squared deviations.
    double mh = 0, qh = 0, mt = 0, qt = 0, mc = 0, qc = 0;
    int nr = 0;
    for (int i = 0; i < n; ++i) {
      const solinfo_sat &it = l->data[i];
      const double c = it.snr, dc = c - mc;
      // The deviation is taken before and after the mean moves. For 160 then 164 the mean becomes
      // 162 and the sum 4 * 2 = 8, giving a deviation of sqrt(8 / 1) = 2.83.
      mc += dc / (i + 1);
      qc += dc * (c - mc);
      s->cn0_sum += c;
      const double h = it.outvals[3], t = it.velres;
      // The satellite has already counted towards the C/N0 figures; only the residual statistics
      // leave it out.
      if (h < 1e-8) continue;
      ++nr;
      const double d1 = h - mh;
      mh += d1 / nr;
      qh += d1 * (h - mh);
      const double d2 = t - mt;
      mt += d2 / nr;
      qt += d2 * (t - mt);
      if (nr == 1 || h > s->h_max) s->h_max = h;
      // The first accepted satellite seeds the maximum, so it stays correct when all velocity
      // residuals are negative.
      if (nr == 1 || t > s->t_max) s->t_max = t;
    }
    s->cn0_mean = mc;
    // One satellite has no spread and gives 0, a value the model's likelihood skips.
    s->cn0_std = n > 1 ? sqrt(qc / (n - 1)) : 0.0;
    s->nres = nr;
    if (nr > 0) {
      s->h_mean = mh;
      s->t_mean = mt;
      s->h_std = nr > 1 ? sqrt(qh / (nr - 1)) : 0.0;
      s->t_std = nr > 1 ? sqrt(qt / (nr - 1)) : 0.0;
    }
  }
  // Without usable residuals the model does not advance: the scene and ticks copied below are
  // those of its last epoch, while the statistics time still moves on.
  if (s->nres > 0) nvxlib_hmm_proc(im->hmm, s);
  im_work *w = im->work;
  w->scene = im->hmm->decided;
  w->stat_time = s->time;
  memcpy(w->scene_ticks, im->hmm->ticks, sizeof w->scene_ticks);
  return 0;
}

}  // extern "C"
