// The M8P walking capture (the rover walked for 34 min, the base stood still) through the RTK
// controller in the server's order, GPS only, against the receiver's own RTK-fixed position of
// each second. Read from the shared data folder; skipped without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "codec/common/time.h"
#include "control/rtktc/rtktc_replay.h"
#include "tests/replay/sets.h"
#include "tools/replay/result_check.hpp"

namespace {

using rtktc_replay::Options;
using rtktc_replay::Result;

namespace rp = orbilink::replay;

// The final solution of every rover epoch as a row of the hosts' result table (status 0 without
// one), for the checker the C host's road uses.
rp::ResultTable replay_table(walk_pairs::Run &run, const Options &o) {
  rp::ResultTable table;
  Result r;
  rtktc_replay::Run ctl(run.eph, run.base, o, (o.navsys & 4) ? run.geph : std::vector<mqcodec_geph>{});
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  for (replay_inputs::RawEpoch &rov : run.rovers) {
    ctl.epoch(rov, run.base_of(rov), nullptr, &r);
    const solinfo *s = ifx->getsol(ctl.controller());
    orbilink_result_row row{};
    row.seconds = mqcodec_time2gpst(rov.time, &row.week);
    row.status = s && s->solstatus ? s->solstatus->quality : 0;
    if (row.status != 0 && s->solpos) {
      double pos[3];
      ecef2pos(s->solpos->xyz, pos);
      row.lat_deg = pos[0] * 180.0 / M_PI;
      row.lon_deg = pos[1] * 180.0 / M_PI;
      row.height = pos[2];
    }
    table.rows.push_back(row);
  }
  return table;
}

void print(const char *name, const rp::GgaTruthCheck &c) {
  printf("%s: %zu rows, %zu without a receiver row\n  ours \\ receiver    1       2       4       5\n", name, c.timed,
         c.unmatched);
  for (int s = 0; s < 8; ++s)
    if (c.cross[s][1] + c.cross[s][2] + c.cross[s][4] + c.cross[s][5])
      printf("  %-12d %7zu %7zu %7zu %7zu\n", s, c.cross[s][1], c.cross[s][2], c.cross[s][4], c.cross[s][5]);
  auto line = [](const char *what, const rp::DistanceFigures &f) {
    printf("  %-28s %5zu: H rms %.3f p50 %.3f p95 %.3f max %.3f, V rms %.3f m; > 5 cm %zu, > 10 cm %zu\n", what,
           f.rows, f.h_rms, f.h50, f.h95, f.h_max, f.v_rms, f.over_5cm, f.over_10cm);
  };
  line("fixed at its fixed seconds", c.at_fixed[4]);
  line("not fixed at its fixed", c.unfixed_at_fixed);
  line("fixed at its float seconds", c.fixed_at_float);
}

// The checker's figures of a replay: our rows against the receiver's rows of the same second.
// With `max_age` (s) above 0, only the receiver's fixed rows whose differential corrections were
// at most that old count as fixed: on this capture its radio link dropped for minutes while the
// base's own log went on, and the receiver kept "fixed" on corrections up to 24 s old.
rp::GgaTruthCheck check_table(const rp::ResultTable &t, double max_age = 0.0) {
  rp::GgaTruthOptions o;
  o.year = 2018, o.month = 10, o.day = 9;
  o.statuses = 1u << 4;
  std::vector<rp::GgaSolution> solution = rp::read_gga_solution(walk_pairs::folder() + "rover-gga-solution.csv");
  if (max_age > 0.0) rp::drop_stale_fixed(solution, max_age);
  return rp::check_against_gga(t, solution, o);
}

Result replay(walk_pairs::Run &run, const Options &o) {
  Result r;
  rtktc_replay::Run ctl(run.eph, run.base, o);
  for (replay_inputs::RawEpoch &rov : run.rovers) ctl.epoch(rov, run.base_of(rov), run.truth_of(rov), &r);
  return r;
}

class RtktcWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = walk_pairs::load();
    if (!run_.ok) GTEST_SKIP() << "shared data absent";
  }
  const rtcm3_test::ClockGuard clock_{2018, 10, 9};
  walk_pairs::Run run_;
};

// The capture and its truth as the data notes give them: 2072 rover epochs, 621 fixed rows.
TEST_F(RtktcWalk, CaptureAndTruth) {
  EXPECT_EQ(run_.rovers.size(), 2072u);
  EXPECT_EQ(run_.truth.size(), 621u);
  int with_truth = 0;
  for (const replay_inputs::RawEpoch &r : run_.rovers) with_truth += run_.truth_of(r) != nullptr;
  EXPECT_EQ(with_truth, 621);  // every fixed row meets a rover epoch of its GPS second
  // The base's 1005 position as the data notes give it.
  const double arp[3] = {3774696.5547, -596647.9083, 5089485.6511};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(run_.base[i], arp[i], 1e-3);
}

