// Candidate evaluation on simulated double differences from real broadcast GPS orbits with known
// integers: the true vector is accepted with clean statistics, a vector one cycle off is not;
// and the evaluation's own cases (too few candidates, missing predictions, the second search's
// ratio, the far-ambiguity list, the running mean, the consistency counter, the family-2
// dispatch to its model validation).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "ambiguity/partition/partition.h"
#include "ambiguity/validation/evaluate_detail.hpp"
#include "ambiguity/validation/validation.h"
#include "ambiguity/validation/validation_hooks.hpp"
#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "tests/ambiguity/cand_eval.h"
#include "tests/ambiguity/fix_attempt.h"
#include "tests/general_alloc_counter.h"

namespace {

using fix_attempt::Attempt;
using orbilink::detail::last_evaluation_hook;
using orbilink::detail::validation_checks;
using orbilink::detail::ValidationChecks;

int pass_subset(const ArCtrl *, const Armidinfo *, const ddobs *, const ArContext *, const double *,
                const ArContext *, const double *, const double *, int, ArCand *, ftrprocinfo *) {
  return 1;
}
int pass_check(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) { return 1; }

std::vector<ArCand> g_seen;
void keep_records(const ArCand *c, int n, const AlterInfo *) { g_seen.assign(c, c + n); }

class FixEvaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    saved_ = validation_checks();
    // The subset test and the closing checks are the neighbour's; here they pass, so the
    // decision is this chain's.
    validation_checks().subset = pass_subset;
    validation_checks().tdfx = pass_check;
    validation_checks().dpp = pass_check;
    last_evaluation_hook() = keep_records;
    g_seen.clear();
  }
  void TearDown() override {
    validation_checks() = saved_;
    last_evaluation_hook() = nullptr;
  }
  ValidationChecks saved_;
};

sim_dd::Options two_freq() {
  sim_dd::Options o;
  o.maxsat = 10;
  o.phase_noise = 0.002;
  o.code_noise = 0.3;
  return o;
}

TEST_F(FixEvaluation, TrueIntegersAcceptedOneCycleOffRefused) {
  Attempt a(two_freq());
  if (!a.ok) GTEST_SKIP() << "no broadcast ephemerides";
  const std::vector<double> &t = a.s.intsall;
  ASSERT_GE(a.na, 12);
  std::vector<double> off1 = t, off2 = t;
  off1[2] += 1.0;
  off2[5] -= 1.0;

  EXPECT_EQ(a.evaluate({t, off1, off2}), 1);
  EXPECT_EQ(a.ctx->best, 0);
  EXPECT_TRUE(a.ctx->fixcode == 150 || a.ctx->fixcode == 151 || a.ctx->fixcode == 152) << int(a.ctx->fixcode);
  ASSERT_EQ(g_seen.size(), 3u);
  const ArCand &c = g_seen[0];
  EXPECT_FLOAT_EQ(c.fr25, 1.0f);
  EXPECT_EQ(c.ambq, 0);
  EXPECT_LT(c.rmsph, 0.01f);
  EXPECT_LT(c.rmscode, 1.0f);
  EXPECT_LT(c.dfloat, 0.05f);
  // The fixed position went into the partition and stays near the truth.
  double d[3];
  for (int j = 0; j < 3; j++) d[j] = a.cook.b[j] - a.s.truth[j];
  EXPECT_LT(sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.05);
  EXPECT_FLOAT_EQ(a.ctx->psel, 1.0f);
  EXPECT_EQ(a.nbig, c.nbigdiff);
  EXPECT_NEAR(a.ctx->poschk, c.rmsph, 1e-6);
  // The candidates one cycle off are visibly worse: their carrier residuals (an L2 integer
  // off keeps every residual of the integer test near an integer, the RMS still shows it).
  const float rms_true = c.rmsph;
  EXPECT_LT(g_seen[1].fr25, 1.0f);
  EXPECT_NE(g_seen[1].ambq, 0);
  for (int k = 1; k < 3; k++) EXPECT_GT(g_seen[k].rmsph, 3.0f * rms_true) << k;
  // The fix history of family 1 took the fix.
  EXPECT_EQ(a.hist.nambfix[0], a.na);
  EXPECT_NEAR(a.hist.posfix[0][0], a.cook.b[0], 1e-9);
  EXPECT_FLOAT_EQ(a.hist.lastfr25, 1.0f);

  // The same set with one integer a cycle off as the search's best.
  for (int j = 0; j < a.na; j++) {
    std::vector<double> off = t;
    off[j] += 1.0;
    memset(&a.hist, 0, sizeof a.hist);
    EXPECT_EQ(a.evaluate({off, t, off1}), 0) << "integer " << j;
    EXPECT_EQ(a.ctx->fixcode, 0);
    ASSERT_FALSE(g_seen.empty());
    EXPECT_GT(g_seen[0].rmsph, 3.0f * rms_true);
  }
}

