// GPS and GLONASS on the M8P short baseline (run 1, both receivers of one type, L1 and G1), with
// the GLONASS ephemerides of the GLW1 CORS station 196 m away (the same broadcast the rover
// logged), through the float filter and the fix step once a second. A GLONASS double difference
// spans two wavelengths; the base sends its GPS and GLONASS observations in separate messages
// and loses one of them now and then, so some seconds carry one system alone.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "ambiguity/checks/integer_checks.h"
#include "ambiguity/driver/fix_driver.h"
#include "ambiguity/driver/fix_seam.hpp"
#include "ambiguity/validation/validation.h"
#include "base/records/strategy.h"
#include "rtk/states/entries.hpp"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using float_replay::Point;
using float_replay::Replay;
using replay_figures::bound;

std::vector<mqcodec_geph> glw1_glonass() {
  const std::string path = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/glw1-cors/glw1277m.18g.gz";
  return rinex_test::decode_path(path).gephs;
}

// Range single difference of a set entry moved to the position x (the set's modelled range at
// its linearisation position plus the change of the rover range).
double range_at(const sdobs &s, const double *x) {
  double e[3];
  return s.rho + s.dist + (geodist(s.rs, x, e) - s.rr);
}

double fraction_m(double metres, double lam) {
  const double c = metres / lam;
  return lam * (c - floor(c + 0.5));
}

// The position that fits the epoch's GPS carrier double differences (slot 0), with the integers
// rounded at the fixed position x0: a least-squares shift of x0 (the fixed position carries the
// prior's pull and the fast path's rounding). Its GPS residuals go into *res. false with fewer
// than 5 GPS double differences.
bool gps_phase_position(const ddobs &dd, const double *x0, double *x, std::vector<double> *res) {
  const int ri = dd.refidx[0];
  if (ri < 0) return false;
  const sdobs &r = dd.sd[ri];
  const int sr = r.fslot[0];
  if (sr < 0 || !(r.flags & 1)) return false;
  double a[NVX_DD_MAXSAT][3], v[NVX_DD_MAXSAT], lam[NVX_DD_MAXSAT];
  int n = 0;
  for (int i = 0; i < dd.n && n < NVX_DD_MAXSAT; ++i) {
    const sdobs &e = dd.sd[i];
    const int se = e.fslot[0];
    if (i == ri || e.sys != NVX_SYS_GPS || se < 0 || !(dd.ddflags[i] & 1)) continue;
    lam[n] = e.lam[se];
    v[n] = fraction_m(r.lam[sr] * r.L[sr] - e.lam[se] * e.L[se] - (range_at(r, x0) - range_at(e, x0)), lam[n]);
    for (int k = 0; k < 3; ++k) a[n][k] = r.e[k] - e.e[k];  // residual change per metre of rover shift
    ++n;
  }
  if (n < 5) return false;
  double N[9] = {0}, b[3] = {0};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j) {
      b[j] -= a[i][j] * v[i];
      for (int k = 0; k < 3; ++k) N[j * 3 + k] += a[i][j] * a[i][k];
    }
  // Cramer's rule on the symmetric 3 x 3 normal equations.
  auto det3 = [](const double *m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
  };
  const double D = det3(N);
  if (fabs(D) < 1e-12) return false;
  double dx[3];
  for (int j = 0; j < 3; ++j) {
    double M[9];
    for (int k = 0; k < 9; ++k) M[k] = N[k];
    for (int r = 0; r < 3; ++r) M[r * 3 + j] = b[r];
    dx[j] = det3(M) / D;
  }
  for (int k = 0; k < 3; ++k) x[k] = x0[k] + dx[k];
  for (int i = 0; i < n; ++i) res->push_back(v[i] + a[i][0] * dx[0] + a[i][1] * dx[1] + a[i][2] * dx[2]);
  return true;
}

