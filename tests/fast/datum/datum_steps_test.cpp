// The fast epoch's double differences and the datum steps in the fast operation's order: the
// flags of an epoch without double differences, the failed-epoch count, the reference-solution
// strategies with the distance history, and the hand-over of a ready datum.
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "base/records/strategy.h"
#include "base/records/work_records.h"
#include "fast/datum/datum_refresh.h"
#include "tests/fast/datum/datum_fixture.h"

namespace {

using datum_fixture::at;
using datum_fixture::Datum;
using datum_fixture::dist;
using datum_fixture::Fast;

struct Hand {
  FRTControl ctl{};
  navt nav{};
  std::unique_ptr<ddobs> dd{new ddobs()};
  Hand() { InitFRTControl(&ctl); }
  ~Hand() { EndFRTControl(&ctl); }
};

TEST(GetDDObsFast, FlagsOfAnEpochWithoutDoubleDifferences) {
  struct Case {
    const char *what;
    int npair;
    uint8_t stat;
    uint32_t flag;
  } cases[] = {
      {"no pairs, DGPS", 0, 4, NVX_FASTF_NOPAIR},
      {"no pairs, single", 0, 5, NVX_FASTF_NOPAIR},
      {"single", 5, 5, NVX_FASTF_NOTDGPS},
      {"no solution", 5, 0, NVX_FASTF_NOTDGPS},
      {"pairs without observations", 5, 4, NVX_FASTF_NODD},
  };
  for (const Case &c : cases) {
    Fast F;
    Hand h;
    F->psr.npair = c.npair;
    F->psr.sol.stat = c.stat;
    for (int i = 0; i < c.npair; ++i) {
      F->psr.pair_a[i] = i;
      F->psr.pair_b[i] = c.npair + i;
      F->psr.pair_c[i] = 1 + i;
    }
    prcstep info{};
    info.flags = 0x1000;  // earlier flags stay
    EXPECT_EQ(GetDDObsFast(F.get(), &h.nav, h.dd.get(), &info), 0) << c.what;
    EXPECT_EQ(info.flags, 0x1000u | c.flag) << c.what;
    EXPECT_EQ(GetDDObsFast(F.get(), &h.nav, h.dd.get(), nullptr), 0) << c.what;
  }
}

TEST(FastDatumSteps, FailedEpochsCountAndRestartThePrediction) {
  Fast F;
  Hand h;
  F->qual.pred_cnt = 20;
  prcstep info{};
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(fast_epoch_datum_steps(F.get(), &h.ctl, &h.nav, h.dd.get(), &info, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(F->qual.nonfix_cnt, k);
    EXPECT_EQ(F->qual.pred_cnt, 20);
  }
  EXPECT_EQ(fast_epoch_datum_steps(F.get(), &h.ctl, &h.nav, h.dd.get(), &info, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(F->qual.nonfix_cnt, 7);
  EXPECT_EQ(F->qual.pred_cnt, 0);
  EXPECT_EQ(info.flags, NVX_FASTF_NOPAIR);
  // The count is held at 250 like every counter of the fast path (it does not wrap).
  for (uint8_t from : {249, 250}) {
    F->qual.nonfix_cnt = from;
    fast_epoch_datum_steps(F.get(), &h.ctl, &h.nav, h.dd.get(), &info, nullptr, nullptr, nullptr);
    EXPECT_EQ(F->qual.nonfix_cnt, 250);
  }
  // A datum waiting stays ready for an epoch with double differences.
  h.ctl.datum_ready = 1;
  uint8_t taken = 9;
  fast_epoch_datum_steps(F.get(), &h.ctl, &h.nav, h.dd.get(), &info, nullptr, nullptr, &taken);
  EXPECT_EQ(h.ctl.datum_ready, 1);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(fast_epoch_datum_steps(nullptr, &h.ctl, &h.nav, h.dd.get(), &info, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(fast_epoch_datum_steps(F.get(), &h.ctl, nullptr, h.dd.get(), &info, nullptr, nullptr, nullptr), -1);
}

// The ready datum's steps on a given epoch set.
struct Ready {
  Fast F;
  Hand h;
  Datum N;
  std::unique_ptr<ddobs> epoch{new ddobs()};
  explicit Ready(uint8_t stat, const double *off = nullptr) {
    N.make(0.0, stat, off, 1.0, 4);
    F.epoch_dd(1.0, epoch.get());
    CopyFtrFixInfo_Sim(&h.ctl.sim, &N.s);
    h.ctl.datum_ready = 1;
  }
  void add_reference(const double *pos, uint8_t stat) {
    solinpt &r = F->solin[0];
    r.time = N->time;
    r.stat = stat;
    memcpy(r.pos, pos, sizeof r.pos);
    r.frameok = 1;
    F->solin_n = 1;
  }
};

struct StrategyGuard {
  uint8_t saved = GnssUltimateStrategy.fastdatum_strategy;
  explicit StrategyGuard(uint8_t s) { GnssUltimateStrategy.fastdatum_strategy = s; }
  ~StrategyGuard() { GnssUltimateStrategy.fastdatum_strategy = saved; }
};

TEST(FastTakeReadyDatum, StrategyOneTakesAFixOrFloatReferenceStatusAndPosition) {
  struct Case {
    uint8_t strategy, ref_stat;
    bool from_ref;
  } cases[] = {{1, 1, true}, {1, 2, true}, {1, 4, false}, {1, 5, false}, {0, 1, false}};
  for (const Case &c : cases) {
    Ready r(2);
    StrategyGuard g(c.strategy);
    const double pos[3] = {r.N->dpos[0] + 0.3, r.N->dpos[1], r.N->dpos[2]};
    r.add_reference(pos, c.ref_stat);
    EXPECT_EQ(fast_take_ready_datum(r.F.get(), &r.h.ctl, r.epoch.get(), nullptr, nullptr), 1);
    EXPECT_EQ(r.h.ctl.datum_ready, 0);
    EXPECT_EQ(r.h.ctl.sim.stat, c.from_ref ? c.ref_stat : 2) << int(c.strategy) << int(c.ref_stat);
    EXPECT_EQ(dist(r.h.ctl.sim.dpos, pos) < 1e-12, c.from_ref) << int(c.strategy) << int(c.ref_stat);
    EXPECT_EQ(r.F->refdist_n, 0);  // a float datum adds no distance
  }
}

// Fixed datum and fixed reference: their distance joins the 20-entry history, oldest dropped.
TEST(FastTakeReadyDatum, FixedDatumAndReferenceDistancesKeepTwenty) {
  Ready r(1);
  StrategyGuard g(1);
  for (int k = 1; k <= 22; ++k) {
    const double pos[3] = {r.N->dpos[0] + 0.01 * k, r.N->dpos[1], r.N->dpos[2]};
    CopyFtrFixInfo_Sim(&r.h.ctl.sim, &r.N.s);
    r.h.ctl.datum_ready = 1;
    r.add_reference(pos, 1);
    EXPECT_EQ(fast_take_ready_datum(r.F.get(), &r.h.ctl, r.epoch.get(), nullptr, nullptr), 1);
  }
  ASSERT_EQ(r.F->refdist_n, 20);
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(r.F->refdist[i], 0.01 * (i + 3), 1e-6) << i;
}

// The mark that a reference was far better than the datum (read by the final-result step)
// tells of the refresh that set it: a mark left from an earlier refresh is gone after the next
// one, and one that the reference strategy sets in this refresh stays. The datum is a fix 0.2 m
// east of the truth; a fixed reference at the truth is the merged solution, so the strategy's
// adjustment marks it (u = 0 <= 1e-6 m, |A - B| = 0.2 > 0.1 m).
TEST(FastTakeReadyDatum, EveryRefreshStartsTheFarBetterMarkAfresh) {
  const double off[3] = {0.2, 0.0, 0.0};
  struct Case {
    const char *what;
    uint8_t strategy;
    bool reference;
    double ref_east;  // reference east of the truth (m)
    uint8_t mark;
  } cases[] = {
      {"no reference solution", 3, false, 0.0, 0},
      {"strategy off", 0, true, 0.0, 0},
      {"reference at the datum", 3, true, 0.2, 0},
      {"reference at the truth", 3, true, 0.0, 1},
  };
  for (const Case &c : cases) {
    Ready r(1, off);
    StrategyGuard g(c.strategy);
    r.F->refcmp_flag = 1;  // left by an earlier refresh
    if (c.reference) {
      const double pos[3] = {r.N->dpos[0] - off[0] + c.ref_east, r.N->dpos[1], r.N->dpos[2]};
      r.add_reference(pos, 1);
    }
    EXPECT_EQ(fast_take_ready_datum(r.F.get(), &r.h.ctl, r.epoch.get(), nullptr, nullptr), 1) << c.what;
    EXPECT_EQ(r.F->refcmp_flag, c.mark) << c.what;
  }
  // Without a ready datum the mark stays as it is.
  Ready r(1, off);
  r.h.ctl.datum_ready = 0;
  r.F->refcmp_flag = 1;
  EXPECT_EQ(fast_take_ready_datum(r.F.get(), &r.h.ctl, r.epoch.get(), nullptr, nullptr), 0);
  EXPECT_EQ(r.F->refcmp_flag, 1);
}

// Nothing ready, nothing done.
TEST(FastTakeReadyDatum, OnlyAReadyDatumIsTaken) {
  for (uint8_t ready : {0, 2}) {
    Ready r(1);
    r.h.ctl.datum_ready = ready;
    EXPECT_EQ(fast_take_ready_datum(r.F.get(), &r.h.ctl, r.epoch.get(), nullptr, nullptr), 0);
    EXPECT_EQ(r.h.ctl.datum_ready, ready);
    EXPECT_EQ(r.F->datum.stat, 0);
  }
}

}  // namespace
