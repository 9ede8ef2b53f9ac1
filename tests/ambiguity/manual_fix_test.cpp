// The hand-tuned acceptance rules, the integrity test with the model probability and the robust
// error check on constructed candidate sets: each rule reached alone and gone with its switch.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "ambiguity/validation/fix_model.h"
#include "tests/ambiguity/wl_cands.h"

namespace {

using wl_cands::Cands;
using wl_cands::Switches;

TEST(ManualFix, EachRuleReachedAloneAndGoneWithItsSwitch) {
  for (int rule = 1; rule <= 10; rule++) {
    SCOPED_TRACE(rule);
    Switches sw;
    sw.only_rule(rule);
    Cands s;
    if (rule == 8) {
      s.ctx.probmax = 0.9f;
      memcpy(s.ctx.probmaxpos, s.c[0].fixpos2, sizeof s.ctx.probmaxpos);
    }
    ASSERT_EQ(s.run(), 1);
    EXPECT_EQ(s.isel, 0);
    EXPECT_EQ(s.ctx.fixcode, rule);
    EXPECT_EQ(s.c[0].manualok, 1);
    sw.set(30 + rule, 0);
    s.isel = -1;
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.ctx.fixcode, 0);
    EXPECT_EQ(s.isel, -1);
    EXPECT_EQ(s.c[0].manualok, 0);
  }
}

TEST(ManualFix, RuleConditionsThatHandOver) {
  Switches sw;
  {
    sw.only_rule(1);
    Cands s;
    s.c[0].fr10b = 0.99f;  // not above 0.999
    EXPECT_EQ(s.run(), 0);
  }
  {
    sw.only_rule(3);
    Cands s;
    s.ctx.ratio = 1.7f;  // rule 3 wants a search ratio above 1.75
    EXPECT_EQ(s.run(), 0);
  }
  {
    sw.only_rule(6);
    Cands s(8);  // seven others: rule 6 wants more than seven flatter candidates
    EXPECT_EQ(s.run(), 0);
  }
  {
    sw.only_rule(9);
    Cands s;
    s.c[1].dfloat2b = 0.5f;  // second-smallest dfloat2b within 0.5 of the smallest
    EXPECT_EQ(s.run(), 0);
  }
  {
    // Rules 7 and 8 belong to candidate 0 chosen by the model.
    sw.only_rule(7);
    Cands s;
    s.ctx.iselmodel = 1;
    EXPECT_EQ(s.run(), 0);
  }
}

TEST(ManualFix, TwoAcceptedCandidatesRefuseAndKeepIsel) {
  Switches sw;
  Cands s(3);
  s.c[1] = s.c[0];
  s.c[1].fixpos2[0] += 0.01;
  s.isel = 2;
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.isel, 2);
  EXPECT_GT(s.ctx.fixcode, 0) << "the accepting rule's code stays";
  EXPECT_EQ(s.c[0].manualok, 1);
  EXPECT_EQ(s.c[1].manualok, 1);
}

// Every candidate accepted: refused, isel moved to the strongest candidate (by more than 0.1 in
// candratio, from candidate 0 on) when all the others sit at candidate 0's dfloat2a or it is
// above 2.
TEST(ManualFix, EveryCandidateAcceptedRefusesAndPointsAtTheStrongest) {
  const struct Case {
    const char *what;
    float ratio0, ratio1, dfloat2a1;
    int isel;
  } cases[] = {
      {"alike", 20.0f, 20.0f, 0.05f, 0},
      {"the second clearly stronger", 20.0f, 25.0f, 0.05f, 1},
      {"the second within 0.1", 20.0f, 20.05f, 0.3f, 0},
      {"weak and apart", 1.9f, 1.95f, 0.3f, 7},
      {"the second stronger, weak and apart", 1.8f, 1.95f, 0.3f, 7},
      {"the second stronger, weak, alike", 1.8f, 1.95f, 0.05f, 1},
  };
  for (const Case &t : cases) {
    Switches sw;
    Cands s(2);
    s.c[1] = s.c[0];
    s.c[0].candratio = t.ratio0;
    s.c[1].candratio = t.ratio1;
    s.c[1].dfloat2a = t.dfloat2a1;
    s.isel = 7;
    EXPECT_EQ(s.run(), 0) << t.what;
    ASSERT_EQ(s.c[0].manualok + s.c[1].manualok, 2) << t.what;
    EXPECT_EQ(s.isel, t.isel) << t.what;
  }
}

