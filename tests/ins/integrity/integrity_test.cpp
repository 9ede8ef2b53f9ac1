// The integrity monitor: protection levels against hand computations from known covariances
// and the normal quantiles, the output-source choice, the combination with the INS/GNSS
// discrepancy and the integrated solution.
#include "ins/integrity/integrity.h"

#include <gtest/gtest.h>
#include <math.h>

#include "../ins_fixture.h"
#include "../ins_sim.h"
#include "estimation/ekf/ekf.h"
#include "ins/filter/inskf.h"

namespace {

using ins_sim::M3;
using ins_sim::V3;

constexpr double kM[6] = {3, 4, 5, 6, 7, 10};

// Two-sided normal quantile: z with erfc(z / sqrt 2) = p, by bisection.
double two_sided_quantile(double p) {
  double lo = 0.0, hi = 10.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (erfc(mid / sqrt(2.0)) > p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

struct Monitor {
  integrity_monitor *im = nvxlib_get_im_ifx()->create();
  ~Monitor() { nvxlib_get_im_ifx()->release(im); }
};

ins_sim::Motion still(double yaw) {
  ins_sim::Motion m;
  m.yaw0 = yaw;
  m.roll0 = 0.02;
  m.pitch0 = -0.03;
  return m;
}

// A filter started from the truth of m at time 0, with the ECEF standard deviations of the
// velocity and position states set to sv and sp (no correlations).
struct Started {
  ins_fix::Filter F{ins_fix::internal_cfg()};
  Started(const ins_sim::Motion &m, const V3 &sv, const V3 &sp) {
    const insalign_result a = ins_fix::truth_result(m, 0.0);
    nvxlib_inskf_init(F.kf, &a);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        ins_ekf_setP(F.kf->ekf, 3 + a, 3 + b, a == b ? sv[a] * sv[a] : 0.0);
        ins_ekf_setP(F.kf->ekf, 6 + a, 6 + b, a == b ? sp[a] * sp[a] : 0.0);
      }
  }
};

navsol gnss_at(const V3 &r, double t, int stat, double sp, double sv) {
  navsol s{};
  s.time = timeadd(ins_sim::epoch0(), t);
  s.valid = 1;
  s.stat = stat;
  for (int k = 0; k < 3; ++k) {
    s.pos[k] = r[k];
    s.std_pos[k] = sp;
    s.std_vel[k] = sv;
  }
  return s;
}

// Address of a value that lives until the end of the full expression.
template <class T>
const T *ptr(const T &v) { return &v; }

// r moved by (north, east, down) metres.
V3 moved(const V3 &r, double n, double e, double d) {
  const V3 g = ins_sim::ecef2geo(r);
  const V3 x = ins_sim::mulv(ins_sim::cne(g[0], g[1]), V3{n, e, d});
  return {r[0] + x[0], r[1] + x[1], r[2] + x[2]};
}

TEST(IntegrityLevels, GnssLevelsUseTheNormalQuantiles) {
  Monitor M;
  const ins_sim::Truth tr = ins_sim::truth(still(0.0), 0.0);
  // An isotropic ECEF deviation is the same in north-east-down.
  const double s = 0.04, sv = 0.02;
  ASSERT_EQ(nvxlib_get_im_ifx()->gnss_pl(M.im, ptr(gnss_at(tr.r, 0.0, 4, s, sv))), 0);
  const double p[6] = {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
  for (int l = 0; l < 6; ++l) {
    const im_pl_level &v = M.im->work->gnss_pl.lv[l];
    const double K = two_sided_quantile(p[l]);
    EXPECT_NEAR(v.pos[0] / (0.5 * kM[l] * sqrt(2.0) * s), K, 1e-3) << "level " << l + 1;
    EXPECT_NEAR(v.pos[2] / (kM[l] * s), K, 1e-3);
    EXPECT_NEAR(v.vel[2] / (kM[l] * sv), K, 1e-3);
    EXPECT_DOUBLE_EQ(v.pos[1], v.pos[0]);
    EXPECT_NEAR(v.hpos, sqrt(2.0) * v.pos[0], 1e-15);
  }
}

TEST(IntegrityLevels, InsLevelsAreTheFilterDeviationsInVehicleAxes) {
  const ins_sim::Motion m = still(0.6);
  const V3 sv = {0.03, 0.05, 0.07}, sp = {0.3, 0.5, 0.7};
  Started S(m, sv, sp);
  Monitor M;
  ASSERT_EQ(nvxlib_im_ins_pl_func(M.im, S.F.kf), 0);
  // C_e^v = C_e^b for zero installation angles; each level is m sqrt(sum_j C_ij^2 s_j^2).
  const M3 Ceb = ins_sim::transpose(ins_sim::truth(m, 0.0).C);
  for (int l = 0; l < 6; ++l) {
    const im_pl_level &v = M.im->work->ins_pl.lv[l];
    double ev[3], ep[3];
    for (int i = 0; i < 3; ++i) {
      double qv = 0, qp = 0;
      for (int j = 0; j < 3; ++j) {
        qv += Ceb[i + 3 * j] * Ceb[i + 3 * j] * sv[j] * sv[j];
        qp += Ceb[i + 3 * j] * Ceb[i + 3 * j] * sp[j] * sp[j];
      }
      ev[i] = kM[l] * sqrt(qv);
      ep[i] = kM[l] * sqrt(qp);
      EXPECT_NEAR(v.vel[i], ev[i], 1e-9);
      EXPECT_NEAR(v.pos[i], ep[i], 1e-9);
    }
    EXPECT_NEAR(v.hpos, hypot(ep[0], ep[1]), 1e-9);
    EXPECT_NEAR(v.hvel, hypot(ev[0], ev[1]), 1e-9);
  }
}

// One assembly: INS at time 0 (position of the started filter), optional odometer sample at
// the same time, GNSS solution at the given offset from the INS antenna.
struct Case {
  const char *name;
  bool odometer;
  int stat;
  double dn, de, dd;
  int mode;
};

TEST(IntegrityAssembly, ModeAndCombinedLevelsByOdometerStatusAndDistance) {
  const ins_sim::Motion m = still(0.3);
  const V3 sv = {0.02, 0.03, 0.04}, sp = {0.05, 0.08, 0.12};
  for (const Case &c : {Case{"no odometer", false, 4, 0.5, 0, 0, 3}, Case{"fixed 0.5 m away", true, 4, 0.5, 0, 0, 2},
                        Case{"fixed 0.1 m away", true, 4, 0.06, 0.08, 0, 2}, Case{"float 0.1 m away", true, 5, 0.06, 0.08, 0, 1},
                        Case{"fixed 0.3 m below", true, 4, 0, 0, 0.3, 2}, Case{"float 2 m away, first output", true, 5, 2, 0, 0, 1}}) {
    SCOPED_TRACE(c.name);
    Started S(m, sv, sp);
    Monitor M;
    ASSERT_EQ(nvxlib_im_ins_pl_func(M.im, S.F.kf), 0);
    const V3 r = {S.F.kf->mech->ant_pos[0], S.F.kf->mech->ant_pos[1], S.F.kf->mech->ant_pos[2]};
    const V3 g = moved(r, c.dn, c.de, c.dd);
    ASSERT_EQ(nvxlib_get_im_ifx()->gnss_pl(M.im, ptr(gnss_at(g, 0.0, c.stat, 0.03, 0.01))), 0);
    if (c.odometer) {
      ins_odod o{};
      o.time = ins_sim::epoch0();
      o.valid = 1;
      o.speed = 0.0;
      ASSERT_EQ(nvxlib_im_add_odod_func(M.im, &o), 0);
    }
    ASSERT_EQ(nvxlib_im_assemble_result_func(M.im), 0);
    ASSERT_EQ(nvxlib_im_get_integsol_func(M.im), 0);
    im_integsol o;
    ASSERT_EQ(nvxlib_get_im_ifx()->output_integsol(M.im, &o), 0);
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.gnss_stat, c.stat);
    const double disc = c.mode == 3 ? 0.0 : fmax(hypot(c.dn, c.de), fabs(c.dd));
    const V3 &want_pos = c.mode == 2 ? g : r;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(o.pos[k], want_pos[k], 1e-6);
    for (int l = 0; l < 6; ++l) {
      const im_pl_level &a = M.im->work->ins_pl.lv[l], &b = M.im->work->gnss_pl.lv[l];
      double cp[3], cv[3];
      for (int k = 0; k < 3; ++k) {
        cp[k] = (c.mode == 3 ? a.pos[k] : fmax(a.pos[k], b.pos[k])) + disc;
        cv[k] = (c.mode == 3 ? a.vel[k] : fmax(a.vel[k], b.vel[k])) + disc;
        EXPECT_NEAR(o.ppl[6 * k + l], cp[k], 1e-9) << "level " << l + 1 << " axis " << k;
        EXPECT_NEAR(o.vpl[6 * k + l], cv[k], 1e-9);
      }
      EXPECT_NEAR(o.hppl[l], c.mode == 3 ? a.hpos : hypot(cp[0], cp[1]), 1e-9);
      EXPECT_NEAR(o.hvpl[l], c.mode == 3 ? a.hvel : hypot(cv[0], cv[1]), 1e-9);
      EXPECT_EQ(o.apl[l], M_PI);
    }
  }
}

TEST(IntegrityAssembly, FarFloatFollowsTheSourceThatMovedAtTheOdometerSpeed) {
  const ins_sim::Motion m = still(0.0);
  struct Row {
    double odo_speed;
    int mode;
  };
  // The INS moves 1 m east in 0.1 s (10 m/s); the float solution lands 1 m north of it
  // (14.1 m/s from the last output).
  for (const Row &row : {Row{10.0, 1}, Row{14.2, 2}}) {
    Started S(m, {0.02, 0.02, 0.02}, {0.05, 0.05, 0.05});
    Monitor M;
    insecef *e = S.F.kf->mech;
    ins_odod o{};
    o.valid = 1;
    o.time = ins_sim::epoch0();
    nvxlib_im_add_odod_func(M.im, &o);
    nvxlib_im_ins_pl_func(M.im, S.F.kf);
    const V3 r0 = {e->ant_pos[0], e->ant_pos[1], e->ant_pos[2]};
    nvxlib_get_im_ifx()->gnss_pl(M.im, ptr(gnss_at(r0, 0.0, 5, 0.03, 0.01)));
    ASSERT_EQ(nvxlib_im_assemble_result_func(M.im), 0);
    ASSERT_EQ(M.im->work->out_mode, 1);
    const V3 r1 = moved(r0, 0.0, 1.0, 0.0);
    for (int k = 0; k < 3; ++k) e->ant_pos[k] = r1[k];
    e->time = timeadd(e->time, 0.1);
    o.time = e->time;
    o.speed = row.odo_speed;
    nvxlib_im_add_odod_func(M.im, &o);
    nvxlib_im_ins_pl_func(M.im, S.F.kf);
    const V3 g = moved(r1, 1.0, 0.0, 0.0);
    nvxlib_get_im_ifx()->gnss_pl(M.im, ptr(gnss_at(g, 0.1, 5, 0.03, 0.01)));
    ASSERT_EQ(nvxlib_im_assemble_result_func(M.im), 0);
    EXPECT_EQ(M.im->work->out_mode, row.mode) << "odometer " << row.odo_speed;
    const V3 &want = row.mode == 2 ? g : r1;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(M.im->work->out_pos[k], want[k], 1e-6);
  }
}

TEST(IntegrityOutput, AttitudeLevelsTimesAndNullArguments) {
  const ins_sim::Motion m = still(0.0);
  Started S(m, {0.02, 0.02, 0.02}, {0.05, 0.05, 0.05});
  Monitor M;
  const nvxlib_im_ifx *t = nvxlib_get_im_ifx();
  im_integsol o;
  nvxlib_im_ins_pl_func(M.im, S.F.kf);
  nvxlib_im_assemble_result_func(M.im);
  nvxlib_im_get_integsol_func(M.im);
  t->output_integsol(M.im, &o);
  for (double a : o.apl) EXPECT_EQ(a, 0.0);
  int week = 0;
  EXPECT_NEAR(o.sow, time2gpst(ins_sim::epoch0(), &week), 1e-9);
  EXPECT_EQ(o.week, week);
  // Tight-coupling levels: the INS levels in the GNSS block, attitude levels pi.
  navsol s = gnss_at({0, 0, 0}, 0.0, 4, 0.03, 0.01);
  ASSERT_EQ(nvxlib_im_tc_pl_func(M.im, S.F.kf, &s), 0);
  EXPECT_EQ(memcmp(&M.im->work->gnss_pl, &M.im->work->ins_pl, sizeof(im_pl)), 0);
  EXPECT_EQ(M.im->work->gnss_stat, 4);
  nvxlib_im_get_integsol_func(M.im);
  t->output_integsol(M.im, &o);
  for (double a : o.apl) EXPECT_EQ(a, M_PI);
  // The same solution again is not newer: the status stays; 1.5 s later the solution is stale.
  s.stat = 5;
  nvxlib_im_tc_pl_func(M.im, S.F.kf, &s);
  EXPECT_EQ(M.im->work->gnss_stat, 4);
  S.F.kf->mech->time = timeadd(S.F.kf->mech->time, 1.5);
  nvxlib_im_tc_pl_func(M.im, S.F.kf, &s);
  EXPECT_EQ(M.im->work->gnss_stat, 0);
  // The fast output takes the seconds of week of the given time.
  im_integsol f;
  ASSERT_EQ(t->output_integsol_fast(M.im, timeadd(ins_sim::epoch0(), 0.37), &f), 0);
  EXPECT_NEAR(f.sow, o.sow + 0.37, 1e-9);
  EXPECT_EQ(t->output_integsol(nullptr, &o), -1);
  EXPECT_EQ(t->output_integsol(M.im, nullptr), -1);
  EXPECT_EQ(t->output_integsol_fast(M.im, f.week ? ins_sim::epoch0() : ins_sim::epoch0(), nullptr), -1);
  EXPECT_EQ(t->set_inscfg(M.im, nullptr), -10);
  EXPECT_EQ(nvxlib_im_add_odod_func(M.im, nullptr), -1);
  EXPECT_EQ(nvxlib_im_get_integsol_func(nullptr), -1);
  EXPECT_EQ(t->release(nullptr), 0);
}

}  // namespace
