// Orbit processor: construction, the navigation store's add operations (slot or list mode),
// the fitting entry, satellite positions of an epoch and the correction-service forwarding.
#include "orbit/processor/orbit_processor.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "base/platform/logger.h"
#include "base/platform/memory_counters.hpp"
#include "base/platform/platform.h"
#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/records/satellite.h"
#include "base/records/sbas.h"
#include "base/records/option_roles.hpp"
#include "control/blocks/nav_blocks.h"
#include "control/services/services.h"
#include "orbit/fit/satiptinfo.hpp"

namespace {

using namespace orbilink::orbit;

constexpr int kMidInfoBytes = 4096;          // buffer of one mid-info block
constexpr int64_t kGpsEpochSeconds = 315964800;  // 1980-01-06 in seconds since 1970
constexpr double kClight = 299792458.0;
constexpr double kHalfPi = 1.5707963267948966;

nvxlib_allocator *general() { return nvxlib_get_allocator(); }

template <typename T>
T *zeroed(int n) {
  // The memory comes zero-filled and no constructor runs, so T must be a plain record for which
  // all-zero bytes are a valid start. The result is null on failure, and callers test for that.
  return static_cast<T *>(general()->calloc(static_cast<uint64_t>(n), sizeof(T)));
}
template <typename T>
void release(T *&p) {
  // The pointer is taken by reference and cleared after the free, so a second release of the same
  // member does nothing. nvxlib_orbit_destruct relies on this when it runs on a half-built
  // processor.
  if (p) general()->free(p);
  p = nullptr;
}

// Option members the processor reads.

// ---- input checks --------------------------------------------------------------------------

bool finite_all(const double *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!isfinite(v[i])) return false;
  }
  return true;
}

// An absolute time before the GPS epoch cannot be a reference time: 315964799 fails and 315964800
// passes. A field left at zero is rejected the same way.
bool time_ok(uint32_t t) { return static_cast<int64_t>(t) >= kGpsEpochSeconds; }

// Tests run from coarse to fine and the first failure decides the code: health, then week and
// times, then the real-valued fields. Nothing is stored before this returns NVX_ORBIT_OK.
int check_eph(const mqcodec_eph &e) {
  if (e.health < 0 || e.health > 1023) return NVX_ORBIT_EHEALTH;
  if (e.week < 0 || e.week > 9999 || !time_ok(e.toe) || !time_ok(e.toc)) return NVX_ORBIT_EWEEK;
  const double *reals = &e.a;  // a .. delta_n_dot are contiguous doubles
  // The byte distance between the first and the last member, divided by 8, is the index of the
  // last one, and adding 1 gives the count. A distance of 120 bytes would give 15 + 1 = 16 values.
  // A member of another type placed between a and delta_n_dot would be read as a double here.
  const int nreal = static_cast<int>((offsetof(mqcodec_eph, delta_n_dot) - offsetof(mqcodec_eph, a)) / sizeof(double)) + 1;
  if (!finite_all(reals, nreal)) return NVX_ORBIT_EFIELD;
  // The limits are written as negated ranges, so a value passes only when it is inside. The
  // eccentricity must stay below 1 because sqrt(1 - e^2) and the Kepler orbit need an ellipse.
  if (!(e.a > 0.0 && e.a < 1e8) || !(e.e >= 0.0 && e.e < 1.0)) return NVX_ORBIT_EFIELD;
  if (!(e.toe_sow >= 0.0 && e.toe_sow <= 604800.0) || fabs(e.af0) > 1.0 || fabs(e.af1) > 1e-3) return NVX_ORBIT_EFIELD;
  return NVX_ORBIT_OK;
}

int check_geph(const mqcodec_geph &g) {
  if (g.health < 0 || g.health > 255) return NVX_ORBIT_EHEALTH;
  if (!time_ok(g.toe)) return NVX_ORBIT_EWEEK;
  const double *reals = g.pos;
  // The scan reads 12 doubles in a row starting at pos, so it depends on the member order of
  // mqcodec_geph. It runs before the magnitude tests because a NaN makes each fabs(x) > limit
  // comparison false and would slip through them.
  if (!finite_all(reals, 12)) return NVX_ORBIT_EFIELD;
  for (int i = 0; i < 3; ++i) {
    if (fabs(g.pos[i]) > 1e8 || fabs(g.vel[i]) > 1e4 || fabs(g.acc[i]) > 1e-2) return NVX_ORBIT_EFIELD;
  }
  if (fabs(g.tau_n) > 1.0 || fabs(g.gamma_n) > 1e-3) return NVX_ORBIT_EFIELD;
  return NVX_ORBIT_OK;
}

