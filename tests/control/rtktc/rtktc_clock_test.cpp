// Time tags that are not whole seconds apart, replayed through the RTK controller in the server's
// order with a filter pass after every rover epoch (every data second): a clock running 2 ppm
// fast (each epoch tagged 2 us short of a whole second after the one before) and a single rover
// epoch tagged 1 ms early. A pass whose staged epoch lies less than the filter interval
// after the filters' last one is refused by both filters; the cycle must go on with the next
// epoch. Held, no newer epoch was staged and neither float nor fix ran again for the session.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <vector>

#include "control/rtktc/rtktc_replay.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;
using rtktc_replay::Result;

// Per rover epoch: the final solution's host status and ECEF position.
struct Row {
  int status = 0;
  double xyz[3] = {0, 0, 0};
};
struct Replay {
  Result r;
  std::vector<Row> rows;
  int fixed() const { return r.status[4]; }
  // Passes after which filter 0 held a float state of that epoch.
  size_t float_passes() const { return r.h_filter.size(); }
};

// Moves a time tag by dt seconds (|dt| < 1 s), the fraction kept in [0, 1).
void shift(mqcodec_time *t, double dt) {
  t->sec += dt;
  if (t->sec < 0.0) t->sec += 1.0, --t->time;
  if (t->sec >= 1.0) t->sec -= 1.0, ++t->time;
}

// The rover offset (s) of epoch k, t seconds after the first epoch.
using Offset = std::function<double(size_t k, double t)>;
double none(size_t, double) { return 0.0; }
double drifting(size_t k, double) { return -2e-6 * static_cast<double>(k); }
double early_at_100(size_t, double t) { return fabs(t - 100.0) < 0.5 ? -1e-3 : 0.0; }
double early_2us_at_100(size_t, double t) { return fabs(t - 100.0) < 0.5 ? -2e-6 : 0.0; }

// Replays rover epochs (copied, their tags moved by `offset`) with the base epoch of each one's
// whole second (`base_of` on the unmoved tag). With `both`, that base epoch's tag moves with the
// rover's: a tag moved without its ranges puts the satellites where they were that much earlier
// or later (range rate times the offset, decimetres at 0.7 ms), which a real receiver's ranges,
// carrying its clock, do not; moved on both receivers it leaves the differences as they were.
template <class BaseOf>
Replay replay(const std::vector<RawEpoch> &rovers, BaseOf base_of, const rtktc_replay::Options &o,
              const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph, const double *base,
              const double *truth, const Offset &offset, bool both) {
  Replay out;
  rtktc_replay::Run ctl(eph, base, o, geph);
  const double t0 = rovers.front().time.time + rovers.front().time.sec;
  for (size_t k = 0; k < rovers.size(); ++k) {
    RawEpoch rov = rovers[k];
    const RawEpoch *held = base_of(rov);
    RawEpoch bcopy;
    RawEpoch *b = nullptr;
    const double dt = offset(k, rov.time.time + rov.time.sec - t0);
    if (held) {
      bcopy = *held;
      if (both) shift(&bcopy.time, dt);
      b = &bcopy;
    }
    shift(&rov.time, dt);
    ctl.epoch(rov, b, truth, &out.r);
    const solinfo *s = nvxlib_get_rtktc_ifx()->getsol(ctl.controller());
    Row row;
    row.status = s && s->solstatus ? s->solstatus->quality : 0;
    if (row.status)
      for (int i = 0; i < 3; ++i) row.xyz[i] = s->solpos->xyz[i];
    out.rows.push_back(row);
  }
  return out;
}

double dist(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Fixed rows more than 10 cm (3-D) from the reference run's fixed row of the same epoch; the
// epochs both fixed in `compared`.
int fixed_off(const Replay &a, const Replay &ref, int *compared) {
  int off = 0;
  *compared = 0;
  for (size_t k = 0; k < a.rows.size() && k < ref.rows.size(); ++k) {
    if (a.rows[k].status != 4 || ref.rows[k].status != 4) continue;
    ++*compared;
    off += dist(a.rows[k].xyz, ref.rows[k].xyz) > 0.10;
  }
  return off;
}

// Fixed rows more than 10 cm horizontally from the replay's static truth (as the roads count
// them: the truth's heights are rounded to 0.1 m), and the largest horizontal and vertical errors.
int fixed_off_truth(const Result &r, double *hmax = nullptr, double *vmax = nullptr) {
  int off = 0;
  double h = 0.0, v = 0.0;
  for (size_t j = 0; j < r.h[4].size(); ++j) {
    off += r.h[4][j] > 0.10;
    h = fmax(h, r.h[4][j]);
    v = fmax(v, fabs(r.v[4][j]));
  }
  if (hmax) *hmax = h;
  if (vmax) *vmax = v;
  return off;
}

void report(const char *name, const Replay &x) {
  printf("%s: %d epochs, %d fixed (%.1f %%), %zu passes with a float update\n", name, x.r.epochs, x.fixed(),
         x.r.share(4), x.float_passes());
}

// The bundled 5.4 km set (five laps between two static segments). The moved runs' fixed rows
// are compared with the unmoved run's fixed rows of the same epoch (the rover moves). With the
// clock running fast every other pass meets an epoch less than the filter interval after the
// filters' last one and is refused: the floats come every two seconds and the fast path carries
// them between. One early epoch at 100 s costs the pass of that second only.
class RtktcClockCssr : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ = cssr_pairs::load();
    ASSERT_EQ(set_.rover.size(), 360u);
    o_.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  }
  Replay run(const Offset &offset, bool both) {
    return replay(set_.rover, [&](const RawEpoch &r) { return set_.base_of(r); }, o_, set_.nav.ephs, set_.nav.gephs,
                  cssr_pairs::kBase, cssr_pairs::kRover, offset, both);
  }
  cssr_pairs::Set set_;
  rtktc_replay::Options o_;
};

