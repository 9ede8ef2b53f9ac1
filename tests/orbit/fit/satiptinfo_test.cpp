// Orbit polynomials: every fit reproduces the direct broadcast model over its whole window
// (real ephemerides of all systems, BeiDou GEO and a BeiDou-3 record with rate terms), the
// window and selection rules, plausibility, and initialisation that leaks nothing.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "base/matrix/matrix.h"
#include "base/platform/platform.h"
#include "orbit/ephemeris/broadcast.h"
#include "orbit/fit/satiptinfo.h"
#include "orbit/fit/satiptinfo.hpp"
#include "orbit/orbit_test_util.h"
#include "orbit/satpos/satpos.h"
#include "tests/tracking_allocator.h"

namespace {

// A navigation store over caller-owned arrays.
struct Nav {
  // get() hands out raw pointers into these vectors, so adding an entry afterwards may leave the
  // store pointing at freed memory. Call get() again after each change. Pointers such as &nav.e[0]
  // stay good only while the vector is not resized.
  std::vector<eph> e, eb;
  std::vector<geph> g;
  std::vector<alm> a;
  navt nav{};
  const navt *get() {
    // Count and capacity are both the vector size, so the store presents itself as exactly full,
    // and an empty vector gives a store with no entries.
    nav.eph = e.data(); nav.n = nav.nmax = static_cast<int>(e.size());
    nav.ephb = eb.data(); nav.nb = nav.nbmax = static_cast<int>(eb.size());
    nav.geph = g.data(); nav.ng = nav.ngmax = static_cast<int>(g.size());
    nav.alm = a.data(); nav.na = nav.namax = static_cast<int>(a.size());
    return &nav;
  }
};

struct Record {
  SatIptInfo info{};
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
  // cannot be used in a constructor. The destructor then releases the record even when a test body
  // leaves early through an ASSERT.
  Record() { EXPECT_EQ(initonesatiptinfo(&info), 1); }
  ~Record() { endonesatiptinfo(&info); }
};

double dist(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return norm(d, 3);
}

struct FitError {
  double pos = 0, vel = 0, clk = 0;
};

// Largest position, velocity (m/s) and clock (s) difference between the polynomial and the
// direct model at 7 s steps over the whole sample span.
FitError kepler_fit_error(const eph &e, int direction) {
  Record r;
  // Direction 0 starts 10 s before the reference time and direction 1 starts 10 s after it. The
  // sampling loop takes its sign from the record's own times, so it follows the samples whichever
  // way they run.
  const nvxlib_time ts = timeadd(e.toe, direction == 1 ? 10.0 : -10.0);
  EXPECT_EQ(getephpolyinfo(direction, ts, &e, &r.info), 1);
  EXPECT_EQ(r.info.ephvalid, 1);
  FitError err;
  // Eleven samples, 0 to 10, bound the span. The difference keeps its sign: it is negative when
  // the samples run backwards in time.
  const double span = timediff(r.info.times[10], r.info.times[0]);
  // Steps of 7 s land between the samples as well as near them. With a 7800 s window the samples
  // are 780 s apart, which puts about 111 test points in each gap, where an interpolating
  // polynomial is not tied to the model.
  for (double dt = 0; fabs(dt) <= fabs(span); dt += (span > 0 ? 7.0 : -7.0)) {
    const nvxlib_time t = timeadd(r.info.times[0], dt);
    // The store is left empty, so a position returned by satposone has to come from the fitted
    // record and not from a broadcast entry.
    Nav nav;
    double rs[6], dts[2], var;
    uint8_t svh;
    EXPECT_EQ(satposone(t, t, e.sat, 0, nav.get(), rs, dts, &var, &svh, &r.info, nullptr, nullptr, 0), 1);
    double d0[3], d1[3], c0, c1, rel;
    eph2pos(t, &e, d0, &c0, nullptr, &rel);
    // A second model position 1 ms later gives the reference velocity by forward difference. Its
    // own error is about half the acceleration times the step: roughly 0.57 m/s^2 for a GPS orbit
    // gives 0.28 mm/s, a noticeable part of the 1 mm/s limit the callers apply.
    eph2pos(timeadd(t, 1e-3), &e, d1, &c1, nullptr, &rel);
    double v[3] = {(d1[0] - d0[0]) * 1e3, (d1[1] - d0[1]) * 1e3, (d1[2] - d0[2]) * 1e3};
    err.pos = std::max(err.pos, dist(rs, d0));
    err.vel = std::max(err.vel, dist(rs + 3, v));
    err.clk = std::max(err.clk, fabs(dts[0] - c0));
  }
  return err;
}

TEST(OrbitFit, KeplerPolynomialsMatchTheBroadcastModelOverTheWholeWindow) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  // These arrays are indexed by the system value satsys returns, so that value must stay below 64.
  int n_geo = 0, n[64] = {0};
  double worst_pos[64] = {0}, worst_vel[64] = {0};
  for (const mqcodec_eph &c : cap.eph) {
    eph e{};
    nvxlib_convert_eph(&c, &e);
    int prn = 0;
    const int sys = satsys(e.sat, &prn);
    // BeiDou PRN 1 to 5 are geostationary. They are counted apart so the test fails if the capture
    // holds none and the GEO model went unchecked.
    n_geo += sys == NVX_SYS_CMP && prn <= 5;
    ++n[sys];
    for (int direction : {0, 1}) {
      const FitError err = kepler_fit_error(e, direction);
      EXPECT_LE(err.pos, 1e-3) << "sat " << e.sat;
      EXPECT_LE(err.vel, 1e-3) << "sat " << e.sat;
      // 1e-12 s of clock is 0.3 mm of range, in keeping with the millimetre limit on position.
      EXPECT_LE(err.clk, 1e-12) << "sat " << e.sat;
      worst_pos[sys] = std::max(worst_pos[sys], err.pos);
      worst_vel[sys] = std::max(worst_vel[sys], err.vel);
    }
  }
  for (int sys : {NVX_SYS_GPS, NVX_SYS_GAL, NVX_SYS_CMP}) {
    std::printf("fit vs broadcast sys %2d: %d ephemerides, max position %.2e m, velocity %.2e m/s\n", sys, n[sys],
                worst_pos[sys], worst_vel[sys]);
  }
  // Lower bounds on the counts keep the test from passing on a capture that decoded to few or no
  // records.
  EXPECT_GT(n[NVX_SYS_GPS], 10);
  EXPECT_GT(n[NVX_SYS_GAL], 10);
  EXPECT_GT(n[NVX_SYS_CMP], 10);
  EXPECT_GE(n_geo, 1);
}

