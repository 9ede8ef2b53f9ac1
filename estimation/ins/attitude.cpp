#include "estimation/ins/attitude.h"

#include <math.h>

#include "base/platform/logger.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/kernels3.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEps = 2.2204e-16;
// (pi/180)^2: below this squared angle (one degree) the rotation-vector series is used.
constexpr double kSeriesAngle2 = 0.0003046174197867086;

inline double &el(double *M, int r, int c) { return M[r + 3 * c]; }
inline double el(const double *M, int r, int c) { return M[r + 3 * c]; }

// Roll into (-pi, pi], yaw into [0, 2pi); pitch as asin gives it.
void wrap_angles(double *rpy) {
  if (rpy[0] <= -kPi) rpy[0] += 2.0 * kPi;
  else if (rpy[0] > kPi) rpy[0] -= 2.0 * kPi;
  if (rpy[2] < 0.0) rpy[2] += 2.0 * kPi;
}

// Half-angle quaternion q_b^n of the Euler angles.
void qbn_of(const double *rpy, double *q) {
  double sr = sin(0.5 * rpy[0]), cr = cos(0.5 * rpy[0]);
  double sp = sin(0.5 * rpy[1]), cp = cos(0.5 * rpy[1]);
  double sy = sin(0.5 * rpy[2]), cy = cos(0.5 * rpy[2]);
  q[0] = cr * cp * cy + sr * sp * sy;
  q[1] = sr * cp * cy - cr * sp * sy;
  q[2] = cr * sp * cy + sr * cp * sy;
  q[3] = cr * cp * sy - sr * sp * cy;
}

// Angles of C_b^n from its elements c(r, c). Pitch comes from atan2 of its sine and cosine,
// which keeps full precision next to +-90 degrees where asin does not; yaw is taken from the
// matrix with the roll removed (C_b^n R_x(roll)^T = R_z(yaw) R_y(pitch), whose column 1 is
// (-sin yaw, cos yaw, 0)), so that roll and yaw together rebuild the rotation even at gimbal lock,
// where they are not separately defined. Away from the lock these are the angles
// atan2(c21, c22), -asin(c20), atan2(c10, c00).
template <typename El>
void euler_angles(El c, double *rpy) {
  double roll = atan2(c(2, 1), c(2, 2));
  double pitch = atan2(-c(2, 0), hypot(c(0, 0), c(1, 0)));
  double sr = sin(roll), cr = cos(roll);
  double yaw = atan2(sr * c(0, 2) - cr * c(0, 1), cr * c(1, 1) - sr * c(1, 2));
  rpy[0] = roll;
  rpy[1] = pitch;
  rpy[2] = yaw;
  wrap_angles(rpy);
}

void rpy_of_cbn(const double *M, double *rpy) {
  euler_angles([M](int r, int c) { return el(M, r, c); }, rpy);
}

// Quaternion of a rotation vector: sine and cosine from one degree up, the Taylor series of
// cos(t/2) and sin(t/2)/t below.
void quat_of_rv(const double *rv, double *q) {
  double t = rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2];
  double f;
  if (t >= kSeriesAngle2) {
    double th = sqrt(t);
    q[0] = cos(0.5 * th);
    f = sin(0.5 * th) / th;
  } else {
    q[0] = 1.0 - 0.125 * t + 0.0026041666666666665 * t * t;
    f = 0.5 - 0.020833333333333332 * t + 0.00026041666666666666 * t * t;
  }
  q[1] = rv[0] * f;
  q[2] = rv[1] * f;
  q[3] = rv[2] * f;
}

// Rotation vector of a quaternion: the shorter of the two equivalent rotations.
void rv_of_quat(const double *q, double *rv) {
  double c = fabs(q[0]);
  double a = acos(c > 1.0 ? 1.0 : c);
  double f = a > 1e-40 ? 2.0 * a / sin(a) : 2.0;
  if (q[0] < 0.0) f = -f;
  rv[0] = q[1] * f;
  rv[1] = q[2] * f;
  rv[2] = q[3] * f;
}

}  // namespace

