// The bundled 5.4 km set (GEONET 3034 base, a geodetic rover on a surveyed point, five laps, a
// last static segment) through the RTK controller in the server's order, filters once a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "control/rtktc/rtktc_replay.h"
#include "general_alloc_counter.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;
using rtktc_replay::Result;

// The rover stands still from 312 s: its carrier-phase displacement is 0.65 m over 309-310 s,
// 0.15 m over 310-311 s, 6 mm over 311-312 s and below 2 mm a second after.
constexpr double kLastStill = 312.0;

// Horizontal distances of positions (ECEF) from their mean; empty for none.
std::vector<double> h_about_mean(const std::vector<std::array<double, 3>> &x) {
  std::vector<double> out;
  if (x.empty()) return out;
  double mean[3] = {0, 0, 0}, pos[3];
  for (const auto &p : x)
    for (int i = 0; i < 3; ++i) mean[i] += p[i] / x.size();
  ecef2pos(mean, pos);
  for (const auto &p : x) {
    const double d[3] = {p[0] - mean[0], p[1] - mean[1], p[2] - mean[2]};
    double enu[3];
    ecef2enu(pos, d, enu);
    out.push_back(hypot(enu[0], enu[1]));
  }
  return out;
}

// The set's systems.
rtktc_replay::Options cssr_options() {
  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  return o;
}

// Changes one member of the controller's options through its selector, as a host does.
template <class Change>
void set_option(rtktc_replay::Run &ctl, int selector, Change &&change) {
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  nvxlib_rtktc_opt opt{};
  ifx->getopt(ctl.controller(), &opt);
  change(opt);
  ifx->setopt(ctl.controller(), &opt, selector);
}

// Largest value; NaN over none, so that no bound holds.
double max_of(const std::vector<double> &x) {
  return x.empty() ? NAN : *std::max_element(x.begin(), x.end());
}

TEST(RtktcCssr, FiveKilometreBaselineInServerOrder) {
  const auto &base = cssr_pairs::kBase;
  const auto &point = cssr_pairs::kRover;  // surveyed rover point
  cssr_pairs::Set set = cssr_pairs::load();
  auto &[nav, re, be, bidx] = set;
  ASSERT_GT(nav.ephs.size(), 50u);
  ASSERT_EQ(re.size(), 360u);

  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  rtktc_replay::Run ctl(nav.ephs, base, o, nav.gephs);
  Result first, last, all;
  // Positions of the last static segment: every delivered one, and the fixed ones apart.
  std::vector<std::array<double, 3>> lastpos, lastfix;
  for (RawEpoch &r : re) {
    const double t = r.time.time + r.time.sec - (re.front().time.time + re.front().time.sec);
    Result &seg = t <= 34 ? first : t >= kLastStill ? last : all;
    ctl.epoch(r, set.base_of(r), point, &seg);
    const solinfo *s = nvxlib_get_rtktc_ifx()->getsol(ctl.controller());
    if (t < kLastStill || s->solstatus->quality == 0) continue;
    const std::array<double, 3> x = {s->solpos->xyz[0], s->solpos->xyz[1], s->solpos->xyz[2]};
    lastpos.push_back(x);
    if (s->solstatus->quality == 4) lastfix.push_back(x);
  }
  first.print("5.4 km, first static segment (against the surveyed point)");
  all.print("5.4 km, laps (against the surveyed point, for the record only)");
  last.print("5.4 km, last static segment (against the surveyed point, for the record only)");
  const std::vector<double> spread = h_about_mean(lastpos), fixspread = h_about_mean(lastfix);
  printf("5.4 km, last static segment: H about the mean rms %.4f p95 %.4f max %.4f m (n %zu); fixed: max %.4f m "
         "(n %zu)\n", Result::rms(spread), Result::p95(spread), max_of(spread), spread.size(), max_of(fixspread),
         fixspread.size());
  EXPECT_EQ(first.refused + all.refused + last.refused, 0);
  EXPECT_EQ(first.solutions(), 35);
  // Goal: the code-differential figure of the segment (H 0.36, V 0.75 m); measured H 0.064, V 0.228 m
  // (fix 34 epochs H 1.8 cm, one code-differential epoch H 0.36 m).
  EXPECT_LE(Result::rms(first.all(first.h)), replay_figures::bound("rtktc.3034.h"));
  EXPECT_LE(Result::rms(first.all(first.v)), replay_figures::bound("rtktc.3034.v"));
  // Last static segment: every solution within 0.2 m of the segment's mean, the fixed ones within
  // 3 cm (the goals), the rms near its measured figure.
  ASSERT_GE(spread.size(), 45u);
  ASSERT_GE(fixspread.size(), 40u);
  EXPECT_LE(Result::rms(spread), replay_figures::bound("rtktc.3034.spread"));
  EXPECT_LT(max_of(spread), 0.2);
  EXPECT_LE(max_of(fixspread), replay_figures::bound("rtktc.3034.fixspread"));
}

}  // namespace

