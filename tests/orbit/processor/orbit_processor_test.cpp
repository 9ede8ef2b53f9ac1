// Orbit processor: the operation table, refusal of malformed records with a code, slot and
// list stores (bounded), fitting entry, satellite positions of an epoch and their faults
// mended here, the mid-info file, and an epoch path that takes nothing from the general table.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <vector>

#include "base/matrix/matrix.h"
#include "base/platform/platform.h"
#include "base/records/strategy.h"
#include "base/records/option_roles.hpp"
#include "control/blocks/block_format.h"
#include "general_alloc_counter.h"
#include "orbit/orbit_test_util.h"
#include "orbit/processor/orbit_processor.h"

namespace {

// Owns one configured processor for the length of a test. The slots argument chooses one stored
// ephemeris per satellite over a list, and poly chooses fitted polynomials over direct broadcast
// positions. A file passed as midinfo must stay open until this object is gone.
struct Processor {
  nvxlib_orbit_processor *p;
  explicit Processor(bool slots = true, bool poly = true, FILE *midinfo = nullptr) {
    p = nvxlib_get_orbit_ifx()->create();
    SetVKTGnssUltimateStrategy();
    nvxlib_rtktc_opt opt{};
    // Defaults go in first, since filling them later would overwrite the choices made below.
    nvxlib_init_rtktc_opt_default(&opt);
    opt.navsys = NVX_SYS_ALL;
    orbilink::orbit_fit_budget(opt) = 100;
    orbilink::use_orbit_polynomials(opt) = poly;
    orbilink::one_slot_per_satellite(opt) = slots;
    opt.fp_midinfo = midinfo;
    EXPECT_EQ(nvxlib_orbit_setopt(p, &opt, 0), 0);
  }
  ~Processor() { EXPECT_EQ(nvxlib_get_orbit_ifx()->release(p), 0); }
  // Asks the processor for its store on each use. Adding records can change the counts and make
  // the store grow, so do not hold on to entry pointers across an add.
  navt &nav() { return *nvxlib_get_nav(p); }
};

const orbit_test::Capture &capture() {
  // A function-local static, so the capture is decoded once, on first use, and shared by the tests
  // in this program.
  static const orbit_test::Capture c = orbit_test::f9r_ephemerides();
  return c;
}

// Returns the first record in stream order, by codec system number. A missing one marks the test
// as failed and yields a zeroed record, so the caller keeps running.
mqcodec_eph find_eph(int sys, int prn) {
  for (const mqcodec_eph &e : capture().eph) {
    if (e.sys == sys && e.prn == prn) return e;
  }
  ADD_FAILURE() << "no ephemeris";
  return mqcodec_eph{};
}

TEST(OrbitProcessor, TableHoldsTwentyOneOperations) {
  const nvxlib_orbit_ifx *t = nvxlib_get_orbit_ifx();
  static_assert(sizeof(nvxlib_orbit_ifx) == 21 * sizeof(void *), "21 slots");
  // Views the table as a plain array of pointers to check each entry. The size assertion above
  // keeps the loop within the struct; adding an operation means changing 21 in both places.
  const void *const *slots = reinterpret_cast<const void *const *>(t);
  for (int i = 0; i < 21; ++i) EXPECT_NE(slots[i], nullptr) << i;
  EXPECT_EQ(t->release(nullptr), -1);
  EXPECT_EQ(t->get_nav(nullptr), nullptr);
  EXPECT_EQ(t->set_selephtime(nullptr, nvxlib_time{}), -1);
  EXPECT_EQ(t->getsatinfovalid(nullptr, 1, nvxlib_time{}), 0);

  mqcodec_eph q{};
  q.sys = 5;
  q.prn = 195;
  // The conversion works in place and reports what it did: 0 for a QZSS record renumbered as GPS,
  // 1 for a GPS record left as it was, and -2 for a QZSS PRN it cannot map, such as 201.
  EXPECT_EQ(t->convert_eph_qzsasgps(&q), 0);
  EXPECT_EQ(q.sys, 1);
  EXPECT_EQ(q.prn, 35);
  q.sys = 5;
  q.prn = 201;
  EXPECT_EQ(t->convert_eph_qzsasgps(&q), -2);
  mqcodec_eph g = find_eph(1, 5);
  EXPECT_EQ(t->convert_eph_qzsasgps(&g), 1);
  EXPECT_EQ(g.prn, 5);
}

TEST(OrbitProcessor, MalformedRecordsAreRefusedWithACode) {
  Processor proc;
  const mqcodec_eph good = find_eph(1, 5);
  // The spoilers are lambdas without captures, which convert to plain function pointers. Each gets
  // a fresh copy of the good record, so one fault is tested at a time.
  struct Case { const char *what; void (*spoil)(mqcodec_eph &); int code; };
  const Case cases[] = {
      {"GLONASS system", [](mqcodec_eph &e) { e.sys = 3; }, NVX_ORBIT_EINVAL},
      {"system 7", [](mqcodec_eph &e) { e.sys = 7; }, NVX_ORBIT_EINVAL},
      {"PRN 0", [](mqcodec_eph &e) { e.prn = 0; }, NVX_ORBIT_EINVAL},
      {"negative health", [](mqcodec_eph &e) { e.health = -3; }, NVX_ORBIT_EHEALTH},
      {"toe before 1980", [](mqcodec_eph &e) { e.toe = 1000; }, NVX_ORBIT_EWEEK},
      {"toc zero", [](mqcodec_eph &e) { e.toc = 0; }, NVX_ORBIT_EWEEK},
      {"week", [](mqcodec_eph &e) { e.week = 100000; }, NVX_ORBIT_EWEEK},
      {"NaN axis", [](mqcodec_eph &e) { e.a = NAN; }, NVX_ORBIT_EFIELD},
      {"infinite rate", [](mqcodec_eph &e) { e.omega_dot = INFINITY; }, NVX_ORBIT_EFIELD},
      {"eccentricity", [](mqcodec_eph &e) { e.e = 1.5; }, NVX_ORBIT_EFIELD},
      {"negative axis", [](mqcodec_eph &e) { e.a = -1; }, NVX_ORBIT_EFIELD},
      {"clock bias", [](mqcodec_eph &e) { e.af0 = 5; }, NVX_ORBIT_EFIELD},
  };
  for (const Case &c : cases) {
    mqcodec_eph e = good;
    c.spoil(e);
    EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &e), c.code) << c.what;
  }
  EXPECT_EQ(nvxlib_orbit_addeph(nullptr, &good), NVX_ORBIT_EINVAL);
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, nullptr), NVX_ORBIT_EINVAL);
  // No refused record may leave a trace in the store.
  EXPECT_EQ(proc.nav().n, 0);

  const mqcodec_geph gg = capture().geph[0];
  mqcodec_geph g = gg;
  g.sys = 1;
  EXPECT_EQ(nvxlib_orbit_addgeph(proc.p, &g), NVX_ORBIT_EINVAL);
  g = gg;
  g.pos[1] = NAN;
  EXPECT_EQ(nvxlib_orbit_addgeph(proc.p, &g), NVX_ORBIT_EFIELD);
  g = gg;
  g.vel[0] = 1e9;
  EXPECT_EQ(nvxlib_orbit_addgeph(proc.p, &g), NVX_ORBIT_EFIELD);
  g = gg;
  g.health = -1;
  EXPECT_EQ(nvxlib_orbit_addgeph(proc.p, &g), NVX_ORBIT_EHEALTH);
  g = gg;
  g.toe = 0;
  EXPECT_EQ(nvxlib_orbit_addgeph(proc.p, &g), NVX_ORBIT_EWEEK);
  EXPECT_EQ(nvxlib_orbit_addgeph(proc.p, nullptr), NVX_ORBIT_EINVAL);
  EXPECT_EQ(proc.nav().ng, 0);
  // The unspoiled record is accepted, which shows that the refusals above came from the spoiled
  // field and not from the base record.
  EXPECT_EQ(nvxlib_orbit_addgeph(proc.p, &gg), 0);
  EXPECT_EQ(proc.nav().ng, 1);

  mqcodec_alm a{};
  a.sys = 1;
  a.prn = 5;
  a.week = 2361;
  a.toa_sow = 61440;
  a.a = 26.56e6;
  a.e = 0.01;
  EXPECT_EQ(nvxlib_orbit_addalm(proc.p, &a), 0);
  mqcodec_alm bad = a;
  bad.sys = 3;
  EXPECT_EQ(nvxlib_orbit_addalm(proc.p, &bad), NVX_ORBIT_EINVAL);
  bad = a;
  // A week has 604800 s, so 700000 is no valid second of week.
  bad.toa_sow = 700000;
  EXPECT_EQ(nvxlib_orbit_addalm(proc.p, &bad), NVX_ORBIT_EWEEK);
  bad = a;
  bad.e = NAN;
  EXPECT_EQ(nvxlib_orbit_addalm(proc.p, &bad), NVX_ORBIT_EFIELD);
  // One almanac in the store: the good one. The three spoiled copies added nothing.
  EXPECT_EQ(proc.nav().na, 1);
}

