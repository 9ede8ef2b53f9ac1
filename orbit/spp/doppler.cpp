// Receiver velocity and clock drifts from the first-band Doppler of an epoch, robust by
// down-weighting (IGG on standardised residuals) and exclusion of single satellites.
#include <math.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/records/ssat_list.h"
#include "estimation/robust_lsq.h"
#include "orbit/spp/atmo.hpp"
#include "orbit/spp/spp.h"

using namespace orbilink::spp;

namespace {

constexpr int kNx = NVX_SPP_NX;
constexpr int kMaxRow = NVX_SPP_MAXSAT;
constexpr double kOmegaOverC = 2.4323877909897254e-13;  // Earth rotation rate / c (1/s)
constexpr int kRobustRounds = 6;

double system_factor(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 1.0;
    case NVX_SYS_GLO: return 0.2;
    case NVX_SYS_CMP:
    case NVX_SYS_GAL: return 0.8;
    default: return 0.0;
  }
}

struct VelWork {
  double scale[NVX_MAXSAT];
  double v[kMaxRow], H[kMaxRow * kNx], Hc[kMaxRow * kNx], w[kMaxRow], vpost[kMaxRow], z[kMaxRow];
  double Q[kNx * kNx], Qc[kNx * kNx];
  int sats[kMaxRow];
};

// Standardised residuals z = v / sqrt(s0 (1/w - H Q H')); 1 where the term is degenerate.
void standardise(VelWork &w, int N, double s0) {
  for (int i = 0; i < N; ++i) {
    const double *h = w.H + kNx * i;
    double s = 0;
    for (int a = 0; a < kNx; ++a) {
      for (int b = 0; b < kNx; ++b) s += h[a] * w.Q[a + kNx * b] * h[b];
    }
    // s is the variance h Q h' of the adjusted observation, so the bracket is the share left to
    // the residual. It shrinks to zero for a row the solution follows completely, and the division
    // below would then have no meaning.
    const double t = s0 * (1.0 / w.w[i] - s);
    w.z[i] = t < 1e-12 ? 1.0 : w.vpost[i] / sqrt(t);
  }
}

// True when the magnitudes are too alike to single one out: the largest within 0.1 % of the
// smallest, or less than 1e-6 above it. {2.000, -2.001} is flat, since 2.001 < 2.002; {2.0, 2.1}
// is not.
bool flat(const double *a, int n) {
  double mx = -1, mn = 1e300;
  for (int i = 0; i < n; ++i) {
    mx = fmax(mx, fabs(a[i]));
    mn = fmin(mn, fabs(a[i]));
  }
  return mx < 1.001 * mn || fabs(mx - mn) < 1e-6;
}

int argmax_abs(const double *a, int n) {
  int k = 0;
  for (int i = 1; i < n; ++i) {
    if (fabs(a[i]) > fabs(a[k])) k = i;
  }
  return k;
}

// The row to exclude: largest |z|, else largest |v|, else smallest weight.
int exclusion_row(const VelWork &w, int N) {
  if (N <= 1) return 0;
  // With one redundant row the standardised residuals all have the same magnitude, so z cannot
  // tell which satellite is bad and the plain residuals, then the weights, decide.
  if (!flat(w.z, N)) return argmax_abs(w.z, N);
  if (!flat(w.vpost, N)) return argmax_abs(w.vpost, N);
  int k = 0;
  for (int i = 1; i < N; ++i) {
    if (w.w[i] < w.w[k]) k = i;
  }
  return k;
}

// ECEF line-of-sight unit vectors of the first 71 observations from their azimuth/elevation.
void line_of_sight(const obsd *obs, int n, const double *rr, const double *azel, double *los) {
  double pos[3], E[9];
  ecef2pos(rr, pos);
  xyz2enu(pos, E);
  const int nobs = n < NVX_MIXPSEU_MAX ? n : NVX_MIXPSEU_MAX;
  (void)obs;
  for (int i = 0; i < nobs; ++i) {
    const double az = azel[2 * i], el = azel[2 * i + 1];
    const double enu[3] = {sin(az) * cos(el), cos(az) * cos(el), sin(el)};
    for (int k = 0; k < 3; ++k) los[3 * i + k] = E[3 * k] * enu[0] + E[3 * k + 1] * enu[1] + E[3 * k + 2] * enu[2];
  }
}