namespace {

// After a warm-up minute the controller's epochs (input, start, code solutions, fast step,
// outputs, filter calls) take nothing from the general table.
TEST(RtktcCssr, NoGeneralAllocationPerEpochAfterWarmUp) {
  const auto &base = cssr_pairs::kBase;
  const auto &point = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_EQ(re.size(), 360u);
  ASSERT_EQ(be.size(), re.size());
  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  // Every ephemeris in before the count starts, so that none is stored while counting.
  rtktc_replay::Run ctl(nav.ephs, base, o, nav.gephs);
  Result r;
  for (size_t k = 0; k < 60; ++k) ctl.epoch(re[k], &be[k], point, &r);
  std::vector<RawEpoch> later(re.begin() + 60, re.begin() + 120);
  int calls;
  {
    GeneralAllocCounter count;
    for (size_t k = 0; k < later.size(); ++k) ctl.epoch(later[k], &be[60 + k], point, &r);
    calls = count.calls();
  }
  EXPECT_EQ(r.solutions(), 120);
  EXPECT_EQ(calls, 0);
}

}  // namespace

namespace {

// Outside solutions (the host's kind-130 input) of the rover's surveyed point, fixed, one per
// whole second of the first static segment: the filters' float update takes the one of its epoch
// as its fix aid (the filter's double differences carry its kind and position).
TEST(RtktcCssr, ReferenceSolutionReachesTheFloatUpdate) {
  cssr_pairs::Set set = cssr_pairs::load();
  auto &[nav, re, be, bidx] = set;
  ASSERT_EQ(re.size(), 360u);
  rtktc_replay::Run ctl(nav.ephs, cssr_pairs::kBase, cssr_options(), nav.gephs);
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  solinfo in{};
  ASSERT_EQ(nvxlib_malloc_solinfo(&in, 0), 0);
  Result r;
  int aided = 0, passes = 0;
  for (size_t k = 0; k < 30; ++k) {
    in.soltime->time = nvxlib_time{re[k].time.time, re[k].time.sec};
    in.solstatus->quality = 4;  // fix
    in.solstatus->ns = 12;
    for (int i = 0; i < 3; ++i) in.solpos->xyz[i] = cssr_pairs::kRover[i];
    ecef2pos(in.solpos->xyz, in.solpos->llh);
    ifx->input_sol(ctl.controller(), &in);
    ctl.epoch(re[k], set.base_of(re[k]), cssr_pairs::kRover, &r);
    const FtrFixInfo *f = ctl.controller()->rtk->flt[0].ftr;
    if (!f || fabs(f->dd.time.time + f->dd.time.sec - re[k].time.time - re[k].time.sec) > 1e-3) continue;
    ++passes;
    if (f->dd.priorkind != 1) continue;
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (f->dd.xprior[i] - cssr_pairs::kRover[i]) * (f->dd.xprior[i] - cssr_pairs::kRover[i]);
    aided += d2 < 1e-6;
  }
  nvxlib_free_solinfo(&in);
  printf("%d float updates, %d with the outside solution as their aid\n", passes, aided);
  ASSERT_GE(passes, 25);
  EXPECT_GE(aided, passes - 2);
}

}  // namespace

