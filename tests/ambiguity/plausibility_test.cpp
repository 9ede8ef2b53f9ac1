// The numbered plausibility tests, one table row per test with a passing and a failing setting
// of the statistics it reads (the values are written out so that each rule's threshold is
// crossed), and the cases the rules name.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "ambiguity/checks/plausibility.h"
#include "orbit/spp/spp.h"

namespace {

// Input for one ARMiscChk call, built so that a table row writes only the statistics its test
// reads. Everything starts at zero, the constructor adds a plain baseline, a row's setup function
// changes a few members, and run() hands the result to the check. The table test expects 1 from
// the passing setup and 0 from the failing one, each on a Fixture of its own, so values left by
// one setting can't reach another.
struct Fixture {
  std::unique_ptr<ArContext> ctx = std::make_unique<ArContext>(), ctx2 = std::make_unique<ArContext>();
  bool with2 = true;
  AlterInfo alt{};
  std::vector<ArCand> c = std::vector<ArCand>(3);
  int k = 0;
  Fixture() {
    memset(ctx.get(), 0, sizeof(ArContext));
    memset(ctx2.get(), 0, sizeof(ArContext));
    memset(c.data(), 0, sizeof(ArCand) * c.size());
    // Baseline that rows override where needed. Setups that don't set these members rely on them:
    // the failing setting of test 17 is empty, so it fails on the baseline alone. Changing a value
    // here can therefore shift rows that never mention it.
    ctx->nsel = 10;
    ctx->armode = 1;
    ctx->ratio = 2.0f;
    ctx->psucc = 0.9f;
    ctx->ardop = 1.0f;
    // Has to match the size of c, since run() passes only the array pointer and no length.
    ctx->ncand = 3;
    InitAlterInfo(&alt);
    // Every slot names candidate 0, the one under test while k is 0. A row takes a slot away from
    // it by calling slot() with index 1.
    for (ArBestEntry &s : alt.slot) s.index = 0;
  }
  // Indexes with the current k, so it must not be called while k lies outside c, as in the refusal
  // case that sets k to 3.
  ArCand &me() { return c[k]; }
  // Replaces the whole entry, so the value and index set by the constructor are both lost.
  void slot(int s, float v, uint8_t idx) { alt.slot[s] = ArBestEntry{v, idx, 1}; }
  // With with2 false the second context is passed as null. In test 35 that turns a passing setting
  // into a failing one, with psucc at 0.5 in both.
  int run(int test) { return ARMiscChk(ctx.get(), with2 ? ctx2.get() : nullptr, &alt, c.data(), k, test); }
};

// Test 6 reads many members at once; only gfmax differs between its two settings.
void test6_setting(Fixture &f, float gfmax) {
  ArCand &x = f.me();
  x.sir = 0.9f, x.nsir = 10, x.fr25 = 0.95f, x.nambc = 10, x.nambb = 10, x.dfloat2b = 1, x.gfrms = 0.5f;
  x.gfmax = gfmax;
  // These three slots go to candidate 1, so the candidate under test holds none of them in either
  // setting.
  f.slot(45, 0.5f, 1);
  f.slot(39, 0.5f, 1);
  f.slot(41, 0.5f, 1);
}

using Setup = std::function<void(Fixture &)>;
// The setups are applied to a fresh Fixture just before the run. The test number must equal the
// row's position plus one, which the table test asserts.
struct Row {
  int test;
  // Only pass may be null. The table test calls fail without checking it, and calling an empty
  // std::function throws.
  Setup pass, fail;  // pass null: the test never passes
};

const std::vector<Row> &rows() {
  // Built once, on the first call, and shared by reference afterwards.
  static const std::vector<Row> r = {
      {1, [](Fixture &f) { f.me().rmscode = 0.5f; },
       [](Fixture &f) {
         // Raising rmscode from 0.5 to 0.7 goes together with handing slots 12 and 38 to candidate
         // 1, because the baseline would leave candidate 0 named in both.
         f.me().rmscode = 0.7f;
         f.slot(12, 0.1f, 1);
         f.slot(38, 0.9f, 1);
       }},
      {2, [](Fixture &f) { f.me().nambc = 12, f.me().rmslisted = 0.01f, f.me().rmsw = 0.01f; },
       [](Fixture &f) { f.me().nambc = 12, f.me().rmslisted = 0.01f, f.me().rmsw = 0.1f; }},
      {3, [](Fixture &f) { f.ctx->psucc = 0.96f; for (ArCand &x : f.c) x.dfloat2b = 0.4f; },
       [](Fixture &f) { f.ctx->psucc = 0.96f; f.c[2].dfloat2b = 0.6f; }},
      {4, [](Fixture &f) { f.me().ion4 = 0.2f; }, [](Fixture &f) { f.me().ion4 = 0.3f; f.slot(16, 0.1f, 1); }},
      {5,
       [](Fixture &f) {
         // Slot 45 names candidate 1 in both settings of test 5, so sir alone decides: 0.9 passes
         // and 0.5 fails.
         f.me().sir = 0.9f, f.me().nsir = 10;
         f.slot(45, 0.5f, 1);
       },
       [](Fixture &f) {
         f.me().sir = 0.5f, f.me().nsir = 10;
         f.slot(45, 0.5f, 1);
       }},
      {6, [](Fixture &f) { test6_setting(f, 0.5f); }, [](Fixture &f) { test6_setting(f, 1.5f); }},
      {7, [](Fixture &f) { f.me().ifsig = 0.01f, f.me().rmslisted = 0.008f; },
       [](Fixture &f) { f.me().ifsig = 0.03f, f.me().rmslisted = 0.008f; }},
      {8, [](Fixture &f) { f.me().ifsig = 0.01f, f.me().fr25 = 1.0f; },
       [](Fixture &f) { f.me().ifsig = 0.03f, f.me().fr25 = 1.0f; }},
      {9, [](Fixture &f) { f.me().ion4 = 0.4f; }, [](Fixture &f) { f.me().ion4 = 0.6f; }},
      {10, [](Fixture &f) { f.me().ifsig = 0.01f, f.me().rmsw = 0.01f, f.me().nambc = 10; },
       [](Fixture &f) { f.me().ifsig = 0.05f, f.me().rmsw = 0.01f, f.me().nambc = 10; }},
      {11,
       [](Fixture &f) {
         f.ctx->armode = 2;
         f.me().candratio = 3, f.me().fr25 = 0.95f, f.me().nambc = 20;
         f.c[1].fr25 = 0.5f, f.c[1].nambc = 20;
         f.slot(39, 0.5f, 1);
       },
       [](Fixture &f) {
         f.ctx->armode = 2;
         f.me().candratio = 2, f.me().fr25 = 0.95f, f.me().nambc = 20;
       }},
      {12,
       [](Fixture &f) {
         f.ctx->armode = 2, f.ctx->ratio = 4;
         f.me().candratio = 3, f.me().fr25b = 0.95f;
       },
       [](Fixture &f) {
         // armode stays at the baseline 1 here. It is the only difference from the passing
         // setting, which uses 2.
         f.ctx->ratio = 4;
         f.me().candratio = 3, f.me().fr25b = 0.95f;
       }},
      {13, [](Fixture &f) { f.ctx->ratio = 4, f.me().fr25b = 0.95f; },
       [](Fixture &f) { f.ctx->ratio = 4, f.me().fr25b = 0.5f, f.me().nambb = 5; }},
      {14, [](Fixture &f) { f.me().normpa = 2; }, [](Fixture &f) { f.me().normpa = 3, f.slot(6, 0.1f, 1); }},
      {15, [](Fixture &f) { f.me().cmpa = 1, f.ctx->ardop = 4, f.me().rmscode = 2; },
       [](Fixture &f) { f.ctx->ardop = 4, f.me().rmscode = 2; }},
      {16, [](Fixture &f) { f.me().cmpa = 1, f.me().ifsig = 0.02f, f.me().dfloat2b = 2; },
       [](Fixture &f) { f.me().ifsig = 0.02f, f.me().dfloat2b = 2; }},
      {17, [](Fixture &f) { f.me().cmpa = 1, f.me().cmpb = 1; }, [](Fixture &) {}},
      {18, [](Fixture &f) { f.me().msavgnw = 11, f.me().dfloat2b = 4; },
       [](Fixture &f) { f.me().msavgnw = 11, f.me().dfloat2b = 6; }},
      {19, [](Fixture &f) { f.me().dfloat2b = 0.4f, f.me().msavgnw = 5; },
       [](Fixture &f) { f.me().dfloat2b = 1, f.me().rmscode = 0.2f, f.me().msavgnw = 1; }},
      {20, [](Fixture &f) { f.me().ion95 = 0.2f, f.me().dfloat2b = 2; },
       [](Fixture &f) { f.me().ion95 = 0.6f, f.me().dfloat2b = 2, f.me().fr03 = 0.5f; }},
      {21, nullptr, [](Fixture &) {}},
      {22, [](Fixture &f) { f.me().nstrong = 10, f.me().nstrongbad = 2; }, [](Fixture &) {}},
      {23, [](Fixture &f) { f.me().fr25b = 1, f.me().nambb = 16; }, [](Fixture &) {}},
      {24, [](Fixture &f) { f.me().nambc = 11, f.me().sumres = 0.01f, f.me().ion4 = 0.1f, f.me().fr25 = 0.95f, f.me().fr25b = 0.96f; },
       [](Fixture &f) { f.me().dbxa = 0.1f, f.me().dfloat2b = 10; }},
      {25, [](Fixture &f) { f.me().fr25b = 0.95f, f.me().ion4 = 0.3f, f.me().rmscode = 2, f.me().msavgnw = 2; },
       [](Fixture &f) {
         ArCand &x = f.me();
         x.fr25 = 0.8f, x.fr25b = 0.5f, x.ion4 = 0.3f, x.rmscode = 2, x.msavgnw = 2;
       }},
      {26, nullptr, [](Fixture &) {}},
      {27, [](Fixture &f) { f.me().sumres = 0.05f; },
       [](Fixture &f) {
         // Besides the larger sumres, slots 26, 12 and 18 move to candidate 1, so candidate 0 is
         // not named in them.
         f.me().sumres = 0.2f;
         f.slot(26, 0.05f, 1);
         f.slot(12, 0.1f, 1);
         f.slot(18, 0.1f, 1);
       }},
      {28, [](Fixture &f) { f.me().ion4 = 0.2f, f.me().dfloat2a = 1; },
       [](Fixture &f) { f.me().ion4 = 0.35f, f.me().dfloat2a = 1; }},
      {29, [](Fixture &f) { f.me().candratio = 3, f.me().dfloat2a = 0.3f; },
       [](Fixture &f) { f.me().candratio = 3, f.me().dfloat2a = 0.5f; }},
      {30, [](Fixture &f) { f.me().ifsig = 0.005f, f.me().msavgnw = 3, f.me().dfloat2b = 2, f.me().rmscode = 1; },
       [](Fixture &f) {
         ArCand &x = f.me();
         x.ifsig = 0.02f, x.fr25 = 0.5f, x.msavgnw = 3, x.dfloat2b = 2, x.rmscode = 1;
       }},
      {31, [](Fixture &f) { f.me().fr25 = 1, f.me().dfloat2a = 0.1f, f.me().dfloat2b = 0.3f, f.me().fracms = 0.03f; },
       [](Fixture &f) {
         ArCand &x = f.me();
         // Only fr25 differs from the passing setting, 0.5 against 1.
         x.fr25 = 0.5f, x.dfloat2a = 0.1f, x.dfloat2b = 0.3f, x.fracms = 0.03f;
       }},
      {32, [](Fixture &f) { f.me().normpa = 1, f.me().msavgnw = 1, f.me().dfloat2b = 0.5f; },
       [](Fixture &f) { f.me().normpa = 1, f.me().dfloat2b = 0.5f; }},
      {33, [](Fixture &f) { f.me().nstrong = 20; },
       [](Fixture &f) { for (ArCand &x : f.c) x.msavgnw = 2, x.dfloat2b = 2; }},
      {34, [](Fixture &f) { f.me().nstrong = 20, f.me().msavgnw = 1, f.me().dfloat2b = 2; },
       [](Fixture &f) { f.ctx->nsel = 5, f.me().msavgnw = 1, f.me().dfloat2b = 2; }},
      {35, [](Fixture &f) { f.ctx->psucc = 0.5f, f.ctx2->psucc = 0.5f, f.me().fr10 = 1, f.me().fr25 = 1; },
       [](Fixture &f) { f.ctx->psucc = 0.5f, f.with2 = false, f.me().fr10 = 1, f.me().fr25 = 1; }},
      {36, [](Fixture &f) { f.me().fr25 = 1, f.me().ifsig = 0.02f, f.me().subsetchk = 0.05f; },
       [](Fixture &f) { f.me().fr25 = 1, f.me().ifsig = 0.02f, f.me().subsetchk = 0.1f; }},
      {37, [](Fixture &f) { f.me().nstrong = 20, f.me().fr25 = 0.9f, f.me().msavgnw = 1, f.me().rmscode = 1; },
       [](Fixture &f) {
         // nstrong stays at zero, against 20 in the passing setting, and slots 6 and 14 are taken
         // from the candidate as well.
         f.me().fr25 = 0.9f, f.me().fr25b = 0.5f, f.me().msavgnw = 1, f.me().rmscode = 1;
         f.slot(6, 0.0f, 1);
         f.slot(14, 0.0f, 1);
       }},
      {38, [](Fixture &f) { f.me().ifsig = 0.001f, f.me().dbxa = 1; },
       [](Fixture &f) { f.me().ifsig = 0.02f, f.me().dbxa = 0.05f; }},
      {39, [](Fixture &f) { f.ctx->psucc = 1, f.me().dfloat = 1, f.me().msavgn = 1; },
       [](Fixture &f) { f.me().dfloat = 1, f.me().msavgn = 1; }},
      {40, [](Fixture &f) { f.me().candratio = 2, f.me().ion4 = 0.1f; },
       [](Fixture &f) { f.me().candratio = 0.5f, f.me().ion4 = 0.1f; }},
      {41, [](Fixture &f) { f.me().ion4 = 0.1f, f.me().ionmed = 0.1f; },
       [](Fixture &f) { f.me().ion4 = 0.1f, f.me().ionmed = 0.3f; }},
      {42, [](Fixture &f) { f.me().ion95 = 0.2f; }, [](Fixture &f) { f.me().ion95 = 0.5f; }},
      {43, [](Fixture &f) { f.ctx->ratio = 4, f.ctx->psucc = 0.95f; },
       [](Fixture &f) { f.c[1].msavgnw = 5, f.c[2].msavgnw = 10; }},
      {44, [](Fixture &f) { f.ctx->psucc = 0.6f; }, [](Fixture &f) { f.ctx->psucc = 0.5f; }},
      {45, [](Fixture &f) { f.me().candratio = 3.3f, f.me().dfloat2b = 5; },
       [](Fixture &f) { f.me().candratio = 1.9f, f.me().msavgnw = 0.8f; }},
  };
  return r;
}

TEST(ARMiscChk, EveryTestPassesAndFailsOnItsOwnThreshold) {
  ASSERT_EQ(rows().size(), 45u);
  for (size_t i = 0; i < rows().size(); i++) {
    const Row &r = rows()[i];
    // Stops at the first row out of place, so an inserted or swapped row can't be run under a
    // wrong number.
    ASSERT_EQ(r.test, static_cast<int>(i) + 1);
    SCOPED_TRACE(testing::Message() << "test " << r.test);
    // Tests 21 and 26 have no passing setting and go straight to the failing one.
    if (r.pass) {
      Fixture f;
      r.pass(f);
      EXPECT_EQ(f.run(r.test), 1) << "passing setting";
    }
    // A second Fixture, because members set by the passing setup would otherwise still be there.
    Fixture f;
    r.fail(f);
    EXPECT_EQ(f.run(r.test), 0) << "failing setting";
  }
}

TEST(ARMiscChk, NamedCases) {
  // Test 2 with d = 40 uses the 30-degree-of-freedom quantile.
  for (double margin : {-0.1, 0.1}) {
    Fixture f;
    f.me().nambc = 50;
    f.me().rmslisted = 0.01f;
    // Makes (rmsw / rmslisted) squared equal the quantile plus margin, so the two runs fall 0.1
    // below and 0.1 above it. Index 29 is the entry for 30 degrees of freedom.
    f.me().rmsw = static_cast<float>(0.01 * sqrt(chisqr005[29] + margin));
    EXPECT_EQ(f.run(2), margin < 0 ? 1 : 0);
  }
  // Test 45 at nsel 12: candratio 1.5 <= 1.6; msavgnw 0.5 < 0.9 and dfloat2b 0.3 < 0.8 pass,
  // dfloat2b 0.8 fails.
  for (float d : {0.3f, 0.8f}) {
    Fixture f;
    f.ctx->nsel = 12;
    f.me().candratio = 1.5f;
    f.me().msavgnw = 0.5f;
    f.me().dfloat2b = d;
    EXPECT_EQ(f.run(45), d < 0.5f ? 1 : 0);
  }
  // Test 22 without a strong observation fails; test 23 passes on the pass flag alone.
  {
    Fixture f;
    EXPECT_EQ(f.run(22), 0);
    // nstrong, fr25b and nambb are still zero, so the flag is the only thing that changed before
    // test 23 runs.
    f.ctx->passflag = 1;
    EXPECT_EQ(f.run(23), 1);
  }
  // Numbers without a test.
  for (int t : {0, 21, 26, 46, -3}) {
    Fixture f;
    // A high psucc, so that a 0 comes from the number and not from a weak solution.
    f.ctx->psucc = 1.0f;
    EXPECT_EQ(f.run(t), 0) << t;
  }
  // A candidate outside the array or a table naming one is refused.
  Fixture f;
  // One past the last of the three candidates. The baseline psucc of 0.9 is above the 0.6 that
  // passes test 44 in the table, so the index causes the refusal.
  f.k = 3;
  EXPECT_EQ(f.run(44), 0);
  f.k = 0;
  f.ctx->psucc = 0.6f;
  // With k back at 0 and psucc at test 44's passing value, the only obstacle left is slot 7 naming
  // candidate 9 of three.
  f.slot(7, 0.0f, 9);
  EXPECT_EQ(f.run(44), 0);
}

TEST(ARMiscChk, TheEngineRunsOnlyTestsWithoutTheUnfilledMembers) {
  // cmpa, cmpb and passflag stay zero in the engine; its validators run these tests only.
  const int want[8] = {1, 2, 35, 39, 41, 42, 44, 45};
  // Pins the order as well as the members of the first eight entries. The loop after it covers the
  // whole array, so a ninth entry from the excluded numbers would still be caught.
  for (int i = 0; i < 8; i++) EXPECT_EQ(orbilink::kArMiscEngineTests[i], want[i]);
  for (int t : orbilink::kArMiscEngineTests) EXPECT_TRUE(t != 15 && t != 16 && t != 17 && t != 23 && t != 30 && t != 31);
}

}  // namespace
