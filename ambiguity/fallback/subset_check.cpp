/*
 * Tests how far a fixed position moves when some of its ambiguities are dropped. At most nine
 * entries are kept; each round drops part of them, solves the position again with the integers
 * already chosen, and stores two distances in Work: to the caller's position and to the subset's
 * own carrier-residual position. Order statistics of these distances then go into the candidate
 * and decide the result. A round that fails ends the loop, but the rounds finished before it are
 * still judged.
 */
#include "ambiguity/fallback/subset_check.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "ambiguity/bookkeeping/partial_sets.h"
#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/fallback/fallback_common.hpp"
#include "ambiguity/partition/partial_select.h"
#include "ambiguity/partition/partition.h"
#include "base/matrix/scratch.hpp"

using orbilink::Scratch;
using orbilink::fallback::dist3;
using orbilink::detail::trace_step;

namespace {

constexpr int kMaxSubsets = 126;
constexpr int kMaxKept = 9;
constexpr uint32_t kTraceSubset = 0x1000000, kTraceEnd = 0x2000000, kFail = 0x400000;

void fail(ftrprocinfo *p) {
  if (p) p->failbits |= kFail;
}

int find_sel(const ArContext &ctx, const ArSelItem &it) {
  for (int i = 0; i < ctx.nsel && i < NVX_AR_MAXSEL; i++)
    if (ctx.sel[i].sat == it.sat && ctx.sel[i].type == it.type) return i;
  return -1;
}

// A partition whose arrays sit in one scratch block.
struct Cook {
  Scratch<double> mem;
  Arcook c{};
  // One zeroed block is cut into Qba, Qaa, a, Qbb and b, in that order: na = 8 and nb = 3 need 24
  // + 64 + 8 + 9 + 3 = 108 doubles. The pointers in c are valid only while mem holds this block.
  bool make(int na, int nb) {
    const uint64_t need = static_cast<uint64_t>(nb) * na + static_cast<uint64_t>(na) * na + na +
                          static_cast<uint64_t>(nb) * nb + nb;
    mem = Scratch<double>::fast_or_general(need);
    if (!mem) return false;
    memset(mem.get(), 0, need * sizeof(double));
    double *p = mem.get();
    c.na = na;
    c.nb = nb;
    c.nx = c.nxmax = na + nb;
    c.Qba = p;
    c.Qaa = c.Qba + static_cast<size_t>(nb) * na;
    c.a = c.Qaa + static_cast<size_t>(na) * na;
    c.Qbb = c.a + na;
    c.b = c.Qbb + static_cast<size_t>(nb) * nb;
    return true;
  }
};

// The work of one call, taken together from scratch.
struct Work {
  ArContext sub;
  ArContext sub2;
  uint8_t mask[NVX_AR_MAXSEL];
  double z[NVX_AR_MAXSEL];
  double z2[NVX_AR_MAXSEL];
  double dsub[kMaxSubsets];
  double dspread[kMaxSubsets];
};

}  // namespace