namespace {

// A rover epoch of three satellites has no single-point solution: the per-satellite outputs of
// the epoch before (satellites marked as used) are cleared, not carried into the failed epoch.
TEST(RtktcCssr, FailedSinglePointEpochClearsTheSatelliteOutputs) {
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_EQ(re.size(), 360u);
  rtktc_replay::Run ctl(nav.ephs, cssr_pairs::kBase, cssr_options(), nav.gephs);
  Result r;
  auto used = [&]() {
    const Ssatlist &l = nvxlib_fast_getfast(ctl.controller()->fastp)->ssatlist;
    int n = 0;
    for (int i = 0; i < l.n; ++i) n += l.ssat[i].satuse != 0;
    return n;
  };
  for (size_t k = 0; k < 10; ++k) ctl.epoch(re[k], &be[bidx.at(llround(re[k].time.time + re[k].time.sec))], cssr_pairs::kRover, &r);
  EXPECT_GE(used(), 8);
  RawEpoch cut = re[10];
  cut.sats.resize(3);
  cut.sigs.resize(3);
  ctl.epoch(cut, nullptr, cssr_pairs::kRover, &r);
  const solinfo *s = nvxlib_get_rtktc_ifx()->getsol(ctl.controller());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(used(), 0);
}

}  // namespace

namespace {

// The configured reference station's identifier goes with its position: the code-differential
// solution carries it to the filter pass, which takes it into each filter's view, the final
// selection into the filter set, and every delivered solution's status block (the host's result)
// carries it.
TEST(RtktcCssr, StationIdentifierReachesTheFiltersAndTheFinalSolution) {
  cssr_pairs::Set set = cssr_pairs::load();
  auto &[nav, re, be, bidx] = set;
  ASSERT_EQ(re.size(), 360u);
  rtktc_replay::Options o = cssr_options();
  o.refid = 1234;
  rtktc_replay::Run ctl(nav.ephs, cssr_pairs::kBase, o, nav.gephs);
  Result r;
  int delivered = 0, carried = 0, passes = 0;
  for (size_t k = 0; k < 40; ++k) {
    ctl.epoch(re[k], set.base_of(re[k]), cssr_pairs::kRover, &r);
    const solinfo *s = nvxlib_get_rtktc_ifx()->getsol(ctl.controller());
    ASSERT_NE(s, nullptr);
    const int q = s->solstatus->quality;
    if (q == 2 || q == 4 || q == 5) {
      ++delivered;
      carried += s->solstatus->refid == 1234;
    }
    const nvxlib_rtktc *c = ctl.controller();
    if (c->rtk->flt[0].sol->stat == 1 || c->rtk->flt[0].sol->stat == 2) {
      ++passes;
      for (int i = 0; i < 2; ++i) EXPECT_EQ(nvxlib_filter_getrtksingle(c->filter[i])->refid, 1234) << "filter " << i;
      EXPECT_EQ(c->rtk->refid, 1234);
    }
  }
  printf("%d delivered carrier or code-differential solutions, %d with the identifier; %d epochs after a filter pass\n",
         delivered, carried, passes);
  ASSERT_GE(delivered, 30);
  EXPECT_EQ(carried, delivered);
  EXPECT_GE(passes, 25);
}

}  // namespace

