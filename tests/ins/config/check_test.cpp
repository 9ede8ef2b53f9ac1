/*
 * Runs nvxlib_inscfg_check on records that begin as the library defaults and have a few fields
 * changed. The tests watch three outcomes: the return code, the text logged on channel 0 and the
 * values the check writes back into the record. An InsLog has to exist before the check whose
 * messages are wanted, because its constructor empties the shared line list and reopens the
 * channel. The last test alternates the check with nvxlib_inscfg_convert to show that an internal
 * record survives both.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "config_test_util.h"
#include "ins/config/inscfg.h"

namespace {

using orbilink_test::InsLog;

inscfg defaults() {
  inscfg c;
  nvxlib_inscfg_set_defaults(&c);
  return c;
}

TEST(InsCheck, DefaultsPass) {
  InsLog log;
  inscfg c = defaults();
  EXPECT_EQ(nvxlib_inscfg_check(&c), 0);
  EXPECT_TRUE(log.all().empty());
  EXPECT_EQ(nvxlib_inscfg_check(nullptr), -1);
}

TEST(InsCheck, CarrierOutOfRangeGivesMinusTwoUnlessALaterRuleFails) {
  InsLog log;
  inscfg c = defaults();
  c.carrier = 9;
  EXPECT_EQ(nvxlib_inscfg_check(&c), -2);
  EXPECT_TRUE(log.has("WARN[check_validrange_int] inscfg->carrier = 9, out of range(0~8)\r\n"));
  // carrier is still 9 here, so two rules fail in the same call and the -1 of the later one
  // replaces the -2.
  c.b_2ant_available = 2;
  EXPECT_EQ(nvxlib_inscfg_check(&c), -1);
  EXPECT_TRUE(log.has("inscfg->b_2ant_valiable = 2, out of range(0~1)"));
  c = defaults();
  c.carrier = -1;  // compared as unsigned
  // Read as unsigned, -1 becomes 4294967295, which is above the upper limit of 8.
  EXPECT_EQ(nvxlib_inscfg_check(&c), -2);
}

TEST(InsCheck, RangeAndConsistencyRules) {
  // A result of 0 together with a line means the rule only logs and the record is still accepted.
  // The line is matched as a substring, so an entry may leave out the level prefix or the line
  // end.
  struct Case {
    const char *what;
    void (*change)(inscfg &);
    int result;
    const char *line;
  } cases[] = {
      {"cfg_type", [](inscfg &c) { c.cfg_type = 3; }, -1, "inscfg->cfg_type = 3, out of range(0~2)"},
      {"zaru range", [](inscfg &c) { c.method_zaru = 2; }, -1, "inscfg->method_zaru = 2, out of range(0~1)"},
      {"acc sf range", [](inscfg &c) { c.est_acc_sf[1] = -1; }, -1, "inscfg->est_acc_sf[1] = -1, out of range(0~1)"},
      {"gyo sf range", [](inscfg &c) { c.est_gyo_sf[2] = 5; }, -1, "inscfg->est_gyo_sf[2] = 5, out of range(0~1)"},
      {"zaru and zau",
       [](inscfg &c) {
         // The value 1 is within the 0~1 range of method_zaru, so this rejection comes from the
         // pair of settings and not from the range rule.
         c.method_zaru = 1;
         c.method_zau = 1;
       },
       -1, "ERROR[nvxlib_inscfg_check] cfg->method_zaru and cfg->mthod_zau shoud not work together\r\n"},
      {"acc sf std",
       [](inscfg &c) {
         c.est_acc_sf[0] = 1;
         c.acc_sf_std[0] = 0;
       },
       -1, "ERROR[nvxlib_inscfg_check] cfg->acc_sf_std[0] should be positive number!\r\n"},
      {"gyo sf std logs only",
       [](inscfg &c) {
         c.est_gyo_sf[1] = 1;
         // NaN compares false with every number, so a plain "value <= 0" test would let it
         // through. The expected message requires NaN to count as not positive.
         c.gyo_sf_std[1] = NAN;
       },
       0, "cfg->gyo_sf_std[1] should be positive number!"},
      {"lever std logs only",
       [](inscfg &c) {
         c.est_lever_imu2gnss[2] = 1;
         c.lever_imu2gnss_std[2] = -1;
       },
       0, "cfg->lever_imu2gnss_std[2] should be positive number!"},
      {"install std logs only", [](inscfg &c) { c.est_install_imu2car[0] = 1; }, 0,
       "cfg->install_imu2car_std[0] should be positive number!"},
      {"gyro shift", [](inscfg &c) { c.gyo_shift[1] = 4; }, -1, "inscfg->gyo_shift[1] = 4, out of range(-3~3)"},
      {"acc shift", [](inscfg &c) { c.acc_shift[0] = -2147483647; }, -1, "inscfg->acc_shift[0] = -2147483647"},
  };
  for (const Case &k : cases) {
    // A new log for each case keeps a message of an earlier case from satisfying has() below.
    InsLog log;
    inscfg c = defaults();
    k.change(c);
    EXPECT_EQ(nvxlib_inscfg_check(&c), k.result) << k.what;
    EXPECT_TRUE(log.has(k.line)) << k.what;
  }
}

TEST(InsCheck, GyroBiasNeedsABiasStdOrARepeatability) {
  inscfg c = defaults();
  c.gyo_bias_std[0] = c.gyo_bias_std[1] = c.gyo_bias_std[2] = 0;
  c.gyo_repeat[0] = c.gyo_repeat[1] = c.gyo_repeat[2] = 0.5f;
  InsLog log;
  EXPECT_EQ(nvxlib_inscfg_check(&c), 0);
  c.gyo_repeat[0] = c.gyo_repeat[1] = c.gyo_repeat[2] = 0;
  EXPECT_EQ(nvxlib_inscfg_check(&c), -1);
  // All three axes must be reported, so the check may not stop at the first one that fails.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(log.has("ERROR[nvxlib_inscfg_check] cfg->gyo_bias_std[" + std::to_string(i) +
                        "] should be positive number!\r\n"));
}

TEST(InsCheck, SlowVehicleClampsTheAlignmentVelocity) {
  InsLog log;
  inscfg c = defaults();
  c.carrier = 2;
  EXPECT_EQ(nvxlib_inscfg_check(&c), 0);
  EXPECT_EQ(c.method_align_velyaw_min, 0.5f);
  EXPECT_TRUE(log.has("INFO[nvxlib_inscfg_check] carrier_slow_vehicle mode,align_velyaw_min reset to 0.5m/s\r\n"));
  // Counterpart with carrier 1: the speed ends at 3 m/s, which ties the lowering to the carrier
  // value.
  c = defaults();
  c.carrier = 1;
  nvxlib_inscfg_check(&c);
  EXPECT_EQ(c.method_align_velyaw_min, 3.0f);
}

TEST(InsCheck, AConvertedRecordIsNeverConvertedTwice) {
  InsLog log;
  inscfg c = defaults();
  c.gyo_bias[0] = 1;  // deg/s
  ASSERT_EQ(nvxlib_inscfg_check(&c), 0);
  nvxlib_inscfg_convert(&c, 0);
  ASSERT_EQ(c.cfg_type, 0);
  const inscfg once = c;
  EXPECT_EQ(nvxlib_inscfg_check(&c), 0);
  EXPECT_EQ(c.cfg_type, 0);
  EXPECT_TRUE(log.has("WARN[nvxlib_inscfg_check] inscfg->cfg_type=0, taken as an internal configuration\r\n"));
  nvxlib_inscfg_convert(&c, 0);
  // Comparing the whole record catches a second scaling of other fields too. Scaled twice,
  // gyo_bias[0] would fall from 0.01745 to about 0.000305.
  EXPECT_EQ(memcmp(&c, &once, sizeof c), 0);
  EXPECT_EQ(c.gyo_bias[0], 0.017453292f);

  // Zero keyless triples of an internal record get the defaults in internal units.
  c.acc_aux[1] = 0;
  c.ang_aux[2] = 0;
  nvxlib_inscfg_check(&c);
  // 3000 ug gives about 0.0294 m/s^2 and 0.1 deg about 0.001745 rad. No conversion follows the
  // check here, so the defaults must be filled in already scaled.
  EXPECT_FLOAT_EQ(c.acc_aux[1], 3000 * 9.80665e-6f);
  EXPECT_FLOAT_EQ(c.ang_aux[2], 0.1f * static_cast<float>(M_PI / 180));
}

}  // namespace
