#include "estimation/ins/gravity_nav.h"

#include <math.h>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/kernels3.h"

namespace {

// Earth constants: the WGS84 system (NIMA TR8350.2, tables 3.1 to 3.4) and the height series of
// its normal gravity (second-order expansion in height and latitude).
constexpr double kOmegaE = 7.292115e-05;             // earth rotation rate, rad/s
constexpr double kTwoOmegaE = 0.0001458423;          // Coriolis factor
constexpr double kHalfOmegaE = 3.6460575e-05;        // half-interval earth rotation rate
constexpr double kOmegaE2 = 5.3174941173225e-09;     // centrifugal factor
constexpr double kGM = 3.986004418e14;               // m^3/s^2
constexpr double kJ2Term = 66062925205.82921;        // 1.5 J2 a^2, J2 = 0.001082627, m^2
constexpr double kGammaE = 9.7803253359;             // normal gravity at the equator
constexpr double kGammaK = 0.018894150841134424;     // gamma_e k of Somigliana's formula
constexpr double kGammaE2 = 0.006694379990121436;    // eccentricity squared of normal gravity
constexpr double kH1 = -3.157042870579892e-07;       // height terms of normal gravity
constexpr double kH2 = 2.1026896504402336e-09;
constexpr double kH3 = 7.374516772941995e-14;
constexpr double kGNorth = -8.08e-09;                // north gravity term per metre of height


void gravity(const double *r, double *g) {
  double rho2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  double rho = sqrt(rho2);
  if (rho < 1e-32) {
    g[0] = g[1] = g[2] = 0.0;
    return;
  }
  double k = kJ2Term / rho2, c = 5.0 * r[2] * r[2] / rho2, b = -kGM / (rho * rho2);
  g[0] = b * r[0] * (1.0 + k * (1.0 - c)) + kOmegaE2 * r[0];
  g[1] = b * r[1] * (1.0 + k * (1.0 - c)) + kOmegaE2 * r[1];
  g[2] = b * r[2] * (1.0 + k * (3.0 - c));
}

// Rotation of the ECEF axes over alpha = omega_e dt, applied on the left: C = E C.
void rotate_earth(double alpha, const double *C, double *out) {
  double ca = cos(alpha), sa = sin(alpha);
  for (int c = 0; c < 3; ++c) {
    const double *col = C + 3 * c;
    out[3 * c] = ca * col[0] + sa * col[1];
    out[3 * c + 1] = -sa * col[0] + ca * col[1];
    out[3 * c + 2] = col[2];
  }
}

// The body rotation of one interval: [dth x], its square and the series factors of the
// rotation matrix and of the mean attitude (one sine/cosine pair for both).
struct BodyRotation {
  double K[9], K2[9];
  bool first_order;   // |dth| <= 1e-8: the first-order matrices serve
  double sinc;        // sin t / t
  double cosc;        // (1 - cos t) / t^2
  double mean2;       // (1 - sin t / t) / t^2
};

void body_rotation(const double *dtheta, BodyRotation *b) {
  ins_askew(dtheta, b->K);
  double th = ins_norm(dtheta, 3);
  b->first_order = !(th > 1e-8);
  if (b->first_order) return;
  ins_m3_mul(b->K, b->K, b->K2);
  double s = sin(th), c = cos(th), t2 = th * th;
  b->sinc = s / th;
  b->cosc = (1.0 - c) / t2;
  b->mean2 = (1.0 - s / th) / t2;
}

// Delta C = I + sinc [dth x] + cosc [dth x]^2 (I + [dth x] to first order).
void rotation_matrix(const BodyRotation &b, double *dC) {
  ins_I3(dC);
  if (b.first_order) {
    for (int i = 0; i < 9; ++i) dC[i] += b.K[i];
    return;
  }
  for (int i = 0; i < 9; ++i) dC[i] += b.sinc * b.K[i] + b.cosc * b.K2[i];
}

// Mean body-to-ECEF attitude of the interval: C0 (I + cosc [dth x] + mean2 [dth x]^2) (C0 to
// first order), less half the earth rotation of the interval.
void mean_attitude(const double *C0, const BodyRotation &b, double alpha, double *Cm) {
  if (b.first_order) {
    for (int i = 0; i < 9; ++i) Cm[i] = C0[i];
  } else {
    double A[9];
    ins_I3(A);
    for (int i = 0; i < 9; ++i) A[i] += b.cosc * b.K[i] + b.mean2 * b.K2[i];
    ins_m3_mul(C0, A, Cm);
  }
  double h = 0.5 * alpha;
  for (int c = 0; c < 3; ++c) {
    Cm[3 * c] += h * C0[3 * c + 1];
    Cm[3 * c + 1] -= h * C0[3 * c];
  }
}

// v and r over the interval from the rotated velocity increment dv_e (ECEF axes): gravity at
// the old position, Coriolis from the old velocity, trapezoidal position.
void velocity_position(const double *dv_e, double *r, double *v, double dt) {
  double g[3];
  gravity(r, g);
  double vn[3] = {v[0] + dv_e[0] + (g[0] + kTwoOmegaE * v[1]) * dt,
                  v[1] + dv_e[1] + (g[1] - kTwoOmegaE * v[0]) * dt, v[2] + dv_e[2] + g[2] * dt};
  for (int i = 0; i < 3; ++i) {
    r[i] += 0.5 * dt * (v[i] + vn[i]);
    v[i] = vn[i];
  }
}

bool supported_samples(int n, const char *name) {
  if (n >= 1 && n <= 3) return true;
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to to support subsample of %i\r\n",
                     name, n);
  return false;
}

