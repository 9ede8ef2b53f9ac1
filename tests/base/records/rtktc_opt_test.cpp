#include "base/records/rtktc_opt.h"

#include <gtest/gtest.h>

#include <string.h>

#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "base/records/option_roles.hpp"

namespace {

class RtktcOptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    memset(&opt_, 0, sizeof opt_);
    ASSERT_EQ(nvxlib_init_rtktc_opt_default(&opt_), 0);
  }
  nvxlib_rtktc_opt opt_;
};

TEST_F(RtktcOptTest, DefaultsTakeFourStrategyMembers) {
  EXPECT_EQ(opt_.ctrlmode, 4);
  EXPECT_EQ(opt_.navsys, 45);
  EXPECT_EQ(opt_.sigmask_bds, 31);
  EXPECT_EQ(opt_.nfreq_glo, 2);
  EXPECT_DOUBLE_EQ(opt_.maxtdiff, 30.0);
  EXPECT_FLOAT_EQ(opt_.trop_temp, 20.0f);
  EXPECT_FLOAT_EQ(opt_.trop_humi, 0.5f);
  EXPECT_EQ(opt_.opt87, 30);
  EXPECT_EQ(opt_.opt88, 8);
  EXPECT_EQ(orbilink::one_slot_per_satellite(opt_), 1);

  GnssUltimateStrategy.defopt87 = 12;
  GnssUltimateStrategy.trop_temp = 5.0f;
  nvxlib_init_rtktc_opt_default(&opt_);
  EXPECT_EQ(opt_.opt87, 12);
  EXPECT_FLOAT_EQ(opt_.trop_temp, 5.0f);
  EXPECT_EQ(nvxlib_init_rtktc_opt_default(nullptr), -1);
}

TEST_F(RtktcOptTest, DefaultsKeepFilterPlotsAndGtiFlag) {
  FILE *const marker = reinterpret_cast<FILE *>(&opt_);
  opt_.fp_filterplot[3] = marker;
  opt_.fp_plot = marker;
  opt_.gtiflag = 9;
  nvxlib_init_rtktc_opt_default(&opt_);
  EXPECT_EQ(opt_.fp_filterplot[3], marker);
  EXPECT_EQ(opt_.fp_plot, nullptr);
  EXPECT_EQ(opt_.gtiflag, 9);
}

TEST_F(RtktcOptTest, CopyBySelector) {
  nvxlib_rtktc_opt src = opt_;
  src.nfreq_gps = 1;
  src.nfreq_gal = 9;
  src.elmask = 15.0;
  src.opt86 = 77;
  src.exclude_bds[63] = 1;
  src.hstdmax = 0.5f;

  nvxlib_rtktc_opt dst = opt_;
  EXPECT_EQ(nvxlib_copy_rtktc_opt_ctrl(&src, &dst, 7), 0);  // the four frequency counts
  EXPECT_EQ(dst.nfreq_gps, 1);
  EXPECT_EQ(dst.nfreq_gal, 9);
  EXPECT_DOUBLE_EQ(dst.elmask, 8.0);
  nvxlib_copy_rtktc_opt_ctrl(&src, &dst, 11);
  EXPECT_DOUBLE_EQ(dst.elmask, 15.0);
  nvxlib_copy_rtktc_opt_ctrl(&src, &dst, 86);
  EXPECT_EQ(dst.opt86, 77);
  nvxlib_copy_rtktc_opt_ctrl(&src, &dst, 49);
  EXPECT_EQ(dst.exclude_bds[63], 1);
  nvxlib_copy_rtktc_opt_ctrl(&src, &dst, 91);
  EXPECT_FLOAT_EQ(dst.hstdmax, 0.5f);
  EXPECT_EQ(memcmp(&src, &dst, sizeof src), 0);

  // Unknown selectors copy nothing and succeed.
  nvxlib_rtktc_opt before = dst;
  src.mode = 5;
  EXPECT_EQ(nvxlib_copy_rtktc_opt_ctrl(&src, &dst, 104), 0);
  EXPECT_EQ(nvxlib_copy_rtktc_opt_ctrl(&src, &dst, -1), 0);
  EXPECT_EQ(memcmp(&before, &dst, sizeof dst), 0);
  EXPECT_EQ(nvxlib_copy_rtktc_opt_ctrl(&src, &dst, 0), 0);
  EXPECT_EQ(dst.mode, 5);

  // Selector 90 resets the target; both pointers are still required.
  EXPECT_EQ(nvxlib_copy_rtktc_opt_ctrl(nullptr, &dst, 90), -1);
  EXPECT_EQ(dst.mode, 5);
  EXPECT_EQ(nvxlib_copy_rtktc_opt_ctrl(&src, &dst, 90), 0);
  EXPECT_EQ(dst.mode, 2);
  EXPECT_EQ(nvxlib_copy_rtktc_opt_ctrl(&src, nullptr, 3), -1);
}