extern "C" {

int ins_rpy2cbn(const double *rpy, double *M) {
  double sr = sin(rpy[0]), cr = cos(rpy[0]);
  double sp = sin(rpy[1]), cp = cos(rpy[1]);
  double sy = sin(rpy[2]), cy = cos(rpy[2]);
  el(M, 0, 0) = cp * cy;
  el(M, 0, 1) = -cr * sy + sr * sp * cy;
  el(M, 0, 2) = sr * sy + cr * sp * cy;
  el(M, 1, 0) = cp * sy;
  el(M, 1, 1) = cr * cy + sr * sp * sy;
  el(M, 1, 2) = -sr * cy + cr * sp * sy;
  el(M, 2, 0) = -sp;
  el(M, 2, 1) = sr * cp;
  el(M, 2, 2) = cr * cp;
  return 0;
}

int ins_cbn2rpy(const double *M, double *rpy) {
  rpy_of_cbn(M, rpy);
  return 0;
}

int ins_rpy2qbn(const double *rpy, double *q) {
  qbn_of(rpy, q);
  return 0;
}

int ins_qbn2rpy(const double *q, double *rpy) {
  double c[4] = {q[0], q[1], q[2], q[3]};
  ins_quat_conj(c);
  return ins_quat2euler(c, rpy);
}

int ins_euler2dcm(const double *rpy, double *M) {
  ins_rpy2cbn(rpy, M);
  return ins_m3_transpose(M);
}

int ins_dcm2euler(const double *M, double *rpy) {
  // M = C_n^b: the angles of its transpose.
  euler_angles([M](int r, int c) { return el(M, c, r); }, rpy);
  return 0;
}

int ins_euler2quat(const double *rpy, double *q) {
  qbn_of(rpy, q);
  return ins_quat_conj(q);
}

int ins_quat2euler(const double *q, double *rpy) {
  // q = q_n^b; C_b^n(r, c) is element (c, r) of R(q), in its unit-quaternion form.
  double R[9];
  el(R, 0, 0) = 1.0 - 2.0 * (q[2] * q[2] + q[3] * q[3]);
  el(R, 0, 1) = 2.0 * (q[1] * q[2] - q[0] * q[3]);
  el(R, 0, 2) = 2.0 * (q[1] * q[3] + q[0] * q[2]);
  el(R, 1, 0) = 2.0 * (q[1] * q[2] + q[0] * q[3]);
  el(R, 1, 1) = 1.0 - 2.0 * (q[1] * q[1] + q[3] * q[3]);
  el(R, 1, 2) = 2.0 * (q[2] * q[3] - q[0] * q[1]);
  el(R, 2, 0) = 2.0 * (q[1] * q[3] - q[0] * q[2]);
  el(R, 2, 1) = 2.0 * (q[2] * q[3] + q[0] * q[1]);
  el(R, 2, 2) = 1.0 - 2.0 * (q[1] * q[1] + q[2] * q[2]);
  return ins_dcm2euler(R, rpy);
}

int ins_quat2dcm(const double *q, double *M) {
  double q00 = q[0] * q[0], q11 = q[1] * q[1], q22 = q[2] * q[2], q33 = q[3] * q[3];
  el(M, 0, 0) = q00 + q11 - q22 - q33;
  el(M, 0, 1) = 2.0 * (q[1] * q[2] - q[0] * q[3]);
  el(M, 0, 2) = 2.0 * (q[1] * q[3] + q[0] * q[2]);
  el(M, 1, 0) = 2.0 * (q[1] * q[2] + q[0] * q[3]);
  el(M, 1, 1) = q00 - q11 + q22 - q33;
  el(M, 1, 2) = 2.0 * (q[2] * q[3] - q[0] * q[1]);
  el(M, 2, 0) = 2.0 * (q[1] * q[3] - q[0] * q[2]);
  el(M, 2, 1) = 2.0 * (q[2] * q[3] + q[0] * q[1]);
  el(M, 2, 2) = q00 - q11 - q22 + q33;
  return 0;
}

int ins_dcm2quat(const double *M, double *q) {
  double m00 = el(M, 0, 0), m11 = el(M, 1, 1), m22 = el(M, 2, 2);
  // The largest of the four components comes from the diagonal, the others from sums and
  // differences of mirrored off-diagonal elements.
  if (m00 >= m22 + m11) {
    double s = sqrt(m00 + 1.0 - (m22 + m11));
    q[1] = 0.5 * s;
    q[0] = (el(M, 2, 1) - el(M, 1, 2)) / (2.0 * s);
    q[2] = (el(M, 1, 0) + el(M, 0, 1)) / (2.0 * s);
    q[3] = (el(M, 2, 0) + el(M, 0, 2)) / (2.0 * s);
  } else if (m11 >= m22 + m00) {
    double s = sqrt(m11 + 1.0 - (m22 + m00));
    q[2] = 0.5 * s;
    q[0] = (el(M, 0, 2) - el(M, 2, 0)) / (2.0 * s);
    q[1] = (el(M, 1, 0) + el(M, 0, 1)) / (2.0 * s);
    q[3] = (el(M, 2, 1) + el(M, 1, 2)) / (2.0 * s);
  } else if (m22 >= m11 + m00) {
    double s = sqrt(1.0 - (m11 + m00) + m22);
    q[3] = 0.5 * s;
    q[0] = (el(M, 1, 0) - el(M, 0, 1)) / (2.0 * s);
    q[1] = (el(M, 2, 0) + el(M, 0, 2)) / (2.0 * s);
    q[2] = (el(M, 2, 1) + el(M, 1, 2)) / (2.0 * s);
  } else {
    double s = sqrt(m00 + 1.0 + m11 + m22);
    q[0] = 0.5 * s;
    q[1] = (el(M, 2, 1) - el(M, 1, 2)) / (2.0 * s);
    q[2] = (el(M, 0, 2) - el(M, 2, 0)) / (2.0 * s);
    q[3] = (el(M, 1, 0) - el(M, 0, 1)) / (2.0 * s);
  }
  return ins_quat_normalize(q);
}

int ins_rpy2cbe(const double *pos, const double *rpy, double *M) {
  double cne[9], cbn[9];
  ins_pos2cne(pos, cne);
  ins_rpy2cbn(rpy, cbn);
  return ins_m3_mul(cne, cbn, M);
}

int ins_cbe2rpy(const double *pos, const double *M, double *rpy) {
  double cne[9], cbn[9];
  ins_pos2cne(pos, cne);
  ins_m3_mulTN(cne, M, cbn);
  rpy_of_cbn(cbn, rpy);
  return 0;
}

int ins_rpy2qbe(const double *pos, const double *rpy, double *q) {
  double cbe[9];
  ins_rpy2cbe(pos, rpy, cbe);
  return ins_dcm2quat(cbe, q);
}

int ins_qbe2rpy(const double *pos, const double *q, double *rpy) {
  double cbe[9];
  ins_quat2dcm(q, cbe);
  return ins_cbe2rpy(pos, cbe, rpy);
}

int ins_rv2dcm(const double *rv, double *M) {
  double K[9], K2[9];
  ins_askew(rv, K);
  ins_I3(M);
  double th = ins_norm(rv, 3);
  if (th > 1e-8) {
    double a = sin(th) / th, b = (1.0 - cos(th)) / (th * th);
    ins_m3_mul(K, K, K2);
    for (int i = 0; i < 9; ++i) M[i] += a * K[i] + b * K2[i];
  } else {
    for (int i = 0; i < 9; ++i) M[i] += K[i];
  }
  return 0;
}

int ins_dcm2rv(const double *M, double *rv) {
  double q[4];
  ins_dcm2quat(M, q);
  rv_of_quat(q, rv);
  return 0;
}

int ins_rv2quat(const double *rv, double *q) {
  quat_of_rv(rv, q);
  return 0;
}

int ins_quat2rv(const double *q, double *rv) {
  rv_of_quat(q, rv);
  return 0;
}

int ins_quat_mul(const double *p, const double *q, double *out) {
  out[0] = p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3];
  out[1] = p[0] * q[1] + p[1] * q[0] + p[2] * q[3] - p[3] * q[2];
  out[2] = p[0] * q[2] - p[1] * q[3] + p[2] * q[0] + p[3] * q[1];
  out[3] = p[0] * q[3] + p[1] * q[2] - p[2] * q[1] + p[3] * q[0];
  return 0;
}

