// Partial ambiguity fixing of one float filter: screening, the double-difference float
// ambiguities, then three passes (AR modes 3, 2, 1) over four system subsets and four reduction
// strategies, with the integer search and the candidate validation of every try. An attempt
// stops when the tick budget of a call runs out and resumes on the next call.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "ambiguity/bookkeeping/ar_rows.h"
#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/bookkeeping/fixed_params.h"
#include "ambiguity/bookkeeping/partial_sets.h"
#include "ambiguity/driver/fix_driver.h"
#include "ambiguity/driver/fix_seam.hpp"
#include "ambiguity/driver/fix_state.hpp"
#include "ambiguity/driver/fix_strategy.hpp"
#include "ambiguity/lambda/lambda.h"
#include "ambiguity/partition/fixed_store.h"
#include "ambiguity/partition/partial_select.h"
#include "ambiguity/partition/partition.h"
#include "base/matrix/matrix.h"
#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/fixmarks.h"
#include "base/time/time.h"
#include "rtk/ins_exchange/ins_exchange.h"

namespace {

using orbilink::detail::trace_step;
using orbilink::fixstep::AttemptState;

constexpr int kPartSys[4] = {255, 1, 32, 8};  // all systems, GPS, BeiDou, Galileo
constexpr int kMaxTries = 10;                 // LAMBDA tries of a pass
constexpr double kFloatRegion = 11.34;        // chi-square, 3 degrees of freedom, 99 %
constexpr double kWeakRatio = 3.0;            // below it a fix must also agree with its float
constexpr double kStartGap = 30.0;            // s without a fix after which a fix starts a run
constexpr double kStartRatio = 4.0;           // ratio a fix that starts a run needs
constexpr double kLooseFloat = 2.0;           // m: 3D sigma above which a start may drop few ambiguities
constexpr double kStartKeep = 0.75;           // share of the first try's ambiguities such a start keeps
constexpr int kMaxSubsets = 10;               // tried-subset list

void step(ftrprocinfo *info, uint32_t bit, int n = 1) {
  trace_step(info, bit);
  info->nstep += n - 1;
}

int64_t ticks() {
  nvxlib_tickget_func f = nvxlib_get_tickgetfunc();
  return f ? static_cast<int64_t>(f()) : 0;
}

void store_ticks(ftrprocinfo *info, const AttemptState &st) {
  info->armode = st.ctx.armode;
  info->lambdatries = st.ctx.tries;
  info->ticknow = ticks();
  info->tickused = info->ticknow - info->tickstart;
  info->lambdaruns = st.lambdaruns;
}

// The attempt's work memory of the last preparation: candidate buffer (11 x n), norms (11),
// second integer vector (n) and the selection mask (n), in one block hung on the holder.
struct Buffers {
  double *F, *s, *ivec2;
  uint8_t *mask;
};
Buffers buffers(const AttemptState &st, UltAR *u) {
  Buffers b{};
  if (!u || !u->dvec || st.n < 1) return b;
  b.F = u->dvec;
  b.s = b.F + 11 * st.n;
  b.ivec2 = b.s + 11;
  b.mask = reinterpret_cast<uint8_t *>(b.ivec2 + st.n);
  return b;
}

void release_work(rtkfilterfix *rtk) { orbilink::fixstep::release_contents(rtk); }

using orbilink::fixstep::WorkSizes;

void clear_qa(Armidinfo &am, int nrow) {
  memset(am.Qa, 0, sizeof(double) * static_cast<size_t>(nrow) * static_cast<size_t>(nrow));
}

// The AR information for nrow rows, zeroed as InitArmidinfo leaves it but for Qa's n x n part,
// which the caller writes whole (or clears): the arrays of an earlier attempt when they hold as
// many rows, else made anew for `cap` rows (at least nrow), so that a set growing from epoch to
// epoch does not make them again. False when they cannot be made.
bool size_armid(Armidinfo *am, WorkSizes &w, int nrow, int cap) {
  if (am->a && am->a == w.ama && am->Qa && am->flag[0] && am->flag[1] && am->flag[2] && nrow <= w.amrows) {
    am->n = nrow;
    memset(am->a, 0, sizeof(double) * static_cast<size_t>(nrow));
    for (uint8_t *f : am->flag) memset(f, 0, static_cast<size_t>(nrow));
    return true;
  }
  w.ama = nullptr;
  w.amrows = 0;
  const int rows = std::max(nrow, cap);
  if (!InitArmidinfo(am, rows)) return false;
  am->n = nrow;
  w.ama = am->a;
  w.amrows = rows;
  return true;
}

// The holder for nsat satellites and the AR information's rows, reset as InitUltAR leaves it:
// the parts of an earlier attempt when they are large enough, else made anew by InitUltAR.
bool size_ultar(UltAR *u, WorkSizes &w, int nsat, const Armidinfo *am) {
  const bool kept = u->ctx && u->ctx == w.ctx && u->cook && u->H11 && u->v11 && u->tried && u->tried->items &&
                    u->tried->capacity == kMaxSubsets && u->one && u->one->members && u->side &&
                    nsat <= w.sats && am->n <= w.flags && (am->n < 1 || u->ambflags);
  if (!kept) {
    w.ctx = nullptr;
    w.sats = w.flags = 0;
    w.dvec = nullptr;
    w.dvecbytes = 0;
    // Made for the capacities of the AR information and of the DD set, not for this attempt's
    // counts, so that later attempts keep them.
    const int sats = std::max(nsat, static_cast<int>(NVX_DD_MAXSAT));
    Armidinfo sized = *am;
    sized.n = std::max(am->n, w.amrows);
    if (!InitUltAR(u, sats, &sized)) return false;
    u->tried->n = static_cast<uint8_t>(nsat);
    w.ctx = u->ctx;
    w.sats = sats;
    w.flags = sized.n;
    return true;
  }
  memset(u->ctx, 0, sizeof *u->ctx);
  u->ctx->side = u->side;
  u->cook->na = u->cook->nb = u->cook->nx = u->cook->nxmax = 0;  // its matrices stay for the tries
  // H11 and v11 stay as InitUltAR made them (zeros): nothing writes them.
  u->tried->count = 0;
  u->tried->n = static_cast<uint8_t>(nsat);
  for (int i = 0; i < u->tried->capacity; i++) ResetOneSeltofixRecord(&u->tried->items[i], w.sats);
  ResetOneSeltofixRecord(u->one, w.sats);
  if (u->ambflags) memset(u->ambflags, 0, static_cast<size_t>(w.flags));
  memset(u->fixw, 0, sizeof u->fixw);
  memset(u->fixb, 0, sizeof u->fixb);
  u->fixb[3] = 1;
  memset(u->w1, 0, sizeof u->w1);
  memset(u->w2, 0, sizeof u->w2);
  u->side->w16 = 0;
  u->side->b0 = 0;
  memset(u->side->q, 0, sizeof u->side->q);
  u->side->b1 = 0;
  return true;
}

// Preparation: the DD ambiguities a = D x with Q = D P D' and the holder. Returns 0 on success,
// else the result bits of the failure.
uint8_t prepare(rtkfilterfix *rtk, ftrprocinfo *info) {
  FtrFixInfo &ftr = *rtk->ftr;
  if (!rtk->armid || !rtk->ultar) {
    info->failbits |= 0x400;
    return 16;
  }
  AttemptState *held = orbilink::fixstep::state(rtk);
  WorkSizes sizes = held ? held->sizes : WorkSizes{};
  SparseEntryList probe{0, nullptr, 0};
  int nrow = 0;
  const int namb = cbmat_sparse(ftr.ftrinfo, ftr.ix, ftr.nx, ftr.nftr, ftr.idbase, &probe, nullptr, nullptr, nullptr,
                                &nrow);
  if (namb < 1 || nrow < 1 || probe.count < 1) return 8;
  // The triplets and the n x nx product are temporaries of this call: the fast table first.
  auto entries = orbilink::Scratch<SparseEntry>::fast_or_general(static_cast<uint64_t>(probe.count));
  SparseEntryList list{0, entries.get(), probe.count};
  if (!list.entries) {
    info->failbits |= 0x1000;
    return 8;
  }
  memset(list.entries, 0, sizeof(SparseEntry) * static_cast<size_t>(probe.count));
  if (!size_armid(rtk->armid, sizes, nrow, ftr.maxnx)) {
    if (held) held->sizes = sizes;
    info->failbits |= 0x800;
    return 8;
  }
  if (held) held->sizes = sizes;
  Armidinfo &am = *rtk->armid;
  int nrow2 = 0;
  const int namb2 = cbmat_sparse(ftr.ftrinfo, ftr.ix, ftr.nx, ftr.nftr, ftr.idbase, &list, am.flag[0], am.flag[1],
                                 am.flag[2], &nrow2);
  if (namb2 != namb || nrow2 != nrow || list.count != probe.count) {
    clear_qa(am, nrow);
    return 8;
  }
  // a = D x, Q = D P D' through a temporary n x nx matrix DP.
  const int nx = ftr.nx;
  auto dp = orbilink::Scratch<double>::fast_or_general(nrow, nx);
  double *DP = dp.get();
  if (!DP) {
    clear_qa(am, nrow);
    info->failbits |= 0x1000;
    return 8;
  }
  // a starts from the zeros size_armid left: nothing since has written it.
  orbilink::detail::dd_products(list, ftr.x, ftr.P, nx, nrow, am.a, am.Qa, DP);
  dp.reset();
  entries.reset();

  nvxlib_allocator *g = nvxlib_get_allocator();
  AttemptState *st = orbilink::fixstep::detach(rtk);
  const int nsat = std::max(1, ftr.nftr);
  const bool ok = size_ultar(rtk->ultar, sizes, nsat, rtk->armid);
  if (!st) st = static_cast<AttemptState *>(g->calloc(1, sizeof(AttemptState)));
  if (!ok || !st) {
    if (st) g->free(st);
    info->failbits |= 0x2000;
    return 16;
  }
  // A kept state was reset by the caller just before this preparation (which since changed its
  // sizes only, which a reset keeps); a new one is zero from calloc.
  st->n = nrow;
  // 11 candidates of n values, 11 norms, the second integer vector and the mask, in one block
  // hung on the holder: kept from an earlier attempt when it is large enough.
  const size_t bytes = sizeof(double) * (11 * static_cast<size_t>(nrow) + 11 + nrow) + nrow;
  UltAR &u = *rtk->ultar;
  if (u.dvec && u.dvec == sizes.dvec && bytes <= sizes.dvecbytes) {
    memset(u.dvec, 0, bytes);
  } else {
    // Made for the AR information's row capacity, so that a growing set keeps it.
    const size_t rows = static_cast<size_t>(std::max(nrow, sizes.amrows));
    const size_t capbytes = sizeof(double) * (11 * rows + 11 + rows) + rows;
    if (u.dvec) g->free(u.dvec);
    u.dvec = static_cast<double *>(g->calloc(1, capbytes));
    sizes.dvec = u.dvec;
    sizes.dvecbytes = u.dvec ? capbytes : 0;
  }
  st->sizes = sizes;
  orbilink::fixstep::attach(rtk, st);
  if (!u.dvec) {
    info->failbits |= 0x2000;
    return 16;
  }
  GetArexGlbValue(&st->ctx, &ftr.dd);
  return 0;
}

void fill_ctrl(rtkfilterfix *rtk, AttemptState &st) {
  FtrFixInfo &ftr = *rtk->ftr;
  ArCtrl &c = st.ctrl;
  memset(&c, 0, sizeof c);
  c.sats = ftr.ftrinfo;
  c.nsat = ftr.nftr;
  c.ambidbase = ftr.idbase;
  c.nx = ftr.nx;
  for (double &g : st.glonass) g = 0.0;
  st.glonass[1] = ftr.globias[0];
  st.glonass[2] = ftr.globias[1];
  c.ionotropblk = st.glonass;
  c.ftropt = &ftr.opt;
  c.idxmap = ftr.ix;
  c.fixambrec = ftr.fixkind;
  c.filterid = rtk->filterid;
  // The reference position is the relative vector of the epoch's comparison solution when that
  // solution holds one: the rover's motion the history rule takes out of the float's change.
  rtk->refsw = rtk->cmprsol.stat != 0 ? 1 : 0;
  if (rtk->refsw) memcpy(rtk->refpos, rtk->cmprsol.drr, sizeof rtk->refpos);
  for (int i = 0; i < 3; i++) {
    const int p = (ftr.ix && i < ftr.maxind) ? ftr.ix[i] : -1;
    c.pos[i] = p >= 0 && p < ftr.nx ? ftr.x[p] : 0.0;
    c.refpos[i] = rtk->refsw ? rtk->refpos[i] : 0.0;
  }
  double d[3];
  for (int i = 0; i < 3; i++) d[i] = c.pos[i] - ftr.dd.rr[i] + (ftr.dd.rr[i] - ftr.dd.rb[i]);
  c.baseline = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  c.predenu = &ftr.predenu;
  c.solarblk = rtk->sol ? &rtk->sol->env : nullptr;  // the solution's environment block
  c.lastfixtime = rtk->lastfixtime;
  c.lastfixmode = ftr.fixmode;
  c.lastfixcount = ftr.fixpred2;
}

int fill_table(const FtrFixInfo &ftr, ArSatRow *tbl) {
  if (ftr.nftr < 1 || ftr.nftr > NVX_DD_MAXSAT) return 0;
  for (int i = 0; i < ftr.nftr; i++) {
    const ftrinfo &e = ftr.ftrinfo[i];
    ArSatRow &r = tbl[i];
    r.sat = e.sat;
    for (int c = 0; c < NVX_FTR_NCOMB; c++) r.combtime[c] = e.mwtime[c];
    for (int k = 0; k < 5; k++) r.combidx[k] = e.combidx[k];
  }
  return ftr.nftr;
}

// Fixed-coordinate records of one call on one scratch block (the fast table first): each
// record as InitSolCooRCmn makes it (zeroed values and covariance, the parameter types, n),
// the list items zeroed around them as InitSolCooRCmn_May leaves them.
struct CoordBlock {
  orbilink::Scratch<double> mem;
  bool make(SolCooRCmn *recs, int count, int n, const uint8_t *types) {
    const uint64_t per = static_cast<uint64_t>(n) * (n + 1) + (static_cast<uint64_t>(n) + 7) / 8;
    mem = orbilink::Scratch<double>::fast_or_general(per * static_cast<uint64_t>(count));
    if (!mem) return false;
    memset(mem.get(), 0, sizeof(double) * per * static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
      SolCooRCmn &r = recs[i];
      memset(&r, 0, sizeof r);
      r.x = mem.get() + per * static_cast<size_t>(i);
      r.Q = r.x + n;
      r.ptype = reinterpret_cast<uint8_t *>(r.Q + static_cast<size_t>(n) * n);
      if (types) memcpy(r.ptype, types, static_cast<size_t>(n));
      r.n = n;
    }
    return true;
  }
};

// The kept-candidate list with its items on scratch as well.
struct KeptBlock {
  orbilink::Scratch<SolCooRCmn> items;
  CoordBlock coords;
  bool make(SolCooRCmnSet &set, int n, const uint8_t *types, int capacity) {
    set = SolCooRCmnSet{};
    if (n < 1 || capacity < 1) return false;
    items = orbilink::Scratch<SolCooRCmn>::fast_or_general(static_cast<uint64_t>(capacity));
    if (!items) return false;
    if (!coords.make(items.get(), capacity, n, types)) {
      items.reset();
      return false;
    }
    set.items = items.get();
    set.capacity = capacity;
    return true;
  }
};

// Kept-candidate list: the context's position under score 1 (kind 1) or 2 (kind 2).
void keep_candidate(SolCooRCmnSet &kept, const ArContext &ctx, int kind) {
  if (!kept.items || kept.capacity < 1) return;
  const float score = kind == 1 ? ctx.score1 : ctx.score2;
  if (score <= (kind == 1 ? 0.5f : 0.01f)) return;
  int slot = -1;
  if (kept.count < kept.capacity) {
    slot = kept.count++;
  } else {
    float low = 0.0f;
    for (int i = 0; i < kept.capacity; i++) {
      const SolCooRCmn &it = kept.items[i];
      const float s = kind == 1 ? it.score2 : it.score1;
      if (it.kind[0] == kind && (slot < 0 || s < low)) slot = i, low = s;
    }
    if (slot < 0 || score <= low + 0.001f) return;
  }
  UpdateFixCoor_May_Max(&kept.items[slot], &ctx, kind);
}

// The try's partition of nb other parameters and na ambiguities in the holder's record; its
// ambiguity parts (Qba, Qaa, a) are zeroed by GetArcookInfo, which the search calls next. Its
// matrices are made for the attempt's row count (nb and na never exceed it) and reused by every
// later try and attempt that fits; empty parts keep InitArcook's exact form. A reused Qbb and b
// keep the last try's values: the search writes them in full (UdArcookInfo) before the
// validation reads them, and a try that stops earlier leaves them unread.
bool fit_partition(Arcook *cook, AttemptState &st, int nb, int na) {
  WorkSizes &w = st.sizes;
  if (nb < 1 || na < 1 || nb > st.n || na > st.n) {
    w.cookcap = 0;
    w.cookqaa = nullptr;
    return InitArcook(cook, nb, na) != 0;
  }
  if (w.cookcap < st.n || !cook->Qaa || cook->Qaa != w.cookqaa || !cook->Qba || !cook->a || !cook->Qbb || !cook->b) {
    w.cookcap = 0;
    w.cookqaa = nullptr;
    const int cap = std::max(st.n, w.amrows);  // the AR information's row capacity
    if (!InitArcook(cook, cap, cap)) return false;
    w.cookcap = cap;
    w.cookqaa = cook->Qaa;
  }
  cook->na = na;
  cook->nb = nb;
  cook->nx = cook->nxmax = na + nb;
  return true;
}

// The second partition before a validation: its matrices made once for the AR information's row
// capacity (no second partition exceeds the first one's other parameters) and handed over at that
// size, so that the validation cuts them to the try's partition in place.
bool fit_second(Arcook *cook2, AttemptState &st) {
  WorkSizes &w = st.sizes;
  if (!cook2) return false;
  const int cap = std::max(st.n, w.amrows);
  if (w.cook2cap < st.n || !cook2->Qaa || cook2->Qaa != w.cook2qaa || !cook2->Qba || !cook2->a || !cook2->Qbb ||
      !cook2->b) {
    w.cook2cap = 0;
    w.cook2qaa = nullptr;
    if (!InitArcook(cook2, cap, cap)) return false;
    w.cook2cap = cap;
    w.cook2qaa = cook2->Qaa;
  }
  cook2->na = cook2->nb = w.cook2cap;
  cook2->nx = cook2->nxmax = 2 * w.cook2cap;
  return true;
}

// The pass's search; returns the try result (1 accepted, 0 rejected, -1 conditioning failed,
// other values as the validation gives them) or 0 without result.
int search(rtkfilterfix *rtk, AttemptState &st, ftrprocinfo *info, const nvxlib_ekf_state *ekf, int ncand) {
  ArContext &ctx = st.ctx;
  Buffers b = buffers(st, rtk->ultar);
  ctx.score1 = ctx.score2 = 0.0f;
  ctx.insaid = 0;
  ctx.tries++;
  st.searched = true;
  st.lastsearch = false;
  const int na = ctx.nsel;
  if ((rtk->ftr->opt.arsw & 2u) || na < 4) return 0;
  step(info, 0x10000);
  ctx.result = 0;
  ctx.lastrule = 0;
  Arcook *cook = rtk->ultar->cook;
  // Buffer check: ncand + 1 candidates of the attempt's ambiguity count.
  if (!b.F || na > st.n || ncand + 1 > 11) return 0;
  if (!fit_partition(cook, st, ctx.nother, na)) {
    info->failbits |= 0x8000;
    return 0;
  }
  const Armidinfo &am = *rtk->armid;
  if (!GetArcookInfo(am.a, am.Qa, am.n, cook, b.mask)) return 0;
  const int r = pslambda(na, ncand, cook->a, cook->Qaa, b.F, b.s, &ctx.psucc, &ctx.adop, nullptr, nullptr);
  if (r == 2) {
    info->failbits |= 0x10000;
    return 0;
  }
  if (r != 0) {  // the search hit its step cap: a rejected try without candidates
    st.capped[std::min(na / 10, 25)]++;
    step(info, 0x2000000);
    return 0;
  }
  step(info, 0x20000);
  st.lastsearch = true;
  // A NaN or negative norm, or two zero norms, end the try without result.
  if (!(b.s[0] >= 0.0) || !(b.s[1] >= 0.0) || (b.s[0] == 0.0 && b.s[1] == 0.0)) {
    info->failbits |= 0x80000;
    return 0;
  }
  double ratio = b.s[0] > 0.0 ? b.s[1] / b.s[0] : 0.0;
  if (!(ratio > 0.0) || ratio > 999.9) ratio = 999.9;
  ctx.ratio = static_cast<float>(ratio);
  ctx.ncand = static_cast<int16_t>(ncand);
  if (UdArcookInfo(b.mask, am.Qa, am.a, am.n, cook) != 0) return -1;
  if (st.ctx2active && !fit_second(rtk->ultar->cook2, st)) {
    info->failbits |= 0x8000;
    return 0;
  }
  int32_t nbig = 0;
  return orbilink::fixstep::validation()(&st.ctrl, rtk->armid, &rtk->fopt, cook, &ctx, &rtk->ftr->dd, b.F, b.s,
                                         rtk->ultar->cook2, st.ctx2active ? &st.ctx2 : nullptr, b.ivec2,
                                         st.ctx2active ? 1 : 0, st.bigdiff, &nbig, info,
                                         const_cast<nvxlib_ekf_state *>(ekf));
}

// Whether a weak fix (ratio below 3) lies inside the 99 % region of the float solution it was
// resolved from (chi-square of three degrees of freedom, 11.34, with the float's position
// covariance): a correct fix moves the position by no more than the float's own uncertainty,
// while wrong integers with a weak ratio pass the acceptance rules metres away from it on a
// walking single-frequency rover. A strong ratio is left to the rules: a float biased beyond its
// stated covariance would refuse correct fixes for minutes. The candidate's position is put into
// `fixed` (an acceptance puts it there again). True when the float gives no usable covariance.
bool fix_agrees_with_float(const sol &s, SolCooRCmn &fixed, const Arcook *cook, const ArContext &ctx) {
  if (s.stat != 2 || !fixed.x || fixed.n < 3 || !(ctx.ratio < kWeakRatio)) return true;
  UpdateFixCoor(&fixed, cook, &ctx, ctx.armode);
  const double d[3] = {fixed.x[0] - s.posvel[0], fixed.x[1] - s.posvel[1], fixed.x[2] - s.posvel[2]};
  // d' P^-1 d through the adjugate of the symmetric 3 x 3 covariance.
  const double xx = s.poscov[0], yy = s.poscov[1], zz = s.poscov[2], xy = s.poscov[3], yz = s.poscov[4],
               zx = s.poscov[5];
  const double a00 = yy * zz - yz * yz, a11 = xx * zz - zx * zx, a22 = xx * yy - xy * xy;
  const double a01 = zx * yz - xy * zz, a02 = xy * yz - yy * zx, a12 = xy * zx - xx * yz;
  const double det = xx * a00 + xy * a01 + zx * a02;
  if (!(det > 0.0) || !(a00 > 0.0) || !(a11 > 0.0)) return true;
  const double q = (a00 * d[0] * d[0] + a11 * d[1] * d[1] + a22 * d[2] * d[2] +
                    2.0 * (a01 * d[0] * d[1] + a02 * d[0] * d[2] + a12 * d[1] * d[2])) / det;
  return q <= kFloatRegion;
}

// Whether a fix now starts a run: the filter's first, or the first after kStartGap without one.
bool run_starts(const rtkfilterfix &rtk) {
  return (rtk.lastfixtime.time == 0 && rtk.lastfixtime.sec == 0.0) ||
         fabs(timediff(rtk.sol->time, rtk.lastfixtime)) > kStartGap;
}

// Whether a fix that starts a run of fixes (the filter's first, or the first after kStartGap
// without one) has the ratio of a strong fix. Such a fix rests on a float that has not been
// checked by any fix, and on one frequency that float can sit metres off with a covariance that
// does not show it (the update takes no code there): on a walking rover wrong integers fitted to
// it were accepted at ratios of 2.0-3.1 and then held for minutes through the prior, while the
// correct fixes of the same float that come later do so at a higher ratio. A fix that continues a
// run is left to the rules. From a float whose 3D sigma exceeds kLooseFloat, a start must also
// keep kStartKeep of the ambiguities of the attempt's first try (`first`): dropping satellites
// until some subset passes the ratio found, 2.6 m of sigma into a walking rover's float, 9 of 13
// wrong integers at ratio 7.7 (the fuller sets of the same integers 1.6-3.2), then held for
// 290 s 0.7 m and 2.3 m off; the correct starts of such floats kept 11 of 14 or more.
bool start_is_strong(const rtkfilterfix &rtk, const ArContext &ctx, int first) {
  if (!run_starts(rtk)) return true;
  if (!(ctx.ratio >= kStartRatio)) return false;
  return !(rtk.sol->std3d > kLooseFloat) || ctx.nsel >= kStartKeep * first;
}

// Fixed value of the first other parameter of type `kind` of the accepted partition; `def`
// when it has none.
double fixed_other(const Arcook *cook, const ArContext &ctx, int kind, double def) {
  if (!cook || !cook->b) return def;
  for (int i = 0; i < cook->nb && i < ctx.nother; i++)
    if (ctx.other[i].kind == kind) return cook->b[i];
  return def;
}

// Back-substitution of an accepted final fix into the satellite entries: the fixed coordinates,
// then the marks cleared and the ionosphere and troposphere of every satellite whose two
// ambiguities were fixed in this epoch, from the set moved to the fixed position (a copy: the
// filter's set stays at the float position), then the estimated ionosphere and zenith
// troposphere of the fix.
void back_substitute(rtkfilterfix *rtk, SolCooRCmn &fixed, const Arcook *cook, const ArContext &ctx,
                     const ArCtrl &ctrl) {
  FtrFixInfo &ftr = *rtk->ftr;
  UpdateFixCoor(&fixed, cook, &ctx, ctx.armode);
  udionotropmark(ftr.ftrinfo, ftr.nftr);
  const ddobs *set = &ftr.dd;
  auto copy = orbilink::Scratch<ddobs>::fast_or_general(1);
  bool positioned = cook && cook->b && cook->nb >= 3 && ctx.nother >= 3;
  for (int i = 0; i < 3 && positioned; i++) positioned = ctx.other[i].kind == i + 1;  // X, Y, Z come first
  if (copy && positioned) {
    ddobs &d = *copy.get();
    memcpy(&d, &ftr.dd, sizeof d);
    udddist(&d, cook->b, 1);
    // GLONASS: the options' bias (mode 2 a fixed rate), or the estimated one (mode 1) as fixed.
    const fixifbias opt{ftr.opt.gloifbopt, ftr.opt.glocoef[0]};
    const fixifbias est{1, fixed_other(cook, ctx, 19, 0.0)};
    // Count mode 0: only ambiguities whose fix time is this epoch, i.e. the ones just recorded.
    computeionotrop(ftr.ftrinfo, ftr.nftr, ctrl.ionotropblk, &d, &opt, &est, 0);
    set = &d;
  }
  UpdateBackIono(ftr.ftrinfo, ftr.nftr, ftr.opt.ionoopt, cook, &ctx);
  // Mode 0, the filter's: the zenith troposphere mapped onto every satellite's double difference.
  UpdateBackGeo(ftr.ftrinfo, ftr.nftr, ftr.opt.tropopt, cook, &ctx, 0, set);
}

bool near_prediction(const FtrFixInfo &ftr, int posmode, const double *pos) {
  double org[3], enu[3], d[3];
  if (posmode == 3) {
    ecef2pos(ftr.dd.rb, org);
    for (int i = 0; i < 3; i++) d[i] = pos[i] - ftr.dd.rb[i];
  } else {
    memcpy(org, ftr.predenu.refpos, sizeof org);
    double r0[3];
    pos2ecef(org, r0);
    for (int i = 0; i < 3; i++) d[i] = pos[i] - r0[i];
  }
  ecef2enu(org, d, enu);
  // Only predictions with east, north and up count: an entry without them holds no position
  // (zeros or a stale one), and a fix that happens to lie near those values would pass as
  // consistent however far it jumped.
  for (const ftrpred_entry &p : ftr.predenu.entry)
    if (p.valid[0] == 1 && p.valid[1] == 1 && p.valid[2] == 1 && fabs(enu[0] - p.enu[0]) < 0.05 && fabs(enu[1] - p.enu[1]) < 0.05 && fabs(enu[2] - p.enu[2]) < 0.1) return true;
  return false;
}

// The solution's merged position X, Y, Z and weight, marked valid. The weight is also the value
// the next entry of the lite-solution history carries (the fit sums it).
void set_merged(sol &s, const double *xyzw) {
  memcpy(s.mrgpos, xyzw, sizeof s.mrgpos);
  s.mrgflag = 1;
  s.lite.addval = xyzw[3];
}

void final_step(rtkfilterfix *rtk, AttemptState &st, SolCooRCmn *fixed, SolCooRCmnSet *kept) {
  FtrFixInfo &ftr = *rtk->ftr;
  sol &s = *rtk->sol;
  const double L = s.baselen;
  const double lim = std::min(0.2, std::max(0.1, 5e-7 * L));
  s.mrgflag = 0;
  ftr.lastfinal = s.time;
  const uint8_t bits = st.result;
  if ((bits & 4u) && fixed && fixed->x && fixed->n >= 3) {
    const ArContext &acc = st.accepted2 ? st.ctx2 : st.ctx;
    s.stat = 1;
    for (int i = 0; i < 3; i++) s.posvel[i] = fixed->x[i];
    const int n = fixed->n;
    const double *Q = fixed->Q;
    const double q[6] = {Q[0], Q[1 + n], Q[2 + 2 * n], Q[1], Q[2 + n], Q[2]};
    for (int i = 0; i < 6; i++) s.poscov[i] = static_cast<float>(q[i]);
    s.ratio = fixed->fixval;
    rtk->fixstart = run_starts(*rtk) ? 1 : 0;
    rtk->lastfixtime = s.time;
    s.std3d = sqrt(std::max(0.0, q[0] + q[1] + q[2]));
    double jump = 0.0;
    for (int i = 0; i < 3; i++) jump += (s.posvel[i] - rtk->lastfixpos[i]) * (s.posvel[i] - rtk->lastfixpos[i]);
    const bool have_last = rtk->lastfixpos[0] != 0.0 || rtk->lastfixpos[1] != 0.0 || rtk->lastfixpos[2] != 0.0;
    if (s.std3d > lim && (!have_last || sqrt(jump) > 0.06) && !near_prediction(ftr, ftr.opt.posmode, s.posvel))
      s.stat = 2;
    ftr.fixstat = ftr.fixstat2 = s.stat;
    ftr.fixval = fixed->fixval;
    ftr.fixpred2 = acc.pred2;
    ftr.fixmode = acc.armode;
    ftr.fixtime = s.time;
    ftr.fixratio = acc.ratio;
    if (st.accepted2 && fabs(acc.pred3) < 0.25f)
      ftr.nfix2run = static_cast<uint8_t>(std::min(250, ftr.nfix2run + 1));
    else
      ftr.nfix2run = 0;
    if (ftr.xfix && ftr.Pfix) {
      const int m = std::min(n, ftr.nxfix);
      for (int i = 0; i < m; i++) {
        ftr.xfix[i] = fixed->x[i];
        for (int j = 0; j < m; j++) ftr.Pfix[i + j * ftr.nxfix] = Q[i + j * n];
      }
    }
    for (int i = 0; i < 3; i++) rtk->lastfixpos[i] = s.posvel[i];
    const double merged[4] = {s.posvel[0], s.posvel[1], s.posvel[2], 1.0};
    set_merged(s, merged);
  } else if ((bits & 32u) && fixed) {
    const double *slot = fixed->mrg[0][3] > 0.0 ? fixed->mrg[0] : (fixed->mrg[1][3] > 0.0 ? fixed->mrg[1] : nullptr);
    if (slot) set_merged(s, slot);
  } else if ((bits & 24u) == 16u) {
    ftr.holddatum[0] = ftr.holddatum[1] = 0.0;
  }
  ftr.narcand = 0;
  if (kept && kept->items && ftr.arcand) {
    for (int i = 0; i < kept->count && ftr.narcand < ftr.narcandmax; i++) {
      const SolCooRCmn &it = kept->items[i];
      if (!it.x || it.n < 3) continue;
      ftrarcand &c = ftr.arcand[ftr.narcand++];
      memset(&c, 0, sizeof c);
      c.time = s.time;
      memcpy(c.pos, it.x, sizeof c.pos);
      c.kind = it.kind[0];
      c.score = c.kind == 1 ? it.score2 : it.score1;
      c.last = static_cast<float>(it.fixval);
      c.ratio = it.ratio;
    }
  }
  rtk->nfixrun = s.stat == 1 ? static_cast<uint8_t>(std::min(250, rtk->nfixrun + 1)) : 0;
  rtk->fixstate = 3;
  s.nfirst1 = st.first1;
  s.nfirst2 = st.first2;
  release_work(rtk);
}

// The fixed ambiguities of an accepted candidate go into the satellite entries and the fix
// history; the filter state keeps the epoch as its family's last accepted fix.
void record_fix(FtrFixInfo &ftr, ArFixHistory &hist, const ArContext &ctx, const double *fixed) {
  if (recordamb(ftr.ftrinfo, ftr.nftr, &hist, &ctx, fixed, &ftr.dd) == 1) ftr.tfixfam[ctx.armode - 1] = ftr.dd.time;
}

// A partition without contents; its matrices stay, sized for later tries.
void empty_partition(Arcook *cook) { cook->na = cook->nb = cook->nx = cook->nxmax = 0; }

// The second context is dropped at every pass start: inactive, its partition empty (the
// partition record itself stays with the holder for the next pass and attempt).
void drop_second(rtkfilterfix *rtk, AttemptState &st) {
  st.ctx2active = false;
  if (rtk->ultar && rtk->ultar->cook2) empty_partition(rtk->ultar->cook2);
}

// The second context of an AR mode 2 pass: AR mode 1 with two candidates, the fix history of
// the attempt, its integer vector zeroed and the second partition with its matrices, empty (the
// validation cuts it to each try). The integer vector holds one value per row of the attempt's AR information,
// which bounds the base-frequency ambiguities the validation can put behind the wide lanes.
// False when the vector or the partition cannot be had.
bool make_second(rtkfilterfix *rtk, AttemptState &st, const Buffers &b) {
  UltAR &u = *rtk->ultar;
  if (!b.ivec2 || st.n < 1) return false;
  if (!u.cook2) u.cook2 = static_cast<Arcook *>(nvxlib_get_allocator()->calloc(1, sizeof(Arcook)));
  if (!u.cook2 || !fit_second(u.cook2, st)) return false;
  empty_partition(u.cook2);
  memset(&st.ctx2, 0, sizeof st.ctx2);
  st.ctx2.armode = 1;
  st.ctx2.ncand = 2;
  st.ctx2.filterid = rtk->filterid;
  st.ctx2.hist = &st.hist;
  memset(b.ivec2, 0, sizeof(double) * static_cast<size_t>(st.n));
  return true;
}

// The passes over subsets and strategies. True when the passes ended (the
// attempt goes to its final step), false when the tick budget ran out or the call could not
// search (the attempt stays open).
bool run_passes(rtkfilterfix *rtk, AttemptState &st, ftrprocinfo *info, const nvxlib_ekf_state *ekf,
                SolCooRCmn &fixed, SolCooRCmnSet &kept) {
  FtrFixInfo &ftr = *rtk->ftr;
  ArSatRow tbl[NVX_DD_MAXSAT];
  const int nrow = fill_table(ftr, tbl);
  if (nrow < 1) return false;
  Buffers b = buffers(st, rtk->ultar);
  if (!b.F) return false;
  const double maxdop = orbilink::fixstep::maxardop();
  ArContext &ctx = st.ctx;
  static constexpr uint8_t kMode[3] = {3, 2, 1};
  static constexpr int kCand[3] = {2, 10, 10};

  for (; st.pass <= 2; st.pass++) {
    step(info, 0x800);
    if (!st.resume) {
      if (st.done) break;
      const uint8_t mode = kMode[st.pass];
      if (mode == 1 && st.ctrl.baseline >= rtk->fopt.drefthr) continue;
      ctx.armode = mode;
      ctx.ncand = static_cast<int16_t>(kCand[st.pass]);
      ctx.tries = 0;
      ctx.mrg[0] = ctx.mrg[1] = ctx.mrg[2] = ctx.mrg[3] = 0.0;
      ctx.score1 = ctx.score2 = 0.0f;
      ctx.filterid = rtk->filterid;
      ctx.hist = &st.hist;
      memcpy(ctx.reftime, ftr.tfixfam, sizeof ctx.reftime);
      st.stop = st.passend = false;
      ResetSeltofixRecord(rtk->ultar->tried);
      drop_second(rtk, st);
      st.subset = 0;
      st.stg = 0;
      // AR mode 2 with the switch of the holder: the base-frequency context behind the wide
      // lanes. Without it the pass and the attempt end.
      if (mode == 2 && rtk->ultar->fixb[3]) {
        if (!make_second(rtk, st, b)) {
          info->failbits |= 0x4000;
          st.stop = st.done = true;
          break;
        }
        st.ctx2active = true;
      }
    }
    const int ncand = kCand[st.pass];
    for (; st.subset < 4; st.subset++) {
      if (!st.resume) {
        step(info, 0x1000);
        if (st.done || ctx.tries >= kMaxTries || st.stop || st.passend) break;
      }
      for (; st.stg < 4; st.stg++) {
        if (!st.resume) {
          step(info, 0x3000, 2);
          // A strategy whose first try found too few ambiguities (its second, after a first of
          // four) ends the subset: the flag is read here before the next strategy clears it.
          const bool subsetend = st.subsetend;
          st.subsetend = false;
          if (ctx.tries >= kMaxTries || st.done || st.stop || st.passend || subsetend) break;
          InitParFixSetting(&ctx);
          SetFixSysAmb(rtk->armid, &ctx, kPartSys[st.subset]);
          st.stgtries = 0;
          st.first4 = false;
        }
        while (ctx.tries < kMaxTries) {
          step(info, 0x4000);
          if (st.searched) {
            store_ticks(info, st);
            if (ftr.opt.fixticks > 0 && info->tickused > ftr.opt.fixticks) {
              st.resume = true;
              return false;
            }
          }
          st.stgtries++;
          st.resume = false;
          const int n = GetReadyToFixAmb(tbl, nrow, &ftr.dd, &rtk->fopt, rtk->armid, b.mask, &ctx);
          if (ctx.armode == 1 && !st.first1_set) st.first1 = static_cast<uint8_t>(std::min(n, 255)), st.first1_set = true;
          if (ctx.armode == 2 && !st.first2_set) st.first2 = static_cast<uint8_t>(std::min(n, 255)), st.first2_set = true;
          if (n < 4) {
            if (ctx.tries == 0) st.stop = true;
            else if (st.stgtries == 1 || (st.stgtries == 2 && st.first4)) st.subsetend = true;
            else if (ctx.armode == 1 && canusenvx(ekf) && ctx.insaid && ctx.tries == 1 && st.subset == 0)
              st.passend = true;
            break;
          }
          if (n == 4 && st.stgtries == 1) {
            st.first4 = true;
            getarexddop(&ctx, &ftr.dd, st.ctrl.pos);
            bool reduce = true;
            if (ctx.ardop <= maxdop) {
              SeltofixItem *one = rtk->ultar->one;
              ResetOneSeltofixRecord(one, 4);
              for (int j = 0; j < ctx.nsel && one->count < 4; j++) one->members[one->count++] = ctx.sel[j].sat;
              const bool full = rtk->ultar->tried->count >= kMaxSubsets;
              if (AddUniqueSeltofixRecord(rtk->ultar->tried, one) == 0) {
                reduce = false;
              } else if (full) {
                st.stop = true;
                break;
              }
            }
            if (reduce) {
              if (setfixstgamb(&ctx, st.stg, &ftr.dd, nullptr, nullptr, rtk->ultar->tried, nullptr) == 1 &&
                  ctx.tries < kMaxTries)
                continue;
              break;
            }
          }
          int res = search(rtk, st, info, ekf, ncand);
          if (res == 1 && (ctx.armode == 1 || (ctx.armode == 2 && st.ctx2active))) {
            const ArContext &accepted = ctx.armode == 2 ? st.ctx2 : ctx;
            const Arcook *cook = ctx.armode == 2 ? rtk->ultar->cook2 : rtk->ultar->cook;
            // Refused as by the rules: the float is kept and the search goes on.
            const int first = ctx.armode == 2 ? st.first2 : st.first1;
            if (!fix_agrees_with_float(*rtk->sol, fixed, cook, accepted) || !start_is_strong(*rtk, accepted, first))
              res = 0;
          }
          step(info, 0x8000);
          st.lambdaruns++;
          st.moderuns[ctx.armode - 1]++;
          if (ctx.armode == 1 || (ctx.armode == 2 && st.ctx2active)) {
            keep_candidate(kept, ctx, 1);
            keep_candidate(kept, ctx, 2);
          }
          if (res == 0) {
            if (ctx.mrg[3] > 0.0 && UpdateMrgInfo(&fixed, &ctx)) st.result |= 32;
            if (!rtk->fopt.retry) {
              st.stop = true;
              break;
            }
            if (ctx.armode == 1 && canusenvx(ekf) && ctx.insaid) continue;
            const Arcook *cook = rtk->ultar->cook;
            if (setfixstgamb(&ctx, st.stg, &ftr.dd, st.lastsearch ? b.F : nullptr,
                             st.lastsearch && cook ? cook->Qaa : nullptr, rtk->ultar->tried, &st.ctrl) == 1)
              continue;
            break;
          }
          if (res == 1) {
            const int best = std::max(0, std::min<int>(ctx.best, ncand - 1));
            record_fix(ftr, st.hist, ctx, b.F + static_cast<size_t>(best) * ctx.nsel);
            if (st.ctx2active && ctx.armode == 2) {
              st.done = st.accepted2 = true;
              step(info, 0x30000000);
              st.result |= 6;
              record_fix(ftr, st.hist, st.ctx2, b.ivec2);
              back_substitute(rtk, fixed, rtk->ultar->cook2, st.ctx2, st.ctrl);
            } else if (ctx.armode == 1) {
              st.done = true;
              step(info, 0x20000000);
              st.result |= 4;
              back_substitute(rtk, fixed, rtk->ultar->cook, ctx, st.ctrl);
            } else {
              step(info, ctx.armode == 3 ? 0x8000000 : 0x10000000);
              st.result |= ctx.armode == 3 ? 1 : 2;
              UpdateFixCoor(&fixed, rtk->ultar->cook, &ctx, ctx.armode);
              Armidinfo &am = *rtk->armid;
              int nn = am.n;
              UdLowerInfo(rtk->ultar->cook, am.a, am.Qa, am.flag[1], am.flag[0], am.flag[2], b.mask, &nn);
              am.n = nn;
            }
            if (ctx.mrg[3] > 0.0 && UpdateMrgInfo(&fixed, &ctx)) st.result |= 32;
            st.stop = true;
            break;
          }
          st.done = true;  // a validation error
          st.result |= 16;
          break;
        }
        if (st.done || st.stop || st.passend) break;
        if (st.stg < 3) step(info, 0x2000);
      }
      st.stg = 0;
      st.stgtries = 0;
      if (st.done || st.stop || st.passend) break;
    }
    st.subset = 0;
    if (st.done) break;
  }
  st.done = true;
  updatefixinfo(ftr.ftrinfo, ftr.nftr, rtk->ultar, &ftr.dd, st.result);
  return true;
}

}  // namespace

