// Datum records of the rover-only propagation: the record of the current epoch, its geometry,
// the refresh from a solution and the copy of a datum.
#include <math.h>
#include <string.h>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "fast/rover_only/rover_only.h"
#include "fast/rover_only/st_work.hpp"
#include "fast/tdf/one_block.hpp"

namespace orbilink::rover {

namespace {

// Metres per second; it turns the satellite clock terms, held in seconds, into metres in
// st_geometry.
constexpr double kClight = 299792458.0;
constexpr double kHalfPi = 1.5707963267948966;

}  // namespace

// With n below 1 nothing is allocated and ok() stays false, so check ok() before using the arrays.
// The general table is tried only when the fast one cannot supply the block.
WorkStSim::WorkStSim(int n) {
  if (n < 1) return;
  ok_ = make(n, Table::fast) || make(n, Table::general);
}

WorkStSim::~WorkStSim() { release(); }

bool WorkStSim::make(int n, Table t) {
  // Recorded before carving so that release() returns the block to the table it came from, also
  // after the fall-back.
  table_ = t;
  st_ = StSim{};
  // The record's arrays live and die together: one zeroed block.
  const uint64_t c = static_cast<uint64_t>(n);
  // The order of the sizes must match the order in which at[] is handed out below. Per satellite
  // there are 6 doubles for rs, 3 for e, 10 flag bytes and 5 pmark values.
  const uint64_t bytes[9] = {c * sizeof(obsd),      c * sizeof(double),     c * sizeof(double),
                             6 * c * sizeof(double), 3 * c * sizeof(double), c * sizeof(StSimItem),
                             10 * c * sizeof(uint8_t), c * sizeof(StSimStat), 5 * c * sizeof(uint16_t)};
  void *at[9];
  block_ = orbilink::tdf::carve_zeroed(t, bytes, 9, at);
  if (!block_) return false;
  st_.obs = static_cast<obsd *>(at[0]);
  st_.dist = static_cast<double *>(at[1]);
  st_.ddist = static_cast<double *>(at[2]);
  st_.rs = static_cast<double *>(at[3]);
  st_.e = static_cast<double *>(at[4]);
  st_.items = static_cast<StSimItem *>(at[5]);
  st_.flags = static_cast<uint8_t *>(at[6]);
  st_.sst = static_cast<StSimStat *>(at[7]);
  st_.pmark = static_cast<uint16_t *>(at[8]);
  st_.nmax = n;
  return true;
}

void WorkStSim::release() {
  if (block_) table_of(table_)->free(block_);
  block_ = nullptr;
  // Resetting the record drops its array pointers, which would otherwise point into the freed
  // block.
  st_ = StSim{};
}

// Only the struct's own fields are reset. The arrays keep their old contents, which no longer
// count once n is back at its default.
void clear_stsim(StSim &st) {
  StSim keep{};
  keep.obs = st.obs;
  keep.dist = st.dist;
  keep.ddist = st.ddist;
  keep.rs = st.rs;
  keep.e = st.e;
  keep.items = st.items;
  keep.flags = st.flags;
  keep.sst = st.sst;
  keep.pmark = st.pmark;
  keep.nmax = st.nmax;
  st = keep;
}

int st_index(const StSim &st, int sat) {
  for (int i = 0; st.obs && i < st.n; ++i)
    if (st.obs[i].sat == sat) return i;
  return -1;
}

}  // namespace orbilink::rover

using namespace orbilink::rover;

extern "C" {

int udsimdistinfo(OnePseuResult *res, StSim *st, double *azel, int rcv) {
  return st_geometry(res, st, azel, rcv, nullptr);
}

int formstsim(OnePseuResult *res, StSim *st, double *azel, int rcv) {
  return form_stsim(res, st, azel, rcv, nullptr);
}

}  // extern "C"

// Rebuilds the per-satellite arrays for the position in st->rr, which the caller must set first.
// Returns the number of satellites stored.
int orbilink::rover::st_geometry(OnePseuResult *res, StSim *st, double *azel, int rcv,
                                 const spp::SightTerms *sight) {
  if (!res || !st || !st->obs || !res->obs) return 0;
  // Rover observations come first in res->obs and the base's follow them, so the base starts at
  // index nrov.
  const int first = rcv == 1 ? 0 : res->nrov;
  const int count = rcv == 1 ? res->nrov : res->nbase;
  const int cap = st->nmax;
  // Precomputed terms hold only for the exact position they were made for, so any bitwise
  // difference in rr drops them and each sight is worked out afresh.
  if (sight && !(sight->valid && memcmp(sight->rr, st->rr, sizeof sight->rr) == 0)) sight = nullptr;
  double pos[3];
  if (sight) memcpy(pos, sight->pos, sizeof pos);
  else ecef2pos(st->rr, pos);
  // The zenith hydrostatic delay depends on the position alone: one value for every satellite.
  const double zenith[2] = {0.0, kHalfPi};
  const double zhd = tropmodel(nvxlib_time{}, pos, zenith, 0.0);
  int n = 0;
  for (int k = 0; k < count && n < cap; ++k) {
    const int i = first + k;
    // Skipped entries leave no gap: if the second of three is excluded, the third lands in slot 1.
    // The output arrays, azel included, therefore follow n and not k.
    if (i >= res->nmax || res->exclude[i]) continue;
    const double *rs = res->rs + 6 * i;
    double e[3], ae[2];
    const double r = spp::sight_of(sight ? sight->find(res->obs[i].sat, rs) : nullptr, rs, st->rr, pos, e, ae);
    // Written as a negation so that a NaN range is rejected along with zero and negative ones.
    if (!(r > 0.0)) continue;
    const double mapf = tropmapf(res->obs[i].time, pos, ae, nullptr);
    st->dist[n] = r;
    memcpy(st->e + 3 * n, e, sizeof e);
    if (azel) {
      azel[2 * n] = ae[0];
      azel[2 * n + 1] = ae[1];
    }
    // Modelled range: geometric distance less the satellite clock plus the slant hydrostatic
    // delay. A clock term of 1 microsecond takes off about 299.8 m.
    st->ddist[n] = r - kClight * res->dts[2 * i] + mapf * zhd;
    st->obs[n] = res->obs[i];
    memcpy(st->rs + 6 * n, rs, 6 * sizeof(double));
    st->sst[n].flag = res->obsflag[i];
    st->sst[n].exclude = res->exclude[i];
    st->sst[n].health = res->svh[i];
    ++n;
  }
  st->n = n;
  return n;
}

