// Float solution outputs and reference-solution look-ups.
#include "rtk/outputs/outputs.h"

#include <math.h>
#include <string.h>

namespace {

// Bisection for the item of epoch t in a list sorted by time, ascending or newest first; the
// tests and the index given back are the same for both orders.
int find_refsol(nvxlib_time t, solinpt *items, int32_t n, bool newest_first, solinpt **item, int *index) {
  if (item) *item = nullptr;
  if (index) *index = -1;
  if (!items || n <= 0) return 0;
  // Seconds from the item to t, counted along the list's order (positive: t lies further on).
  const double dir = newest_first ? -1.0 : 1.0;
  auto along = [&](int k) { return dir * timediff(t, items[k].time); };
  if (along(0) < -1e-6 || along(n - 1) > 1e-6) return 0;
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (along(mid) > 1e-6)
      lo = mid + 1;
    else
      hi = mid;
  }
  solinpt &it = items[lo];
  if (index) *index = lo > 0 ? lo - 1 : 0;
  if (!it.frameok) {
    if (nvxlib_coorframetrans_ecef(1, it.pos, it.pos) == 0)
      it.frameok = 1;
    else
      it.stat = 0;
  }
  if (!(fabs(timediff(it.time, t)) < 1e-6) || it.stat == 0) {
    if (index) *index = -1;
    return 0;
  }
  if (item) *item = &it;
  return 1;
}

// Entries of the fast state's history that exist (the count bounded by the capacity).
int32_t solin_count(const RTKFast *fast) {
  if (!fast || !fast->solin) return 0;
  const int32_t n = fast->solin_n < fast->solin_max ? fast->solin_n : fast->solin_max;
  return n > 0 ? n : 0;
}

}  // namespace

extern "C" {

int extractpseusol(sol *t, const sol *s) {
  if (!t || !s) return 0;
  t->time = s->time;
  memcpy(t->posvel, s->posvel, sizeof t->posvel);
  memcpy(t->poscov, s->poscov, sizeof t->poscov);
  memcpy(t->velcov, s->velcov, sizeof t->velcov);
  t->vstat = s->vstat;
  memcpy(t->dtr, s->dtr, sizeof t->dtr);
  t->type = s->type;
  t->stat = s->stat;
  t->ns = s->ns;
  t->age = s->age;
  t->ratio = s->ratio;
  t->vratio = s->vratio;
  t->std3d = s->std3d;
  t->stdh = s->stdh;
  t->stdaux[0] = s->stdaux[0];
  t->stdaux[1] = s->stdaux[1];
  t->stdv = s->stdv;
  if (t != s) t->predhist[1] = s->predhist[0];
  t->lockcnt = s->lockcnt;
  t->arcnt[0] = s->arcnt[0];
  t->arcnt[1] = s->arcnt[1];
  t->infsol = s->infsol;
  // The environment blocks ride with the inferred brief: the filters' fix rules read the
  // classes the rover-only propagation gave the epoch.
  t->env = s->env;
  t->env_prev = s->env_prev;
  t->stmode = s->stmode;
  t->stcount = s->stcount;
  t->adaptcnt = s->adaptcnt;
  t->adapttime = s->adapttime;
  t->fastcmp = s->fastcmp;
  t->wgtparam = s->wgtparam;
  return 1;
}

int nvxlib_coorframetrans_ecef(int, double *out, const double *in) {
  if (out && in && out != in) memmove(out, in, sizeof(double) * 3);
  return 0;
}

int getrefsol_list(nvxlib_time t, solinpt *items, int32_t n, solinpt **item, int *index) {
  return find_refsol(t, items, n, false, item, index);
}

solinpt *getsolinput_list(nvxlib_time t, solinpt *items, int32_t n, int b) {
  if (!items || b < -1 || b + 1 >= n) return nullptr;
  solinpt *it = &items[b + 1];
  return fabs(timediff(it->time, t)) <= 0.01 ? it : nullptr;
}

int getrefsol(nvxlib_time t, RTKFast *fast, solinpt **item, int *index) {
  return find_refsol(t, fast ? fast->solin : nullptr, solin_count(fast), true, item, index);
}

solinpt *getsolinput(nvxlib_time t, RTKFast *fast, int b) {
  return getsolinput_list(t, fast ? fast->solin : nullptr, solin_count(fast), b);
}

}  // extern "C"
