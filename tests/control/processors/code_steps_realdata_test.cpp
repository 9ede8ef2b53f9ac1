// The per-epoch records of the single-point and code-differential steps on real data (M8P run 1,
// static rover, read in place from the shared data, skipped when absent): the pseudorange
// screen of the single solution, the differential-age byte, the DGPS history, the reference
// position's source, the INS aid in both directions, the east-north-up covariance with its
// error ellipse and the almanac states handed through to the satellite output.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/models/coords.h"
#include "base/records/ekf_state.h"
#include "base/records/option_roles.hpp"
#include "base/records/orbsol.h"
#include "fast/datum/datum_refresh.h"
#include "tests/control/processors/chain_replay.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using chain_replay::Chain;
using replay_inputs::RawEpoch;

constexpr double kC = 299792458.0;

double seconds(nvxlib_time t) { return static_cast<double>(t.time) + t.sec; }

// Runs the first `count` rover epochs of the run (each with the last base epoch received).
struct Replay {
  real_pairs::Run run;
  prcopt opt{};
  Replay() : run(real_pairs::load()) {
    opt = float_replay::filter_options(NVX_SYS_GPS, 1);
    opt.maxtdiff = 30.0;
  }
  template <class Setup>
  void play(Chain &ch, int count, Setup setup) {
    RawEpoch *held = nullptr;
    int k = 0;
    for (RawEpoch &r : run.rovers) {
      if (k >= count) break;
      if (RawEpoch *b = run.base_of(r)) held = b;
      setup(k);
      ch.epoch(r, held, false);
      ++k;
    }
  }
};

// The first epoch with a solution comes some 28 s into the run (the ephemerides come first).
constexpr int kFirst = 30;

// Keeps the GPS observations of a list sorted by satellite (a prefix, as their satellite states).
void gps_only(obs &o) {
  int n = 0;
  while (n < o.n && o.data[n].sat <= 32) ++n;
  o.n = n;
}

bool placed(const double *rs) { return rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2] > 1e12; }

// Adds d metres to every pseudorange of satellite `sat` in a list.
void shift_code(obs &o, int sat, double d) {
  for (int i = 0; i < o.n; ++i)
    if (o.data[i].sat == sat)
      for (double &p : o.data[i].P)
        if (p != 0.0) p += d;
}

TEST(CodeStepsRealData, PseudorangeScreenDropsOneHundredFiftyMetresKeepsFifty) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  Replay rp;
  if (!rp.run.ok) GTEST_SKIP() << "shared data absent";
  Chain ch(rp.run.eph, {}, rp.opt, rp.run.base, rp.run.rover);
  int epoch = 0, checked = 0, a = 0, b = 0;
  // Every third epoch from the first solutions on carries the two errors.
  auto shifted = [&] { return epoch >= kFirst && epoch % 3 == 0; };
  ch.before_code = [&](obs &r, obs &, RTKFast &) {
    gps_only(r);
    if (!shifted()) return;
    // Two satellites of the epoch with orbits: one 150 m off, one 50 m off.
    std::vector<int> with_orbit;
    for (int i = 0; i < r.n; ++i)
      if (placed(ch.rover_states().rs + 6 * i)) with_orbit.push_back(r.data[i].sat);
    if (with_orbit.size() < 7) return;
    a = with_orbit[1];
    b = with_orbit[4];
    shift_code(r, a, 150.0);
    shift_code(r, b, 50.0);
  };
  ch.after_code = [&](RTKFast &f) {
    if (a != 0) {
      EXPECT_EQ(f.res.mask[a - 1], 1) << "epoch " << epoch << " sat " << a;
      EXPECT_EQ(f.res.mask[b - 1], 0) << "epoch " << epoch << " sat " << b;
      EXPECT_EQ(f.res.weight, 1.0);
      // Every other satellite with an orbit is confirmed (one without has no range to test):
      // the count and its share follow.
      int others = 0, placed_n = 0;
      for (int i = 0; i < f.psr.nrov; ++i) {
        others += f.res.mask[f.psr.obs[i].sat - 1] == 0;
        placed_n += placed(f.psr.rs + 6 * i);
      }
      EXPECT_EQ(others, placed_n - 1);
      EXPECT_EQ(f.res.nok, others);
      EXPECT_NEAR(f.res.frac, static_cast<double>(others) / f.psr.nrov, 1e-12);
      ++checked;
    } else if (epoch >= kFirst && f.psr.sol.stat != 0) {
      // Unperturbed epochs: every satellite with an orbit agrees within 100 m.
      for (int i = 0; i < f.psr.nrov; ++i) {
        if (!placed(f.psr.rs + 6 * i)) continue;
        EXPECT_EQ(f.res.mask[f.psr.obs[i].sat - 1], 0) << "epoch " << epoch;
      }
    }
    a = b = 0;
  };
  rp.play(ch, 120, [&](int k) { epoch = k; });
  EXPECT_GT(checked, 25);
}