TEST(OrbitProcessor, ListModeStoresDistinctEphemeridesAndStaysBounded) {
  Processor proc(false);
  mqcodec_eph e = find_eph(1, 5);
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &e), 0);
  // A repeated record is reported as success and is not stored a second time, so a return of 0
  // does not mean the count went up.
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &e), 0);
  EXPECT_EQ(proc.nav().n, 1);
  e.toe += 7200;
  e.toc += 7200;
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &e), 0);
  EXPECT_EQ(proc.nav().n, 2);
  // A stream of new ephemerides of one satellite never grows the store past its capacity.
  for (int k = 0; k < 1000; ++k) {
    // Both times advance by 16 s, which makes every record distinct from those stored. A thousand
    // of them are enough to fill the store and force old entries out.
    e.toe += 16;
    e.toc += 16;
    ASSERT_EQ(nvxlib_orbit_addeph(proc.p, &e), 0);
  }
  EXPECT_EQ(proc.nav().nmax, NVX_NAV_NEPH);
  EXPECT_EQ(proc.nav().n, NVX_NAV_NEPH);
  EXPECT_EQ(proc.nav().eph[proc.nav().n - 1].toe.time, static_cast<int64_t>(e.toe));  // newest kept
  // A satellite not yet in the full store makes it grow by 256 once.
  mqcodec_eph other = find_eph(4, 4);
  // Codec system 4 is Galileo. This satellite has no entry to give up in the full store, so room
  // must be made for it.
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &other), 0);
  EXPECT_EQ(proc.nav().nmax, NVX_NAV_NEPH + NVX_NAV_GROW);
  EXPECT_EQ(proc.nav().n, NVX_NAV_NEPH + 1);
}

