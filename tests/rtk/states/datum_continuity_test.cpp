// The float driver's epoch-differenced continuity check against the filter's datum, on
// synthetic sets built from real broadcast ephemerides: the datum set keeps the epoch's code
// position, here tens of metres off, while the filter's own solution at that epoch is close.
// Across 20 s the check must accept phases that held lock, give the true displacement, still
// catch a slip, and leave the datum as it was; across short intervals, or when the filter's
// solution is known worse than the offset, the datum set is used as it stands.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>

#include "base/models/coords.h"
#include "rtk/float/relpos_steps.hpp"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

using tdf_synth::Epoch;
using tdf_synth::sky;

// ENU offset (m) at the sky's rover position, in ECEF.
void offset(const double *enu, double *out) {
  double pos[3];
  ecef2pos(sky().rr0, pos);
  enu2ecef(pos, enu, out);
}

constexpr double kFloatOff[3] = {0.3, -0.2, 0.5};

struct Gap {
  std::unique_ptr<ddobs> datum{new ddobs()}, cur{new ddobs()};
  tdf_synth::Status status;
  double move[3] = {0, 0, 0};  // true rover displacement (ECEF, m)
  cmpsol prev{};               // the filter's solution at the datum's epoch

  // datum_off: the datum set's position off the rover (ENU, m); dt: interval (s); float_off and
  // sigma: the filter's solution off the rover (ENU, m) and its stated 3-D sigma (m).
  Gap(const double *datum_off, double dt, uint32_t seed = 3, const double *float_off = kFloatOff, double sigma = 0.6) {
    SetVKTGnssUltimateStrategy();
    const double walk[3] = {6.0, -9.0, 0.4}, cur_off[3] = {2.0, 1.0, -3.0};
    double d0[3], dw[3], dc[3], df[3];
    offset(datum_off, d0), offset(walk, dw), offset(cur_off, dc), offset(float_off, df);
    Epoch e0;
    e0.t = sky().t0;
    e0.clk = 12.0;
    e0.seed = seed;
    e0.noise = 0.0015;
    for (int a = 0; a < 3; ++a) {
      e0.rover[a] = sky().rr0[a];
      e0.lin[a] = sky().rr0[a] + d0[a];
    }
    tdf_synth::build(e0, datum.get());
    Epoch e1 = e0;
    e1.t = timeadd(e0.t, dt);
    e1.clk = 12.0 + 2.5 * dt;
    e1.seed = seed + 1000;
    for (int a = 0; a < 3; ++a) {
      move[a] = dw[a];
      e1.rover[a] = sky().rr0[a] + dw[a];
      e1.lin[a] = e1.rover[a] + dc[a];
    }
    tdf_synth::build(e1, cur.get());
    status.add(*datum);
    status.add(*cur);
    prev.time = datum->time;
    prev.stat = 2;
    for (int a = 0; a < 3; ++a) {
      prev.rr[a] = sky().rr0[a] + df[a];
      prev.Q[4 * a] = sigma * sigma / 3.0;
    }
  }
  int run() { return orbilink::relpos::tdf_against_datum(prev, &status.l, 0, datum.get(), cur.get(), 0); }
  double error() const {
    const double *x = cur->tdf.dx;
    return sqrt((x[0] - move[0]) * (x[0] - move[0]) + (x[1] - move[1]) * (x[1] - move[1]) +
                (x[2] - move[2]) * (x[2] - move[2]));
  }
  bool slipped(int i) const { return (cur->sd[i].slip[0] | cur->sd[i].slip[1]) != 0; }
  int slipped_count() const {
    int n = 0;
    for (int i = 0; i < cur->n; ++i) n += slipped(i) ? 1 : 0;
    return n;
  }
};

// A datum set 35 m off (a walking rover's code position) and one 0.8 m off, across the regular
// 10 s and a skipped pass's 20 s: the phases held lock, so the check accepts them unslipped and
// its displacement is the true one within 1 cm.
TEST(FloatDatumContinuity, DatumAtTheCodePositionAcrossAGap) {
  const struct {
    double off[3], dt;
  } cases[] = {{{4.0, -6.0, 34.0}, 20.0}, {{4.0, -6.0, 34.0}, 10.0}, {{-12.0, 9.0, -20.0}, 30.0},
               {{0.5, 0.3, -0.5}, 20.0}};
  for (const auto &c : cases) {
    Gap g(c.off, c.dt);
    ASSERT_GE(g.cur->n, 12);
    EXPECT_EQ(g.run(), 1) << c.off[2] << " m, " << c.dt << " s";
    EXPECT_EQ(g.cur->tdf.stat, 1) << c.off[2] << " m, " << c.dt << " s";
    EXPECT_LT(g.error(), 0.01) << c.off[2] << " m, " << c.dt << " s";
    EXPECT_EQ(g.slipped_count(), 0) << c.off[2] << " m, " << c.dt << " s";
  }
}

