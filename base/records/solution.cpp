// Host-facing and exchanged solutions: life cycle of `solinfo`, the conversions between `sol`,
// `solinfo` and `solinpt`, the merge of orbit-solution arrays and the INS status maps.
#include "base/records/solution.h"

#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/solution_status.hpp"
#include "base/records/orbsol.h"
#include "base/records/dd_filter.h"

namespace {

constexpr double kR2D = 180.0 / 3.14159265358979323846;

template <typename T>
bool alloc_zeroed(T *&p, size_t n) {
  p = static_cast<T *>(nvxlib_get_allocator()->calloc(n, sizeof(T)));
  return p != nullptr;
}

// Memory goes back to the allocator that alloc_zeroed takes it from. The pointer is nulled, so
// releasing it again does nothing.
template <typename T>
void release(T *&p) {
  if (p) nvxlib_get_allocator()->free(p);
  p = nullptr;
}

// Codec system id of an engine system bit (1 GPS, 2 SBAS, 3 GLONASS, 4 Galileo, 5 QZSS, 6 BeiDou).
uint8_t codec_sys(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 1;
    case NVX_SYS_SBS: return 2;
    case NVX_SYS_GLO: return 3;
    case NVX_SYS_GAL: return 4;
    case NVX_SYS_QZS: return 5;
    case NVX_SYS_CMP: return 6;
    default: return 0;
  }
}

// Bit of a system in the status block's `sysused`.
uint16_t sysused_bit(int sys) {
  // The bit order is not the codec id order: BeiDou is codec id 6 but bit 2 here.
  switch (sys) {
    case NVX_SYS_GPS: return 1u << 0;
    case NVX_SYS_GLO: return 1u << 1;
    case NVX_SYS_CMP: return 1u << 2;
    case NVX_SYS_GAL: return 1u << 3;
    case NVX_SYS_SBS: return 1u << 4;
    case NVX_SYS_QZS: return 1u << 5;
    default: return 0;
  }
}

// Zero counts as "no estimate", so clock biases {0, 0, 3e-8, ...} give 3e-8, without telling which
// system it came from.
double first_nonzero(const double *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (v[i] != 0.0) return v[i];
  }
  return 0.0;
}

// The comparison also fails for NaN, so zero, negative and NaN variances all give 0.
float sqrt_pos(double v) { return v > 0.0 ? static_cast<float>(sqrt(v)) : 0.0f; }

void fill_time_block(const sol &s, solinfo_time *tb) {
  tb->time = s.time;
  const nvxlib_time utc = nvxlib_gpst2utc(&s.time);
  tb->utc = nvxlib_time2calendar(&utc);
  tb->clkbias = first_nonzero(s.dtr, 6);
  tb->clkdrift = first_nonzero(s.ddtr, 6);
  tb->reftime = s.reftime;
  tb->tsys = 4;
  tb->leapsec = 18;
}

void fill_status_block(const sol &s, solinfo_status *st) {
  st->quality = static_cast<uint8_t>(orbilink::solstat::quality_of(s.stat));
  st->ns = s.ns;
  st->nsat = static_cast<int16_t>(s.nsatlist);
  st->age = s.age;
  st->refid = static_cast<int16_t>(s.refid);
  st->xinfo1 = s.xinfo1;
  st->xinfo2 = s.xinfo2;
  ecef2pos(s.refpos, st->refllh);
}

void fill_position_block(const sol &s, solinfo_pos *pb) {
  for (int i = 0; i < 3; ++i) {
    pb->xyz[i] = s.posvel[i];
    pb->stdxyz[i] = sqrt_pos(s.poscov[i]);
  }
  pb->ratio = static_cast<float>(s.ratio);
  pb->std3d = static_cast<float>(s.std3d);
  pb->stdh = static_cast<float>(s.stdh);
  pb->stdaux[0] = static_cast<float>(s.stdaux[0]);
  pb->stdaux[1] = static_cast<float>(s.stdaux[1]);
  pb->stdv = static_cast<float>(s.stdv);
  pb->postag = s.postag;
  ecef2pos(s.posvel, pb->llh);
  // The six covariance terms are expanded to a 3x3 matrix and rotated into east, north, up at this
  // position. Indices 0, 4 and 8 are its diagonal, hence Q[4 * i].
  double P[9], Q[9];
  soltocov(&s, P);
  covenu(pb->llh, P, Q);
  for (int i = 0; i < 3; ++i) pb->stdenu[i] = sqrt_pos(Q[4 * i]);
  pb->geoid = static_cast<float>(geoidh(pb->llh));
  memcpy(pb->xval, s.xval, sizeof pb->xval);
}

