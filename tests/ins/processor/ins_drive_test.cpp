// A simulated drive through the whole INS processor: 100 Hz IMU with sensor errors and
// fixed solutions from the truth (1 Hz: at 5 Hz the velocity-aided alignment's 25 pairs span
// 5 s and keep failing as static on this trajectory), the server's built-in INS configuration with NHC and ZARU on.
// The velocity-aided alignment must find the true yaw, and the solution must then follow the
// truth within the filter's own covariance.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "../../general_alloc_counter.h"
#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "estimation/ekf/ekf.h"
#include "estimation/ins/ins_matrix.h"
#include "ins/integrity/integrity.h"
#include "ins/processor/ins_processor.h"

namespace {

using ins_sim::Motion;

// Samples between GNSS solutions (1 Hz: see the note at the test).
constexpr long kGnssEvery = 100;

struct Drive {
  double yaw_err_deg = 1e9;  // at alignment
  double align_t = -1.0;
  int samples = 0, inside = 0, inside_vel = 0, inside_att = 0;
  std::vector<double> pos_err, pos_sigma;
  double max_speed_err = 0.0;
  double max_lag = 0.0;  // s, newest sample time minus mechanization time
  // With an integrity monitor: outputs compared, and per level those whose position error
  // (vehicle axes) lies within every component level and within the horizontal level.
  int im_samples = 0, im_mode3 = 0;
  int within_comp[6] = {}, within_h[6] = {};
  // At the last sample of a GNSS outage: position error and whether each ECEF axis lies
  // within 3 sigma; the predicted 3D deviation.
  double outage_err = NAN, outage_sigma = NAN;
  bool outage_in3 = false;
};

// A GNSS outage from `from` seconds after the alignment, `len` seconds long; NHC on or off.
struct Outage {
  double from = -1.0, len = 0.0;
  bool nhc = true;
};

// Sample k of the IMU into the processor, flagged for a snapshot and an export on the samples of
// a GNSS solution (every `every` samples); true on those.
bool feed_imu(nvxlib_ins_processor *p, ins_sim::Imu &imu, long k, long every) {
  ins_imud u = imu.sample(k);
  const bool gnss = k % every == 0;
  u.flags = gnss ? 3 : 0;
  const ins_imud s = ins_fix::to_sensor(u);
  EXPECT_EQ(nvxlib_ins_add_imud(p, &s), 0);
  return gnss;
}

Drive run(const Motion &m, double seconds, bool count_allocs = false, long *allocs = nullptr,
          integrity_monitor *im = nullptr, const Outage &gap = Outage()) {
  InsLogCapture log;
  Drive out;
  inscfg c = ins_fix::drive_cfg();
  c.method_nhc = gap.nhc ? 1 : 0;
  ins_fix::Processor P;
  EXPECT_EQ(nvxlib_set_inscfg(P.p, &c), 0);
  if (im) {
    EXPECT_EQ(nvxlib_get_im_ifx()->set_inscfg(im, &c), 0);
    EXPECT_EQ(nvxlib_ins_set_im(P.p, im, 0), 0);
  }
  ins_sim::Imu imu(m, 100.0, ins_fix::drive_errors(), 7);
  std::mt19937 rng(11);
  std::normal_distribution<double> n(0.0, 1.0);
  const long N = static_cast<long>(seconds * 100.0);
  GeneralAllocCounter counter({&nvxlib__allocator_ins});
  int base = 0;
  for (long k = 0; k < N; ++k) {
    const bool gnss = feed_imu(P.p, imu, k, kGnssEvery);
    const double rel = out.align_t < 0.0 ? -1.0 : k / 100.0 - out.align_t;
    const bool dark = gap.len > 0.0 && rel >= gap.from && rel < gap.from + gap.len;
    if (gnss && !dark) {
      navsol sol = ins_sim::solution(m, k / 100.0, 0.02, 0.05);
      for (int i = 0; i < 3; ++i) {
        sol.pos[i] += 0.02 * n(rng);
        sol.vel[i] += 0.05 * n(rng);
      }
      sol.ns = 25;
      EXPECT_EQ(nvxlib_ins_add_navsol(P.p, &sol), 0);
    }
    const int pr = nvxlib_ins_process(P.p, nullptr);
    if (getenv("INS_DRIVE_DEBUG") && k % 100 == 0 && k < 2000)
      printf("k %ld pr %d imu %d sol %d stat %d static %d wahba %d velaid %d\n", k, pr,
             nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_IMUD), nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_NAVSOL),
             P.p->monitor->ins_stat, P.p->ks->is_static, P.p->align->work && P.p->align->work->wahba ? P.p->align->work->wahba->started * 1000 + (int)P.p->align->work->wahba->nav->size : -1, P.p->kf->cfg->method_align_velaid);
    if (!P.p->align->aligned) continue;
    const double t = k / 100.0;
    const ins_sim::Truth tr = ins_sim::truth(m, t);
    if (out.align_t < 0.0) {
      out.align_t = t;
      const ins_sim::V3 g = ins_sim::ecef2geo(tr.r);
      const ins_sim::V3 a = ins_sim::rpy_of(ins_sim::mul(ins_sim::transpose(ins_sim::cne(g[0], g[1])), tr.C));
      double d = P.p->align->result.att[2] - a[2];
      d = atan2(sin(d), cos(d));
      out.yaw_err_deg = d * 57.29577951308232;
    }
    if (count_allocs && fabs(t - (out.align_t + 2.0)) < 1e-6) base = counter.calls();
    if (t < out.align_t + 5.0) continue;
    // The IMU position against the truth at the mechanization's own time (in tight coupling
    // each export holds the samples back until the RTK filter asks, here up to 19 samples),
    // along each ECEF axis within 3 sigma of the filter.
    const insecef *x = P.p->kf->mech;
    const ins_sim::Truth tx = ins_sim::truth(m, timediff(x->time, ins_sim::epoch0()));
    out.max_lag = std::max(out.max_lag, t - timediff(x->time, ins_sim::epoch0()));
    double se = 0.0, sv = 0.0;
    bool in3 = true;
    for (int i = 0; i < 3; ++i) {
      double var = 0.0;
      ins_ekf_getP(P.p->kf->ekf, 6 + i, 6 + i, &var);
      const double d = x->pos[i] - tx.r[i];
      se += d * d;
      sv += var;
      if (fabs(d) > 3.0 * sqrt(var)) in3 = false;
    }
    // Velocity (states 3-5) and attitude (states 0-2: C = R(phi) C_true, phi in ECEF axes).
    ins_sim::M3 C;
    for (int i = 0; i < 9; ++i) C[i] = x->cbe[i];
    const ins_sim::V3 phi = ins_sim::dcm2rv(ins_sim::mul(C, ins_sim::transpose(tx.C)));
    bool v3 = true, a3 = true;
    for (int i = 0; i < 3; ++i) {
      double vv = 0.0, va = 0.0;
      ins_ekf_getP(P.p->kf->ekf, 3 + i, 3 + i, &vv);
      ins_ekf_getP(P.p->kf->ekf, i, i, &va);
      if (fabs(x->vel[i] - tx.v[i]) > 3.0 * sqrt(vv)) v3 = false;
      if (fabs(phi[i]) > 3.0 * sqrt(va)) a3 = false;
    }
    if (dark && rel + 0.01 >= gap.from + gap.len - 1e-9) {
      out.outage_err = sqrt(se);
      out.outage_sigma = sqrt(sv);
      out.outage_in3 = in3;
    }
    out.samples++;
    out.inside += in3;
    out.inside_vel += v3;
    out.inside_att += a3;
    if (im) {
      im_integsol o;
      nvxlib_get_im_ifx()->output_integsol(im, &o);
      // The output (the INS antenna; the lever is zero in truth) against the truth at its time.
      int week = 0;
      const double to = o.sow - time2gpst(ins_sim::epoch0(), &week);
      const ins_sim::Truth ti = ins_sim::truth(m, to);
      const ins_sim::V3 de = {o.pos[0] - ti.r[0], o.pos[1] - ti.r[1], o.pos[2] - ti.r[2]};
      double cev[9];
      ins_matmul("NT", 3, 3, 3, 1.0, x->cbv, x->cbe, 0.0, cev);
      double dv[3];
      for (int i = 0; i < 3; ++i) dv[i] = cev[i] * de[0] + cev[i + 3] * de[1] + cev[i + 6] * de[2];
      out.im_samples++;
      out.im_mode3 += o.mode == 3;
      for (int l = 0; l < 6; ++l) {
        bool comp = true;
        for (int i = 0; i < 3; ++i) comp = comp && fabs(dv[i]) <= o.ppl[6 * i + l];
        out.within_comp[l] += comp;
        out.within_h[l] += hypot(dv[0], dv[1]) <= o.hppl[l];
      }
    }
    out.pos_err.push_back(sqrt(se));
    out.pos_sigma.push_back(sqrt(sv));
  }
  if (getenv("INS_DRIVE_DEBUG")) {
    int shown = 0;
    for (const auto &l : InsLogCapture::lines())
      if (shown < 40 && l.text.find("IMU") == std::string::npos) printf("%s", l.text.c_str()), ++shown;
  }
  if (allocs) *allocs = counter.calls() - base;
  return out;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * (v.size() - 1))];
}

