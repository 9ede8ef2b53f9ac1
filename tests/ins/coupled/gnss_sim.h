// GNSS observation simulator of the coupled tests: GPS code, carrier phase and Doppler on L1 C/A
// and L2 (P(Y) semi-codeless, code 2W) for a receiver whose antenna follows a given path, from
// real broadcast ephemerides. What it simulates, by the textbook equations:
//   - the satellite position and clock of the GPS broadcast model (IS-GPS-200: Keplerian orbit,
//     clock polynomial, relativistic term and the group delay per frequency),
//     at the transmission time found by the light-time iteration, the Earth's rotation during
//     the signal's flight included (Sagnac);
//   - the receiver clock: an offset and a drift of its own; the antenna's position at the true
//     reception time (the tag minus the clock offset);
//   - the troposphere: the standard atmosphere's zenith delay (Saastamoinen, relative humidity
//     0.7) over 1/sin(elevation);
//   - the ionosphere: the broadcast eight-coefficient model of the navigation file's header,
//     scaled by (f1/f)^2, delaying code and advancing phase;
//   - white noise: code 0.30 m on both frequencies, phase 3 mm, Doppler 0.05 Hz; no multipath,
//     no cycle slips, no phase wind-up; integer ambiguities drawn once per receiver, satellite
//     and frequency.
// Satellites below 10 deg elevation or unhealthy are not observed.
#pragma once

#include <math.h>
#include <string.h>

#include <array>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "codec/records/nav_records.h"
#include "codec/records/obs_records.h"
#include "ins/ins_sim.h"
#include "tests/replay/inputs.h"

namespace gnss_sim {

using replay_inputs::RawEpoch;

inline constexpr double kC = 299792458.0;
inline constexpr double kMu = 3.986005e14;          // GPS value of GM, m^3/s^2
inline constexpr double kOmegaE = 7.2921151467e-5;  // GPS value of the Earth's rate, rad/s
inline constexpr double kF1 = 1575.42e6, kF2 = 1227.60e6;
inline constexpr double kPi = 3.1415926535898;  // the GPS value of pi

struct Klobuchar {
  double alpha[4] = {}, beta[4] = {};
};

// Satellite ECEF position (m) and clock offset (s, relativity included, no group delay) of an
// ephemeris at GPS time t (seconds on the scale of toe).
inline void satellite(const mqcodec_eph &e, double t, double *xs, double *dts) {
  const double A = e.a, tk = t - e.toe, n = sqrt(kMu / (A * A * A)) + e.delta_n, M = e.m0 + n * tk;
  double E = M;
  for (int i = 0; i < 30; ++i) E = M + e.e * sin(E);
  const double v = atan2(sqrt(1.0 - e.e * e.e) * sin(E), cos(E) - e.e), phi = v + e.omega;
  const double s2 = sin(2.0 * phi), c2 = cos(2.0 * phi);
  const double u = phi + e.cus * s2 + e.cuc * c2, r = A * (1.0 - e.e * cos(E)) + e.crs * s2 + e.crc * c2,
               inc = e.i0 + e.idot * tk + e.cis * s2 + e.cic * c2;
  const double x = r * cos(u), y = r * sin(u),
               om = e.omega0 + (e.omega_dot - kOmegaE) * tk - kOmegaE * e.toe_sow;
  xs[0] = x * cos(om) - y * cos(inc) * sin(om);
  xs[1] = x * sin(om) + y * cos(inc) * cos(om);
  xs[2] = y * sin(inc);
  const double dt = t - e.toc;
  *dts = e.af0 + e.af1 * dt + e.af2 * dt * dt - 4.442807633e-10 * e.e * sqrt(A) * sin(E);
}

inline void geodetic(const double *r, double *lat, double *lon, double *h) {
  const ins_sim::V3 g = ins_sim::ecef2geo(ins_sim::V3{r[0], r[1], r[2]});
  *lat = g[0];
  *lon = g[1];
  *h = g[2];
}

// Azimuth and elevation (rad) of a satellite from a receiver.
inline void azel(const double *rr, const double *xs, double *az, double *el) {
  double lat, lon, h;
  geodetic(rr, &lat, &lon, &h);
  const double d[3] = {xs[0] - rr[0], xs[1] - rr[1], xs[2] - rr[2]};
  const double e = -sin(lon) * d[0] + cos(lon) * d[1];
  const double n = -sin(lat) * cos(lon) * d[0] - sin(lat) * sin(lon) * d[1] + cos(lat) * d[2];
  const double u = cos(lat) * cos(lon) * d[0] + cos(lat) * sin(lon) * d[1] + sin(lat) * d[2];
  *az = atan2(e, n);
  *el = atan2(u, hypot(e, n));
}

// Zenith delay of the standard atmosphere at height h (m) mapped by 1/sin(el) (Saastamoinen).
inline double troposphere(double lat, double h, double el) {
  (void)lat;
  const double hh = fmax(h, 0.0), P = 1013.25 * pow(1.0 - 2.2557e-5 * hh, 5.2568), T = 15.0 - 6.5e-3 * hh + 273.16;
  const double e = 6.108 * 0.7 * exp((17.15 * T - 4684.0) / (T - 38.45)), z = kPi / 2.0 - el;
  return 0.0022768 * (P + (1255.0 / T + 0.05) * e - tan(z) * tan(z)) / cos(z);
}

// L1 group delay (m) of the broadcast ionosphere model at GPS seconds of day tod.
inline double ionosphere(const Klobuchar &k, double lat, double lon, double az, double el, double tod) {
  const double E = el / kPi, psi = 0.0137 / (E + 0.11) - 0.022;
  double phi = lat / kPi + psi * cos(az);
  phi = fmax(-0.416, fmin(0.416, phi));
  const double lam = lon / kPi + psi * sin(az) / cos(phi * kPi), phm = phi + 0.064 * cos((lam - 1.617) * kPi);
  double t = fmod(4.32e4 * lam + tod, 86400.0);
  if (t < 0.0) t += 86400.0;
  const double F = 1.0 + 16.0 * pow(0.53 - E, 3.0);
  double amp = 0.0, per = 0.0;
  for (int i = 3; i >= 0; --i) {
    amp = amp * phm + k.alpha[i];
    per = per * phm + k.beta[i];
  }
  amp = fmax(amp, 0.0);
  per = fmax(per, 72000.0);
  const double x = 2.0 * kPi * (t - 50400.0) / per;
  const double d = fabs(x) < 1.57 ? F * (5e-9 + amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0)) : F * 5e-9;
  return kC * d;
}

