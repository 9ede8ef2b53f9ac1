// Duplicate guard of GPS in the broadcast positions: while two GPS satellites carry the same
// broadcast (every compared field equal), neither gets a position, whichever entry came first.
// The same decisions with a store longer than the guard's GPS entry list.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "base/records/satellite.h"
#include "orbit/ephemeris/broadcast.h"
#include "orbit/orbit_test_util.h"
#include "orbit/satpos/satpos.h"

namespace {

eph gps_eph(int prn) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  for (const mqcodec_eph &c : cap.eph) {
    if (c.sys == 1 && c.prn == prn) {
      eph e{};
      nvxlib_convert_eph(&c, &e);
      return e;
    }
  }
  ADD_FAILURE() << "no GPS ephemeris " << prn;
  return eph{};
}

// The broadcast record `e` with the satellite number `sat`.
eph as_sat(eph e, int sat) {
  e.sat = sat;
  return e;
}

obsd code_obs(int sat, nvxlib_time t) {
  obsd o{};
  o.time = t;
  o.sat = static_cast<uint8_t>(sat);
  o.rcv = 1;
  o.maxsig = 4;
  for (int b = 0; b < NVX_OBS_NBAND; ++b) o.bandidx[b] = -1;
  o.bandidx[0] = 0;
  o.code[0] = 1;  // L1 C/A
  o.P[0] = 2.2e7;
  return o;
}

// Which of the observed satellites get a position from the store (1) and which none (0).
std::vector<int> positioned(std::vector<eph> store, const std::vector<int> &sats, nvxlib_time t, int pad) {
  // Padding: Galileo entries a day away, never chosen and never compared.
  const int gal = satno(NVX_SYS_GAL, 11);
  eph far = as_sat(store.front(), gal);
  far.toe = timeadd(far.toe, 86400.0);
  far.toc = far.toe;
  store.insert(store.begin(), static_cast<size_t>(pad), far);
  navt nav{};
  nav.eph = store.data();
  nav.n = nav.nmax = static_cast<int32_t>(store.size());
  std::vector<obsd> obs;
  for (int s : sats) obs.push_back(code_obs(s, t));
  const int n = static_cast<int>(obs.size());
  std::vector<double> rs(6 * n), dts(2 * n), var(n);
  std::vector<uint8_t> svh(n), bd3src(n);
  std::vector<int32_t> iode(n);
  satposs(nullptr, t, obs.data(), n, &nav, 0, rs.data(), dts.data(), var.data(), svh.data(), bd3src.data(),
          iode.data(), nullptr, nullptr, 0, 0);
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(fabs(rs[6 * i]) > 1e6 ? 1 : 0);
  return out;
}

TEST(DuplicateGuard, BothSatellitesOfACopiedGpsEphemerisLoseTheirPositions) {
  const eph a = gps_eph(5);
  ASSERT_EQ(a.sat, satno(NVX_SYS_GPS, 5));
  const int sa = a.sat, sb = satno(NVX_SYS_GPS, 9), se = satno(NVX_SYS_GAL, 9);
  const int s_first = satno(NVX_SYS_GPS, NVX_MINPRNGPS), s_last = satno(NVX_SYS_GPS, NVX_MAXPRNGPS);
  const nvxlib_time t = timeadd(a.toe, 60.0);
  eph b_own = as_sat(a, sb);
  b_own.af0 += 1e-6;  // a broadcast of its own
  eph b_old = b_own;  // an older one of B's own, two hours before
  b_old.toe = timeadd(b_old.toe, -7200.0);
  b_old.toc = b_old.toe;
  eph b_copy_old = as_sat(a, sb);  // A's copy held two hours before (same broadcast values)
  b_copy_old.toe = timeadd(b_copy_old.toe, -7200.0);
  eph e_own = as_sat(a, se);  // a Galileo broadcast with a clock offset of its own
  e_own.af0 += 5e-6;
  eph b_cus = as_sat(a, sb);  // A's copy differing in cus alone, which the guard does not compare
  b_cus.cus += 1e-6;
  eph b_iode = as_sat(a, sb);  // A's values under another IODE: a broadcast of its own
  b_iode.iode += 1;
  const struct {
    const char *what;
    std::vector<eph> store;
    std::vector<int> want;  // A, B
  } cases[] = {
      {"distinct ephemerides", {a, b_own}, {1, 1}},
      {"B holds A's copy after A", {a, as_sat(a, sb)}, {0, 0}},
      {"B's copy came first", {as_sat(a, sb), a}, {0, 0}},
      {"a copy differing in cus alone", {a, b_cus}, {0, 0}},
      {"the same values under another IODE", {a, b_iode}, {1, 1}},
      {"a Galileo copy does not count", {as_sat(a, se), a, b_own}, {1, 1}},
      {"B holds A's copy after A, behind a Galileo entry", {e_own, a, as_sat(a, sb)}, {0, 0}},
      // A's nearest is in B's store entries; B's own nearest is its own broadcast.
      {"B also holds A's copy, but its nearest entry is its own", {a, b_copy_old, b_own}, {0, 1}},
      {"B's nearest is the copy, its own lies two hours off", {a, b_old, as_sat(a, sb)}, {0, 0}},
      {"A stored twice: its own earlier entry is no copy", {a, a, b_own}, {1, 1}},
      {"the last GPS number holds A's copy", {as_sat(a, s_last), a, b_own}, {0, 1}},
      {"the first GPS number holds A's copy", {as_sat(a, s_first), b_own, a}, {0, 1}},
      {"A's copy comes after A's entry", {b_own, a, as_sat(a, s_last)}, {0, 1}},
  };
  for (const auto &c : cases) {
    for (int pad : {0, 1100}) {
      const std::vector<int> got = positioned(c.store, {sa, sb}, t, pad);
      EXPECT_EQ(got, c.want) << c.what << ", " << pad << " padding entries";
    }
  }
}