TEST(ManualFix, LoneWeakCandidateOfRuleTenIsRefusedWithIselZero) {
  Switches sw;
  sw.only_rule(10);
  Cands s(3);
  s.c[2] = s.c[0];  // the strong candidate moves to index 2, a weak one takes index 0
  s.c[0] = s.c[1];
  s.c[2].prob = 0.1f;
  s.ctx.iselmodel = 1;
  ASSERT_EQ(s.run(), 0);
  EXPECT_EQ(s.c[2].manualok, 1);
  EXPECT_EQ(s.isel, 0);
  EXPECT_EQ(s.ctx.fixcode, 10) << "the code of the rule that accepted it stays";
  // With probability 0.2 it is taken.
  s.c[2].prob = 0.2f;
  EXPECT_EQ(s.run(), 1);
  EXPECT_EQ(s.isel, 2);
  EXPECT_EQ(s.ctx.fixcode, 10);
  // Another rule's acceptance keeps the weak candidate.
  sw.only_rule(4);
  s.ctx.iselmodel = 2;
  s.c[2].prob = 0.1f;
  EXPECT_EQ(s.run(), 1);
  EXPECT_EQ(s.ctx.fixcode, 4);
}

// ---- integrity test and robust error check ----------------------------------------------

TEST(IntegrityTest, FirstUpdateGivesCodeOneAndOnlyTheDirectAcceptance) {
  Switches sw;
  Cands s(2);
  s.c[1].rough = 1;
  s.c[1].prob = 0.2f;
  ARModelRec rec[2];
  ARModelRec *ptr[2] = {&rec[0], &rec[1]};
  for (ARModelRec &r : rec) InitARModelRec(&r);
  InitAlterInfo(&s.alt);
  GetAlterinfo(&s.ctx, s.c.data(), &s.alt, 1);
  // Weak enough for no direct acceptance: a search ratio of 2.
  s.ctx.ratio = 2.0f;
  s.ctx.mrgcnt = 0;
  int32_t isel = -1;
  EXPECT_EQ(ARIntegrityTest(&s.ctx, &s.comp, nullptr, s.c.data(), ptr, &s.alt, &isel), 0);
  EXPECT_EQ(isel, 0);
  EXPECT_EQ(s.c[0].integ, 1);
  EXPECT_EQ(s.ctx.mrgcnt, 1);
  // The running mean: weights 0.99 and 0.2, positions 1000 and 1001 on x.
  EXPECT_NEAR(s.ctx.mrg[0], (0.99 * 1000 + 0.2 * 1001) / 1.19, 1e-4);
  EXPECT_NEAR(s.ctx.mrg[3], 1.19, 1e-6);
  // The same epoch again: 0.168 m from the mean within the 0.198 m margin, consistent.
  ARIntegrityTest(&s.ctx, &s.comp, nullptr, s.c.data(), ptr, &s.alt, &isel);
  EXPECT_EQ(s.c[0].integ, 2);
  EXPECT_EQ(s.ctx.mrgcnt, 2);
  // Candidate 1 moved 1 m further: the mean moves 0.224 m from candidate 0, past the margin.
  s.c[1].fixpos2[0] += 1.0;
  EXPECT_EQ(ARIntegrityTest(&s.ctx, &s.comp, nullptr, s.c.data(), ptr, &s.alt, &isel), 0);
  EXPECT_EQ(s.c[0].integ, 0);
}

