// Create and release operations of the solver work records.
#include "base/records/work_records.h"

#include <string.h>

#include "base/matrix/matrix.h"
#include "base/platform/platform.h"
#include "base/records/prcopt.h"

namespace {

// Fills, resets and frees the heap parts of the solver's work records. The Init functions release
// what the record holds before allocating, so its pointers must be null or live on entry, not
// uninitialised. The matching End functions free contents but not the record itself, and because
// release nulls each pointer they can run again or clean up a half-built record. InitUltAR nests
// the others: it builds an Arcook holder, subset records and a side record, which EndUltAR takes
// apart from the inside out. AddSimDx2List allocates nothing and works in the owner's array.
nvxlib_allocator *general() { return nvxlib_get_allocator(); }

// Frees through the general table and nulls the pointer.
template <typename T>
void release(T *&p) {
  // The two casts let a pointer to const or to an incomplete type such as eph reach a void free
  // function. No destructor runs, so contents owned by *p must be released first.
  if (p) general()->free(const_cast<void *>(static_cast<const void *>(p)));
  p = nullptr;
}

// A zero-filled record of type T from the general table.
template <typename T>
T *new_zeroed() {
  return static_cast<T *>(general()->calloc(1, sizeof(T)));
}

// Zero-filled rows x cols doubles; `ok` turns false when a needed matrix could not be made.
// Empty sizes need nothing and give null.
double *zeros_or_none(int rows, int cols, bool &ok) {
  // An empty size is not a failure: with nb = 3 and na = 0, InitArcook gets only Qbb and b, and ok
  // stays true. ok is never set back to true here, so one flag can gather several calls.
  if (rows < 1 || cols < 1) return nullptr;
  double *p = zeros(rows, cols);
  if (!p) ok = false;
  return p;
}

// side is not tested, because it outlives a light release and InitUltAR reuses it.
bool holds_allocations(const UltAR &ar) {
  return ar.ctx || ar.dvec || ar.cook || ar.cook2 || ar.H11 || ar.v11 || ar.block || ar.tried ||
         ar.one || ar.ambflags;
}

}  // namespace

