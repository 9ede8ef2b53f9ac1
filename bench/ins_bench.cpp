// Speed of the inertial navigation mathematics per IMU sample: the ECEF strapdown update in its
// DCM and quaternion forms (with the attitude-only second call the mechanization makes), the
// two-sample coning combination, the attitude conversions of an output, and the INS-table
// matrix kernels at the sizes of the error-state filter (21 states).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/gravity_nav.h"
#include "estimation/ins/ins_matrix.h"

namespace {

struct Sample {
  double r[3], v[3], C[9], C2[9], q[4];
  double dth[3] = {1.2e-4, -0.8e-4, 0.5e-4}, dv[3] = {0.002, -0.001, -0.0981};
};

Sample start() {
  Sample s;
  const double pos[3] = {0.5236, 1.99, 45.0}, rpy[3] = {0.02, -0.01, 0.8};
  ins_pos2ecef(pos, s.r);
  s.v[0] = s.v[1] = s.v[2] = 0.0;
  ins_rpy2cbe(pos, rpy, s.C);
  for (int i = 0; i < 9; ++i) s.C2[i] = s.C[i];
  ins_dcm2quat(s.C, s.q);
  return s;
}

// Runs `step` on a sample state, reset every 1000 samples (10 s at 100 Hz) so that it stays
// near the earth.
template <typename Step>
void run_samples(benchmark::State &state, Step step) {
  const Sample s0 = start();
  Sample s = s0;
  int k = 0;
  for (auto _ : state) {
    if (++k == 1000) {
      s = s0;
      k = 0;
    }
    step(s);
    benchmark::DoNotOptimize(s);
  }
}

void BM_NavEcefDcm(benchmark::State &state) {
  run_samples(state, [](Sample &s) { ins_nav_ecef_dcm(s.dth, s.dv, s.r, s.v, s.C, 0.01); });
}
BENCHMARK(BM_NavEcefDcm);

// One IMU sample of the mechanization: the navigation update plus the attitude-only update of
// a second matrix.
void BM_NavEcefDcmWithAttitudeOnly(benchmark::State &state) {
  run_samples(state, [](Sample &s) {
    ins_nav_ecef_dcm(s.dth, s.dv, s.r, s.v, s.C, 0.01);
    ins_nav_ecef_dcm(s.dth, nullptr, nullptr, nullptr, s.C2, 0.01);
  });
}
BENCHMARK(BM_NavEcefDcmWithAttitudeOnly);

void BM_NavEcefQuat(benchmark::State &state) {
  run_samples(state, [](Sample &s) { ins_nav_ecef_quat(s.dth, s.dv, s.r, s.v, s.q, 0.01); });
}
BENCHMARK(BM_NavEcefQuat);

void BM_MultisampleCone2(benchmark::State &state) {
  const double sub[6] = {1e-4, 2e-5, -3e-5, 1.1e-4, 1e-5, -2e-5};
  double out[3];
  for (auto _ : state) {
    ins_multisample_cone(out, 2, sub);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_MultisampleCone2);

// Output conversions: ECEF to geodetic, NED velocity and body-to-NED attitude, then angles.
void BM_OutputConversions(benchmark::State &state) {
  Sample s = start();
  double pos[3], vn[3], cbn[9], rpy[3];
  for (auto _ : state) {
    ins_pva_ecef2ned(s.r, s.v, s.C, pos, vn, cbn);
    ins_cbn2rpy(cbn, rpy);
    benchmark::DoNotOptimize(rpy);
  }
}
BENCHMARK(BM_OutputConversions);

std::vector<double> random_matrix(int n, int m, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(static_cast<size_t>(n) * m);
  for (double &x : a) x = u(rng);
  return a;
}

// Covariance propagation F P F^T of a 21-state error filter with a sparse transition matrix.
void BM_CovariancePropagation21(benchmark::State &state) {
  const int n = 21;
  std::vector<double> F(n * n, 0.0), P = random_matrix(n, n, 3), T(n * n), Q(n * n);
  for (int i = 0; i < n; ++i) F[i + i * n] = 1.0;
  for (int i = 0; i < 9; ++i) F[i + ((i + 3) % n) * n] = 0.01;
  for (auto _ : state) {
    if (state.range(0)) ins_matmul_Asparse("NN", n, n, n, 1.0, F.data(), P.data(), 0.0, T.data());
    else ins_matmul("NN", n, n, n, 1.0, F.data(), P.data(), 0.0, T.data());
    ins_matmul("NT", n, n, n, 1.0, T.data(), F.data(), 0.0, Q.data());
    benchmark::DoNotOptimize(Q.data());
  }
}
BENCHMARK(BM_CovariancePropagation21)->Arg(0)->Arg(1);

void BM_InsMatinv(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<double> A = random_matrix(n, n, 4), W(A.size());
  for (int i = 0; i < n; ++i) A[i + i * n] += n;
  for (auto _ : state) {
    W = A;
    benchmark::DoNotOptimize(ins_matinv(W.data(), n));
  }
}
BENCHMARK(BM_InsMatinv)->Arg(3)->Arg(6)->Arg(21);

void BM_InsSvd3(benchmark::State &state) {
  std::vector<double> A = random_matrix(3, 3, 5);
  double U[9], s[3], V[9];
  for (auto _ : state) benchmark::DoNotOptimize(ins_mat_svddcmp(A.data(), 3, 3, U, s, V));
}
BENCHMARK(BM_InsSvd3);

}  // namespace