TEST(OrbitFit, BeiDou3RecordWithRateTermsFitsToAMillimetre) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  for (const mqcodec_eph &c : cap.eph) {
    // The codec numbers BeiDou as system 6, and BeiDou-3 satellites begin at PRN 19. The first
    // match is enough, as the loop body ends in a return.
    if (c.sys != 6 || c.prn < 19) continue;
    mqcodec_eph b3 = c;
    b3.l2_codes = 1;            // BeiDou-3 marker
    b3.a_dot = 2e-3;            // m/s
    b3.delta_n_dot = 3e-13;     // rad/s^2
    eph e{};
    nvxlib_convert_eph(&b3, &e);
    // Exact equality shows that the conversion carries the axis rate through unscaled. If it were
    // dropped, the fit below would match a plain orbit and prove nothing about rates.
    ASSERT_EQ(e.Adot, 2e-3);
    const FitError err = kepler_fit_error(e, 0);
    EXPECT_LE(err.pos, 1e-3);
    EXPECT_LE(err.vel, 1e-3);
    // The rates move the satellite: A_dot over 4200 s is 8.4 m along the radius.
    double with[3], without[3];
    // The copy differs in the two rates alone, so the distance between the two positions at toe +
    // 4200 s is entirely their effect.
    eph plain = e;
    plain.Adot = plain.ndot = 0;
    eph2pos(timeadd(e.toe, 4200), &e, with, nullptr, nullptr, nullptr);
    eph2pos(timeadd(e.toe, 4200), &plain, without, nullptr, nullptr, nullptr);
    EXPECT_GT(dist(with, without), 5.0);
    return;
  }
  FAIL() << "no BeiDou-3 satellite in the capture";
}

