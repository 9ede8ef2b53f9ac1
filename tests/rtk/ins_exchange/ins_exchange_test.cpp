// Float filter <-> INS state exchange: id maps, the sign rule, refusals, the troposphere
// layout rule, the small predicates and the INS-predicted phase residuals.
#include "rtk/ins_exchange/ins_exchange.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/models/variance.h"
#include "base/platform/logger.h"
#include "base/records/solution.h"
#include "base/records/strategy.h"
#include "base/records/option_roles.hpp"
#include "estimation/filter/dd_fixture.h"
#include "estimation/filter/ftr_fixture.h"
#include "estimation/filter/state_vector.h"
#include "estimation/ins/ins_test_util.h"

namespace {

struct Snap {
  explicit Snap(int maxnx = 120, int maxind = 287) : s(nvxlib_ekf_state_create(maxnx, maxind)) {
    for (int i = 0; i < maxind; i++) s->index[i] = -1;
    s->time = nvxlib_time{1700000000, 0.5};
    s->valid = 1;
  }
  ~Snap() { nvxlib_ekf_state_release(s); }
  nvxlib_ekf_state *operator->() { return s; }
  nvxlib_ekf_state *s;
};

// A filter context around a fixture state holding the given ids, x = id / 10 and a dense
// symmetric covariance P(a, b) = 1 + a + b (+ 100 on the diagonal).
struct Filter {
  explicit Filter(const std::vector<int> &ids, int maxnx = 60) : f(maxnx) {
    memset(&rtk, 0, sizeof rtk);
    memset(&s, 0, sizeof s);
    rtk.ftr = f.get();
    rtk.sol = &s;
    for (int id : ids) EXPECT_EQ(expandx(f.get(), id), 0);
    const int n = f->nx;
    for (int a : ids) {
      const int pa = f->ix[a];
      f->x[pa] = a / 10.0;
      for (int b : ids) f->P[pa + f->ix[b] * n] = 1.0 + a + b + (a == b ? 100.0 : 0.0);
    }
  }
  double P(int a, int b) { return f->P[f->ix[a] + f->ix[b] * f->nx]; }
  double x(int a) { return f->x[f->ix[a]]; }
  ftr_test::Ftr f;
  rtkfilterfix rtk;
  sol s;
};

}  // namespace

TEST(InsExchange, ExportOfThePositionStatesMapsIdsInOrder) {
  Filter flt({2, 0, 1});
  Snap ekf;
  ASSERT_EQ(generate_ekf_state(&flt.rtk, ekf.s, 2), 1);
  EXPECT_EQ(ekf->nx, 3);
  for (int id = 0; id < 3; id++) EXPECT_EQ(ekf->index[id], id);
  for (int id = 3; id < 287; id++) EXPECT_EQ(ekf->index[id], -1);
  EXPECT_DOUBLE_EQ(ekf->x[2], 0.2);
  EXPECT_DOUBLE_EQ(ekf->P[0 + 2 * 3], 3.0);
  EXPECT_EQ(ekf->valid, 2);
  EXPECT_EQ(ekf->out_stat, 5);
  EXPECT_EQ(ekf->update_time.time, ekf->time.time);
  EXPECT_EQ(ekf->P2[1 + 1 * 3], ekf->P[1 + 1 * 3]);
}

