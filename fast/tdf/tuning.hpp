// The strategy values read by the epoch-differenced double-difference adjustment, under the
// names of their roles.
#pragma once

#include <math.h>

#include "base/records/ssat.h"
#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"
#include "estimation/filter/dd_entries.hpp"
#include "base/records/dd_filter.h"

namespace orbilink::tdf {

inline double sd_slip_thres() { return orbilink::tdfslipthr(0); }
inline double dd_slip_thres() { return orbilink::tdfslipthr(1); }
// The open strategy members it reads, named in base/records/strategy_roles.hpp.
using orbilink::dd_accept_score;
using orbilink::dd_score_flag;
using orbilink::dd_vote_thres;
using orbilink::ref_los_min;
using orbilink::res_rate_max;
using orbilink::robust_rule;
using orbilink::slip_vote_margin;
using orbilink::slip_vote_ratio;
using orbilink::st_vote_thres;
using orbilink::tdf_dt_max;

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

using orbilink::filter::dd_entry_of;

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
