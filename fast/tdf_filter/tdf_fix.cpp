// Ambiguity fixing of the time-differenced (TDF) filter after an accepted update: which
// solution the filter hands out (float, or held when the kept integers pass their check), the
// unfix reasons per slot, the map from filter states to fixing parameters, three fixing levels
// (two wide-lane levels, then the frequency ambiguities) with two partial-fixing strategies,
// the validation of every search, the fixed integers written back, and the failure count that
// makes the caller restart the filter.
//
// Every work array of an attempt comes from the fast scratch table (general table only as the
// fall-back), including the integer search's matrices.
#include <math.h>
#include <string.h>

#include "ambiguity/bookkeeping/ar_rows.h"
#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/bookkeeping/fixed_params.h"
#include "ambiguity/bookkeeping/partial_sets.h"
#include "ambiguity/lambda/lambda.h"
#include "ambiguity/partition/fixed_store.h"
#include "ambiguity/partition/partial_select.h"
#include "ambiguity/partition/partition.h"
#include "ambiguity/validation/validation.h"
#include "base/matrix/matrix.h"
#include "base/matrix/scratch.hpp"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/records/fixmarks.h"
#include "base/records/satellite.h"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/dd_set.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/track/predict_check.h"
#include "fast/tdf/tuning.hpp"
#include "fast/tdf_filter/tdf_entries.hpp"
#include "fast/tdf_filter/tdf_filter.h"

namespace f = orbilink::filter;
using orbilink::Scratch;