// Standard deviation (degrees) of the heading atan2(e, n) from those of e and n.
double heading_std(double e, double n, double sde, double sdn) {
  if (fabs(e) < 0.001) e = 0.001;
  if (fabs(n) < 0.001) n = 0.001;
  const double g = 1.0 / (1.0 + (e / n) * (e / n));
  const double dn = (sdn > 0.005 ? sdn : 0.005) * (-e * g) / (n * n);
  const double de = g * (sde > 0.005 ? sde : 0.005) / n;
  return sqrt(de * de + dn * dn) * kR2D;
}

void fill_velocity_block(const sol &s, const double *llh, solinfo_vel *vb) {
  for (int i = 0; i < 3; ++i) {
    vb->vxyz[i] = s.posvel[3 + i];
    vb->stdvxyz[i] = sqrt_pos(s.velcov[i]);
  }
  vb->vratio = static_cast<float>(s.vratio);
  ecef2enu(llh, s.posvel + 3, vb->venu);
  double P[9], Q[9];
  solVeltocov(&s, P);
  covenu(llh, P, Q);
  for (int i = 0; i < 3; ++i) vb->stdvenu[i] = sqrt_pos(Q[4 * i]);
  // East comes first, so the angle runs clockwise from north: a velocity due west gives -90, then
  // 270.
  double h = atan2(vb->venu[0], vb->venu[1]) * kR2D;
  if (h < 0.0) h += 360.0;
  // Adding 360 to a tiny negative angle can round to exactly 360, which this brings back to 0.
  if (h >= 360.0) h -= 360.0;
  vb->heading = h;
  vb->headstd = heading_std(vb->venu[0], vb->venu[1], vb->stdvenu[0], vb->stdvenu[1]);
}

uint8_t solution_value(const sol &s, int sat) {
  const int n = s.nsatlist < NVX_MAXSAT ? s.nsatlist : NVX_MAXSAT;
  for (int i = 0; i < n; ++i) {
    if (s.satlist[i] == sat) return s.satval[i];
  }
  return 0;
}

// An elevation above the horizon never reports 0: 0.3 degrees gives 1 and 1.6 gives 2, while 0 is
// left for satellites at or below the horizon.
int16_t elevation_degrees(double el) {
  if (el <= 0.0) return 0;
  const double d = el * kR2D;
  return d > 0.999999 ? static_cast<int16_t>(floor(d + 0.5)) : 1;
}

// Walks the satellite numbers in ascending order, so the output is sorted by them whatever the
// order of the state list. It stops when the host list is full, and satellites after that point
// add no bit to sysused either.
void fill_satellite_list(const sol &s, const Ssatlist &list, solinfo_status *st, solinfo_satlist *sl) {
  sl->time = s.time;
  sl->filled = 1;
  st->sysused = 0;
  int k = 0;
  for (int sat = 1; sat <= NVX_MAXSAT && k < sl->capacity; ++sat) {
    const int idx = list.satidx[sat - 1];
    // satidx holds positions in the state list by satellite number - 1. A value outside the
    // entries in use means there is nothing to read for this satellite.
    if (idx < 0 || idx >= list.n) continue;
    const ssat &e = list.ssat[idx];
    if (e.satuse == 0) continue;
    int prn = 0;
    const int sys = satsys(sat, &prn);
    solinfo_sat &o = sl->data[k++];
    o.sys = codec_sys(sys);
    o.prn = static_cast<uint8_t>(prn);
    o.satuse = e.satuse;
    // Satellites with another non-zero satuse are listed but do not mark their system. Used GPS
    // and Galileo satellites give 1 + 8 = 9.
    if (e.satuse == 3) st->sysused = static_cast<uint16_t>(st->sysused | sysused_bit(sys));
    o.satval = solution_value(s, sat);
    o.outflag1 = e.outflag1;
    o.satflag = e.satflag;
    o.snr = e.snr[0];
    o.outflag2 = e.outflag2;
    memcpy(o.outvals, e.outvals, sizeof o.outvals);
    o.velres = e.velres;
    o.az = static_cast<int16_t>(floor(e.az * kR2D + 0.5));
    o.el = elevation_degrees(e.el);
  }
  sl->nsat = static_cast<uint16_t>(k);
}