int check_alm(const mqcodec_alm &a) {
  if (a.health < 0 || a.health > 1023) return NVX_ORBIT_EHEALTH;
  if (a.week < 0 || a.week > 9999 || a.toa_sow > 604800u) return NVX_ORBIT_EWEEK;
  // Nine consecutive doubles from member a on are tested, so the member order of mqcodec_alm
  // matters here as well.
  if (!finite_all(&a.a, 9)) return NVX_ORBIT_EFIELD;
  if (!(a.a > 0.0 && a.a < 1e8) || !(a.e >= 0.0 && a.e < 1.0)) return NVX_ORBIT_EFIELD;
  return NVX_ORBIT_OK;
}

// ---- stores ----------------------------------------------------------------------------------

// One array of the navigation store with its count and capacity.
template <typename T>
struct Store {
  // The members are references into navt. A Store can therefore be passed by value, and grow,
  // remove_at and list_append still change the real pointer, count and capacity.
  T *&data;
  int32_t &n;
  int32_t &nmax;
};

// Grows a list store by NVX_NAV_GROW entries; false (store unchanged) when memory is short.
template <typename T>
bool grow(Store<T> s) {
  // The larger array is allocated before the old one is released, which is what leaves the store
  // intact on failure. After success the old array is gone, so pointers to entries taken before
  // the call are invalid.
  T *more = zeroed<T>(s.nmax + NVX_NAV_GROW);
  if (!more) return false;
  if (s.data && s.n > 0) memcpy(more, s.data, sizeof(T) * static_cast<size_t>(s.n));
  release(s.data);
  s.data = more;
  s.nmax += NVX_NAV_GROW;
  return true;
}

// Removes entry k, keeping the order of the rest.
template <typename T>
void remove_at(Store<T> s, int k) {
  // With n = 5 and k = 1, entries 2 to 4 move down one place, n becomes 4 and the freed entry 4 is
  // zeroed. For the last entry the move length is 0. The ranges overlap, hence memmove.
  memmove(&s.data[k], &s.data[k + 1], sizeof(T) * static_cast<size_t>(s.n - k - 1));
  --s.n;
  memset(&s.data[s.n], 0, sizeof(T));
}

// Appends to a list store. A full store first drops the oldest entry of the same satellite, so
// a stream of new ephemerides cannot grow the store without bound; only a satellite that has no
// entry yet makes it grow (at most once per satellite number).
template <typename T>
int list_append(Store<T> s, const T &rec) {
  if (s.n >= s.nmax) {
    int oldest = -1;
    // Entries are appended at the end and removal keeps their order, so the first match is the one
    // that arrived earliest. Removing it leaves n = nmax - 1, which is room for exactly the record
    // appended below.
    for (int k = 0; k < s.n && oldest < 0; ++k) {
      if (s.data[k].sat == rec.sat) oldest = k;
    }
    if (oldest >= 0) {
      remove_at(s, oldest);
    } else if (!grow(s)) {
      return NVX_ORBIT_ENOMEM;
    }
  }
  s.data[s.n++] = rec;
  return NVX_ORBIT_OK;
}

// Newest entry of the satellite in a list store, or null.
template <typename T>
const T *newest(Store<T> s, int sat) {
  // The scan runs from the end because appending puts the latest arrival last. Newest therefore
  // means last received, not the greatest reference time.
  for (int k = s.n - 1; k >= 0; --k) {
    if (s.data[k].sat == sat) return &s.data[k];
  }
  return nullptr;
}

// Slot store: the satellite's slot, or the first empty one; -1 when full without it.
template <typename T>
int find_slot(Store<T> s, int sat, bool *exists) {
  for (int k = 0; k < s.n; ++k) {
    if (s.data[k].sat == sat) {
      *exists = true;
      return k;
    }
  }
  *exists = false;
  // The first empty slot is index n, since used slots are contiguous. The count is not raised
  // here: a caller that sees exists false must increment n itself before the entry becomes visible
  // to loops over the store.
  return s.n < s.nmax ? s.n : -1;
}

// Times are compared with a tolerance instead of bit by bit, so a rounding difference in the
// fraction does not make a repeated ephemeris look new.
bool same_time(nvxlib_time a, nvxlib_time b) { return fabs(timediff(a, b)) < 1e-9; }

// Hands a newly stored record to the correction-service client: every Kepler ephemeris, those of
// the BeiDou-3 store included (the client serves the satellites of both stores).
void zvsi_add(const nvxlib_orbit_processor &p, const void *rec, int size, int kind) {
  nvxlib_get_zvsi_ifx()->adddata(p.zvsihandle, rec, size, kind);
}

// Appends one mid-info block of the record when the option names a file.
template <typename R>
void write_midinfo(const nvxlib_orbit_processor &p, int (*encode)(uint8_t *, int, int, const R *, double),
                   const R *rec) {
  FILE *fp = p.option ? p.option->fp_midinfo : nullptr;
  if (!fp) return;
  // The block is built in a temporary buffer and only the length the encoder reports is written. A
  // failed allocation or a length of 0 or less leaves the file untouched, and the add functions
  // never learn of it.
  uint8_t *buf = zeroed<uint8_t>(kMidInfoBytes);
  if (!buf) return;
  const int len = encode(buf, kMidInfoBytes, 0, rec, 0.0);
  if (len > 0) fwrite(buf, 1, static_cast<size_t>(len), fp);
  general()->free(buf);
}

