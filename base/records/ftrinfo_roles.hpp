// Roles of the float filter's per-satellite entry members (`ftrinfo`, base/records/dd_filter.h),
// named in one place: code and tests use these names only. Per stored frequency d (the entry's
// slotidx[k]) and per stored combination c (combidx[kind]); per frequency slot k. Each role reads
// one element, name(entry, index), or the whole array, name(entry); const entries give const
// references.
#pragma once

#include "base/records/dd_filter.h"

namespace orbilink::filter {

#define ORBILINK_ROLE(name, member)                                      \
  template <class Entry>                                                 \
  constexpr auto &name(Entry &e, int i) { return e.member[i]; }          \
  template <class Entry>                                                 \
  constexpr auto &name(Entry &e) { return e.member; }

// Per stored frequency d.
ORBILINK_ROLE(amb_base, ambint)        // integer at last (re)init
ORBILINK_ROLE(amb_base_change, ambdelta)  // shift at re-init
ORBILINK_ROLE(amb_offset, dfixn)       // added to the base
ORBILINK_ROLE(amb_update_time, updtime)
ORBILINK_ROLE(amb_counter, ambisum)
ORBILINK_ROLE(amb_flag, ambflag)
ORBILINK_ROLE(amb_fixed, fixn)          // fixed integer
ORBILINK_ROLE(amb_fix_count, nfixn)    // >= 1 once updated, 2..34 once fixed
ORBILINK_ROLE(amb_fix_time, tfixn)
ORBILINK_ROLE(amb_repair_last, slipn)     // whole cycles
ORBILINK_ROLE(amb_repair_frac, slipresn)  // fraction left
ORBILINK_ROLE(amb_repair_since_fix, ambsum4)
ORBILINK_ROLE(amb_repair_total, ambsum6)

// Per frequency slot k.
ORBILINK_ROLE(slot_value, postres)
ORBILINK_ROLE(slot_flag, ddrej)

// Per stored combination c.
ORBILINK_ROLE(comb_value, combsum2)
ORBILINK_ROLE(comb_counter, combfsum)
ORBILINK_ROLE(comb_flag, combflag)
ORBILINK_ROLE(comb_time, combtime2)
ORBILINK_ROLE(comb_fixed, fixnw)
ORBILINK_ROLE(comb_base_offset, nwfixoff)
ORBILINK_ROLE(comb_fix_count, nfixnw)  // >= 1 once updated
ORBILINK_ROLE(comb_fix_time, tfixnw)
ORBILINK_ROLE(comb_repair_int, dfixnw)
ORBILINK_ROLE(comb_repair_frac, nwfixq)
ORBILINK_ROLE(comb_repair_sum, combsum6)

// The same members as the time-differenced filter names them (fast/tdf_filter/tdf_filter.h):
// per stored frequency d the two slip sums, the first-epoch slip sum and the hold-slip sum;
// per stored combination c its two slip sums and its hold-slip sum.
ORBILINK_ROLE(slipsum, slipn)
ORBILINK_ROLE(slipsum2, slipresn)
ORBILINK_ROLE(slipsum0, ambsum4)
ORBILINK_ROLE(holdslip, ambsum6)
ORBILINK_ROLE(nwslipsum, combsum2)
ORBILINK_ROLE(nwslipsum2, nwfixq)
ORBILINK_ROLE(nwholdslip, combsum6)

#undef ORBILINK_ROLE

}  // namespace orbilink::filter
