// The epoch driver of single point positioning: corrected code list, estimate, Doppler velocity,
// and the check of the position against the prediction from the previous valid solution.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/records/option_roles.hpp"
#include "orbit/spp/options.hpp"
#include "orbit/spp/range_estimates.hpp"
#include "orbit/spp/spp.h"

using namespace orbilink::spp;

namespace {

constexpr double kMaxPredAge = 180.0;  // s
constexpr double kCheckThres = 10.0;   // m

// The members before list are zeroed as one block by pntpos_keep, so their order matters: an array
// moved behind list arrives uncleared. resflag and azel follow the code list, their _obs twins the
// observations.
struct SppWork {
  int resflag[NVX_MIXPSEU_MAX];
  int resflag_obs[NVX_MIXPSEU_MAX];
  double azel[2 * NVX_MIXPSEU_MAX];
  double azel_obs[2 * NVX_MIXPSEU_MAX];
  MixPseuObs list;
  double v[NVX_SPP_MAXSAT], var[NVX_SPP_MAXSAT];
  SightTerms terms;  // left by the estimate for the consistency screen
};

void set_msg(char *msg, const char *text) {
  if (msg) strcpy(msg, text);
}

double dist3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Misfit sum v^2 / var of the between-satellite residuals at rr.
double misfit(SppWork &w, const navt *nav, const prcopt *opt, const double *rr) {
  // Differencing removes the receiver clock, so a position can be judged without solving for one.
  // The flags and angles of the estimate are used for every rr, which keeps reference satellites
  // and weights equal between the positions compared.
  const int m = sdres_byref(&w.list, nav, opt, rr, w.resflag, w.azel, w.v, w.var);
  double s = 0;
  for (int i = 0; i < m; ++i) {
    if (w.var[i] > 0.0) s += w.v[i] * w.v[i] / w.var[i];
  }
  return s;
}

// Step 5: blend with the prediction from the previous valid solution.
void blend_prediction(SppWork &w, const navt *nav, const prcopt *opt, sol *s) {
  if (s->stat != 5 || s->vstat != 5 || s->prev_stat != 5 || s->prev_vstat != 5) return;
  const double dt = timediff(s->time, s->prev_time);
  if (fabs(dt) > kMaxPredAge) return;
  double pred[3];
  // The mean of both velocities carries the old position over dt: 10 m/s before and 12 m/s now
  // give 11 m over one second.
  for (int k = 0; k < 3; ++k) pred[k] = s->prev_rr[k] + 0.5 * dt * (s->posvel[3 + k] + s->prev_rr[3 + k]);
  const double E = dist3(s->posvel, pred);
  if (E > 30.0) return;
  if (E <= 1.0) {
    for (int k = 0; k < 3; ++k) s->posvel[k] = pred[k];
    return;
  }
  const double sspp = misfit(w, nav, opt, s->posvel), spred = misfit(w, nav, opt, pred);
  if (!(sspp > 0.0 && spred > 0.0)) return;
  // The share of the way moved to the prediction grows with the estimate's own misfit. With E = 5,
  // sspp = 30 and spred = 10 it is 1 - 0.25 + 0.2 = 0.95, so the position moves 4.75 m of the 5.
  const double a = fmin(1.0, 1.0 - spred / (spred + sspp) + 1.0 / E);
  for (int k = 0; k < 3; ++k) s->posvel[k] += a * (pred[k] - s->posvel[k]);
}

// Step 6: consistency with the previous solution; returns the fraction kept for the memory.
double check_consistency(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav, sol *s,
                         bool valid, RangeEstimates *keep, const SightTerms *terms) {
  double f1 = 0.0, kept = 0.0;
  int G = 0;
  if (s->stat == 5) {
    // The terms belong to the position of the estimate; if blend_prediction has moved it, the bits
    // of the position differ and the screen forms its own.
    G = screen_by_estimates(obs, n, rs, dts, nav, s->posvel, kCheckThres, nullptr, &f1, keep, terms);
    kept = f1;
  }
  const double dt = timediff(s->time, s->prev_time);
  if (fabs(dt) > kMaxPredAge || s->prev_stat != 5) return kept;
  double v[3] = {0, 0, 0};
  int nv = 0;
  if (s->prev_vstat) {
    for (int k = 0; k < 3; ++k) v[k] += s->prev_rr[3 + k];
    ++nv;
  }
  if (valid && s->vstat == 5) {
    for (int k = 0; k < 3; ++k) v[k] += s->posvel[3 + k];
    ++nv;
  }
  for (int k = 0; k < 3 && nv > 0; ++k) v[k] /= nv;
  if (valid) {
    if (s->stat != 5) return kept;
    double pred[3];
    for (int k = 0; k < 3; ++k) pred[k] = s->prev_rr[k] + v[k] * dt;
    const double L = dist3(pred, s->posvel);
    double f2 = 0.0;
    if (L > 5.0) {
      const int P = screen_by_estimates(obs, n, rs, dts, nav, pred, kCheckThres, nullptr, &f2, keep);
      if (P >= 3) {
        // b is the part of the offset from the prediction that the estimate keeps. L = 10 m, G =
        // 8, P = 6, f1 = 0.8 and f2 = 0.6 give 0.1 + 0.4 + 0.16 = 0.66, leaving 6.6 m.
        const double b = fmin(1.0, fmax(0.0, 1.0 / L + 0.2 * (G - P) + 0.8 * (f1 - f2)));
        for (int k = 0; k < 3; ++k) s->posvel[k] = pred[k] + b * (s->posvel[k] - pred[k]);
      }
    }
    return kept;
  }
  // Failed estimate: take the previous solution over when the sky still agrees with it.
  double f0 = 0.0;
  const int P = screen_by_estimates(obs, n, rs, dts, nav, s->prev_rr, kCheckThres, nullptr, &f0, keep);
  // A fall of the agreeing fraction by 0.2 or more also refuses the takeover: from 0.9, a new 0.65
  // is refused and 0.75 accepted.
  if (P < 3 || f0 <= 0.2 || f0 - s->prev_frac <= -0.2) return kept;
  for (int k = 0; k < 3; ++k) {
    s->posvel[k] = s->prev_rr[k];
    s->posvel[3 + k] = v[k];
  }
  for (int k = 0; k < 6; ++k) {
    s->poscov[k] = static_cast<float>(s->prev_q[k]);
    s->velcov[k] = static_cast<float>(s->prev_q[6 + k]);
  }
  s->stat = s->prev_stat;
  s->vstat = s->prev_vstat;
  // Age adds up over successive takeovers, because remember stores it again: three in a row at 1 s
  // after a fresh solution give 3 s.
  s->age = static_cast<float>(s->prev_age + fabs(dt));
  return f0;
}

// Must run after the blending and the checks, which read the previous epoch from the same fields.
void remember(sol *s, double frac) {
  s->prev_time = s->time;
  memcpy(s->prev_rr, s->posvel, sizeof s->prev_rr);
  for (int k = 0; k < 6; ++k) {
    s->prev_q[k] = s->poscov[k];
    s->prev_q[6 + k] = s->velcov[k];
  }
  s->prev_stat = 5;
  s->prev_vstat = s->vstat;
  s->prev_frac = static_cast<float>(frac);
  s->prev_age = s->age;
}

}  // namespace