TEST(InsDrive, VelocityAidedAlignmentThenErrorsWithinCovariance) {
  const Motion m = ins_fix::bumpy_road();
  long allocs = -1;
  const Drive d = run(m, 180.0, true, &allocs);
  const double rms = sqrt(std::inner_product(d.pos_err.begin(), d.pos_err.end(), d.pos_err.begin(), 0.0) /
                          std::max<size_t>(1, d.pos_err.size()));
  ASSERT_GT(d.align_t, 0.0);
  printf("aligned at %.2f s, yaw error %.3f deg; %d samples, %d within 3 sigma; position error RMS %.3f m, "
         "p95 %.3f m, sigma p50 %.3f m; mechanization up to %.2f s behind the newest sample; velocity %d and "
         "attitude %d within 3 sigma\n",
         d.align_t, d.yaw_err_deg, d.samples, d.inside,
         rms,
         percentile(d.pos_err, 0.95), percentile(d.pos_sigma, 0.5), d.max_lag, d.inside_vel, d.inside_att);
  EXPECT_LT(fabs(d.yaw_err_deg), 1.0);
  ASSERT_GT(d.samples, 1000);
  // Measured: every sample within 3 sigma per axis for position, velocity and attitude (goal
  // 99 %); 0.30 m position RMS (0.08 m on a flat road: the body's 0.5 m/s vertical bounce on
  // this road breaks the non-holonomic assumption, which pulls on the height between fixes).
  EXPECT_GE(d.inside, 0.99 * d.samples);
  EXPECT_GE(d.inside_vel, 0.99 * d.samples);
  EXPECT_GE(d.inside_att, 0.99 * d.samples);
  EXPECT_LT(rms, 0.39);
  EXPECT_EQ(allocs, 0);
}