TEST_F(RtktcClockCssr, FastClockKeepsTheFiltersRunning) {
  const Replay clean = run(none, false), fast = run(drifting, true);
  report("5.4 km, unmoved", clean);
  report("5.4 km, tags 2 us short of a second apart", fast);
  ASSERT_GE(clean.fixed(), 340);
  EXPECT_GE(fast.fixed(), 0.95 * clean.fixed());
  int compared = 0;
  EXPECT_EQ(fixed_off(fast, clean, &compared), 0);
  EXPECT_GE(compared, 300);
  // The filters run to the end, at least every other pass.
  EXPECT_GE(fast.float_passes() + 2, clean.float_passes() / 2);
  EXPECT_EQ(fast.r.refused, 0);
}

// Tagged 1 ms early the epoch is no code-differential epoch to stage (it comes before the code
// filter's interval); 2 us early it is staged, and both filters refuse it.
TEST_F(RtktcClockCssr, OneEarlyEpochCostsAtMostOnePass) {
  const Replay clean = run(none, false);
  report("5.4 km, unmoved", clean);
  for (const Offset &offset : {Offset(early_at_100), Offset(early_2us_at_100)}) {
    const Replay early = run(offset, false);
    report("5.4 km, epoch at 100 s tagged early", early);
    EXPECT_GE(early.float_passes() + 1, clean.float_passes());
    EXPECT_GE(early.fixed(), 0.95 * clean.fixed());
    int compared = 0;
    EXPECT_EQ(fixed_off(early, clean, &compared), 0);
    EXPECT_GE(compared, 320);
  }
}

// Run 1 of the M8P capture (both receivers static, read in place, skipped when absent), GPS and
// GLONASS as the host road runs, against the mean of the rover's own fixed solutions.
class RtktcClockM8p : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = real_pairs::load();
    if (!run_.ok) GTEST_SKIP() << "shared data absent";
    geph_ = real_pairs::glonass_ephemerides(run_);
    o_.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
  }
  Replay run(const Offset &offset, bool both) {
    return replay(run_.rovers, [&](const RawEpoch &r) { return run_.base_of(r); }, o_, run_.eph, geph_, run_.base,
                  run_.rover, offset, both);
  }
  const rtcm3_test::ClockGuard clock_{2018, 10, 4};
  real_pairs::Run run_;
  std::vector<mqcodec_geph> geph_;
  rtktc_replay::Options o_;
};

TEST_F(RtktcClockM8p, FastClockKeepsTheFiltersRunning) {
  const Replay clean = run(none, false), fast = run(drifting, true);
  report("run 1, unmoved", clean);
  report("run 1, tags 2 us short of a second apart", fast);
  double h[2], v[2];
  const int off[2] = {fixed_off_truth(clean.r, &h[0], &v[0]), fixed_off_truth(fast.r, &h[1], &v[1])};
  printf("fixed rows more than 10 cm (H) off the truth: %d unmoved (largest H %.3f V %.3f m), %d moved (H %.3f V %.3f m)\n",
         off[0], h[0], v[0], off[1], h[1], v[1]);
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[1], 0);
  EXPECT_LE(v[1], 0.16);  // measured 0.123 m (one row; the truth's heights sit 3.9 cm high)
  ASSERT_GE(clean.fixed(), 1000);
  EXPECT_GE(fast.fixed(), 0.95 * clean.fixed());
  EXPECT_GE(fast.float_passes() + 2, clean.float_passes() / 2);
}

TEST_F(RtktcClockM8p, OneEarlyEpochCostsAtMostOnePass) {
  const Replay clean = run(none, false);
  report("run 1, unmoved", clean);
  for (const Offset &offset : {Offset(early_at_100), Offset(early_2us_at_100)}) {
    const Replay early = run(offset, false);
    report("run 1, epoch at 100 s tagged early", early);
    EXPECT_GE(early.float_passes() + 1, clean.float_passes());
    EXPECT_GE(early.fixed(), 0.95 * clean.fixed());
    EXPECT_EQ(fixed_off_truth(early.r), 0);
  }
}

}  // namespace