// Doppler rows with the line of sight of each observation given.
int doppler_rows(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav, const double *rr,
                 const double *x, const double *azel, const double *los, const int *resflag, double *v, double *H,
                 uint8_t *used, double *w, int *sats, const double *scale) {
  memset(used, 0, kNx);
  int nv = 0;
  const int nobs = n < NVX_MIXPSEU_MAX ? n : NVX_MIXPSEU_MAX;
  for (int i = 0; i < nobs && nv < kMaxRow; ++i) {
    const obsd &o = obs[i];
    if (o.sat < 1 || o.sat > NVX_MAXSAT) continue;
    const int sys = satsys(o.sat, nullptr);
    const double fac = system_factor(sys);
    const int slot = o.bandidx[0];
    if (fac <= 0.0 || slot < 0 || slot >= NVX_OBS_NSLOT || slot >= o.maxsig) continue;
    const double lam = syslam(sys, o.sat, 0, nav);
    const double D = o.D[slot];
    // Written as !(>=) so that a NaN Doppler fails as well as a zero one.
    if (fabs(lam) < 1e-12 || !(fabs(D) >= 1e-12) || !isfinite(D) || !resflag[i]) continue;
    const double *rsi = rs + 6 * i, *vs = rsi + 3;
    if (fabs(vs[0]) < 1e-12 && fabs(vs[1]) < 1e-12 && fabs(vs[2]) < 1e-12) continue;
    if (scale[o.sat - 1] < 1e-12) continue;
    const double el = azel[2 * i + 1];
    const double *e = los + 3 * i;
    const double *vr = x;
    double rate = 0;
    for (int k = 0; k < 3; ++k) rate += e[k] * (vs[k] - vr[k]);
    // Product rule on kOmegaOverC (ys xr - xs yr), the Earth rotation term, with both the
    // satellite and the receiver moving.
    rate += kOmegaOverC * (vs[1] * rr[0] + rsi[1] * vr[0] - vs[0] * rr[1] - rsi[0] * vr[1]);
    const int col = clock_column(sys);
    // A Doppler of -1000 Hz at a 0.19 m wavelength is an observed range rate of +190 m/s. The
    // clock state x[col] is in m/s, and the satellite clock drift dts[2i+1] is turned from s/s to
    // m/s.
    v[nv] = -lam * D - (rate + x[col]) + kClight * dts[2 * i + 1];
    design_row(H + kNx * nv, e, col, used);
    // A GLONASS satellite at 30 degrees with scale 1 gets 0.2 * 0.25 = 0.05. The scale multiplies
    // the weight here, so smaller means less influence.
    w[nv] = fac * sin(el) * sin(el) * scale[o.sat - 1];
    sats[nv] = o.sat;
    ++nv;
  }
  return nv;
}

}  // namespace

