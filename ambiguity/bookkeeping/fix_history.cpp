#include "ambiguity/bookkeeping/fix_history.h"

#include <math.h>

#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/time/time.h"
#include "base/records/ftrinfo_roles.hpp"

namespace fr = orbilink::filter;  // roles of the filter entry members

namespace {

constexpr double kSameEpoch = 1e-12;  // s, a slot fixed at the DD epoch
constexpr double kFamilyEpoch = 1e-6; // s, a family fixed at the DD epoch
constexpr int32_t kStaleCount = 4;    // a run above 5 that missed an epoch drops to this
constexpr uint32_t kMissReset = 6;    // epochs without a fix that end the family's run

const ftrinfo *find_sat(const ftrinfo *sats, int nsat, int sat) {
  for (int i = 0; i < nsat; i++)
    if (sats[i].sat == sat) return &sats[i];
  return nullptr;
}

bool valid_slot(int s) { return s >= 0 && s < NVX_FTR_NAMB; }

// The run count after fixing `v` where `last` was fixed before with run `old`.
int32_t next_run(int32_t old, double last, double v) {
  const int32_t n = old < 2 ? 2 : (last == v ? old + 1 : 2);
  return n > NVX_FIXRUN_MAX ? NVX_FIXRUN_MAX : n;
}

bool older(nvxlib_time t, nvxlib_time epoch) { return timediff(epoch, t) > kSameEpoch; }

void record_widelane(ftrinfo &e, int type, double v, nvxlib_time epoch) {
  const int k = getamb_nw_f1_f2(e.sys, type, nullptr, nullptr);
  if (k < 0 || geteq_nw(e.sys, k, nullptr, nullptr) < 0) return;
  const int s = e.combidx[k];
  if (!valid_slot(s)) return;
  fr::comb_fix_count(e, s) = next_run(fr::comb_fix_count(e, s), fr::comb_fixed(e, s), v);
  fr::comb_fixed(e, s) = v;
  fr::comb_fix_time(e, s) = epoch;
}

// Single-frequency fix of slot fN, and the other frequency of every wide lane fixed at the
// same epoch that contains fN.
void record_single(ftrinfo &e, int type, double v, nvxlib_time epoch) {
  const int fN = getamb_n_f(type);
  if (fN < 0 || fN > 4) return;
  const int s = e.slotidx[fN];
  if (!valid_slot(s)) return;
  const int32_t run = next_run(fr::amb_fix_count(e, s), fr::amb_fixed(e, s), v);
  fr::amb_fix_count(e, s) = run;
  fr::amb_fixed(e, s) = v;
  fr::amb_fix_time(e, s) = epoch;
  for (int k = 0; k < 5; k++) {
    int f1, f2;
    if (geteq_nw(e.sys, k, &f1, &f2) < 0) continue;
    const int c = e.combidx[k];
    if (!valid_slot(c) || older(fr::comb_fix_time(e, c), epoch)) continue;
    int other;
    double n;
    if (f1 == fN) {
      other = f2;
      n = fr::amb_fixed(e, s) - fr::comb_fixed(e, c);
    } else if (f2 == fN) {
      other = f1;
      n = fr::comb_fixed(e, c) + fr::amb_fixed(e, s);
    } else {
      continue;
    }
    const int so = e.slotidx[other];
    if (!valid_slot(so)) continue;
    fr::amb_fixed(e, so) = n;
    fr::amb_fix_time(e, so) = epoch;
    fr::amb_fix_count(e, so) = run;
  }
}

void age_runs(int32_t *runs, const nvxlib_time *times, nvxlib_time epoch, int s) {
  if (runs[s] > 5 && older(times[s], epoch)) runs[s] = kStaleCount;
}

// A slot not fixed at the epoch: its pending integer shift joins the last fixed integer and a
// long run ages.
void fold_pending(double *fix, double *dfix, int32_t *runs, const nvxlib_time *times, int s, nvxlib_time epoch) {
  if (!valid_slot(s) || !older(times[s], epoch)) return;
  fix[s] += dfix[s];
  dfix[s] = 0.0;
  if (runs[s] > 5) runs[s] = kStaleCount;
}

}  // namespace

