// The TDF filter's datum carried to the epoch by the epoch-difference adjustment, for callers in
// the library.
#pragma once

#include "fast/tdf_filter/tdf_filter.h"

namespace orbilink::tdf_filter {

// tdffilter_tdf_pro_lsq. With `whole` false cur is the caller's work copy, of which it reads
// nothing afterwards but the TDF block (and the epoch times): the adjustment then leaves out what
// serves only cur's entries and header (see tdfprocess_in); the filter, its comparison solution,
// its datum set, the status list and cur's TDF block come out the same.
int carry_lsq(FtrFixInfo *ftr, ddobs *cur, const DiffMovModel *model, Ssatlist *list, uint8_t mode, bool whole);

}  // namespace orbilink::tdf_filter