// The same drive with an integrity monitor attached as a loosely coupled INS: without an odometer
// the output follows the INS alone (mode 3), and its protection levels, 3 to 10 times the
// filter's deviations, must bound the true position error as often as the filter's covariance
// is consistent (the 3-sigma share above).
TEST(InsDrive, ProtectionLevelsBoundTheTrueError) {
  const Motion m = ins_fix::bumpy_road();
  integrity_monitor *im = nvxlib_get_im_ifx()->create();
  ASSERT_NE(im, nullptr);
  long allocs = -1;
  const Drive d = run(m, 180.0, true, &allocs, im);
  nvxlib_get_im_ifx()->release(im);
  ASSERT_GT(d.im_samples, 1000);
  printf("integrity: %d outputs, %d in mode 3; share within the component / horizontal levels:", d.im_samples,
         d.im_mode3);
  for (int l = 0; l < 6; ++l)
    printf(" L%d %.3f/%.3f", l + 1, double(d.within_comp[l]) / d.im_samples, double(d.within_h[l]) / d.im_samples);
  printf("; filter 3-sigma share %.3f\n", double(d.inside) / d.samples);
  EXPECT_EQ(d.im_mode3, d.im_samples);
  // Level 1 (three deviations per component) implies about 99 % of the samples for a
  // consistent filter; measured: all of them, at every level.
  EXPECT_GE(d.within_comp[0], 0.99 * d.im_samples);
  EXPECT_GE(d.within_h[0], 0.99 * d.im_samples);
  EXPECT_EQ(d.within_comp[5], d.im_samples);
  EXPECT_EQ(allocs, 0);
}

// GNSS outages of 10 s and 30 s, a minute after the alignment: the error at their end lies within
// the filter's 3 sigma, and the vehicle constraint keeps it smaller than without it.
TEST(InsDrive, OutagesEndWithinTheirPredictedDeviation) {
  const Motion m = ins_fix::bumpy_road();
  // Measured: 0.22 m (10 s) and 0.33 m (30 s) with NHC, 0.83 m and 8.3 m without.
  struct Row {
    double len, bound;
  };
  for (const auto [len, bound] : {Row{10.0, 0.29}, Row{30.0, 0.43}}) {
    Outage with, without;
    with.from = without.from = 60.0;
    with.len = without.len = len;
    without.nhc = false;
    const Drive a = run(m, 103.0 + 60.0 + len + 5.0, false, nullptr, nullptr, with);
    const Drive b = run(m, 103.0 + 60.0 + len + 5.0, false, nullptr, nullptr, without);
    printf("outage %.0f s: error at its end %.3f m (3D sigma %.3f m) with NHC, %.3f m (sigma %.3f m) without\n", len,
           a.outage_err, a.outage_sigma, b.outage_err, b.outage_sigma);
    ASSERT_FALSE(std::isnan(a.outage_err));
    ASSERT_FALSE(std::isnan(b.outage_err));
    EXPECT_TRUE(a.outage_in3) << len;
    EXPECT_LT(a.outage_err, b.outage_err) << len;
    EXPECT_LT(a.outage_err, bound) << len;
  }
}