// One fixed epoch's GLONASS double differences at the fixed position x: per non-reference
// satellite the DD phase in metres minus the DD range, lam_e (N_r - N_e) + (lam_r - lam_e) N_r,
// with N_r the reference's single-difference ambiguity; and the reference's code estimate of N_r
// (L - P / lam, metres of code noise in it).
struct GloEpoch {
  int ref = 0;
  double nr_code = 0.0;
  std::vector<std::pair<double, double>> dd;  // (metres, lam_e)
  std::vector<double> lam_r_minus_e;
};

bool glonass_epoch(const ddobs &dd, const double *x, GloEpoch *out) {
  const int ri = dd.refidx[2];
  if (ri < 0) return false;
  const sdobs &r = dd.sd[ri];
  const int sr = r.fslot[0];
  if (sr < 0 || !(r.flags & 1) || !(r.flags & 0x100) || r.lam[sr] <= 0) return false;
  out->ref = r.sat;
  out->nr_code = r.L[sr] - r.P[sr] / r.lam[sr];
  for (int i = 0; i < dd.n; ++i) {
    const sdobs &e = dd.sd[i];
    const int se = e.fslot[0];
    if (i == ri || e.sys != NVX_SYS_GLO || se < 0 || !(dd.ddflags[i] & 1) || e.lam[se] <= 0) continue;
    out->dd.push_back({r.lam[sr] * r.L[sr] - e.lam[se] * e.L[se] - (range_at(r, x) - range_at(e, x)), e.lam[se]});
    out->lam_r_minus_e.push_back(r.lam[sr] - e.lam[se]);
  }
  return !out->dd.empty();
}

// GLONASS carrier residuals (m): what the nearest integer N_r - N_e leaves. With per_epoch, N_r
// is each epoch's code estimate; otherwise one N_r serves each arc of the reference (consecutive
// fixed epochs with the same reference whose code estimates stay within 5 cycles of the arc's
// first): the value within 20 cycles of the arc's mean code estimate that leaves the smallest
// residuals, in steps of 0.05 cycles. The integers N_r - N_e are the data's own; the one real
// value per arc plays the part of the filter's bias state (what N_r misses, times the wavelength
// difference, is linear in the frequency difference). Non-integer ambiguities would leave
// residuals spread evenly over half a wavelength either side (rms lam / sqrt(12), 5.4 cm), and
// 20 cycles move a residual by at most 1.8 cm.
void glonass_residuals(const std::vector<GloEpoch> &ep, bool per_epoch, std::vector<double> *out) {
  for (size_t a = 0; a < ep.size();) {
    size_t b = a + 1;
    double sum = ep[a].nr_code;
    while (b < ep.size() && ep[b].ref == ep[a].ref && fabs(ep[b].nr_code - ep[a].nr_code) < 5.0) sum += ep[b++].nr_code;
    const double mean = sum / static_cast<double>(b - a);
    auto cost = [&](double nr) {
      double s2 = 0.0;
      for (size_t k = a; k < b; ++k)
        for (size_t j = 0; j < ep[k].dd.size(); ++j) {
          const double r = fraction_m(ep[k].dd[j].first - ep[k].lam_r_minus_e[j] * nr, ep[k].dd[j].second);
          s2 += r * r;
        }
      return s2;
    };
    double best = mean, cbest = cost(mean);
    for (int i = -400; i <= 400 && !per_epoch; ++i) {
      const double c = cost(mean + 0.05 * i);
      if (c < cbest) cbest = c, best = mean + 0.05 * i;
    }
    for (size_t k = a; k < b; ++k)
      for (size_t j = 0; j < ep[k].dd.size(); ++j) {
        const double nr = per_epoch ? ep[k].nr_code : best;
        out->push_back(fraction_m(ep[k].dd[j].first - ep[k].lam_r_minus_e[j] * nr, ep[k].dd[j].second));
      }
    a = b;
  }
}

