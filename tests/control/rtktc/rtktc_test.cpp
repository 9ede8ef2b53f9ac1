// RTK controller: creation and release (counts clamped, every member allocation checked, nothing
// left behind), the option operations, the stage order and refusals of the epoch operations,
// the rover and base input rules, and the outputs (GGA read back by the NMEA reader, the
// navigation solution's grade and defaults, the solution-input history, INSPVAXA words).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "base/records/rtktc_opt.h"
#include "base/records/solinfo_dops.hpp"
#include "control/blocks/block_format.h"
#include "base/time/time.h"
#include "codec/nmea/nmea.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"
#include "control/rtktc/rtktc_fixture.h"
#include "tracking_allocator.h"

namespace {

using rtktctest::Controller;
using rtktctest::SyntheticEpoch;

constexpr double kT0 = 1700000000.0;  // a GPS time in whole seconds

TEST(RtktcCreate, NullArgumentsAndClampedCounts) {
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  nvxlib_orbit_processor *orbit = nvxlib_create_orbit_processor();
  rtk_create_opt o = rtktctest::server_counts();
  EXPECT_EQ(ifx->create(nullptr, orbit), nullptr);
  EXPECT_EQ(ifx->create(&o, nullptr), nullptr);
  EXPECT_EQ(ifx->release(nullptr), -1);
  o.nfilter = 7;
  o.ntdf = 9;
  nvxlib_rtktc *c = ifx->create(&o, orbit);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->copt.nfilter, 5);
  EXPECT_EQ(c->copt.ntdf, 5);
  EXPECT_EQ(c->rtk->nflt, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(c->filter[i], nullptr) << i;
    EXPECT_NE(c->fix[i], nullptr) << i;
    EXPECT_NE(c->tdf[i], nullptr) << i;
  }
  // The code processors write straight into the fast processor's options and solution.
  EXPECT_EQ(c->spp->opt, nvxlib_fast_getopt(c->fastp));
  EXPECT_EQ(c->spp->sol, nvxlib_fast_getsol(c->fastp));
  EXPECT_EQ(c->rtd->sol, nvxlib_fast_getsol(c->fastp));
  EXPECT_EQ(orbit->zvsihandle, c->zvsi);
  EXPECT_EQ(ifx->release(c), 0);
  nvxlib_release_orbit_processor(orbit);
}

// A host's memory counters are asked before and after the orbit processor and the controller are
// made: twice each per creation.
TEST(RtktcCreate, MemoryCountersAroundTheCreations) {
  static int used, freed;
  used = freed = 0;
  ASSERT_EQ(nvxlib_replace_getmemused_func([]() -> uint64_t { return static_cast<uint64_t>(++used); }), 0);
  ASSERT_EQ(nvxlib_replace_getmemfree_func([]() -> uint64_t { return static_cast<uint64_t>(++freed); }), 0);
  nvxlib_orbit_processor *orbit = nvxlib_create_orbit_processor();
  ASSERT_NE(orbit, nullptr);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(freed, 2);
  rtk_create_opt o = rtktctest::server_counts();
  nvxlib_rtktc *c = nvxlib_rtktc_create(&o, orbit);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(freed, 4);
  nvxlib_replace_getmemused_func(nvxlib_getmemused_donothing_func);
  nvxlib_replace_getmemfree_func(nvxlib_getmemfree_donothing_func);
  EXPECT_EQ(nvxlib_rtktc_release(c), 0);
  nvxlib_release_orbit_processor(orbit);
}

class RtktcAlloc : public tracking_allocator::Fixture {};

// Every allocation of create may fail: create then gives null and leaves nothing allocated.
TEST_F(RtktcAlloc, EveryFailedAllocationUndone) {
  nvxlib_orbit_processor *orbit = nvxlib_create_orbit_processor();
  ASSERT_NE(orbit, nullptr);
  const size_t base = live();
  rtk_create_opt o = rtktctest::server_counts();
  o.nsppsol = o.nrtdsol = 1;
  tracking_allocator::g_made = 0;
  nvxlib_rtktc *c = nvxlib_rtktc_create(&o, orbit);
  ASSERT_NE(c, nullptr);
  const int made = tracking_allocator::g_made;
  EXPECT_EQ(nvxlib_rtktc_release(c), 0);
  EXPECT_EQ(live(), base);
  ASSERT_GT(made, 20);
  for (int k = 0; k < made; ++k) {
    tracking_allocator::g_fail_after = k;
    nvxlib_rtktc *f = nvxlib_rtktc_create(&o, orbit);
    tracking_allocator::g_fail_after = -1;
    if (f) nvxlib_rtktc_release(f);  // a failure inside a processor's own records is its own
    EXPECT_EQ(live(), base) << "allocation " << k;
  }
  nvxlib_release_orbit_processor(orbit);
}

