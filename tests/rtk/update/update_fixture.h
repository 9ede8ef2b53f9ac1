// A float filter with a small GPS double-difference set whose pre-fit values are chosen, for
// the measurement-update tests and the benchmark. Entry e is satellite e + 1; entry 0 is the
// reference. Every non-reference entry has ambiguity states on frequencies 0 and 1.
#pragma once

#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"
#include "base/records/filter_context.h"

namespace orbilink_test {

// A random symmetric positive definite covariance over nx states, A A' plus a diagonal (position
// metres^2 on the first three, cycles^2 on the rest), drawn from the caller's generator.
inline void random_covariance(double *P, int nx, std::mt19937 &rng, std::normal_distribution<double> &N01) {
  std::vector<double> A(static_cast<size_t>(nx) * nx);
  for (double &a : A) a = 0.05 * N01(rng);
  for (int i = 0; i < nx; i++)
    for (int j = 0; j < nx; j++) {
      double s = 0.0;
      for (int k = 0; k < nx; k++) s += A[i + k * nx] * A[j + k * nx];
      P[i + j * nx] = s + (i == j ? (i < 3 ? 0.01 : 0.05) : 0.0);
    }
}

struct UpdateProblem {
  rtkfilterfix rtk{};
  std::unique_ptr<ddobs> dd{new ddobs};
  int nsat = 0;
  double rr[3] = {-2694892.0, -4297418.0, 3854579.0};

  UpdateProblem(int n, unsigned seed, double prefit_sigma = 0.004) : nsat(n) {
    SetVKTGnssUltimateStrategy();
    initrtkfilterfix(&rtk, NVX_FTR_NSAT0, 0, 5, 5);
    FtrFixInfo &f = *rtk.ftr;
    f.opt.ionoopt = 0;
    f.opt.tropopt = 0;
    f.opt.gloifbopt = 0;
    f.opt.posmode = 2;
    std::mt19937 rng(seed);
    std::normal_distribution<double> N01(0.0, 1.0);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    memset(dd.get(), 0, sizeof(ddobs));
    for (int &r : dd->refidx) r = -1;
    dd->refidx[0] = 0;
    dd->n = n;
    f.nftr = n;
    for (int k = 0; k < 3; k++) {
      dd->rr[k] = rr[k];
      dd->rb[k] = rr[k] + (k == 0 ? 3000.0 : 1500.0);
    }
    double up[3];
    const double rn = sqrt(rr[0] * rr[0] + rr[1] * rr[1] + rr[2] * rr[2]);
    for (int k = 0; k < 3; k++) up[k] = rr[k] / rn;
    for (int i = 0; i < n; i++) {
      sdobs &s = dd->sd[i];
      s.sys = 1;
      s.sat = static_cast<int16_t>(i + 1);
      for (int16_t &k : s.fslot) k = -1;
      for (int16_t &k : s.nwslot) k = -1;
      for (int16_t &k : s.ifslot) k = -1;
      s.fslot[0] = 0;
      s.fslot[1] = 1;
      s.lam[0] = 0.19029367279836487;
      s.lam[1] = 0.24421021342456825;
      s.flags = 0x0303;
      s.lockn[0] = s.lockn[1] = 20;
      s.elr = 0.3 + 0.05 * i;
      s.vfac[0] = s.vfac[1] = 1.0;
      s.snrr[0] = s.snrr[1] = 45;
      double u[3];
      for (;;) {
        for (double &c : u) c = U(rng);
        const double un = sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double &c : u) c /= un;
        if (u[0] * up[0] + u[1] * up[1] + u[2] * up[2] > 0.3) break;
      }
      for (int k = 0; k < 3; k++) s.rs[k] = rr[k] + 2.2e7 * u[k];
      s.rr = geodist(s.rs, rr, s.e);
      s.rho = s.rr + 50.0 * U(rng);
      dd->ddflags[i] = 0x03;
      ftrinfo &E = f.ftrinfo[i];
      E.sat = s.sat;
      E.sys = 1;
      for (int16_t &k : E.slotidx) k = -1;
      for (int16_t &k : E.combidx) k = -1;
      E.slotidx[0] = 0;
      E.slotidx[1] = 1;
      orbilink::filter::amb_base(E, 0) = 1000 + i;
      orbilink::filter::amb_base(E, 1) = 800 + i;
    }
    for (int id = 0; id < 3; id++) expandx(&f, id);
    for (int e = 1; e < n; e++)
      for (int fr = 0; fr < 2; fr++) expandx(&f, orbilink::filter::amb_id(f.idbase, e, fr));
    const int nx = f.nx;
    for (int a = 0; a < 3; a++) f.x[orbilink::filter::state_of(f, a)] = rr[a];
    for (int e = 1; e < n; e++)
      for (int fr = 0; fr < 2; fr++) f.x[orbilink::filter::state_of(f, orbilink::filter::amb_id(f.idbase, e, fr))] = 0.3 * N01(rng);
    random_covariance(f.P, nx, rng, N01);
    // Phase values giving the chosen pre-fit values at the state.
    const sdobs &r = dd->sd[0];
    for (int i = 1; i < n; i++) {
      sdobs &s = dd->sd[i];
      ftrinfo &E = f.ftrinfo[i];
      for (int fr = 0; fr < 2; fr++) {
        dd->sd[0].L[fr] = 5000.0 + fr;
        const double xa = f.x[orbilink::filter::state_of(f, orbilink::filter::amb_id(f.idbase, i, fr))];
        const double target = prefit_sigma * N01(rng);
        // target = (rL - (sL + ambint + xa)) lam + s.rho - r.rho
        s.L[fr] = r.L[fr] - orbilink::filter::amb_base(E, fr) - xa - (target - s.rho + r.rho) / s.lam[fr];
      }
    }
  }
  ~UpdateProblem() { endrtkfilterfix(&rtk); }
  FtrFixInfo &ftr() { return *rtk.ftr; }
  double amb(int e, int fr) {
    FtrFixInfo &f = ftr();
    return f.x[orbilink::filter::state_of(f, orbilink::filter::amb_id(f.idbase, e, fr))];
  }
};

}  // namespace orbilink_test
