/*
 * Turns the result of an integer search into fixed values of the remaining parameters, and manages
 * the records that hold such values. The main path starts in getxax, which forwards to
 * fixed_values; that corrects the float parameters by the ambiguity change and then picks the
 * ionosphere and troposphere values out of the corrected vector. The context's `other` list is the
 * shared key: position i in it describes element i of the value vector. Record sets are built and
 * released by capacity, not by count.
 */
#include "ambiguity/bookkeeping/fixed_params.h"

#include <string.h>

#include "base/matrix/matmul.h"
#include "base/matrix/matrix.h"
#include "base/models/coords.h"
#include "base/platform/platform.h"

namespace {

constexpr uint8_t kTypeTrop = 7;
constexpr uint8_t kTypeIono = 8;

void release(void *p) {
  if (p) nvxlib_get_allocator()->free(p);
}

// Clears fixval and every field after it.
void clear_scalars(SolCooRCmn *rec) {
  rec->fixval = 0.0;
  memset(rec->mrg, 0, sizeof(rec->mrg));
  rec->score1 = rec->score2 = 0.0f;
  memset(rec->kind, 0, sizeof(rec->kind));
  rec->stat1 = rec->stat2 = 0;
  rec->ratio = 0.0f;
}

int index_of_sat(const ftrinfo *sats, int nsat, int sat) {
  for (int i = 0; i < nsat; i++)
    if (sats[i].sat == sat) return i;
  return -1;
}

// Clamps the list length to 0..NVX_AR_MAXSEL, which also keeps the fixed-size arrays of IonoPlaces
// from overrunning.
int others(const ArContext *ctx) {
  return ctx->nother < 0 ? 0 : (ctx->nother > NVX_AR_MAXSEL ? NVX_AR_MAXSEL : ctx->nother);
}

// Entries without a place keep what they held, so a caller that wants zeros there must clear
// `iono` first, as fixed_values does.
void put_iono(const orbilink::detail::IonoPlaces &p, const double *values, double *iono) {
  for (int q = 0; q < p.n; q++) iono[p.entry[q]] = values[p.other[q]];
}

}  // namespace

namespace orbilink::detail {

void iono_places(const ftrinfo *sats, int nsat, const ArContext *ctx, IonoPlaces *out) {
  out->n = 0;
  if (!ctx || !sats) return;
  for (int i = 0; i < others(ctx); i++) {
    if (ctx->other[i].kind != kTypeIono) continue;
    const int k = index_of_sat(sats, nsat, ctx->other[i].sat);
    // A parameter whose satellite has no filter entry is dropped, so out->n can be smaller than
    // the number of type-8 parameters.
    if (k < 0) continue;
    out->other[out->n] = i;
    out->entry[out->n++] = k;
  }
}

int fixed_values(const ftrinfo *sats, int nsat, int ionocode, int tropcode, const Arcook *cook, const ArContext *ctx,
                 const double *d, const double *G, double *xb, double *iono, double *trop, const IonoPlaces *places) {
  // Outputs are cleared before the null checks below, so an early return still leaves zeros rather
  // than values of an earlier attempt.
  if (iono)
    for (int i = 0; i < nsat; i++) iono[i] = 0.0;
  if (trop) *trop = 0.0;
  if (!cook || !ctx || !xb) return 1;
  const int nb = cook->nb, na = cook->na;
  for (int i = 0; i < nb; i++) xb[i] = cook->b[i];
  // Computes xb = -1 * G d + 1 * xb on top of the copied b. With one parameter, b = 10, G = 0.5
  // and d = 2 give xb = 9. Without ambiguities (na = 0) xb stays equal to b.
  if (na > 0 && nb > 0 && G && d) matmul("NN", nb, 1, na, -1.0, G, d, 1.0, xb);
  if (ionocode == 4) {
    // Both branches place the same values; ready-made places only save the satellite lookup when
    // many vectors share one context.
    if (!places) getderivediono(sats, nsat, ionocode, ctx, xb, iono);
    else if (iono && sats) put_iono(*places, xb, iono);
  }
  if (tropcode == 3 && trop) getderivedtrop(tropcode, ctx, xb, trop);
  return 1;
}

}  // namespace orbilink::detail

