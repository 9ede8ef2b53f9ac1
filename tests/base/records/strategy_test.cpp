#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"

#include <gtest/gtest.h>

namespace {

class StrategyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SetVKTGnssUltimateStrategy(), 0); }
};

TEST_F(StrategyTest, DefaultsOfSampledMembers) {
  const GnssUltimateStrategyRec &s = GnssUltimateStrategy;
  EXPECT_FLOAT_EQ(s.gfslip_thres_gps, 0.053f);
  EXPECT_EQ(s.fastdatum_strategy, 0);
  EXPECT_EQ(s.fastdatum_level, -1);
  EXPECT_EQ(s.defopt87, 30);
  EXPECT_EQ(s.defopt88, 8);
  EXPECT_FLOAT_EQ(s.trop_temp, 20.0f);
  EXPECT_FLOAT_EQ(s.trop_humi, 0.5f);
  EXPECT_EQ(s.sd_minsnr, 27);
  EXPECT_FLOAT_EQ(s.ftr_holdfact, 150.0f);
  EXPECT_FLOAT_EQ(s.elefact_glo, 4.5f);
  EXPECT_FLOAT_EQ(s.relpos_12, 0.0004f);
  EXPECT_EQ(orbilink::slip_snr_min(s), 30);
  EXPECT_FLOAT_EQ(s.ratio_118, 0.075f);
  EXPECT_EQ(orbilink::ar_bds_band_order(s), 1);
  EXPECT_EQ(s.arrule_43, 0);
  EXPECT_EQ(s.selftr_6, 1);
  EXPECT_EQ(s.fast_17, 1);  // last member
}

TEST_F(StrategyTest, DefaultsRestoreAChangedRecord) {
  GnssUltimateStrategy.ratio_50 = 99.0f;
  GnssUltimateStrategy.fast_17 = 0;
  SetVKTGnssUltimateStrategy();
  EXPECT_FLOAT_EQ(GnssUltimateStrategy.ratio_50, 4.0f);
  EXPECT_EQ(GnssUltimateStrategy.fast_17, 1);
}

TEST_F(StrategyTest, FixModeSwitchTable) {
  struct Case {
    int a, b, c, strategy, level;
  } cases[] = {
      {0, 1, 3, 0, 2},     {0, 1, 0, 0, 3},     {0, 1, 5, 0, 4},     {0, 1, 6, 0, 3},
      {0, 1, 0x21, 0, 0},  {1, 1, 9, 0, 1},     {0, 0, 0, 3, 2},     {0, 0, 0x13, 3, 2},
      {0, 0, 0x10, 3, -1}, {0, 0, 0x07, 0, 2},  {0, 0, 0x05, 0, 4},  {0, 2, 0x45, 3, 4},
      {1, 0, 0, 3, 2},     {1, 2, 7, 3, 2},
  };
  for (const Case &c : cases) {
    SetVKTGnssUltimateStrategy();
    EXPECT_EQ(ChangeVKTGnssUltimateStrategyByFamode(c.a, c.b, c.c), 0);
    EXPECT_EQ(GnssUltimateStrategy.fastdatum_strategy, c.strategy)
        << c.a << " " << c.b << " " << c.c;
    EXPECT_EQ(GnssUltimateStrategy.fastdatum_level, c.level) << c.a << " " << c.b << " " << c.c;
  }
}

TEST_F(StrategyTest, OtherFixModesChangeNothing) {
  GnssUltimateStrategy.fastdatum_strategy = 7;
  GnssUltimateStrategy.fastdatum_level = 11;
  ChangeVKTGnssUltimateStrategyByFamode(2, 1, 3);
  EXPECT_EQ(GnssUltimateStrategy.fastdatum_strategy, 7);
  EXPECT_EQ(GnssUltimateStrategy.fastdatum_level, 11);
}

}  // namespace
