// A digest of everything the RTK controller delivers at every epoch of the two real sets (the
// 5.4 km set and the M8P run 1, GPS alone and with GLONASS, skipped without the shared data), with the filters
// every epoch and every fifth: the final, SPP and RTD solutions bit for bit, their satellite
// lists, the navigation solution, the GGA line and the filter calls' results. The test asserts
// that a second run on a fresh controller gives the same bytes and, built with g++ for x86-64 or
// aarch64 (which fuses multiply-adds, so its bits differ), that the digests are the pinned ones:
// work that must not change a result leaves them as they are, and a change that moves results
// gives its new digests here.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>

#include "codec/common/satellite.h"
#include "control/rtktc/rtktc_replay.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;

// FNV-1a, 64 bits.
struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  template <typename T>
  void add(const T &v) {
    add(&v, sizeof v);
  }
  void add_array(const double *v, int n) { add(v, sizeof(double) * static_cast<size_t>(n)); }
  void add_array(const float *v, int n) { add(v, sizeof(float) * static_cast<size_t>(n)); }
};

// Member by member, so that padding bytes stay out.
void add(Digest &d, const solinfo *s) {
  if (s == nullptr || s->solstatus == nullptr) {
    d.add(-1);
    return;
  }
  const solinfo_status &st = *s->solstatus;
  d.add(st.quality), d.add(st.ns), d.add(st.nsat), d.add(st.sysused), d.add(st.refid), d.add(st.xinfo1);
  d.add(st.age), d.add(st.xinfo2), d.add_array(st.refllh, 3);
  if (s->soltime) d.add(s->soltime->time.time), d.add(s->soltime->time.sec), d.add(s->soltime->clkbias),
      d.add(s->soltime->clkdrift);
  if (const solinfo_pos *p = s->solpos) {
    d.add_array(p->llh, 3), d.add_array(p->xyz, 3), d.add_array(p->stdenu, 3), d.add_array(p->stdxyz, 3);
    d.add(p->ratio), d.add(p->std3d), d.add(p->stdh), d.add_array(p->stdaux, 2), d.add(p->stdv);
    d.add(p->xval), d.add(p->geoid), d.add(p->postag);
  }
  if (const solinfo_vel *v = s->solvel) {
    d.add_array(v->venu, 3), d.add_array(v->vxyz, 3), d.add_array(v->stdvenu, 3), d.add_array(v->stdvxyz, 3);
    d.add(v->vratio), d.add(v->heading), d.add(v->headstd);
  }
  if (st.sats && st.sats->filled && st.sats->data)
    for (int i = 0; i < st.sats->nsat && i < st.sats->capacity; ++i) {
      const solinfo_sat &e = st.sats->data[i];
      d.add(e.sys), d.add(e.prn), d.add(e.satval), d.add(e.satflag), d.add(e.satuse), d.add(e.az), d.add(e.el);
      d.add_array(e.outvals, 4), d.add(e.velres);
    }
}

// One epoch's deliveries, and the filter calls' results.
void add_epoch(Digest &d, nvxlib_rtktc *c) {
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  const solinfo *s = ifx->getsol(c);
  add(d, s);
  add(d, ifx->getsppsol(c));
  add(d, ifx->getrtdsol(c));
  navsol ns{};
  d.add(ifx->getnavsol(c, &ns));
  char gga[256] = {};
  if (s) d.add(gga, static_cast<size_t>(std::max(0, ifx->getgga(s, gga, sizeof gga))));
}

struct Outcome {
  uint64_t digest = 0;
  int epochs = 0, fixed = 0;
};

template <typename Epochs, typename BaseOf>
Outcome replay(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph, const double *base,
               int navsys, int filter_every, Epochs &rovers, BaseOf base_of, int base_first_sys = 0) {
  rtktc_replay::Options o;
  o.navsys = navsys;
  o.filter_every = filter_every;
  o.base_first_sys = base_first_sys;
  o.rtdsol = true;
  rtktc_replay::Run ctl(eph, base, o, geph);
  rtktc_replay::Result r;
  Digest d;
  int calls = 0;
  for (RawEpoch &rov : rovers) {
    ctl.epoch(rov, base_of(rov), nullptr, &r);
    add_epoch(d, ctl.controller());
    // The filter calls' results of this epoch (zero when none ran).
    d.add(r.filter_calls - calls), d.add(r.filter_idle), d.add(r.filter_refused);
    calls = r.filter_calls;
  }
  return {d.h, r.epochs, r.status[4]};
}

