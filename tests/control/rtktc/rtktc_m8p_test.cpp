// The M8P short-baseline capture (run 1, both receivers static, base RTCM 3, rover RXM-RAWX)
// through the RTK controller in the server's order, against the mean of the rover's own fixed
// solutions. Read from the shared data folder; skipped without it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "base/models/geometry.h"
#include "base/models/wavelengths.h"
#include "base/records/ftrinfo_roles.hpp"
#include "codec/object/object.h"
#include "control/rtktc/rtktc_replay.h"
#include "control/rtktc/rtktc_table.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"
#include "tools/replay/converter.hpp"

namespace {

using rtktc_replay::Options;
using rtktc_replay::Result;

Result replay(real_pairs::Run &run, const Options &o, const double *truth = nullptr) {
  Result r;
  rtktc_replay::Run ctl(run.eph, run.base, o);
  for (replay_inputs::RawEpoch &rov : run.rovers) ctl.epoch(rov, run.base_of(rov), truth ? truth : run.rover, &r);
  return r;
}

// What every run delivers: a final solution for nearly every epoch, no refusal, and the
// solutions' accuracy. No fix reaches the final solution yet (the fast result and the fixing are
// not built), so the milestone's 3 cm / 5 cm after the first fix is not asserted; the run prints
// the shares and the figures by status.
void check(const Result &r) {
  ASSERT_EQ(r.epochs, 1205);
  EXPECT_EQ(r.refused, 0);
  EXPECT_EQ(r.dropped, 0);
  EXPECT_GE(r.solutions(), 1175);  // measured 1177
  EXPECT_LE(Result::rms(r.all(r.h)), replay_figures::bound("rtktc.m8p.h"));
  EXPECT_LE(Result::rms(r.all(r.v)), replay_figures::bound("rtktc.m8p.v"));
  EXPECT_GE(r.navsol_ok, r.solutions());
}

// The filters' fixed epochs: every carrier double difference of the epoch's set at the filter's
// own fixed position, reduced to its nearest integer, by system and satellite. Wavelengths are
// worked out here (GPS L1; GLONASS 1602 MHz + k 562.5 kHz from the broadcast channel k), and a
// GLONASS difference of satellite s against the reference r, whose wavelengths differ, is
//   y = lam_s L_s - lam_r L_r - (rho_s - rho_r) - (lam_s - lam_r) N_r
// with N_r the reference's single-difference ambiguity (cycles); y is then a multiple of lam_s.
// N_r is taken two ways: the filter's integer reference bias with its inter-frequency state
// (as the filter forms the difference), and on its own as the mean over the reference's arc of
// phase minus code (L - P / lam), which needs nothing of the filter.
class FixedResiduals {
 public:
  explicit FixedResiduals(const std::vector<mqcodec_geph> &geph) {
    for (const mqcodec_geph &g : geph) channel_[g.prn] = g.channel;
  }
  struct Row {
    double t;
    int sys, prn, ref, filter;
    double res_filter;  // GLONASS: with the filter's reference bias and inter-frequency term
    double y_raw;       // GLONASS: without a reference term (lam_s - lam_r) N_r
    double dlam;        // lam_s - lam_r
    double bias;        // the filter's reference bias (cycles)
    double el;          // elevation of s (degrees)
    int snr;            // rover SNR of s (dB-Hz)
    double res_truth;   // with the filter's terms, at the truth instead of the fixed position
    int dk;             // GLONASS: channel of s less the reference's
    double age = 0.0;   // rover epoch less base epoch (s)
  };
  const double *truth = nullptr;
  // GLONASS filter ambiguities at the fixed epochs against the double difference they stand
  // for (cycles, in the filter's sense: the reference's phase less the entry's): how many
  // carry a state and how many of those lie within half a cycle of it or beyond 150 cycles.
  int glo_states = 0, glo_close = 0, glo_far = 0;
  std::vector<Row> rows;
  int lam_mismatch = 0;  // entries whose wavelength differs from the one worked out here
  // Phase minus code (cycles) of every GLONASS entry at every epoch the filters formed.
  std::map<int, std::vector<std::pair<double, double>>> lmp;
  // By epoch of filter 0 and system: whether the base epoch changed since the second before
  // (the base sends each system's message on its own, and either may be missing).
  std::map<std::pair<double, int>, bool> base_renewed;

  int channel(int prn) const {
    auto it = channel_.find(prn);
    return it == channel_.end() ? 0 : it->second;
  }
  double lam(int sys, int prn) const {
    if (sys == NVX_SYS_GPS) return NVX_CLIGHT / 1575.42e6;
    auto it = channel_.find(prn);
    return it == channel_.end() ? 0.0 : NVX_CLIGHT / (1602e6 + 562500.0 * it->second);
  }

