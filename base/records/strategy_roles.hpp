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

// Rover-only propagation: the accept score, the byte handed to the scoring and the first
// robust rule.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &st_accept_score(Rec &s = GnssUltimateStrategy) { return s.advstx_2; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &st_score_flag(Rec &s = GnssUltimateStrategy) { return s.advstx_3; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &st_robust_rule(Rec &s = GnssUltimateStrategy) { return s.advstx_4; }

// Slip marks: SNR (dB-Hz) below which an unslipped phase is marked slipped.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &slip_snr_min(Rec &s = GnssUltimateStrategy) { return s.rslip_1; }

// Ambiguity rows: BeiDou entries take their bands in the order 2, 0, 1, 3, 4.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &ar_bds_band_order(Rec &s = GnssUltimateStrategy) { return s.arrule_42; }

// The fast path's checks and the TDF filter, matched to their members by reader, type and
// default.

// Fix check by the comparison solution.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_on(Rec &s = GnssUltimateStrategy) { return s.cmprsol_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_dist(Rec &s = GnssUltimateStrategy) { return s.cmprsol_2; }  // distance limit (m)
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_res_wide(Rec &s = GnssUltimateStrategy) { return s.cmprsol_3; }  // residual limits (cycles)
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_res_tight(Rec &s = GnssUltimateStrategy) { return s.cmprsol_4; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_share_base(Rec &s = GnssUltimateStrategy) { return s.cmprsol_5; }  // consistent shares
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_share_doubt(Rec &s = GnssUltimateStrategy) { return s.cmprsol_6; }  // per doubt level
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_share_max(Rec &s = GnssUltimateStrategy) { return s.cmprsol_7; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_k_phase(Rec &s = GnssUltimateStrategy) { return s.cmprsol_8; }  // factors
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_k_code(Rec &s = GnssUltimateStrategy) { return s.cmprsol_9; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_k_wide(Rec &s = GnssUltimateStrategy) { return s.cmprsol_10; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_k_tight(Rec &s = GnssUltimateStrategy) { return s.cmprsol_11; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_ref_wide(Rec &s = GnssUltimateStrategy) { return s.cmprsol_12; }  // reference shares
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_ref_tight(Rec &s = GnssUltimateStrategy) { return s.cmprsol_13; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmpfix_dist_min(Rec &s = GnssUltimateStrategy) { return s.cmprsol_14; }  // least distance (m)

// Datum update by the fast solution.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dupd_age_factor(Rec &s = GnssUltimateStrategy) { return s.datum_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dupd_ct_base(Rec &s = GnssUltimateStrategy) { return s.datum_2; }  // comparison-to-TDF limit (m): base,
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dupd_ct_rate(Rec &s = GnssUltimateStrategy) { return s.datum_3; }  // growth per second,
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dupd_ct_max(Rec &s = GnssUltimateStrategy) { return s.datum_4; }  // largest
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dupd_tdfres_on(Rec &s = GnssUltimateStrategy) { return s.datum_5; }  // TDF residual test
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dupd_share_wide(Rec &s = GnssUltimateStrategy) { return s.datum_6; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &dupd_share_tight(Rec &s = GnssUltimateStrategy) { return s.datum_7; }

// TDF prior check and variance widening.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prior_res_wide(Rec &s = GnssUltimateStrategy) { return s.tdfprior_1; }  // residual limits (cycles)
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prior_res_tight(Rec &s = GnssUltimateStrategy) { return s.tdfprior_2; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prior_min_res(Rec &s = GnssUltimateStrategy) { return s.tdfprior_3; }  // least residual count
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prior_share_wide(Rec &s = GnssUltimateStrategy) { return s.tdfprior_4; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prior_share_tight(Rec &s = GnssUltimateStrategy) { return s.tdfprior_5; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prior_gain_wide(Rec &s = GnssUltimateStrategy) { return s.tdfprior_6; }  // variance gains
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prior_gain_tight(Rec &s = GnssUltimateStrategy) { return s.tdfprior_7; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prior_gain_max(Rec &s = GnssUltimateStrategy) { return s.tdfprior_8; }

// Fast epoch steps: the iterations of the adjustments that carry the new and the current
// datum forward.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdf_iter_newdatum(Rec &s = GnssUltimateStrategy) { return s.fastftr_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdf_iter_datum(Rec &s = GnssUltimateStrategy) { return s.fast_7; }

// Float driver: the robust iterations and the reference keeping it hands to the
// epoch-differenced adjustment.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &ftr_robust_iter(Rec &s = GnssUltimateStrategy) { return s.tdfparam; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &ftr_ref_keep(Rec &s = GnssUltimateStrategy) { return s.tdfflag; }

// The two slip thresholds of the epoch-differenced adjustment (0 single, 1 double difference).
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdfslipthr(int i, Rec &s = GnssUltimateStrategy) {
  return i == 0 ? s.tdf_sdslip_fact : s.tdf_ddslip_fact;
}
// Slipped slots get a continuous-lock count of 0 (non-zero).
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &slipzerolock(Rec &s = GnssUltimateStrategy) { return s.connoslip_on; }
// Sigma factors of GPS, BeiDou, GLONASS and Galileo (i = 0..3; other values: Galileo).
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &sysfac(int i, Rec &s = GnssUltimateStrategy) {
  return i == 0 ? s.elefact_gps : i == 1 ? s.elefact_bds : i == 2 ? s.elefact_glo : s.elefact_gal;
}

// TDF filter update.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdf_robust_iter(Rec &s = GnssUltimateStrategy) { return s.tdf_2; }  // adjustment iterations
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prefit_repair_on(Rec &s = GnssUltimateStrategy) { return s.tdf_3; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prefit_jump(Rec &s = GnssUltimateStrategy) { return s.tdf_4; }  // cycles
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prefit_var_k1(Rec &s = GnssUltimateStrategy) { return s.tdf_5; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prefit_var_k2(Rec &s = GnssUltimateStrategy) { return s.tdf_6; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prefit_var_min(Rec &s = GnssUltimateStrategy) { return s.tdf_7; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &prefit_var_floor(Rec &s = GnssUltimateStrategy) { return s.tdf_8; }

// Datum choice between filter results (the zero switches 3, 4, 5, 7, 8, 9 in listing order).
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &newdatum_far(Rec &s = GnssUltimateStrategy) { return s.selftr_1; }  // far and near limits of a new datum (m)
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &newdatum_near(Rec &s = GnssUltimateStrategy) { return s.selftr_2; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &sel_sigma_on(Rec &s = GnssUltimateStrategy) { return s.selftr_3; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &sel_move_on(Rec &s = GnssUltimateStrategy) { return s.selftr_4; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &sel_static_on(Rec &s = GnssUltimateStrategy) { return s.selftr_5; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &sel_alt_on(Rec &s = GnssUltimateStrategy) { return s.selftr_6; }  // the one switch on by default
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &sel_sigdrop_on(Rec &s = GnssUltimateStrategy) { return s.selftr_7; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &sel_sigrise_on(Rec &s = GnssUltimateStrategy) { return s.selftr_8; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &sel_sigblend(Rec &s = GnssUltimateStrategy) { return s.selftr_9; }

// Fixing of the time-differenced filter: unfix rules, SNR levels, partial fixing.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &noisea_on(Rec &s = GnssUltimateStrategy) { return s.fixsim_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &noisea_max(Rec &s = GnssUltimateStrategy) { return s.fixsim_2; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &weaksnr_on(Rec &s = GnssUltimateStrategy) { return s.fixsim_3; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &weaksnr_snr(Rec &s = GnssUltimateStrategy) { return s.fixsim_4; }  // dB-Hz
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &weaksnr_elev(Rec &s = GnssUltimateStrategy) { return s.fixsim_5; }  // degrees
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &noiseb_on(Rec &s = GnssUltimateStrategy) { return s.fixsim_6; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &noiseb_factor(Rec &s = GnssUltimateStrategy) { return s.fixsim_7; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &codephase_on(Rec &s = GnssUltimateStrategy) { return s.fixsim_8; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &codephase_max(Rec &s = GnssUltimateStrategy) { return s.fixsim_9; }  // m
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &snrlevel_on(Rec &s = GnssUltimateStrategy) { return s.fixsim_10; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &snrlevel_low(Rec &s = GnssUltimateStrategy) { return s.fixsim_11; }  // dB-Hz
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &snrlevel_high(Rec &s = GnssUltimateStrategy) { return s.fixsim_12; }  // dB-Hz
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &snrlevel_count(Rec &s = GnssUltimateStrategy) { return s.fixsim_13; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &adop_max(Rec &s = GnssUltimateStrategy) { return s.fixsim_14; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &partfix_wide(Rec &s = GnssUltimateStrategy) { return s.fixsim_15; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &partfix_tight(Rec &s = GnssUltimateStrategy) { return s.fixsim_16; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &partfix_count(Rec &s = GnssUltimateStrategy) { return s.fixsim_17; }

// Fast result: quality grade, choice of the candidates, TDF filter gate.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &qual_rate_scale(Rec &s = GnssUltimateStrategy) { return s.fast_1; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &qual_score_scale(Rec &s = GnssUltimateStrategy) { return s.fast_2; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &qual_hold_scale(Rec &s = GnssUltimateStrategy) { return s.fast_3; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &qual_hold_move(Rec &s = GnssUltimateStrategy) { return s.fast_4; }  // m
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmp_ci_max(Rec &s = GnssUltimateStrategy) { return s.fast_9; }  // direct-choice limits (m)
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmp_ct_max(Rec &s = GnssUltimateStrategy) { return s.fast_10; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &cmp_it_max(Rec &s = GnssUltimateStrategy) { return s.fast_11; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &agree_ct_max(Rec &s = GnssUltimateStrategy) { return s.fast_12; }  // agreement limits (m)
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &agree_it_max(Rec &s = GnssUltimateStrategy) { return s.fast_13; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &agree_dist(Rec &s = GnssUltimateStrategy) { return s.fast_14; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdf_doubt_direct(Rec &s = GnssUltimateStrategy) { return s.fast_15; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdf_doubt_lim(Rec &s = GnssUltimateStrategy) { return s.fast_16; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &tdf_second_gate(Rec &s = GnssUltimateStrategy) { return s.fast_17; }

// The fast datum strategy and the final-result step.
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &fast_datum_mode(Rec &s = GnssUltimateStrategy) { return s.fastdatum_strategy; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &fin_result_mode(Rec &s = GnssUltimateStrategy) { return s.fastdatum_level; }  // < 0: off
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &ins_gate_scale(Rec &s = GnssUltimateStrategy) { return s.fast_5; }
template <class Rec = GnssUltimateStrategyRec>
constexpr auto &slow_speed(Rec &s = GnssUltimateStrategy) { return s.fast_6; }  // m/s

}  // namespace orbilink
