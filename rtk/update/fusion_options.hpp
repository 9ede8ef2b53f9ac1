// Named readers of the strategy switches of the float measurement update and of the VRS
// integrity values its weights use: one name each, beside their records.
#pragma once

#include "base/records/strategy_roles.hpp"
#include "base/records/vrs_roles.hpp"