  void after_epoch(nvxlib_rtktc *c) {
    if (!c->rtk) return;
    for (int i = 0; i < c->rtk->nflt && i < 2; ++i) {
      const FtrFixInfo *ft = c->rtk->flt[i].ftr;
      if (!ft) continue;
      const ddobs &dd = ft->dd;
      const double t = dd.time.time + dd.time.sec;
      if (i == 0 && t != last_lmp_) {
        last_lmp_ = t;
        // Whether the base's epoch is new: a base phase (rover's less the difference) equal to the
        // one a second earlier means the set still pairs the rover with an older base epoch.
        bool renewed[2] = {true, true};  // GPS, GLONASS
        std::map<int, double> base;
        for (int k = 0; k < dd.n; ++k) {
          const sdobs &d = dd.sd[k];
          const int f = d.fslot[0];
          if (f < 0 || !(d.flags & 1)) continue;
          base[d.sat] = d.Lr[f] - d.L[f];
          auto it = last_base_.find(d.sat);
          if (it != last_base_.end() && it->second == base[d.sat]) renewed[d.sys == NVX_SYS_GLO] = false;
        }
        if (t - last_base_t_ < 1.5)
          for (int g = 0; g < 2; ++g) base_renewed[{t, g ? NVX_SYS_GLO : NVX_SYS_GPS}] = renewed[g];
        last_base_.swap(base);
        last_base_t_ = t;
        for (int k = 0; k < dd.n; ++k) {
          const sdobs &d = dd.sd[k];
          const int f = d.fslot[0];
          if (d.sys != NVX_SYS_GLO || f < 0 || !(d.flags & 1) || !(d.flags & 0x100)) continue;
          const double l = lam(d.sys, d.prn);
          if (l > 0.0) lmp[d.prn].push_back({t, d.L[f] - d.P[f] / l});
        }
      }
      if (ft->fixstat != 1 || fabs(timediff(ft->fixtime, dd.time)) > 0.5 || t == last_fix_[i]) continue;
      if (!ft->xfix || ft->nxfix < 3) continue;
      last_fix_[i] = t;
      const double ifb = ft->ix && ft->idbase >= 0 && ft->idbase < ft->maxind && ft->ix[ft->idbase] >= 0
                             ? ft->x[ft->ix[ft->idbase]]
                             : 0.0;
      for (int g : {0, 2}) {
        const int r = dd.refidx[g];
        if (r < 0 || r >= dd.n) continue;
        const sdobs &R = dd.sd[r];
        const int fr = R.fslot[0];
        if (fr < 0 || !(R.flags & 1)) continue;
        const double lr = lam(R.sys, R.prn);
        if (!(lr > 0.0)) continue;
        for (int k = 0; k < dd.n; ++k) {
          const sdobs &S = dd.sd[k];
          const int fs = S.fslot[0];
          if (k == r || S.sys != R.sys || fs < 0 || !(S.flags & 1)) continue;
          const double ls = lam(S.sys, S.prn);
          if (!(ls > 0.0)) continue;
          if (fabs(S.lam[fs] - ls) > 1e-9 || fabs(R.lam[fr] - lr) > 1e-9) ++lam_mismatch;
          Row row{t, S.sys, S.prn, R.prn, i, 0.0, 0.0, ls - lr, 0.0, S.elr * 180.0 / M_PI, S.snrr[fs], NAN,
                  S.sys == NVX_SYS_GLO ? channel(S.prn) - channel(R.prn) : 0};
          auto residual = [&](const double *x, double *raw) {
            const double y = ls * S.L[fs] - lr * R.L[fr] - (range(dd, S, x) - range(dd, R, x));
            if (raw) *raw = y;
            double v = y;
            if (S.sys == NVX_SYS_GLO) v += -(ls - lr) * ft->globias[0] + ifb * (R.freq[fr] - S.freq[fs]) * 1e-6;
            return v - ls * nearbyint(v / ls);
          };
          row.bias = S.sys == NVX_SYS_GLO ? ft->globias[0] : 0.0;
          row.res_filter = residual(ft->xfix, &row.y_raw);
          if (S.sys == NVX_SYS_GLO) {
            for (int e = 0; e < ft->nftr; ++e) {
              const ftrinfo &fe = ft->ftrinfo[e];
              const int id = ft->idbase + 6 * e + 2, d = fe.slotidx[0];
              if (fe.sat != S.sat || d < 0 || id >= ft->maxind || ft->ix[id] < 0) continue;
              const double y = row.y_raw - (ls - lr) * ft->globias[0] + ifb * (R.freq[fr] - S.freq[fs]) * 1e-6;
              const double miss = fabs(orbilink::filter::amb_base(fe, d) + ft->x[ft->ix[id]] + y / ls);
              ++glo_states;
              glo_close += miss < 0.5;
              glo_far += miss > 150.0;
            }
          }
          if (truth) row.res_truth = residual(truth, nullptr);
          row.age = timediff(dd.time, dd.timeb);
          rows.push_back(row);
        }
      }
    }
  }

  // N_r of a GLONASS satellite at t: the mean phase minus code over its arc (breaks where the
  // value jumps by more than 30 cycles or the satellite was not seen for 10 s).
  double arc_bias(int prn, double t) const {
    auto it = lmp.find(prn);
    if (it == lmp.end()) return NAN;
    const auto &v = it->second;
    size_t k = 0;
    while (k < v.size() && v[k].first < t - 1e-6) ++k;
    if (k == v.size() || fabs(v[k].first - t) > 1e-6) return NAN;
    size_t a = k, b = k;
    while (a > 0 && v[a].first - v[a - 1].first < 10.0 && fabs(v[a].second - v[a - 1].second) < 30.0) --a;
    while (b + 1 < v.size() && v[b + 1].first - v[b].first < 10.0 && fabs(v[b + 1].second - v[b].second) < 30.0) ++b;
    double s = 0.0;
    for (size_t j = a; j <= b; ++j) s += v[j].second;
    return s / static_cast<double>(b - a + 1);
  }

 private:
  // Geometric range from the satellite to x, with the Earth's rotation during the signal's travel.
  static double geodist(const double *rs, const double *x) {
    double r2 = 0.0;
    for (int j = 0; j < 3; ++j) r2 += (rs[j] - x[j]) * (rs[j] - x[j]);
    return sqrt(r2) + 7.2921151467e-5 * (rs[0] * x[1] - rs[1] * x[0]) / NVX_CLIGHT;
  }
  // Single-difference range at the rover position x: the set's modelled one (at its current
  // rover position) moved to x.
  static double range(const ddobs &dd, const sdobs &d, const double *x) {
    return d.rho + d.dist + geodist(d.rs, x) - geodist(d.rs, dd.rr);
  }
  std::map<int, int> channel_;
  double last_fix_[2] = {-1.0, -1.0};
  double last_lmp_ = -1.0;
  std::map<int, double> last_base_;
  double last_base_t_ = -10.0;
};

struct Stat {
  size_t n = 0;
  double s = 0.0, s2 = 0.0;
  void add(double x) { ++n, s += x, s2 += x * x; }
  double mean() const { return n ? s / n : NAN; }
  double rms() const { return n ? sqrt(s2 / n) : NAN; }
};

// The parts of one system's residuals v (parallel to rows): the epoch's common mode (the mean of
// the epoch's differences in one filter: the reference's own error and the position's), the slow
// part (the mean over +-30 s of one satellite against one reference in one filter: multipath, or a
// wrong integer, half cycle or channel term, which stay) and the fast rest; the noise on its own
// from the 1-s steps of one pair (rms / sqrt 2). The steps are also split by whether the base
// epoch was held (the rover paired with the same, older base epoch at both ends of the step) or
// renewed, with each pair's mean step while held (its drift as the base epoch ages).
struct Parts {
  Stat all, common, slow, fast, step, held, renewed, drift;
  double noise() const { return step.rms() / sqrt(2.0); }
};
Parts split(const std::vector<FixedResiduals::Row> &rows, const std::vector<double> &v, int sys,
            const std::map<std::pair<double, int>, bool> &base_renewed) {
  Parts p;
  std::map<std::pair<int, double>, Stat> epoch;
  std::map<std::tuple<int, int, int>, std::vector<size_t>> pair;
  for (size_t j = 0; j < rows.size(); ++j) {
    const FixedResiduals::Row &w = rows[j];
    if (w.sys != sys || std::isnan(v[j])) continue;
    p.all.add(v[j]);
    epoch[{w.filter, w.t}].add(v[j]);
    pair[{w.filter, w.prn, w.ref}].push_back(j);
  }
  for (auto &[key, st] : epoch)
    if (st.n >= 3) p.common.add(st.mean());
  for (auto &[key, idx] : pair) {
    Stat held;
    size_t a = 0, b = 0;
    for (size_t j = 0; j < idx.size(); ++j) {
      const double t = rows[idx[j]].t;
      while (rows[idx[a]].t < t - 30.0) ++a;
      while (b < idx.size() && rows[idx[b]].t <= t + 30.0) ++b;
      Stat m;
      for (size_t i = a; i < b; ++i) m.add(v[idx[i]]);
      p.slow.add(m.mean());
      p.fast.add(v[idx[j]] - m.mean());
      if (j > 0 && rows[idx[j]].t - rows[idx[j - 1]].t < 1.05) {
        const double d = v[idx[j]] - v[idx[j - 1]];
        p.step.add(d);
        auto it = base_renewed.find({t, sys});
        if (it != base_renewed.end()) (it->second ? p.renewed : held).add(d);
      }
    }
    if (held.n >= 100) p.drift.add(held.mean());
    p.held.n += held.n, p.held.s += held.s, p.held.s2 += held.s2;
  }
  return p;
}

// Least-squares slope of GLONASS residuals against the channel difference (m per channel),
// through zero: a difference between equal channels carries no inter-frequency term.
double channel_slope(const std::vector<FixedResiduals::Row> &rows, const std::vector<double> &v) {
  double sxy = 0.0, sxx = 0.0;
  for (size_t j = 0; j < rows.size(); ++j)
    if (rows[j].sys == NVX_SYS_GLO && !std::isnan(v[j]))
      sxy += rows[j].dk * v[j], sxx += static_cast<double>(rows[j].dk) * rows[j].dk;
  return sxx > 0.0 ? sxy / sxx : 0.0;
}

class RtktcM8p : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = real_pairs::load();
    if (!run_.ok) GTEST_SKIP() << "shared data absent";
  }
  const rtcm3_test::ClockGuard clock_{2018, 10, 4};
  real_pairs::Run run_;
};

