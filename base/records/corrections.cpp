/*
 * Turns codec DGNSS messages and VRS integrity blocks into engine records and manages the item
 * array an integrity block owns. Each DGNSS satellite is mapped to its engine number, which picks
 * the row of a table that keeps what earlier messages stored. An integrity block needs its array
 * allocated first; conversion then fills it up to that capacity without allocating, and the search
 * looks items up by engine satellite number. Copying gives the target its own items and may
 * replace its array.
 */
#include "base/records/corrections.h"

#include <math.h>

#include <cstring>

#include "base/platform/platform.h"
#include "base/records/convert.h"
#include "base/records/sort.h"
#include "base/time/time.h"

namespace {

nvxlib_time engine_time(const mqcodec_time &t) {
  nvxlib_time r;
  r.time = t.time;
  r.sec = t.sec;
  return r;
}

void reset_block(NvxlibVrsIntegrity *b) {
  // Clears the items pointer without freeing it, so an owned array must be released before this
  // runs.
  std::memset(b, 0, sizeof *b);
  for (double &s : b->scale) s = 1.0;
}

bool already_stored(const NvxlibVrsIntegrity *b, int sys, int prn) {
  for (int i = 0; i < b->n; ++i)
    if (b->items[i].sys == sys && b->items[i].prn == prn) return true;
  return false;
}

void copy_tail(const mqcodec_vrs_integrity *src, NvxlibVrsIntegrity *dst) {
  dst->tail_head[0] = src->subtype;
  dst->tail_head[1] = src->head_flag;
  dst->tail_head[2] = src->head_value;
  dst->tail_head[3] = src->head_code;
  dst->tail_s[0] = src->s1;
  dst->tail_s[1] = src->s2;
  dst->tail_time = engine_time(src->area_time);
  dst->tail_area = src->area[0];
}

// Stores one correction of satellite index s into its slots, newest first afterwards.
void store_correction(nvxlib_dgnsscorrdata *dst, int s, const nvxlib_dgnsscorr &c) {
  int count = dst->n[s];
  const int k = lookdgpsindex(dst->corr[s], NVX_DGNSS_NSLOT, &count, &c);
  // The lookup works on a local count, which is written back even when it yields no slot.
  dst->n[s] = count;
  if (k < 0) return;
  dst->corr[s][k] = c;
  sortdgps_n2oDSP(dst->corr[s], dst->n[s]);
}

}  // namespace

