/*
 * Creates, resets, copies and releases observation lists, codec epochs and satellite entries, and
 * deep-copies a float filter state. Heap arrays come zeroed from the platform allocator and go
 * back to it, so an array that other code puts into these structures must come from there too.
 * List and epoch copies may free what the target holds, so a target must be zeroed or initialised
 * before its first use. The filter copy allocates nothing: it checks the target's capacities first
 * and then fills its existing arrays. Codec epoch operations return 1 when done and 0 for nothing
 * to do, while the others return 0 on success.
 */
#include "base/records/obs.h"

#include <string.h>

#include "base/platform/logger.h"
#include "base/platform/platform.h"

namespace {

// Null means either a count of zero or less, or a failed allocation; callers that must tell them
// apart test the count first.
template <typename T>
T *alloc_zeroed(int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<T *>(nvxlib_get_allocator()->calloc(static_cast<uint64_t>(count), sizeof(T)));
}

void release(void *p) {
  if (p) nvxlib_get_allocator()->free(p);
}

// Records of a list that may be read: n within 0..nmax and an array present.
int readable_count(const obs *list) {
  if (!list->data || list->n <= 0) return 0;
  return list->n < list->nmax ? list->n : list->nmax;
}

// Frees the list's array and leaves it empty.
void clear_list(obs *list) {
  release(list->data);
  list->data = nullptr;
  list->n = 0;
  list->nmax = 0;
}

// Allocates count zeroed and initialised records; 0, or -1 with the list left empty.
int allocate_list(obs *list, int count) {
  // Overwrites the pointer without freeing it, so the list must not own an array at this point.
  list->data = alloc_zeroed<obsd>(count);
  if (!list->data) {
    list->n = list->nmax = 0;
    return -1;
  }
  // Zeroed memory is not yet an initialised record: the band indices must be -1 and maxsig must be
  // set.
  for (int i = 0; i < count; ++i) nvxlib_init_obsd(&list->data[i]);
  list->n = 0;
  list->nmax = count;
  return 0;
}

// Signal records of one codec satellite that may be read: the codec's arrays hold at most
// MQCODEC_OBS_NSIG entries.
int readable_signals(const gnss_obs_per_sat &sat) {
  if (!sat.sig) return 0;
  const int cap = MQCODEC_OBS_NSIG;
  return sat.nsig < cap ? sat.nsig : cap;
}

void free_satellites(nvxlib_gnss_obs *epoch) {
  if (epoch->sat) {
    // Signal arrays go first, since their pointers live in the satellite array. Entries still
    // zeroed after a partial copy pass harmlessly through release.
    for (int i = 0; i < epoch->nsat; ++i) release(epoch->sat[i].sig);
    release(epoch->sat);
  }
  epoch->sat = nullptr;
  epoch->nsat = 0;
}

// Capacities of a filter state's arrays that the deep copy writes into.
bool ftr_target_fits(const FtrFixInfo *src, const FtrFixInfo *dst) {
  // The target's opt.nsatmax is the capacity of its ftrinfo array; a negative source count is
  // refused as well.
  if (src->nftr < 0 || src->nftr > dst->opt.nsatmax) return false;
  if (src->nftr > 0 && (!src->ftrinfo || !dst->ftrinfo)) return false;
  if (src->maxnx < 0 || src->maxnx > dst->maxnx) return false;
  if (src->maxnx > 0 && src->x && !dst->x) return false;
  if (src->P && !dst->P) return false;
  if (src->Pp && !dst->Pp) return false;
  if (src->maxind < 0 || src->maxind > dst->maxind) return false;
  if (src->maxind > 0 && src->ix && !dst->ix) return false;
  if (src->nxfix < 0 || src->nxfix > dst->nxfix) return false;
  if (src->nxfix > 0 && ((src->xfix && !dst->xfix) || (src->Pfix && !dst->Pfix))) return false;
  if (src->fixkind && !dst->fixkind) return false;
  if (src->narcandmax < 0 || src->narcandmax > dst->narcandmax) return false;
  if (src->narcandmax > 0 && src->arcand && !dst->arcand) return false;
  return true;
}

// Skips the copy when either array is null, so the target's old contents then stay. Elements are
// copied bytewise and the ranges must not overlap.
template <typename T>
void copy_array(T *dst, const T *src, int64_t count) {
  if (dst && src && count > 0) memcpy(dst, src, static_cast<size_t>(count) * sizeof(T));
}

}  // namespace