TEST(OrbitProcessor, SlotModeReplacesPendingAndUnhealthyEntries) {
  Processor proc(true);
  mqcodec_eph e = find_eph(1, 5);
  const int sat = satno(NVX_SYS_GPS, 5);
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &e), 0);
  // fitreq is indexed by satellite number minus one. Storing a new ephemeris raises the flag,
  // which asks for a new polynomial fit.
  EXPECT_EQ(proc.p->fitreq[sat - 1], 1);
  // A newer ephemeris while the fit request is pending replaces the pending one.
  mqcodec_eph newer = e;
  newer.toe += 7200;
  newer.toc += 7200;
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &newer), 0);
  EXPECT_EQ(proc.nav().n, 1);
  EXPECT_EQ(proc.nav().eph[0].toe.time, static_cast<int64_t>(newer.toe));
  // A healthy copy replaces an unhealthy one with the same times; an identical copy changes nothing.
  proc.p->fitreq[sat - 1] = 0;
  mqcodec_eph sick = newer;
  sick.health = 1;
  // Later times make this a new ephemeris, so it is stored although it is unhealthy. The healed
  // copy then differs from it in health alone.
  sick.toe += 7200;
  sick.toc += 7200;
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &sick), 0);
  EXPECT_EQ(proc.nav().eph[0].svh, 1);
  proc.p->fitreq[sat - 1] = 0;
  mqcodec_eph healed = sick;
  healed.health = 0;
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &healed), 0);
  EXPECT_EQ(proc.nav().eph[0].svh, 0);
  EXPECT_EQ(proc.p->fitreq[sat - 1], 1);
  proc.p->fitreq[sat - 1] = 0;
  EXPECT_EQ(nvxlib_orbit_addeph(proc.p, &healed), 0);
  // The flag staying down shows that the identical copy caused no needless refit.
  EXPECT_EQ(proc.p->fitreq[sat - 1], 0);
  EXPECT_EQ(proc.nav().n, 1);
}