TEST_F(RtktcWalk, FiltersEverySecond) {
  Options o;
  o.rtdsol = true;
  const Result r = replay(run_, o);
  r.print("M8P walk, GPS, filters every epoch");
  EXPECT_EQ(r.epochs, 2072);
  EXPECT_EQ(r.truth_epochs, 621);
  ASSERT_FALSE(r.h_nonfix.empty());
}

// The fixed solutions at the receiver's 621 fixed seconds, by the host road's checker. Goals: none
// more than 10 cm off, at most 1 % more than 5 cm, 90 % of those seconds fixed. Measured with the
// filters every epoch: 523 fixed (84.2 %), 16 more than 5 cm, 8 more than 10 cm (one episode of
// 8 s where the fast result carried a fix of 4-5 satellites on after the filters had lost it,
// 0.10-0.14 m off); 551 fixed before a fix starting a run had to be strong, and before weak fixes
// had to agree with their float 561 fixed and 60 rows more than 10 cm off in four episodes of up
// to 1.9 m. The 10 cm count's bound is 30 % above its figure (the goal is not met); the fixed
// share's bound at 80 %.
TEST_F(RtktcWalk, FixedSolutionsAtTheReceiversFixedSeconds) {
  const rp::GgaTruthCheck c = check_table(replay_table(run_, Options{}));
  print("M8P walk, GPS, filters every epoch, against the receiver's rows", c);
  size_t receiver_fixed = 0;
  for (int s = 0; s < 8; ++s) receiver_fixed += c.cross[s][4];
  EXPECT_EQ(c.unmatched, 0u);
  ASSERT_EQ(receiver_fixed, 621u);
  const rp::DistanceFigures &f = c.at_fixed[4];
  ASSERT_GT(f.rows, 0u);
  EXPECT_GE(f.rows, 0.80 * receiver_fixed);
  EXPECT_LE(f.over_10cm, 10u);
  EXPECT_LE(f.over_5cm, 21u);
  EXPECT_LE(f.h95, 0.045);  // measured 0.034 m
  EXPECT_LE(f.v_rms, 0.052);  // measured 0.040 m
}

// GPS and GLONASS (the systems of the host server) with the filters every tenth rover epoch, as
// the host's once-a-second passes meet the data at ten rover epochs a second, at each of the ten
// phases the passes can take: every phase against the receiver's fixed positions. Goals: none
// more than 10 cm off, at most 1 % more than 5 cm. Measured: 2-31 rows more than 10 cm off (at
// most 0.52 m), 20-40 more than 5 cm, 398-540 of the 621 fixed seconds fixed, 725 or more of all
// 2072 rows fixed. Every row beyond 10 cm lies in one of two stretches. In the first (16 s, 0.10-
// 0.17 m) the receiver's corrections were 8-23 s old (its radio link had dropped; the base log we
// replay goes on): all ten phases, with fixes of either filter at ratios 4.7-395 and carried fixes
// alike, agree within some 3 cm there and differ from the receiver by 7-13 cm from one second on,
// so that stretch measures the receiver. In the second (24 s, 0.11-0.46 m) the fast result
// carries a position on without a filter fix. Against the receiver's fixed seconds on corrections
// at most 5 s old (291-409 rows): 4 rows beyond 10 cm (0 at one phase; all in the second stretch),
// 3-7 beyond 5 cm (0.7-2.3 %; without the second stretch 0-3, at most 1.0 %), H max 0.07-0.46 m.
// Before a fix starting a run had to be strong, phases 1, 2, 7 and 8 took wrong fixes of 1.3-6.0 m
// (162, 431, 405 and 179 rows more than 10 cm off) at ratios of 2.0-3.1 and held them. Bounds
// some 30 % beyond the worst phase, the fresh-correction ones at the measured figure (the goal is
// not met while the second stretch stands).
TEST_F(RtktcWalk, GpsGlonassFiltersEveryTenthEpochAtEachPhase) {
  EXPECT_GE(run_.geph.size(), 18u);  // every GLONASS satellite of the capture
  size_t worst10 = 0, worst5 = 0, fewest = 621, fixed_min = run_.rovers.size(), fresh10 = 0;
  double fresh5 = 0.0;
  for (int phase = 0; phase < 10; ++phase) {
    Options o;
    o.navsys = 45;
    o.filter_every = 10;
    o.filter_phase = phase;
    const rp::ResultTable t = replay_table(run_, o);
    const rp::GgaTruthCheck c = check_table(t);
    char name[96];
    snprintf(name, sizeof name, "M8P walk, GPS+GLONASS, filters every 10th epoch, phase %d", phase);
    print(name, c);
    size_t fixed = 0;
    for (int q = 0; q < 8; ++q) fixed += c.cross[4][q];
    printf("  first fix %.0f s (receiver %.0f s); fixed rows %zu of %zu\n", c.first_fix, c.receiver_first_fix,
           fixed, t.rows.size());
    const rp::DistanceFigures &f = c.at_fixed[4];
    ASSERT_GT(f.rows, 0u) << phase;
    worst10 = std::max(worst10, f.over_10cm);
    worst5 = std::max(worst5, f.over_5cm);
    fewest = std::min(fewest, f.rows);
    fixed_min = std::min(fixed_min, fixed);
    EXPECT_LE(f.over_10cm, 40u) << phase;
    EXPECT_LE(f.over_5cm, 52u) << phase;
    EXPECT_LE(f.h_max, 0.7) << phase;
    EXPECT_GE(f.rows, 330u) << phase;
    EXPECT_GE(fixed, 650u) << phase;  // 30 % of the rows: the receiver's own share
    // Against the receiver's fixed rows on corrections at most 5 s old.
    const rp::DistanceFigures g = check_table(t, 5.0).at_fixed[4];
    printf("  fixed at its fixed seconds, corrections <= 5 s old: %zu, > 5 cm %zu (%.1f %%), > 10 cm %zu, H max %.3f m\n",
           g.rows, g.over_5cm, 100.0 * g.over_5cm / std::max<size_t>(g.rows, 1), g.over_10cm, g.h_max);
    ASSERT_GT(g.rows, 0u) << phase;
    fresh10 = std::max(fresh10, g.over_10cm);
    fresh5 = std::max(fresh5, 100.0 * g.over_5cm / g.rows);
    EXPECT_LE(g.over_10cm, 4u) << phase;
    EXPECT_LE(g.over_5cm, 0.03 * g.rows) << phase;
    EXPECT_LE(g.h_max, 0.6) << phase;
    EXPECT_GE(g.rows, 260u) << phase;
  }
  printf("worst of ten phases: %zu rows beyond 10 cm, %zu beyond 5 cm; fewest fixed at its fixed %zu; fewest fixed %zu\n",
         worst10, worst5, fewest, fixed_min);
  printf("  on corrections <= 5 s old: %zu rows beyond 10 cm, %.1f %% beyond 5 cm\n", fresh10, fresh5);
}

