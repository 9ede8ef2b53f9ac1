// The TDF filter's ambiguity fixing on double differences made from a known geometry (truth =
// the rover position and the integer jumps put into the phases), and its companions on small
// hand-made entries: unfix reasons, the map to fixing parameters, the integer bookkeeping, the
// held-solution decisions and the failure count.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "ambiguity/bookkeeping/ar_rows.h"
#include "ambiguity/records/ar_records.h"
#include "base/records/strategy_roles.hpp"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"
#include "tests/fast/tdf_filter/tdf_sky.h"

namespace {

namespace f = orbilink::filter;
using tdf_sky::Extra;
using tdf_sky::Fast;
using tdf_sky::Sky;

// Total TDF ambiguity (offset + held integer) of satellite index i, frequency q.
double held_total(const FtrFixInfo *t, int i, int q) {
  const int j = f::entry_of(*t, i + 1);
  if (j < 0) return NAN;
  const ftrinfo &J = t->ftrinfo[j];
  const int s = f::freq_of(J, q);
  return s < 0 ? NAN : f::amb_base(J, s) + f::amb_fixed(J, s);
}

int fix_count(const FtrFixInfo *t, int i, int q) {
  const int j = f::entry_of(*t, i + 1);
  if (j < 0) return -1;
  const int s = f::freq_of(t->ftrinfo[j], q);
  return s < 0 ? -1 : f::amb_fix_count(t->ftrinfo[j], s);
}

// Slips on satellites index 2, 3 and 5 (L1, L2 cycles below), flagged: the jumps are estimated,
// searched and fixed back to their integers (reference minus satellite: the negated cycles);
// every fixed or held solution is the truth.
constexpr int kSlipped[3] = {2, 3, 5};
constexpr double kCycles[3][2] = {{7, 5}, {-3, 4}, {12, -9}};
constexpr uint32_t kSlipMask = (1u << 2) | (1u << 3) | (1u << 5);

// With 20 satellites the state (41) is above the update's 40-parameter limit: each epoch the
// lowest-priority ambiguity (L1 of satellite index 5, the lowest) leaves the estimation with its
// equations, so that one is not required to be fixed.
TEST(TdfFix, FlaggedSlipsAreFixedBackToTheirIntegers) {
  struct Case {
    int n;
    uint8_t must_fix;  // bit k: slipped satellite k's L1 ends fixed
  };
  for (const Case c : {Case{10, 7}, Case{20, 3}}) {
    SCOPED_TRACE(c.n);
    Fast fast;
    ASSERT_TRUE(fast.ok);
    Sky run(c.n, 2);
    ASSERT_EQ(run.restart(fast.tdf()), 1);
    ASSERT_EQ(run.update(fast.tdf(), 1005, nullptr, 0), 1);
    EXPECT_LT(run.error(fast.tdf()), 0.005);
    EXPECT_EQ(fast.tdf()->stat, 1) << "every new satellite held at its known zero jump";
    Extra x;
    for (int k = 0; k < 3; k++)
      for (int q = 0; q < 2; q++) x.c[kSlipped[k]][q] = kCycles[k][q];
    bool fixed = false;
    for (long t = 1006; t <= 1010; t++) {
      ASSERT_EQ(run.update(fast.tdf(), t, &x, t == 1006 ? kSlipMask : 0), 1) << t;
      fixed = fixed || fast.ext()->fixed == 1;
      EXPECT_LT(run.error(fast.tdf()), fast.tdf()->stat == 1 ? 0.005 : 0.05) << t;
    }
    EXPECT_TRUE(fixed) << "a fixing attempt fixed the slipped satellites";
    EXPECT_EQ(fast.tdf()->stat, 1);
    // L1 is fixed at the frequency level; L2 would follow from a fixed wide lane, which the
    // wide-lane validation refuses without a prediction record: its offset is the integer.
    for (int k = 0; k < 3; k++) {
      if ((c.must_fix >> k) & 1u) {
        EXPECT_GE(fix_count(fast.tdf(), kSlipped[k], 0), 2) << k;
      }
      EXPECT_DOUBLE_EQ(held_total(fast.tdf(), kSlipped[k], 1), -kCycles[k][1]) << k;
    }
    // Every integer the filter holds is the truth: the negated cycles put in, 0 elsewhere.
    for (int i = 1; i < run.n; i++) {
      double truth = 0.0;
      for (int k = 0; k < 3; k++)
        if (kSlipped[k] == i) truth = -kCycles[k][0];
      if (fix_count(fast.tdf(), i, 0) >= 2) {
        EXPECT_DOUBLE_EQ(held_total(fast.tdf(), i, 0), truth) << i;
      }
    }
    EXPECT_LT(run.error(fast.tdf()), 0.005);
    EXPECT_EQ(fast.ext()->failcnt, 0);
  }
}

int widelane_fix_count(const FtrFixInfo *t, int i) {
  const int j = f::entry_of(*t, i + 1);
  if (j < 0) return -1;
  const int w = f::comb_of(t->ftrinfo[j], 0);
  return w < 0 ? -1 : f::comb_fix_count(t->ftrinfo[j], w);
}

// With the L1 - L2 wide lanes in the sets the same slips are fixed at the second wide-lane
// level: its second solution (the L1 ambiguities behind the accepted wide lanes, searched in a
// partition of their own) completes the fix there, and the frequency level is not run. Every
// satellite with a fixable wide lane ends with its wide lane, L1 and L2 (L1 minus the wide lane)
// fixed at the truth. Satellite 5's L2 is weak (below the epoch's SNR level), so its wide lane
// may not be fixed and its L1 is behind no accepted wide lane: the second solution leaves that
// L1 open, where a fix by the frequency level would have fixed it as well.
TEST(TdfFix, SecondWideLaneLevelCompletesTheFixWithItsSecondSolution) {
  Fast fast;
  ASSERT_TRUE(fast.ok);
  Sky run(10, 2);
  run.widelane = true;
  const int weak = kSlipped[2];
  run.weak_l2 = weak;
  ASSERT_EQ(run.restart(fast.tdf()), 1);
  ASSERT_EQ(run.update(fast.tdf(), 1005, nullptr, 0), 1);
  Extra x;
  for (int k = 0; k < 3; k++)
    for (int q = 0; q < 2; q++) x.c[kSlipped[k]][q] = kCycles[k][q];
  bool fixed = false;
  for (long t = 1006; t <= 1010 && !fixed; t++) {
    ASSERT_EQ(run.update(fast.tdf(), t, &x, t == 1006 ? kSlipMask : 0), 1) << t;
    fixed = fast.ext()->fixed == 1;
  }
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fast.tdf()->stat, 1);
  EXPECT_LT(run.error(fast.tdf()), 0.005);
  for (int i = 1; i < run.n; i++) {
    SCOPED_TRACE(i);
    double truth[2] = {0.0, 0.0};
    for (int k = 0; k < 3; k++)
      if (kSlipped[k] == i) truth[0] = -kCycles[k][0], truth[1] = -kCycles[k][1];
    if (i == weak) {
      EXPECT_LT(widelane_fix_count(fast.tdf(), i), 2);
      EXPECT_LT(fix_count(fast.tdf(), i, 0), 2) << "fixed by the frequency level";
      continue;
    }
    EXPECT_GE(widelane_fix_count(fast.tdf(), i), 2);
    for (int q = 0; q < 2; q++) {
      EXPECT_GE(fix_count(fast.tdf(), i, q), 2) << q;
      EXPECT_DOUBLE_EQ(held_total(fast.tdf(), i, q), truth[q]) << q;
    }
  }
}

