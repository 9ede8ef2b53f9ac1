// Lite-solution history, polynomial track fitting and predictions.
#include "estimation/track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "base/models/coords.h"
#include "base/matrix/matinv.h"
#include "base/records/option_roles.hpp"
#include "estimation/track/track_fit.hpp"

namespace {

nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

struct History {
  std::unique_ptr<sol> s{new sol};
  double llh[3] = {0.62, 2.1, 55.0};
  double org[3];
  History() {
    std::memset(s.get(), 0, sizeof(sol));
    pos2ecef(llh, org);
  }
  // A fix at east, north, up offset e from the origin at time t (s).
  void add(double t, const double *e, double val = 0.0) {
    double d[3];
    enu2ecef(llh, e, d);
    for (int i = 0; i < 3; ++i) s->lite.addpos[i] = org[i] + d[i];
    s->lite.addval = val;
    s->time = at(t);
    ASSERT_EQ(addlitesol(org, 0, s.get()), 1);
  }
  litesolhist &h() { return s->lite; }
};

TEST(LiteSol, AddSortsAndDropsOldest) {
  History H;
  for (int k = 10; k >= 1; --k) {  // added newest first, kept oldest first
    const double e[3] = {1.0 * k, 0, 0};
    H.add(k, e);
  }
  ASSERT_EQ(H.h().n, 10);
  EXPECT_NEAR(H.h().entries[0].enu[0], 1.0, 1e-9);
  const double e[3] = {11, 0, 0};
  H.add(11, e);  // replaces the oldest
  EXPECT_EQ(H.h().n, 10);
  EXPECT_NEAR(H.h().entries[0].enu[0], 2.0, 1e-9);
  EXPECT_NEAR(H.h().entries[9].enu[0], 11.0, 1e-9);
  EXPECT_EQ(timediff(H.h().entries[9].time, at(11)), 0.0);
}

TEST(LiteSol, AgeingAndStaticSpread) {
  History H;
  const double e0[3] = {0, 0, 0};
  H.add(0, e0);
  H.add(0.5, e0);
  H.add(1, e0);
  H.s->time = at(3600.5);
  ASSERT_EQ(udlitesol(H.org, 0, H.s.get()), 1);
  EXPECT_EQ(H.h().n, 2);  // the entry 3600.5 s old left, the one 3600 s old stays
  H.s->time = at(7200);
  udlitesol(H.org, 0, H.s.get());
  EXPECT_EQ(H.h().n, 0);
  EXPECT_EQ(udlitesol(H.org, 0, H.s.get()), 0);

  // Points on a circle about their centre: the spread is the radius.
  for (double radius : {0.03, 0.05}) {
    History C;
    const double c[3] = {4.0, -2.0, 1.0};
    for (int k = 0; k < 8; ++k) {
      const double a = k * M_PI / 4;
      const double e[3] = {c[0] + radius * std::cos(a), c[1] + radius * std::sin(a), c[2]};
      C.add(k, e);
    }
    ASSERT_EQ(udlitesol(C.org, 0, C.s.get()), 1);
    EXPECT_NEAR(C.h().spread, radius, 1e-9);
    EXPECT_NEAR(C.h().mean.enu[0], 4.0, 1e-9);
    EXPECT_EQ(C.h().isstatic, radius < 0.04 ? 1 : 0);
  }
}

TEST(Track, LinearTrackFitsModel2Exactly) {
  History H;
  for (int k = 0; k < 6; ++k) {
    const double e[3] = {0.5 * k, -0.25 * k, 0.1 * k};
    H.add(k, e, 1.0);
  }
  udlitesol(H.org, 0, H.s.get());
  ASSERT_EQ(computetrackparam(0, H.s.get()), 1);
  const trackparam &T = H.h().track;
  EXPECT_EQ(T.d[0], 0);  // too few entries for models 0 and 1
  EXPECT_EQ(T.d[1], 0);
  EXPECT_EQ(T.d[2], 1);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(T.valid[2][a], 1);
    EXPECT_NEAR(T.rms[2][a], 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(T.sum[2][a], 6.0);
  }
  EXPECT_NEAR(T.coef[2][0], 0.5, 1e-9);
  EXPECT_NEAR(T.coef[2][1], -0.25, 1e-9);
  EXPECT_NEAR(T.coef[2][2], 0.1, 1e-9);
  EXPECT_EQ(computetrackparam(0, H.s.get()), 0);  // same reference entry: nothing refitted

  predenu p;
  std::memset(&p, 0, sizeof p);
  trackparam TT = T;
  ASSERT_EQ(GetPredictEnu(at(10), 0, &p, &TT, H.org, nullptr), 1);
  EXPECT_NEAR(p.entry[2].enu[0], 5.0, 1e-9);
  EXPECT_NEAR(p.entry[2].enu[1], -2.5, 1e-9);
  EXPECT_NEAR(p.entry[2].std[0], 0.5 * 10, 1e-9);  // rms + |c1 dt|
  EXPECT_EQ(p.entry[0].valid[0], 0);
  EXPECT_NEAR(p.entry[3].enu[0], 2.5, 1e-9);
  EXPECT_EQ(TT.fitted, 0);
  // The same epoch again only refreshes item 5.
  EXPECT_EQ(GetPredictEnu(at(10), 0, &p, &TT, H.org, nullptr), 1);
  // 601 s after the fit: no model item, but items 3 and 4 are filled.
  TT.fitted = 1;
  EXPECT_EQ(GetPredictEnu(at(601), 0, &p, &TT, H.org, nullptr), 0);
  EXPECT_EQ(p.entry[2].valid[0], 0);
  EXPECT_EQ(p.entry[3].valid[0], 1);
  EXPECT_NEAR(p.entry[3].enu[0], 2.5, 1e-9);
}

// Least squares of a cubic without constant term, written out with normal equations.
void normal_solve(const double *t, const double *y, int m, double *c) {
  double N[9] = {0}, b[3] = {0};
  for (int i = 0; i < m; ++i) {
    const double row[3] = {t[i], t[i] * t[i], t[i] * t[i] * t[i]};
    for (int j = 0; j < 3; ++j) {
      b[j] += row[j] * y[i];
      for (int k = 0; k < 3; ++k) N[j + 3 * k] += row[j] * row[k];
    }
  }
  ASSERT_EQ(matinv(N, 3), 0);
  for (int j = 0; j < 3; ++j) c[j] = N[j] * b[0] + N[j + 3] * b[1] + N[j + 6] * b[2];
}

TEST(Track, NoisyTrackMatchesNormalEquations) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.01);
  History H;
  double east[10];
  for (int k = 0; k < 10; ++k) {
    const double t = k;
    east[k] = 0.3 * t + 0.02 * t * t - 0.001 * t * t * t + noise(rng);
    const double e[3] = {east[k], 0.1 * t + noise(rng), noise(rng)};
    H.add(t, e);
  }
  udlitesol(H.org, 0, H.s.get());
  ASSERT_EQ(computetrackparam(0, H.s.get()), 1);
  const trackparam &T = H.h().track;
  ASSERT_EQ(T.d[0], 3);
  ASSERT_EQ(T.valid[0][0], 1) << T.valid[0][1] + 0 << T.valid[1][0] + 0 << T.valid[2][0] + 0 << " rms " << T.rms[1][0];
  // Model 0 uses the reference entry n - 8 = 2 and the 7 entries after it.
  double t[7], y[7], c[3];
  for (int i = 0; i < 7; ++i) {
    t[i] = i + 1;
    y[i] = east[3 + i] - east[2];
  }
  normal_solve(t, y, 7, c);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(T.coef[0][j], c[j], 1e-6) << j;
  double vv = 0.0;
  for (int i = 0; i < 7; ++i) {
    const double r = y[i] - (c[0] * t[i] + c[1] * t[i] * t[i] + c[2] * t[i] * t[i] * t[i]);
    vv += r * r;
  }
  EXPECT_NEAR(T.rms[0][0], std::sqrt(vv / 7), 1e-6);
  EXPECT_NEAR(T.base[0][0], east[2], 1e-9);
}