TEST(InsExchange, SignRuleOfValuesAndCovariances) {
  Filter flt({0, 1, 2, 3, 4, 5, 6, 7, 8, 19});
  Snap ekf;
  ekf->aid_vel[0] = 1.5;
  ekf->aid_pos[0] = -2.0e6;
  ASSERT_EQ(generate_ekf_state(&flt.rtk, ekf.s, 1), 1);
  const int n = ekf->nx;
  auto P = [&](int a, int b) { return ekf->P[ekf->index[a] + ekf->index[b] * n]; };
  auto x = [&](int a) { return ekf->x[ekf->index[a]]; };
  EXPECT_DOUBLE_EQ(P(3, 0), -flt.P(3, 0));  // velocity x position: one id in 3..8
  EXPECT_DOUBLE_EQ(P(3, 6), flt.P(3, 6));   // both in 3..8
  EXPECT_DOUBLE_EQ(P(6, 19), -flt.P(6, 19));
  EXPECT_DOUBLE_EQ(P(0, 19), flt.P(0, 19));
  EXPECT_DOUBLE_EQ(P(5, 5), flt.P(5, 5));
  EXPECT_DOUBLE_EQ(x(3), 1.5 - 0.3);        // INS velocity minus the filter value
  EXPECT_DOUBLE_EQ(x(6), -2.0e6 - 0.6);
  EXPECT_DOUBLE_EQ(x(19), 1.9);
  EXPECT_EQ(ekf->out_stat, 4);

  // Round trip: the import into a fresh filter gives back values and covariances with their
  // signs (the import adds its process noise on the diagonal of ids 3..8).
  Filter back({});
  ASSERT_EQ(extract_ekf_state(&back.rtk, ekf.s, 0), 1);
  for (int a : {0, 1, 2, 3, 4, 5, 6, 7, 8, 19}) {
    EXPECT_NEAR(back.x(a), flt.x(a), 1e-9) << a;
    for (int b : {0, 1, 2, 3, 4, 5, 6, 7, 8, 19}) {
      const double noise = a == b && a >= 3 && a <= 8 ? (a >= 6 ? 2.5e-5 : 0.000625) : 0.0;
      EXPECT_NEAR(back.P(a, b), flt.P(a, b) + noise, 1e-12) << a << "," << b;
    }
  }
}

TEST(InsExchange, OutputStatusOfEachSolutionStatus) {
  const int want[][2] = {{1, 4}, {2, 5}, {3, 0}, {4, 2}, {5, 1}, {0, 0}, {6, 0}};
  for (const auto &w : want) {
    Filter flt({0, 1, 2});
    Snap ekf;
    ASSERT_EQ(generate_ekf_state(&flt.rtk, ekf.s, w[0]), 1);
    EXPECT_EQ(ekf->out_stat, w[1]) << w[0];
  }
}

TEST(InsExchange, ExportCarriesTheWholeFilterOrNothing) {
  ins_test::LogCapture log({NVXLIB_LOG_CH_INS, NVXLIB_LOG_CH_GNSS}, NVXLIB_LOG_TRACE);  // level 6 on both
  std::vector<int> ids;
  for (int id = 0; id < 40; id++) ids.push_back(id < 6 ? id : 13 + id);
  Filter flt(ids);
  Snap small(30);
  small->x[0] = 42.0;
  EXPECT_EQ(generate_ekf_state(&flt.rtk, small.s, 2), 0);
  EXPECT_TRUE(log.saw("FATAL[generate_ekf_state] ekf->nx=40 > ekf->maxnx=30\r\n"));
  EXPECT_EQ(small->x[0], 42.0);
  EXPECT_EQ(small->valid, 1);
  EXPECT_EQ(small->index[0], -1);

  Snap other(120, 200);
  EXPECT_EQ(generate_ekf_state(&flt.rtk, other.s, 2), 0);
  EXPECT_TRUE(log.saw("ERROR[generate_ekf_state] ekf->maxind=200, ftrfixinfo->maxind=287\r\n"));
  Snap invalid;
  invalid->valid = 0;
  EXPECT_EQ(generate_ekf_state(&flt.rtk, invalid.s, 2), 0);
  EXPECT_EQ(generate_ekf_state(nullptr, invalid.s, 2), 0);
}

TEST(InsExchange, TroposphereAtId6IsNeverExchangedAsAPositionError) {
  ins_test::LogCapture log({NVXLIB_LOG_CH_INS, NVXLIB_LOG_CH_GNSS}, NVXLIB_LOG_TRACE);  // level 6 on both
  Filter trop({0, 1, 2, 6});
  trop.f->opt.tropopt = 3;
  Snap ekf;
  EXPECT_EQ(generate_ekf_state(&trop.rtk, ekf.s, 2), 0);
  EXPECT_TRUE(log.saw("ERROR[generate_ekf_state] id 6 holds the troposphere"));
  EXPECT_EQ(ekf->nx, 0);

  // Import of an INS state with position errors into that filter is refused as a whole.
  Snap ins;
  ins->nx = 4;
  for (int id : {0, 1, 2, 6}) ins->index[id] = static_cast<int16_t>(id < 6 ? id : 3);
  ins->x[3] = 0.7;
  const double trop_before = trop.x(6);
  EXPECT_EQ(extract_ekf_state(&trop.rtk, ins.s, 0), 0);
  EXPECT_TRUE(log.saw("ERROR[extract_ekf_state] id 6 holds the troposphere"));
  EXPECT_EQ(trop.x(6), trop_before);

  // Configured troposphere estimation keeps the rule while the epoch switched it off.
  trop.f->opt.tropopt = 1;
  trop.f->opt.optsave[1] = 3;
  EXPECT_EQ(extract_ekf_state(&trop.rtk, ins.s, 0), 0);
  // The same filter without position errors in the INS state imports.
  ins->index[6] = -1;
  ins->nx = 3;
  EXPECT_EQ(extract_ekf_state(&trop.rtk, ins.s, 0), 1);
}

