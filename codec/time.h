// The codec library's time value and its conversions: calendar epochs, GPS, Galileo and
// BeiDou weeks, UTC and GPS time through the leap-second table, time texts, and the
// resolution of truncated GPS week numbers against the system clock.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

// Whole seconds since 1970-01-01 00:00:00 in the time scale at hand (GPS time unless a
// function says UTC) and a fraction of a second. Same layout as the engine's time value, so
// the two convert by plain copy. Time 0 stands for an absent time.
typedef struct mqcodec_time {
  int64_t time;  // whole seconds
  double sec;    // fraction of a second, [0, 1) after normalisation
} mqcodec_time;

#ifdef __cplusplus
static_assert(sizeof(mqcodec_time) == 16, "mqcodec_time is 16 bytes");
#endif
