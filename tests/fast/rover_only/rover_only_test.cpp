// Rover-only propagation of a datum epoch on simulated rover epochs (real broadcast orbits, a
// known trajectory): the propagated position against the trajectory, a slip without a flag,
// the refusals, the pair rules, the pull of the single-point position and the allocations; the
// epoch's record geometry from the line-of-sight terms of a pseudorange screen.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/models/variance.h"
#include "base/records/option_roles.hpp"
#include "fast/rover_only/rover_only.h"
#include "fast/rover_only/st_work.hpp"
#include "fast/tdf/adjust_records.h"
#include "orbit/spp/range_estimates.hpp"
#include "tests/fast/rover_only/rover_synth.h"
#include "tests/general_alloc_counter.h"

namespace {

using rover_synth::Rig;
using rover_synth::Sim;
using rover_synth::Track;

double dist3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Propagates the rig's datum to epoch t; the status, and the position through `pos`.
int propagate(Rig &g, const Sim &sim, double t, double *pos, uint8_t phase = 1, uint8_t replace = 0) {
  sim.epoch(t, g.r, &g.ssats);
  const uint8_t cap = 44;
  ddtdf out{};
  const int st = AdvStX(&g.e, &g.ssats, &g.r, &g.datum, nullptr, phase, replace, 0, nullptr, &g.opt, nullptr, &cap,
                        &out, 0);
  for (int a = 0; a < 3; ++a) pos[a] = g.datum.rr[a] + out.dx[a];
  if (replace) for (int a = 0; a < 3; ++a) pos[a] = g.datum.basepos[a] + out.dx[a];
  return st;
}

struct TrackCase {
  const char *name;
  Track track;
  double dt;     // s from the datum
  double bound;  // m, 3-D
};

TEST(AdvStX, PropagatedPositionFollowsTheTrajectory) {
  // Phase noise 1.5 mm (uniform) on 20 satellites: the 3-D error stays at millimetres; a turning
  // car over 30 s linearises the ranges 300 m from the datum, still within a centimetre.
  const TrackCase cases[] = {
      {"static 1 s", {0, 0, 0, 0}, 1.0, 0.005},
      {"static 30 s", {0, 0, 0, 0}, 30.0, 0.005},
      {"walking 5 s", {1.2, 0.6, 0, 0}, 5.0, 0.005},
      {"car 1 s", {14.0, -6.0, 0.2, 0}, 1.0, 0.005},
      {"turning car 30 s", {9.0, 3.0, 0.0, 0.03}, 30.0, 0.01},
  };
  for (const TrackCase &c : cases) {
    SCOPED_TRACE(c.name);
    Rig g;
    Sim sim;
    sim.track = c.track;
    g.take_datum(sim, 0.0);
    double pos[3], truth[3];
    EXPECT_EQ(propagate(g, sim, c.dt, pos), ST_STAT_OK);
    sim.track.at(c.dt, truth);
    EXPECT_LT(dist3(pos, truth), c.bound);
    // The displacement itself, against the trajectory.
    double t0[3];
    sim.track.at(0.0, t0);
    EXPECT_NEAR(dist3(truth, t0), dist3(pos, g.datum.rr), c.bound);
  }
}

TEST(AdvStX, SlipWithoutFlagIsExcludedAndVoted) {
  Rig g;
  Sim sim;
  sim.track = {3.0, 1.0, 0, 0};
  g.take_datum(sim, 0.0);
  // The weakest satellite's phase jumps by 7 cycles; nothing flags it.
  sim.epoch(1.0, g.r, &g.ssats);
  const int slipped = g.r.obs[g.r.nrov - 1].sat;
  sim.slip_sat = {slipped};
  sim.slip_cycles = 7.0;
  sim.slip_time = 0.5;
  double pos[3], truth[3];
  EXPECT_EQ(propagate(g, sim, 1.0, pos), ST_STAT_OK);
  sim.track.at(1.0, truth);
  EXPECT_LT(dist3(pos, truth), 0.005);
  for (int i = 0; i < g.ssats.n; ++i) {
    const ssat &s = g.ssats.ssat[i];
    EXPECT_EQ(s.slip_rov[0], s.sat == slipped ? 1 : 0) << static_cast<int>(s.sat);
  }
}

TEST(AdvStX, RefusalsAndReplacement) {
  Rig g;
  Sim sim;
  g.take_datum(sim, 0.0);
  double pos[3];
  // 180 s is the interval limit.
  EXPECT_EQ(propagate(g, sim, 180.5, pos), 0);
  EXPECT_EQ(propagate(g, sim, 179.0, pos), ST_STAT_OK);
  // 200 s old: nothing solved, but with the replace flag the epoch becomes the datum.
  EXPECT_EQ(propagate(g, sim, 200.0, pos, 1, 1), 0);
  EXPECT_NEAR(timediff(g.datum.obs[0].time, timeadd(tdf_synth::sky().t0, 200.0)), 0.0, 1e-9);
  EXPECT_EQ(propagate(g, sim, 201.0, pos, 1, 1), ST_STAT_OK);
  // No saved single-point status: nothing to propagate, the datum untouched.
  sim.epoch(202.0, g.r, &g.ssats);
  g.r.sol.prev_stat = 0;
  const nvxlib_time before = g.datum.obs[0].time;
  const uint8_t cap = 44;
  EXPECT_EQ(AdvStX(&g.e, &g.ssats, &g.r, &g.datum, nullptr, 1, 1, 0, nullptr, &g.opt, nullptr, &cap, nullptr, 0), 0);
  EXPECT_EQ(timediff(g.datum.obs[0].time, before), 0.0);
}

TEST(AdvStX, CodeModeGivesStatusFiveAtMetreLevel) {
  Rig g;
  Sim sim;
  sim.track = {2.0, 0, 0, 0};
  g.take_datum(sim, 0.0);
  double pos[3], truth[3];
  EXPECT_EQ(propagate(g, sim, 2.0, pos, 0), ST_STAT_CODE);
  sim.track.at(2.0, truth);
  // Code noise 0.3 m (uniform) on both epochs.
  EXPECT_LT(dist3(pos, truth), 1.0);
}

TEST(AdvStX, EveryEpochWithoutGeneralTableRequests) {
  Rig g;
  Sim sim;
  sim.track = {5.0, 0, 0, 0};
  g.take_datum(sim, 0.0);
  double pos[3];
  propagate(g, sim, 1.0, pos, 1, 1);
  GeneralAllocCounter count;
  for (int k = 2; k < 12; ++k) EXPECT_EQ(propagate(g, sim, k, pos, 1, 1), ST_STAT_OK);
  EXPECT_EQ(count.calls(), 0);
}

// The pair rules on a datum and a current record of the simulation.
struct Pairs {
  Rig g;
  Sim sim;
  double azel[2 * 71] = {0};
  StSim cur{};
  Pairs() {
    g.take_datum(sim, 0.0);
    sim.epoch(1.0, g.r, &g.ssats);
    InitStSim(&cur, 71);
    formstsim(&g.r, &cur, azel, 1);
  }
  ~Pairs() { EndStSim(&cur); }
  int run(uint8_t phase, uint16_t mode, double mask_deg, uint16_t *mask = nullptr) {
    return runMiscCondition(&cur, &g.datum, nullptr, azel, &g.ssats, &g.e.ref, phase, mode, mask_deg * M_PI / 180.0,
                            mask);
  }
  int marked(double below_deg) const {
    int n = 0;
    for (int i = 0; i < cur.n; ++i)
      if (azel[2 * i + 1] < below_deg * M_PI / 180.0 && cur.pmark[5 * i] != 0) ++n;
    return n;
  }
};

TEST(RunMiscCondition, CodeMaskIsFiveDegreesAndAllModeMarksNothing) {
  Pairs p;
  // The lowest satellite of the sky (above 15 degrees at the start) lies between the masks
  // used below.
  double lowest = 90.0;
  for (int i = 0; i < p.cur.n; ++i) lowest = fmin(lowest, p.azel[2 * i + 1] * 180.0 / M_PI);
  ASSERT_GT(lowest, 5.0);
  const double mask = lowest + 0.5;
  EXPECT_EQ(p.run(1, ST_MODE_LADDER, mask), 1);
  EXPECT_EQ(p.marked(mask), 0);  // phase: the given mask
  EXPECT_EQ(p.run(0, ST_MODE_CODE, mask), 1);
  EXPECT_GT(p.marked(mask), 0);  // code: 5 degrees in place of a larger mask
  EXPECT_EQ(p.run(0, ST_MODE_ALL, 10.0), 0);
  for (int i = 0; i < 5 * p.cur.n; ++i) EXPECT_EQ(p.cur.pmark[i], 0);
}

TEST(RunMiscCondition, LadderChoosesTheFirstLevelWithTenSatellites) {
  Pairs p;
  uint16_t mask = 0;
  EXPECT_EQ(p.run(1, ST_MODE_LADDER, 10.0, &mask), 1);
  // SNRs 49 down to 46 on the first frequency at both epochs: level 0 (current >= 45, datum
  // >= 42) already holds at least ten satellites.
  EXPECT_EQ(mask, 0x0002);
  // Every observation of a system with others got a reference of its own system.
  for (int i = 0; i < p.cur.n; ++i) EXPECT_GE(p.g.e.ref.item[i].idx, 0);
}

// The ladder levels of a phase pair against the rule written level by level, for every pair of
// SNR bytes: level k (bit 0x0002 << k, k = 0..8) when the current SNR is at least 45 - 2k and
// the datum's at least 42 - 2k.
TEST(RunMiscCondition, LadderLevelsOfEveryPairOfSnrs) {
  for (int c = 0; c < 256; ++c) {
    for (int d = 0; d < 256; ++d) {
      uint16_t want = 0;
      for (int k = 0; k < 9; ++k)
        if (c >= 45 - 2 * k && d >= 42 - 2 * k) want |= static_cast<uint16_t>(0x0002 << k);
      ASSERT_EQ(orbilink::rover::ladder_marks(static_cast<uint8_t>(c), static_cast<uint8_t>(d)), want)
          << "current " << c << ", datum " << d;
    }
  }
  // A few by hand: 45/42 reach every level, 44/42 from level 1, 29/26 only the last.
  EXPECT_EQ(orbilink::rover::ladder_marks(45, 42), 0x03FE);
  EXPECT_EQ(orbilink::rover::ladder_marks(44, 42), 0x03FC);
  EXPECT_EQ(orbilink::rover::ladder_marks(29, 26), 0x0200);
  EXPECT_EQ(orbilink::rover::ladder_marks(28, 60), 0x0000);
  EXPECT_EQ(orbilink::rover::ladder_marks(60, 25), 0x0000);
}

TEST(FormeqCmn, ContinuityLimitAndSnrWeight) {
  // With dt = 1 s the limit is 15: continuity counts of 100 take the SNR angle when it lies above
  // the mean elevation; below the limit the smaller of the two is taken.
  Pairs p;
  uint16_t mask = 0;
  ASSERT_EQ(p.run(1, ST_MODE_LADDER, 10.0, &mask), 1);
  diff_opt opt{};
  get_diff_opt(1, 0, &opt, nullptr);
  eqcmn &set = p.g.e.eq;
  reset_eqcmn(&set, 3);
  ASSERT_EQ(formeq_cmn(&opt, nullptr, &p.g.ssats, &p.cur, p.azel, &p.g.datum, &p.g.e.ref, 1, &set, mask, 2, 0, 0, 1,
                       nullptr),
            1);
  const eqcmn_info &q = set.info[0];
  const double el = (q.el + q.elref) / 2.0, a = (q.snr + q.snrref) / 2.0 * M_PI / 180.0;
  const int sys = satsys(q.sat, nullptr);
  EXPECT_NEAR(set.w[0], formp_ele_sqr_cmn(sys, el > a ? el : a), 1e-6);  // elevations kept as floats
  for (int i = 0; i < p.g.ssats.n; ++i)
    for (int f = 0; f < 5; ++f) p.g.ssats.ssat[i].lock_rov[f] = 14;  // below 15
  reset_eqcmn(&set, 3);
  formeq_cmn(&opt, nullptr, &p.g.ssats, &p.cur, p.azel, &p.g.datum, &p.g.e.ref, 1, &set, mask, 2, 0, 0, 1, nullptr);
  EXPECT_NEAR(set.w[0], formp_ele_sqr_cmn(sys, el < a ? el : a), 1e-6);
  // The same epoch twice forms nothing.
  reset_eqcmn(&set, 3);
  EXPECT_EQ(formeq_cmn(&opt, nullptr, &p.g.ssats, &p.cur, p.azel, &p.cur, &p.g.e.ref, 1, &set, mask, 2, 0, 0, 1,
                       nullptr),
            0);
}

TEST(GetnvSt, CountsValidPhasesOrPseudoranges) {
  obsd o[2];
  for (obsd &x : o) {
    nvxlib_init_obsd(&x);
    for (int f = 0; f < NVX_OBS_NBAND; ++f) x.bandidx[f] = -1;
  }
  o[0].bandidx[0] = 0;
  o[0].L[0] = 1e7;
  o[0].P[0] = 2e7;
  o[1].bandidx[0] = 0;
  o[1].bandidx[1] = 1;
  o[1].P[0] = 2e7;
  o[1].P[1] = 2e7;
  EXPECT_EQ(getnv_st(o, 2, 1), 1);
  EXPECT_EQ(getnv_st(o, 2, 0), 3);
}

// A result whose single-point position lies d metres east of the datum's propagated position.
struct Pull {
  OnePseuResult r{};
  StSim d{};
  Pull(double east) {
    InitOnePseuResult(&r, 4);
    InitStSim(&d, 4);
    const double p0[3] = {4000000.0, 500000.0, 4900000.0};
    memcpy(d.basepos, p0, sizeof p0);
    d.adj.dx[0] = 0.3;
    d.adj.stat = 1;
    double pos[3], enu[3] = {east, 0, 0}, off[3];
    const double prop[3] = {p0[0] + 0.3, p0[1], p0[2]};
    ecef2pos(prop, pos);
    enu2ecef(pos, enu, off);
    for (int a = 0; a < 3; ++a) r.sol.posvel[a] = prop[a] + off[a];
    r.sol.prev_stat = 5;
    r.sol.stat = 5;
  }
  ~Pull() {
    EndStSim(&d);
    EndOnePseuResult(&r);
  }
  double moved(const double *from) const { return dist3(from, r.sol.posvel); }
};

TEST(AdjustSPP, PullTowardThePropagatedPosition) {
  struct Case {
    double d, moved;
    int ret;
  } cases[] = {{4.0, 0.95 * 4.0, 1}, {10.0, 5.0, 1}, {29.9, 5.0, 1}, {30.5, 0.0, 0}, {1e-4, 0.95e-4, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.d);
    Pull p(c.d);
    double from[3];
    memcpy(from, p.r.sol.posvel, sizeof from);
    EXPECT_EQ(AdjustSPP(&p.r, &p.d, nullptr), c.ret);
    EXPECT_NEAR(p.moved(from), c.moved, 1e-6);
    if (c.ret) {
      EXPECT_EQ(dist3(p.r.sol.prev_rr, p.r.sol.posvel), 0.0);  // saved as the single-point solution
      EXPECT_EQ(p.r.sol.prev_stat, 5);
    }
  }
}

TEST(AdjustSPP, FreshInsPositionWeighsByItsDistance) {
  // w = ((e - 2) / 28)^3 for e within 2..30 m: 16 m gives 0.125; 1 m gives 0; 40 m gives 1.
  const struct {
    double e, w;
  } cases[] = {{16.0, 0.125}, {1.0, 0.0}, {40.0, 1.0}, {30.0, 1.0}};
  for (const auto &c : cases) {
    Pull p(0.0);
    p.d.adj.stat = 0;  // the datum does not pull
    nvxlib_ekf_state ekf{};
    ekf.valid = 1;
    ekf.time.time = 1000;
    ekf.prev_time.time = 1000;
    double pos[3], enu[3] = {0, c.e, 0}, off[3];
    ecef2pos(p.r.sol.posvel, pos);
    enu2ecef(pos, enu, off);
    for (int a = 0; a < 3; ++a) ekf.aid_pos[a] = p.r.sol.posvel[a] + off[a];
    double from[3];
    memcpy(from, p.r.sol.posvel, sizeof from);
    EXPECT_EQ(AdjustSPP(&p.r, &p.d, &ekf), 0);
    EXPECT_NEAR(p.moved(from), c.w * c.e, 1e-6) << c.e;
    // An INS state 1 s old no longer pulls.
    Pull q(0.0);
    q.d.adj.stat = 0;
    ekf.time.time = 1001;
    memcpy(from, q.r.sol.posvel, sizeof from);
    AdjustSPP(&q.r, &q.d, &ekf);
    EXPECT_EQ(q.moved(from), 0.0);
  }
}

TEST(StEpdiffCsdFixCoor, ReplacesTheDatumAndVotesAtFixedCoordinates) {
  Rig g;
  Sim sim;  // a static receiver at a known position: the base case
  sim.epoch(0.0, g.r, &g.ssats, true);
  // The receiver's observations as base observations at the known position.
  auto as_base = [&](double t) {
    sim.epoch(t, g.r, &g.ssats, true);
    for (int i = 0; i < g.r.nrov; ++i) g.r.obs[i].rcv = 2;
    g.r.nbase = g.r.nrov;
    g.r.nrov = 0;
    sim.track.at(t, g.r.sol.refpos);
  };
  as_base(0.0);
  EXPECT_EQ(StEpdiff_csd_fixCoor(&g.ssats, &g.r, &g.datum, nullptr, &g.opt, 2), 1);
  EXPECT_EQ(g.datum.n, g.r.nbase);
  sim.slip_sat = {g.r.obs[g.r.nbase - 1].sat};
  sim.slip_cycles = -5.0;
  sim.slip_time = 0.5;
  as_base(1.0);
  EXPECT_EQ(StEpdiff_csd_fixCoor(&g.ssats, &g.r, &g.datum, nullptr, &g.opt, 2), 1);
  for (int i = 0; i < g.ssats.n; ++i) {
    const ssat &s = g.ssats.ssat[i];
    EXPECT_EQ(s.slip_base[0], s.sat == sim.slip_sat[0] ? 1 : 0) << static_cast<int>(s.sat);
    EXPECT_EQ(s.slip_rov[0], 0);
  }
  EXPECT_NEAR(timediff(g.datum.obs[0].time, timeadd(tdf_synth::sky().t0, 1.0)), 0.0, 1e-9);
  // No base observation: refused, the datum kept.
  g.r.nbase = 0;
  EXPECT_EQ(StEpdiff_csd_fixCoor(&g.ssats, &g.r, &g.datum, nullptr, &g.opt, 2), 0);
}

// The pairing made once for several pair selections: for every current observation the first
// datum observation of its satellite and its system, as the plain search gives them.
TEST(StPairing, GivesTheFirstDatumObservationAndTheSystemOfEachSatellite) {
  struct Case {
    const char *name;
    std::vector<int> cur, datum;
  };
  const Case cases[] = {
      {"same satellites, same order", {1, 5, 9, 40, 70}, {1, 5, 9, 40, 70}},
      {"reversed order", {1, 5, 9, 40, 70}, {70, 40, 9, 5, 1}},
      {"some missing from the datum", {3, 8, 12, 45, 90}, {8, 90}},
      {"a satellite twice in the datum", {7, 11, 60}, {11, 7, 11, 60, 7}},
      {"empty datum", {2, 4, 6}, {}},
      {"whole range", {1, 32, 33, 100, 150, 200, 255}, {255, 200, 150, 100, 33, 32, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<obsd> co(c.cur.size()), dobs(c.datum.size() + 1);
    for (size_t i = 0; i < c.cur.size(); ++i) co[i].sat = static_cast<uint8_t>(c.cur[i]);
    for (size_t j = 0; j < c.datum.size(); ++j) dobs[j].sat = static_cast<uint8_t>(c.datum[j]);
    StSim cur{}, dat{};
    cur.obs = co.data();
    cur.n = static_cast<int>(co.size());
    dat.obs = dobs.data();
    dat.n = static_cast<int>(c.datum.size());
    orbilink::rover::StPairing p;
    orbilink::rover::pair_records(cur, dat, p);
    for (size_t i = 0; i < c.cur.size(); ++i) {
      int first = -1;
      for (size_t j = 0; j < c.datum.size() && first < 0; ++j)
        if (c.datum[j] == c.cur[i]) first = static_cast<int>(j);
      EXPECT_EQ(p.dj[i], first) << "observation " << i;
      EXPECT_EQ(p.sys[i], satsys(c.cur[i], nullptr)) << "observation " << i;
    }
  }
}

// The pair selection and the equation forming on a pairing made before give what they give
// making it themselves.
TEST(StPairing, SelectionAndRowsOnAPairingAreThoseWithoutOne) {
  for (uint8_t phase : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(phase ? "phase" : "code");
    const uint16_t mode = phase ? ST_MODE_LADDER : ST_MODE_CODE;
    Pairs a, b;
    orbilink::rover::StPairing p;
    orbilink::rover::pair_records(b.cur, b.g.datum, p);
    uint16_t ma = 0, mb = 0;
    const int ra = a.run(phase, mode, 10.0, &ma);
    const int rb = orbilink::rover::run_misc_condition(&b.cur, &b.g.datum, nullptr, b.azel, &b.g.ssats, &b.g.e.ref,
                                                       phase, mode, 10.0 * M_PI / 180.0, &mb, &p);
    ASSERT_EQ(ra, rb);
    ASSERT_EQ(ma, mb);
    EXPECT_EQ(memcmp(a.cur.pmark, b.cur.pmark, 5 * sizeof(uint16_t) * a.cur.n), 0);
    for (int i = 0; i < a.cur.n; ++i) EXPECT_EQ(a.g.e.ref.item[i].idx, b.g.e.ref.item[i].idx) << i;
    diff_opt opt{};
    get_diff_opt(phase, 0, &opt, nullptr);
    eqcmn &sa = a.g.e.eq, &sb = b.g.e.eq;
    reset_eqcmn(&sa, 3);
    reset_eqcmn(&sb, 3);
    const double x[3] = {0.3, -0.2, 0.1};
    const int fa = formeq_cmn(&opt, nullptr, &a.g.ssats, &a.cur, a.azel, &a.g.datum, &a.g.e.ref, phase, &sa, ma, 0,
                              1, 1, 0, x);
    const int fb = orbilink::rover::form_eq_cmn(&opt, nullptr, &b.g.ssats, &b.cur, b.azel, &b.g.datum, &b.g.e.ref,
                                                phase, &sb, mb, 0, 1, 1, 0, x, &p);
    ASSERT_EQ(fa, fb);
    ASSERT_EQ(sa.n, sb.n);
    ASSERT_GT(sa.n, 3);
    EXPECT_EQ(memcmp(sa.A, sb.A, 3 * sizeof(double) * sa.n), 0);
    EXPECT_EQ(memcmp(sa.y, sb.y, sizeof(double) * sa.n), 0);
    EXPECT_EQ(memcmp(sa.w, sb.w, sizeof(double) * sa.n), 0);
    EXPECT_EQ(memcmp(sa.info, sb.info, sizeof(eqcmn_info) * sa.n), 0);
  }
}

// The geometry of an epoch's record: satellites, ranges, modelled ranges, lines of sight, angles.
struct Geometry {
  std::vector<int> sat;
  std::vector<double> dist, ddist, e, azel;
  bool operator==(const Geometry &o) const {
    const auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
      return a.size() == b.size() && memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
    };
    return sat == o.sat && same(dist, o.dist) && same(ddist, o.ddist) && same(e, o.e) && same(azel, o.azel);
  }
};
Geometry record_geometry(Rig &g, const orbilink::spp::SightTerms *sight) {
  StSim st{};
  InitStSim(&st, 71);
  double azel[2 * 71] = {0};
  orbilink::rover::form_stsim(&g.r, &st, azel, 1, sight);
  Geometry out;
  for (int i = 0; i < st.n; ++i) {
    out.sat.push_back(st.obs[i].sat);
    out.dist.push_back(st.dist[i]);
    out.ddist.push_back(st.ddist[i]);
    for (int a = 0; a < 3; ++a) out.e.push_back(st.e[3 * i + a]);
    for (int a = 0; a < 2; ++a) out.azel.push_back(azel[2 * i + a]);
  }
  EndStSim(&st);
  return out;
}

TEST(RoverRecord, GeometryFromTheScreensTermsIsTheFreshGeometry) {
  Rig g;
  Sim sim;
  g.take_datum(sim, 0.0);
  sim.epoch(1.0, g.r, &g.ssats);
  const double *rr = g.r.sol.prev_rr;  // the record's position
  const Geometry fresh = record_geometry(g, nullptr);
  ASSERT_GE(fresh.sat.size(), 8u);
  orbilink::spp::RangeEstimates keep;
  EXPECT_EQ(keep.sight_terms(), nullptr);
  double frac = 0;
  orbilink::spp::screen_by_estimates(g.r.obs, g.r.nrov, g.r.rs, g.r.dts, nullptr, rr, 10.0, nullptr, &frac, &keep);
  ASSERT_NE(keep.sight_terms(), nullptr);
  ASSERT_EQ(keep.sight_terms()->n, static_cast<int>(fresh.sat.size()));
  EXPECT_TRUE(record_geometry(g, keep.sight_terms()) == fresh);

  // Terms whose values are off, to see where they are taken: only at the record's position (bit
  // for bit), while valid, and per satellite at its own position (bit for bit).
  orbilink::spp::SightTerms off = *keep.sight_terms();
  for (int k = 0; k < off.n; ++k) {
    off.entry[k].r += 1.0;
    off.entry[k].e[0] += 1e-3;
    off.entry[k].azel[1] += 0.01;
  }
  off.pos[2] += 100.0;
  const int moved_sat = 3;  // the entry whose satellite position is off in one case
  const struct {
    const char *what;
    void (*change)(orbilink::spp::SightTerms &);
    bool position;   // the terms stand for the record's position
    bool moved_sat;  // the terms of entry moved_sat stand
  } cases[] = {
      {"the same position and satellites", [](orbilink::spp::SightTerms &) {}, true, true},
      {"x one bit off", [](orbilink::spp::SightTerms &t) { t.rr[0] = nextafter(t.rr[0], 0.0); }, false, false},
      {"z 1 mm off", [](orbilink::spp::SightTerms &t) { t.rr[2] += 1e-3; }, false, false},
      {"not valid", [](orbilink::spp::SightTerms &t) { t.valid = false; }, false, false},
      {"one satellite one bit off in z",
       [](orbilink::spp::SightTerms &t) { t.entry[moved_sat].rs[2] = nextafter(t.entry[moved_sat].rs[2], 0.0); },
       true, false},
      {"one satellite 1 m off in x", [](orbilink::spp::SightTerms &t) { t.entry[moved_sat].rs[0] += 1.0; }, true,
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    orbilink::spp::SightTerms t = off;
    c.change(t);
    const Geometry got = record_geometry(g, &t);
    ASSERT_EQ(got.sat, fresh.sat);
    for (size_t i = 0; i < got.sat.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "satellite " << got.sat[i]);
      int k = 0;  // the terms are in system order, the record in observation order
      while (k < off.n && off.entry[k].sat != got.sat[i]) ++k;
      ASSERT_LT(k, off.n);
      const orbilink::spp::SightTerms::Entry &te = off.entry[k];
      const bool taken = c.position && (k != moved_sat || c.moved_sat);
      const double want_r = taken ? te.r : fresh.dist[i];
      const double want_el = taken ? te.azel[1] : fresh.azel[2 * i + 1];
      const double want_e0 = taken ? te.e[0] : fresh.e[3 * i];
      EXPECT_EQ(memcmp(&got.dist[i], &want_r, sizeof want_r), 0);
      EXPECT_EQ(memcmp(&got.azel[2 * i + 1], &want_el, sizeof want_el), 0);
      EXPECT_EQ(memcmp(&got.e[3 * i], &want_e0, sizeof want_e0), 0);
      // The modelled range takes the height of the terms' geodetic position only with them.
      EXPECT_EQ(got.ddist[i] == fresh.ddist[i], !c.position) << got.ddist[i] - fresh.ddist[i];
    }
  }
}

}  // namespace