// Kepler ephemeris into its store.
int store_eph(nvxlib_orbit_processor &p, const eph &e, bool bd3, int prn) {
  navt &nav = *p.nav;
  Store<eph> s = bd3 ? Store<eph>{nav.ephb, nav.nb, nav.nbmax} : Store<eph>{nav.eph, nav.n, nav.nmax};
  uint8_t *req = bd3 ? p.fitreq_bd3 : p.fitreq;
  uint8_t *fail = bd3 ? p.fitfail_bd3 : p.fitfail;
  // The two sets of flag arrays are indexed differently: BeiDou-3 by PRN - 1, the main set by
  // satellite number - 1. PRN 20 of BeiDou-3 uses index 19. The index, the arrays and the store
  // must all come from the same choice of bd3.
  const int idx = bd3 ? prn - 1 : e.sat - 1;

  // List mode keeps several ephemerides per satellite and raises no fit request; nvxlib_orbit_fit
  // passes null flag arrays in this mode.
  if (orbilink::one_slot_per_satellite(*p.option) == 0) {
    const eph *last = newest(s, e.sat);
    // Only the last received entry is compared, so a repeated broadcast is dropped and reported as
    // success. It is not forwarded to the client either.
    if (last && same_time(last->toe, e.toe) && same_time(last->toc, e.toc)) return NVX_ORBIT_OK;
    const int rc = list_append(s, e);
    if (rc == NVX_ORBIT_OK) zvsi_add(p, &e, sizeof(eph), NVX_ZVSI_KIND_EPH);
    return rc;
  }
  bool exists = false;
  const int k = find_slot(s, e.sat, &exists);
  if (k < 0) return NVX_ORBIT_OK;  // full store: dropped
  if (exists) {
    const eph &old = s.data[k];
    // An ephemeris with the same toe and toc is still taken when the satellite has turned healthy,
    // or when the last fit failed, so that a repeated broadcast can trigger another attempt.
    const bool changed = !same_time(old.toe, e.toe) || !same_time(old.toc, e.toc) ||
                         (e.svh == 0 && old.svh != 0) || fail[idx];
    // A newer ephemeris replaces the stored one even while its fit request is pending.
    if (!changed) return NVX_ORBIT_OK;
  } else {
    ++s.n;
  }
  s.data[k] = e;
  // The request is raised once the record is in its slot, so that a fitting pass acting on it
  // finds the new ephemeris.
  req[idx] = 1;
  zvsi_add(p, &s.data[k], sizeof(eph), NVX_ZVSI_KIND_EPH);
  return NVX_ORBIT_OK;
}

int store_geph(nvxlib_orbit_processor &p, const geph &g) {
  navt &nav = *p.nav;
  Store<geph> s{nav.geph, nav.ng, nav.ngmax};
  const int idx = g.sat - 1;
  if (orbilink::one_slot_per_satellite(*p.option) == 0) {
    const geph *last = newest(s, g.sat);
    if (last && same_time(last->toe, g.toe)) return NVX_ORBIT_OK;
    const int rc = list_append(s, g);
    if (rc == NVX_ORBIT_OK) zvsi_add(p, &g, sizeof(geph), NVX_ZVSI_KIND_GEPH);
    return rc;
  }
  bool exists = false;
  const int k = find_slot(s, g.sat, &exists);
  if (k < 0) return NVX_ORBIT_OK;
  if (exists) {
    const geph &old = s.data[k];
    // The GLONASS rule matches the Kepler one except that toe alone identifies the record. The
    // flags are those of the main set, indexed by satellite number - 1.
    if (same_time(old.toe, g.toe) && !(g.svh == 0 && old.svh != 0) && !p.fitfail[idx]) return NVX_ORBIT_OK;
  } else {
    ++s.n;
  }
  s.data[k] = g;
  p.fitreq[idx] = 1;
  zvsi_add(p, &s.data[k], sizeof(geph), NVX_ZVSI_KIND_GEPH);
  return NVX_ORBIT_OK;
}