TEST_F(RtktcM8p, FiltersEverySecond) {
  const Result r = replay(run_, Options{});
  r.print("M8P, filters every epoch");
  check(r);
}

// The same run against the receiver's unrounded solutions: the steady -3 cm vertical offset
// against the GGA mean is that mean's rounding (the two truths agree within 1 mm horizontally
// and are 3.9 cm apart vertically). After the first fix 95 % of the solutions within 3 cm
// horizontally and 5 cm vertically (the goals; measured H p95 0.020, V p95 0.024 m).
TEST_F(RtktcM8p, FiltersEverySecondAgainstTheReceiversOwnEcefSolution) {
  const real_pairs::Navsol ns = real_pairs::navsol(run_.rover);
  ASSERT_TRUE(ns.ok);
  const double *truth = ns.ecef, *enu = ns.enu;
  printf("NAV-SOL mean minus GGA mean: E %.4f N %.4f U %.4f m\n", enu[0], enu[1], enu[2]);
  EXPECT_LT(hypot(enu[0], enu[1]), 0.005);
  const Result r = replay(run_, Options{}, truth);
  r.print("M8P, filters every epoch, against NAV-SOL");
  ASSERT_GE(r.h_after.size(), 1000u);
  EXPECT_LE(Result::p95(r.h_after), replay_figures::bound("rtktc.m8p.navsol.h95"));
  EXPECT_LE(Result::p95(r.v_after), replay_figures::bound("rtktc.m8p.navsol.v95"));
}

