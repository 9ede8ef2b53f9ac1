// The double-difference measurement update against a dense textbook Kalman filter on the same
// problem, one case per block type, and the update's own rules (scores, grading, blending,
// exclusions, failure counting).
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "base/records/strategy_roles.hpp"
#include "base/matrix/matinv.h"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/models/variance.h"
#include "rtk/update/dd_update.h"
#include "rtk/update/dd_update.hpp"
#include "estimation/filter/matrix_layout.hpp"
#include "update_fixture.h"
#include "base/records/ftrinfo_roles.hpp"

namespace {

namespace f = orbilink::filter;
using orbilink_test::random_covariance;
using orbilink_test::UpdateProblem;

// Dense rows written out from the equations: design row over the filter's states, pre-fit
// value, and the sub-block covariance (reference variance on every element, the satellite's in
// addition on the diagonal).
struct DenseRows {
  int nx;
  std::vector<std::vector<double>> H;
  std::vector<double> v, vs, vr;
  std::vector<int> block;  // rows of one sub-block share an id
  void add(const std::vector<double> &h, double val, double s, double r, int b) {
    H.push_back(h);
    v.push_back(val);
    vs.push_back(s);
    vr.push_back(r);
    block.push_back(b);
  }
};

double range(const sdobs &s) { return s.rho + s.dist; }

void pos_cols(const FtrFixInfo &ft, const sdobs &s, const sdobs &r, std::vector<double> &h) {
  for (int a = 0; a < 3; a++) h[f::state_of(ft, a)] = s.e[a] - r.e[a];
}

void phase_rows(UpdateProblem &p, DenseRows &d, double bl) {
  FtrFixInfo &ft = p.ftr();
  const ddobs &dd = *p.dd;
  const sdobs &r = dd.sd[0];
  for (int fr = 0; fr < 2; fr++)
    for (int i = 1; i < dd.n; i++) {
      const sdobs &s = dd.sd[i];
      const ftrinfo &E = ft.ftrinfo[i];
      const int pa = f::state_of(ft, f::amb_id(ft.idbase, i, fr));
      std::vector<double> h(d.nx, 0.0);
      pos_cols(ft, s, r, h);
      h[pa] = s.lam[fr];
      double v = (r.L[fr] - (s.L[fr] + f::amb_base(E, fr) + ft.x[pa])) * s.lam[fr] + range(s) - range(r);
      const int pi = f::state_of(ft, f::iono_id(ft.idbase, i));
      if (ft.opt.ionoopt == 4 && pi >= 0) {
        v += s.ionr[fr] * ft.x[pi];
        h[pi] = -s.ionr[fr];
      }
      d.add(h, v, varerr_geopure(fr, &s, bl), varerr_geopure(fr, &r, bl), fr);
    }
}

// x+ = x + K v, P+ = (I - K H) P (I - K H)' + K R K', residuals v - H dx.
void textbook(const DenseRows &d, const double *x0, const double *P0, std::vector<double> &x, std::vector<double> &P,
              std::vector<double> &post) {
  const int n = d.nx, m = static_cast<int>(d.v.size());
  std::vector<double> R(m * m, 0.0), S(m * m), PHt(n * m, 0.0), K(n * m, 0.0);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < m; j++)
      if (d.block[i] == d.block[j]) R[i + j * m] = d.vr[i] + (i == j ? d.vs[i] : 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += P0[i + k * n] * d.H[j][k];
      PHt[i + j * n] = s;
    }
  for (int i = 0; i < m; i++)
    for (int j = 0; j < m; j++) {
      double s = R[i + j * m];
      for (int k = 0; k < n; k++) s += d.H[i][k] * PHt[k + j * n];
      S[i + j * m] = s;
    }
  ASSERT_EQ(matinv(S.data(), m), 0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) {
      double s = 0.0;
      for (int k = 0; k < m; k++) s += PHt[i + k * n] * S[k + j * m];
      K[i + j * n] = s;
    }
  x.assign(x0, x0 + n);
  std::vector<double> dx(n, 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < m; j++) dx[i] += K[i + j * n] * d.v[j];
  for (int i = 0; i < n; i++) x[i] += dx[i];
  std::vector<double> IKH(n * n, 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double s = i == j ? 1.0 : 0.0;
      for (int k = 0; k < m; k++) s -= K[i + k * n] * d.H[k][j];
      IKH[i + j * n] = s;
    }
  std::vector<double> T(n * n, 0.0);
  P.assign(n * n, 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += IKH[i + k * n] * P0[k + j * n];
      T[i + j * n] = s;
    }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += T[i + k * n] * IKH[j + k * n];
      for (int a = 0; a < m; a++)
        for (int b = 0; b < m; b++) s += K[i + a * n] * R[a + b * m] * K[j + b * n];
      P[i + j * n] = s;
    }
  post.clear();
  for (int j = 0; j < m; j++) {
    double s = d.v[j];
    for (int k = 0; k < n; k++) s -= d.H[j][k] * dx[k];
    post.push_back(s);
  }
}