extern "C" {

int nvxlib_convert_dgnsscorrdata(const mqcodec_dgnss *msg, nvxlib_dgnsscorrdata *dst) {
  if (!msg || !dst) return -1;
  if (msg->nitem > 0 && !msg->items) return -1;
  for (int i = 0; i < msg->nitem; ++i) {
    const mqcodec_dgnss_item &item = msg->items[i];
    const int sys = nvxlib_convert_sysid(item.sysid);
    if (item.nsat > 0 && !item.sats) continue;
    for (int j = 0; j < item.nsat; ++j) {
      const mqcodec_dgnss_sat &r = item.sats[j];
      // Engine numbers start at 1 and table rows at 0, hence sat - 1 below; a satellite without a
      // valid number is skipped, not treated as an error.
      const int sat = satno(sys, r.prn);
      if (sat <= 0 || sat > NVX_MAXSAT) continue;
      nvxlib_dgnsscorr c;
      std::memset(&c, 0, sizeof c);
      c.time = engine_time(item.time);
      c.dprc = r.dprc;
      c.drrc = r.drrc;
      c.diod = r.diod;
      c.dval = r.dval;
      c.dflag = r.dflag;
      store_correction(dst, sat - 1, c);
    }
  }
  return 1;
}

int NvxlibVrsIntegrityMalloc(NvxlibVrsIntegrity *b, int nmax) {
  if (!b || nmax < 1) return -1;
  // The block may be uninitialised but must not own an array. If the allocation fails it stays
  // empty with nmax 0.
  reset_block(b);
  void *p = nvxlib_get_allocator()->calloc(static_cast<uint64_t>(nmax), sizeof(NvxlibVrsIntegrityItem));
  if (!p) return -1;
  b->items = static_cast<NvxlibVrsIntegrityItem *>(p);
  b->nmax = nmax;
  return 0;
}

int NvxlibVrsIntegrityFree(NvxlibVrsIntegrity *b) {
  if (!b) return -1;
  if (b->items) nvxlib_get_allocator()->free(b->items);
  // Clearing items and nmax makes a second call find nothing to free.
  reset_block(b);
  return 0;
}

int NvxlibVrsIntegrityConvert(const nvxlib_rtktc_opt *opt, const mqcodec_vrs_integrity *src,
                              NvxlibVrsIntegrity *dst) {
  if (!opt || !src || !dst) return -1;
  // Restarts the list in the existing array; without an array the block ends with n = 0 but still
  // gets its time and tail values.
  dst->n = 0;
  dst->time = engine_time(src->time);
  if (src->items && dst->items) {
    for (int i = 0; i < src->nitem && dst->n < dst->nmax; ++i) {
      const mqcodec_vrs_item &it = src->items[i];
      if (it.prn == 0 || (it.sysbit & opt->navsys) == 0) continue;
      // With nmax 2 and PRNs 5, 5, 7, 9 of one enabled system, 5 and 7 are kept and the loop stops
      // before 9.
      if (already_stored(dst, it.sysbit, it.prn)) continue;
      NvxlibVrsIntegrityItem &o = dst->items[dst->n++];
      o.time = engine_time(it.time);
      o.prn = it.prn;
      o.sys = it.sysbit;
      const int sat = satno(it.sysbit, it.prn);
      o.sat = sat > 0 ? sat : 0;
      o.value = it.value;
      for (int k = 0; k < 5; ++k) o.v[k] = it.v[k];
    }
  }
  copy_tail(src, dst);
  return 0;
}

int NvxlibVrsIntegrityCopy(const NvxlibVrsIntegrity *src, NvxlibVrsIntegrity *dst) {
  if (!src || !dst) return -1;
  if (src == dst) return 0;
  // A large enough array is reused: nmax 8 stays for 5 items, while nmax 4 is replaced by an array
  // of exactly 5.
  if (dst->nmax < src->n) {
    NvxlibVrsIntegrityFree(dst);
    if (src->n > 0 && NvxlibVrsIntegrityMalloc(dst, src->n) != 0) return -1;
  }
  dst->n = src->n;
  dst->time = src->time;
  std::memcpy(dst->hdr, src->hdr, sizeof dst->hdr);
  dst->hdr2 = src->hdr2;
  dst->vrsfactor = src->vrsfactor;
  dst->ionomean = src->ionomean;
  dst->ionofrac = src->ionofrac;
  dst->iono3s = src->iono3s;
  std::memcpy(dst->scale, src->scale, sizeof dst->scale);
  std::memcpy(dst->tail_head, src->tail_head, sizeof dst->tail_head);
  std::memcpy(dst->tail_s, src->tail_s, sizeof dst->tail_s);
  dst->tail_time = src->tail_time;
  dst->tail_area = src->tail_area;
  if (src->n > 0 && src->items && dst->items)
    std::memcpy(dst->items, src->items, static_cast<size_t>(src->n) * sizeof(NvxlibVrsIntegrityItem));
  return 0;
}

int search_intergrity_info(nvxlib_time t, int sat, const NvxlibVrsIntegrity *vrs) {
  if (!vrs || !vrs->items || vrs->n <= 0) return -1;
  for (int i = 0; i < vrs->n && i < vrs->nmax; ++i) {
    if (vrs->items[i].sat != sat) continue;
    // The first item of the satellite decides, and later ones are not tried. The limit is
    // inclusive and works both ways: 60.0 s matches, 60.5 s gives -1.
    return fabs(timediff(t, vrs->items[i].time)) <= 60.0 ? i : -1;
  }
  return -1;
}

}  // extern "C"
