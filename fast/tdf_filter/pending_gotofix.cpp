// Placeholder of the TDF ambiguity fixing until it is built: hands out the filter's float
// solution (status 2) after an accepted update and never attempts a fix.
#include <string.h>

#include "base/time/time.h"
#include "estimation/filter/ftr_fields.hpp"
#include "fast/tdf_filter/tdf_filter.h"

extern "C" int GoToFix_Sim(FtrFixInfo *ftr, ddobs *D, ddobs *cur, ftrpred *pred, const DiffMovModel *model,
                           void *trace, nvxlib_ekf_state *ekf) {
  (void)cur, (void)pred, (void)model, (void)trace, (void)ekf;
  if (!ftr || !D || !ftr->x || !ftr->P) return 1;
  TdfFilterExt *ext = GetTdfFilterExt(ftr);
  if (ext) {
    ext->fixed = 0;
    ext->dtfix = timediff(D->time, ftr->tfixtry);
    ext->priorfix = 0;
  }
  int p[3];
  for (int a = 0; a < 3; a++) p[a] = orbilink::filter::state_of(*ftr, a);
  for (int a = 0; a < 3; a++) {
    ftr->solpos[a] = p[a] >= 0 ? ftr->x[p[a]] : 0.0;
    for (int b = 0; b < 3; b++)
      ftr->solcov[3 * a + b] = p[a] >= 0 && p[b] >= 0 ? ftr->P[p[a] + p[b] * ftr->nx] : 0.0;
  }
  ftr->stat = ftr->stat2 = 2;
  return 1;
}