// Sum of the n 3-vectors of x.
void sum_samples(const double *x, int n, double *out) {
  out[0] = out[1] = out[2] = 0.0;
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i) out[i] += x[3 * k + i];
}

}  // namespace

extern "C" {

int ins_gravity_ecef(const double *r, double *g) {
  gravity(r, g);
  return 0;
}

int ins_gravity_ned(double *g, double lat, double h) {
  double s = sin(lat) * sin(lat);
  double gamma = (kGammaE + kGammaK * s) / sqrt(1.0 - kGammaE2 * s);
  g[0] = kGNorth * h * sin(2.0 * lat);
  g[1] = 0.0;
  g[2] = gamma * (1.0 + h * (kH1 + kH2 * s + kH3 * h));
  return 0;
}

int ins_nav_ecef_dcm(const double *dtheta, const double *dv, double *r, double *v, double *cbe, double dt) {
  // 1-3. Attitude: earth rotation on the left, body rotation on the right.
  double alpha = kOmegaE * dt, dC[9], C0[9], T[9];
  for (int i = 0; i < 9; ++i) C0[i] = cbe[i];
  BodyRotation b;
  body_rotation(dtheta, &b);
  rotation_matrix(b, dC);
  ins_m3_mul(C0, dC, T);
  rotate_earth(alpha, T, cbe);
  // 4. Attitude-only call.
  if (!dv || !r || !v) return 0;
  // 5-8. Velocity increment through the mean attitude, then velocity and position.
  double Cm[9], dv_e[3];
  mean_attitude(C0, b, alpha, Cm);
  ins_m3_mul_v3(Cm, dv, dv_e);
  velocity_position(dv_e, r, v, dt);
  return 0;
}

int ins_nav_ecef_quat(const double *dtheta, const double *dv, double *r, double *v, double *qbe, double dt) {
  double q0[4] = {qbe[0], qbe[1], qbe[2], qbe[3]}, t[4];
  // 1-2. Attitude.
  double rv_e[3] = {0.0, 0.0, -kOmegaE * dt}, qE[4], qB[4];
  ins_rv2quat(rv_e, qE);
  ins_rv2quat(dtheta, qB);
  ins_quat_mul(qE, q0, t);
  ins_quat_mul(t, qB, qbe);
  ins_quat_normalize(qbe);
  // 3. Mid-interval attitude (not normalised).
  double rv_h[3] = {0.0, 0.0, -kHalfOmegaE * dt}, half[3] = {0.5 * dtheta[0], 0.5 * dtheta[1], 0.5 * dtheta[2]};
  double qEh[4], qBh[4], qM[4];
  ins_rv2quat(rv_h, qEh);
  ins_rv2quat(half, qBh);
  ins_quat_mul(qEh, q0, t);
  ins_quat_mul(t, qBh, qM);
  // 4-5. Velocity increment rotated by it, then velocity and position.
  double dv_e[3];
  ins_quat_mul_v3(qM, dv, dv_e);
  velocity_position(dv_e, r, v, dt);
  return 0;
}

int ins_multisample_cone(double *out, int n, const double *dtheta) {
  if (!supported_samples(n, "ins_multisample_cone")) return 0;
  sum_samples(dtheta, n, out);
  return 0;
}

int ins_multisample_scull(double *, int, const double *, const double *) { return 0; }

}  // extern "C"
