/*
 * Checks the default values of one global tuning record, the switch that rewrites its two
 * fastdatum fields from three mode numbers, and the named accessors over its members. The record
 * is shared by the tests, so the fixture writes the defaults before each of them and a test may
 * leave it changed. Tests of a change first put known values in the record, then call the function
 * and read the fields back directly. The accessor test walks tables of name, value read and value
 * wanted, so a failure prints the accessor's name.
 */
#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"

#include <gtest/gtest.h>

namespace {

class StrategyTest : public ::testing::Test {
 protected:
  // The assertion is fatal on purpose of order: when the defaults cannot be set, gtest skips the
  // test body, so no test runs on values left behind by the one before it.
  void SetUp() override { ASSERT_EQ(SetVKTGnssUltimateStrategy(), 0); }
};

TEST_F(StrategyTest, DefaultsOfSampledMembers) {
  const GnssUltimateStrategyRec &s = GnssUltimateStrategy;
  EXPECT_FLOAT_EQ(s.gfslip_thres_gps, 0.053f);
  EXPECT_EQ(s.rcvslip_steps, 0);  // the receivers' slip detectors stay out of SPP and RTD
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
  EXPECT_FLOAT_EQ(s.ratio_118, 0.075f);
  EXPECT_EQ(orbilink::ar_bds_band_order(s), 1);
  EXPECT_EQ(s.arrule_43, 0);
  EXPECT_EQ(orbilink::sel_alt_on(s), 1);
  // Reading the member at the record's end shows that the defaults reach that far; a setter that
  // stopped early would leave it at its old value.
  EXPECT_EQ(s.fast_17, 1);  // last member
}

TEST_F(StrategyTest, DefaultsRestoreAChangedRecord) {
  // Both values differ from the defaults 4.0 and 1, so the second call has to overwrite them for
  // the checks to pass.
  GnssUltimateStrategy.ratio_50 = 99.0f;
  GnssUltimateStrategy.fast_17 = 0;
  SetVKTGnssUltimateStrategy();
  EXPECT_FLOAT_EQ(GnssUltimateStrategy.ratio_50, 4.0f);
  EXPECT_EQ(GnssUltimateStrategy.fast_17, 1);
}

TEST_F(StrategyTest, FixModeSwitchTable) {
  // a, b and c are the arguments in call order, strategy and level the two fields expected
  // afterwards. For example (0, 1, 5) gives strategy 0 and level 4, while (0, 0, 0x10) gives
  // strategy 3 and leaves the level at its default of -1.
  struct Case {
    int a, b, c, strategy, level;
  } cases[] = {
      {0, 1, 3, 0, 2},     {0, 1, 0, 0, 3},     {0, 1, 5, 0, 4},     {0, 1, 6, 0, 3},
      {0, 1, 0x21, 0, 0},  {1, 1, 9, 0, 1},     {0, 0, 0, 3, 2},     {0, 0, 0x13, 3, 2},
      {0, 0, 0x10, 3, -1}, {0, 0, 0x07, 0, 2},  {0, 0, 0x05, 0, 4},  {0, 2, 0x45, 3, 4},
      {1, 0, 0, 3, 2},     {1, 2, 7, 3, 2},
  };
  for (const Case &c : cases) {
    // The defaults are restored for each row because the switch may leave a field alone; without
    // this, a level set by the row before could pass for a result of this one.
    SetVKTGnssUltimateStrategy();
    EXPECT_EQ(ChangeVKTGnssUltimateStrategyByFamode(c.a, c.b, c.c), 0);
    EXPECT_EQ(GnssUltimateStrategy.fastdatum_strategy, c.strategy)
        << c.a << " " << c.b << " " << c.c;
    EXPECT_EQ(GnssUltimateStrategy.fastdatum_level, c.level) << c.a << " " << c.b << " " << c.c;
  }
}

TEST_F(StrategyTest, OtherFixModesChangeNothing) {
  // 7 and 11 are neither defaults nor results in the switch table, so a write of one of the usual
  // values by the call would show.
  GnssUltimateStrategy.fastdatum_strategy = 7;
  GnssUltimateStrategy.fastdatum_level = 11;
  ChangeVKTGnssUltimateStrategyByFamode(2, 1, 3);
  EXPECT_EQ(GnssUltimateStrategy.fastdatum_strategy, 7);
  EXPECT_EQ(GnssUltimateStrategy.fastdatum_level, 11);
}

// The fast path's and the TDF filter's tuning values under their role names, with the defaults
// the system gives them.
TEST_F(StrategyTest, FastPathRoleDefaults) {
  using namespace orbilink;
  const GnssUltimateStrategyRec &s = GnssUltimateStrategy;
  // Values are held as double so that floats and plain integer limits such as 60 fit one table.
  // The array is filled once, from the record as the fixture left it.
  const struct {
    const char *name;
    double value, want;
  } floats[] = {
      {"cmpfix_dist", cmpfix_dist(s), 0.3},        {"cmpfix_res_wide", cmpfix_res_wide(s), 0.25},
      {"cmpfix_res_tight", cmpfix_res_tight(s), 0.1}, {"cmpfix_share_base", cmpfix_share_base(s), 0.8},
      {"cmpfix_share_doubt", cmpfix_share_doubt(s), 0.002}, {"cmpfix_share_max", cmpfix_share_max(s), 0.95},
      {"cmpfix_k_phase", cmpfix_k_phase(s), 0.2},  {"cmpfix_k_code", cmpfix_k_code(s), 0.02},
      {"cmpfix_k_wide", cmpfix_k_wide(s), 0.1},    {"cmpfix_k_tight", cmpfix_k_tight(s), 0.05},
      {"cmpfix_ref_wide", cmpfix_ref_wide(s), 0.9}, {"cmpfix_ref_tight", cmpfix_ref_tight(s), 0.9},
      {"cmpfix_dist_min", cmpfix_dist_min(s), 0.02}, {"dupd_age_factor", dupd_age_factor(s), 3.0},
      {"dupd_ct_base", dupd_ct_base(s), 0.03},     {"dupd_ct_rate", dupd_ct_rate(s), 0.01},
      {"dupd_ct_max", dupd_ct_max(s), 0.08},       {"dupd_share_wide", dupd_share_wide(s), 0.95},
      {"dupd_share_tight", dupd_share_tight(s), 0.9}, {"prior_res_wide", prior_res_wide(s), 0.25},
      {"prior_res_tight", prior_res_tight(s), 0.1}, {"prior_share_wide", prior_share_wide(s), 0.92},
      {"prior_share_tight", prior_share_tight(s), 0.78}, {"prior_gain_wide", prior_gain_wide(s), 20},
      {"prior_gain_tight", prior_gain_tight(s), 10}, {"prior_gain_max", prior_gain_max(s), 10},
      {"prefit_jump", prefit_jump(s), 1.0}, {"prefit_var_k1", prefit_var_k1(s), 4.0},
      {"prefit_var_k2", prefit_var_k2(s), 2.0}, {"prefit_var_min", prefit_var_min(s), 1.0},
      {"prefit_var_floor", prefit_var_floor(s), 0.25},
      {"newdatum_far", newdatum_far(s), 0.25},     {"newdatum_near", newdatum_near(s), 0.02},
      {"noisea_max", noisea_max(s), 10.0},         {"weaksnr_elev", weaksnr_elev(s), 60},
      {"noiseb_factor", noiseb_factor(s), 0.25},   {"codephase_max", codephase_max(s), 10.0},
      {"adop_max", adop_max(s), 10.0},             {"partfix_wide", partfix_wide(s), 0.35},
      {"partfix_tight", partfix_tight(s), 0.25},
  };
  // Both sides are narrowed to float before comparing: a record value of 0.3f widened to double is
  // not the double 0.3, but 0.3 narrowed to float is the same number again.
  for (const auto &c : floats) EXPECT_FLOAT_EQ(static_cast<float>(c.value), static_cast<float>(c.want)) << c.name;
  const struct {
    const char *name;
    int value, want;
  } bytes[] = {
      {"cmpfix_on", cmpfix_on(s), 1},         {"dupd_tdfres_on", dupd_tdfres_on(s), 0},
      {"prior_min_res", prior_min_res(s), 4}, {"sel_sigma_on", sel_sigma_on(s), 0},
      {"sel_move_on", sel_move_on(s), 0},     {"sel_static_on", sel_static_on(s), 0},
      {"sel_alt_on", sel_alt_on(s), 1},       {"sel_sigdrop_on", sel_sigdrop_on(s), 0},
      {"sel_sigrise_on", sel_sigrise_on(s), 0}, {"sel_sigblend", sel_sigblend(s), 0},
      {"noisea_on", noisea_on(s), 1},         {"weaksnr_on", weaksnr_on(s), 1},
      {"weaksnr_snr", weaksnr_snr(s), 35},    {"noiseb_on", noiseb_on(s), 1},
      {"codephase_on", codephase_on(s), 1},   {"snrlevel_on", snrlevel_on(s), 1},
      {"snrlevel_low", snrlevel_low(s), 28},  {"snrlevel_high", snrlevel_high(s), 38},
      {"snrlevel_count", snrlevel_count(s), 4}, {"partfix_count", partfix_count(s), 6},
      {"prefit_repair_on", prefit_repair_on(s), 1},
  };
  for (const auto &c : bytes) EXPECT_EQ(c.value, c.want) << c.name;
  // Types follow the record: switches and counts are bytes, limits single-precision floats.
  static_assert(sizeof(sel_alt_on(s)) == 1 && sizeof(partfix_count(s)) == 1 && sizeof(prior_min_res(s)) == 1);
  // sizeof does not evaluate the call; for a function returning a reference it gives the size of
  // the type referred to, so a byte or float member that changed its type would stop the build.
  static_assert(sizeof(noisea_max(s)) == 4 && sizeof(cmpfix_dist_min(s)) == 4 && sizeof(newdatum_near(s)) == 4);
  // Reading and setting go through the same name.
  partfix_wide() = 0.5f;
  // Called without a record, the accessor gives something assignable, and a second call must find
  // the 0.5 stored by the first. The default is 0.25 or 0.35 for the two partfix limits, so 0.5
  // cannot be a leftover.
  EXPECT_FLOAT_EQ(partfix_wide(), 0.5f);
}

}  // namespace