// GPS and GLONASS, as the host road runs (filters every epoch): every carrier double difference
// of the filters' fixed epochs at their own fixed positions, GLONASS with the filter's reference
// bias and inter-frequency state and, on its own, with the arc's phase-minus-code bias. Each is
// taken to its nearest whole wavelength, so the fix step's integers do not enter: what does is
// the fixed position, the reference bias (times lam_s - lam_r, at most 9e-4 m per cycle) and the
// inter-frequency state. The two receivers are of one type and 0.4 m apart, so orbits and
// atmosphere cancel; what is left is noise and multipath (largest at low elevation) and any fault
// in the GLONASS terms. Measured: 93.7 % of the epochs fixed, first fix at 67 s, fixed H rms
// 0.011 p95 0.020 m; GPS residuals rms 0.0110 m; GLONASS 0.0162 m with the filter's terms, 0.0156 m
// with the arc's reference bias (the filter's reference bias +3.9 and +4.0 cycles from the arc's,
// its inter-frequency state below 1e-4 m/MHz); per satellite means within 0.013 m (GPS: within
// 0.019 m); no wavelength differs from the broadcast channel's. 7497 of the 7556 GLONASS
// differences had a filter state, all but 6 within half a cycle of it.
// By the age of the base epoch: with the rover paired with a base epoch of its own second GPS is
// 0.0108 m and GLONASS 0.0121 m, equal within the multipath; GPS stays at 0.011-0.0125 m as the
// base epoch ages, GLONASS grows, 0.0138 m at 1-2 s, 0.0181 m at 3-5 s, 0.0232 m at 6-9 s and
// 0.0320 m at 10-17 s: a pair drifts by some 1.3 mm/s while the base epoch is held (GPS 0.5
// mm/s), most likely as the broadcast GLONASS orbit carries the rover's side forward less well
// than GPS's (the clock rate is not it: the same with its sign turned). Two thirds of the fixed
// epochs pair the rover with a held base epoch (the base capture has a GPS message in 564 and a
// GLONASS message in 577 of the 1205 seconds), so that is most of GLONASS's excess over GPS; the
// receivers' own carrier noise is not (the raw-data test below).
// The parts: GPS 1-s noise 0.0035 m, slow 0.0089, epoch common mode 0.0045; GLONASS 1-s noise
// 0.0067 m, slow 0.0115, common mode 0.0089. At 45-60 deg GPS is 0.0047 m; below 15 deg both are
// 0.017-0.018 m. GLONASS carries +0.99 mm per channel of difference (the reference integer some
// 15 cycles from the phase's own, or the same inter-frequency bias; 0.006 m of the rms), wandering
// from +0.6 to +1.7 mm over 120-s spans. The noise is 2.6 / 5.7 mm over held steps, 4.8 / 8.3 mm
// over renewed ones (where a held drift jumps back).
// Bounds some 30 % beyond the figures.
TEST_F(RtktcM8p, GpsGlonassFixedDoubleDifferenceResiduals) {
  const std::vector<mqcodec_geph> geph = real_pairs::glonass_ephemerides(run_);
  ASSERT_GE(geph.size(), 8u);
  const real_pairs::Navsol ns = real_pairs::navsol(run_.rover);
  ASSERT_TRUE(ns.ok);
  Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
  Result r;
  rtktc_replay::Run ctl(run_.eph, run_.base, o, geph);
  FixedResiduals probe(geph);
  probe.truth = ns.ecef;
  for (replay_inputs::RawEpoch &rov : run_.rovers) {
    ctl.epoch(rov, run_.base_of(rov), run_.rover, &r);
    probe.after_epoch(ctl.controller());
  }
  r.print("M8P, GPS+GLONASS, filters every epoch");
  Stat gps, glo, glo_arc, at_truth[2];
  std::map<int, Stat> by_sat[2], by_glo_arc, dbias;  // dbias: filter's minus arc's bias, by reference
  std::map<int, Stat> by_el[2], by_snr[2];
  std::vector<double> vf, va;  // residuals with the filter's terms; GLONASS with the arc's reference bias
  for (const FixedResiduals::Row &w : probe.rows) {
    const int g = w.sys == NVX_SYS_GLO;
    vf.push_back(w.res_filter);
    va.push_back(NAN);
    by_snr[g][w.snr / 5].add(w.res_filter);
    (g ? glo : gps).add(w.res_filter);
    by_sat[g][w.prn].add(w.res_filter);
    by_el[g][static_cast<int>(w.el / 15.0)].add(w.res_filter);
    at_truth[g].add(w.res_truth);
    if (!g) continue;
    const double nr = probe.arc_bias(w.ref, w.t);
    if (std::isnan(nr)) continue;
    const double lam = probe.lam(NVX_SYS_GLO, w.prn);
    const double y = w.y_raw - w.dlam * nr;
    const double v = y - lam * nearbyint(y / lam);
    va.back() = v;
    glo_arc.add(v);
    by_glo_arc[w.prn].add(v);
    dbias[w.ref].add(w.bias - nr);
  }
  // By the age of the base epoch the rover was paired with (s; the base sends an epoch about every
  // other second and sometimes none for 10-17 s).
  Stat by_age[2][5];
  auto age_bin = [](double a) { return a < 0.5 ? 0 : a < 2.5 ? 1 : a < 5.5 ? 2 : a < 9.5 ? 3 : 4; };
  for (size_t j = 0; j < probe.rows.size(); ++j)
    by_age[probe.rows[j].sys == NVX_SYS_GLO][age_bin(probe.rows[j].age)].add(vf[j]);
  const char *age_name[5] = {"0", "1-2", "3-5", "6-9", "10-17"};
  for (int b = 0; b < 5; ++b)
    printf("  base epoch %s s old: GPS n %5zu rms %.4f m; GLONASS n %5zu rms %.4f m\n", age_name[b], by_age[0][b].n,
           by_age[0][b].rms(), by_age[1][b].n, by_age[1][b].rms());
  printf("fixed DD residuals: GPS n %zu rms %.4f m; GLONASS n %zu rms %.4f m (filter's terms), %.4f m (arc's "
         "reference bias); at the truth GPS %.4f, GLONASS %.4f m; wavelength mismatches %d\n",
         gps.n, gps.rms(), glo.n, glo.rms(), glo_arc.rms(), at_truth[0].rms(), at_truth[1].rms(), probe.lam_mismatch);
  printf("GLONASS filter ambiguities at the fixed epochs: %d with a state, %d within 0.5 cycle of their double "
         "difference, %d more than 150 cycles off\n", probe.glo_states, probe.glo_close, probe.glo_far);
  double gps_mean = 0.0, glo_mean = 0.0;
  for (auto &[prn, st] : by_sat[0]) {
    printf("  G%02d n %5zu rms %.4f mean %+.4f m\n", prn, st.n, st.rms(), st.mean());
    if (st.n >= 300) gps_mean = std::max(gps_mean, fabs(st.mean()));
  }
  for (auto &[prn, st] : by_sat[1]) {
    const Stat &a = by_glo_arc[prn];
    printf("  R%02d n %5zu rms %.4f mean %+.4f m; arc's bias rms %.4f mean %+.4f m\n", prn, st.n, st.rms(), st.mean(),
           a.rms(), a.mean());
    if (a.n >= 300) glo_mean = std::max(glo_mean, fabs(a.mean()));
  }
  for (int b = 0; b < 6; ++b)
    printf("  elevation %2d-%2d deg: GPS n %5zu rms %.4f m; GLONASS n %5zu rms %.4f m\n", 15 * b, 15 * b + 15,
           by_el[0][b].n, by_el[0][b].rms(), by_el[1][b].n, by_el[1][b].rms());
  for (int b = 5; b < 11; ++b)
    printf("  rover SNR %2d-%2d dB-Hz: GPS n %5zu rms %.4f m; GLONASS n %5zu rms %.4f m\n", 5 * b, 5 * b + 5,
           by_snr[0][b].n, by_snr[0][b].rms(), by_snr[1][b].n, by_snr[1][b].rms());
  const Parts parts[3] = {split(probe.rows, vf, NVX_SYS_GPS, probe.base_renewed),
                          split(probe.rows, vf, NVX_SYS_GLO, probe.base_renewed),
                          split(probe.rows, va, NVX_SYS_GLO, probe.base_renewed)};
  const char *part_name[3] = {"GPS", "GLONASS (filter's terms)", "GLONASS (arc's reference bias)"};
  for (int k = 0; k < 3; ++k)
    printf("%s: rms %.4f m; epoch common mode %.4f, slow (+-30 s, one pair) %.4f, fast %.4f, 1-s noise %.4f m\n",
           part_name[k], parts[k].all.rms(), parts[k].common.rms(), parts[k].slow.rms(), parts[k].fast.rms(),
           parts[k].noise());
  for (int k = 0; k < 2; ++k)
    printf("%s 1-s steps with the base epoch held: n %zu, noise %.4f m, drift of a pair rms %.2f mm/s (%zu pairs); "
           "renewed: n %zu, noise %.4f m\n",
           k ? "GLONASS" : "GPS", parts[k].held.n, parts[k].held.rms() / sqrt(2.0), 1e3 * parts[k].drift.rms(),
           parts[k].drift.n, parts[k].renewed.n, parts[k].renewed.rms() / sqrt(2.0));
  // A reference integer off by dN cycles puts (lam_s - lam_r) dN into the difference: per channel
  // of difference, dN c 562.5 kHz / f^2 at 1602 MHz.
  const double per_cycle = NVX_CLIGHT * 562500.0 / (1602e6 * 1602e6);
  const double slope[2] = {channel_slope(probe.rows, vf), channel_slope(probe.rows, va)};
  Stat deslope;
  for (size_t j = 0; j < probe.rows.size(); ++j)
    if (probe.rows[j].sys == NVX_SYS_GLO) deslope.add(vf[j] - slope[0] * probe.rows[j].dk);
  printf("GLONASS slope against the channel difference: %+.2f mm per channel with the filter's terms (a reference "
         "integer %+.1f cycles off), %+.2f mm (%+.1f cycles) with the arc's; rms without it %.4f m\n",
         1e3 * slope[0], slope[0] / per_cycle, 1e3 * slope[1], slope[1] / per_cycle, deslope.rms());
  // The same slope over 120-s spans of filter 0 (the reference and its bias are constant within
  // most spans): it wanders, so no single reference integer makes every difference whole.
  std::map<int, std::pair<double, double>> span;  // sums of v dk and dk^2
  const double t0 = probe.rows.empty() ? 0.0 : probe.rows.front().t;
  for (size_t j = 0; j < probe.rows.size(); ++j) {
    const FixedResiduals::Row &w = probe.rows[j];
    if (w.sys != NVX_SYS_GLO || w.filter != 0) continue;
    auto &[sxy, sxx] = span[static_cast<int>((w.t - t0) / 120.0)];
    sxy += vf[j] * w.dk, sxx += static_cast<double>(w.dk) * w.dk;
  }
  printf("  by 120 s (mm per channel):");
  for (auto &[b, q] : span)
    printf(" %d-%d s %+.2f", 120 * b, 120 * b + 120, q.second > 0.0 ? 1e3 * q.first / q.second : NAN);
  printf("\n");
  for (auto &[prn, st] : dbias)
    printf("  reference R%02d: filter's bias minus the arc's %+.2f cycles (rms %.2f, n %zu)\n", prn, st.mean(), st.rms(),
           st.n);
  EXPECT_GE(r.share(4), 85.0);
  EXPECT_LE(r.first_fix, 175.0);
  EXPECT_LE(Result::rms(r.h[4]), 0.015);
  EXPECT_LE(Result::p95(r.h[4]), 0.026);
  EXPECT_EQ(probe.lam_mismatch, 0);
  ASSERT_GE(gps.n, 15000u);
  ASSERT_GE(glo_arc.n, 5000u);
  EXPECT_LE(gps.rms(), 0.014);
  EXPECT_LE(glo_arc.rms(), 0.021);
  EXPECT_LE(glo.rms(), 0.021);
  // A satellite's mean counts from 300 residuals. G32 (low, multipath) now reaches 308 at
  // -0.0185 m; with 250 it was left out at -0.0211 m, so the figure rose by being counted.
  EXPECT_LE(gps_mean, 0.020);
  EXPECT_LE(glo_mean, 0.015);
  // The reference bias is renewed from one epoch's phase minus code, rounded, and then carried
  // exactly across reference changes; this rover's GLONASS code moves 15-25 cycles within 10 s,
  // so the renewal lands some cycles from the arc's mean (measured +3.9 for R07, +4.0 for R22).
  // A cycle of it adds at most 0.9 mm, linear in the channel difference; the slope check below
  // bounds what reaches the differences. A bias tens of cycles off still fails here.
  for (auto &[prn, st] : dbias) EXPECT_LE(fabs(st.mean()), 5.0) << prn;
  // With the base epoch of the rover's own second, GLONASS differences are GPS's within the
  // multipath: a fault in a GLONASS term (a wavelength, the reference's integer, the
  // inter-frequency state) shows here whatever the base epoch's age does.
  ASSERT_GE(by_age[1][0].n, 1500u);
  EXPECT_LE(by_age[0][0].rms(), 0.014);
  EXPECT_LE(by_age[1][0].rms(), 0.016);
  EXPECT_LE(by_age[1][0].rms(), 1.4 * by_age[0][0].rms());
  // GPS differences do not grow as the base epoch ages.
  EXPECT_LE(by_age[0][4].rms(), 0.016);
  // The epoch-to-epoch noise of one pair: a half cycle that comes and goes, or any term formed
  // anew each epoch, shows here; slow multipath does not.
  EXPECT_LE(parts[0].noise(), 0.0046);
  EXPECT_LE(parts[1].noise(), 0.010);
  // A reference integer taken wrongly, or an inter-frequency state that carries a cycle, puts a
  // term in proportion to the channel difference into every GLONASS difference.
  EXPECT_LE(fabs(slope[0]), 0.0010);
}