namespace orbilink::spp {

// Returns whether the least squares passed, not whether s holds a position: after a takeover of
// the previous solution the return is 0 while s->stat is 5. Early returns leave stat at 0 and the
// remembered solution untouched.
int pntpos_keep(const obsd *obs, int n, const navt *nav, const prcopt *opt, sol *s, char *msg, const double *rs,
                const double *dts, const double *var, const uint8_t *svh, const void *ins, Ssatlist *ssl,
                RangeEstimates *keep) {
  (void)ins;
  if (!s) return 0;
  s->stat = 0;
  if (!obs || n <= 0) {
    set_msg(msg, "no observation data");
    return 0;
  }
  if (!opt || !rs || !dts || !var || !svh) {
    set_msg(msg, "no satellite data");
    return 0;
  }
  // The list holds the first NVX_MIXPSEU_MAX observations; the rest of the epoch is not used.
  if (n > NVX_MIXPSEU_MAX) n = NVX_MIXPSEU_MAX;
  s->time = obs[0].time;
  set_msg(msg, "");
  auto work = orbilink::Scratch<SppWork>::fast_or_general(1);
  if (!work) return 0;
  SppWork &w = *work.get();
  // The list clears each entry it takes and nothing reads past its count: only the rest is zeroed.
  memset(&w, 0, offsetof(SppWork, list));
  memset(w.v, 0, sizeof w.v);
  memset(w.var, 0, sizeof w.var);
  w.list.n = 0;
  w.list.time = nvxlib_time{};
  w.list.nmax = NVX_MIXPSEU_MAX;
  const int usemask = fabs(timediff(s->time, s->sppmask_time)) < orbilink::spp_mask_hold_time(*opt);
  extractmixpseuobs(obs, n, opt, rs, dts, var, svh, nav, &w.list, usemask, s->sppmask);
  if (w.list.n <= 0) return 0;
  s->vstat = 0;
  const int valid = estpos_keep(&w.list, nav, opt, s, w.resflag, w.azel, ssl, &w.terms);
  if (valid) {
    // estvel_ex indexes by observation. One without a list entry keeps the zero flag from the
    // memset and takes no part in the velocity.
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < w.list.n; ++j) {
        if (w.list.data[j].sat != obs[i].sat) continue;
        w.resflag_obs[i] = w.resflag[j];
        w.azel_obs[2 * i] = w.azel[2 * j];
        w.azel_obs[2 * i + 1] = w.azel[2 * j + 1];
      }
    }
    const int rcv = obs[0].rcv;
    const bool rover_vel = orbilink::rover_doppler_velocity(*opt) != 0;
    const bool base_vel = orbilink::base_doppler_velocity(*opt) != 0;
    if ((rcv == 1 && rover_vel) || (rcv == 2 && base_vel))
      estvel_ex(obs, n, rs, dts, nav, s, w.azel_obs, w.resflag_obs, ssl);
    blend_prediction(w, nav, opt, s);
  }
  // Called for a failed estimate too, as that is when the previous solution can be taken over.
  const double frac = check_consistency(obs, n, rs, dts, nav, s, valid != 0, keep, &w.terms);
  if (s->stat == 5) remember(s, frac);
  return valid;
}

}  // namespace orbilink::spp

extern "C" {

int pntpos_ex_new(const obsd *obs, int n, const navt *nav, const prcopt *opt, sol *s, char *msg, const double *rs,
                  const double *dts, const double *var, const uint8_t *svh, const void *ins, Ssatlist *ssl) {
  return pntpos_keep(obs, n, nav, opt, s, msg, rs, dts, var, svh, ins, ssl, nullptr);
}

}  // extern "C"
