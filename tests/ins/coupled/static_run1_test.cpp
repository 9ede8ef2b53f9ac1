// The coupled road, as a host drives it: the RTK controller on a real static capture (M8P run 1,
// GPS, read in place and skipped when absent; the truth is the mean of the receiver's own fixed
// solutions) and the INS processor on simulated 100 Hz samples of a platform standing at that
// truth. Per rover epoch the host
//   1. hands the INS every sample up to the epoch (the epoch's own sample flagged for a snapshot
//      and an export) and runs it;
//   2. gives the controller the INS state exported at the epoch (input_ekfstate), then runs the
//      controller's epoch (addobs_rov, start, spprtd, fast, the filters);
//   3. hands the controller's navigation solution to the INS (getnavsol, add_navsol), runs it,
//      and reads the INS solution (get_inssol).
// A static platform has no track to align by: the host adds a second antenna's heading to each
// solution (the platform's yaw, 0.2 deg noise, stated 0.3 deg), from which the INS aligns and
// which keeps its heading observed. Its exported state reaches the float filters with its displacement and flags, the fused
// solution follows the truth while the controller is fixed, and a 30 s rover outage is bridged.
//
// Sensor model: the MEMS unit of coupled_road::mems(). Attitude: roll 1.5 deg,
// pitch -2 deg, yaw 40 deg.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <random>
#include <vector>

#include "control/processors/processors.h"
#include "control/rtktc/rtktc_replay.h"
#include "ins/coupled/coupled_road.h"
#include "ins/ins_log_capture.h"
#include "ins/ins_processor_fixture.h"
#include "ins/processor/ins_processor.h"
#include "rtk/rtd/rtd.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;

constexpr double kDeg = ins_sim::kDeg;

using coupled_road::horizontal;
using coupled_road::max_of;
using coupled_road::mems;
using coupled_road::p95;

struct Coupled {
  int aligned_at = -1;             // epoch index of the alignment
  int states_in = 0;               // INS states handed to the controller
  int with_flags = 0;              // of those, with the RTD and prior flags
  double max_disp = 0.0;           // largest displacement carried (m), a static platform: small
  int disp_changes = 0;            // states whose displacement differs from the previous one's
  double first_sol = NAN, first_fix = NAN;  // s from the first epoch
  int fused = 0;                   // epochs whose state filter 0's prior took (its second position)
  int rtd_updates = 0;             // epochs whose INS state let the code update change filter 0
  std::vector<double> h_fixed;     // INS solution H error at fixed epochs, a minute after the first
  std::vector<double> h_ins_fix;   // and its H distance from the controller's fixed solution
  std::vector<double> h_gnss;      // the controller's fixed solutions' H error from 150 s on
  double drift[4] = {NAN, NAN, NAN, NAN};  // INS H error 0, 10, 20, 30 s into the outage
  double back_fix = NAN;           // s from the data's return to the next fixed epoch
  int fixed = 0, epochs = 0;
};

