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
// Hold time of the satellite mask (s; 0.999 after the controller's conversion).
inline double sppholdtime(const prcopt &o) { return o.opt70; }
// Doppler velocity of rover and base epochs.
inline bool dopvel_rover(const prcopt &o) { return o.opt72 != 0; }
inline bool dopvel_base(const prcopt &o) { return o.opt73 != 0; }

}  // namespace orbilink::spp
