// The wide-lane acceptance chain: the rescue of a lone unscreened candidate, the model
// probability it writes, the codes the chain reaches, the refusal switch, the running maxima and
// the attempt's work memory (no general-table allocation, a clean refusal without memory).
#include <gtest/gtest.h>
#include <string.h>

#include "ambiguity/validation/fix_model.h"
#include "base/records/dd_filter.h"
#include "tests/ambiguity/hist_seq.h"
#include "tests/ambiguity/wl_cands.h"
#include "tests/general_alloc_counter.h"

namespace {

using wl_cands::Cands;
using wl_cands::Switches;

struct Chain : Cands {
  ftropt fo{};
  ddobs dd{};
  ArFixStatBlock stat{};
  explicit Chain(int n) : Cands(n) {
    ar.ftropt = &fo;
    ctx.filterid = 1;
    dd.time.time = dd.timeb.time = 1000;
  }
  int run_chain() {
    InitAlterInfo(&alt);
    GetAlterinfo(&ctx, c.data(), &alt, 1);
    return vktarnw_adv_bp(&ctx, &comp, &fixopt_default, &alt, c.data(), nullptr, &dd, &ar, nullptr, nullptr,
                          nullptr, 0, 1, &isel, &stat);
  }
};

// Fails the screen's first test: no wide-lane share above 0.5.
void unscreenable(ArCand &k) { k.fr25 = k.fr25b = k.fr25ng = k.fr25bng = 0.4f; }

TEST(ModelChain, LoneUnscreenedCandidateIsEvaluatedAboveTenthRatio) {
  Switches sw;
  Chain s(1);
  unscreenable(s.c[0]);
  s.c[0].candratio = 0.2f;
  s.c[0].prob = -1.0f;
  s.run_chain();
  EXPECT_EQ(s.c[0].rough, 1);
  EXPECT_GT(s.c[0].prob, 0.0f);
  s.c[0].candratio = 0.09f;
  s.c[0].prob = -1.0f;
  s.run_chain();
  EXPECT_EQ(s.c[0].rough, 0);
  EXPECT_EQ(s.c[0].prob, 0.0f);
}

TEST(ModelChain, SeveralUnscreenedNeedAClearRatioOrFullAgreement) {
  Switches sw;
  Chain s(3);
  for (ArCand &k : s.c) {
    unscreenable(k);
    k.pairok = 0.5f;
  }
  s.c[0].pairok = 0.9f;  // no agreement
  s.c[1].candratio = 1.5f;
  s.c[0].candratio = 1.0f;
  s.run_chain();
  for (const ArCand &k : s.c) EXPECT_EQ(k.rough, 0);
  s.c[1].candratio = 2.5f;  // a clear ratio: candidate 1 is evaluated
  s.run_chain();
  EXPECT_EQ(s.c[1].rough, 1);
  EXPECT_GT(s.c[1].prob, 0.0f);
  EXPECT_EQ(s.c[0].rough, 0);
  EXPECT_EQ(s.c[2].rough, 0);
  s.c[1].candratio = 1.5f;  // full agreement of the pair test
  for (ArCand &k : s.c) k.pairok = 0.9f;
  s.run_chain();
  EXPECT_EQ(s.c[1].rough, 1);
}

TEST(ModelChain, FamilySwitchOfTheFilterRefuses) {
  Switches sw;
  Chain s(2);
  s.fo.arsw = 0x20;
  s.c[0].prob = -1.0f;
  EXPECT_EQ(s.run_chain(), 0);
  EXPECT_EQ(s.c[0].prob, -1.0f);  // nothing evaluated
}

TEST(ModelChain, CodesOfTheFallBackRules) {
  // Each fall-back reached with the steps before it switched off, and gone with its own switch.
  struct Case {
    int code;
    std::vector<int> off;
    int own;
  };
  const Case cases[] = {
      {1, {23}, 31},
      {20, {23, 24}, 43},
      {21, {23, 24, 43}, 44},
      {30, {23, 24, 25, 26}, 28},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.code);
    Switches sw;
    for (int i : k.off) sw.set(i, 0);
    Chain s(9);
    if (k.code == 21) {
      s.ctx.psucc = s.comp.psucc = 0.995f;
      s.c[0].skycells = s.c[0].skyaz = 1.0f;
      s.c[0].nstrong = 25;
    }
    s.isel = 0;  // the caller's candidate while the integrity test is off
    EXPECT_EQ(s.run_chain(), 1);
    EXPECT_EQ(s.ctx.fixcode, k.code);
    EXPECT_EQ(s.isel, 0);
    sw.set(k.own, 0);
    s.run_chain();
    EXPECT_NE(s.ctx.fixcode, k.code);
  }
}