extern "C" {

int recordamb(ftrinfo *sats, int nsat, ArFixHistory *hist, const ArContext *ctx, const double *fixed,
              const ddobs *dd) {
  if (!ctx || ctx->armode < 1 || ctx->armode > 3) return 0;
  if (!hist || !dd || (ctx->nsel > 0 && !fixed)) return 0;
  const int fam = ctx->armode;
  hist->tfix[fam - 1] = dd->time;
  for (int i = 0; i < ctx->nsel && i < NVX_AR_MAXSEL; i++) {
    ftrinfo *e = const_cast<ftrinfo *>(find_sat(sats, nsat, ctx->sel[i].sat));
    if (!e || getsysm(e->sys) < 0) continue;
    const double v = floor(fixed[i] + 0.5);
    if (fam == 1)
      record_single(*e, ctx->sel[i].type, v, dd->time);
    else
      record_widelane(*e, ctx->sel[i].type, v, dd->time);
  }
  for (int i = 0; i < nsat; i++)
    for (int s = 0; s < NVX_FTR_NAMB; s++) {
      if (fam == 1)
        age_runs(fr::amb_fix_count(sats[i]), fr::amb_fix_time(sats[i]), dd->time, s);
      else
        age_runs(fr::comb_fix_count(sats[i]), fr::comb_fix_time(sats[i]), dd->time, s);
    }
  return 1;
}

int updatefixinfo(ftrinfo *sats, int nsat, UltAR *ult, const ddobs *dd, uint32_t bits) {
  if (!ult || !dd) return 0;
  const ArUltState *st = static_cast<const ArUltState *>(ult->block);
  if (!st || !st->ctx) return 0;
  const ArContext *ctx = st->ctx;
  ArFixHistory *h = st->hist ? st->hist : ctx->hist;
  if (ctx->armode < 1 || ctx->armode > 3 || !h) return 0;

  const uint8_t kind = (bits & 6u) == 6u ? 2 : ((bits & 4u) ? 1 : 0);
  // 1. Signed run of the fix kind.
  if (kind == 1)
    h->typerun = h->fixkind == 1 ? h->typerun + 1 : 1;
  else if (kind == 2)
    h->typerun = h->fixkind == 2 ? h->typerun - 1 : -1;
  else
    h->typerun = 0;
  // 2. The epoch's attempt counters.
  h->tupd = dd->time;
  h->fixkind = kind;
  h->nattempt = st->nattempt;
  h->nfamattempt = kind == 0 ? static_cast<uint8_t>(ctx->tries) : st->nkindattempt[kind - 1];
  // 3, 4. Per-family runs.
  for (int i = 0; i < 3; i++) {
    if (fabs(timediff(h->tfix[i], dd->time)) > kFamilyEpoch) {
      h->nmissrun[i]++;
      if (h->nmissrun[i] >= kMissReset) {
        h->nfixrun[i] = 0;
        if (i == 0) h->nfixsum = 0;
      }
    } else {
      h->nfixrun[i]++;
      h->nmissrun[i] = 0;
    }
    h->nflagrun[i] = h->runflag[i] ? h->nflagrun[i] + 1 : 0;
  }
  // 5. Slots not fixed at this epoch: fold the pending shift in and age long runs.
  for (int i = 0; i < nsat; i++) {
    ftrinfo &e = sats[i];
    for (int f = 0; f < 5; f++)
      fold_pending(fr::amb_fixed(e), fr::amb_offset(e), fr::amb_fix_count(e), fr::amb_fix_time(e), e.slotidx[f],
                   dd->time);
    for (int k = 0; k < 5; k++)
      fold_pending(fr::comb_fixed(e), fr::comb_repair_int(e), fr::comb_fix_count(e), fr::comb_fix_time(e),
                   e.combidx[k], dd->time);
  }
  return 1;
}

int restunfixmark(ftrinfo *sats, int nsat) {
  for (int i = 0; sats && i < nsat; i++) {
    for (int f = 0; f < 5; f++)
      if (valid_slot(sats[i].slotidx[f])) sats[i].unfixn[sats[i].slotidx[f]] = 0;
    for (int k = 0; k < 5; k++)
      if (valid_slot(sats[i].combidx[k])) sats[i].unfixnw[sats[i].combidx[k]] = 0;
  }
  return 1;
}

int udhisambbaseinfo(int64_t time, double sec, const double *pos, ArCand *cand) {
  if (!cand) return 1;
  cand->time.time = time;
  cand->time.sec = sec;
  if (pos)
    for (int i = 0; i < 3; i++) cand->fixpos[i] = pos[i];
  return 1;
}

}  // extern "C"
