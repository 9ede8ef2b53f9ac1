// Screening of selected ambiguities against INS-aided values: exclusions by the table of cases,
// re-admission of the soft ones, the graded passes, and a full exclusion list.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "ambiguity/history/ins_screen.h"
#include "base/records/ftrinfo_roles.hpp"

namespace fr = orbilink::filter;

namespace {

nvxlib_time at(int64_t s) { return nvxlib_time{1700000000 + s, 0.0}; }

// One selected L1 ambiguity: its float value, INS-aided value and the slot's history.
struct Amb {
  double fl, ins;
  double last;    // last fixed integer
  int count;      // fix count (history from 2)
  double frac;    // fractional rest of the last INS slip repair
  double offset;  // pending shift of the fixed integer
  double slip;    // whole cycles of the last INS slip repair
  int64_t tfix = 0;
};

struct Screen {
  std::vector<ftrinfo> sats;
  ArContext ctx{};
  std::vector<double> fl, ins;
  explicit Screen(const std::vector<Amb> &a) {
    for (size_t i = 0; i < a.size(); i++) {
      ftrinfo e{};
      e.sat = static_cast<int16_t>(i + 1);
      e.sys = 1;
      for (int k = 0; k < 5; k++) e.slotidx[k] = e.combidx[k] = -1;
      e.slotidx[0] = 0;
      fr::amb_fixed(e, 0) = a[i].last;
      fr::amb_fix_count(e, 0) = a[i].count;
      fr::amb_repair_frac(e, 0) = a[i].frac;
      fr::amb_offset(e, 0) = a[i].offset;
      fr::amb_repair_last(e, 0) = a[i].slip;
      fr::amb_fix_time(e, 0) = at(a[i].tfix);
      sats.push_back(e);
      ctx.sel[ctx.nsel++] = ArSelItem{static_cast<uint8_t>(i + 1), 9, static_cast<float>(0.01 * (i + 1))};
      fl.push_back(a[i].fl);
      ins.push_back(a[i].ins);
    }
    ctx.armode = 1;
  }
  int run(bool stepped = false, bool with_ins = true) {
    const double *i = with_ins ? ins.data() : nullptr;
    return stepped ? checkambbyins_stepped(at(10), sats.data(), static_cast<int>(sats.size()), &ctx, fl.data(), i)
                   : checkambbyins(at(10), sats.data(), static_cast<int>(sats.size()), &ctx, fl.data(), i);
  }
};

TEST(InsScreen, CasesOfTheExclusionTable) {
  struct Case {
    const char *what;
    Amb a;
    int excluded;
  } cases[] = {
      // last integer equals round(float), with history
      {"equal, history, repair rest 0.2", {10.1, 10.1, 10, 3, 0.2, 0, 0}, 0},
      {"equal, history, repair rest 0.3", {10.1, 10.1, 10, 3, 0.3, 0, 0}, 1},
      // equal, no history: INS disagreement d
      {"equal, no history, d 0.05", {10.1, 10.15, 10, 1, 0.0, 0, 0}, 0},
      {"equal, no history, d 0.12", {10.1, 10.22, 10, 1, 0.0, 0, 0}, 1},
      // differs, history
      {"differs, history, quiet", {11.1, 11.15, 10, 3, 0.1, 1, 0}, 0},
      {"differs, history, d 0.2", {11.1, 11.3, 10, 3, 0.1, 1, 0}, 1},
      {"differs, history, rest 0.3", {11.1, 11.1, 10, 3, 0.3, 1, 0}, 1},
      // differs, no history
      {"differs, no history, quiet", {11.1, 11.15, 10, 1, 0.1, 0, 0}, 0},
      {"differs, no history, d 0.15", {11.1, 11.25, 10, 1, 0.1, 0, 0}, 1},
      {"differs, no history, rest 0.25", {11.1, 11.1, 10, 1, 0.25, 0, 0}, 1},
  };
  for (const Case &t : cases) {
    Screen s({t.a});
    EXPECT_EQ(s.run(), t.excluded) << t.what;
    EXPECT_EQ(s.ctx.nleftout, t.excluded) << t.what;
  }
  // An ambiguity with both reasons to go is listed once.
  Screen twice({{11.1, 11.3, 10, 3, 0.3, 1, 0}});
  EXPECT_EQ(twice.run(), 1);
  EXPECT_EQ(twice.ctx.nleftout, 1);
  // Skipped: fixed after the reference time, already left out, not an L1 ambiguity.
  Screen later({{10.1, 10.5, 10, 1, 0.0, 0, 0, 20}});
  EXPECT_EQ(later.run(), 0);
  Screen listed({{10.1, 10.5, 10, 1, 0.0, 0, 0}});
  listed.ctx.leftout[0] = listed.ctx.sel[0];
  listed.ctx.nleftout = 1;
  EXPECT_EQ(listed.run(), 0);
  EXPECT_EQ(listed.ctx.nleftout, 1);
  Screen wide({{10.1, 10.5, 10, 1, 0.0, 0, 0}});
  wide.ctx.sel[0].type = 14;
  EXPECT_EQ(wide.run(), 0);
  // Missing arguments.
  Screen s({{10.1, 10.5, 10, 1, 0.0, 0, 0}});
  EXPECT_EQ(checkambbyins(at(10), s.sats.data(), 0, &s.ctx, s.fl.data(), s.ins.data()), -1);
  EXPECT_EQ(checkambbyins(at(10), s.sats.data(), 1, &s.ctx, s.fl.data(), nullptr), -1);
  EXPECT_EQ(checkambbyins_stepped(at(10), nullptr, 1, &s.ctx, s.fl.data(), nullptr), -1);
}

TEST(InsScreen, SoftExclusionsReadmittedSmallestKeyFirstUpToThirteen) {
  // 3 matches and 11 soft exclusions (equal without history, INS 0.2 off): re-admitted in the
  // order of their keys until matches + re-admitted exceeds 12, so 10 come back.
  std::vector<Amb> a;
  for (int i = 0; i < 3; i++) a.push_back({20.1, 20.1, 20, 3, 0.0, 0, 0});
  for (int i = 0; i < 11; i++) a.push_back({30.1, 30.3, 30, 1, 0.0, 0, 0});
  Screen s(a);
  // Keys: the entry with the largest magnitude is the fifth (sat 5).
  s.ctx.sel[4].key = -0.9f;
  EXPECT_EQ(s.run(), 1);
  EXPECT_EQ(s.ctx.inslevel, 1);
  ASSERT_EQ(s.ctx.nleftout, 1);
  EXPECT_EQ(s.ctx.leftout[0].sat, 5);
  EXPECT_EQ(s.ctx.noinject, 0);
  // Hard exclusions stay: 3 matches, 1 soft, 1 hard.
  Screen h({{20.1, 20.1, 20, 3, 0.0, 0, 0},
           {20.1, 20.1, 20, 3, 0.0, 0, 0},
           {20.1, 20.1, 20, 3, 0.0, 0, 0},
           {30.1, 30.3, 30, 1, 0.0, 0, 0},
           {31.1, 31.4, 30, 1, 0.0, 0, 0}});
  EXPECT_EQ(h.run(), 1);
  ASSERT_EQ(h.ctx.nleftout, 1);
  EXPECT_EQ(h.ctx.leftout[0].sat, 5);
  // Every ambiguity agrees: no injection of the INS values is needed.
  Screen all({{20.1, 20.1, 20, 3, 0.0, 0, 0},
             {21.1, 21.1, 21, 3, 0.0, 0, 0},
             {22.1, 22.1, 22, 3, 0.0, 0, 0},
             {23.1, 23.1, 23, 3, 0.0, 0, 0}});
  EXPECT_EQ(all.run(), 0);
  EXPECT_EQ(all.ctx.inslevel, 1);
  EXPECT_EQ(all.ctx.noinject, 1);
}

TEST(InsScreen, FullExclusionListKeepsTheAmbiguity) {
  Screen s({{10.1, 10.5, 10, 1, 0.0, 0, 0}});
  for (int i = 0; i < NVX_AR_MAXLEFTOUT; i++) s.ctx.leftout[i] = ArSelItem{static_cast<uint8_t>(100 + i), 9, 0.0f};
  s.ctx.nleftout = NVX_AR_MAXLEFTOUT;
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.ctx.nleftout, NVX_AR_MAXLEFTOUT);
  EXPECT_EQ(s.run(true), 0);
  EXPECT_EQ(s.ctx.nleftout, NVX_AR_MAXLEFTOUT);
}