TEST(CodeStepsRealData, DifferentialAgeAndDgpsHistory) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  Replay rp;
  if (!rp.run.ok) GTEST_SKIP() << "shared data absent";
  Chain ch(rp.run.eph, {}, rp.opt, rp.run.base, rp.run.rover);
  int epoch = 0, within = 0, stale = 0;
  double age = -1.0;
  nvxlib_time last_dgps{};
  double last_pos[3] = {0, 0, 0};
  // Every 5th epoch from the first solutions on takes no base older than 0 s.
  auto starved = [&](int k) { return k >= kFirst && k % 5 == 0; };
  ch.before_code = [&](obs &r, obs &b, RTKFast &f) {
    age = b.n > 0 ? fabs(seconds(r.data[0].time) - seconds(b.data[0].time)) : -1.0;
    f.opt.maxtdiff = starved(epoch) ? 0.0 : 30.0;
  };
  ch.after_code = [&](RTKFast &f) {
    const sol &s = f.psr.sol;
    if (age < 0.0 || ch.spp_rc != 0) return;
    if (starved(epoch) && age > 0.0) {
      // A base past the largest age: no DGPS, the byte cleared, the history kept.
      EXPECT_EQ(f.diffage_ok, 0) << "epoch " << epoch;
      EXPECT_NE(s.stat, 4);
      EXPECT_EQ(timediff(f.rtdhist.time, last_dgps), 0.0);
      ++stale;
      return;
    }
    if (s.stat != 4) return;
    EXPECT_EQ(f.diffage_ok, 1) << "epoch " << epoch;
    EXPECT_NEAR(s.age, age, 1e-6);
    EXPECT_EQ(timediff(f.rtdhist.time, s.time), 0.0);
    EXPECT_EQ(f.rtdhist.stat, 4);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.rtdhist.pos[k], s.posvel[k]);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(f.rtdhist.qr[k], s.poscov[k]);
    last_dgps = s.time;
    memcpy(last_pos, s.posvel, sizeof last_pos);
    ++within;
  };
  rp.play(ch, 120, [&](int k) { epoch = k; });
  EXPECT_GT(within, 30);
  EXPECT_GT(stale, 3);
}

TEST(CodeStepsRealData, ReferencePositionOnlyFromItsSource) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  Replay rp;
  if (!rp.run.ok) GTEST_SKIP() << "shared data absent";
  struct Case {
    int source;
    bool taken;
  } cases[] = {{0, true}, {3, true}, {4, false}, {5, false}};
  for (const Case &c : cases) {
    prcopt o = rp.opt;
    o.basepos_src = c.source;
    orbilink::reference_station_id(o) = 1234;
    Chain ch(rp.run.eph, {}, o, rp.run.base, rp.run.rover);
    int dgps = 0, reached = 0;
    ch.after_code = [&](RTKFast &f) {
      const sol &s = f.psr.sol;
      dgps += s.stat == 4;
      // Only epochs whose code-differential step came to the base (after the reference).
      if (f.psr.nbase == 0) return;
      ++reached;
      if (c.taken) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f.rtd_refpos[k], rp.run.base[k]) << "source " << c.source;
        EXPECT_EQ(f.rtd_refid, 1234);
      } else {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f.rtd_refpos[k], 0.0) << "source " << c.source;
        EXPECT_EQ(f.rtd_refid, 0);
        EXPECT_NE(s.basepos[0], rp.run.base[0]);
      }
    };
    rp.play(ch, kFirst + 20, [](int) {});
    EXPECT_GT(reached, 10) << "source " << c.source;
    // The base near the rover gives DGPS solutions; one taken from nowhere gives none.
    if (c.taken) {
      EXPECT_GT(dgps, 5) << "source " << c.source;
    } else {
      EXPECT_EQ(dgps, 0) << "source " << c.source;
    }
  }
}