int store_alm(nvxlib_orbit_processor &p, const alm &a) {
  navt &nav = *p.nav;
  Store<alm> s{nav.alm, nav.na, nav.namax};
  // In list mode each almanac is appended without a duplicate test; list_append still bounds the
  // store by dropping the satellite's oldest entry once it is full.
  if (orbilink::one_slot_per_satellite(*p.option) == 0) return list_append(s, a);
  bool exists = false;
  const int k = find_slot(s, a.sat, &exists);
  // Unlike an ephemeris, an almanac is not replaced while its request is pending. New ones for
  // that satellite are dropped, with success reported, until the flag is cleared.
  if (k < 0 || p.almreq[a.sat - 1]) return NVX_ORBIT_OK;
  if (exists) {
    const alm &old = s.data[k];
    if (same_time(old.toa, a.toa) && old.svh == a.svh) return NVX_ORBIT_OK;
  } else {
    ++s.n;
  }
  s.data[k] = a;
  p.almreq[a.sat - 1] = 1;
  return NVX_ORBIT_OK;
}

// Satellite number of a codec system id and PRN; 0 for none. sys receives the system bit.
int codec_satellite(int sysid, int prn, int *sys) {
  *sys = (sysid >= 1 && sysid <= 6) ? nvxlib_convert_sysid(sysid) : 0;
  // An unknown system id leaves sys at 0 and skips satno. Callers test both values: sys to keep
  // GLONASS apart from the Kepler systems, and the satellite number for a bad PRN.
  return *sys ? satno(*sys, prn) : 0;
}

// Forgets the identity of outputs that belong to another epoch or satellite, so that they are
// recomputed and never reused across epochs.
void reset_stale(orbsol &sol, const obs &list, int n) {
  // This compares against the time of the previous call, so nvxlib_orbit_satpos must update
  // sol->time only after this function has run.
  const bool same_epoch = same_time(sol.time, list.data[0].time);
  for (int i = 0; i < n; ++i) {
    if (!same_epoch || sol.sat[i] != list.data[i].sat) {
      // -1 cannot be a real second of week, so it marks the entry as having no ephemeris. Entries
      // belong to list positions, which is why a satellite that moved from index 3 to index 2 is
      // reset too.
      sol.toesow[i] = -1;
      sol.bd3src[i] = 0;
      memset(sol.rs + 6 * i, 0, sizeof(double) * 6);
    }
    sol.sat[i] = list.data[i].sat;
  }
}

// SBAS corrections of a satellite replace its entry or are appended while room is left.
bool store_sbssat(navt &nav, const sbssat &rec) {
  if (!nav.sbs) return false;
  for (int i = 0; i < nav.ns; ++i) {
    if (nav.sbs[i].sat == rec.sat) {
      nav.sbs[i] = rec;
      return true;
    }
  }
  if (nav.ns >= nav.nsmax) return false;
  nav.sbs[nav.ns++] = rec;
  return true;
}

// Ephemeris identity of a datum satellite: IODE in the 32-bit value, the toe second of week in
// the low and the health byte in the high half of the 64-bit value.
bool same_identity(const StSimItem &it, int32_t iode, uint8_t svh, int32_t toesow) {
  // The cast to uint32_t keeps a toesow of -1 from sign-extending over the health byte. Health 1
  // with toe second 7200 packs to 4294967296 + 7200 = 4294974496. set_identity must use the same
  // layout.
  const int64_t v = (static_cast<int64_t>(svh) << 32) | static_cast<uint32_t>(toesow);
  return it.v32 == iode && it.v64 == v;
}
void set_identity(StSimItem *it, int32_t iode, uint8_t svh, int32_t toesow) {
  it->v32 = iode;
  it->v64 = (static_cast<int64_t>(svh) << 32) | static_cast<uint32_t>(toesow);
}

}  // namespace

