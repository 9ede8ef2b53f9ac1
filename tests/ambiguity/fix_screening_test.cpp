// Unfix marks of the float ambiguities and the reduction strategies of partial fixing, on small
// hand-built filter states and double-difference sets.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "ambiguity/driver/fix_driver.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "estimation/filter/ftr_fields.hpp"

namespace {

namespace fr = orbilink::filter;
constexpr double kD2R = 3.14159265358979323846 / 180.0;
constexpr double kLam = 0.19029367;

// Entries 0..nsat-1 of the filter on satellites sats[i]; one DD entry per satellite plus a
// reference per system at the end. Frequency 0 on every satellite; frequency 1 and the wide
// lane (combination 0) where dual is set.
struct Case {
  std::vector<int> sats;
  std::vector<int> sys;
  bool dual = false;
  std::vector<ftrinfo> ent;
  std::vector<int16_t> ix = std::vector<int16_t>(NVX_FTR_MAXIND, -1);
  std::vector<double> x, P;
  std::unique_ptr<FtrFixInfo> ftr = std::make_unique<FtrFixInfo>();
  std::unique_ptr<ddobs> dd = std::make_unique<ddobs>();
  int nx = 0;

  Case(std::vector<int> s, std::vector<int> y, bool d = false) : sats(std::move(s)), sys(std::move(y)), dual(d) {
    const int n = static_cast<int>(sats.size());
    ent.assign(n, ftrinfo{});
    const int nf = dual ? 2 : 1;
    nx = n * nf;
    x.assign(nx, 0.02);
    P.assign(static_cast<size_t>(nx) * nx, 0.0);
    for (int i = 0; i < nx; i++) P[i + i * nx] = 0.01;
    memset(ftr.get(), 0, sizeof(FtrFixInfo));
    memset(dd.get(), 0, sizeof(ddobs));
    int k = 0;
    for (int l = 0; l < n; l++) {
      ftrinfo &e = ent[l];
      e.sat = static_cast<int16_t>(sats[l]);
      e.sys = static_cast<uint8_t>(sys[l]);
      for (int m = 0; m < 5; m++) e.slotidx[m] = e.combidx[m] = -1;
      for (int m = 0; m < nf; m++) {
        e.slotidx[m] = static_cast<int16_t>(m);
        ix[fr::amb_id(19, l, m)] = static_cast<int16_t>(k++);
        fr::slot_value(e, m) = 0.01f;
      }
      if (dual) e.combidx[0] = 0;
    }
    ftr->ftrinfo = ent.data();
    ftr->nftr = n;
    ftr->idbase = 19;
    ftr->maxind = NVX_FTR_MAXIND;
    ftr->nx = nx;
    ftr->x = x.data();
    ftr->P = P.data();
    ftr->ix = ix.data();
    // DD set: the satellites, then one reference per system group.
    int ne = 0;
    auto add = [&](int sat, int sy) {
      sdobs &s = dd->sd[ne];
      s.sat = static_cast<int16_t>(sat);
      s.sys = static_cast<uint8_t>(sy);
      for (int m = 0; m < 5; m++) s.fslot[m] = s.nwslot[m] = -1;
      for (int m = 0; m < nf; m++) {
        s.fslot[m] = static_cast<int16_t>(m);
        s.lockn[m] = 10;
        s.snrr[m] = 45;
        s.lam[m] = kLam;
        s.P[m] = 2.0e7;
      }
      s.rho = 2.0e7;
      s.elr = 30.0 * kD2R;
      dd->ddflags[ne] = dual ? 0x303 : 0x101;
      return ne++;
    };
    for (int l = 0; l < n; l++) add(sats[l], sys[l]);
    for (int g = 0; g < NVX_DD_NGROUP; g++) dd->refidx[g] = -1;
    dd->refidx[0] = add(32, NVX_SYS_GPS);
    dd->refidx[2] = add(65, NVX_SYS_GLO);
    dd->refidx[3] = add(100, NVX_SYS_GAL);
    for (int g : {0, 2, 3}) dd->ddflags[dd->refidx[g]] = 0;
    dd->n = ne;
    dd->ddmark = 5;
  }
  sdobs &sd(int l) { return dd->sd[l]; }
  int state(int l, int m) const { return ix[fr::amb_id(19, l, m)]; }
  uint8_t mark(int l, int m = 0) const { return ent[l].unfixn[ent[l].slotidx[m]]; }
  int screen(bool glo = true) {
    fixopt o = fixopt_default;
    o.gloar = glo ? 1 : 0;
    return ScreenFixAmb(ftr.get(), dd.get(), nullptr, &o, &fig);
  }
  ArScreenFigures fig{};
};

std::vector<int> gps(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; i++) v.push_back(i);
  return v;
}