// A fix the strong rule takes provisionally and the age test then refuses (corrections 40 s old,
// every prediction a metre east of the fix): the result is a refusal, and the context keeps the
// code of the rule that had accepted, as it does when the history rule's 11 or 12 is refused.
TEST_F(FixEvaluation, ProvisionalAcceptanceRefusedLaterKeepsItsCode) {
  Attempt a(two_freq());
  if (!a.ok) GTEST_SKIP() << "no broadcast ephemerides";
  std::vector<double> off = a.s.intsall;
  off[2] += 1.0;
  ASSERT_EQ(a.evaluate({a.s.intsall, off}), 1);
  const uint8_t code = a.ctx->fixcode;
  ASSERT_EQ(code, 150) << "the strong rule takes the true vector";
  a.s.dd.timeb.time -= 40;
  for (auto &e : a.pred.entry) e.enu[0] += 1.0;
  memset(&a.hist, 0, sizeof a.hist);
  EXPECT_EQ(a.evaluate({a.s.intsall, off}), 0) << "old corrections, the fix a metre from every prediction";
  EXPECT_EQ(a.ctx->fixcode, code);
  // The old corrections alone do not refuse it: with the predictions back at the fix it stands.
  for (auto &e : a.pred.entry) e.enu[0] -= 1.0;
  memset(&a.hist, 0, sizeof a.hist);
  EXPECT_EQ(a.evaluate({a.s.intsall, off}), 1);
  EXPECT_EQ(a.ctx->fixcode, code);
}

TEST_F(FixEvaluation, FloatPulledOneCycleOffKeepsTheFixedPosition) {
  // The float solution itself sits a cycle off on one ambiguity (the search then ranks the
  // wrong vector first with a confident ratio) while the phases say otherwise. With the subset
  // and closing checks passing, the chain may accept such a vector (the carrier RMS shows the
  // misfit, no rule of this family gates on it); what it accepts must keep the fixed position
  // of the float solution, which the partition carries.
  Attempt a(two_freq());
  if (!a.ok) GTEST_SKIP() << "no broadcast ephemerides";
  const std::vector<double> t = a.s.intsall;
  const std::vector<double> x0 = a.x;
  for (int j = 0; j < a.na; j++) {
    a.x = x0;
    a.x[Attempt::nb + j] += 1.0;
    std::vector<double> off = t;
    off[j] += 1.0;
    memset(&a.hist, 0, sizeof a.hist);
    if (a.evaluate({off, t}) != 1) continue;
    EXPECT_EQ(a.ctx->best, 0);
    double d[3];
    for (int i = 0; i < 3; i++) d[i] = a.cook.b[i] - a.s.truth[i];
    EXPECT_LT(sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.05) << j;
    EXPECT_GT(g_seen[0].rmsph, 0.03f) << j;
  }
}

TEST_F(FixEvaluation, OneCandidateIsNotEvaluated) {
  Attempt a(two_freq());
  if (!a.ok) GTEST_SKIP() << "no broadcast ephemerides";
  a.partition();
  std::vector<double> z = a.s.intsall;
  const double norm = 1.0;
  a.ctx->ncand = 1;
  EXPECT_EQ(VKTARSdcs(&a.s.ctrl, nullptr, &a.fopt, &a.cook, a.ctx.get(), &a.s.dd, z.data(), &norm, nullptr, nullptr,
                      nullptr, 0, a.bigdiff, &a.nbig, &a.info, nullptr),
            0);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_NE(a.info.trace & 0x80000u, 0u);     // the evaluation was entered
  EXPECT_EQ(a.info.trace & 0x100000u, 0u);    // no candidate was evaluated
}

