// Prior position of the float epoch: the source fusion with its consistency drop, the INS
// source weights, the residual-quality factor, the median of absolute values, and the prior
// step of the float filter in each position mode, with its per-epoch use of memory.
#include "rtk/prior/prior.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/strategy.h"
#include "estimation/filter/dd_fixture.h"
#include "estimation/filter/ftr_fixture.h"
#include "estimation/filter/state_vector.h"
#include "general_alloc_counter.h"
#include "rtk/prior/prior_quality.hpp"

namespace {

const nvxlib_time kT{1700000000, 0.0};
// Truth: a point in mid latitudes (ECEF, m).
const double kX[3] = {-2148744.0, 4426641.0, 4044655.0};

nvxlib_time at(double dt) {
  nvxlib_time t = kT;
  const double w = floor(dt);
  t.time += static_cast<int64_t>(w);
  t.sec += dt - w;
  return t;
}

// kX moved by an east, north, up offset.
void local(const double *enu, double *out) {
  double llh[3], d[3];
  ecef2pos(kX, llh);
  enu2ecef(llh, enu, d);
  for (int i = 0; i < 3; i++) out[i] = kX[i] + d[i];
}

double dist(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

std::unique_ptr<sol> make_sol() {
  auto s = std::make_unique<sol>();
  memset(s.get(), 0, sizeof(sol));
  return s;
}

cmpsol fixed_brief(const double *pos, double q) {
  cmpsol c;
  memset(&c, 0, sizeof c);
  c.time = kT;
  memcpy(c.rr, pos, sizeof c.rr);
  c.Q[0] = c.Q[4] = c.Q[8] = q;
  c.stat = 1;
  return c;
}

// A history whose model 0 predicts `enu` at the epoch (relative to kX).
trackparam history(const double *enu) {
  trackparam T;
  memset(&T, 0, sizeof T);
  ecef2pos(kX, T.origin);
  T.d[0] = 1;
  for (int a = 0; a < 3; a++) {
    T.fittime[0][a] = kT;
    T.base[0][a] = enu[a];
    T.rms[0][a] = 0.005;
    T.valid[0][a] = 1;
  }
  return T;
}

struct Snap {
  Snap() : s(nvxlib_ekf_state_create(NVX_EKF_MAXNX, NVX_EKF_MAXIND)) {
    for (int i = 0; i < NVX_EKF_MAXIND; i++) s->index[i] = -1;
    s->time = kT;
    s->update_time = kT;
    s->prev_time = at(-1.0);
    s->valid = 1;
  }
  ~Snap() { nvxlib_ekf_state_release(s); }
  nvxlib_ekf_state *operator->() { return s; }
  // INS position variances at ids 6..8 (diagonal v, cross terms c).
  void position_cov(double v, double c) {
    s->nx = 9;
    for (int id = 0; id < 9; id++) s->index[id] = static_cast<int16_t>(id);
    for (int a = 6; a < 9; a++)
      for (int b = 6; b < 9; b++) s->P[a + 9 * b] = a == b ? v : c;
  }
  nvxlib_ekf_state *s;
};

}  // namespace

TEST(PriorFusion, LoneFarSourceIsDroppedAndALoneSourceNeverIs) {
  auto s = make_sol();
  s->time = kT;
  memcpy(s->posvel, kX, sizeof kX);
  s->poscov[0] = s->poscov[1] = s->poscov[2] = 0.01f;
  double far[3] = {kX[0] + 1.0, kX[1], kX[2]};
  const cmpsol cmp = fixed_brief(far, 1e-4), inf = fixed_brief(kX, 1e-4);
  double pos[3], var[3], spread = -1.0;
  int count = -1;
  EXPECT_EQ(GetPorirPosFlt(kT, nullptr, nullptr, 0, kX, s.get(), nullptr, nullptr, &cmp, &inf, nullptr, pos, var,
                           &spread, &count),
            2);
  EXPECT_EQ(count, 2);
  EXPECT_LT(dist(pos, kX), 1e-9);
  EXPECT_LT(spread, 1e-9);
  // Weighted variances: solution 10 x 0.01, inferred brief 20 x 100 x 1e-4.
  EXPECT_NEAR(var[0], (10.0 * 0.01 + 20.0 * 0.01) / 30.0, 1e-9);

  // Alone, the far source stays, however far.
  pos0 extra{kT, 1, {kX[0] + 500.0, kX[1], kX[2]}};
  EXPECT_EQ(GetPorirPosFlt(kT, nullptr, nullptr, 0, kX, nullptr, nullptr, nullptr, nullptr, nullptr, &extra, pos, var,
                           &spread, &count),
            1);
  EXPECT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(pos[0], kX[0] + 500.0);
  EXPECT_DOUBLE_EQ(var[2], 0.0009);

  // Nothing of this epoch: zero outputs.
  extra.time = at(1.0);
  EXPECT_EQ(GetPorirPosFlt(kT, nullptr, nullptr, 0, kX, nullptr, nullptr, nullptr, nullptr, nullptr, &extra, pos, var,
                           &spread, &count),
            0);
  EXPECT_EQ(pos[0], 0.0);
  EXPECT_EQ(count, 0);
}

// All eight sources a few centimetres around the truth but the solution, 0.5 m off (a code
// solution's error): the solution goes, the mean of the other seven is the weighted mean and
// stays within a few centimetres of the truth.
TEST(PriorFusion, EightSourcesAroundATruth) {
  const double e1[3] = {0.010, -0.005, 0.012}, e2[3] = {-0.008, 0.006, 0.004};
  trackparam h1 = history(e1), h2 = history(e2);
  auto s = make_sol();
  s->time = kT;
  const double off[3] = {0.4, -0.3, 0.0};
  local(off, s->posvel);
  s->poscov[0] = s->poscov[1] = s->poscov[2] = 0.04f;

  Snap ins;
  const double ei[3] = {0.015, 0.010, -0.020};
  local(ei, ins->aid_pos);
  for (int i = 0; i < 3; i++) ins->prev_pos[i] = ins->aid_pos[i] - (i == 0 ? 1.0 : 0.0);  // 1 m/s east-ish
  ins->ins_stat = 4;

  cmpsol prev;
  memset(&prev, 0, sizeof prev);
  prev.time = at(-1.0);
  prev.stat = 2;
  prev.acc = 0.02;
  const double ep[3] = {-0.01, 0.02, 0.01};
  local(ep, prev.rr);
  prev.rr[0] -= 1.0;  // carried by the INS epoch velocity of (1, 0, 0) m/s over 1 s

  double pc[3], pf[3], px[3];
  const double ec[3] = {0.005, 0.005, -0.005}, ef[3] = {-0.006, 0.0, 0.008}, ex[3] = {0.002, -0.003, 0.001};
  local(ec, pc);
  local(ef, pf);
  local(ex, px);
  const cmpsol cmp = fixed_brief(pc, 1e-4), inf = fixed_brief(pf, 2e-4);
  const pos0 extra{kT, 1, {px[0], px[1], px[2]}};

  double pos[3], var[3], spread;
  int count;
  const int classes = GetPorirPosFlt(kT, &h1, &h2, 0, kX, s.get(), ins.s, &prev, &cmp, &inf, &extra, pos, var,
                                     &spread, &count);
  EXPECT_EQ(classes, 4);  // predictions, INS, briefs, extra record
  EXPECT_EQ(count, 7);

  // The weighted mean written out: weights 15, 18, 22, 9, 18, 20, 30.
  double p1[3], p2[3], pp[3];
  local(e1, p1);
  local(e2, p2);
  local(ep, pp);
  const double *P[7] = {p1, p2, ins->aid_pos, pp, pc, pf, px};
  const double W[7] = {15, 18, 22, 9, 18, 20, 30};
  const double V[7] = {0.01, 0.01, 1.0, 0.0009 + 0.0004, 0.01, 0.02, 0.0009};
  double want[3] = {0, 0, 0}, wv = 0.0, sw = 0.0;
  for (int k = 0; k < 7; k++) {
    sw += W[k];
    wv += W[k] * V[k];
    for (int i = 0; i < 3; i++) want[i] += W[k] * P[k][i];
  }
  for (int i = 0; i < 3; i++) EXPECT_NEAR(pos[i], want[i] / sw, 1e-6) << i;
  EXPECT_NEAR(var[1], wv / sw, 1e-9);
  EXPECT_LT(dist(pos, kX), 0.03);
  EXPECT_GT(spread, 0.0);
  EXPECT_LT(spread, 0.03);
}

// INS weights and variances read through the mean with a second source 0.1 m away (weight 30,
// variance 0.0009): mean offset = 0.1 x 30 / (w + 30).
TEST(PriorFusion, InsSourceWeightsByStatusAgeAndSpeed) {
  struct Case {
    const char *what;
    int stat, prevstat;
    double dt, move;  // s since the previous state, m moved
    double w, var;    // expected (0 weight: not used)
  } cases[] = {
      {"usable, slow", 4, 4, 1.0, 2.0, 22.0, 1.0},
      {"not usable, slow", 2, 2, 0.5, 1.0, 10.0, 25.0},
      {"fast, previous usable", 4, 4, 1.0, 8.0, 5.0, 25.0},
      {"fast, previous not usable", 4, 2, 1.0, 8.0, 5.0, 400.0},
      {"jump of 100 m: non-moving weights", 4, 4, 1.0, 100.0, 22.0, 1.0},
      {"3 s old", 4, 4, 3.0, 1.0, 0.0, 0.0},
  };
  for (const Case &c : cases) {
    Snap ins;
    memcpy(ins->aid_pos, kX, sizeof kX);
    ins->prev_pos[0] = kX[0] - c.move;
    ins->prev_pos[1] = kX[1];
    ins->prev_pos[2] = kX[2];
    ins->prev_time = at(-c.dt);
    ins->ins_stat = c.stat;
    ins->prev_ins_stat = c.prevstat;
    const pos0 extra{kT, 1, {kX[0] + 0.1, kX[1], kX[2]}};
    double pos[3], var[3];
    int count;
    GetPorirPosFlt(kT, nullptr, nullptr, 0, kX, nullptr, ins.s, nullptr, nullptr, nullptr, &extra, pos, var, nullptr,
                   &count);
    if (c.w == 0.0) {
      EXPECT_EQ(count, 1) << c.what;
      continue;
    }
    EXPECT_EQ(count, 2) << c.what;
    EXPECT_NEAR(pos[0] - kX[0], 0.1 * 30.0 / (c.w + 30.0), 1e-7) << c.what;
    EXPECT_NEAR(var[0], (c.w * c.var + 30.0 * 0.0009) / (c.w + 30.0), 1e-9) << c.what;
  }
}

TEST(PriorQuality, FactorOfEachMode) {
  SetVKTGnssUltimateStrategy();
  using orbilink::prior::quality_factor;
  std::vector<double> r(20);
  double f = -1.0;
  // Mode 2 with every residual below 0.1: 5.95 - 4.9 - 1.05 = 0, no scaling.
  for (double &v : r) v = 0.05;
  EXPECT_NEAR(quality_factor(2, r.data(), 20, nullptr, 0, &f), 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(f, 1.0);
  // Mode 1 with f = 0.5 and nb / n = 0.3: (0.95 - 0.5) x 20 + 10 x (0.8 - 0.3) = 14.
  for (int i = 0; i < 20; i++) r[i] = i < 6 ? 0.05 : i < 10 ? -0.2 : 0.4;
  EXPECT_NEAR(quality_factor(1, r.data(), 20, nullptr, 0, &f), 14.0, 1e-5);
  EXPECT_DOUBLE_EQ(f, 0.5);
  // Mode 1 with nothing below the bounds: 19 + 8 = 27, capped at 15.
  for (double &v : r) v = 0.45;
  EXPECT_NEAR(quality_factor(1, r.data(), 20, nullptr, 0, &f), 15.0, 1e-6);
  // Mode 1 above the bounds: no factor.
  for (double &v : r) v = 0.01;
  EXPECT_EQ(quality_factor(1, r.data(), 20, nullptr, 0, &f), 0.0);
  // Mode 3: code residuals within 100 m join in (one beyond is left out).
  for (int i = 0; i < 20; i++) r[i] = i < 10 ? 0.05 : 0.3;
  const double code[5] = {1.0, -2.0, 3.0, 0.5, 150.0};
  const double want = 5.95 - 5.6 * 0.5 - 0.35 * 0.5 + 0.01 * sqrt(1.0 + 4.0 + 9.0 + 0.25) / 4 + 0.02 * 1.5;
  EXPECT_NEAR(quality_factor(3, r.data(), 20, code, 5, &f), want, 1e-12);
  EXPECT_EQ(quality_factor(3, r.data(), 2, code, 5, &f), 0.0);  // needs three phase residuals
  EXPECT_EQ(quality_factor(0, r.data(), 20, nullptr, 0, &f), 0.0);
}

TEST(PriorQuality, MedianOfAbsoluteValues) {
  double m = -1.0;
  const double odd[] = {3.0, -1.0, 2.0}, even[] = {-4.0, 1.0, 3.0, -2.0}, one[] = {-7.5};
  ASSERT_EQ(getabsmedian(odd, 3, &m), 1);
  EXPECT_EQ(m, 2.0);
  ASSERT_EQ(getabsmedian(even, 4, &m), 1);
  EXPECT_EQ(m, 2.5);
  ASSERT_EQ(getabsmedian(one, 1, &m), 1);
  EXPECT_EQ(m, 7.5);
  EXPECT_EQ(getabsmedian(odd, 0, &m), 0);
  EXPECT_EQ(m, 7.5);
  EXPECT_EQ(getabsmedian(nullptr, 3, &m), 0);
}

namespace {

// A filter 0 context with the three position states at kX (variance 1) and its solution.
struct Context {
  Context() : f(60), s(make_sol()) {
    memset(&rtk, 0, sizeof rtk);
    rtk.ftr = f.get();
    rtk.sol = s.get();
    for (int id = 0; id < 3; id++) {
      EXPECT_EQ(expandx(f.get(), id), 0);
      f->x[id] = kX[id];
    }
    for (int i = 0; i < 3; i++) f->P[i + 3 * i] = 1.0;
    dd = dd_test::make_dd({}, kT);
    memcpy(dd->rr, kX, sizeof kX);
    s->time = kT;
    memcpy(s->posvel, kX, sizeof kX);
    s->posvel[0] += 3.0;  // the solution sits 3 m away
    SetVKTGnssUltimateStrategy();
  }
  double P(int a, int b) { return f->P[a + b * f->nx]; }
  ftr_test::Ftr f;
  std::unique_ptr<sol> s;
  rtkfilterfix rtk;
  std::unique_ptr<ddobs> dd;
};

}  // namespace

TEST(PriorStep, RoughKnownAndFallbackPositions) {
  {
    Context c;
    c.f->opt.posmode = 1;
    c.rtk.roughpos[0] = 10.0;
    c.s->stat = 4;
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 0), 1);  // continued: kept
    EXPECT_EQ(c.f->x[0], kX[0]);
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 1), 1);
    EXPECT_EQ(c.f->x[0], 10.0);
    EXPECT_EQ(c.P(0, 0), 100.0);
    c.s->stat = 5;
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 1), 1);
    EXPECT_EQ(c.P(1, 1), 900.0);
  }
  {
    Context c;
    c.f->opt.posmode = 2;
    c.f->opt.ru[2] = 5.0;
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 0), 1);
    EXPECT_EQ(c.f->x[2], 5.0);
    EXPECT_EQ(c.P(2, 2), 1e-6);
  }
  {
    // No source of this epoch: the solution's position with 900 m^2.
    Context c;
    c.s->time = at(-2.0);
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 0), 1);
    EXPECT_EQ(c.f->x[0], kX[0] + 3.0);
    EXPECT_EQ(c.P(0, 0), 900.0);
    EXPECT_EQ(c.P(0, 1), 0.0);
  }
  {
    // An INS state allowed to aid the filter: filter 0 keeps its states.
    Context c;
    Snap ins;
    ins->aid_flags = NVX_EKF_AID_POS;
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), ins.s, 0), 0);
    EXPECT_EQ(c.f->x[0], kX[0]);
    EXPECT_EQ(c.P(0, 0), 1.0);
  }
}

