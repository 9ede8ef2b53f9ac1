// An INS processor for tests of its parts: created through the operation table, with the
// filter's converted configuration set directly (internal units) and helpers that stand in for
// the main step's pass flags.
#pragma once

#include <string.h>

#include "ins/processor/ins_processor.h"
#include "ins_fixture.h"

namespace ins_fix {

struct Processor {
  nvxlib_ins_processor *p = nullptr;
  explicit Processor(const inscfg &c = internal_cfg()) {
    p = static_cast<nvxlib_ins_processor *>(nvxlib_get_ins_ifx()->create());
    if (p) *p->kf->cfg = c;
  }
  ~Processor() { nvxlib_get_ins_ifx()->release(p); }
  Processor(const Processor &) = delete;
  Processor &operator=(const Processor &) = delete;

  // One pass of the monitor at IMU time t, with an optional solution of that pass.
  void pass(double t, const navsol *sol = nullptr) {
    p->imu.time = timeadd(ins_sim::epoch0(), t);
    p->state->has_navsol = sol != nullptr;
    if (sol) p->sol = *sol;
    nvxlib_ins_monitor_prc(p->monitor);
    nvxlib_ins_monitor_prc_post(p->monitor);
  }
};

inline navsol fixed_at(double t, int stat = 4) {
  navsol s{};
  s.time = timeadd(ins_sim::epoch0(), t);
  s.valid = 1;
  s.stat = stat;
  s.ns = 25;
  s.pos[0] = 3800000.0;
  s.pos[1] = -600000.0;
  s.pos[2] = 5090000.0;
  return s;
}

}  // namespace ins_fix