TEST(InsExchange, ImportAddsStatesZeroesOldCorrelationsAndAddsNoise) {
  Filter flt({0, 1, 2, 19, 40});
  Snap ins;
  ins->update_time = nvxlib_time{1700000000, 0.25};
  ins->aid_pos[1] = 100.0;
  ins->noise_flag = 1;
  const int ids[] = {1, 3, 7, 40, 50};
  ins->nx = 5;
  for (int k = 0; k < 5; k++) {
    ins->index[ids[k]] = static_cast<int16_t>(k);
    ins->x[k] = 10.0 + k;
    for (int j = 0; j < 5; j++) {
      ins->P[k + 5 * j] = k == j ? 2.0 + k : 0.5;
      ins->P2[k + 5 * j] = k == j ? 3.0 + k : 0.25;
    }
  }
  ASSERT_EQ(extract_ekf_state(&flt.rtk, ins.s, 1), 1);
  // Restricted: ids 40 and 50 are not taken; 3 and 7 are added.
  EXPECT_GE(flt.f->ix[3], 0);
  EXPECT_GE(flt.f->ix[7], 0);
  EXPECT_EQ(flt.f->ix[50], -1);
  EXPECT_DOUBLE_EQ(flt.x(40), 4.0);
  EXPECT_DOUBLE_EQ(flt.x(1), 10.0);
  EXPECT_DOUBLE_EQ(flt.x(7), 100.0 - 12.0);
  EXPECT_DOUBLE_EQ(flt.P(1, 1), 2.0);
  EXPECT_DOUBLE_EQ(flt.P(1, 7), -0.5);
  EXPECT_DOUBLE_EQ(flt.P(3, 7), 0.5);
  EXPECT_DOUBLE_EQ(flt.P(3, 3), 3.0 + 0.000625);
  EXPECT_DOUBLE_EQ(flt.P(7, 7), 4.0 + 0.0004);
  EXPECT_DOUBLE_EQ(flt.f->Pp[flt.f->ix[7] * (flt.f->nx + 1)], 5.0);
  // The imported id 1 lost its correlation with the filter-only ids 0 and 19.
  EXPECT_EQ(flt.P(1, 0), 0.0);
  EXPECT_EQ(flt.P(19, 1), 0.0);
  EXPECT_DOUBLE_EQ(flt.P(0, 19), 1.0 + 0 + 19);
  EXPECT_EQ(flt.rtk.instime.sec, 0.25);
}

TEST(InsExchange, ImportRefusals) {
  Filter flt({0, 1, 2});
  Snap ins, other(120, 100);
  ins->nx = 1;
  ins->index[0] = 0;
  ins->x[0] = 5.0;
  other->nx = 0;
  ins->valid = 0;
  EXPECT_EQ(extract_ekf_state(&flt.rtk, ins.s, 0), 0);
  ins->valid = 1;
  EXPECT_EQ(extract_ekf_state(&flt.rtk, other.s, 0), 0);
  EXPECT_EQ(extract_ekf_state(&flt.rtk, nullptr, 0), 0);
  rtkfilterfix none{};
  EXPECT_EQ(extract_ekf_state(&none, ins.s, 0), 0);
  EXPECT_DOUBLE_EQ(flt.x(0), 0.0);
  ins->nx = 500;  // more states than the snapshot holds
  EXPECT_EQ(extract_ekf_state(&flt.rtk, ins.s, 0), 0);
}

