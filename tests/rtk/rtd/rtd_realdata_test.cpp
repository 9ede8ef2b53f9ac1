// Code-differential positions of real rovers against their truth:
//  - 6 m, single-frequency u-blox M8P pair (base RTCM 3, rover UBX; GPS), truth the mean of the
//    rover's own RTK-fixed solutions;
//  - 5.4 km, dual-frequency (Septentrio rover, GEONET 3034 base; GPS, Galileo, QZSS): the
//    rover's first static segment on its surveyed point, and the spread of its last one.
// Each epoch: single point solution of the rover, double differences formed there, rtdpos.
// DGNSS: range corrections made from the base's observations at its known position, applied
// to the rover through the correction selection and solve, compared with the truth and with
// the RTD of the same epoch. The printed statistics are the run's figures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/models/wavelengths.h"
#include "rtk/rtd/rtd.h"
#include "tests/replay/figures.h"
#include "orbit/spp/spp.h"
#include "tests/replay/spp.h"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"
#include "tests/replay/rtd.h"

namespace {

using replay_figures::bound;

using rtd_replay::RtdRun;
using rtkdiff_replay::Replay;
using rtkdiff_replay::Summary;
using real_pairs::RawEpoch;

struct Errors {
  Summary h, v;  // horizontal distance and height error (m)
  void add(const double *x, const double *truth) {
    double pos[3], enu[3];
    ecef2pos(truth, pos);
    const double d[3] = {x[0] - truth[0], x[1] - truth[1], x[2] - truth[2]};
    ecef2enu(pos, d, enu);
    h.dev.push_back(sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
    v.dev.push_back(enu[2]);
  }
  void print(const char *name) const {
    printf("  %-34s n %4zu  H rms %.3f p95 %.3f  V rms %.3f p95 %.3f m\n", name, h.dev.size(), h.rms(), h.p95(),
           v.rms(), v.p95());
  }
};


struct Tally {
  Errors rtd, dgnss, spp;
  Summary dgnss_vs_rtd;  // horizontal distance between the two of one epoch
  int epochs = 0;
  int propagated = 0;  // RTD positions carried by the datum, kept out of the solved statistics
  void take(const RtdRun &run, const double *truth) {
    if (run.has_rtd && run.propagated) ++propagated;
    if (run.has_rtd && !run.propagated) rtd.add(run.rtd_pos, truth);
    if (run.has_dgnss) dgnss.add(run.dgnss_pos, truth);
    if (run.has_rtd && !run.propagated && run.has_dgnss) {
      double pos[3], enu[3];
      ecef2pos(truth, pos);
      const double d[3] = {run.dgnss_pos[0] - run.rtd_pos[0], run.dgnss_pos[1] - run.rtd_pos[1],
                           run.dgnss_pos[2] - run.rtd_pos[2]};
      ecef2enu(pos, d, enu);
      dgnss_vs_rtd.dev.push_back(sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
    }
  }
  void print(const char *name, int paired) const {
    printf("%s: %d paired epochs, RTD solved %zu, carried by the datum %d, DGNSS %zu\n", name, paired,
           rtd.h.dev.size(), propagated, dgnss.h.dev.size());
    rtd.print("RTD against truth");
    dgnss.print("DGNSS against truth");
    printf("  %-34s rms %.3f p95 %.3f m\n", "DGNSS minus RTD, horizontal", dgnss_vs_rtd.rms(), dgnss_vs_rtd.p95());
  }
};

TEST(RtdRealData, M8pShortBaseline) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  ASSERT_GE(run.eph.size(), 6u);
  RtdRun rr(run.eph, 1, NVX_SYS_GPS, run.base);
  Tally t;
  int paired = 0;
  for (RawEpoch &r : run.rovers) {
    RawEpoch *b = run.base_of(r);
    if (!b) continue;
    ++paired;
    rr.epoch(r, *b);
    t.take(rr, run.rover);
  }
  t.print("M8P run 1, 6 m baseline (GPS L1)", paired);
  // Epochs with a double-difference set (GPS-only base epochs; see the differencing replay).
  EXPECT_GE(rr.epochs, 500);
  EXPECT_GT(t.rtd.h.dev.size(), 0.95 * rr.epochs);
  // The replay's fast state holds no rover datum: every RTD position is a solve of the epoch.
  EXPECT_EQ(t.propagated, 0);
  EXPECT_EQ(rr.solved_epochs, static_cast<int>(t.rtd.h.dev.size()));
  // The u-blox patch antennas' code multipath is slow (metre-level biases that persist over
  // minutes; the double-differenced code has a median of 1.2 m and an RMS of 3.7 m at the
  // truth), so the epoch-by-epoch RTD error is 1.9 m H RMS; the 1 m aim is not met here.
  EXPECT_LT(t.rtd.h.rms(), bound("rtd.m8p.h"));
  EXPECT_LT(t.rtd.h.p95(), bound("rtd.m8p.h95"));
  EXPECT_LT(t.rtd.v.rms(), bound("rtd.m8p.v"));
  EXPECT_GT(t.dgnss.h.dev.size(), 0.95 * rr.epochs);
  EXPECT_LT(t.dgnss.h.rms(), bound("rtd.m8p.dgnss.h"));
  EXPECT_LT(t.dgnss.v.rms(), bound("rtd.m8p.dgnss.v"));
  EXPECT_LT(t.dgnss_vs_rtd.rms(), bound("rtd.m8p.dgnss_rtd"));
}

// 5.4 km: first static segment against the surveyed point, last one for its spread.
TEST(RtdRealData, Geonet3034Baseline) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  const rinex_test::Result nav = rinex_test::decode_path(cssr_pairs::path("SEPT2650.21P"));
  ASSERT_GT(nav.ephs.size(), 50u);
  const int sys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  {
    std::vector<RawEpoch> re = replay_inputs::rinex_epochs(rinex_test::decode_path(cssr_pairs::excerpt("SEPT265G.21O")));
    std::vector<RawEpoch> be = replay_inputs::rinex_epochs(rinex_test::decode_path(cssr_pairs::excerpt("3034265G.21O")));
    ASSERT_EQ(re.size(), be.size());
    RtdRun rr(nav.ephs, 3, sys, base);
    Tally t;
    for (size_t k = 0; k < re.size(); ++k) {
      rr.epoch(re[k], be[k]);
      t.take(rr, rover);
    }
    t.print("5.4 km baseline, first static segment (surveyed point)", static_cast<int>(re.size()));
    EXPECT_EQ(t.rtd.h.dev.size(), re.size());
    EXPECT_EQ(t.propagated, 0);
    EXPECT_LT(t.rtd.h.rms(), bound("rtd.3034.h"));
    EXPECT_LT(t.rtd.v.rms(), bound("rtd.3034.v"));
    EXPECT_EQ(t.dgnss.h.dev.size(), re.size());
    EXPECT_LT(t.dgnss.h.rms(), bound("rtd.3034.dgnss.h"));
    EXPECT_LT(t.dgnss.v.rms(), bound("rtd.3034.dgnss.v"));
  }
  {
    std::vector<RawEpoch> re = replay_inputs::rinex_epochs(rinex_test::decode_path(cssr_pairs::excerpt("SEPT265G_0635.21O")));
    std::vector<RawEpoch> be = replay_inputs::rinex_epochs(rinex_test::decode_path(cssr_pairs::excerpt("3034265G_0635.21O")));
    ASSERT_EQ(re.size(), 30u);
    ASSERT_EQ(be.size(), 30u);
    RtdRun rr(nav.ephs, 3, sys, base);
    std::vector<std::array<double, 3>> pos;
    for (size_t k = 0; k < re.size(); ++k) {
      rr.epoch(re[k], be[k]);
      if (rr.has_rtd && !rr.propagated) pos.push_back({rr.rtd_pos[0], rr.rtd_pos[1], rr.rtd_pos[2]});
    }
    ASSERT_GE(pos.size(), 28u);
    double mean[3] = {0, 0, 0};
    for (const auto &p : pos)
      for (int k = 0; k < 3; ++k) mean[k] += p[k] / pos.size();
    Errors spread;
    for (const auto &p : pos) spread.add(p.data(), mean);
    printf("5.4 km baseline, last static segment (30 epochs, unsurveyed point): RTD %zu\n", pos.size());
    spread.print("RTD about its own mean");
    EXPECT_LT(spread.h.rms(), bound("rtd.3034.spread.h"));
    EXPECT_LT(spread.v.rms(), bound("rtd.3034.spread.v"));
  }
}

}  // namespace