// A car standing still: aligned by its dual-antenna heading, then held by the zero-velocity,
// zero-rate and position-hold updates (fixed solutions keep coming at 5 Hz): its speed stays
// below 1 cm/s.
TEST(InsDrive, StandstillHoldsTheSpeedBelowOneCentimetrePerSecond) {
  InsLogCapture log;
  Motion m;
  m.yaw0 = 1.2;
  inscfg c = ins_fix::drive_cfg();
  c.method_align_2ant = 1;
  c.b_2ant_available = 1;
  ins_fix::Processor P;
  ASSERT_EQ(nvxlib_set_inscfg(P.p, &c), 0);
  ins_sim::Imu imu(m, 100.0, ins_fix::drive_errors(), 3);
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0.0, 1.0);
  double align_t = -1.0, worst = 0.0;
  int compared = 0, zvu = 0;
  for (long k = 0; k < 100 * 120; ++k) {
    const bool gnss = feed_imu(P.p, imu, k, 20);
    if (gnss) {
      navsol sol = ins_sim::solution(m, k / 100.0, 0.02, 0.05);
      for (int i = 0; i < 3; ++i) {
        sol.pos[i] += 0.02 * n(rng);
        sol.vel[i] += 0.05 * n(rng);
      }
      sol.ns = 25;
      sol.att[2] = m.yaw0 + 0.005 * n(rng);
      sol.std_att[2] = 0.005;
      ASSERT_EQ(nvxlib_ins_add_navsol(P.p, &sol), 0);
    }
    nvxlib_ins_process(P.p, nullptr);
    if (!P.p->align->aligned) continue;
    if (align_t < 0.0) align_t = k / 100.0;
    zvu += P.p->kf->update_kind == 11;
    if (k / 100.0 < align_t + 10.0) continue;
    const double *v = P.p->kf->mech->vel;
    worst = std::max(worst, sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    ++compared;
  }
  printf("standstill: aligned at %.2f s, static %d, %d samples compared, largest speed %.4f m/s\n", align_t,
         P.p->ks->is_static, compared, worst);
  ASSERT_GT(compared, 1000);
  EXPECT_GT(zvu, 0);
  EXPECT_LT(worst, 0.01);
}

// Earth-rate seeding at alignment: a noise-free IMU standing at 53.28 deg N with a known gyro
// bias, aligned by its dual-antenna heading; the seeded gyro bias is the kinematic state's mean
// rate less the Earth rate each gyro sees (C_b^e(2, i) w_ie), which leaves the injected bias.
TEST(InsDrive, EarthRateSeedingLeavesTheInjectedGyroBias) {
  for (double yaw_deg : {0.0, 90.0, -135.0}) {
    InsLogCapture log;
    Motion m;
    m.yaw0 = yaw_deg * ins_sim::kDeg;
    m.roll0 = 0.02;
    m.pitch0 = -0.01;
    inscfg c = ins_fix::drive_cfg();
    c.method_align_2ant = 1;
    c.b_2ant_available = 1;
    ins_fix::Processor P;
    ASSERT_EQ(nvxlib_set_inscfg(P.p, &c), 0);
    ins_sim::Errors e;
    e.gyro_bias = {3e-5, -2e-5, 1.5e-5};
    ins_sim::Imu imu(m, 100.0, e, 1);
    long k = 0;
    for (; k < 100 * 60 && !P.p->align->aligned; ++k) {
      const bool gnss = feed_imu(P.p, imu, k, 20);
      if (gnss) {
        navsol sol = ins_sim::solution(m, k / 100.0, 0.02, 0.05);
        sol.ns = 25;
        // The data check refuses a repeated position: 1 mm steps (the IMU stays noise-free).
        sol.pos[0] += 0.001 * (k / 20 % 2);
        sol.att[2] = m.yaw0;
        sol.std_att[2] = 0.005;
        ASSERT_EQ(nvxlib_ins_add_navsol(P.p, &sol), 0);
      }
      nvxlib_ins_process(P.p, nullptr);
    }
    ASSERT_TRUE(P.p->align->aligned) << yaw_deg;
    ASSERT_FALSE(P.p->ks->bias_update_time.time == 0 && P.p->ks->bias_update_time.sec == 0.0) << yaw_deg;
    printf("yaw %.0f deg: aligned at %.2f s, seeded gyro bias %.9f %.9f %.9f rad/s\n", yaw_deg, k / 100.0,
           P.p->kf->cfg->gyo_bias[0], P.p->kf->cfg->gyo_bias[1], P.p->kf->cfg->gyo_bias[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(P.p->kf->cfg->gyo_bias[i], e.gyro_bias[i], 1e-7) << yaw_deg << " axis " << i;
  }
}

}  // namespace

