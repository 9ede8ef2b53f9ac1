// The trainer of the fix-probability network: a class-balanced, L2-regularised logistic
// regression on the 89 network inputs, fitted by Newton's method from zero (deterministic,
// double precision), over the labelled candidate files of tests/data/fix_model/ (label, then
// the 89 inputs, one candidate a line). Each file weighs alike and each class half of its file.
// The fitted score s = w.x + c is placed exactly into the network by
// tools/fix_model/make_weights.py (first-layer neurons 0 and 1 carry +s and -s, the hidden
// layers pass them on, the output biases are kept), so the network's probability is the
// logistic one.
//
// Run from the source root, after writing the two files (see SOURCES.md there):
//   ORBILINK_FIX_MODEL_OUT=tests/data/fix_model/logistic.csv build/default/tests/engine_tests
//     --gtest_also_run_disabled_tests --gtest_filter=FixModelTrain.DISABLED_FitWeights
//   python3 tools/fix_model/make_weights.py tests/data/fix_model/logistic.csv
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

constexpr int kIn = 89, kN = kIn + 1;  // inputs and the constant
constexpr double kLambda = 1e-2;
constexpr double kB1MinusB0 = 0.79869336 - -0.79321986;  // the network's output biases

struct Row {
  int y;
  double w;
  double x[kN];
};

bool read_rows(const std::string &path, std::vector<Row> &rows) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return false;
  std::vector<Row> part;
  Row r{};
  while (fscanf(f, "%d", &r.y) == 1) {
    for (int i = 0; i < kIn; i++)
      if (fscanf(f, ",%lf", &r.x[i]) != 1) {
        fclose(f);
        return false;
      }
    r.x[kIn] = 1.0;
    part.push_back(r);
  }
  fclose(f);
  int pos = 0;
  for (const Row &q : part) pos += q.y == 1;
  const int neg = static_cast<int>(part.size()) - pos;
  if (pos == 0 || neg == 0) return false;
  for (Row &q : part) q.w = 1000.0 / (2.0 * (q.y ? pos : neg));
  rows.insert(rows.end(), part.begin(), part.end());
  printf("%s: %d right, %d wrong\n", path.c_str(), pos, neg);
  return true;
}

// Solves the symmetric positive definite system A d = g (Cholesky, in place).
bool solve(std::vector<double> &A, std::vector<double> &g) {
  for (int j = 0; j < kN; j++) {
    double s = A[j * kN + j];
    for (int k = 0; k < j; k++) s -= A[j * kN + k] * A[j * kN + k];
    if (s <= 0.0) return false;
    const double d = sqrt(s);
    A[j * kN + j] = d;
    for (int i = j + 1; i < kN; i++) {
      double t = A[i * kN + j];
      for (int k = 0; k < j; k++) t -= A[i * kN + k] * A[j * kN + k];
      A[i * kN + j] = t / d;
    }
  }
  for (int i = 0; i < kN; i++) {
    double t = g[i];
    for (int k = 0; k < i; k++) t -= A[i * kN + k] * g[k];
    g[i] = t / A[i * kN + i];
  }
  for (int i = kN - 1; i >= 0; i--) {
    double t = g[i];
    for (int k = i + 1; k < kN; k++) t -= A[k * kN + i] * g[k];
    g[i] = t / A[i * kN + i];
  }
  return true;
}

TEST(FixModelTrain, DISABLED_FitWeights) {
  const char *out = getenv("ORBILINK_FIX_MODEL_OUT");
  ASSERT_NE(out, nullptr) << "set ORBILINK_FIX_MODEL_OUT";
  const std::string dir = std::string(ORBILINK_TEST_DATA_DIR) + "/fix_model/";
  std::vector<Row> rows;
  ASSERT_TRUE(read_rows(dir + "sim_candidates.csv", rows));
  ASSERT_TRUE(read_rows(dir + "cssrlib_candidates.csv", rows));
  std::vector<double> w(kN, 0.0);
  for (int it = 0; it < 50; it++) {
    std::vector<double> g(kN), H(kN * kN, 0.0);
    double loss = 0.0, total = 0.0;
    for (int i = 0; i < kN; i++) g[i] = kLambda * w[i], H[i * kN + i] = kLambda;
    for (const Row &r : rows) {
      double s = 0.0;
      for (int i = 0; i < kN; i++) s += w[i] * r.x[i];
      const double p = 1.0 / (1.0 + exp(-fmax(fmin(s, 50.0), -50.0)));
      loss -= r.w * log(fmax(r.y ? p : 1.0 - p, 1e-300));
      total += r.w;
      const double e = r.w * (p - r.y), q = r.w * p * (1.0 - p);
      for (int i = 0; i < kN; i++) {
        g[i] += e * r.x[i];
        const double qi = q * r.x[i];
        for (int j = 0; j <= i; j++) H[i * kN + j] += qi * r.x[j];
      }
    }
    ASSERT_TRUE(solve(H, g));
    double step = 0.0;
    for (int i = 0; i < kN; i++) w[i] -= g[i], step = fmax(step, fabs(g[i]));
    printf("iteration %d loss %.6f step %.3g\n", it, loss / total, step);
    if (step < 1e-10) break;
  }
  int hits[2] = {0, 0}, n[2] = {0, 0};
  for (const Row &r : rows) {
    double s = 0.0;
    for (int i = 0; i < kN; i++) s += w[i] * r.x[i];
    n[r.y]++;
    hits[r.y] += s > 0.0;
  }
  printf("training: right above 0.5 %.3f, wrong above 0.5 %.4f\n", static_cast<double>(hits[1]) / n[1],
         static_cast<double>(hits[0]) / n[0]);
  // The network adds the output biases' difference: the first-layer bias takes it off.
  FILE *f = fopen(out, "w");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < kIn; i++) fprintf(f, "%.17g,", w[i]);
  fprintf(f, "%.17g\n", w[kIn] - kB1MinusB0);
  fclose(f);
}

}  // namespace
