// Reference satellites of double-difference sets: making an entry a group's reference (with
// the group's double-difference masks recomputed), and making a second set follow the first
// set's references, or choose a new reference common to both.
#pragma once

#include <stdint.h>

#include "base/records/ssat.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Group 0..3 (GPS, BeiDou, GLONASS, Galileo) takes entry `index` as its reference; the masks
// of the entries of system bit `sys` are recomputed. 1 done; 0 for a null set, a group outside
// 0..3 or an index outside the entries (nothing changed).
ORBILINK_API int chddobsrefsat(ddobs *dd, int group, int sys, int index);
// Makes `second` use the reference satellites of `first`, group by group. With `slipcheck`
// a slipped match is refused while most of the group is slip-free; with `newref` a refused
// or missing match is replaced by a new reference common to both sets (then written into
// `first` too). The status list is not read. Always 1 (0 for a null set).
ORBILINK_API int unifyrefsat2to1(ddobs *first, ddobs *second, const Ssatlist *ssats, uint8_t slipcheck,
                                 uint8_t newref);

ORBILINK_C_END
