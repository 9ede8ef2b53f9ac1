// Code-differential position from double-differenced pseudoranges: residual builder, screening
// of references and blunders, acceptance tests, propagation by the datum and the datum pull.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "base/models/coords.h"
#include "base/records/ekf_state.h"
#include "estimation/robust_lsq.h"
#include "rtk/rtd/rtd.h"
#include "tests/rtk/rtd/rtd_synth.h"

namespace {

using rtd_synth::Sat;
using rtd_synth::Scene;

// The fast state's rover datum is loaded from d for the call (none: a datum that is not valid)
// and handed back to d afterwards, so tests see what the solve remembered.
struct Solver {
  rtd_synth::FastState fast;
  sol &s = fast.s();
  int run(ddobs &dd, int propagate = 0, StSim *d = nullptr) {
    fast.datum() = d ? *d : StSim{};
    s.time = dd.time;
    const int stat = rtdpos(fast.get(), nullptr, &dd, nullptr, nullptr, propagate, 0);
    if (d) *d = fast.datum();
    return stat;
  }
};

TEST(Ddpseures, RowsWeightsBandsAndExclusion) {
  Scene sc;
  std::vector<Sat> sats = rtd_synth::ring(1, 5, 0.0);
  std::vector<Sat> gal = rtd_synth::ring(67, 3, 0.0, 30.0);
  sats.insert(sats.end(), gal.begin(), gal.end());
  sats[2].err = 2.0;  // GPS entry 2: residual -2 m against its reference
  ddobs dd;
  sc.form(sats, sc.rr, dd);
  double v[NVX_DD_MAXSAT], e[3 * NVX_DD_MAXSAT], w[NVX_DD_MAXSAT];
  int sat[NVX_DD_MAXSAT], band[NVX_DD_MAXSAT];
  ASSERT_EQ(ddpseures(&dd, nullptr, v, e, w, sat, band, nullptr, 0.0, 0), 6);
  EXPECT_EQ(sat[1], 3);
  EXPECT_NEAR(v[1], -2.0, 1e-6);
  EXPECT_NEAR(v[0], 0.0, 1e-6);
  const double el = dd.sd[1].elr;
  EXPECT_NEAR(w[0], sin(el) * sin(el), 1e-12);
  EXPECT_NEAR(w[4], sin(dd.sd[6].elr) * sin(dd.sd[6].elr) * 2.0 / 3.0, 1e-12);  // Galileo
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(e[k], dd.sd[1].e[k] - dd.sd[0].e[k]);
  // Threshold mode drops the 2 m row when no other band qualifies; exclusion drops a satellite.
  EXPECT_EQ(ddpseures(&dd, nullptr, v, nullptr, nullptr, sat, nullptr, nullptr, 1.0, 1), 5);
  uint8_t excl[NVX_MAXSAT] = {0};
  excl[67] = 1;  // satellite 68
  EXPECT_EQ(ddpseures(&dd, excl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0, 0), 5);
  // A second band stands in when the first fails the threshold.
  dd.sd[2].fslot[1] = 1;
  dd.sd[0].fslot[1] = 1;
  dd.sd[2].P[1] = dd.sd[2].P[0] - 2.0;
  dd.sd[0].P[1] = dd.sd[0].P[0];
  dd.ddflags[2] |= 0x200;
  ASSERT_EQ(ddpseures(&dd, nullptr, v, nullptr, nullptr, sat, band, nullptr, 1.0, 1), 6);
  EXPECT_EQ(band[1], 1);
  EXPECT_NEAR(v[1], 0.0, 1e-6);
}

TEST(Rtdpos, CleanSetConvergesFromASinglePointStart) {
  Scene sc;
  ddobs dd;
  const double off[3] = {4.0, -6.0, 9.0};  // a single point solution's error
  double x0[3];
  sc.offset(off, x0);
  sc.form(rtd_synth::ring(1, 12, 0.3), x0, dd);
  Solver sv;
  ASSERT_EQ(sv.run(dd), 4);
  EXPECT_LT(sc.error(sv.s.posvel), 1.0);
  EXPECT_EQ(sv.s.stat, 4);
  EXPECT_EQ(sv.s.nres, 11);
  EXPECT_EQ(sv.s.rtdstats_n, 1);
  EXPECT_NEAR(sv.s.rtdstats_mean, sv.s.rms, 1e-12);
  EXPECT_GT(sv.s.poscov[0], 0.0f);
  EXPECT_EQ(sv.s.rtdqfactor, 1.0f);
  EXPECT_EQ(timediff(sv.s.rtd_time, dd.time), 0.0);
}

TEST(Rtdpos, GrossBlundersLeaveBeforeTheSolve) {
  Scene sc;
  ddobs dd;
  std::vector<Sat> sats = rtd_synth::ring(1, 13, 0.3);
  sats[4].err = 200.0;
  sats[9].err = -200.0;
  sc.form(sats, sc.rr, dd);
  Solver sv;
  ASSERT_EQ(sv.run(dd), 4);
  EXPECT_LT(sc.error(sv.s.posvel), 1.0);
  EXPECT_EQ(sv.s.nres, 10);  // twelve residuals, ten within 30 m
}

TEST(Rtdpos, OffsetReferenceMovesToTheHighestSatelliteAndIsExcluded) {
  Scene sc;
  ddobs dd;
  std::vector<Sat> sats = rtd_synth::ring(1, 9, 2.0);
  sats[0].err = 45.0;  // every residual of the group near +45 m
  sats[0].el = 25.0;
  sc.form(sats, sc.rr, dd);
  int highest = 0;
  for (int i = 0; i < dd.n; ++i)
    if (dd.sd[i].elr > dd.sd[highest].elr) highest = i;
  Solver sv;
  ASSERT_EQ(sv.run(dd), 4);
  EXPECT_EQ(dd.refidx[0], highest);
  EXPECT_EQ(dd.refsatno[0], dd.sd[highest].sat);
  EXPECT_EQ(sv.s.nres, 7);  // the old reference is gone as well
  EXPECT_LT(sc.error(sv.s.posvel), 5.0);
}

// Position of the set's rows without one satellite, by plain iterated weighted least squares.
void solve_without(const Scene &sc, const std::vector<Sat> &sats, int sat, double *pos) {
  ddobs dd;
  sc.form(sats, sc.rr, dd);
  uint8_t excl[NVX_MAXSAT] = {0};
  excl[sat - 1] = 1;
  memcpy(pos, dd.rr, 3 * sizeof(double));
  for (int it = 0; it < 10; ++it) {
    udddist(&dd, pos, 5);
    double v[NVX_DD_MAXSAT], e[3 * NVX_DD_MAXSAT], w[NVX_DD_MAXSAT], x[3], Q[9];
    const int m = ddpseures(&dd, excl, v, e, w, nullptr, nullptr, nullptr, 0.0, 0);
    ASSERT_EQ(lsq_p_fast_spt(e, w, v, 3, m, x, Q, nullptr, nullptr, nullptr, nullptr), 0);
    for (int k = 0; k < 3; ++k) pos[k] += x[k];
  }
}

// Two rows stand out alike (|z| within a factor 1.5, the larger one's |v| not larger): the one
// on a 33 dB-Hz satellite goes instead of the one on a 45 dB-Hz satellite.
TEST(Rtdpos, WeakSignalIsExcludedAmongAlikeCandidates) {
  Scene sc;
  std::vector<Sat> sats = rtd_synth::ring(1, 16, 0.1);
  sats[1].err = 4.0;   // satellite 2, 45 dB-Hz: the largest |z|
  sats[7].err = -4.0;  // satellite 8
  double without2[3], without8[3];
  solve_without(sc, sats, 2, without2);
  solve_without(sc, sats, 8, without8);
  ASSERT_GT(rtd_synth::dist(without2, without8), 1.0);
  for (const uint8_t snr : {45, 33}) {
    sats[7].snr = snr;
    ddobs dd;
    sc.form(sats, sc.rr, dd);
    Solver sv;
    ASSERT_EQ(sv.run(dd), 4);
    EXPECT_EQ(sv.s.nres, 14);
    EXPECT_LT(rtd_synth::dist(sv.s.posvel, snr == 33 ? without8 : without2), 0.05) << int(snr);
  }
}

// Four rows leave one redundancy: a clean set passes its test, one with an 8 m blunder does not
// (taken as it is, it would be 8 m of error passed on as a code-differential position).
TEST(Rtdpos, FourRowsAreTestedToo) {
  Scene sc;
  ddobs dd;
  std::vector<Sat> sats = rtd_synth::ring(1, 5, 0.1);
  sc.form(sats, sc.rr, dd);
  Solver sv;
  EXPECT_EQ(sv.run(dd), 4);
  EXPECT_LT(sc.error(sv.s.posvel), 0.5);
  sats[3].err = 8.0;
  sc.form(sats, sc.rr, dd);
  Solver bad;
  EXPECT_EQ(bad.run(dd), 0);
  EXPECT_EQ(bad.s.stat, 0);
}

// Blunders of 4 to 12 m on seven of sixteen satellites: the solve excludes one satellite per
// converged iterate and uses up its ten iterations without acceptance; its last iterate lies
// some 5 m off and is not taken.
TEST(Rtdpos, TenIterationsWithoutAcceptanceFail) {
  Scene sc;
  ddobs dd;
  std::vector<Sat> sats = rtd_synth::ring(1, 16, 0.2);
  const double err[] = {12.0, -10.5, 9.0, -8.0, 7.0, -6.0, 4.5};
  for (int k = 0; k < 7; ++k) sats[2 + 2 * k].err = err[k];
  sc.form(sats, sc.rr, dd);
  Solver sv;
  EXPECT_EQ(sv.run(dd), 0);
  EXPECT_EQ(sv.s.stat, 0);
}

TEST(Rtdpos, RefusesSetsBeyondItsRows) {
  Scene sc;
  ddobs dd;
  sc.form(rtd_synth::ring(1, 12, 0.3), sc.rr, dd);
  dd.n = NVX_DD_MAXSAT + 1;
  Solver sv;
  EXPECT_EQ(sv.run(dd), 0);
  EXPECT_EQ(sv.s.stat, 0);
}

// Datum record that carries the last RTD position to the epoch `now`.
struct Datum {
  StSim st{};
  nvxlib_time now{};
  Datum(nvxlib_time t, double since) {
    now = t;
    st.valid = 1;
    st.nsat = 8;
    st.ptime = &now;
    st.dtm_time = timeadd(t, -since);
    st.last_rtd_time = st.dtm_time;
  }
};

TEST(Rtdpos, PropagationCarriesTheLastPositionByTheDatum) {
  Scene sc;
  ddobs dd;
  sc.form(rtd_synth::ring(1, 8, 0.3), sc.rr, dd);
  Datum d(dd.time, 0.2);
  for (int k = 0; k < 3; ++k) d.st.last_rtd_pos[k] = sc.rr[k] + k;
  d.st.dtm_dpos[0] = 0.5;
  d.st.last_rtd_rms[0] = 0.4;
  d.st.last_rtd_rms[1] = 0.6;
  d.st.dtm_rms = 0.1;
  d.st.dtm_var = 0.04;
  d.st.dtm_dq[0] = 0.01;
  d.st.dtm_dq[4] = 0.02;
  d.st.dtm_dq[8] = 0.03;
  d.st.dtm_dq[3] = 0.004;
  d.st.last_rtd_qr[0] = 1.0f;
  Solver sv;
  ASSERT_EQ(sv.run(dd, 1, &d.st), 4);
  EXPECT_NEAR(sv.s.posvel[0], sc.rr[0] + 0.5, 1e-9);
  EXPECT_NEAR(sv.s.posvel[2], sc.rr[2] + 2.0, 1e-9);
  EXPECT_NEAR(sv.s.rms, 0.5, 1e-12);
  EXPECT_NEAR(sv.s.std3d, 0.8, 1e-12);
  EXPECT_NEAR(sv.s.poscov[0], 1.01f, 1e-6);
  EXPECT_NEAR(sv.s.poscov[3], 0.004f, 1e-7);
  EXPECT_EQ(timediff(d.st.last_rtd_time, dd.time), 0.0);  // remembered for the next epoch
  // The last RTD position 0.2 s away from the datum time is not carried.
  Datum far(dd.time, 0.2);
  far.st.last_rtd_time = timeadd(far.st.dtm_time, 0.2);
  Solver s2;
  EXPECT_EQ(s2.run(dd, 1, &far.st), 0);
  EXPECT_EQ(s2.s.stat, 0);
  EXPECT_EQ(s2.s.posvel[0], 0.0);
}

TEST(Rtdpos, FailedSolveFallsBackToPropagation) {
  Scene sc;
  ddobs dd;
  sc.form(rtd_synth::ring(1, 3, 0.3), sc.rr, dd);  // too few entries
  Datum d(dd.time, 0.2);
  for (int k = 0; k < 3; ++k) d.st.last_rtd_pos[k] = sc.rr[k];
  Solver sv;
  EXPECT_EQ(sv.run(dd, 0, &d.st), 4);
  EXPECT_NEAR(sc.error(sv.s.posvel), 0.0, 1e-9);
}

// AdjustRTD with the propagated position p, the fresh position p + (o, 0, 0) and the datum
// chain p + (o, f, 0); t seconds since the last RTD solution.
struct Pull {
  sol s{};
  Datum d;
  double p[3] = {-3961953.0, 3381199.0, 3668915.0};
  Pull(double o, double f, double t) : d(nvxlib_time{1700000000, 0.0}, t) {
    s.time = d.now;
    s.stat = 4;
    for (int k = 0; k < 3; ++k) d.st.last_rtd_pos[k] = p[k];
    s.posvel[0] = p[0] + o;
    s.posvel[1] = p[1];
    s.posvel[2] = p[2];
    d.st.dtm_pos[0] = p[0] + o;
    d.st.dtm_pos[1] = p[1] + f;
    d.st.dtm_pos[2] = p[2];
  }
};

TEST(AdjustRtd, PullTowardThePropagatedPosition) {
  struct Case {
    double o, f, t, u;  // expected fraction of the way to p
    int ran;
  };
  const Case cases[] = {
      {10.0, 2.0, 0.2, 0.95, 1},             // r = 25/10/2 = 1.25 -> 0.95
      {10.0, 2.0, 1.0, 1.25 * 0.25, 1},      // (0.5/1)^2
      {10.0, 5.0, 0.2, 0.95, 1},             // r = 2.5
      {25.0, 3.0, 0.2, 0.95, 1},             // r = 25/25 = 1 -> 0.95
      {40.0, 20.0, 0.2, 0.0, 0},             // too far from both
      {2.0, 0.5, 0.2, 0.95, 1},              // small offsets: r = 1
  };
  for (const Case &c : cases) {
    Pull pl(c.o, c.f, c.t);
    const double before = pl.s.posvel[0];
    EXPECT_EQ(AdjustRTD(&pl.s, &pl.d.st, nullptr), c.ran) << c.o << " " << c.f;
    EXPECT_NEAR(pl.s.posvel[0], before + c.u * (pl.p[0] - before), 1e-6) << c.o << " " << c.f << " " << c.t;
  }
}

TEST(AdjustRtd, InsPullByDistance) {
  nvxlib_ekf_state *ekf = nvxlib_ekf_state_create(3, 3);
  ASSERT_NE(ekf, nullptr);
  ekf->valid = 1;
  ekf->time = nvxlib_time{1700000000, 0.5};
  ekf->prev_time = nvxlib_time{1700000000, 0.0};
  struct Case {
    double d, w;
  };
  const Case cases[] = {{1.5, 0.0}, {9.0, 0.25}, {16.0, 1.0}, {30.0, 1.0}};
  for (const Case &c : cases) {
    sol s{};
    s.stat = 5;  // no datum pull
    s.posvel[0] = 6378137.0;
    for (int k = 0; k < 3; ++k) ekf->aid_pos[k] = s.posvel[k];
    ekf->aid_pos[1] += c.d;
    EXPECT_EQ(AdjustRTD(&s, nullptr, ekf), 0);
    EXPECT_NEAR(s.posvel[1], c.w * c.d, 1e-9) << c.d;
  }
  // A state older than 1 s does not pull.
  ekf->prev_time.time -= 2;
  sol s{};
  ekf->aid_pos[1] = 9.0;
  ekf->aid_pos[0] = 0.0;
  EXPECT_EQ(AdjustRTD(&s, nullptr, ekf), 0);
  EXPECT_EQ(s.posvel[1], 0.0);
  nvxlib_ekf_state_release(ekf);
}

}  // namespace
