// Broadcast orbit models: clock and relativistic term, rate terms, BeiDou GEO frame, accuracy
// table, GLONASS integration steps and frame transform, each against a hand computation.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "base/matrix/matrix.h"
#include "orbit/ephemeris/broadcast.h"
#include "orbit/ephemeris/constants.hpp"
#include "orbit/orbit_test_util.h"

namespace {

eph capture_eph(int sys, int prn) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  for (const mqcodec_eph &c : cap.eph) {
    if (c.sys == sys && c.prn == prn) {
      eph e{};
      nvxlib_convert_eph(&c, &e);
      return e;
    }
  }
  ADD_FAILURE() << "no ephemeris " << sys << "/" << prn;
  return eph{};
}

TEST(Broadcast, RelativisticTermIsTheDifferenceOfTheTwoClocks) {
  const eph e = capture_eph(1, 5);
  const nvxlib_time t = timeadd(e.toe, 1234.5);
  double rs[3], plain, with, rel, var;
  eph2pos(t, &e, rs, &plain, &var, nullptr);
  eph2pos(t, &e, rs, &with, nullptr, &rel);
  EXPECT_NEAR(plain - with, rel, 1e-20);
  EXPECT_GT(fabs(rel), 1e-10);  // tens of nanoseconds for e ~ 0.01
  // IS-GPS-200: F e sqrt(A) sin E with F = -2 sqrt(mu)/c^2; the magnitude bound e sqrt(mu A) 2/c^2.
  EXPECT_LE(fabs(rel), orbilink::orbit::kRelFactor * e.e * sqrt(e.A * 3.986005e14) + 1e-20);
  // Clock polynomial by hand.
  const double dt = timediff(t, e.toc);
  EXPECT_DOUBLE_EQ(plain, e.af0 + e.af1 * dt + e.af2 * dt * dt);
}

TEST(Broadcast, UraTableGivesVariances) {
  const struct { int index; double var; } cases[] = {{0, 5.76}, {14, 37748736.0}, {15, 37748736.0}, {-1, 37748736.0},
                                                     {6, 576.0}};
  eph e = capture_eph(1, 5);
  for (const auto &c : cases) {
    e.sva = c.index;
    double rs[3], var = 0;
    eph2pos(e.toe, &e, rs, nullptr, &var, nullptr);
    EXPECT_NEAR(var, c.var, 1e-9) << c.index;
  }
}

TEST(Broadcast, NonPositiveSemiMajorAxisGivesZeros) {
  eph e = capture_eph(1, 5);
  e.A = 0;
  double rs[3] = {1, 1, 1}, dts = 1, var = 1;
  eph2pos(e.toe, &e, rs, &dts, &var, nullptr);
  EXPECT_EQ(rs[0] + rs[1] + rs[2] + dts + var, 0.0);
}

TEST(Broadcast, RateTermsMoveRadiusAndMeanAnomalyOnly) {
  eph e = capture_eph(6, 9);
  e.Adot = 0.01;
  const nvxlib_time t = timeadd(e.toe, 1000);
  double with[3], without[3];
  eph2pos(t, &e, with, nullptr, nullptr, nullptr);
  eph base = e;
  base.Adot = 0;
  eph2pos(t, &base, without, nullptr, nullptr, nullptr);
  // The radius grows by A_dot x tk (1 - e cos E): 10 m within the eccentricity.
  EXPECT_NEAR(norm(with, 3) - norm(without, 3), 10.0, 10.0 * e.e + 1e-6);
}