// Every GPS and GLONASS satellite of each epoch of `epochs` with the base RTCM epoch of the same
// second: fn(second, satellite, its first signal in the epoch, in the base, wavelength) for the
// signals that `first` picks (GLONASS only with a broadcast channel).
template <typename First, typename Fn>
void with_base_carriers(const real_pairs::Run &run, const std::vector<replay_inputs::RawEpoch> &epochs,
                        const std::map<int, int> &channel, First first, Fn fn) {
  for (const replay_inputs::RawEpoch &r : epochs) {
    const long long t = llround(r.time.time + r.time.sec);
    auto it = run.bases.find(t);
    if (it == run.bases.end()) continue;
    const replay_inputs::RawEpoch &m = it->second;
    for (size_t i = 0; i < r.sats.size(); ++i)
      for (size_t j = 0; j < m.sats.size(); ++j) {
        const gnss_obs_per_sat &a = r.sats[i], &b = m.sats[j];
        if (a.sys != b.sys || a.prn != b.prn || (a.sys != 1 && a.sys != 3)) continue;
        auto ch = channel.find(a.prn);
        if (a.sys == 3 && ch == channel.end()) continue;
        const gnss_obs_per_sig *sa = first(r.sigs[i]), *sb = first(m.sigs[j]);
        if (!sa || !sb) continue;
        fn(t, a, *sa, *sb, NVX_CLIGHT / (a.sys == 1 ? 1575.42e6 : 1602e6 + 562500.0 * ch->second));
      }
  }
}

// The base's own two outputs of one carrier: its RTCM 3 (MSM7, what the filters read) and its
// RXM-RAWX log. The RTCM epochs are moved from the receiver's epoch (x.99 s) to the whole
// millisecond and re-referenced, so code and phase shift by about 2850 km; a consistent shift
// moves the phase by exactly the code's shift in metres, for every GLONASS channel as for GPS:
//   e = lam (L_rtcm - L_rawx) - (P_rtcm - P_rawx)
// is then one constant. Measured: -0.006 m for all 22 satellites, sd 0.2 mm. So the base's
// GLONASS phases reach the double differences with nothing added.
TEST_F(RtktcM8p, BaseCarrierOfItsRtcmAgreesWithItsOwnRawLog) {
  const std::vector<mqcodec_geph> geph = real_pairs::glonass_ephemerides(run_);
  std::map<int, int> channel;
  for (const mqcodec_geph &g : geph) channel[g.prn] = g.channel;
  const std::vector<uint8_t> ubx = replay_inputs::gunzip(real_pairs::folder() + "base-20181004-1236.ubx.gz");
  if (ubx.empty()) GTEST_SKIP() << "base log absent";
  std::vector<replay_inputs::RawEpoch> raw = replay_inputs::ubx_epochs(ubx);
  auto first_phase = [](const std::vector<gnss_obs_per_sig> &sig) -> const gnss_obs_per_sig * {
    for (const gnss_obs_per_sig &g : sig)
      if (g.code && g.cp != 0.0 && g.pr != 0.0) return &g;
    return nullptr;
  };
  std::map<std::pair<int, int>, Stat> by_sat;
  Stat all;
  with_base_carriers(run_, raw, channel, first_phase,
                     [&](long long, const gnss_obs_per_sat &a, const gnss_obs_per_sig &sa,
                         const gnss_obs_per_sig &sb, double lam) {
                       const double e = lam * (sb.cp - sa.cp) - (sb.pr - sa.pr);
                       by_sat[{a.sys, a.prn}].add(e);
                       all.add(e);
                     });
  ASSERT_GE(all.n, 3000u);
  int sats[2] = {0, 0};
  for (auto &[key, st] : by_sat) {
    if (st.n < 10) continue;  // a satellite seen at a handful of epochs (G12 once, 4.4 m off)
    const double sd = sqrt(std::max(0.0, st.s2 / st.n - st.mean() * st.mean()));
    printf("  %c%02d n %3zu e mean %+.4f sd %.5f m\n", key.first == 1 ? 'G' : 'R', key.second, st.n, st.mean(), sd);
    ++sats[key.first == 3];
    EXPECT_NEAR(st.mean(), -0.006, 0.001) << key.second;
    EXPECT_LE(sd, 0.0005) << key.second;
  }
  EXPECT_GE(sats[0], 10);
  EXPECT_GE(sats[1], 7);
}