enum class Extra { none, iono_free, geometry_free, melbourne_wuebbena, ionosphere };

// Ionosphere states for the non-reference entries (estimated ionosphere).
void add_ionosphere_states(UpdateProblem &p) {
  FtrFixInfo &ft = p.ftr();
  ft.opt.ionoopt = 4;
  std::mt19937 rng(17);
  std::normal_distribution<double> N01(0.0, 1.0);
  for (int i = 0; i < p.dd->n; i++) {
    p.dd->sd[i].ionr[0] = 1.0;
    p.dd->sd[i].ionr[1] = (p.dd->sd[i].lam[1] / p.dd->sd[i].lam[0]) * (p.dd->sd[i].lam[1] / p.dd->sd[i].lam[0]);
  }
  for (int i = 1; i < p.dd->n; i++) {
    const int id = f::iono_id(ft.idbase, i);
    expandx(&ft, id);
    const int q = f::state_of(ft, id);
    ft.x[q] = 0.002 * N01(rng);
    ft.P[q + static_cast<size_t>(q) * ft.nx] = 0.01;
  }
}

// The second uncombined block: the phase rows again, without the ionosphere.
void add_second_uncombined(UpdateProblem &p, DenseRows &d, double bl) {
  FtrFixInfo &ft = p.ftr();
  const sdobs &r = p.dd->sd[0];
  for (int fr = 0; fr < 2; fr++)
    for (int i = 1; i < p.dd->n; i++) {
      const sdobs &s = p.dd->sd[i];
      const int pa = f::state_of(ft, f::amb_id(ft.idbase, i, fr));
      std::vector<double> h(d.nx, 0.0);
      pos_cols(ft, s, r, h);
      h[pa] = s.lam[fr];
      const double v = (r.L[fr] - (s.L[fr] + f::amb_base(ft.ftrinfo[i], fr) + ft.x[pa])) * s.lam[fr] + range(s) - range(r);
      d.add(h, v, varerr_geopure(fr, &s, bl), varerr_geopure(fr, &r, bl), 50 + fr);
    }
}

