// Simulated double-difference sets for the fix checks: GPS satellites placed by real broadcast
// ephemerides (the cssrlib navigation file of tests/data), a base on its surveyed point and a
// rover a few metres away, dual-frequency carrier phases built from the true geometry, chosen
// single-difference integers and optional noise, and the set's distances formed at a position
// off the rover's (as a float solution would be). The true DD integers are known.
#pragma once

#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "ambiguity/records/ar_records.h"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/models/wavelengths.h"
#include "base/records/convert.h"
#include "base/records/ftrinfo_roles.hpp"
#include "codec/rinex/rinex_test_util.hpp"
#include "orbit/ephemeris/broadcast.h"

namespace sim_dd {

constexpr double kC = 299792458.0;
constexpr double kF1 = 1575.42e6, kF2 = 1227.60e6, kF5 = 1176.45e6;
constexpr double kOffset[3] = {3, -5, 7};  // ambint_f = A_f - offset_f (A the SD integers)

// GPS ephemerides of the navigation file (one per satellite), converted to engine records.
inline std::vector<eph> gps_ephemerides() {
  static std::vector<eph> cache;
  if (!cache.empty()) return cache;
  const rinex_test::Result nav =
      rinex_test::decode_path(std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/SEPT2650.21P");
  for (const mqcodec_eph &m : nav.ephs) {
    eph e{};
    nvxlib_convert_eph(&m, &e);
    if (e.sat < 1 || e.sat > 32) continue;
    bool seen = false;
    for (const eph &x : cache) seen |= x.sat == e.sat;
    if (!seen) cache.push_back(e);
  }
  return cache;
}

struct Options {
  double enu[3] = {3.0, 4.0, 0.5};       // rover from base (m)
  double offset[3] = {0.3, -0.2, 0.4};   // set position from rover (ECEF, m)
  double phase_noise = 0.0;              // m (1 sigma)
  double code_noise = 0.0;               // m
  double iono_m = 0.0;                   // SD slant ionosphere on L1 scale (m, per satellite up to this)
  double elmask = 10.0;                  // degrees
  int maxsat = 12;                       // satellites (reference included)
  int nfreq = 2;                         // 2: L1, L2; 3: also L5
  unsigned seed = 1;
};

struct Sim {
  ddobs dd{};
  std::vector<ftrinfo> sats;
  ftropt opt{};
  ArCtrl ctrl{};
  ArContext n1{};                        // family 1: N on L1 (type 9) per non-reference satellite
  ArContext wl{};                        // family 2: wide lane (0,1) (type 14)
  ArContext all{};                       // family 1: every frequency (types 9, 10, 11)
  std::vector<double> intsall;
  std::vector<double> ints1, intswl;     // their true integers
  std::vector<double> iono;              // per satellite entry: true SD ionosphere (m, L1)
  std::vector<int16_t> ix = std::vector<int16_t>(NVX_FTR_MAXIND, -1);  // parameter id -> state
  double truth[3] = {0, 0, 0}, base[3] = {0, 0, 0};
  bool ok = false;
};

inline Sim make(const Options &o = Options()) {
  Sim s;
  const std::vector<eph> ephs = gps_ephemerides();
  if (ephs.empty()) return s;
  const double base[3] = {-3959400.631, 3385704.533, 3667523.111};
  memcpy(s.base, base, sizeof base);
  double bpos[3], d[3];
  ecef2pos(base, bpos);
  enu2ecef(bpos, o.enu, d);
  for (int i = 0; i < 3; i++) s.truth[i] = base[i] + d[i];
  double rr[3];
  for (int i = 0; i < 3; i++) rr[i] = s.truth[i] + o.offset[i];
  double rpos[3];
  ecef2pos(rr, rpos);
  const nvxlib_time t = ephs[0].toe;
  std::mt19937 gen(o.seed);
  std::normal_distribution<double> nz(0.0, 1.0);
  std::uniform_int_distribution<int> amb(-2000, 2000);
  std::uniform_real_distribution<double> ion(0.0, 1.0);
  const double lam1 = kC / kF1, lam2 = kC / kF2;
  s.opt.ionoopt = 0;
  s.opt.tropopt = 0;
  int n = 0;
  double best_el = -1.0;
  int iref = -1;
  for (const eph &e : ephs) {
    if (n >= o.maxsat) break;
    double rs[3], dts, var;
    eph2pos(t, &e, rs, &dts, &var, nullptr);
    double los[3], azel[2];
    if (geodist(rs, rr, los) <= 0.0) continue;
    satazel(rpos, los, azel);
    if (azel[1] < o.elmask * M_PI / 180.0) continue;
    sdobs &x = s.dd.sd[n];
    memset(&x, 0, sizeof x);
    for (int k = 0; k < 5; k++) x.fslot[k] = x.nwslot[k] = -1;
    for (int k = 0; k < 4; k++) x.ifslot[k] = -1;
    x.sat = static_cast<int16_t>(e.sat);
    x.prn = static_cast<uint8_t>(e.sat);
    x.sys = 1;
    x.nf = static_cast<uint8_t>(o.nfreq);
    for (int f = 0; f < o.nfreq; f++) x.fslot[f] = static_cast<int16_t>(f);
    x.nnw = 1;
    x.nwslot[0] = 0;
    x.nif = 1;
    x.ifslot[0] = 0;
    x.lam[0] = lam1;
    x.lam[1] = lam2;
    x.ionr[0] = 1.0;
    x.ionr[1] = (kF1 / kF2) * (kF1 / kF2);
    x.lamnw[0] = kC / (kF1 - kF2);
    x.nwion[0] = -kF1 * kF1 / (kF1 * kF2);
    x.gfc[0] = (kF1 / kF2) * (kF1 / kF2) - 1.0;
    x.lamif[0] = lam2 * lam2 * lam1 / (lam2 * lam2 - lam1 * lam1);
    x.ifr[0] = lam1 / lam2;
    x.lam[2] = kC / kF5;
    x.ionr[2] = (kF1 / kF5) * (kF1 / kF5);
    x.flags = o.nfreq == 3 ? 0x0707 : 0x0303;
    memcpy(x.rs, rs, sizeof rs);
    double eb[3];
    const double rgr = geodist(rs, rr, x.e), rgb = geodist(rs, base, eb);
    double et[3];
    const double rgt = geodist(rs, s.truth, et);
    x.rr = rgr;
    x.rho = rgr - rgb;
    x.elr = azel[1];
    x.azr = azel[0];
    x.mapw = 1.0 / sin(azel[1]);
    for (int f = 0; f < 3; f++) {
      x.snrr[f] = 45;
      x.epnoise[f] = 0.003f;
      x.slotq[f] = 0.3f;
    }
    const double truth_sd = rgt - rgb;
    const double I = o.iono_m * ion(gen);
    double A[3];
    for (int f = 0; f < 3; f++) {
      A[f] = amb(gen);
      x.L[f] = (truth_sd - I * x.ionr[f] + o.phase_noise * nz(gen)) / x.lam[f] + A[f];
      x.P[f] = truth_sd + I * x.ionr[f] + o.code_noise * nz(gen);
    }
    x.Lnw[0] = x.L[0] - x.L[1];
    x.GF[0] = lam1 * x.L[0] - lam2 * x.L[1];
    x.Lif[0] = x.L[0] - lam1 * x.L[1] / lam2;
    s.dd.ddflags[n] = x.flags;
    s.dd.ddgf[n] = 1;
    s.dd.ddnw[n] = 1;
    s.dd.ddif[n] = 1;
    ftrinfo f{};
    f.sat = x.sat;
    f.prn = x.prn;
    f.sys = 1;
    for (int k = 0; k < 5; k++) f.slotidx[k] = f.combidx[k] = -1;
    for (int k = 0; k < o.nfreq; k++) {
      f.slotidx[k] = static_cast<int16_t>(k);
      orbilink::filter::amb_base(f, k) = A[k] - kOffset[k];  // the DD integers are formed against the reference below
    }
    f.combidx[0] = 0;
    s.sats.push_back(f);
    s.iono.push_back(I);
    if (azel[1] > best_el) {
      best_el = azel[1];
      iref = n;
    }
    n++;
  }
  s.dd.n = n;
  memcpy(s.dd.rr, rr, sizeof rr);
  memcpy(s.dd.rb, base, sizeof base);
  s.dd.time = t;
  for (int g = 0; g < NVX_DD_NGROUP; g++) s.dd.refidx[g] = -1;
  if (iref < 0 || n < 4) return s;
  s.dd.refidx[0] = iref;
  s.dd.refsatno[0] = s.dd.sd[iref].sat;
  // DD integer of slot f: (A_ref,f - A_f) - ambint_f, with A the single-difference integers
  // put into the phases; the wide lane is N1 - N2.
  s.n1.armode = 1;
  s.wl.armode = 2;
  s.all.armode = 1;
  for (int j = 0; j < n; j++) {
    if (j == iref) continue;
    ftrinfo &f = s.sats[j];
    // The SD integers of this satellite and the reference, as put into the phases.
    double N[3];
    for (int k = 0; k < o.nfreq; k++) {
      const double Ak = orbilink::filter::amb_base(f, k) + kOffset[k], Rk = orbilink::filter::amb_base(s.sats[iref], k) + kOffset[k];
      N[k] = (Rk - Ak) - orbilink::filter::amb_base(f, k);
      s.all.sel[s.all.nsel++] = ArSelItem{static_cast<uint8_t>(f.sat), static_cast<uint8_t>(9 + k), 0.0f};
      s.intsall.push_back(N[k]);
    }
    const double N1 = N[0], N2 = N[1];
    s.n1.sel[s.n1.nsel++] = ArSelItem{static_cast<uint8_t>(f.sat), 9, 0.0f};
    s.ints1.push_back(N1);
    s.wl.sel[s.wl.nsel++] = ArSelItem{static_cast<uint8_t>(f.sat), 14, 0.0f};
    s.intswl.push_back(N1 - N2);
  }
  s.ctrl.sats = s.sats.data();
  s.ctrl.nsat = static_cast<int>(s.sats.size());
  s.ctrl.ambidbase = 19;
  // States: the position, then both ambiguities of every satellite entry.
  int nx = 0;
  for (int i = 0; i < 3; i++) s.ix[i] = static_cast<int16_t>(nx++);
  for (int k = 0; k < n; k++)
    for (int f = 0; f < o.nfreq; f++) s.ix[19 + 2 + 6 * k + f] = static_cast<int16_t>(nx++);
  s.ctrl.idxmap = s.ix.data();
  s.ctrl.nx = nx;
  s.ctrl.ftropt = &s.opt;
  memcpy(s.ctrl.pos, rr, sizeof rr);
  s.ok = true;
  return s;
}

}  // namespace sim_dd
