// Decisions of the INS main step, open to the tests.
#pragma once

#include "ins/records/ins_records.h"

namespace orbilink::insprc {

// 1 when a navigation solution may update the position: by status, satellites and the fast
// path's figures under the monitor's position-update mode, d being its distance from the
// matched snapshot's antenna position.
int position_gate(const navsol &s, int mode, double d);

}  // namespace orbilink::insprc