namespace {

constexpr double kPosVarMax = 0.0225;  // m^2: above it the held solution is not checked
constexpr double kTryGap = 0.999;      // s between two fixing attempts
constexpr double kJumpMax = 0.5;       // m: a new fix this far from the held one is refused
constexpr int kCandidates = 2;
constexpr int kMaxPasses = 3;
constexpr int kTried = 10;             // tried-subset list
constexpr int kSubsetLen = 255;        // members of one tried subset
constexpr int kMaxTable = 40;          // satellite list of the ready-ambiguity selection
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

enum Code : uint32_t { kFixed3 = 1, kFixed2 = 2, kFixedAll = 4, kNoAmb = 8, kStopped = 16 };

double abs_d(double a) { return a < 0 ? -a : a; }
int count(const FtrFixInfo &t) { return orbilink::tdf_filter::entry_count(t); }

bool phase_ok(const ddobs &D, int e, int m) { return f::has_freq_bit(D.ddflags[e], m); }
bool code_ok(const ddobs &D, int e, int m) { return f::has_freq_bit(D.ddflags[e], 8 + m); }

void position_of(const FtrFixInfo &t, double *pos) {
  for (int a = 0; a < 3; a++) {
    const int p = f::state_of(t, a);
    pos[a] = p >= 0 ? t.x[p] : 0.0;
  }
}

double dist3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Step 3: the filter's float or held solution.
void hand_out(FtrFixInfo &t, int held) {
  int p[3];
  for (int a = 0; a < 3; a++) p[a] = f::state_of(t, a);
  for (int a = 0; a < 3; a++) {
    t.solpos[a] = p[a] >= 0 ? t.x[p[a]] : 0.0;
    for (int b = 0; b < 3; b++) t.solcov[3 * a + b] = p[a] >= 0 && p[b] >= 0 ? t.P[p[a] + p[b] * t.nx] : 0.0;
  }
  t.stat = t.stat2 = held ? 1 : 2;
}

// Limits (east, north, up) of the held-solution check; `tight` gives the narrow ones.
void move_limits(const DiffMovModel *model, bool tight, double *lim) {
  static constexpr double kWide[3] = {0.1, 0.1, 0.2}, kLo[3] = {0.1, 0.1, 0.2}, kHi[3] = {0.3, 0.3, 0.6};
  static constexpr double kTight[3] = {0.02, 0.02, 0.04};
  for (int a = 0; a < 3; a++) {
    lim[a] = kWide[a];
    if (!model || model->model[0].valid[a] != 1) continue;
    if (tight) {
      lim[a] = kTight[a];
      continue;
    }
    const DiffMovModelItem &it = model->model[0];
    const double *c = it.c + a * it.stride;
    double l = 0.05 * abs_d(it.stride > 1 ? c[1] : 0.0) + 0.0025 * abs_d(it.stride > 2 ? c[2] : 0.0);
    l = l < kLo[a] ? kLo[a] : (l > kHi[a] ? kHi[a] : l);
    lim[a] = l;
  }
}

// The integer test of the current set at the filter's position: the shares of DD phases
// within 0.25 and 0.1 cycle of an integer must exceed what the far count asks.
int integer_test(FtrFixInfo &t, ddobs &cur, uint8_t far_cnt) {
  double keep[3];
  memcpy(keep, cur.rr, sizeof keep);
  const uint8_t keepstat = cur.diststat;
  double pos[3];
  position_of(t, pos);
  udddist(&cur, pos, 1);
  int ok = 0;
  const int n = getnv_max_dd(&cur, 1);
  if (n > 0) {
    auto v = Scratch<double>::fast_or_general(n);
    const int m = v ? formgeoequation_PURE_Sim(n, &cur, v.get(), nullptr, nullptr, nullptr, 0, 1, 0.0, 1.0, 1) : 0;
    if (m > 0) {
      int n25 = 0, n10 = 0;
      for (int i = 0; i < m; i++) {
        n25 += abs_d(v[i]) < 0.25;
        n10 += abs_d(v[i]) < 0.1;
      }
      const double w = 0.02 * far_cnt, s = 0.01 * far_cnt;
      ok = static_cast<double>(n25) / m > (w < 0.95 ? w : 0.95) && static_cast<double>(n10) / m > (s < 0.8 ? s : 0.8);
    }
  }
  udddist(&cur, keep, keepstat);
  memcpy(cur.rr, keep, sizeof keep);
  cur.diststat = keepstat;
  return ok;
}

// Satellites of the filter present in D with an ambiguity still to fix.
int unfixed_satellites(const FtrFixInfo &t, const ddobs &D) {
  int n = 0;
  for (int j = 0; j < count(t); j++) {
    const ftrinfo &J = t.ftrinfo[j];
    if (f::dd_entry_of(D, J.sat) < 0) continue;
    bool open = false;
    for (int s = 0; s < J.nslot && s < NVX_FTR_NAMB && !open; s++)
      open = J.unfixn[s] == 0 && f::amb_fix_count(J, s) <= 1;
    n += open;
  }
  return n;
}

// Work memory of one attempt, carved from one scratch block.
struct Work {
  Scratch<double> block;
  Scratch<uint8_t> bytes;
  Scratch<SparseEntry> items;
  double *a = nullptr, *Qa = nullptr, *U = nullptr;
  double *Qba = nullptr, *Qaa = nullptr, *ca = nullptr, *Qbb = nullptr, *cb = nullptr;
  double *L = nullptr, *Dg = nullptr, *Z = nullptr, *z = nullptr, *E = nullptr, *F = nullptr, *s = nullptr;
  double *Zt = nullptr;
  double *solx = nullptr, *solQ = nullptr;
  uint8_t *flag[3] = {}, *mask = nullptr, *members = nullptr, *one = nullptr, *ptype = nullptr;
  SeltofixItem tried_items[kTried] = {};
  SeltofixRecord tried{};
  SeltofixItem single{};
  bool take(int m, int nx) {
    const size_t mm = static_cast<size_t>(m) * m, mn = static_cast<size_t>(m) * nx;
    const size_t doubles = m + mm + mn + 3 * mm + 2 * static_cast<size_t>(m) + 3 * mm + 3 * m +
                           2 * static_cast<size_t>(kCandidates) * m + kCandidates + 12;
    block = Scratch<double>::fast_or_general(doubles);
    const size_t nbytes = 4 * static_cast<size_t>(m) + kTried * kSubsetLen + kSubsetLen + 3;
    bytes = Scratch<uint8_t>::fast_or_general(nbytes);
    if (!block || !bytes) return false;
    memset(bytes.get(), 0, nbytes);
    double *p = block.get();
    auto cut = [&p](size_t k) { double *q = p; p += k; return q; };
    // Cleared: a, Qa and U, which the fixing parameters are summed into, and from E on the
    // candidates, their distances and the fixed solution. The middle is written before it is
    // read on every use: the partition's matrices and vectors by GetArcookInfo (Qba, Qaa, ca)
    // and UdArcookInfo (Qbb, cb), L and Z cleared by the search, Zt, Dg and z formed by it.
    a = cut(m);
    Qa = cut(mm);
    U = cut(mn);
    memset(block.get(), 0, sizeof(double) * static_cast<size_t>(p - block.get()));
    Qba = cut(mm);
    Qaa = cut(mm);
    Qbb = cut(mm);
    ca = cut(m);
    cb = cut(m);
    L = cut(mm);
    Z = cut(mm);
    Zt = cut(mm);
    Dg = cut(m);
    z = cut(m);
    cut(m);
    E = cut(static_cast<size_t>(kCandidates) * m);
    F = cut(static_cast<size_t>(kCandidates) * m);
    s = cut(kCandidates);
    solx = cut(3);
    solQ = cut(9);
    memset(E, 0, sizeof(double) * static_cast<size_t>(p - E));
    uint8_t *b = bytes.get();
    for (uint8_t *&fl : flag) fl = b, b += m;
    mask = b, b += m;
    members = b, b += kTried * kSubsetLen;
    one = b, b += kSubsetLen;
    ptype = b;
    for (int i = 0; i < kTried; i++) tried_items[i].members = members + i * kSubsetLen;
    tried.items = tried_items;
    tried.capacity = kTried;
    tried.n = kSubsetLen;
    single.members = one;
    return true;
  }
};

// The integer search on the selected ambiguities: factorisation and reduction, then the two
// best integer vectors, back-transformed through the unimodular reduction. The matrices are
// the work block's; 0 on success, -1 when the search fails.
int search(Work &w, int n, const double *a, const double *Q, float *psucc, float *adop) {
  const size_t nn = static_cast<size_t>(n) * n;
  memset(w.L, 0, sizeof(double) * nn);
  memset(w.Z, 0, sizeof(double) * nn);
  for (int i = 0; i < n; i++) w.Z[i + i * n] = 1.0;
  if (prelambda(n, Q, w.L, w.Dg, w.Z, psucc, adop) != 0) return -1;
  for (int i = 0; i < n; i++) {
    double v = 0.0;
    for (int k = 0; k < n; k++) v += w.Z[k + i * n] * a[k];
    w.z[i] = v;
  }
  if (lambdasearch(n, kCandidates, w.L, w.Dg, w.z, w.E, w.s) != 0) return -1;
  // F solves Z' F = E: Gaussian elimination with partial pivoting on Z', rounded (exact, as Z
  // is unimodular and E integer).
  for (int i = 0; i < n; i++)
    for (int k = 0; k < n; k++) w.Zt[i + k * n] = w.Z[k + i * n];
  memcpy(w.F, w.E, sizeof(double) * n * kCandidates);
  for (int c = 0; c < n; c++) {
    int piv = c;
    for (int r = c + 1; r < n; r++)
      if (abs_d(w.Zt[r + c * n]) > abs_d(w.Zt[piv + c * n])) piv = r;
    if (!(abs_d(w.Zt[piv + c * n]) > 1e-12)) return -1;
    if (piv != c) {
      for (int k = 0; k < n; k++) {
        const double q = w.Zt[c + k * n];
        w.Zt[c + k * n] = w.Zt[piv + k * n];
        w.Zt[piv + k * n] = q;
      }
      for (int k = 0; k < kCandidates; k++) {
        const double q = w.F[c + k * n];
        w.F[c + k * n] = w.F[piv + k * n];
        w.F[piv + k * n] = q;
      }
    }
    for (int r = c + 1; r < n; r++) {
      const double g = w.Zt[r + c * n] / w.Zt[c + c * n];
      if (g == 0.0) continue;
      for (int k = c; k < n; k++) w.Zt[r + k * n] -= g * w.Zt[c + k * n];
      for (int k = 0; k < kCandidates; k++) w.F[r + k * n] -= g * w.F[c + k * n];
    }
  }
  for (int k = 0; k < kCandidates; k++) {
    double *x = w.F + static_cast<size_t>(k) * n;
    for (int r = n - 1; r >= 0; r--) {
      double v = x[r];
      for (int q = r + 1; q < n; q++) v -= w.Zt[r + q * n] * x[q];
      x[r] = v / w.Zt[r + r * n];
    }
    for (int r = 0; r < n; r++) x[r] = floor(x[r] + 0.5);
  }
  return 0;
}

// Partition of the fixing parameters by the mask: the cook arrays point into the work block.
void point_cook(Work &w, Arcook &cook, int na, int nb) {
  cook.na = na;
  cook.nb = nb;
  cook.nx = cook.nxmax = na + nb;
  cook.Qba = nb > 0 && na > 0 ? w.Qba : nullptr;
  cook.Qaa = na > 0 ? w.Qaa : nullptr;
  cook.a = na > 0 ? w.ca : nullptr;
  cook.Qbb = nb > 0 ? w.Qbb : nullptr;
  cook.b = nb > 0 ? w.cb : nullptr;
}

// Partial step; true when something was dropped (the next pass follows).
bool drop_partial(ArContext &ctx, int strategy, const double *F, int na) {
  const int n = ctx.nsel;
  bool drop[NVX_AR_MAXSEL] = {};
  int ndrop = 0;
  if (strategy == 1) {
    const double tight = orbilink::partfix_tight(), wide = orbilink::partfix_wide();
    const int K = orbilink::partfix_count();
    int P = 0, S = 0, imax = -1;
    for (int i = 0; i < n; i++) {
      P += ctx.sel[i].key < tight;
      S += ctx.sel[i].key < wide;
      if (imax < 0 || ctx.sel[i].key > ctx.sel[imax].key) imax = i;
    }
    if (P == n || P <= K) {
      if (S == n || S <= K) {
        if (imax >= 0) drop[imax] = true;
      } else {
        for (int i = 0; i < n; i++) drop[i] = ctx.sel[i].key >= 0.35;
      }
    } else {
      for (int i = 0; i < n; i++) drop[i] = ctx.sel[i].key >= 0.25;
    }
  } else if (F && na == n) {
    for (int i = 0; i < n; i++) drop[i] = abs_d(F[i] - F[i + n]) > 1e-6;
  }
  for (int i = 0; i < n; i++) {
    if (!drop[i] || ctx.nleftout >= NVX_AR_MAXLEFTOUT) continue;
    ctx.leftout[ctx.nleftout++] = ctx.sel[i];
    ndrop++;
  }
  return ndrop > 0;
}

// The second solution of the second wide-lane level: the base-frequency ambiguities behind the
// wide lanes of a try, in a second context (state 1, two candidates) with its integer vector and
// partition, which the validation fills. Taken when that level starts, freed when the next level
// starts or the attempt ends. Every part is sized by the level's fixing parameters m: the
// partition holds at most the first partition's other parameters (at most m), and the vector at
// most one base-frequency ambiguity per satellite with a row (fewer than m).
struct Second {
  Scratch<double> block;
  ArContext ctx{};
  Arcook cook{};
  double *ints = nullptr;
  int cap = 0;
  bool active = false;
  void drop() {
    block.reset();
    cook = Arcook{};
    ints = nullptr;
    cap = 0;
    active = false;
  }
  bool take(int m, uint8_t filterid, ArFixHistory *hist) {
    drop();
    if (m < 1) return false;
    const size_t mm = static_cast<size_t>(m) * m, len = 3 * mm + 3 * static_cast<size_t>(m);
    block = Scratch<double>::fast_or_general(len);
    if (!block) return false;
    memset(block.get(), 0, sizeof(double) * len);
    double *p = block.get();
    cook.Qba = p, p += mm;
    cook.Qaa = p, p += mm;
    cook.Qbb = p, p += mm;
    cook.a = p, p += m;
    cook.b = p, p += m;
    ints = p;
    cap = m;
    memset(&ctx, 0, sizeof ctx);
    ctx.armode = 1;
    ctx.ncand = kCandidates;
    ctx.filterid = filterid;
    ctx.hist = hist;
    active = true;
    return true;
  }
  // Handed to each validation at its full size, which the validation cuts to the try's
  // partition in place.
  void fit() {
    cook.na = cook.nb = cap;
    cook.nx = cook.nxmax = 2 * cap;
  }
};

// Everything the levels share. The attempt's own record stands in for the AR record that the
// fix step would take from the general allocator at every attempt: it carries the same
// bookkeeping (the fix history, the second-solution records that the second wide-lane level
// always asks for, the done mark), so that the per-epoch path takes nothing from the general
// heap. A freshly made record never reports itself done, so the attempt always goes on.
struct Attempt {
  FtrFixInfo &t;
  ddobs &D;
  ddobs &cur;
  Work &w;
  Armidinfo am{};
  fixopt fopt{};
  ArCtrl_Sim ctrl{};
  ArTdfCtrl tdf{};
  ArSatRow tbl[kMaxTable] = {};
  int ntbl = 0;
  SolCooRCmn sol{};
  ArContext ctx{};
  ArFixHistory hist{};
  Second second{};
  uint32_t code = 0;
  bool done = false;
};

// One level (state 3, 2 or 1).
void run_level(Attempt &A, uint8_t state) {
  FtrFixInfo &t = A.t;
  ArContext &ctx = A.ctx;
  Armidinfo &am = A.am;
  const int n = count(t);
  memset(&ctx, 0, sizeof ctx);
  GetArexGlbValue(&ctx, &A.D);
  ctx.armode = state;
  ctx.ncand = kCandidates;
  ctx.hist = &A.hist;
  ctx.filterid = t.filterid;
  ResetSeltofixRecord(&A.w.tried);
  // Every attempt asks for the second solution at the second wide-lane level; without its
  // records the fixing stops.
  A.second.drop();
  if (state == 2 && !A.second.take(am.n, t.filterid, &A.hist)) {
    A.done = true;
    return;
  }
  const bool prior = GetTdfFilterExt(&t) && GetTdfFilterExt(&t)->st.ddstat == 1;
  static constexpr int kPriorFirst[2] = {1, 0}, kPlain[2] = {0, 1};
  const int *table = prior ? kPriorFirst : kPlain;
  double pos[3];
  position_of(t, pos);
  for (int si = 0; si < 2 && !A.done; si++) {
    const int stg = table[si];
    if (stg == 1 && !prior) continue;
    InitParFixSetting(&ctx);
    SetFixSysAmb(&am, &ctx, 255);
    bool level_end = false;
    while (!A.done) {
      if (ctx.tries >= kMaxPasses) {
        level_end = true;
        break;
      }
      const int ready = GetReadyToFixAmb(A.tbl, A.ntbl, &A.D, &A.fopt, &am, A.w.mask, &ctx);
      if (ready <= 3) {
        level_end = ctx.tries == 0;
        break;
      }
      getarexddop(&ctx, &A.D, pos);
      if (ctx.ardop > orbilink::adop_max()) break;
      ResetOneSeltofixRecord(&A.w.single, kSubsetLen);
      for (int i = 0; i < ctx.nsel && A.w.single.count < kSubsetLen; i++)
        A.w.single.members[A.w.single.count++] = ctx.sel[i].sat;
      const bool full = A.w.tried.count >= A.w.tried.capacity;
      if (full) {
        level_end = true;
        break;
      }
      if (AddUniqueSeltofixRecord(&A.w.tried, &A.w.single) != 0) break;
      ctx.tries++;
      int res = 0;
      bool searched = false;
      const double *cands = nullptr;
      Arcook cook{};
      const int na = ctx.nsel;
      if (na > 3) {
        point_cook(A.w, cook, na, ctx.nother);
        if (na + ctx.nother == am.n && GetArcookInfo(am.a, am.Qa, am.n, &cook, A.w.mask) &&
            search(A.w, na, cook.a, cook.Qaa, &ctx.psucc, &ctx.adop) == 0) {
          searched = true;
          cands = A.w.F;
          double ratio = A.w.s[0] > 0.0 ? A.w.s[1] / A.w.s[0] : 0.0;
          if (!(ratio > 0.0) || ratio > 999.9) ratio = 999.9;
          ctx.ratio = static_cast<float>(ratio);
          ctx.best = 0;
          if (UdArcookInfo(A.w.mask, am.Qa, am.a, am.n, &cook) != 0) {
            A.code |= kStopped;
            A.done = true;
            break;
          }
          uint8_t pairs[2 * NVX_AR_MAXBIGDIFF] = {};
          int32_t npairs = 0;
          Second &sc = A.second;
          if (sc.active) sc.fit();
          res = VKTARSdcs_sim(&A.ctrl, &am, &A.fopt, &cook, &ctx, &A.D, A.w.F, A.w.s, sc.active ? &sc.cook : nullptr,
                              sc.active ? &sc.ctx : nullptr, sc.active ? sc.ints : nullptr, sc.active ? 1 : 0, pairs,
                              &npairs, nullptr, &A.tdf);
          if (res == 1) {
            const int best = ctx.best >= 0 && ctx.best < kCandidates ? ctx.best : 0;
            updatefixamb_sim(t.ftrinfo, n, &ctx, A.w.F + static_cast<size_t>(best) * na, &A.D, pairs, npairs);
            // The final fix: the frequency level's, or at the second wide-lane level the second
            // solution's, whose base-frequency integers are recorded after the wide lanes (the
            // other frequency of each pair follows from both). Its figure is the accepted
            // candidate's, which the validation gives the first context only.
            const bool by_second = state == 2 && sc.active;
            if (by_second) {
              updatefixamb_sim(t.ftrinfo, n, &sc.ctx, sc.ints, &A.D, pairs, npairs);
              sc.ctx.poschk = ctx.poschk;
            }
            const Arcook &fc = by_second ? sc.cook : cook;
            const ArContext &fx = by_second ? sc.ctx : ctx;
            UpdateFixCoor(&A.sol, &fc, &fx, by_second ? sc.ctx.armode : state);
            if (state == 1 || by_second) {
              A.code |= by_second ? kFixed2 | kFixedAll : kFixedAll;
              A.done = true;
              udionotropmark(t.ftrinfo, n);
              UpdateBackIono(t.ftrinfo, n, t.opt.ionoopt, &fc, &fx);
              UpdateBackGeo(t.ftrinfo, n, t.opt.tropopt, &fc, &fx, 1, &A.D);
            } else {
              A.code |= state == 3 ? kFixed3 : kFixed2;
              int nn = am.n;
              UdLowerInfo(&cook, am.a, am.Qa, am.flag[1], am.flag[0], am.flag[2], A.w.mask, &nn);
              am.n = nn;
            }
            return;
          }
          if (res != 0) {
            A.code |= kStopped;
            A.done = true;
            break;
          }
        }
      }
      (void)searched;
      if (!A.fopt.retry) {
        level_end = true;
        break;
      }
      if (!drop_partial(ctx, stg, cands, na)) break;
    }
    if (level_end) return;
  }
}

void fill_table(Attempt &A) {
  const int n = count(A.t);
  A.ntbl = 0;
  if (n < 1 || n > kMaxTable) return;
  for (int i = 0; i < n; i++) {
    const ftrinfo &e = A.t.ftrinfo[i];
    ArSatRow &r = A.tbl[i];
    r.sat = e.sat;
    for (int c = 0; c < NVX_FTR_NCOMB; c++) r.combtime[c] = f::comb_fix_time(e, c);
    for (int k = 0; k < 5; k++) r.combidx[k] = e.combidx[k];
  }
  A.ntbl = n;
}

void fill_ctrl(Attempt &A, ftrpred *pred) {
  FtrFixInfo &t = A.t;
  TdfFilterExt *ext = GetTdfFilterExt(&t);
  double pos[3];
  position_of(t, pos);
  A.ctrl.sats = t.ftrinfo;
  A.ctrl.nsat = count(t);
  A.ctrl.npos = 3;
  A.ctrl.nx = t.nx;
  A.ctrl.idxmap = t.ix;
  A.ctrl.ftropt = &t.opt;
  A.ctrl.baseline = dist3(pos, A.D.rb);
  A.ctrl.far_cnt = ext ? ext->far_cnt : 0;
  A.ctrl.sw = 1;
  A.ctrl.predenu = pred;
  A.ctrl.ext = ext;
  A.ctrl.trop = nullptr;
  // The TDF solution of the epoch: the filter's comparison solution from the adjustment.
  A.tdf.nsat = count(t);
  A.tdf.valid = A.cur.tdf.stat == 1 && t.solb.stat != 0 ? 1 : 0;
  A.tdf.count = A.cur.tdf.ns;
  A.tdf.count2 = A.cur.tdf.n;
  A.tdf.value = A.cur.tdf.dop;
  memcpy(A.tdf.pos, t.solb.rr, sizeof A.tdf.pos);
  A.tdf.flag = 0;
}

// Steps 5 and 6: the fixing parameters a = T x and Q = T P T'. 0, or the result code.
uint32_t prepare(Attempt &A) {
  FtrFixInfo &t = A.t;
  const int n = count(t), nx = t.nx;
  SparseEntryList probe{0, nullptr, 0};
  int m = 0;
  const int R = cbmat_sparse_sim(t.ftrinfo, &t.opt, t.ix, nx, n, &probe, nullptr, nullptr, nullptr, &m);
  if (R < 1 || m < 1 || probe.count < 1) return kNoAmb;
  A.w.items = Scratch<SparseEntry>::fast_or_general(static_cast<uint64_t>(probe.count));
  if (!A.w.items || !A.w.take(m, nx)) return kNoAmb;
  SparseEntryList list{0, A.w.items.get(), probe.count};
  int m2 = 0;
  const int R2 = cbmat_sparse_sim(t.ftrinfo, &t.opt, t.ix, nx, n, &list, A.w.flag[0], A.w.flag[1], A.w.flag[2], &m2);
  if (R2 != R || m2 != m || list.count != probe.count) return kNoAmb;
  Armidinfo &am = A.am;
  am.n = m;
  am.a = A.w.a;
  am.Qa = A.w.Qa;
  for (int k = 0; k < 3; k++) am.flag[k] = A.w.flag[k];
  double *U = A.w.U;  // U = T P (m x nx, column-major)
  for (int k = 0; k < list.count; k++) {
    const SparseEntry &e = list.entries[k];
    am.a[e.row] += e.val * t.x[e.col];
    for (int j = 0; j < nx; j++) U[e.row + static_cast<size_t>(j) * m] += e.val * t.P[e.col + static_cast<size_t>(j) * nx];
  }
  // Q = U T': column `row` of Q gathers U's column `col`; the lower triangle is mirrored.
  for (int k = 0; k < list.count; k++) {
    const SparseEntry &e = list.entries[k];
    for (int i = 0; i < m; i++) am.Qa[i + static_cast<size_t>(e.row) * m] += U[i + static_cast<size_t>(e.col) * m] * e.val;
  }
  for (int j = 0; j < m; j++)
    for (int i = j + 1; i < m; i++) am.Qa[j + static_cast<size_t>(i) * m] = am.Qa[i + static_cast<size_t>(j) * m];
  A.w.items.reset();
  A.sol.x = A.w.solx;
  A.sol.Q = A.w.solQ;
  A.sol.ptype = A.w.ptype;
  A.sol.n = 3;
  for (int a = 0; a < 3; a++) A.sol.ptype[a] = static_cast<uint8_t>(a + 1);
  return 0;
}

// Step 7: the second wide-lane level is skipped when it offers far fewer ready ambiguities
// than the frequency level.
bool skip_second_widelane(Attempt &A) {
  if (A.am.n < 1) return false;
  int ready[2] = {};
  static constexpr uint8_t kState[2] = {2, 1};
  for (int k = 0; k < 2; k++) {
    ArContext &c = A.ctx;
    memset(&c, 0, sizeof c);
    c.armode = kState[k];
    c.ncand = kCandidates;
    InitParFixSetting(&c);
    SetFixSysAmb(&A.am, &c, 255);
    ready[k] = GetReadyToFixAmb(A.tbl, A.ntbl, &A.D, &A.fopt, &A.am, A.w.mask, &c);
  }
  return 2 * ready[0] < ready[1] && ready[0] < 11;
}

}  // namespace

