// Speed of the matrix layer at the sizes of a single-point solve (6), a typical RTK filter (40)
// and a large one (160), beside the same operations in Eigen where it is available.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/matrix/lsq.h"
#include "base/matrix/matinv.h"
#include "base/matrix/matmul.h"

#ifdef ORBILINK_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

using Vec = std::vector<double>;

Vec random_matrix(int rows, int cols, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec a(static_cast<size_t>(rows) * cols);
  for (auto &e : a) e = u(rng);
  return a;
}

// Diagonally dominant, so that the LU inversion never fails.
Vec general_matrix(int n) {
  Vec a = random_matrix(n, n, 11);
  for (int i = 0; i < n; ++i) a[i + i * n] += n;
  return a;
}

// M*M^T/n + I: symmetric positive definite.
Vec spd_matrix(int n) {
  Vec m = random_matrix(n, n, 12), a(static_cast<size_t>(n) * n);
  matmul("NT", n, n, n, 1.0 / n, m.data(), m.data(), 0.0, a.data());
  for (int i = 0; i < n; ++i) a[i + i * n] += 1.0;
  return a;
}

void Product(benchmark::State &state, const char *tr) {
  int n = static_cast<int>(state.range(0));
  Vec A = random_matrix(n, n, 1), B = random_matrix(n, n, 2), Z(static_cast<size_t>(n) * n);
  for (auto _ : state) {
    matmul(tr, n, n, n, 1.0, A.data(), B.data(), 0.0, Z.data());
    benchmark::DoNotOptimize(Z.data());
    benchmark::ClobberMemory();
  }
}

void MatInv(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  Vec A = general_matrix(n), W(A.size());
  for (auto _ : state) {
    W = A;
    benchmark::DoNotOptimize(matinv(W.data(), n));
    benchmark::ClobberMemory();
  }
}

void MatInvSym(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  Vec A = spd_matrix(n), W(A.size());
  for (auto _ : state) {
    W = A;
    benchmark::DoNotOptimize(matinv_sym(W.data(), n));
    benchmark::ClobberMemory();
  }
}

// n states, 2n measurements, design held transposed (n x 2n).
void Lsq(benchmark::State &state) {
  int n = static_cast<int>(state.range(0)), m = 2 * n;
  Vec A = random_matrix(n, m, 3), y = random_matrix(m, 1, 4), x(n), Q(static_cast<size_t>(n) * n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lsq(A.data(), y.data(), n, m, x.data(), Q.data()));
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(Product, NN, "NN")->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(Product, NT, "NT")->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(Product, TN, "TN")->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(MatInv)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(MatInvSym)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(Lsq)->Arg(6)->Arg(40)->Arg(160);

#ifdef ORBILINK_HAVE_EIGEN
using Eigen::MatrixXd;
using Eigen::VectorXd;

MatrixXd as_eigen(const Vec &a, int rows, int cols) { return Eigen::Map<const MatrixXd>(a.data(), rows, cols); }

void EigenProduct(benchmark::State &state, int form) {
  int n = static_cast<int>(state.range(0));
  MatrixXd A = as_eigen(random_matrix(n, n, 1), n, n), B = as_eigen(random_matrix(n, n, 2), n, n), Z(n, n);
  for (auto _ : state) {
    if (form == 0) Z.noalias() = A * B;
    else if (form == 1) Z.noalias() = A * B.transpose();
    else Z.noalias() = A.transpose() * B;
    benchmark::DoNotOptimize(Z.data());
    benchmark::ClobberMemory();
  }
}

void EigenMatInv(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  MatrixXd A = as_eigen(general_matrix(n), n, n), W(n, n);
  for (auto _ : state) {
    W = A.partialPivLu().inverse();
    benchmark::DoNotOptimize(W.data());
    benchmark::ClobberMemory();
  }
}

void EigenMatInvSym(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  MatrixXd A = as_eigen(spd_matrix(n), n, n), W(n, n);
  MatrixXd I = MatrixXd::Identity(n, n);
  for (auto _ : state) {
    W = A.llt().solve(I);
    benchmark::DoNotOptimize(W.data());
    benchmark::ClobberMemory();
  }
}

void EigenLsq(benchmark::State &state) {
  int n = static_cast<int>(state.range(0)), m = 2 * n;
  MatrixXd A = as_eigen(random_matrix(n, m, 3), n, m);
  VectorXd y = as_eigen(random_matrix(m, 1, 4), m, 1), x(n);
  MatrixXd I = MatrixXd::Identity(n, n), N(n, n), Q(n, n);
  for (auto _ : state) {
    N.setZero();
    N.selfadjointView<Eigen::Upper>().rankUpdate(A);
    Q = N.selfadjointView<Eigen::Upper>().llt().solve(I);
    x.noalias() = Q * (A * y);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(EigenProduct, NN, 0)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(EigenProduct, NT, 1)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(EigenProduct, TN, 2)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(EigenMatInv)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(EigenMatInvSym)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(EigenLsq)->Arg(6)->Arg(40)->Arg(160);
#endif

}  // namespace

BENCHMARK_MAIN();