// Least squares of y = c1 t + .. + cd t^d (d = 1..3), written out with normal equations.
void poly_solve(const double *t, const double *y, int m, int d, double *c) {
  double N[9] = {0}, b[3] = {0};
  for (int i = 0; i < m; ++i) {
    double row[3], tp = 1.0;
    for (int j = 0; j < d; ++j) row[j] = (tp *= t[i]);
    for (int j = 0; j < d; ++j) {
      b[j] += row[j] * y[i];
      for (int k = 0; k < d; ++k) N[j + d * k] += row[j] * row[k];
    }
  }
  ASSERT_EQ(matinv(N, d), 0);
  for (int j = 0; j < d; ++j) {
    c[j] = 0.0;
    for (int k = 0; k < d; ++k) c[j] += N[j + d * k] * b[k];
  }
}

// A static receiver fixed once a second for ten seconds, then 270 s without a fix: the models
// fitted on the centimetre scatter of the last fixes extrapolate across the gap. Each item must
// be the textbook fit evaluated at the gap's end (metres away for the cubic), stay valid inside
// the 600 s window, carry a spread that covers its distance from the true position, and leave
// once its fit is more than 600 s old; a new fix after the gap refits across it.
TEST(Track, PredictionsAcrossALongGapWithoutFixes) {
  History H;
  // Deterministic centimetre scatter about the true offset (1, 2, 3) m.
  const double truth[3] = {1.0, 2.0, 3.0};
  const double jitter[10] = {0.012, -0.008, 0.004, -0.015, 0.009, 0.001, -0.011, 0.014, -0.003, 0.006};
  double enu[10][3];
  for (int k = 0; k < 10; ++k) {
    for (int a = 0; a < 3; ++a) enu[k][a] = truth[a] + jitter[(k + 3 * a) % 10] * (a == 2 ? 2.0 : 1.0);
    H.add(k, enu[k]);
    udlitesol(H.org, 0, H.s.get());
    computetrackparam(0, H.s.get());
  }
  const trackparam T0 = H.h().track;
  const double gap_end = 9.0 + 270.0;
  predenu p;
  std::memset(&p, 0, sizeof p);
  trackparam TT = T0;
  ASSERT_EQ(GetPredictEnu(at(gap_end), 0, &p, &TT, H.org, nullptr), 1);
  for (int m = 0; m < 3; ++m) {
    const int d = 3 - m, r = 10 - d - 5;  // the reference entry of model m
    double worst = 0.0;
    for (int a = 0; a < 3; ++a) {
      double t[7], y[7], c[3];
      for (int i = 0; i < d + 4; ++i) {
        t[i] = i + 1;
        y[i] = enu[r + 1 + i][a] - enu[r][a];
      }
      poly_solve(t, y, d + 4, d, c);
      const double dt = gap_end - r;
      double want = enu[r][a], tp = 1.0;
      for (int j = 0; j < d; ++j) want += c[j] * (tp *= dt);
      ASSERT_EQ(p.entry[m].valid[a], 1) << m << a;
      EXPECT_NEAR(p.entry[m].enu[a], want, 1e-6 * (1.0 + std::fabs(want))) << m << a;
      EXPECT_NEAR(p.entry[m].std[a] - T0.rms[m][a], std::fabs(c[d - 1] * std::pow(dt, d)),
                  1e-6 * (1.0 + p.entry[m].std[a]));
      // The spread covers the distance from the true position.
      EXPECT_LE(std::fabs(p.entry[m].enu[a] - truth[a]), p.entry[m].std[a] + 0.03) << m << a;
      worst = std::max(worst, std::fabs(p.entry[m].enu[a] - truth[a]));
    }
    if (m == 0) {
      EXPECT_GT(worst, 1.0);  // the cubic runs metres away across the gap
    }
  }
  EXPECT_NEAR(p.entry[3].enu[0], enu[9][0], 1e-9);

  // 601 s after the reference entry of model 2 (the newest of the three): no model item.
  TT = T0;
  EXPECT_EQ(GetPredictEnu(at(4.0 + 601.0), 0, &p, &TT, H.org, nullptr), 0);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(p.entry[m].valid[0], 0) << m;

  // A fix at the gap's end: the oldest entry leaves and each model refits across the gap.
  H.add(gap_end, truth);
  udlitesol(H.org, 0, H.s.get());
  ASSERT_EQ(computetrackparam(0, H.s.get()), 1);
  const trackparam &T1 = H.h().track;
  double times[10], east[10];
  for (int k = 0; k < 9; ++k) times[k] = k + 1, east[k] = enu[k + 1][0];
  times[9] = gap_end, east[9] = truth[0];
  for (int m = 0; m < 3; ++m) {
    const int d = 3 - m, r = 10 - d - 5;
    double t[7], y[7], c[3];
    for (int i = 0; i < d + 4; ++i) {
      t[i] = times[r + 1 + i] - times[r];
      y[i] = east[r + 1 + i] - east[r];
    }
    poly_solve(t, y, d + 4, d, c);
    if (!T1.valid[m][0]) continue;  // a fit over 0.15 m rms is refused
    for (int j = 0; j < d; ++j) EXPECT_NEAR(T1.coef[m][j], c[j], 1e-9 + 1e-6 * std::fabs(c[j])) << m << j;
    EXPECT_NEAR(T1.base[m][0], east[r], 1e-9);
  }
}