extern "C" int nvxlib_init_time(nvxlib_time *t) {
  if (!t) return -1;
  t->time = 0;
  t->sec = 0.0;
  return 0;
}

extern "C" int nvxlib_init_time_rtk(nvxlib_time *t) { return nvxlib_init_time(t); }

extern "C" int nvxlib_copy_time(const nvxlib_time *src, nvxlib_time *dst) {
  if (!src || !dst) return -1;
  *dst = *src;
  return 0;
}

// This and the two variants below forward to the plain copy, as both sides use the same
// nvxlib_time layout.
extern "C" int nvxlib_copy_time_rtk(const nvxlib_time *src, nvxlib_time *dst) {
  return nvxlib_copy_time(src, dst);
}

extern "C" int nvxlib_copy_time_to_rtk(const nvxlib_time *src, nvxlib_time *dst) {
  return nvxlib_copy_time(src, dst);
}

extern "C" int nvxlib_copy_time_from_rtk(const nvxlib_time *src, nvxlib_time *dst) {
  return nvxlib_copy_time(src, dst);
}

extern "C" int nvxlib_init_obsd(obsd *o) {
  if (!o) return -1;
  memset(o, 0, sizeof *o);
  for (int16_t &b : o->bandidx) b = -1;
  o->maxsig = NVX_OBS_NSLOT;
  return 0;
}

extern "C" int nvxlib_copy_obsd(const obsd *src, obsd *dst) {
  if (!src || !dst) return -1;
  *dst = *src;
  return 0;
}

// Keeps the array and its ownership but sets the capacity to 0. A later copy of a non-empty list
// therefore replaces the array, and nvxlib_free_obs still releases it. The data pointer is read
// here, so it must be null or valid on entry.
extern "C" int nvxlib_init_obs(obs *list) {
  if (!list) return -1;
  if (list->data) {
    const int n = readable_count(list);
    for (int i = 0; i < n; ++i) nvxlib_init_obsd(&list->data[i]);
  }
  list->n = 0;
  list->nmax = 0;
  return 0;
}

extern "C" int nvxlib_malloc_obs(obs *list, int count) {
  if (!list || count < 1) return -1;
  return allocate_list(list, count);
}

extern "C" int nvxlib_free_obs(obs *list) {
  if (!list) return -1;
  clear_list(list);
  return 0;
}

// Mode 0 always gives the target a fresh array of exactly n records; other modes reuse one that is
// large enough. With 30 records into a capacity of 40, mode 1 keeps the 40 and mode 0 ends with
// 30. If allocation fails, the target is left empty with its old time.
extern "C" int nvxlib_copy_obs(const obs *src, obs *dst, int mode) {
  if (!src || !dst) return -1;
  if (src == dst) return 0;
  const int n = readable_count(src);
  if (mode == 0 || dst->nmax < n || (n > 0 && !dst->data)) {
    clear_list(dst);
    if (n > 0 && allocate_list(dst, n) != 0) return -1;
  }
  copy_array(dst->data, src->data, n);
  dst->n = n;
  dst->time = src->time;
  return 0;
}

