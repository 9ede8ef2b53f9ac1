// Consistency of the error-state filter: 50 runs of 60 s with noisy sensors (white noise,
// random-constant plus random-walk biases, initial errors drawn from the initial covariance)
// and 1 Hz GNSS positions; the normalised errors of position, velocity and attitude, averaged
// over the runs, stay inside their 95 % chi-square bands.
#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "../ins_fixture.h"
#include "../ins_sim.h"
#include "ins/filter/inskf.h"

namespace {

using ins_sim::M3;
using ins_sim::V3;

// Chi-square quantile by the Wilson-Hilferty approximation (z the normal quantile).
double chi2_quantile(double k, double z) {
  const double a = 2.0 / (9.0 * k);
  return k * pow(1.0 - a + z * sqrt(a), 3.0);
}

// e^T P^-1 e for a 3-vector and the 3 x 3 block of ids first..first+2.
double nees3(const ins_ekf *ekf, int first, const V3 &e) {
  double P[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ins_ekf_getP(ekf, first + i, first + j, &P[i][j]);
  const double det = P[0][0] * (P[1][1] * P[2][2] - P[1][2] * P[2][1]) -
                     P[0][1] * (P[1][0] * P[2][2] - P[1][2] * P[2][0]) +
                     P[0][2] * (P[1][0] * P[2][1] - P[1][1] * P[2][0]);
  double I[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      I[i][j] = (P[i1][j1] * P[i2][j2] - P[i1][j2] * P[i2][j1]) / det;
    }
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += e[i] * I[i][j] * e[j];
  return s;
}

struct Nees {
  double pos = 0, vel = 0, att = 0;
};

constexpr int kRuns = 50, kCheckpoints = 6;

void one_run(unsigned seed, Nees *at) {
  inscfg c = ins_fix::internal_cfg(100);
  for (int k = 0; k < 3; ++k) {
    c.est_acc_bias[k] = c.est_gyo_bias[k] = 1;
    c.acc_vrw[k] = 2e-3f;
    c.gyo_arw[k] = 2e-4f;
    c.acc_bias_std[k] = 0.01f;
    c.gyo_bias_std[k] = 2e-4f;
    c.acc_stability[k] = 1e-4f;
    c.gyo_stability[k] = 1e-5f;
    c.acc_cortime[k] = c.gyo_cortime[k] = 100.0f;
  }
  ins_sim::Motion m;
  m.s0 = 5.0;
  m.acc = 0.1;
  m.turn = 0.05;
  std::mt19937 rng(seed);
  std::normal_distribution<double> n01(0.0, 1.0);
  ins_sim::Errors e;
  for (int k = 0; k < 3; ++k) {
    e.acc_bias[k] = c.acc_bias_std[k] * n01(rng);
    e.gyro_bias[k] = c.gyo_bias_std[k] * n01(rng);
    e.acc_walk[k] = c.acc_stability[k] / sqrt(c.acc_cortime[k]);
    e.gyro_walk[k] = c.gyo_stability[k] / sqrt(c.gyo_cortime[k]);
    e.vrw[k] = c.acc_vrw[k];
    e.arw[k] = c.gyo_arw[k];
  }
  ins_sim::Imu imu(m, 100.0, e, seed + 1000);
  ins_fix::Filter f(c);
  const double sp = 1.0, sv = 0.1, sa[3] = {0.5 * ins_sim::kDeg, 0.5 * ins_sim::kDeg, 1.0 * ins_sim::kDeg};
  insalign_result r = ins_fix::truth_result(m, 0.0, sp, sv);
  for (int k = 0; k < 3; ++k) r.std_att[k] = sa[k];
  nvxlib_inskf_init(f.kf, &r);
  // Initial errors drawn from the initial covariance (attitude in NED, turned into ECEF).
  insecef &mech = *f.kf->mech;
  const M3 Cne = ins_sim::cne(m.lat, m.lon);
  const V3 phi = ins_sim::mulv(Cne, V3{sa[0] * n01(rng), sa[1] * n01(rng), sa[2] * n01(rng)});
  M3 C;
  for (int i = 0; i < 9; ++i) C[i] = mech.cbe[i];
  C = ins_sim::mul(ins_sim::rv2dcm(phi), C);
  for (int i = 0; i < 9; ++i) mech.cbe[i] = C[i];
  for (int k = 0; k < 3; ++k) {
    mech.pos[k] += sp * n01(rng);
    mech.vel[k] += sv * n01(rng);
  }
  nvxlib_insecef_update_feedback(&mech);
  const double R[9] = {0.01, 0, 0, 0, 0.01, 0, 0, 0, 0.01};
  int cp = 0;
  for (long k = 1; k <= 6000; ++k) {
    const ins_imud u = imu.sample(k);
    ASSERT_EQ(nvxlib_inskf_tu(f.kf, &u, 4, 0), 0);
    if (k % 100 != 0) continue;
    const ins_sim::Truth t = ins_sim::truth(m, k / 100.0);
    double z[3];
    for (int i = 0; i < 3; ++i) z[i] = t.r[i] + 0.1 * n01(rng);
    ASSERT_EQ(nvxlib_inskf_mupos(f.kf, z, R, nullptr, nullptr, nullptr), 0);
    nvxlib_inskf_feedback(f.kf, 0.0);
    if (k % 1000 != 0) continue;
    V3 dr, dv;
    for (int i = 0; i < 3; ++i) {
      dr[i] = mech.pos[i] - t.r[i];
      dv[i] = mech.vel[i] - t.v[i];
    }
    for (int i = 0; i < 9; ++i) C[i] = mech.cbe[i];
    const V3 da = ins_sim::dcm2rv(ins_sim::mul(C, ins_sim::transpose(t.C)));
    at[cp].pos += nees3(f.kf->ekf, 6, dr) / kRuns;
    at[cp].vel += nees3(f.kf->ekf, 3, dv) / kRuns;
    at[cp].att += nees3(f.kf->ekf, 0, da) / kRuns;
    ++cp;
  }
}

TEST(InsKfConsistency, NormalisedErrorsStayInTheirChiSquareBands) {
  Nees at[kCheckpoints];
  for (int run = 0; run < kRuns; ++run) one_run(static_cast<unsigned>(run + 1), at);
  const double lo = chi2_quantile(3.0 * kRuns, -1.959964) / kRuns, hi = chi2_quantile(3.0 * kRuns, 1.959964) / kRuns;
  printf("mean NEES over %d runs, 95 %% band [%.3f, %.3f]:\n", kRuns, lo, hi);
  int outside = 0;
  for (int i = 0; i < kCheckpoints; ++i) {
    printf("  t = %2d s: position %.3f velocity %.3f attitude %.3f\n", 10 * (i + 1), at[i].pos, at[i].vel, at[i].att);
    for (double v : {at[i].pos, at[i].vel, at[i].att}) outside += v < lo || v > hi;
  }
  // At 60 s each group lies in its band; over the 18 checks at most two may fall outside by
  // chance (the checks at one run set are correlated).
  EXPECT_GE(at[kCheckpoints - 1].pos, lo);
  EXPECT_LE(at[kCheckpoints - 1].pos, hi);
  EXPECT_GE(at[kCheckpoints - 1].vel, lo);
  EXPECT_LE(at[kCheckpoints - 1].vel, hi);
  EXPECT_GE(at[kCheckpoints - 1].att, lo);
  EXPECT_LE(at[kCheckpoints - 1].att, hi);
  EXPECT_LE(outside, 2);
}

}  // namespace