// The strategy record at its defaults for the test, restored after it.
struct StrategyGuard {
  StrategyGuard() : saved(GnssUltimateStrategy) { SetVKTGnssUltimateStrategy(); }
  ~StrategyGuard() { GnssUltimateStrategy = saved; }
  GnssUltimateStrategyRec saved;
};

TEST(FixScreening, EachRuleGivesItsCode) {
  const StrategyGuard defaults;
  struct Row {
    const char *what;
    std::function<void(Case &)> set;
    uint8_t code;
  };
  const std::vector<Row> rows = {
      {"clean", [](Case &) {}, 0},
      {"no state", [](Case &c) { c.ix[fr::amb_id(19, 2, 0)] = -1; }, NVX_UNFIX_NOSTATE},
      {"lock count 0 (minimum 0)", [](Case &c) { c.sd(2).lockn[0] = 0; }, NVX_UNFIX_EXCLUDED},
      {"lock count 1 passes", [](Case &c) { c.sd(2).lockn[0] = 1; }, 0},
      {"reset", [](Case &c) { c.ent[2].resetflag = 1; }, NVX_UNFIX_RESET},
      {"ambiguity sd 14 cycles", [](Case &c) { c.P[c.state(2, 0) * (c.nx + 1)] = 200.0; }, NVX_UNFIX_AMBVAL},
      {"SNR 30 at 52 deg passes", [](Case &c) { c.sd(2).snrr[0] = 30, c.sd(2).elr = 52.0 * kD2R; }, 0},
      {"SNR 30 at 52.5 deg", [](Case &c) { c.sd(2).snrr[0] = 30, c.sd(2).elr = 52.5 * kD2R; }, NVX_UNFIX_WEAKSNR},
      {"SNR 35 at 60 deg passes", [](Case &c) { c.sd(2).snrr[0] = 35, c.sd(2).elr = 60.0 * kD2R; }, 0},
      {"post-fit residual 5 cm", [](Case &c) { fr::slot_value(c.ent[2], 0) = 0.05f; }, NVX_UNFIX_PHRES},
      {"fractional 0.45", [](Case &c) { c.x[c.state(2, 0)] = 0.45; }, NVX_UNFIX_FRAC1},
      {"no DD code", [](Case &c) { c.dd->ddflags[2] = 0x001; }, NVX_UNFIX_NOCODE},
      {"code residual 25 m", [](Case &c) { c.sd(2).P[0] += 25.0; }, NVX_UNFIX_CODERES},
      {"code residual 19 m passes", [](Case &c) { c.sd(2).P[0] += 19.0; }, 0},
  };
  for (const Row &r : rows) {
    Case c(gps(6), std::vector<int>(6, NVX_SYS_GPS));
    r.set(c);
    ASSERT_EQ(c.screen(), 1);
    EXPECT_EQ(c.mark(2), r.code) << r.what;
    for (int l : {0, 1, 3, 4, 5}) EXPECT_EQ(c.mark(l), 0) << r.what << " sat " << l;
  }
}