// A cycle slip across the gap on one satellite is still caught with the datum moved, as with a
// datum at the true position: the check flags that satellite and only it, or refuses the epoch
// (then every phase is marked); and its displacement is the one the check gives against a datum
// at the true position (which a slipped satellite leaves up to 2 cm off), within 5 mm.
TEST(FloatDatumContinuity, SlipAcrossTheGapIsStillCaught) {
  const double off[3] = {4.0, -6.0, 34.0};
  const struct {
    int entry;
    double cycles;
  } cases[] = {{4, 1.0}, {4, -3.0}, {7, 1.0}, {7, -3.0}, {9, 0.5}, {2, 1.0}, {2, -3.0}};
  for (const auto &c : cases) {
    const double none[3] = {0.0, 0.0, 0.0};
    Gap g(off, 20.0), exact(none, 20.0);
    for (int f = 0; f < 2; ++f) {
      g.cur->sd[c.entry].L[f] += c.cycles;
      exact.cur->sd[c.entry].L[f] += c.cycles;
    }
    const int ok = g.run();
    EXPECT_EQ(ok, exact.run()) << c.entry << " " << c.cycles;
    if (!ok) continue;
    EXPECT_TRUE(g.slipped(c.entry)) << c.entry << " " << c.cycles;
    EXPECT_EQ(g.slipped_count(), 1) << c.entry << " " << c.cycles;
    double d = 0.0;
    for (int a = 0; a < 3; ++a) d += (g.cur->tdf.dx[a] - exact.cur->tdf.dx[a]) * (g.cur->tdf.dx[a] - exact.cur->tdf.dx[a]);
    EXPECT_LT(sqrt(d), 0.005) << c.entry << " " << c.cycles;
  }
}

// The datum's geometry is put back bit for bit: the datum ends as the same check without the
// move leaves it. Without a solution of the filter at the datum's epoch (none, or one of another
// epoch) the datum set is used as it stands.
TEST(FloatDatumContinuity, DatumIsLeftAsItWas) {
  const double off[3] = {4.0, -6.0, 34.0};
  Gap moved(off, 20.0), plain(off, 20.0);
  plain.prev.stat = 0;
  moved.run();
  const int plain_ok = plain.run();
  EXPECT_EQ(memcmp(moved.datum.get(), plain.datum.get(), sizeof(ddobs)), 0);
  for (int which = 0; which < 2; ++which) {
    Gap h(off, 20.0);
    if (which == 0) h.prev.stat = 0;
    else h.prev.time = timeadd(h.prev.time, 1.0);
    EXPECT_EQ(h.run(), plain_ok) << which;
    EXPECT_EQ(h.cur->tdf.stat, plain.cur->tdf.stat) << which;
    EXPECT_EQ(memcmp(h.cur->tdf.dx, plain.cur->tdf.dx, sizeof h.cur->tdf.dx), 0) << which;
  }
}

// Where the datum's error cannot matter (a short interval) or the filter's solution is known
// worse than the offset (a float just restarted, sigma tens of metres), the check runs against
// the datum set as it stands: bit for bit what it gives without a solution of the filter.
TEST(FloatDatumContinuity, DatumStaysWhereTheMoveCannotHelp) {
  const double far_float[3] = {14.0, -9.0, 11.0};
  const struct {
    const char *what;
    double off[3], dt;
    const double *float_off;
    double sigma;
  } cases[] = {
      {"1 s, 4.5 m off, float sigma 3 cm", {1.0, -2.0, 3.9}, 1.0, kFloatOff, 0.03},
      {"2 s, 6 m off, float sigma 3 cm", {2.0, 3.0, -4.8}, 2.0, kFloatOff, 0.03},
      {"20 s, 35 m off, restarted float 20 m off with sigma 25 m", {4.0, -6.0, 34.0}, 20.0, far_float, 25.0},
      {"20 s, 35 m off, float sigma 14 m", {4.0, -6.0, 34.0}, 20.0, kFloatOff, 14.0},
  };
  for (const auto &c : cases) {
    Gap g(c.off, c.dt, 3, c.float_off, c.sigma), plain(c.off, c.dt, 3, c.float_off, c.sigma);
    plain.prev.stat = 0;
    EXPECT_EQ(g.run(), plain.run()) << c.what;
    EXPECT_EQ(g.cur->tdf.stat, plain.cur->tdf.stat) << c.what;
    EXPECT_EQ(memcmp(g.cur->tdf.dx, plain.cur->tdf.dx, sizeof g.cur->tdf.dx), 0) << c.what;
  }
  // The same datum with the float's sigma 4 m (the 34 m offset beyond three of them) is moved:
  // accepted with the true displacement, which the datum as it stands does not give.
  const double off[3] = {4.0, -6.0, 34.0};
  Gap known(off, 20.0, 3, kFloatOff, 4.0), plain(off, 20.0, 3, kFloatOff, 4.0);
  plain.prev.stat = 0;
  EXPECT_EQ(known.run(), 1);
  EXPECT_LT(known.error(), 0.01);
  plain.run();
  EXPECT_NE(memcmp(known.cur->tdf.dx, plain.cur->tdf.dx, sizeof known.cur->tdf.dx), 0);
}

}  // namespace