// The GPS satellite with a phase in the most rover epochs from `from` seconds after the first
// epoch on, and `cycles` added to its phases (no slip flag) from then on.
int inject_on_longest(walk_pairs::Run &run, double from, double cycles) {
  std::map<int, int> seen;
  const replay_inputs::RawEpoch &first = run.rovers.front();
  auto after = [&](const replay_inputs::RawEpoch &r) { return (r.time.time - first.time.time) + r.time.sec - first.time.sec >= from; };
  for (const replay_inputs::RawEpoch &r : run.rovers)
    if (after(r))
      for (size_t i = 0; i < r.sats.size(); i++)
        if (r.sats[i].sys == 1) seen[r.sats[i].prn]++;
  int prn = 0, most = 0;
  for (const auto &[p, n] : seen)
    if (n > most) prn = p, most = n;
  for (replay_inputs::RawEpoch &r : run.rovers)
    if (after(r))
      for (size_t i = 0; i < r.sats.size(); i++)
        if (r.sats[i].sys == 1 && r.sats[i].prn == prn)
          for (gnss_obs_per_sig &g : r.sigs[i])
            if (g.cp != 0.0) g.cp += cycles;
  return prn;
}

// An undetected half or whole cycle on the satellite tracked longest (G03) from 1290 s on (a fixed
// stretch of the receiver begins at 1303 s), against the receiver's fixed positions. Measured: with
// the half cycle no fix after it (160 fixed rows before it, none more than 5 cm off); with the
// whole cycle the run as without it (551 fixed, 8 rows more than 10 cm off in the same late
// episode, 17 more than 5 cm). The goal is none more than 10 cm off; the bounds: 0, and that of
// the run without the fault.
TEST_F(RtktcWalk, UndetectedCyclesOnOneSatellite) {
  const struct {
    double cycles;
    size_t max_over_10cm;
  } cases[] = {{0.5, 0}, {1.0, 10}};
  for (const auto &[cycles, max_over_10cm] : cases) {
    walk_pairs::Run run = walk_pairs::load();
    ASSERT_TRUE(run.ok);
    const int prn = inject_on_longest(run, 1290.0, cycles);
    const rp::GgaTruthCheck c = check_table(replay_table(run, Options{}));
    char name[96];
    snprintf(name, sizeof name, "M8P walk, %.1f cycle on G%02d from 1290 s", cycles, prn);
    print(name, c);
    const rp::DistanceFigures &f = c.at_fixed[4];
    ASSERT_GT(f.rows, 0u);
    EXPECT_LE(f.over_10cm, max_over_10cm) << cycles;
  }
}

}  // namespace
