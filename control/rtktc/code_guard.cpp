/*
 * Judges an epoch's float solution against a code-differential one saved by keep_code, which must
 * therefore run while the solution still holds the code result.
 */
#include "control/rtktc/code_guard.hpp"

#include <math.h>
#include <string.h>

#include "base/time/time.h"

namespace orbilink::rtktc {

namespace {
constexpr double kSameEpoch = 1e-6;  // s

double trace(const float *c) { return static_cast<double>(c[0]) + c[1] + c[2]; }
}  // namespace

void keep_code(const sol &s, CodeBrief *b) {
  if (!b) return;
  *b = CodeBrief{};
  // The cleared brief has stat 0, so float_departs_from_code rejects it and no earlier epoch's
  // result lingers.
  if (s.stat != 4) return;
  b->time = s.time;
  memcpy(b->pos, s.posvel, sizeof b->pos);
  memcpy(b->cov, s.poscov, sizeof b->cov);
  b->std3d = s.std3d, b->stdh = s.stdh, b->stdv = s.stdv;
  b->ns = s.ns;
  b->age = s.age;
  b->stat = 4;
}

bool float_departs_from_code(const sol &s, const CodeBrief &b) {
  if (s.stat != 2 || b.stat != 4 || fabs(timediff(s.time, b.time)) > kSameEpoch) return false;
  const double vf = trace(s.poscov), vc = trace(b.cov);
  // The negated test also rejects NaN traces.
  if (!(vf >= 0.0 && vc > 0.0)) return false;  // a covariance that is not one judges nothing
  if (vf > vc) return true;  // the code solution knows the position better
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) d2 += (s.posvel[i] - b.pos[i]) * (s.posvel[i] - b.pos[i]);
  // Compared squared: traces of 0.5 and 0.5 give a limit of 9, so 3 m keeps the float and 3.1 m
  // does not.
  return d2 > kCodeGate * kCodeGate * (vf + vc);
}

bool code_in_place_of_float(sol *s, const CodeBrief &b) {
  if (!s || !float_departs_from_code(*s, b)) return false;
  // Entries of posvel past the first three keep the float's values.
  memcpy(s->posvel, b.pos, sizeof b.pos);
  memcpy(s->poscov, b.cov, sizeof b.cov);
  s->std3d = b.std3d, s->stdh = b.stdh, s->stdv = b.stdv;
  s->ns = b.ns;
  s->age = b.age;
  s->ratio = 0.0;
  s->stat = 4;
  return true;
}

}  // namespace orbilink::rtktc
