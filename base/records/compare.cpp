/*
 * Carries a datum position forward by adding time-differenced displacements, and covariances when
 * the datum has one, into a cmpsol record. getcmprsol_pure takes the displacement from a
 * double-difference set and getcmprsol_purex from plain arrays; both place it through
 * place_displacement. updatepsolfix_infer chains list items from the record's own time, sums them
 * and hands the total to getcmprsol_purex with the record's old position as datum. Statuses are
 * merged by rank, the lower one winning.
 */
#include "base/records/compare.h"

#include <cmath>
#include <cstring>

namespace {

// Rank of an engine status: fix 4, float 3, DGPS 2, single 1, all others 0.
constexpr int kRankOfStatus[7] = {0, 4, 3, 0, 2, 1, 0};
// Inverse of the rank table; status 3 has rank 0 and so comes back as 0.
constexpr int kStatusOfRank[5] = {0, 5, 4, 2, 1};

int rank_of(int stat) { return (stat >= 0 && stat < 7) ? kRankOfStatus[stat] : 0; }

bool same_time(nvxlib_time a, nvxlib_time b) { return std::fabs(timediff(a, b)) < 1e-12; }

// Positions from datum + displacement (+ offset in mode 3), covariances when the datum has one.
void place_displacement(const double *dx, const double *dQ, const double *rb, const double *Qb,
                        const double *off, int posmode, cmpsol *c) {
  for (int i = 0; i < 3; ++i) {
    c->drr[i] = dx[i];
    c->rr[i] = dx[i] + rb[i];
  }
  // Without a datum covariance, dQ and Q keep what the record held before.
  if (Qb) {
    for (int i = 0; i < 9; ++i) {
      c->dQ[i] = dQ[i];
      c->Q[i] = dQ[i] + Qb[i];
    }
  }
  if (posmode == 3 && off) {
    for (int i = 0; i < 3; ++i) {
      c->rr[i] += off[i];
      c->drr[i] += off[i];
    }
  }
}

}  // namespace