// The pinned digests of this build's target, 0 where none is pinned.
uint64_t pinned(const char *name, int filter_every) {
  struct Pin {
    const char *name;
    int every;
    uint64_t x86_64, aarch64;
  };
  // The GGA line and the navigation solution carry the epoch's HDOP, and the float update's
  // write-back gets the epoch's prior source (run 1 at five-second filters: 1039 -> 1049 and
  // 1062 -> 1067 fixed), and the TDF filter's second wide-lane level completes fixes (5.4 km at
  // five-second filters: 355 of 360 fixed as before, fixed rows within 2.4 cm of the earlier ones)
  // since the last aarch64 pins were taken; those are to be taken again.
  static const Pin pins[] = {
      {"5.4 km", 1, 0x2def8752884df694ull, 0},
      {"5.4 km", 5, 0x55a9dfeb2e940a8eull, 0},
      {"M8P run 1", 1, 0x3b5c3e6c754f3b59ull, 0},
      {"M8P run 1", 5, 0xe4d1bd2350f90bedull, 0},
      {"M8P run 1 GPS+GLONASS", 1, 0x32ce63b099b15d81ull, 0},
      {"M8P run 1 GPS+GLONASS", 5, 0xdfdffb012b5ca26full, 0},
  };
  for (const Pin &p : pins) {
    if (std::string(p.name) != name || p.every != filter_every) continue;
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    return p.x86_64;
#elif defined(__GNUC__) && !defined(__clang__) && defined(__aarch64__)
    return p.aarch64;
#endif
  }
  return 0;
}

void check(const char *name, int filter_every, const std::function<Outcome()> &run) {
  const Outcome a = run(), b = run();
  printf("controller digest %s, filters every %d: %016llx (%d epochs, %d fixed)\n", name, filter_every,
         static_cast<unsigned long long>(a.digest), a.epochs, a.fixed);
  EXPECT_GT(a.epochs, 0);
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_EQ(a.fixed, b.fixed);
  if (const uint64_t want = pinned(name, filter_every)) {
    EXPECT_EQ(a.digest, want) << name << ", every " << filter_every;
  }
}

TEST(RtktcDigest, FiveKilometreSet) {
  cssr_pairs::Set s = cssr_pairs::load();
  ASSERT_EQ(s.rover.size(), 360u);
  for (int every : {1, 5})
    check("5.4 km", every, [&] {
      return replay(s.nav.ephs, s.nav.gephs, cssr_pairs::kBase, NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, every,
                    s.rover, [&](const RawEpoch &r) { return s.base_of(r); });
    });
}

TEST(RtktcDigest, M8pRun1) {
  const rtcm3_test::ClockGuard clock{2018, 10, 4};
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  for (int every : {1, 5})
    check("M8P run 1", every, [&] {
      return replay(run.eph, {}, run.base, 1, every, run.rovers, [&](const RawEpoch &r) { return run.base_of(r); });
    });
}

// The same run with GLONASS beside GPS, as the host road runs it: the only pin that sees the
// GLONASS terms (two wavelengths in one system, the inter-frequency state, the reference's
// single-difference integer).
TEST(RtktcDigest, M8pRun1GpsGlonass) {
  const rtcm3_test::ClockGuard clock{2018, 10, 4};
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const std::vector<mqcodec_geph> geph = real_pairs::glonass_ephemerides(run);
  ASSERT_GE(geph.size(), 8u);
  for (int every : {1, 5})
    check("M8P run 1 GPS+GLONASS", every, [&] {
      return replay(run.eph, geph, run.base, NVX_SYS_GPS | NVX_SYS_GLO, every, run.rovers,
                    [&](const RawEpoch &r) { return run.base_of(r); });
    });
}

// A base epoch handed over in two parts of its time, one system and then the others (as the
// reader delivers an epoch whose messages a link reordered), reaches the engine whole: the
// controller delivers the same bytes as with the epoch in one piece, either part first.
TEST(RtktcDigest, BaseEpochInSystemParts) {
  cssr_pairs::Set s = cssr_pairs::load();
  auto base_of = [&](const RawEpoch &r) { return s.base_of(r); };
  const int navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  const Outcome whole = replay(s.nav.ephs, s.nav.gephs, cssr_pairs::kBase, navsys, 1, s.rover, base_of);
  EXPECT_GT(whole.fixed, 300);
  for (int first : {MQCODEC_SYSID_GAL, MQCODEC_SYSID_GPS}) {
    const Outcome parts = replay(s.nav.ephs, s.nav.gephs, cssr_pairs::kBase, navsys, 1, s.rover, base_of, first);
    EXPECT_EQ(parts.digest, whole.digest) << "first part: system " << first;
    EXPECT_EQ(parts.fixed, whole.fixed) << "first part: system " << first;
  }

  const rtcm3_test::ClockGuard clock{2018, 10, 4};
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const std::vector<mqcodec_geph> geph = real_pairs::glonass_ephemerides(run);
  auto run_base = [&](const RawEpoch &r) { return run.base_of(r); };
  const Outcome m8p = replay(run.eph, geph, run.base, NVX_SYS_GPS | NVX_SYS_GLO, 1, run.rovers, run_base);
  const Outcome m8p_parts =
      replay(run.eph, geph, run.base, NVX_SYS_GPS | NVX_SYS_GLO, 1, run.rovers, run_base, MQCODEC_SYSID_GLO);
  printf("M8P run 1 GPS+GLONASS: %d fixed whole, %d with the base in parts (GLONASS first)\n", m8p.fixed,
         m8p_parts.fixed);
  EXPECT_EQ(m8p_parts.digest, m8p.digest);
}

}  // namespace
