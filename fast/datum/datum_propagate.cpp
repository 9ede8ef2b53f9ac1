// A datum carried to the current epoch by the epoch-difference adjustment.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/records/compare.h"
#include "estimation/filter/dd_distances.hpp"
#include "estimation/filter/dd_entries.hpp"
#include "fast/datum/datum_carry.hpp"
#include "fast/datum/datum_refresh.h"
#include "fast/tdf/tdfprocess.h"
#include "rtk/states/ambiguity.h"

namespace {

using orbilink::Scratch;

constexpr double kSameEpoch = 1e-12;  // s: the set's epoch is the datum epoch
constexpr uint8_t kFix = 1;
constexpr int kRelative = 3;          // rover mode whose positions are relative to the base

// What the adjustment and the distance update change in the datum set they are given: the
// references with every entry's double-difference masks (re-pointed references), the entries'
// ranges, line-of-sight vectors and distances, and the header (the set's position and status,
// the reference and mask arrays, the TDF block's time and weight type), kept to be put back.
struct DatumMarks {
  struct Entry {
    double dist, rr, e[3];
    uint16_t ddflags, ddif;
    uint8_t ddgf, ddmw, ddnw;
  };
  static constexpr size_t kHeader = sizeof(ddobs) - offsetof(ddobs, rr);
  int n = 0;
  Entry sd[NVX_DD_MAXSAT];
  char header[kHeader];
  // The kept fields of an entry, either way (the entry and its record name them alike).
  template <typename From, typename To>
  static void move(const From &a, To &b) {
    b.dist = a.dist;
    b.rr = a.rr;
    memcpy(b.e, a.e, sizeof b.e);
    b.ddflags = a.ddflags;
    b.ddif = a.ddif;
    b.ddgf = a.ddgf;
    b.ddmw = a.ddmw;
    b.ddnw = a.ddnw;
  }
  void keep(const ddobs &d) {
    n = orbilink::filter::entries(d);
    for (int i = 0; i < n; i++) move(d.sd[i], sd[i]);
    memcpy(header, &d.rr, kHeader);
  }
  void put_back(ddobs &d) const {
    for (int i = 0; i < n; i++) move(sd[i], d.sd[i]);
    memcpy(&d.rr, header, kHeader);
  }
};

}  // namespace

extern "C" {

int GetSimCmprsol(FtrFixInfo_Sim *sim, int mode, const double *off, const ddobs *dd, int pure) {
  (void)pure;  // the datum epoch and a carried epoch build the solution alike
  if (!sim || !sim->cmprsol || !sim->dpos || !dd || !sim->dd) return 0;
  double prior[3];
  for (int i = 0; i < 3; ++i) prior[i] = sim->dpos[i];
  if (mode == kRelative)
    for (int i = 0; i < 3; ++i) prior[i] -= sim->dd->rb[i];
  const double *cov = sim->ndpos == 3 ? sim->dcov : nullptr;
  getcmprsol_pure(dd, prior, cov, off, sim->stat, mode, sim->cmprsol, sim->err0);
  return 1;
}

int PropagateSimDatum(FtrFixInfo_Sim *sim, ddobs *dd, Ssatlist *ssatlist, const double *off, ftrpred *pred,
                      const DiffMovModel *model, int mode, int iterations) {
  if (!sim || !dd || !sim->cmprsol || !sim->dd || !sim->dpos) return -1;
  cmpsol &c = *sim->cmprsol;
  // 1. A clear solution at the epoch; the rebuild moves the kept figure to the previous slot.
  const double keep = c.val;
  memset(&c, 0, sizeof c);
  c.val = keep;
  c.time = dd->time;

  if (fabs(timediff(dd->time, sim->dd->time)) < kSameEpoch) {
    // 2. The datum epoch itself: no displacement.
    ddtdf &t = dd->tdf;
    t.stat = 1;
    memset(t.dx, 0, sizeof t.dx);
    memset(t.dQ, 0, sizeof t.dQ);
    t.tt = 0.0;
    GetSimCmprsol(sim, mode, off, dd, 1);
    c.dt = 0.0;
    c.ddt = c.ddt2 = timediff(dd->time, dd->timeb);
    c.n = static_cast<int32_t>(sim->nsat);
  } else {
    // 3. The adjustment re-points the references of the datum set it is given, and the datum
    // may first take its fixed position's distances: it works on the datum set itself, of which
    // all it changes is put back but the weight type it settled on (on a copy when the set is
    // the datum's own).
    Scratch<ddobs> work;
    DatumMarks marks;
    ddobs *w = sim->dd;
    if (dd == sim->dd) {
      work = Scratch<ddobs>::fast_or_general(1);
      if (!work) return -1;
      w = work.get();
      orbilink::filter::copy_in_use(*sim->dd, *w);
    } else {
      marks.keep(*w);
    }
    if (w->diststat != kFix && sim->stat == kFix) udddist(w, sim->dpos, kFix);
    if (w->tdf.tdftime.time == 0 && w->tdf.tdftime.sec == 0.0) w->tdf.tdftime = w->time;
    if (dd->tdf.tdftime.time == 0 && dd->tdf.tdftime.sec == 0.0) dd->tdf.tdftime = dd->time;
    tdfprocess(ssatlist, pred, model, static_cast<uint8_t>(mode), w, dd, iterations, 0, 0.0, 0.0, 0.0, 1, 0);
    const uint8_t wtype = w->tdf.wtype;
    if (!work) marks.put_back(*sim->dd);
    sim->dd->tdf.wtype = wtype;
    if (dd->tdf.stat != 0) {
      GetSimCmprsol(sim, mode, off, dd, 0);
      c.ddt2 = timediff(sim->dd->time, sim->dd->timeb);
    } else {
      rcycslpDF(dd);
    }
  }
  // 4. A fixed comparison solution is where the set's distances stand.
  if (c.stat == kFix) udddist(dd, c.rr, kFix);
  return dd->tdf.stat;
}

}  // extern "C"

namespace orbilink::fast {

int carry_datum_on_set(FtrFixInfo_Sim *sim, ddobs &dd, ddobs &work, Ssatlist *ssatlist, ftrpred *pred,
                       const DiffMovModel *model, int mode, int iterations) {
  // dd's TDF block (everything from it to the end of the record) is kept and, while dd is
  // carried, cleared with the epoch as its time, as the time-differenced copy has it.
  constexpr size_t kTail = sizeof(ddobs) - offsetof(ddobs, tdf);
  char *tail = reinterpret_cast<char *>(&dd) + offsetof(ddobs, tdf);
  char kept[kTail];
  memcpy(kept, tail, kTail);
  memset(tail, 0, kTail);
  dd.tdf.tdftime = dd.time;
  // The offset as the base position stood before the step (the copy's step left dd's alone).
  double off[3];
  memcpy(off, dd.rb, sizeof off);
  const int r = PropagateSimDatum(sim, &dd, ssatlist, off, pred, model, mode, iterations);
  orbilink::filter::copy_in_use(dd, work);
  memcpy(tail, kept, kTail);
  return r;
}

}  // namespace orbilink::fast
