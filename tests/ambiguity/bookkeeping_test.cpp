// AR bookkeeping: fix-run counts, epoch history, the ambiguity rows, the exclusion and subset
// lists, the selection enumerator and the fixed-parameter helpers.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "base/records/strategy_roles.hpp"
#include "ambiguity/bookkeeping/ar_rows.h"
#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/bookkeeping/fixed_params.h"
#include "ambiguity/bookkeeping/partial_sets.h"
#include "base/platform/platform.h"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "base/records/ftrinfo_roles.hpp"
#include "tests/tracking_allocator.h"

namespace fr = orbilink::filter;  // roles of the filter entry members

namespace {

ftrinfo entry(int sat, uint8_t sys, int nslots) {
  ftrinfo e;
  memset(&e, 0, sizeof(e));
  e.sat = static_cast<int16_t>(sat);
  e.sys = sys;
  for (int f = 0; f < 5; f++) e.slotidx[f] = e.combidx[f] = -1;
  for (int f = 0; f < nslots; f++) e.slotidx[f] = static_cast<int16_t>(f);
  return e;
}

nvxlib_time at(int64_t t) { return nvxlib_time{t, 0.0}; }

std::unique_ptr<ddobs> dd_at(int64_t t) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  dd->time = at(t);
  return dd;
}

std::unique_ptr<ArContext> context(uint8_t armode) {
  auto c = std::make_unique<ArContext>();
  memset(c.get(), 0, sizeof(ArContext));
  c->armode = armode;
  return c;
}

TEST(RecordAmb, RunCountsClimbToThirtyFourAndRestartOnAChange) {
  ftrinfo s = entry(5, NVX_SYS_GPS, 2);
  auto ctx = context(1);
  ctx->nsel = 1;
  ctx->sel[0] = ArSelItem{5, 9, 0.0f};  // N on slot 0
  ArFixHistory hist{};
  for (int epoch = 0; epoch < 40; epoch++) {
    auto dd = dd_at(1000 + epoch);
    double fixed = 12.2;  // rounds to 12
    ASSERT_EQ(recordamb(&s, 1, &hist, ctx.get(), &fixed, dd.get()), 1);
    EXPECT_EQ(fr::amb_fix_count(s, 0), std::min(2 + epoch, 34));
    EXPECT_EQ(fr::amb_fixed(s, 0), 12.0);
    EXPECT_EQ(hist.tfix[0].time, 1000 + epoch);
  }
  auto dd = dd_at(2000);
  double other = 13.0;
  recordamb(&s, 1, &hist, ctx.get(), &other, dd.get());
  EXPECT_EQ(fr::amb_fix_count(s, 0), 2);
  EXPECT_EQ(fr::amb_fixed(s, 0), 13.0);
  ctx->armode = 0;
  EXPECT_EQ(recordamb(&s, 1, &hist, ctx.get(), &other, dd.get()), 0);
}

TEST(RecordAmb, WideLaneOfTheSameEpochDerivesTheSecondFrequency) {
  ftrinfo s = entry(7, NVX_SYS_GPS, 2);
  s.combidx[0] = 0;  // (0,1)
  fr::amb_fix_count(s, 1) = 20;   // slot 1 with an old long run, fixed long ago
  fr::amb_fix_time(s, 1) = at(10);
  auto dd = dd_at(500);
  // Wide lane N0 - N1 = 3 fixed at this epoch.
  auto wl = context(2);
  wl->nsel = 1;
  wl->sel[0] = ArSelItem{7, 14, 0.0f};
  ArFixHistory hist{};
  double nw = 3.0;
  ASSERT_EQ(recordamb(&s, 1, &hist, wl.get(), &nw, dd.get()), 1);
  EXPECT_EQ(fr::comb_fixed(s, 0), 3.0);
  EXPECT_EQ(fr::comb_fix_count(s, 0), 2);
  // N0 = 10 then gives N1 = 10 - 3 = 7 with the same epoch and run.
  auto n1 = context(1);
  n1->nsel = 1;
  n1->sel[0] = ArSelItem{7, 9, 0.0f};
  double n0 = 10.0;
  ASSERT_EQ(recordamb(&s, 1, &hist, n1.get(), &n0, dd.get()), 1);
  EXPECT_EQ(fr::amb_fixed(s, 0), 10.0);
  EXPECT_EQ(fr::amb_fixed(s, 1), 7.0);
  EXPECT_EQ(fr::amb_fix_count(s, 1), 2);
  EXPECT_EQ(fr::amb_fix_time(s, 1).time, 500);
}