// The same slips with half a cycle more on L1 of satellite 3: that jump has no integer, so it
// is never fixed, and whatever the filter hands out as fixed or held stays at the truth. The
// same with the wide lanes in the sets (then the second wide-lane level and its second solution
// are tried), and with half a cycle on L2 as well, where the wide lane's jump is an integer
// but L1's and L2's are not: the wide lane may be fixed, its L1 behind it never.
TEST(TdfFix, HalfCycleJumpIsNeverFixed) {
  struct Case {
    bool widelane;
    double l2;  // extra cycles on L2 of satellite 3
  };
  for (const Case c : {Case{false, 0.0}, Case{true, 0.0}, Case{true, 0.5}}) {
    SCOPED_TRACE(testing::Message() << c.widelane << " " << c.l2);
    Fast fast;
    ASSERT_TRUE(fast.ok);
    Sky run(10, 2);
    run.widelane = c.widelane;
    ASSERT_EQ(run.restart(fast.tdf()), 1);
    ASSERT_EQ(run.update(fast.tdf(), 1005, nullptr, 0), 1);
    Extra x;
    for (int k = 0; k < 3; k++)
      for (int q = 0; q < 2; q++) x.c[kSlipped[k]][q] = kCycles[k][q];
    x.c[3][0] += 0.5;
    x.c[3][1] += c.l2;
    for (long t = 1006; t <= 1012; t++) {
      const int r = run.update(fast.tdf(), t, &x, t == 1006 ? kSlipMask : 0);
      if (r == 1 && fast.tdf()->stat == 1) {
        EXPECT_LT(run.error(fast.tdf()), 0.01) << t;
      }
      EXPECT_LE(fix_count(fast.tdf(), 3, 0), 1) << "the half-cycle jump got an integer at " << t;
      if (c.l2 != 0.0) {
        EXPECT_LE(fix_count(fast.tdf(), 3, 1), 1) << "L2's half-cycle jump got an integer at " << t;
      }
    }
  }
}