TEST(FixScreening, FirstRuleWinsAndFiguresAreReported) {
  const StrategyGuard defaults;
  Case c(gps(6), std::vector<int>(6, NVX_SYS_GPS));
  c.sd(2).lockn[0] = 0;         // rule 2
  c.ent[2].resetflag = 1;       // rule 3
  c.sd(2).P[0] += 25.0;         // rule 11
  c.x[c.state(4, 0)] = 1.97;    // 0.03 from its integer
  c.screen();
  EXPECT_EQ(c.mark(2), NVX_UNFIX_EXCLUDED);
  EXPECT_NEAR(c.fig.frac[4][0], 0.03, 1e-6);
  EXPECT_NEAR(c.fig.ambval[0][0], 0.1, 1e-6);
  // Phase-noise scale: the median post-fit residual in cycles, scaled, with its floor.
  EXPECT_NEAR(c.fig.phnoise, std::max(0.05, 1.4826 * 0.01 / kLam), 1e-6);
  EXPECT_NEAR(c.fig.fracmean[0], (5 * 0.02 + 0.03) / 6.0, 1e-6);
}

TEST(FixScreening, ReferenceLockAndMissingEntry) {
  const StrategyGuard defaults;
  Case c(gps(6), std::vector<int>(6, NVX_SYS_GPS));
  c.sd(6).lockn[0] = 0;  // the GPS reference
  c.screen();
  for (int l = 0; l < 6; l++) EXPECT_EQ(c.mark(l), NVX_UNFIX_EXCLUDED);

  Case d(gps(6), std::vector<int>(6, NVX_SYS_GPS), true);
  d.sd(3).sat = 40;  // satellite 4 has no DD entry now
  d.ent[3].unfixnw[0] = 0;
  d.screen();
  EXPECT_EQ(d.mark(3, 0), NVX_UNFIX_EXCLUDED);
  EXPECT_EQ(d.mark(3, 1), NVX_UNFIX_EXCLUDED);
  EXPECT_EQ(d.ent[3].unfixnw[0], 0) << "combination marks of a satellite without DD entry stay";
}

TEST(FixScreening, CombinationsFollowTheirFrequencies) {
  const StrategyGuard defaults;
  Case c(gps(6), std::vector<int>(6, NVX_SYS_GPS), true);
  c.sd(1).P[1] += 30.0;  // frequency 1 of satellite 2 fails the code check
  c.ent[4].resetflag = 1u << 4;  // combination sub-index 0 of satellite 5 was reset
  c.screen();
  EXPECT_EQ(c.mark(1, 1), NVX_UNFIX_CODERES);
  EXPECT_EQ(c.ent[1].unfixnw[0], NVX_UNFIX_EXCLUDED);
  EXPECT_EQ(c.ent[4].unfixnw[0], NVX_UNFIX_RESET);
  EXPECT_EQ(c.mark(4, 0), 0);
  EXPECT_EQ(c.ent[0].unfixnw[0], 0);
}

TEST(FixScreening, GlonassLeftOutOnceEnoughOthersAreFixable) {
  const StrategyGuard defaults;
  {
    // By default GLONASS stays fixable beside any number of others.
    std::vector<int> sats = gps(12), sys(12, NVX_SYS_GPS);
    sats.push_back(41);
    sys.push_back(NVX_SYS_GLO);
    Case c(sats, sys);
    c.screen();
    EXPECT_EQ(c.mark(12), 0);
  }
  GnssUltimateStrategy.gotofix_15 = 4;  // the rule from four fixable others
  for (int others : {3, 4}) {
    std::vector<int> sats = gps(others), sys(others, NVX_SYS_GPS);
    sats.push_back(41);
    sys.push_back(NVX_SYS_GLO);
    Case c(sats, sys);
    c.sd(others).lockn[0] = 0;  // its own rule would give 1 ...
    c.screen();
    // ... and with four fixable others the GLONASS rule overwrites it with 4.
    EXPECT_EQ(c.mark(others), others >= 4 ? NVX_UNFIX_AMBVAL : NVX_UNFIX_EXCLUDED) << others;
  }
  std::vector<int> sats = gps(2), sys(2, NVX_SYS_GPS);
  sats.push_back(41);
  sys.push_back(NVX_SYS_GLO);
  Case c(sats, sys);
  c.screen(false);
  EXPECT_EQ(c.mark(2), NVX_UNFIX_AMBVAL) << "GLONASS fixing off";
}