TEST(UpdateFixInfo, AgesMissedSlotsAndCountsFamilyRuns) {
  ftrinfo s = entry(3, NVX_SYS_GPS, 2);
  s.combidx[0] = 0;
  fr::amb_fix_count(s, 0) = 20;
  fr::amb_fixed(s, 0) = 8.0;
  fr::amb_offset(s, 0) = -2.0;  // slip repair moved the state by -2 cycles since the fix
  fr::amb_fix_time(s, 0) = at(90);
  fr::amb_fix_count(s, 1) = 20;    // fixed at this epoch: untouched
  fr::amb_fix_time(s, 1) = at(100);
  fr::comb_fix_count(s, 0) = 7;
  fr::comb_fix_time(s, 0) = at(50);
  auto ctx = context(1);
  ctx->tries = 3;
  ArFixHistory hist{};
  ctx->hist = &hist;
  ArUltState st{ctx.get(), nullptr, &hist, 0, 5, {2, 9, 0}};
  UltAR ult;
  memset(&ult, 0, sizeof(ult));
  ult.block = &st;

  hist.tfix[0] = at(100);  // family 1 fixed at this epoch
  hist.nmissrun[1] = 5;
  hist.nfixrun[1] = 12;
  hist.runflag[2] = 1;
  auto dd = dd_at(100);
  ASSERT_EQ(updatefixinfo(&s, 1, &ult, dd.get(), 4), 1);
  EXPECT_EQ(fr::amb_fix_count(s, 0), 4);
  EXPECT_EQ(fr::amb_fixed(s, 0), 6.0);
  EXPECT_EQ(fr::amb_offset(s, 0), 0.0);
  EXPECT_EQ(fr::amb_fix_count(s, 1), 20);
  EXPECT_EQ(fr::comb_fix_count(s, 0), 4);
  EXPECT_EQ(hist.nfixrun[0], 1);
  EXPECT_EQ(hist.nmissrun[1], 6u);
  EXPECT_EQ(hist.nfixrun[1], 0);  // sixth miss ends the run
  EXPECT_EQ(hist.nflagrun[2], 1);
  EXPECT_EQ(hist.fixkind, 1);
  EXPECT_EQ(hist.typerun, 1);
  EXPECT_EQ(hist.nattempt, 5);
  EXPECT_EQ(hist.nfamattempt, 2);

  // Family 1 missing six epochs clears nfixsum; kind 2 runs count negative.
  hist.nfixsum = 9;
  for (int e = 1; e <= 6; e++) {
    auto d = dd_at(100 + e);
    updatefixinfo(&s, 1, &ult, d.get(), 6);
    EXPECT_EQ(hist.typerun, -e);
  }
  EXPECT_EQ(hist.nfixrun[0], 0);
  EXPECT_EQ(hist.nfixsum, 0u);
  EXPECT_EQ(hist.nfamattempt, 9);
  // A fix in the next epoch restarts the run at 1; no fix gives kind 0.
  hist.tfix[0] = at(107);
  auto d7 = dd_at(107);
  updatefixinfo(&s, 1, &ult, d7.get(), 0);
  EXPECT_EQ(hist.nfixrun[0], 1);
  EXPECT_EQ(hist.typerun, 0);
  EXPECT_EQ(hist.nfamattempt, 3);
  ctx->armode = 4;
  EXPECT_EQ(updatefixinfo(&s, 1, &ult, d7.get(), 0), 0);
}

