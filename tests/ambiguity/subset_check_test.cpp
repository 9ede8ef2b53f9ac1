// The satellite-subset test on a simulated epoch (real broadcast orbits, known static baseline):
// a float solution of position and L1 ambiguities from one epoch of DD code and noise-free DD
// phase (weighted least squares written out here), then the subset test of the true integers
// and of a set with one integer a cycle off.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/fallback/subset_check.h"
#include "ambiguity/partition/partition.h"
#include "ambiguity/partition/partial_select.h"
#include "tests/ambiguity/sim_dd.h"
#include "tests/general_alloc_counter.h"

namespace fr = orbilink::filter;

namespace {

double dist(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Gauss-Jordan inverse with partial pivoting (n x n, row-major = column-major for symmetric A).
bool invert(std::vector<double> &A, int n) {
  std::vector<double> I(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; i++) I[i * n + i] = 1.0;
  for (int c = 0; c < n; c++) {
    int p = c;
    for (int r = c + 1; r < n; r++)
      if (fabs(A[r * n + c]) > fabs(A[p * n + c])) p = r;
    if (fabs(A[p * n + c]) < 1e-300) return false;
    for (int k = 0; k < n; k++) {
      std::swap(A[c * n + k], A[p * n + k]);
      std::swap(I[c * n + k], I[p * n + k]);
    }
    const double d = A[c * n + c];
    for (int k = 0; k < n; k++) {
      A[c * n + k] /= d;
      I[c * n + k] /= d;
    }
    for (int r = 0; r < n; r++) {
      if (r == c) continue;
      const double f = A[r * n + c];
      for (int k = 0; k < n; k++) {
        A[r * n + k] -= f * A[c * n + k];
        I[r * n + k] -= f * I[c * n + k];
      }
    }
  }
  A = I;
  return true;
}

// The float state of the fix: position (ECEF) then one L1 ambiguity per selected satellite, in
// the engine's convention (ambiguity = entry base + state), from DD code (0.3 m) and DD phase
// (3 mm) rows.
struct FloatFix {
  Armidinfo info{};
  bool ok = false;
  FloatFix(const sim_dd::Sim &s, const ArContext &ctx) {
    const int na = ctx.nsel, n = 3 + na;
    const int iref = s.dd.refidx[0];
    const sdobs &R = s.dd.sd[iref];
    std::vector<double> N(static_cast<size_t>(n) * n, 0.0), b(n, 0.0);
    auto add = [&](const double *h, double y, double w) {
      for (int i = 0; i < n; i++) {
        b[i] += h[i] * w * y;
        for (int k = 0; k < n; k++) N[i * n + k] += h[i] * w * h[k];
      }
    };
    for (int j = 0; j < na; j++) {
      int k = -1;
      for (int i = 0; i < s.dd.n; i++)
        if (s.dd.sd[i].sat == ctx.sel[j].sat) k = i;
      const sdobs &x = s.dd.sd[k];
      const double lam = x.lam[0];
      const double rho = x.rho - R.rho;
      std::vector<double> h(n, 0.0);
      for (int a = 0; a < 3; a++) h[a] = -(x.e[a] - R.e[a]);
      add(h.data(), (x.P[0] - R.P[0]) - rho, 1.0 / (0.3 * 0.3));
      h[3 + j] = -lam;
      const double base = fr::amb_base(s.sats[k], 0);
      add(h.data(), lam * (x.L[0] - R.L[0]) - rho + lam * base, 1.0 / (0.003 * 0.003));
    }
    if (!invert(N, n) || !InitArmidinfo(&info, n)) return;
    for (int i = 0; i < n; i++) {
      double v = 0;
      for (int k = 0; k < n; k++) v += N[i * n + k] * b[k];
      info.a[i] = i < 3 ? s.dd.rr[i] + v : v;
      for (int k = 0; k < n; k++) info.Qa[i + k * n] = N[i * n + k];
      info.flag[0][i] = i < 3 ? static_cast<uint8_t>(1 + i) : ctx.sel[i - 3].type;
      info.flag[1][i] = i < 3 ? 0 : ctx.sel[i - 3].sat;
      info.flag[2][i] = i < 3 ? 0 : 1;
    }
    ok = true;
  }
  ~FloatFix() { EndArmidinfo(&info); }
};

// The full-set fixed position (partition and substitution) and dbxa, as the rule chain forms
// them before the subset test.
bool full_fix(const sim_dd::Sim &s, const ArContext &ctx, const Armidinfo &info, const std::vector<double> &z,
              double *fixpos, float *dbxa) {
  const int n = info.n, na = ctx.nsel;
  std::vector<uint8_t> mask(n, 0);
  for (int i = 3; i < n; i++) mask[i] = 1;
  Arcook cook{};
  if (!InitArcook(&cook, n - na, na)) return false;
  bool ok = GetArcookInfo(info.a, info.Qa, n, &cook, mask.data()) == 1 &&
            UdArcookInfo(mask.data(), info.Qa, info.a, n, &cook) == 0 && SubstituteBackByAmb(z.data(), &cook, 0) == 1;
  if (ok) memcpy(fixpos, cook.b, 3 * sizeof(double));
  EndArcook(&cook);
  double pos[3];
  ok = ok && evaluatebxa_once(&s.ctrl, &ctx, z.data(), nullptr, &s.dd, pos, nullptr, 0.0) == 1;
  if (ok) *dbxa = static_cast<float>(dist(pos, fixpos));
  return ok;
}

struct Result {
  int pass;
  ArCand c;
  ftrprocinfo proc;
};

Result run(const sim_dd::Sim &s, const ArContext &ctx, const FloatFix &ff, const std::vector<double> &z, float fr25) {
  Result r{};
  double fixpos[3];
  EXPECT_TRUE(full_fix(s, ctx, ff.info, z, fixpos, &r.c.dbxa));
  r.c.fr25 = fr25;
  r.pass = ultimateAllSatsOri(&s.ctrl, &ff.info, &s.dd, &ctx, z.data(), nullptr, nullptr, fixpos, 0, &r.c, &r.proc);
  return r;
}

// Up to 14 satellites above 5 degrees (12 here, so 11 ambiguities), code noise 0.5 m.
sim_dd::Options wide() {
  sim_dd::Options o;
  o.maxsat = 14;
  o.elmask = 5.0;
  o.code_noise = 0.5;
  return o;
}

TEST(SubsetCheck, TrueIntegersHoldTogetherAndAnIntegerOffByACycleDoesNot) {
  const sim_dd::Sim s = sim_dd::make(wide());
  ASSERT_TRUE(s.ok);
  const ArContext &ctx = s.n1;
  ASSERT_GE(ctx.nsel, 10);
  const FloatFix ff(s, ctx);
  ASSERT_TRUE(ff.ok);
  // The float position is code-level; the full fix with the true integers lands on the truth.
  double fixpos[3];
  float dbxa = 0;
  ASSERT_TRUE(full_fix(s, ctx, ff.info, s.ints1, fixpos, &dbxa));
  EXPECT_GT(dist(ff.info.a, s.truth), 0.05);
  EXPECT_LT(dist(fixpos, s.truth), 1e-3);

  const Result t = run(s, ctx, ff, s.ints1, 0.9f);
  EXPECT_EQ(t.pass, 1);
  EXPECT_LT(t.c.spread80, 1e-3);
  EXPECT_LT(t.c.subsetchk, 1e-3);
  EXPECT_LT(t.c.subset80, 1e-3);
  EXPECT_LE(t.c.subsetmin, t.c.subset4);
  // More than nine ambiguities: the nine highest are kept and each subset leaves one out.
  // Each subset raises the step counter and so does its carrier-residual position; one more at
  // the end.
  EXPECT_EQ(t.proc.nstep, 2 * 9 + 1);
  EXPECT_EQ(t.proc.trace & 0x3000000u, 0x3000000u);
  EXPECT_EQ(t.proc.failbits, 0u);

  // One integer a cycle off, each in turn. The two lowest satellites are left out of every
  // subset, so their subsets stay together; each of the nine kept spreads its subsets by
  // centimetres (against below a millimetre for the true set). The decision's margin is
  // g + 0.05 = 0.13 m on the spread (g = 0.01 (n - 3)) and g + 0.1 on dbxa: it refuses the sets
  // whose spread or carrier distance exceed those, and passes the rest to the later checks.
  const double g = 0.01 * (ctx.nsel - 3);
  int failed = 0, spread = 0;
  for (int j = 0; j < ctx.nsel; j++) {
    std::vector<double> z = s.ints1;
    z[j] += 1.0;
    const Result w = run(s, ctx, ff, z, 0.9f);
    spread += w.c.subsetchk > 0.05;
    failed += w.pass == 0;
    if (w.c.spread80 >= g + 0.05 || w.c.dbxa >= g + 0.1) {
      EXPECT_EQ(w.pass, 0) << j;
    }
    if (w.pass) {
      EXPECT_LT(w.c.spread80, g + 0.05) << j;
    }
  }
  // Measured on this geometry: 9 of 11 spread beyond 5 cm, 3 refused.
  EXPECT_EQ(spread, 9);
  EXPECT_GE(failed, 3);
  // With fr25 of 0.95 the carrier distance no longer counts; with the full set spread wide the
  // set still fails.
  std::vector<double> z0 = s.ints1;
  z0[0] += 1.0;
  EXPECT_EQ(run(s, ctx, ff, z0, 0.96f).pass, 0);
}

TEST(SubsetCheck, SmallSetsAndTheSwitch) {
  sim_dd::Options o;
  o.maxsat = 5;  // four ambiguities: k = 3, four subsets of three
  const sim_dd::Sim s = sim_dd::make(o);
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.n1.nsel, 4);
  const FloatFix ff(s, s.n1);
  ASSERT_TRUE(ff.ok);
  const Result t = run(s, s.n1, ff, s.ints1, 0.9f);
  EXPECT_EQ(t.pass, 1);
  EXPECT_EQ(t.proc.nstep, 2 * 4 + 1);
  EXPECT_LT(t.c.spread80, 1e-3);
  // Three ambiguities: no test, the two smallest distances at 1.
  ArContext three = s.n1;
  three.nsel = 3;
  ArCand c{};
  const double zero[3] = {0, 0, 0};
  EXPECT_EQ(ultimateAllSatsOri(&s.ctrl, &ff.info, &s.dd, &three, s.ints1.data(), nullptr, nullptr, zero, 0, &c,
                               nullptr),
            0);
  EXPECT_EQ(c.subsetmin, 1.0f);
  EXPECT_EQ(c.subset4, 1.0f);
  // Bit 7 of the filter options' AR switch byte turns the test off.
  sim_dd::Sim off = s;
  off.opt.arsw = 0x80;
  off.ctrl.ftropt = &off.opt;
  ArCand d{};
  EXPECT_EQ(ultimateAllSatsOri(&off.ctrl, &ff.info, &off.dd, &off.n1, s.ints1.data(), nullptr, nullptr, zero, 0, &d,
                               nullptr),
            0);
  // A candidate far from its own carrier position (dbxa) fails unless its fr25 is high.
  ArCand e{};
  e.dbxa = 0.5f;
  e.fr25 = 0.9f;
  EXPECT_EQ(ultimateAllSatsOri(&s.ctrl, &ff.info, &s.dd, &s.n1, s.ints1.data(), nullptr, nullptr, s.truth, 0, &e,
                               nullptr),
            0);
  e.fr25 = 0.96f;
  EXPECT_EQ(ultimateAllSatsOri(&s.ctrl, &ff.info, &s.dd, &s.n1, s.ints1.data(), nullptr, nullptr, s.truth, 0, &e,
                               nullptr),
            1);
  // AR mode 2 with the second-context flag over a float state without wide lanes: no subset
  // has ambiguities of the family, the test refuses with the statistics untouched.
  ArContext wl = s.n1;
  wl.armode = 2;
  ArCand f{};
  f.subsetmin = 5.0f;
  ftrprocinfo proc{};
  EXPECT_EQ(ultimateAllSatsOri(&s.ctrl, &ff.info, &s.dd, &wl, s.ints1.data(), nullptr, nullptr, s.truth, 1, &f, &proc),
            0);
  EXPECT_EQ(f.subsetmin, 5.0f);
  EXPECT_EQ(proc.trace & 0x2000000u, 0x2000000u);
}

TEST(SubsetCheck, WorkComesFromTheFastTableAndItsLackIsReported) {
  const sim_dd::Sim s = sim_dd::make(wide());
  ASSERT_TRUE(s.ok);
  const FloatFix ff(s, s.n1);
  ASSERT_TRUE(ff.ok);
  double fixpos[3];
  ArCand c{};
  ASSERT_TRUE(full_fix(s, s.n1, ff.info, s.ints1, fixpos, &c.dbxa));
  c.fr25 = 0.9f;
  ftrprocinfo proc{};
  ASSERT_EQ(ultimateAllSatsOri(&s.ctrl, &ff.info, &s.dd, &s.n1, s.ints1.data(), nullptr, nullptr, fixpos, 0, &c, &proc),
            1);
  // Neither the AR-DOP of a subset (its 3 x 3 inverse works on the stack) nor the subset test
  // takes anything from the general table.
  {
    ArContext sub = s.n1;
    GeneralAllocCounter count;
    EXPECT_EQ(getarexddop(&sub, &s.dd, s.ctrl.pos), 1);
    EXPECT_EQ(count.calls(), 0);
  }
  {
    GeneralAllocCounter count;
    EXPECT_EQ(ultimateAllSatsOri(&s.ctrl, &ff.info, &s.dd, &s.n1, s.ints1.data(), nullptr, nullptr, fixpos, 0, &c,
                                 &proc),
              1);
    EXPECT_EQ(count.calls(), 0);
  }
  // Neither table serves: refused, failure bit set, the statistics untouched.
  ArCand d{};
  d.subsetmin = 7.0f;
  ftrprocinfo none{};
  {
    GeneralAllocCounter count({&nvxlib__allocator_fast});
    count.refuse();
    EXPECT_EQ(ultimateAllSatsOri(&s.ctrl, &ff.info, &s.dd, &s.n1, s.ints1.data(), nullptr, nullptr, fixpos, 0, &d,
                                 &none),
              0);
  }
  EXPECT_EQ(none.failbits & 0x400000u, 0x400000u);
  EXPECT_EQ(d.subsetmin, 7.0f);
}

}  // namespace
