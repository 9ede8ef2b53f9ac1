// Satellite state list: creation, lookup, ageing, compaction and the entry of new satellites.
#include "base/records/ssat_list.h"

#include <stdint.h>
#include <string.h>

#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "base/records/satellite.h"

namespace {

constexpr int kMaxCapacity = 255;  // nmax is a byte

bool valid_sat(int sat) { return sat >= 1 && sat <= NVX_MAXSAT; }

// Sort key: satellites in number order, cleared and stale entries last.
int entry_key(const ssat &e) { return valid_sat(e.sat) ? e.sat : 256; }

void clear_satidx(Ssatlist *list) {
  for (int i = 0; i < NVX_MAXSAT; i++) list->satidx[i] = -1;
}

// Insertion sort (the list is nearly sorted every epoch; no scratch memory needed).
void sort_entries(ssat *e, int n) {
  for (int i = 1; i < n; i++) {
    if (entry_key(e[i]) >= entry_key(e[i - 1])) continue;
    ssat tmp = e[i];
    int j = i;
    while (j > 0 && entry_key(e[j - 1]) > entry_key(tmp)) j--;
    memmove(e + j + 1, e + j, sizeof(ssat) * static_cast<size_t>(i - j));
    e[j] = tmp;
  }
}

// Sorts, rebuilds the index map from the valid entries (moving them down over stale ones and
// repeats of a satellite) and clears the rest.
void compact(Ssatlist *list) {
  const int used = list->n;
  if (used > 1) sort_entries(list->ssat, used);
  clear_satidx(list);
  int n = 0;
  for (int i = 0; i < used; i++) {
    const ssat &e = list->ssat[i];
    if (!valid_sat(e.sat) || list->satidx[e.sat - 1] >= 0) continue;
    if (i != n) list->ssat[n] = e;
    list->satidx[list->ssat[n].sat - 1] = static_cast<int16_t>(n);
    n++;
  }
  if (used > n) memset(list->ssat + n, 0, sizeof(ssat) * static_cast<size_t>(used - n));
  list->n = static_cast<uint8_t>(n);
}

// Marks entries unseen for more than the maximum age as stale. The age counts from the last
// epoch that observed the satellite, not from the entry's creation: by creation time every
// satellite tracked since the first epoch would lose its slip history and lock counts at once,
// 9000 s into a session, while all of them are still observed.
void age_entries(Ssatlist *list, nvxlib_time now) {
  for (int i = 0; i < list->n; i++) {
    ssat &e = list->ssat[i];
    if (!valid_sat(e.sat)) continue;
    if (list->satidx[e.sat - 1] < 0) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN,
                         "WARN[%s] %s, index of ssatlist is invalid, sat=%d, index=%d\r\n", "update_ssatlist",
                         "update_ssatlist", e.sat, list->satidx[e.sat - 1]);
    }
    if (timediff(now, e.lastseen) > NVX_SSAT_MAXAGE) {
      list->satidx[e.sat - 1] = -1;
      e.sat = NVX_SSAT_STALE;
    }
  }
}

// Takes entry n into use for satellite sat.
ssat &new_entry(Ssatlist *list, int sat) {
  ssat &e = list->ssat[list->n];
  memset(&e, 0, sizeof(e));
  e.sat = static_cast<uint8_t>(sat);
  e.sys = static_cast<uint8_t>(satsys(sat, nullptr));
  list->satidx[sat - 1] = static_cast<int16_t>(list->n);
  list->n++;
  return e;
}

// Drops the entry unseen longest (not one seen at `now`); false when every entry was seen now.
bool evict_oldest(Ssatlist *list, nvxlib_time now) {
  int oldest = -1;
  for (int i = 0; i < list->n; i++) {
    const ssat &e = list->ssat[i];
    if (timediff(now, e.lastseen) <= 0.0) continue;
    if (oldest < 0 || timediff(e.lastseen, list->ssat[oldest].lastseen) < 0.0) oldest = i;
  }
  if (oldest < 0) return false;
  ssat &e = list->ssat[oldest];
  if (valid_sat(e.sat)) list->satidx[e.sat - 1] = -1;
  // Move the last entry into the hole so that entries 0..n-1 stay in use.
  const int last = list->n - 1;
  if (oldest != last) {
    e = list->ssat[last];
    if (valid_sat(e.sat)) list->satidx[e.sat - 1] = static_cast<int16_t>(oldest);
  }
  memset(&list->ssat[last], 0, sizeof(ssat));
  list->n--;
  return true;
}

enum class Room { grow, evict };

// Enters the satellites of one receiver's records; -1 when growing failed.
int enter_records(Ssatlist *list, const obsd *o, int count, nvxlib_time now, Room room, const char *what) {
  for (int i = 0; o && i < count; i++) {
    const int sat = o[i].sat;
    if (!valid_sat(sat)) continue;
    const int idx = list->satidx[sat - 1];
    if (idx >= 0) {
      if (timediff(o[i].time, list->ssat[idx].lastseen) > 0.0) list->ssat[idx].lastseen = o[i].time;
      continue;
    }
    if (list->n >= list->nmax) {
      if (room == Room::grow && realloc_ssatlist(list) < 0) return -1;
      if (room == Room::evict) evict_oldest(list, now);
    }
    if (list->n >= list->nmax) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN,
                         "WARN[%s] %s, %s sat in obs cannot insert into ssatlist, sat=%d, ssatlist->n=%d, "
                         "ssatlist->nmax=%d\r\n",
                         "update_ssatlist", "update_ssatlist", what, sat, list->n, list->nmax);
      return 0;
    }
    ssat &e = new_entry(list, sat);
    for (int b = 0; b < NVX_SSAT_NFREQ; b++) {
      if (o[i].bandidx[b] >= 0) e.addtime[b] = o[i].time;
    }
    e.lastseen = o[i].time;
  }
  return 0;
}