// Outputs of satposs for the observations of sats on store.
struct Outputs {
  std::vector<double> rs, dts, var;
  std::vector<uint8_t> svh;
  std::vector<int32_t> iode;
};
Outputs positions(eph *store, int count, const std::vector<int> &sats, nvxlib_time t) {
  navt nav{};
  nav.eph = store;
  nav.n = nav.nmax = count;
  std::vector<obsd> obs;
  for (int s : sats) obs.push_back(code_obs(s, t));
  const int n = static_cast<int>(obs.size());
  Outputs o{std::vector<double>(6 * n), std::vector<double>(2 * n), std::vector<double>(n), std::vector<uint8_t>(n),
            std::vector<int32_t>(n)};
  std::vector<uint8_t> bd3src(n);
  satposs(nullptr, t, obs.data(), n, &nav, 0, o.rs.data(), o.dts.data(), o.var.data(), o.svh.data(), bd3src.data(),
          o.iode.data(), nullptr, nullptr, 0, 0);
  return o;
}

TEST(SatelliteLists, StoreChangedInPlaceGivesThePositionsOfAFreshStore) {
  // The per-satellite lists of a store are kept between calls while the store holds the same
  // satellites entry by entry. The same store changed in place (an ephemeris replaced in its
  // slot; the oldest entry dropped and a new one appended, as a full list store does) must give
  // the positions a copy of it at another address gives.
  const eph a = gps_eph(5);
  const int sa = a.sat, sb = satno(NVX_SYS_GPS, 9), sc = satno(NVX_SYS_GPS, 17);
  const nvxlib_time t = timeadd(a.toe, 60.0);
  eph b = as_sat(a, sb), c = as_sat(a, sc), a_new = a, b_new = b;
  b.af0 += 1e-6;
  c.af0 += 2e-6;
  b_new.af0 += 3e-6;
  b_new.iode += 1;
  a_new.af0 -= 4e-6;
  a_new.iode += 1;
  std::vector<eph> store = {a, b, c};
  const std::vector<int> sats = {sa, sb, sc};
  // Each call on the store finds the lists its previous call left (the last call of every step is
  // on the store).
  positions(store.data(), 3, sats, t);
  const auto same = [&](const char *what) {
    const Outputs got = positions(store.data(), 3, sats, t);
    std::vector<eph> copy = store;
    const Outputs want = positions(copy.data(), 3, sats, t);
    positions(store.data(), 3, sats, t);
    EXPECT_EQ(got.rs, want.rs) << what;
    EXPECT_EQ(got.dts, want.dts) << what;
    EXPECT_EQ(got.var, want.var) << what;
    EXPECT_EQ(got.svh, want.svh) << what;
    EXPECT_EQ(got.iode, want.iode) << what;
    return got;
  };
  const Outputs first = same("as stored");
  store[1] = b_new;  // replaced in its slot
  const Outputs slot = same("replaced in its slot");
  EXPECT_NE(slot.dts[2], first.dts[2]);
  store = {store[1], store[2], a_new};  // the same buffer: oldest out, the new one at the end
  const Outputs moved = same("oldest out, new at the end");
  EXPECT_EQ(moved.iode[0], a_new.iode);
  EXPECT_EQ(moved.iode[1], b_new.iode);
  EXPECT_EQ(moved.dts[4], slot.dts[4]);
  // C's slot given B's broadcast: B and C now carry the same one and neither gets a position; C's
  // own broadcast back in the slot gives both theirs again.
  store[1] = as_sat(store[0], sc);
  const Outputs copied = same("B's copy in C's slot");
  EXPECT_EQ(copied.rs[12], 0.0);
  EXPECT_EQ(copied.rs[6], 0.0);
  EXPECT_GT(fabs(copied.rs[0]), 1e6);
  store[1] = c;
  const Outputs back = same("C's own broadcast back in its slot");
  EXPECT_GT(fabs(back.rs[12]), 1e6);
  EXPECT_GT(fabs(back.rs[6]), 1e6);
}

}  // namespace