// Adds the combination block's fields to the problem and its rows to the dense set.
void add_extra(UpdateProblem &p, Extra kind, DenseRows &d, double bl) {
  FtrFixInfo &ft = p.ftr();
  ddobs &dd = *p.dd;
  sdobs &r = dd.sd[0];
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.003);
  int f1 = -1, f2 = -1;
  for (int i = 0; i < dd.n; i++) {
    sdobs &s = dd.sd[i];
    s.ifslot[0] = 0;
    s.nwslot[0] = 0;
    s.lamif[0] = 0.10695337814214669;
    s.ifr[0] = s.lam[0] / s.lam[1];
    s.ifc1[0] = 2.545727780163160;
    s.ifc2[0] = -1.545727780163160;
    s.lamnw[0] = 0.8619243167413337;
    s.Lif[0] = 100.0 + i;
    s.GF[0] = 2.0 + 0.1 * i;
    s.Lnw[0] = 30.0 + i;
  }
  for (int i = 1; i < dd.n; i++) {
    sdobs &s = dd.sd[i];
    ftrinfo &E = ft.ftrinfo[i];
    const double x1 = p.amb(i, 0), x2 = p.amb(i, 1);
    const int a1 = f::state_of(ft, f::amb_id(ft.idbase, i, 0)), a2 = f::state_of(ft, f::amb_id(ft.idbase, i, 1));
    std::vector<double> h(d.nx, 0.0);
    const double t = noise(rng);
    if (kind == Extra::iono_free) {
      ASSERT_EQ(geteq_if(1, 0, &f1, &f2), 14);
      dd.ddif[i] = 1;
      const double A = ((x2 + f::amb_base(E, 1)) * s.lam[0] / s.lam[1] + r.Lif[0] - (f::amb_base(E, 0) + x1)) * s.lamif[0] -
                       range(r) + range(s);
      s.Lif[0] = (A - t) / s.lamif[0];
      pos_cols(ft, s, r, h);
      h[a1] = s.lamif[0];
      h[a2] = -s.ifr[0] * s.lamif[0];
      // The row's value as the equation reads (the ranges are large: evaluate it in that order).
      const double v = ((x2 + f::amb_base(E, 1)) * s.lam[0] / s.lam[1] + r.Lif[0] - (f::amb_base(E, 0) + x1 + s.Lif[0])) *
                           s.lamif[0] - range(r) + range(s);
      d.add(h, v, varerr_geoif(14, &s), varerr_geoif(14, &r), 10);
    } else if (kind == Extra::geometry_free) {
      ASSERT_EQ(geteq_iono(1, 0, &f1, &f2), 22);
      dd.ddgf[i] = 1;
      const double A = ((x2 + f::amb_base(E, 1)) * s.lam[1] + r.GF[0]) - (x1 + f::amb_base(E, 0)) * s.lam[0];
      s.GF[0] = A - t;
      h[a1] = s.lam[0];
      h[a2] = -s.lam[1];
      const double v = ((x2 + f::amb_base(E, 1)) * s.lam[1] + r.GF[0]) - ((x1 + f::amb_base(E, 0)) * s.lam[0] + s.GF[0]);
      d.add(h, v, varerr_iono(22, &s, bl), varerr_iono(22, &r, bl), 20);
    } else if (kind == Extra::melbourne_wuebbena) {
      ASSERT_EQ(geteq_mw(1, 0, &f1, &f2), 27);
      dd.ddnw[i] = 1;
      E.combidx[0] = 0;
      f::comb_fix_count(E, 0) = 3;
      f::comb_repair_frac(E, 0) = 0.5;
      f::comb_fixed(E, 0) = 12.0;
      const double A = (r.Lnw[0] + f::amb_base(E, 1) - (f::amb_base(E, 0) + f::comb_fixed(E, 0))) * s.lamnw[0] + range(s) - range(r);
      s.Lnw[0] = (A - t) / s.lamnw[0];
      pos_cols(ft, s, r, h);
      const double v =
          (r.Lnw[0] + f::amb_base(E, 1) - (s.Lnw[0] + f::amb_base(E, 0) + f::comb_fixed(E, 0))) * s.lamnw[0] + range(s) - range(r);
      d.add(h, v, varerr_mw(27, &s), varerr_mw(27, &r), 30);
    }
  }
}

class TextbookCase : public ::testing::TestWithParam<Extra> {};

