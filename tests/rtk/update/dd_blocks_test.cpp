// Row selection rules of the equation blocks, the VRS weights and the state budget.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/records/strategy_roles.hpp"
#include "base/records/satellite.h"
#include "estimation/filter/matrix_layout.hpp"
#include "rtk/update/dd_blocks.h"
#include "rtk/update/dd_blocks.hpp"
#include "rtk/update/dd_update.h"
#include "update_fixture.h"
#include "base/records/vrs_roles.hpp"
#include "base/records/ftrinfo_roles.hpp"

namespace {

namespace f = orbilink::filter;
namespace u = orbilink::update;
using orbilink_test::UpdateProblem;

// Block input and zeroed outputs over the filter's own state.
struct Blocks {
  UpdateProblem &p;
  std::vector<double> N, b;
  std::vector<uint8_t> fl;
  u::BlockInput in;
  explicit Blocks(UpdateProblem &q) : p(q) {
    FtrFixInfo &ft = p.ftr();
    N.assign(static_cast<size_t>(ft.nx) * ft.nx, 0.0);
    b.assign(ft.nx, 0.0);
    fl.assign(ft.nx, 0);
    in.ftr = &ft;
    in.s.ix = ft.ix;
    in.s.maxind = ft.maxind;
    in.s.nx = ft.nx;
    in.s.x = ft.x;
    in.s.P = ft.P;
    in.dd = p.dd.get();
    in.baselen = 3000.0;
  }
  u::BlockOutput out() { return {N.data(), b.data(), fl.data()}; }
  int pure(int mode = 0) { return u::FusionDDPureEq(in, out(), nullptr, nullptr, mode, false); }
};

TEST(DDBlocks, UncombinedRowSelection) {
  UpdateProblem p(6, 1);
  Blocks k(p);
  EXPECT_EQ(k.pure(), 10);  // 5 satellites x 2 frequencies
  // Position (id 0 included) and every observed ambiguity are flagged.
  for (int a = 0; a < 3; a++) EXPECT_EQ(k.fl[f::state_of(p.ftr(), a)], 1);
  // GPS gives no rows on frequency 3 even when the data and state are there.
  FtrFixInfo &ft = p.ftr();
  for (int i = 0; i < 6; i++) {
    p.dd->sd[i].fslot[3] = 2;
    p.dd->sd[i].flags |= 1u << 3;
    p.dd->sd[i].lam[2] = 0.25;
    ft.ftrinfo[i].slotidx[3] = 2;
    p.dd->ddflags[i] |= 1u << 3;
  }
  expandx(&ft, f::amb_id(ft.idbase, 2, 3));
  Blocks k2(p);
  EXPECT_EQ(k2.pure(), 10);
  // The unobserved ambiguity state is not flagged.
  EXPECT_EQ(k2.fl[f::state_of(ft, f::amb_id(ft.idbase, 2, 3))], 0);
  // An excluded frequency gives no row.
  f::slot_flag(ft.ftrinfo[3], 0) = 1;
  EXPECT_EQ(k2.pure(), 9);
  f::slot_flag(ft.ftrinfo[3], 0) = 0;
  // Code indices: mode bit 0 adds code rows (not for GLONASS); the fixture's code values are
  // not consistent, so the residual limit is off here.
  ft.opt.maxres = 0.0;
  EXPECT_EQ(k2.pure(1 | 4), 18);  // the block's capacity: its availability bits (no code bits yet)
  for (int i = 0; i < 6; i++) p.dd->ddflags[i] |= 0x0300;
  EXPECT_EQ(k2.pure(1 | 4), 20);
  for (int i = 0; i < 6; i++) p.dd->sd[i].sys = NVX_SYS_GLO, ft.ftrinfo[i].sys = NVX_SYS_GLO;
  p.dd->refidx[0] = -1;
  p.dd->refidx[2] = 0;
  ft.createarg = 1;
  EXPECT_EQ(k2.pure(1 | 4), 10);
}

TEST(DDBlocks, FixedAmbiguityRowsAtCodeIndices) {
  UpdateProblem p(6, 12);
  FtrFixInfo &ft = p.ftr();
  for (int i = 0; i < 6; i++) p.dd->ddflags[i] |= 0x0300;
  ft.fixtime = nvxlib_time{500, 0.25};
  ftrinfo &E = ft.ftrinfo[2];
  f::amb_repair_frac(E, 0) = 0.05;
  f::amb_fix_count(E, 0) = 2;
  f::amb_fix_time(E, 0) = ft.fixtime;
  Blocks k(p);
  EXPECT_EQ(k.pure(1), 11);  // the one fixed ambiguity adds its row
  f::amb_fix_time(E, 0).sec = 0.5;      // fixed at another epoch
  EXPECT_EQ(k.pure(1), 10);
  f::amb_fix_time(E, 0) = ft.fixtime;
  f::amb_repair_frac(E, 0) = 0.2;       // repair rest too large
  EXPECT_EQ(k.pure(1), 10);
}

// GLONASS carrier rows against a double difference written out from a model of the single
// differences: with channel k at 1602 MHz + k 562.5 kHz, lam_i L_i = rho_i + C + lam_i N_i + b f_i
// (C the receivers' clock difference, b an inter-frequency bias in m per MHz), the row of entry s
// against the reference r, with its state at N_r - N_s, the stored reference integer G and the
// bias state x_b, is left with
//   v = (G - N_r) (lam_s - lam_r) + (x_b - b) (f_s - f_r)
// whatever C is. The residual limit counts the rows with |v| within it.
TEST(DDBlocks, GlonassCarrierRowsAgainstAWrittenOutDoubleDifference) {
  const int chan[6] = {0, -7, -1, 1, 2, 6};  // the reference's first
  auto freq = [](int k) { return 1602e6 + 562500.0 * k; };
  auto lam = [&](int k) { return 299792458.0 / freq(k); };
  struct Case {
    const char *what;
    double clock, bias, dG, dx, limit;
    int rows;  // rows within the limit by the formula above (checked below as well)
  } cases[] = {
      {"the model's own terms", -2.6e6, 0.0, 0.0, 0.0, 1e-6, 5},
      {"with an inter-frequency bias", -2.6e6, 0.004, 0.0, 0.0, 1e-6, 5},
      {"no clock difference", 0.0, 0.004, 0.0, 0.0, 1e-6, 5},
      {"reference integer one cycle off", -2.6e6, 0.0, 1.0, 0.0, 1e-4, 2},
      {"reference integer 30 cycles off", -2.6e6, 0.0, 30.0, 0.0, 1e-3, 0},
      {"bias state 1e-4 m/MHz off", -2.6e6, 0.004, 0.0, 1e-4, 1e-4, 2},
      // One cycle of the reference is lam / f = 1.17e-4 m/MHz of bias, with the opposite sign:
      // the two cancel but for their second-order rest (1e-5 m at 7 channels).
      {"both, cancelling", -2.6e6, 0.0, 1.0, 299792458.0 / (1602e6 * 1602e6) * 1e6, 2e-5, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UpdateProblem p(6, 21);
    FtrFixInfo &ft = p.ftr();
    ft.opt.gloifbopt = 1;
    ft.opt.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
    ft.opt.maxres = c.limit;
    expandx(&ft, ft.idbase);
    ft.x[f::state_of(ft, ft.idbase)] = c.bias + c.dx;
    p.dd->refidx[0] = -1;
    p.dd->refidx[2] = 0;
    const double Nr = 8.0e6 + 17.0;
    ft.globias[0] = Nr + c.dG;
    ft.globiasok[0] = 1;
    int expect = 0;
    for (int i = 0; i < 6; i++) {
      sdobs &s = p.dd->sd[i];
      ftrinfo &E = ft.ftrinfo[i];
      s.sys = E.sys = NVX_SYS_GLO;
      s.fslot[1] = -1;
      E.slotidx[1] = -1;
      s.flags = 0x0101;
      s.lam[0] = lam(chan[i]);
      s.freq[0] = freq(chan[i]);
      // The entry's integer: its state (base + x) stands for N_r - N_s.
      double N = Nr;
      if (i > 0) {
        double &x = ft.x[f::state_of(ft, f::amb_id(ft.idbase, i, 0))];
        x = 0.0;
        N = Nr - f::amb_base(E, 0);
        const double v = c.dG * (lam(chan[i]) - lam(chan[0])) + c.dx * (freq(chan[i]) - freq(chan[0])) * 1e-6;
        expect += fabs(v) <= c.limit;
      }
      s.L[0] = (s.rho + c.clock + c.bias * s.freq[0] * 1e-6) / s.lam[0] + N;
    }
    EXPECT_EQ(expect, c.rows);
    Blocks k(p);
    EXPECT_EQ(k.pure(), c.rows);
  }
}

TEST(DDBlocks, NegposFlipsOnlyPositionPartials) {
  UpdateProblem p(6, 2);
  Blocks a(p);
  ASSERT_EQ(a.pure(), 10);
  std::vector<double> N0 = a.N, b0 = a.b;
  p.ftr().opt.negpos = 1;
  ASSERT_EQ(a.pure(), 10);
  const int n = p.ftr().nx;
  for (int i = 0; i < n; i++) {
    const double si = i < 3 ? -1.0 : 1.0;
    EXPECT_NEAR(a.b[i], si * b0[i], 1e-12 * (1.0 + fabs(b0[i])));
    for (int j = 0; j < n; j++) {
      const double sj = j < 3 ? -1.0 : 1.0;
      EXPECT_NEAR(a.N[i * n + j], si * sj * N0[i * n + j], 1e-9 * (1.0 + fabs(N0[i * n + j])));
    }
  }
}

TEST(DDBlocks, GeometryFreeNeedsObservedAmbiguities) {
  UpdateProblem p(6, 3);
  for (int i = 0; i < 6; i++) {
    p.dd->sd[i].nwslot[0] = 0;
    p.dd->ddgf[i] = 1;
  }
  Blocks k(p);
  std::vector<uint8_t> acc(p.ftr().nx, 0);
  EXPECT_EQ(u::FusionDDGfEq(k.in, k.out(), acc.data()), 0);
  ASSERT_EQ(k.pure(), 10);
  acc = k.fl;
  EXPECT_EQ(u::FusionDDGfEq(k.in, k.out(), acc.data()), 5);
  // No position columns in the geometry-free rows.
  for (int a = 0; a < 3; a++) EXPECT_EQ(k.fl[a], 0);
}

TEST(DDBlocks, IonosphereFreeLockRule) {
  UpdateProblem p(6, 4);
  for (int i = 0; i < 6; i++) {
    sdobs &s = p.dd->sd[i];
    s.ifslot[0] = 0;
    s.lamif[0] = 0.107;
    s.ifr[0] = s.lam[0] / s.lam[1];
    s.Lif[0] = 0.0;
    p.dd->ddif[i] = 1;
  }
  p.ftr().opt.maxres = 0.0;  // values are not the point here
  Blocks k(p);
  EXPECT_EQ(u::FusionDDIfEq(k.in, k.out()), 5);
  p.dd->sd[2].slip[1] = 1;
  EXPECT_EQ(u::FusionDDIfEq(k.in, k.out()), 5);  // slip ignored without the lock rule
  orbilink::fusion_ddlockchk() = 1;
  EXPECT_EQ(u::FusionDDIfEq(k.in, k.out()), 4);
  orbilink::fusion_ifwmode() = 0;  // weight mode 0: block off
  orbilink::fusion_ddlockchk() = 0;
  EXPECT_EQ(u::FusionDDIfEq(k.in, k.out()), 0);
  SetVKTGnssUltimateStrategy();
}

TEST(DDBlocks, MelbourneWuebbenaLimit) {
  UpdateProblem p(3, 5);
  FtrFixInfo &ft = p.ftr();
  for (int i = 0; i < 3; i++) {
    sdobs &s = p.dd->sd[i];
    s.nwslot[0] = 0;
    s.lamnw[0] = 0.862;
    s.Lnw[0] = 0.0;
    s.rho = 0.0;
    ft.ftrinfo[i].combidx[0] = 0;
    f::comb_fix_count(ft.ftrinfo[i], 0) = 3;
    f::comb_repair_frac(ft.ftrinfo[i], 0) = 0.5;
    f::amb_base(ft.ftrinfo[i], 0) = f::amb_base(ft.ftrinfo[i], 1) = 0.0;
    p.dd->ddnw[i] = 1;
  }
  // v = -Lnw x lamnw: 0.16 m and 0.14 m.
  p.dd->sd[1].Lnw[0] = 0.16 / 0.862;
  p.dd->sd[2].Lnw[0] = 0.14 / 0.862;
  Blocks k(p);
  EXPECT_EQ(u::FusionDDMwEq(k.in, k.out()), 1);
  f::comb_repair_frac(ft.ftrinfo[2], 0) = 0.05;
  EXPECT_EQ(u::FusionDDMwEq(k.in, k.out()), 0);
}

// The compact normal equations added in the upper triangle only give that triangle (diagonal
// included) bit for bit as the whole addition does, onto sums already there, and leave the lower
// triangle as it was: state lists of one state, one run, single states apart, runs of odd and
// even lengths across the diagonal, and more runs than one chunk of the addition holds.
TEST(DDBlocks, CompactNormalsInTheUpperTriangleEqualTheWholeAddition) {
  struct Case {
    const char *name;
    int n;
    std::vector<int> (*states)(int n);
  };
  const Case cases[] = {
      {"one state", 5, [](int) { return std::vector<int>{3}; }},
      {"one run", 12, [](int n) {
         std::vector<int> v;
         for (int i = 0; i < n; i++) v.push_back(i);
         return v;
       }},
      {"single states apart", 30, [](int) { return std::vector<int>{1, 4, 9, 16, 25}; }},
      {"runs of odd and even lengths", 40, [](int) {
         return std::vector<int>{0, 1, 2, 5, 6, 10, 11, 12, 13, 20, 22, 23, 24, 25, 26, 39};
       }},
      {"more runs than a chunk", 200, [](int n) {
         std::vector<int> v;
         for (int i = 1; i < n; i += 2) v.push_back(i);
         return v;
       }},
  };
  std::mt19937 gen(41);
  std::uniform_real_distribution<double> val(-3.0, 3.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.n;
    const size_t nn = static_cast<size_t>(n);
    std::vector<int> ix = c.states(n);
    ix.erase(std::unique(ix.begin(), ix.end()), ix.end());
    const int k = static_cast<int>(ix.size());
    orbilink::detail::CompactNormals compact{ix.data(), k};
    std::vector<double> Nb(static_cast<size_t>(k) * k), bb(k);
    for (double &e : Nb) e = val(gen);
    for (double &e : bb) e = val(gen);
    std::vector<uint8_t> fl(nn, 0);
    for (int a : ix) fl[a] = static_cast<uint8_t>(1 + a % 3);
    // Sums already there (the rows of an earlier block), the lower triangle poisoned for the
    // upper-triangle addition.
    std::vector<double> Nw(nn * nn), bw(nn);
    for (double &e : Nw) e = val(gen);
    for (double &e : bw) e = val(gen);
    std::vector<double> Nu = Nw, bu = bw;
    for (int col = 0; col < n; col++)
      for (int row = col + 1; row < n; row++) Nu[row + col * nn] = NAN;
    const std::vector<double> Nu0 = Nu;
    std::vector<uint8_t> fw(nn, 1), fu = fw;
    u::normaladd_compact(fl.data(), bb.data(), Nb.data(), compact, n, bw.data(), Nw.data(), fw.data());
    u::normaladd_compact(fl.data(), bb.data(), Nb.data(), compact, n, bu.data(), Nu.data(), fu.data(), true);
    EXPECT_EQ(memcmp(bu.data(), bw.data(), sizeof(double) * nn), 0);
    EXPECT_EQ(fu, fw);
    for (int col = 0; col < n; col++)
      for (int row = 0; row < n; row++) {
        const size_t e = row + col * nn;
        EXPECT_EQ(memcmp(&Nu[e], row <= col ? &Nw[e] : &Nu0[e], sizeof(double)), 0) << row << ", " << col;
      }
  }
}

// The blocks' compact normal equations summed by normaladd_compact against the same blocks
// written at their rows and columns and summed by normaladd, bit for bit, block after block: the
// accumulated N, b and flags, and the compact elements against the written ones. Includes a block
// without rows after one with rows (nothing may be added again) and a failed block (no rows
// accepted by the limit).
TEST(DDBlocks, CompactNormalsAddAsTheWrittenOnes) {
  struct Case {
    const char *name;
    int nsat;
    unsigned seed;
    bool negpos;
    bool combinations;  // ionosphere-free and geometry-free rows as well
  };
  const Case cases[] = {
      {"six satellites", 6, 21, false, false},
      {"nine satellites, combinations", 9, 22, false, true},
      {"negated position, combinations", 7, 23, true, true},
      {"three satellites", 3, 24, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UpdateProblem p(c.nsat, c.seed);
    FtrFixInfo &ft = p.ftr();
    ft.opt.negpos = c.negpos ? 1 : 0;
    if (c.combinations)
      for (int i = 0; i < c.nsat; i++) {
        sdobs &s = p.dd->sd[i];
        s.ifslot[0] = 0;
        s.lamif[0] = 0.107;
        s.ifr[0] = s.lam[0] / s.lam[1];
        s.Lif[0] = 0.01 * i;
        s.nwslot[0] = 0;
        s.GF[0] = 0.02 * i;
        p.dd->ddif[i] = 1;
        p.dd->ddgf[i] = 1;
      }
    const int n = ft.nx;
    const size_t nn = static_cast<size_t>(n);
    Blocks full(p), part(p);
    std::vector<int> ix(nn, -1);
    orbilink::detail::CompactNormals compact{ix.data(), 0};
    std::vector<double> N0(nn * nn, 0.0), b0(nn, 0.0), N1 = N0, b1 = b0;
    std::vector<uint8_t> fa0(nn, 0), fa1 = fa0;
    auto compare = [&](const char *step) {
      SCOPED_TRACE(step);
      EXPECT_EQ(memcmp(N1.data(), N0.data(), sizeof(double) * N0.size()), 0);
      EXPECT_EQ(memcmp(b1.data(), b0.data(), sizeof(double) * b0.size()), 0);
      EXPECT_EQ(fa1, fa0);
      EXPECT_EQ(part.fl, full.fl);
      for (int a = 0; a < compact.k; a++) {
        EXPECT_EQ(memcmp(&part.b[a], &full.b[ix[a]], sizeof(double)), 0) << a;
        for (int d = 0; d < compact.k; d++)
          EXPECT_EQ(memcmp(&part.N[a + static_cast<size_t>(d) * compact.k], &full.N[ix[a] + ix[d] * nn],
                           sizeof(double)), 0) << a << ", " << d;
      }
    };
    auto add = [&] {
      normaladd(full.fl.data(), full.b.data(), full.N.data(), n, b0.data(), N0.data(), fa0.data());
      u::normaladd_compact(part.fl.data(), part.b.data(), part.N.data(), compact, n, b1.data(), N1.data(), fa1.data());
    };
    u::BlockOutput out = part.out();
    out.compact = &compact;
    const int rows = u::FusionDDPureEq(full.in, full.out(), nullptr, nullptr, 0, false);
    EXPECT_EQ(u::FusionDDPureEq(part.in, out, nullptr, nullptr, 0, false), rows);
    EXPECT_GT(compact.k, 0);
    add();
    compare("uncombined rows");
    // The geometry-free block before any flags were summed has no rows: nothing is added again.
    std::vector<uint8_t> none(nn, 0);
    EXPECT_EQ(u::FusionDDGfEq(full.in, full.out(), none.data()), 0);
    EXPECT_EQ(u::FusionDDGfEq(part.in, out, none.data()), 0);
    add();
    compare("a block without rows");
    if (c.combinations) {
      EXPECT_EQ(u::FusionDDIfEq(part.in, out), u::FusionDDIfEq(full.in, full.out()));
      add();
      compare("ionosphere-free rows");
      EXPECT_EQ(u::FusionDDGfEq(part.in, out, fa1.data()), u::FusionDDGfEq(full.in, full.out(), fa0.data()));
      add();
      compare("geometry-free rows");
    }
    // Every row beyond the limit: the block fails after clearing its outputs.
    const double limit = ft.opt.maxres;
    ft.opt.maxres = 1e-9;
    EXPECT_EQ(u::FusionDDPureEq(full.in, full.out(), nullptr, nullptr, 1, false), 0);
    EXPECT_EQ(u::FusionDDPureEq(part.in, out, nullptr, nullptr, 1, false), 0);
    ft.opt.maxres = limit;
    add();
    compare("a failed block");
    EXPECT_EQ(u::FusionDDPureEq(part.in, out, nullptr, nullptr, 1, false),
              u::FusionDDPureEq(full.in, full.out(), nullptr, nullptr, 1, false));
    add();
    compare("uncombined rows with code rows");
  }
}

TEST(DDBlocks, VrsWeights) {
  NvxlibVrsIntegrity vrs{};
  NvxlibVrsIntegrityItem item[2]{};
  vrs.items = item;
  vrs.n = 2;
  vrs.nmax = 2;
  orbilink::vrs_reference_sigma(vrs) = 0.01;
  nvxlib_time t{1000, 0.0};
  item[0].sat = 5;
  item[0].time = t;
  item[0].value = 5;
  item[0].v[4] = 0.03;
  item[1].sat = 6;
  item[1].time = nvxlib_time{930, 0.0};
  EXPECT_NEAR(u::vrs_weight(&vrs, t, 5, false), 6.25, 1e-12);  // k = 2 x 0.03 / 0.024
  EXPECT_EQ(u::vrs_weight(&vrs, t, 6, false), 25.0);            // 70 s old
  EXPECT_EQ(u::vrs_weight(&vrs, t, 7, false), 25.0);            // none
  EXPECT_EQ(u::vrs_weight(nullptr, t, 5, false), 1.0);
  vrs.n = 0;
  EXPECT_EQ(u::vrs_weight(&vrs, t, 5, false), 1.0);
  EXPECT_EQ(u::vrs_weight(&vrs, t, 5, true), 25.0);
}

// Fills the filter to 163 states: ambiguities on slots 0..3 for all 40 entries.
void fill_states(UpdateProblem &p) {
  FtrFixInfo &ft = p.ftr();
  ft.nftr = NVX_FTR_NSAT0;
  for (int e = p.nsat; e < NVX_FTR_NSAT0; e++) {
    ft.ftrinfo[e].sat = static_cast<int16_t>(100 + e);
    for (int16_t &s : ft.ftrinfo[e].slotidx) s = -1;
  }
  for (int e = 0; e < NVX_FTR_NSAT0; e++)
    for (int fr = 0; fr < 4; fr++) {
      const int id = f::amb_id(ft.idbase, e, fr);
      if (f::state_of(ft, id) >= 0) continue;
      expandx(&ft, id);
      const int q = f::state_of(ft, id);
      ft.P[q + static_cast<size_t>(q) * ft.nx] = 1.0;
    }
}

TEST(DDBudget, RemovesLowestScoredOnlyOnSuccess) {
  UpdateProblem p(9, 6);
  fill_states(p);
  FtrFixInfo &ft = p.ftr();
  ASSERT_EQ(ft.nx, 163);  // need = 3 of 16 candidates
  ASSERT_EQ(FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr), 2);
  // The three lowest elevations' candidates (entry 1 both slots, entry 2 slot 0) went; the
  // unobserved states went at write-back.
  EXPECT_LT(f::state_of(ft, f::amb_id(ft.idbase, 1, 0)), 0);
  EXPECT_LT(f::state_of(ft, f::amb_id(ft.idbase, 1, 1)), 0);
  EXPECT_LT(f::state_of(ft, f::amb_id(ft.idbase, 2, 0)), 0);
  EXPECT_GE(f::state_of(ft, f::amb_id(ft.idbase, 2, 1)), 0);
  EXPECT_EQ(ft.nx, 3 + 16 - 3);
}

TEST(DDBudget, FailedUpdateKeepsEveryState) {
  UpdateProblem p(4, 7);  // three satellites with phase rows: the passes fail
  fill_states(p);
  FtrFixInfo &ft = p.ftr();
  const int nx = ft.nx;
  std::vector<double> x(ft.x, ft.x + nx);
  EXPECT_EQ(FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr), 0);
  EXPECT_EQ(ft.nx, nx);
  for (int i = 0; i < nx; i++) EXPECT_EQ(ft.x[i], x[i]);
  for (int e = 0; e < ft.nftr; e++)
    for (int k = 0; k < 5; k++) EXPECT_EQ(f::slot_flag(ft.ftrinfo[e], k), 0);
  // Need larger than the candidate count: 163 states, 6 candidates, need 3 ... and 5 more
  // states make need 8 > 6.
  for (int id = 3; id < 6; id++) expandx(&ft, id);
  expandx(&ft, 6);
  expandx(&ft, 7);
  EXPECT_EQ(FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr), 0);
  EXPECT_EQ(ft.nx, nx + 5);
  EXPECT_EQ(p.rtk.nfail, 1);  // the budget's end does not count as a failed update
}

