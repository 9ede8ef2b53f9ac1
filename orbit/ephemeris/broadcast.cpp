// Broadcast orbit models: Kepler elements (IS-GPS-200 table 20-IV with the BeiDou GEO and
// BeiDou-3 rate terms) and the GLONASS orbit integrated by fourth-order Runge-Kutta.
#include "orbit/ephemeris/broadcast.h"

#include <math.h>
#include <string.h>

#include "base/records/satellite.h"
#include "orbit/ephemeris/constants.hpp"

namespace orbilink::orbit {

namespace {

// The last Newton iterate of Kepler's equation with the sine and cosine taken at it.
struct Iterate {
  double E = 0.0, s = 0.0, c = 0.0;
  bool set = false;
};

double kepler_newton(double M, double ecc, Iterate *last) {
  double E = M;
  if (fabs(M) <= kKeplerTol) return E;
  for (int n = 0; n < kKeplerIter; ++n) {
    const double s = sin(E), c = cos(E);
    if (last) *last = Iterate{E, s, c, true};
    const double dE = (E - ecc * s - M) / (1.0 - ecc * c);
    E -= dE;
    if (fabs(dE) <= kKeplerTol) break;
  }
  return E;
}

bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

double eccentric_anomaly(double M, double ecc) { return kepler_newton(M, ecc, nullptr); }

double eccentric_anomaly(double M, double ecc, double *sinE, double *cosE) {
  Iterate last;
  const double E = kepler_newton(M, ecc, &last);
  // A last step too small to move E leaves the sine and cosine of its iterate standing.
  if (last.set && same_bits(last.E, E)) {
    *sinE = last.s;
    *cosE = last.c;
  } else {
    *sinE = sin(E);
    *cosE = cos(E);
  }
  return E;
}

void orbit_to_ecef(double x, double y, double i, double Omega, bool geo, double omega_e, double tk,
                   double *rs) {
  const double cO = cos(Omega), sO = sin(Omega), ci = cos(i), si = sin(i);
  const double xg = x * cO - y * ci * sO;
  const double yg = x * sO + y * ci * cO;
  const double zg = y * si;
  if (!geo) {
    rs[0] = xg;
    rs[1] = yg;
    rs[2] = zg;
    return;
  }
  const double s = sin(omega_e * tk), c = cos(omega_e * tk);
  const double tilt = yg * kCos5 - zg * kSin5;
  rs[0] = xg * c + s * tilt;
  rs[1] = -xg * s + c * tilt;
  rs[2] = yg * kSin5 + zg * kCos5;
}

}  // namespace orbilink::orbit

namespace {

using namespace orbilink::orbit;

// PZ-90 to the ECEF frame of the other systems: scale, three small rotations and a shift. This
// is the frame of the broadcasts until 20 September 2007; from then on they are in PZ-90.02 (and
// from 2014 PZ-90.11), within 0.4 m of the other systems' frame, and the position is taken as it
// stands: the old rotation (1.7e-6 rad, tens of metres along the orbit) would move it.
void frame_transform(const geph *g, const double *p, double *rs) {
  constexpr int64_t kPz9002 = 1190246400;  // 2007-09-20 00:00:00
  if (g->toe.time >= kPz9002) {
    rs[0] = p[0];
    rs[1] = p[1];
    rs[2] = p[2];
    return;
  }
  constexpr double scale = 1.000000022;
  rs[0] = scale * (p[0] - 1.728e-6 * p[1] - 5e-9 * p[2]) - 0.47;
  rs[1] = scale * (p[1] + 1.728e-6 * p[0] - 1.2e-8 * p[2]) - 0.51;
  rs[2] = scale * (p[2] + 5e-9 * p[0] + 1.2e-8 * p[1]) - 2.0;
}

void glo_derivative(const double *s, const double *acc, double *d) {
  const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  if (r2 <= 0.0) {
    memset(d, 0, sizeof(double) * 6);
    return;
  }
  const double r3 = r2 * sqrt(r2);
  const double a = kGloJ2Term / (r3 * r2);
  const double c = -kGloEarth.mu / r3 - a * (1.0 - 5.0 * s[2] * s[2] / r2);
  d[0] = s[3];
  d[1] = s[4];
  d[2] = s[5];
  d[3] = (c + kGloOmega2) * s[0] + kGloTwoOmega * s[4] + acc[0];
  d[4] = (c + kGloOmega2) * s[1] - kGloTwoOmega * s[3] + acc[1];
  d[5] = (c - 2.0 * a) * s[2] + acc[2];
}

// Integrates state over t seconds in steps of at most 60 s (1201 steps at most); returns the
// span actually integrated.
double glo_integrate(double *state, const double *acc, double t) {
  constexpr double kStep = 60.0;
  constexpr int kMaxSteps = 1201;
  const double h0 = t < 0.0 ? -kStep : kStep;
  double done = 0.0;
  for (int n = 0; fabs(t) > 1e-9 && n < kMaxSteps; ++n) {
    const double h = fabs(t) < kStep ? t : h0;
    gephrk4step(state, acc, h);
    t -= h;
    done += h;
  }
  return done;
}

}  // namespace

extern "C" {

void eph2pos(nvxlib_time time, const eph *e, double *rs, double *dts, double *var, double *dtrel) {
  if (e->A <= 0.0) {
    rs[0] = rs[1] = rs[2] = 0.0;
    if (dts) *dts = 0.0;
    if (var) *var = 0.0;
    return;
  }
  const double tk = timediff(time, e->toe);
  int prn = 0;
  const int sys = satsys(e->sat, &prn);
  const EarthModel em = earth_model(sys);

  const double Ak = e->A + e->Adot * tk;
  const double M = e->M0 + (sqrt(em.mu / (e->A * e->A * e->A)) + e->deltan + 0.5 * e->ndot * tk) * tk;
  double sinE, cosE;
  eccentric_anomaly(M, e->e, &sinE, &cosE);

  double u = atan2(sqrt(1.0 - e->e * e->e) * sinE, cosE - e->e) + e->omega;
  const double s2u = sin(2.0 * u), c2u = cos(2.0 * u);
  u += e->cus * s2u + e->cuc * c2u;
  const double r = Ak * (1.0 - e->e * cosE) + e->crs * s2u + e->crc * c2u;
  const double i = e->i0 + e->idot * tk + e->cis * s2u + e->cic * c2u;
  const double x = r * cos(u), y = r * sin(u);

  const bool geo = sys == NVX_SYS_CMP && bds_geo(prn);
  const double Omega = geo ? e->Omega0 + e->OmegaDot * tk - em.omega * e->toes
                           : e->Omega0 + (e->OmegaDot - em.omega) * tk - em.omega * e->toes;
  orbit_to_ecef(x, y, i, Omega, geo, em.omega, tk, rs);

  if (dts) {
    const double t = timediff(time, e->toc);
    *dts = e->af0 + e->af1 * t + e->af2 * t * t;
    if (dtrel) {
      *dtrel = kRelFactor * e->e * sqrt(e->A * em.mu) * sinE;
      *dts -= *dtrel;
    }
  }
  if (var) *var = ura_variance(e->sva);
}

double eph2clk(nvxlib_time time, const eph *e) {
  double t = timediff(time, e->toc);
  for (int n = 0; n < 2; ++n) t -= e->af0 + e->af1 * t + e->af2 * t * t;
  return e->af0 + e->af1 * t + e->af2 * t * t;
}

void geph2pos(nvxlib_time time, const geph *g, double *rs, double *dts, double *var) {
  const double t = timediff(time, g->toe);
  if (dts) *dts = -g->taun + g->gamman * t;
  if (rs) {
    double state[6];
    memcpy(state, g->pos, sizeof(double) * 3);
    memcpy(state + 3, g->vel, sizeof(double) * 3);
    glo_integrate(state, g->acc, t);
    frame_transform(g, state, rs);
  }
  if (var) *var = 25.0;
}

double geph2clk(nvxlib_time time, const geph *g) {
  double t = timediff(time, g->toe);
  for (int n = 0; n < 2; ++n) t -= -g->taun + g->gamman * t;
  return -g->taun + g->gamman * t;
}

void geph2pos_op(nvxlib_time time, const geph *g, double *rs, double *state, nvxlib_time *state_time) {
  const double done = glo_integrate(state, g->acc, timediff(time, *state_time));
  *state_time = timeadd(*state_time, done);
  frame_transform(g, state, rs);
}

void gephrk4step(double *state, const double *acc, double h) {
  double k1[6], k2[6], k3[6], k4[6], w[6];
  glo_derivative(state, acc, k1);
  for (int i = 0; i < 6; ++i) w[i] = state[i] + k1[i] * h / 2.0;
  glo_derivative(w, acc, k2);
  for (int i = 0; i < 6; ++i) w[i] = state[i] + k2[i] * h / 2.0;
  glo_derivative(w, acc, k3);
  for (int i = 0; i < 6; ++i) w[i] = state[i] + k3[i] * h;
  glo_derivative(w, acc, k4);
  for (int i = 0; i < 6; ++i) state[i] += (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) * h / 6.0;
}

}  // extern "C"
