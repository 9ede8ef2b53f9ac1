// Agreement of a candidate's fixed position with the six predicted positions, and the final
// alternative check.
#include <gtest/gtest.h>
#include <string.h>

#include "ambiguity/history/predict_valid.h"
#include "ambiguity/partition/cand_summary.h"
#include "base/records/strategy.h"

namespace {

constexpr float X = 1000.0f;  // no prediction

struct P {
  float e, n, u;
};

ArCand cand_of(const P (&p)[6], int set = 0) {
  ArCand c;
  memset(&c, 0, sizeof(c));
  float *d = set == 0 ? c.dpred : c.dpred2;
  for (int k = 0; k < 6; k++) {
    d[3 * k] = p[k].e;
    d[3 * k + 1] = p[k].n;
    d[3 * k + 2] = p[k].u;
  }
  return c;
}

// Differences a decimetre or more apart (no tight group, so the search keeps its limits).
struct SearchCase {
  const char *what;
  P p[6];
  uint8_t level;
  int expect;
};

TEST(FixPrediction, SearchOverAllPredictions) {
  const P none = {X, X, X};
  const P in = {0.01f, -0.01f, 0.02f};
  const P out = {0.5f, 0.3f, -0.4f};
  const P far = {120.0f, 0.0f, 0.0f};
  const P mid = {20.0f, 0.0f, 0.0f};
  const P o1 = {0.5f, 0.3f, -0.4f}, o2 = {-0.6f, 0.2f, 0.5f}, o3 = {0.3f, -0.7f, 0.1f};
  const SearchCase cases[] = {
      {"all unavailable", {none, none, none, none, none, none}, 0, 0},
      {"all outside", {out, out, out, out, out, out}, 2, 0},
      {"prediction 3 first inside, earlier far", {far, far, far, in, out, out}, 0, 1},
      {"prediction 5 first inside", {out, out, out, out, out, in}, 0, 1},
      {"0 beyond 100 m, 1 inside", {far, in, in, in, in, in}, 0, 0},
      {"0 unavailable, 1 inside, others too", {none, in, in, in, in, in}, 0, 1},
      // 3..5 agree among themselves (the limits tighten) and are all outside
      {"0 unavailable, 1 inside, 3..5 outside", {none, in, in, out, out, out}, 0, 0},
      // no tight group: every prediction but 1 outside, decided by the length of prediction 5
      {"0 unavailable, 1 inside alone, 5 long", {none, in, o1, o2, o3, o1}, 0, 0},
      {"0 unavailable, 1 inside alone, 5 short", {none, in, o1, o2, o3, {0.1f, 0.1f, 0.1f}}, 0, 1},
      {"0 at 20 m, 1 inside", {mid, in, in, in, in, in}, 0, 0},
      {"0 at 20 m, 1 at 0.5 m, 2 inside", {mid, out, in, in, in, in}, 0, 1},
      {"0 inside, rest outside, 5 long", {in, out, out, out, out, out}, 0, 0},
  };
  for (const SearchCase &c : cases) {
    ArCand a = cand_of(c.p);
    EXPECT_EQ(GetPredictValid(&a, 0, c.level, 6), c.expect) << c.what;
    ArCand b = cand_of(c.p, 1);
    EXPECT_EQ(GetPredictValid(&b, 1, c.level, 9), c.expect) << c.what << " (set 2)";
  }
}

TEST(FixPrediction, TightPredictionsNarrowTheLimitsOfTheSearch) {
  // Six predictions within 2 mm: the limits shrink to the floor (0.03, 0.03, 0.06), so a
  // position 4 cm off is refused at level 0 although 0.04 < 0.05.
  ArCand a;
  memset(&a, 0, sizeof(a));
  for (int k = 0; k < 6; k++) {
    a.dpred[3 * k] = 0.04f + 0.001f * (k % 2);
    a.dpred[3 * k + 1] = 0.0f;
    a.dpred[3 * k + 2] = 0.0f;
  }
  EXPECT_EQ(GetPredictValid(&a, 0, 0, 6), 0);
  EXPECT_EQ(GetPredictValid(&a, 0, 0, 0), 1);  // a single prediction keeps the level's limits
  // The narrowing holds for that call only.
  EXPECT_EQ(GetPredictValid(&a, 0, 0, 4), 1);
}

TEST(FixPrediction, SinglePrediction) {
  const P in = {0.01f, 0.01f, 0.01f};
  const P out = {0.3f, 0.0f, 0.0f};
  const P axis_none = {0.0f, X, 0.0f};
  ArCand a = cand_of({axis_none, in, in, in, in, in});
  EXPECT_EQ(GetPredictValid(&a, 0, 2, 0), 0);  // an unavailable axis is outside
  ArCand b = cand_of({in, out, out, out, out, {0.1f, 0.1f, 0.1f}});
  EXPECT_EQ(GetPredictValid(&b, 0, 0, 0), 1);  // 0.17 m <= 0.2
  ArCand c = cand_of({in, out, out, out, out, {0.19f, 0.1f, 0.1f}});
  EXPECT_EQ(GetPredictValid(&c, 0, 0, 0), 0);  // 0.237 m
  EXPECT_EQ(GetPredictValid(&c, 0, 2, 0), 1);  // at level 2 prediction 5 is inside
  EXPECT_EQ(GetPredictValid(&c, 0, 0, 1), 0);
  ArCand d = cand_of({out, out, out, in, out, out});
  EXPECT_EQ(GetPredictValid(&d, 0, 0, 3), 1);
  EXPECT_EQ(GetPredictValid(&d, 0, 0, 4), 0);
}

TEST(FixPrediction, MaskedAndSingleAxisTests) {
  const P in = {0.01f, 0.01f, 0.01f};
  const P out = {0.3f, 0.3f, 0.3f};
  ArCand a = cand_of({out, out, in, out, out, out});
  EXPECT_EQ(GetPredictValid_SIM(&a, 0, 0, 0), 0);
  EXPECT_EQ(GetPredictValid_SIM(&a, 0, 0, 0x3B), 0);
  EXPECT_EQ(GetPredictValid_SIM(&a, 0, 0, 0x04), 1);
  EXPECT_EQ(GetPredictValid_SIM(&a, 1, 0, 0x04), 1);  // set 2 all zero: inside
  // Single axis: level table (0.02, 0.05, 0.1, 0.2, 1.0) horizontal, (0.05, 0.1, 0.2, 0.4, 2.0) up.
  ArCand b = cand_of({{0.03f, 0.5f, 0.15f}, out, out, out, out, out});
  struct AxisCase {
    uint8_t level, axis;
    int expect;
  } axes[] = {{0, 0, 0}, {1, 0, 1}, {3, 1, 0}, {4, 1, 1}, {1, 2, 0}, {2, 2, 1}, {7, 1, 1}};
  for (const AxisCase &c : axes) {
    EXPECT_EQ(GetPredictValid_ENUX(&b, 0, c.level, 0, c.axis), c.expect) << int(c.level) << " " << int(c.axis);
    EXPECT_EQ(GetPredictValid_ENUX(&b, 0, c.level, 6, c.axis), c.expect) << int(c.level) << " " << int(c.axis);
    EXPECT_EQ(GetPredictValid_ENUX_SIM(&b, 0, c.level, 1, c.axis), c.expect);
    EXPECT_EQ(GetPredictValid_ENUX_SIM(&b, 0, c.level, 0x3E, c.axis), c.level == 4 || c.level == 7 ? 1 : 0);
  }
  for (uint8_t sel : {0, 3, 6, 200}) {
    EXPECT_EQ(GetPredictValid_ENUX(&b, 0, 4, sel, 3), 0);
    EXPECT_EQ(GetPredictValid_ENUX_SIM(&b, 0, 4, 0x3F, 3), 0);
  }
}

TEST(FixPrediction, AvailabilityAndVerticalBehaviour) {
  const P none = {X, X, X};
  ArCand a = cand_of({none, none, {X, 0.0f, X}, none, none, none});
  EXPECT_EQ(CheckPredictEnuValid(&a, 0, 0), 0);
  EXPECT_EQ(CheckPredictEnuValid(&a, 0, 2), 1);
  EXPECT_EQ(CheckPredictEnuValid(&a, 0, 6), 1);
  ArCand b = cand_of({none, none, none, none, none, none});
  EXPECT_EQ(CheckPredictEnuValid(&b, 0, 6), 0);

  struct UCase {
    P p3;
    int expect;
    double bound;  // -1: not written
  } us[] = {
      {{X, 0.0f, 1.0f}, 1, 3.8},          // horizontal unavailable
      {{0.0f, 0.0f, 0.15f}, 1, 0.2},      // |E| + |N| = 0 -> floor 0.2
      {{0.0f, 0.0f, 0.25f}, 2, 0.2},
      {{2.0f, -2.0f, 0.9f}, 1, 1.0},      // (2 + 2) / 4
      {{2.0f, -2.0f, -1.1f}, 2, 1.0},
      {{40.0f, 0.0f, 3.0f}, 1, 3.8},      // capped
      {{0.0f, 0.0f, X}, 0, -1},
  };
  for (const UCase &u : us) {
    ArCand c[2];
    memset(c, 0, sizeof(c));
    c[1].dpred2[9] = u.p3.e;
    c[1].dpred2[10] = u.p3.n;
    c[1].dpred2[11] = u.p3.u;
    double bound = -1.0;
    EXPECT_EQ(GetBehaviorStat_U(c, 1, 1, &bound), u.expect) << u.p3.e << " " << u.p3.u;
    EXPECT_NEAR(bound, u.bound, 1e-6);
    EXPECT_EQ(GetBehaviorStat_U(c, 1, 1, nullptr), u.expect);
  }
}

// ---- FinalAltCheck ------------------------------------------------------------------------

struct Alt {
  ArContext *ctx;
  ArFixHistory h{};
  ArCand c{};
  AlterInfo alt{};
  Alt() : ctx(new ArContext()) {
    SetVKTGnssUltimateStrategy();
    memset(ctx, 0, sizeof(*ctx));
    ctx->armode = 1;
    ctx->nsel = 12;
    ctx->ratio = 3.0f;
    ctx->psucc = 0.99f;
    ctx->ardop = 1.0f;
    ctx->hist = &h;
    h.nfixrun[0] = 3;
    h.nfixcnt = 3;
    memset(&c, 0, sizeof(c));
    c.prob = 0.95f;
    c.candratio = 3.0f;
    c.sir = 0.95f;
    c.dfloat2a = 0.1f;
    c.dfloat2b = 0.5f;
    c.msavgnw = 1.0f;
    c.fr03 = 0.8f;
    c.rmsph = 0.01f;
    c.rmsphw = 0.01f;
    c.rmscode = 0.5f;
    c.ifrms = 0.02f;
    c.gfrms = 0.1f;
    c.ion95 = 0.2f;
    c.fr25 = 0.95f;
    c.fr10 = 0.9f;
    c.nambc = 30;
    c.fr25b = 0.95f;
    c.fr10b = 0.9f;
    c.nstrong = 24;
    c.skycells = 0.5f;
    c.skyaz = 0.9f;
    c.skyel = 0.99f;
    c.pairok = 1.0f;
    c.sigfrac = 0.7f;
    c.rough = 1;
    InitAlterInfo(&alt);
    for (auto &s : alt.slot) s.index = 0;
  }
  ~Alt() { delete ctx; }
  int run(int refuse = 0, const ArContext *co = nullptr) { return FinalAltCheck(ctx, co, &c, refuse, &alt); }
};

TEST(FinalAltCheck, GatesDirectAcceptanceAndScore) {
  {
    Alt a;
    EXPECT_EQ(a.run(), 1);  // direct acceptance
    EXPECT_EQ(a.run(1), 0);
    a.ctx->armode = 3;
    EXPECT_EQ(a.run(), 0);
  }
  struct Gate {
    const char *what;
    void (*set)(Alt &);
  } gates[] = {
      {"run of 10 and few misses", [](Alt &a) { a.h.nfixrun[0] = 10; }},
      {"prob", [](Alt &a) { a.c.prob = 0.4f; }},
      {"nsel", [](Alt &a) { a.ctx->nsel = 5; }},
      {"nfixcnt", [](Alt &a) { a.h.nfixcnt = 1; }},
      {"ardop", [](Alt &a) { a.ctx->ardop = 11.0f; }},
      {"ratio", [](Alt &a) { a.ctx->ratio = 1.7f; }},
      {"psucc", [](Alt &a) { a.ctx->psucc = 0.5f; }},
      {"sir", [](Alt &a) { a.c.sir = 0.5f; }},
      {"rmsph", [](Alt &a) { a.c.rmsph = 0.2f; }},
      {"fr25b", [](Alt &a) { a.c.fr25b = 0.5f; }},
  };
  for (const Gate &g : gates) {
    Alt a;
    g.set(a);
    EXPECT_EQ(a.run(), 0) << g.what;
  }
  {
    Alt a;  // no run but a long miss: the history gate passes
    a.h.nfixrun[0] = 0;
    a.h.nmissrun[0] = 21;
    EXPECT_EQ(a.run(), 1);
  }
  // Not direct (rmsph 4 cm): the score decides. All seven rules add -> accept.
  {
    Alt a;
    a.c.rmsph = 0.04f;
    EXPECT_EQ(a.run(), 1);
  }
  // Score stops at 3: rules 1, 2 and 3 add, rules 4..7 do not.
  {
    Alt a;
    a.c.rmsph = 0.04f;
    a.ctx->psucc = 0.85f;  // rules 4..7 need psucc > 0.9
    EXPECT_EQ(a.run(), 0);
    a.ctx->psucc = 0.92f;  // rules 4, 6 and 7 add too (rule 5 needs 0.95)
    EXPECT_EQ(a.run(), 1);
    a.alt.slot[2 * 17].index = 2;  // rule 4 loses its best-distance condition: 5 left
    EXPECT_EQ(a.run(), 1);
    a.c.nstrong = 10;  // rule 7 off: 4 left
    EXPECT_EQ(a.run(), 1);
    a.ctx->nsel = 8;  // rule 6 off: 3 left
    EXPECT_EQ(a.run(), 0);
  }
  // With a companion the ratio gate takes both ratios.
  {
    Alt a;
    ArContext *co = new ArContext();
    memset(co, 0, sizeof(*co));
    co->psucc = 0.99f;
    co->nsel = 12;
    a.ctx->armode = 2;
    a.ctx->ratio = 1.6f;
    a.c.candratio = 2.0f;  // sum 3.6 < 4
    EXPECT_EQ(a.run(0, co), 0);
    a.c.candratio = 3.0f;
    EXPECT_EQ(a.run(0, co), 1);
    co->psucc = 0.4f;
    EXPECT_EQ(a.run(0, co), 0);
    delete co;
  }
}

}  // namespace
