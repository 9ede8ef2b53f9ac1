// The code-differential solution of an epoch, kept for the final choice. A float final solution
// is published in its place when the float states a larger sigma than the code solution (a filter
// restarted after an outage: on one frequency it stays metres off, with a sigma of tens of metres,
// for minutes), or when its position departs from the code position beyond what the two stated
// sigmas allow together (C++ only, not installed).
#pragma once

#include "base/records/solution.h"

namespace orbilink::rtktc {

struct CodeBrief {
  nvxlib_time time{};
  double pos[3] = {0.0, 0.0, 0.0};  // ECEF (m)
  float cov[6] = {};                // xx, yy, zz, xy, yz, zx (m^2)
  double std3d = 0.0, stdh = 0.0, stdv = 0.0;
  uint8_t ns = 0;
  float age = 0.0f;
  uint8_t stat = 0;                 // 4 (DGPS) when kept, else 0
};

// Factor on the joint sigma beyond which a float counts as departed from code.
constexpr double kCodeGate = 3.0;

// Keeps the epoch's solution when it is code-differential (status 4); clears the brief otherwise.
void keep_code(const sol &s, CodeBrief *b);

// True for a float solution (status 2) of the brief's epoch whose stated 3-D variance (trace Pf)
// exceeds the code solution's (trace Pc), or whose 3-D distance from the code position exceeds
// kCodeGate times the joint sigma sqrt(trace Pf + trace Pc).
bool float_departs_from_code(const sol &s, const CodeBrief &b);

// With float_departs_from_code: the solution takes the code position, covariance, sigmas,
// satellite count, correction age and status (DGPS); returns whether it did.
bool code_in_place_of_float(sol *s, const CodeBrief &b);

}  // namespace orbilink::rtktc