extern "C" {

void markunfix_sim(ftrinfo *sats, int n, const int16_t *ix, const ddobs *D, const fixopt *opt) {
  if (!sats || !ix || !D || !opt || n < 1) return;
  restunfixmark(sats, n);
  auto has_state = [ix](int id) { return ix[id] >= 0; };
  // The set entry of each filter entry, found once for the three passes (searched for again
  // beyond the room kept).
  constexpr int kKept = 256;
  int16_t kept[kKept];
  auto entry = [&](int i) { return i < kKept ? kept[i] : f::dd_entry_of(*D, sats[i].sat); };
  for (int i = 0; i < n; i++) {
    ftrinfo &J = sats[i];
    const int e = f::dd_entry_of(*D, J.sat);
    if (i < kKept) kept[i] = static_cast<int16_t>(e);
    if ((!opt->gloar && J.sys == NVX_SYS_GLO) || e < 0) {
      for (int s = 0; s < J.nslot && s < NVX_FTR_NAMB; s++) J.unfixn[s] = 1;
      if (J.sys == NVX_SYS_GLO && !opt->gloar)
        for (int c = 0; c < J.ncomb && c < NVX_FTR_NCOMB; c++) J.unfixnw[c] = 1;
      continue;
    }
    const int k = orbilink::sys_group(J.sys), r = k < 0 ? -1 : f::ref_of(*D, k);
    if (r < 0) continue;
    const sdobs &E = D->sd[e], &R = D->sd[r];
    for (int fq = 0; fq < 5; fq++) {
      const int s = f::freq_of(J, fq), se = f::fidx(E, fq), sr = f::fidx(R, fq);
      if (s < 0 || se < 0 || sr < 0 || J.unfixn[s] != 0) continue;
      uint8_t why = 0;
      const double lam = E.lam[se];
      if (!has_state(f::tdf_amb_id(i, fq)))
        why = 3;
      else if (orbilink::weaksnr_on() && E.snrr[se] < orbilink::weaksnr_snr() &&
               E.elr > orbilink::weaksnr_elev() * kDegToRad)
        why = 8;
      else if (orbilink::noisea_on() && E.cres[se] > orbilink::noisea_max())
        why = 4;
      else if (orbilink::noiseb_on() && lam * orbilink::noiseb_factor() < E.pnoise[se])
        why = 5;
      else if (!code_ok(*D, e, fq))
        why = 7;
      else if (orbilink::codephase_on() &&
               abs_d((R.P[sr] - E.P[se]) - (orbilink::tdf::range_term(R) - orbilink::tdf::range_term(E))) >
                   orbilink::codephase_max())
        why = 6;
      J.unfixn[s] = why;
    }
    for (int c = 0; c < 5; c++) {
      const int w = f::comb_of(J, c);
      int f1 = -1, f2 = -1;
      if (w < 0 || J.unfixnw[w] != 0 || geteq_nw(J.sys, c, &f1, &f2) < 0) continue;
      const int s1 = f::freq_of(J, f1), s2 = f::freq_of(J, f2);
      if ((s1 >= 0 && J.unfixn[s1]) || (s2 >= 0 && J.unfixn[s2])) J.unfixnw[w] = 1;
    }
  }
  if (!orbilink::snrlevel_on()) return;
  const int hi = orbilink::snrlevel_high(), lo = orbilink::snrlevel_low(), need = orbilink::snrlevel_count();
  int nhi = 0, nlo = 0;
  for (int i = 0; i < n; i++) {
    const ftrinfo &J = sats[i];
    const int e = entry(i);
    if (e < 0) continue;
    bool bh = false, bl = false;
    for (int fq = 0; fq < 5; fq++) {
      const int s = f::freq_of(J, fq), se = f::fidx(D->sd[e], fq);
      if (s < 0 || se < 0 || J.unfixn[s] || !phase_ok(*D, e, fq)) continue;
      bh = bh || D->sd[e].snrr[se] > hi;
      bl = bl || D->sd[e].snrr[se] > lo;
    }
    nhi += bh;
    nlo += bl;
  }
  const int level = nhi >= need ? hi : (nlo >= need ? lo : -1);
  if (level < 0) return;
  for (int i = 0; i < n; i++) {
    ftrinfo &J = sats[i];
    const int e = entry(i);
    if (e < 0) continue;
    for (int fq = 0; fq < 5; fq++) {
      const int s = f::freq_of(J, fq), se = f::fidx(D->sd[e], fq);
      if (s >= 0 && se >= 0 && !J.unfixn[s] && D->sd[e].snrr[se] < level) J.unfixn[s] = 5;
    }
  }
}

int chkpriorfix_sim(FtrFixInfo *ftr, const DiffMovModel *model, ftrpred *pred, const double *bpos) {
  if (!ftr) return 0;
  TdfFilterExt *ext = GetTdfFilterExt(ftr);
  if (!ext) return 0;
  const TdfEpochStat &st = ext->st;
  double pos[3], lim[3];
  position_of(*ftr, pos);
  const uint8_t mode = ftr->opt.posmode;
  if (st.nlos > 3) {
    const double e = st.nhold > 0 ? static_cast<double>(st.nholdok) / st.nhold : 0.0;
    int r = 0;
    if (st.nholdok >= 9 && e > 0.999 && st.xsdop < 15.0) {
      r = 1;
    } else {
      const double fi = st.namb > 0 ? static_cast<double>(st.nint) / st.namb : 0.0;
      r = e > 0.999 && st.nholdok >= 3 && st.xsdop < 15.0 &&
          ((fi > 0.5 && st.nint > 8) || (fi > 0.3 && st.fr01 > 0.9 && st.fr025 > 0.999));
      if (st.xsdop < 10.0) {
        if (fi >= 0.999 && st.rms < 0.012 && st.nlos >= 10 && st.fr01 >= 0.999) {
          r = 1;
        } else {
          move_limits(model, false, lim);
          r = RobustMov_Cmn(mode, pred, pos, bpos, lim);
        }
      }
    }
    const double g = st.ddstat == 1 ? dist3(st.tdfpos, pos) : 0.0;
    if (r && (g <= 0.15 || st.nlos > 7)) return r;
    move_limits(model, true, lim);
    r = RobustMov_Cmn(mode, pred, pos, bpos, lim);
    if (r) return r;
  }
  const TdfEpochStat &sf = ext->st_fix;
  if (st.ddstat == 1 && sf.tstat == 1) {
    const double dt = timediff(ftr->ttdf, ext->t_fix);
    if (dt >= 120.0 || dt >= 2.0 * ext->obs_interval) return 0;
    if ((st.frint <= 0.95 && st.frint < sf.frint) || st.nholdok < st.nhold) return 0;
    if (st.posvar < 3.0 * sf.posvar) return st.frint > 0.95 ? 1 : 2;
    return 0;
  }
  return 0;
}

int cbmat_sparse_sim(ftrinfo *sats, const ftropt *opt, const int16_t *ix, int nx, int n, SparseEntryList *list,
                     uint8_t *types, uint8_t *satsout, uint8_t *fixable, int *nrow) {
  if (nrow) *nrow = 0;
  if (!sats || !opt || !ix || !list) return 0;
  if (list->count != 0) return -1;
  const bool fill = types && satsout && fixable && list->entries;
  int rows = 0, namb = 0, items = 0;
  auto state = [&](int id) { const int p = ix[id]; return p >= 0 && p < nx ? p : -1; };
  auto item = [&](int col, int row, double val) {
    if (fill && (list->capacity <= 0 || items < list->capacity)) list->entries[items] = SparseEntry{col, row, val};
    items++;
  };
  auto row = [&](uint8_t type, uint8_t sat, uint8_t fx) {
    if (fill) {
      types[rows] = type;
      satsout[rows] = sat;
      fixable[rows] = fx;
    }
    return rows++;
  };
  for (int id = 0; id < 3; id++) {
    const int p = state(id);
    if (p < 0) continue;
    item(p, row(static_cast<uint8_t>(id + 1), 0, 0), 1.0);
  }
  for (int i = 0; i < n; i++) {
    ftrinfo &J = sats[i];
    const uint8_t sat = static_cast<uint8_t>(J.sat);
    bool covered[5] = {};
    int base = -1;
    for (int fq = 0; fq < 5 && base < 0; fq++) {
      const int s = f::freq_of(J, fq);
      if (s >= 0 && state(f::tdf_amb_id(i, fq)) >= 0 && J.unfixn[s] == 0) base = fq;
    }
    if (base < 0) continue;
    covered[base] = true;
    item(state(f::tdf_amb_id(i, base)), row(static_cast<uint8_t>(9 + base), sat, 1), 1.0);
    namb++;
    bool wl_fixable = false;
    static constexpr int kCodes[5] = {27, 30, 28, 31, 29};
    for (int c : kCodes) {
      if ((c == 30 || c == 28 || c == 31) && wl_fixable) continue;
      if (c == 30 && J.sys != NVX_SYS_CMP && J.sys != NVX_SYS_GAL) continue;
      if (c == 31 && J.sys != NVX_SYS_CMP) continue;
      int f1 = -1, f2 = -1;
      if (geteq_nw_f1_f2(J.sys, c, &f1, &f2) < 0 || f1 < 0 || f2 < 0 || f1 > 4 || f2 > 4) continue;
      const int p1 = state(f::tdf_amb_id(i, f1)), p2 = state(f::tdf_amb_id(i, f2));
      if (p1 < 0 || p2 < 0 || (covered[f1] && covered[f2])) continue;
      covered[f1] = covered[f2] = true;
      const int s1 = f::freq_of(J, f1), s2 = f::freq_of(J, f2);
      const uint8_t fx = s1 >= 0 && s2 >= 0 && J.unfixn[s1] == 0 && J.unfixn[s2] == 0;
      const uint8_t type = c == 27 ? 14 : c == 30 ? 17 : c == 28 ? 16 : c == 31 ? 18 : 15;
      const int r = row(type, sat, fx);
      item(p1, r, 1.0);
      item(p2, r, -1.0);
      namb++;
      wl_fixable = wl_fixable || fx;
    }
    const int pi = state(f::tdf_iono_id(i)), pt = state(f::tdf_trop_id(i));
    if (opt->ionoopt == 4 && pi >= 0) item(pi, row(8, sat, 0), 1.0);
    if (opt->tropopt == 3 && pt >= 0) item(pt, row(7, sat, 0), 1.0);
  }
  list->count = items;
  if (nrow) *nrow = rows;
  return namb;
}

void updatefixamb_sim(ftrinfo *sats, int n, const ArContext *ctx, const double *F, const ddobs *D,
                      const uint8_t *pairs, int npairs) {
  if (!sats || !ctx || !F || !D || n < 1) return;
  const int state = ctx->armode;
  if (state < 1 || state > 3) return;
  auto listed = [&](int sat, int fq) {
    for (int k = 0; pairs && k < npairs; k++)
      if (pairs[2 * k] == sat && pairs[2 * k + 1] == fq) return true;
    return false;
  };
  const nvxlib_time now = D->time;
  auto same = [&](nvxlib_time t) { return timediff(t, now) == 0.0; };
  for (int k = 0; k < ctx->nsel; k++) {
    const ArSelItem &it = ctx->sel[k];
    int j = -1;
    for (int q = 0; q < n; q++)
      if (sats[q].sat == it.sat) j = q;
    if (j < 0 || orbilink::sys_group(sats[j].sys) < 0) continue;
    ftrinfo &J = sats[j];
    const double Fk = floor(F[k] + 0.5);
    if (state >= 2) {
      int f1 = -1, f2 = -1;
      const int c = getamb_nw_f1_f2(J.sys, it.type, &f1, &f2), w = f::comb_of(J, c);
      if (c < 0 || w < 0) continue;
      int &cnt = f::comb_fix_count(J, w);
      cnt = cnt <= 1 ? 2 : (f::comb_fixed(J, w) == Fk ? cnt + 1 : 2);
      if (cnt > 34) cnt = 34;
      f::comb_fixed(J, w) = Fk;
      f::comb_fix_time(J, w) = now;
      continue;
    }
    const int fq = getamb_n_f(it.type), s = f::freq_of(J, fq);
    if (fq < 0 || s < 0 || listed(J.sat, fq)) continue;
    int &cnt = f::amb_fix_count(J, s);
    cnt = cnt < 2 ? 2 : (f::amb_fixed(J, s) == Fk ? cnt + 1 : 2);
    if (cnt > 34) cnt = 34;
    f::amb_fixed(J, s) = Fk;
    f::amb_fix_time(J, s) = now;
    for (int c = 0; c < 5; c++) {
      const int w = f::comb_of(J, c);
      int f1 = -1, f2 = -1;
      if (w < 0 || !same(f::comb_fix_time(J, w)) || geteq_nw(J.sys, c, &f1, &f2) < 0) continue;
      if (f1 != fq && f2 != fq) continue;
      const int g = f1 == fq ? f2 : f1, sg = f::freq_of(J, g);
      if (sg < 0 || (pairs && listed(J.sat, g))) continue;
      f::amb_fixed(J, sg) = f1 == fq ? f::amb_fixed(J, s) - f::comb_fixed(J, w) : f::comb_fixed(J, w) + f::amb_fixed(J, s);
      f::amb_fix_time(J, sg) = now;
      f::amb_fix_count(J, sg) = cnt;
    }
  }
  for (int j = 0; j < n; j++) {
    ftrinfo &J = sats[j];
    if (state >= 2) {
      for (int w = 0; w < J.ncomb && w < NVX_FTR_NCOMB; w++)
        if (f::comb_fix_count(J, w) > 5 && !same(f::comb_fix_time(J, w))) f::comb_fix_count(J, w) = 4;
    } else {
      for (int s = 0; s < J.nslot && s < NVX_FTR_NAMB; s++)
        if (f::amb_fix_count(J, s) > 5 && !same(f::amb_fix_time(J, s))) f::amb_fix_count(J, s) = 4;
    }
  }
}

int GoToFix_Sim(FtrFixInfo *ftr, ddobs *D, ddobs *cur, ftrpred *pred, const DiffMovModel *model, void *trace,
                nvxlib_ekf_state *ekf) {
  (void)trace;
  (void)ekf;
  if (!ftr || !D || !cur || !ftr->x || !ftr->P || !ftr->ftrinfo || !ftr->ix) return 1;
  TdfFilterExt *ext = GetTdfFilterExt(ftr);
  if (!ext) return 1;
  FtrFixInfo &t = *ftr;
  ext->fixed = 0;
  ext->dtfix = timediff(D->time, t.tfixtry);
  const bool soon = ext->dtfix < kTryGap;
  int fprior = 0;
  bool attempt = true;
  fixopt fopt = fixopt_default;
  fopt.gloar = 0;
  if (ext->st.posvar > kPosVarMax) {
    ext->priorfix = 0;
    attempt = !soon;
  } else {
    fprior = chkpriorfix_sim(ftr, model, pred, D->rb);
    if (ext->far_cnt > 4 && fprior != 0) fprior = integer_test(t, *cur, ext->far_cnt) ? 1 : 0;
    ext->priorfix = static_cast<uint8_t>(fprior);
    if (soon) {
      attempt = false;
    } else if (fprior == 1) {
      markunfix_sim(t.ftrinfo, count(t), t.ix, D, &fopt);
      attempt = unfixed_satellites(t, *D) > 2;
    }
  }
  hand_out(t, fprior == 1 || fprior == 2);
  if (!attempt) return 1;

  // Step 4: the attempt.
  Work w;
  Attempt A{t, *D, *cur, w};
  A.fopt = fopt;
  t.tfixtry = D->time;
  double prior_pos[3] = {};
  const bool had_held = t.stat2 == 1;
  if (had_held) memcpy(prior_pos, t.solpos, sizeof prior_pos);
  markunfix_sim(t.ftrinfo, count(t), t.ix, D, &A.fopt);
  A.code = prepare(A);
  if (A.code == 0) {
    fill_ctrl(A, pred);
    fill_table(A);
    if (A.ntbl > 0) {
      const bool skip2 = skip_second_widelane(A);
      static constexpr uint8_t kLevels[3] = {3, 2, 1};
      for (uint8_t state : kLevels) {
        if (A.done) break;
        if (state == 2 && skip2) continue;
        run_level(A, state);
      }
    }
  }
  const uint32_t code = A.code;
  if (code & kFixedAll) {
    t.stat = 1;
    for (int a = 0; a < 3; a++) {
      t.solpos[a] = A.sol.x[a];
      for (int b = 0; b < 3; b++) t.solcov[3 * a + b] = A.sol.Q[a + 3 * b];
    }
    t.rmsstore = A.sol.fixval;
    ext->fixed = 1;
  } else {
    ext->fixed = 0;
    if ((code & kStopped) && !(code & kNoAmb)) t.ttdf = nvxlib_time{};
  }
  int result = 1;
  if (t.stat == 1 && ext->fixed == 1) {
    ext->failcnt = 0;
  } else {
    ext->failcnt += (fprior == 1 || fprior == 2) ? 2 : 1;
    if (ext->priorfix == 1) ext->failcnt += 1;
    const int V = ext->failcnt + 8;
    if (V >= 16) {
      result = 0;
      ext->failcnt = 0;
    } else {
      ext->failcnt = V;
    }
  }
  if (fprior == 1 && ext->fixed == 1 && had_held && dist3(t.solpos, prior_pos) > kJumpMax) {
    t.stat = t.stat2 = 2;
    ext->failcnt = 0;
    result = 0;
  }
  return result;
}

}  // extern "C"