// The ephemeris a receiver uses at t: healthy, already sent, the nearest reference time.
inline const mqcodec_eph *ephemeris(const std::vector<mqcodec_eph> &eph, int prn, double t) {
  const mqcodec_eph *best = nullptr;
  for (const mqcodec_eph &e : eph) {
    if (e.sys != 1 || e.prn != prn || e.health != 0) continue;
    if ((e.t_trans ? e.t_trans : e.toe) > t) continue;
    if (fabs(t - e.toe) > 7200.0) continue;
    if (!best || fabs(t - e.toe) < fabs(t - best->toe)) best = &e;
  }
  return best;
}

// One receiver: its antenna path (ECEF at GPS time t), clock offset c0 + c1 (t - t0) and noise.
class Receiver {
 public:
  Receiver(std::function<void(double, double *)> path, double c0, double c1, double t0, unsigned seed)
      : path_(std::move(path)), c0_(c0), c1_(c1), t0_(t0), rng_(seed) {}

  // The epoch tagged at GPS time t (whole seconds of nvxlib time: time + sec).
  RawEpoch epoch(const std::vector<mqcodec_eph> &eph, const Klobuchar &iono, time_t tt, double sec) {
    RawEpoch out;
    out.time.time = tt;
    out.time.sec = sec;
    const double t = static_cast<double>(tt) + sec;
    for (int prn = 1; prn <= 32; ++prn) {
      const mqcodec_eph *e = ephemeris(eph, prn, t);
      if (!e) continue;
      double p1, p2, dop1, dop2, el;
      if (!range(*e, iono, t, &p1, &p2, &el)) continue;
      if (el < 10.0 * kPi / 180.0) continue;
      // Doppler from the change of the noiseless L1 and L2 ranges over +-50 ms.
      double a1, a2, b1, b2, x;
      range(*e, iono, t + 0.05, &a1, &a2, &x);
      range(*e, iono, t - 0.05, &b1, &b2, &x);
      dop1 = -(a1 - b1) / 0.1 / (kC / kF1);
      dop2 = -(a2 - b2) / 0.1 / (kC / kF2);
      // Phase: the range less twice the ionosphere's code delay (it advances phase).
      double lat, lon, h, az, el2, xs[3], dts;
      double rr[3];
      path_(t - clock(t), rr);
      satellite(*e, t, xs, &dts);
      geodetic(rr, &lat, &lon, &h);
      azel(rr, xs, &az, &el2);
      const double tod = fmod(t - 315964800.0, 86400.0);
      const double i1 = ionosphere(iono, lat, lon, az, el2, tod), i2 = i1 * (kF1 / kF2) * (kF1 / kF2);
      if (!amb_.count(prn)) amb_[prn] = {amb_dist_(rng_), amb_dist_(rng_)};
      const int64_t n1 = amb_[prn][0], n2 = amb_[prn][1];
      gnss_obs_per_sat head{};
      head.sys = 1;
      head.prn = static_cast<uint8_t>(prn);
      head.glo_frq = MQCODEC_OBS_GLO_NONE;
      head.nsig = MQCODEC_OBS_NSIG;
      gnss_obs_per_sig sig[MQCODEC_OBS_NSIG] = {};
      const double snr = 30.0 + 20.0 * sin(el);  // dB-Hz
      const double p[2] = {p1, p2}, iono_d[2] = {i1, i2}, lam[2] = {kC / kF1, kC / kF2}, dop[2] = {dop1, dop2};
      const int64_t n[2] = {n1, n2};
      const uint8_t code[2] = {1, 20};  // 1C, 2W
      for (int f = 0; f < 2; ++f) {
        gnss_obs_per_sig &s = sig[f];
        s.code = code[f];
        s.snr = static_cast<uint8_t>(lround(snr * 4.0));
        s.pr = p[f] + 0.30 * noise_(rng_);
        s.cp = (p[f] - 2.0 * iono_d[f]) / lam[f] + static_cast<double>(n[f]) + 0.003 / lam[f] * noise_(rng_);
        s.dop = dop[f] + 0.05 * noise_(rng_);
        head.sig_mask = static_cast<uint16_t>(head.sig_mask | (1u << f));
      }
      out.add(head, sig, MQCODEC_OBS_NSIG);
    }
    return out;
  }

