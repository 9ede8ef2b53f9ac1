// Slip marks of the rover-only epoch differences on small observation lists: satellites whose
// phase changes agree with the common Doppler prediction stay clean, missing observations and a
// jump of many cycles become slips, and the all-sky vote marks a lone inconsistent satellite.
#include "fast/tdf/rover_slips.h"
#include "fast/tdf/rover_slips.hpp"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "base/models/wavelengths.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"

namespace {

constexpr double kDt = 1.0;

struct Lists {
  std::vector<obsd> d, c;
  obs dat{}, cur{};
  Ssatlist l{};
  Lists() {
    SetVKTGnssUltimateStrategy();
    InitSsatlist(&l, 20);
    const nvxlib_time t0{1538656800, 0.0}, t1{1538656801, 0.0};
    for (int prn = 1; prn <= 8; ++prn) {
      const int sat = satno(NVX_SYS_GPS, prn);
      ssat &e = l.ssat[l.n];
      memset(&e, 0, sizeof e);
      e.sat = static_cast<uint8_t>(sat);
      e.sys = NVX_SYS_GPS;
      for (int f = 0; f < 5; ++f) {
        e.phasecnt[f] = 50;
        e.lock_rov[f] = 50;
      }
      l.satidx[sat - 1] = static_cast<int16_t>(l.n++);
      const double lam = lam_CDMA(NVX_SYS_GPS, 0);
      const double rate = 300.0 * prn - 1200.0;  // m/s
      for (int k = 0; k < 2; ++k) {
        obsd o{};
        o.time = k ? t1 : t0;
        o.sat = static_cast<uint8_t>(sat);
        o.rcv = 1;
        o.nsig = 1;
        o.maxsig = 4;
        for (int b = 0; b < NVX_OBS_NBAND; ++b) o.bandidx[b] = -1;
        o.bandidx[0] = 0;
        const double range = 2.2e7 + 1000.0 * prn + rate * kDt * k + 50.0 * k;  // 50 m clock change
        o.L[0] = range / lam;
        o.P[0] = range + 0.3 * ((prn * 7) % 5 - 2);
        o.D[0] = static_cast<float>(-(rate + 50.0) / lam);
        o.SNR[0] = 45;
        (k ? c : d).push_back(o);
      }
    }
    sync();
  }
  ~Lists() { EndSsatlist(&l); }
  void sync() {
    dat = obs{static_cast<int32_t>(d.size()), static_cast<int32_t>(d.size()), d[0].time, d.data()};
    cur = obs{static_cast<int32_t>(c.size()), static_cast<int32_t>(c.size()), c[0].time, c.data()};
  }
  ssat &st(int prn) { return l.ssat[l.satidx[satno(NVX_SYS_GPS, prn) - 1]]; }
  int marks() {
    int n = 0;
    for (int i = 0; i < l.n; ++i) n += l.ssat[i].slip_rov[0];
    return n;
  }
};

TEST(RoverSlips, CleanListsStayClean) {
  Lists s;
  EXPECT_EQ(CvrtMiss2Slip(&s.l, &s.dat, &s.cur, 1, nullptr), 8 * 4);  // frequencies 1..4 have no slot
  EXPECT_EQ(s.marks(), 0);
}

TEST(RoverSlips, SameEpochDoesNothing) {
  Lists s;
  EXPECT_EQ(CvrtMiss2Slip(&s.l, &s.dat, &s.dat, 1, nullptr), 0);
  EXPECT_EQ(s.marks(), 0);
  EXPECT_EQ(s.st(1).slip_rov[3], 0);
}

TEST(RoverSlips, MissingAndJumpingObservations) {
  Lists s;
  s.c[2].L[0] = 0.0;            // phase lost at the current epoch
  s.c[5].L[0] += 40.0;          // 40 cycles off the Doppler prediction
  s.st(6).lock_rov[0] = 0;      // ... on a satellite without continuity
  s.d.erase(s.d.begin() + 7);   // satellite 8 absent at the datum
  s.sync();
  const nvxlib_time tc = s.cur.time;
  EXPECT_EQ(CvrtMiss2Slip(&s.l, &s.dat, &s.cur, 1, nullptr), 1 + 5 + 7 * 4);
  EXPECT_EQ(s.st(3).slip_rov[0], 1);
  EXPECT_EQ(s.st(6).slip_rov[0], 1);
  EXPECT_EQ(s.st(8).slip_rov[0], 1);
  EXPECT_EQ(timediff(s.st(6).sliptime_rov[0], tc), 0.0);
  EXPECT_EQ(s.st(1).slip_rov[0] + s.st(2).slip_rov[0] + s.st(4).slip_rov[0], 0);
  // The base keeps its own marks: none of the rover's.
  for (int p = 1; p <= 8; ++p) EXPECT_EQ(s.st(p).slip_base[0], 0) << p;
}

TEST(RoverSlips, ConsistentMarkIsCleared) {
  Lists s;
  s.st(4).slip_rov[0] = 1;  // marked earlier, but the phase change fits the Doppler and code
  s.st(4).prevslip_rov[0] = nvxlib_time{1538656000, 0.0};
  CvrtMiss2Slip(&s.l, &s.dat, &s.cur, 1, nullptr);
  EXPECT_EQ(s.st(4).slip_rov[0], 0);
  EXPECT_EQ(s.st(4).sliptime_rov[0].time, 1538656000);
}

// A second band (GPS L2): a marked slot whose phase and Doppler fit its own wavelength is
// cleared; one whose phases were made with the L1 wavelength stays marked (its code-minus-phase
// change is hundreds of metres off). Wavelengths are c / f from the published carriers.
TEST(RoverSlips, SecondBandMarkFollowsItsOwnWavelength) {
  constexpr double kC = 299792458.0;
  struct Case {
    int f;          // band of the marked slot on satellite 7
    double mhz;     // carrier the L2 phases were made with
    int marked;     // mark left on satellite 7's band f
  } cases[] = {{0, 1227.60, 0}, {1, 1227.60, 0}, {1, 1575.42, 1}, {0, 1575.42, 0}};
  for (const Case &k : cases) {
    Lists s;
    const double lam1 = kC / 1575.42e6, lam2 = kC / (k.mhz * 1e6);
    ASSERT_NEAR(lam_CDMA(NVX_SYS_GPS, 0), lam1, 1e-12);
    ASSERT_NEAR(lam_CDMA(NVX_SYS_GPS, 1), kC / 1227.60e6, 1e-12);
    for (auto *v : {&s.d, &s.c})
      for (obsd &o : *v) {
        int prn = 0;
        satsys(o.sat, &prn);
        const double range = o.L[0] * lam1, rate = 300.0 * prn - 1200.0;
        o.nsig = 2;
        o.bandidx[1] = 1;
        o.L[1] = range / lam2;
        o.P[1] = o.P[0];
        o.D[1] = static_cast<float>(-(rate + 50.0) / lam2);
        o.SNR[1] = 45;
      }
    s.sync();
    s.st(7).slip_rov[k.f] = 1;
    s.st(7).prevslip_rov[k.f] = nvxlib_time{1538656000, 0.0};
    EXPECT_EQ(CvrtMiss2Slip(&s.l, &s.dat, &s.cur, 1, nullptr), 8 * 3) << k.f << " " << k.mhz;
    EXPECT_EQ(s.st(7).slip_rov[k.f], k.marked) << k.f << " " << k.mhz;
    for (int p = 1; p <= 8; ++p)
      for (int f = 0; f < 2; ++f)
        if (p != 7 || f != k.f) {
          EXPECT_EQ(s.st(p).slip_rov[f], 0) << p << " " << f << " " << k.mhz;
        }
  }
}

// The receiver's lost-lock bit at the current epoch, on a satellite whose lock count says the
// phase runs on: the slot is marked only when the phase also jumps far off the Doppler prediction
// (a whole-cycle offset picked anew at the lost lock, 76 and 165 cycles on a real walk); a flagged
// phase that stays continuous or a few cycles off, or an unflagged jump, is used as before.
TEST(RoverSlips, LostLockMarksOnlyAPhaseThatJumps) {
  struct Case {
    uint8_t lli;   // lost-lock bits of satellite 5 at the current epoch
    double jump;   // cycles added to its current phase
    int marked;
  } cases[] = {
      {NVX_LLI_SLIP, 76.0, 1},  {NVX_LLI_SLIP, -165.0, 1}, {NVX_LLI_SLIP, 40.0, 1},
      {NVX_LLI_SLIP, 0.0, 0},   {NVX_LLI_SLIP, 5.0, 0},    {0, 0.5, 0},
      {0, 76.0, 0},             {NVX_LLI_HALFCYC, 76.0, 0},
  };
  for (const Case &k : cases) {
    Lists s;
    s.c[4].LLI[0] = k.lli;
    s.c[4].L[0] += k.jump;
    s.sync();
    const nvxlib_time tc = s.cur.time;
    s.st(5).sliptime_rov[0] = nvxlib_time{1538656000, 0.0};  // last slip long before the datum
    CvrtMiss2Slip(&s.l, &s.dat, &s.cur, 1, nullptr);
    EXPECT_EQ(s.st(5).slip_rov[0], k.marked) << int(k.lli) << " " << k.jump;
    EXPECT_EQ(timediff(s.st(5).sliptime_rov[0], tc) == 0.0, k.marked == 1) << int(k.lli) << " " << k.jump;
    EXPECT_EQ(s.marks(), k.marked) << int(k.lli) << " " << k.jump;
  }
}

TEST(RoverSlips, SetAll2SlipMarksEverySlot) {
  Lists s;
  EXPECT_EQ(SetAll2Slip(&s.l, &s.cur), 1);
  EXPECT_EQ(s.marks(), 8);
  EXPECT_EQ(s.st(2).slip_rov[1], 0);  // no slot
  EXPECT_EQ(timediff(s.st(2).sliptime_rov[0], s.cur.time), 0.0);
  obs empty{};
  EXPECT_EQ(SetAll2Slip(&s.l, &empty), 0);
}

// All-sky vote: six equations whose single-satellite misclosures agree and one 1.2 cycles off.
TEST(RoverSlips, AllSkyVoteMarksTheOddSatellite) {
  Lists s;
  eqcmn eq{};
  ASSERT_EQ(init_eqcmn(&eq, 10, 3), 1);
  const double lam = lam_CDMA(NVX_SYS_GPS, 0);
  for (int i = 0; i < 7; ++i) {
    eqcmn_info &q = eq.info[i];
    q.sat = static_cast<uint8_t>(satno(NVX_SYS_GPS, i + 1));
    q.satref = static_cast<uint8_t>(satno(NVX_SYS_GPS, 8));
    q.lam = lam;
    q.D = 3.0 + (i == 4 ? 1.2 : 0.01 * i);
    eq.y[i] = i == 4 ? 1.2 : 0.01;
  }
  eq.n = 7;
  tdf_rateblk r{};
  const nvxlib_time t{1538656801, 0.0};
  EXPECT_EQ(getabrateallsky(t, &eq, &s.l, 1, &r, 1), 1);
  EXPECT_NEAR(r.resrate, 1.0 / 7.0, 1e-6);
  EXPECT_EQ(s.st(5).slip_rov[0], 1);
  EXPECT_EQ(timediff(s.st(5).sliptime_rov[0], t), 0.0);
  EXPECT_EQ(s.marks(), 1);
  eq.n = 0;
  EXPECT_EQ(getabrateallsky(t, &eq, &s.l, 1, &r, 1), 0);
  end_eqcmn(&eq);
}


// The middle of the common terms against the ordering written out (an insertion by magnitude,
// largest first, equal magnitudes in their given order), bit for bit: equal magnitudes of both
// signs and signed zeros, runs already in either order, one to three terms, odd and even
// counts, random sets up to the 64 kept and beyond, and sets with a not-a-number or infinities.
TEST(RoverSlips, MiddleTermEqualsTheOrdering) {
  auto ordered = [](std::vector<double> v) {
    const int n = static_cast<int>(v.size());
    for (int i = 1; i < n; ++i) {
      const double t = v[i];
      int j = i - 1;
      while (j >= 0 && fabs(v[j]) < fabs(t)) {
        v[j + 1] = v[j];
        --j;
      }
      v[j + 1] = t;
    }
    return v[n / 2];
  };
  std::vector<std::vector<double>> sets = {
      {0.5},
      {0.5, -0.5},
      {-0.5, 0.5, 0.25},
      {0.3, -0.3, 0.3, -0.3, 0.1},
      {0.0, -0.0, 0.0, -0.0},
      {-0.0, 0.0, -0.0, 1.0, -1.0, 0.0},
      {1, 2, 3, 4, 5, 6, 7, 8, 9},
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {-1, 2, -3, 4, -5, 6, -7, 8},
      {2.0, -2.0, 2.0, 1.0, -2.0, 3.0, -3.0, 2.0, -1.0, 2.0},
      {0.1, NAN, 0.3, -0.2, 0.05},
      {NAN, 1.0, 2.0, 3.0},
      {INFINITY, -1.0, 0.5, -INFINITY, 2.0},
  };
  uint32_t seed = 2024;
  auto rnd = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const int n : {3, 4, 31, 32, 63, 64, 65, 80})
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<double> v(n);
      // Few distinct magnitudes on some trials, so that equal ones of both signs meet.
      const int levels = trial % 2 ? 5 : 100000;
      for (double &x : v) x = (rnd() % 2 ? 1.0 : -1.0) * 0.01 * static_cast<double>(rnd() % levels);
      sets.push_back(v);
    }
  for (size_t k = 0; k < sets.size(); ++k) {
    std::vector<double> v = sets[k];
    const double want = ordered(sets[k]);
    const double got = orbilink::tdf::middle_by_magnitude(v.data(), static_cast<int>(v.size()));
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << "set " << k << ": " << got << " against " << want;
  }
}

}  // namespace
