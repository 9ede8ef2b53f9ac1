// The M8P walking capture (the rover walked for 34 min, the base stood still) through the RTK
// controller in the server's order, GPS only, against the receiver's own RTK-fixed position of
// each second. Read from the shared data folder; skipped without it.
#include <gtest/gtest.h>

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
  rtktc_replay::Run ctl(run.eph, run.base, o);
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
// Prints our fixed rows more than 10 cm off (GPS second of week and distance).
rp::GgaTruthCheck check_table(const rp::ResultTable &t) {
  rp::GgaTruthOptions o;
  o.year = 2018, o.month = 10, o.day = 9;
  o.statuses = 1u << 4;
  std::vector<double> h;
  const rp::GgaTruthCheck c =
      rp::check_against_gga(t, rp::read_gga_solution(walk_pairs::folder() + "rover-gga-solution.csv"), o, &h);
  for (size_t i = 0; i < h.size() && i < t.rows.size(); ++i)
    if (t.rows[i].status == 4 && h[i] > 0.10) printf("  fixed row %.1f s of week: %.3f m off\n", t.rows[i].seconds, h[i]);
  return c;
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
// filters every epoch: 534 fixed (86.0 %), 9 more than 5 cm, none more than 10 cm. Before a fix
// carried without its basis was reported float: 551 fixed and 8 rows 0.10-0.14 m off (the fast
// result carrying a filter fix on with 5-6 satellites for 8 s after both filters had lost it);
// before weak fixes had to agree with their float, 561 fixed and 60 rows more than 10 cm off.
// Bounds: the goal for 10 cm, about 30 % above the figures otherwise, the fixed share at 85 %.
TEST_F(RtktcWalk, FixedSolutionsAtTheReceiversFixedSeconds) {
  const rp::GgaTruthCheck c = check_table(replay_table(run_, Options{}));
  print("M8P walk, GPS, filters every epoch, against the receiver's rows", c);
  size_t receiver_fixed = 0;
  for (int s = 0; s < 8; ++s) receiver_fixed += c.cross[s][4];
  EXPECT_EQ(c.unmatched, 0u);
  ASSERT_EQ(receiver_fixed, 621u);
  const rp::DistanceFigures &f = c.at_fixed[4];
  ASSERT_GT(f.rows, 0u);
  EXPECT_GE(f.rows, 0.85 * receiver_fixed);
  EXPECT_EQ(f.over_10cm, 0u);
  EXPECT_LE(f.over_5cm, 12u);
  EXPECT_LE(f.h95, 0.040);  // measured 0.031 m
  EXPECT_LE(f.v_rms, 0.048);  // measured 0.037 m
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
// whole cycle the run as without it (535 fixed, 10 more than 5 cm, none more than 10 cm; 8 more
// than 10 cm before a fix carried without its basis was reported float). Bound: the goal, none.
TEST_F(RtktcWalk, UndetectedCyclesOnOneSatellite) {
  const struct {
    double cycles;
    size_t max_over_10cm;
  } cases[] = {{0.5, 0}, {1.0, 0}};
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

// The host's filter passes run about every tenth rover epoch and meet the data at a phase that
// differs from run to run: the same figures with the filters every tenth epoch at each phase.
// Measured (fixed at the receiver's fixed seconds; more than 5 and 10 cm off), before a fix
// carried without its basis or by five satellites or fewer was reported float and I had to agree
// with C to be taken as fix, and now (a carried fix is lost where the filters stayed float: in
// phase 7 the filters' float results cost 67 fixed rows that were right):
//   phase        0    1    2    3    4    5    6    7    8    9
//   fixed before 527  502  514  469  514  513  497  508  499  455
//   > 10 cm      280  7    7    1    12   8    12   9    8    12
//   fixed now    431  459  467  422  476  476  456  398  455  415
//   > 5 cm       216  6    14   7    12   5    7    6    5    4
//   > 10 cm      215  2    3    3    9    0    0    3    0    1
// Phase 0 holds a 1.6 m wrong fix that filter 1 took while filter 0 was float (inside the float's
// stated sigma, so the final choice cannot refuse it); the other rows beyond 10 cm are filter
// fixes 0.10-0.13 m off 1720 s after the first epoch, carried by six satellites. The goal (none beyond 10 cm)
// is not met; the bounds sit about 30 % beyond the figures, the fixed counts at 85 % of them.
TEST_F(RtktcWalk, FiltersEveryTenthEpochAtEachPhase) {
  const struct {
    size_t min_fixed, max_over_5cm, max_over_10cm;
  } bounds[10] = {{366, 281, 280}, {390, 8, 3}, {397, 18, 4}, {359, 9, 4}, {405, 16, 12},
                  {405, 7, 0},     {388, 9, 0}, {338, 8, 4},  {387, 7, 0},  {353, 6, 2}};
  for (int phase = 0; phase < 10; ++phase) {
    Options o;
    o.filter_every = 10;
    o.filter_phase = phase;
    const rp::GgaTruthCheck c = check_table(replay_table(run_, o));
    const rp::DistanceFigures &f = c.at_fixed[4];
    printf("phase %d: fixed at its fixed seconds %zu, > 5 cm %zu, > 10 cm %zu, H p95 %.3f, all fixed %zu\n", phase,
           f.rows, f.over_5cm, f.over_10cm, f.h95, c.cross[4][1] + c.cross[4][2] + c.cross[4][4] + c.cross[4][5]);
    ASSERT_GT(f.rows, 0u) << phase;
    EXPECT_GE(f.rows, bounds[phase].min_fixed) << phase;
    EXPECT_LE(f.over_5cm, bounds[phase].max_over_5cm) << phase;
    EXPECT_LE(f.over_10cm, bounds[phase].max_over_10cm) << phase;
  }
}

}  // namespace