TEST_F(Controller, OptionsRoundTripAndDefaults) {
  nvxlib_rtktc_opt o{}, back{}, def{};
  ASSERT_EQ(ifx_->getopt(c_, &o), 0);
  EXPECT_EQ(ifx_->getopt(c_, nullptr), -1);
  EXPECT_EQ(ifx_->getopt(nullptr, &o), -1);
  o.elmask = 15.0;
  o.navsys = 1;
  ifx_->setopt(c_, &o, 0);
  ASSERT_EQ(ifx_->getopt(c_, &back), 0);
  EXPECT_EQ(back.elmask, 15.0);
  EXPECT_NEAR(c_->rtk->opt.elmask, 15.0 * M_PI / 180.0, 1e-15);  // converted into the filter set
  EXPECT_EQ(nvxlib_fast_getopt(c_->fastp)->navsys, 1);          // and handed to the fast processor
  // The per-group frequency counts (selector 7, GPS, BeiDou, GLONASS, Galileo) reach the filter
  // set and the fast processor on their own selector; the defaults convert to 3, 5, 2, 4.
  const uint8_t def_counts[4] = {3, 5, 2, 4}, counts[4] = {1, 3, 1, 2};
  EXPECT_EQ(memcmp(nvxlib_fast_getopt(c_->fastp)->nfreq_sys, def_counts, 4), 0);
  o.nfreq_gps = 1, o.nfreq_bds = 3, o.nfreq_glo = 1, o.nfreq_gal = 2;
  ifx_->setopt(c_, &o, 7);
  EXPECT_EQ(memcmp(c_->rtk->opt.nfreq_sys, counts, 4), 0);
  EXPECT_EQ(memcmp(nvxlib_fast_getopt(c_->fastp)->nfreq_sys, counts, 4), 0);
  ifx_->setopt(c_, &o, 90);
  ASSERT_EQ(ifx_->getopt(c_, &back), 0);
  nvxlib_init_rtktc_opt_default(&def);
  EXPECT_EQ(memcmp(&back, &def, sizeof def), 0);
  ifx_->setopt(nullptr, &o, 0);
  ifx_->setopt(c_, nullptr, 0);
  EXPECT_EQ(nvxlib_rtktc_copy_option(&o, &back), 0);
  EXPECT_EQ(nvxlib_rtktc_copy_option(nullptr, &back), -1);
}

TEST_F(Controller, RoverInputLimitsAndDrops) {
  SyntheticEpoch e72(72, kT0), e0(0, kT0), e71(71, kT0);
  EXPECT_EQ(ifx_->addobs_rov(c_, e72.get()), -1);
  EXPECT_EQ(ifx_->addobs_rov(c_, e0.get()), -1);
  EXPECT_EQ(ifx_->addobs_rov(nullptr, e71.get()), -1);
  EXPECT_EQ(ifx_->addobs_rov(c_, nullptr), -1);
  e71.get()->reject = 1;
  EXPECT_EQ(ifx_->addobs_rov(c_, e71.get()), -1);
  e71.get()->reject = 0;
  EXPECT_EQ(ifx_->addobs_rov(c_, e71.get()), 0);
  EXPECT_EQ(c_->rov_pend->n, 71);
  // A second epoch before start is dropped with result 0: the pending one stays.
  SyntheticEpoch next(10, kT0 + 1);
  EXPECT_EQ(ifx_->addobs_rov(c_, next.get()), 0);
  EXPECT_EQ(c_->rov_pend->n, 71);
  ASSERT_EQ(ifx_->start(c_), 0);
  // An epoch 0.005 s from the fast processor's last result is dropped as well.
  nvxlib_fast_getsol(c_->fastp)->time = nvxlib_time{static_cast<int64_t>(kT0) + 1, 0.0};
  SyntheticEpoch close(10, kT0 + 1, 0.005);
  EXPECT_EQ(ifx_->addobs_rov(c_, close.get()), 0);
  EXPECT_EQ(c_->rov_pend_flag, 0);  // nothing pending: start refuses
  EXPECT_EQ(ifx_->start(c_), -1);
  SyntheticEpoch later(10, kT0 + 1, 0.2);
  EXPECT_EQ(ifx_->addobs_rov(c_, later.get()), 0);
}

TEST_F(Controller, StageOrder) {
  EXPECT_EQ(ifx_->start(c_), -1);   // nothing pending
  EXPECT_EQ(ifx_->spprtd(c_), -1);  // no epoch started
  EXPECT_EQ(ifx_->fast(c_), -1);
  SyntheticEpoch e(12, kT0);
  ASSERT_EQ(ifx_->addobs_rov(c_, e.get()), 0);
  ASSERT_EQ(ifx_->start(c_), 0);
  EXPECT_EQ(c_->frt->stage, 1);
  EXPECT_EQ(ifx_->fast(c_), -1);    // fast before spprtd
  EXPECT_EQ(ifx_->spprtd(c_), 0);
  EXPECT_EQ(c_->frt->stage, 2);
  EXPECT_EQ(ifx_->spprtd(c_), -1);
  EXPECT_EQ(ifx_->fast(c_), 0);
  EXPECT_EQ(c_->frt->stage, 0);
  EXPECT_EQ(ifx_->fast(c_), -1);
  EXPECT_NE(ifx_->getsol(c_), nullptr);
  EXPECT_EQ(ifx_->getsol(nullptr), nullptr);
  // The filters wait for a DGPS epoch: nothing to do yet; indexes beyond the filters refused.
  EXPECT_EQ(ifx_->filter(c_, 0), 1);
  EXPECT_EQ(ifx_->filter(c_, 1), 1);
  EXPECT_EQ(ifx_->filter(c_, 2), -1);
  EXPECT_EQ(ifx_->filter(c_, -1), -1);
  EXPECT_EQ(ifx_->filter(nullptr, 0), -1);
}