TEST(PriorStep, ComparisonCandidate) {
  {
    // A fixed comparison solution is the prior: V = 3 x norm of its variances.
    Context c;
    double pc[3] = {kX[0], kX[1] + 0.05, kX[2]};
    c.rtk.cmprsol = fixed_brief(pc, 1e-4);
    c.s->infsol = fixed_brief(kX, 1e-4);
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 0), 1);
    EXPECT_DOUBLE_EQ(c.f->x[1], pc[1]);
    EXPECT_NEAR(c.P(1, 1), fmax(3.0 * sqrt(3.0) * 1e-4, 0.0004), 1e-12);
    EXPECT_EQ(c.dd->rr[1], pc[1]);
  }
  {
    // A float one 0.5 m from the solution moves by 0.3 of the way, variances + 9 d.
    Context c;
    double pc[3] = {kX[0] + 2.5, kX[1], kX[2]};
    c.rtk.cmprsol = fixed_brief(pc, 0.01);
    c.rtk.cmprsol.stat = 2;
    c.s->infsol = fixed_brief(kX, 1e-4);
    c.s->infsol.stat = 2;
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 0), 1);
    EXPECT_NEAR(c.f->x[0], kX[0] + 2.5 + 0.3 * 0.5, 1e-9);
    EXPECT_NEAR(c.P(0, 0), 3.0 * sqrt(3.0) * (0.01 + 4.5), 1e-9);
  }
  {
    // The same float one checked against a fixed fast summary of the epoch: the candidate is
    // the fast summary, fixed, and the filter's own comparison solution stays as it was.
    Context c;
    double pc[3] = {kX[0] + 2.5, kX[1], kX[2]}, pf[3] = {kX[0], kX[1] + 0.04, kX[2]};
    c.rtk.cmprsol = fixed_brief(pc, 0.01);
    c.rtk.cmprsol.stat = 2;
    c.s->infsol = fixed_brief(kX, 1e-4);
    c.s->infsol.stat = 2;
    c.s->fastcmp = fixed_brief(pf, 1e-4);
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 0), 1);
    EXPECT_DOUBLE_EQ(c.f->x[1], pf[1]);
    EXPECT_DOUBLE_EQ(c.f->x[0], pf[0]);
    EXPECT_EQ(c.rtk.cmprsol.stat, 2);
    EXPECT_EQ(c.rtk.cmprsol.rr[0], pc[0]);
    // A fast summary of another epoch is not looked at.
    Context d;
    d.rtk.cmprsol = c.rtk.cmprsol;
    d.s->infsol = c.s->infsol;
    d.s->fastcmp = fixed_brief(pf, 1e-4);
    d.s->fastcmp.time.sec += 2e-6;
    EXPECT_EQ(PriorPosFlt(&d.rtk, d.dd.get(), nullptr, 0), 1);
    EXPECT_NEAR(d.f->x[0], kX[0] + 2.5 + 0.3 * 0.5, 1e-9);
  }
}

