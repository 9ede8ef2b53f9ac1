// Coding of a float filter's satellite entry (`ftrinfo`): five values per frequency and per
// combination array, of which the entry holds four (the fifth is written as zero and dropped
// on reading); values the entry has no member for are written as zero. Members by role
// (estimation/filter/ftr_fields.hpp): update times, rough biases, the integer bases, then the
// fixed integers, fixed combinations and ambiguity offsets, fix counts and times, the further
// ionosphere and troposphere counters and the two time stamps, unfix counts, the fixed
// troposphere and ionosphere, flags, counters, slot values and flags, the Melbourne-Wuebbena
// and ambiguity statistics, the ionosphere and troposphere counters and the two last reals.
#pragma once

#include <type_traits>

#include "base/records/dd_filter.h"
#include "base/records/ftrinfo_roles.hpp"
#include "control/blocks/block_coder.hpp"

namespace orbilink::blocks {

constexpr int kFtrCoded = 5;  // values per coded array

// n values of arr (a record array of `held` values), padded with zeros to kFtrCoded.
template <class C, class T, class F>
void ftr_array(C &c, T *arr, int held, F one) {
  for (int k = 0; k < kFtrCoded; ++k) {
    if (k < held) {
      one(c, arr[k]);
    } else {
      std::remove_cv_t<T> zero{};
      one(c, zero);
    }
  }
}

template <class C, class E>
void code_ftrinfo(C &c, E &e) {
  const auto f64 = [](C &cc, auto &v) { cc.f64(v); };
  const auto f32 = [](C &cc, auto &v) { cc.f32(v); };
  const auto i32 = [](C &cc, auto &v) { cc.i32(v); };
  const auto u8 = [](C &cc, auto &v) { cc.u8(v); };
  const auto tm = [](C &cc, auto &v) { cc.time(v); };
  c.u8(e.sat);
  c.u8(e.prn);
  c.u8(e.sys);
  uint8_t nf = kFtrCoded, nc = kFtrCoded;  // read back and not used: the arrays have 5 values
  c.u8(nf);
  c.u8(nc);
  ftr_array(c, orbilink::filter::amb_update_time(e), NVX_FTR_NAMB, tm);
  ftr_array(c, e.roughbias, NVX_FTR_NAMB, i32);
  ftr_array(c, orbilink::filter::amb_base(e), NVX_FTR_NAMB, f64);
  ftr_array(c, orbilink::filter::amb_fixed(e), NVX_FTR_NAMB, f64);
  ftr_array(c, orbilink::filter::comb_fixed(e), NVX_FTR_NCOMB, f64);
  ftr_array(c, orbilink::filter::amb_offset(e), NVX_FTR_NAMB, f64);
  ftr_array(c, orbilink::filter::amb_fix_count(e), NVX_FTR_NAMB, i32);
  ftr_array(c, orbilink::filter::comb_fix_count(e), NVX_FTR_NCOMB, i32);
  ftr_array(c, orbilink::filter::amb_fix_time(e), NVX_FTR_NAMB, tm);
  ftr_array(c, orbilink::filter::comb_fix_time(e), NVX_FTR_NCOMB, tm);
  c.i32(e.ionolock2);
  c.i32(e.tropmark2);
  c.time(e.ionotime);
  c.time(e.troptime);
  ftr_array(c, e.unfixn, NVX_FTR_NAMB, u8);
  ftr_array(c, e.unfixnw, NVX_FTR_NCOMB, u8);
  c.f64(e.fixtrop);
  ftr_array(c, e.fixiono, NVX_FTR_NAMB, f64);
  ftr_array(c, orbilink::filter::amb_flag(e), NVX_FTR_NAMB, u8);
  ftr_array(c, orbilink::filter::comb_flag(e), NVX_FTR_NCOMB, u8);
  ftr_array(c, orbilink::filter::comb_counter(e), NVX_FTR_NCOMB, f32);
  ftr_array(c, orbilink::filter::slot_value(e), 5, f32);
  c.u8(e.resetflag);
  ftr_array(c, orbilink::filter::slot_flag(e), 5, u8);
  for (int k = 0; k < kFtrCoded; ++k) c.u8_none();  // reset flags per slot: no member
  ftr_array(c, orbilink::filter::amb_counter(e), NVX_FTR_NAMB, i32);
  ftr_array(c, e.mwavg, NVX_FTR_NCOMB, f32);
  ftr_array(c, e.mwdev, NVX_FTR_NCOMB, f32);
  ftr_array(c, e.mwsd, NVX_FTR_NCOMB, f32);
  ftr_array(c, e.mwcnt, NVX_FTR_NCOMB, u8);
  ftr_array(c, e.mwtime, NVX_FTR_NCOMB, tm);
  ftr_array(c, e.ambavg, 5, f32);
  ftr_array(c, e.ambdev, 5, f32);
  ftr_array(c, e.ambsd, 5, f32);
  ftr_array(c, e.ambcnt, 5, u8);
  ftr_array(c, e.ambtime, 5, tm);
  c.i32(e.ionolock);
  c.i32(e.tropmark);
  c.f64(e.dtropgeo);
  c.f64(e.dionoval);
}

}  // namespace orbilink::blocks