TEST(OrbitProcessor, FitIsRefusedWithoutPolynomials) {
  Processor off(true, false);
  gnss_obs_per_sat s{};
  s.sys = 1;
  s.prn = 5;
  nvxlib_gnss_obs epoch{};
  epoch.nsat = 1;
  // The epoch points at s and does not copy it, so the later change of s.sys is seen by the last
  // call.
  epoch.sat = &s;
  EXPECT_EQ(nvxlib_orbit_fit(off.p, &epoch), -1);
  Processor on(true, true);
  EXPECT_EQ(nvxlib_orbit_fit(on.p, nullptr), -1);
  epoch.reject = 1;
  EXPECT_EQ(nvxlib_orbit_fit(on.p, &epoch), -1);
  epoch.reject = 0;
  s.sys = 2;  // SBAS: no engine number, nothing to fit
  // An unsupported satellite is passed over: 0 means nothing was fitted, while -1 means the whole
  // call was refused.
  EXPECT_EQ(nvxlib_orbit_fit(on.p, &epoch), 0);
}

// One observation per satellite at t with a nominal pseudorange.
struct Epoch {
  obs list{};
  orbsol sol{};
  std::vector<gnss_obs_per_sat> names;
  // The capacity must cover the longest list given to set(), since code_epoch appends without
  // checking it. The object holds manually allocated buffers freed in the destructor, so it must
  // not be copied.
  Epoch(int cap = 160) {
    nvxlib_malloc_obs(&list, cap);
    nvxlib_malloc_orbsol(&sol, cap);
  }
  ~Epoch() {
    nvxlib_free_obs(&list);
    nvxlib_free_orbsol(&sol);
  }
  void set(nvxlib_time t, const std::vector<int> &sats) {
    orbit_test::code_epoch(&list, t, sats);
    names.clear();
    for (int sat : sats) {
      int prn = 0;
      const int sys = satsys(sat, &prn);
      gnss_obs_per_sat n{};
      // Turns the engine's system bit back into the codec's number. Whatever is not named here
      // falls through to 6, BeiDou, so pass satellites of these five systems only.
      n.sys = sys == NVX_SYS_GPS ? 1 : sys == NVX_SYS_GLO ? 3 : sys == NVX_SYS_GAL ? 4 : sys == NVX_SYS_QZS ? 5 : 6;
      n.prn = static_cast<uint8_t>(prn);
      names.push_back(n);
    }
  }
  int fit(nvxlib_orbit_processor *p) {
    nvxlib_gnss_obs e{};
    // The epoch time comes from the first observation, so set() must have been called with at
    // least one satellite.
    e.time = mqcodec_time{list.data[0].time.time, list.data[0].time.sec};
    e.nsat = static_cast<uint16_t>(names.size());
    e.sat = names.data();
    return nvxlib_orbit_fit(p, &e);
  }
  // Six values per satellite: position in the first three, velocity in the next three.
  const double *rs(int i) const { return sol.rs + 6 * i; }
};

