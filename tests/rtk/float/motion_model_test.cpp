// The float driver's continuity check scores its candidate displacements against the solution's
// motion model, the track fitted to its fixed positions. A rover moving at a known constant
// velocity, fixed on the epochs before: the check's displacement agrees with the track within
// centimetres, and the motion-model term of its score counts; a track of another velocity is
// evaluated but adds nothing; without fixes there is no model to evaluate.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "rtk/writer/solution_writer.h"
#include "tests/rtk/float/float_fixture.h"

namespace {

// Velocity of the rover (east, north, up; m/s) and of the track its fixes lie on.
constexpr double kVel[3] = {1.2, -0.9, 0.05};

struct Outcome {
  ddtdf tdf{};      // time-differenced block of the last epoch's set
  double move[3];   // the rover's true displacement over that epoch (ECEF, m)
};

// Runs `epochs` one-second float epochs of a rover moving at kVel. With fixes, every epoch is
// followed by what the fix step writes for a fix at a position moving at track_vel from the
// rover's start (the track's fixes); the check of each epoch sees the fixes before it.
Outcome drive(int epochs, bool fixes, const double *track_vel = kVel) {
  float_test::Run run(float_test::twenty_sats());
  double v[3], step[3], tv[3];
  enu2ecef(run.ep.posr, kVel, v);
  memcpy(step, v, sizeof step);
  enu2ecef(run.ep.posr, track_vel, tv);
  double start[3];
  memcpy(start, run.ep.rr, sizeof start);
  Outcome out{};
  for (int k = 0; k < epochs; ++k) {
    if (k > 0) run.move_rover(step, v);
    EXPECT_EQ(run.epoch(), 1);
    rtkfilterfix &flt = run.filter();
    sol &s = *flt.sol;
    EXPECT_EQ(s.stat, 2) << "epoch " << k;
    out.tdf = flt.ftr->dd.tdf;
    memcpy(out.move, step, sizeof step);
    if (!fixes) continue;
    s.stat = 1;
    for (int i = 0; i < 3; ++i) s.posvel[i] = start[i] + k * tv[i];
    setsolresult_single(flt.ftr, &flt, flt.ftr->opt.posmode, &s, nullptr, run.ep.rb);
  }
  return out;
}

double dist(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Twelve epochs: the last check sees eleven fixes, enough for the linear, quadratic and cubic
// fits of the track (6, 7 and 8 entries).
constexpr int kEpochs = 12;

TEST(FloatMotionModel, ConstantVelocityTrackCountsInTheContinuityCheck) {
  const Outcome none = drive(kEpochs, false);
  const Outcome track = drive(kEpochs, true);
  ASSERT_EQ(none.tdf.stat, 1);
  ASSERT_EQ(track.tdf.stat, 1);
  // The check's displacement is the rover's over the second, with or without a model.
  EXPECT_LT(dist(track.tdf.dx, track.move), 0.005);
  EXPECT_LT(dist(none.tdf.dx, none.move), 0.005);
  // With the track: all three models evaluated (linear, quadratic, cubic: codes type + 1 in the
  // order they are tried), each predicting the true displacement, 1.5 m over the second.
  const uint8_t codes[3] = {3, 2, 1};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(track.tdf.codes[k], codes[k]) << k;
    EXPECT_LT(track.tdf.dev[k], 0.01f) << k;
    EXPECT_EQ(none.tdf.codes[k], 0) << k;
  }
  // A deviation under 5 cm east, north and 10 cm up earns the model term 0.95 on top of the
  // residual term; without a model the score is the residual term alone (at most 1).
  EXPECT_LE(none.tdf.score, 1.0);
  EXPECT_GE(track.tdf.score, none.tdf.score + 0.95 - 1e-9);
}

// A track of another velocity (0.5 m/s apart on each horizontal axis) is evaluated, its
// deviation the velocity difference over the second, and earns nothing: the score is the one
// without a model.
TEST(FloatMotionModel, TrackOfAnotherVelocityAddsNothing) {
  const double other[3] = {kVel[0] + 0.5, kVel[1] - 0.5, kVel[2]};
  const Outcome none = drive(kEpochs, false);
  const Outcome wrong = drive(kEpochs, true, other);
  ASSERT_EQ(wrong.tdf.stat, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(wrong.tdf.codes[k], 0) << k;
    EXPECT_NEAR(wrong.tdf.dev[k], sqrt(0.5), 0.02) << k;
  }
  EXPECT_NEAR(wrong.tdf.score, none.tdf.score, 1e-9);
}

}  // namespace