// The current set of a run of 9 satellites (single frequency) at t: jumps of 3i - 5 cycles on
// satellites 1-3 (flagged as slips when `flag`), the others held but unfixable (code noise above
// its limit) except satellite 7 when `keep7`.
void three_jumps(Sky &run, long t, bool flag, bool keep7) {
  Extra x;
  for (int i = 1; i <= 3; i++) x.c[i][0] = 3.0 * i - 5.0;
  run.current(t, &x, flag ? (1u << 1) | (1u << 2) | (1u << 3) : 0u);
  for (int i = 4; i < 9; i++)
    if (!(keep7 && i == 7)) run.cur->sd[i].cres[0] = 11.0f;
}

// Slips on satellites 1-3 of 9: with 3 ambiguities ready the level ends without a search (no
// fix), with 4 the set is searched and fixed to the truth.
TEST(TdfFix, ThreeReadyAmbiguitiesAreNotSearchedFourAre) {
  for (bool keep7 : {false, true}) {
    Fast fast;
    ASSERT_TRUE(fast.ok);
    Sky run(9, 1);
    ASSERT_EQ(run.restart(fast.tdf()), 1);
    ASSERT_EQ(run.update(fast.tdf(), 1005, nullptr, 0), 1);
    three_jumps(run, 1006, true, keep7);
    const double pcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(tdffilter_tdf_pro(fast.tdf(), run.cur.get(), nullptr, pcov, pcov, nullptr, nullptr, nullptr), 1);
    const int ready = keep7 ? 4 : 3;
    EXPECT_EQ(fast.ext()->fixed, ready == 4 ? 1 : 0) << ready << " ready";
    if (ready == 3) {
      EXPECT_GE(fast.ext()->failcnt, 9) << "an attempt without a fix";
    } else {
      EXPECT_LT(run.error(fast.tdf()), 0.005);
      for (int i = 1; i <= 3; i++) EXPECT_DOUBLE_EQ(held_total(fast.tdf(), i, 0), 5.0 - 3.0 * i) << i;
    }
  }
}

// A float stretch: the slips of the test above leave three ambiguities to fix and nothing else
// fixable, so every attempt fails and every second one restarts the filter, which then starts
// the next epoch empty. The count of satellites that carried the epoch's update stays 8 through
// those restarts, while the filter's own entry count goes 8, 0, 8, 0; an update that cannot be
// made carries nothing.
TEST(TdfFix, SatellitesThatCarriedTheUpdateSurviveTheRestartAfterFailedAttempts) {
  Fast fast;
  ASSERT_TRUE(fast.ok);
  Sky run(9, 1);
  ASSERT_EQ(run.restart(fast.tdf()), 1);
  ASSERT_EQ(run.update(fast.tdf(), 1005, nullptr, 0), 1);
  EXPECT_EQ(fast.ext()->ncarried, 8) << "a held update";
  EXPECT_EQ(fast.tdf()->nftr, 8);
  const double pcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int restarts = 0;
  for (long t = 1006; t <= 1011; t++) {
    three_jumps(run, t, t == 1006, false);
    ASSERT_EQ(tdffilter_tdf_pro(fast.tdf(), run.cur.get(), nullptr, pcov, pcov, nullptr, nullptr, nullptr), 1) << t;
    EXPECT_EQ(fast.ext()->fixed, 0) << t;
    EXPECT_EQ(fast.ext()->ncarried, 8) << t;
    if (fast.tdf()->nftr == 0) {
      ++restarts;
      EXPECT_EQ(fast.tdf()->nx, 3) << "restarted at " << t << ": the position states only";
    } else {
      EXPECT_EQ(fast.tdf()->nftr, 8) << t;
    }
  }
  EXPECT_GE(restarts, 2) << "the second failed attempt in a row restarts the filter";
  // Three entries with their references are too few for an update: nothing carried it.
  Sky few(3, 1);
  ASSERT_EQ(few.restart(fast.tdf()), 1);
  EXPECT_EQ(few.update(fast.tdf(), 1012, nullptr, 0), 0);
  EXPECT_EQ(fast.ext()->ncarried, 0);
}

