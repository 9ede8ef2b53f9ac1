// Speed of the run-time-state filter per IMU epoch: a time update over a sparse transition block
// plus a six-row position and velocity update, at 21 and 31 states (the error-state filter with
// and without its extra calibration states).
#include <benchmark/benchmark.h>

#include "estimation/ekf/ekf.h"
#include "estimation/ekf/ekf_update.h"

namespace {

// Attitude 0-2, velocity 3-5, position 6-8, gyro and accelerometer biases 9-14, further states
// (scale factors, lever arm, ...) from 15 on.
ins_ekf *error_state_filter(int nx) {
  ins_ekf *e = ins_ekf_create(287, 120, 6);
  for (int id = 0; id < nx; ++id) ins_ekf_addx(e, id, 0.0, id < 9 ? 1.0 : 1e-4);
  return e;
}

void transition(ins_ekf *e, int nx) {
  const double dt = 0.01;
  ins_ekf_setF_eye(e);
  for (int k = 0; k < 3; ++k) {
    ins_ekf_setF(e, 6 + k, 3 + k, dt);                  // position from velocity
    ins_ekf_setF(e, 3 + k, (k + 1) % 3, 9.8 * dt);      // velocity from attitude
    ins_ekf_setF(e, 3 + k, 12 + k, dt);                 // velocity from accelerometer bias
    ins_ekf_setF(e, k, 9 + k, -dt);                     // attitude from gyro bias
    ins_ekf_setF(e, 9 + k, 9 + k, 1.0 - dt / 3600.0);   // bias correlation
    ins_ekf_setF(e, 12 + k, 12 + k, 1.0 - dt / 3600.0);
  }
  ins_ekf_setQ_zero(e);
  for (int id = 0; id < nx && id < 21; ++id) ins_ekf_setQ(e, id, id, 1e-8);
}

void measurement(ins_ekf *e, int epoch) {
  ins_ekf_setnz(e, 6);
  ins_ekf_setH_zero(e);
  ins_ekf_setR_zero(e);
  for (int i = 0; i < 6; ++i) {
    ins_ekf_setH(e, i, i < 3 ? 6 + i : i, 1.0);
    ins_ekf_setz(e, i, 0.001 * ((epoch + i) % 7 - 3));
    ins_ekf_setR(e, i, i, i < 3 ? 0.0004 : 0.0001);
  }
}

void run(benchmark::State &state, ins_ekf_mu_cb cb) {
  const int nx = static_cast<int>(state.range(0));
  ins_ekf *e = error_state_filter(nx);
  ins_ekf_setchi(e, 0, 1e9);
  int epoch = 0;
  for (auto _ : state) {
    transition(e, nx);
    ins_ekf_tu(e);
    measurement(e, epoch++);
    ins_ekf_mucmn(e, nullptr, cb);
    ins_ekf_setnz(e, 0);
    benchmark::DoNotOptimize(e->x[0]);
  }
  ins_ekf_release(e);
}

void BM_EkfEpoch(benchmark::State &state) { run(state, nullptr); }
void BM_EkfEpochChiSquare(benchmark::State &state) { run(state, ins_ekf_chisuqrare_check_cb); }
void BM_EkfEpochRobust(benchmark::State &state) { run(state, ins_ekf_murobust_cb_simple); }
BENCHMARK(BM_EkfEpoch)->Arg(21)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EkfEpochChiSquare)->Arg(21)->Arg(31)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EkfEpochRobust)->Arg(21)->Arg(31)->Unit(benchmark::kMicrosecond);

// The time update alone, and adding plus deleting one state in the middle.
void BM_EkfTimeUpdate(benchmark::State &state) {
  const int nx = static_cast<int>(state.range(0));
  ins_ekf *e = error_state_filter(nx);
  transition(e, nx);
  for (auto _ : state) {
    ins_ekf_tu(e);
    benchmark::DoNotOptimize(e->P[0]);
  }
  ins_ekf_release(e);
}
BENCHMARK(BM_EkfTimeUpdate)->Arg(21)->Arg(31)->Unit(benchmark::kMicrosecond);

void BM_EkfAddDelete(benchmark::State &state) {
  const int nx = static_cast<int>(state.range(0));
  ins_ekf *e = error_state_filter(nx);
  for (auto _ : state) {
    ins_ekf_addx(e, 200, 0.0, 1.0);
    ins_ekf_delx(e, 5);
    ins_ekf_addx(e, 5, 0.0, 1.0);
    ins_ekf_delx(e, 200);
    benchmark::DoNotOptimize(e->P[0]);
  }
  ins_ekf_release(e);
}
BENCHMARK(BM_EkfAddDelete)->Arg(21)->Arg(31)->Unit(benchmark::kMicrosecond);

}  // namespace