TEST(Track, RoughTrackIsRejected) {
  History H;
  for (int k = 0; k < 6; ++k) {
    const double e[3] = {(k % 2) ? 0.5 : -0.5, 0, 0};
    H.add(k, e);
  }
  udlitesol(H.org, 0, H.s.get());
  computetrackparam(0, H.s.get());
  EXPECT_EQ(H.h().track.valid[2][0], 0);
  EXPECT_EQ(H.h().track.valid[2][1], 1);
}

TEST(Track, LinearisationPosition) {
  static prcopt opt;
  std::memset(&opt, 0, sizeof opt);
  orbilink::position_mode(opt) = 1;
  std::unique_ptr<sol> s(new sol);
  std::memset(s.get(), 0, sizeof(sol));
  s->posvel[0] = 100.0;
  s->stat = 4;
  const int16_t ind[3] = {0, 1, 2};
  double x[4] = {0.1, 0, 0, 9}, P[16];
  for (double &v : P) v = 1.0;
  double pos[3], pos2[3];
  s->posvel[0] = 99.9 + 0.1;
  x[0] = 0.1;
  getlinearcoor(&opt, s.get(), ind, P, x, 4, pos, pos2);
  EXPECT_EQ(pos[0], 0.1);  // 99.9 m away: the filter's position stays
  EXPECT_EQ(P[0], 1.0);
  s->posvel[0] = 100.1;
  getlinearcoor(&opt, s.get(), ind, P, x, 4, pos, pos2);
  EXPECT_EQ(pos[0], 100.1);
  EXPECT_EQ(pos2[0], 100.1);
  EXPECT_EQ(x[0], 100.1);
  EXPECT_EQ(P[0], 100.0);   // DGPS solution
  EXPECT_EQ(P[3 + 4 * 3], 1.0);
  EXPECT_EQ(P[0 + 4 * 3], 0.0);
  orbilink::position_mode(opt) = 2;
  opt.roverpos[0] = 7.0;
  getlinearcoor(&opt, s.get(), ind, P, x, 4, pos, pos2);
  EXPECT_EQ(pos[0], 7.0);
}