// Time rounded to 0.01 s.
nvxlib_time round_centiseconds(nvxlib_time t) {
  double f = floor(t.sec * 100.0 + 0.5) * 0.01;
  // Rounding can reach a whole second, which must carry: 0.996 becomes 1.00, then 0 with time one
  // second later. The tolerance allows for the inexact product with 0.01.
  if (fabs(f - 1.0) < 1e-7) {
    f = 0.0;
    t.time += 1;
  }
  t.sec = f;
  return t;
}

// A null source array or a count of 0 is skipped, and the target range keeps its contents.
template <typename T>
void copy_array(T *dst, const T *src, int n) {
  if (dst && src && n > 0) memcpy(dst, src, sizeof(T) * static_cast<size_t>(n));
}

// Copies the per-observation arrays of a source into the target from entry `at`.
void merge_into(const orbsol &src, orbsol &dst, int at) {
  const int n = src.n;
  copy_array(dst.sat + at, src.sat, n);
  copy_array(dst.svh + at, src.svh, n);
  copy_array(dst.bd3src + at, src.bd3src, n);
  // States take six doubles per observation and clocks two, so both offset and count are scaled:
  // entry 3 starts at rs[18] and dts[6].
  copy_array(dst.rs + 6 * at, src.rs, 6 * n);
  copy_array(dst.dts + 2 * at, src.dts, 2 * n);
  copy_array(dst.var + at, src.var, n);
  copy_array(dst.iode + at, src.iode, n);
  copy_array(dst.toesow + at, src.toesow, n);
}

}  // namespace