TEST(OrbitFit, GlonassPolynomialsMatchTheIntegratedOrbitOverTheWholeWindow) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  ASSERT_GE(cap.geph.size(), 8u);
  for (const mqcodec_geph &c : cap.geph) {
    geph g{};
    nvxlib_convert_geph(&c, &g);
    Record r;
    ASSERT_EQ(getgephpolyinfo(0, timeadd(g.toe, -10), &g, &r.info), 1);
    double worst = 0, worst_v = 0;
    // 2400 s is the GLONASS window, ten steps of 240 s. With 7 s steps the last point tested is
    // 2394 s after the first sample.
    for (double dt = 0; dt <= 2400; dt += 7) {
      const nvxlib_time t = timeadd(r.info.times[0], dt);
      Nav nav;
      double rs[6], dts[2], var;
      uint8_t svh;
      ASSERT_EQ(satposone(t, t, g.sat, 0, nav.get(), rs, dts, &var, &svh, &r.info, nullptr, nullptr, 0), 1);
      double d0[3], d1[3];
      geph2pos(t, &g, d0, nullptr, nullptr);
      geph2pos(timeadd(t, 1e-3), &g, d1, nullptr, nullptr);
      const double v[3] = {(d1[0] - d0[0]) * 1e3, (d1[1] - d0[1]) * 1e3, (d1[2] - d0[2]) * 1e3};
      worst = std::max(worst, dist(rs, d0));
      worst_v = std::max(worst_v, dist(rs + 3, v));
      EXPECT_NEAR(dts[0], geph2clk(t, &g), 1e-12);
    }
    EXPECT_LE(worst, 1e-3) << "sat " << g.sat;
    std::printf("fit vs integration GLONASS sat %d: max position %.2e m, velocity %.2e m/s\n", g.sat, worst, worst_v);
    EXPECT_LE(worst_v, 1e-3) << "sat " << g.sat;
    EXPECT_DOUBLE_EQ(r.info.var, 25.0);
  }
}

// Returns the first matching record in stream order. The system is the codec's number (1 GPS, 6
// BeiDou), not the engine bit that satsys gives.
eph capture_eph(int sys, int prn) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  for (const mqcodec_eph &c : cap.eph) {
    if (c.sys == sys && c.prn == prn) {
      eph e{};
      nvxlib_convert_eph(&c, &e);
      return e;
    }
  }
  // ADD_FAILURE does not return, which lets this function hand back a value. The caller carries on
  // with a zeroed ephemeris and the test is already marked as failed.
  ADD_FAILURE() << "no ephemeris " << sys << "/" << prn;
  return eph{};
}

TEST(OrbitFit, SamplesFollowTheSystemWindow) {
  // Direction 0, t0 = 1000 s of week: samples from 990 s every W / 10 s.
  const struct { int sys, prn; double first, last; } cases[] = {
      {1, 5, 990, 8790}, {6, 9, 990, 5190}};
  for (const auto &c : cases) {
    eph e = capture_eph(c.sys, c.prn);
    Record r;
    const nvxlib_time t0 = gpst2time(2361, 1000);
    // The start time has no relation to the toe of the ephemeris. The span depends on the system:
    // 8790 - 990 = 7800 s for GPS and 5190 - 990 = 4200 s for BeiDou, with samples 780 s and 420 s
    // apart.
    getephpolyinfo(0, timeadd(t0, -10), &e, &r.info);
    EXPECT_DOUBLE_EQ(time2gpst(r.info.times[0], nullptr), c.first);
    EXPECT_DOUBLE_EQ(time2gpst(r.info.times[10], nullptr), c.last);
    // The ends count as inside the span.
    EXPECT_EQ(getsatiptinfovalid(&r.info, r.info.times[0]), 1);
    EXPECT_EQ(getsatiptinfovalid(&r.info, r.info.times[10]), 1);
    EXPECT_EQ(getsatiptinfovalid(&r.info, timeadd(r.info.times[10], 1e-3)), 0);
  }
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  geph g{};
  nvxlib_convert_geph(&cap.geph[0], &g);
  Record r;
  getgephpolyinfo(0, timeadd(gpst2time(2361, 1000), -10), &g, &r.info);
  EXPECT_DOUBLE_EQ(time2gpst(r.info.times[0], nullptr), 990);
  EXPECT_DOUBLE_EQ(time2gpst(r.info.times[10], nullptr), 3390);
}