TEST(FixScreening, SnrScreeningThresholds) {
  const StrategyGuard defaults;
  GnssUltimateStrategy.gotofix_11 = 1;  // on
  // Four satellites above 38 dB-Hz: the high threshold applies.
  Case c(gps(6), std::vector<int>(6, NVX_SYS_GPS));
  c.sd(4).snrr[0] = 37;
  c.sd(5).snrr[0] = 30;
  c.screen();
  EXPECT_EQ(c.mark(4), NVX_UNFIX_PHRES);
  EXPECT_EQ(c.mark(5), NVX_UNFIX_PHRES);
  EXPECT_EQ(c.mark(0), 0);
  // Only three above 38, but all above 28: the low threshold.
  Case d(gps(6), std::vector<int>(6, NVX_SYS_GPS));
  for (int l = 0; l < 3; l++) d.sd(l).snrr[0] = 30;
  d.sd(3).snrr[0] = 29;
  d.screen();
  for (int l = 0; l < 6; l++) EXPECT_EQ(d.mark(l), 0) << l;
}

// ---- reduction strategies -------------------------------------------------------------------

struct Sel {
  std::unique_ptr<ArContext> ctx = std::make_unique<ArContext>();
  Sel(int n, uint8_t mode = 1) {
    memset(ctx.get(), 0, sizeof(ArContext));
    ctx->armode = mode;
    ctx->nsel = n;
    for (int j = 0; j < n; j++) ctx->sel[j] = ArSelItem{static_cast<uint8_t>(j + 1), 9, 0.01f * (j + 1)};
  }
  std::vector<int> out() const {
    std::vector<int> v;
    for (int k = 0; k < ctx->nleftout; k++) v.push_back(ctx->leftout[k].sat);
    return v;
  }
};

// A set with one entry per selected satellite at the given elevations (deg) and SNRs.
std::unique_ptr<ddobs> set_of(const std::vector<double> &el, const std::vector<int> &snr) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  for (size_t i = 0; i < el.size(); i++) {
    sdobs &s = dd->sd[i];
    s.sat = static_cast<int16_t>(i + 1);
    s.sys = NVX_SYS_GPS;
    for (int m = 0; m < 5; m++) s.fslot[m] = -1;
    s.fslot[0] = 0;
    s.fslot[1] = 1;
    s.elr = el[i] * kD2R;
    s.snrr[0] = static_cast<uint8_t>(snr[i]);
    s.snrr[1] = static_cast<uint8_t>(snr[i]);
  }
  dd->n = static_cast<int>(el.size());
  return dd;
}