void load_all(Processor &proc) {
  // A failed ASSERT leaves this helper but not the test that called it, which then goes on with a
  // partly filled store.
  for (const mqcodec_eph &e : capture().eph) ASSERT_EQ(nvxlib_orbit_addeph(proc.p, &e), 0);
  for (const mqcodec_geph &g : capture().geph) ASSERT_EQ(nvxlib_orbit_addgeph(proc.p, &g), 0);
}

// 515700 s is five days plus 83700 s, that is 23:15:00 GPS time on the Friday of week 2361, the
// day of the capture.
nvxlib_time capture_time() { return gpst2time(2361, 515700); }

TEST(OrbitProcessor, PositionsFollowTheEpochTimeAndTheEphemerisOption) {
  Processor proc;
  load_all(proc);
  Epoch ep;
  const std::vector<int> sats = {satno(NVX_SYS_GPS, 5), satno(NVX_SYS_GAL, 4), satno(NVX_SYS_CMP, 9),
                                 satno(NVX_SYS_GLO, 4)};
  const nvxlib_time t1 = capture_time();
  ep.set(t1, sats);
  EXPECT_GT(ep.fit(proc.p), 0);
  nvxlib_orbit_set_selephtime(proc.p, t1);
  ASSERT_EQ(nvxlib_orbit_satpos(proc.p, &ep.list, &ep.sol, 1), 0);
  // Copied out because the next call writes its positions into the same arrays.
  std::vector<double> first(ep.sol.rs, ep.sol.rs + 6 * sats.size());
  // Navigation satellites orbit more than 25000 km from the Earth's centre, so 19000 km tells a
  // real position from a row of zeros.
  for (size_t i = 0; i < sats.size(); ++i) EXPECT_GT(norm(ep.rs(i), 3), 1.9e7) << sats[i];
  // One second later with the same satellites and ephemerides: new positions, moved by the
  // satellite velocity (no stale reuse).
  const nvxlib_time t2 = timeadd(t1, 1.0);
  ep.set(t2, sats);
  ASSERT_EQ(nvxlib_orbit_satpos(proc.p, &ep.list, &ep.sol, 1), 0);
  for (size_t i = 0; i < sats.size(); ++i) {
    const double d[3] = {ep.rs(i)[0] - first[6 * i], ep.rs(i)[1] - first[6 * i + 1], ep.rs(i)[2] - first[6 * i + 2]};
    EXPECT_GT(norm(d, 3), 100.0) << sats[i];
    EXPECT_NEAR(norm(d, 3), norm(ep.rs(i) + 3, 3), 0.5) << sats[i];  // within half the acceleration
  }
  // An unsupported ephemeris option: health 255 and no position.
  nvxlib_rtktc_opt opt{};
  // Reads the current options back first, so that ephopt is the one setting that changes.
  nvxlib_orbit_getopt(proc.p, &opt);
  opt.ephopt = 1;
  nvxlib_orbit_setopt(proc.p, &opt, 0);
  ep.set(timeadd(t2, 1.0), sats);
  ASSERT_EQ(nvxlib_orbit_satpos(proc.p, &ep.list, &ep.sol, 1), 0);
  for (size_t i = 0; i < sats.size(); ++i) {
    EXPECT_EQ(ep.sol.svh[i], 255);
    EXPECT_EQ(norm(ep.rs(i), 3), 0.0);
  }
}

TEST(OrbitProcessor, AtMost142ObservationsArePositioned) {
  Processor proc(true, false);
  load_all(proc);
  Epoch ep(160);
  // The same satellite 150 times over, so each entry could be positioned and the limit on the
  // count is what decides.
  std::vector<int> sats(150, satno(NVX_SYS_GPS, 5));
  ep.set(capture_time(), sats);
  nvxlib_orbit_set_selephtime(proc.p, capture_time());
  ASSERT_EQ(nvxlib_orbit_satpos(proc.p, &ep.list, &ep.sol, 0), 0);
  // Index 141 is the 142nd observation and the last one served; from index 142 on the output is
  // zero.
  EXPECT_GT(norm(ep.rs(141), 3), 1.9e7);
  EXPECT_EQ(norm(ep.rs(142), 3), 0.0);
  EXPECT_EQ(norm(ep.rs(149), 3), 0.0);
}