TEST(UnfixMarks, RestClearsOnlyPointedSlots) {
  ftrinfo s = entry(3, NVX_SYS_GPS, 1);
  s.combidx[2] = 1;
  memset(s.unfixn, 1, sizeof(s.unfixn));
  memset(s.unfixnw, 1, sizeof(s.unfixnw));
  EXPECT_EQ(restunfixmark(&s, 1), 1);
  EXPECT_EQ(s.unfixn[0], 0);
  EXPECT_EQ(s.unfixn[1], 1);
  EXPECT_EQ(s.unfixnw[1], 0);
  EXPECT_EQ(s.unfixnw[0], 1);
}

// Parameter map: position ids 0..2, then per satellite k five slot ambiguities and one
// ionosphere state from id 19 + 2 + 6k.
struct RowFixture {
  std::vector<int16_t> ix = std::vector<int16_t>(NVX_FTR_MAXIND, -1);
  int nx = 0;
  void add(int id) { ix[id] = static_cast<int16_t>(nx++); }
};

TEST(CbmatSparse, RowsOfATwoSatelliteFilter) {
  RowFixture fx;
  for (int id = 0; id < 3; id++) fx.add(id);
  ftrinfo sats[2] = {entry(4, NVX_SYS_GPS, 3), entry(9, NVX_SYS_GPS, 2)};
  sats[0].combidx[0] = 0;
  sats[0].combidx[2] = 1;
  for (int f = 0; f < 3; f++) fx.add(19 + 2 + f);
  fx.add(19 + 7);
  // Second satellite: both slots marked unfixable: no row at all, not even its ionosphere.
  sats[1].unfixn[0] = sats[1].unfixn[1] = 1;
  for (int f = 0; f < 2; f++) fx.add(19 + 2 + 6 + f);
  fx.add(19 + 7 + 6);

  SparseEntryList list{0, nullptr, 0};
  int nrow = 0;
  const int namb = cbmat_sparse(sats, fx.ix.data(), fx.nx, 2, 19, &list, nullptr, nullptr, nullptr, &nrow);
  EXPECT_EQ(namb, 3);     // N0, NW(0,1), NW(2,1)
  EXPECT_EQ(nrow, 3 + 4); // three positions, the ambiguities and one ionosphere
  EXPECT_EQ(list.count, 3 + 1 + 2 + 2 + 1);
  EXPECT_EQ(cbmat_sparse(sats, fx.ix.data(), fx.nx, 2, 19, &list, nullptr, nullptr, nullptr, &nrow), -1);

  std::vector<SparseEntry> entries(list.count);
  std::vector<uint8_t> types(nrow), satsout(nrow), fixable(nrow);
  list = SparseEntryList{0, entries.data(), static_cast<int32_t>(entries.size())};
  ASSERT_EQ(cbmat_sparse(sats, fx.ix.data(), fx.nx, 2, 19, &list, types.data(), satsout.data(), fixable.data(),
                         &nrow),
            3);
  EXPECT_EQ(types, (std::vector<uint8_t>{1, 2, 3, 9, 14, 15, 8}));
  EXPECT_EQ(satsout, (std::vector<uint8_t>{0, 0, 0, 4, 4, 4, 4}));
  EXPECT_EQ(fixable, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 0}));
  // NW(0,1) row: +1 on slot 0 (position 3), -1 on slot 1 (position 4).
  EXPECT_EQ(entries[4].row, 4);
  EXPECT_EQ(entries[4].col, 3);
  EXPECT_EQ(entries[4].val, 1.0);
  EXPECT_EQ(entries[5].col, 4);
  EXPECT_EQ(entries[5].val, -1.0);
}

