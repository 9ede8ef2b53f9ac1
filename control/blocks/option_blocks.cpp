// Option block payloads, member by member in record order.
#include "control/blocks/option_blocks.h"

#include "base/records/option_roles.hpp"
#include "control/blocks/block_coder.hpp"

namespace orbilink::blocks {
namespace {

// Takes the member by reference to its array, so the number of values written follows the declared
// length. Resizing an array in the record moves everything coded after it.
template <class T> void each_f64(Writer &w, const T &a) {
  for (double v : a) w.f64(v);
}
// The loop variable is a double, which holds any single exactly, so elements of either real width
// reach the single-precision write unchanged.
template <class T> void each_f32(Writer &w, const T &a) {
  for (double v : a) w.f32(v);
}
// Copies the member's own bytes as they lie in memory, with no count or tag in front. T must be a
// plain array or value: for a pointer this would store the address instead of the data.
template <class T> void raw(Writer &w, const T &member) {
  w.bytes(reinterpret_cast<const uint8_t *>(&member), static_cast<int>(sizeof member));
}

// The payload carries no member names or offsets, so the order of these calls is the format. An
// insertion, removal or swap changes the meaning of all the bytes behind it. Where several writes
// share a line, the comma operator runs them left to right, which keeps the record order.
void code_rtktc_opt(Writer &w, const nvxlib_rtktc_opt &o) {
  w.u8(o.ctrlmode);
  w.u8(o.navsys);
  each_f64(w, o.basepos);
  w.u8(o.opt6);
  w.u8(o.nfreq_gps), w.u8(o.nfreq_bds), w.u8(o.nfreq_glo), w.u8(o.nfreq_gal);
  w.u16(o.sigmask_gps), w.u16(o.sigmask_bds), w.u16(o.sigmask_glo), w.u16(o.sigmask_gal);
  w.u8(o.mode);
  w.f32(o.maxtdiff);
  w.f64(o.elmask);
  w.u8(o.soldir), w.u8(o.nfreq), w.u8(o.ephopt), w.u8(o.armode);
  w.u8(o.armode_glo), w.u8(o.armode_bds);
  w.i32(o.maxoutage), w.i32(o.lockmin), w.i32(o.fixcntmin);
  w.u8(o.ionomode), w.u8(o.tropmode), w.u8(o.dynamics), w.u8(o.tidecorr);
  w.i16(o.filteriter), w.i16(o.smoothwin);
  w.u8(o.refinterp), w.u8(o.sbasopt), w.u8(o.sbassel), w.u8(o.rovpos_src), w.u8(o.basepos_src);
  each_f32(w, o.errratio);
  each_f64(w, o.errmodel);
  each_f64(w, o.initstd);
  each_f32(w, o.procnoise);
  w.f64(o.clkstab);
  each_f32(w, o.arthres);
  w.f32(o.elmask_ar), w.f32(o.elmask_hold), w.f32(o.slipthres), w.f32(o.maxinnov), w.f32(o.gdopmax);
  // The two baseline elements are coded at different widths, the first as a double and the second
  // as a single, so the array helpers cannot be used here.
  w.f64(o.baseline[0]);
  w.f32(o.baseline[1]);
  each_f64(w, o.roverpos);
  raw(w, o.exclude_gps), raw(w, o.exclude_glo), raw(w, o.exclude_gal), raw(w, o.exclude_qzs), raw(w, o.exclude_bds);
  w.i16(o.maxsat);
  // The byte between opt51 and opt53 comes from an accessor instead of a numbered member. The same
  // holds for the other accessor calls below: each fills its slot in the sequence and cannot be
  // moved.
  w.u8(o.opt51), w.u8(orbilink::position_mode(o)), w.u8(o.opt53), w.u8(o.opt54), w.u8(o.opt55);
  w.f32(o.maxage2);
  w.u8(o.opt57), w.u8(orbilink::fltwhilefix(o)), w.u8(o.opt59);
  w.f32(o.opt60), w.f32(o.opt61);
  w.i32(orbilink::least_tick_interval(o));
  w.f32(o.maxfixdelay), w.f32(o.opt64);
  w.i32(orbilink::orbit_fit_budget(o)), w.i32(o.opt66), w.i32(o.opt67);
  w.u8(orbilink::use_orbit_polynomials(o));
  w.f32(o.opt69), w.f32(orbilink::spp_mask_hold_time(o));
  w.u8(orbilink::spare_switch_71(o)), w.u8(orbilink::rover_doppler_velocity(o)), w.u8(orbilink::base_doppler_velocity(o));
  w.i32(o.opt74);
  w.u8(o.opt75), w.u8(o.opt76), w.u8(o.opt77);
  w.f32(o.trop_temp), w.f32(o.trop_pres), w.f32(o.trop_humi);
  w.u8(o.opt81), w.u8(o.opt82);
  w.f64(o.opt83);
  w.u8(o.opt84), w.u8(o.opt85), w.u8(o.opt86), w.u8(o.opt87), w.u8(o.opt88), w.u8(o.opt89);
}

// The processing options as far as the block reaches; members the record does not have (a
// 13-byte and a 5-byte member and a byte after the exclusion table, two of the four bytes
// before the sixtieth option) are written as zeros.
void code_prcopt(Writer &w, const prcopt &o) {
  // Many members are shared with the controller record, but the sequence differs: navsys comes
  // fourth here, and maxtdiff sits among the thresholds instead of near the front. The two walks
  // cannot be merged or reordered to match.
  w.u8(o.mode), w.u8(o.soldir), w.u8(o.nfreq), w.u8(o.navsys);
  w.f64(o.elmask);
  w.u8(o.ephopt), w.u8(o.armode), w.u8(o.armode_glo), w.u8(o.armode_bds);
  w.i32(o.maxoutage), w.i32(o.lockmin), w.i32(o.fixcntmin);
  w.u8(o.ionomode), w.u8(o.tropmode), w.u8(o.dynamics), w.u8(o.tidecorr);
  w.i16(o.filteriter), w.i16(o.smoothwin);
  w.u8(o.refinterp), w.u8(o.sbasopt), w.u8(o.sbassel), w.u8(o.rovpos_src), w.u8(o.basepos_src);
  // A constant with no member behind it. It is written whatever the options hold.
  w.u8(5);
  each_f32(w, o.errratio);
  each_f64(w, o.errmodel);
  each_f64(w, o.initstd);
  each_f32(w, o.procnoise);
  w.f64(o.clkstab);
  each_f32(w, o.arthres);
  w.f32(o.elmask_ar), w.f32(o.elmask_hold), w.f32(o.slipthres), w.f32(o.maxtdiff), w.f32(o.maxinnov);
  w.f32(o.gdopmax);
  w.f64(o.baseline[0]);
  w.f32(o.baseline[1]);
  each_f64(w, o.roverpos);
  each_f64(w, o.basepos);
  // This byte and the 174 below are constants, while raw() takes its length from the member's
  // type. Changing the size of antname or satoverride leaves the constants as they are.
  w.u8(64);
  raw(w, o.antname);
  for (const auto &row : o.antoffset) each_f32(w, row);
  w.u8(174);
  raw(w, o.satoverride);
  // 13 + 5 + 1 gives 19 zero bytes, which keep maxsat and all later members at their positions.
  for (int i = 0; i < 13 + 5 + 1; ++i) w.u8_none();
  w.i16(o.maxsat);
  w.u8(o.opt51), w.u8(orbilink::position_mode(o)), w.u8(o.opt53), w.u8(o.opt54), w.u8(o.opt55);
  w.f32(o.maxage2);
  w.u8(o.opt57), w.u8(orbilink::fltwhilefix(o));
  w.f64(o.xopt1), w.f64(o.xopt2), w.f64(o.xopt3);
  w.u8(o.opt6), w.u8(o.opt59), w.u8_none(), w.u8_none();
  w.f32(o.opt60), w.f32(o.opt61);
  w.i32(orbilink::least_tick_interval(o));
  w.f32(o.maxfixdelay), w.f32(o.opt64);
  w.i32(orbilink::orbit_fit_budget(o)), w.i32(o.opt66), w.i32(o.opt67);
  w.u8(orbilink::use_orbit_polynomials(o));
  w.f32(o.opt69), w.f32(orbilink::spp_mask_hold_time(o));
  w.u8(orbilink::spare_switch_71(o)), w.u8(orbilink::rover_doppler_velocity(o)), w.u8(orbilink::base_doppler_velocity(o));
  w.i32(o.opt74);
  // The walk ends at opt76; the controller record goes on to opt89.
  w.u8(o.opt75), w.u8(o.opt76);
}

}  // namespace
}  // namespace orbilink::blocks

using namespace orbilink::blocks;

extern "C" {

// A null record gives 0 before the buffer is looked at, so the caller cannot tell it from a
// refused header. The payload walk itself refuses nothing.
int Encode_rtk_set_opt(uint8_t *buf, int capacity, int week, const nvxlib_rtktc_opt *opt, double sow) {
  if (!opt) return 0;
  return write_block(buf, capacity, NVX_BK_ID_RTKOPT, 0, week, 0, sow, [&](Writer &w) {
    code_rtktc_opt(w, *opt);
    return true;
  });
}

// Any non-zero flag selects id 5, zero selects id 4. The flag changes the id alone: the payload is
// the same walk in both cases.
int Encode_Opt(uint8_t *buf, int capacity, int week, const prcopt *opt, int flag, double sow) {
  if (!opt) return 0;
  return write_block(buf, capacity, flag ? NVX_BK_ID_OPT2 : NVX_BK_ID_OPT, 0, week, 0, sow, [&](Writer &w) {
    code_prcopt(w, *opt);
    return true;
  });
}

}  // extern "C"