TEST(InsExchange, Predicates) {
  Snap s;
  EXPECT_EQ(cannvx(s.s), 1);
  EXPECT_EQ(canusenvx(s.s), 0);
  s->ins_stat = 4;
  EXPECT_EQ(canusenvx(s.s), 1);
  EXPECT_EQ(cannvx(nullptr), 0);
  pos0 p{};
  EXPECT_EQ(canpos0(&p), 0);
  p.stat = 2;
  EXPECT_EQ(canpos0(&p), 1);
  EXPECT_EQ(canusepos0(&p, 7), 1);
  EXPECT_EQ(canpos0(nullptr), 0);

  s->prev_time = nvxlib_time{1699999998, 0.75};
  EXPECT_DOUBLE_EQ(pgistate_dt(s.s), 1.75);

  // A displacement of exactly 100 m is refused; just below is taken.
  double d[3] = {9, 9, 9};
  s->prev_pos[0] = 1000.0;
  s->aid_pos[0] = 1100.0;
  EXPECT_EQ(pgistate_dpos(s.s, d), 0);
  EXPECT_EQ(d[0], 0.0);
  s->aid_pos[0] = 1099.5;
  s->aid_pos[1] = 3.0;
  EXPECT_EQ(pgistate_dpos(s.s, d), 1);
  EXPECT_DOUBLE_EQ(d[0], 99.5);
  EXPECT_DOUBLE_EQ(d[1], 3.0);
  s->valid = 0;
  EXPECT_EQ(pgistate_dpos(s.s, d), 0);
  s->valid = 1;

  // Position and velocity less their error states.
  s->nx = 2;
  s->index[4] = 0;
  s->index[8] = 1;
  s->x[0] = 0.25;
  s->x[1] = -0.5;
  s->aid_vel[1] = 2.0;
  s->aid_pos[2] = 10.0;
  double v[3], r[3];
  ASSERT_EQ(extract_ekf_vel(s.s, v), 1);
  ASSERT_EQ(extract_ekf_pos(s.s, r), 1);
  EXPECT_DOUBLE_EQ(v[1], 1.75);
  EXPECT_DOUBLE_EQ(r[2], 10.5);
  EXPECT_DOUBLE_EQ(r[0], 1099.5);
  EXPECT_EQ(detectstatic_or_simple(), 1);
}

// Every option the filter takes from the processing options; the capacity keeps the filter's
// value.
TEST(InsExchange, FilterOptionsFromProcessingOptions) {
  prcopt o{};
  o.ionomode = 4;
  o.tropmode = 3;
  orbilink::position_mode(o) = 3;
  o.navsys = 45;
  o.roverpos[2] = 7.0;
  o.maxinnov = 12.5;
  o.slipthres = 0.07;
  o.opt65 = 8640000;
  o.opt66 = 180;
  o.armode = 1;
  orbilink::ar_switch(o) = 0x30;
  orbilink::glonass_bias_coef0(o) = 0.25;
  orbilink::glonass_bias_coef1(o) = -0.5;
  ftropt f = ftropt_default;
  f.nsatmax = 16;
  ASSERT_EQ(extractCmnFtrOpt(&o, &f), 1);
  EXPECT_EQ(f.ionoopt, 4);
  EXPECT_EQ(f.tropopt, 3);
  EXPECT_EQ(f.posmode, 3);
  EXPECT_EQ(f.navsys, 45);
  EXPECT_EQ(f.ru[2], 7.0);
  EXPECT_EQ(f.maxres, 12.5);
  EXPECT_EQ(f.maxres2, 0.07);
  EXPECT_EQ(f.optint, 8640000);
  EXPECT_EQ(f.fixticks, 180);
  EXPECT_EQ(f.nofix, 0);
  EXPECT_EQ(f.arsw, 0x30);
  EXPECT_EQ(f.glocoef[0], 0.25);
  EXPECT_EQ(f.glocoef[1], -0.5);
  EXPECT_EQ(f.nsatmax, 16);
  // Ambiguity resolution off: the fix step is to finish at once.
  o.armode = 0;
  ASSERT_EQ(extractCmnFtrOpt(&o, &f), 1);
  EXPECT_EQ(f.nofix, 1);
  EXPECT_EQ(extractCmnFtrOpt(nullptr, &f), 0);
}

