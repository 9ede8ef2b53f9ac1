// One filter's fix attempt on a synthetic float state: n single-frequency satellites of one
// system beside its reference, three position states and one ambiguity state per satellite
// (integers plus a few hundredths of a cycle, correlated covariance), a DD set with spread
// elevations and lines of sight. Shared by the benchmark and the allocation test. With `ztd`
// set, the filter also estimates a zenith troposphere (state 3, value `ztd` m, uncorrelated
// with the other states) and the DD set carries each satellite's wet mapping 1 / sin(el).
#pragma once

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "ambiguity/driver/fix_driver.h"
#include "base/models/coords.h"
#include "base/records/satellite.h"
#include "estimation/filter/ftr_fields.hpp"

namespace fix_step_attempt {

class Filter {
 public:
  explicit Filter(int n, unsigned seed = 7, double ztd = 0.0) : n_(n) {
    const int na0 = ztd != 0.0 ? 4 : 3;  // first ambiguity state
    nx_ = na0 + n;
    ent_.assign(n, ftrinfo{});
    ix_.assign(NVX_FTR_MAXIND, -1);
    x_.assign(nx_, 0.0);
    P_.assign(static_cast<size_t>(nx_) * nx_, 0.0);
    cand_.assign(NVX_FTR_NARCAND, ftrarcand{});
    memset(&ftr_, 0, sizeof ftr_);
    memset(&sol_, 0, sizeof sol_);
    memset(&mid_, 0, sizeof mid_);
    memset(&ult_, 0, sizeof ult_);
    memset(&rtk_, 0, sizeof rtk_);
    std::mt19937 gen(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    const double r0[3] = {-3961953.0, 3381199.0, 3668915.4};
    for (int i = 0; i < 3; i++) {
      ix_[i] = static_cast<int16_t>(i);
      x_[i] = r0[i] + 0.01;
    }
    // Covariance: position 1e-4 m^2, ambiguities 4e-4 cycles^2, correlated through a common part.
    std::vector<double> R(static_cast<size_t>(nx_) * nx_);
    for (double &v : R) v = g(gen);
    for (int i = 0; i < nx_; i++)
      for (int j = 0; j < nx_; j++) {
        double v = 0.0;
        for (int k = 0; k < nx_; k++) v += R[i + k * nx_] * R[j + k * nx_];
        const double si = i < 3 ? 1e-2 : 2e-2, sj = j < 3 ? 1e-2 : 2e-2;
        P_[i + j * nx_] = (i == j ? 1.0 : 0.3 * v / nx_) * si * sj;
        if (na0 == 4 && (i == 3 || j == 3)) P_[i + j * nx_] = i == j ? 1e-4 : 0.0;
      }
    if (na0 == 4) {
      ix_[6] = 3;  // the zenith troposphere's id
      x_[3] = ztd;
      ftr_.opt.tropopt = 3;
    }
    for (int l = 0; l < n; l++) {
      ftrinfo &e = ent_[l];
      e.sat = static_cast<int16_t>(l + 1);
      e.sys = NVX_SYS_GPS;
      for (int m = 0; m < 5; m++) e.slotidx[m] = e.combidx[m] = -1;
      e.slotidx[0] = 0;
      ix_[orbilink::filter::amb_id(19, l, 0)] = static_cast<int16_t>(na0 + l);
      x_[na0 + l] = (l % 7) - 3 + 0.03 * g(gen);
      orbilink::filter::slot_value(e, 0) = 0.004f;
    }
    ftr_.ftrinfo = ent_.data();
    ftr_.nftr = n;
    ftr_.idbase = 19;
    ftr_.maxind = NVX_FTR_MAXIND;
    ftr_.nx = ftr_.maxnx = nx_;
    ftr_.x = x_.data();
    ftr_.P = P_.data();
    ftr_.ix = ix_.data();
    ftr_.arcand = cand_.data();
    ftr_.narcandmax = NVX_FTR_NARCAND;
    ftr_.opt.posmode = 0;
    // DD set: the satellites at spread elevations and azimuths, then the reference.
    ddobs &dd = ftr_.dd;
    for (int i = 0; i <= n; i++) {
      sdobs &s = dd.sd[i];
      s.sat = static_cast<int16_t>(i < n ? i + 1 : 40);
      s.sys = NVX_SYS_GPS;
      for (int m = 0; m < 5; m++) s.fslot[m] = s.nwslot[m] = -1;
      s.fslot[0] = 0;
      s.lockn[0] = 20;
      s.snrr[0] = 45;
      s.lam[0] = 0.19029367;
      const double el = (15.0 + 70.0 * ((i * 37) % (n + 1)) / (n + 1)) * 3.14159265358979 / 180.0;
      const double az = 2.0 * 3.14159265358979 * i / (n + 1);
      s.elr = s.elb = el;
      s.azr = az;
      if (na0 == 4) s.mapw = 1.0 / sin(el);
      const double enu[3] = {cos(el) * sin(az), cos(el) * cos(az), sin(el)};
      double pos[3], e[3];
      ecef2pos(r0, pos);
      enu2ecef(pos, enu, e);
      for (int k = 0; k < 3; k++) {
        s.e[k] = e[k];
        s.rs[k] = r0[k] + 2.2e7 * e[k];
      }
      s.rr = 2.2e7;
      s.rho = 2.2e7;
      s.P[0] = 2.2e7;
      dd.ddflags[i] = i < n ? 0x101 : 0;
    }
    for (int g2 = 0; g2 < NVX_DD_NGROUP; g2++) dd.refidx[g2] = -1;
    dd.refidx[0] = n;
    dd.refsatno[0] = 40;
    dd.n = n + 1;
    dd.ddmark = 5;
    memcpy(dd.rr, r0, sizeof dd.rr);
    memcpy(dd.rb, r0, sizeof dd.rb);
    dd.rb[0] += 3000.0;
    dd.time = nvxlib_time{1632000000, 0.0};
    sol_.time = dd.time;
    sol_.stat = 2;
    sol_.baselen = 3000.0;
    rtk_.ftr = &ftr_;
    rtk_.sol = &sol_;
    rtk_.armid = &mid_;
    rtk_.ultar = &ult_;
    rtk_.fopt = fixopt_default;
  }
  ~Filter() { EndArmidinfo(&mid_), EndUltAR(&ult_, 1); }
  Filter(const Filter &) = delete;
  Filter &operator=(const Filter &) = delete;

  // One attempt from its start to its end (state 3); the engine state at the end.
  int attempt(ftrprocinfo *info) {
    sol_.stat = 2;
    rtk_.fixstate = 1;
    return GoToFix(&rtk_, info, nullptr);
  }
  rtkfilterfix &rtk() { return rtk_; }
  int ambiguities() const { return n_; }

 private:
  int n_, nx_;
  std::vector<ftrinfo> ent_;
  std::vector<int16_t> ix_;
  std::vector<double> x_, P_;
  std::vector<ftrarcand> cand_;
  FtrFixInfo ftr_;
  sol sol_;
  Armidinfo mid_;
  UltAR ult_;
  rtkfilterfix rtk_;
};

}  // namespace fix_step_attempt