TEST(OrbitFit, PlausibilityOfReferenceTimesAndOrbits) {
  eph gps = capture_eph(1, 5);
  // Seconds of week against the expected verdict. A reference time need not fall on the hour: 7184
  // (16 s before) and 7203 (3 s after) pass, while 7190 and 7201 do not.
  const struct { double sow; int ok; } times[] = {
      {7184, 1}, {7190, 0}, {7200, 1}, {7203, 1}, {518368, 1} /* 32 s before the hour */, {7201, 0}};
  for (const auto &c : times) {
    eph e = gps;
    e.toe = gpst2time(2361, c.sow);
    EXPECT_EQ(ephplausible(&e), c.ok) << c.sow;
  }
  eph e = gps;
  e.A = 20e6;
  EXPECT_EQ(ephplausible(&e), 0);
  // Starting again from the good record undoes the changed axis, so the week is the single fault
  // in the next case.
  e = gps;
  e.toe = gpst2time(0, 7200);
  EXPECT_EQ(ephplausible(&e), 0);  // week 0
  // BeiDou GEO: accepted whatever its orbit once the time passes.
  eph geo = capture_eph(6, 5);
  geo.A = 1.0;
  geo.e = 0.9;
  EXPECT_EQ(ephplausible(&geo), 1);
  eph meo = capture_eph(6, 9);
  EXPECT_EQ(ephplausible(&meo), 1);
  meo.OmegaDot = 1e-8;  // positive node rate
  EXPECT_EQ(ephplausible(&meo), 0);
}

TEST(OrbitFit, SelectionOverListedEntriesIsTheWholeStoreSearch) {
  // A store with several records per satellite in mixed order: reference times an hour apart,
  // one repeated (the later entry wins a tie), one out of every window, and another satellite's
  // records between them. Truth: the nearest reference time within 7800 s, the later entry on
  // equal distance, searched over the whole store written out here.
  Nav nav;
  const eph a = capture_eph(1, 5), b = capture_eph(1, 13);
  // toe and toc move together because selection also refuses an entry whose two times lie too far
  // apart, which would hide the effect of the distance rule.
  const auto moved = [](eph e, double dt) {
    e.toe = timeadd(e.toe, dt);
    e.toc = timeadd(e.toc, dt);
    return e;
  };
  nav.e = {moved(a, 3600), moved(b, 0), moved(a, 0), moved(a, -7200), moved(b, 7200), moved(a, 3600),
           moved(a, 40000), moved(b, -3600)};
  // Taken once the vector is complete. The comparisons below are by address, so nav.e must not
  // change from here on.
  const navt *store = nav.get();
  std::vector<int16_t> of_a, of_b, all;
  for (int k = 0; k < store->n; ++k) {
    (store->eph[k].sat == a.sat ? of_a : of_b).push_back(static_cast<int16_t>(k));
    all.push_back(static_cast<int16_t>(k));
  }
  // For satellite a, 1799.5 picks the entry at toe, 1800.5 the one at toe + 3600, and 1800 is a
  // tie that goes to the later entry. 11400 is 3600 + 7800, the last time inside the window; 11401
  // is outside it, and 30000 is 10000 s from the nearest entry.
  const double offsets[] = {0, 1800, 1799.5, 1800.5, 3600, 5400, -3600, -9000, -15000, 11400, 11401, 40000, 30000};
  for (const eph *ref : {&a, &b}) {
    const std::vector<int16_t> &own = ref == &a ? of_a : of_b;
    for (double dt : offsets) {
      const nvxlib_time t = timeadd(ref->toe, dt);
      const eph *want = nullptr;
      // Starting at the limit and comparing with <= does two jobs: an entry exactly 7800 s away is
      // accepted, and on equal distance a later entry replaces an earlier one.
      double best = 7800.0;
      for (int k = 0; k < store->n; ++k) {
        const eph &c = store->eph[k];
        const double d = fabs(timediff(c.toe, t));
        if (c.sat == ref->sat && d <= best) {
          best = d;
          want = &c;
        }
      }
      SCOPED_TRACE(testing::Message() << "satellite " << ref->sat << ", t = toe + " << dt);
      // Comparing pointers tells the two identical entries at toe + 3600 apart, which comparing
      // contents could not do.
      EXPECT_EQ(selfiteph(t, ref->sat, store), want);
      EXPECT_EQ(orbilink::orbit::select_eph_entries(store->eph, own.data(), static_cast<int>(own.size()), t,
                                                    ref->sat),
                want);
      // Entries of other satellites in the list are passed over.
      EXPECT_EQ(orbilink::orbit::select_eph_entries(store->eph, all.data(), static_cast<int>(all.size()), t,
                                                    ref->sat),
                want);
    }
  }
  EXPECT_EQ(orbilink::orbit::select_eph_entries(store->eph, of_a.data(), 0, a.toe, a.sat), nullptr);
  // A null store must yield null even though the list names one entry.
  EXPECT_EQ(orbilink::orbit::select_eph_entries(nullptr, of_a.data(), 1, a.toe, a.sat), nullptr);
}

