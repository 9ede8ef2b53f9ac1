// The GNSS scene model: likelihoods, the windowed Viterbi decision, refinement, smoothing and
// the status rules. The Viterbi walks its window from the oldest entry to the newest.
#include "ins/integrity/hmm.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/platform/platform.h"
#include "ins/integrity/hmm_detail.hpp"

namespace {

constexpr int kNc = NVX_HMM_NCLASS;

// Process-wide: one model per process.
double g_prior[kNc] = {0.2, 0.2, 0.2, 0.2, 0.2};
int g_counter = 0;

// Feature rows: mask bit and the observation value each row reads (row 10 reads nothing).
constexpr int kRowBit[NVX_HMM_NROW] = {0x1, 0x4, 0x40, 0x2, 0x8, 0x10, 0x20, 0x80, 0x100, 0x200, 0};
constexpr int kRowValue[NVX_HMM_NROW] = {NVX_HMM_CN0_MEAN, NVX_HMM_CN0_SUM, NVX_HMM_H_MEAN, NVX_HMM_NSAT,
                                         NVX_HMM_H_STD,    NVX_HMM_CN0_STD, NVX_HMM_T_STD,  NVX_HMM_T_MEAN,
                                         NVX_HMM_H_MAX,    NVX_HMM_T_MAX,   NVX_HMM_ZERO};

constexpr double kMean[NVX_HMM_NROW][kNc] = {
    {170.006, 168.708, 142.086, 155.728, 88.5587},
    {4331.55, 4160.72, 4051.15, 3951.61, 1138.48},
    {0.8417, 0.91149, 16.2311, 2.83145, 11.5483},
    {25.5055, 24.6936, 28.5573, 25.4173, 11.2803},
    {0.7341, 0.8546, 31.6939, 4.1435, 15.2204},
    {16.5998, 16.3851, 32.507, 28.1036, 20.2377},
    {0.1225, 0.144656, 0.84176, 0.598502, 2.60415},
    {0.01266, 0.0199, 0.0126138, 0.160211, 0.618988},
    {2.50179, 2.8615, 105.09, 13.5601, 35.4395},
    {0.2802, 0.34416, 1.46275, 1.606, 4.1026},
    {0, 0, 0, 0, 0},
};
constexpr double kStd[NVX_HMM_NROW][kNc] = {
    {6.25328, 6.27312, 14.9683, 7.6028, 32.9374},
    {480.626, 483.818, 510.71, 432.816, 1047.56},
    {0.276, 0.5044, 25.9036, 2.90981, 17.2396},
    {2.94155, 3.004, 2.75059, 2.88926, 6.26526},
    {0.3843, 0.96545, 47.8343, 5.68598, 22.9544},
    {5.5244, 6.06486, 7.09419, 6.098, 10.9797},
    {0.1588, 0.2303, 3.65334, 0.509659, 3.4988},
    {0.05788, 0.0875, 1.09536, 0.24108, 2.3119},
    {1.3673, 3.1025, 159.203, 18.4039, 54.9141},
    {0.4649, 0.7022, 2.06048, 1.72284, 6.37768},
    {0, 0, 0, 0, 0},
};
constexpr double kA[kNc][kNc] = {
    {0.5, 0.4, 0.1, 0, 0}, {0.2, 0.5, 0.2, 0.1, 0}, {0.1, 0.2, 0.4, 0.2, 0.1}, {0, 0.1, 0.2, 0.5, 0.2}, {0, 0, 0.1, 0.4, 0.6},
};

uint32_t tick() { return nvxlib_get_tickgetfunc() ? nvxlib_get_tickgetfunc()() : 0u; }

// Best class of final values (ties to the higher class).
int best(const double *d, int nc) {
  int b = 0;
  for (int j = 1; j < nc; ++j)
    if (d[j] >= d[b]) b = j;
  return b;
}

// One Viterbi pass of the model over its newest n entries, walked oldest first. Starting at the
// oldest and then walking newest to second oldest would end the recursion on an entry four epochs
// old: the class published for this epoch would not be decided by this epoch's observation, nor
// would the path be one through time. The chronological walk is the textbook recursion.
int run_pass(nvxlib_hmm *h, int mask, int nc, int n, double *d) {
  double L[NVX_HMM_NENTRY][kNc] = {};
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < nc; ++j) L[k][j] = orbilink::scene::likelihood(*h, h->obs[n - 1 - k], mask, j, h->decided);
  return orbilink::scene::viterbi(h->A, g_prior, L, n, nc, d);
}