extern "C" {

// The object must be zeroed on entry: on failure nvxlib_orbit_destruct releases each non-null
// pointer it finds, including those not yet assigned here. Returns 1 on success and 0 on failure.
int nvxlib_orbit_construct(nvxlib_orbit_processor *p) {
  if (!p) return 0;
  p->option = zeroed<nvxlib_rtktc_opt>(1);
  p->nav = zeroed<navt>(1);
  if (!p->option || !p->nav) {
    nvxlib_orbit_destruct(p);
    return 0;
  }
  // This runs before the arrays and capacities are set, so nothing it writes can overwrite them.
  initnavt(p->nav);
  navt &nav = *p->nav;
  nav.eph = zeroed<eph>(NVX_NAV_NEPH);
  nav.ephb = zeroed<eph>(NVX_NAV_NEPHB);
  nav.geph = zeroed<geph>(NVX_NAV_NGEPH);
  nav.alm = zeroed<alm>(NVX_NAV_NALM);
  nav.sbs = zeroed<sbssat>(NVX_NAV_NSBS);
  nav.nsmax = NVX_NAV_NSBS;
  nav.nmax = NVX_NAV_NEPH;
  nav.nbmax = NVX_NAV_NEPHB;
  nav.ngmax = NVX_NAV_NGEPH;
  nav.namax = NVX_NAV_NALM;
  p->niptinfo = nvxlib_create_satinfo_array(&p->iptinfo, NVX_IPT_NSAT);
  p->fitreq = zeroed<uint8_t>(NVX_IPT_NSAT);
  p->fitfail = zeroed<uint8_t>(NVX_IPT_NSAT);
  p->almreq = zeroed<uint8_t>(NVX_IPT_NSAT);
  p->niptlen = p->nalmreq = NVX_IPT_NSAT;
  nvxlib_create_satinfo_array(&p->iptinfo_bd3, NVX_IPT_NBD3);
  p->fitreq_bd3 = zeroed<uint8_t>(NVX_IPT_NBD3);
  p->fitfail_bd3 = zeroed<uint8_t>(NVX_IPT_NBD3);
  p->nipt_bd3 = NVX_IPT_NBD3;
  p->selephtime = zeroed<nvxlib_time>(1);
  // Allocations are checked together at the end. This works because nothing above dereferences
  // them, and the destructor accepts any mix of null and valid pointers.
  const bool ok = nav.eph && nav.ephb && nav.geph && nav.alm && nav.sbs && p->iptinfo && p->fitreq && p->fitfail &&
                  p->almreq && p->iptinfo_bd3 && p->fitreq_bd3 && p->fitfail_bd3 && p->selephtime;
  if (!ok) {
    nvxlib_orbit_destruct(p);
    return 0;
  }
  return 1;
}

int nvxlib_orbit_destruct(nvxlib_orbit_processor *p) {
  if (!p) return 0;
  release(p->option);
  if (p->iptinfo) nvxlib_release_satinfo_array(&p->iptinfo, NVX_IPT_NSAT);
  if (p->iptinfo_bd3) nvxlib_release_satinfo_array(&p->iptinfo_bd3, NVX_IPT_NBD3);
  // The arrays hang off nav, so they must be released before nav itself.
  if (p->nav) {
    release(p->nav->geph);
    release(p->nav->eph);
    release(p->nav->ephb);
    release(p->nav->alm);
    release(p->nav->sbs);
    p->nav->n = p->nav->ng = p->nav->nb = p->nav->na = p->nav->ns = 0;
    p->nav->nmax = p->nav->ngmax = p->nav->nbmax = p->nav->namax = p->nav->nsmax = 0;
  }
  release(p->nav);
  release(p->fitreq);
  release(p->fitfail);
  release(p->almreq);
  release(p->fitreq_bd3);
  release(p->fitfail_bd3);
  release(p->selephtime);
  // Clearing the whole object makes a second call harmless. The object's own memory stays with the
  // caller; nvxlib_release_orbit_processor frees it.
  memset(p, 0, sizeof(*p));
  return 1;
}

nvxlib_orbit_processor *nvxlib_create_orbit_processor(void) {
  orbilink::call_memory_counters();
  nvxlib_orbit_processor *p = zeroed<nvxlib_orbit_processor>(1);
  if (!p) return nullptr;
  if (!nvxlib_orbit_construct(p)) {
    general()->free(p);
    return nullptr;
  }
  p->kolvhandle = nvxlib_get_kolv_ifx()->create();
  p->zvsihandle = nvxlib_get_zvsi_ifx()->create();
  orbilink::call_memory_counters();
  return p;
}

int nvxlib_release_orbit_processor(nvxlib_orbit_processor *p) {
  if (!p) return -1;
  nvxlib_orbit_destruct(p);
  general()->free(p);
  return 0;
}

int nvxlib_orbit_setopt(nvxlib_orbit_processor *p, const nvxlib_rtktc_opt *opt, int selector) {
  if (!p || !opt) return -1;
  return nvxlib_copy_rtktc_opt_ctrl(opt, p->option, selector);
}

// The structure is copied as it is, so dst shares pointers such as fp_midinfo with the processor
// and must not close that file.
int nvxlib_orbit_getopt(nvxlib_orbit_processor *p, nvxlib_rtktc_opt *dst) {
  if (!p || !dst) return -1;
  *dst = *p->option;
  return 0;
}

navt *nvxlib_get_nav(nvxlib_orbit_processor *p) { return p ? p->nav : nullptr; }

int nvxlib_orbit_addnavmsg(nvxlib_orbit_processor *p, const void *msg) { return p && msg ? 0 : -1; }

int nvxlib_orbit_addeph(nvxlib_orbit_processor *p, const mqcodec_eph *e) {
  if (!p || !e) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR,
                       "ERROR[%s] nvxlib_orbit_addeph error:pobj=%d or peph=%d is null\r\n", __func__, p ? 1 : 0,
                       e ? 1 : 0);
    return NVX_ORBIT_EINVAL;
  }
  int sys = 0;
  const int sat = codec_satellite(e->sys, e->prn, &sys);
  // GLONASS has its own record type and goes through nvxlib_orbit_addgeph, so it is refused here
  // together with unknown satellites.
  if (sys == NVX_SYS_GLO || sat == 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR, "ERROR[%s] nvxlib_orbit_addeph error:sys_id=%d,svid=%d\r\n",
                       __func__, e->sys, e->prn);
    return NVX_ORBIT_EINVAL;
  }
  const int rc = check_eph(*e);
  if (rc != NVX_ORBIT_OK) return rc;
  eph rec{};
  nvxlib_convert_eph(e, &rec);
  // BeiDou records whose marker (the code word) is 1 or more are BeiDou-3 ephemerides.
  const bool bd3 = sys == NVX_SYS_CMP && e->l2_codes >= 1;
  const int stored = store_eph(*p, rec, bd3, e->prn);
  // The message as received is logged, whatever the store decided. Duplicates and records dropped
  // by a full store therefore appear in the file as well.
  write_midinfo(*p, Encode_OneEph, e);
  return stored;
}