TEST(CodeStepsRealData, InsAidCapturedAndFedBack) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  Replay rp;
  if (!rp.run.ok) GTEST_SKIP() << "shared data absent";
  Chain ch(rp.run.eph, {}, rp.opt, rp.run.base, rp.run.rover);
  nvxlib_ekf_state *ekf = nvxlib_ekf_state_create(120, 287);
  ASSERT_NE(ekf, nullptr);
  ch.ekf = ekf;
  const double aid_pos[3] = {rp.run.rover[0] + 1.0, rp.run.rover[1] + 2.0, rp.run.rover[2] + 3.0};
  const double aid_vel[3] = {0.1, 0.2, 0.3}, aid_aux[3] = {7.0, 8.0, 9.0};
  memcpy(ekf->aid_pos, aid_pos, sizeof aid_pos);
  memcpy(ekf->aid_vel, aid_vel, sizeof aid_vel);
  memcpy(ekf->aid_triple, aid_aux, sizeof aid_aux);
  // By epoch: the INS status of the state, and its time offset from the rover epoch (s).
  struct Step {
    int ins_stat;
    double offset;
  };
  const Step steps[] = {{4, 0.0}, {4, 0.0}, {3, 0.0}, {4, 0.0}, {4, 0.5}, {4, 0.0}, {4, 0.0}};
  constexpr int kSteps = sizeof steps / sizeof steps[0];
  int epoch = 0;
  int checked = 0;
  nvxlib_time prev_sol{};
  bool prev_aid = false;
  // The state is offered on the epochs of the table only, from the first solutions on.
  auto step_of = [&]() -> const Step * {
    const int i = epoch - kFirst;
    return i >= 0 && i < kSteps ? &steps[i] : nullptr;
  };
  ch.before_code = [&](obs &r, obs &, RTKFast &f) {
    prev_sol = f.psr.sol.time;
    prev_aid = f.insaid.flag != 0;
    const Step *sp = step_of();
    ch.ekf = sp ? ekf : nullptr;
    if (!sp) return;
    const Step &st = *sp;
    ekf->time = timeadd(r.data[0].time, st.offset);
    ekf->valid = 1;
    ekf->ins_stat = st.ins_stat;
    ekf->gnss_time = nvxlib_time{};
    ekf->gnss_stat = -1;
    memset(ekf->gnss_pos_vel, 0, sizeof ekf->gnss_pos_vel);
  };
  ch.after_code = [&](RTKFast &f) {
    const Step *sp = step_of();
    if (!sp) return;
    const Step &st = *sp;
    ++checked;
    if (st.offset != 0.0) {
      // A state of another epoch is marked invalid; nothing is fed back or captured.
      EXPECT_EQ(ekf->valid, 0);
      EXPECT_EQ(ekf->gnss_stat, -1);
      EXPECT_EQ(f.insaid.flag, 0);
      return;
    }
    if (prev_aid) {
      // The aid captured on the previous epoch reaches the state's GNSS block: the solution
      // time as it stood, the status single (5) -> INS code 1 for an aid of INS status 4 (-> 1,
      // fixed) -> INS code 4.
      EXPECT_EQ(timediff(ekf->gnss_time, prev_sol), 0.0) << "epoch " << epoch;
      EXPECT_EQ(ekf->gnss_stat, 4);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ekf->gnss_pos_vel[k], aid_pos[k]);
        EXPECT_EQ(ekf->gnss_pos_vel[3 + k], aid_vel[k]);
      }
    } else {
      EXPECT_EQ(ekf->gnss_stat, -1) << "epoch " << epoch;
    }
    if (st.ins_stat == 4) {
      EXPECT_EQ(f.insaid.flag, 1) << "epoch " << epoch;
      EXPECT_EQ(f.insaid.stat, 1);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(f.insaid.pos[k], aid_pos[k]);
        EXPECT_EQ(f.insaid.vel[k], aid_vel[k]);
        EXPECT_EQ(f.insaid.aux[k], aid_aux[k]);
      }
    } else {
      // Valid but not usable: no aid.
      EXPECT_EQ(f.insaid.flag, 0) << "epoch " << epoch;
    }
  };
  rp.play(ch, kFirst + kSteps, [&](int k) { epoch = k; });
  EXPECT_EQ(checked, kSteps);
  nvxlib_ekf_state_release(ekf);
}