bool whole_second(nvxlib_time t) { return t.sec < 1e-6 || t.sec > 1.0 - 1e-6; }

}  // namespace

namespace orbilink::scene {

double likelihood(const nvxlib_hmm &h, const double *e, int mask, int j, int prev_decided) {
  double L = 1.0;
  for (int r = 0; r < NVX_HMM_NROW; ++r) {
    if (kRowBit[r] == 0 || !(mask & kRowBit[r])) continue;
    const double v = e[kRowValue[r]];
    if (v == 0.0) continue;
    if (r == 5 && prev_decided <= 1) continue;
    const double sd = h.std[r][j];
    if (sd == 0.0) continue;  // a row without spread carries no information
    const double z = (v - h.mean[r][j]) / sd;
    double g = 0.3989422804014327 * exp(-0.5 * z * z);
    if (r == 0 && v > h.mean[0][0]) g *= 1.5;
    L *= g;
  }
  return L;
}

int viterbi(const double A[NVX_HMM_NCLASS][NVX_HMM_NCLASS], const double *prior, const double (*L)[NVX_HMM_NCLASS],
            int n, int nc, double *d) {
  for (int j = 0; j < nc; ++j) d[j] = prior[j] * L[0][j];
  for (int k = 1; k < n; ++k) {
    double nd[kNc];
    for (int j = 0; j < nc; ++j) {
      double m = 0.0;
      for (int i = 0; i < nc; ++i) m = fmax(m, d[i] * A[i][j]);
      nd[j] = m * L[k][j];
    }
    memcpy(d, nd, sizeof(double) * static_cast<size_t>(nc));
  }
  return best(d, nc);
}

int refine(int raw, int o, double top) {
  if (top == 0.0 || (raw == 1 && o == 3)) return raw;
  return o;
}

int smooth(int P, int c, double interval, int nsat) {
  if (interval == 1.0 && P != 0 && c != 0) {
    if (P == 1 && c > 1) return 1;
    if (P == 2) return 2;
    if (c == 1 && P != 1) return 2;
  }
  if (c == 4 && nsat <= 9) return 5;
  if (c == 5 && nsat >= 21) return 4;
  return c;
}

int status_rule(int c, int status) {
  if (status == 5) return c == 5 ? 4 : c == 1 ? 2 : c;
  if (status == 2) return c == 5 ? 4 : c;
  if (status == 1) return c < 4 ? 4 : c;
  return c;
}

double *process_prior() { return g_prior; }
int *process_counter() { return &g_counter; }

}  // namespace orbilink::scene