TEST(InsScreen, GradedPassesLowerTheirThresholds) {
  // Equal without history, INS d off: level 0 excludes at d >= 1, 4 at 0.35, 3 at 0.2, 2 at 0.1.
  struct Case {
    double d;
    uint8_t start;
    int excluded;
    uint8_t level_after;
  } cases[] = {
      {0.30, 0, 1, 2},   // passes 0, 4, 3: excluded at 3
      {0.40, 0, 1, 3},   // excluded at 4
      {0.15, 0, 1, 1},   // excluded at 2
      {0.05, 0, 0, 1},   // passes 0, 4, 3, 2: none
      {1.20, 0, 1, 4},   // excluded at 0
      {0.15, 1, 1, 0},   // excluded at 1
      {0.05, 1, 0, 4},   // passes 1, 0
      {0.15, 3, 0, 2},   // pass 3 only
  };
  for (const Case &t : cases) {
    Screen s({{10.1, 10.1 + t.d, 10, 1, 0.0, 0, 0}});
    s.ctx.inslevel = t.start;
    EXPECT_EQ(s.run(true), t.excluded) << t.d << " from " << int(t.start);
    EXPECT_EQ(s.ctx.inslevel, t.level_after) << t.d << " from " << int(t.start);
  }
  // Differs without history, d 0.05: kept at level 1, excluded at level 2 (threshold 0).
  Screen one({{11.1, 11.15, 10, 1, 0.0, 0, 0}});
  one.ctx.inslevel = 1;
  EXPECT_EQ(one.run(true), 0);
  Screen two({{11.1, 11.15, 10, 1, 0.0, 0, 0}});
  two.ctx.inslevel = 2;
  EXPECT_EQ(two.run(true), 1);
  // A strong search at a set level skips the screening.
  Screen strong({{11.1, 11.5, 10, 1, 0.0, 0, 0}});
  strong.ctx.inslevel = 2;
  strong.ctx.ratio = 4.5f;
  for (int i = 1; i < 7; i++) strong.ctx.sel[strong.ctx.nsel++] = ArSelItem{static_cast<uint8_t>(50 + i), 9, 0.0f};
  strong.fl.resize(7, 0.0);
  strong.ins.resize(7, 0.0);
  EXPECT_EQ(strong.run(true), 0);
  EXPECT_EQ(strong.ctx.noinject, 1);
  EXPECT_EQ(strong.ctx.nleftout, 0);
  // Without INS values the history tests still run.
  Screen noins({{10.1, 0.0, 10, 3, 0.4, 0, 0}});
  EXPECT_EQ(noins.run(true, false), 1);
}

TEST(InsScreen, DifferingIntegerWithHistoryMatchesThroughItsShift) {
  // Three agreeing ambiguities and one whose last integer plus its pending shift (plain
  // screening) or its slip repair (graded screening) gives the rounded float value: four
  // matches of four, so the INS values need not be injected.
  for (int stepped = 0; stepped < 2; stepped++)
    for (int through = 0; through < 2; through++) {
      const double offset = (!stepped && through) ? 1.0 : 0.0, slip = (stepped && through) ? 1.0 : 0.0;
      Screen s({{11.1, 11.1, 10, 3, 0.1, offset, slip},
               {21.1, 21.1, 21, 3, 0.0, 0, 0},
               {22.1, 22.1, 22, 3, 0.0, 0, 0},
               {23.1, 23.1, 23, 3, 0.0, 0, 0}});
      s.ctx.inslevel = stepped ? 2 : 0;  // one graded pass at level 2, leaving level 1
      EXPECT_EQ(s.run(stepped != 0), 0);
      EXPECT_EQ(s.ctx.noinject, through) << stepped << through;
    }
}

}  // namespace