extern "C" {

int GetLowerState(int a, int b) {
  const int ra = rank_of(a), rb = rank_of(b);
  const int r = rb < ra ? rb : ra;
  return kStatusOfRank[r];
}

int CompareStatLevel(int a, int b) {
  const int ra = rank_of(a), rb = rank_of(b);
  if (ra == rb) return 0;
  return ra < rb ? 1 : 2;
}

void SolQrToQ(const float *qr, double *Q) {
  if (!qr || !Q) return;
  Q[0] = qr[0];
  Q[4] = qr[1];
  Q[8] = qr[2];
  Q[1] = Q[3] = qr[3];
  Q[5] = Q[7] = qr[4];
  Q[2] = Q[6] = qr[5];
}

void QToSolQr(float *qr, const double *Q) {
  if (!qr || !Q) return;
  qr[0] = static_cast<float>(Q[0]);
  qr[1] = static_cast<float>(Q[4]);
  qr[2] = static_cast<float>(Q[8]);
  // Only one of each mirrored pair is read, so Q has to be symmetric for nothing to be lost.
  qr[3] = static_cast<float>(Q[1]);
  qr[4] = static_cast<float>(Q[5]);
  qr[5] = static_cast<float>(Q[2]);
}

int ExtractSolToCmpSol(const sol *s, cmpsol *c) {
  if (!s || !c) return -1;
  c->time = s->time;
  for (int i = 0; i < 3; ++i) c->rr[i] = s->posvel[i];
  SolQrToQ(s->poscov, c->Q);
  c->acc = s->ratio;
  c->stat = s->stat;
  return 0;
}

double getcmprsol_pure(const ddobs *dd, const double *rb, const double *Qb, const double *off,
                       int stat, int posmode, cmpsol *c, double inc) {
  if (!dd || !rb || !c) return 0.0;
  const ddtdf &t = dd->tdf;
  place_displacement(t.dx, t.dQ, rb, Qb, off, posmode, c);
  c->dt = t.val[0];
  c->acc = t.val[1] + inc;
  // The old val moves to prev before it is overwritten, so c needs a set val on entry.
  c->prev = c->val;
  c->val = t.val[2];
  c->n = t.n;
  c->stat2 = t.stat;
  c->stat = static_cast<uint8_t>(GetLowerState(stat, t.stat));
  c->time = t.tdftime;
  c->ddt = timediff(dd->time, dd->timeb);
  return c->ddt;
}

double getcmprsol(const ddobs *dd, const double *rb, const double *Qb, const double *off,
                  int stat, int posmode, cmpsol *c, double inc) {
  return getcmprsol_pure(dd, rb, Qb, off, stat, posmode, c, inc);
}

int getcmprsol_purex(nvxlib_time t, const double *dx, const double *dQ, const double *rb,
                     const double *Qb, const double *off, int stat, double inc, double val,
                     double prevacc, int posmode, cmpsol *c) {
  // dQ is read only together with Qb, so it may be null when Qb is.
  if (!dx || !rb || !c || (Qb && !dQ)) return -1;
  place_displacement(dx, dQ, rb, Qb, off, posmode, c);
  c->stat = static_cast<uint8_t>(stat);
  c->time = t;
  c->acc = prevacc + inc;
  c->prev = c->val;
  c->val = val;
  return 0;
}

int updatepsolfix_infer(nvxlib_time t, int posmode, const SimDxList *list, cmpsol *c) {
  if (!c) return 0;
  if (same_time(t, c->time)) return 0;
  // From here on, a return of 0 leaves stat2 cleared and the rest of the record as it was.
  c->stat2 = 0;
  if (posmode == 3 || c->stat == 0 || !list || !list->items || list->count == 0) return 0;

  double dx[3] = {0, 0, 0}, dQ[9] = {0};
  double sumval = 0.0, lastmin = 1.0;
  long long sumcnt = 0;
  int taken = 0;
  // stat starts from the record, chain from fix, the top rank: a record at 5 with items 1 and 2
  // gives stat 5 but chain 2.
  int stat = c->stat, chain = 1;
  nvxlib_time cur = c->time;
  for (int k = 0; k < list->count; ++k) {
    const SimDxItem &it = list->items[k];
    // The list is walked once, so links must be in time order: from 10 to 12, items 10-11 then
    // 11-12 arrive, while the reverse order stops at 11 and returns 0.
    if (!same_time(it.ts, cur)) continue;
    if (it.tdf.stat == 0) return 0;
    for (int i = 0; i < 3; ++i) dx[i] += it.tdf.dx[i];
    for (int i = 0; i < 9; ++i) dQ[i] += it.tdf.dQ[i];
    sumval += it.tdf.val[1];
    sumcnt += it.tdf.n;
    ++taken;
    stat = GetLowerState(stat, it.tdf.stat);
    chain = GetLowerState(chain, it.tdf.stat);
    if (it.tdf.val[2] < lastmin) lastmin = it.tdf.val[2];
    cur = it.te;
    if (same_time(cur, t)) break;
  }
  if (!same_time(cur, t) || taken == 0) return 0;

  // Saved first because getcmprsol_purex overwrites c->time, from which dt is measured.
  const nvxlib_time old = c->time;
  double rb[3], Qb[9];
  std::memcpy(rb, c->rr, sizeof rb);
  std::memcpy(Qb, c->Q, sizeof Qb);
  getcmprsol_purex(t, dx, dQ, rb, Qb, nullptr, stat, sumval, lastmin, c->acc, posmode, c);
  c->stat2 = static_cast<uint8_t>(chain);
  c->dt = timediff(t, old);
  const long long avg = sumcnt / taken;
  c->n = static_cast<int32_t>(avg > 250 ? 250 : avg);
  return 1;
}

int getPTYPE_N(int f) { return (f >= 0 && f <= 4) ? 9 + f : 0; }

}  // extern "C"
