/*
 * Keeps one validation pointer for the whole program, starting at VKTARSdcs; a replacement stays
 * until the next set_validation call.
 */
#include "ambiguity/driver/fix_seam.hpp"

#include "ambiguity/validation/validation.h"

namespace orbilink::fixstep {

namespace {
Validation g_validation = VKTARSdcs;
}

Validation validation() { return g_validation; }
Validation set_validation(Validation v) {
  const Validation old = g_validation;
  g_validation = v ? v : VKTARSdcs;
  return old;
}

}  // namespace orbilink::fixstep