// One hand-made entry set and TDF set for the companions.
struct Small {
  Fast fast;
  std::unique_ptr<ddobs> D{new ddobs};
  Small(int n) {
    Sky run(n, 2);
    tdf_sky::make_set(*D, run.r1, 2000, n, 2, nullptr);
    FtrFixInfo &t = *fast.tdf();
    for (int i = 1; i < n; i++) {
      ftrinfo &J = t.ftrinfo[i - 1];
      nvxlib_init_ftrinfo(&J);
      J.sat = static_cast<int16_t>(i + 1);
      J.sys = 1;
      J.prn = static_cast<uint16_t>(i + 1);
      for (int q = 0; q < 2; q++) {
        J.slotidx[q] = static_cast<int16_t>(q);
        expandx(&t, f::tdf_amb_id(i - 1, q));
      }
      J.nslot = 2;
      J.combidx[0] = 0;
      J.ncomb = 1;
    }
    t.nftr = n - 1;
  }
  FtrFixInfo &t() { return *fast.tdf(); }
};

TEST(TdfFixMarks, UnfixReasons) {
  struct Case {
    const char *what;
    void (*apply)(ddobs &D, FtrFixInfo &t);
    uint8_t reason;
    uint8_t wl = 2;  // wide-lane mark; 2: as the frequency (marked when it is)
  };
  const Case cases[] = {
      {"clean", [](ddobs &, FtrFixInfo &) {}, 0},
      {"no state", [](ddobs &, FtrFixInfo &t) { shrinkx(&t, f::tdf_amb_id(0, 0), nullptr); }, 3},
      {"weak SNR high up", [](ddobs &D, FtrFixInfo &) { D.sd[1].snrr[0] = 34, D.sd[1].elr = 61.0 * M_PI / 180; }, 8},
      // Low down the weak-SNR rule passes, but the epoch's SNR level (38 here) marks it; that
      // comes after the wide lanes, which stay unmarked.
      {"weak SNR low down", [](ddobs &D, FtrFixInfo &) { D.sd[1].snrr[0] = 34, D.sd[1].elr = 59.0 * M_PI / 180; }, 5, 0},
      {"code noise", [](ddobs &D, FtrFixInfo &) { D.sd[1].cres[0] = 10.5f; }, 4},
      {"phase noise", [](ddobs &D, FtrFixInfo &) { D.sd[1].pnoise[0] = 0.25f * tdf_sky::kLam1 * 1.01f; }, 5},
      {"no code", [](ddobs &D, FtrFixInfo &) { D.ddflags[1] &= static_cast<uint16_t>(~0x100u); }, 7},
      {"code-phase", [](ddobs &D, FtrFixInfo &) { D.sd[1].P[0] += 10.5; }, 6},
      {"code-phase near", [](ddobs &D, FtrFixInfo &) { D.sd[1].P[0] += 9.5; }, 0},
  };
  for (const Case &c : cases) {
    Small s(6);
    c.apply(*s.D, s.t());
    fixopt o = fixopt_default;
    o.gloar = 0;
    markunfix_sim(s.t().ftrinfo, s.t().nftr, s.t().ix, s.D.get(), &o);
    const ftrinfo &J = s.t().ftrinfo[0];
    EXPECT_EQ(J.unfixn[0], c.reason) << c.what;
    EXPECT_EQ(J.unfixn[1], 0) << c.what;
    EXPECT_EQ(J.unfixnw[0], c.wl == 2 ? (c.reason ? 1 : 0) : c.wl) << c.what << ": the wide lane follows its frequencies";
  }
}