TEST_P(TextbookCase, UpdateMatchesDenseKalmanFilter) {
  UpdateProblem p(9, 11);
  FtrFixInfo &ft = p.ftr();
  if (GetParam() == Extra::ionosphere) add_ionosphere_states(p);
  const double bl = baseline_ex(p.dd->rr, p.dd->rb, nullptr);
  DenseRows d{ft.nx, {}, {}, {}, {}, {}};
  phase_rows(p, d, bl);
  const size_t nphase = d.v.size();
  if (GetParam() == Extra::ionosphere) add_second_uncombined(p, d, bl);
  add_extra(p, GetParam(), d, bl);
  const int nx = ft.nx;
  std::vector<double> x0(ft.x, ft.x + nx), P0(ft.P, ft.P + static_cast<size_t>(nx) * nx);
  std::vector<double> xt, Pt, post;
  textbook(d, x0.data(), P0.data(), xt, Pt, post);

  const int mode = GetParam() == Extra::melbourne_wuebbena ? 2 : 0;
  ASSERT_EQ(FusionDDSolve(&p.rtk, p.dd.get(), nullptr, mode, nullptr), 2);
  ASSERT_EQ(ft.nx, nx);  // every state was observed and kept
  const double tol = 1e-9;
  double xs = 0.0;
  for (int i = 0; i < nx; i++) xs = std::max(xs, fabs(xt[i] - x0[i]));
  // Against the increment; the ECEF positions (about 4e6 m) get a few ulps besides.
  for (int i = 0; i < nx; i++) EXPECT_NEAR(ft.x[i], xt[i], tol * std::max(fabs(xt[i] - x0[i]), 1e-3 * xs) + 2e-9 * (i < 3)) << i;
  for (int i = 0; i < nx; i++)
    for (int j = 0; j < nx; j++) {
      const double scale = sqrt(Pt[i + i * nx] * Pt[j + j * nx]);
      EXPECT_NEAR(ft.P[i + j * nx], Pt[i + j * nx], tol * scale) << i << "," << j;
    }
  // Post-fit phase residuals: the phase equations evaluated at the textbook state, with the
  // ranges recomputed at its position.
  const double xp[3] = {xt[f::state_of(ft, 0)], xt[f::state_of(ft, 1)], xt[f::state_of(ft, 2)]};
  auto new_range = [&](const sdobs &s) {
    double e[3];
    return s.rho + (geodist(s.rs, xp, e) - s.rr);
  };
  std::vector<double> vpost;
  const sdobs &r = p.dd->sd[0];
  for (int fr = 0; fr < 2; fr++)
    for (int i = 1; i < p.dd->n; i++) {
      const sdobs &s = p.dd->sd[i];
      const int pa = f::state_of(ft, f::amb_id(ft.idbase, i, fr));
      const int pi = f::state_of(ft, f::iono_id(ft.idbase, i));
      vpost.push_back((r.L[fr] - (s.L[fr] + f::amb_base(ft.ftrinfo[i], fr) + xt[pa])) * s.lam[fr] + new_range(s) -
                      new_range(r) + (ft.opt.ionoopt == 4 && pi >= 0 ? s.ionr[fr] * xt[pi] : 0.0));
    }
  double vmax = 0.0;
  for (double v : vpost) vmax = std::max(vmax, fabs(v));
  for (size_t j = 0; j < nphase; j++) EXPECT_NEAR(vpost[j], post[j], 1e-3 * vmax);  // linear vs recomputed
  int k = 0;
  for (int fr = 0; fr < 2; fr++)
    for (int i = 1; i < p.dd->n; i++, k++)
      EXPECT_NEAR(f::slot_value(ft.ftrinfo[i], fr), fabs(vpost[k]), 1e-7 * fabs(vpost[k]) + 1e-12) << i;  // float
  double rms = 0.0;
  for (double v : vpost) rms += v * v;
  rms = sqrt(rms / static_cast<double>(vpost.size()));
  EXPECT_NEAR(p.rtk.sol->rms, rms, tol * rms);
  EXPECT_EQ(p.rtk.sol->stat, 2);
  for (int a = 0; a < 3; a++) EXPECT_DOUBLE_EQ(p.rtk.sol->posvel[a], ft.x[a]);
  EXPECT_EQ(p.rtk.nupdate, 1);
  EXPECT_EQ(ft.fixstat, 2);
}

INSTANTIATE_TEST_SUITE_P(Blocks, TextbookCase,
                         ::testing::Values(Extra::none, Extra::iono_free, Extra::geometry_free,
                                           Extra::melbourne_wuebbena, Extra::ionosphere));