void enter_almanac(Ssatlist *list, const orbsol_alm *alm) {
  if (!alm || !alm->sat || !alm->rs) return;
  for (int i = 0; i < alm->n; i++) {
    const int sat = alm->sat[i];
    if (!valid_sat(sat) || list->satidx[sat - 1] >= 0 || alm->rs[6 * i] == 0.0) continue;
    if (list->n >= list->nmax) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN,
                         "WARN[%s] %s, almanac sat in obs cannot insert into ssatlist, sat=%d, ssatlist->n=%d, "
                         "ssatlist->nmax=%d\r\n",
                         "update_ssatlist", "update_ssatlist", sat, list->n, list->nmax);
      return;
    }
    ssat &e = new_entry(list, sat);
    for (int b = 0; b < NVX_SSAT_NFREQ; b++) e.addtime[b] = alm->time;
    e.lastseen = alm->time;
  }
}

int update(Ssatlist *list, const obsd *rov, int nrov, const obsd *base, int nbase, const orbsol_alm *alm,
           Room room) {
  if (!list || (!rov && !base)) return -1;
  if (!list->ssat) return -1;
  if (list->n > list->nmax) list->n = list->nmax;
  nrov = rov && nrov > 0 ? nrov : 0;
  nbase = base && nbase > 0 ? nbase : 0;
  nvxlib_time now = {0, 0.0};
  if (nrov > 0) now = rov[0].time;
  else if (nbase > 0) now = base[0].time;

  if (now.time != 0 || now.sec != 0.0) age_entries(list, now);
  compact(list);
  if (enter_records(list, rov, nrov, now, room, "rover") < 0) return -1;
  if (enter_records(list, base, nbase, now, room, "base") < 0) return -1;
  enter_almanac(list, alm);
  compact(list);  // new entries into satellite order
  return 1;
}

}  // namespace

extern "C" {

int InitSsatlist(Ssatlist *list, int capacity) {
  if (!list) return 0;
  if (list->ssat) return 1;
  list->n = 0;
  list->nmax = 0;
  clear_satidx(list);
  if (capacity < 1 || capacity > kMaxCapacity) return 0;
  void *p = nvxlib_get_allocator()->calloc(static_cast<uint64_t>(capacity), sizeof(ssat));
  if (!p) return 0;
  list->ssat = static_cast<ssat *>(p);
  list->nmax = static_cast<uint8_t>(capacity);
  return 1;
}

int EndSsatlist(Ssatlist *list) {
  if (!list) return 0;
  if (list->ssat) nvxlib_get_allocator()->free(list->ssat);
  list->ssat = nullptr;
  list->nmax = 0;
  return 1;
}

int idxssat(const Ssatlist *list, int sat, const char *label) {
  if (!valid_sat(sat) || !list) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_FATAL,
                       "FATAL[%s] host:%s, ssat index invalid, sat=%d, index=%d, changed to index=0\r\n",
                       "idxssat", label ? label : "", sat, -1);
    return -1;
  }
  return list->satidx[sat - 1];
}

ssat *getssat(Ssatlist *list, int index, const char *label) {
  if (!list || !list->ssat || list->nmax == 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_FATAL, "FATAL[%s] ssatlist = %0x, ssatlist->ssat=%0x\r\n",
                       "getssat", static_cast<unsigned>(reinterpret_cast<uintptr_t>(list)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(list ? list->ssat : nullptr)));
    return nullptr;
  }
  if (index < 0 || index >= list->n) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_FATAL,
                       "FATAL[%s] host:%s, getssat = NULL!, index=%d changed to index=0\r\n", "getssat",
                       label ? label : "", index);
    return nullptr;
  }
  return &list->ssat[index];
}

int update_ssatlist_simple(Ssatlist *list, const obsd *rov, int nrov, const obsd *base, int nbase,
                           const orbsol_alm *alm) {
  return update(list, rov, nrov, base, nbase, alm, Room::grow);
}

int update_ssatlist(Ssatlist *list, const obsd *rov, int nrov, const obsd *base, int nbase, const orbsol_alm *alm) {
  return update(list, rov, nrov, base, nbase, alm, Room::evict);
}

int realloc_ssatlist(Ssatlist *list) {
  if (!list) return -1;
  if (list->n < list->nmax) return 1;
  const int grown = list->nmax + NVX_SSAT_GROW > kMaxCapacity ? kMaxCapacity : list->nmax + NVX_SSAT_GROW;
  void *p = grown > list->nmax ? nvxlib_get_allocator()->calloc(static_cast<uint64_t>(grown), sizeof(ssat))
                               : nullptr;
  if (!p) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_FATAL, "FATAL[%s] cannot malloc more memory, n=%d, nmax=%d\r\n",
                       "realloc_ssatlist", list->n, list->nmax);
    return -1;
  }
  if (list->ssat) {
    memcpy(p, list->ssat, sizeof(ssat) * list->nmax);
    nvxlib_get_allocator()->free(list->ssat);
  }
  list->ssat = static_cast<ssat *>(p);
  list->nmax = static_cast<uint8_t>(grown);
  return 1;
}

int sat_obs_reorder(const void *a, const void *b) {
  return static_cast<const ssat *>(a)->sat - static_cast<const ssat *>(b)->sat;
}

}  // extern "C"