extern "C" {

nvxlib_hmm *nvxlib_hmm_creat(void) {
  nvxlib_allocator *a = nvxlib_get_allocator();
  auto *h = static_cast<nvxlib_hmm *>(a->calloc(1, sizeof(nvxlib_hmm)));
  return h;
}

int nvxlib_hmm_release(nvxlib_hmm *h) {
  if (h) nvxlib_get_allocator()->free(h);
  return 0;
}

int nvxlib_hmm_init(nvxlib_hmm *h, const nvxlib_hmm *param, int mode) {
  if (!h || (mode != 0 && mode != 1) || (mode == 1 && !param)) return 0;
  if (mode == 0) {
    h->mask5 = 0x205;
    h->mask3 = 0x14c;
    h->interval = 1.0;
    h->tolerance = 0.11;
    memcpy(h->mean, kMean, sizeof h->mean);
    memcpy(h->std, kStd, sizeof h->std);
    memcpy(h->A, kA, sizeof h->A);
    memcpy(h->init, g_prior, sizeof h->init);
  } else {
    h->mask5 = param->mask5;
    h->mask3 = param->mask3;
    h->interval = param->interval;
    h->tolerance = param->tolerance;
    memcpy(h->mean, param->mean, sizeof h->mean);
    memcpy(h->std, param->std, sizeof h->std);
    memcpy(h->A, param->A, sizeof h->A);
    memcpy(h->init, param->init, sizeof h->init);
  }
  return 1;
}

int nvxlib_hmm_proc(nvxlib_hmm *h, const im_scene_stat *s) {
  if (!h || !s) return 0;
  const uint32_t t0 = tick();
  bool any_init = false;
  for (double p : h->init) any_init = any_init || p != 0.0;
  if (h->mask5 == 0 || h->mask3 == 0 || h->interval == 0.0 || !any_init) {
    printf("HMM initialization error\n");
    return 0;
  }
  if (g_counter == 0) memcpy(g_prior, h->init, sizeof g_prior);
  if (fabs(timediff(s->list_time, s->time)) > h->tolerance) return 0;
  // Classification clock.
  if (h->t_class.time == 0 && h->t_class.sec == 0.0) h->t_class = h->t_obs;
  h->t_obs = s->list_time;
  if (timediff(s->list_time, h->t_class) > h->interval + 0.001) h->t_class = s->list_time;
  // The new entry goes first; implausible residual figures are stored as 0.
  memmove(h->obs[1], h->obs[0], sizeof(h->obs[0]) * (NVX_HMM_NENTRY - 1));
  double *e = h->obs[0];
  auto keep = [](double v, double lim) { return fabs(v) > lim ? 0.0 : v; };
  e[NVX_HMM_CN0_SUM] = s->cn0_sum;
  e[NVX_HMM_CN0_MEAN] = s->cn0_mean;
  e[NVX_HMM_NSAT] = s->nsat;
  e[NVX_HMM_H_MEAN] = keep(s->h_mean, 1000.0);
  e[NVX_HMM_T_MEAN] = keep(s->t_mean, 1000.0);
  e[NVX_HMM_H_MAX] = keep(s->h_max, 10000.0);
  e[NVX_HMM_ZERO] = 0.0;
  e[NVX_HMM_CN0_STD] = s->cn0_std;
  e[NVX_HMM_H_STD] = keep(s->h_std, 10000.0);
  e[NVX_HMM_T_STD] = keep(s->t_std, 10000.0);
  e[NVX_HMM_T_MAX] = keep(s->t_max, 10000.0);
  const int before = g_counter++;
  if (before > 4) {
    // The prior follows the entry that left the window.
    double L[kNc], sum = 0.0;
    for (int j = 0; j < kNc; ++j) sum += (L[j] = orbilink::scene::likelihood(*h, h->obs[5], h->mask5, j, h->decided));
    for (int j = 0; j < kNc; ++j) g_prior[j] = sum > 0.0 ? L[j] / sum : 0.0;
    g_counter = 5;
  } else if (before == 4) {
    g_counter = 5;
  }
  const int n = g_counter;
  // Five-class decision.
  double d[kNc];
  int raw = run_pass(h, h->mask5, kNc, n, d) + 1;
  double sum = 0.0;
  for (double v : d) sum += v;
  for (int j = 0; j < kNc; ++j) h->prob5[j] = sum > 0.0 ? d[j] / sum : 0.0;
  const uint32_t t1 = tick();
  // Three-class refinement.
  if (raw <= 3) {
    double d3[kNc] = {};
    const int o = run_pass(h, h->mask3, 3, n, d3) + 1;
    const double top = fmax(d3[0], fmax(d3[1], d3[2]));
    const double s3 = d3[0] + d3[1] + d3[2];
    for (int j = 0; j < 3; ++j) h->prob3[j] = s3 > 0.0 ? d3[j] / s3 : 0.0;
    raw = orbilink::scene::refine(raw, o, top);
  }
  const uint32_t t2 = tick();
  // Smoothing against the previous decision, then the status rules.
  const int P = h->prev_raw;
  h->prev_raw = raw;
  const int c = orbilink::scene::status_rule(orbilink::scene::smooth(P, raw, h->interval, s->nsat), s->status);
  h->decided = c;
  const uint32_t t3 = tick();
  h->ticks[0] = t1 - t0;
  h->ticks[1] = t2 - t1;
  h->ticks[2] = t3 - t2;
  if (h->interval == 1.0) return whole_second(s->list_time) ? 1 : 0;
  return fabs(timediff(s->list_time, h->t_class) - h->interval) < 1e-8 ? 1 : 0;
}

}  // extern "C"
