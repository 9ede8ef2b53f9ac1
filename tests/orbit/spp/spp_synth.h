// Synthetic epochs for the single point positioning tests: satellites at chosen azimuths and
// elevations around a receiver, pseudoranges and Doppler made exactly from the textbook models
// (geometric range with the Earth-rotation term, receiver clock; no atmosphere).
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "orbit/spp/spp.h"
#include "tests/replay/spp.h"

namespace spp_synth {

constexpr double kC = 299792458.0;
constexpr double kOmega = 7.2921151467e-5;
constexpr double kLamL1 = kC / 1575.42e6;

struct Sky {
  bool atmosphere = false;      // add the standard troposphere and the broadcast ionosphere
  double rr[3];                 // receiver (ECEF)
  double vr[3] = {0, 0, 0};     // receiver velocity
  double clk[4] = {0, 0, 0, 0}; // receiver clocks (m): GPS, GLONASS, BeiDou, Galileo
  std::vector<obsd> obs;
  std::vector<double> rs, dts, var;
  std::vector<uint8_t> svh;
};

inline int clk_index(int sys) {
  return sys == NVX_SYS_GPS ? 0 : sys == NVX_SYS_GLO ? 1 : sys == NVX_SYS_CMP ? 2 : 3;
}

inline Sky sky_at(double lat_deg, double lon_deg, double h) {
  Sky s;
  const double pos[3] = {lat_deg * spp_test::kD2R, lon_deg * spp_test::kD2R, h};
  pos2ecef(pos, s.rr);
  return s;
}

// Adds a satellite at az/el (degrees) on a 26560 km orbit radius, moving at about 3 km/s; lam
// is the band-0 wavelength of its Doppler (0: L1, BeiDou B1I).
inline void add_sat(Sky &s, int sys, int prn, double az_deg, double el_deg, double bias = 0.0, uint8_t snr = 45,
                    double lam = 0.0) {
  if (lam <= 0.0) lam = sys == NVX_SYS_CMP ? kC / 1561.098e6 : kLamL1;
  double pos[3];
  ecef2pos(s.rr, pos);
  const double az = az_deg * spp_test::kD2R, el = el_deg * spp_test::kD2R;
  const double enu[3] = {sin(az) * cos(el), cos(az) * cos(el), sin(el)};
  double e[3];
  enu2ecef(pos, enu, e);
  // Distance to a 26560 km orbit radius along e.
  const double b = 2 * (s.rr[0] * e[0] + s.rr[1] * e[1] + s.rr[2] * e[2]);
  const double c = s.rr[0] * s.rr[0] + s.rr[1] * s.rr[1] + s.rr[2] * s.rr[2] - 26560e3 * 26560e3;
  const double d = 0.5 * (-b + sqrt(b * b - 4 * c));
  double rs[6];
  for (int k = 0; k < 3; ++k) rs[k] = s.rr[k] + d * e[k];
  const double vs[3] = {-3000.0 * e[1], 3000.0 * e[0], 500.0};
  for (int k = 0; k < 3; ++k) rs[3 + k] = vs[k];
  const double dx[3] = {rs[0] - s.rr[0], rs[1] - s.rr[1], rs[2] - s.rr[2]};
  const double geo = sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]);
  const double r = geo + kOmega * (rs[0] * s.rr[1] - rs[1] * s.rr[0]) / kC;
  double u[3];
  for (int k = 0; k < 3; ++k) u[k] = dx[k] / geo;
  double rate = 0;
  for (int k = 0; k < 3; ++k) rate += u[k] * (vs[k] - s.vr[k]);
  rate += kOmega / kC * (vs[1] * s.rr[0] + rs[1] * s.vr[0] - vs[0] * s.rr[1] - rs[0] * s.vr[1]);
  obsd o;
  nvxlib_init_obsd(&o);
  o.time = gpst2time(2175, 200000.0);
  o.sat = static_cast<uint8_t>(satno(sys, prn));
  o.rcv = 1;
  o.maxsig = 4;
  o.nsig = 1;
  o.bandidx[0] = 0;
  o.P[0] = r + s.clk[clk_index(sys)] + bias;
  if (s.atmosphere) {
    const double azel[2] = {az, el};
    static const double kIon[8] = {0};
    double zhd = 0, zwd = 0;
    get_tropmodel_constant(pos, &zhd, &zwd, 1013.25, 15.0, 0.7);
    const double lam0 = sys == NVX_SYS_CMP ? kC / 1561.098e6 : kLamL1;
    o.P[0] += tropmodel_inputsealevelpara_adv(o.time, pos, azel, zhd, zwd) +
              ionmodel(o.time, kIon, pos, azel) * (lam0 / kLamL1) * (lam0 / kLamL1);
  }
  o.SNR[0] = snr;
  o.code[0] = 1;
  o.D[0] = static_cast<float>(-rate / lam);
  s.obs.push_back(o);
  s.rs.insert(s.rs.end(), rs, rs + 6);
  s.dts.push_back(0.0);
  s.dts.push_back(0.0);
  s.var.push_back(1.0);
  s.svh.push_back(0);
}

// Options without atmosphere (the synthetic ranges carry none).
inline prcopt plain_options(int mask) {
  prcopt o = spp_test::spp_options(mask);
  o.ionomode = 3;  // no ionosphere and no ionosphere variance
  o.tropmode = 5;  // no troposphere
  o.elmask = 5.0 * spp_test::kD2R;
  return o;
}

inline double err3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// A spread of directions: az every 360/n degrees, elevations cycling 20..80.
inline void add_ring(Sky &s, int sys, int first_prn, int n, double az0 = 0.0) {
  static const double kEl[] = {25, 70, 40, 55, 15, 80, 33, 62};
  for (int i = 0; i < n; ++i) add_sat(s, sys, first_prn + i, az0 + 360.0 * i / n, kEl[i % 8]);
}

// SBAS entries for the first n satellites of the sky (long-term part at the epoch, no IODE),
// the store a navigation record's sbs points to.
inline std::vector<sbssat> sbas_store(const Sky &s, int n) {
  std::vector<sbssat> store(n);
  for (int i = 0; i < n; ++i) {
    store[i].sat = s.obs[i].sat;
    store[i].lcorr.t0 = s.obs[0].time;
    store[i].lcorr.iode = -1;
  }
  return store;
}

inline int run(Sky &s, const prcopt &o, sol *out, const navt *nav = nullptr, int n = -1) {
  char msg[64];
  return pntpos_ex_new(s.obs.data(), n < 0 ? static_cast<int>(s.obs.size()) : n, nav, &o, out, msg, s.rs.data(),
                       s.dts.data(), s.var.data(), s.svh.data(), nullptr, nullptr);
}

}  // namespace spp_synth
