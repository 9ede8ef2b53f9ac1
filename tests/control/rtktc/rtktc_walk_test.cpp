// The M8P walking capture (the rover walked for 34 min, the base stood still) through the RTK
// controller in the server's order, GPS only, against the receiver's own RTK-fixed position of
// each second (621 of the 2072 epochs). The fix chain's figures are printed, not bounded here.
// Read from the shared data folder; skipped without it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "codec/common/time.h"
#include "control/rtktc/rtktc_replay.h"
#include "control/rtktc/rtktc_table.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"
#include "tools/replay/result_check.hpp"

namespace {

using rtktc_replay::Options;
using rtktc_replay::Result;

using replay_figures::bound;

// The non-fixed final solutions (float, DGPS, single) against the receiver's fixed positions,
// and the final float solutions against the RTD solution of the same epochs in the mean (goal:
// no worse, a factor 1; `float_vs_rtd` where the goal is not met).
void check_nonfixed(const Result &r, const char *h, const char *h95, const char *v, double float_vs_rtd = 1.0) {
  ASSERT_GE(r.h_nonfix.size(), 30u);
  EXPECT_LE(Result::rms(r.h_nonfix), bound(h));
  EXPECT_LE(Result::p95(r.h_nonfix), bound(h95));
  EXPECT_LE(Result::rms(r.v_nonfix), bound(v));
  ASSERT_GE(r.h_float_paired.size(), 20u);
  EXPECT_LE(Result::mean(r.h_float_paired), float_vs_rtd * Result::mean(r.h_rtd_paired));
}

// Every final code-differential row (among them those published in place of a float that knows
// its position worse) is the RTD solution of its own epoch, not an older or another code
// solution: at 1797-1820 s after the host's first row its code rows are 2.6 m off because the
// epoch's RTD solution is (GPS+GLONASS; 1.3 m with GPS alone), not because another was kept.
void check_code_rows(const Result &r) {
  ASSERT_GE(r.d_code_rtd.size(), 100u);
  EXPECT_LE(*std::max_element(r.d_code_rtd.begin(), r.d_code_rtd.end()), 1e-3);
}

namespace rp = orbilink::replay;

// The GLONASS ephemerides when the run's systems take GLONASS.
std::vector<mqcodec_geph> glonass_of(const walk_pairs::Run &run, const Options &o) {
  return (o.navsys & NVX_SYS_GLO) ? run.geph : std::vector<mqcodec_geph>{};
}

// The final solutions as a host result table, for the checker the C host's road uses.
rp::ResultTable replay_table(walk_pairs::Run &run, const Options &o) {
  return rtktc_replay::replay_table(run, o, glonass_of(run, o));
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
// base's own log went on, and the receiver kept "fixed" on corrections up to 24 s old. Prints our
// fixed rows more than 10 cm off (GPS second of week and distance).
rp::GgaTruthCheck check_table(const rp::ResultTable &t, double max_age = 0.0, std::vector<double> *h_rows = nullptr) {
  rp::GgaTruthOptions o;
  o.year = 2018, o.month = 10, o.day = 9;
  o.statuses = 1u << 4;
  std::vector<rp::GgaSolution> solution = rp::read_gga_solution(walk_pairs::folder() + "rover-gga-solution.csv");
  if (max_age > 0.0) rp::drop_stale_fixed(solution, max_age);
  std::vector<double> h;
  const rp::GgaTruthCheck c = rp::check_against_gga(t, solution, o, &h);
  for (size_t i = 0; i < h.size() && i < t.rows.size(); ++i)
    if (t.rows[i].status == 4 && h[i] > 0.10) printf("  fixed row %.1f s of week: %.3f m off\n", t.rows[i].seconds, h[i]);
  if (h_rows) *h_rows = h;
  return c;
}

Result replay(walk_pairs::Run &run, const Options &o) {
  Result r;
  rtktc_replay::Run ctl(run.eph, run.base, o, glonass_of(run, o));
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
  // Non-fixed rows before floats that stated a larger sigma than code were published as code:
  // H rms 1.80, p95 3.56, V rms 4.47 m; now 1.73, 3.40 and 1.91 m.
  EXPECT_EQ(r.epochs, 2072);
  EXPECT_EQ(r.truth_epochs, 621);
  check_nonfixed(r, "rtktc.walk.nonfix.h", "rtktc.walk.nonfix.h95", "rtktc.walk.nonfix.v");
  check_code_rows(r);
  // Filter 0's own float at every fixed epoch of the receiver where it updated.
  ASSERT_GE(r.h_filter.size(), 500u);
  EXPECT_LE(Result::rms(r.h_filter), bound("rtktc.walk.float.h"));
  EXPECT_LE(Result::p95(r.h_filter), bound("rtktc.walk.float.h95"));
  EXPECT_LE(Result::rms(r.v_filter), bound("rtktc.walk.float.v"));
  ASSERT_GE(r.h_filter_rtd.size(), 500u);
  EXPECT_LE(Result::mean(r.h_filter_paired), Result::mean(r.h_filter_rtd));
  // The float's stated covariance against its real error: an honest one holds 95 % of the errors
  // in its 95 % region. Goal not met: measured 39.9 % (stated 3D sigma p50 0.016 m while the
  // error's mean is 0.21 m horizontally); the bound sits 25 % below.
  ASSERT_GE(r.q_filter.size(), 500u);
  EXPECT_GE(r.covered95(), 30.0);
}

// The C host's road at ten times the data rate: one filter pass per ten rover epochs.
TEST_F(RtktcWalk, FiltersEveryTenthEpoch) {
  Options o;
  o.rtdsol = true;
  o.filter_every = 10;
  const Result r = replay(run_, o);
  r.print("M8P walk, GPS, filters every 10th epoch");
  EXPECT_EQ(r.epochs, 2072);
  // A float that states a larger sigma than the code solution of its epoch (a filter restarted
  // after an outage, metres off with a sigma of 10-40 m) is published as that code solution:
  // before, 1750-1900 s held float rows up to 10 m off for 10 s at a time, and the non-fixed rows'
  // H p95 was 4.11 m (rms 1.71, V rms 1.43 m; the float 1.03 against RTD 1.51 m in the mean); now
  // 2.50 m (rms 1.44, V rms 1.98 m: the code's height is noisier than the float's), the float
  // 0.52 against RTD 1.56 m in the mean.
  check_nonfixed(r, "rtktc.walk10.nonfix.h", "rtktc.walk10.nonfix.h95", "rtktc.walk10.nonfix.v");
  check_code_rows(r);
}

// The fixed solutions at the receiver's 621 fixed seconds, by the host road's checker. Goals: none
// more than 10 cm off, at most 1 % more than 5 cm, 90 % of those seconds fixed. Measured with the
// filters every epoch: 506 fixed (81.5 %), 9 more than 5 cm, none more than 10 cm (534 fixed
// before GLONASS bias states and GLONASS in the fix set, which the GPS-only run does not use but
// whose strong-start rule it shares). Before a fix carried without its basis was reported float: 551 fixed and 8 rows 0.10-0.14 m off (the fast
// result carrying a filter fix on with 5-6 satellites for 8 s after both filters had lost it);
// before weak fixes had to agree with their float, 561 fixed and 60 rows more than 10 cm off.
// Bounds: the goal for 10 cm, about 30 % above the figures otherwise, the fixed share at 78 %.
TEST_F(RtktcWalk, FixedSolutionsAtTheReceiversFixedSeconds) {
  const rp::GgaTruthCheck c = check_table(replay_table(run_, Options{}));
  print("M8P walk, GPS, filters every epoch, against the receiver's rows", c);
  size_t receiver_fixed = 0;
  for (int s = 0; s < 8; ++s) receiver_fixed += c.cross[s][4];
  EXPECT_EQ(c.unmatched, 0u);
  ASSERT_EQ(receiver_fixed, 621u);
  const rp::DistanceFigures &f = c.at_fixed[4];
  ASSERT_GT(f.rows, 0u);
  EXPECT_GE(f.rows, 0.78 * receiver_fixed);
  EXPECT_EQ(f.over_10cm, 0u);
  EXPECT_LE(f.over_5cm, 12u);
  EXPECT_LE(f.h95, 0.040);  // measured 0.031 m
  EXPECT_LE(f.v_rms, 0.048);  // measured 0.037 m
}

// GPS and GLONASS (the systems of the host server) with the filters every tenth rover epoch, as
// the host's once-a-second passes meet the data at ten rover epochs a second, at each of the ten
// phases the passes can take: every phase against the receiver's fixed positions. Goals: none
// more than 10 cm off, at most 1 % more than 5 cm. Measured with the strong-start rule alone:
// 2-31 rows more than 10 cm off (at most 0.52 m), 20-40 more than 5 cm, 398-540 of the 621 fixed
// seconds fixed. Every row beyond 10 cm lay in one of two stretches. In the first (16 s, 0.10-
// 0.17 m) the receiver's corrections were 8-23 s old (its radio link had dropped; the base log we
// replay goes on): all ten phases, with fixes of either filter at ratios 4.7-395 and carried fixes
// alike, agree within some 3 cm there and differ from the receiver by 7-13 cm from one second on,
// so that stretch measures the receiver. In the second (24 s, 0.11-0.46 m) the fast result
// carried a position on without a filter fix. Now, with the fast result's mends, GLONASS bias
// states and GLONASS in the fix set: 0-6 rows more than 10 cm off (at most 0.151 m, all in the
// first stretch), 2-14 more than 5 cm, 301-513 of the 621 fixed seconds and 454-776 of all 2072
// rows fixed (the receiver's own 30 % not reached at four phases). Against the receiver's fixed
// seconds on corrections at most 5 s old (224-404 rows): none beyond 10 cm, 0-1 beyond 5 cm
// (at most 0.3 %), H max 0.040-0.057 m (the goals). Before a fix starting a run had to be strong,
// phases 1, 2, 7 and 8 took wrong fixes of 1.3-6.0 m (162, 431, 405 and 179 rows more than 10 cm
// off) at ratios of 2.0-3.1 and held them. Since a fix carried by eight satellites or more keeps
// its status when a filter pass finds no fix of its own (phases 0, 4 and 7 had published 50-130
// such seconds as float): 0-6 rows more than 10 cm off (all in the first stretch), 10-20 more
// than 5 cm, 347-513 of the 621 fixed seconds and 559-776 rows fixed; on fresh corrections
// (265-404 rows) none beyond 10 cm, 0-2 beyond 5 cm (at most 0.5 %), H max 0.040-0.057 m.
// Since a pass whose filters all refused the epoch's double differences releases its result
// (the next pass had met the same result and refused it, so a pass of fresh data was lost):
// phases 7 and 8 fix first at 233 and 232 s instead of 483 and 472 s (736 and 675 rows fixed
// instead of 552 and 637), phase 0 at 410 instead of 420 s, the other phases as before; 1-6 rows
// more than 10 cm off (phase 8: 4 instead of 1, in the first stretch); on fresh corrections none
// beyond 10 cm, 0-2 beyond 5 cm (at most 0.7 %), H max 0.040-0.085 m (phase 7: one row 0.085 m at
// 218949 s of week, before 0.043 m).
// Since the last fixed position is a prediction only while it is at most 600 s old: after the
// outage at 840-1090 s both filters restarted, and their fixes of 1253-1500 s were refused
// because the position of their last fix before it, 100-120 m away by then, was still taken as
// a prediction; the fixed seconds per phase (at the receiver's 621; of them on corrections at
// most 5 s old) went
//   phase        0    1    2    3    4    5    6    7    8    9
//   before       387  373  449  491  503  472  447  357  392  513   (296 285 347 388 397 369 350 271 304 404)
//   now          414  412  456  491  508  473  447  482  482  513   (320 320 349 388 402 370 350 376 377 404)
// (4384 -> 4678 of 6210); first fixes as before; on fresh corrections still none beyond 10 cm,
// 0-2 beyond 5 cm (at most 0.6 %); the rows beyond 10 cm all lie at 219076-219088 s of week,
// where the receiver's corrections were 8-20 s old (1-6 per phase, before 0-6).
// Since a last fix more than 60 s old is also no prediction once the epoch's float lies farther
// from it than 3 sigma (its stated 3-D sigma) + 0.1 m, unless the fix history is static: phase 1
// 412 -> 452 (fresh 320 -> 344; its last fix of 840 s, 400-600 s old and 100 m away, no longer
// refuses the fixes after the outage), phase 0 414 -> 415, phase 7 482 -> 481, the others as
// they were (4678 -> 4718); beyond 5 and 10 cm as before at every phase.
// With the GLONASS ambiguities started from the reference's single difference over both
// wavelengths, their covariance carried across a reference change with the wavelength ratios,
// and the inter-frequency prior at 0.02 m/MHz (it was 0.08: the search then could not tell the
// GLONASS integers from the same shifted a cycle per channel, and phase 4's filter 0 floated
// for 140 s from 218650 s of week): 554 546 544 520 544 490 547 459 485 552 (5241 of 6210);
// first fixes 214-232 s (the receiver's 213 s); on fresh corrections none beyond 10 cm, 0-2
// beyond 5 cm (at most 0.6 %).
// Since the float filter's continuity check runs with the datum at the filter's own solution
// where the datum set's (code) position error matters across the interval and the solution is
// known well inside that offset (a pass skipped at 218371.99 s of week made the check span
// 19-20 s against a datum 35 m off, refuse every phase and restart filter 0): from
// 557 550 554 539 551 513 549 516 485 555 (5369) to 557 550 554 539 564 513 578 516 485 545
// (5401); on fresh corrections none beyond 10 cm, 0-2 beyond 5 cm (at most 0.5 %).
// Bounds some 30 % beyond the worst phase, the fixed counts some 12 % below each phase; the
// fresh-correction ones at the goals.
TEST_F(RtktcWalk, GpsGlonassFiltersEveryTenthEpochAtEachPhase) {
  EXPECT_GE(run_.geph.size(), 18u);  // every GLONASS satellite of the capture
  // Measured 557 550 554 539 564 513 578 516 485 545 (phase 7 was 386 while fixes were also held
  // to track predictions of the height alone, which refused every fix at 1357-1456 s).
  const size_t min_fixed[10] = {487, 480, 483, 474, 496, 449, 509, 452, 427, 486};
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
    EXPECT_LE(f.over_10cm, 8u) << phase;
    EXPECT_LE(f.over_5cm, 26u) << phase;
    EXPECT_LE(f.h_max, 0.2) << phase;
    EXPECT_GE(f.rows, min_fixed[phase]) << phase;
    EXPECT_GE(fixed, 500u) << phase;  // the receiver's own share (30 %, 622 rows) is the goal
    // Against the receiver's fixed rows on corrections at most 5 s old.
    const rp::DistanceFigures g = check_table(t, 5.0).at_fixed[4];
    printf("  fixed at its fixed seconds, corrections <= 5 s old: %zu, > 5 cm %zu (%.1f %%), > 10 cm %zu, H max %.3f m\n",
           g.rows, g.over_5cm, 100.0 * g.over_5cm / std::max<size_t>(g.rows, 1), g.over_10cm, g.h_max);
    ASSERT_GT(g.rows, 0u) << phase;
    fresh10 = std::max(fresh10, g.over_10cm);
    fresh5 = std::max(fresh5, 100.0 * g.over_5cm / g.rows);
    EXPECT_EQ(g.over_10cm, 0u) << phase;
    EXPECT_LE(g.over_5cm, 0.01 * g.rows) << phase;
    EXPECT_LE(g.h_max, 0.10) << phase;
    EXPECT_GE(g.rows, 250u) << phase;  // fewest 320 (271 before)
  }
  printf("worst of ten phases: %zu rows beyond 10 cm, %zu beyond 5 cm; fewest fixed at its fixed %zu; fewest fixed %zu\n",
         worst10, worst5, fewest, fixed_min);
  printf("  on corrections <= 5 s old: %zu rows beyond 10 cm, %.1f %% beyond 5 cm\n", fresh10, fresh5);
}

// The same with the filter passes meeting the rover epochs at other rates (the C host's road
// runs one pass per ten epochs and its passes meet the data at times that differ from run to
// run): a wrong fix held for hundreds of rows shows at one rate and not at the next, so the
// fixed rows more than 10 cm off are counted over all of them.
TEST_F(RtktcWalk, FixedSolutionsAtSeveralFilterRates) {
  size_t over10 = 0, over5 = 0, fixed = 0;
  for (int every : {2, 3, 5, 10}) {
    Options o;
    o.filter_every = every;
    const rp::GgaTruthCheck c = check_table(replay_table(run_, o));
    char name[96];
    snprintf(name, sizeof name, "M8P walk, GPS, filters every %d epochs, against the receiver's rows", every);
    print(name, c);
    const rp::DistanceFigures &f = c.at_fixed[4];
    ASSERT_GT(f.rows, 0u);
    over10 += f.over_10cm, over5 += f.over_5cm, fixed += f.rows;
  }
  printf("M8P walk, 4 filter rates: %zu fixed rows at the receiver's fixed seconds, %zu > 5 cm, %zu > 10 cm\n", fixed,
         over5, over10);
  // Goal 0, met: measured 0 (13 beyond 5 cm); 36 (at most 0.19 m) with the strong-start rule
  // alone, before the fast result stopped publishing fixes carried without their basis; 546
  // before a fix starting a run had to be strong, with wrong fixes of 1.6 and 2.9 m held for some
  // 250 rows at 3 and 10 epochs. Fixed 1857 of the 4 x 621 fixed seconds (74.8 %): bound 72 %.
  EXPECT_EQ(over10, 0u);
  EXPECT_GE(fixed, 0.72 * 4 * 621);
}

// GPS and GLONASS, as the C host's road runs, at several filter rates: the non-fixed final rows
// against the receiver's fixed positions (goals H rms 1.0 m, p95 2.0 m, and the final float no
// worse than the RTD solution of its epoch in the mean) and the fixed rows more than 10 cm off
// (goal 0). Measured, filters every epoch / every 10th: non-fixed H rms 0.861 / 1.190 m, p95
// 1.321 / 2.029 m; float 0.79 / 1.08 m against RTD 1.26 / 1.29 m in the mean. Now (floats stating a
// larger sigma than code published as code): H rms 0.736 / 1.011 m, p95 1.317 / 1.374 m, V rms
// 0.626 / 1.117 m (before 0.626 / 0.470: the code's height is noisier), float 0.61 / 0.89 m
// against RTD 1.57 / 1.46 m; the bounds the goals at every epoch and 30 % above the figures at
// every 10th, V 30 % above the figures. Fixed rows more than 10 cm off at the five
// rates 9 in all (134 with the strong-start rule alone, before the fast result's mends and
// GLONASS in the fix set; 1028 before a fix starting a run had to be strong, with wrong fixes of
// 2.9-5.9 m held for hundreds of rows at 2, 3 and 5 epochs). Since a fix carried by eight
// satellites or more keeps its status between filter fixes: 17, every one of them 0.10-0.15 m off
// in the 13 s (219076-219088 s of week) where the receiver's corrections were 8-20 s old (see
// the phase test above; none on fresh corrections); the bound 30 % above. Since a fix more than
// 0.10 m from the filters' newest fix of the same epoch is reported float: 14 (the carries that
// lay that far from a filter fix in that stretch among those gone). Since the last fixed
// position is a prediction only while it is at most 600 s old: 17, all in the same stretch.
// Since one more than 60 s old is also none once the float lies farther from it than 3 sigma +
// 0.1 m: 17 as before (fixed at the receiver's fixed seconds at 1, 10, 2, 3, 5 epochs 514 415 487
// 450 514, before 514 414 487 435 514). Since, of two floats metres apart with neither filter
// fixed, the one the epoch's code solution sides with is taken: at 2 epochs 500 (the same 8 rows
// beyond 10 cm), the other rates as before.
TEST_F(RtktcWalk, GpsAndGlonass) {
  EXPECT_GE(run_.geph.size(), 10u);
  size_t over10 = 0;
  for (int every : {1, 10}) {
    Options o;
    o.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
    o.filter_every = every;
    o.rtdsol = true;
    const Result r = replay(run_, o);
    char name[96];
    snprintf(name, sizeof name, "M8P walk, GPS+GLONASS, filters every %d epochs", every);
    r.print(name);
    ASSERT_GE(r.h_nonfix.size(), 10u);
    EXPECT_LE(Result::rms(r.h_nonfix), every == 1 ? 1.0 : 1.31) << every;
    EXPECT_LE(Result::p95(r.h_nonfix), every == 1 ? 2.0 : 1.79) << every;
    EXPECT_LE(Result::rms(r.v_nonfix), every == 1 ? 0.81 : 1.45) << every;
    ASSERT_GE(r.h_float_paired.size(), 3u);
    EXPECT_LE(Result::mean(r.h_float_paired), Result::mean(r.h_rtd_paired)) << every;
    check_code_rows(r);
    const rp::GgaTruthCheck c = check_table(replay_table(run_, o));
    print(name, c);
    over10 += c.at_fixed[4].over_10cm;
  }
  for (int every : {2, 3, 5}) {
    Options o;
    o.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
    o.filter_every = every;
    const rp::GgaTruthCheck c = check_table(replay_table(run_, o));
    char name[96];
    snprintf(name, sizeof name, "M8P walk, GPS+GLONASS, filters every %d epochs", every);
    print(name, c);
    over10 += c.at_fixed[4].over_10cm;
  }
  printf("M8P walk, GPS+GLONASS, 5 filter rates: %zu fixed rows > 10 cm\n", over10);
  EXPECT_LE(over10, 22u);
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
// and with GLONASS bias states, GLONASS in the fix set and the strong-start rule (the GPS-only
// run shares the last):
//   fixed        448  400  388  324  455  475  458  343  347  405
//   > 5 cm       2    8    10   11   9    4    7    11   6    5
//   > 10 cm      0    2    3    3    7    0    0    3    0    1
// Before the strong-start rule phase 0 held a 1.6 m wrong fix that filter 1 took while filter 0 was float (inside the float's
// stated sigma, so the final choice cannot refuse it); the other rows beyond 10 cm are filter
// fixes 0.10-0.13 m off 1720 s after the first epoch, carried by six satellites. Since a pass whose
// filters all refused the epoch's double differences releases its result, instead of the next
// pass meeting it again and refusing it (phase 0 lost the pass at 1770 s so):
//   fixed        448  400  388  323  450  475  456  357  347  414
//   > 5 cm       2    8    10   7    4    6    6    13   6    5
//   > 10 cm      0    2    3    2    2    0    0    2    0    1
// (before: 448 400 388 323 450 475 458 354 347 405 fixed; 2 8 10 10 4 4 7 10 6 5 beyond 5 cm; the
// same beyond 10 cm). Since the last fixed position is a prediction only while it is at most
// 600 s old: 448 400 387 331 451 475 456 357 347 414 fixed, 2 8 11 7 4 6 6 13 5 3 beyond 5 cm,
// beyond 10 cm as before. Since a last fix more than 60 s old is also no prediction once the
// float lies farther from it than 3 sigma + 0.1 m: 448 400 387 372 451 475 456 357 367 410 fixed, 2 8 12 8 4 6 6 14
// 5 3 beyond 5 cm, beyond 10 cm as before. The goal (none beyond 10 cm)
// is not met; the bounds sit about 30 % beyond the figures, the fixed counts at 85 % of them.
TEST_F(RtktcWalk, FiltersEveryTenthEpochAtEachPhase) {
  const struct {
    size_t min_fixed, max_over_5cm, max_over_10cm;
  } bounds[10] = {{381, 3, 0}, {340, 10, 3}, {330, 13, 4}, {316, 14, 4}, {387, 12, 9},
                  {404, 8, 0}, {389, 9, 0},  {292, 14, 4}, {312, 8, 0},  {344, 7, 1}};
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

// A host's timer thread paces the passes by the data clock, and a loaded machine meets the rover
// epochs with passes skipped, doubled or stalled for seconds. Schedules drawn from a seed (per
// epoch: no pass with chance p, two with chance p, one otherwise; a stall of 1-6 epochs with
// chance p/10). Of 160 seeds (40 each at p = 0.05, 0.15, 0.30, 0.50), 15 delivered fixed rows
// more than 10 cm off on fresh corrections, among them seed 23 at p = 0.05 (one row 0.46 m: a
// start of filter 0 some 0.5-0.9 m off, its fix carried on by 14 satellites for 16 s after the
// filter floated again, its newer floats more than 3 m from the carry) and seed 204 at p = 0.30
// (a start of filter 1 at ratio 5.40 on 9 satellites 5.7 m off, 3.1 m from filter 0's float of
// the same epoch, held by the prior for 210 s while filter 0 floated 3-7 m from it: 32 rows up to
// 5.7 m off). Both pass since a fix metres from the other filter's float is refused and a carry
// metres from the newer float is reported float: 0 rows beyond 10 cm and 0 beyond 5 cm, 399 and
// 377 fixed at the receiver's fixed seconds on fresh corrections (402 and 401 before, the wrong
// ones among them), H max 0.046 and 0.040 m, V rms 0.034 and 0.036 m. Seed 206 at p = 0.30: a
// first fix of filter 0 from a float of 2.6 m 3D sigma, 9 of the first try's 13 ambiguities at
// ratio 7.7 (the sets of 13, 11 and 10 gave the same integers at 1.6, 2.8 and 3.2), 0.7 m and
// 2.3 m low, held for 290 s (19 rows beyond 10 cm on fresh corrections, 0.72 m); since a start
// from a float of more than 2 m sigma keeps three quarters of the first try's ambiguities: none,
// 406 fixed as before. Seed 224 at p = 0.30: a start of filter 1 (GPS) at ratio 4.004 on 10
// ambiguities, 4.2 m off, 1.4 m from both filters' floats (within their sigmas and 3 m), held by
// the prior and carried by the fast path (7 rows beyond 10 cm on fresh corrections, 4.25 m); the
// candidates filter 0 kept on that epoch lay 3.0-4.5 m from it, beyond 3 of its float's 0.74 m
// sigma. Since a start that none of the other filter's candidates of the epoch supports is
// refused: none beyond 10 cm, one row of 0.051 m, 399 fixed (426 before, the wrong ones among
// them). Since the float's continuity check also moves its datum to the filter's solution, this
// schedule no longer meets that start at all; the start rule itself is tested on a table of cases in
// the final choice's tests. Bounds: the goal for 10 cm (none), the figures for 5 cm, some 30 % beyond the figures
// otherwise.
std::vector<int> irregular_passes(unsigned seed, double p, int epochs) {
  uint64_t s = seed * 2654435761u + 12345u;
  auto uniform = [&]() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  };
  std::vector<int> passes;
  for (int n = 1; n <= epochs; ++n) {
    const double u = uniform();
    const int k = u < p ? 0 : u < 2 * p ? 2 : 1;
    if (uniform() < p / 10) n += 1 + static_cast<int>(uniform() * 6);
    for (int j = 0; j < k; ++j) passes.push_back(n);
  }
  return passes;
}

TEST_F(RtktcWalk, IrregularPassesDeliverNoWrongFix) {
  const struct {
    unsigned seed;
    double p;
    size_t max_over_5cm;
  } cases[] = {{23, 0.05, 0}, {204, 0.30, 0}, {206, 0.30, 0}, {224, 0.30, 1}};
  for (const auto &[seed, p, max_over_5cm] : cases) {
    Options o;
    o.navsys = 45;
    o.passes = irregular_passes(seed, p, static_cast<int>(run_.rovers.size()));
    const rp::ResultTable t = replay_table(run_, o);
    const rp::DistanceFigures g = check_table(t, 5.0).at_fixed[4];
    printf("seed %u: fixed at its fixed seconds on fresh corrections %zu, > 5 cm %zu, > 10 cm %zu, H max %.3f m, "
           "V rms %.3f m\n",
           seed, g.rows, g.over_5cm, g.over_10cm, g.h_max, g.v_rms);
    ASSERT_GT(g.rows, 0u) << seed;
    EXPECT_EQ(g.over_10cm, 0u) << seed;
    EXPECT_LE(g.over_5cm, max_over_5cm) << seed;
    EXPECT_LE(g.h_max, 0.06) << seed;  // measured 0.036, 0.048, 0.039 and 0.051 m
    EXPECT_LE(g.v_rms, 0.047) << seed;  // measured 0.033, 0.035, 0.034 and 0.035 m
    EXPECT_GE(g.rows, 279u) << seed;    // 30 % below the fewest (measured 407, 413, 410 and 399)
  }
}

// Seed 224 at p = 0.30: filter 1 started 4.2 m off while filter 0 floated within 3 m of it
// (218544-218592 s of week; 7 rows beyond 10 cm on fresh corrections, refused since: see the
// schedules above). Later filter 0
// fixed right while filter 1 still held its wrong fix, and the fast path's carry of that fix was
// published fixed 4.2 m off: first as it was, then on an alternative of the new fix's integers
// that suited the carry, then on blends of the two (1.6-4.1 m; 218685-218693 s, 4 more rows on
// fresh corrections). Since a fix more than 0.10 m from the filters' newest fix of the same epoch
// is reported float until the next filter result: none after the start. Bound: the goal, none
// beyond 10 cm after 218600 s.
TEST_F(RtktcWalk, IrregularPassesPublishNoBlendOfDisagreeingFixes) {
  Options o;
  o.navsys = 45;
  o.passes = irregular_passes(224, 0.30, static_cast<int>(run_.rovers.size()));
  const rp::ResultTable t = replay_table(run_, o);
  std::vector<double> h;
  const rp::DistanceFigures g = check_table(t, 5.0, &h).at_fixed[4];
  ASSERT_GT(g.rows, 0u);
  ASSERT_EQ(h.size(), t.rows.size());
  size_t start = 0, later = 0;
  for (size_t i = 0; i < h.size(); ++i)
    if (t.rows[i].status == 4 && h[i] > 0.10) ++(t.rows[i].seconds < 218600.0 ? start : later);
  printf("seed 224: fixed at its fixed seconds on fresh corrections %zu, > 10 cm %zu (%zu at the start, %zu later)\n",
         g.rows, g.over_10cm, start, later);
  EXPECT_EQ(later, 0u);
  // Filter 1's float took its wrong start fix into its prior (a centimetre sigma on ambiguities
  // tied 4.2 m off); its later fixes were refused against filter 0's float, and then filter 0's
  // right fixes were refused against filter 1's float for 350 s (112 fixed). Since a refusal by a
  // float under 1 m of sigma re-opens the ambiguities of a float seeded by its own fix, and a
  // refused fix no longer seeds the next prior: 406.
  EXPECT_GE(g.rows, 285u);  // 30 % below
}

// Measurement aid, not run by default: the irregular schedules named in ORBILINK_WALK_SCHEDULES
// ("seed:p seed:p ..."; the sweep above is 0-39 at 0.05, 0-19 and 200-239 at 0.30, 300-319 at
// 0.50), each printed with its fixed rows at the receiver's fixed seconds, on fresh corrections
// and on all, and its fixed rows in all; with ORBILINK_WALK_TABLES also written as the hosts'
// result table ORBILINK_WALK_TABLES/seedN.txt. Run with --gtest_also_run_disabled_tests.
TEST_F(RtktcWalk, DISABLED_IrregularSchedules) {
  const char *env = getenv("ORBILINK_WALK_SCHEDULES");
  if (!env) GTEST_SKIP() << "no schedules named";
  const char *q = env;
  unsigned seed;
  double p;
  int used;
  while (sscanf(q, " %u:%lf%n", &seed, &p, &used) == 2) {
    q += used;
    Options o;
    o.navsys = 45;
    o.passes = irregular_passes(seed, p, static_cast<int>(run_.rovers.size()));
    const rp::ResultTable t = replay_table(run_, o);
    printf("== seed %u p %.2f\n", seed, p);
    if (const char *dir = getenv("ORBILINK_WALK_TABLES")) {
      EXPECT_TRUE(rtktc_replay::write_table(t, std::string(dir) + "/seed" + std::to_string(seed) + ".txt"));
    }
    const rp::DistanceFigures g = check_table(t, 5.0).at_fixed[4];
    const rp::DistanceFigures a = check_table(t).at_fixed[4];
    size_t fixed = 0;
    for (const auto &r : t.rows) fixed += r.status == 4;
    printf("SCHED seed %u p %.2f fresh %zu >5 %zu >10 %zu hmax %.3f | all %zu >5 %zu >10 %zu | fixed rows %zu\n", seed,
           p, g.rows, g.over_5cm, g.over_10cm, g.h_max, a.rows, a.over_5cm, a.over_10cm, fixed);
  }
}

// Measurement aid, not run by default: the final solution of every rover epoch with the filters
// every tenth epoch (GPS+GLONASS; GPS alone when ORBILINK_WALK_GPS_ONLY is set), written for each
// phase named in ORBILINK_WALK_PHASES ("0479"; all ten without it) as the hosts' result table
// ORBILINK_WALK_TABLES/phaseN.txt, so that the road's checker reads an in-process replay as it
// reads a host run. Run with --gtest_also_run_disabled_tests.
TEST_F(RtktcWalk, DISABLED_ResultTables) {
  const char *dir = getenv("ORBILINK_WALK_TABLES");
  if (!dir) GTEST_SKIP() << "no folder named";
  const char *phases = getenv("ORBILINK_WALK_PHASES");
  for (int phase = 0; phase < 10; ++phase) {
    if (phases && !strchr(phases, '0' + phase)) continue;
    Options o;
    o.navsys = getenv("ORBILINK_WALK_GPS_ONLY") ? NVX_SYS_GPS : 45;
    o.filter_every = 10;
    o.filter_phase = phase;
    const rp::ResultTable t = replay_table(run_, o);
    const std::string name = std::string(dir) + "/phase" + std::to_string(phase) + ".txt";
    ASSERT_TRUE(rtktc_replay::write_table(t, name)) << name;
  }
}

}  // namespace
