/*
 * Checks the INS configuration presets by their effect on a whole inscfg record. A helper
 * pre-fills a record with a junk pattern and applies a numbered preset, and the tests compare
 * chosen fields, or the full bytes, with expected values. The last test takes the host-server
 * record instead and passes it through the configuration check, which completes some fields in
 * place.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "config_test_util.h"
#include "ins/config/inscfg.h"
#include "ins/config/presets.hpp"

namespace {

// A field the setter skips reads 0x5A5A5A5A (1515870810 as an int), so even expectations of 0
// catch it.
inscfg preset(int type) {
  inscfg c;
  memset(&c, 0x5A, sizeof c);  // every byte must be written
  nvxlib_inscfg_set_type(&c, type);
  return c;
}

TEST(InsPresets, DefaultsAreTheKeyTableColumnAndTheKeylessTriples) {
  const inscfg c = preset(0);
  EXPECT_EQ(c.cfg_type, 1);
  EXPECT_EQ(c.carrier, 0);
  EXPECT_EQ(c.est_gyo_bias[2], 1);
  EXPECT_EQ(c.est_acc_bias[0], 1);
  EXPECT_EQ(c.method_nhc_sage_limitstd[1], 10.0f);
  EXPECT_EQ(c.method_zaru_freq, 5);
  EXPECT_EQ(c.method_align_velyaw_min, 3.0f);
  EXPECT_EQ(c.method_align_velyaw2, 0);
  EXPECT_EQ(c.gyo_shift[2], 3);
  EXPECT_EQ(c.acc_vrw[1], 3000.0f);
  EXPECT_EQ(c.odo_std[0], 0.3f);
  EXPECT_EQ(c.odo_sf_std[0], 1000.0f);
  // This triple is not uniform: the first axis holds 1000, the second 0.
  EXPECT_EQ(c.odo_sf_std[1], 0.0f);
  EXPECT_EQ(c.acc_aux[2], 3000.0f);
  EXPECT_EQ(c.ang_aux[0], 0.1f);
  EXPECT_STREQ(c.imu_name, "");
  EXPECT_STREQ(c.dir_output, "");
  inscfg d;
  nvxlib_inscfg_set_defaults(&d);
  // Types 10 and -1 must fall back to the defaults. Since d starts uninitialised, memcmp also
  // covers padding and the characters after each string's terminator.
  for (int type : {10, -1, 0}) {
    const inscfg other = preset(type);
    EXPECT_EQ(memcmp(&other, &d, sizeof d), 0) << type;
  }
}

TEST(InsPresets, PresetsChangeTheirFields) {
  inscfg c = preset(9);
  EXPECT_EQ(c.cfg_type, 2);
  EXPECT_STREQ(c.imu_name, "Kelvor_SCHA634");
  EXPECT_EQ(c.est_install_imu2car[0], 0);
  EXPECT_EQ(c.est_install_imu2car[1], 1);
  EXPECT_EQ(c.est_gyo_sf[2], 1);
  EXPECT_EQ(c.acc_vrw[2], 4000.0f);
  EXPECT_EQ(c.prw[2], 0.001f);
  EXPECT_EQ(c.gyo_shift[1], -2);
  EXPECT_EQ(c.method_align_2ant, 0);
  EXPECT_EQ(c.method_align_velyaw, 1);  // kept

  // Each call builds a fresh record, so nothing from preset 9 carries over.
  c = preset(2);
  EXPECT_STREQ(c.imu_name, "adis16405");
  // This is 0.4 rounded to float and widened to double; the comparison is exact, so a plain 0.4
  // would fail.
  EXPECT_EQ(c.lever_imu2gnss[0], 0.4000000059604645);
  EXPECT_EQ(c.lever_imu2gnss[1], -0.10000000149011612);
  EXPECT_EQ(c.lever_imu2gnss[2], -1.0700000524520874);
  EXPECT_EQ(c.lever_imu2car[0], 0.2800000011920929);
  EXPECT_EQ(c.lever_imu2car[1], -0.25);
  EXPECT_EQ(c.lever_imu2car[2], 0.20000000298023224);
  EXPECT_EQ(c.acc_stability[0], 4.32f);

  c = preset(6);
  EXPECT_EQ(c.lever_imu2car[0], 0.28);  // the decimal value in this preset
  EXPECT_EQ(c.acc_vrw[0], 9.517351f);

  c = preset(3);
  EXPECT_EQ(c.carrier, 4);
  EXPECT_EQ(c.b_2ant_available, 1);
  EXPECT_EQ(c.install_gnss2car[2], -90.0);
  EXPECT_EQ(c.gyo_shift[0], 2);
  EXPECT_EQ(c.acc_shift[2], -3);
  EXPECT_STREQ(c.imu_name, "uav_Fenwa");

  EXPECT_EQ(preset(5).gyo_repeat[1], static_cast<float>(1.0 / 600));
  EXPECT_EQ(preset(7).gyo_repeat[2], static_cast<float>(1.0 / 360));
  EXPECT_EQ(preset(8).method_nhc_freq, 20);
  EXPECT_EQ(preset(1).carrier, 1);
  EXPECT_EQ(preset(1).gyo_arw[0], 3.0f);  // preset 1 changes only the carrier
}

TEST(InsPresets, HostServerRecordReachesTheProcessorWithThePresetAuxiliaryValues) {
  inscfg c;
  orbilink::cfgpresets::host_server_inscfg(&c);
  EXPECT_EQ(c.cfg_type, 1);
  EXPECT_EQ(c.carrier, 1);
  EXPECT_EQ(c.navsol_gnss_freq, 5);
  EXPECT_EQ(c.method_nhc_sage_minstd[1], 0.05f);
  EXPECT_EQ(c.method_zaru_std[2], 0.3f);
  EXPECT_EQ(c.method_zvu_std, 0.01f);
  EXPECT_EQ(c.gyo_shift[0], -1);
  EXPECT_EQ(c.method_align_2ant, 0);
  // Read this before the check below, which turns the 0 into 3000.
  EXPECT_EQ(c.acc_aux[0], 0.0f);
  orbilink_test::InsLog log;
  EXPECT_EQ(nvxlib_inscfg_check(&c), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.acc_aux[i], 3000.0f);
    EXPECT_EQ(c.ang_aux[i], 0.1f);
  }
}

}  // namespace
