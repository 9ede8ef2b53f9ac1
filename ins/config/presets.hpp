// Built-in configuration records that are not exported as operations.
#pragma once

#include "ins/config/nvxcfg.h"

namespace orbilink::cfgpresets {

// The INS configuration with which the RTK server configures its INS processor: a user
// north-east-down record, every field not listed beside the keys zero or empty.
void host_server_inscfg(inscfg *cfg);

}  // namespace orbilink::cfgpresets