Coupled run(const real_pairs::Run &data, double outage_from, bool coupled) {
  InsLogCapture log;
  rtktc_replay::Options o;
  rtktc_replay::Run rtk(data.eph, data.base, o);
  const nvxlib_rtktc_ifx *rifx = nvxlib_get_rtktc_ifx();
  const nvxlib_ins_ifx *iifx = nvxlib_get_ins_ifx();
  void *ins = iifx->create();
  inscfg c = ins_fix::drive_cfg();
  c.method_nhc = 0;
  c.method_align_2ant = 1;
  c.b_2ant_available = 1;
  c.navsol_gnss_freq = 1;
  EXPECT_EQ(iifx->set_inscfg(ins, &c), 0);

  // The platform: at the truth, still, at the stated attitude.
  ins_sim::Motion m;
  double blh[3];
  ecef2pos(data.rover, blh);
  m.lat = blh[0];
  m.lon = blh[1];
  m.h = blh[2];
  m.roll0 = 1.5 * kDeg;
  m.pitch0 = -2.0 * kDeg;
  m.yaw0 = 40.0 * kDeg;
  ins_sim::Imu imu(m, 100.0, mems(), 5);
  std::mt19937 rng(17);
  std::normal_distribution<double> heading_noise(0.0, 1.0);
  const nvxlib_time t0 = {data.rovers.front().time.time, data.rovers.front().time.sec};
  nvxlib_time prev_te = t0;
  long k = 0;

  Coupled out;
  double last_disp[3] = {NAN, NAN, NAN};
  const double outage_end = outage_from + 30.0;
  for (size_t n = 0; n < data.rovers.size(); ++n) {
    RawEpoch rov = data.rovers[n];
    const nvxlib_time te = {rov.time.time, rov.time.sec};
    const double rel = timediff(te, t0);
    // 1. Samples up to the epoch: the IMU is synchronised to the receiver's epochs (its clock
    // drifts against GPS time by a millisecond now and then), so that the sample of the epoch
    // carries the epoch's time and the snapshot and export flags.
    const double span = n == 0 ? 0.0 : timediff(te, prev_te);
    const int steps = n == 0 ? 1 : static_cast<int>(lround(span * 100.0));
    for (int j = 1; j <= steps; ++j, ++k) {
      ins_imud u = imu.sample(k);
      u.time = n == 0 ? te : timeadd(prev_te, span * j / steps);
      u.flags = j == steps ? 3 : 0;
      const ins_imud s = ins_fix::to_sensor(u);
      EXPECT_EQ(iifx->add_imud(ins, &s), 0);
      iifx->process(ins, nullptr);
    }
    prev_te = te;
    auto *p = static_cast<nvxlib_ins_processor *>(ins);
    // INS drift into the outage, read before the epoch's solution reaches it.
    const double into = rel - outage_from;
    for (int q = 0; q < 4; ++q) {
      inssol o;
      if (fabs(into - 10.0 * q) < 0.5 && iifx->get_inssol(ins, nullptr, nullptr, &o) == 0)
        out.drift[q] = horizontal(o.pos, data.rover);
    }
    if (out.aligned_at < 0 && p->align->aligned) out.aligned_at = static_cast<int>(n);
    const bool dark = rel >= outage_from && rel < outage_end;
    // 2. The INS state of this epoch to the controller, then the controller's epoch.
    nvxlib_ekf_state ask{};
    ask.time = te;
    const nvxlib_ekf_state *x = iifx->get_ekfstate(ins, &ask);
    if (!dark) {
      if (x && coupled) {
        EXPECT_EQ(rifx->input_ekfstate(rtk.controller(), x), 0);
        ++out.states_in;
        if ((x->aid_flags & NVX_EKF_AID_RTD) && (x->aid_flags2 & 8)) ++out.with_flags;
        out.max_disp = std::max(out.max_disp, sqrt(x->pos2[0] * x->pos2[0] + x->pos2[1] * x->pos2[1] + x->pos2[2] * x->pos2[2]));
        if (!std::isnan(last_disp[0]) && memcmp(last_disp, x->pos2, sizeof last_disp) != 0) ++out.disp_changes;
        memcpy(last_disp, x->pos2, sizeof last_disp);
      }
      rtktc_replay::Result r;
      rtk.epoch(rov, const_cast<real_pairs::Run &>(data).base_of(rov), data.rover, &r);
      const rtk_single_ex *v0 = nvxlib_filter_getrtksingle(rtk.controller()->filter[0]);
      const rtkfilterfix *f0 = v0 ? v0->rtk : nullptr;
      if (x && coupled && f0 && memcmp(f0->inspos2, x->pos2, sizeof f0->inspos2) == 0)
        ++out.fused;
      // The float filter's code (RTD) update, which runs for an INS state that asks for it: it
      // marks the epoch it saw and whether it changed the filter.
      const rtdtc *rtd = rtk.controller()->filter[0]->rtd;
      if (rtd && rtd->updated && fabs(timediff(rtd->time, te)) < 1e-3) ++out.rtd_updates;
      ++out.epochs;
      const bool fixed = r.status[4] == 1;
      out.fixed += fixed;
      if (fixed && rel >= outage_end && std::isnan(out.back_fix)) out.back_fix = rel - outage_end;
      // 3. The controller's solution to the INS.
      navsol ns{};
      const int gn = rifx->getnavsol(rtk.controller(), &ns);
      if (gn == 0 && ns.stat != 0) {
        if (std::isnan(out.first_sol)) out.first_sol = rel;
        // A second antenna's heading: the platform's yaw with its noise.
        ns.att[2] = m.yaw0 + 0.2 * kDeg * heading_noise(rng);
        ns.std_att[2] = 0.3 * kDeg;
        EXPECT_EQ(iifx->add_navsol(ins, &ns), 0);
        iifx->process(ins, nullptr);
      }
      inssol o;
      if (fixed && rel >= 150.0) out.h_gnss.push_back(horizontal(rifx->getsol(rtk.controller())->solpos->xyz, data.rover));
      if (fixed && p->align->aligned && iifx->get_inssol(ins, nullptr, nullptr, &o) == 0 && o.ins_stat == 13)
      {
        if (std::isnan(out.first_fix)) out.first_fix = rel;
        // After a minute of following the fix (the INS starts from the float solutions).
        if (rel - out.first_fix >= 60.0) {
          out.h_fixed.push_back(horizontal(o.pos, data.rover));
          out.h_ins_fix.push_back(horizontal(o.pos, rifx->getsol(rtk.controller())->solpos->xyz));
        }
      }
    }
  }
  iifx->release(ins);
  return out;
}