// BeiDou GEO: the orbit in the inertial-like frame rotated by -5 degrees about x and by the
// Earth rotation over tk about z (BeiDou ICD 5.2.4.12), written out with rotation matrices.
TEST(Broadcast, BeiDouGeoFrameRotation) {
  eph geo = capture_eph(6, 5);
  const nvxlib_time t = timeadd(geo.toe, 600);
  const double tk = 600;
  const double mu = 3.986004418e14, we = 7.292115e-5;
  const double M = geo.M0 + (sqrt(mu / (geo.A * geo.A * geo.A)) + geo.deltan) * tk;
  double E = M;
  for (int i = 0; i < 30; ++i) E = M + geo.e * sin(E);
  double u = atan2(sqrt(1 - geo.e * geo.e) * sin(E), cos(E) - geo.e) + geo.omega;
  const double du = geo.cus * sin(2 * u) + geo.cuc * cos(2 * u);
  const double r = geo.A * (1 - geo.e * cos(E)) + geo.crs * sin(2 * u) + geo.crc * cos(2 * u);
  const double i = geo.i0 + geo.idot * tk + geo.cis * sin(2 * u) + geo.cic * cos(2 * u);
  u += du;
  const double W = geo.Omega0 + geo.OmegaDot * tk - we * geo.toes;
  const double x = r * cos(u), y = r * sin(u);
  const double g[3] = {x * cos(W) - y * cos(i) * sin(W), x * sin(W) + y * cos(i) * cos(W), y * sin(i)};
  const double f = -5.0 * M_PI / 180.0, z = we * tk;
  const double Rx[9] = {1, 0, 0, 0, cos(f), sin(f), 0, -sin(f), cos(f)};
  const double Rz[9] = {cos(z), sin(z), 0, -sin(z), cos(z), 0, 0, 0, 1};
  double a[3], expect[3];
  for (int k = 0; k < 3; ++k) a[k] = Rx[3 * k] * g[0] + Rx[3 * k + 1] * g[1] + Rx[3 * k + 2] * g[2];
  for (int k = 0; k < 3; ++k) expect[k] = Rz[3 * k] * a[0] + Rz[3 * k + 1] * a[1] + Rz[3 * k + 2] * a[2];
  double rs[3];
  eph2pos(t, &geo, rs, nullptr, nullptr, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rs[k], expect[k], 1e-4);
  // A GEO sits about 35786 km above the equator and hardly moves.
  EXPECT_NEAR(norm(rs, 3), 42164e3, 100e3);
}

TEST(Broadcast, GeoRotationByPrn) {
  // The same elements under PRN 5 and 59 take the GEO rotation, under 6 and 58 the normal one.
  eph base = capture_eph(6, 5);
  const nvxlib_time t = timeadd(base.toe, 600);
  double ref[3];
  eph2pos(t, &base, ref, nullptr, nullptr, nullptr);
  for (const auto &c : {std::pair<int, bool>{59, true}, {6, false}, {58, false}}) {
    eph e = base;
    e.sat = satno(NVX_SYS_CMP, c.first);
    double rs[3];
    eph2pos(t, &e, rs, nullptr, nullptr, nullptr);
    const double d[3] = {rs[0] - ref[0], rs[1] - ref[1], rs[2] - ref[2]};
    if (c.second) EXPECT_LT(norm(d, 3), 1e-6) << c.first;
    else EXPECT_GT(norm(d, 3), 1e3) << c.first;
  }
}

TEST(Broadcast, TinyMeanAnomalyIsTakenAsEccentricAnomaly) {
  EXPECT_EQ(orbilink::orbit::eccentric_anomaly(1e-15, 0.5), 1e-15);
  const double E = orbilink::orbit::eccentric_anomaly(1.0, 0.1);
  EXPECT_NEAR(E - 0.1 * sin(E), 1.0, 1e-14);
}

// Newton's iteration of Kepler's equation M = E - e sin E written out: from E = M (kept as it
// is for |M| <= 1e-14), at most 11 steps, until a step is at most 1e-14. `moved` tells whether
// the last step changed E.
double kepler_textbook(double M, double ecc, bool *moved) {
  double E = M;
  *moved = true;
  if (fabs(M) <= 1e-14) return E;
  for (int n = 0; n < 11; ++n) {
    const double step = (E - ecc * sin(E) - M) / (1.0 - ecc * cos(E));
    const double next = E - step;
    *moved = memcmp(&next, &E, sizeof E) != 0;
    E = next;
    if (fabs(step) <= 1e-14) break;
  }
  return E;
}

