// Butterworth low-pass filters (bilinear transform, normalised cutoff 2 fc / fs) run in direct
// form I over ring-vector histories.
#include "estimation/vector/lowpass.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "estimation/vector/vector.hpp"

using orbilink::vec::dbl;

namespace {

// Butterworth designs: scipy.signal.butter(n, 2 fc / fs) values, a0 .. an then b0 .. bn.
struct Design {
  int32_t order;
  double ratio;  // fc / fs
  // An order 2 design leaves the fourth coefficient of a and b at 0; it is not copied into the
  // filter, whose vectors hold order + 1 values.
  double a[4];
  double b[4];
};
constexpr Design kDesigns[] = {
    {2, 0.1, {1.0, -1.1429805025399, 0.412801598096189, 0.0},
     {0.0674552738890719, 0.13491054777814, 0.0674552738890719, 0.0}},
    {3, 0.005, {1.0, -2.93717072844989, 2.87629972347933, -0.939098940325283},
     {3.7568380197861e-06, 1.12705140593583e-05, 1.12705140593583e-05, 3.7568380197861e-06}},
};
// About one double epsilon: it absorbs the rounding of the cutoff / sampling division but accepts
// no neighbouring ratio.
constexpr double kRatioTolerance = 2.2204e-16;

const Design *find_design(int32_t order, double ratio) {
  for (const Design &d : kDesigns)
    if (d.order == order && fabs(ratio - d.ratio) < kRatioTolerance) return &d;
  return nullptr;
}

// A double vector of `slots` capacity holding `count` zeros; null when it cannot be made.
ins_vector *zero_vector(uint32_t slots, uint32_t count) {
  ins_vector *v = ins_vector_create(8);
  if (!v) return nullptr;
  // Reserving first fixes the capacity at exactly `slots`, which is the window length when the
  // vector is later fed through ins_vector_push_fifo.
  if (ins_vector_reserve(v, slots) != 0) {
    ins_vector_release(v);
    return nullptr;
  }
  const double zero = 0.0;
  for (uint32_t k = 0; k < count; ++k) ins_vector_push_back(v, &zero);
  return v;
}

}  // namespace

extern "C" {

ins_filter_lowpass *ins_filter_lowpass_create(int32_t order, double cutoff_hz, double sampling_hz) {
  // A zero sampling rate gives an infinite or NaN ratio, which matches no design and so ends in
  // the unsupported branch.
  const Design *design = (order >= 1 && order <= 3) ? find_design(order, cutoff_hz / sampling_hz) : nullptr;
  auto *f = static_cast<ins_filter_lowpass *>(nvxlib_get_allocator_ins()->malloc(sizeof(ins_filter_lowpass)));
  if (f) {
    // Zeroing leaves the four vector pointers null, so ins_filter_release can be called on a
    // partly built filter.
    memset(f, 0, sizeof(*f));
    f->order = order;
  }
  const uint32_t n = order > 0 ? static_cast<uint32_t>(order) : 0;
  if (f && design) {
    f->den_coef = zero_vector(n + 1, n + 1);
    f->num_coef = zero_vector(n + 1, n + 1);
    // Both histories start full of zeros, so each later push drops the oldest value: order 2 keeps
    // 3 inputs and 2 outputs.
    f->in_hist = zero_vector(n + 1, n + 1);
    f->out_hist = zero_vector(n, n);
  }
  if (f && design && f->den_coef && f->num_coef && f->in_hist && f->out_hist) {
    for (uint32_t k = 0; k <= n; ++k) {
      dbl(f->den_coef, k) = design->a[k];
      dbl(f->num_coef, k) = design->b[k];
    }
    return f;
  }
  if (!design)
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_FATAL, "FATAL[%s] this low pass filter do not support!\r\n",
                       "ins_filter_lowpass_create");
  ins_filter_release(f);
  return nullptr;
}

double ins_filter_run(ins_filter_lowpass *f, double input) {
  if (!f || !f->in_hist || !f->out_hist || !f->num_coef || !f->den_coef) return 0.0;
  // The input is pushed before the sums so that x(t) is the newest element, while the output is
  // pushed after them so that y(t - 1) still is. Swapping either step shifts the recursion by a
  // sample.
  ins_vector_push_fifo(f->in_hist, &input);
  const ins_vector *x = f->in_hist, *y = f->out_hist;
  // x(t - k) is element size - 1 - k (newest last); y(t - k) is element size - k.
  double out = 0.0;
  for (uint32_t k = 0; k < f->num_coef->size && k < x->size; ++k) out += dbl(f->num_coef, k) * dbl(x, x->size - 1 - k);
  // Starts at 1 because a0 is 1 and needs no division. From rest, a constant input of 1 through
  // the order 2 design gives 0.0675, then 0.0675 + 0.1349 + 1.1430 * 0.0675 = 0.2795.
  for (uint32_t k = 1; k < f->den_coef->size && k <= y->size; ++k) out -= dbl(f->den_coef, k) * dbl(y, y->size - k);
  ins_vector_push_fifo(f->out_hist, &out);
  return out;
}

void ins_filter_release(ins_filter_lowpass *f) {
  if (!f) return;
  f->order = 0;
  ins_vector_release(f->den_coef);
  ins_vector_release(f->num_coef);
  ins_vector_release(f->in_hist);
  ins_vector_release(f->out_hist);
  nvxlib_get_allocator_ins()->free(f);
}

}  // extern "C"