// The receivers' own carrier noise, from their raw data alone (the rover's RXM-RAWX and the
// base's RTCM 3, nothing of the engine): per system, the double difference of phase in metres
// (lam_s dL_s - lam_r dL_r, rover less base, the reference the epoch's strongest satellite of the
// system) as a second difference over three consecutive seconds with the base epoch renewed at
// each. On a 0.4 m static baseline geometry, orbits, atmosphere and the receiver clocks go out,
// and so do the ambiguities (also the GLONASS reference's (lam_s - lam_r) N_r, constant over an
// arc); what is left is the four phases' noise, sqrt(6) times the double difference's for white
// noise. Measured: GPS 0.0027 m, GLONASS 0.0030 m; both satellites at 45 dB-Hz or more at the
// rover GPS 0.0016, GLONASS 0.0021 m (1.3 times). So these receivers' GLONASS carriers are about
// as quiet as their GPS ones: the fixed residuals' GLONASS excess over GPS (above) is not their
// noise. A base GLONASS epoch stamped a second late gives 0.0035 / 0.0027 m. Bounds some 30 %
// beyond the figures.
TEST_F(RtktcM8p, GlonassCarrierNoiseOfTheReceiversThemselves) {
  const std::vector<mqcodec_geph> geph = real_pairs::glonass_ephemerides(run_);
  std::map<int, int> channel;
  for (const mqcodec_geph &g : geph) channel[g.prn] = g.channel;
  struct Phase {
    double m;  // lam L, rover less base (m)
    int snr;   // rover, 0.25 dB-Hz
  };
  // By second: (sys, prn) -> the single difference of the first signal with a clean phase.
  std::map<long long, std::map<std::pair<int, int>, Phase>> sd;
  auto first_phase = [](const std::vector<gnss_obs_per_sig> &sig) -> const gnss_obs_per_sig * {
    for (const gnss_obs_per_sig &g : sig)
      if (g.code && g.cp != 0.0 && !(g.lli & (MQCODEC_LLI_SLIP | MQCODEC_LLI_HALFCYC))) return &g;
    return nullptr;
  };
  with_base_carriers(run_, run_.rovers, channel, first_phase,
                     [&](long long t, const gnss_obs_per_sat &a, const gnss_obs_per_sig &sa,
                         const gnss_obs_per_sig &sb, double lam) {
                       if (sa.code == sb.code) sd[t][{a.sys, a.prn}] = {lam * (sa.cp - sb.cp), sa.snr};
                     });
  Stat d2[2], strong[2];
  int slips = 0;
  for (auto &[t, now] : sd) {
    auto before = sd.find(t - 1), after = sd.find(t + 1);
    if (before == sd.end() || after == sd.end()) continue;
    for (int g = 0; g < 2; ++g) {
      const int sys = g ? 3 : 1;
      auto in_all = [&](const std::pair<int, int> &k) { return before->second.count(k) && after->second.count(k); };
      std::pair<int, int> ref{0, 0};
      int best = -1;
      for (auto &[k, p] : now)
        if (k.first == sys && in_all(k) && p.snr > best) best = p.snr, ref = k;
      if (best < 0) continue;
      auto dd = [&](const std::map<std::pair<int, int>, Phase> &e, const std::pair<int, int> &k) {
        return e.at(k).m - e.at(ref).m;
      };
      for (auto &[k, p] : now) {
        if (k.first != sys || k == ref || !in_all(k)) continue;
        const double v = dd(after->second, k) - 2.0 * dd(now, k) + dd(before->second, k);
        if (fabs(v) > 0.1) {  // a slip the flags missed
          ++slips;
          continue;
        }
        d2[g].add(v);
        if (p.snr >= 4 * 45) strong[g].add(v);
      }
    }
  }
  const double k6 = sqrt(6.0);
  printf("raw double-difference carrier noise: GPS %.4f m (n %zu), GLONASS %.4f m (n %zu); both at 45 dB-Hz or more: "
         "GPS %.4f m (n %zu), GLONASS %.4f m (n %zu); %d second differences beyond 0.1 m left out\n",
         d2[0].rms() / k6, d2[0].n, d2[1].rms() / k6, d2[1].n, strong[0].rms() / k6, strong[0].n,
         strong[1].rms() / k6, strong[1].n, slips);
  ASSERT_GE(d2[0].n, 900u);
  ASSERT_GE(d2[1].n, 700u);
  EXPECT_LE(d2[0].rms() / k6, 0.0035);
  EXPECT_LE(d2[1].rms() / k6, 0.0040);
  EXPECT_LE(strong[0].rms() / k6, 0.0021);
  EXPECT_LE(strong[1].rms() / k6, 0.0028);
  EXPECT_LE(d2[1].rms(), 1.4 * d2[0].rms());
  EXPECT_LE(strong[1].rms(), 1.6 * strong[0].rms());
}

TEST_F(RtktcM8p, FiltersEveryFifthEpoch) {
  Options o;
  o.filter_every = 5;
  const Result r = replay(run_, o);
  r.print("M8P, filters every 5th epoch");
  check(r);
}

TEST_F(RtktcM8p, PushMode) {
  Options o;
  o.push = true;
  const Result r = replay(run_, o);
  r.print("M8P, push mode");
  check(r);
}

// The single-filter views of filter i and of its fix processor.
struct Views {
  rtk_single_ex *filter, *fix;
};
Views views(nvxlib_rtktc *c, int i) {
  return {nvxlib_filter_getrtksingle(c->filter[i]), nvxlib_fix_getrtksingle(c->fix[i])};
}

// Push mode with fix processors that hold their own filter state: a fix made at the filter's own
// epoch hands its fixed solution back to the filter, and a fix view whose last fix lies within the
// least fix gap of the filter's solution is not replaced by the filter's state.
TEST_F(RtktcM8p, PushModeFixReturnsToItsFilterAndTooEarlyAFixKeepsItsView) {
  Options o;
  o.push = true;
  o.fixmalloc = true;
  // After every filter call: a fix made at the filter's own epoch has reached the filter, whose
  // solution is then the fixed one, at the rover's position.
  int handed = 0, worst_cm = 0;
  o.after_filter = [&](nvxlib_rtktc *c, int i) {
    const Views v = views(c, i);
    ASSERT_TRUE(v.filter && v.fix && v.filter->rtk != v.fix->rtk);
    const sol &fs = *v.fix->rtk->sol, &ls = *v.filter->rtk->sol;
    if (v.fix->fixstate != 3 || fs.stat != 1) return;
    if (fabs(timediff(v.fix->rtk->ftr->fixtime, ls.time)) > 1e-12) return;
    ++handed;
    EXPECT_EQ(ls.stat, 1) << "filter " << i;
    double enu[3];
    rtktc_replay::enu_error(ls.posvel, run_.rover, enu);
    worst_cm = std::max(worst_cm, static_cast<int>(ceil(100.0 * hypot(enu[0], enu[1]))));
  };
  rtktc_replay::Result r;
  rtktc_replay::Run ctl(run_.eph, run_.base, o);
  for (replay_inputs::RawEpoch &rov : run_.rovers) ctl.epoch(rov, run_.base_of(rov), run_.rover, &r);
  printf("push mode, own fix states: %d fixes handed to their filter, largest horizontal error %d cm\n", handed,
         worst_cm);
  EXPECT_GT(handed, 100);
  EXPECT_LE(worst_cm, 10);

  // A fix view whose last fix is the filter's current epoch (a gap of 0, below the least fix gap)
  // keeps its fixed state when its filter is released to it again.
  nvxlib_rtktc *c = ctl.controller();
  const Views v = views(c, 0);
  v.fix->fixstate = 3;
  v.fix->rtk->ftr->fixtime = v.filter->rtk->sol->time;
  sol mark = *v.fix->rtk->sol;
  mark.stat = 1;
  mark.posvel[0] += 123.0;
  *v.fix->rtk->sol = mark;
  c->frt->datum_ready = 0;
  c->frt->filter_done[0] = 1;
  EXPECT_EQ(nvxlib_get_rtktc_ifx()->fix_only(c, 0), 0);
  EXPECT_EQ(v.fix->fixstate, 3);
  EXPECT_EQ(v.fix->rtk->sol->stat, 1);
  EXPECT_EQ(v.fix->rtk->sol->posvel[0], mark.posvel[0]);
}