// The float ambiguities and their covariance through sparse rows against the cleared form
// written out here (a, DP and Q set to zero, then every term added in the list's order), bit for
// bit: lists in and out of row order with repeated rows, rows without an entry, terms of -0.0
// (a sum from zero of them is +0.0), a filter of one state, and more rows than the marks
// cover; the outputs start as NaN bytes, so a value not written shows.
TEST(DdProducts, EqualTheSumsFromZeroInListOrder) {
  struct Case {
    const char *name;
    int nrow, nx, nentries;
    bool sorted, negzero;
  } cases[] = {{"one entry", 1, 1, 1, true, false},
               {"rows in order", 12, 30, 40, true, false},
               {"rows out of order, some without entries", 15, 22, 25, false, false},
               {"terms of -0.0", 9, 9, 20, false, true},
               {"one state", 5, 1, 6, false, false},
               {"beyond the marked rows", 1030, 3, 1500, false, true}};
  std::mt19937 gen(7304);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = static_cast<size_t>(c.nrow), nx = static_cast<size_t>(c.nx);
    std::vector<SparseEntry> e(static_cast<size_t>(c.nentries));
    for (int k = 0; k < c.nentries; k++) {
      e[k].row = c.sorted ? k * c.nrow / c.nentries : static_cast<int32_t>(gen() % (n > 2 ? n - 2 : n));
      e[k].col = c.nx > 0 ? static_cast<int32_t>(gen() % nx) : 0;
      e[k].val = c.negzero && k % 3 == 0 ? -0.0 : u(gen);
    }
    std::vector<double> x(std::max<size_t>(nx, 1)), P(std::max<size_t>(nx * nx, 1));
    for (double &v : x) v = u(gen);
    for (size_t i = 0; i < P.size(); i++) P[i] = c.negzero && i % 4 == 1 ? -0.0 : u(gen);
    // The cleared form.
    std::vector<double> a0(n, 0.0), DP0(n * nx, 0.0), Q0(n * n, 0.0);
    for (const SparseEntry &t : e) {
      a0[t.row] += t.val * x[t.col];
      for (size_t j = 0; j < nx; j++) DP0[t.row + j * n] += t.val * P[t.col + j * nx];
    }
    for (const SparseEntry &t : e)
      for (size_t i = 0; i < n; i++) Q0[i + t.row * n] += DP0[i + t.col * n] * t.val;
    std::vector<double> a(n, 0.0), DP(n * nx), Q(n * n);
    memset(DP.data(), 0xff, sizeof(double) * DP.size());
    memset(Q.data(), 0xff, sizeof(double) * Q.size());
    const SparseEntryList list{c.nentries, e.data(), c.nentries};
    orbilink::detail::dd_products(list, x.data(), P.data(), c.nx, c.nrow, a.data(), Q.data(), DP.data());
    EXPECT_EQ(memcmp(a.data(), a0.data(), sizeof(double) * n), 0);
    EXPECT_EQ(memcmp(DP.data(), DP0.data(), sizeof(double) * DP.size()), 0);
    EXPECT_EQ(memcmp(Q.data(), Q0.data(), sizeof(double) * Q.size()), 0);
  }
}

TEST(CbmatSparse, BeiDouOrderStartsAtSlotTwo) {
  SetVKTGnssUltimateStrategy();
  ASSERT_EQ(orbilink::ar_bds_band_order(), 1);
  RowFixture fx;
  ftrinfo s = entry(120, NVX_SYS_CMP, 3);
  s.combidx[1] = 0;  // (0,2)
  for (int f = 0; f < 3; f++) fx.add(19 + 2 + f);
  SparseEntryList list{0, nullptr, 0};
  int nrow = 0;
  cbmat_sparse(&s, fx.ix.data(), fx.nx, 1, 19, &list, nullptr, nullptr, nullptr, &nrow);
  std::vector<SparseEntry> entries(list.count);
  std::vector<uint8_t> types(nrow), satsout(nrow), fixable(nrow);
  list = SparseEntryList{0, entries.data(), 0};
  cbmat_sparse(&s, fx.ix.data(), fx.nx, 1, 19, &list, types.data(), satsout.data(), fixable.data(), &nrow);
  // Base N on slot 2, then the BeiDou first pair (0,2): fixable, so no (0,1); (2,1) always.
  EXPECT_EQ(types, (std::vector<uint8_t>{11, 16, 15}));
  EXPECT_EQ(fixable, (std::vector<uint8_t>{1, 1, 0}));
}