extern "C" {

int resdoppler_ex(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav, const double *rr,
                  const double *x, const double *azel, const int *resflag, double *v, double *H, uint8_t *used,
                  double *w, int *sats, const double *scale) {
  double los[3 * NVX_MIXPSEU_MAX];
  line_of_sight(obs, n, rr, azel, los);
  return doppler_rows(obs, n, rs, dts, nav, rr, x, azel, los, resflag, v, H, used, w, sats, scale);
}

// Iterates a weighted least squares to convergence, tests it, and on failure lowers weights or
// drops a satellite and starts over from the state reached. The position in s->posvel must be set
// beforehand, and s->vstat cleared: it is read at the end as the mark of success but written only
// on a pass, so a 5 left from an earlier epoch would count as one.
void estvel_ex(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav, sol *s,
               const double *azel, const int *resflag, Ssatlist *ssl) {
  if (!obs || n <= 0 || !s) return;
  auto work = orbilink::Scratch<VelWork>::fast_or_general(1);
  if (!work) return;
  VelWork &w = *work.get();
  for (int i = 0; i < NVX_MAXSAT; ++i) w.scale[i] = 1.0;
  const double *rr = s->posvel;
  double los[3 * NVX_MIXPSEU_MAX];
  line_of_sight(obs, n, rr, azel, los);
  double x[kNx] = {0, 0, 0, 0, 0, 0, 0};
  uint8_t used[kNx];
  int rounds = kRobustRounds, down_rounds = 0;
  bool excl_flag = false, done = false;
  // The loop ends because each restart either uses up one of the rounds or removes a satellite,
  // until N <= M.
  while (!done) {
    bool robust_on = true, restart = false;
    for (int iter = 0; iter < NVX_SPP_MAXITER && !done && !restart; ++iter) {
      const int N = doppler_rows(obs, n, rs, dts, nav, rr, x, azel, los, resflag, w.v, w.H, used, w.w, w.sats, w.scale);
      int M = 0;
      for (int k = 0; k < kNx; ++k) M += used[k];
      if (N <= M) {
        done = true;
        break;
      }
      double dx[kNx], s0 = 0, rms = 0;
      if (lsq_usedstates(w.H, w.w, w.v, N, dx, w.Q, &s0, &rms, w.vpost, w.Hc, w.Qc, used)) {
        done = true;
        break;
      }
      double d2 = 0;
      for (int k = 0; k < kNx; ++k) {
        x[k] += dx[k];
        d2 += dx[k] * dx[k];
      }
      if (sqrt(d2) >= 1e-6) continue;
      for (int k = 0; k < 3; ++k) s->posvel[3 + k] = x[k];
      const int ord[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {1, 2}, {2, 0}};
      for (int k = 0; k < 6; ++k) s->velcov[k] = static_cast<float>(s0 * w.Q[ord[k][0] + kNx * ord[k][1]]);
      const int d = N - M < 30 ? N - M : 30;
      double chi = 0;
      for (int i = 0; i < N; ++i) chi += w.w[i] * w.vpost[i] * w.vpost[i];
      if (d >= 1 && chi <= 3.0 && chi <= chisqr005[d - 1]) {
        s->vstat = 5;
        for (int k = 3; k < kNx; ++k) {
          if (used[k]) s->ddtr[k - 3] = x[k] / kClight;
        }
        done = true;
        break;
      }
      if (!robust_on) continue;
      double sv = 0;
      for (int i = 0; i < N; ++i) sv += w.vpost[i] * w.vpost[i];
      const double urms = sqrt(sv / N);
      standardise(w, N, s0);
      bool exclude = false;
      // Two spare rows are asked for so that one remains to test the solution after an exclusion.
      // excl_flag says that the last down-weighting round found no satellite with a lowered
      // weight.
      if (N >= M + 2 && (urms > 30.0 || excl_flag)) {
        exclude = true;
      } else {
        bool J = false;
        for (int i = 0; i < N; ++i) {
          // The factors multiply up over the rounds. J looks at the accumulated scale, so a
          // satellite lowered in an earlier round still counts.
          w.scale[w.sats[i] - 1] *= getpxsy(0, fabs(w.z[i]), 1.5, 5.0);
          J |= w.scale[w.sats[i] - 1] < 1.0;
        }
        if (J) ++down_rounds;
        excl_flag = !J;
        --rounds;
        if (rounds <= 0) {
          robust_on = false;
          continue;
        }
        // While J holds and urms stays at 10 or less, rounds runs 5, 4, 3, 2, 1, 0: the first
        // three rounds only reweight, the fourth and fifth drop a satellite, and the sixth turns
        // the robust step off and lets the remaining iterations run with the last weights.
        if (down_rounds < 3) {
          if (J) {
            excl_flag = false;
            restart = true;
          } else {
            exclude = true;
          }
        } else if (!J || rounds < 3 || urms > 10.0) {
          exclude = true;
        } else {
          restart = true;
        }
      }
      if (exclude) {
        // A zero scale keeps the satellite out of doppler_rows for the rest of this estimate.
        w.scale[w.sats[exclusion_row(w, N)] - 1] = 0.0;
        restart = true;
      }
    }
    if (!restart) done = true;
  }
  if (s->vstat != 5) {
    // No velocity leaves a failed estimate half converged.
    for (int k = 0; k < 3; ++k) s->posvel[3 + k] = 0.0;
    for (int k = 0; k < 6; ++k) s->velcov[k] = 0.0f;
  }
  if (ssl && s->vstat == 5) {
    // Unit scales bring the excluded satellites back, so they too get a residual at the final
    // state.
    for (int i = 0; i < NVX_MAXSAT; ++i) w.scale[i] = 1.0;
    const int N = doppler_rows(obs, n, rs, dts, nav, rr, x, azel, los, resflag, w.v, w.H, used, w.w, w.sats, w.scale);
    for (int i = 0; i < N; ++i) {
      const int idx = idxssat(ssl, w.sats[i], "estvel_ex");
      if (idx < 0) continue;
      ssat *e = getssat(ssl, idx, "estvel_ex");
      if (e) e->velres = static_cast<float>(w.v[i]);
    }
  }
}

}  // extern "C"