TEST(PriorStep, InsRestartAndIncrementalFusion) {
  {
    // Restart with a tight INS covariance: INS position and its covariance block.
    Context c;
    Snap ins;
    ins->aid_flags2 = 8;
    ins.position_cov(1e-4, 2e-5);
    ins->aid_pos[0] = kX[0] + 0.2;
    ins->aid_pos[1] = kX[1];
    ins->aid_pos[2] = kX[2];
    ins->pos2[2] = 77.0;
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), ins.s, 1), 1);
    EXPECT_EQ(c.f->x[0], kX[0] + 0.2);
    EXPECT_EQ(c.P(0, 0), 1e-4);
    EXPECT_EQ(c.P(0, 2), 2e-5);
    EXPECT_EQ(c.rtk.inspos2[2], 77.0);
    EXPECT_EQ(c.rtk.instime.time, kT.time);
    EXPECT_EQ(c.dd->rr[0], kX[0] + 0.2);
  }
  {
    // Trace 0.03 m^2 (sqrt 0.17 m): the last float position with 900 m^2 per axis.
    Context c;
    Snap ins;
    ins->aid_flags2 = 8;
    ins.position_cov(0.01, 0.001);
    memcpy(ins->aid_pos, kX, sizeof kX);
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), ins.s, 1), 1);
    EXPECT_EQ(c.f->x[0], kX[0] + 3.0);
    EXPECT_EQ(c.P(0, 0), 900.0);
    EXPECT_EQ(c.P(0, 1), 0.0);
  }
  {
    // Incremental: the states follow the second position, the variances grow with the INS
    // time, and a usable INS state corrects them by the scalar Kalman gain p / (p + R).
    Context c;
    Snap ins;
    ins->aid_flags2 = 8;
    ins->ins_stat = 4;
    ins.position_cov(1e-4, 0.0);
    c.rtk.dtlast = 1.0;
    c.rtk.instime = at(-2.0);
    for (int i = 0; i < 3; i++) {
      c.rtk.inspos2[i] = 100.0;
      ins->pos2[i] = 100.0 + (i + 1) * 0.5;
      ins->aid_pos[i] = kX[i] + (i + 1) * 0.5 + 0.05;
    }
    for (int i = 0; i < 3; i++) c.f->P[i + 3 * i] = 0.005;
    EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), ins.s, 0), 1);
    const double p = 0.005 + 0.0025 * 2.0, R = 100.0 * 1e-4;
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(c.f->x[i], kX[i] + (i + 1) * 0.5 + 0.05 * p / (p + R), 1e-9) << i;
      EXPECT_NEAR(c.P(i, i), p, 1e-15) << i;  // the update ran on a copy of P
    }
    EXPECT_EQ(c.rtk.instime.time, kT.time);
    EXPECT_EQ(c.rtk.inspos2[2], 101.5);
  }
}