TEST(OrbitProcessor, IdenticalGpsEphemeridesCostBothSatellitesTheirPositions) {
  for (bool poly : {false, true}) {
    Processor proc(true, poly);
    mqcodec_eph a = find_eph(1, 5);
    mqcodec_eph b = a;
    b.prn = 7;  // the same broadcast under another PRN arrives later
    ASSERT_EQ(nvxlib_orbit_addeph(proc.p, &a), 0);
    ASSERT_EQ(nvxlib_orbit_addeph(proc.p, &b), 0);
    Epoch ep;
    ep.set(capture_time(), {satno(NVX_SYS_GPS, 5), satno(NVX_SYS_GPS, 7)});
    if (poly) ep.fit(proc.p);
    nvxlib_orbit_set_selephtime(proc.p, capture_time());
    ASSERT_EQ(nvxlib_orbit_satpos(proc.p, &ep.list, &ep.sol, 1), 0);
    // The satellite whose ephemeris came first loses its position as well, not just the later
    // copy.
    EXPECT_EQ(norm(ep.rs(0), 3), 0.0) << poly;
    EXPECT_EQ(norm(ep.rs(1), 3), 0.0) << poly;
  }
}

TEST(OrbitProcessor, QzssIsPositionedOnlyUnderGpsNumbers) {
  mqcodec_eph q = find_eph(1, 5);
  q.sys = 5;
  q.prn = 195;
  q.a = 42.164e6;  // a quasi-zenith orbit: plausible for QZSS
  q.i0 = 41.0 * M_PI / 180;
  for (bool poly : {false, true}) {
    // Under its own number: neither fitted nor positioned, from polynomials or broadcast.
    Processor own(true, poly);
    // The record is accepted into the store; it is the fit and the positioning that pass over QZSS
    // numbers.
    ASSERT_EQ(nvxlib_orbit_addeph(own.p, &q), 0);
    Epoch ep;
    ep.set(capture_time(), {satno(NVX_SYS_QZS, 195)});
    if (poly) {
      EXPECT_EQ(ep.fit(own.p), 0);
    }
    nvxlib_orbit_set_selephtime(own.p, capture_time());
    ASSERT_EQ(nvxlib_orbit_satpos(own.p, &ep.list, &ep.sol, 1), 0);
    EXPECT_EQ(norm(ep.rs(0), 3), 0.0) << poly;
    // Renumbered as GPS PRN 35 (195 - 160): fitted and positioned on its orbit.
    Processor gps(true, poly);
    mqcodec_eph g = q;
    ASSERT_EQ(nvxlib_orbit_convert_eph_qzsasgps(&g), 0);
    ASSERT_EQ(nvxlib_orbit_addeph(gps.p, &g), 0);
    // The observation has to carry the new number too, or it would not match the renumbered
    // ephemeris.
    ep.set(capture_time(), {satno(NVX_SYS_GPS, 35)});
    if (poly) {
      EXPECT_EQ(ep.fit(gps.p), 1);
    }
    nvxlib_orbit_set_selephtime(gps.p, capture_time());
    ASSERT_EQ(nvxlib_orbit_satpos(gps.p, &ep.list, &ep.sol, 1), 0);
    // The distance from the Earth's centre swings around the semi-major axis by the axis times the
    // eccentricity, so 500 km covers eccentricities up to about 0.0119.
    EXPECT_NEAR(norm(ep.rs(0), 3), 42.164e6, 0.5e6) << poly;
  }
}