TEST_F(FixEvaluation, SwitchBytesOfTheFilterOptions) {
  Attempt a(two_freq());
  if (!a.ok) GTEST_SKIP() << "no broadcast ephemerides";
  std::vector<double> off = a.s.intsall;
  off[1] += 1;
  a.s.opt.arsw = 0x04;  // no candidate evaluation
  EXPECT_EQ(a.evaluate({a.s.intsall, off}), 0);
  EXPECT_TRUE(g_seen.empty());
  a.s.opt.arsw = 0x08;  // no candidate statistics
  EXPECT_EQ(a.evaluate({a.s.intsall, off}), 0);
  EXPECT_TRUE(g_seen.empty());
  a.s.opt.arsw = 0;
  EXPECT_EQ(a.evaluate({a.s.intsall, off}), 1);
}

TEST_F(FixEvaluation, MissingPredictionsGiveAll1000) {
  Attempt a(two_freq());
  if (!a.ok) GTEST_SKIP() << "no broadcast ephemerides";
  for (auto &e : a.pred.entry) memset(e.valid, 0, sizeof e.valid);
  std::vector<double> off = a.s.intsall;
  off[1] += 1;
  a.evaluate({a.s.intsall, off});
  ASSERT_EQ(g_seen.size(), 2u);
  for (const ArCand &c : g_seen) {
    for (float d : c.dpred) EXPECT_FLOAT_EQ(d, 1000.0f);
    EXPECT_EQ(c.predmiss, 1);
  }
  // Only the up axis of prediction 4 missing: 1000 there alone, the flag still set.
  for (auto &e : a.pred.entry)
    for (auto &v : e.valid) v = 1;
  a.pred.entry[4].valid[2] = 0;
  a.evaluate({a.s.intsall, off});
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_FLOAT_EQ(g_seen[0].dpred[14], 1000.0f);
  EXPECT_LT(fabsf(g_seen[0].dpred[13]), 1.0f);
  EXPECT_EQ(g_seen[0].predmiss, 1);
}

TEST_F(FixEvaluation, WideLaneFamilyGoesToTheModelValidation) {
  Attempt a(two_freq());
  if (!a.ok) GTEST_SKIP() << "no broadcast ephemerides";
  validation_checks().widelane = saved_.widelane;  // the library's own
  a.ctx->armode = 2;
  a.ctx->filterid = 1;
  std::vector<double> off = a.s.intsall;
  off[1] += 1;
  orbilink::detail::fix_stat_block().entry[1].ratio = -1.0f;
  a.evaluate({a.s.intsall, off});
  EXPECT_EQ(g_seen.size(), 2u);
  // The model validation recorded its statistics in the evaluation's block for filter 1.
  EXPECT_FLOAT_EQ(orbilink::detail::fix_stat_block().entry[1].ratio, a.ctx->ratio);
}

TEST(FixEvaluationParts, SecondSearchRatio) {
  using orbilink::detail::second_ratio;
  EXPECT_FLOAT_EQ(second_ratio(0.0, 5.0), 999.0f);
  EXPECT_FLOAT_EQ(second_ratio(-1.0, 5.0), 999.0f);
  EXPECT_FLOAT_EQ(second_ratio(2.0, 5.0), 2.5f);
  EXPECT_FLOAT_EQ(second_ratio(1e-6, 5.0), 999.0f);
}

TEST(FixEvaluationParts, FarAmbiguityListKeepsTheFirst200) {
  auto ctx = std::make_unique<ArContext>();
  memset(ctx.get(), 0, sizeof(ArContext));
  std::vector<double> da(NVX_AR_MAXSEL);
  for (int j = 0; j < NVX_AR_MAXSEL; j++) {
    ctx->sel[j] = ArSelItem{static_cast<uint8_t>(1 + j % 32), static_cast<uint8_t>(9 + j % 3), 0.0f};
    da[j] = (j % 2 ? -0.4 : 0.36);  // every one beyond 0.35
  }
  da[0] = 0.35;  // at the limit: not far
  auto c = std::make_unique<ArCand>();
  memset(c.get(), 0, sizeof(ArCand));
  EXPECT_EQ(orbilink::detail::collect_bigdiff(ctx.get(), da.data(), NVX_AR_MAXSEL, c.get()), 200);
  EXPECT_EQ(c->nbigdiff, 200);
  // The first entry is ambiguity 1 (0 is not far); the last kept is ambiguity 200.
  EXPECT_EQ(c->bigdiff[0][0], ctx->sel[1].sat);
  EXPECT_EQ(c->bigdiff[0][1], 1);
  EXPECT_EQ(c->bigdiff[199][0], ctx->sel[200].sat);
  EXPECT_EQ(c->bigdiff[199][1], 200 % 3);
}