extern "C" int GoToFix(rtkfilterfix *rtk, ftrprocinfo *info, const nvxlib_ekf_state *ekf) {
  ftrprocinfo scratch{};
  if (!info) info = &scratch;
  step(info, 0x80);
  if (!rtk || !rtk->ftr || !rtk->sol) return rtk ? rtk->fixstate : 0;
  if (rtk->fixstate == 0 || rtk->fixstate == 3) return rtk->fixstate;
  FtrFixInfo &ftr = *rtk->ftr;

  if (rtk->fixstate == 1) {
    // An unformed DD set ends the attempt at once.
    if (ftr.dd.n < 1 || ftr.dd.ddmark != 5) {
      ftr.narcand = 0;
      rtk->fixstate = 3;
      release_work(rtk);
      step(info, 0x40000000);
      return 3;
    }
    // Screening with fresh fix options, then the preparation.
    rtk->fopt = fixopt_default;
    ScreenFixAmb(&ftr, &ftr.dd, ftr.ix, &rtk->fopt, nullptr);
    step(info, 0x4000000);
    release_work(rtk);
    if (AttemptState *old = orbilink::fixstep::state(rtk)) {
      orbilink::fixstep::reset_attempt(old);
      orbilink::fixstep::attach(rtk, old);
    }
    const uint8_t fail = prepare(rtk, info);
    AttemptState *st = orbilink::fixstep::state(rtk);
    if (fail) {
      if (!st) {  // nothing holds the attempt: finished without fix
        rtk->fixstate = 3;
        release_work(rtk);
        step(info, 0x100);
        return 3;
      }
      st->result = fail;
      st->done = true;
    }
    rtk->fixstate = 2;
  }
  AttemptState *stp = orbilink::fixstep::state(rtk);
  if (!stp) {
    rtk->fixstate = 3;
    step(info, 0x100);
    return 3;
  }
  AttemptState &st = *stp;
  SolCooRCmn fixed{};
  SolCooRCmnSet kept{};
  CoordBlock fixedmem;
  KeptBlock keptmem;
  bool have_fixed = false;
  bool finish = st.done;
  info->tickstart = ticks();
  st.searched = false;

  if (!st.done) {
    const int ncoord = orbilink::fixstep::coord_count(*rtk->armid);
    have_fixed = ncoord > 0 && fixedmem.make(&fixed, 1, ncoord, rtk->armid->flag[0]);
    bool ready = have_fixed;
    if (!have_fixed) info->failbits |= 0x200;
    if (ready && ftr.narcandmax > 0) ready = keptmem.make(kept, ncoord, rtk->armid->flag[0], ftr.narcandmax);
    if (ready) {
      ftr.lasttry = ftr.dd.time;
      step(info, 0x200);
      fill_ctrl(rtk, st);
      step(info, 0x400, 2);
      if (ftr.opt.arsw & 1u) {  // no fixing wanted
        store_ticks(info, st);
        st.done = true;
        st.result = 0;
        finish = true;
      } else {
        finish = run_passes(rtk, st, info, ekf, fixed, kept);
        if (!finish && st.resume) {  // the partitions' contents go; the try matrices stay sized
          Arcook *cook = rtk->ultar->cook;
          if (cook) empty_partition(cook);
          if (rtk->ultar->cook2) empty_partition(rtk->ultar->cook2);
        }
      }
    }
  }
  if (finish) final_step(rtk, st, have_fixed ? &fixed : nullptr, &kept);
  step(info, 0x100);
  return rtk->fixstate;
}

namespace orbilink::fixstep {

void release_contents(rtkfilterfix *rtk) {
  if (!rtk) return;
  if (rtk->armid) rtk->armid->n = 0;
  UltAR *u = rtk->ultar;
  if (!u) return;
  // The partitions' contents go; their matrices stay, sized for later attempts.
  if (u->cook) empty_partition(u->cook);
  if (u->cook2) empty_partition(u->cook2);
  if (AttemptState *st = state(rtk)) st->ctx2active = false;
  memset(u->fixw, 0, sizeof u->fixw);
  memset(u->fixb, 0, sizeof u->fixb);
  memset(u->w1, 0, sizeof u->w1);
  memset(u->w2, 0, sizeof u->w2);
}

}  // namespace orbilink::fixstep