// The base sent only its GPS message: the filter's GLONASS entries (two ambiguities each, and
// the GLONASS bias state) have no reference in the set. The update carries them without rows:
// their values and covariances follow the dense Kalman filter over every state (they move with
// their correlation to the position), they stay in the filter and keep their update marks. A GPS
// entry whose satellite left the set while GPS is present still leaves the filter, and the
// states left agree with the dense filter as well (dropping a state without rows commutes with
// the update).
TEST(DDUpdate, StatesOfASystemMissingFromTheSetAreCarriedWithoutRows) {
  UpdateProblem p(9, 31);
  FtrFixInfo &ft = p.ftr();
  ft.opt.gloifbopt = 1;
  const int n = p.dd->n;
  const int lost_gps = n, glo0 = n + 1, glo1 = n + 2;
  const nvxlib_time seen{1000, 0.0};
  for (int e : {lost_gps, glo0, glo1}) {
    ftrinfo &E = ft.ftrinfo[e];
    E.sat = static_cast<int16_t>(e == lost_gps ? 30 : 40 + e);
    E.sys = e == lost_gps ? 1 : 4;
    for (int16_t &k : E.slotidx) k = -1;
    for (int16_t &k : E.combidx) k = -1;
    for (int fr = 0; fr < 2; fr++) {
      E.slotidx[fr] = static_cast<int16_t>(fr);
      f::amb_update_time(E, fr) = seen;
      f::amb_fix_count(E, fr) = 7;
      ASSERT_EQ(expandx(&ft, f::amb_id(ft.idbase, e, fr)), 0);
    }
  }
  ft.nftr = n + 3;
  ASSERT_EQ(expandx(&ft, ft.idbase), 0);
  ft.ifbtime = seen;
  // A fresh covariance over every state, correlating the new ones with the position.
  const int nx = ft.nx;
  std::mt19937 rng(5);
  std::normal_distribution<double> N01(0.0, 1.0);
  random_covariance(ft.P, nx, rng, N01);
  for (int e : {lost_gps, glo0, glo1})
    for (int fr = 0; fr < 2; fr++) ft.x[f::state_of(ft, f::amb_id(ft.idbase, e, fr))] = 0.5 * N01(rng);
  const int pb = f::state_of(ft, ft.idbase);
  ft.x[pb] = 0.02;

  const double bl = baseline_ex(p.dd->rr, p.dd->rb, nullptr);
  DenseRows d{nx, {}, {}, {}, {}, {}};
  phase_rows(p, d, bl);
  std::vector<double> x0(ft.x, ft.x + nx), P0(ft.P, ft.P + static_cast<size_t>(nx) * nx);
  std::vector<double> xt, Pt, post;
  textbook(d, x0.data(), P0.data(), xt, Pt, post);
  std::vector<int> before(ft.maxind);
  for (int id = 0; id < ft.maxind; id++) before[id] = f::state_of(ft, id);

  p.dd->time = nvxlib_time{2000, 0.0};
  ASSERT_EQ(FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr), 2);
  ASSERT_EQ(ft.nx, nx - 2);
  for (int fr = 0; fr < 2; fr++) EXPECT_LT(f::state_of(ft, f::amb_id(ft.idbase, lost_gps, fr)), 0);
  double xs = 0.0;
  for (int i = 0; i < nx; i++) xs = std::max(xs, fabs(xt[i] - x0[i]));
  for (int id = 0; id < ft.maxind; id++) {
    const int p1 = f::state_of(ft, id), p0 = before[id];
    if (p1 < 0) continue;
    ASSERT_GE(p0, 0) << id;
    EXPECT_NEAR(ft.x[p1], xt[p0], 1e-9 * std::max(fabs(xt[p0] - x0[p0]), 1e-3 * xs) + 2e-9 * (id < 3)) << id;
    for (int id2 = 0; id2 < ft.maxind; id2++) {
      const int q1 = f::state_of(ft, id2), q0 = before[id2];
      if (q1 < 0) continue;
      const double scale = sqrt(Pt[p0 + p0 * nx] * Pt[q0 + q0 * nx]);
      EXPECT_NEAR(ft.P[p1 + q1 * ft.nx], Pt[p0 + q0 * nx], 1e-9 * scale) << id << "," << id2;
    }
  }
  // The carried states moved: the position's update reached them through their correlation.
  for (int e : {glo0, glo1}) {
    const int pa = f::state_of(ft, f::amb_id(ft.idbase, e, 0));
    ASSERT_GE(pa, 0);
    EXPECT_GT(fabs(ft.x[pa] - x0[before[f::amb_id(ft.idbase, e, 0)]]), 1e-6);
  }
  ASSERT_GE(f::state_of(ft, ft.idbase), 0);
  // Unobserved: their update marks and the bias time are what they were; observed GPS entries
  // are stamped with the epoch.
  for (int e : {glo0, glo1})
    for (int fr = 0; fr < 2; fr++) {
      EXPECT_EQ(f::amb_update_time(ft.ftrinfo[e], fr).time, seen.time);
      EXPECT_EQ(f::amb_fix_count(ft.ftrinfo[e], fr), 7);
    }
  EXPECT_EQ(ft.ifbtime.time, seen.time);
  EXPECT_EQ(f::amb_update_time(ft.ftrinfo[1], 0).time, p.dd->time.time);
}

TEST(DDUpdate, CandidateScores) {
  using orbilink::update::candidate_score;
  const double el = 30.0 / 57.29577951308232;
  EXPECT_NEAR(candidate_score(el, true, false, false), 10530.0, 1e-9);
  EXPECT_NEAR(candidate_score(el, true, true, false), 10030.0, 1e-9);
  EXPECT_NEAR(candidate_score(el, true, false, true), 10230.0, 1e-9);
  EXPECT_NEAR(candidate_score(el, false, false, false), 530.0, 1e-9);
}

bool drop_all(void *ctx, int, int) {
  ++*static_cast<int *>(ctx);
  return true;
}
bool drop_none(void *, int, int) { return false; }