  // Receiver clock offset (s) at GPS time t.
  double clock(double t) const { return c0_ + c1_ * (t - t0_); }

 private:
  // Noiseless L1 and L2 pseudoranges (m) at tag t and the elevation; false below the horizon.
  bool range(const mqcodec_eph &e, const Klobuchar &iono, double t, double *p1, double *p2, double *el) {
    const double dtr = clock(t), tr = t - dtr;
    double rr[3], xs[3], dts = 0.0, tau = 0.075;
    path_(tr, rr);
    double rho = 0.0;
    for (int i = 0; i < 10; ++i) {
      satellite(e, tr - tau, xs, &dts);
      // Into the ECEF axes of the reception time.
      const double a = kOmegaE * tau, x = cos(a) * xs[0] + sin(a) * xs[1], y = -sin(a) * xs[0] + cos(a) * xs[1];
      xs[0] = x;
      xs[1] = y;
      rho = sqrt((xs[0] - rr[0]) * (xs[0] - rr[0]) + (xs[1] - rr[1]) * (xs[1] - rr[1]) + (xs[2] - rr[2]) * (xs[2] - rr[2]));
      tau = rho / kC;
    }
    double az, lat, lon, h;
    azel(rr, xs, &az, el);
    if (*el <= 0.0) return false;
    geodetic(rr, &lat, &lon, &h);
    const double trop = troposphere(lat, h, *el), tod = fmod(t - 315964800.0, 86400.0);
    const double i1 = ionosphere(iono, lat, lon, az, *el, tod), g = (kF1 / kF2) * (kF1 / kF2);
    const double base = rho + kC * (dtr - dts) + trop;
    *p1 = base + kC * e.tgd[0] + i1;
    *p2 = base + kC * g * e.tgd[0] + g * i1;
    return true;
  }

  std::function<void(double, double *)> path_;
  double c0_, c1_, t0_;
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0.0, 1.0};
  std::uniform_int_distribution<int64_t> amb_dist_{-100000, 100000};
  std::map<int, std::array<int64_t, 2>> amb_;
};

}  // namespace gnss_sim
