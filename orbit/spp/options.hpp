// The processing options read by single point positioning, under the names the positioning
// code uses. The option record keeps several of them under engine-value names.
#pragma once

#include "base/records/prcopt.h"

namespace orbilink::spp {

inline int sysmask(const prcopt &o) { return o.navsys; }
inline double elmin(const prcopt &o) { return o.elmask; }
inline double maxgdop(const prcopt &o) { return o.gdopmax; }
// Code error terms e0, e1, e2 (defaults 100, 0.01, 0.01).
inline const double *code_err(const prcopt &o) { return o.errmodel; }

}  // namespace orbilink::spp
