// Views of the difference forming and the second-frequency tidy-up.
#include "base/records/option_views.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/records/satellite.h"
#include "base/records/fast_records.h"

namespace {

obsd record(int sys, int prn) {
  obsd o;
  std::memset(&o, 0, sizeof o);
  o.sat = static_cast<uint8_t>(satno(sys, prn));
  for (int16_t &b : o.bandidx) b = -1;
  return o;
}

TEST(SettleObs, GlonassAndGps) {
  obsd o[4] = {record(NVX_SYS_GLO, 3), record(NVX_SYS_GLO, 4), record(NVX_SYS_GPS, 5),
               record(NVX_SYS_GPS, 6)};
  // GLONASS: empty band-1 slot takes the 2C signal of band 5.
  o[0].bandidx[1] = 1;
  o[0].bandidx[5] = 2;
  o[0].code[2] = 14;
  o[0].L[2] = 1.5e7;
  o[0].P[2] = 2.1e7;
  o[0].SNR[2] = 40;
  o[1] = o[0];
  o[1].code[1] = 11;  // band 1 already holds a code: kept
  // GPS: 2X in band 6 replaces a valid L2 phase; the valid L2 pseudorange stays.
  o[2].bandidx[1] = 1;
  o[2].bandidx[6] = 3;
  o[2].code[3] = 18;
  o[2].L[3] = 1.1e8;
  o[2].P[3] = 2.2e7;
  o[2].L[1] = 1.0e8;
  o[2].P[1] = 2.0e7;
  o[2].code[1] = 15;
  o[3] = o[2];
  o[3].P[1] = 0.0;  // no L2 pseudorange: the 2X one moves in
  o[3].bandidx[6] = -1;
  o[3].bandidx[5] = 3;
  ASSERT_EQ(settleobs(o, 4), 1);
  EXPECT_EQ(o[0].code[1], 14);
  EXPECT_EQ(o[0].L[1], 1.5e7);
  EXPECT_EQ(o[0].P[1], 2.1e7);
  EXPECT_EQ(o[0].SNR[1], 40);
  EXPECT_EQ(o[1].code[1], 11);
  EXPECT_EQ(o[1].L[1], 0.0);
  EXPECT_EQ(o[2].code[1], 18);
  EXPECT_EQ(o[2].L[1], 1.1e8);
  EXPECT_EQ(o[2].P[1], 2.0e7);
  EXPECT_EQ(o[3].P[1], 2.2e7);
  // Records converted from a codec epoch (bands 5 and 6 absent) are unchanged.
  obsd plain = record(NVX_SYS_GPS, 7);
  plain.bandidx[1] = 1;
  plain.L[1] = 3.0;
  const obsd before = plain;
  settleobs(&plain, 1);
  EXPECT_EQ(std::memcmp(&plain, &before, sizeof plain), 0);
}

TEST(OptionViews, FilterAndDifferenceViews) {
  std::unique_ptr<rtk_single_ex> rtk(new rtk_single_ex);
  std::memset(rtk.get(), 0, sizeof(rtk_single_ex));
  cmnopt v;
  ASSERT_EQ(getcmnoptfromrtk_single(rtk.get(), &v), 0);
  EXPECT_EQ(v.opt, &rtk->opt);
  EXPECT_EQ(v.rb, rtk->rb);
  EXPECT_EQ(v.satflag, rtk->satexcl);

  prcopt opt = prcopt_default;
  opt.maxsat = 44;
  std::unique_ptr<FtrFixInfo> f(new FtrFixInfo);
  std::memset(f.get(), 0, sizeof(FtrFixInfo));
  f->opt.nsatmax = 20;
  f->nftr = 3;
  cmnfddopt d;
  ASSERT_EQ(getcmnfddoptfromrtk(&opt, nullptr, f.get(), nullptr, nullptr, &d), 0);
  EXPECT_EQ(d.maxdd, 20);
  EXPECT_EQ(d.nftrsat, 3);
  EXPECT_EQ(d.refsat, f->refsat);
  EXPECT_EQ(d.cmpsol, nullptr);
  ASSERT_EQ(getcmnfddoptfromrtk(&opt, nullptr, nullptr, nullptr, nullptr, &d), 0);
  EXPECT_EQ(d.maxdd, 44);
  EXPECT_EQ(d.ftrsats, nullptr);
  EXPECT_EQ(getcmnfddoptfromrtk(nullptr, nullptr, nullptr, nullptr, nullptr, &d), -1);
}

TEST(OptionViews, FastStateViews) {
  std::unique_ptr<RTKFast> fast(new RTKFast);
  std::memset(static_cast<void *>(fast.get()), 0, sizeof(RTKFast));
  cmnopt v;
  ASSERT_EQ(getcmnoptfromrtkfast(fast.get(), &v), 0);
  EXPECT_EQ(v.opt, &fast->opt);
  EXPECT_EQ(v.ssatlist, &fast->ssatlist);
  EXPECT_EQ(v.rb, fast->psr.sol.refpos);
  EXPECT_EQ(v.satflag, fast->opt.satoverride);
  EXPECT_EQ(getcmnoptfromrtkfast(nullptr, &v), -1);
  EXPECT_EQ(getcmnoptfromrtkfast(fast.get(), nullptr), -1);

  cmnfddopt d;
  std::memset(&d, 0x5A, sizeof d);  // every member not set by the view must be cleared
  ASSERT_EQ(getcmnfddoptfromrtkfast(fast.get(), &d, 30), 0);
  EXPECT_EQ(d.opt, &fast->opt);
  EXPECT_EQ(d.ssatlist, &fast->ssatlist);
  EXPECT_EQ(d.refsat, fast->qual.refsat);
  EXPECT_EQ(d.maxdd, 30);
  EXPECT_EQ(d.ftrsats, nullptr);
  EXPECT_EQ(d.cmpsol, nullptr);
  EXPECT_EQ(d.ctx, nullptr);
  EXPECT_EQ(d.nftrsat, 0);
  EXPECT_EQ(d.ctxn, 0);
  EXPECT_EQ(d.solval, 0u);
  EXPECT_EQ(getcmnfddoptfromrtkfast(nullptr, &d, 30), -1);
}

}  // namespace