// With its sine and cosine the anomaly gives the bits of the textbook iteration and of sin and
// cos at its result, whether or not the last step moved E (both kinds are in the table), for
// negligible, negative, large and near-pi anomalies and eccentricities up to 0.95.
TEST(Broadcast, EccentricAnomalyWithItsSineAndCosine) {
  const auto bits = [](double v) {
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
  };
  int moved_last = 0, still_last = 0;
  for (double M : {0.0, -0.0, 1e-15, -1e-15, 1e-14, 2e-14, 1e-9, 0.3, 1.0, -2.5, 3.141592653589793, 3.1, 6.2, 100.0,
                   -1e3, 1e5}) {
    for (double ecc : {0.0, 1e-3, 0.0123, 0.2, 0.7, 0.95}) {
      bool moved = false;
      const double E = kepler_textbook(M, ecc, &moved);
      (moved ? moved_last : still_last)++;
      double s = 9, c = 9;
      const double got = orbilink::orbit::eccentric_anomaly(M, ecc, &s, &c);
      EXPECT_EQ(bits(got), bits(E)) << M << " " << ecc;
      EXPECT_EQ(bits(s), bits(sin(E))) << M << " " << ecc;
      EXPECT_EQ(bits(c), bits(cos(E))) << M << " " << ecc;
      EXPECT_EQ(bits(orbilink::orbit::eccentric_anomaly(M, ecc)), bits(E)) << M << " " << ecc;
    }
  }
  EXPECT_GT(moved_last, 10);
  EXPECT_GT(still_last, 10);
}

// PZ-90 to the common frame, written out: only broadcasts before 20 September 2007 are in that
// frame; later ones (PZ-90.02, PZ-90.11) are taken as they stand.
void frame(const geph &g, const double *p, double *out) {
  double ep[6] = {2007, 9, 20, 0, 0, 0};
  if (timediff(g.toe, epoch2time(ep)) >= 0.0) {
    memcpy(out, p, 3 * sizeof(double));
    return;
  }
  out[0] = 1.000000022 * (p[0] - 1.728e-6 * p[1] - 5e-9 * p[2]) - 0.47;
  out[1] = 1.000000022 * (p[1] + 1.728e-6 * p[0] - 1.2e-8 * p[2]) - 0.51;
  out[2] = 1.000000022 * (p[2] + 5e-9 * p[0] + 1.2e-8 * p[1]) - 2.0;
}

TEST(Broadcast, GlonassStepsAndFrame) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  geph now{};
  nvxlib_convert_geph(&cap.geph[0], &now);
  // The same elements dated the day before and the day of the frame change.
  geph old = now, change = now;
  double ep_old[6] = {2007, 9, 19, 12, 0, 0}, ep_change[6] = {2007, 9, 20, 0, 0, 0};
  old.toe = epoch2time(ep_old);
  change.toe = epoch2time(ep_change);
  double rs[3], expect[3];
  for (const geph *gp : {&now, &old, &change}) {
    const geph &g = *gp;
    geph2pos(g.toe, &g, rs, nullptr, nullptr);
    frame(g, g.pos, expect);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(rs[k], expect[k]);
    const struct { double dt; double steps[3]; int n; } cases[] = {{130, {60, 60, 10}, 3}, {-30, {-30, 0, 0}, 1}};
    for (const auto &c : cases) {
      double s[6];
      memcpy(s, g.pos, sizeof g.pos);
      memcpy(s + 3, g.vel, sizeof g.vel);
      for (int k = 0; k < c.n; ++k) gephrk4step(s, g.acc, c.steps[k]);
      frame(g, s, expect);
      geph2pos(timeadd(g.toe, c.dt), &g, rs, nullptr, nullptr);
      for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(rs[k], expect[k]) << c.dt;
    }
  }
  // The old transform moves a position by tens of metres (1.7e-6 rad at 25 000 km is 44 m).
  geph2pos(old.toe, &old, rs, nullptr, nullptr);
  const double moved[3] = {rs[0] - old.pos[0], rs[1] - old.pos[1], rs[2] - old.pos[2]};
  EXPECT_GT(norm(moved, 3), 20.0);
  const geph &g = now;
  // Incremental integration: the state time advances by the span integrated.
  double s[6];
  memcpy(s, g.pos, sizeof g.pos);
  memcpy(s + 3, g.vel, sizeof g.vel);
  nvxlib_time st = g.toe;
  geph2pos_op(timeadd(g.toe, 130), &g, rs, s, &st);
  EXPECT_DOUBLE_EQ(timediff(st, g.toe), 130.0);
  double dts = 0, var = 0;
  geph2pos(timeadd(g.toe, 100), &g, nullptr, &dts, &var);
  EXPECT_DOUBLE_EQ(dts, -g.taun + g.gamman * 100);
  EXPECT_EQ(var, 25.0);
}

