// Placeholder of the final-solution choice among the filters, until the robust choice (weights
// from the double differences, blending of two fixes, the check of a lone fix against the
// other filter's summary) lands. It keeps to the plain rule: the previous choice while it
// matches the epoch and is fixed, else the first other filter that matches and is fixed, else
// filter 0; a chosen filter that does not match the epoch gives -1. Nothing is blended.
#include <math.h>

#include "base/time/time.h"
#include "control/rtktc/rtktc_record.hpp"

namespace orbilink::rtktc {

namespace {

const sol *solution_of(const rtk_single_ex *v) { return v && v->rtk ? v->rtk->sol : nullptr; }

bool matches(const rtk_single_ex *v, const sol *target) {
  const sol *s = solution_of(v);
  return s && fabs(timediff(s->time, target->time)) <= 1e-6;
}

bool fixed(const rtk_single_ex *v) { return solution_of(v) && solution_of(v)->stat == 1; }

}  // namespace

int choose_final_solution(rtk_single_ex **views, int n, uint8_t *selection, sol *target) {
  if (!views || n < 1 || !selection || !target) return -1;
  const int prev = *selection < n ? *selection : 0;
  int chosen = 0;
  if (matches(views[prev], target) && fixed(views[prev])) {
    chosen = prev;
  } else {
    for (int k = 0; k < n; ++k)
      if (k != prev && matches(views[k], target) && fixed(views[k])) {
        chosen = k;
        break;
      }
  }
  if (!matches(views[chosen], target)) return -1;
  *target = *solution_of(views[chosen]);
  *selection = static_cast<uint8_t>(chosen);
  return 1;
}

}  // namespace orbilink::rtktc