// Records of the first list take precedence and the second fills the room left: 40 and 30 records
// into a capacity of 64 give 40 and 24. The number written is not returned, and entries beyond it
// stay untouched.
extern "C" int nvxlib_merge_obsd_sim(const obs *first, const obs *second, obsd *out, int capacity) {
  if (!first || !second) return -1;
  if (!out || capacity <= 0) return 0;
  const int n1 = readable_count(first) < capacity ? readable_count(first) : capacity;
  copy_array(out, first->data, n1);
  if (capacity > n1) {
    const int room = capacity - n1;
    const int n2 = readable_count(second) < room ? readable_count(second) : room;
    copy_array(out + n1, second->data, n2);
  }
  return 0;
}

extern "C" int nvxlib_malloc_nvxlib_gnss_obs(nvxlib_gnss_obs *epoch, int count) {
  if (!epoch) return 0;
  // Drops any previous satellite pointer without freeing it, so the epoch must not own an array
  // here.
  memset(epoch, 0, sizeof *epoch);
  if (count <= 0) return 0;
  if (count > UINT16_MAX) count = UINT16_MAX;  // the satellite count is 16 bits wide
  epoch->sat = alloc_zeroed<gnss_obs_per_sat>(count);
  if (!epoch->sat) return -1;
  epoch->nsat = static_cast<uint16_t>(count);
  return 1;
}

extern "C" int nvxlib_free_nvxlib_gnss_obs(nvxlib_gnss_obs *epoch) {
  if (!epoch) return 0;
  free_satellites(epoch);
  return 1;
}

// A return of 0 leaves the target as it was, so after an empty source it still holds its earlier
// epoch.
extern "C" int nvxlib_copy_gnss_obs(const nvxlib_gnss_obs *src, nvxlib_gnss_obs *dst) {
  if (!src || !dst || src == dst || src->nsat == 0 || !src->sat) return 0;
  free_satellites(dst);
  memset(dst, 0, sizeof *dst);
  dst->sat = alloc_zeroed<gnss_obs_per_sat>(src->nsat);
  if (!dst->sat) return -1;
  dst->time = src->time;
  dst->flag = src->flag;
  // Set before the loop so that the failure path below walks the whole array and frees the signal
  // arrays already made.
  dst->nsat = src->nsat;
  for (int i = 0; i < src->nsat; ++i) {
    const gnss_obs_per_sat &s = src->sat[i];
    gnss_obs_per_sat &d = dst->sat[i];
    const int nsig = readable_signals(s);
    d.sys = s.sys;
    d.prn = s.prn;
    d.glo_frq = s.glo_frq;
    d.nsig = static_cast<uint8_t>(nsig);
    d.sig_mask = s.sig_mask;
    d.source = s.source;
    // A zero count must skip the allocation, whose null result would otherwise be taken for a
    // failure.
    if (nsig == 0) continue;
    d.sig = alloc_zeroed<gnss_obs_per_sig>(nsig);
    if (!d.sig) {
      free_satellites(dst);
      memset(dst, 0, sizeof *dst);
      return -1;
    }
    copy_array(d.sig, s.sig, nsig);
  }
  return 1;
}

extern "C" int nvxlib_init_empty_sdobs(sdobs *sd) {
  if (!sd) return -1;
  memset(sd, 0, sizeof *sd);
  // Code that looks up a slot takes a negative index as not stored; a zero would point at the
  // first stored frequency.
  for (int16_t &i : sd->fslot) i = -1;
  for (int16_t &i : sd->nwslot) i = -1;
  for (int16_t &i : sd->ifslot) i = -1;
  sd->nfmax = NVX_SD_NFREQ;
  sd->nnwmax = NVX_SD_NCOMB;
  sd->nifmax = NVX_SD_NIF;
  return 0;
}

extern "C" int nvxlib_init_ftrinfo(ftrinfo *entry) {
  if (!entry) return -1;
  memset(entry, 0, sizeof *entry);
  // As in the single-difference entry, -1 marks a slot without a stored frequency.
  for (int16_t &i : entry->slotidx) i = -1;
  for (int16_t &i : entry->combidx) i = -1;
  entry->maxslot = NVX_FTR_NAMB;
  entry->maxcomb = NVX_FTR_NCOMB;
  return 0;
}