TEST_F(Controller, BaseAndStationInput) {
  SyntheticEpoch base(80, kT0);
  EXPECT_EQ(ifx_->addobs_ref(nullptr, base.get(), nullptr), -1);
  EXPECT_EQ(ifx_->addobs_ref(c_, base.get(), nullptr), 0);
  EXPECT_EQ(c_->base_pend->n, 71);
  EXPECT_EQ(c_->base_pend_flag, 1);
  EXPECT_EQ(c_->base_pend->data[0].rcv, 2);

  mqcodec_sta sta{};
  sta.arp[2] = 1e-13;
  EXPECT_EQ(ifx_->addobs_ref(c_, nullptr, &sta), 0);
  EXPECT_EQ(c_->ref_pend_flag, 0);
  sta.arp[2] = 1.0;
  EXPECT_EQ(ifx_->addobs_ref(c_, nullptr, &sta), 0);
  EXPECT_EQ(c_->ref_pend_flag, 1);

  // Start takes the pending base epoch and applies the station position.
  SyntheticEpoch rover(20, kT0);
  ASSERT_EQ(ifx_->addobs_rov(c_, rover.get()), 0);
  ASSERT_EQ(ifx_->start(c_), 0);
  EXPECT_EQ(c_->base_cur->n, 71);
  EXPECT_EQ(c_->base_pend_flag, 0);
  EXPECT_EQ(c_->ref_pend_flag, 0);
  nvxlib_rtktc_opt o{};
  ifx_->getopt(c_, &o);
  EXPECT_EQ(o.basepos[0], 0.0);
  EXPECT_EQ(o.basepos[2], 1.0);
}

// Base epochs keep coming while rover epochs pause: the newest one is pending when the rover
// returns, so the rover pairs with it at its true age; a repeated or out-of-order base epoch
// changes nothing, and one far behind what is held (a restarted receiver) starts over.
TEST_F(Controller, NewestBaseEpochWaitsForTheNextRoverEpoch) {
  auto pending_time = [&] { return static_cast<double>(c_->base_pend->time.time) + c_->base_pend->time.sec; };
  auto current_time = [&] { return static_cast<double>(c_->base_cur->time.time) + c_->base_cur->time.sec; };
  auto base = [&](double t) {
    SyntheticEpoch b(12, t);
    return ifx_->addobs_ref(c_, b.get(), nullptr);
  };
  auto rover = [&](double t) {
    SyntheticEpoch r(12, t);
    ASSERT_EQ(ifx_->addobs_rov(c_, r.get()), 0);
    ASSERT_EQ(ifx_->start(c_), 0);
  };
  // Each step: the base epoch offered (after the rover epoch, when one is given), then what is
  // pending and what the controller holds as its current base epoch.
  struct Step {
    double rover, base;
    int pending;  // base pending flag after the step
    double pend, cur;
  };
  const Step steps[] = {
      {0, kT0, 1, kT0, 0},               // first base epoch
      {0, kT0 + 1, 1, kT0 + 1, 0},       // no rover epoch in between: the newer one replaces it
      {0, kT0 + 30, 1, kT0 + 30, 0},     // ... through a 30 s rover pause
      {0, kT0 + 30, 1, kT0 + 30, 0},     // a repeated base epoch
      {0, kT0 + 29, 1, kT0 + 30, 0},     // an older one arriving late
      {kT0 + 30, kT0 + 29, 0, kT0 + 30, kT0 + 30},    // the rover takes the newest; late one ignored
      {0, kT0 + 30, 0, kT0 + 30, kT0 + 30},           // the current one again: ignored
      {0, kT0 + 31, 1, kT0 + 31, kT0 + 30},
      {kT0 + 31, kT0 - 200, 1, kT0 - 200, kT0 + 31},    // far behind: a restart, taken
  };
  for (const Step &st : steps) {
    SCOPED_TRACE(testing::Message() << "rover " << st.rover - kT0 << " base " << st.base - kT0);
    if (st.rover > 0) rover(st.rover);
    EXPECT_EQ(base(st.base), 0);
    EXPECT_EQ(c_->base_pend_flag, st.pending);
    EXPECT_DOUBLE_EQ(pending_time(), st.pend);
    if (st.cur > 0) {
      EXPECT_DOUBLE_EQ(current_time(), st.cur);
    }
  }
}