// The GLONASS bias of the filter follows the GLONASS ambiguity mode: estimated as a state with
// GLONASS ambiguities "on" (the server's and the defaults' value) or "auto calib", the fixed
// coefficient with "external calib", none when off.
TEST(InsExchange, GlonassBiasModeFromTheGlonassAmbiguityMode) {
  const struct {
    uint8_t armode_glo, gloifbopt;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 0}};
  for (const auto &c : cases) {
    prcopt o{};
    o.armode_glo = c.armode_glo;
    ftropt f = ftropt_default;
    f.gloifbopt = 9;
    ASSERT_EQ(extractCmnFtrOpt(&o, &f), 1);
    EXPECT_EQ(f.gloifbopt, c.gloifbopt) << int(c.armode_glo);
  }
  prcopt d{};
  initial_opt_default(&d);
  ftropt f = ftropt_default;
  extractCmnFtrOpt(&d, &f);
  EXPECT_EQ(f.gloifbopt, 1);
}


// Residuals within 0.15 cycles of an integer, one block per group and slot; GLONASS and GPS
// slots above 2 left out; the weight is the inverse of the block covariance written out.
TEST(InsExchange, PredictedPhaseResiduals) {
  SetVKTGnssUltimateStrategy();  // the variance model's system factors
  // GPS 1 (reference), 2, 3, 4 on slots 0 and 3; Galileo 67 (reference), 68 on slot 0;
  // GLONASS 40 (reference), 41.
  auto dd = dd_test::make_dd({{1, 1, {0, 3}},
                              {2, 1, {0, 3}},
                              {3, 1, {0, 3}},
                              {4, 1, {0, 3}},
                              {67, 8, {0}},
                              {68, 8, {0}},
                              {40, 4, {0}},
                              {41, 4, {0}}});
  dd->refidx[0] = 0;
  dd->refidx[3] = 4;
  dd->refidx[2] = 6;
  const double frac[8] = {0.0, 0.05, -0.1, 0.3, 0.0, 0.12, 0.0, 0.02};
  for (int i = 0; i < dd->n; i++) {
    sdobs &e = dd->sd[i];
    e.dist = 2.0e7 + 1000.0 * i;
    e.e[0] = 0.1 * i;
    e.slotq[0] = 0.5f;
    e.epnoise[0] = 0.004f;
    for (int k = 0; k < e.nf; k++) e.L[k] = 0.0;
  }
  // Reference phase chosen so that the entry's residual has the given fractional part.
  for (int i = 0; i < dd->n; i++) {
    const int r = i < 4 ? 0 : i < 6 ? 4 : 6;
    if (i == r) continue;
    sdobs &e = dd->sd[i];
    const double lam = e.lam[0];
    e.L[0] = ((e.dist - dd->sd[r].dist) / lam - 37.0 - frac[i]);  // x / lam = 37 + frac
  }
  double v[160], H[3 * 160], W[160 * 160];
  const int n = formgeoeuqation_pure_inspred(dd.get(), v, H, W);
  ASSERT_EQ(n, 3);  // GPS 2, 3 (4 is 0.3 off), Galileo 68
  EXPECT_NEAR(v[0], 0.05 * dd->sd[1].lam[0], 1e-6);
  EXPECT_NEAR(v[1], -0.1 * dd->sd[2].lam[0], 1e-6);
  EXPECT_NEAR(v[2], 0.12 * dd->sd[5].lam[0], 1e-6);
  EXPECT_NEAR(H[0 + 3 * 2], 0.5 - 0.4, 1e-12);
  // W times the block covariance is the identity.
  const double bl = 0.0;
  const double ri[3] = {varerr_geopure(0, &dd->sd[0], bl), varerr_geopure(0, &dd->sd[0], bl),
                        varerr_geopure(0, &dd->sd[4], bl)};
  const double rj[3] = {varerr_geopure(0, &dd->sd[1], bl), varerr_geopure(0, &dd->sd[2], bl),
                        varerr_geopure(0, &dd->sd[5], bl)};
  const int block[3] = {0, 0, 1};
  double Q[9];
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) Q[a + 3 * b] = block[a] == block[b] ? ri[b] + (a == b ? rj[b] : 0.0) : 0.0;
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) {
      double s = 0.0;
      for (int k = 0; k < 3; k++) s += W[a + 3 * k] * Q[k + 3 * b];
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-9) << a << "," << b;
    }
  EXPECT_EQ(formgeoeuqation_pure_inspred(dd.get(), v, nullptr, nullptr), 3);
  EXPECT_EQ(formgeoeuqation_pure_inspred(nullptr, v, H, W), 0);
}