TEST(DDUpdate, ExclusionCandidate) {
  using orbilink::update::exclusion_candidate;
  // A: largest |v| 0.04; B: largest |z| 4.0, second |z| 3.0, second |v| 0.035: B goes.
  const double v[3] = {0.04, 0.035, -0.02}, z[3] = {2.0, 3.0, -4.0};
  const int ia[3] = {0, 1, 2}, ib[3] = {2, 1, 0};
  EXPECT_EQ(exclusion_candidate(v, z, ia, ib), 2);
  // The largest |v| clear of the second (0.04 >= 1.5 x 0.02): A goes.
  const double v2[3] = {0.04, 0.02, -0.01};
  const int ia2[3] = {0, 1, 2};
  EXPECT_EQ(exclusion_candidate(v2, z, ia2, ib), 0);
  // z not clear of the second (4.0 >= 1.5 x 2.5): A goes.
  const double z3[3] = {2.0, 2.5, -4.0};
  EXPECT_EQ(exclusion_candidate(v, z3, ia, ib), 0);
}

TEST(DDUpdate, Grading) {
  using orbilink::update::GradeItem;
  using orbilink::update::grade_residuals;
  double rms;
  {  // 40 residuals: one of 0.05 m among 39 of 0.001 m.
    std::vector<GradeItem> it(40, GradeItem{0.001, 1, 0});
    it[7].v = 0.05;
    int dropped = 0;
    EXPECT_EQ(grade_residuals(it.data(), 40, &rms, drop_all, &dropped), 1);
    EXPECT_EQ(dropped, 1);
    // RMS kept is the last round's input: the second round sees 39 residuals of 0.001.
    EXPECT_NEAR(rms, 0.001, 1e-12);
    std::vector<GradeItem> one(40, GradeItem{0.001, 1, 0});
    one[7].v = 0.05;
    // First round's RMS, written out: sqrt((0.05^2 + 39 x 0.001^2) / 40) = 0.00797.
    EXPECT_EQ(grade_residuals(one.data(), 40, &rms, drop_none, nullptr), 1);
    EXPECT_NEAR(rms, 0.007967, 5e-6);
  }
  {  // 0.05 beside three of 0.03: ratio 1.39, no outlier.
    GradeItem it[4] = {{0.05, 1, 0}, {0.03, 2, 0}, {0.03, 3, 0}, {0.03, 4, 0}};
    int dropped = 0;
    EXPECT_EQ(grade_residuals(it, 4, &rms, drop_all, &dropped), 1);
    EXPECT_EQ(dropped, 0);
  }
  {  // Six residuals, one of 0.12 m: it leaves, five stay, good.
    GradeItem it[6] = {{0.12, 1, 0}, {0.01, 2, 0}, {0.01, 3, 0}, {0.01, 4, 0}, {0.01, 5, 0}, {0.01, 6, 0}};
    int dropped = 0;
    EXPECT_EQ(grade_residuals(it, 6, &rms, drop_all, &dropped), 1);
    EXPECT_EQ(dropped, 1);
  }
  {  // Four residuals, two outliers: two left, bad.
    GradeItem it[4] = {{0.2, 1, 0}, {0.15, 2, 0}, {0.01, 3, 0}, {0.01, 4, 0}};
    int dropped = 0;
    EXPECT_EQ(grade_residuals(it, 4, &rms, drop_all, &dropped), 0);
  }
  GradeItem three[3] = {{0.01, 1, 0}, {0.01, 2, 0}, {0.01, 3, 0}};
  EXPECT_EQ(grade_residuals(three, 3, &rms, drop_all, nullptr), 0);
}

TEST(DDUpdate, PriorBlending) {
  using orbilink::update::prior_pull_fraction;
  // Distance 3 m, spread 0.1: s1 = 0.5, fraction sqrt(2.5 x 0.25) = 0.79.
  EXPECT_NEAR(prior_pull_fraction(3.0, 0.1), sqrt(0.625), 1e-15);
  EXPECT_NEAR(prior_pull_fraction(3.0, 0.1), 0.79, 0.001);
  EXPECT_EQ(prior_pull_fraction(6.0, 0.1), 1.0);
  EXPECT_EQ(prior_pull_fraction(0.4, 0.1), 0.0);
  EXPECT_EQ(orbilink::update::ins_pull_fraction(31.0), 1.0);
  EXPECT_NEAR(orbilink::update::ins_pull_fraction(12.0), sqrt(12.0 / 27.0 - 1.0 / 9.0), 1e-15);
}

