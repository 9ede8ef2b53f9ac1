// What the fix step hands the candidate validation about the epoch: the solution's environment
// block (the rules read its static count and classes) and the comparison solution's relative
// vector (the history rule takes the rover's motion since the last fix out of the float's).
// Taken from the control record as the fix driver fills it for a real attempt, then run through
// the rules that read them.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "ambiguity/driver/fix_seam.hpp"
#include "ambiguity/fallback/fallback.h"
#include "ambiguity/validation/validation.h"
#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "rtk/outputs/outputs.h"
#include "tests/ambiguity/fix_step_attempt.h"
#include "tests/ambiguity/hist_seq.h"

namespace {

using hist_seq::rows_of;
using hist_seq::Seq;

// The control record's inputs of the first validation of an attempt.
struct Seen {
  bool called = false;
  bool blk = false;
  uint8_t env[sizeof(EnviromentInfo)] = {};
  double refpos[3] = {0, 0, 0};
};
Seen g_seen;

int seeing(ArCtrl *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx, ddobs *dd,
           const double *cands, const double *norms, Arcook *cook2, ArContext *ctx2, double *ints2, uint8_t flag2,
           uint8_t *bigdiff, int32_t *nbig, ftrprocinfo *info, nvxlib_ekf_state *ekf) {
  if (!g_seen.called) {
    g_seen.called = true;
    g_seen.blk = ctrl->solarblk != nullptr;
    if (ctrl->solarblk) memcpy(g_seen.env, ctrl->solarblk, sizeof g_seen.env);
    memcpy(g_seen.refpos, ctrl->refpos, sizeof g_seen.refpos);
  }
  return VKTARSdcs(ctrl, mid, fopt, cook, ctx, dd, cands, norms, cook2, ctx2, ints2, flag2, bigdiff, nbig, info, ekf);
}

struct SeamGuard {
  SeamGuard() : old(orbilink::fixstep::set_validation(seeing)) { g_seen = Seen{}; }
  ~SeamGuard() { orbilink::fixstep::set_validation(old); }
  orbilink::fixstep::Validation old;
};

// One attempt of the fix driver, from its start to its end, on filter f whose solution holds env
// (carried in from the code solution as the controller hands it over) and whose comparison
// solution moved by drr (ECEF; null: none). The solution's time stamp (1632000000 s) read as an
// environment block would give a static count of 0x46 and a motion class of 0x58.
void attempt_on(fix_step_attempt::Filter &f, const EnviromentInfo &env, const double *drr) {
  rtkfilterfix &rtk = f.rtk();
  sol code;
  memset(&code, 0, sizeof code);
  code.time = rtk.sol->time;
  code.stat = 4;
  code.env = env;
  EXPECT_EQ(extractpseusol(rtk.sol, &code), 1);
  if (drr) {
    rtk.cmprsol.stat = 2;
    rtk.cmprsol.time = rtk.sol->time;
    memcpy(rtk.cmprsol.drr, drr, sizeof rtk.cmprsol.drr);
  }
  ftrprocinfo info;
  memset(&info, 0, sizeof info);
  f.attempt(&info);
  for (int i = 0; i < 40 && rtk.fixstate != 3; i++) GoToFix(&rtk, &info, nullptr);
}

Seen attempt_with(const EnviromentInfo &env, const double *drr) {
  const SeamGuard guard;
  fix_step_attempt::Filter f(12);
  attempt_on(f, env, drr);
  return g_seen;
}

// Rule 12 without a companion, on an epoch whose DOPs and candidate sit where its closing test
// asks for the static count: a candidate with several strong-but-bad satellites is refused
// when the rover stands still (count > 0) and taken when it moves (count 0).
int rule12_on(const uint8_t *blk) {
  Seq q;
  EXPECT_TRUE(q.s.ok);
  q.build();
  q.s.ctrl.solarblk = const_cast<uint8_t *>(blk);
  q.s.all.hdop = 2.0f;
  q.s.all.vdop = 1.0f;
  q.s.all.ratio = 2.0f;
  std::vector<double> off = q.s.intsall;
  off[2] += 1.0;
  std::vector<ArCand> c = {q.cand(off), q.cand(q.s.intsall)};
  c[1].nstrongbad = 5;
  c[1].fr25 = 0.8f;
  int32_t isel = -1;
  return q.run(c, rows_of({off, q.s.intsall}), &isel);
}

TEST(FixInputs, EnvironmentBlockReachesTheRulesThatReadTheStaticCount) {
  SetVKTGnssUltimateStrategy();
  struct Case {
    const char *what;
    uint8_t motion, nstatic, sky;
    int rule12;  // the rule's answer on the block the fix driver handed over
  } cases[] = {
      {"moving under open sky", 3, 0, 3, 1},
      {"static for 20 epochs", 1, 20, 2, 0},
  };
  for (const Case &t : cases) {
    EnviromentInfo env;
    memset(&env, 0, sizeof env);
    env.motion = t.motion;
    env.nstatic = t.nstatic;
    env.sky = t.sky;
    const Seen s = attempt_with(env, nullptr);
    ASSERT_TRUE(s.called) << t.what;
    ASSERT_TRUE(s.blk) << t.what;
    EXPECT_EQ(s.env[0], 0) << t.what;
    EXPECT_EQ(s.env[1], t.motion) << t.what;
    EXPECT_EQ(s.env[2], t.nstatic) << t.what;
    EXPECT_EQ(s.env[5], t.sky) << t.what;
    EXPECT_EQ(rule12_on(s.env), t.rule12) << t.what;
  }
}

// The history rule on a rover that walked 3 m east since the last fix, its predictions 5 cm off
// east and four fixes counted: the float moved with it, and the comparison solution
// says so.
struct Walked {
  int same, changed;
};
Walked history_rule_after_walk(const double *refpos) {
  Walked w{-1, -1};
  Seq q;
  EXPECT_TRUE(q.s.ok);
  if (!q.s.ok) return w;
  q.build();
  double d[3];
  const double walk[3] = {3.0, 0.0, 0.0};
  enu2ecef(q.tpos, walk, d);
  // The last fix and its float 3 m behind: the rover moved since.
  for (int a = 0; a < 3; a++) {
    q.hist.posfix[0][a] -= d[a];
    q.hist.floatposfix[a] -= d[a];
  }
  memcpy(q.s.ctrl.refpos, refpos, sizeof q.s.ctrl.refpos);
  q.hist.nfixcnt = 4;
  auto shifted = [&](const std::vector<double> &ints) {
    ArCand c = q.cand(ints);
    for (int k = 0; k < 6; k++) c.dpred[3 * k] += 0.05f, c.dpred2[3 * k] += 0.05f;
    return c;
  };
  std::vector<ArCand> c = {shifted(q.s.intsall)};
  int32_t isel = -1;
  w.same = q.run(c, q.s.intsall, &isel);
  std::vector<double> v = q.s.intsall;
  v[3] += 1.0;
  c = {shifted(v)};
  w.changed = q.run(c, v, &isel);
  return w;
}

TEST(FixInputs, HistoryRuleTakesTheComparisonSolutionsMotionOut) {
  SetVKTGnssUltimateStrategy();
  // The walk: 3 m east at the simulated rover.
  Seq q;
  ASSERT_TRUE(q.s.ok);
  double drr[3];
  const double walk[3] = {3.0, 0.0, 0.0};
  enu2ecef(q.tpos, walk, drr);
  EnviromentInfo env;
  memset(&env, 0, sizeof env);
  const Seen s = attempt_with(env, drr);
  ASSERT_TRUE(s.called);
  for (int a = 0; a < 3; a++) EXPECT_DOUBLE_EQ(s.refpos[a], drr[a]) << a;
  // Without a comparison solution the reference stays zero.
  const Seen none = attempt_with(env, nullptr);
  for (int a = 0; a < 3; a++) EXPECT_EQ(none.refpos[a], 0.0) << a;

  const Walked w = history_rule_after_walk(s.refpos);
  EXPECT_EQ(w.same, 1) << "the continued fix of a rover that moved 3 m";
  EXPECT_EQ(w.changed, 0) << "a fix whose integers changed";
  // What the float's motion alone would give (no comparison solution): the continued fix is
  // not taken.
  const double zero[3] = {0, 0, 0};
  const Walked z = history_rule_after_walk(zero);
  EXPECT_EQ(z.same, 0);
}

// The fall-back chain's environment rule inside the real attempt: the fix driver hands each
// validation its control record, and a validation made of that rule alone decides on the
// filter's fix. The candidate stands on a rover at rest under open sky with weak horizontal
// geometry (east and north DOP 1.6, vertical 1.0), its second fix 0.3 m from its float and
// prediction 4 off by 0.2 m east, with two strong-but-bad residuals: the rule refuses it once the
// rover has stood more than 10 epochs (the static count E), and leaves it to the rest of the
// chain before that or while the rover moves. The solution's time stamp read as the block would
// give a motion class of 88 (none), and every case would fix.
int g_env_calls = 0;
int environment_rule(ArCtrl *ctrl, Armidinfo *, const fixopt *, Arcook *, ArContext *ctx, ddobs *, const double *,
                     const double *, Arcook *, ArContext *, double *, uint8_t, uint8_t *, int32_t *, ftrprocinfo *,
                     nvxlib_ekf_state *) {
  g_env_calls++;
  ArContext weak = *ctx;
  weak.edop = weak.ndop = 1.6f;
  weak.vdop = 1.0f;
  weak.ratio = 2.0f;
  weak.fixcode = 0;
  ArCand c;
  memset(&c, 0, sizeof c);
  c.fr03 = 0.6f;
  c.candratio = 2.0f;
  c.fr25 = c.fr25ng = c.fr25b = 0.9f;
  c.fr10 = c.fr10b = 0.7f;
  c.sir = c.prob = 0.9f;
  c.codebadfr = 0.05f;
  c.rmscode = 0.5f;
  c.msavgnw = 1.0f;
  c.nstrong = 20;
  c.nstrongbad = 2;
  c.enufloat[0] = c.enufloat[1] = 0.1f;
  c.enufloat[2] = 0.01f;
  c.dfloat2a = 0.3f;
  c.dfloat2b = 0.3f;
  c.dpred2[12] = 0.2f;  // prediction 4, east
  ctx->best = 0;
  return AdjFixByEnviromentInfo(ctrl, &weak, nullptr, nullptr, &c, 0);
}

TEST(FixInputs, EnvironmentRuleTakesTheBranchOfTheSolutionsBlock) {
  SetVKTGnssUltimateStrategy();
  const struct Case {
    const char *what;
    uint8_t motion, nstatic, sky;
    int stat;  // the solution after the attempt
  } cases[] = {
      {"at rest for 20 epochs", 1, 20, 3, 2},
      {"at rest for 11 epochs", 1, 11, 3, 2},
      {"at rest for 10 epochs", 1, 10, 3, 1},
      {"moving, the count left at 20", 3, 20, 3, 1},
  };
  for (const Case &t : cases) {
    const orbilink::fixstep::Validation old = orbilink::fixstep::set_validation(environment_rule);
    g_env_calls = 0;
    fix_step_attempt::Filter f(10);
    rtkfilterfix &rtk = f.rtk();
    rtk.lastfixtime = timeadd(rtk.sol->time, -1.0);  // a fix that continues a run
    EnviromentInfo env;
    memset(&env, 0, sizeof env);
    env.motion = t.motion;
    env.nstatic = t.nstatic;
    env.sky = t.sky;
    attempt_on(f, env, nullptr);
    orbilink::fixstep::set_validation(old);
    EXPECT_GT(g_env_calls, 0) << t.what;
    EXPECT_EQ(rtk.fixstate, 3) << t.what;
    EXPECT_EQ(rtk.sol->stat, t.stat) << t.what;
  }
}

// The final fix of a filter that estimates the zenith troposphere writes each satellite's
// double-difference troposphere back: the fixed zenith value times the difference of the wet
// mappings of the group's reference and of the satellite. Taken through the fix driver with a
// validation that accepts every search; the zenith state is uncorrelated with the ambiguities,
// so fixing them leaves it at its float value and the hand value is
// (1 / sin el_ref - 1 / sin el_sat) x 0.12 m.
int accept_all(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *ctx, ddobs *, const double *,
               const double *, Arcook *, ArContext *, double *, uint8_t, uint8_t *, int32_t *, ftrprocinfo *,
               nvxlib_ekf_state *) {
  ctx->best = 0;
  return 1;
}

TEST(FixInputs, FixedZenithTroposphereMappedOntoEverySatellite) {
  const orbilink::fixstep::Validation old = orbilink::fixstep::set_validation(accept_all);
  constexpr double kZtd = 0.12;
  fix_step_attempt::Filter f(10, 7, kZtd);
  rtkfilterfix &rtk = f.rtk();
  rtk.lastfixtime = timeadd(rtk.sol->time, -1.0);  // a fix that continues a run
  ftrprocinfo info;
  memset(&info, 0, sizeof info);
  f.attempt(&info);
  for (int i = 0; i < 40 && rtk.fixstate != 3; i++) GoToFix(&rtk, &info, nullptr);
  orbilink::fixstep::set_validation(old);
  ASSERT_EQ(rtk.sol->stat, 1);
  const ddobs &dd = rtk.ftr->dd;
  const sdobs &ref = dd.sd[dd.refidx[0]];
  const double pi = 3.14159265358979323846;
  for (int k = 0; k < rtk.ftr->nftr; k++) {
    const ftrinfo &e = rtk.ftr->ftrinfo[k];
    int j = -1;
    for (int i = 0; i < dd.n; i++)
      if (dd.sd[i].sat == e.sat) j = i;
    ASSERT_GE(j, 0);
    const double el = dd.sd[j].elr, elr = ref.elr;
    EXPECT_GT(el, 10.0 * pi / 180.0);
    EXPECT_NEAR(e.fixtrop, (1.0 / sin(elr) - 1.0 / sin(el)) * kZtd, 1e-9) << "satellite " << e.sat;
  }
}

}  // namespace