TEST(FixEvaluationParts, RunningMean) {
  ArFixHistory h;
  memset(&h, 0, sizeof h);
  const double pos[3] = {100.0, 0.0, 0.0};
  double fix[3] = {100.5, 0.0, 0.0};
  // Far from the empty mean with count 0: restart at the fix.
  orbilink::detail::update_running_mean(&h, fix, pos, 8);
  EXPECT_DOUBLE_EQ(h.posmean[0], 100.5);
  EXPECT_EQ(h.nfixcnt, 0);
  // Close fixes average in.
  fix[0] = 100.53;
  orbilink::detail::update_running_mean(&h, fix, pos, 8);
  EXPECT_EQ(h.nfixcnt, 1);
  EXPECT_DOUBLE_EQ(h.posmean[0], 100.53);  // (100.5 x 0 + 100.53) / 1
  fix[0] = 100.51;
  orbilink::detail::update_running_mean(&h, fix, pos, 8);
  EXPECT_EQ(h.nfixcnt, 2);
  EXPECT_NEAR(h.posmean[0], (100.53 + 100.51) / 2, 1e-12);
  // At 50 the count stays 50 and the mean still moves.
  h.nfixcnt = 50;
  h.posmean[0] = 100.5;
  fix[0] = 100.551;
  orbilink::detail::update_running_mean(&h, fix, pos, 8);
  EXPECT_EQ(h.nfixcnt, 50);
  EXPECT_NEAR(h.posmean[0], (100.5 * 50 + 100.551) / 51, 1e-12);
  // A far fix with a long run and few ambiguities leaves the mean; with ten it restarts.
  fix[0] = 101.0;
  orbilink::detail::update_running_mean(&h, fix, pos, 5);
  EXPECT_EQ(h.nfixcnt, 50);
  orbilink::detail::update_running_mean(&h, fix, pos, 10);
  EXPECT_EQ(h.nfixcnt, 0);
  EXPECT_DOUBLE_EQ(h.posmean[0], 101.0);
  // 2 m or more from the filter position counts as far too.
  h.nfixcnt = 1;
  fix[0] = 102.0;
  h.posmean[0] = 102.0;
  orbilink::detail::update_running_mean(&h, fix, pos, 5);
  EXPECT_EQ(h.nfixcnt, 0);
}