int ins_quat_mul_v3(const double *q, const double *v, double *out) {
  double R[9];
  ins_quat2dcm(q, R);
  return ins_m3_mul_v3(R, v, out);
}

int ins_quat_normalize(double *q) {
  double r = ins_quat_norm(q);
  // A zero (or not-a-number) quaternion has no direction: it is left as it is.
  if (!(r > 0.0)) return 0;
  double inv = q[0] < 0.0 ? -1.0 / r : 1.0 / r;
  for (int i = 0; i < 4; ++i) q[i] *= inv;
  return 0;
}

double ins_quat_norm(const double *q) { return sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]); }

int ins_quat_conj(double *q) {
  q[1] = -q[1];
  q[2] = -q[2];
  q[3] = -q[3];
  return 0;
}

int ins_quat_inv(double *q) {
  double e = 1.0 / (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Refused: a quaternion too large to invert, not-a-number components, and the zero
  // quaternion (whose reciprocal norm is infinite).
  if (!(e >= kEps) || isinf(e)) return 1;
  q[0] *= e;
  q[1] *= -e;
  q[2] *= -e;
  q[3] *= -e;
  return 0;
}

double ins_quat_dot(const double *p, const double *q) {
  return p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
}

int ins_quat_cross(const double *p, const double *q, double *out) {
  ins_cross3(p + 1, q + 1, out);
  return 0;
}

int ins_quat_equal(const double *p, const double *q, double tol) {
  for (int i = 0; i < 4; ++i) {
    double d = p[i] - q[i];
    if (!(-tol <= d && d <= tol)) return 0;
  }
  return 1;
}

int ins_dotrpy(const double *rpy, double *M) {
  double dp = rpy[1] - kPi / 2.0, dm = rpy[1] + kPi / 2.0;
  if ((-kEps < dp && dp < kEps) || (-kEps < dm && dm < kEps)) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] pitch angle equal to +-90 degree!\r\n",
                       "ins_dotrpy");
    return -1;
  }
  double sr = sin(rpy[0]), cr = cos(rpy[0]);
  double tp = tan(rpy[1]), cp = cos(rpy[1]);
  el(M, 0, 0) = 1.0;
  el(M, 0, 1) = sr * tp;
  el(M, 0, 2) = cr * tp;
  el(M, 1, 0) = 0.0;
  el(M, 1, 1) = cr;
  el(M, 1, 2) = -sr;
  el(M, 2, 0) = 0.0;
  el(M, 2, 1) = sr / cp;
  el(M, 2, 2) = cr / cp;
  return 0;
}