// Carrier residuals per satellite pair at a fixed epoch, with the integers the fix step took:
// the filter entry's integer offset plus the fixed value it recorded at this epoch (entries not
// fixed at this epoch are left out), taken at the known rover coordinate. The row's GLONASS terms
// go in as the filter forms them: (lam_r - lam_e) times the reference's stored integer, and the
// inter-frequency bias state times the frequency difference. A right integer leaves the carrier
// noise and the coordinate's error (a few millimetres); a wrong one leaves one wavelength
// (19-21 cm) in the pair's mean.
struct PairFigure {
  int n = 0;
  double sum = 0.0, sum2 = 0.0;
  double mean() const { return n > 0 ? sum / n : 0.0; }
  double rms() const { return n > 0 ? sqrt(sum2 / n) : 0.0; }
};
using PairKey = std::tuple<int, int, int>;  // system, reference PRN, satellite PRN

void fixed_pairs(const FtrFixInfo &ft, int group, int sys, const double *truth, std::map<PairKey, PairFigure> *out) {
  namespace fr = orbilink::filter;
  const ddobs &dd = ft.dd;
  const int ri = dd.refidx[group];
  if (ri < 0) return;
  const sdobs &r = dd.sd[ri];
  const int sr = r.fslot[0];
  if (sr < 0 || !(r.flags & 1) || r.lam[sr] <= 0) return;
  const int pb = fr::state_of(ft, ft.idbase);
  const double ifb = sys == NVX_SYS_GLO && ft.opt.gloifbopt == 1 && pb >= 0 ? ft.x[pb] : 0.0;
  for (int i = 0; i < dd.n; ++i) {
    const sdobs &e = dd.sd[i];
    const int se = e.fslot[0];
    if (i == ri || e.sys != sys || se < 0 || !(dd.ddflags[i] & 1) || e.lam[se] <= 0) continue;
    const ftrinfo *E = nullptr;
    for (int k = 0; k < ft.nftr && !E; ++k)
      if (ft.ftrinfo[k].sat == e.sat) E = &ft.ftrinfo[k];
    const int a = E ? E->slotidx[0] : -1;
    if (a < 0 || timediff(fr::amb_fix_time(*E, a), dd.time) != 0.0 || fr::amb_fix_count(*E, a) < 2) continue;
    const double N = fr::amb_base(*E, a) + fr::amb_fixed(*E, a) + fr::amb_offset(*E, a);
    double v = r.lam[sr] * r.L[sr] - e.lam[se] * e.L[se] - (range_at(r, truth) - range_at(e, truth)) - e.lam[se] * N;
    if (sys == NVX_SYS_GLO) v -= (r.lam[sr] - e.lam[se]) * ft.globias[0] + ifb * (r.freq[sr] - e.freq[se]) * 1e-6;
    PairFigure &f = (*out)[{sys, r.prn, e.prn}];
    ++f.n;
    f.sum += v;
    f.sum2 += v * v;
  }
}

struct Outcome {
  int epochs = 0, fixed = 0, glo_in_dd = 0, gps_lost = 0, ifb = 0;
  int glo_sats = 0, glo_states = 0;  // GLONASS non-reference satellites with phase / with a state
  double t0 = -1, first_fix = -1;
  std::vector<double> h, v, h300, glores, glores_epoch, gpsres;
  std::vector<GloEpoch> glo;
  std::map<PairKey, PairFigure> pairs;
  int lam_checked = 0, lam_wrong = 0;
};

