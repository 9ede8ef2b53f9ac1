// Direct-form-I IIR low-pass filter with fixed Butterworth coefficients for two designs:
// order 2 at fc/fs = 0.1 and order 3 at fc/fs = 0.005. Histories and coefficients live in ring
// vectors on the INS allocator table.
#pragma once

#include <stdint.h>

#include "estimation/vector/vector.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct ins_filter_lowpass {
  int32_t order;
  ins_vector *den_coef;  // a0 .. an, a0 = 1
  ins_vector *num_coef;  // b0 .. bn
  ins_vector *in_hist;   // last n + 1 inputs, oldest first
  ins_vector *out_hist;  // last n outputs, oldest first
} ins_filter_lowpass;

// A filter at rest, or null (with a FATAL message) for an unsupported order or frequency ratio
// and when its storage cannot be allocated.
ORBILINK_API ins_filter_lowpass *ins_filter_lowpass_create(int32_t order, double cutoff_hz, double sampling_hz);
ORBILINK_API double ins_filter_run(ins_filter_lowpass *filter, double input);
ORBILINK_API void ins_filter_release(ins_filter_lowpass *filter);

ORBILINK_C_END