TEST_F(RtktcOptTest, EverySelectorCopiesOnlyItsOwnBytes) {
  // Fill a source with a pattern; each selector 1..103 (other than 90) must change a
  // contiguous set of target bytes and nothing else, and no two selectors may overlap.
  nvxlib_rtktc_opt src;
  memset(&src, 0xA5, sizeof src);
  uint8_t owner[sizeof(nvxlib_rtktc_opt)] = {};
  for (int sel = 1; sel <= 103; ++sel) {
    if (sel == 90) continue;
    nvxlib_rtktc_opt dst;
    memset(&dst, 0, sizeof dst);
    nvxlib_copy_rtktc_opt_ctrl(&src, &dst, sel);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&dst);
    for (size_t i = 0; i < sizeof dst; ++i) {
      if (b[i] == 0) continue;
      EXPECT_EQ(owner[i], 0) << "selector " << sel << " overlaps " << int(owner[i]) << " at " << i;
      owner[i] = static_cast<uint8_t>(sel);
    }
  }
  // Selectors without a member: none of the 103 numbers is unused except 90.
  for (int sel : {1, 3, 8, 45, 63, 95, 98, 103}) {
    bool found = false;
    for (uint8_t o : owner) found |= (o == sel);
    EXPECT_TRUE(found) << sel;
  }
}

TEST_F(RtktcOptTest, ConversionOverProcessingDefaults) {
  prcopt p;
  memset(&p, 0, sizeof p);
  initial_opt_default(&p);
  ASSERT_EQ(nvxlib_convert_rtktc_opt(&opt_, &p), 0);
  EXPECT_EQ(p.nfreq, 5);
  EXPECT_DOUBLE_EQ(p.maxtdiff, 30.0);
  EXPECT_FLOAT_EQ(p.opt61, 10.0f);
  EXPECT_FLOAT_EQ(p.maxfixdelay, 0.1999f);
  const uint8_t nfreq_sys[4] = {3, 5, 2, 4};
  EXPECT_EQ(memcmp(p.nfreq_sys, nfreq_sys, 4), 0);
  EXPECT_DOUBLE_EQ(p.elmask, 8.0 * 0.017453292519943295);
  EXPECT_EQ(p.xflag, 1);  // no counterpart: left as it was
  // The sea-level meteorology of the single differences: off by default; member 81 of the
  // controller's record switches it with the sea-level values of members 78 to 80.
  EXPECT_EQ(orbilink::slmet(p), 0);
  orbilink::slmet(opt_) = 1;
  nvxlib_convert_rtktc_opt(&opt_, &p);
  EXPECT_EQ(orbilink::slmet(p), 1);
  orbilink::slmet(opt_) = 0;

  opt_.maxsat = 0;
  opt_.navsys = 63;
  opt_.elmask = 15.0;
  opt_.exclude_gps[4] = 1;
  opt_.exclude_glo[2] = 1;
  opt_.exclude_glo[27] = 1;  // slot 28 has no satellite number
  opt_.exclude_qzs[0] = 2;
  opt_.exclude_bds[63] = 1;
  nvxlib_convert_rtktc_opt(&opt_, &p);
  EXPECT_EQ(p.maxsat, 44);
  EXPECT_EQ(p.navsys, 45);
  EXPECT_DOUBLE_EQ(p.elmask, 0.2617993877991494);
  EXPECT_EQ(p.satoverride[5 - 1], 1);
  EXPECT_EQ(p.satoverride[42 - 1], 1);
  EXPECT_EQ(p.satoverride[satno(NVX_SYS_QZS, 193) - 1], 2);
  EXPECT_EQ(p.satoverride[174 - 1], 1);
  int excluded = 0;
  for (uint8_t b : p.satoverride) excluded += b != 0;
  EXPECT_EQ(excluded, 4);
  EXPECT_EQ(nvxlib_convert_rtktc_opt(nullptr, &p), -1);
  EXPECT_EQ(nvxlib_convert_rtktc_opt(&opt_, nullptr), -1);
}

// Every entry of the five exclusion tables, on tables of several fillings and over a record
// whose bytes all start at a marker: entry k - 1 of a system's table lands at the byte of the
// satellite numbered for PRN (or slot) k, entries without a satellite number leave the record as
// it was, and bytes of no entry keep the marker.
TEST_F(RtktcOptTest, ExclusionTablesMapEveryEntry) {
  struct Table {
    int sys;
    uint8_t *bytes;
    int n;
    int prn_base;
  };
  const Table tables[] = {
      {NVX_SYS_GPS, opt_.exclude_gps, 32, 0},  {NVX_SYS_GLO, opt_.exclude_glo, 28, 0},
      {NVX_SYS_GAL, opt_.exclude_gal, 36, 0},  {NVX_SYS_QZS, opt_.exclude_qzs, 7, NVX_MINPRNQZS - 1},
      {NVX_SYS_CMP, opt_.exclude_bds, 64, 0},
  };
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>((seed >> 16) % 3);
  };
  for (int filling = 0; filling < 4; ++filling) {
    for (const Table &t : tables) {
      for (int k = 0; k < t.n; ++k) {
        t.bytes[k] = filling == 0 ? 0 : filling == 1 ? 1 : filling == 2 ? static_cast<uint8_t>(k % 3) : next();
      }
    }
    prcopt p;
    memset(&p, 0, sizeof p);
    memset(p.satoverride, 0xA5, sizeof p.satoverride);
    uint8_t expected[sizeof p.satoverride];
    memcpy(expected, p.satoverride, sizeof expected);
    for (const Table &t : tables) {
      for (int k = 1; k <= t.n; ++k) {
        const int sat = satno(t.sys, t.prn_base + k);
        if (sat > 0) expected[sat - 1] = t.bytes[k - 1];
      }
    }
    ASSERT_EQ(nvxlib_convert_rtktc_opt(&opt_, &p), 0);
    for (size_t i = 0; i < sizeof expected; ++i) {
      EXPECT_EQ(p.satoverride[i], expected[i]) << "filling " << filling << " satellite " << i + 1;
    }
  }
}

}  // namespace