namespace {

// The rover slip detector's signal-strength test follows the slip option: with the option set, a
// satellite whose signals drop by 25 dB-Hz at one epoch has its rover phases marked as slipped at
// that epoch; with the option off the same drop marks nothing (the phases are continuous).
TEST(RtktcCssr, SignalDropMarksARoverSlipOnlyUnderTheSlipOption) {
  cssr_pairs::Set set = cssr_pairs::load();
  auto &[nav, re, be, bidx] = set;
  ASSERT_EQ(re.size(), 360u);
  constexpr size_t kDrop = 15;
  const gnss_obs_per_sat *gps = nullptr;
  for (const gnss_obs_per_sat &s : re[kDrop].sats)
    if (s.sys == MQCODEC_SYSID_GPS) gps = &s;
  ASSERT_NE(gps, nullptr);
  const int sat = satno(NVX_SYS_GPS, gps->prn);
  const uint8_t steps = GnssUltimateStrategy.rcvslip_steps;
  int marked[2] = {-1, -1};
  for (int option = 0; option <= 1; ++option) {
    rtktc_replay::Run ctl(nav.ephs, cssr_pairs::kBase, cssr_options(), nav.gephs);
    GnssUltimateStrategy.rcvslip_steps = 1;  // the rover's detector in the single-point step
    set_option(ctl, 100, [&](nvxlib_rtktc_opt &o) { orbilink::slip_option(o) = option; });
    ASSERT_EQ(orbilink::slip_option(ctl.controller()->rtk->opt), option);
    Result r;
    for (size_t k = 0; k <= kDrop; ++k) {
      RawEpoch e = re[k];
      if (k == kDrop)
        for (size_t i = 0; i < e.sats.size(); ++i)
          if (e.sats[i].sys == gps->sys && e.sats[i].prn == gps->prn)
            for (gnss_obs_per_sig &g : e.sigs[i])
              if (g.code != 0) g.snr = static_cast<uint8_t>(g.snr > 100 ? g.snr - 100 : 0);
      ctl.epoch(e, set.base_of(re[k]), cssr_pairs::kRover, &r);
    }
    const Ssatlist &l = nvxlib_fast_getfast(ctl.controller()->fastp)->ssatlist;
    ASSERT_GE(l.satidx[sat - 1], 0);
    const ssat &s = l.ssat[l.satidx[sat - 1]];
    const double t = re[kDrop].time.time + re[kDrop].time.sec;
    marked[option] = 0;
    for (int f = 0; f < NVX_SSAT_NFREQ; ++f)
      marked[option] += s.sliptime_rov[f].time != 0 && fabs(s.sliptime_rov[f].time + s.sliptime_rov[f].sec - t) < 1e-3;
  }
  GnssUltimateStrategy.rcvslip_steps = steps;
  printf("G%02d: rover phases marked at the drop: %d with the slip option off, %d with it on\n", gps->prn,
         marked[0], marked[1]);
  EXPECT_EQ(marked[0], 0);
  EXPECT_GE(marked[1], 1);
}

}  // namespace

namespace {

// The AR switch byte of the options (option 57) reaches every filter's fix step at its next float
// update: with bit 0 ("no fixing") the filters float and no fixed solution is delivered, with
// bit 1 ("no search") likewise; cleared, the same epochs fix.
TEST(RtktcCssr, ArSwitchOfTheOptionsReachesTheFixStep) {
  cssr_pairs::Set set = cssr_pairs::load();
  auto &[nav, re, be, bidx] = set;
  ASSERT_EQ(re.size(), 360u);
  const struct {
    uint8_t sw;
    bool fixes;
  } cases[] = {{0, true}, {1, false}, {2, false}};
  for (const auto &c : cases) {
    rtktc_replay::Run ctl(nav.ephs, cssr_pairs::kBase, cssr_options(), nav.gephs);
    set_option(ctl, 57, [&](nvxlib_rtktc_opt &o) { orbilink::ar_switch(o) = c.sw; });
    Result r;
    for (size_t k = 0; k < 60; ++k) ctl.epoch(re[k], set.base_of(re[k]), cssr_pairs::kRover, &r);
    printf("AR switch 0x%02x: %d fixed, %d float of %d epochs\n", c.sw, r.status[4], r.status[5], r.epochs);
    EXPECT_EQ(ctl.controller()->rtk->flt[0].ftr->opt.arsw, c.sw);
    if (c.fixes) {
      EXPECT_GE(r.status[4], 30) << int(c.sw);
    } else {
      EXPECT_EQ(r.status[4], 0) << int(c.sw);
      EXPECT_GE(r.status[5], 30) << int(c.sw);
    }
  }
}

}  // namespace
