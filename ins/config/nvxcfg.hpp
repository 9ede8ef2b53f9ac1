// The parse's second half, shared with the fuzz target: a loaded dictionary into the record.
#pragma once

#include "ins/config/dictionary.h"
#include "ins/config/nvxcfg.h"

namespace orbilink::cfgtext {

// Applies every key found in the dictionary to the record: 0, or -1 (record untouched, reported
// under `name`) when a text value does not fit its field.
int apply(nvxcfg *cfg, const nvxlib_dictionary *d, const char *name);

}  // namespace orbilink::cfgtext