TEST(Selections, EnumeratorAndStopTest) {
  uint8_t f[4] = {1, 1, 0, 0};
  const uint8_t steps[3][4] = {{1, 0, 1, 0}, {0, 1, 1, 0}, {1, 0, 0, 1}};
  for (const auto &want : steps) {
    changexsats(f, 4);
    EXPECT_EQ(0, memcmp(f, want, 4));
  }
  const uint8_t done[4] = {0, 0, 1, 1};
  EXPECT_EQ(identifyxstop(done, 4, 2), 0);
  EXPECT_EQ(identifyxstop(f, 4, 2), 1);
  EXPECT_EQ(identifyxstop(f, 4, 5), 0);
  EXPECT_EQ(identifyxstop(f, 4, 0), 0);
  // From the first selection to the last, every 2-of-5 selection exactly once.
  uint8_t g[5] = {1, 1, 0, 0, 0};
  std::set<int> seen;
  for (int guard = 0; guard < 100; guard++) {
    int code = 0;
    for (int i = 0; i < 5; i++) code = code * 2 + g[i];
    EXPECT_TRUE(seen.insert(code).second);
    if (!identifyxstop(g, 5, 2)) break;
    changexsats(g, 5);
  }
  EXPECT_EQ(seen.size(), 10u);
}

TEST(Selections, BestAndSecondBest) {
  ArBestEntry best{0.0f, 0, 0}, second{0.0f, 0, 0};
  getvisubvi(&best, &second, 1, 1, 3.0f);
  getvisubvi(&best, &second, 2, 1, 5.0f);
  getvisubvi(&best, &second, 3, 1, 4.0f);
  EXPECT_EQ(best.index, 2);
  EXPECT_EQ(second.index, 3);
  EXPECT_EQ(second.valid, 1);
  ArBestEntry lo{100.0f, 0, 0}, lo2{100.0f, 0, 0};
  getvisubvi(&lo, &lo2, 7, 0, 3.0f);
  getvisubvi(&lo, &lo2, 8, 0, 1.0f);
  EXPECT_EQ(lo.index, 8);
  EXPECT_EQ(lo2.index, 7);
  int16_t v[5] = {0, -1, 3, -2, 7};
  EXPECT_EQ(GetRealNar(5, v), 3);
  EXPECT_EQ(GetRealNar(0, v), 0);
}

TEST(Subsets, AddUniqueTreatsOrderAsEqualAndStopsWhenFull) {
  SeltofixRecord list{};
  ASSERT_EQ(InitSeltofixRecord(&list, 4, 2), 1);
  uint8_t a[4] = {5, 7}, b[4] = {7, 5}, c[4] = {5, 8}, d[4] = {1, 2};
  SeltofixItem sa{2, a}, sb{2, b}, sc{2, c}, sd{2, d};
  EXPECT_EQ(AddUniqueSeltofixRecord(&list, &sa), 0);
  EXPECT_EQ(AddUniqueSeltofixRecord(&list, &sb), 1);
  EXPECT_EQ(AddUniqueSeltofixRecord(&list, &sc), 0);
  EXPECT_EQ(AddUniqueSeltofixRecord(&list, &sd), 1);  // full
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(ResetSeltofixRecord(&list), 1);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.items[1].members[0], 0);
  EXPECT_EQ(ResetOneSeltofixRecord(nullptr, 4), 0);
  EndSeltofixRecord(&list);
}

TEST(Exclusions, SystemMaskLeavesOutOtherSystemsAndRefusesOverflow) {
  Armidinfo info{};
  ASSERT_EQ(InitArmidinfo(&info, 50), 1);
  for (int i = 0; i < 50; i++) {
    info.flag[0][i] = i % 2 ? 14 : 9;   // alternately N and NW
    info.flag[1][i] = i < 10 ? 3 : 45;  // GPS, then GLONASS
    info.flag[2][i] = 1;
  }
  auto ctx = context(1);
  EXPECT_EQ(SetFixSysAmb(&info, ctx.get(), 255), 0);
  EXPECT_EQ(ctx->nleftout, 0);
  EXPECT_EQ(SetFixSysAmb(&info, ctx.get(), NVX_SYS_GPS), 1);
  EXPECT_EQ(ctx->nleftout, 20);  // the 20 GLONASS N ambiguities
  EXPECT_EQ(ctx->leftout[0].sat, 45);
  EXPECT_EQ(ctx->leftout[0].type, 9);
  // A second pass fills the 40 entries and refuses the rest.
  EXPECT_EQ(SetFixSysAmb(&info, ctx.get(), NVX_SYS_GPS), 1);
  EXPECT_EQ(ctx->nleftout, 40);
  EXPECT_EQ(SetFixSysAmb(&info, ctx.get(), NVX_SYS_GPS), -1);
  EXPECT_EQ(ctx->nleftout, 40);
  EXPECT_EQ(InitParFixSetting(ctx.get()), 1);
  EXPECT_EQ(ctx->nleftout, 0);
  EndArmidinfo(&info);
}