TEST(Broadcast, ClockOnlyModelsSolveForTheirOwnTime) {
  const eph e = capture_eph(4, 4);
  const nvxlib_time t = timeadd(e.toc, 500);
  // Two fixed-point steps from the time itself, by hand.
  double tt = timediff(t, e.toc);
  for (int k = 0; k < 2; ++k) tt -= e.af0 + e.af1 * tt + e.af2 * tt * tt;
  EXPECT_DOUBLE_EQ(eph2clk(t, &e), e.af0 + e.af1 * tt + e.af2 * tt * tt);
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  geph g{};
  nvxlib_convert_geph(&cap.geph[0], &g);
  double tg = 300;
  for (int k = 0; k < 2; ++k) tg -= -g.taun + g.gamman * tg;
  EXPECT_DOUBLE_EQ(geph2clk(timeadd(g.toe, 300), &g), -g.taun + g.gamman * tg);
}

}  // namespace

namespace {

// The broadcast Kepler orbit as the interface documents write it (user algorithm for the
// ephemeris: mean motion, Kepler's equation, second harmonic corrections, then the rotation to
// the Earth-fixed frame), with each system's gravitational constant and Earth rotation rate.
void kepler_orbit(const eph &e, nvxlib_time t, double mu, double omega_e, double *rs) {
  const double tk = timediff(t, e.toe);
  const double n = sqrt(mu / (e.A * e.A * e.A)) + e.deltan;
  const double Mk = e.M0 + n * tk;
  double Ek = Mk;
  for (int k = 0; k < 50; ++k) {
    const double next = Mk + e.e * sin(Ek);
    if (fabs(next - Ek) < 1e-15) {
      Ek = next;
      break;
    }
    Ek = next;
  }
  const double vk = atan2(sqrt(1.0 - e.e * e.e) * sin(Ek), cos(Ek) - e.e);
  const double phi = vk + e.omega;
  const double uk = phi + e.cus * sin(2 * phi) + e.cuc * cos(2 * phi);
  const double rk = e.A * (1.0 - e.e * cos(Ek)) + e.crs * sin(2 * phi) + e.crc * cos(2 * phi);
  const double ik = e.i0 + e.idot * tk + e.cis * sin(2 * phi) + e.cic * cos(2 * phi);
  const double xp = rk * cos(uk), yp = rk * sin(uk);
  const double Ok = e.Omega0 + (e.OmegaDot - omega_e) * tk - omega_e * e.toes;
  rs[0] = xp * cos(Ok) - yp * cos(ik) * sin(Ok);
  rs[1] = xp * sin(Ok) + yp * cos(ik) * cos(Ok);
  rs[2] = yp * sin(ik);
}

bool bds_geo_or_igso(int prn) { return prn <= 10 || prn == 13 || prn == 16 || (prn >= 38 && prn <= 40) || prn >= 59; }

TEST(BroadcastOrbit, KeplerSystemsAgreeWithTheDocumentAlgorithmToAMillimetre) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  struct System { int sys; const char *name; double mu, omega_e; int n = 0; double worst = 0; };
  System systems[] = {{NVX_SYS_GPS, "GPS", 3.986005e14, 7.2921151467e-5},
                      {NVX_SYS_GAL, "Galileo", 3.986004418e14, 7.2921151467e-5},
                      {NVX_SYS_CMP, "BeiDou MEO", 3.986004418e14, 7.292115e-5}};
  for (const mqcodec_eph &c : cap.eph) {
    eph e{};
    nvxlib_convert_eph(&c, &e);
    int prn = 0;
    const int sys = satsys(e.sat, &prn);
    if (sys == NVX_SYS_CMP && bds_geo_or_igso(prn)) continue;
    if (e.Adot != 0.0 || e.ndot != 0.0) continue;
    for (System &s : systems) {
      if (s.sys != sys) continue;
      for (double dt : {-7200.0, -3600.0, -600.0, 0.0, 900.0, 3600.0, 7200.0}) {
        const nvxlib_time t = timeadd(e.toe, dt);
        double rs[3], truth[3];
        eph2pos(t, &e, rs, nullptr, nullptr, nullptr);
        kepler_orbit(e, t, s.mu, s.omega_e, truth);
        const double d[3] = {rs[0] - truth[0], rs[1] - truth[1], rs[2] - truth[2]};
        s.worst = fmax(s.worst, norm(d, 3));
        ++s.n;
        EXPECT_LT(norm(d, 3), 1e-3) << s.name << " " << prn << " dt " << dt;
      }
    }
  }
  for (const System &s : systems) {
    printf("%-10s %3d positions, largest difference %.2e m\n", s.name, s.n, s.worst);
    EXPECT_GE(s.n, 5 * 7) << s.name;
  }
}