namespace {

// A DD set of one GPS reference and ten GPS satellites whose phase residuals at kX have the
// given fractional parts (cycles).
std::unique_ptr<ddobs> residual_set(const std::vector<double> &delta) {
  std::vector<dd_test::Sat> sats;
  for (int i = 0; i <= static_cast<int>(delta.size()); i++) sats.push_back({i + 1, 1, {0}});
  auto dd = dd_test::make_dd(sats, kT);
  memcpy(dd->rr, kX, sizeof kX);
  dd->refidx[0] = 0;
  for (int i = 0; i < dd->n; i++) {
    sdobs &e = dd->sd[i];
    dd->ddflags[i] = e.flags;
    e.L[0] = 0.0;
    e.dist = i == 0 ? 0.0 : e.lam[0] * (100.0 * i + delta[i - 1]);
  }
  return dd;
}

}  // namespace

TEST(PriorStep, ResidualStatisticsForTheFixStep) {
  const std::vector<double> delta = {0.20, -0.22, 0.01, 0.02, -0.01, 0.0, 0.015, -0.005, 0.21, 0.03};
  Context c;
  c.dd = residual_set(delta);
  c.rtk.cmprsol = fixed_brief(kX, 1e-4);
  c.s->infsol = fixed_brief(kX, 1e-4);
  ASSERT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), nullptr, 0), 1);
  double sq = 0.0, sa = 0.0;
  for (double d : delta) {
    sq += d * d;
    sa += fabs(d);
  }
  const double mean = sa / 10, rms = sqrt(sq / 10);
  ASSERT_GT(fabs(rms - mean), 0.025);
  EXPECT_NEAR(c.dd->resrms, rms, 1e-6);
  EXPECT_NEAR(c.dd->resmean, mean, 1e-6);
  EXPECT_NEAR(c.dd->resgroup, mean + 0.5 - 0.5, 1e-6);
  // Each entry keeps |q| of its slot: r = 100 i + delta cycles, q = round(r) - r = -delta; the
  // reference has none.
  EXPECT_EQ(c.dd->sd[0].phres[0], 0.0f);
  for (int i = 1; i < c.dd->n; i++) EXPECT_NEAR(c.dd->sd[i].phres[0], fabs(delta[i - 1]), 1e-6) << i;
  // Mode 1 with all ten below 0.25 but only seven below 0.1: f = 1, no scaling.
  EXPECT_NEAR(c.P(0, 0), fmax(3.0 * sqrt(3.0) * 1e-4, 0.0004), 1e-12);
  // The same set with its ranges in the range term of the formation (distance changes 0), as
  // the differencing leaves a set: the same figures.
  Context r;
  r.dd = residual_set(delta);
  for (int i = 0; i < r.dd->n; i++) {
    r.dd->sd[i].rho = r.dd->sd[i].dist;
    r.dd->sd[i].dist = 0.0;
  }
  r.rtk.cmprsol = fixed_brief(kX, 1e-4);
  r.s->infsol = fixed_brief(kX, 1e-4);
  ASSERT_EQ(PriorPosFlt(&r.rtk, r.dd.get(), nullptr, 0), 1);
  EXPECT_NEAR(r.dd->resrms, rms, 1e-6);
  EXPECT_NEAR(r.dd->resmean, mean, 1e-6);
  EXPECT_NEAR(r.P(0, 0), c.P(0, 0), 1e-12);

  // A float comparison solution with fewer than 90 % good residuals: no statistics.
  Context d;
  d.dd = residual_set({0.3, 0.4, 0.01, 0.02, -0.01, 0.0, 0.015, -0.005, 0.21, 0.03});
  d.rtk.cmprsol = fixed_brief(kX, 1e-4);
  d.rtk.cmprsol.stat = 2;
  d.s->infsol = fixed_brief(kX, 1e-4);
  d.s->posvel[0] = kX[0] + 0.1;
  ASSERT_EQ(PriorPosFlt(&d.rtk, d.dd.get(), nullptr, 0), 1);
  EXPECT_EQ(d.dd->resrms, 1000.0f);
  EXPECT_EQ(d.dd->resmean, 1000.0f);
  EXPECT_EQ(d.dd->resgroup, 1000.0f);
  // The candidate 0.1 m from the solution (w 0.5, variances + 0.9); f = 0.8, nb / n = 0.7:
  // g = 0.15 x 20 + 10 x 0.1 = 4, V x 16 (the strategy's bounds are single precision).
  const double V = 16.0 * 3.0 * sqrt(3.0) * (1e-4 + 9.0 * 0.1);
  EXPECT_NEAR(d.P(0, 0), V, 1e-6 * V);
}

TEST(PriorStep, EpochsTakeNoGeneralMemory) {
  Context c;
  c.dd = residual_set({0.20, -0.22, 0.01, 0.02, -0.01, 0.0, 0.015, -0.005, 0.21, 0.03});
  GnssUltimateStrategy.priorqmode = 3;
  c.rtk.cmprsol = fixed_brief(kX, 1e-4);
  c.s->infsol = fixed_brief(kX, 1e-4);
  c.s->poscov[0] = c.s->poscov[1] = c.s->poscov[2] = 0.01f;
  const double e1[3] = {0.01, 0.0, 0.0};
  c.s->predhist[0] = history(e1);
  Snap ins;
  memcpy(ins->aid_pos, kX, sizeof kX);
  memcpy(ins->prev_pos, kX, sizeof kX);
  ins->ins_stat = 4;

  {
    GeneralAllocCounter counting;
    for (int e = 0; e < 5; e++) {
      c.s->predhist[0] = history(e1);
      EXPECT_EQ(PriorPosFlt(&c.rtk, c.dd.get(), ins.s, 0), 1);
    }
    EXPECT_EQ(counting.calls(), 0);
  }
  SetVKTGnssUltimateStrategy();
}
