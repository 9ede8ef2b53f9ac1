// The entry of each satellite number of a double-difference set, made once where a call looks up
// many satellites in a set that does not change meanwhile.
#pragma once

#include <stdint.h>

#include "estimation/filter/dd_entries.hpp"

namespace orbilink::tdf {

// Entry of every satellite number below 256 (-1 when absent, the first when repeated); other
// numbers are searched as dd_entry_of does.
struct EntryTable {
  const ddobs *dd = nullptr;
  int16_t at[256];

  explicit EntryTable(const ddobs &set) : dd(&set) { filter::first_index_by_sat(at, set.sd, filter::entries(set)); }
  int operator()(int sat) const { return sat >= 0 && sat < 256 ? at[sat] : filter::dd_entry_of(*dd, sat); }
};

}  // namespace orbilink::tdf