extern "C" {

// Overwrites the three pointers without releasing them, so the record must not own arrays when
// this is called.
int InitSolCooRCmn(SolCooRCmn *rec, int n, const uint8_t *types) {
  if (!rec || n <= 0) return 0;
  rec->x = zeros(n, 1);
  rec->Q = zeros(n, n);
  rec->ptype = uszeros(n);
  // One check covers all three allocations, because the release skips null pointers and a partly
  // built record can be handed to it.
  if (!rec->x || !rec->Q || !rec->ptype) {
    EndSolCoorCmn(rec);
    return 0;
  }
  if (types) memcpy(rec->ptype, types, static_cast<size_t>(n));
  rec->n = n;
  clear_scalars(rec);
  return 1;
}

int EndSolCoorCmn(SolCooRCmn *rec) {
  if (!rec) return 0;
  release(rec->x);
  release(rec->Q);
  release(rec->ptype);
  // Nulling the pointers makes a second call harmless.
  rec->x = rec->Q = nullptr;
  rec->ptype = nullptr;
  rec->n = 0;
  rec->fixval = 0.0;
  return 1;
}

int InitSolCooRCmn_May(SolCooRCmnSet *set, int n, const uint8_t *types, int capacity) {
  if (!set || n < 1 || capacity < 1) return 0;
  set->count = 0;
  set->items = static_cast<SolCooRCmn *>(
      nvxlib_get_allocator()->calloc(static_cast<uint64_t>(capacity), sizeof(SolCooRCmn)));
  if (!set->items) {
    set->capacity = 0;
    return 0;
  }
  // Set before the items are built, so that EndSolCoorCmn_May reaches every item even when some of
  // them failed.
  set->capacity = capacity;
  int ok = 1;
  // A failure does not stop the loop; the set then returns 0 but still owns the items that
  // succeeded, and the caller has to release it.
  for (int i = 0; i < capacity; i++) ok &= InitSolCooRCmn(&set->items[i], n, types);
  return ok;
}

int EndSolCoorCmn_May(SolCooRCmnSet *set) {
  if (!set) return 0;
  set->count = 0;
  // Runs to the capacity because every item got its arrays at set-up, whatever `count` says.
  for (int i = 0; set->items && i < set->capacity; i++) EndSolCoorCmn(&set->items[i]);
  release(set->items);
  set->items = nullptr;
  set->capacity = 0;
  return 1;
}

int getxax(const ftrinfo *sats, int nsat, int ionocode, int tropcode, const Arcook *cook, const ArContext *ctx,
           const double *d, const double *G, double *xb, double *iono, double *trop) {
  return orbilink::detail::fixed_values(sats, nsat, ionocode, tropcode, cook, ctx, d, G, xb, iono, trop, nullptr);
}

int getderivedtrop(int code, const ArContext *ctx, const double *values, double *trop) {
  if (code != 3) return 0;
  if (!ctx || !values || !trop) return 1;
  // Only the first type-7 parameter counts; without one, *trop keeps its previous value.
  for (int i = 0; i < others(ctx); i++)
    if (ctx->other[i].kind == kTypeTrop) {
      *trop = values[i];
      break;
    }
  return 1;
}

int getderivediono(const ftrinfo *sats, int nsat, int code, const ArContext *ctx, const double *values,
                   double *iono) {
  if (code != 4) return 0;
  if (!ctx || !values || !iono || !sats) return 1;
  orbilink::detail::IonoPlaces places;
  orbilink::detail::iono_places(sats, nsat, ctx, &places);
  put_iono(places, values, iono);
  return 1;
}

int GetArexGlbValue(ArContext *ctx, const ddobs *dd) {
  if (!ctx || !dd) return 0;
  double pos[3];
  // The rotation depends on the geodetic position, so the ECEF coordinates are converted first.
  ecef2pos(dd->rr, pos);
  xyz2enu(pos, ctx->renu);
  return 1;
}

}  // extern "C"