// A map without position states (indices -1, or beyond the state count): the solution's position
// is taken and nothing outside the state vector is read or written (a guard entry in front).
TEST(Track, LinearisationPositionWithoutPositionStates) {
  static prcopt opt;
  std::memset(&opt, 0, sizeof opt);
  orbilink::position_mode(opt) = 1;
  std::unique_ptr<sol> s(new sol);
  std::memset(s.get(), 0, sizeof(sol));
  s->posvel[0] = 6.4e6;
  s->posvel[2] = 1e5;
  const int16_t maps[][3] = {{-1, -1, -1}, {0, 1, -1}, {0, 1, 4}};
  for (const auto &ind : maps) {
    double buf[5] = {-7.0, 0.0, 0.0, 0.0, 0.0};
    double *x = buf + 1;
    double P[16] = {0};
    double pos[3], pos2[3];
    getlinearcoor(&opt, s.get(), ind, P, x, 4, pos, pos2);
    EXPECT_EQ(buf[0], -7.0);
    EXPECT_EQ(pos[0], 6.4e6);
    EXPECT_EQ(pos2[2], 1e5);
    for (double v : P) EXPECT_EQ(v, 0.0);
  }
}

TEST(Track, PositionFromPrediction) {
  predenu p;
  std::memset(&p, 0, sizeof p);
  p.entry[1].enu[0] = 1.0;
  p.entry[1].std[2] = 0.1;
  for (uint8_t &v : p.entry[1].valid) v = 1;
  const double llh[3] = {0.0, 0.0, 0.0};
  double o[3];
  pos2ecef(llh, o);
  double pos[3], Q[9];
  ASSERT_EQ(GetPredictXYZByPredictENU(o, nullptr, nullptr, 0, &p, 1, 0, pos, Q), 1);
  EXPECT_NEAR(pos[1], o[1] + 1.0, 1e-9);  // east is +Y at latitude 0, longitude 0
  EXPECT_NEAR(Q[0], 0.09, 1e-12);           // up is +X: (3 x 0.1)^2
  EXPECT_NEAR(Q[4], 1e-4, 1e-15);
  EXPECT_EQ(GetPredictXYZByPredictENU(o, nullptr, nullptr, 0, &p, 0, 0, pos, Q), 0);
  EXPECT_EQ(GetPredictXYZByPredictENU(o, nullptr, nullptr, 0, &p, 6, 0, pos, Q), 0);
  const double q[3] = {o[0], o[1] + 1.5, o[2]};
  const double Qc[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_EQ(GetPredictXYZByPredictENU(o, q, Qc, 1, &p, 1, 1, pos, Q), 1);
  EXPECT_NEAR(Q[0], 25.0, 1e-9);  // (10 x 0.5)^2
  ASSERT_EQ(GetPredictXYZByPredictENU(o, q, Qc, 0, &p, 1, 1, pos, Q), 1);
  EXPECT_NEAR(Q[4], 9 * 0.25 + 0.25, 1e-9);
  const double far[3] = {o[0], o[1] + 20, o[2]};
  EXPECT_EQ(GetPredictXYZByPredictENU(o, far, Qc, 0, &p, 1, 1, pos, Q), 0);
}

}  // namespace