TEST(InsCoupledRoad, StaticRun1AlignsFusesAndBridgesAnOutage) {
  const rtcm3_test::ClockGuard clock{2018, 10, 4};
  real_pairs::Run data = real_pairs::load();
  if (!data.ok) GTEST_SKIP() << "shared data absent";
  const Coupled a = run(data, 600.0, true);
  // The same epochs without the INS state in the controller: what the coupling changes there.
  const Coupled g = run(data, 600.0, false);
  printf("coupled run 1: first solution at %.0f s, aligned at epoch %d; %d INS states to the controller, %d with "
         "the RTD and prior flags, %d displacement changes (largest %.3f m), %d taken by filter 0's prior; filter 0's "
         "code update changed it at %d epochs (without the INS state %d)\n",
         a.first_sol, a.aligned_at, a.states_in, a.with_flags, a.disp_changes, a.max_disp, a.fused, a.rtd_updates,
         g.rtd_updates);
  printf("  fixed epochs %d of %d (without the INS state %d of %d); INS H a minute after the first fix: n %zu "
         "p95 %.3f max %.3f m; from the controller's fix p95 %.3f max %.3f m\n",
         a.fixed, a.epochs, g.fixed, g.epochs, a.h_fixed.size(), p95(a.h_fixed), max_of(a.h_fixed),
         p95(a.h_ins_fix), max_of(a.h_ins_fix));
  printf("  controller's fixed solutions from 150 s: H p95 %.3f max %.3f m (without the INS state p95 %.3f max %.3f m)\n",
         p95(a.h_gnss), max_of(a.h_gnss), p95(g.h_gnss), max_of(g.h_gnss));
  printf("  30 s rover outage: INS H error at 0/10/20/30 s %.3f %.3f %.3f %.3f m; fixed again %.0f s after the "
         "data returned\n",
         a.drift[0], a.drift[1], a.drift[2], a.drift[3], a.back_fix);
  ASSERT_FALSE(std::isnan(a.first_sol));
  EXPECT_GE(a.aligned_at, 0);
  EXPECT_LE(a.aligned_at, a.first_sol + 60.0);
  EXPECT_GT(a.states_in, 900);
  EXPECT_EQ(a.with_flags, a.states_in);
  EXPECT_GT(a.disp_changes, 900);
  EXPECT_GT(a.fused, 900);
  // The code update ran and changed filter 0 (measured at 305 epochs; it declines nine rows or
  // fewer while the filter's position spread is below 0.5 m), and never without the INS state.
  EXPECT_GT(a.rtd_updates, 0);
  EXPECT_EQ(g.rtd_updates, 0);
  EXPECT_GE(a.fixed, g.fixed - g.fixed / 20);
  // The coupling leaves the controller's fixed solutions as they are.
  ASSERT_FALSE(a.h_gnss.empty());
  EXPECT_LE(p95(a.h_gnss), p95(g.h_gnss) + 0.005);
  // The fused solution within 5 cm of the truth while fixed (measured: p95 2.5, max 3.8 cm).
  ASSERT_GT(a.h_fixed.size(), 800u);
  EXPECT_LT(p95(a.h_fixed), 0.033);
  EXPECT_LT(max_of(a.h_fixed), 0.05);
  EXPECT_LT(max_of(a.h_ins_fix), 0.055);
  // Drift through the outage (measured 0.30, 0.82, 1.59 m at 10, 20, 30 s).
  for (int q = 0; q < 4; ++q) ASSERT_FALSE(std::isnan(a.drift[q])) << q;
  EXPECT_LT(a.drift[1], 0.4);
  EXPECT_LT(a.drift[2], 1.1);
  EXPECT_LT(a.drift[3], 2.1);
  EXPECT_LE(a.back_fix, 10.0);
}

}  // namespace
