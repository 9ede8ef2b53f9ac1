// Coding of one observation (`obsd`): counts 5 and 2, time, satellite, receiver, seven values
// per slot array, of which the record holds the first four (the rest are written as zero and
// dropped on reading), and the flag byte. Shared by the observation list and fast-control blocks.
#pragma once

#include "base/records/obs.h"
#include "control/blocks/block_coder.hpp"

namespace orbilink::blocks {

// Per-slot arrays of an observation: `len` values, of which the record holds the first 4.
template <class T, class F>
void slot_values(T *arr, int len, F one) {
  for (int k = 0; k < len; ++k) {
    if (k < NVX_OBS_NSLOT) {
      one(arr[k]);
    } else {
      auto zero = decltype(+arr[0]){};
      one(zero);
    }
  }
}

template <class C, class O>
void code_obsd(C &c, O &o) {
  uint8_t a = 5, b = 2;
  c.u8(a);
  c.u8(b);
  const int len = a + b;
  c.time(o.time);
  c.u8(o.sat);
  c.u8(o.rcv);
  auto u8 = [&](auto &v) { c.u8(v); };
  auto f64 = [&](auto &v) { c.f64(v); };
  auto f32 = [&](auto &v) { c.f32(v); };
  slot_values(o.SNR, len, u8);
  slot_values(o.LLI, len, u8);
  slot_values(o.code, len, u8);
  slot_values(o.L, len, f64);
  slot_values(o.P, len, f64);
  slot_values(o.D, len, f32);
  c.u8(o.flag);
}

}  // namespace orbilink::blocks