// The GLONASS equations of motion (central body with the second zonal harmonic, in the rotating
// frame, plus the broadcast lunisolar acceleration) and a classical fourth-order Runge-Kutta.
void glonass_rates(const double *s, const double *acc, double *d) {
  // mu and J2 as the receiver documents of the broadcast orbit give them (398600.44 km^3/s^2).
  const double mu = 398600.44e9, ae = 6378136.0, j2 = 1082625.7e-9, we = 7.292115e-5;
  const double r = sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  const double k = 1.5 * j2 * mu * ae * ae / pow(r, 5);
  const double z2 = s[2] * s[2] / (r * r);
  d[0] = s[3];
  d[1] = s[4];
  d[2] = s[5];
  d[3] = -mu / pow(r, 3) * s[0] - k * s[0] * (1 - 5 * z2) + we * we * s[0] + 2 * we * s[4] + acc[0];
  d[4] = -mu / pow(r, 3) * s[1] - k * s[1] * (1 - 5 * z2) + we * we * s[1] - 2 * we * s[3] + acc[1];
  d[5] = -mu / pow(r, 3) * s[2] - k * s[2] * (3 - 5 * z2) + acc[2];
}

// Whole steps of the given length toward the span, then the remainder.
void glonass_rk4(double *s, const double *acc, double span, double step) {
  while (fabs(span) > 1e-9) {
    const double h = fabs(span) < step ? span : (span < 0 ? -step : step);
    span -= h;
    double k1[6], k2[6], k3[6], k4[6], w[6];
    glonass_rates(s, acc, k1);
    for (int j = 0; j < 6; ++j) w[j] = s[j] + 0.5 * h * k1[j];
    glonass_rates(w, acc, k2);
    for (int j = 0; j < 6; ++j) w[j] = s[j] + 0.5 * h * k2[j];
    glonass_rates(w, acc, k3);
    for (int j = 0; j < 6; ++j) w[j] = s[j] + h * k3[j];
    glonass_rates(w, acc, k4);
    for (int j = 0; j < 6; ++j) s[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
}

TEST(BroadcastOrbit, GlonassAgreesWithARungeKuttaIntegrationWrittenOut) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  ASSERT_GE(cap.geph.size(), 5u);
  double worst = 0;
  int n = 0;
  for (const mqcodec_geph &c : cap.geph) {
    geph g{};
    nvxlib_convert_geph(&c, &g);
    for (double dt : {-900.0, -300.0, 450.0, 900.0}) {
      double rs[3];
      geph2pos(timeadd(g.toe, dt), &g, rs, nullptr, nullptr);
      // In the engine's 60 s steps the equations must give the same orbit to a micrometre ...
      double s[6];
      memcpy(s, g.pos, sizeof g.pos);
      memcpy(s + 3, g.vel, sizeof g.vel);
      glonass_rk4(s, g.acc, dt, 60.0);
      const double same[3] = {rs[0] - s[0], rs[1] - s[1], rs[2] - s[2]};
      EXPECT_LT(norm(same, 3), 1e-6) << g.sat << " dt " << dt;
      // ... and in 1 s steps the truncation of the 60 s step shows: 0.65 mm at 15 min.
      memcpy(s, g.pos, sizeof g.pos);
      memcpy(s + 3, g.vel, sizeof g.vel);
      glonass_rk4(s, g.acc, dt, 1.0);
      const double d[3] = {rs[0] - s[0], rs[1] - s[1], rs[2] - s[2]};
      worst = fmax(worst, norm(d, 3));
      ++n;
      EXPECT_LT(norm(d, 3), 0.85e-3) << g.sat << " dt " << dt;
    }
  }
  printf("GLONASS %d positions, largest difference from the fine integration %.2e m\n", n, worst);
}

}  // namespace
