// The float driver's own rules: the ionosphere switch with its hysteresis, the troposphere
// switch, the restart gap and the covariance-scaling factor.
#include <gtest/gtest.h>

#include <string.h>

#include "rtk/float/relpos.h"
#include "rtk/float/relpos_steps.hpp"

namespace {

using namespace orbilink::relpos;

TEST(FloatDriverRules, IonosphereSwitchHysteresis) {
  struct Case {
    uint8_t state;
    double L;
    uint8_t ionoopt, newstate;
  } cases[] = {
      {1, 3500, 1, 1},  // within the band above 3 km: estimation stays off for the epoch
      {1, 4100, 4, 2},  // beyond the band: on, state 2
      {2, 2500, 4, 2},  // within the band below: stays on
      {2, 1900, 1, 1},  // beyond: off, state 1
      {0, 3500, 4, 2},  // no state yet: a long baseline switches estimation on
      {0, 2900, 1, 1},  // and a short one off
      {2, 3000, 4, 2},  // exactly 3 km counts as long
  };
  for (const Case &c : cases) {
    rtkfilterfix rtk{};
    rtk.ionostate = c.state;
    rtk.ionodist = 35000;
    ftropt opt{};
    opt.ionoopt = 4;
    iono_switch(rtk, opt, c.L);
    EXPECT_EQ(opt.ionoopt, c.ionoopt) << int(c.state) << " " << c.L;
    EXPECT_EQ(rtk.ionostate, c.newstate) << int(c.state) << " " << c.L;
    EXPECT_EQ(rtk.ionodist, 3000.0);
  }
  // Without ionosphere estimation configured nothing moves.
  rtkfilterfix rtk{};
  rtk.ionostate = 1;
  rtk.ionodist = 35000;
  ftropt opt{};
  opt.ionoopt = 1;
  iono_switch(rtk, opt, 9000);
  EXPECT_EQ(opt.ionoopt, 1);
  EXPECT_EQ(rtk.ionostate, 1);
  EXPECT_EQ(rtk.ionodist, 35000.0);
}

TEST(FloatDriverRules, TroposphereModelledOnShortFlatBaselines) {
  struct Case {
    double L, dh;
    uint8_t tropopt;
  } cases[] = {{5000, 10, 1}, {29999, -49.9, 1}, {30000, 0, 3}, {5000, 50, 3}, {5000, -60, 3}};
  for (const Case &c : cases) {
    ftropt opt{};
    opt.tropopt = 3;
    trop_switch(opt, c.L, c.dh);
    EXPECT_EQ(opt.tropopt, c.tropopt) << c.L << " " << c.dh;
  }
  ftropt opt{};
  opt.tropopt = 1;
  trop_switch(opt, 100000, 500);
  EXPECT_EQ(opt.tropopt, 1);
}

TEST(FloatDriverRules, GapOfMoreThan180SecondsRestarts) {
  EXPECT_FALSE(restarts(180.0, 0));
  EXPECT_TRUE(restarts(181.0, 0));
  EXPECT_TRUE(restarts(180.0001, 0));
  EXPECT_FALSE(restarts(1.0, 0));
  EXPECT_TRUE(restarts(1.0, 1));
  EXPECT_FALSE(restarts(1.0, 2));
}

TEST(FloatDriverRules, CovarianceScalingFactor) {
  struct Case {
    double b, c;
    int count;
    double factor;
  } cases[] = {{10, 100, 0, 5.4},   {100, 10, 0, 5.4}, {54, 54, 3, 4.0}, {100, 200, 0, 1.001},
               {1, 1, 0, 9.0},      {30, 60, 9, 9.0},  {1000, 1000, 10, 9.0}, {1000, 1000, 12, 9.0}};
  for (const Case &c : cases) EXPECT_NEAR(adapt_factor(c.b, c.c, c.count), c.factor, 1e-12) << c.b << " " << c.c;
}

}  // namespace