// The frames the candidates share give the bits of each candidate's own rotation (ecef2enu at
// the frame's position) and the textbook east/north/up rows; the prediction differences on a
// shared frame give the bits of the plain computation with its own reference.
// The ENU deviations of a partition from its rotation made once equal, bit for bit, those of
// covenu at its float position (geodetic from ecef2pos), and lie near E P E' written out; a
// negative variance gives zero; fewer than three other parameters write nothing.
TEST(FixEvaluationParts, PartitionDeviationsFromOneRotationAreThoseOfCovenu) {
  struct Case {
    double lat_deg, lon_deg, h;
    int nb;
    double q[9];  // the first three other parameters' covariance, column-major
  } cases[] = {
      {0.0, 0.0, 0.0, 3, {4.0, 0.1, -0.2, 0.1, 9.0, 0.3, -0.2, 0.3, 16.0}},
      {52.5, 13.4, 35.0, 5, {1e-4, 2e-5, 1e-5, 2e-5, 3e-4, -4e-5, 1e-5, -4e-5, 9e-4}},
      {-33.9, -151.2, 58.0, 4, {0.25, 0.0, 0.0, 0.0, 0.25, 0.0, 0.0, 0.0, 1.0}},
      {89.999, 45.0, 0.0, 3, {2.0, 1.5, 0.5, 1.5, 2.0, 0.25, 0.5, 0.25, 3.0}},
      {-60.0, 100.0, 1200.0, 3, {-1e-3, 0.0, 0.0, 0.0, 1e-3, 0.0, 0.0, 0.0, -2e-3}},  // negative
      {10.0, 20.0, 0.0, 2, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}},            // too few
  };
  const double d2r = 3.14159265358979323846 / 180.0;
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.lat_deg << " " << k.lon_deg << " nb " << k.nb);
    const double llh0[3] = {k.lat_deg * d2r, k.lon_deg * d2r, k.h};
    std::vector<double> b(static_cast<size_t>(k.nb) + 3, 0.0), Qbb(static_cast<size_t>(k.nb) * k.nb, 7.0);
    pos2ecef(llh0, b.data());
    for (int i = 0; i < 3 && i < k.nb; i++)
      for (int j = 0; j < 3 && j < k.nb; j++) Qbb[i + j * k.nb] = k.q[i + 3 * j];
    Arcook cook{};
    cook.nb = k.nb;
    cook.b = b.data();
    cook.Qbb = Qbb.data();
    double E[9];
    orbilink::detail::enu_rotation(&cook, E);
    float got[3] = {-1.0f, -1.0f, -1.0f};
    orbilink::detail::enu_std(&cook, E, got);
    if (k.nb < 3) {
      for (float g : got) EXPECT_EQ(g, -1.0f);
      continue;
    }
    double llh[3], Q[9];
    ecef2pos(cook.b, llh);
    covenu(llh, k.q, Q);
    float want[3];
    for (int i = 0; i < 3; i++) want[i] = static_cast<float>(sqrt(std::max(Q[4 * i], 0.0)));
    EXPECT_EQ(memcmp(got, want, sizeof got), 0);
    // E P E' by hand.
    const double sp = sin(llh[0]), cp = cos(llh[0]), sl = sin(llh[1]), cl = cos(llh[1]);
    const double R[3][3] = {{-sl, cl, 0.0}, {-sp * cl, -sp * sl, cp}, {cp * cl, cp * sl, sp}};
    for (int i = 0; i < 3; i++) {
      double v = 0.0;
      for (int a = 0; a < 3; a++)
        for (int c = 0; c < 3; c++) v += R[i][a] * k.q[a + 3 * c] * R[i][c];
      EXPECT_NEAR(got[i], sqrt(std::max(v, 0.0)), 1e-6 * (1.0 + sqrt(fabs(v)))) << i;
    }
  }
}