namespace {

// computetrackparam's fits as they were: each axis forms its rows anew and each iteration
// solves them whole, normal matrix and inversion included. The origin is the history's, fixed.
bool old_fit_axis(const litesolhist &h, int r, int d, int a, double *c, double *rms, double *sum) {
  const litesol &ref = h.entries[r];
  const int need = d + 4;
  double A[3 * 7], t[7], rel[7];
  double s = ref.val;
  int m = 0;
  for (int k = r + 1; k < h.n && m < need; ++k) {
    const litesol &e = h.entries[k];
    const double tk = timediff(e.time, ref.time);
    if (tk == 0.0) continue;
    t[m] = tk;
    rel[m] = e.enu[a] - ref.enu[a];
    double tp = 1.0;
    for (int j = 0; j < d; ++j) {
      tp *= tk;
      A[j + m * d] = tp;
    }
    s += e.val;
    ++m;
  }
  if (m < need) return false;
  for (int it = 0; it < 5; ++it) {
    double y[7];
    for (int k = 0; k < m; ++k) {
      double p = 0.0, tp = 1.0;
      for (int i = 0; i < d; ++i) {
        tp *= t[k];
        p += c[i] * tp;
      }
      y[k] = rel[k] - p;
    }
    double dx[3], Q[9], rr = 0.0;
    if (orbilink::track::unit_fit(A, y, d, m, dx, Q, &rr) != 0) return false;
    double dd = 0.0;
    for (int j = 0; j < d; ++j) {
      c[j] += dx[j];
      dd += dx[j] * dx[j];
    }
    if (dd >= 1e-4) continue;
    if (rr > 0.15) return false;
    *rms = rr;
    *sum = s;
    return true;
  }
  return false;
}

int old_computetrackparam(sol *s) {
  litesolhist &h = s->lite;
  trackparam &T = h.track;
  bool any = false;
  for (int m = 0; m < NVX_TRACK_NMODEL; ++m) {
    const int d = 3 - m;
    const int r = h.n - d - 5;
    if (r < 0 || std::fabs(timediff(s->time, h.entries[r].time)) > 600.0) continue;
    T.d[m] = static_cast<uint8_t>(d);
    const litesol &ref = h.entries[r];
    if (std::memcmp(ref.org, T.origin, sizeof T.origin) != 0) {
      const bool unset = T.origin[0] == 0.0 && T.origin[1] == 0.0 && T.origin[2] == 0.0;
      EXPECT_TRUE(unset);  // the histories here keep one origin
      std::memcpy(T.origin, ref.org, sizeof T.origin);
    }
    for (int a = 0; a < 3; ++a) {
      if (std::fabs(timediff(T.fittime[m][a], ref.time)) < 1e-12) continue;
      T.valid[m][a] = 0;
      double c[3];
      std::memcpy(c, &T.coef[m][a * d], sizeof(double) * d);
      double rms = 0.0, sum = 0.0;
      if (!old_fit_axis(h, r, d, a, c, &rms, &sum)) continue;
      T.fittime[m][a] = ref.time;
      std::memcpy(&T.coef[m][a * d], c, sizeof(double) * d);
      T.base[m][a] = ref.enu[a];
      T.sum[m][a] = sum;
      T.rms[m][a] = rms;
      T.valid[m][a] = 1;
      any = true;
    }
  }
  if (h.n > 0) {
    std::memcpy(T.last, h.entries[h.n - 1].enu, sizeof T.last);
    for (uint8_t &v : T.lastvalid) v = 1;
  }
  T.meantime = h.mean.time;
  std::memcpy(T.mean, h.mean.enu, sizeof T.mean);
  for (uint8_t &v : T.isstatic) v = h.isstatic;
  if (any) T.fitted = 1;
  return any ? 1 : 0;
}

}  // namespace