int orbilink::rover::form_stsim(OnePseuResult *res, StSim *st, double *azel, int rcv,
                                const spp::SightTerms *sight) {
  if (!res || !st) return 0;
  clear_stsim(*st);
  const sol &s = res->sol;
  if (rcv == 1) {
    // The record was cleared above, so a failure here leaves it empty and not holding the last
    // epoch.
    if (res->nrov < 1 || s.prev_stat == 0) return 0;
    st->stat = s.prev_stat;
    st->stat2 = s.prev_vstat;
    memcpy(st->rr, s.prev_rr, sizeof st->rr);
    memcpy(st->vr, s.prev_rr + 3, sizeof st->vr);
    st->xvalid = res->xvalid;
    st->xtype = res->xtype;
    memcpy(st->xaux, res->xaux, sizeof st->xaux);
    memcpy(st->xpos, res->xpos, sizeof st->xpos);
  } else {
    if (res->nbase < 1) return 0;
    st->stat = 1;
    st->stat2 = 1;
    memcpy(st->rr, s.refpos, sizeof st->rr);
  }
  // Must follow the copy of rr in both branches, and precede st_epoch, which reads the first
  // stored observation.
  st_geometry(res, st, azel, rcv, sight);
  // The record's own epoch, so that a copy of it serves as a datum with a known epoch.
  st->adj.tdftime = st_epoch(*st);
  return st->n > 0 ? 1 : 0;
}

extern "C" {

// Moves an existing record onto the current solution. It does not clear first, so fields not
// assigned here, such as xpos, keep their values.
int UpdateStSim(OnePseuResult *res, StSim *st) {
  if (!res || !st) return 0;
  const sol &s = res->sol;
  st->stat = s.stat;
  st->stat2 = s.vstat;
  memcpy(st->rr, s.posvel, sizeof st->rr);
  memcpy(st->vr, s.posvel + 3, sizeof st->vr);
  st->err = s.rms;
  st->std3d = s.std3d;
  memcpy(st->qr, s.poscov, sizeof st->qr);
  st->qx[0] = static_cast<float>(s.stdh);
  st->qx[1] = static_cast<float>(s.stdaux[0]);
  st->qx[2] = static_cast<float>(s.stdaux[1]);
  st->qx[3] = static_cast<float>(s.stdv);
  st->qx[4] = static_cast<float>(s.ratio);
  memcpy(st->clk, s.dtr, sizeof st->clk);
  // The position has just changed, so ranges and sight lines are formed again from it.
  udsimdistinfo(res, st, nullptr, 1);
  // A fresh datum carries no displacement: its block holds only its epoch and its base is itself.
  memset(&st->adj, 0, sizeof st->adj);
  st->adj.tdftime = st_epoch(*st);
  st->time = st->adj.tdftime;
  memcpy(st->basepos, st->rr, sizeof st->basepos);
  return 1;
}

// Copies values into dst's own arrays; its pointers and capacity stay, so the two records never
// come to share storage. Copying a record onto itself does nothing and succeeds.
int CopyStsim(StSim *dst, const StSim *src) {
  if (!dst || !src || dst == src) return dst && src ? 1 : 0;
  dst->stat = src->stat;
  dst->stat2 = src->stat2;
  memcpy(dst->rr, src->rr, sizeof dst->rr);
  memcpy(dst->vr, src->vr, sizeof dst->vr);
  // A smaller destination truncates: 40 satellites into a capacity of 32 keep the first 32.
  const int n = src->n < dst->nmax ? src->n : dst->nmax;
  for (int i = 0; i < n && dst->obs && src->obs; ++i) {
    dst->obs[i] = src->obs[i];
    memcpy(dst->rs + 6 * i, src->rs + 6 * i, 6 * sizeof(double));
    dst->ddist[i] = src->ddist[i];
    memcpy(dst->e + 3 * i, src->e + 3 * i, 3 * sizeof(double));
    if (dst->sst && src->sst) dst->sst[i] = src->sst[i];
  }
  dst->n = dst->obs && src->obs ? n : 0;
  memcpy(dst->basepos, src->basepos, sizeof dst->basepos);
  dst->time = src->time;
  // Saves dst's outgoing score, so it has to run before adj is overwritten.
  dst->prevscore = dst->adj.score;
  dst->adj = src->adj;
  dst->xvalid = src->xvalid;
  dst->xtype = src->xtype;
  memcpy(dst->xaux, src->xaux, sizeof dst->xaux);
  memcpy(dst->xpos, src->xpos, sizeof dst->xpos);
  return 1;
}

}  // extern "C"