TEST(TdfFixMarks, GlonassAndAbsentSatellitesAndSnrLevel) {
  Small s(8);
  FtrFixInfo &t = s.t();
  t.ftrinfo[1].sys = NVX_SYS_GLO;  // carried as GLONASS: never fixable
  t.ftrinfo[2].sat = 40;           // not in D
  for (int e = 1; e < 8; e++) s.D->sd[e].snrr[1] = e <= 4 ? 40 : 30;  // 4 satellites above 38 on L2
  s.D->sd[5].snrr[0] = 37;
  fixopt o = fixopt_default;
  o.gloar = 0;
  markunfix_sim(t.ftrinfo, t.nftr, t.ix, s.D.get(), &o);
  EXPECT_EQ(t.ftrinfo[1].unfixn[0], 1);
  EXPECT_EQ(t.ftrinfo[1].unfixn[1], 1);
  EXPECT_EQ(t.ftrinfo[1].unfixnw[0], 1);
  EXPECT_EQ(t.ftrinfo[2].unfixn[0], 1);
  // Level 38: every slot below it is marked 5 (sd entry e is filter entry e - 1).
  EXPECT_EQ(t.ftrinfo[0].unfixn[1], 0);
  EXPECT_EQ(t.ftrinfo[4].unfixn[0], 5) << "SNR 37 below the level";
  EXPECT_EQ(t.ftrinfo[5].unfixn[1], 5);
  EXPECT_EQ(t.ftrinfo[5].unfixn[0], 0);
  // The rows of a GLONASS entry: none fixable.
  SparseEntryList probe{0, nullptr, 0};
  int rows = 0;
  const int R = cbmat_sparse_sim(t.ftrinfo, &t.opt, t.ix, t.nx, t.nftr, &probe, nullptr, nullptr, nullptr, &rows);
  // Position 3 rows; of 7 entries the GLONASS one, the absent one and entry 4 (both slots below
  // the level) give nothing; 4 entries give a base row and a wide-lane row each.
  EXPECT_EQ(R, 8);
  EXPECT_EQ(rows, 11);
}

TEST(TdfFixRows, SparseMapOfPositionBaseAndWideLane) {
  Small s(3);
  FtrFixInfo &t = s.t();
  fixopt o = fixopt_default;
  markunfix_sim(t.ftrinfo, t.nftr, t.ix, s.D.get(), &o);
  t.ftrinfo[1].unfixn[1] = 5;  // entry 1's L2 unfixable: its wide lane is not fixable
  SparseEntryList probe{0, nullptr, 0};
  int rows = 0;
  ASSERT_EQ(cbmat_sparse_sim(t.ftrinfo, &t.opt, t.ix, t.nx, t.nftr, &probe, nullptr, nullptr, nullptr, &rows), 4);
  ASSERT_EQ(rows, 7);
  ASSERT_EQ(probe.count, 3 + 2 * 3);
  std::vector<SparseEntry> items(probe.count);
  SparseEntryList list{0, items.data(), probe.count};
  uint8_t types[7], sats[7], fx[7];
  EXPECT_EQ(cbmat_sparse_sim(t.ftrinfo, &t.opt, t.ix, t.nx, t.nftr, &list, types, sats, fx, &rows), 4);
  const uint8_t want_types[7] = {1, 2, 3, 9, 14, 9, 14}, want_sats[7] = {0, 0, 0, 2, 2, 3, 3};
  const uint8_t want_fx[7] = {0, 0, 0, 1, 1, 1, 0};
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(types[i], want_types[i]) << i;
    EXPECT_EQ(sats[i], want_sats[i]) << i;
    EXPECT_EQ(fx[i], want_fx[i]) << i;
  }
  // The wide-lane row of entry 0: +1 at N(L1), -1 at N(L2).
  EXPECT_EQ(items[4].row, 4);
  EXPECT_EQ(items[4].col, f::state_of(t, f::tdf_amb_id(0, 0)));
  EXPECT_EQ(items[4].val, 1.0);
  EXPECT_EQ(items[5].col, f::state_of(t, f::tdf_amb_id(0, 1)));
  EXPECT_EQ(items[5].val, -1.0);
  EXPECT_EQ(cbmat_sparse_sim(t.ftrinfo, &t.opt, t.ix, t.nx, t.nftr, &list, types, sats, fx, &rows), -1)
      << "a list holding entries is refused";
}