// A base epoch handed over in parts of one time (a link that reordered its messages): each part
// joins the pending epoch. A delivery of that time that repeats a held satellite (the epoch
// again, or another station's epoch of the same second) is not joined; a late epoch leaves the
// joined one as it is; a part after the rover epoch took its epoch is not joined into it.
TEST_F(Controller, PartsOfOneBaseEpochJoinThePendingEpoch) {
  SyntheticEpoch whole(72, kT0);  // GPS 1-32, Galileo 1-36, BeiDou 1-4
  const nvxlib_gnss_obs *w = whole.get();
  std::vector<gnss_obs_per_sat> store;
  auto part = [&](int from, int to) {
    store.assign(w->sat + from, w->sat + to);
    nvxlib_gnss_obs e = *w;
    e.sat = store.data();
    e.nsat = static_cast<uint16_t>(to - from);
    return e;
  };
  auto offer = [&](nvxlib_gnss_obs e) { return ifx_->addobs_ref(c_, &e, nullptr); };
  auto pending_has = [&](int sys, int prn, double pr) {
    for (int i = 0; i < c_->base_pend->n; ++i) {
      const obsd &o = c_->base_pend->data[i];
      if (o.sat == satno(sys, prn)) return fabs(o.P[0] - pr) < 1e-6;
    }
    return false;
  };
  EXPECT_EQ(offer(part(32, 40)), 0);  // Galileo 1-8
  EXPECT_EQ(c_->base_pend->n, 8);
  EXPECT_EQ(offer(part(0, 10)), 0);   // GPS 1-10: joined
  EXPECT_EQ(c_->base_pend->n, 18);
  EXPECT_EQ(c_->base_pend_flag, 1);
  // Another station's epoch of the same second (GPS 1-12, its ranges 100 m off): it repeats held
  // satellites, so nothing of it is taken, not even the two satellites the parts lack (as an
  // epoch of its own it has fewer systems than the pending one, which refuses it).
  nvxlib_gnss_obs other = part(0, 12);
  std::vector<gnss_obs_per_sig> moved(12);
  for (int i = 0; i < 12; ++i) {
    moved[i] = other.sat[i].sig[0];
    moved[i].pr += 100.0;
    other.sat[i].sig = &moved[i];
  }
  EXPECT_EQ(ifx_->addobs_ref(c_, &other, nullptr), -1);
  EXPECT_EQ(c_->base_pend->n, 18);
  EXPECT_TRUE(pending_has(NVX_SYS_GPS, 1, w->sat[0].sig[0].pr));
  EXPECT_FALSE(pending_has(NVX_SYS_GPS, 11, moved[10].pr));
  // A late epoch (1 s older, whole) changes nothing; a BeiDou part of the pending time still joins.
  SyntheticEpoch late(72, kT0 - 1);
  EXPECT_EQ(ifx_->addobs_ref(c_, late.get(), nullptr), 0);
  EXPECT_EQ(offer(part(68, 72)), 0);
  EXPECT_EQ(c_->base_pend->n, 22);
  EXPECT_TRUE(pending_has(NVX_SYS_CMP, 4, w->sat[71].sig[0].pr));
  EXPECT_DOUBLE_EQ(static_cast<double>(c_->base_pend->time.time) + c_->base_pend->time.sec, kT0);
  // The rover epoch takes the joined epoch; a part that comes after it is not joined into it.
  SyntheticEpoch rover(12, kT0);
  ASSERT_EQ(ifx_->addobs_rov(c_, rover.get()), 0);
  ASSERT_EQ(ifx_->start(c_), 0);
  EXPECT_EQ(c_->base_cur->n, 22);
  EXPECT_EQ(offer(part(40, 44)), 0);  // Galileo 9-12
  EXPECT_EQ(c_->base_pend_flag, 0);
  EXPECT_EQ(c_->base_cur->n, 22);
}

// ---- outputs ---------------------------------------------------------------------------------

class Solution {
 public:
  Solution() { EXPECT_EQ(nvxlib_malloc_solinfo(&s, 0), 0); }
  ~Solution() { nvxlib_free_solinfo(&s); }
  solinfo s{};
};

std::string checksum_of(const std::string &sentence) {
  unsigned x = 0;
  for (size_t i = 1; i < sentence.size() && sentence[i] != '*'; ++i) x ^= static_cast<unsigned char>(sentence[i]);
  char hex[4];
  snprintf(hex, sizeof hex, "%02X", x);
  return hex;
}

