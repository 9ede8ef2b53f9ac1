// The fix-probability network and the wide-lane chain on the wide-lane candidates of the
// 5.4 km dual-frequency set, labelled by the Melbourne-Wuebbena means of their arcs (checked
// against the integers held at the surveyed point while the rover stands on it). The last two
// minutes are held out of the network's training.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "tests/ambiguity/fix_model_real.h"

namespace {

using fix_model_real::Attempt;
using fix_model_real::Cand;
using fix_model_real::Capture;

// The last two minutes of the 360 s set are held out of the training.
constexpr double kHeldOutFrom = 240.0;

const Capture &capture() {
  static const Capture cap = fix_model_real::replay_5km();
  return cap;
}

// The logistic score of the previous (simulation-only) weights: 89 weights and the bias, and the
// output biases' difference as the network adds it.
double previous_probability(const std::vector<double> &in) {
  static std::vector<double> w = [] {
    std::vector<double> v;
    FILE *f = fopen((std::string(ORBILINK_TEST_DATA_DIR) + "/fix_model/sim_only_logistic.csv").c_str(), "r");
    double x;
    while (f && fscanf(f, "%lf,", &x) == 1) v.push_back(x);
    if (f) fclose(f);
    return v;
  }();
  if (w.size() != 90) return -1.0;
  double s = w[89] + (0.79869336 - -0.79321986);
  for (int i = 0; i < 89; i++) s += w[i] * in[i];
  return 1.0 / (1.0 + exp(-s));
}

struct Rates {
  int right = 0, wrong = 0, right_hi = 0, wrong_hi = 0;
  double acc() const { return right ? static_cast<double>(right_hi) / right : -1.0; }
  double fa() const { return wrong ? static_cast<double>(wrong_hi) / wrong : -1.0; }
  void add(int label, double p) {
    (label ? right : wrong)++;
    if (p > 0.5) (label ? right_hi : wrong_hi)++;
  }
};

TEST(FixModelReal, HeldOutCandidates) {
  const Capture &cap = capture();
  Rates now, before, engine;
  for (const Attempt &a : cap.attempts) {
    if (a.t < kHeldOutFrom) continue;
    for (const Cand &c : a.cands) {
      const int l = fix_model_real::label(cap, a, c);
      if (l < 0) continue;
      double out[2];
      ASSERT_EQ(RunARBP(c.in.data(), 89, out, 2), 1);
      now.add(l, out[1]);
      before.add(l, previous_probability(c.in));
      engine.add(l, c.rec.prob);
    }
  }
  printf("5.4 km held-out candidates (t >= %.0f s): right %d, wrong %d\n", kHeldOutFrom, now.right, now.wrong);
  printf("  network: right above 0.5 %.3f, wrong above 0.5 %.4f\n", now.acc(), now.fa());
  printf("  previous weights: right above 0.5 %.3f, wrong above 0.5 %.4f\n", before.acc(), before.fa());
  printf("  as the chain delivers it (0 when unscreened): right above 0.5 %.3f, wrong above 0.5 %.4f\n",
         engine.acc(), engine.fa());
  ASSERT_GT(now.right, 0);
  ASSERT_GT(now.wrong, 0);
  // The goal is 90 % of right candidates above 0.5 and at most 1 % of wrong ones; measured with
  // the second context's inputs in the training 100 % (91) and 0 % (819): bounded at the goal.
  // The previous weights (simulation only) passed 23 % of the wrong ones.
  EXPECT_GE(now.acc(), 0.90);
  EXPECT_LE(now.fa(), 0.01);
  EXPECT_LT(now.fa(), 0.1 * before.fa());
}

// The labels against an independent truth: in the first static segment (rover on the surveyed
// point) a candidate is right exactly when it equals the integers held at that point.
TEST(FixModelReal, ArcLabelsAgreeWithTheSurveyedPoint) {
  const Capture &cap = capture();
  int agree = 0, disagree = 0, right = 0;
  for (const Attempt &a : cap.attempts) {
    if (a.t >= 35.0 || a.truth.empty() || a.truthfrac > 0.25) continue;
    for (const Cand &c : a.cands) {
      const int l = fix_model_real::label(cap, a, c);
      if (l < 0) continue;
      const int held = c.ints == a.truth;
      (l == held ? agree : disagree)++;
      right += l;
    }
  }
  printf("first static segment: arc labels agreeing with the surveyed point %d, disagreeing %d (%d right)\n", agree,
         disagree, right);
  // Measured 20 (the wide-lane passes fix at their first tries here, so few candidates are met).
  EXPECT_GE(agree, 15);
  EXPECT_GT(right, 0);
  EXPECT_EQ(disagree, 0);
}

// Accept and false-accept rates of the chain on both parts of the run: no accepted candidate may
// be wrong, and the chain accepts most attempts (measured 93.0 % before 240 s and 80.5 % after).
// Accepted candidates whose arcs are too short or too far from an integer stay unlabelled; an
// empty part fails.
TEST(FixModelReal, ChainAcceptsNoWrongCandidate) {
  const Capture &cap = capture();
  for (int part = 0; part < 2; part++) {
    int attempts = 0, accepted = 0, wrong = 0, unlabelled = 0, companion = 0, screened = 0;
    for (const Attempt &a : cap.attempts) {
      if ((a.t >= kHeldOutFrom) != (part == 1)) continue;
      attempts++;
      companion += a.has_comp;
      bool any = false;
      for (const Cand &c : a.cands) any = any || c.rec.rough;
      screened += any;
      if (a.result != 1) continue;
      accepted++;
      const int l = a.isel >= 0 && a.isel < static_cast<int>(a.cands.size())
                        ? fix_model_real::label(cap, a, a.cands[a.isel])
                        : -1;
      wrong += l == 0;
      unlabelled += l < 0;
    }
    printf("%s: %d wide-lane attempts (%d with the second context, %d with a screened candidate), %d accepted",
           part ? "held out" : "training part", attempts, companion, screened, accepted);
    if (accepted > 0)
      printf(" (%.1f %%), %d of them wrong (%.1f %%), %d unlabelled\n", 100.0 * accepted / attempts, wrong,
             100.0 * wrong / accepted, unlabelled);
    else
      printf(": no false-accept rate can be formed\n");
    ASSERT_GT(attempts, 0);
    ASSERT_GT(accepted - unlabelled, 0) << "no labelled accepted candidate: no false-accept rate";
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(static_cast<double>(accepted) / attempts, 0.6);
  }
}

// Writes the labelled candidates before the held-out minutes as CSV: label, then the 89 inputs.
TEST(FixModelReal, DISABLED_WriteLabelledCandidates) {
  const char *path = getenv("ORBILINK_FIX_MODEL_CSV");
  ASSERT_NE(path, nullptr) << "set ORBILINK_FIX_MODEL_CSV";
  FILE *f = fopen(path, "w");
  ASSERT_NE(f, nullptr);
  const Capture &cap = capture();
  for (const Attempt &a : cap.attempts) {
    if (a.t >= kHeldOutFrom) continue;
    for (const Cand &c : a.cands) {
      const int l = fix_model_real::label(cap, a, c);
      if (l < 0) continue;
      fprintf(f, "%d", l);
      for (double v : c.in) fprintf(f, ",%.8g", v);
      fprintf(f, "\n");
    }
  }
  fclose(f);
}

}  // namespace
