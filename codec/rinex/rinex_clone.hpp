// Encode copies of the RINEX header records (kinds 150, 152, 155-157, 153, 154).
#pragma once

#include <stdint.h>

namespace mqcodec::rinex {

// One-allocation deep copy of a header record, released with one codec release; null for
// other kinds or a failed allocation.
void *clone_header(const void *record, int32_t kind);

}  // namespace mqcodec::rinex
