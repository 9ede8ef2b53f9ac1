// Epoch solution writer of the float and fix steps.
#include "rtk/writer/solution_writer.h"

#include <string.h>

#include "base/models/coords.h"
#include "base/records/compare.h"
#include "estimation/filter/dd_distances.hpp"
#include "estimation/kalman_update.h"
#include "estimation/track/track.h"

namespace {

constexpr uint8_t kFix = 1;
constexpr uint8_t kFloat = 2;
constexpr int kBaselineMode = 3;

}  // namespace

extern "C" {

int setsolresult_single(FtrFixInfo *ftr, rtkfilterfix *rtk, int posmode, sol *solution, const ddobs *dd,
                        const double *rb) {
  if (!ftr || !rtk || !solution || !rb) return 0;
  if (solution->stat != kFix && solution->stat != kFloat) return 0;
  if (solution->stat == kFloat && !dd) return 0;
  solution->baselen = baseline_ex(solution->posvel, rb, nullptr);
  solution->hgtdiff = baselinedh_ex(solution->posvel, rb);
  ExtractSolToCmpSol(solution, &rtk->prevsol);
  if (posmode == kBaselineMode)
    for (int i = 0; i < 3; i++) rtk->prevsol.rr[i] -= rb[i];
  if (solution->stat == kFloat) {
    // The datum set: its entries in use and its header (entries beyond the count keep what
    // they held; nothing reads them).
    if (&ftr->dd != dd) orbilink::filter::copy_in_use(*dd, ftr->dd);
    return 1;
  }
  memcpy(solution->lite.addpos, solution->posvel, sizeof(solution->lite.addpos));
  addlitesol(rb, posmode, solution);
  computetrackparam(posmode, solution);
  return 1;
}

}  // extern "C"