TEST(FixedParams, BMinusGdWithTroposphereAndIonosphere) {
  Arcook cook{};
  ASSERT_EQ(InitArcook(&cook, 3, 2), 1);
  const double b[3] = {1.0, 0.5, 0.2};
  memcpy(cook.b, b, sizeof(b));
  const double G[6] = {1, 0, 2, 0, 1, 1};  // 3 x 2
  const double d[2] = {0.1, 0.3};
  auto ctx = context(1);
  ctx->nother = 3;
  ctx->other[0] = nvx_param_item{0, 1, {0}};
  ctx->other[1] = nvx_param_item{0, 7, {0}};
  ctx->other[2] = nvx_param_item{9, 8, {0}};
  ftrinfo sats[2] = {entry(4, NVX_SYS_GPS, 1), entry(9, NVX_SYS_GPS, 1)};
  double xb[3], iono[2] = {5, 5}, trop = 5;
  ASSERT_EQ(getxax(sats, 2, 4, 3, &cook, ctx.get(), d, G, xb, iono, &trop), 1);
  EXPECT_DOUBLE_EQ(xb[0], 1.0 - 0.1);
  EXPECT_DOUBLE_EQ(xb[1], 0.5 - 0.3);
  EXPECT_DOUBLE_EQ(xb[2], 0.2 - 0.2 - 0.3);
  EXPECT_DOUBLE_EQ(trop, xb[1]);
  EXPECT_EQ(iono[0], 0.0);
  EXPECT_DOUBLE_EQ(iono[1], xb[2]);
  EXPECT_EQ(getderivedtrop(2, ctx.get(), xb, &trop), 0);
  EXPECT_EQ(getderivediono(sats, 2, 3, ctx.get(), xb, iono), 0);
  EndArcook(&cook);
}