TEST(RtktcGga, EmptySentenceCarriesItsChecksum) {
  Solution sol;
  char buf[128];
  const int n = nvxlib_rtktc_getgga(&sol.s, buf, sizeof buf);
  const std::string text(buf, static_cast<size_t>(n));
  EXPECT_EQ(text, "$GPGGA,,,,,,,,,,,,,,*" + checksum_of(text) + "\r\n");
  EXPECT_EQ(nvxlib_rtktc_getgga(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(nvxlib_rtktc_getgga(&sol.s, buf, 10), 0);  // does not fit
}

TEST(RtktcGga, RoundedTimeAndReadBack) {
  Solution sol;
  // UTC 2024-03-01 12:34:56.996; GPS time is 18 s ahead.
  const double ep[6] = {2024, 3, 1, 12, 34, 56};
  nvxlib_time utc = nvxlib_epoch2time(ep);
  utc.sec = 0.996;
  sol.s.soltime->time = timeadd(utc, 18.0);
  sol.s.solstatus->quality = 4;
  sol.s.solstatus->ns = 17;
  sol.s.solstatus->age = 1.5f;
  const double lat = -(33.0 + 51.0 / 60 + 24.123456 / 3600), lon = 151.0 + 12.0 / 60 + 36.5 / 3600;
  sol.s.solpos->llh[0] = lat / 57.29577951308232;
  sol.s.solpos->llh[1] = lon / 57.29577951308232;
  sol.s.solpos->llh[2] = 58.1234;
  char buf[160];
  const int n = nvxlib_rtktc_getgga(&sol.s, buf, sizeof buf);
  ASSERT_GT(n, 0);
  const std::string text(buf, static_cast<size_t>(n));
  EXPECT_EQ(text.substr(0, 17), "$GPGGA,123457.00,") << text;
  EXPECT_NE(text.find(",3351.4020576,S,15112.6083333,E,4,17,"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "*" + checksum_of(text) + "\r\n");
  EXPECT_EQ(static_cast<int>(text.size()), n);

  mqcodec_nmeastruct st{};
  mqcodec_nmeastruct_initial(&st);
  int kind = 0;
  for (char ch : text)
    if (int32_t v = mqcodec_decode_nmea(&st, static_cast<uint8_t>(ch), MQCODEC_NMEA_ARG)) kind = v;
  ASSERT_EQ(kind, MQCODEC_NMEA_GGA);
  EXPECT_NEAR(st.gga->lat, lat, 1e-9);
  EXPECT_NEAR(st.gga->lon, lon, 1e-9);
  EXPECT_EQ(st.gga->quality, 4);
  EXPECT_EQ(st.gga->nsat, 17);
  EXPECT_NEAR(st.gga->alt, 58.123, 1e-3);
  EXPECT_NEAR(st.gga->age, 1.5, 1e-9);
  mqcodec_nmeastruct_free(&st);

  // A PPP solution is written with the GGA quality of a precise (PPS) fix, 3.
  sol.s.solstatus->quality = 6;
  ASSERT_GT(nvxlib_rtktc_getgga(&sol.s, buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find(",E,3,17,"), std::string::npos) << buf;
}

// The dilution field is the solution's HDOP, rounded to one decimal.
TEST(RtktcGga, HdopOfTheSolution) {
  Solution sol;
  sol.s.soltime->time = nvxlib_time{1700000000, 0.0};
  sol.s.solstatus->quality = 1;
  sol.s.solstatus->ns = 8;
  const double dop[4] = {1.93, 1.26, 1.46, 0.9};
  orbilink::soldops::put(&sol.s, dop);
  char buf[160];
  ASSERT_GT(nvxlib_rtktc_getgga(&sol.s, buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find(",1,08,1.3,"), std::string::npos) << buf;
}

TEST_F(Controller, NavigationSolutionGradeAndDefaults) {
  solinfo &f = *ifx_->getsol(c_);
  navsol ns{};
  EXPECT_EQ(ifx_->getnavsol(c_, &ns), -1);  // status 0
  EXPECT_EQ(ifx_->getnavsol(nullptr, &ns), -1);
  RTKFast *fast = nvxlib_fast_getfast(c_->fastp);
  f.solstatus->quality = 2;  // DGPS
  f.solstatus->ns = 9;
  f.solpos->xyz[0] = 4.0e6;
  for (float &s : f.solpos->stdxyz) s = 0.4f;
  fast->qual.pred_dist = 0.03;
  fast->qual.pred_cnt = 5;
  ASSERT_EQ(ifx_->getnavsol(c_, &ns), 0);
  EXPECT_EQ(ns.grade, 2);
  EXPECT_EQ(ns.stat, 2);
  EXPECT_EQ(ns.valid, 1);
  EXPECT_EQ(ns.ns, 9);
  EXPECT_EQ(ns.pos[0], 4.0e6);
  EXPECT_NEAR(ns.std_pos[1], 0.4, 1e-7);
  fast->qual.pred_cnt = 150;
  ASSERT_EQ(ifx_->getnavsol(c_, &ns), 0);
  EXPECT_EQ(ns.grade, 1);
  EXPECT_EQ(ns.pred_cnt, 150);

  // A float solution without standard deviations takes 0.3 m; a fix 0.05 m.
  f.solstatus->quality = 5;
  for (float &s : f.solpos->stdxyz) s = 0.0f;
  ASSERT_EQ(ifx_->getnavsol(c_, &ns), 0);
  for (double s : ns.std_pos) EXPECT_EQ(s, 0.3);
  f.solstatus->quality = 4;
  f.solpos->stdxyz[1] = 0.02f;  // one zero term is enough
  ASSERT_EQ(ifx_->getnavsol(c_, &ns), 0);
  for (double s : ns.std_pos) EXPECT_EQ(s, 0.05);
}

TEST_F(Controller, SolutionInputHistoryKeepsTwentyFixes) {
  Solution in;
  in.s.solstatus->quality = 4;  // a fix in the host's code
  for (int k = 0; k < 22; ++k) {
    in.s.soltime->time = nvxlib_time{static_cast<int64_t>(kT0) + k, 0.0};
    ASSERT_EQ(ifx_->input_sol(c_, &in.s), 0) << k;
  }
  const RTKFast *fast = nvxlib_fast_getfast(c_->fastp);
  EXPECT_EQ(fast->solin_n, 21);
  EXPECT_EQ(fast->solin[0].time.time, static_cast<int64_t>(kT0) + 21);
  EXPECT_EQ(fast->solin[1].time.time, static_cast<int64_t>(kT0) + 21);
  EXPECT_EQ(fast->solin[20].time.time, static_cast<int64_t>(kT0) + 2);  // the two oldest dropped
  EXPECT_EQ(fast->solin[1].stat, 1);
  // A fix off the whole second stays only as the newest input.
  in.s.soltime->time = nvxlib_time{static_cast<int64_t>(kT0) + 30, 0.2};
  EXPECT_EQ(ifx_->input_sol(c_, &in.s), -1);
  EXPECT_EQ(fast->solin[0].time.time, static_cast<int64_t>(kT0) + 30);
  EXPECT_EQ(fast->solin[1].time.time, static_cast<int64_t>(kT0) + 21);
  EXPECT_EQ(fast->solin_n, 21);
  EXPECT_EQ(ifx_->input_sol(c_, nullptr), -1);
}

std::string file_text(FILE *fp) {
  std::string s;
  rewind(fp);
  char b[512];
  size_t n;
  while ((n = fread(b, 1, sizeof b, fp)) > 0) s.append(b, n);
  return s;
}

TEST_F(Controller, WritersNeedTheirFiles) {
  EXPECT_EQ(ifx_->outplot_file(c_, 0), -1);
  EXPECT_EQ(ifx_->outnovatel_file(c_), -1);
  EXPECT_EQ(ifx_->outplot_filter_file(c_, 0, 0), -1);
  EXPECT_EQ(ifx_->outplot_filter_file(c_, 0, 2), -1);  // beyond the filters
  FILE *plot = tmpfile(), *ins = tmpfile();
  ASSERT_TRUE(plot && ins);
  nvxlib_rtktc_opt o{};
  ifx_->getopt(c_, &o);
  o.fp_plot = plot;
  o.fp_inspvaxa = ins;
  ifx_->setopt(c_, &o, 4);
  ifx_->setopt(c_, &o, 95);
  EXPECT_EQ(ifx_->outplot_file(c_, 0), 0);
  EXPECT_EQ(ifx_->outplot_file(c_, 1), 0);
  EXPECT_FALSE(file_text(plot).empty());
  // A fast solution of status 0 gives the words UNKNOWN and NONE.
  EXPECT_EQ(ifx_->outnovatel_file(c_), 0);
  const std::string line = file_text(ins);
  EXPECT_EQ(line.rfind("#INSPVAXA,COM1,0,0,FINESTEERING,", 0), 0u) << line;
  EXPECT_NE(line.find(";UNKNOWN,NONE,"), std::string::npos) << line;
  EXPECT_EQ(line.back(), '\n');
  o.fp_plot = o.fp_inspvaxa = nullptr;
  ifx_->setopt(c_, &o, 0);
  fclose(plot);
  fclose(ins);
}

// With a block file set, a started epoch writes the create counts (24) and the options (23),
// and DGNSS corrections their set (66): whole blocks whose headers carry week 0 and milliseconds 0.
TEST_F(Controller, BlockFileTakesOptionAndCorrectionBlocksWithoutAnEpoch) {
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  nvxlib_rtktc_opt o{};
  ifx_->getopt(c_, &o);
  o.fp_midinfo = fp;
  ifx_->setopt(c_, &o, 96);
  ASSERT_EQ(c_->opt.fp_midinfo, fp);
  SyntheticEpoch e(12, kT0, 0.5);
  ASSERT_EQ(ifx_->addobs_rov(c_, e.get()), 0);
  ASSERT_EQ(ifx_->start(c_), 0);
  mqcodec_dgnss_sat sat{};
  sat.prn = 5;
  sat.dprc = 1.25;
  mqcodec_dgnss_item item{};
  item.sysid = 1;
  item.time = mqcodec_time{static_cast<int64_t>(kT0), 0.5};
  item.nsat = 1;
  item.sats = &sat;
  mqcodec_dgnss corr{1, &item};
  EXPECT_EQ(ifx_->adddgnssdata(c_, &corr), 0);
  fflush(fp);
  rewind(fp);
  std::string bytes;
  for (int ch; (ch = fgetc(fp)) != EOF;) bytes.push_back(static_cast<char>(ch));
  int seen[3] = {0, 0, 0};  // 23, 24, 66
  for (size_t at = 0; at + NVX_BK_HEADLEN <= bytes.size();) {
    bkheader h{};
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data() + at);
    ASSERT_EQ(decode_bkheader(b, static_cast<int>(bytes.size() - at), &h), NVX_BK_HEADLEN) << at;
    if (h.msgid == 23 || h.msgid == 24 || h.msgid == 66) {
      ++seen[h.msgid == 23 ? 0 : h.msgid == 24 ? 1 : 2];
      EXPECT_EQ(h.week, 0) << h.msgid;
      EXPECT_EQ(h.sow, 0.0) << h.msgid;
    }
    at += NVX_BK_HEADLEN + static_cast<size_t>(static_cast<uint16_t>(h.length)) + NVX_BK_CRCLEN;
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 1);
  o.fp_midinfo = nullptr;
  ifx_->setopt(c_, &o, 96);
  fclose(fp);
}

TEST_F(Controller, SmallOperations) {
  int a = 0, b = 0;
  EXPECT_EQ(ifx_->obsgen(c_, &a, &b), 0);
  EXPECT_EQ(ifx_->obsgen(c_, nullptr, &b), -1);
  EXPECT_EQ(ifx_->getrtkmsg(c_), c_->rtkmsg);
  EXPECT_EQ(ifx_->getrtkmsg(nullptr), nullptr);
  EXPECT_NE(ifx_->getfastinnerbuff(c_), nullptr);
  EXPECT_EQ(ifx_->output_ekfstate(c_), nullptr);
  EXPECT_EQ(ifx_->output_ekfstate_filter(c_), nullptr);
  EXPECT_EQ(ifx_->input_ekfstate(c_, nullptr), -1);
  mqcodec_dgnss empty{};
  EXPECT_EQ(ifx_->adddgnssdata(c_, &empty), -1);
  EXPECT_EQ(ifx_->addvrs_integrity(nullptr, nullptr), -1);
  EXPECT_EQ(ifx_->addvrs_integrity(c_, nullptr), 0);
  uint8_t buf[64];
  EXPECT_EQ(ifx_->getmidinfo(c_, buf, sizeof buf), 0);
  EXPECT_EQ(ifx_->addmidinfo(c_, nullptr), 0);
  // QZSS PRN 195 becomes GPS PRN 35 in the codec epoch.
  gnss_obs_per_sig sig{};
  gnss_obs_per_sat sat{};
  sat.sys = 5;
  sat.prn = 195;
  sat.nsig = 1;
  sat.sig = &sig;
  nvxlib_gnss_obs e{};
  e.nsat = 1;
  e.sat = &sat;
  EXPECT_EQ(ifx_->convert_obs_qzsasgps(&e), 0);
  EXPECT_EQ(sat.sys, 1);
  EXPECT_EQ(sat.prn, 35);
}


// Two filters, push mode off: the final selection runs in the filter-1 fix step only, and only
// once both fix views are done (state 3) or skipped; it extracts a datum for the fast path.
TEST_F(Controller, SelectionOnceBothFiltersAreDone) {
  rtk_single_ex *v0 = nvxlib_fix_getrtksingle(c_->fix[0]);
  rtk_single_ex *v1 = nvxlib_fix_getrtksingle(c_->fix[1]);
  ASSERT_TRUE(v0 && v1 && v0->rtk && v1->rtk && v0->rtk->sol && v1->rtk->sol);
  const nvxlib_time t = {1700000000, 0.0};
  c_->rtk->final.time = t;
  c_->rtk->final.stat = 1;
  for (rtk_single_ex *v : {v0, v1}) {
    v->rtk->sol->time = t;
    v->rtk->sol->stat = 1;
  }
  c_->frt->state = 1;  // a pseudorange result waits
  v0->fixstate = 3;
  v1->fixstate = 1;    // filter 1 still fixing
  EXPECT_EQ(ifx_->fix_only(c_, 0), 0);
  EXPECT_EQ(ifx_->fix_only(c_, 1), 0);
  EXPECT_EQ(c_->frt->state, 1);  // no selection yet
  EXPECT_EQ(c_->frt->datum_ready, 0);
  v1->fixstate = 3;
  EXPECT_EQ(ifx_->fix_only(c_, 0), 0);  // both done, but only the last filter selects
  EXPECT_EQ(c_->frt->state, 1);
  EXPECT_EQ(ifx_->fix_only(c_, 1), 0);
  EXPECT_EQ(c_->frt->state, 0);
  EXPECT_EQ(c_->frt->datum_ready, 1);
  EXPECT_EQ(c_->rtk->finalidx, 0);
  EXPECT_EQ(v0->fixstate, 0);
  EXPECT_EQ(v1->fixstate, 0);
  // While the datum waits for the fast processor, the filter and fix steps refuse.
  EXPECT_EQ(ifx_->filter_only(c_, 0), -1);
  EXPECT_EQ(ifx_->fix_only(c_, 1), -1);
}

// A skipped filter does not hold the selection back.
TEST_F(Controller, SkippedFilterDoesNotHoldTheSelection) {
  rtk_single_ex *v0 = nvxlib_fix_getrtksingle(c_->fix[0]);
  rtk_single_ex *v1 = nvxlib_fix_getrtksingle(c_->fix[1]);
  const nvxlib_time t = {1700000000, 0.0};
  c_->rtk->final.time = t;
  v0->rtk->sol->time = t;
  v0->rtk->sol->stat = 2;
  c_->rtk->final.stat = 2;
  c_->frt->state = 1;
  v0->fixstate = 3;
  v1->fixstate = 1;
  orbilink::skip_byte(*v1) = 1;
  EXPECT_EQ(ifx_->fix_only(c_, 1), 0);
  EXPECT_EQ(c_->frt->state, 0);
  EXPECT_EQ(c_->frt->datum_ready, 1);  // a float datum
}

// Stages a DGPS result of one rover observation and nbase (0 or 1) base observations at GPS week
// 2000, tow, without satellite pairs, as spprtd leaves it for the filters.
void stage_result(nvxlib_rtktc *c, double tow, int nbase = 1) {
  OnePseuResult &r = c->frt->psr;
  r.obs[0].rcv = 1;
  r.obs[1].rcv = 2;
  r.obs[0].time = r.obs[1].time = r.sol.time = gpst2time(2000, tow);
  r.nrov = 1;
  r.nbase = nbase;
  r.nobs = 1 + nbase;
  r.npair = 0;
  r.sol.stat = 4;
  c->frt->state = 1;
}

// A pass whose filters take the pseudorange result in but hand no float epoch to their fixes (no
// double differences: here no pairs at all; on the walking capture an epoch of 6 satellites on
// 6 s old corrections) releases the result, so that the next DGPS epoch is staged for the next
// pass. Held instead, the next pass met the same result, refused it as already taken (-2 from
// each filter) and only then released it: a pass lost, and the filters' gap widened by a pass.
TEST_F(Controller, PassWithoutAFloatEpochReleasesItsResult) {
  auto stage = [&](double tow) { stage_result(c_, tow); };
  stage(1000.0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ifx_->filter_only(c_, i), 0) << i;  // each filter ran on it
    EXPECT_EQ(ifx_->fix_only(c_, i), 0) << i;
    EXPECT_EQ(nvxlib_filter_getrtksingle(c_->filter[i])->fixstate, 0) << i;
  }
  EXPECT_EQ(c_->frt->state, 0);  // released: a newer result may be staged
  EXPECT_EQ(c_->frt->datum_ready, 0);  // no float or fix to hand to the fast path
  // The next pass runs on the newer result.
  stage(1001.0);
  EXPECT_EQ(ifx_->filter_only(c_, 0), 0);
  EXPECT_EQ(ifx_->fix_only(c_, 0), 0);
  EXPECT_EQ(ifx_->filter_only(c_, 1), 0);
  EXPECT_EQ(ifx_->fix_only(c_, 1), 0);
  EXPECT_EQ(c_->frt->state, 0);
}

// Both filters refuse a result staged less than the filter interval after the one they took (a
// receiver clock running fast tags its epochs 2 us short of a whole second apart): the selection
// then finds no filter of the staged epoch and chooses nothing, but the views are reset and the
// result released, so that the next DGPS epoch is staged and the next pass runs on it. Held, the
// filters refused the same result at every later pass and never ran again.
TEST_F(Controller, SelectionOfNoFilterStillReleasesTheResult) {
  auto stage = [&](double tow, int nbase) { stage_result(c_, tow, nbase); };
  auto pass = [&]() {
    int f[2];
    for (int i = 0; i < 2; ++i) {
      f[i] = ifx_->filter_only(c_, i);
      EXPECT_EQ(ifx_->fix_only(c_, i), 0) << i;
    }
    return f[0] == f[1] ? f[0] : -100;
  };
  stage(1000.0, 1);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(c_->frt->state, 0);
  stage(1000.999998, 1);
  EXPECT_EQ(pass(), -20);  // too close to the last one: refused by both
  EXPECT_EQ(c_->frt->state, 0);
  for (int i = 0; i < 2; ++i) {
    rtk_single_ex *v = nvxlib_fix_getrtksingle(c_->fix[i]);
    EXPECT_EQ(orbilink::skip_byte(*v), 0) << i;
    EXPECT_EQ(orbilink::setup_byte(*v), 0) << i;
    EXPECT_EQ(v->fixstate, 0) << i;
  }
  stage(1001.999996, 1);
  EXPECT_EQ(pass(), 0);  // the next epoch is processed
  EXPECT_EQ(c_->frt->state, 0);
}

// A code-differential result without base observations (corrections alone) cannot be processed
// by the filters: each skips it, and the cycle goes on with the next result instead of waiting
// for them for the rest of the session.
TEST_F(Controller, ResultWithoutBaseObservationsIsSkipped) {
  auto stage = [&](double tow, int nbase) { stage_result(c_, tow, nbase); };
  stage(1000.0, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ifx_->filter_only(c_, i), -30) << i;
    EXPECT_EQ(ifx_->fix_only(c_, i), 0) << i;
  }
  EXPECT_EQ(c_->frt->state, 0);
  EXPECT_EQ(c_->frt->datum_ready, 0);
  stage(1001.0, 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ifx_->filter_only(c_, i), 0) << i;
    EXPECT_EQ(ifx_->fix_only(c_, i), 0) << i;
  }
  EXPECT_EQ(c_->frt->state, 0);
}

}  // namespace
