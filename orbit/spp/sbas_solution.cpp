// SBAS-corrected solution: the satellite corrections applied to the epoch's orbits and clocks and
// one least-squares update of the single solution's position (its GPS clock solved, not kept).
#include <math.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "estimation/kalman_update.h"
#include "orbit/sbas/sbas.h"
#include "orbit/spp/atmo.hpp"
#include "orbit/spp/spp.h"

using namespace orbilink::spp;

namespace {

constexpr int kCap = 16;   // corrected satellites of the update
constexpr int kNp = 4;     // position and GPS clock
constexpr int kNx = NVX_SPP_NX;

struct SbasWork {
  MixPseuObs list;
  double rs[6 * NVX_MIXPSEU_MAX], dts[2 * NVX_MIXPSEU_MAX], var[NVX_MIXPSEU_MAX];
  uint8_t svh[NVX_MIXPSEU_MAX];
  double v[NVX_SPP_MAXSAT], H[NVX_SPP_MAXSAT * kNx], vv[NVX_SPP_MAXSAT];
  double H4[kNp * kCap], Wt[kCap * kCap];
  double N[kNp * kNp], b[kNp], x[kNp], P[kNp * kNp];
  int resflag[NVX_MIXPSEU_MAX];
  double azel[2 * NVX_MIXPSEU_MAX];
  FilterLsqWork flsq;
};

const sbssat *store_entry(const navt *nav, int sat) {
  for (int i = 0; i < nav->ns; ++i) {
    if (nav->sbs[i].sat == sat) return &nav->sbs[i];
  }
  return nullptr;
}

}  // namespace

extern "C" {

int solveBySbasCorr(sol *s, const prcopt *opt, const void *unused, const obsd *obs, int n, const navt *nav,
                    const uint8_t *svh, const double *dts, const double *rs, const int32_t *iode, const double *var) {
  (void)unused;
  if (!s || !opt || !obs || n < 1 || s->stat != 5 || !nav || !svh || !dts || !rs || !iode || !var) return 0;
  if (n > NVX_MIXPSEU_MAX) n = NVX_MIXPSEU_MAX;
  auto work = orbilink::Scratch<SbasWork>::fast_or_general(1);
  if (!work) return 0;
  SbasWork &w = *work.get();
  memset(&w, 0, sizeof w);
  // Corrected orbits and clocks; satellites without a correction are marked unusable.
  int ncorr = 0;
  for (int i = 0; i < n; ++i) {
    w.svh[i] = 0xFF;
    const int sat = obs[i].sat;
    if (sat < 1 || sat > NVX_MAXSAT || satexclude(sat, static_cast<int8_t>(svh[i]), opt)) continue;
    if (nav->ns <= 0 || !nav->sbs) continue;
    const sbssat *e = store_entry(nav, sat);
    if (!e || !(e->lcorr.iode < 0 || e->lcorr.iode == iode[i])) continue;
    memcpy(w.rs + 6 * i, rs + 6 * i, 6 * sizeof(double));
    memcpy(w.dts + 2 * i, dts + 2 * i, 2 * sizeof(double));
    w.var[i] = var[i];
    if (!sbssatcorr(obs[0].time, sat, nav, w.rs + 6 * i, w.dts + 2 * i, &w.var[i])) continue;
    w.svh[i] = svh[i];
    ++ncorr;
  }
  if (ncorr < 2) return 0;
  sol out = *s;
  out.time = obs[0].time;
  out.stat = 0;
  w.list.nmax = kCap;
  extractmixpseuobs(obs, n, opt, w.rs, w.dts, w.var, w.svh, nav, &w.list, 0, nullptr);
  if (w.list.n <= 0) return 0;
  // Linearised at the single solution and its GPS clock.
  double x7[kNx] = {s->posvel[0], s->posvel[1], s->posvel[2], s->dtr[0] * kClight, 0, 0, 0};
  uint8_t used[kNx];
  const int m = rescode_excar(&w.list, opt, nav, x7, w.v, w.H, w.vv, w.resflag, nullptr, used, w.azel, NVX_SYS_GPS);
  if (m < 2) return 0;
  const int mm = m < kCap ? m : kCap;
  for (int j = 0; j < mm; ++j) {
    for (int k = 0; k < kNp; ++k) w.H4[k + kNp * j] = w.H[k + kNx * j];
    double wk = 1.0 / w.vv[j];
    if (fabs(w.v[j]) > 20.0) wk /= w.v[j] * w.v[j];
    w.Wt[j + mm * j] = wk;
  }
  const char mask[kNp] = {1, 1, 1, 1};
  ata(w.N, w.b, w.H4, w.v, w.Wt, kNp, mm, mask);
  double P3[9];
  soltocov(s, P3);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) w.P[r + kNp * c] = P3[r + 3 * c];
  }
  w.P[3 + kNp * 3] = 900.0;
  char active[kNp] = {1, 1, 1, 1};
  if (filter_lsq_fast(&w.flsq, nullptr, nullptr, w.x, w.P, w.N, w.b, kNp, active, 2) != 0) return 0;
  // The position moves by the increment; the receiver clock keeps the single solution's.
  for (int k = 0; k < 3; ++k) out.posvel[k] += w.x[k];
  out.stat = 4;  // DGPS
  *s = out;
  return 1;
}

}  // extern "C"
