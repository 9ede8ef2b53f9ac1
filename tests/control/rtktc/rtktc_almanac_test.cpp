// Almanac states of the controller's epochs reach the single-point step's satellite outputs: a
// satellite that drops out of the rover's observations while its orbit polynomial stays valid is
// listed in the final solution, predicted (not used) at the azimuth and elevation of its orbit.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "base/matrix/matrix.h"
#include "base/models/coords.h"
#include "base/records/option_roles.hpp"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "control/rtktc/rtktc.h"
#include "control/rtktc/rtktc_replay.h"
#include "orbit/orbit_test_util.h"
#include "orbit/processor/orbit_processor.h"

namespace {

constexpr double kC = 299792458.0;

// GPS ephemerides of the capture, of the given PRNs only (all when none are given).
nvxlib_orbit_processor *gps_orbits(bool polynomials, const std::vector<int> &prns = {}) {
  nvxlib_orbit_processor *p = nvxlib_get_orbit_ifx()->create();
  nvxlib_rtktc_opt opt{};
  nvxlib_init_rtktc_opt_default(&opt);
  opt.navsys = NVX_SYS_GPS;
  orbilink::use_orbit_polynomials(opt) = polynomials ? 1 : 0;
  orbilink::one_slot_per_satellite(opt) = 1;
  EXPECT_EQ(nvxlib_orbit_setopt(p, &opt, 0), 0);
  for (const mqcodec_eph &e : orbit_test::f9r_ephemerides().eph) {
    const bool wanted = prns.empty() || std::find(prns.begin(), prns.end(), e.prn) != prns.end();
    if (e.sys == 1 && wanted) {
      EXPECT_EQ(nvxlib_orbit_addeph(p, &e), 0);
    }
  }
  return p;
}

// Code ranges of a receiver at rr with a 1 ms clock, from the broadcast orbits (no atmosphere):
// satellite positions at the transmission time, the earth's rotation during the flight included.
struct Sky {
  nvxlib_orbit_processor *broadcast = gps_orbits(false);
  obs list{};
  orbsol sol{};
  Sky() {
    nvxlib_malloc_obs(&list, 40);
    nvxlib_malloc_orbsol(&sol, 40);
  }
  ~Sky() {
    nvxlib_free_obs(&list);
    nvxlib_free_orbsol(&sol);
    nvxlib_get_orbit_ifx()->release(broadcast);
  }
  // Ranges (m) of the satellites at t; satellite positions of t into rs (6 per satellite).
  std::vector<double> ranges(nvxlib_time t, const std::vector<int> &sats, const double *rr, std::vector<double> *rs) {
    orbit_test::code_epoch(&list, t, sats);
    std::vector<double> P(sats.size(), 0.0);
    nvxlib_orbit_set_selephtime(broadcast, t);
    for (int it = 0; it < 3; ++it) {
      nvxlib_orbit_satpos(broadcast, &list, &sol, 0);
      for (size_t i = 0; i < sats.size(); ++i) {
        double e[3];
        P[i] = geodist(sol.rs + 6 * i, rr, e) + kC * (1e-3 - sol.dts[2 * i]);
        list.data[i].P[0] = P[i];
      }
    }
    rs->assign(sol.rs, sol.rs + 6 * sats.size());
    return P;
  }
};

// A codec epoch of GPS L1 C/A code ranges.
struct RoverEpoch {
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;
  nvxlib_gnss_obs e{};
  RoverEpoch(nvxlib_time t, const std::vector<int> &sat, const std::vector<double> &P) : sats(sat.size()), sigs(sat.size()) {
    for (size_t i = 0; i < sat.size(); ++i) {
      int prn = 0;
      satsys(sat[i], &prn);
      sats[i] = gnss_obs_per_sat{};
      sats[i].sys = 1;
      sats[i].prn = static_cast<uint8_t>(prn);
      sigs[i] = gnss_obs_per_sig{};
      sigs[i].code = obs2code("1C", nullptr);
      sigs[i].pr = P[i];
      sigs[i].snr = 180;
      sats[i].nsig = 1;
      sats[i].sig = &sigs[i];
    }
    e.time = mqcodec_time{t.time, t.sec};
    e.nsat = static_cast<uint16_t>(sat.size());
    e.sat = sats.data();
  }
};

TEST(RtktcAlmanac, SatelliteLeftOutOfTheEpochIsPredictedFromItsOrbit) {
  SetVKTGnssUltimateStrategy();
  const nvxlib_time t0 = gpst2time(2361, 515700);
  const double llh[3] = {45.0 * M_PI / 180.0, 10.0 * M_PI / 180.0, 100.0};
  double rr[3];
  pos2ecef(llh, rr);

  // The GPS satellites with an ephemeris that stand more than 15 degrees high.
  Sky sky;
  std::vector<int> all;
  for (int prn = 1; prn <= 32; ++prn) all.push_back(satno(NVX_SYS_GPS, prn));
  std::vector<double> rs;
  sky.ranges(t0, all, rr, &rs);
  std::vector<int> high;
  for (size_t i = 0; i < all.size(); ++i) {
    double az = 0, el = 0;
    if (norm(&rs[6 * i], 3) < 1e7) continue;
    orbit_test::azel_deg(rr, &rs[6 * i], &az, &el);
    if (el > 15.0) high.push_back(all[i]);
  }
  ASSERT_GE(high.size(), 7u);
  // The last two drop out of the second epoch; the first of them comes back in the third.
  const int dropped = high.back(), back = high[high.size() - 2];

  // The server's road: polynomials fitted for the satellites of the epochs (the only ones with an
  // ephemeris here), then the controller on the epochs.
  nvxlib_orbit_processor *orbit = gps_orbits(true, high);  // GPS satellite numbers are the PRNs
  {
    std::vector<gnss_obs_per_sat> names(high.size());
    for (size_t i = 0; i < high.size(); ++i) {
      names[i] = gnss_obs_per_sat{};
      names[i].sys = 1;
      names[i].prn = static_cast<uint8_t>(high[i]);
    }
    nvxlib_gnss_obs fit{};
    fit.time = mqcodec_time{t0.time, t0.sec};
    fit.nsat = static_cast<uint16_t>(names.size());
    fit.sat = names.data();
    ASSERT_GE(nvxlib_orbit_fit(orbit, &fit), static_cast<int>(high.size()));
  }
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  const rtk_create_opt counts = rtktc_replay::server_counts();
  nvxlib_rtktc *c = ifx->create(&counts, orbit);
  ASSERT_NE(c, nullptr);
  nvxlib_rtktc_opt opt{};
  ifx->getopt(c, &opt);
  opt.navsys = NVX_SYS_GPS;
  ifx->setopt(c, &opt, 0);

  // One rover epoch of the given satellites through the controller in the server's order.
  const solinfo *fin = nullptr;
  auto epoch = [&](nvxlib_time t, const std::vector<int> &sats) {
    std::vector<double> rsx;
    RoverEpoch ep(t, sats, sky.ranges(t, sats, rr, &rsx));
    ASSERT_EQ(ifx->addobs_rov(c, &ep.e), 0);
    ASSERT_EQ(ifx->start(c), 0);
    ASSERT_EQ(ifx->spprtd(c), 0);
    ASSERT_EQ(ifx->fast(c), 0);
    fin = ifx->getsol(c);
    ASSERT_TRUE(fin && fin->solstatus && fin->solpos && fin->solstatus->sats);
    ASSERT_EQ(fin->solstatus->quality, 1);  // single
  };
  // Epoch 1 with every high satellite, epoch 2 (1 s later) without the last two of them.
  epoch(t0, high);
  ASSERT_FALSE(HasFatalFailure());
  epoch(timeadd(t0, 1.0), std::vector<int>(high.begin(), high.end() - 2));
  ASSERT_FALSE(HasFatalFailure());

  // The dropped satellite's orbit at epoch 2 seen from the solution (textbook azimuth and
  // elevation of the broadcast position; the list keeps whole degrees).
  std::vector<double> rsd;
  const nvxlib_time t2 = timeadd(t0, 1.0);
  sky.ranges(t2, {dropped}, rr, &rsd);
  double az = 0, el = 0;
  orbit_test::azel_deg(fin->solpos->xyz, rsd.data(), &az, &el);

  const solinfo_satlist *list = fin->solstatus->sats;
  int prn = 0;
  satsys(dropped, &prn);
  const solinfo_sat *found = nullptr;
  int used = 0;
  for (int i = 0; i < list->nsat; ++i) {
    const solinfo_sat &s = list->data[i];
    if (s.sys == 1 && s.prn == prn) found = &s;
    used += s.satuse == 3;
  }
  ASSERT_NE(found, nullptr) << "the dropped satellite is not listed";
  EXPECT_EQ(found->satuse, 1);      // predicted, not used
  EXPECT_EQ(found->outflag2, 255);  // marked as predicted
  EXPECT_LE(orbit_test::angle_diff(found->az, az), 1.0) << az;
  EXPECT_NEAR(found->el, el, 1.0);
  EXPECT_EQ(used, static_cast<int>(high.size()) - 2);  // the observed ones are the used ones

  // Ten minutes later with one of the two back: one satellite fewer has only its orbit, and the
  // one listed as predicted stands where its orbit is now (not where the earlier pass had it).
  const nvxlib_time t3 = timeadd(t0, 600.0);
  epoch(t3, std::vector<int>(high.begin(), high.end() - 1));
  ASSERT_FALSE(HasFatalFailure());
  list = fin->solstatus->sats;
  int predicted = 0;
  for (int i = 0; i < list->nsat; ++i) {
    const solinfo_sat &s = list->data[i];
    if (s.prn == back) {
      EXPECT_EQ(s.satuse, 3);
    }
    if (s.satuse != 1) continue;
    ++predicted;
    std::vector<double> rsp;
    sky.ranges(t3, {satno(NVX_SYS_GPS, s.prn)}, rr, &rsp);
    orbit_test::azel_deg(fin->solpos->xyz, rsp.data(), &az, &el);
    EXPECT_LE(orbit_test::angle_diff(s.az, az), 1.0) << "PRN " << int(s.prn) << " az " << az;
    EXPECT_NEAR(s.el, el, 1.0) << "PRN " << int(s.prn);
    EXPECT_EQ(s.prn, prn);  // the other one is observed again
  }
  EXPECT_EQ(predicted, 1);

  EXPECT_EQ(ifx->release(c), 0);
  nvxlib_get_orbit_ifx()->release(orbit);
}

}  // namespace