TEST(OrbitFit, SelectionWindowsAndClockReference) {
  Nav nav;
  eph e = capture_eph(1, 5);
  nav.e.push_back(e);
  EXPECT_EQ(selfiteph(timeadd(e.toe, 7800), e.sat, nav.get()), &nav.e[0]);
  EXPECT_EQ(selfiteph(timeadd(e.toe, 7801), e.sat, nav.get()), nullptr);
  // Changes the stored entry in place. The query time equals toe, so the distance rule is met and
  // the refusal can come only from the 1801 s between toe and toc.
  nav.e[0].toc = timeadd(e.toe, 1801);
  EXPECT_EQ(selfiteph(e.toe, e.sat, nav.get()), nullptr);  // toe and toc too far apart

  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  geph g{};
  nvxlib_convert_geph(&cap.geph[0], &g);
  nav.g.push_back(g);
  SatIptInfo info[NVX_IPT_NSAT];
  ASSERT_EQ(InitSatIptInfo(info, NVX_IPT_NSAT), 1);
  uint8_t req[NVX_IPT_NSAT] = {0}, fail[NVX_IPT_NSAT] = {0};
  obsd o{};
  nvxlib_init_obsd(&o);
  o.sat = static_cast<uint8_t>(g.sat);
  for (const auto &c : {std::pair<double, int>{2400, 1}, {2401, 0}}) {
    // Set again in each round because the update clears the request, whether the fit succeeds or
    // fails.
    req[g.sat - 1] = 1;
    o.time = timeadd(g.toe, c.first);
    udintersatposinfo(NVX_SYS_ALL, 0, &o, 1, info, nav.get(), 100, req, fail, nullptr);
    EXPECT_EQ(fail[g.sat - 1], c.second ? 0 : 1) << c.first;
    EXPECT_EQ(req[g.sat - 1], 0);
  }
  EndSatIptInfo(info, NVX_IPT_NSAT);
}

TEST(OrbitFit, AlmanacFitNeverLeavesAnEphemerisPolynomialMarkedValid) {
  eph e = capture_eph(1, 5);
  Record r;
  ASSERT_EQ(getephpolyinfo(0, timeadd(e.toe, -10), &e, &r.info), 1);
  alm a{};
  a.sat = e.sat;
  a.A = e.A;
  a.e = e.e;
  a.i0 = e.i0;
  a.Omega0 = e.Omega0;
  a.omega = e.omega;
  a.M0 = e.M0;
  a.OmegaDot = e.OmegaDot;
  a.toa = e.toe;
  a.toas = e.toes;
  a.week = 2361;
  // The almanac fit goes into the same record that holds a valid ephemeris fit. Both share the
  // coefficients, so the ephemeris mark has to fall, or the almanac orbit would be read as an
  // ephemeris orbit.
  ASSERT_EQ(getalmpolyinfo(0, timeadd(e.toe, 8000), &a, &r.info), 1);
  EXPECT_EQ(r.info.almvalid, 1);
  EXPECT_EQ(r.info.ephvalid, 0);
  // The almanac orbit of the same elements lies within a few km of the ephemeris orbit.
  double rs[3], direct[3];
  const nvxlib_time t = timeadd(e.toe, 9000);
  {  // the coefficients evaluated by hand (Horner)
    // The polynomial variable is the time since the first sample divided by 3000 s, so 1000 s
    // after that sample gives tau = 0.333.
    const double tau = timediff(t, r.info.times[0]) / 3000.0;
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      // Each axis holds 11 coefficients in a row, lowest power first: x at 0 to 10, y at 11 to 21,
      // z at 22 to 32.
      for (int k = 10; k >= 0; --k) v = v * tau + r.info.coef[c * 11 + k];
      rs[c] = v;
    }
  }
  eph2pos(t, &e, direct, nullptr, nullptr, nullptr);
  EXPECT_LT(dist(rs, direct), 10e3);
}