TEST(OrbitProcessor, ObservationWithoutRangeGetsZeros) {
  Processor proc(true, false);
  load_all(proc);
  Epoch ep;
  ep.set(capture_time(), {satno(NVX_SYS_GPS, 5)});
  // The transmission time is worked out from the code range, so without a range there is no time
  // at which to place the satellite.
  ep.list.data[0].P[0] = 0;
  nvxlib_orbit_set_selephtime(proc.p, capture_time());
  ASSERT_EQ(nvxlib_orbit_satpos(proc.p, &ep.list, &ep.sol, 0), 0);
  EXPECT_EQ(norm(ep.rs(0), 3), 0.0);
  // Numbers outside 1..174 name no satellite and touch no record, in either mode.
  for (int sat : {0, 175, 255}) {
    for (int poly : {0, 1}) {
      Processor pp(true, poly);
      load_all(pp);
      // Builds a proper observation with its range restored, then the number is overwritten. The
      // zeros can thus come only from the number and not from a missing range.
      ep.set(capture_time(), {satno(NVX_SYS_GPS, 5)});
      ep.list.data[0].sat = static_cast<uint8_t>(sat);
      ASSERT_EQ(nvxlib_orbit_satpos(pp.p, &ep.list, &ep.sol, 1), 0);
      EXPECT_EQ(norm(ep.rs(0), 3), 0.0);
    }
  }
  EXPECT_EQ(nvxlib_orbit_satpos(proc.p, nullptr, &ep.sol, 0), -1);
}

TEST(OrbitProcessor, AlmanacPositionsMarkSatellitesWithoutEphemeris) {
  Processor proc(true, true);
  Epoch ep;
  ep.set(capture_time(), {satno(NVX_SYS_GPS, 5)});
  orbsol_alm alm{};
  nvxlib_malloc_orbsol_alm(&alm, 4);
  EXPECT_EQ(nvxlib_orbit_satpos_alm(proc.p, &ep.list, &alm), 1);
  // The flag is set although no almanac is stored and the position stays zero. It tells that no
  // ephemeris served the satellite, and not that a position was found.
  EXPECT_EQ(alm.fromalm[0], 1);
  EXPECT_EQ(norm(alm.rs, 3), 0.0);
  nvxlib_free_orbsol_alm(&alm);
}