TEST(TdfFixIntegers, CountsResetsAndDerivedFrequency) {
  Small s(3);
  FtrFixInfo &t = s.t();
  ArContext ctx{};
  // Wide lane of satellite 2 fixed at 3, then its L1 at -7: L2 follows as -7 - 3.
  ctx.armode = 2;
  ctx.nsel = 1;
  ctx.sel[0] = ArSelItem{2, 14, 0.0f};
  double F[1] = {3.0};
  updatefixamb_sim(t.ftrinfo, t.nftr, &ctx, F, s.D.get(), nullptr, 0);
  EXPECT_EQ(f::comb_fixed(t.ftrinfo[0], 0), 3.0);
  EXPECT_EQ(f::comb_fix_count(t.ftrinfo[0], 0), 2);
  ctx.armode = 1;
  ctx.sel[0] = ArSelItem{2, 9, 0.0f};
  F[0] = -7.2;
  updatefixamb_sim(t.ftrinfo, t.nftr, &ctx, F, s.D.get(), nullptr, 0);
  EXPECT_EQ(f::amb_fixed(t.ftrinfo[0], 0), -7.0);
  EXPECT_EQ(f::amb_fixed(t.ftrinfo[0], 1), -10.0);
  EXPECT_EQ(f::amb_fix_count(t.ftrinfo[0], 1), 2);
  // Same integer again: counts up to 34; another integer: back to 2.
  struct Step {
    double F;
    int want;
  };
  f::amb_fix_count(t.ftrinfo[0], 0) = 33;
  for (const Step st : {Step{-7.0, 34}, Step{-7.0, 34}, Step{-6.0, 2}}) {
    F[0] = st.F;
    updatefixamb_sim(t.ftrinfo, t.nftr, &ctx, F, s.D.get(), nullptr, 0);
    EXPECT_EQ(f::amb_fix_count(t.ftrinfo[0], 0), st.want) << st.F;
  }
  // A listed pair is left alone; a stale count above 5 drops to 4.
  f::amb_fix_count(t.ftrinfo[1], 0) = 9;
  const uint8_t pairs[2] = {2, 0};
  F[0] = 4.0;
  updatefixamb_sim(t.ftrinfo, t.nftr, &ctx, F, s.D.get(), pairs, 1);
  EXPECT_EQ(f::amb_fixed(t.ftrinfo[0], 0), -6.0);
  EXPECT_EQ(f::amb_fix_count(t.ftrinfo[1], 0), 4);
}

// The held-solution statistics that make chkpriorfix_sim accept at once.
void accept_held(TdfFilterExt &x) {
  x.st.nlos = 9;
  x.st.nhold = x.st.nholdok = 9;
  x.st.xsdop = 2.0;
}

// The decisions before any search, on a filter whose state is the fixture's.
TEST(TdfFixDecisions, PosvarDtfixAndHeldSolution) {
  struct Case {
    const char *what;
    double posvar, dtfix;
    bool held;
    int stat, priorfix;
    bool attempt;
  };
  const Case cases[] = {
      {"posvar 0.03, 0.5 s", 0.03, 0.5, true, 2, 0, false},
      {"posvar 0.01, held, 0.5 s", 0.01, 0.5, true, 1, 1, false},
      {"posvar 0.01, not held, 0.5 s", 0.01, 0.5, false, 2, 0, false},
      {"posvar 0.03, 1.5 s", 0.03, 1.5, true, 2, 0, true},
  };
  for (const Case &c : cases) {
    Small s(6);
    FtrFixInfo &t = s.t();
    TdfFilterExt &x = *s.fast.ext();
    x.st.posvar = c.posvar;
    if (c.held) accept_held(x);
    t.tfixtry = s.D->time;
    t.tfixtry.sec -= c.dtfix;
    const nvxlib_time before = t.tfixtry;
    EXPECT_EQ(GoToFix_Sim(&t, s.D.get(), s.D.get(), nullptr, nullptr, nullptr, nullptr), 1) << c.what;
    EXPECT_NEAR(x.dtfix, c.dtfix, 1e-9) << c.what;
    if (!c.attempt) {
      EXPECT_EQ(t.stat, c.stat) << c.what;
    }
    EXPECT_EQ(x.priorfix, c.priorfix) << c.what;
    EXPECT_EQ(timediff(t.tfixtry, before) != 0.0, c.attempt) << c.what;
  }
}

