// Base epochs joined by time before they reach the controller. The RTCM 3 reader closes an
// epoch at the message whose multiple-message bit is 0, or when a message of a later time
// arrives; when a link reorders the messages of one epoch it hands over parts of the same time
// (one system at its message with the bit 0, the others when the next epoch begins). The
// controller joins such parts only while their epoch waits for a rover epoch; the server knows
// the reader's unfinished part and the rover epochs' times, so the parts are joined here and the
// epoch goes on once: before the first rover epoch of its time or later (with the reader's
// unfinished part of that time, when there is one), or else when a part of a later epoch arrives.
#pragma once

#include <stdint.h>

#include "base/records/epoch_join.hpp"
#include "codec/records/obs_records.h"

namespace orbilink::rtksvr {

struct BaseJoin {
  nvxlib_gnss_obs *held;  // the epoch being joined (epoch_join_make)
  bool passed;            // the held epoch has gone on (or nothing is held)
  int64_t dropped;        // satellites of parts that came after their epoch had gone on
};

// Allocates the held epoch; false when an allocation fails (join_release frees what was made).
bool join_make(BaseJoin *j);
void join_release(BaseJoin *j);

enum class JoinStep { kMerge, kNext, kLate, kAsIs };
JoinStep join_step(const BaseJoin *j, const nvxlib_gnss_obs *d);
void join_merge(BaseJoin *j, const nvxlib_gnss_obs *d);
void join_start(BaseJoin *j, const nvxlib_gnss_obs *d);
// True when the held epoch is to go on now, before a rover epoch of time `upto`: not yet gone on
// and not later than `upto`.
bool join_due(const BaseJoin *j, mqcodec_time upto);
// True when `open` (the reader's unfinished epoch, or null) is a part of the held epoch's time.
bool join_same_time(const BaseJoin *j, const nvxlib_gnss_obs *open);

// Takes one base delivery; `pass` gets each epoch that goes on to the controller (a held one
// that a later epoch ends). Records the reader rejected, and empty ones, go on as they are.
template <class Pass>
void join_take(BaseJoin *j, const nvxlib_gnss_obs *d, Pass &&pass) {
  switch (join_step(j, d)) {
    case JoinStep::kAsIs:
      pass(d);
      return;
    case JoinStep::kLate:
      j->dropped += d->nsat;
      return;
    case JoinStep::kMerge:
      join_merge(j, d);
      return;
    case JoinStep::kNext:
      if (!j->passed && j->held->nsat > 0) {
        j->passed = true;
        pass(j->held);
      }
      join_start(j, d);
      return;
  }
}

// Before a rover epoch of time `upto`: the held epoch goes on unless it is later. `open` is the
// reader's unfinished epoch (or null). One of the held epoch's time means the link reordered the
// epoch's messages: the held part was closed (multiple-message bit 0) and another part of that
// time has begun since. Its messages read so far are joined in and the epoch goes on now, with
// the rover epoch of its time; waiting for the next epoch to close that part would hand the
// controller every such epoch one interval late, and a late base epoch here gave wrong fixes.
// What comes of that part afterwards is left out (the controller has taken its epoch).
template <class Pass>
void join_flush(BaseJoin *j, mqcodec_time upto, const nvxlib_gnss_obs *open, Pass &&pass) {
  if (!join_due(j, upto)) return;
  if (join_same_time(j, open)) join_merge(j, open);
  j->passed = true;
  pass(j->held);
}

}  // namespace orbilink::rtksvr