// A prior source that reports a fused position 3 m east of the filter with spread 0.1.
int fuse_3m(void *ctx, const rtkfilterfix *rtk, const ddobs *, const nvxlib_ekf_state *, double *p, double *s0,
            int *c) {
  const double *x = static_cast<const double *>(ctx);
  (void)rtk;
  p[0] = x[0] + 3.0;
  p[1] = x[1];
  p[2] = x[2];
  *s0 = 0.1;
  *c = 4;
  return 2;
}

TEST(DDUpdate, SolutionMovesTowardsFusedPrior) {
  UpdateProblem p(8, 3);
  UpdateProblem q(8, 3);
  ASSERT_EQ(FusionDDSolve(&q.rtk, q.dd.get(), nullptr, 0, nullptr), 2);
  double ref[3] = {q.rtk.sol->posvel[0], q.rtk.sol->posvel[1], q.rtk.sol->posvel[2]};
  orbilink::update::PriorSource src;
  src.fuse = fuse_3m;
  src.ctx = ref;
  ASSERT_EQ(orbilink::update::fusion_dd_solve(&p.rtk, p.dd.get(), nullptr, 0, nullptr, &src), 2);
  EXPECT_NEAR(p.rtk.sol->posvel[0] - ref[0], 3.0 * sqrt(0.625), 1e-6);
  EXPECT_NEAR(p.rtk.sol->posvel[1], ref[1], 1e-6);
  // The filter state keeps the estimate; only the solution moves.
  EXPECT_NEAR(p.ftr().x[0], ref[0], 1e-6);
}

TEST(DDUpdate, SingleOutlierIsExcludedAndSolvedAgain) {
  for (int R : {5, 1}) {
    UpdateProblem p(9, 5, 0.002);
    orbilink::fusion_nsolvemax() = static_cast<uint8_t>(R);
    // 0.15 m on satellite 5 (entry 4), frequency 0.
    sdobs &s = p.dd->sd[4];
    s.L[0] -= 0.15 / s.lam[0];
    // Well-known ambiguities, so the outlier shows in the residuals instead of moving them.
    for (int i = 1; i < 9; i++)
      for (int fr = 0; fr < 2; fr++)
        f::reset_row_col(p.ftr().P, p.ftr().nx, f::state_of(p.ftr(), f::amb_id(p.ftr().idbase, i, fr)), 1e-10);
    const int nx = p.ftr().nx;
    const int r = FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr);
    if (R == 5) {
      ASSERT_EQ(r, 2);
      // The excluded ambiguity received no residual in the last pass and leaves the filter.
      EXPECT_EQ(p.ftr().nx, nx - 1);
      EXPECT_LT(f::state_of(p.ftr(), f::amb_id(p.ftr().idbase, 4, 0)), 0);
      EXPECT_LT(p.rtk.sol->rms, 0.01);
    } else {
      // Accepted after the first solve; the grading drops the outlier's ambiguity (0.08 > 5 RMS).
      EXPECT_EQ(r, 2);
      EXPECT_LT(f::state_of(p.ftr(), f::amb_id(p.ftr().idbase, 4, 0)), 0);
    }
    for (int i = 0; i < p.ftr().nftr; i++)
      for (int k = 0; k < 5; k++) EXPECT_EQ(f::slot_flag(p.ftr().ftrinfo[i], k), 0);
  }
  SetVKTGnssUltimateStrategy();
}

TEST(DDUpdate, TooFewSatellitesFailsAndCounts) {
  UpdateProblem p(4, 9);  // three satellites with phase rows
  const int nx = p.ftr().nx;
  std::vector<double> x0(p.ftr().x, p.ftr().x + nx);
  p.ftr().time.time = 1000;
  for (int k = 1; k <= 21; k++) {
    EXPECT_EQ(FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr), 0);
    if (k <= 20) {
      EXPECT_EQ(p.rtk.nfail, k);
      EXPECT_EQ(p.ftr().time.time, 1000);
    }
  }
  // The 21st failure resets the filter time and restarts the count.
  EXPECT_EQ(p.rtk.nfail, 0);
  EXPECT_EQ(p.ftr().time.time, 0);
  ASSERT_EQ(p.ftr().nx, nx);
  for (int i = 0; i < nx; i++) EXPECT_EQ(p.ftr().x[i], x0[i]);
}

