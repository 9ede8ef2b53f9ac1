// Per-epoch estimators: the RTK float update (normal equations plus information-form update
// with 160 states and 40 double differences) and the single-point weighted least squares.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "estimation/kalman_update.h"
#include "estimation/robust_lsq.h"

namespace {

std::vector<double> uniform(size_t n, std::mt19937 &rng, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double &e : v) e = u(rng);
  return v;
}

// A positive-definite covariance: diagonal plus weak correlations.
std::vector<double> covariance(int n, std::mt19937 &rng) {
  std::vector<double> P(static_cast<size_t>(n) * n, 0.0);
  std::vector<double> c = uniform(static_cast<size_t>(n), rng, -0.01, 0.01);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) P[i + j * n] = (i == j) ? 1.0 : c[i] * c[j];
  return P;
}

struct FloatProblem {
  int n, m;
  std::vector<double> x, P, H, l, Wt, N, b;
  std::vector<char> mask;
  FloatProblem(int n_, int m_) : n(n_), m(m_) {
    std::mt19937 rng(42);
    x = uniform(n, rng, -1, 1);
    P = covariance(n, rng);
    H = uniform(static_cast<size_t>(n) * m, rng, -1, 1);
    l = uniform(m, rng, -1, 1);
    Wt.assign(static_cast<size_t>(m) * m, 0.0);
    for (int j = 0; j < m; j++)
      for (int k = 0; k < m; k++) Wt[j + k * m] = (j == k) ? 200.0 : 100.0 / m;  // DD correlation
    N.assign(static_cast<size_t>(n) * n, 0.0);
    b.assign(n, 0.0);
    mask.assign(n, 1);
  }
};

// Third argument 1: the normal equations are formed every epoch (ata), as the float filter
// does; 0: the update alone.
void BM_filter_lsq_FUSIONFTR(benchmark::State &state) {
  FloatProblem p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool with_ata = state.range(2) != 0;
  if (!with_ata) ata(p.N.data(), p.b.data(), p.H.data(), p.l.data(), p.Wt.data(), p.n, p.m, p.mask.data());
  auto work = std::make_unique<FilterLsqWorkFusion>();
  std::vector<double> x, P;
  for (auto _ : state) {
    state.PauseTiming();
    x = p.x;
    P = p.P;
    state.ResumeTiming();
    if (with_ata) ata(p.N.data(), p.b.data(), p.H.data(), p.l.data(), p.Wt.data(), p.n, p.m, p.mask.data());
    const int info = filter_lsq_FUSIONFTR(work.get(), nullptr, nullptr, x.data(), P.data(), p.N.data(),
                                          p.b.data(), p.n, p.mask.data(), 0);
    benchmark::DoNotOptimize(info);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_filter_lsq_FUSIONFTR)->Args({160, 40, 1})->Args({160, 40, 0})->Unit(benchmark::kMicrosecond);

// Single point: position, four system clocks and three further parameters (8), diagonal weights.
void BM_lsq_p(benchmark::State &state) {
  const int n = 8, m = static_cast<int>(state.range(0));
  std::mt19937 rng(7);
  std::vector<double> A = uniform(static_cast<size_t>(n) * m, rng, -1, 1), y = uniform(m, rng, -5, 5);
  std::vector<double> P(static_cast<size_t>(m) * m, 0.0), x(n), Q(static_cast<size_t>(n) * n), v(m);
  for (int j = 0; j < m; j++) P[j + j * m] = 1.0 + 0.05 * j;
  double s0, rms;
  for (auto _ : state) {
    const int info = lsq_p(A.data(), P.data(), y.data(), n, m, x.data(), Q.data(), &s0, &rms, v.data(), 1, nullptr);
    benchmark::DoNotOptimize(info);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_lsq_p)->Arg(8)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace
