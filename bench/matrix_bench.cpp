// Speed of the matrix layer at the sizes of a single-point solve (6), a typical RTK filter (40)
// and a large one (160); with Eigen available, the VsEigen* cases print each kernel's time
// ratio to the same operation in Eigen (counter "ratio").
#include <benchmark/benchmark.h>

#include <chrono>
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

// The values depend only on the seed within one build, so cases that use the same seeds time the
// same data: Product and VsEigenProduct both draw A from seed 1 and B from seed 2.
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
  // Entries lie in [-1, 1), so the n - 1 others in a row average about 0.5 in magnitude. For n = 6
  // they add up to roughly 2.5, against a shifted diagonal between 5 and 7.
  for (int i = 0; i < n; ++i) a[i + i * n] += n;
  return a;
}

// M*M^T/n + I: symmetric positive definite.
Vec spd_matrix(int n) {
  Vec m = random_matrix(n, n, 12), a(static_cast<size_t>(n) * n);
  // Dividing by n keeps the scale the same at each size: a diagonal entry is the mean of n squared
  // uniforms, about 1/3, whether n is 6 or 160.
  matmul("NT", n, n, n, 1.0 / n, m.data(), m.data(), 0.0, a.data());
  for (int i = 0; i < n; ++i) a[i + i * n] += 1.0;
  return a;
}

// All operands are square, so one set of buffers fits the four transpose forms. They are allocated
// before the loop to keep allocation out of the timing.
void Product(benchmark::State &state, const char *tr) {
  int n = static_cast<int>(state.range(0));
  Vec A = random_matrix(n, n, 1), B = random_matrix(n, n, 2), Z(static_cast<size_t>(n) * n);
  for (auto _ : state) {
    matmul(tr, n, n, n, 1.0, A.data(), B.data(), 0.0, Z.data());
    // Handing out the pointer makes the buffer visible to the optimizer's outside world, and the
    // clobber then forces the writes to count as used. Without the pair the product could be
    // dropped as dead code.
    benchmark::DoNotOptimize(Z.data());
    benchmark::ClobberMemory();
  }
}

// matinv overwrites its argument, so W is refilled from A on each pass; otherwise the second pass
// would invert the first one's result. The copy is timed too, but it grows with n^2 against n^3
// for the inversion. W already has its full size, so the assignment does not allocate.
void MatInv(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  Vec A = general_matrix(n), W(A.size());
  for (auto _ : state) {
    W = A;
    benchmark::DoNotOptimize(matinv(W.data(), n));
    benchmark::ClobberMemory();
  }
}

// Same refill scheme as MatInv, but the input must be symmetric positive definite, hence
// spd_matrix instead of general_matrix.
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
  // For n = 6 there are 12 measurements: A holds 72 values, y 12, x 6 and Q 36.
  Vec A = random_matrix(n, m, 3), y = random_matrix(m, 1, 4), x(n), Q(static_cast<size_t>(n) * n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lsq(A.data(), y.data(), n, m, x.data(), Q.data()));
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(Product, NN, "NN")->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(Product, NT, "NT")->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(Product, TN, "TN")->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(Product, TT, "TT")->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(MatInv)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(MatInvSym)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(Lsq)->Arg(6)->Arg(40)->Arg(160);

#ifdef ORBILINK_HAVE_EIGEN
using Eigen::MatrixXd;
using Eigen::VectorXd;

// The Map reads the buffer column by column, and returning it as a MatrixXd copies it. Eigen's
// operand therefore has its own storage and is untouched when the library works in place on its
// Vec.
MatrixXd as_eigen(const Vec &a, int rows, int cols) { return Eigen::Map<const MatrixXd>(a.data(), rows, cols); }

// One kernel of this library beside Eigen's: both run in turn inside every iteration, so the
// machine's load falls on both alike. Counters: ours and Eigen's time per call (ns) and their
// ratio (below 1: this library is faster).
template <typename Ours, typename Theirs>
void versus(benchmark::State &state, Ours ours, Theirs theirs) {
  using Clock = std::chrono::steady_clock;
  const int n = static_cast<int>(state.range(0));
  // Small kernels are repeated so that one timed batch is long compared with the clock's
  // resolution and call cost: 256 calls at n = 6, 16 at n = 40 and a single one at n = 160.
  const int reps = n <= 8 ? 256 : n <= 64 ? 16 : 1;
  double t_ours = 0.0, t_theirs = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) ours();
    // t1 both ends our batch and starts Eigen's, so two intervals need only three clock reads.
    auto t1 = Clock::now();
    for (int i = 0; i < reps; ++i) theirs();
    auto t2 = Clock::now();
    t_ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    t_theirs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // Both sides make the same number of calls, so the ratio can use the raw totals. At n = 40, 1000
  // iterations mean 16000 calls each. The time the benchmark itself reports covers both kernels
  // together; compare the counters instead.
  double calls = static_cast<double>(state.iterations()) * reps;
  state.counters["ours_ns"] = t_ours / calls;
  state.counters["eigen_ns"] = t_theirs / calls;
  state.counters["ratio"] = t_ours / t_theirs;
}