TEST(IntegrityTest, ZeroProbabilityIsCodeZeroAndRefused) {
  Switches sw;
  Cands s(1);
  s.c[0].prob = 0.0f;
  ARModelRec rec;
  InitARModelRec(&rec);
  ARModelRec *ptr[1] = {&rec};
  InitAlterInfo(&s.alt);
  GetAlterinfo(&s.ctx, s.c.data(), &s.alt, 1);
  int32_t isel = -1;
  EXPECT_EQ(ARIntegrityTest(&s.ctx, &s.comp, nullptr, s.c.data(), ptr, &s.alt, &isel), 0);
  EXPECT_EQ(isel, 0);
  EXPECT_EQ(s.c[0].integ, 0);
  EXPECT_EQ(s.ctx.mrgcnt, 0);
}

TEST(IntegrityTest, SelectionPrefersCandidateZeroUnlessClearlyLess) {
  Switches sw;
  struct Case {
    float p0, p1;
    int isel;
  };
  const Case cases[] = {{0.5f, 0.51f, 0}, {0.5f, 0.52f, 1}, {0.9f, 0.2f, 0}, {0.0f, 0.3f, 1}};
  for (const Case &k : cases) {
    Cands s(2);
    s.c[0].prob = k.p0;
    s.c[1].prob = k.p1;
    ARModelRec rec[2];
    ARModelRec *ptr[2] = {&rec[0], &rec[1]};
    int32_t isel = -1;
    ARIntegrityTest(&s.ctx, &s.comp, nullptr, s.c.data(), ptr, &s.alt, &isel);
    EXPECT_EQ(isel, k.isel) << k.p0 << " " << k.p1;
  }
}

TEST(RobustErrorFix, KeepsAProbableFixOnceTheChecksPass) {
  Switches sw;
  Cands s(2);
  InitAlterInfo(&s.alt);
  GetAlterinfo(&s.ctx, s.c.data(), &s.alt, 1);
  // Poor on the wide-lane counts, no prediction: only step 7 decides.
  for (int k = 0; k < 18; k++) s.c[0].dpred2[k] = 1000.0f;
  s.ctx.psucc = 0.95f;
  s.c[0].msavgnw = 6.0f;
  s.c[0].codebadfr = 0.6f;
  s.c[0].prob = 0.5f;
  InitAlterInfo(&s.alt);
  GetAlterinfo(&s.ctx, s.c.data(), &s.alt, 1);
  EXPECT_EQ(FinRobustErrorFix(&s.ctx, &s.comp, &s.alt, s.c.data(), 0), 1);
  s.c[0].prob = 0.49f;
  EXPECT_EQ(FinRobustErrorFix(&s.ctx, &s.comp, &s.alt, s.c.data(), 0), 0);
  // A valid prediction keeps it whatever its probability.
  for (int k = 0; k < 18; k++) s.c[0].dpred2[k] = 0.0f;
  EXPECT_EQ(FinRobustErrorFix(&s.ctx, &s.comp, &s.alt, s.c.data(), 0), 1);
}

TEST(RobustErrorFix, SeveralStrongCandidatesAtAWeakSuccessRate) {
  Switches sw;
  Cands s(3);
  for (ArCand &k : s.c)
    for (int i = 0; i < 18; i++) k.dpred2[i] = 1000.0f;
  s.ctx.psucc = 0.4f;
  s.c[0].prob = 0.9f;
  s.c[1].fr10 = 0.85f;
  InitAlterInfo(&s.alt);
  GetAlterinfo(&s.ctx, s.c.data(), &s.alt, 1);
  EXPECT_EQ(FinRobustErrorFix(&s.ctx, &s.comp, &s.alt, s.c.data(), 0), 0);
  s.c[1].fr10 = 0.5f;
  EXPECT_EQ(FinRobustErrorFix(&s.ctx, &s.comp, &s.alt, s.c.data(), 0), 1);
}

}  // namespace