TEST(CodeStepsRealData, EnuCovarianceAndErrorEllipseOfTheSingleSolution) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  Replay rp;
  if (!rp.run.ok) GTEST_SKIP() << "shared data absent";
  Chain ch(rp.run.eph, {}, rp.opt, rp.run.base, rp.run.rover);
  // No base epoch is young enough, so the solution after the code steps is the single one.
  ch.before_code = [](obs &, obs &b, RTKFast &f) {
    f.opt.maxtdiff = -1.0;
    (void)b;
  };
  int checked = 0;
  ch.after_code = [&](RTKFast &f) {
    const sol &s = f.psr.sol;
    if (s.stat != 5 || s.ns < 3) return;
    // The figures are taken before the datum's adjustment of the single solution, which moves
    // its covariance by parts in 1e7 here.
    // E: rows east, north, up at the solution's latitude and longitude.
    double pos[3];
    ecef2pos(s.posvel, pos);
    const double sl = sin(pos[0]), cl = cos(pos[0]), so = sin(pos[1]), co = cos(pos[1]);
    const double E[3][3] = {{-so, co, 0.0}, {-sl * co, -sl * so, cl}, {cl * co, cl * so, sl}};
    const double q[6] = {s.poscov[0], s.poscov[1], s.poscov[2], s.poscov[3], s.poscov[4], s.poscov[5]};
    const double P[3][3] = {{q[0], q[3], q[5]}, {q[3], q[1], q[4]}, {q[5], q[4], q[2]}};
    double Q[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          for (int l = 0; l < 3; ++l) Q[i][j] += E[i][k] * P[k][l] * E[j][l];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(f.spp_qenu[i + 3 * j], Q[i][j], 1e-5 * (1.0 + fabs(Q[i][j])));
    // Ellipse of the east-north block: axes from its eigenvalues, orientation of the major axis.
    const double a = Q[0][0], b = Q[1][1], c = Q[0][1];
    const double d = sqrt((a - b) * (a - b) + 4.0 * c * c);
    EXPECT_NEAR(f.spp_ellipse[0], sqrt((a + b + d) / 2.0), 1e-4 * sqrt(a + b));
    EXPECT_NEAR(f.spp_ellipse[1], sqrt((a + b - d) / 2.0), 1e-4 * sqrt(a + b));
    EXPECT_NEAR(f.spp_ellipse[2], 0.5 * atan2(2.0 * c, a - b), 1e-4);
    EXPECT_GT(f.spp_ellipse[0], 0.1f);
    ++checked;
  };
  rp.play(ch, kFirst + 20, [](int) {});
  EXPECT_GT(checked, 10);
}

TEST(CodeStepsRealData, AlmanacStatesReachTheSatelliteOutput) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  Replay rp;
  if (!rp.run.ok) GTEST_SKIP() << "shared data absent";
  for (const bool handed : {true, false}) {
    Chain ch(rp.run.eph, {}, rp.opt, rp.run.base, rp.run.rover);
    orbsol_alm alm{};
    ASSERT_EQ(nvxlib_malloc_orbsol_alm(&alm, 1), 0);
    if (handed) ch.pass = &alm;
    int epoch = 0, missing = 0, checked = 0;
    ch.before_code = [&](obs &r, obs &, RTKFast &) {
      missing = 0;
      gps_only(r);
      if (epoch < kFirst || r.n < 6) return;
      // The last rover satellite leaves the epoch; the almanac states still know it.
      const int i = r.n - 1;
      missing = r.data[i].sat;
      const orbsol &os = ch.rover_states();
      alm.time = r.data[0].time;
      alm.sat[0] = static_cast<uint8_t>(missing);
      memcpy(alm.rs, os.rs + 6 * i, 6 * sizeof(double));
      memcpy(alm.dts, os.dts + 2 * i, 2 * sizeof(double));
      r.n -= 1;
    };
    ch.after_code = [&](RTKFast &f) {
      if (missing == 0 || f.psr.sol.stat == 0) return;
      const ssat *e = nullptr;
      for (int k = 0; k < f.ssatlist.n; ++k)
        if (f.ssatlist.ssat[k].sat == missing) e = &f.ssatlist.ssat[k];
      ASSERT_NE(e, nullptr);
      if (!handed) {
        EXPECT_NE(e->outflag2, 255);
        ++checked;
        return;
      }
      EXPECT_EQ(e->outflag2, 255) << "epoch " << epoch;
      EXPECT_EQ(e->satuse, 1);
      // The predicted range: geometric range plus the clocks (the Earth-rotation term stays
      // within 40 m).
      const double *rs = alm.rs, *rr = f.psr.sol.posvel;
      const double g = sqrt((rs[0] - rr[0]) * (rs[0] - rr[0]) + (rs[1] - rr[1]) * (rs[1] - rr[1]) +
                            (rs[2] - rr[2]) * (rs[2] - rr[2]));
      EXPECT_NEAR(e->outvals[0], g + kC * f.psr.sol.dtr[0] - kC * alm.dts[0], 40.0);
      ++checked;
    };
    rp.play(ch, kFirst + 20, [&](int k) { epoch = k; });
    EXPECT_GT(checked, 5) << (handed ? "handed" : "not handed");
    nvxlib_free_orbsol_alm(&alm);
  }
}

