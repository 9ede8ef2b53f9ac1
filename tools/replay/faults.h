/* Fault injection over a replay schedule (schedule.h): the records bound for one pipe inside a
 * window of data time are dropped, followed by garbage, cut short, bit-flipped, repeated or
 * exchanged pairwise, so that hosts replay a receiver pair with a faulty link. Random choices
 * come from a seeded generator: the same seed gives the same faulty schedule.
 *
 * A fault is written as "<kind>,<pipe>,<from>,<to>[,<value>]": kind drop | garbage | truncate |
 * flip | duplicate | swap | swapframes | reverse; pipe rover | base | imu; from and to in data
 * seconds after the schedule's start (a record of time t is inside when start + from <= t <
 * start + to); value: garbage bytes after each record (garbage), the probability per bit (flip),
 * the first frame of the first pair, 0 or 1 (swapframes).
 *
 * swapframes and reverse work on the RTCM 3 frames of the records inside (a record may hold
 * several frames, e.g. a whole epoch): swapframes exchanges frames pairwise (0-1, 2-3, ... or
 * 1-2, 3-4, ...), reverse turns round the order of the observation (MSM) frames of each record
 * time (one epoch), the other frames keeping their places. Each frame then goes out as a record
 * of its own at the time of the place it takes. */
#ifndef ORBILINK_TOOLS_REPLAY_FAULTS_H
#define ORBILINK_TOOLS_REPLAY_FAULTS_H

#include <stdint.h>

#include "tools/replay/schedule.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum orbilink_fault_kind {
  ORBILINK_FAULT_DROP = 0,      /* the records are removed (an outage) */
  ORBILINK_FAULT_GARBAGE,       /* each record is followed by `value` random bytes */
  ORBILINK_FAULT_TRUNCATE,      /* each record loses a random tail (1 .. length - 1 bytes) */
  ORBILINK_FAULT_FLIP,          /* each bit flips with probability `value` */
  ORBILINK_FAULT_DUPLICATE,     /* each record is written twice */
  ORBILINK_FAULT_SWAP,          /* records exchange their bytes pairwise, times kept in order */
  ORBILINK_FAULT_SWAP_FRAMES,   /* RTCM 3 frames exchange places pairwise from frame `value` */
  ORBILINK_FAULT_REVERSE,       /* each epoch's RTCM 3 observation frames in reverse order */
} orbilink_fault_kind;

typedef struct orbilink_fault {
  orbilink_fault_kind kind;
  int pipe;            /* ORBILINK_PIPE_* */
  double from, to;     /* data seconds after the schedule's start */
  double value;
} orbilink_fault;

/* What a run of the injector did. */
typedef struct orbilink_fault_counts {
  uint64_t records_in, records_out;
  uint64_t hit;            /* records of the pipe inside the window */
  uint64_t bytes_added;    /* garbage and repeated bytes */
  uint64_t bytes_removed;  /* dropped and cut bytes */
  uint64_t bits_flipped;
} orbilink_fault_counts;

enum { ORBILINK_FAULT_ERR_SPEC = -10 };

/* Reads a fault text; 0, or ORBILINK_FAULT_ERR_SPEC for an unknown kind or pipe, a window with
 * to <= from, garbage outside 1 .. ORBILINK_SCHEDULE_MAX_BYTES, a flip probability outside
 * (0, 1] or a first frame other than 0 or 1. */
int orbilink_fault_parse(const char *text, orbilink_fault *fault);

/* Writes the schedule at `in` with the faults applied, one after the other in the given order,
 * to `out`; `counts` (may be null) sums them. 0, or a negative schedule result. */
int orbilink_fault_apply(const char *in, const char *out, const orbilink_fault *faults, int nfaults, uint64_t seed,
                         orbilink_fault_counts *counts);

#ifdef __cplusplus
}
#endif

#endif
