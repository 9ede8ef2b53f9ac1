// DGNSS position from range corrections: correction selection around a reference time, clock
// pseudo-observations, the robust second solve and the age of the corrections.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/models/wavelengths.h"
#include "orbit/rtd/rtd.h"
#include "tests/orbit/rtd/rtd_synth.h"

namespace {

using rtd_synth::Scene;

constexpr double kClock = 1234.5;  // rover receiver clock (m)

// Rover observations of satellites sats[i] at azimuth 360 i / n; each pseudorange carries the
// receiver clock, an error that its correction removes, and a chosen blunder.
struct Epoch {
  Scene sc;
  prcopt opt{};
  navt nav{};
  std::vector<obsd> obs;
  std::vector<double> rs, dts;
  std::vector<uint8_t> svh;
  std::vector<int> iode;
  std::unique_ptr<nvxlib_dgnsscorrdata> corr = std::make_unique<nvxlib_dgnsscorrdata>();
  nvxlib_time t{1700000000, 0.0};

  explicit Epoch(const std::vector<int> &sats) {
    initial_opt_default(&opt);
    opt.navsys = NVX_SYS_ALL;
    opt.elmask = 10.0 * M_PI / 180.0;
    opt.maxtdiff = 30.0;
    nav.n = 1;
    nav.ng = 1;
    const int n = static_cast<int>(sats.size());
    obs.assign(n, obsd{});
    rs.assign(6 * n, 0.0);
    dts.assign(2 * n, 0.0);
    svh.assign(n, 0);
    iode.assign(n, 7);
    for (int i = 0; i < n; ++i) {
      obsd &o = obs[i];
      nvxlib_init_obsd(&o);
      o.sat = static_cast<uint8_t>(sats[i]);
      o.rcv = 1;
      o.time = t;
      o.bandidx[0] = 0;
      o.nsig = 1;
      sc.satpos(360.0 * i / n, 20.0 + (i * 37) % 60, &rs[6 * i]);
      dts[2 * i] = 1e-5 * (i + 1);
      double e[3];
      const double r = geodist(&rs[6 * i], sc.rr, e);
      const double err = 3.0 + 0.7 * i;  // ionosphere, orbit and clock errors the correction holds
      o.P[0] = r + kClock - NVX_CLIGHT * dts[2 * i] + err;
      set_corr(sats[i], 0, t, -err);
    }
  }
  void set_corr(int sat, int slot, nvxlib_time ct, double prc, int iod = 7) {
    nvxlib_dgnsscorr &c = corr->corr[sat - 1][slot];
    c.time = ct;
    c.dprc = prc;
    c.drrc = 0.0f;
    c.diod = iod;
    if (corr->n[sat - 1] < slot + 1) corr->n[sat - 1] = slot + 1;
  }
  int select(std::vector<int> &sel, std::vector<int> &oi, std::vector<int> &ci) {
    const int n = static_cast<int>(obs.size());
    sel.assign(n, 0);
    oi.assign(n, 0);
    ci.assign(n, 0);
    std::vector<int> spare(n, 0);
    return selcorrsats(&opt, &nav, obs.data(), n, iode.data(), corr.get(), sel.data(), oi.data(), ci.data(),
                       spare.data());
  }
  int solve(sol &s) {
    std::vector<int> sel, oi, ci;
    const int ns = select(sel, oi, ci);
    double start[3];
    const double off[3] = {30.0, -20.0, 10.0};
    sc.offset(off, start);
    for (int k = 0; k < 3; ++k) s.posvel[k] = start[k];
    return rtdpos_corr(&s, &opt, nullptr, obs.data(), static_cast<int>(obs.size()), &nav, svh.data(), dts.data(),
                       rs.data(), sel.data(), oi.data(), ci.data(), ns, corr.get());
  }
};

TEST(Selcorrsats, OldCorrectionsSelectNothing) {
  Epoch ep({1, 2, 3, 4, 5});
  for (int s = 1; s <= 5; ++s) ep.corr->corr[s - 1][0].time = timeadd(ep.t, -125.0);
  std::vector<int> sel, oi, ci;
  EXPECT_EQ(ep.select(sel, oi, ci), 0);
  for (int s = 1; s <= 5; ++s) ep.corr->corr[s - 1][0].time = timeadd(ep.t, -110.0);
  EXPECT_EQ(ep.select(sel, oi, ci), 5);
}

TEST(Selcorrsats, EntriesJoinAtTheCandidateTheyFit) {
  Epoch ep({1, 2});
  ep.set_corr(1, 0, timeadd(ep.t, -2.0), 0.0);  // the newest correction time
  ep.set_corr(1, 1, timeadd(ep.t, -9.0), 0.0);
  ep.set_corr(2, 0, timeadd(ep.t, -2.5), 0.0);  // 0.5 s from it
  ep.set_corr(2, 1, timeadd(ep.t, -2.7 - 1.0), 0.0);
  ep.corr->n[1] = 1;
  std::vector<int> sel, oi, ci;
  ASSERT_EQ(ep.select(sel, oi, ci), 2);
  EXPECT_EQ(sel[0], 1);
  EXPECT_EQ(ci[0], 0);
  EXPECT_EQ(sel[1], 2);
  EXPECT_EQ(ci[1], 0);
  // 0.7 s away it misses the first candidate and joins one second earlier.
  ep.corr->corr[1][0].time = timeadd(ep.t, -2.7);
  ASSERT_EQ(ep.select(sel, oi, ci), 2);
  EXPECT_EQ(sel[1], 2);
  EXPECT_EQ(ci[1], 0);
  EXPECT_EQ(oi[1], 1);
}

TEST(Selcorrsats, GlonassNeedsTheEphemerisIssue) {
  Epoch ep({1, 2, 3, 41, 42});
  ep.corr->corr[40][0].diod = 9;  // satellite 41 corrected for another issue of data
  std::vector<int> sel, oi, ci;
  ASSERT_EQ(ep.select(sel, oi, ci), 4);
  for (int k = 0; k < 4; ++k) EXPECT_NE(sel[k], 41);
  ep.nav.ng = 0;  // no GLONASS ephemeris at all
  EXPECT_EQ(ep.select(sel, oi, ci), 3);
}

TEST(RtdposCorr, FiveGpsSatellitesWithClockRows) {
  Epoch ep({1, 2, 3, 4, 5});
  sol s{};
  ASSERT_EQ(ep.solve(s), 4);
  EXPECT_LT(ep.sc.error(s.posvel), 1e-3);
  EXPECT_EQ(s.stat, 4);
  EXPECT_EQ(s.ns, 5);
  EXPECT_NEAR(s.rcvclk[0] * NVX_CLIGHT, kClock, 1e-3);
  EXPECT_EQ(s.rcvclk[1], 0.0);
  EXPECT_NEAR(s.age, 0.0f, 1e-6);
  EXPECT_GT(s.std3d, 0.0);
}

TEST(RtdposCorr, RobustSecondSolveDropsABlunder) {
  Epoch ep({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // ten rows and three clock rows
  ep.obs[0].P[0] += 150.0;  // a low satellite: the first solve's RMS exceeds 20 m
  sol s{};
  ASSERT_EQ(ep.solve(s), 4);
  EXPECT_LT(ep.sc.error(s.posvel), 0.01);
  EXPECT_LT(s.rms, 20.0);
  // Four satellites: at most 7 rows, no solution.
  Epoch few({1, 2, 3, 4});
  few.opt.navsys = NVX_SYS_GPS;
  sol s2{};
  s2.stat = 9;
  EXPECT_EQ(few.solve(s2), 0);
  EXPECT_EQ(s2.stat, 9);
}

TEST(RtdposCorr, AgeFromTheMedianWhenTheOldestIsOld) {
  Epoch ep({1, 2, 3, 4, 5});
  const double ages[5] = {20.0, 9.0, 8.0, 5.0, 3.0};
  for (int i = 0; i < 5; ++i) ep.corr->corr[ep.obs[i].sat - 1][0].time = timeadd(ep.t, -ages[i]);
  std::vector<int> sel = {1, 2, 3, 4, 5}, oi = {0, 1, 2, 3, 4}, ci = {0, 0, 0, 0, 0};
  sol s{};
  for (int k = 0; k < 3; ++k) s.posvel[k] = ep.sc.rr[k] + 10.0;
  ASSERT_EQ(rtdpos_corr(&s, &ep.opt, nullptr, ep.obs.data(), 5, &ep.nav, ep.svh.data(), ep.dts.data(), ep.rs.data(),
                        sel.data(), oi.data(), ci.data(), 5, ep.corr.get()),
            4);
  EXPECT_NEAR(s.age, 8.0f, 1e-5);
  // Older than maxtdiff: written with status 5.
  ep.opt.maxtdiff = 5.0;
  EXPECT_EQ(rtdpos_corr(&s, &ep.opt, nullptr, ep.obs.data(), 5, &ep.nav, ep.svh.data(), ep.dts.data(), ep.rs.data(),
                        sel.data(), oi.data(), ci.data(), 5, ep.corr.get()),
            5);
  EXPECT_EQ(s.stat, 5);
}

TEST(RtdposCorr, CmptimeTreatsEqualAsEqual) {
  const nvxlib_time a{100, 0.25}, b{100, 0.25}, c{100, 0.5}, d{99, 0.75};
  EXPECT_EQ(cmptime(&a, &b), 0);
  EXPECT_LT(cmptime(&a, &c), 0);
  EXPECT_GT(cmptime(&a, &d), 0);
}

}  // namespace