int ins_dualvec2att(const double *u1, const double *u2, const double *w1, const double *w2, double *M) {
  double x2[3], x3[3], y2[3], y3[3];
  bool ok = ins_norm(u1, 3) >= kEps;
  if (ok) {
    ins_cross3(w1, w2, x2);
    ok = ins_norm(x2, 3) >= kEps;
  }
  if (ok) {
    ins_cross3(x2, w1, x3);
    ok = ins_norm(x3, 3) >= kEps;
  }
  if (ok) {
    ins_cross3(u1, u2, y2);
    ok = ins_norm(y2, 3) >= kEps;
  }
  if (ok) {
    ins_cross3(y2, u1, y3);
    ok = ins_norm(y3, 3) >= kEps;
  }
  if (!ok) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] small length or parallel vectors!\r\n",
                       "ins_dualvec2att");
    return -1;
  }
  // Two orthonormal triads, one per frame; M maps the first onto the second.
  double a1[3] = {u1[0], u1[1], u1[2]}, b1[3] = {w1[0], w1[1], w1[2]};
  double *from[3] = {a1, y2, y3}, *to[3] = {b1, x2, x3};
  for (int k = 0; k < 3; ++k) {
    ins_normalize(from[k], 3);
    ins_normalize(to[k], 3);
  }
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      el(M, r, c) = to[0][r] * from[0][c] + to[1][r] * from[1][c] + to[2][r] * from[2][c];
  return 0;
}

}  // extern "C"