// The rover epochs as the C host reads them: the capture through the replay converter's kyvo
// rover stream and a kyvo reader; empty when the conversion fails.
std::vector<replay_inputs::RawEpoch> road_rovers(const real_pairs::Run &run) {
  struct Sink {
    std::vector<replay_inputs::RawEpoch> epochs;
    static void cb(void *user, int32_t status, int32_t kind, void *record, void *) {
      if (status != 0 || kind != MQCODEC_KIND_OBS || !record) return;
      const auto *o = static_cast<const nvxlib_gnss_obs *>(record);
      replay_inputs::RawEpoch e;
      e.time = o->time;
      for (int i = 0; i < o->nsat; ++i)
        if (o->sat[i].sig) e.add(o->sat[i], o->sat[i].sig, MQCODEC_OBS_NSIG);
      static_cast<Sink *>(user)->epochs.push_back(std::move(e));
    }
  } sink;
  orbilink::replay::Schedule schedule;
  if (run.rovers.empty() ||
      !orbilink::replay::convert_ubx_with_rtcm3_base(
          replay_inputs::gunzip(real_pairs::folder() + "rover-20181004-1237.ubx.gz"),
          rtcm3_test::read_file(real_pairs::folder() + "base-20181004-1236.rtcm3"), 0, &schedule))
    return {};
  const mqcodec_object_param param = {128, 'j', 1};
  mqcodec_object *reader = mqcodec_get_rtcm_allocator()->new_(&param);
  if (!reader) return {};
  mqcodec_time t0 = run.rovers.front().time;
  reader->ops.setopt(reader, MQCODEC_OPT_TIME, &t0, nullptr, nullptr);
  for (const orbilink::replay::Record &r : schedule.records)
    if (r.pipe == ORBILINK_PIPE_ROVER)
      reader->ops.decode(reader, r.bytes.data(), static_cast<int32_t>(r.bytes.size()), &sink, Sink::cb);
  mqcodec_get_rtcm_allocator()->free(reader);
  return sink.epochs;
}

// GPS and GLONASS from the rover stream the C host reads (the converter's kyvo epochs): every
// epoch arrives whole, one epoch per receiver epoch with both systems, and the controller fixes
// as it does from the receiver's own file, as accurately against the mean of the receiver's fixed
// solutions. Measured: 1205 epochs, 93.7 % fixed (the receiver's file: 93.7 %), fixed H rms
// 0.011 m, p95 0.020 m, largest 0.038 m, V rms 0.041 m. The kyvo phases start each arc at other
// whole cycles than the receiver's own; against the receiver's per-second positions that alone
// makes the fixed rows after 300 s 1.23 / 2.38 cm (H rms / p95) instead of 1.19 / 2.13 cm, and
// the mean truth sees no difference (1.14 / 2.10 against 1.15 / 2.09 cm). Bounds some 30 %
// beyond the figures, the fixed share as for the receiver's file.
TEST_F(RtktcM8p, GpsGlonassFromTheHostsRoverStream) {
  std::vector<replay_inputs::RawEpoch> road = road_rovers(run_);
  ASSERT_EQ(road.size(), run_.rovers.size());
  int both = 0;
  for (size_t k = 0; k < road.size(); ++k) {
    bool gps = false, glo = false;
    for (const gnss_obs_per_sat &s : road[k].sats) gps = gps || s.sys == 1, glo = glo || s.sys == 3;
    both += gps && glo;
    EXPECT_LT(fabs(road[k].time.time + road[k].time.sec - run_.rovers[k].time.time - run_.rovers[k].time.sec), 1e-6) << k;
  }
  EXPECT_EQ(both, static_cast<int>(road.size()));
  run_.rovers.swap(road);
  Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
  Result r;
  rtktc_replay::Run ctl(run_.eph, run_.base, o, real_pairs::glonass_ephemerides(run_));
  for (replay_inputs::RawEpoch &rov : run_.rovers) ctl.epoch(rov, run_.base_of(rov), run_.rover, &r);
  r.print("M8P, GPS+GLONASS from the host's rover stream, filters every epoch");
  EXPECT_EQ(r.refused, 0);
  EXPECT_GE(r.share(4), 85.0);
  ASSERT_GE(r.h[4].size(), 1000u);
  EXPECT_LE(Result::rms(r.h[4]), 0.015);
  EXPECT_LE(Result::p95(r.h[4]), 0.027);
  EXPECT_LE(*std::max_element(r.h[4].begin(), r.h[4].end()), 0.10);
  EXPECT_LE(Result::rms(r.v[4]), 0.053);
}

// Writes the GPS+GLONASS replay's final solutions (filters after every epoch) as a host result
// table, ORBILINK_M8P_TABLES/run1.txt, for the checker and a row-by-row comparison with a C host
// run of run 1 (run with --gtest_also_run_disabled_tests). With ORBILINK_M8P_ROAD_ROVER set, the
// rover epochs are those the host reads (road_rovers): their GLONASS phases start each arc at
// other whole cycles than the receiver's own, which alone moves the fixed rows by millimetres.
TEST_F(RtktcM8p, DISABLED_ResultTable) {
  const char *dir = getenv("ORBILINK_M8P_TABLES");
  if (!dir) GTEST_SKIP() << "no folder named";
  if (getenv("ORBILINK_M8P_ROAD_ROVER")) {
    std::vector<replay_inputs::RawEpoch> road = road_rovers(run_);
    ASSERT_EQ(road.size(), run_.rovers.size());
    run_.rovers.swap(road);
  }
  Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
  const std::string name = std::string(dir) + "/run1.txt";
  ASSERT_TRUE(rtktc_replay::write_table(rtktc_replay::replay_table(run_, o, real_pairs::glonass_ephemerides(run_)), name))
      << name;
}


// Run 1's result table (GPS+GLONASS, filters every epoch) with every GLONASS rover phase shifted by
// `per` whole cycles per slot number plus `shift`.
orbilink::replay::ResultTable shifted_run(const real_pairs::Run &run, double shift, double per) {
  real_pairs::Run shifted = run;
  for (auto &e : shifted.rovers)
    for (size_t i = 0; i < e.sats.size(); ++i)
      if (e.sats[i].sys == 3)
        for (auto &g : e.sigs[i])
          if (g.cp != 0.0) g.cp += shift + per * e.sats[i].prn;
  Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
  return rtktc_replay::replay_table(shifted, o, real_pairs::glonass_ephemerides(run));
}