TEST(DDUpdate, NegposFlipsPartialsAndLeavesRefusedStateAlone) {
  // With the flipped convention the update converges to the same solution.
  UpdateProblem a(9, 21), b(9, 21);
  b.ftr().opt.negpos = 1;
  // Position uncorrelated with the ambiguities, so the flipped convention sees the same prior.
  for (UpdateProblem *u : {&a, &b}) {
    const int n = u->ftr().nx;
    for (int i = 0; i < 3; i++)
      for (int j = 3; j < n; j++) u->ftr().P[i + j * n] = u->ftr().P[j + i * n] = 0.0;
  }
  ASSERT_EQ(FusionDDSolve(&a.rtk, a.dd.get(), nullptr, 0, nullptr), 2);
  ASSERT_EQ(FusionDDSolve(&b.rtk, b.dd.get(), nullptr, 0, nullptr), 2);
  for (int k = 0; k < a.ftr().nx; k++) EXPECT_NEAR(a.ftr().x[k], b.ftr().x[k], 1e-8);
  // A refused update (grading bad: only outliers) moves no state, also with negpos.
  UpdateProblem c(6, 22);
  c.ftr().opt.negpos = 1;
  for (int i = 1; i < 6; i++)
    for (int fr = 0; fr < 2; fr++) {
      f::reset_row_col(c.ftr().P, c.ftr().nx, f::state_of(c.ftr(), f::amb_id(c.ftr().idbase, i, fr)), 1e-10);
      if (i > 1) c.dd->sd[i].L[fr] += (i % 2 ? 1.0 : -1.0) * 0.4 * i / c.dd->sd[i].lam[fr];
    }
  orbilink::fusion_nsolvemax() = 1;
  std::vector<double> x0(c.ftr().x, c.ftr().x + c.ftr().nx);
  EXPECT_EQ(FusionDDSolve(&c.rtk, c.dd.get(), nullptr, 0, nullptr), 0);
  for (size_t k = 0; k < x0.size(); k++) EXPECT_EQ(c.ftr().x[k], x0[k]);
  SetVKTGnssUltimateStrategy();
}

// The filters of one multi-filter record share one work block, so an update must not depend on
// what another filter's update left in it: the same problem solved in a block filled with
// garbage gives the same bytes as in a zeroed one (with an outlier, so that passes repeat).
TEST(DDUpdate, ResultDoesNotDependOnTheWorkBlocksEarlierContents) {
  struct Case {
    unsigned seed;
    double outlier;  // m on satellite 5, frequency 0
  };
  for (const Case c : {Case{3, 0.0}, Case{5, 0.15}}) {
    for (const int fill : {0xff, 0x5a}) {
      UpdateProblem a(9, c.seed, 0.002), b(9, c.seed, 0.002);
      for (UpdateProblem *u : {&a, &b}) u->dd->sd[4].L[0] -= c.outlier / u->dd->sd[4].lam[0];
      memset(b.rtk.work, fill, NVX_RTK_WORKSIZE);
      const int ra = FusionDDSolve(&a.rtk, a.dd.get(), nullptr, 0, nullptr);
      ASSERT_EQ(ra, 2) << c.seed;
      ASSERT_EQ(FusionDDSolve(&b.rtk, b.dd.get(), nullptr, 0, nullptr), ra) << c.seed << " " << fill;
      const int nx = a.ftr().nx;
      ASSERT_EQ(b.ftr().nx, nx);
      EXPECT_EQ(memcmp(a.ftr().x, b.ftr().x, sizeof(double) * nx), 0) << c.seed << " " << fill;
      EXPECT_EQ(memcmp(a.ftr().P, b.ftr().P, sizeof(double) * nx * nx), 0) << c.seed << " " << fill;
      EXPECT_EQ(memcmp(a.ftr().ix, b.ftr().ix, sizeof(int16_t) * a.ftr().maxind), 0);
      EXPECT_EQ(memcmp(a.rtk.sol->posvel, b.rtk.sol->posvel, sizeof a.rtk.sol->posvel), 0);
      EXPECT_EQ(memcmp(a.rtk.sol->poscov, b.rtk.sol->poscov, sizeof a.rtk.sol->poscov), 0);
      EXPECT_EQ(a.rtk.sol->rms, b.rtk.sol->rms);
    }
  }
}

}  // namespace