// form indexes kForms for our call and picks the matching Eigen expression, so the table, the if
// chain and the numbers registered below must keep the same order.
void VsEigenProduct(benchmark::State &state, int form) {
  static const char *kForms[] = {"NN", "NT", "TN", "TT"};
  int n = static_cast<int>(state.range(0));
  Vec A = random_matrix(n, n, 1), B = random_matrix(n, n, 2), Z(static_cast<size_t>(n) * n);
  MatrixXd EA = as_eigen(A, n, n), EB = as_eigen(B, n, n), EZ(n, n);
  versus(
      state,
      [&] {
        matmul(kForms[form], n, n, n, 1.0, A.data(), B.data(), 0.0, Z.data());
        benchmark::DoNotOptimize(Z.data());
        benchmark::ClobberMemory();
      },
      [&] {
        // noalias writes the product straight into EZ instead of through a temporary. This is
        // valid only because EZ is distinct from EA and EB.
        if (form == 0) EZ.noalias() = EA * EB;
        else if (form == 1) EZ.noalias() = EA * EB.transpose();
        else if (form == 2) EZ.noalias() = EA.transpose() * EB;
        else EZ.noalias() = EA.transpose() * EB.transpose();
        benchmark::DoNotOptimize(EZ.data());
        benchmark::ClobberMemory();
      });
}

void VsEigenMatInv(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  Vec A = general_matrix(n), W(A.size());
  MatrixXd EA = as_eigen(A, n, n), EW(n, n);
  versus(
      state,
      [&] {
        W = A;
        benchmark::DoNotOptimize(matinv(W.data(), n));
        benchmark::ClobberMemory();
      },
      [&] {
        // The factorization is built in its own storage and EA stays intact, so no refill is
        // needed here; both sides thus pay for one copy of the input.
        EW = EA.partialPivLu().inverse();
        benchmark::DoNotOptimize(EW.data());
        benchmark::ClobberMemory();
      });
}

void VsEigenMatInvSym(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  Vec A = spd_matrix(n), W(A.size());
  MatrixXd EA = as_eigen(A, n, n), EW(n, n), I = MatrixXd::Identity(n, n);
  versus(
      state,
      [&] {
        W = A;
        benchmark::DoNotOptimize(matinv_sym(W.data(), n));
        benchmark::ClobberMemory();
      },
      [&] {
        // Cholesky solve against the identity, the Eigen counterpart that also relies on the
        // matrix being positive definite.
        EW = EA.llt().solve(I);
        benchmark::DoNotOptimize(EW.data());
        benchmark::ClobberMemory();
      });
}

void VsEigenLsq(benchmark::State &state) {
  int n = static_cast<int>(state.range(0)), m = 2 * n;
  Vec A = random_matrix(n, m, 3), y = random_matrix(m, 1, 4), x(n), Q(static_cast<size_t>(n) * n);
  MatrixXd EA = as_eigen(A, n, m);
  VectorXd Ey = as_eigen(y, m, 1), Ex(n);
  MatrixXd I = MatrixXd::Identity(n, n), N(n, n), EQ(n, n);
  versus(
      state,
      [&] {
        benchmark::DoNotOptimize(lsq(A.data(), y.data(), n, m, x.data(), Q.data()));
        benchmark::ClobberMemory();
      },
      [&] {
        // rankUpdate adds to N, so it must be cleared on each call or the normal matrix would grow
        // from pass to pass. Only the upper triangle is filled, which is why the solve below goes
        // through the same upper view.
        N.setZero();
        N.selfadjointView<Eigen::Upper>().rankUpdate(EA);
        EQ = N.selfadjointView<Eigen::Upper>().llt().solve(I);
        // The brackets keep this to two matrix-vector products: at n = 40, m = 80 that is 3200 +
        // 1600 multiplications, where forming EQ * EA first would take 128000 for that step alone.
        Ex.noalias() = EQ * (EA * Ey);
        benchmark::DoNotOptimize(Ex.data());
        benchmark::ClobberMemory();
      });
}

BENCHMARK_CAPTURE(VsEigenProduct, NN, 0)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(VsEigenProduct, NT, 1)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(VsEigenProduct, TN, 2)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK_CAPTURE(VsEigenProduct, TT, 3)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(VsEigenMatInv)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(VsEigenMatInvSym)->Arg(6)->Arg(40)->Arg(160);
BENCHMARK(VsEigenLsq)->Arg(6)->Arg(40)->Arg(160);
#endif

}  // namespace

// Supplies the program's main, which runs the registered cases; another bench file linked into the
// same program must not define its own.
BENCHMARK_MAIN();