TEST(FixReduction, StrategiesNeedTheirInputs) {
  const StrategyGuard defaults;
  Sel s(8);
  EXPECT_EQ(setfixstgamb(s.ctx.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(setfixstgamb(s.ctx.get(), 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(setfixstgamb(s.ctx.get(), 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  auto dd = set_of(std::vector<double>(8, 30.0), std::vector<int>(8, 0));
  EXPECT_EQ(setfixstgamb(s.ctx.get(), 3, dd.get(), nullptr, nullptr, nullptr, nullptr), 0) << "only zero SNRs";
  EXPECT_EQ(setfixstgamb(s.ctx.get(), 4, dd.get(), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(setfixstgamb(s.ctx.get(), -1, dd.get(), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(s.ctx->nleftout, 0);
}

TEST(FixReduction, LowestElevationAndNearlyFullTriedList) {
  const StrategyGuard defaults;
  const std::vector<double> el = {40, 12, 55, 20, 33, 70, 15, 60, 25, 45, 10, 50};
  auto dd = set_of(el, std::vector<int>(12, 40));
  SeltofixRecord tried{};
  tried.capacity = 10;
  // Plenty of room: one ambiguity, the lowest (satellite 11 at 10 deg).
  tried.count = 3;
  Sel a(12);
  EXPECT_EQ(setfixstgamb(a.ctx.get(), 2, dd.get(), nullptr, nullptr, &tried, nullptr), 1);
  EXPECT_EQ(a.out(), std::vector<int>({11}));
  // One short of full: 12 - 8 = 4 leave, lowest first.
  tried.count = 9;
  Sel b(12);
  EXPECT_EQ(setfixstgamb(b.ctx.get(), 2, dd.get(), nullptr, nullptr, &tried, nullptr), 1);
  EXPECT_EQ(b.out(), std::vector<int>({11, 2, 7, 4}));
  // Ratio between 1 and 1.2 with more than 10 ambiguities: two.
  tried.count = 0;
  Sel c(12);
  c.ctx->ratio = 1.1f;
  EXPECT_EQ(setfixstgamb(c.ctx.get(), 2, dd.get(), nullptr, nullptr, &tried, nullptr), 1);
  EXPECT_EQ(c.out(), std::vector<int>({11, 2}));
  // The single-drop flag holds both to the lowest alone, by elevation and by SNR.
  for (int stg : {2, 3}) {
    tried.count = 9;
    Sel d(12);
    d.ctx->ratio = 1.1f;
    d.ctx->singledrop = 1;
    EXPECT_EQ(setfixstgamb(d.ctx.get(), stg, dd.get(), nullptr, nullptr, &tried, nullptr), 1) << stg;
    EXPECT_EQ(d.out().size(), 1u) << stg;
    if (stg == 2) {
      EXPECT_EQ(d.out(), std::vector<int>({11}));
    }
  }
}

TEST(FixReduction, LowestSnrSkipsMissingValues) {
  const StrategyGuard defaults;
  auto dd = set_of({30, 30, 30, 30, 30}, {44, 0, 38, 41, 39});
  Sel a(5);
  EXPECT_EQ(setfixstgamb(a.ctx.get(), 3, dd.get(), nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(a.out(), std::vector<int>({3})) << "an SNR of 0 is no candidate for the single lowest";
  // Wide lanes: the sum of the two component slots.
  dd->sd[2].snrr[1] = 50;  // 38 + 50 beats 39 + 39
  Sel b(5, 2);
  for (int j = 0; j < 5; j++) b.ctx->sel[j].type = 14;
  EXPECT_EQ(setfixstgamb(b.ctx.get(), 3, dd.get(), nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(b.out(), std::vector<int>({5}));
}

TEST(FixReduction, UnstableAmbiguities) {
  const StrategyGuard defaults;
  const int n = 14;
  std::vector<double> F(2 * n, 0.0), Q(n * n, 0.0);
  auto run = [&](std::vector<int> differ, float ratio, uint8_t single) {
    Sel s(n);
    s.ctx->ratio = ratio;
    s.ctx->singledrop = single;
    std::fill(F.begin(), F.end(), 3.0);
    for (int j : differ) F[n + j] = 4.0;
    setfixstgamb(s.ctx.get(), 0, nullptr, F.data(), Q.data(), nullptr, nullptr);
    return s.out();
  };
  // Ratio 1.1 with 14 ambiguities: two leave. Exactly two unstable ones: they.
  EXPECT_EQ(run({3, 7}, 1.1f, 0), std::vector<int>({4, 8}));
  // One unstable: it, then the largest |key| (satellite 14).
  EXPECT_EQ(run({3}, 1.1f, 0), std::vector<int>({4, 14}));
  // Three unstable: the two of largest |key| among all.
  EXPECT_EQ(run({0, 1, 2}, 1.1f, 0), std::vector<int>({14, 13}));
  // Ratio 2: one.
  EXPECT_EQ(run({3, 7}, 2.0f, 0), std::vector<int>({14}));
  // Single-drop flag.
  EXPECT_EQ(run({3}, 1.1f, 1), std::vector<int>({4}));
}

// Young: no entry in the control record, no state, a state not fixed at the reference time of
// the AR mode (its family's last accepted fix) or one without a fix run (count at most 1). AR
// mode 1 reads the frequency state, AR mode 2 the combination state. Keys grow with the
// satellite number, so the fill-up takes satellite 6, then 5.
TEST(FixReduction, YoungAmbiguities) {
  const StrategyGuard defaults;
  const int n = 6;
  const nvxlib_time T{1000, 0.0}, before{999, 0.0};
  struct Row {
    const char *what;
    uint8_t mode;
    std::function<void(std::vector<ftrinfo> &, ArCtrl &)> change;
    float ratio;  // 1.1 with the strategy's minimum at 4: two leave
    std::vector<int> out;
  } rows[] = {
      {"one state fixed before the last fix", 1, [&](auto &e, auto &) { fr::amb_fix_time(e[3], 0) = before; }, 2.0f, {4}},
      {"one state without a fix run", 1, [&](auto &e, auto &) { fr::amb_fix_count(e[2], 0) = 1; }, 2.0f, {3}},
      {"the two above, two leave", 1,
       [&](auto &e, auto &) { fr::amb_fix_time(e[3], 0) = before, fr::amb_fix_count(e[2], 0) = 1; }, 1.1f, {3, 4}},
      {"one missing from the control record, two leave: it, then the largest key", 1,
       [&](auto &, auto &c) { c.nsat = n - 1; }, 1.1f, {6, 5}},
      {"three young, one leaves: the largest key among all", 1,
       [&](auto &e, auto &c) { c.nsat = n - 1, fr::amb_fix_time(e[3], 0) = before, fr::amb_fix_count(e[2], 0) = 1; },
       2.0f, {6}},
      {"none young: the largest key", 1, [&](auto &, auto &) {}, 2.0f, {6}},
      {"no state for the frequency", 1, [&](auto &e, auto &) { e[1].slotidx[0] = -1; }, 2.0f, {2}},
      {"AR mode 2 reads the combination state", 2,
       [&](auto &e, auto &) { fr::comb_fix_time(e[4], 0) = before, fr::amb_fix_time(e[1], 0) = before; }, 2.0f, {5}},
  };
  for (const Row &row : rows) {
    std::vector<ftrinfo> ent(n);
    for (int l = 0; l < n; l++) {
      ent[l] = ftrinfo{};
      ent[l].sat = static_cast<int16_t>(l + 1);
      ent[l].sys = NVX_SYS_GPS;
      for (int m = 0; m < 5; m++) ent[l].slotidx[m] = ent[l].combidx[m] = -1;
      ent[l].slotidx[0] = 0;
      ent[l].slotidx[1] = 1;
      ent[l].combidx[0] = 0;
      fr::amb_fix_time(ent[l], 0) = fr::comb_fix_time(ent[l], 0) = T;
      fr::amb_fix_count(ent[l], 0) = fr::comb_fix_count(ent[l], 0) = 10;
    }
    ArCtrl ctrl{};
    ctrl.sats = ent.data();
    ctrl.nsat = n;
    row.change(ent, ctrl);
    std::vector<double> Q(n * n, 0.0);
    Sel s(n, row.mode);
    for (int j = 0; j < n; j++) s.ctx->sel[j].type = row.mode == 1 ? 9 : 14;
    s.ctx->reftime[row.mode - 1] = T;
    s.ctx->ratio = row.ratio;
    GnssUltimateStrategy.fixstg_5 = 4;
    EXPECT_EQ(setfixstgamb(s.ctx.get(), 1, nullptr, nullptr, Q.data(), nullptr, &ctrl), 1) << row.what;
    EXPECT_EQ(s.out(), row.out) << row.what;
  }
}

}  // namespace

// ---- allocations of one attempt -----------------------------------------------------------------
#include "ambiguity/driver/fix_state.hpp"
#include "tests/ambiguity/fix_step_attempt.h"
#include "tests/general_alloc_counter.h"
#include "tests/tracking_allocator.h"

namespace {

// A fast table that tracks its live blocks and refuses every malloc and calloc from the
// limit-th on (-1: never).
class FastProbe {
 public:
  explicit FastProbe(int limit) {
    if (limit >= 0) table_.serve_only(limit);
  }
  int live() const { return table_.live(); }
  int served() const { return table_.made(); }

 private:
  tracking_allocator::Table<1> table_{&nvxlib__allocator_fast};
};

// After the first attempt of a filter has sized its work blocks, an attempt takes nothing from
// the general table; the fast table's blocks are all given back by the end of the attempt.
TEST(FixAttemptMemory, NoGeneralTableRequestInAWarmAttempt) {
  const StrategyGuard defaults;
  for (int n : {20, 30, 39}) {
    fix_step_attempt::Filter f(n);
    ftrprocinfo info{};
    ASSERT_EQ(f.attempt(&info), 3);
    const FastProbe fast(-1);
    GeneralAllocCounter count;
    ftrprocinfo info2{};
    EXPECT_EQ(f.attempt(&info2), 3);
    printf("attempt at %d ambiguities: %d LAMBDA runs, %d general-table requests, %d fast-table blocks, failures %08x\n",
           n, orbilink::fixstep::state(&f.rtk())->lambdaruns, count.calls(), fast.served(), info2.failbits);
    EXPECT_EQ(count.calls(), 0) << n << " ambiguities";
    EXPECT_EQ(fast.live(), 0) << n << " ambiguities";
    EXPECT_EQ(orbilink::fixstep::state(&f.rtk())->lambdaruns, 10);
    EXPECT_EQ(info2.failbits, 0u);
  }
}

// With the fast table refusing, the general table serves and the attempt runs as before; with
// both refusing from any request on, the attempt still ends (state 3; kept open only by a
// failed set-up of the coordinate records, which the next call finishes) and every block it took
// has gone back to its table.
TEST(FixAttemptMemory, RefusingTablesEndTheAttemptCleanly) {
  const StrategyGuard defaults;
  fix_step_attempt::Filter f(20);
  ftrprocinfo info{};
  ASSERT_EQ(f.attempt(&info), 3);
  ftrprocinfo served{};
  ASSERT_EQ(f.attempt(&served), 3);
  const int runs = orbilink::fixstep::state(&f.rtk())->lambdaruns;
  const int stat = f.rtk().sol->stat;
  int fast_requests = 0;
  {
    const FastProbe fast(-1);
    ftrprocinfo again{};
    ASSERT_EQ(f.attempt(&again), 3);
    fast_requests = fast.served();
  }
  {
    const FastProbe fast(0);
    GeneralAllocCounter count;
    ftrprocinfo fallback{};
    EXPECT_EQ(f.attempt(&fallback), 3);
    EXPECT_EQ(fallback.failbits, served.failbits);
    EXPECT_EQ(orbilink::fixstep::state(&f.rtk())->lambdaruns, runs);
    EXPECT_EQ(f.rtk().sol->stat, stat);
    EXPECT_EQ(count.calls(), fast_requests) << "each fast block taken from the general table instead";
  }
  ASSERT_GT(fast_requests, 0);
  for (int k = 0; k < fast_requests; k++) {
    int state = 0;
    ftrprocinfo failed{};
    {
      const FastProbe fast(k);
      GeneralAllocCounter general;
      general.refuse();
      state = f.attempt(&failed);
      EXPECT_EQ(fast.live(), 0) << "refused from request " << k;
    }
    if (state == 2) {
      // Only a failed set-up of the coordinate records keeps the attempt open (no search
      // set-up); the next call, served, finishes it.
      EXPECT_FALSE(failed.trace & 0x200u) << "refused from request " << k;
      ftrprocinfo next{};
      state = GoToFix(&f.rtk(), &next, nullptr);
    }
    EXPECT_EQ(state, 3) << "refused from request " << k;
    EXPECT_EQ(f.rtk().fixstate, 3);
  }
  // The filter's blocks are intact: a served attempt runs as before.
  ftrprocinfo after{};
  EXPECT_EQ(f.attempt(&after), 3);
  EXPECT_EQ(after.failbits, served.failbits);
  EXPECT_EQ(orbilink::fixstep::state(&f.rtk())->lambdaruns, runs);
}

}  // namespace