TEST(FixEvaluationParts, SharedFramesGiveTheFiguresOfEachCandidatesOwnRotation) {
  using orbilink::detail::enu_frame;
  using orbilink::detail::frame_enu;
  struct Case {
    double lat_deg, lon_deg, h, dx, dy, dz;
  } cases[] = {
      {0.0, 0.0, 0.0, 1.0, 2.0, 3.0},                 // equator, Greenwich
      {52.5, 13.4, 35.0, -1234.5, 987.25, 4321.0},    // mid latitude, 5 km baseline
      {-33.9, -151.2, 58.0, 0.25, -0.125, 0.0625},    // southern, western: small offsets
      {90.0, 0.0, 0.0, 10.0, -10.0, 5.0},             // pole
      {-89.999, 179.999, -30.0, 3e5, -2e5, 1e5},      // near the other pole, long offset
      {37.0, -122.0, 1200.0, 0.0, 0.0, 0.0},          // no offset: zeros
      {45.0, 90.0, 8848.0, -0.0, 1e-9, -1e-9},        // signed zero, tiny offsets
  };
  const double d2r = 3.14159265358979323846 / 180.0;
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.lat_deg << " " << k.lon_deg);
    const double llh[3] = {k.lat_deg * d2r, k.lon_deg * d2r, k.h};
    const orbilink::detail::EnuFrame f = enu_frame(llh);
    double org[3];
    pos2ecef(llh, org);
    EXPECT_EQ(memcmp(f.origin, org, sizeof org), 0);
    const double r[3] = {k.dx, k.dy, k.dz};
    double e[3], own[3];
    frame_enu(f, r, e);
    ecef2enu(llh, r, own);
    EXPECT_EQ(memcmp(e, own, sizeof e), 0);
    const double sp = sin(llh[0]), cp = cos(llh[0]), sl = sin(llh[1]), cl = cos(llh[1]);
    const double book[3] = {-sl * r[0] + cl * r[1], -sp * cl * r[0] - sp * sl * r[1] + cp * r[2],
                            cp * cl * r[0] + cp * sl * r[1] + sp * r[2]};
    const double tol = 1e-12 * (fabs(r[0]) + fabs(r[1]) + fabs(r[2])) + 1e-300;
    for (int j = 0; j < 3; j++) EXPECT_NEAR(e[j], book[j], tol) << j;

    // A prediction record at this reference, some axes without a prediction.
    ftrpred pred;
    memset(&pred, 0, sizeof pred);
    memcpy(pred.refpos, llh, sizeof llh);
    for (int p = 0; p < 6; p++)
      for (int j = 0; j < 3; j++) {
        pred.entry[p].enu[j] = 0.5 * p - 0.25 * j;
        pred.entry[p].valid[j] = (3 * p + j) % 7 != 5;  // none: 1 up, 4 east
      }
    double fix[3], dfix[3], enu[3];
    for (int j = 0; j < 3; j++) fix[j] = org[j] + r[j];
    for (int j = 0; j < 3; j++) dfix[j] = fix[j] - org[j];
    ecef2enu(llh, dfix, enu);
    float dpred[18];
    uint8_t miss = 0;
    orbilink::detail::prediction_differences(&pred, f, fix, dpred, &miss);
    EXPECT_EQ(miss, 1);
    for (int p = 0; p < 6; p++)
      for (int j = 0; j < 3; j++) {
        const float want = pred.entry[p].valid[j] ? static_cast<float>(enu[j] - pred.entry[p].enu[j]) : 1000.0f;
        EXPECT_EQ(memcmp(&dpred[3 * p + j], &want, sizeof want), 0) << p << " " << j;
      }
  }
}

TEST(FixEvaluationParts, ConsistencyCounter) {
  ArFixHistory h;
  memset(&h, 0, sizeof h);
  float near[18], far[18];
  for (int i = 0; i < 18; i++) {
    near[i] = 0.01f;
    far[i] = 0.5f;
  }
  double fix[3] = {10.0, 0.0, 0.0};
  h.posfix[0][0] = 10.05;
  orbilink::detail::update_consistency(&h, 0, fix, far, 8);  // near the stored fix
  EXPECT_EQ(h.nfixsum, 1u);
  fix[0] = 11.0;
  orbilink::detail::update_consistency(&h, 0, fix, near, 8);  // far from it, near a prediction
  EXPECT_EQ(h.nfixsum, 2u);
  EXPECT_DOUBLE_EQ(h.posfix[0][0], 11.0);
  fix[0] = 12.0;
  orbilink::detail::update_consistency(&h, 0, fix, far, 8);  // far from everything
  EXPECT_EQ(h.nfixsum, 0u);
  struct Case {
    uint32_t count;
    int nsel;
    uint32_t after;
  } cases[] = {{20, 6, 20}, {20, 7, 0}, {40, 8, 40}, {39, 8, 0}, {40, 9, 0}};
  for (const Case &c : cases) {
    h.nfixsum = c.count;
    fix[0] += 1.0;
    orbilink::detail::update_consistency(&h, 0, fix, far, c.nsel);
    EXPECT_EQ(h.nfixsum, c.after) << c.count << " " << c.nsel;
  }
}

}  // namespace

namespace {

TEST(FixEvaluationAlloc, TenCandidatesAtThirtyAmbiguitiesAllocateNothingOnTheGeneralTable) {
  sim_dd::Options o = cand_eval::thirty();
  fix_attempt::Attempt a(o);
  if (!a.ok) GTEST_SKIP() << "no broadcast ephemerides";
  ASSERT_EQ(a.na, 30);
  SetVKTGnssUltimateStrategy();
  a.prepare(a.ten());
  a.run();  // warm
  a.prepare(a.ten());
  {
    GeneralAllocCounter count;
    a.run();
    EXPECT_EQ(count.calls(), 0);
  }
  EXPECT_NE(a.info.trace & 0x100000u, 0u);
}

}  // namespace
