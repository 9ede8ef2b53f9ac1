// The stream layer's one clock: ticks, sleeps and the current time all read it. By default it is
// the system clock. ORBILINK_REPLAY_CLOCK="<GPS start s>,<rate k>" (GPS start in seconds since
// 1980-01-06 00:00:00 GPS, i.e. week x 604800 + seconds of week; k > 0), read when strinitcom
// anchors the clock, makes it a data clock: the current time is the data's time start + k x the
// host time elapsed since the anchor (as UTC), ticks run k times faster and sleeps last 1/k of
// their length, so a replay runs k times faster than real time with the engine's timing intact.
#pragma once

#include <stdint.h>

namespace orbilink::stream_dev {

// Reads ORBILINK_REPLAY_CLOCK and anchors the clock at the current host time; a malformed value
// is ignored with a log line on standard output and the system clock stays in force.
void data_clock_anchor();
// Back to the system clock.
void data_clock_release();
// True while a data clock is in force, with its GPS start (s since 1980-01-06) and rate.
bool data_clock_active(double *start, double *rate);

// Monotonic milliseconds of the clock (k times faster under a data clock).
uint64_t clock_ticks_ms();
// The current time of the clock as GPS or UTC seconds since 1970 split into whole seconds and a
// fraction; false when the system clock cannot be read. The system clock gives UTC; a data clock
// gives UTC of the data's GPS time.
bool clock_utc_now(int64_t *sec, double *frac);
// Sleeps ms of the clock's time (ms / k host milliseconds under a data clock).
void clock_sleep_ms(int ms);

}  // namespace orbilink::stream_dev
