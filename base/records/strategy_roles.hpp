// The strategy record's members that the system gives by role only (`GnssUltimateStrategy`,
// base/records/strategy.h), under one name each: code and tests read and set them through these
// names only. Each takes a record (const or not), by default the global one.
#pragma once

#include <stdint.h>

#include "base/records/strategy.h"

namespace orbilink {

// Float measurement update.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &fusion_pure2sw(Rec &s = GnssUltimateStrategy) { return s.fusion_1; }    // second uncombined block
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &fusion_ifwmode(Rec &s = GnssUltimateStrategy) { return s.fusion_2; }    // IF weight mode
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &fusion_gfwmode(Rec &s = GnssUltimateStrategy) { return s.fusion_3; }    // GF weight mode
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &fusion_ddlockchk(Rec &s = GnssUltimateStrategy) { return s.fusion_4; }  // slip and lock rule
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &fusion_postresthr(Rec &s = GnssUltimateStrategy) { return s.fusion_5; }   // post-fit threshold (m)
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &fusion_nsolvemax(Rec &s = GnssUltimateStrategy) { return s.fusion_6; }  // solves per update

// Epoch-differenced double-difference adjustment.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &res_rate_max(Rec &s = GnssUltimateStrategy) { return s.advstx_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &st_vote_thres(Rec &s = GnssUltimateStrategy) { return s.abrate_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &slip_vote_margin(Rec &s = GnssUltimateStrategy) { return s.abrate_2; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &slip_vote_ratio(Rec &s = GnssUltimateStrategy) { return s.abrate_3; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dd_vote_thres(Rec &s = GnssUltimateStrategy) { return s.abrate_4; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &ref_los_min(Rec &s = GnssUltimateStrategy) { return s.misc_2; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dd_accept_score(Rec &s = GnssUltimateStrategy) { return s.bestadj_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dd_score_flag(Rec &s = GnssUltimateStrategy) { return s.bestadj_2; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdf_rms_thres(Rec &s = GnssUltimateStrategy) { return s.diffopt_1; }  // phase adjustment's RMS threshold
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdf_dt_max(Rec &s = GnssUltimateStrategy) { return s.tdf_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &robust_rule(Rec &s = GnssUltimateStrategy) { return s.advstx_5; }

// Slip marks: SNR (dB-Hz) below which an unslipped phase is marked slipped.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &slip_snr_min(Rec &s = GnssUltimateStrategy) { return s.rslip_1; }

// Ambiguity rows: BeiDou entries take their bands in the order 2, 0, 1, 3, 4.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &ar_bds_band_order(Rec &s = GnssUltimateStrategy) { return s.arrule_42; }

}  // namespace orbilink