extern "C" {

navt *initnavt(navt *nav) {
  if (!nav) return nullptr;
  // Overwrites the pointers without freeing them, so a store that still owns arrays must go
  // through freenavt first.
  memset(nav, 0, sizeof(*nav));
  return nav;
}

void freenavt(navt *nav) {
  if (!nav) return;
  // Only an array with a positive capacity is taken as owned and freed.
  if (nav->nmax > 0 && nav->eph) release(nav->eph);
  if (nav->ngmax > 0 && nav->geph) release(nav->geph);
  if (nav->nbmax > 0 && nav->ephb) release(nav->ephb);
  // An array left in place (capacity 0) keeps its pointer and counts.
  if (!nav->eph) nav->n = nav->nmax = 0;
  if (!nav->geph) nav->ng = nav->ngmax = 0;
  if (!nav->ephb) nav->nb = nav->nbmax = 0;
}

int EndArmidinfo(Armidinfo *info) {
  if (!info) return 0;
  release(info->a);
  release(info->Qa);
  for (uint8_t *&f : info->flag) release(f);
  info->n = 0;
  return 1;
}

// All or nothing: n = 4 gives 4 ambiguities, a covariance of 16 and three flag arrays of 4, or on
// failure an empty record with n = 0.
int InitArmidinfo(Armidinfo *info, int n) {
  if (!info || n < 1) return 0;
  EndArmidinfo(info);
  info->a = zeros(n, 1);
  info->Qa = zeros(n, n);
  for (uint8_t *&f : info->flag) f = uszeros(n);
  bool ok = info->a && info->Qa;
  for (uint8_t *f : info->flag) ok = ok && f;
  if (!ok) {
    EndArmidinfo(info);
    return 0;
  }
  info->n = n;
  return 1;
}

void nvxlib_copy_deep_armidinfo(const Armidinfo *src, Armidinfo *dst) {
  if (!src || !dst) return;
  const bool arrays = src->a && dst->a;
  // A target whose arrays hold fewer elements than the source takes nothing: copying would
  // write past them.
  if (arrays && dst->n < src->n) return;
  // dst->n also serves as the capacity in the test above, so a target made for 5 that has taken 3
  // elements accepts at most 3 from then on.
  dst->n = src->n;
  if (!arrays || src->n < 1) return;
  // Widened before squaring: n * n in 32-bit int would overflow from n = 46341.
  const size_t n = static_cast<size_t>(src->n);
  memcpy(dst->a, src->a, n * sizeof(double));
  if (src->Qa && dst->Qa) memcpy(dst->Qa, src->Qa, n * n * sizeof(double));
  for (int k = 0; k < 3; k++) {
    if (src->flag[k] && dst->flag[k]) memcpy(dst->flag[k], src->flag[k], n);
  }
}

Arcook *EndArcook(Arcook *cook) {
  if (!cook) return nullptr;
  cook->na = cook->nb = cook->nx = cook->nxmax = 0;
  release(cook->Qba);
  release(cook->Qaa);
  release(cook->a);
  release(cook->Qbb);
  release(cook->b);
  return cook;
}

// The b count comes before the a count. With nb = 3 and na = 2, nx is 5, Qba holds 6 doubles, Qaa
// 4 and Qbb 9.
int InitArcook(Arcook *cook, int nb, int na) {
  if (!cook || nb < 0 || na < 0) return 0;
  EndArcook(cook);
  cook->na = na;
  cook->nb = nb;
  cook->nx = cook->nxmax = na + nb;
  bool ok = true;
  cook->Qba = zeros_or_none(nb, na, ok);
  cook->Qaa = zeros_or_none(na, na, ok);
  cook->a = zeros_or_none(na, 1, ok);
  cook->Qbb = zeros_or_none(nb, nb, ok);
  cook->b = zeros_or_none(nb, 1, ok);
  if (ok) return 1;
  // Frees the arrays that did succeed before reporting, so nothing stays held whether or not
  // fatalerr returns.
  release(cook->Qba);
  release(cook->Qaa);
  release(cook->a);
  release(cook->Qbb);
  release(cook->b);
  fatalerr("nvxlib_malloc memory error in initarcook_sim\n");
  return 0;
}

int EndOneSeltofixRecord(SeltofixItem *item) {
  if (!item) return 0;
  item->count = 0;
  release(item->members);
  return 1;
}

int InitOneSeltofixRecord(SeltofixItem *item, int n) {
  if (!item || n < 1) return 0;
  EndOneSeltofixRecord(item);
  item->members = uszeros(n);
  return item->members ? 1 : 0;
}

int EndSeltofixRecord(SeltofixRecord *rec) {
  if (!rec || !rec->items) return 0;
  for (int i = 0; i < rec->capacity; i++) EndOneSeltofixRecord(&rec->items[i]);
  release(rec->items);
  rec->count = rec->capacity = rec->n = 0;
  return 1;
}

int InitSeltofixRecord(SeltofixRecord *rec, int n, int capacity) {
  // Count, capacity and subset length are bytes.
  if (!rec || n < 1 || capacity < 1 || n > UINT8_MAX || capacity > UINT8_MAX) return 0;
  EndSeltofixRecord(rec);
  rec->count = 0;
  // The items must start zeroed, since InitOneSeltofixRecord first releases whatever members
  // points to.
  rec->items = static_cast<SeltofixItem *>(general()->calloc(static_cast<uint64_t>(capacity), sizeof(SeltofixItem)));
  if (!rec->items) return 0;
  // Set before the loop because EndSeltofixRecord walks capacity items; if the third of ten fails,
  // it still finds the first two, and the null ones are harmless.
  rec->capacity = static_cast<uint8_t>(capacity);
  rec->n = static_cast<uint8_t>(n);
  for (int i = 0; i < capacity; i++) {
    if (!InitOneSeltofixRecord(&rec->items[i], n)) return 0;  // EndSeltofixRecord releases the rest
  }
  return 1;
}

int EndUltAR(UltAR *ar, uint8_t full) {
  if (!ar) return 0;
  release(ar->ctx);
  // Contents go before their holder: once the Arcook itself is freed, its matrices can no longer
  // be reached. The same order holds for tried, one and cook2.
  if (ar->cook) EndArcook(ar->cook);
  release(ar->cook);
  release(ar->H11);
  release(ar->v11);
  if (ar->tried) EndSeltofixRecord(ar->tried);
  release(ar->tried);
  if (ar->one) EndOneSeltofixRecord(ar->one);
  release(ar->one);
  release(ar->ambflags);
  release(ar->dvec);
  release(ar->block);
  if (ar->cook2) EndArcook(ar->cook2);
  release(ar->cook2);
  if (full) {
    // Must precede the memset, which wipes the only owning pointer to the side record.
    release(ar->side);
    memset(ar, 0, sizeof(*ar));
  } else {
    memset(ar->fixw, 0, sizeof(ar->fixw));
    memset(ar->fixb, 0, sizeof(ar->fixb));
    memset(ar->w1, 0, sizeof(ar->w1));
    memset(ar->w2, 0, sizeof(ar->w2));
  }
  return 1;
}

// n sizes the subsets and the rows of H11, while info->n sizes ambflags alone; info->n = 0 is
// accepted and leaves ambflags null.
int InitUltAR(UltAR *ar, int n, const Armidinfo *info) {
  if (!ar || !info || n < 1) return 0;
  if (holds_allocations(*ar)) EndUltAR(ar, 0);  // a live holder: release, keep the side record

  // 1. Allocate the parts; the side record only when it does not exist yet.
  ar->ctx = new_zeroed<UltARContext>();
  ar->cook = new_zeroed<Arcook>();
  ar->v11 = zeros(11, 1);
  ar->H11 = zeros(n, 11);
  ar->tried = new_zeroed<SeltofixRecord>();
  ar->one = new_zeroed<SeltofixItem>();
  ar->ambflags = info->n >= 1 ? uszeros(info->n) : nullptr;
  if (!ar->side) ar->side = new_zeroed<UltARSide>();

  // 2. Ten subsets of n members, and one single subset.
  bool ok = ar->ctx && ar->cook && ar->v11 && ar->H11 && ar->tried && ar->one && ar->side &&
            (info->n < 1 || ar->ambflags);
  // The short circuit keeps the subset set-up from running on a tried or one that could not be
  // allocated.
  ok = ok && InitSeltofixRecord(ar->tried, n, 10) && InitOneSeltofixRecord(ar->one, n);
  if (!ok) {
    EndUltAR(ar, 1);  // 4. release everything, the side record too
    return 0;
  }

  // 3. Reset the state.
  memset(ar->ctx, 0, sizeof(*ar->ctx));
  memset(ar->cook, 0, sizeof(*ar->cook));
  // A borrowed pointer: the side record is owned by ar->side, so releasing ctx does not free it.
  ar->ctx->side = ar->side;
  memset(ar->fixw, 0, sizeof(ar->fixw));
  memset(ar->fixb, 0, sizeof(ar->fixb));
  ar->fixb[3] = 1;
  memset(ar->w1, 0, sizeof(ar->w1));
  memset(ar->w2, 0, sizeof(ar->w2));
  // A side record kept from an earlier run still carries its old values, so its fields are cleared
  // here.
  ar->side->w16 = 0;
  ar->side->b0 = 0;
  memset(ar->side->q, 0, sizeof(ar->side->q));
  ar->side->b1 = 0;
  return 1;
}

int EndStSim(StSim *st) {
  if (!st) return 0;
  if (st->obs) {
    // Visits nmax records, so nmax must not exceed the number of initialised observations.
    for (int i = 0; i < st->nmax; i++) nvxlib_init_obsd(&st->obs[i]);
  }
  release(st->obs);
  release(st->dist);
  release(st->ddist);
  release(st->rs);
  release(st->e);
  release(st->items);
  release(st->flags);
  release(st->sst);
  release(st->pmark);
  st->n = st->nmax = 0;
  return 1;
}

int InitStSim(StSim *st, int n) {
  if (!st || n < 1) return 0;
  EndStSim(st);
  // EndStSim clears only the arrays and counts; this resets the scalar datum state such as times,
  // positions and status too.
  memset(st, 0, sizeof(*st));
  // Comes from malloc, not calloc, so the records are indeterminate until nvxlib_init_obsd has run
  // on them below.
  st->obs = static_cast<obsd *>(general()->malloc(static_cast<uint64_t>(n) * sizeof(obsd)));
  st->dist = zeros(n, 1);
  st->ddist = zeros(n, 1);
  st->rs = zeros(6, n);
  st->e = zeros(3, n);
  st->items = static_cast<StSimItem *>(general()->calloc(static_cast<uint64_t>(n), sizeof(StSimItem)));
  st->flags = uszeros(10 * n);
  st->sst = static_cast<StSimStat *>(general()->calloc(static_cast<uint64_t>(n), sizeof(StSimStat)));
  st->pmark = static_cast<uint16_t *>(general()->calloc(static_cast<uint64_t>(5 * n), sizeof(uint16_t)));
  if (!st->obs || !st->dist || !st->ddist || !st->rs || !st->e || !st->items || !st->flags || !st->sst ||
      !st->pmark) {
    st->nmax = 0;  // the observation records were never initialised
    EndStSim(st);
    return 0;
  }
  for (int i = 0; i < n; i++) nvxlib_init_obsd(&st->obs[i]);
  st->n = 0;
  // Set last, once all n observations are initialised and EndStSim may walk them.
  st->nmax = n;
  return 1;
}

// Returns 0 on success and 1 for null, the reverse of the other End functions here. word is left
// as it is and cleared only by the Init.
int EndEquationInfoRecorder(EquationInfoRecorder *rec) {
  if (!rec) return 1;
  release(rec->sat);
  release(rec->kind);
  release(rec->val);
  rec->n = rec->nmax = 0;
  rec->scale = 1.0;
  return 0;
}

int InitEquationInfoRecorder(EquationInfoRecorder *rec, int n) {
  if (!rec || n < 1) return 1;
  EndEquationInfoRecorder(rec);
  rec->n = 0;
  rec->scale = 1.0;
  rec->word = 0;
  rec->sat = uszeros(n);
  rec->kind = uszeros(n);
  rec->val = zeros(n, 1);
  if (!rec->sat || !rec->kind || !rec->val) {
    EndEquationInfoRecorder(rec);
    return 1;
  }
  rec->nmax = n;
  return 0;
}

int AddSimDx2List(SimDxList *list, const ddtdf *block) {
  if (!list || !block || list->capacity == 0 || !list->items) return 0;
  SimDxItem *slot;
  if (list->count < list->capacity) {
    slot = &list->items[list->count++];
  } else {
    // With capacity 3 holding a, b, c, this moves b and c to the front, the new item takes index 2
    // and count stays 3. The ranges overlap, hence memmove.
    memmove(&list->items[0], &list->items[1], (list->capacity - 1u) * sizeof(SimDxItem));
    slot = &list->items[list->capacity - 1];
  }
  slot->te = block->tdftime;
  slot->tdf = *block;
  // The block carries its end time and its length tt, so an end of 100.0 s with tt = 0.2 starts at
  // 99.8 s.
  slot->ts = timeadd(block->tdftime, -block->tt);
  return 1;
}

}  // extern "C"
