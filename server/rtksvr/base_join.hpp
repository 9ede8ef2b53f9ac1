// Base epochs joined by time before they reach the controller. The RTCM 3 reader closes an
// epoch at the message whose multiple-message bit is 0, or when a message of a later time
// arrives; when a link reorders the messages of one epoch it hands over parts of the same time
// (one system at its message with the bit 0, the others when the next epoch begins). The
// controller takes one base epoch per time, so the parts are joined here and the epoch goes on
// once, whole: before the first rover epoch of its time or later while the reader holds no
// unfinished part of it, or else when a part of a later epoch arrives.
#pragma once

#include <stdint.h>

#include "codec/records/obs_records.h"

namespace orbilink::rtksvr {

inline constexpr int kBaseJoinMax = 128;  // two reader epochs of 64 satellites

struct BaseJoin {
  nvxlib_gnss_obs *held;  // the epoch being joined (kBaseJoinMax entries, 8 signals each)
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
// True when the held epoch is to go on now, before a rover epoch of time `upto`: not yet gone on,
// not later than `upto`, and the reader holds no unfinished part of it (`open`: the reader holds
// an unfinished epoch of time `open_time`).
bool join_due(const BaseJoin *j, mqcodec_time upto, bool open, mqcodec_time open_time);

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

// Before a rover epoch of time `upto`: the held epoch goes on unless it is later or parts of it
// are still to come.
template <class Pass>
void join_flush(BaseJoin *j, mqcodec_time upto, bool open, mqcodec_time open_time, Pass &&pass) {
  if (!join_due(j, upto, open, open_time)) return;
  j->passed = true;
  pass(j->held);
}

}  // namespace orbilink::rtksvr