extern "C" {

int ultimateAllSatsOri(const ArCtrl *ar, const Armidinfo *info, const ddobs *dd, const ArContext *ctx,
                       const double *amb, const ArContext *fixed, const double *fixedval, const double *cmppos,
                       int second, ArCand *cand, ftrprocinfo *proc) {
  if (!ar || !info || !dd || !ctx || !amb || !cmppos || !cand) return 0;
  const int n = ctx->nsel < NVX_AR_MAXSEL ? ctx->nsel : NVX_AR_MAXSEL;
  if (n < 4) {
    cand->subsetmin = cand->subset4 = 1.0f;
    return 0;
  }
  if (ar->ftropt && (ar->ftropt->arsw & 0x80)) return 0;
  const bool both = second && ctx->armode == 2;
  if (info->n > NVX_AR_MAXSEL || info->n < 1 || !info->a || !info->Qa) {
    fail(proc);
    return 0;
  }
  Scratch<Work> wk = Scratch<Work>::fast_or_general(1);
  if (!wk) {
    fail(proc);
    return 0;
  }
  Work &w = *wk.get();

  // Leave out the lowest satellites beyond nine; L keeps the rest in selection order.
  const int keep = std::min(n, kMaxKept);
  ArSelItem low[NVX_AR_MAXSEL];
  const int nlow = GetExcludeParaByEle(low, ctx, dd, keep);
  if (nlow < 0) {
    fail(proc);
    return 0;
  }
  ArSelItem L[kMaxKept];
  int nl = 0;
  for (int i = 0; i < n && nl < kMaxKept; i++) {
    bool out = false;
    for (int j = 0; j < nlow; j++) out |= low[j].sat == ctx->sel[i].sat && low[j].type == ctx->sel[i].type;
    if (!out) L[nl++] = ctx->sel[i];
  }
  // One kept entry is dropped per subset: with nine kept, flags starts as eight ones and a zero.
  const int k = keep - 1;
  uint8_t flags[kMaxKept] = {};
  for (int i = 0; i < k && i < nl; i++) flags[i] = 1;

  int m = 0;
  for (;;) {
    if (m >= kMaxSubsets) break;
    trace_step(proc, kTraceSubset);
    ArContext &sub = w.sub;
    // The context is rebuilt from zero each round so that the left-out list of the previous subset
    // does not carry over.
    memset(&sub, 0, sizeof sub);
    sub.armode = ctx->armode;
    sub.tries = ctx->tries;
    for (int j = 0; j < nlow && sub.nleftout < NVX_AR_MAXLEFTOUT; j++) sub.leftout[sub.nleftout++] = low[j];
    for (int j = 0; j < nl; j++) {
      if (flags[j])
        sub.sel[sub.nsel++] = L[j];
      else if (sub.nleftout < NVX_AR_MAXLEFTOUT)
        sub.leftout[sub.nleftout++] = L[j];
    }
    GetSearchFixedAmb(&sub, info, w.mask);
    sub.nsel = 0;
    GetPartInAmbInfo(info->flag[0], info->flag[1], info->a, info->n, &sub, w.mask);
    for (int i = 0; i < sub.nsel; i++) {
      // The selection was refilled from the mask and may be ordered differently from ctx, so
      // integers are matched by satellite and type.
      const int at = find_sel(*ctx, sub.sel[i]);
      w.z[i] = at >= 0 ? amb[at] : 0.0;
    }
    getarexddop(&sub, dd, ar->pos);
    if (sub.nsel <= 2) break;

    const int na = sub.nsel, nb = info->n - na;
    Cook cook;
    // The first three entries of b are read as the position below, so at least three must remain.
    if (nb < 3 || !cook.make(na, nb)) {
      fail(proc);
      break;
    }
    if (GetArcookInfo(info->a, info->Qa, info->n, &cook.c, w.mask) != 1 ||
        UdArcookInfo(w.mask, info->Qa, info->a, info->n, &cook.c) != 0 || SubstituteBackByAmb(w.z, &cook.c, 0) != 1) {
      fail(proc);
      break;
    }
    double fixpos[3] = {cook.c.b[0], cook.c.b[1], cook.c.b[2]}, evalpos[3] = {0, 0, 0};
    int r;
    if (both) {
      // The base-frequency ambiguities behind the subset's wide lanes, already fixed.
      ArContext &sub2 = w.sub2;
      memset(&sub2, 0, sizeof sub2);
      sub2.armode = 1;
      Arcook cook2{};
      uint8_t mask2[NVX_AR_MAXSEL] = {};
      const int g = GetNbasecookByNwNFixedAmb(&sub, &cook.c, fixed, fixedval, &sub2, nullptr, &cook2, w.z2, mask2);
      // On success the position comes from the base-frequency solution and replaces the one solved
      // from the subset itself.
      if (g == 1 && cook2.nb >= 3 && SubstituteBackByAmb(w.z2, &cook2, 0) == 1) {
        for (int a = 0; a < 3; a++) fixpos[a] = cook2.b[a];
        r = evaluatebxa_once_IF(ar, &sub2, dd, w.z2, &sub, w.z, nullptr, evalpos, 0.0, proc);
      } else {
        r = g < 0 ? -1 : 0;
      }
      EndArcook(&cook2);
    } else {
      r = evaluatebxa_once(ar, &sub, w.z, cook.c.b, dd, evalpos, proc, 0.0);
    }
    if (r != 1) {
      if (r < 0) fail(proc);
      break;
    }
    w.dsub[m] = dist3(fixpos, cmppos);
    w.dspread[m] = dist3(fixpos, evalpos);
    m++;
    if (!identifyxstop(flags, nl, k)) break;
    changexsats(flags, nl);
  }

  trace_step(proc, kTraceEnd);
  if (m == 0) return 0;
  // Each array is sorted on its own, so an index no longer names the same subset in both.
  std::sort(w.dsub, w.dsub + m);
  std::sort(w.dspread, w.dspread + m);
  // Rounded index of the 80 % point: m = 9 gives floor(6.9) = 6, the seventh smallest value; m = 1
  // gives 0.
  const int p = std::min(static_cast<int>(floor(0.8 * (m - 1) + 0.5)), m - 1);
  cand->subsetmin = static_cast<float>(w.dsub[0]);
  // With fewer than four subsets, subset4 keeps the value the caller had in it.
  if (m >= 4) cand->subset4 = static_cast<float>(w.dsub[3]);
  cand->subset80 = static_cast<float>(w.dsub[p]);
  cand->spread80 = static_cast<float>(w.dspread[p]);
  cand->subsetchk = static_cast<float>(w.dspread[m - 1]);
  int big = 0;
  for (int i = 0; i < m; i++) big += w.dspread[i] > 0.1;
  // The limits widen with the number of selected ambiguities, not just the nine kept: n = 9 gives
  // g = 0.06, so spread80 must stay below 0.11 and dbxa below 0.16, the latter waived when fr25
  // exceeds 0.95.
  const double g = 0.01 * (n - 3);
  if (!((g + 0.1 > cand->dbxa || cand->fr25 > 0.95) && g + 0.05 > cand->spread80)) return 0;
  // Nine subsets allow 0.15 * 9 = 1.35, so one spread over 0.1 still passes and two refuse the
  // fix, unless fr25 is high enough.
  return (cand->fr25 >= 0.95 || big <= 0.15 * m) ? 1 : 0;
}

}  // extern "C"