TEST(TdfFixDecisions, HeldWithTwoUnfixedSatellitesMakesNoAttempt) {
  for (int unfixed : {2, 3}) {
    Small s(8);
    FtrFixInfo &t = s.t();
    TdfFilterExt &x = *s.fast.ext();
    x.st.posvar = 0.01;
    accept_held(x);
    for (int j = 0; j < t.nftr; j++)
      for (int q = 0; q < 2; q++) f::amb_fix_count(t.ftrinfo[j], q) = j < unfixed ? 1 : 2;
    t.tfixtry = s.D->time;
    t.tfixtry.time -= 5;
    GoToFix_Sim(&t, s.D.get(), s.D.get(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(x.priorfix, 1);
    EXPECT_EQ(timediff(t.tfixtry, s.D->time) == 0.0, unfixed > 2) << unfixed << " unfixed satellites";
    if (unfixed == 2) {
      EXPECT_EQ(t.stat, 1);
    }
  }
}

// Two attempts in a row without a new fix (nothing fixable): 1 with failcnt 9, then 0 with 0.
TEST(TdfFixDecisions, SecondFailedAttemptAsksForRestart) {
  Small s(6);
  FtrFixInfo &t = s.t();
  TdfFilterExt &x = *s.fast.ext();
  x.st.posvar = 0.03;
  for (int j = 0; j < t.nftr; j++) t.ftrinfo[j].sys = NVX_SYS_GLO;  // nothing may be fixed
  EXPECT_EQ(GoToFix_Sim(&t, s.D.get(), s.D.get(), nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(x.failcnt, 9);
  EXPECT_EQ(t.stat, 2);
  s.D->time.time += 1;
  EXPECT_EQ(GoToFix_Sim(&t, s.D.get(), s.D.get(), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(x.failcnt, 0);
}

// The integer test of the current set while the datum's far count is above 4: shares of DD
// phases within 0.25 and 0.1 cycle must exceed min(0.02 far, 0.95) and min(0.01 far, 0.8).
// (For far count 50 that is 95 % and 50 %.)
TEST(TdfFixDecisions, IntegerTestByFarCount) {
  struct Case {
    int far;
    int n25, n10;  // of 10 DD phases: within 0.25 / within 0.1 cycle
    int priorfix;
  };
  const Case cases[] = {
      {10, 3, 2, 1}, {10, 2, 2, 0}, {10, 3, 1, 0}, {4, 0, 0, 1},
      {50, 10, 6, 1}, {50, 10, 5, 0}, {50, 9, 9, 0},
  };
  for (const Case &c : cases) {
    Small s(11);
    FtrFixInfo &t = s.t();
    TdfFilterExt &x = *s.fast.ext();
    x.st.posvar = 0.01;
    accept_held(x);
    x.far_cnt = static_cast<uint8_t>(c.far);
    t.tfixtry = s.D->time;  // no attempt: priorfix is the decision
    Sky run(11, 2);
    for (int a = 0; a < 3; a++) t.x[f::state_of(t, a)] = run.r1[a];
    Extra e;
    for (int i = 1; i < 11; i++) {
      const int k = i - 1;
      e.c[i][0] = k < c.n10 ? 0.05 : (k < c.n25 ? 0.2 : 0.45);
    }
    auto cur = std::make_unique<ddobs>();
    tdf_sky::make_set(*cur, run.r1, 2000, 11, 1, &e);
    for (int i = 0; i < 11; i++) {  // the full geometric difference as the distance term
      cur->sd[i].dist = cur->sd[i].rho;
      cur->sd[i].rho = 0.0;
    }
    const double keep = cur->rr[0];
    GoToFix_Sim(&t, s.D.get(), cur.get(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(x.priorfix, c.priorfix) << "far " << c.far << " n25 " << c.n25 << " n10 " << c.n10;
    EXPECT_EQ(cur->rr[0], keep) << "the set's position is put back";
  }
}

}  // namespace