int nvxlib_orbit_addgeph(nvxlib_orbit_processor *p, const mqcodec_geph *g) {
  if (!p || !g) return NVX_ORBIT_EINVAL;
  int sys = 0;
  const int sat = codec_satellite(g->sys, g->prn, &sys);
  if (sys != NVX_SYS_GLO || sat == 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR, "ERROR[%s] nvxlib_orbit_addgeph error:sys_id=%d,svid=%d\r\n",
                       __func__, g->sys, g->prn);
    return NVX_ORBIT_EINVAL;
  }
  const int rc = check_geph(*g);
  if (rc != NVX_ORBIT_OK) return rc;
  geph rec{};
  nvxlib_convert_geph(g, &rec);
  const int stored = store_geph(*p, rec);
  write_midinfo(*p, Encode_OneGEph, g);
  return stored;
}

int nvxlib_orbit_addalm(nvxlib_orbit_processor *p, const mqcodec_alm *a) {
  if (!p || !a) return NVX_ORBIT_EINVAL;
  int sys = 0;
  const int sat = codec_satellite(a->sys, a->prn, &sys);
  if (sys == NVX_SYS_GLO || sat == 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR, "ERROR[%s] nvxlib_orbit_addalm error:sys_id=%d,svid=%d\r\n",
                       __func__, a->sys, a->prn);
    return NVX_ORBIT_EINVAL;
  }
  const int rc = check_alm(*a);
  if (rc != NVX_ORBIT_OK) return rc;
  alm rec{};
  nvxlib_convert_alm(a, &rec);
  const int stored = store_alm(*p, rec);
  write_midinfo(*p, Encode_OneAlm, a);
  return stored;
}

int nvxlib_orbit_fit(nvxlib_orbit_processor *p, const nvxlib_gnss_obs *epoch) {
  if (!p || !epoch || epoch->reject || orbilink::use_orbit_polynomials(*p->option) == 0) return -1;
  if (epoch->nsat < 1 || !epoch->sat) return 0;
  obs list{};
  if (nvxlib_malloc_obs(&list, epoch->nsat) != 0) return -1;
  nvxlib_convert_obs_sim(p->option, epoch, &list);
  // The request and failure flags are kept only in slot mode. In list mode the pass gets null
  // arrays.
  const bool slots = (orbilink::one_slot_per_satellite(*p->option) != 0);
  const int budget = orbilink::orbit_fit_budget(*p->option);
  int fits = nvxlib_orbit_fitting(NVX_SYS_ALL, 0, list.data, list.n, p->iptinfo, p->nav, budget,
                                  slots ? p->fitreq : nullptr, slots ? p->fitfail : nullptr,
                                  slots ? p->almreq : nullptr, 0);
  // The second pass covers the BeiDou-3 records and has no almanac requests. It receives the full
  // budget again, not the remainder: with a budget of 4 and 3 fits made above, it is still given
  // 4.
  fits += nvxlib_orbit_fitting(NVX_SYS_CMP, 0, list.data, list.n, p->iptinfo_bd3, p->nav, budget,
                               slots ? p->fitreq_bd3 : nullptr, slots ? p->fitfail_bd3 : nullptr, nullptr, 1);
  nvxlib_free_obs(&list);
  return fits;
}