// taken_base: each rover second pairs only with a base epoch of its own second that the
// controller's base input takes (see feed_once_a_second_held), else with its second's base.
Outcome replay(real_pairs::Run &run, const double *truth, const std::vector<mqcodec_geph> &geph, int navsys,
               bool taken_base) {
  Outcome c;
  Replay rp(run.eph, geph, float_replay::filter_options(navsys, 1), run.base, run.rover);
  rp.fix = true;
  int gps_before = 0;
  rp.after_filter = [&](rtkfilterfix &f, const Point &p) {
    ++c.epochs;
    if (c.t0 < 0) c.t0 = p.t;
    const ddobs &dd = f.ftr->dd;
    for (int i = 0; i < dd.n; ++i) {
      const sdobs &e = dd.sd[i];
      if (e.sys != NVX_SYS_GLO || e.fslot[0] < 0) continue;
      ++c.glo_in_dd;
      // The wavelength of the satellite's channel (1602 MHz + k 562.5 kHz) from its ephemeris.
      for (const mqcodec_geph &g : geph)
        if (g.prn == e.prn) {
          ++c.lam_checked;
          c.lam_wrong += fabs(e.lam[e.fslot[0]] - 299792458.0 / (1602e6 + g.channel * 562500.0)) > 1e-12;
          break;
        }
    }
    // GPS ambiguity states held by the filter: none may vanish at once while GPS stays in view.
    int gps = 0;
    for (int k = 0; k < f.ftr->nftr; ++k) {
      gps += f.ftr->ftrinfo[k].sys == NVX_SYS_GPS && orbilink::states::amb_state(*f.ftr, k, 0) >= 0;
      c.glo_states += f.ftr->ftrinfo[k].sys == NVX_SYS_GLO && orbilink::states::amb_state(*f.ftr, k, 0) >= 0;
    }
    for (int i = 0; i < dd.n; ++i)
      c.glo_sats += dd.sd[i].sys == NVX_SYS_GLO && i != dd.refidx[2] && (dd.ddflags[i] & 1);
    c.gps_lost += gps_before >= 4 && gps == 0;
    c.ifb += orbilink::filter::state_of(*f.ftr, f.ftr->idbase) >= 0;  // the GLONASS bias state
    gps_before = gps;
    if (p.stat != 1) return;
    ++c.fixed;
    if (c.first_fix < 0) c.first_fix = p.t;
    c.h.push_back(p.h());
    c.v.push_back(p.enu[2]);
    if (p.t - c.t0 > 300.0) c.h300.push_back(p.h());
    GloEpoch g;
    double x[3];
    if (gps_phase_position(dd, p.xyz, x, &c.gpsres) && glonass_epoch(dd, x, &g)) c.glo.push_back(g);
    if (p.t - c.t0 <= 300.0) return;
    fixed_pairs(*f.ftr, 0, NVX_SYS_GPS, truth, &c.pairs);
    fixed_pairs(*f.ftr, 2, NVX_SYS_GLO, truth, &c.pairs);
  };
  if (taken_base)
    float_replay::feed_once_a_second_held(rp, run, 0.5);
  else
    float_replay::feed_once_a_second(rp, run);
  glonass_residuals(c.glo, false, &c.glores);
  glonass_residuals(c.glo, true, &c.glores_epoch);
  for (const auto &[k, f] : c.pairs)
    if (navsys & NVX_SYS_GLO) printf("  pair %s %2d-%2d: n %4d mean %+.4f rms %.4f m\n", std::get<0>(k) == NVX_SYS_GLO ? "R" : "G", std::get<1>(k),
           std::get<2>(k), f.n, f.mean(), f.rms());
  printf("navsys %d: %d filter epochs, %d fixed (%.1f %%), first fix %.0f s; H p95 %.4f |V| p95 %.4f m; GLONASS in the"
         " DD sets %.2f per epoch; GPS states lost at once %d times; GLONASS residuals at the GPS carrier positions rms %.4f"
         " p95 %.4f m (n %zu; with each epoch's code rms %.4f; GPS rms %.4f); bias state in %d epochs; GLONASS"
         " satellites with phase %.2f, with a state %.2f per epoch (the filter's datum); fixed after 300 s H rms %.4f"
         " p95 %.4f m (n %zu)\n",
         navsys, c.epochs, c.fixed, 100.0 * c.fixed / std::max(c.epochs, 1), c.first_fix,
         float_replay::quantile(c.h, 0.95), float_replay::quantile(c.v, 0.95),
         c.glo_in_dd / std::max(1.0, 1.0 * c.epochs), c.gps_lost, float_replay::rms(c.glores),
         float_replay::quantile(c.glores, 0.95), c.glores.size(), float_replay::rms(c.glores_epoch), float_replay::rms(c.gpsres), c.ifb,
         c.glo_sats / std::max(1.0, 1.0 * c.epochs), c.glo_states / std::max(1.0, 1.0 * c.epochs),
         float_replay::rms(c.h300), float_replay::quantile(c.h300, 0.95), c.h300.size());
  return c;
}