TEST(OrbitProcessor, MidInfoFileReceivesOneBlockPerValidRecord) {
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  {
    // The inner scope releases the processor, which holds the file, before the file is read back
    // and closed.
    Processor proc(true, true, fp);
    mqcodec_eph e = find_eph(1, 5);
    ASSERT_EQ(nvxlib_orbit_addeph(proc.p, &e), 0);
    ASSERT_EQ(nvxlib_orbit_addeph(proc.p, &e), 0);  // not stored again, still recorded
    e.a = NAN;
    ASSERT_EQ(nvxlib_orbit_addeph(proc.p, &e), NVX_ORBIT_EFIELD);  // refused: not recorded
    ASSERT_EQ(nvxlib_orbit_addgeph(proc.p, &capture().geph[0]), 0);
  }
  // A stream opened for update needs repositioning between writing and reading.
  rewind(fp);
  std::vector<uint8_t> bytes;
  for (int c; (c = fgetc(fp)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  fclose(fp);
  std::vector<int> ids;
  for (size_t at = 0; at + NVX_BK_HEADLEN <= bytes.size();) {
    bkheader h{};
    ASSERT_EQ(decode_bkheader(&bytes[at], static_cast<int>(bytes.size() - at), &h), NVX_BK_HEADLEN);
    // A block is a header, h.length bytes of payload and a checksum. The length comes from the
    // file, so it is checked against the bytes left before the checksum is read.
    const size_t len = NVX_BK_HEADLEN + h.length + NVX_BK_CRCLEN;
    ASSERT_LE(at + len, bytes.size());
    uint32_t crc;
    memcpy(&crc, &bytes[at + len - 4], 4);
    // The checksum covers the header and payload, which is everything but its own last four bytes.
    EXPECT_EQ(crc, CalculateBlockCRC32BP(static_cast<uint32_t>(len - 4), &bytes[at]));
    ids.push_back(h.msgid);
    at += len;
  }
  // Two ephemeris blocks (61), one for each accepted call though the second was a repeat, then one
  // GLONASS block (62), in the order of the calls.
  EXPECT_EQ(ids, (std::vector<int>{61, 61, 62}));
}

TEST(OrbitProcessor, EpochPositionsFromPolynomialsTakeNoGeneralMemory) {
  Processor proc(true, true);
  load_all(proc);
  Epoch ep;
  std::vector<int> sats;
  for (const mqcodec_eph &e : capture().eph) {
    int sys = nvxlib_convert_sysid(e.sys);
    const int sat = satno(sys, e.prn);
    // The capture may carry several ephemerides for one satellite, and each satellite should be
    // observed once.
    if (std::find(sats.begin(), sats.end(), sat) == sats.end()) sats.push_back(sat);
  }
  ep.set(capture_time(), sats);
  ASSERT_GT(ep.fit(proc.p), 30);
  {
    // Created after loading and fitting, so the memory those steps take is not counted. The count
    // covers ten epochs of selection time and positions.
    GeneralAllocCounter counting;
    for (int k = 0; k < 10; ++k) {
      const nvxlib_time t = timeadd(capture_time(), 0.2 * k);
      // Moves the times in place and keeps satellites and ranges, so the polynomials fitted once
      // above serve all ten epochs, the last 1.8 s after the fit.
      for (int i = 0; i < ep.list.n; ++i) ep.list.data[i].time = t;
      nvxlib_orbit_set_selephtime(proc.p, t);
      nvxlib_orbit_satpos(proc.p, &ep.list, &ep.sol, 1);
    }
    EXPECT_EQ(counting.calls(), 0);
  }
  // Every satellite the broadcast path positions (ephemeris in its window, plausible) has a
  // polynomial position within a millimetre of it.
  Processor direct(true, false);
  load_all(direct);
  Epoch ref;
  // Uses the time of the last epoch in the loop, which is the one ep.sol still holds. Both lists
  // have the same ranges and hence the same transmission times.
  ref.set(ep.list.data[0].time, sats);
  nvxlib_orbit_set_selephtime(direct.p, ep.list.data[0].time);
  nvxlib_orbit_satpos(direct.p, &ref.list, &ref.sol, 0);
  int positioned = 0;
  for (int i = 0; i < ep.list.n; ++i) {
    const double d[3] = {ep.rs(i)[0] - ref.rs(i)[0], ep.rs(i)[1] - ref.rs(i)[1], ep.rs(i)[2] - ref.rs(i)[2]};
    EXPECT_LT(norm(d, 3), 1e-3) << int(ep.list.data[i].sat);
    // Where both paths give zeros the difference is zero too and passes. Counting real positions,
    // with more than 40 required, keeps such rows from carrying the test.
    positioned += norm(ref.rs(i), 3) > 1.9e7;
  }
  EXPECT_GT(positioned, 40);
}

TEST(OrbitProcessor, CorrectionServicesAreForwarded) {
  Processor proc;
  // Arbitrary bytes: the calls are checked for their return code alone, not for any effect on
  // positions.
  const uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(nvxlib_orbit_zvsi_addbuf(proc.p, buf, 4), 0);
  EXPECT_EQ(nvxlib_orbit_kolv_addssr(proc.p, buf, 4), 0);
  EXPECT_EQ(nvxlib_orbit_kolv_addfcb(proc.p, buf), 0);
  EXPECT_EQ(nvxlib_orbit_kolv_addlatm(proc.p, buf, 4), 0);
  EXPECT_EQ(nvxlib_orbit_addnavmsg(proc.p, buf), 0);
  EXPECT_EQ(nvxlib_orbit_addnavmsg(proc.p, nullptr), -1);
}

}  // namespace
