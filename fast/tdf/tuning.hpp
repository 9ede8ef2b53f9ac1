// The strategy values read by the epoch-differenced double-difference adjustment, under the
// names of their roles.
#pragma once

#include <math.h>

#include "base/records/ssat.h"
#include "base/records/strategy.h"
#include "estimation/filter/dd_entries.hpp"
#include "base/records/dd_filter.h"

namespace orbilink::tdf {

inline double sd_slip_thres() { return GnssUltimateStrategy.tdf_sdslip_fact; }
inline double dd_slip_thres() { return GnssUltimateStrategy.tdf_ddslip_fact; }
inline double res_rate_max() { return GnssUltimateStrategy.advstx_1; }
inline double slip_vote_ratio() { return GnssUltimateStrategy.abrate_3; }
inline int slip_vote_margin() { return GnssUltimateStrategy.abrate_2; }
inline double ref_los_min() { return GnssUltimateStrategy.misc_2; }
inline double st_vote_thres() { return GnssUltimateStrategy.abrate_1; }
inline double dd_vote_thres() { return GnssUltimateStrategy.abrate_4; }
inline double dd_accept_score() { return GnssUltimateStrategy.bestadj_1; }
inline double tdf_dt_max() { return GnssUltimateStrategy.tdf_1; }
inline uint8_t dd_score_flag() { return GnssUltimateStrategy.bestadj_2; }
inline uint8_t robust_rule() { return GnssUltimateStrategy.advstx_5; }

using filter::entries;
using filter::fidx;
using filter::group_sys;
using filter::ref_of;
using filter::sys_group;

// The systems in the order the adjustment visits them: GPS, BeiDou, GLONASS, Galileo.
constexpr int kGroups = 4;

// Range term of an entry: the modelled single-difference range plus the change the distance
// update has made since the set was formed.
inline double range_term(const sdobs &s) { return s.rho + s.dist; }

inline bool phase_bit(const sdobs &s, int f) { return (s.flags >> f) & 1u; }
inline bool code_bit(const sdobs &s, int f) { return (s.flags >> (8 + f)) & 1u; }

// Entry of satellite `sat` in the set, -1 when absent.
inline int find_entry(const ddobs &dd, int sat) {
  const int n = entries(dd);
  for (int i = 0; i < n; ++i)
    if (dd.sd[i].sat == sat) return i;
  return -1;
}

// Status-list entry of a satellite, null when the list has none.
inline ssat *ssat_of(const Ssatlist *l, int sat) {
  if (!l || !l->ssat || sat < 1 || sat > NVX_MAXSAT) return nullptr;
  const int k = l->satidx[sat - 1];
  return k >= 0 && k < l->n ? &l->ssat[k] : nullptr;
}

// Lock count (epochs) of frequency f, limited to 255.
inline uint8_t lock_count(const ssat *s, int f) {
  if (!s || f < 0 || f >= NVX_SSAT_NFREQ || s->phasecnt[f] <= 0) return 0;
  return static_cast<uint8_t>(s->phasecnt[f] > 255 ? 255 : s->phasecnt[f]);
}

// Second position usable: validity set and type 1.
inline bool second_pos_ok(const ddobs &dd) { return dd.insok != 0 && dd.insstat == 1; }

}  // namespace orbilink::tdf