// GPS alone and GPS with GLONASS: GLONASS enters the double differences with the wavelengths of
// its channels; the seconds in which the base's GPS message is missing no longer wipe the GPS
// states (before, every such second reset them and the run gave no fix at all); the fixes are
// as many and as good as with GPS alone; and at the fixed epochs the GLONASS carrier double
// differences, formed across the two wavelengths, leave integer ambiguities. The residual floor
// is the capture's carrier noise: the fixed position itself leaves GPS residuals of about 1 cm
// (0.8 cm at the position the GPS carrier fits), so the GLONASS check is made there.
TEST(GlonassFixRealData, M8pGpsAndGlonassFloatAndFix) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const std::vector<mqcodec_geph> geph = glw1_glonass();
  ASSERT_GE(geph.size(), 20u);
  const real_pairs::Navsol truth = real_pairs::navsol(run.rover);
  ASSERT_TRUE(truth.ok);
  // The base sends GPS and GLONASS in different messages (GPS in 564, GLONASS in 577 of the 1205
  // seconds). Fed every second's base epoch as it stands, the sets alternate between GPS alone
  // and GLONASS alone; the controller never does that (its base input refuses an epoch with fewer
  // systems than the one it holds), and in such a replay every switch breaks the epoch-differenced
  // continuity, so every single-frequency phase is marked slipped and the other system's states
  // start over. The fix figures come from the base epochs the controller takes; the replay of
  // every second checks that a system missing from a set keeps its states.
  const Outcome gps = replay(run, truth.ecef, geph, NVX_SYS_GPS, true);
  const Outcome both = replay(run, truth.ecef, geph, NVX_SYS_GPS | NVX_SYS_GLO, true);
  const Outcome every = replay(run, truth.ecef, geph, NVX_SYS_GPS | NVX_SYS_GLO, false);
  ASSERT_GE(gps.fixed, 100);
  EXPECT_GE(both.glo_in_dd, 4 * both.epochs);  // measured 7.7 per epoch
  ASSERT_GT(both.lam_checked, 1000);
  EXPECT_EQ(both.lam_wrong, 0);
  EXPECT_EQ(both.gps_lost, 0);
  EXPECT_EQ(every.gps_lost, 0);
  // The options give the filter its GLONASS inter-frequency bias state (measured in all 386
  // epochs; it leaves the filter in seconds no GLONASS row observes it).
  EXPECT_EQ(gps.ifb, 0);
  EXPECT_GE(both.ifb, both.epochs * 4 / 10);
  EXPECT_GE(both.fixed, gps.fixed * 9 / 10);
  EXPECT_LE(float_replay::quantile(both.h, 0.95), bound("fix.m8p.h95"));
  EXPECT_LT(float_replay::quantile(both.v, 0.95), bound("fix.m8p.v95"));
  // The GLONASS ambiguities are integers across the two wavelengths to the carrier noise of this
  // capture: at the position the GPS carrier fits, GPS leaves 0.8 cm rms, GLONASS 1.2 cm (with
  // each epoch's code estimate of the reference's integer instead, 1.3 cm); non-integer ones
  // would leave 5.4 cm.
  ASSERT_GE(both.glores.size(), 1000u);
  ASSERT_GE(both.gpsres.size(), 1000u);
  EXPECT_LE(float_replay::rms(both.gpsres), bound("fix.m8p.gps.res"));
  EXPECT_LE(float_replay::rms(both.glores), bound("fix.m8p.glonass.res"));
  // The fixed integers after 300 s, per satellite pair against the known coordinate (the mean
  // of the receiver's own NAV-SOL positions at its fixed seconds): a wrong integer leaves a pair
  // mean of one wavelength (19-21 cm), the carrier noise and multipath leave the rms. Pairs with
  // fewer than 10 residuals (a satellite rising or setting) count in the rms only. Measured: GPS
  // 3763 residuals in 11 pairs, rms 1.1 cm, largest pair mean 1.1 cm; GLONASS 140 in 8 pairs
  // (few GLONASS states reach the fix), rms 2.6 cm, largest pair mean 5.6 cm: R7-R21 from
  // 1136 s, 4.7-9.8 cm. That is the rover's R21 carrier, not a half cycle: against R7 and R22
  // alike it wanders by up to 9.6 cm at the known coordinate between 1136 and 1170 s (steps of
  // about 3 cm where the rover's C/N0 for it falls 41 -> 30 dB-Hz and rises again), while R7-R22
  // stays within 1.6 cm and both receivers report continuous lock with the half cycle resolved.
  // The GPS pairs' largest excursions are of the same kind (G3-G23 4-8.5 cm at 396-437 s, where
  // both receivers' C/N0 for G23 dips).
  struct Check {
    int sys;
    size_t min_n;
    const char *mean_key, *rms_key;
  };
  for (const Check &k : {Check{NVX_SYS_GPS, 1000, "fix.m8p.pair.gps.mean", "fix.m8p.pair.gps.rms"},
                         Check{NVX_SYS_GLO, 100, "fix.m8p.pair.glo.mean", "fix.m8p.pair.glo.rms"}}) {
    size_t n = 0;
    int npairs = 0;
    double s2 = 0.0, worst = 0.0;
    for (const auto &[key, f] : both.pairs) {
      if (std::get<0>(key) != k.sys) continue;
      ++npairs;
      n += static_cast<size_t>(f.n);
      s2 += f.sum2;
      if (f.n >= 10) worst = std::max(worst, fabs(f.mean()));
    }
    const double rms = n > 0 ? sqrt(s2 / static_cast<double>(n)) : 0.0;
    printf("%s fixed after 300 s: %d pairs, %zu residuals, rms %.4f m, largest pair mean %.4f m\n",
           k.sys == NVX_SYS_GLO ? "GLONASS" : "GPS", npairs, n, rms, worst);
    ASSERT_GE(n, k.min_n) << k.sys;
    EXPECT_LE(worst, bound(k.mean_key)) << k.sys;
    EXPECT_LE(rms, bound(k.rms_key)) << k.sys;
  }
}

