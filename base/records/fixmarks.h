// Ionosphere and troposphere of a satellite taken from a fix, their marks in the float
// filter's satellite entries (1 estimated by the filter, 2 taken from a fix), and the slip-free
// lock counts of a double-difference set.
#pragma once

#include <stdint.h>

#include "base/records/ssat_list.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Inter-frequency bias of GLONASS: mode and rate (m per MHz of frequency difference).
typedef struct fixifbias {
  uint8_t mode;
  double rate;
} fixifbias;

// Both marks of the n entries to 1; returns 1.
ORBILINK_API int udionotropmark(ftrinfo *f, int n);
// Ionosphere and troposphere of every filter entry with two fixed slots, from the set's
// reference entries; perslot holds per-slot values at index slot + 1 (GLONASS only, may be
// null otherwise); cntmode non-zero waives the fix-time check. Returns 1.
ORBILINK_API int computeionotrop(ftrinfo *f, int n, const double *perslot, const ddobs *dd,
                                 const fixifbias *b1, const fixifbias *b2, uint8_t cntmode);
// Lock counts of the set's entries from the status list, limited by the reference's; 1.
ORBILINK_API int extractconnoslip(Ssatlist *list, ddobs *dd);

ORBILINK_C_END
