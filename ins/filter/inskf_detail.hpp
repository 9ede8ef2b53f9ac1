// Internals shared by the error-state filter's sources and its tests: the row builders of the
// measurement updates (they set nz, H, z and R of the filter and run nothing).
#pragma once

#include "base/records/ekf_state.h"
#include "ins/filter/inskf.h"

namespace orbilink::inskf_detail {

inline constexpr double kEps = 2.2204e-16;

// C := R(c) C, R(c) the rotation matrix of the rotation vector c.
void rotate_left(const double *c, double *C);

// Rows of the position, velocity, yaw and zero-rate updates. fill_yaw and fill_zaru return -1
// (logged, nothing set) where the update refuses.
void fill_pos(inskf *kf, const double *pos, const double *R, const nvxlib_ekf_state *snap);
void fill_vel(inskf *kf, const double *vel, const double *R, const nvxlib_ekf_state *snap);
int fill_yaw(inskf *kf, const double *cbe, const double *pos, double yaw, double var);
int fill_zaru(inskf *kf, const double *C0, const double *R, double dt);
// One row of the vehicle-frame velocity component `axis` (0 forward, 1 lateral, 2 vertical) of
// a projection block into measurement row `row`.
void vehicle_row(inskf *kf, const nhc_projection *b, int axis, int row);
// Rows of the instantaneous vehicle-frame velocity (v^v = C_e^v v^e + [w^v x] l, into vv) for
// the n listed axes, into measurement rows 0 .. n-1.
void instant_rows(inskf *kf, const int *axes, int n, double *vv);

}  // namespace orbilink::inskf_detail