// The fast path's double differences of a DGPS epoch keep a satellite whose override byte forces
// its use (2) and leave out one whose byte excludes it (1).
TEST(CodeStepsRealData, FastDoubleDifferencesKeepAForcedSatellite) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  Replay rp;
  if (!rp.run.ok) GTEST_SKIP() << "shared data absent";
  Chain ch(rp.run.eph, {}, rp.opt, rp.run.base, rp.run.rover);
  std::unique_ptr<ddobs> dd(new ddobs());
  auto has = [&](int sat) {
    for (int i = 0; i < dd->n; ++i)
      if (dd->sd[i].sat == sat) return true;
    return false;
  };
  int checked = 0;
  ch.after_code = [&](RTKFast &f) {
    if (checked || f.psr.sol.stat != 4) return;
    ASSERT_GT(GetDDObsFast(&f, ch.nav(), dd.get(), nullptr), 3);
    const int sat = dd->sd[dd->n - 1].sat;
    f.opt.satoverride[sat - 1] = 2;
    ASSERT_GT(GetDDObsFast(&f, ch.nav(), dd.get(), nullptr), 3);
    EXPECT_TRUE(has(sat));
    f.opt.satoverride[sat - 1] = 1;
    ASSERT_GT(GetDDObsFast(&f, ch.nav(), dd.get(), nullptr), 3);
    EXPECT_FALSE(has(sat));
    f.opt.satoverride[sat - 1] = 0;
    ++checked;
  };
  rp.play(ch, 60, [](int) {});
  EXPECT_EQ(checked, 1);
}

// The fast path's double differences take the rover's observation interval as the least code
// sigma of every non-reference code (the former sets 0.3 m): at 1 s the codes of a DGPS epoch
// carry 1 m, at 0.2 s they keep 0.3 m.
TEST(CodeStepsRealData, FastDoubleDifferencesTakeTheIntervalAsLeastCodeSigma) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  Replay rp;
  if (!rp.run.ok) GTEST_SKIP() << "shared data absent";
  Chain ch(rp.run.eph, {}, rp.opt, rp.run.base, rp.run.rover);
  std::unique_ptr<ddobs> dd(new ddobs());
  int checked = 0;
  ch.after_code = [&](RTKFast &f) {
    if (checked || f.psr.sol.stat != 4) return;
    const double keep = f.obs_interval;
    for (const double interval : {1.0, 0.2}) {
      f.obs_interval = interval;
      ASSERT_GT(GetDDObsFast(&f, ch.nav(), dd.get(), nullptr), 3);
      const float want = interval > 0.3 ? 1.0f : 0.3f;
      int codes = 0;
      for (int i = 0; i < dd->n; ++i) {
        const sdobs &e = dd->sd[i];
        bool ref = false;
        for (int g = 0; g < NVX_DD_NGROUP; ++g) ref = ref || dd->refidx[g] == i;
        if (ref) continue;
        for (int q = 0; q < 5; ++q) {
          if (e.fslot[q] < 0 || !(dd->ddflags[i] & (1u << (8 + q)))) continue;
          EXPECT_EQ(e.slotq[e.fslot[q]], want) << interval << " sat " << e.sat << " freq " << q;
          ++codes;
        }
      }
      EXPECT_GT(codes, 3) << interval;
    }
    f.obs_interval = keep;
    ++checked;
  };
  rp.play(ch, 60, [](int) {});
  EXPECT_EQ(checked, 1);
}

}  // namespace
