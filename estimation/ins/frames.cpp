/*
 * Converts positions, vectors, covariances and whole navigation states between ECEF and
 * geodetic/NED axes, and moves a state across a lever arm. The conversions rest on the matrix
 * built by ins_pos2cne: it is applied directly towards ECEF and transposed towards NED. Functions
 * given an ECEF point first derive its geodetic position, since the matrix needs latitude and
 * longitude. No state is kept between calls.
 */
#include "estimation/ins/frames.h"

#include <math.h>

#include "base/models/coords.h"
#include "estimation/ins/kernels3.h"

namespace {

// Plausibility limits of a geodetic position: pi/2 + pi*1e-4, 2pi + pi*1e-3, 1000 km.
constexpr double kMaxLat = 1.5711104860602556;
constexpr double kMaxLon = 6.286326899833176;
constexpr double kMaxHeight = 1000000.0;

// r + (sign) C_b^e l and v + (sign) w x (C_b^e l), the lever arm rotated once.
void lever(const double *r, const double *v, const double *cbe, const double *w, const double *l, double sign,
           double *r_out, double *v_out) {
  // The offset depends on attitude, rate and arm but not on r or v, so the same inputs with the
  // opposite sign undo the transfer up to rounding.
  double d[3], wd[3];
  ins_m3_mul_v3(cbe, l, d);
  ins_cross3(w, d, wd);
  for (int i = 0; i < 3; ++i) {
    r_out[i] = r[i] + sign * d[i];
    v_out[i] = v[i] + sign * wd[i];
  }
}

}  // namespace

extern "C" {

void ins_ecef2pos(const double *r_e, double *pos) { ecef2pos(r_e, pos); }

void ins_pos2ecef(const double *pos, double *r_e) { pos2ecef(pos, r_e); }

int ins_pos2cne(const double *pos, double *M) {
  // At lat = lon = 0 the columns become north (0, 0, 1), east (0, 1, 0) and down (-1, 0, 0).
  // Height is not read.
  double sl = sin(pos[0]), cl = cos(pos[0]), so = sin(pos[1]), co = cos(pos[1]);
  // Columns: north, east, down.
  M[0] = -sl * co;
  M[1] = -sl * so;
  M[2] = cl;
  M[3] = -so;
  M[4] = co;
  M[5] = 0.0;
  M[6] = -cl * co;
  M[7] = -cl * so;
  M[8] = -sl;
  return 0;
}

int ins_pos2cen(const double *pos, double *M) {
  ins_pos2cne(pos, M);
  return ins_m3_transpose(M);
}

void ins_covvar(const double *M, const double *P, double *Q) {
  double MP[9];
  ins_m3_mul(M, P, MP);
  for (int c = 0; c < 3; ++c)
    for (int r = c; r < 3; ++r) {
      // Element (r, c) of (M P) M^T; writing one sum to both places makes Q exactly symmetric
      // despite rounding.
      double s = MP[r] * M[c] + MP[r + 3] * M[c + 3] + MP[r + 6] * M[c + 6];
      Q[r + 3 * c] = s;
      Q[c + 3 * r] = s;
    }
}

void ins_covecef(const double *pos, const double *P_n, double *P_e) {
  double C[9];
  ins_pos2cne(pos, C);
  ins_covvar(C, P_n, P_e);
}

void ins_covned(const double *pos, const double *P_e, double *P_n) {
  double C[9];
  ins_pos2cen(pos, C);
  ins_covvar(C, P_e, P_n);
}

void ins_covstd(const double *M, double *s) {
  // Correlations are dropped, so rotating back does not restore s: (2, 0, 0) turned 45 degrees
  // about z gives (1.41, 1.41, 0), and turning back leaves that unchanged.
  double D[9] = {s[0] * s[0], 0.0, 0.0, 0.0, s[1] * s[1], 0.0, 0.0, 0.0, s[2] * s[2]}, Q[9];
  ins_covvar(M, D, Q);
  for (int i = 0; i < 3; ++i) s[i] = sqrt(Q[i * 4]);
}

int ins_ecef2ned(const double *r_e, const double *x_e, double *x_n) {
  if (!r_e) return -1;
  double pos[3], C[9];
  ecef2pos(r_e, pos);
  ins_pos2cne(pos, C);
  return ins_m3T_mul_v3(C, x_e, x_n);
}

int ins_ned2ecef(const double *r_e, const double *x_n, double *x_e) {
  if (!r_e) return -1;
  double pos[3], C[9];
  ecef2pos(r_e, pos);
  ins_pos2cne(pos, C);
  return ins_m3_mul_v3(C, x_n, x_e);
}

int ins_pva_ecef2ned(const double *r_e, const double *v_e, const double *cbe, double *pos, double *v_n,
                     double *cbn) {
  if (!r_e) return -1;
  // A local position is needed because the rotation uses it even when pos is null.
  double p[3], C[9];
  ecef2pos(r_e, p);
  if (pos) {
    pos[0] = p[0];
    pos[1] = p[1];
    pos[2] = p[2];
  }
  ins_pos2cne(p, C);
  if (v_e && v_n) ins_m3T_mul_v3(C, v_e, v_n);
  if (cbe && cbn) ins_m3_mulTN(C, cbe, cbn);
  return 0;
}

int ins_pva_ned2ecef(const double *pos, const double *v_n, const double *cbn, double *r_e, double *v_e,
                     double *cbe) {
  if (!pos) return -1;
  double C[9];
  if (r_e) pos2ecef(pos, r_e);
  ins_pos2cne(pos, C);
  if (v_n && v_e) ins_m3_mul_v3(C, v_n, v_e);
  if (cbn && cbe) ins_m3_mul(C, cbn, cbe);
  return 0;
}

int ins_pva_lever(const double *r, const double *v, const double *cbe, const double *w, const double *l,
                  double *r_a, double *v_a) {
  lever(r, v, cbe, w, l, 1.0, r_a, v_a);
  return 0;
}

int ins_pva_lever_back(const double *r_a, const double *v_a, const double *cbe, const double *w,
                       const double *l, double *r, double *v) {
  lever(r_a, v_a, cbe, w, l, -1.0, r, v);
  return 0;
}

int ins_isvalid_pos(const double *pos) {
  // A NaN component fails its comparison and yields 0. The longitude bound admits both the -pi to
  // pi and the 0 to 2pi convention.
  return fabs(pos[0]) < kMaxLat && fabs(pos[1]) < kMaxLon && fabs(pos[2]) < kMaxHeight ? 1 : 0;
}

}  // extern "C"