TEST(OrbitFit, AlmanacPassSkipsSatellitesServedByTheirEphemeris) {
  Nav nav;
  eph e = capture_eph(1, 5);
  nav.e.push_back(e);
  // The elements not copied stay zero. That is enough here, as the test looks at flags and not at
  // positions.
  alm a{};
  a.sat = e.sat;
  a.A = e.A;
  a.e = e.e;
  a.i0 = e.i0;
  a.M0 = e.M0;
  a.toa = e.toe;
  a.toas = e.toes;
  a.week = 2361;
  nav.a.push_back(a);
  std::vector<SatIptInfo> info(NVX_IPT_NSAT);
  ASSERT_EQ(InitSatIptInfo(info.data(), NVX_IPT_NSAT), 1);
  std::vector<uint8_t> req(NVX_IPT_NSAT, 1), fail(NVX_IPT_NSAT, 0), almreq(NVX_IPT_NSAT, 1);
  obsd o{};
  nvxlib_init_obsd(&o);
  o.sat = static_cast<uint8_t>(e.sat);
  o.time = e.toe;
  EXPECT_EQ(udintersatposinfo(NVX_SYS_ALL, 0, &o, 1, info.data(), nav.get(), 100, req.data(), fail.data(),
                              almreq.data()),
            1);
  SatIptInfo &r = info[e.sat - 1];
  EXPECT_EQ(r.ephvalid, 1);
  EXPECT_EQ(r.almvalid, 0);
  EXPECT_EQ(almreq[e.sat - 1], 1);  // not tried: the ephemeris polynomial serves the time
  // Past the ephemeris window the almanac takes over the record.
  o.time = timeadd(e.toe, 9000);
  // The first pass used up the request, so it is raised again. The almanac request is still 1,
  // since that pass left it untouched.
  req[e.sat - 1] = 1;
  EXPECT_EQ(udintersatposinfo(NVX_SYS_ALL, 0, &o, 1, info.data(), nav.get(), 100, req.data(), fail.data(),
                              almreq.data()),
            1);
  // The two outcomes are separate: the ephemeris fit is reported as failed, 9000 s being past the
  // 7800 s window, although the almanac filled the record in the same pass.
  EXPECT_EQ(fail[e.sat - 1], 1);
  EXPECT_EQ(r.almvalid, 1);
  EXPECT_EQ(r.ephvalid, 0);
  EXPECT_EQ(almreq[e.sat - 1], 0);
  // A spent budget stops the pass before the first satellite.
  req.assign(NVX_IPT_NSAT, 1);
  EXPECT_EQ(udintersatposinfo(NVX_SYS_ALL, 0, &o, 1, info.data(), nav.get(), -1, req.data(), fail.data(),
                              almreq.data()),
            0);
  // The request survives a pass cut short by its budget, so a later pass can still serve the
  // satellite.
  EXPECT_EQ(req[e.sat - 1], 1);
  EndSatIptInfo(info.data(), NVX_IPT_NSAT);
}

TEST(OrbitFit, ReadingRecordIsNotRefitted) {
  eph e = capture_eph(1, 5);
  Record r;
  // A record marked as being read must be left untouched: the fit returns 0, and the satellite
  // number and valid flag keep their initial zeros.
  r.info.reading = 1;
  EXPECT_EQ(getephpolyinfo(0, e.toe, &e, &r.info), 0);
  EXPECT_EQ(r.info.ephvalid, 0);
  EXPECT_EQ(r.info.sat, 0);
}

// Each allocation refused in turn: nothing is left in use.
TEST(OrbitFit, FailedInitialisationReleasesEverything) {
  tracking_allocator::Table<> table;
  for (int fail_at = 1; fail_at <= 12; ++fail_at) {
    // Lets fail_at - 1 allocations through and refuses the next one: round 1 fails at the first,
    // round 12 at the twelfth. Every round expects failure, so setting up four records must take
    // at least 12 allocations.
    table.fail_after(fail_at - 1);
    SatIptInfo info[4];
    memset(info, 0, sizeof info);
    EXPECT_EQ(InitSatIptInfo(info, 4), -1);
    EXPECT_EQ(table.live(), 0) << fail_at;
    SatIptInfo *arr = nullptr;
    // Armed afresh because the call above already used up the count. This function reports failure
    // as 0 with a null array, where InitSatIptInfo returns -1.
    table.fail_after(fail_at - 1);
    EXPECT_EQ(nvxlib_create_satinfo_array(&arr, 4), 0);
    EXPECT_EQ(arr, nullptr);
    EXPECT_EQ(table.live(), 0) << fail_at;
  }
}

}  // namespace
