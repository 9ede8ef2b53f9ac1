// The fix probability on simulated candidate sets (GPS geometry from real broadcast
// ephemerides, known integers): the candidate checks fill the records of the true integers and of
// candidates moved by one or two cycles, and the model judges them. The same sets, labelled,
// are the training data of the network (DISABLED_WriteLabelledCandidates writes them; see
// tests/data/fix_model/SOURCES.md); the sets of seeds 31..40 are held out of the training.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "ambiguity/validation/fix_model.h"
#include "tests/ambiguity/cand_eval.h"

namespace {

struct Labelled {
  std::vector<double> in;  // the 89 network inputs
  int right;               // 1 for the true integers
  unsigned seed;
};

// Candidates of the simulated sets of seeds [first, last], over noise, satellite and
// frequency variants.
std::vector<Labelled> labelled_sets(unsigned first, unsigned last) {
  std::vector<Labelled> out;
  for (unsigned seed = first; seed <= last; seed++)
    for (double noise : {0.002, 0.003, 0.005})
      for (int nsat : {8, 11})
        for (int nfreq : {2, 3}) {
          sim_dd::Options o = cand_eval::thirty();
          o.seed = seed;
          o.phase_noise = noise;
          o.maxsat = nsat;
          o.nfreq = nfreq;
          cand_eval::Attempt a(10, o);
          if (!a.ok) continue;
          a.evaluate();
          std::vector<ArCand> c = a.records();
          ArContext ctx = a.s.all;
          ctx.armode = 2;
          ctx.ncand = static_cast<int16_t>(c.size());
          ctx.ardop = 1.5f;
          ctx.psucc = 0.99f;
          ArContext comp{};
          comp.psucc = 0.99f;
          AlterInfo alt;
          InitAlterInfo(&alt);
          GetAlterinfo(&ctx, c.data(), &alt, 1);
          std::vector<ARModelRec> rec(c.size());
          std::vector<ARModelRec *> ptr;
          for (ARModelRec &r : rec) {
            InitARModelRec(&r);
            ptr.push_back(&r);
          }
          GetModel(&ctx, &comp, nullptr, &alt, c.data(), ptr.data());
          for (size_t i = 0; i < c.size(); i++) {
            Labelled l{std::vector<double>(89), i == 0 ? 1 : 0, seed};
            Convert2ARData(l.in.data(), &ctx, &comp, ptr[i]);
            out.push_back(l);
          }
        }
  return out;
}

TEST(FixModelSim, HeldOutCandidates) {
  const std::vector<Labelled> held = labelled_sets(31, 40);
  int right = 0, wrong = 0, right_hi = 0, wrong_hi = 0;
  for (const Labelled &l : held) {
    double out[2];
    ASSERT_EQ(RunARBP(l.in.data(), 89, out, 2), 1);
    const bool hi = out[1] > 0.5;
    (l.right ? right : wrong)++;
    if (hi) (l.right ? right_hi : wrong_hi)++;
  }
  ASSERT_GT(right, 0);
  ASSERT_GT(wrong, 0);
  const double acc = static_cast<double>(right_hi) / right, fa = static_cast<double>(wrong_hi) / wrong;
  printf("held-out simulated candidates: right %d, above 0.5 %.3f; wrong %d, above 0.5 %.4f\n", right, acc, wrong,
         fa);
  EXPECT_GE(acc, 0.90);
  EXPECT_LE(fa, 0.01);
}

// Writes the labelled training sets (seeds 1..30) as CSV: label, then the 89 inputs.
TEST(FixModelSim, DISABLED_WriteLabelledCandidates) {
  const char *path = getenv("ORBILINK_FIX_MODEL_CSV");
  ASSERT_NE(path, nullptr) << "set ORBILINK_FIX_MODEL_CSV";
  FILE *f = fopen(path, "w");
  ASSERT_NE(f, nullptr);
  for (const Labelled &l : labelled_sets(1, 30)) {
    fprintf(f, "%d", l.right);
    for (double v : l.in) fprintf(f, ",%.8g", v);
    fprintf(f, "\n");
  }
  fclose(f);
}

}  // namespace