int nvxlib_orbit_satpos(nvxlib_orbit_processor *p, const obs *list, orbsol *sol, int usepoly) {
  if (!p || !list || !sol || !list->data || list->n <= 0 || !sol->rs || sol->n <= 0) return -1;
  // The shorter of the two lengths bounds all work, so satellites beyond the room in sol get no
  // position.
  const int n = list->n < sol->n ? list->n : sol->n;
  reset_stale(*sol, *list, n);
  const int ephopt = p->option->ephopt;
  const nvxlib_time sel = *p->selephtime;
  if (orbilink::use_orbit_polynomials(*p->option) != 0) {
    // Both calls share the same output arrays; the record set and the last argument distinguish
    // the main pass from the BeiDou-3 pass.
    satposs(p->iptinfo, sel, list->data, n, p->nav, ephopt, sol->rs, sol->dts, sol->var, sol->svh, sol->bd3src,
            sol->iode, sol->toesow, sol->excl, usepoly, 0);
    satposs(p->iptinfo_bd3, sel, list->data, n, p->nav, ephopt, sol->rs, sol->dts, sol->var, sol->svh, sol->bd3src,
            sol->iode, sol->toesow, sol->excl, usepoly, 1);
  } else {
    satposs(nullptr, sel, list->data, n, p->nav, ephopt, sol->rs, sol->dts, sol->var, sol->svh, sol->bd3src,
            sol->iode, sol->toesow, sol->excl, 0, 0);
    satposs(nullptr, sel, list->data, n, p->nav, ephopt, sol->rs, sol->dts, sol->var, sol->svh, sol->bd3src,
            sol->iode, sol->toesow, sol->excl, 0, 1);
    // With polynomials switched off nvxlib_orbit_fit returns at once, so pending requests of the
    // observed satellites are dropped here. The loop covers the full list, not just the n
    // satellites that have room in sol.
    for (int i = 0; i < list->n; ++i) {
      const int sat = list->data[i].sat;
      if (sat >= 1 && sat <= NVX_IPT_NSAT) p->fitreq[sat - 1] = 0;
    }
  }
  sol->time = list->data[0].time;
  return 0;
}

// Recomputes the stored distances of the previous epoch's observations when a satellite's
// ephemeris has changed since, so that both epochs rest on the same orbit. sol must already hold
// the results of nvxlib_orbit_satpos for the same list, since its iode, svh and toesow are the
// reference.
int nvxlib_orbit_satpos_func_UpdatePreObsRs(nvxlib_orbit_processor *p, const obs *list, orbsol *sol, StSim *prev) {
  if (!p || !list || !sol || !prev || prev->n <= 0 || !prev->obs || !prev->items || !prev->dist || !list->data ||
      list->n <= 0 || !sol->iode || !sol->svh || !sol->toesow)
    return 0;
  const int n = list->n < sol->n ? list->n : sol->n;
  // The ephemeris is selected at the current epoch's time, while the position is evaluated for the
  // older observation o.
  const nvxlib_time sel = list->data[0].time;
  const bool poly = (orbilink::use_orbit_polynomials(*p->option) != 0);
  // nmax limits the count only when it is positive: n = 40 with nmax = 32 gives 32, and with nmax
  // = 0 gives 40.
  const int nprev = prev->n < prev->nmax || prev->nmax <= 0 ? prev->n : prev->nmax;
  for (int j = 0; j < nprev; ++j) {
    const obsd &o = prev->obs[j];
    int i = 0;
    while (i < n && list->data[i].sat != o.sat) ++i;
    if (i == n) continue;
    if (same_identity(prev->items[j], sol->iode[i], sol->svh[i], sol->toesow[i])) continue;
    double rs[6] = {0, 0, 0, 0, 0, 0}, dts[2] = {0, 0}, var = 0;
    uint8_t svh = 0, bd3src = 0;
    int32_t iode = 0, toesow = -1;
    satposs(poly ? p->iptinfo : nullptr, sel, &o, 1, p->nav, p->option->ephopt, rs, dts, &var, &svh, &bd3src, &iode,
            &toesow, nullptr, 0, 0);
    satposs(poly ? p->iptinfo_bd3 : nullptr, sel, &o, 1, p->nav, p->option->ephopt, rs, dts, &var, &svh, &bd3src,
            &iode, &toesow, nullptr, 0, 1);
    double e[3];
    const double r = geodist(rs, prev->rr, e);
    if (r > 0.0) {
      double pos[3], azel[2];
      ecef2pos(prev->rr, pos);
      satazel(pos, e, azel);
      // The troposphere model is evaluated straight up, at elevation pi/2, and the mapping
      // function then scales that zenith delay to the satellite's real elevation.
      const double zenith[2] = {0.0, kHalfPi};
      const double trop = tropmodel(o.time, pos, zenith, 0.0);
      const double mapf = tropmapf(o.time, pos, azel, nullptr);
      // The distance is range plus slant troposphere delay minus the satellite clock in metres. A
      // clock offset of 1e-4 s lowers it by 29979.2458 m.
      prev->dist[j] = mapf * trop + r - kClight * dts[0];
    }
    set_identity(&prev->items[j], iode, svh, toesow);
  }
  return 1;
}

int nvxlib_orbit_satpos_alm(nvxlib_orbit_processor *p, const obs *list, orbsol_alm *sol) {
  if (!p || !list || !sol || !list->data || list->n <= 0 || sol->n <= 0) return 0;
  const int n = list->n < sol->n ? list->n : sol->n;
  satposs_eph_alm_mix(p->iptinfo, list->data[0].time, list->data, n, p->nav, sol->sat, sol->rs, sol->svh, sol->dts,
                      sol->fromalm);
  sol->time = list->data[0].time;
  return 1;
}

