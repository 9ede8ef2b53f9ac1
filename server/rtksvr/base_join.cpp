/*
 * Classifies each base part against the held epoch and keeps that epoch's passed flag. join_step
 * only decides; join_merge and join_start then change the state that join_take and join_flush act
 * on.
 */
#include "server/rtksvr/base_join.hpp"

#include "base/records/epoch_join.hpp"
#include "codec/common/time.h"

namespace orbilink::rtksvr {

bool join_make(BaseJoin *j) {
  *j = BaseJoin{};
  j->held = epoch_join_make();
  j->passed = true;  // nothing held yet
  return j->held != nullptr;
}

void join_release(BaseJoin *j) {
  epoch_join_release(j->held);
  j->held = nullptr;
}

JoinStep join_step(const BaseJoin *j, const nvxlib_gnss_obs *d) {
  // Also keeps the reads of held below away from a null pointer when join_make failed.
  if (j->held == nullptr || d->reject || d->nsat == 0 || d->sat == nullptr) return JoinStep::kAsIs;
  if (j->held->nsat == 0) return JoinStep::kNext;
  if (epoch_join_same_time(j->held, d)) return JoinStep::kMerge;
  return epoch_join_begins_anew(j->held, d) ? JoinStep::kNext : JoinStep::kLate;
}

void join_merge(BaseJoin *j, const nvxlib_gnss_obs *d) {
  const int added = epoch_join_merge(j->held, d);
  // The controller takes one epoch per time: parts after it went on are lost.
  if (j->passed) j->dropped += added;
}

void join_start(BaseJoin *j, const nvxlib_gnss_obs *d) {
  epoch_join_start(j->held, d);
  j->passed = false;
}

bool join_due(const BaseJoin *j, mqcodec_time upto) {
  if (j->held == nullptr || j->passed || j->held->nsat == 0) return false;
  // The difference is upto minus the held time, so a held epoch later than upto by up to
  // kEpochSameTime is still due.
  return mqcodec_timediff(upto, j->held->time) >= -kEpochSameTime;
}

bool join_same_time(const BaseJoin *j, const nvxlib_gnss_obs *open) { return epoch_join_same_time(j->held, open); }

}  // namespace orbilink::rtksvr