extern "C" {

// The record is zeroed without freeing anything, so it must not own blocks when passed in, or they
// leak.
int nvxlib_malloc_solinfo(solinfo *s, int nsat) {
  if (!s) return -1;
  memset(s, 0, sizeof *s);
  solinfo_satlist *list = nullptr;
  // The list header is allocated last and attached to the status block before its entries are
  // requested. If the entries fail, nvxlib_free_solinfo can therefore still reach the header.
  bool ok = alloc_zeroed(s->soltime, 1) && alloc_zeroed(s->solstatus, 1) && alloc_zeroed(s->solpos, 1) &&
            alloc_zeroed(s->solvel, 1) && alloc_zeroed(s->solext, 1) && alloc_zeroed(list, 1);
  if (ok) {
    s->solstatus->sats = list;
    if (nsat > 0) {
      const int n = nsat > 0xFFFF ? 0xFFFF : nsat;
      ok = alloc_zeroed(list->data, static_cast<size_t>(n));
      // Both members are 16 bits wide, hence the clamp to 0xFFFF. capacity keeps the allocated
      // size, because a conversion overwrites nsat with the entries it filled.
      if (ok) list->nsat = list->capacity = static_cast<uint16_t>(n);
    }
  }
  if (!ok) {
    if (s->solstatus == nullptr) release(list);
    nvxlib_free_solinfo(s);
    return -1;
  }
  return 0;
}

int nvxlib_clear_solinfo(solinfo *s) {
  if (!s) return -1;
  if (s->soltime) memset(s->soltime, 0, sizeof *s->soltime);
  if (s->solstatus && s->solstatus->sats) {
    // The list pointer is saved across the memset, which would otherwise lose the only reference
    // to the list. Its data and capacity also survive, so the record can be filled again without
    // allocating.
    solinfo_satlist *list = s->solstatus->sats;
    memset(s->solstatus, 0, sizeof *s->solstatus);
    s->solstatus->sats = list;
    if (list->data && list->capacity > 0) {
      memset(list->data, 0, sizeof(solinfo_sat) * list->capacity);
      list->time = nvxlib_time{};
      list->filled = 0;
      list->nsat = 0;
    }
  }
  if (s->solpos) memset(s->solpos, 0, sizeof *s->solpos);
  if (s->solvel) memset(s->solvel, 0, sizeof *s->solvel);
  if (s->solext) memset(s->solext, 0, sizeof *s->solext);
  return 0;
}

int nvxlib_free_solinfo(solinfo *s) {
  if (!s) return -1;
  // The list hangs off the status block, so it must be released before that block.
  if (s->solstatus && s->solstatus->sats) {
    release(s->solstatus->sats->data);
    release(s->solstatus->sats);
  }
  release(s->soltime);
  release(s->solstatus);
  release(s->solpos);
  release(s->solvel);
  release(s->solext);
  // Whoever sets solaux must take it from the same allocator, since it is released here with the
  // rest.
  release(s->solaux);
  return 0;
}

// Blocks that are null are skipped. With status 0 the position and velocity blocks are not
// written, so a reused record keeps the previous epoch's values there unless nvxlib_clear_solinfo
// runs first.
int nvxlib_convert_sol_to_solinfo(const sol *src, const Ssatlist *list, solinfo *dst) {
  if (!src || !dst) return -1;
  if (dst->soltime) fill_time_block(*src, dst->soltime);
  if (dst->solstatus) fill_status_block(*src, dst->solstatus);
  if (src->stat != 0) {
    double llh[3];
    // Computed here rather than taken from the position block, which may be null while the
    // velocity block is present.
    ecef2pos(src->posvel, llh);
    if (dst->solpos) fill_position_block(*src, dst->solpos);
    if (dst->solvel) fill_velocity_block(*src, llh, dst->solvel);
  }
  solinfo_status *st = dst->solstatus;
  // Satellites are also reported for an epoch that had observations but no solution.
  if (list && list->ssat && st && st->sats && st->sats->data && st->sats->capacity > 0 &&
      (src->stat != 0 || src->hasobs)) {
    fill_satellite_list(*src, *list, st, st->sats);
  }
  return 0;
}

// Works from the geodetic position and the east, north, up deviations, not from the ECEF members.
// Only the time block is optional.
int nvxlib_convert_solinfo_to_solinpt(const solinfo *src, solinpt *dst) {
  if (!src || !dst || !src->solstatus || !src->solpos) return -1;
  const solinfo_status &st = *src->solstatus;
  const solinfo_pos &pb = *src->solpos;
  if (src->soltime) dst->time = round_centiseconds(src->soltime->time);
  dst->stat = static_cast<uint8_t>(orbilink::solstat::stat_of(st.quality));
  pos2ecef(pb.llh, dst->pos);
  double Q[9] = {0}, P[9];
  // The host record has no cross terms, so the matrix starts diagonal; rotating it to ECEF
  // generally produces non-zero xy, yz and zx terms.
  for (int i = 0; i < 3; ++i) Q[4 * i] = static_cast<double>(pb.stdenu[i]) * pb.stdenu[i];
  covecef(pb.llh, Q, P);
  dst->poscov[0] = static_cast<float>(P[0]);
  dst->poscov[1] = static_cast<float>(P[4]);
  dst->poscov[2] = static_cast<float>(P[8]);
  // Elements 3, 7 and 2 are xy, yz and zx. The matrix is symmetric, so row or column storage makes
  // no difference.
  dst->poscov[3] = static_cast<float>(P[3]);
  dst->poscov[4] = static_cast<float>(P[7]);
  dst->poscov[5] = static_cast<float>(P[2]);
  dst->ratio = pb.ratio;
  dst->stdh = pb.stdh;
  dst->stdaux[0] = pb.stdaux[0];
  dst->stdaux[1] = pb.stdaux[1];
  dst->stdv = pb.stdv;
  dst->refid = st.refid;
  dst->age = st.age;
  dst->ns = static_cast<uint8_t>(st.nsat);
  return st.nsat & 0xFF;
}

int nvxlib_convert_sol_to_solinpt(const sol *src, solinpt *dst, int mode) {
  if (!src || !dst) return -1;
  dst->stat = src->stat;
  for (int i = 0; i < 3; ++i) dst->pos[i] = src->posvel[i];
  if (mode == 1) return 1;
  memcpy(dst->poscov, src->poscov, sizeof dst->poscov);
  if (mode == 2) {
    // Mode 2 replaces the target's deviations only when they are poor and the source's are better:
    // a target stdh of 25 m gives way to 3 m, while one of 4 m stays.
    if (dst->stdh > 10.0f && src->stdh < 10.0) {
      dst->stdh = static_cast<float>(src->stdh);
      dst->stdaux[0] = static_cast<float>(src->stdaux[0]);
      dst->stdaux[1] = static_cast<float>(src->stdaux[1]);
      dst->stdv = static_cast<float>(src->stdv);
    }
  } else {
    dst->time = src->time;
    dst->age = src->age;
    dst->stdh = static_cast<float>(src->stdh);
    dst->stdaux[0] = static_cast<float>(src->stdaux[0]);
    dst->stdaux[1] = static_cast<float>(src->stdaux[1]);
    dst->stdv = static_cast<float>(src->stdv);
  }
  // Mode 2 gets here too, whereas the opposite conversion returns before ratio and ns in that
  // mode.
  dst->ratio = static_cast<float>(src->ratio);
  dst->ns = src->ns;
  return 1;
}

int nvxlib_convert_solinpt_to_sol(const solinpt *src, sol *dst, int mode) {
  if (!src || !dst) return -1;
  dst->stat = src->stat;
  for (int i = 0; i < 3; ++i) dst->posvel[i] = src->pos[i];
  if (mode == 1) return 1;
  memcpy(dst->poscov, src->poscov, sizeof dst->poscov);
  if (mode == 2) return 1;
  dst->time = src->time;
  dst->ratio = src->ratio;
  dst->ns = src->ns;
  dst->age = src->age;
  // A stdh of 999 m or more leaves all the target's deviations, std3d included, unchanged.
  if (src->stdh < 999.0f) {
    dst->stdh = src->stdh;
    dst->stdaux[0] = src->stdaux[0];
    dst->stdaux[1] = src->stdaux[1];
    dst->stdv = src->stdv;
    // The 3-D value is rebuilt from its two parts: 3 m horizontal and 4 m vertical give 5 m.
    const double ss = dst->stdh * dst->stdh + dst->stdv * dst->stdv;
    dst->std3d = ss > 0.0 ? sqrt(ss) : 0.0;
  }
  return 1;
}

int nvxlib_copy_solinpt(const solinpt *src, solinpt *dst) {
  if (!src || !dst) return -1;
  if (src == dst) return 0;
  // The assignment below copies the source's ddobs pointer too, which would leave two records
  // sharing one buffer and lose the target's own. The pointer is restored, and the contents are
  // copied only when both records have a buffer.
  ddobs *keep = dst->ddobs;
  *dst = *src;
  dst->ddobs = keep;
  if (keep && src->ddobs) memcpy(keep, src->ddobs, sizeof(ddobs));
  return 0;
}

int nvxlib_malloc_orbsol(orbsol *sol, int n) {
  if (!sol || n < 1) return -1;
  memset(sol, 0, sizeof(*sol));
  const size_t m = static_cast<size_t>(n);
  // Zeroing the record first leaves null pointers after the first failure, so nvxlib_free_orbsol
  // can clean up a partial allocation. excl has a fixed size because it is indexed by satellite,
  // not by observation.
  bool ok = alloc_zeroed(sol->sat, m) && alloc_zeroed(sol->svh, m) && alloc_zeroed(sol->bd3src, m) &&
            alloc_zeroed(sol->excl, NVX_MAXSAT) && alloc_zeroed(sol->rs, 6 * m) && alloc_zeroed(sol->dts, 2 * m) &&
            alloc_zeroed(sol->var, m) && alloc_zeroed(sol->iode, m) && alloc_zeroed(sol->toesow, m);
  if (!ok) {
    nvxlib_free_orbsol(sol);
    return -1;
  }
  // An entry nobody has filled reads -1 and so differs from a stored 0.
  for (int i = 0; i < n; ++i) sol->toesow[i] = -1;
  sol->n = n;
  return 0;
}

int nvxlib_free_orbsol(orbsol *sol) {
  if (!sol) return -1;
  release(sol->sat);
  release(sol->svh);
  release(sol->bd3src);
  release(sol->excl);
  release(sol->rs);
  release(sol->dts);
  release(sol->var);
  release(sol->iode);
  release(sol->toesow);
  sol->n = 0;
  return 0;
}

// Same scheme as nvxlib_malloc_orbsol: n is set only once every array exists.
int nvxlib_malloc_orbsol_alm(orbsol_alm *sol, int n) {
  if (!sol || n < 1) return -1;
  memset(sol, 0, sizeof(*sol));
  const size_t m = static_cast<size_t>(n);
  bool ok = alloc_zeroed(sol->sat, m) && alloc_zeroed(sol->svh, m) && alloc_zeroed(sol->rs, 6 * m) &&
            alloc_zeroed(sol->dts, 2 * m) && alloc_zeroed(sol->fromalm, m);
  if (!ok) {
    nvxlib_free_orbsol_alm(sol);
    return -1;
  }
  sol->n = n;
  return 0;
}

int nvxlib_free_orbsol_alm(orbsol_alm *sol) {
  if (!sol) return -1;
  release(sol->sat);
  release(sol->svh);
  release(sol->rs);
  release(sol->dts);
  release(sol->fromalm);
  sol->n = 0;
  return 0;
}

int nvxlib_merge_orbsol(const orbsol *first, const orbsol *second, orbsol *target) {
  if ((!first && !second) || !target) return -1;
  const int n1 = first ? first->n : 0, n2 = second ? second->n : 0;
  // The target's n is a capacity here and is not changed. Sources of 12 and 8 entries fill 0..11
  // and 12..19 of a 32-entry target, and the rest keeps its contents.
  if (n1 < 0 || n2 < 0 || target->n < n1 + n2) return -1;
  if (first) merge_into(*first, *target, 0);
  if (second) merge_into(*second, *target, n1);
  // The exclusion bytes are kept by satellite, not by observation: a satellite excluded in
  // either source stays excluded.
  if (target->excl) {
    const orbsol *srcs[2] = {first, second};
    for (const orbsol *s : srcs) {
      if (!s || !s->excl) continue;
      for (int i = 0; i < NVX_MAXSAT; ++i) {
        // Only non-zero bytes are written, so marks already in the target also remain. When both
        // sources mark a satellite, the second one's value wins.
        if (s->excl[i]) target->excl[i] = s->excl[i];
      }
    }
  }
  return 0;
}

int nvxlib_ins2rtk_stat(int stat) {
  // This table and the one in nvxlib_rtk2ins_stat undo each other for 1, 2, 4 and 5, and must be
  // changed together. For example, INS 4 becomes engine 1 (fix), which maps back to 4.
  constexpr int kMap[6] = {0, 5, 4, 0, 1, 2};
  return stat >= 0 && stat <= 5 ? kMap[stat] : 0;
}

int nvxlib_rtk2ins_stat(int stat) {
  // Engine states 3 (SBAS) and 6 (PPP) have no INS counterpart and give 0, the first by the table
  // and the second by the range check.
  constexpr int kMap[6] = {0, 4, 5, 0, 2, 1};
  return stat >= 0 && stat <= 5 ? kMap[stat] : 0;
}

}  // extern "C"