// The places of a context's ionosphere parameters, found once, put the fixed values of every
// candidate where the search of each call put them: the first of repeated filter satellites,
// parameters of satellites the filter lacks left out, a later parameter of the same satellite
// overwriting an earlier one, lists longer than their capacity or of negative length, and the
// switches that place nothing (another ionosphere code, no ionosphere output, no filter).
TEST(FixedParams, IonospherePlacesFoundOnceAsSearchedEachTime) {
  struct Case {
    const char *name;
    int nother;
    int ionocode;
    bool iono, sats;
  } cases[] = {{"short list", 12, 4, true, true},         {"long list", 200, 4, true, true},
               {"beyond capacity", NVX_AR_MAXSEL + 7, 4, true, true}, {"negative count", -3, 4, true, true},
               {"other code", 40, 3, true, true},         {"no output", 40, 4, false, true},
               {"no filter", 40, 4, true, false}};
  std::mt19937 rng(7304);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  const int nb = NVX_AR_MAXSEL, na = 3;
  Arcook cook{};
  ASSERT_EQ(InitArcook(&cook, nb, na), 1);
  for (int i = 0; i < nb; i++) cook.b[i] = u(rng);
  std::vector<double> G(static_cast<size_t>(nb) * na);
  for (double &g : G) g = u(rng);
  // The filter: satellites 1..40 with 7, 12 and 30 twice and 5, 6 missing.
  std::vector<ftrinfo> sats;
  for (int s = 1; s <= 40; s++) {
    if (s == 5 || s == 6) continue;
    sats.push_back(entry(s, NVX_SYS_GPS, 1));
    if (s == 7 || s == 12 || s == 30) sats.push_back(entry(s, NVX_SYS_GPS, 1));
  }
  const int nsat = static_cast<int>(sats.size());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = context(2);
    ctx->nother = static_cast<int16_t>(c.nother);
    const uint8_t kinds[4] = {8, 8, 7, 1};
    for (int i = 0; i < NVX_AR_MAXSEL; i++)
      ctx->other[i] = nvx_param_item{static_cast<uint8_t>(1 + rng() % 45), kinds[rng() % 4], {0}};
    const ftrinfo *fs = c.sats ? sats.data() : nullptr;
    orbilink::detail::IonoPlaces places;
    orbilink::detail::iono_places(fs, nsat, ctx.get(), &places);
    int placed = 0;
    for (int move = 0; move < 4; move++) {
      double d[na];
      for (double &x : d) x = u(rng);
      std::vector<double> xa(nb, 9.0), xo(nb, 9.0), ia(nsat, 7.0), io(nsat, 7.0);
      double ta = 3.0, to = 3.0;
      ASSERT_EQ(orbilink::detail::fixed_values(fs, nsat, c.ionocode, 3, &cook, ctx.get(), d, G.data(), xa.data(),
                                               c.iono ? ia.data() : nullptr, &ta, &places),
                1);
      // As each call searched: the values without ionosphere, then every ionosphere parameter
      // to the first filter entry of its satellite.
      ASSERT_EQ(getxax(fs, nsat, 0, 3, &cook, ctx.get(), d, G.data(), xo.data(), c.iono ? io.data() : nullptr, &to),
                1);
      const int nothers = std::clamp<int>(ctx->nother, 0, NVX_AR_MAXSEL);
      for (int i = 0; c.ionocode == 4 && c.iono && fs && i < nothers; i++) {
        if (ctx->other[i].kind != 8) continue;
        for (int k = 0; k < nsat; k++)
          if (fs[k].sat == ctx->other[i].sat) {
            io[k] = xo[i];
            break;
          }
      }
      EXPECT_EQ(memcmp(xa.data(), xo.data(), sizeof(double) * nb), 0);
      EXPECT_EQ(memcmp(ia.data(), io.data(), sizeof(double) * nsat), 0);
      EXPECT_EQ(memcmp(&ta, &to, sizeof ta), 0);
      for (int k = 0; k < nsat; k++) placed += io[k] != 0.0 && io[k] != 7.0;
    }
    if (c.ionocode == 4 && c.iono && c.sats && c.nother > 0) {
      EXPECT_GT(placed, 0);
    }
  }
  EndArcook(&cook);
}

TEST(FixedParams, CoordinateRecordsAndFailedAllocation) {
  SolCooRCmn rec{};
  const uint8_t types[3] = {1, 2, 3};
  ASSERT_EQ(InitSolCooRCmn(&rec, 3, types), 1);
  EXPECT_EQ(rec.ptype[2], 3);
  EXPECT_EQ(rec.n, 3);
  EXPECT_EQ(EndSolCoorCmn(&rec), 1);
  EXPECT_EQ(rec.x, nullptr);
  EXPECT_EQ(EndSolCoorCmn(&rec), 1);  // arrays already null
  EXPECT_EQ(InitSolCooRCmn(&rec, 0, types), 0);
  SolCooRCmnSet set{};
  ASSERT_EQ(InitSolCooRCmn_May(&set, 2, nullptr, 4), 1);
  EXPECT_EQ(set.capacity, 4);
  EXPECT_EQ(EndSolCoorCmn_May(&set), 1);
  EXPECT_EQ(set.items, nullptr);
  int r1, r2;
  {
    tracking_allocator::Table<> refusing;
    refusing.refuse_new(true);
    r1 = InitSolCooRCmn(&rec, 3, types);
    r2 = InitSolCooRCmn_May(&set, 2, nullptr, 4);
  }
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(rec.x, nullptr);
  EXPECT_EQ(r2, 0);
}

}  // namespace
