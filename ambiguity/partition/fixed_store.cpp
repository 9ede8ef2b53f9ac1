/*
 * Copies the results of a fix from the context and the partition into the coordinate record and
 * the satellite entries. Element i of cook->b is taken to belong to ctx->other[i], so both must
 * come from the same split of the parameters. UpdateFixCoor and UpdateFixCoor_May_Max with kind 2
 * both write the record's score1, so the later call decides it. The two functions that write back
 * to satellites use ionolock and tropmark to leave entries alone that already have a fixed value,
 * except in mode 0 of UpdateBackGeo.
 */
#include "ambiguity/partition/fixed_store.h"

#include <string.h>

#include "base/models/coords.h"

namespace {

constexpr int kTrop = 7, kIono = 8;

int other_count(const Arcook *cook, const ArContext *ctx) {
  const int n = ctx->nother < NVX_AR_MAXSEL ? ctx->nother : NVX_AR_MAXSEL;
  return cook && cook->b && cook->nb < n ? cook->nb : n;
}

}  // namespace

extern "C" {

int UpdateFixCoor(SolCooRCmn *rec, const Arcook *cook, const ArContext *ctx, int family) {
  if (!rec || !cook || !ctx) return 1;
  const int m = rec->n < cook->nb ? rec->n : cook->nb;
  for (int i = 0; rec->x && rec->ptype && cook->b && i < m && i < ctx->nother; i++) {
    // A parameter of another kind at this position keeps its old value and its old row of Q.
    if (ctx->other[i].kind != rec->ptype[i]) continue;
    rec->x[i] = cook->b[i];
    // Both matrices are stored by columns but with different column lengths: with rec->n 5 and nb
    // 8, element (1, 2) moves from index 17 to index 11.
    for (int j = 0; rec->Q && cook->Qbb && j < m && j < ctx->nother; j++)
      if (ctx->other[j].kind == rec->ptype[j])
        rec->Q[i + static_cast<size_t>(j) * rec->n] = cook->Qbb[i + static_cast<size_t>(j) * cook->nb];
  }
  rec->fixval = ctx->poschk;
  rec->kind[1] = static_cast<uint8_t>(family);
  rec->score1 = ctx->pred2;
  rec->stat1 = static_cast<uint32_t>(ctx->pred3);
  rec->ratio = ctx->ratio;
  return 1;
}

int UpdateFixCoor_May_Max(SolCooRCmn *rec, const ArContext *ctx, int kind) {
  if (kind != 1 && kind != 2) return 0;
  if (!rec || !ctx) return 1;
  const double *pos = kind == 1 ? ctx->score1pos : ctx->score2pos;
  for (int j = 0; rec->x && rec->ptype && j < rec->n && j < 3 && j < ctx->nother; j++)
    if (ctx->other[j].kind == rec->ptype[j]) rec->x[j] = pos[j];
  // The scores cross over: the context's score1 lands in the record's score2, and score2 in
  // score1.
  if (kind == 1)
    rec->score2 = ctx->score1;
  else
    rec->score1 = ctx->score2;
  rec->kind[0] = static_cast<uint8_t>(kind);
  rec->stat2 = static_cast<uint32_t>(ctx->psel);
  return 1;
}

int UpdateMrgInfo(SolCooRCmn *rec, const ArContext *ctx) {
  if (!rec || !ctx) return 0;
  if (ctx->armode == 2) memcpy(rec->mrg[0], ctx->mrg, sizeof ctx->mrg);
  else if (ctx->armode == 1) memcpy(rec->mrg[1], ctx->mrg, sizeof ctx->mrg);
  else return 0;
  return 1;
}

int UpdateBackIono(ftrinfo *sats, int nsat, int kind, const Arcook *cook, const ArContext *ctx) {
  if (kind != 4) return 0;
  if (!sats || !cook || !ctx) return 1;
  const int no = other_count(cook, ctx);
  for (int i = 0; i < no; i++) {
    if (ctx->other[i].kind != kIono) continue;
    for (int k = 0; k < nsat; k++) {
      ftrinfo &e = sats[k];
      // Entries marked 2 are passed over, so a later parameter or call does not replace the value
      // until the mark is lowered.
      if (e.sat != ctx->other[i].sat || e.ionolock > 1) continue;
      const int s = e.slotidx[0];
      if (s >= 0 && s < NVX_FTR_NAMB) e.fixiono[s] = cook->b[i];
      e.ionolock = 2;
    }
  }
  return 1;
}

int UpdateBackGeo(ftrinfo *sats, int nsat, int kind, const Arcook *cook, const ArContext *ctx, int mode,
                  const ddobs *dd) {
  if (kind != 3) return 0;
  if (!sats || !cook || !ctx) return 1;
  const int no = other_count(cook, ctx);
  if (mode == 1) {
    for (int i = 0; i < no; i++) {
      if (ctx->other[i].kind != kTrop) continue;
      // Each parameter serves one entry: the first of its satellite whose mark is still at most 1.
      for (int k = 0; k < nsat; k++)
        if (sats[k].sat == ctx->other[i].sat && sats[k].tropmark <= 1) {
          sats[k].tropmark = 2;
          sats[k].fixtrop = cook->b[i];
          break;
        }
    }
    return 1;
  }
  if (mode != 0 || !dd) return 1;
  // Mode 0 uses a single zenith value, the first troposphere parameter in the list.
  int it = -1;
  for (int i = 0; i < no && it < 0; i++)
    if (ctx->other[i].kind == kTrop) it = i;
  if (it < 0) return 1;
  const double t = cook->b[it];
  for (int k = 0; k < nsat; k++) {
    const int g = getsysm(sats[k].sys);
    // Without a usable reference satellite for its system, the entry keeps its previous fixtrop.
    if (g < 0 || dd->refidx[g] < 0 || dd->refidx[g] >= NVX_DD_MAXSAT) continue;
    const sdobs &r = dd->sd[dd->refidx[g]];
    // The sign is reference minus satellite: mapping values 1.2 and 2.0 with t = 0.1 give -0.08,
    // and the reference satellite itself gets 0.
    for (int j = 0; j < dd->n && j < NVX_DD_MAXSAT; j++)
      if (dd->sd[j].sat == sats[k].sat) sats[k].fixtrop = (r.mapw - dd->sd[j].mapw) * t;
  }
  return 1;
}

}  // extern "C"