// ECEF position of a result row.
std::array<double, 3> row_xyz(const orbilink_result_row &r) {
  const double pos[3] = {r.lat_deg * M_PI / 180.0, r.lon_deg * M_PI / 180.0, r.height};
  std::array<double, 3> xyz;
  pos2ecef(pos, xyz.data());
  return xyz;
}

// Where a phase arc starts is the receiver's choice and carries no information: GLONASS arcs
// shifted by whole cycles (different per satellite, as another receiver or a re-encoded stream
// gives them) must give the same solutions. A test of the integer fraction over the reference's
// two wavelengths made them part by 28 mm.
TEST_F(RtktcM8p, GlonassPhaseArcsShiftedByWholeCyclesGiveTheSameSolutions) {
  const auto a = shifted_run(run_, 0.0, 0.0).rows;
  const auto b = shifted_run(run_, 300.0, 77.0).rows;
  ASSERT_EQ(a.size(), b.size());
  int status_differs = 0, fixed = 0;
  double dmax = 0.0;
  for (size_t n = 0; n < a.size(); ++n) {
    status_differs += a[n].status != b[n].status;
    fixed += a[n].status == 4;
    if (a[n].status == 0 || b[n].status == 0) continue;
    const auto pa = row_xyz(a[n]), pb = row_xyz(b[n]);
    for (int i = 0; i < 3; ++i) dmax = std::max(dmax, fabs(pa[i] - pb[i]));
  }
  printf("%zu epochs, %d fixed, status differs at %d, largest coordinate difference %.4f m\n", a.size(), fixed,
         status_differs, dmax);
  ASSERT_GT(fixed, 1000);
  EXPECT_EQ(status_differs, 0);
  EXPECT_LT(dmax, 0.002);
}


// Carrier single difference less its modelled range (m) by satellite: the receivers' L1 phases
// of the pseudorange result the filters took at t, less (range - c x satellite clock) from the
// truth and from the base position, each with the satellite state the controller computed for
// that receiver's own epoch. Also the rover elevation (degrees).
struct SdModelled {
  int sys;
  double y, el;
};
std::map<int, SdModelled> modelled_sd(nvxlib_rtktc *c, double t, const double *truth, const double *base,
                                      const FixedResiduals &lams) {
  std::map<int, SdModelled> y;
  const OnePseuResult &r = c->frt->psr;
  if (!r.obs || r.nrov < 1 || fabs(r.obs[0].time.time + r.obs[0].time.sec - t) > 1e-3) return y;
  double pos[3];
  ecef2pos(truth, pos);
  for (int k = 0; k < r.npair; ++k) {
    const int iu = r.pair_a[k], ib = r.pair_b[k], sat = r.pair_c[k];
    const obsd &ro = r.obs[iu], &bo = r.obs[ib];
    int prn = 0;
    const int sys = satsys(sat, &prn);
    const double lam = lams.lam(sys, prn);  // from the broadcast channel
    const int fr = ro.bandidx[0], fb = bo.bandidx[0];
    if (!(lam > 0.0) || fr < 0 || fb < 0 || ro.L[fr] == 0.0 || bo.L[fb] == 0.0) continue;
    double e[3], azel[2];
    const double mb = geodist(r.rs + 6 * ib, base, e) - NVX_CLIGHT * r.dts[2 * ib];
    const double mr = geodist(r.rs + 6 * iu, truth, e) - NVX_CLIGHT * r.dts[2 * iu];
    satazel(pos, e, azel);
    y[sat] = {sys, lam * (ro.L[fr] - bo.L[fb]) - (mr - mb), azel[1] * 180.0 / M_PI};
  }
  return y;
}

// A base epoch held while the rover moves on: the same rover epochs replayed twice, once with
// the base epoch of their own second and once with the base epoch of ten seconds earlier. Each
// double difference (el >= 15 deg, against the system's highest satellite) is the carrier less
// its model at the true positions; the rover's side is the same in both, and so is the
// ambiguity while the base's arc holds, so stale less fresh is what the base-side model misses
// over the age: the base's phase noise twice, and the atmosphere's, orbits' and clocks' change
// over 10 s. Measured: rms 0.0152 m GPS, 0.0212 m GLONASS; with the base 1 s older 0.0035 /
// 0.0062 m (the noise), 30 s older 0.033 / 0.043 m; the walk's capture at 10 s 0.0137 / 0.0222 m.
// A GLONASS growth of the same order as GPS's: its broadcast orbits and clocks are coarser. Base
// satellite states taken at the rover's epoch in place of the base's own make metres of it.
TEST_F(RtktcM8p, DoubleDifferencesAgainstAHeldBaseEpochMissOnlyWhatTheAgeChanges) {
  const std::vector<mqcodec_geph> geph = real_pairs::glonass_ephemerides(run_);
  ASSERT_GE(geph.size(), 8u);
  constexpr int kDelay = 10;
  Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
  rtktc_replay::Run fresh(run_.eph, run_.base, o, geph), stale(run_.eph, run_.base, o, geph);
  Result rf, rs;
  const FixedResiduals lams(geph);
  Stat by_sys[2];
  size_t broken[2] = {0, 0};  // differences beyond 0.5 m: a new arc on either base epoch
  for (replay_inputs::RawEpoch &rov : run_.rovers) {
    const double t = rov.time.time + rov.time.sec;
    fresh.epoch(rov, run_.base_of(rov), run_.rover, &rf);
    auto old = run_.bases.find(static_cast<long long>(llround(t)) - kDelay);
    stale.epoch(rov, old == run_.bases.end() ? nullptr : &old->second, run_.rover, &rs);
    std::map<int, SdModelled> yf = modelled_sd(fresh.controller(), t, run_.rover, run_.base, lams);
    std::map<int, SdModelled> ys = modelled_sd(stale.controller(), t, run_.rover, run_.base, lams);
    for (int g = 0; g < 2; ++g) {
      const int sys = g ? NVX_SYS_GLO : NVX_SYS_GPS;
      int ref = -1;
      for (auto &[sat, v] : yf)
        if (v.sys == sys && ys.count(sat) && (ref < 0 || v.el > yf[ref].el)) ref = sat;
      if (ref < 0) continue;
      for (auto &[sat, v] : yf) {
        if (v.sys != sys || sat == ref || !ys.count(sat) || v.el < 15.0) continue;
        const double d = (ys[sat].y - ys[ref].y) - (v.y - yf[ref].y);
        if (fabs(d) < 0.5) {
          by_sys[g].add(d);
        } else {
          ++broken[g];
        }
      }
    }
  }
  printf("base %d s older: stale less fresh double differences GPS n %zu rms %.4f m (%zu beyond 0.5 m), GLONASS n %zu "
         "rms %.4f m (%zu beyond)\n",
         kDelay, by_sys[0].n, by_sys[0].rms(), broken[0], by_sys[1].n, by_sys[1].rms(), broken[1]);
  ASSERT_GE(by_sys[0].n, 8000u);
  ASSERT_GE(by_sys[1].n, 5000u);
  EXPECT_LE(by_sys[0].rms(), 0.020);
  EXPECT_LE(by_sys[1].rms(), 0.028);
  for (int g = 0; g < 2; ++g) EXPECT_LE(broken[g], by_sys[g].n / 100) << g;
}

}  // namespace