TEST(DDBudget, IonosphereRoundsDropEmptiedEntries) {
  UpdateProblem p(13, 8);  // 24 candidates
  FtrFixInfo &ft = p.ftr();
  ft.opt.ionoopt = 4;
  for (int i = 0; i < 13; i++) {
    p.dd->sd[i].ionr[0] = 1.0;
    p.dd->sd[i].ionr[1] = 1.6469;
  }
  ft.nftr = NVX_FTR_NSAT0;
  auto add = [&](int id) {
    expandx(&ft, id);
    const int q = f::state_of(ft, id);
    ft.P[q + static_cast<size_t>(q) * ft.nx] = 0.01;
  };
  for (int e = 1; e < 13; e++) add(f::iono_id(ft.idbase, e));
  for (int e = 13; e < NVX_FTR_NSAT0; e++) {
    ft.ftrinfo[e].sat = static_cast<int16_t>(100 + e);
    for (int fr = 0; fr < 4; fr++) add(f::amb_id(ft.idbase, e, fr));
    if (e < 36) add(f::iono_id(ft.idbase, e));
  }
  ASSERT_EQ(ft.nx, 170);  // need 10: rounds of 5, then 10 minus everything removed
  ASSERT_EQ(FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr), 2);
  // Round 1: entries 1 and 2 (both slots) and entry 3 slot 0; entries 1 and 2 lose their
  // ionosphere (7 removed). Round 2: 3 more, entry 3 slot 1 and entry 4 both slots.
  for (int e = 1; e <= 4; e++) {
    EXPECT_LT(f::state_of(ft, f::amb_id(ft.idbase, e, 0)), 0) << e;
    EXPECT_LT(f::state_of(ft, f::amb_id(ft.idbase, e, 1)), 0) << e;
    EXPECT_LT(f::state_of(ft, f::iono_id(ft.idbase, e)), 0) << e;
  }
  for (int e = 5; e < 13; e++) {
    EXPECT_GE(f::state_of(ft, f::amb_id(ft.idbase, e, 0)), 0) << e;
    EXPECT_GE(f::state_of(ft, f::iono_id(ft.idbase, e)), 0) << e;
  }
}

TEST(DDBlocks, ResidualBeyondLimitIsExcluded) {
  UpdateProblem p(6, 9);
  p.ftr().opt.maxres = 1.0;
  p.dd->sd[3].L[1] += 2.0 / p.dd->sd[3].lam[1];
  Blocks k(p);
  double v[20], var[20];
  uint8_t sats[20], types[20];
  std::vector<uint8_t> fl(p.ftr().nx, 0);
  EXPECT_EQ(u::FusionDDResidual(k.in, v, var, fl.data(), sats, types, 20), 9);
  EXPECT_EQ(f::slot_flag(p.ftr().ftrinfo[3], 1), 1);
  for (int j = 0; j < 9; j++) EXPECT_FALSE(sats[j] == 4 && types[j] == 1);
  // The exclusion holds for the blocks of the following passes.
  EXPECT_EQ(k.pure(), 9);
}

}  // namespace