extern "C" int nvxlib_copy_ftrinfo_rtk(const ftrinfo *src, ftrinfo *dst) {
  if (!src || !dst) return -1;
  *dst = *src;
  return 0;
}

extern "C" int nvxlib_copy_deep_ftrfixinfo(const FtrFixInfo *src, FtrFixInfo *dst) {
  if (!src || !dst) return -1;
  if (src == dst) return 0;
  // Every refusal happens before the first write, so a rejected target is unchanged.
  if (!ftr_target_fits(src, dst)) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN,
                       "WARN[%s] target filter state too small, nftr=%d/%d, maxnx=%d/%d\r\n",
                       __func__, src->nftr, dst->opt.nsatmax, src->maxnx, dst->maxnx);
    return -1;
  }
  // Scalars and embedded blocks; the target keeps its own array capacities.
  const uint8_t nsatmax = dst->opt.nsatmax;
  const int32_t maxnx = dst->maxnx;
  const int32_t maxind = dst->maxind;
  const int32_t narcandmax = dst->narcandmax;

  dst->filterid = src->filterid;
  dst->nftr = src->nftr;
  copy_array(dst->ftrinfo, src->ftrinfo, src->nftr);
  dst->solb = src->solb;
  dst->time = src->time;
  memcpy(dst->refsatno, src->refsatno, sizeof dst->refsatno);
  memcpy(dst->refsat, src->refsat, sizeof dst->refsat);
  memcpy(dst->ddindex, src->ddindex, sizeof dst->ddindex);
  dst->glorefsat = src->glorefsat;
  memcpy(dst->globias, src->globias, sizeof dst->globias);
  memcpy(dst->globiasok, src->globiasok, sizeof dst->globiasok);
  dst->dd = src->dd;
  dst->keepP = src->keepP;
  dst->nx = src->nx;
  dst->idbase = src->idbase;

  // Widened before multiplying, because a 32-bit product would overflow from a dimension of 46341.
  const int64_t nn = static_cast<int64_t>(src->maxnx) * src->maxnx;
  copy_array(dst->x, src->x, src->maxnx);
  copy_array(dst->P, src->P, nn);
  copy_array(dst->Pp, src->Pp, nn);
  copy_array(dst->ix, src->ix, src->maxind);
  copy_array(dst->xfix, src->xfix, src->nxfix);
  copy_array(dst->Pfix, src->Pfix, static_cast<int64_t>(src->nxfix) * src->nxfix);
  // The length is fixed, so the fit check tests this array for presence only.
  copy_array(dst->fixkind, src->fixkind, 6);

  dst->fixval = src->fixval;
  dst->fixstat = src->fixstat;
  dst->fixmode = src->fixmode;
  memcpy(dst->tfixfam, src->tfixfam, sizeof dst->tfixfam);
  dst->opt = src->opt;
  dst->predenu = src->predenu;
  dst->ifbtime = src->ifbtime;
  dst->troprec = src->troprec;
  dst->fixsum_val = src->fixsum_val;
  dst->fixsum_n = src->fixsum_n;
  dst->artime = src->artime;
  dst->fixsum_k = src->fixsum_k;
  dst->narcand = src->narcand;
  copy_array(dst->arcand, src->arcand, src->narcandmax);
  dst->fixtime = src->fixtime;
  dst->fixsum_flag = src->fixsum_flag;
  dst->fixsum_cnt = src->fixsum_cnt;

  // The options were copied whole above, which put the source's capacity here; the target's own
  // must come back or later fit checks would use the wrong size.
  dst->opt.nsatmax = nsatmax;
  dst->maxnx = maxnx;
  dst->maxind = maxind;
  // Taken from the source because it is also the row length of the Pfix block just copied.
  dst->nxfix = src->nxfix;
  dst->narcandmax = narcandmax;
  if (dst->narcand > narcandmax) dst->narcand = narcandmax;
  return 0;
}