// The candidate checks of the fix step, seen through its validation: for every candidate the
// validation accepts in a single-frequency pass, the residuals the checks form for its integers
// (no inter-frequency term, no ionosphere, no troposphere) against the GLONASS double difference
// written out across the two wavelengths, lam_r (L_r - N_r) - lam_e (L_e - N_e) - (rho_r - rho_e),
// with N_r the filter's stored integer of the reference and N_r - N_e the entry's integer offset
// plus the candidate's value.
struct CheckedRows {
  rtkfilterfix *filter = nullptr;
  int accepted = 0;
  size_t glonass = 0;
  double worst = 0.0;  // largest |checks' residual - written-out residual| (m)
};
CheckedRows g_checked;

int checking(ArCtrl *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx, ddobs *dd,
             const double *cands, const double *norms, Arcook *cook2, ArContext *ctx2, double *ints2, uint8_t flag2,
             uint8_t *bigdiff, int32_t *nbig, ftrprocinfo *info, nvxlib_ekf_state *ekf) {
  const int result = VKTARSdcs(ctrl, mid, fopt, cook, ctx, dd, cands, norms, cook2, ctx2, ints2, flag2, bigdiff, nbig,
                               info, ekf);
  CheckedRows &c = g_checked;
  if (result != 1 || !c.filter || ctx->armode != 1 || ctx->best < 0 || ctx->best >= ctx->ncand) return result;
  ++c.accepted;
  const double *ints = cands + static_cast<size_t>(ctx->best) * static_cast<size_t>(ctx->nsel);
  double rcyc[NVX_AR_MAXRES], rmet[NVX_AR_MAXRES], rint[NVX_AR_MAXRES], w[NVX_AR_MAXRES];
  uint8_t sats[NVX_AR_MAXRES], slots[NVX_AR_MAXRES];
  int nsat = 0, nsnr = 0;
  const int n = checkLNint_new(ctrl, dd, ctx, ints, nullptr, nullptr, nullptr, nullptr, 0.0, rcyc, rmet, rint, sats,
                               slots, &nsat, &nsnr, w, 1);
  const double *globias = c.filter->ftr->globias;
  for (int i = 0; i < n; ++i) {
    const sdobs *e = nullptr;
    for (int j = 0; j < dd->n && !e; ++j)
      if (dd->sd[j].sat == sats[i]) e = &dd->sd[j];
    const ftrinfo *st = nullptr;
    for (int k = 0; k < ctrl->nsat && !st; ++k)
      if (ctrl->sats[k].sat == sats[i]) st = &ctrl->sats[k];
    if (!e || !st || slots[i] != 0) continue;
    if (e->sys != NVX_SYS_GLO || dd->refidx[2] < 0) continue;
    const sdobs &r = dd->sd[dd->refidx[2]];
    const int se = e->fslot[0], sr = r.fslot[0];
    const double Ndd = orbilink::filter::amb_base(*st, st->slotidx[0]) + (rint[i] - rcyc[i]);
    const double Nr = globias[0], Ne = Nr - Ndd;
    const double own = r.lam[sr] * (r.L[sr] - Nr) - e->lam[se] * (e->L[se] - Ne) - ((r.rho + r.dist) - (e->rho + e->dist));
    ++c.glonass;
    c.worst = std::max(c.worst, fabs(own - rmet[i]));
  }
  return result;
}