// The fits share each model's rows and inverse normal matrix over the axes and iterations:
// every epoch of these tracks leaves the track block bit for bit as the fits formed anew did.
TEST(Track, SharedRowsGiveTheFitsFormedAnew) {
  struct Case {
    const char *name;
    int epochs;
    double (*time)(int k);
    void (*at_k)(int k, double *e);
    double noise;
  };
  const Case cases[] = {
      {"cubic track, one fix a second", 40, [](int k) { return 1.0 * k; },
       [](int k, double *e) {
         const double t = k;
         e[0] = 0.5 * t + 0.01 * t * t - 2e-4 * t * t * t;
         e[1] = -0.3 * t + 0.004 * t * t;
         e[2] = 0.02 * t;
       },
       0.0},
      {"static with centimetre noise", 30, [](int k) { return 0.2 * k; },
       [](int, double *e) { e[0] = 3.0, e[1] = -1.0, e[2] = 0.5; }, 0.01},
      {"sharp turns, noise beyond the fit limit", 30, [](int k) { return 1.0 * k; },
       [](int k, double *e) {
         e[0] = 5.0 * std::sin(0.9 * k);
         e[1] = 5.0 * std::cos(1.3 * k);
         e[2] = 0.0;
       },
       0.3},
      {"repeated times and irregular steps", 40, [](int k) { return k % 4 == 3 ? 0.5 * (k - 1) : 0.5 * k + 0.1 * (k % 3); },
       [](int k, double *e) {
         e[0] = 0.2 * k;
         e[1] = 0.1 * k * (k % 2 ? 1.0 : -1.0) * 1e-3;
         e[2] = 1.0;
       },
       0.002},
      {"a gap beyond the fit span", 30, [](int k) { return k < 15 ? 1.0 * k : 700.0 + k; },
       [](int k, double *e) { e[0] = 0.1 * k, e[1] = 0.0, e[2] = -0.05 * k; }, 0.001},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    History H;
    std::mt19937 rng(7);
    std::normal_distribution<double> n01(0.0, 1.0);
    int fitted = 0;
    for (int k = 0; k < c.epochs; ++k) {
      double e[3];
      c.at_k(k, e);
      for (double &x : e) x += c.noise * n01(rng);
      H.add(c.time(k), e, 0.25 * k);
      udlitesol(H.org, 0, H.s.get());
      std::unique_ptr<sol> old{new sol};
      std::memcpy(old.get(), H.s.get(), sizeof(sol));
      const int want = old_computetrackparam(old.get());
      const int got = computetrackparam(0, H.s.get());
      ASSERT_EQ(got, want) << k;
      fitted += got;
      ASSERT_EQ(std::memcmp(&H.h().track, &old->lite.track, sizeof(trackparam)), 0) << "epoch " << k;
    }
    EXPECT_GT(fitted, 0);
  }
}