// The history rule's codes through the chain, on a simulated fix sequence whose last six epochs
// fixed the true integers: rule 11 takes a continued fix, rule 12 the continuing candidate
// behind a wrong candidate 0; each is gone with its own switch. The integrity test and the two
// hand-tuned rule sets before the history rule are off.
TEST(ModelChain, CodesOfTheHistoryRule) {
  hist_seq::Seq q;
  ASSERT_TRUE(q.s.ok);
  q.build();
  std::vector<double> off = q.s.intsall;
  off[2] += 1.0;
  struct Case {
    int code, own;
    std::vector<std::vector<double>> ints;  // the candidates' integers
    int isel;
  };
  const Case cases[] = {{11, 41, {q.s.intsall}, 0}, {12, 42, {off, q.s.intsall}, 1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.code);
    Switches sw;
    for (int i : {23, 24, 25}) sw.set(i, 0);
    std::vector<ArCand> c;
    for (const std::vector<double> &v : k.ints) c.push_back(q.cand(v));
    std::vector<double> rows = hist_seq::rows_of(k.ints);
    ArContext ctx = q.s.all;
    ctx.ncand = static_cast<int16_t>(c.size());
    ftropt fo{};
    ArCtrl ar = q.s.ctrl;
    ar.ftropt = &fo;
    auto run = [&](int32_t *isel) {
      AlterInfo alt;
      InitAlterInfo(&alt);
      GetAlterinfo(&ctx, c.data(), &alt, 1);
      return vktarnw_adv_bp(&ctx, nullptr, &fixopt_default, &alt, c.data(), nullptr, &q.s.dd, &ar, rows.data(),
                            nullptr, nullptr, 0, 0, isel, nullptr);
    };
    int32_t isel = -1;
    EXPECT_EQ(run(&isel), 1);
    EXPECT_EQ(ctx.fixcode, k.code);
    EXPECT_EQ(isel, k.isel);
    sw.set(k.own, 0);
    isel = -1;
    run(&isel);
    EXPECT_NE(ctx.fixcode, k.code);
  }
}

TEST(ModelChain, DefaultSwitchesRunTheChainWithoutTheWeakDopCheck) {
  SetVKTGnssUltimateStrategy();
  for (int i = 23; i <= 45; i++) EXPECT_EQ(orbilink::ar_switch(i), 1) << i;
  EXPECT_EQ(orbilink::ar_switch(46), 0);
}

TEST(ModelChain, MaximaAndStatisticsWrittenAlsoWhenRefused) {
  Switches sw;
  for (int i = 23; i <= 29; i++) sw.set(i, 0);
  Chain s(9);
  EXPECT_EQ(s.run_chain(), 0);
  EXPECT_EQ(s.ctx.fixcode, 0);
  EXPECT_FLOAT_EQ(s.ctx.sirmax, 1.0f);
  EXPECT_EQ(s.ctx.sirmaxpos[0], s.c[0].fixpos2[0]);
  EXPECT_FLOAT_EQ(s.ctx.sirsnap, 1.0f);
  EXPECT_EQ(s.ctx.probmax, s.c[0].prob);
  EXPECT_EQ(s.ctx.lastrule, 1);
  EXPECT_EQ(s.stat.entry[1].isel, s.isel);
  EXPECT_FLOAT_EQ(s.stat.entry[1].ratio, 5.0f);
}

TEST(ModelChain, WorkMemoryIsTheAttemptsScratch) {
  Switches sw;
  Chain s(10);
  {
    GeneralAllocCounter general;
    s.run_chain();
    EXPECT_EQ(general.calls(), 0);
  }
  // Neither table serving: refused, candidates untouched.
  for (ArCand &k : s.c) k.prob = -1.0f;
  {
    GeneralAllocCounter both({nvxlib_get_allocator_fast()});
    both.refuse();
    EXPECT_EQ(s.run_chain(), 0);
    EXPECT_GE(both.calls(), 1);
  }
  for (const ArCand &k : s.c) EXPECT_EQ(k.prob, -1.0f);
}

}  // namespace