// GLONASS in the fix step's candidate checks: each GLONASS residual carries the reference's
// single-difference term with the filter's stored integer of the same slot. The term taken from
// another slot's integer (zero on L1 alone) leaves (lam_r - lam_e) N_r in every GLONASS residual:
// 6.6e-5 m per cycle of N_r and channel, up to 5 mm on this run.
TEST(GlonassFixRealData, M8pCandidateChecksFormGlonassAcrossTwoWavelengths) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const std::vector<mqcodec_geph> geph = glw1_glonass();
  ASSERT_GE(geph.size(), 20u);
  g_checked = CheckedRows{};
  const orbilink::fixstep::Validation old = orbilink::fixstep::set_validation(checking);
  Replay rp(run.eph, geph, float_replay::filter_options(NVX_SYS_GPS | NVX_SYS_GLO, 1), run.base, run.rover);
  rp.fix = true;
  g_checked.filter = &rp.filter();
  float_replay::feed_once_a_second(rp, run);
  orbilink::fixstep::set_validation(old);
  const CheckedRows c = g_checked;
  g_checked = CheckedRows{};
  printf("accepted single-frequency candidates %d; GLONASS residuals %zu; largest difference from the written-out "
         "double difference %.3g m\n",
         c.accepted, c.glonass, c.worst);
  ASSERT_GE(c.accepted, 100);
  ASSERT_GE(c.glonass, 200u);
  EXPECT_LT(c.worst, 1e-6);
}

}  // namespace