int nvxlib_orbit_addsbssat(nvxlib_orbit_processor *p, const void *msg) {
  const mqcodec_sbsmsg *m = static_cast<const mqcodec_sbsmsg *>(msg);
  if (!p || !m || m->nsat <= 0) return NVX_ORBIT_EINVAL;
  navt &nav = *p->nav;
  nav.nsw0 = m->iodp;
  nav.nsw1 = m->tlat;
  // The count comes from the message, so it is capped at the size of the sat array before the loop
  // reads it.
  const int n = m->nsat < MQCODEC_SBS_MAXSAT ? m->nsat : MQCODEC_SBS_MAXSAT;
  for (int i = 0; i < n; ++i) {
    sbssat rec;
    // Items that fail to convert or find no room are skipped and the call still returns
    // NVX_ORBIT_OK. nvxlib_orbit_addsbssatp reports both cases as NVX_ORBIT_EINVAL.
    if (nvxlib_convert_sbssatpdata(&m->sat[i], &rec) == 0) store_sbssat(nav, rec);
  }
  write_midinfo(*p, Encode_sbssat, m);
  return NVX_ORBIT_OK;
}

int nvxlib_orbit_addsbssatp(nvxlib_orbit_processor *p, const mqcodec_sbssat *item) {
  if (!p || !item) return NVX_ORBIT_EINVAL;
  sbssat rec;
  if (nvxlib_convert_sbssatpdata(item, &rec) != 0) return NVX_ORBIT_EINVAL;
  return store_sbssat(*p->nav, rec) ? NVX_ORBIT_OK : NVX_ORBIT_EINVAL;
}

int nvxlib_orbit_set_selephtime(nvxlib_orbit_processor *p, nvxlib_time t) {
  if (!p) return -1;
  *p->selephtime = t;
  return 1;
}

int nvxlib_orbit_getsatinfovalid(nvxlib_orbit_processor *p, int sat, nvxlib_time t) {
  // Satellite numbers start at 1 and the records at index 0, so the range test must come before
  // the access at sat - 1.
  if (!p || sat < 1 || sat > NVX_IPT_NSAT) return 0;
  return getsatiptinfovalid(&p->iptinfo[sat - 1], t);
}

int nvxlib_orbit_zvsi_addbuf(nvxlib_orbit_processor *p, const uint8_t *buf, int len) {
  if (p) zvsi_add(*p, buf, len, NVX_ZVSI_KIND_RAW);
  return 0;
}

int nvxlib_orbit_kolv_addssr(nvxlib_orbit_processor *p, const void *data, int len) {
  if (!p) return -1;
  return nvxlib_get_kolv_ifx()->addssr(p->kolvhandle, p->nav, static_cast<const uint8_t *>(data), len);
}

int nvxlib_orbit_kolv_addfcb(nvxlib_orbit_processor *p, const void *data) {
  if (!p) return -1;
  return nvxlib_get_kolv_ifx()->addfcb(p->kolvhandle, data);
}

int nvxlib_orbit_kolv_addlatm(nvxlib_orbit_processor *p, const void *data, int len) {
  if (!p) return -1;
  return nvxlib_get_kolv_ifx()->addlatm(p->kolvhandle, static_cast<const uint8_t *>(data), len);
}

int nvxlib_orbit_convert_eph_qzsasgps(mqcodec_eph *e) { return nvxlib_convert_eph_qzsasgps(e); }

const nvxlib_orbit_ifx *nvxlib_get_orbit_ifx(void) {
  // The entries are matched to the members of nvxlib_orbit_ifx by position, so their order must
  // follow that declaration. The table is static and stays valid for the life of the program;
  // callers must not free it.
  static const nvxlib_orbit_ifx table = {
      nvxlib_create_orbit_processor, nvxlib_release_orbit_processor,
      nvxlib_orbit_setopt,           nvxlib_orbit_getopt,
      nvxlib_get_nav,                nvxlib_orbit_addnavmsg,
      nvxlib_orbit_addeph,           nvxlib_orbit_addgeph,
      nvxlib_orbit_addalm,           nvxlib_orbit_fit,
      nvxlib_orbit_satpos,           nvxlib_orbit_satpos_func_UpdatePreObsRs,
      nvxlib_orbit_satpos_alm,       nvxlib_orbit_addsbssat,
      nvxlib_orbit_set_selephtime,   nvxlib_orbit_getsatinfovalid,
      nvxlib_orbit_zvsi_addbuf,      nvxlib_orbit_kolv_addssr,
      nvxlib_orbit_kolv_addfcb,      nvxlib_orbit_kolv_addlatm,
      nvxlib_orbit_convert_eph_qzsasgps,
  };
  return &table;
}

}  // extern "C"
