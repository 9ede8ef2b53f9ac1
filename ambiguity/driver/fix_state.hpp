// The state of one filter's fix attempt that lives across calls: the AR side read by the fix
// bookkeeping (first member), both working contexts, the per-family fix history, the control
// record, the search position (pass, subset, strategy and the flags of the loops) and the sizes
// of the work blocks. One flat record from the general table, made once per filter and hung on
// its UltAR holder; it outlives the attempt's working contents so that the fix history and the
// work blocks persist, and goes with the holder's full release.
#pragma once

#include <stddef.h>
#include <string.h>

#include "ambiguity/records/ar_records.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"

namespace orbilink::fixstep {

// The work blocks of the filter's attempts as last made: the AR information's arrays for
// `amrows` rows, the holder's parts for `sats` satellites and `flags` ambiguity bytes, the
// candidate buffer of `dvecbytes`, and the matrices of the try partition and of the second one.
// They are made once for the largest attempt so far and reused by every later one; a pointer
// that no longer matches means they were released (or made) elsewhere and are made anew.
struct WorkSizes {
  const double *ama;
  int amrows;
  const UltARContext *ctx;
  int sats, flags;
  const double *dvec;
  size_t dvecbytes;
  const double *cookqaa;
  int cookcap;
  const double *cook2qaa;  // the second partition's matrices, for `cook2cap` x `cook2cap`
  int cook2cap;
};

struct AttemptState {
  ArUltState ult;          // read through the holder's block by the bookkeeping
  ArContext ctx;           // the pass's context
  ArContext ctx2;          // the second (wide-lane) context
  ArFixHistory hist;       // kept from attempt to attempt
  ArCtrl ctrl;
  // The GLONASS reference integers as the candidate checks read them through ctrl.ionotropblk:
  // element f + 1 holds slot f's (the filter's globias[f]), the rest stay zero.
  double glonass[6];
  int n;                   // rows of the attempt's AR information
  int pass, subset, stg;
  bool resume, done, stop, passend, subsetend;
  bool searched;           // LAMBDA ran in this call
  bool lastsearch;         // the last try produced candidates
  bool ctx2active, accepted2;
  bool first4;
  uint8_t stgtries;
  uint8_t result;          // result bits of the attempt
  int lambdaruns;
  uint8_t moderuns[3];
  uint8_t first1, first2;
  bool first1_set, first2_set;
  uint8_t bigdiff[NVX_AR_MAXBIGDIFF * 2];  // companion pairs of the last validation
  uint32_t capped[26];     // searches stopped by the step cap, by ambiguity count / 10
  WorkSizes sizes;         // kept from attempt to attempt
};

// The attempt state of a filter (null when it has none).
inline AttemptState *state(rtkfilterfix *rtk) {
  return rtk && rtk->ultar ? static_cast<AttemptState *>(rtk->ultar->block) : nullptr;
}
// Takes the state off the holder (so that a light release keeps it) and puts it back.
inline AttemptState *detach(rtkfilterfix *rtk) {
  AttemptState *st = state(rtk);
  if (st) rtk->ultar->block = nullptr;
  return st;
}
inline void attach(rtkfilterfix *rtk, AttemptState *st) {
  if (!rtk || !rtk->ultar || !st) return;
  st->ult.ctx = &st->ctx;
  st->ult.ctx2 = &st->ctx2;
  st->ult.hist = &st->hist;
  st->ctx.hist = &st->hist;
  st->ctx2.hist = &st->hist;
  rtk->ultar->block = st;
}
// A new attempt: everything but the fix history, the step-cap counts and the work sizes.
inline void reset_attempt(AttemptState *st) {
  ArFixHistory h = st->hist;
  uint32_t capped[26];
  memcpy(capped, st->capped, sizeof capped);
  const WorkSizes sizes = st->sizes;
  memset(static_cast<void *>(st), 0, sizeof *st);
  st->hist = h;
  memcpy(st->capped, capped, sizeof capped);
  st->sizes = sizes;
}

// The end of an attempt: the working contents of the AR information and the holder are released
// (no rows, no partition, the fix-step words cleared, the second partition freed); the blocks
// stay, sized for the filter's next attempt, and go with the filter.
void release_contents(rtkfilterfix *rtk);
// Leading global (coordinate) rows of the AR information.
inline int coord_count(const Armidinfo &am) {
  int n = 0;
  while (n < am.n && am.flag[0] && am.flag[1] && am.flag[1][n] == 0 && am.flag[0][n] != 8 &&
         (am.flag[0][n] < 9 || am.flag[0][n] > 18))
    n++;
  return n;
}

}  // namespace orbilink::fixstep
