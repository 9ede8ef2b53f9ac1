/*
 * Pins down which values initial_opt_default writes and which bytes it leaves alone, and how
 * satexclude weighs health, a per-satellite override and the enabled systems. The option records
 * are filled with known bytes before the defaults go in, because initial_opt_default does not
 * write the whole record.
 */
#include "base/records/prcopt.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "base/records/satellite.h"

namespace {

TEST(Prcopt, DefaultsOnAZeroRecord) {
  prcopt opt;
  memset(&opt, 0, sizeof opt);
  initial_opt_default(&opt);
  EXPECT_DOUBLE_EQ(opt.elmask, 8.0 * M_PI / 180.0);
  EXPECT_DOUBLE_EQ(opt.elmask_ar, 8.0 * M_PI / 180.0);
  EXPECT_EQ(opt.mode, 2);
  EXPECT_EQ(opt.nfreq, 2);
  EXPECT_EQ(opt.navsys, 45);
  EXPECT_DOUBLE_EQ(opt.maxtdiff, 1800.0);
  EXPECT_EQ(opt.maxsat, 44);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(opt.nfreq_sys[i], 7);
  EXPECT_FLOAT_EQ(opt.opt61, 2.5f);
  EXPECT_FLOAT_EQ(opt.maxfixdelay, 0.09999f);
  EXPECT_EQ(opt.xflag, 1);
  EXPECT_DOUBLE_EQ(opt.errmodel[4], 1.0);
  EXPECT_DOUBLE_EQ(opt.procnoise[3], 0.1);
}

TEST(Prcopt, DefaultsKeepTheMembersTheyDoNotWrite) {
  prcopt opt;
  // A nonzero marker tells a skipped member from one set to zero: whatever still reads 0x5A was
  // not written. Comparing with plain 0x5A works only because those members are one byte wide.
  memset(&opt, 0x5A, sizeof opt);
  initial_opt_default(&opt);
  EXPECT_EQ(opt.fixaccmode, 0x5A);
  EXPECT_EQ(opt.gtiflag, 0x5A);
  EXPECT_EQ(opt.opt85, 0x5A);
  EXPECT_EQ(opt.opt84, 1);
  EXPECT_EQ(opt.satoverride[100], 0);
  EXPECT_EQ(opt.xblock.data[0], 0);
  EXPECT_EQ(opt.antname[1][0], '\0');
  EXPECT_EQ(opt.opt99, 0);
}

TEST(Prcopt, SatelliteExclusion) {
  const int gps5 = satno(NVX_SYS_GPS, 5), qzs = satno(NVX_SYS_QZS, 193),
            glo1 = satno(NVX_SYS_GLO, 1);
  EXPECT_EQ(satexclude(qzs, 1, nullptr), 0);  // QZSS health bit 0 ignored
  EXPECT_EQ(satexclude(qzs, 3, nullptr), 1);
  EXPECT_EQ(satexclude(gps5, 1, nullptr), 1);
  EXPECT_EQ(satexclude(gps5, 0, nullptr), 0);
  EXPECT_EQ(satexclude(gps5, -1, nullptr), 1);

  prcopt opt;
  memset(&opt, 0, sizeof opt);
  initial_opt_default(&opt);
  // The table is indexed by satellite number minus one. A 2 lets health 1 pass; a 1 excludes even
  // at health 0.
  opt.satoverride[gps5 - 1] = 2;
  EXPECT_EQ(satexclude(gps5, 1, &opt), 0);   // forced in whatever the health
  EXPECT_EQ(satexclude(gps5, -1, &opt), 1);  // but not without an ephemeris
  opt.satoverride[gps5 - 1] = 1;
  EXPECT_EQ(satexclude(gps5, 0, &opt), 1);
  opt.navsys = NVX_SYS_GPS;
  EXPECT_EQ(satexclude(glo1, 0, &opt), 1);   // system not enabled
  EXPECT_EQ(satexclude(qzs, 0, &opt), 1);
  EXPECT_EQ(satexclude(0, 0, &opt), 1);
  EXPECT_EQ(satexclude(175, 0, &opt), 1);
}

TEST(Prcopt, DefaultRecordStartsZero) {
  // The comparison covers every byte, so prcopt_default carries no defaults itself; they come from
  // initial_opt_default.
  static const prcopt zero{};
  EXPECT_EQ(memcmp(&prcopt_default, &zero, sizeof zero), 0);
}

}  // namespace
