/*
 * Keeps a time-ordered history of positions, fits polynomials in time to it and predicts later
 * positions from them. The caller adds an entry with addlitesol, ages the history and renews its
 * mean with udlitesol, fits with computetrackparam, and then reads predictions through
 * GetPredictEnu and, as ECEF with a covariance, GetPredictXYZByPredictENU. History and fit live in
 * the solution's lite record, and a flag there tells the predictor that a new fit is waiting. The
 * least-squares helpers weight all rows equally and let the three axes share one inverse.
 * getlinearcoor stands apart: it picks the position to linearise at and may reset the filter's
 * position states.
 */
#include "estimation/track/track.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/models/coords.h"
#include "base/records/option_roles.hpp"
#include "base/matrix/matinv.h"
#include "base/matrix/matrix_lanes.hpp"
#include "estimation/track/rebase_frames.hpp"
#include "estimation/track/track_fit.hpp"

namespace {

constexpr double kMaxAge = 3600.0;      // s, history entries older than this leave
constexpr double kFitSpan = 600.0;      // s, reference entry and prediction window
// Limit on the mean 3-D distance of the entries from their mean; below it the receiver counts as
// static.
constexpr double kStaticSpread = 0.04;  // m
constexpr double kMaxFitRms = 0.15;     // m
constexpr int kMaxIter = 5;

bool same_origin(const double *a, const double *b) { return orbilink::track::same_position(a, b); }

// New origin in both forms with a cache of the last item origin seen; the rotations at the new
// origin and at the last item origin are made once (rebaselitesol makes both per item).
struct Rebase {
  double xyz[3], pos[3], E[9];
  double cachepos[3] = {0, 0, 0}, cachexyz[3] = {0, 0, 0};
  double framepos[3] = {0, 0, 0}, frameE[9] = {};
  // frameE starts as zeros, so without this flag an item whose origin is all zero would match
  // framepos and be rotated by an empty matrix.
  bool framed = false;
  explicit Rebase(const double *orgxyz) {
    std::memcpy(xyz, orgxyz, sizeof xyz);
    ecef2pos(xyz, pos);
    // Makes the zero cachepos and its ECEF form agree from the start, as apply uses cachexyz
    // unconverted on a match.
    pos2ecef(cachepos, cachexyz);
    xyz2enu(pos, E);
  }
  void apply(litesol *it) {
    if (same_origin(it->org, pos)) return;
    if (!same_origin(it->org, cachepos)) {
      pos2ecef(it->org, cachexyz);
      std::memcpy(cachepos, it->org, sizeof cachepos);
    }
    // The item's rotation is taken again unless its origin is bit for bit the one it was made at.
    if (!framed || std::memcmp(framepos, it->org, sizeof framepos) != 0) {
      xyz2enu(it->org, frameE);
      std::memcpy(framepos, it->org, sizeof framepos);
      framed = true;
    }
    orbilink::track::rebase_with_frames(xyz, pos, E, cachexyz, frameE, it);
  }
};

// The mean moves along with the entries, so that update_mean can overwrite its offset without
// touching its origin.
void rebase_history(const double *org, litesolhist &h) {
  Rebase rb(org);
  for (int i = 0; i < h.n; ++i) rb.apply(&h.entries[i]);
  rb.apply(&h.mean);
}

// Re-expresses a bare offset from one geodetic origin at another.
void reexpress(const double *from, const double *to, double *enu) {
  double d[3], xf[3], xt[3], r[3];
  enu2ecef(from, enu, d);
  pos2ecef(from, xf);
  pos2ecef(to, xt);
  for (int i = 0; i < 3; ++i) r[i] = d[i] + xf[i] - xt[i];
  ecef2enu(to, r, enu);
}

// There is no constant term, so the curve is 0 at t = 0 and passes through the reference entry.
// With c = {2, 1} and t = 3 it gives 2*3 + 1*9 = 15.
double poly(const double *c, int d, double t) {
  double s = 0.0, tp = 1.0;
  for (int i = 0; i < d; ++i) {
    tp *= t;
    s += c[i] * tp;
  }
  return s;
}

// The rows of one model's fits after the reference entry: their times, design and value sum
// are the same for the three axes, and so is the design's inverse normal matrix, made at the
// first iteration that needs it.
struct ModelRows {
  int m = 0;
  int entry[orbilink::track::kFitMaxRows];
  double t[orbilink::track::kFitMaxRows];
  double A[orbilink::track::kFitMaxUnknowns * orbilink::track::kFitMaxRows];
  double Q[orbilink::track::kFitMaxUnknowns * orbilink::track::kFitMaxUnknowns];
  double sum = 0.0;
  int inverse = 0;
  bool inverted = false;
  // False when there are fewer than d + 4 rows.
  bool form(const litesolhist &h, int r, int d) {
    const litesol &ref = h.entries[r];
    const int need = d + 4;
    sum = ref.val;
    m = 0;
    for (int k = r + 1; k < h.n && m < need; ++k) {
      const litesol &e = h.entries[k];
      const double tk = timediff(e.time, ref.time);
      // A row at the reference time would have an all-zero design and add nothing to the fit.
      if (tk == 0.0) continue;
      entry[m] = k;
      t[m] = tk;
      double tp = 1.0;
      for (int j = 0; j < d; ++j) {
        tp *= tk;
        // One column per row of the fit, holding tk, tk^2 and so on up to degree d.
        A[j + m * d] = tp;
      }
      sum += e.val;
      ++m;
    }
    return m >= need;
  }
};

// One axis of one model: iterated least squares on the model's rows. Returns true with the
// coefficients, rms and value sum when the fit is accepted; only the observations change
// between iterations.
bool fit_axis(const litesolhist &h, ModelRows &rows, int r, int d, int a, double *c, double *rms, double *sum) {
  const litesol &ref = h.entries[r];
  const int m = rows.m;
  double rel[orbilink::track::kFitMaxRows];
  for (int k = 0; k < m; ++k) rel[k] = h.entries[rows.entry[k]].enu[a] - ref.enu[a];
  for (int it = 0; it < kMaxIter; ++it) {
    double y[orbilink::track::kFitMaxRows];
    for (int k = 0; k < m; ++k) y[k] = rel[k] - poly(c, d, rows.t[k]);
    if (!rows.inverted) {
      rows.inverse = orbilink::track::unit_normal_inverse(rows.A, d, m, rows.Q);
      rows.inverted = true;
    }
    // The inverse is shared by the axes, so a failure here refuses the model on all three.
    if (rows.inverse != 0) return false;
    double dx[3], rr = 0.0;
    orbilink::track::unit_fit_with(rows.A, rows.Q, y, d, m, dx, &rr);
    double dd = 0.0;
    for (int j = 0; j < d; ++j) {
      c[j] += dx[j];
      dd += dx[j] * dx[j];
    }
    // Converged once the squared length of the correction is below 1e-4, a length of 0.01; the rms
    // is judged after that.
    if (dd >= 1e-4) continue;
    if (rr > kMaxFitRms) return false;
    *rms = rr;
    *sum = rows.sum;
    return true;
  }
  return false;
}

// Later code relies on this order: the newest entry is last, and a full history gives up entry 0
// as its oldest.
void sort_by_time(litesolhist &h) {
  for (int i = 0; i < h.n; ++i)
    for (int j = i + 1; j < h.n; ++j)
      if (timediff(h.entries[j].time, h.entries[i].time) < 0.0)
        std::swap(h.entries[i], h.entries[j]);
}

// Needs at least one entry, because it divides by the count and takes the time of the last one.
void update_mean(litesolhist &h) {
  double m[3] = {0, 0, 0};
  for (int i = 0; i < h.n; ++i)
    for (int k = 0; k < 3; ++k) m[k] += h.entries[i].enu[k] / h.n;
  double s = 0.0;
  for (int i = 0; i < h.n; ++i) {
    const double *e = h.entries[i].enu;
    s += std::sqrt((e[0] - m[0]) * (e[0] - m[0]) + (e[1] - m[1]) * (e[1] - m[1]) +
                   (e[2] - m[2]) * (e[2] - m[2]));
  }
  std::memcpy(h.mean.enu, m, sizeof m);
  h.mean.time = h.entries[h.n - 1].time;
  // The spread is the mean 3-D distance from the mean, not a root mean square.
  h.spread = s / h.n;
  h.isstatic = h.spread < kStaticSpread ? 1 : 0;
}

// Item 5 from a comparison solution, in the block's frame.
void comparison_item(const trackparam &T, const cmpsol &cs, predenu *p) {
  double o[3], r[3];
  pos2ecef(T.origin, o);
  for (int i = 0; i < 3; ++i) r[i] = cs.rr[i] - o[i];
  ftrpred_entry &e = p->entry[5];
  ecef2enu(T.origin, r, e.enu);
  e.std[0] = cs.Q[0];
  e.std[1] = cs.Q[4];
  e.std[2] = cs.Q[8];
  for (uint8_t &v : e.valid) v = cs.stat;
}

// Requires a solution of status 1 at practically the same time, so an older one is not mixed into
// the prediction.
bool usable(const cmpsol *cs, nvxlib_time t) {
  return cs && cs->stat == 1 && std::fabs(timediff(cs->time, t)) < 1e-12;
}

}  // namespace

namespace orbilink::track {

// Returns -1 for bad arguments, 1 for fewer rows than unknowns, otherwise the code of the
// inversion; x and rms are written only on 0.
int unit_fit(const double *A, const double *y, int n, int m, double *x, double *Q, double *rms) {
  if (!A || !y || !x || !Q || n < 1 || m < 1 || n > kFitMaxUnknowns || m > kFitMaxRows) return -1;
  const int info = unit_normal_inverse(A, n, m, Q);
  if (info) return info;
  unit_fit_with(A, Q, y, n, m, x, rms);
  return 0;
}

int unit_normal_inverse(const double *A, int n, int m, double *Q) {
  if (!A || !Q || n < 1 || m < 1 || n > kFitMaxUnknowns || m > kFitMaxRows) return -1;
  if (m < n) return 1;
  // N = A A' on the upper triangle, terms of zero design elements left out, then mirrored.
  std::memset(Q, 0, sizeof(double) * static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      const double aij = A[i + j * n];
      if (aij == 0.0) continue;
      for (int k = 0; k <= i; ++k) Q[k + i * n] += A[k + j * n] * aij;
    }
    for (int k = 0; k < i; ++k) Q[i + k * n] = Q[k + i * n];
  }
  return matinv_sym(Q, n);
}

void unit_fit_with(const double *A, const double *Q, const double *y, int n, int m, double *x, double *rms) {
  // A y: for each row with a non-zero observation, its column scaled by it, added in row order.
  double Ay[kFitMaxUnknowns] = {0.0, 0.0, 0.0};
  for (int j = 0; j < m; ++j) {
    const double s = 1.0 * y[j];
    if (s == 0.0) continue;
    for (int i = 0; i < n; ++i) Ay[i] += s * A[i + j * n];
  }
  // x = Q (A y), columns of Q scaled by the non-zero elements of A y, in order.
  for (int i = 0; i < n; ++i) x[i] = 0.0;
  for (int c = 0; c < n; ++c) {
    const double s = 1.0 * Ay[c];
    if (s == 0.0) continue;
    for (int i = 0; i < n; ++i) x[i] += s * Q[i + c * n];
  }
  // Each row's A' x: the two-lane dot product when no element of x is zero, else the plain sum
  // of the terms of the non-zero ones.
  bool any_zero = false;
  for (int c = 0; c < n && !any_zero; ++c) any_zero = 1.0 * x[c] == 0.0;
  // The rms divides by the m rows, not by m - n: with 7 rows, 3 unknowns and a squared sum of 0.07
  // it is 0.1, where m - n would give 0.13.
  double vv = 0.0;
  for (int j = 0; j < m; ++j) {
    const double *aj = A + j * n;
    double d = 0.0;
    if (any_zero) {
      for (int c = 0; c < n; ++c) {
        const double s = 1.0 * x[c];
        if (s != 0.0) d += s * aj[c];
      }
    } else {
      d = orbilink::detail::scaled_dot(x, aj, n, 1.0);
    }
    double ax = 0.0;
    ax += d;
    const double v = y[j] - ax;
    vv += v * v;
  }
  *rms = std::sqrt(vv / m);
}

}  // namespace orbilink::track

extern "C" {

// The position and value come from the history's addpos and addval, which the caller must fill
// first; time and tag come from the solution.
int addlitesol(const double *org, int posmode, sol *s) {
  if (!org || !s) return 0;
  litesolhist &h = s->lite;
  // A count out of range is taken as an empty history.
  if (h.n < 0 || h.n > NVX_LITESOL_MAX) h.n = 0;
  // When the history is full the new entry replaces slot 0, the oldest after the last sort.
  int k = 0;
  if (h.n < NVX_LITESOL_MAX) k = h.n++;
  litesol &e = h.entries[k];
  e.time = s->time;
  e.tag = s->ns;
  e.val = h.addval;
  ecef2pos(org, e.org);
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = h.addpos[i] - org[i];
  ecef2enu(e.org, r, e.enu);
  sort_by_time(h);
  // Mode 3 leaves the entries at the origins they were added with.
  if (posmode != 3) rebase_history(org, h);
  return 1;
}

int udlitesol(const double *org, int posmode, sol *s) {
  if (!s) return 0;
  litesolhist &h = s->lite;
  if (h.n <= 0 || h.n > NVX_LITESOL_MAX) return 0;
  int kept = 0;
  // The age test is one-sided: an entry later than the solution's time stays.
  for (int i = 0; i < h.n; ++i)
    if (timediff(s->time, h.entries[i].time) <= kMaxAge) h.entries[kept++] = h.entries[i];
  for (int i = kept; i < h.n; ++i) std::memset(&h.entries[i], 0, sizeof(litesol));
  h.n = kept;
  if (posmode != 3 && org) rebase_history(org, h);
  // With two entries or fewer the mean values, spread and static flag are not recomputed.
  if (h.n <= 2) return 1;
  update_mean(h);
  return 1;
}

int computetrackparam(int posmode, sol *s) {
  if (!s) return 0;
  litesolhist &h = s->lite;
  trackparam &T = h.track;
  if (h.n < 0 || h.n > NVX_LITESOL_MAX) return 0;
  bool any = false;
  for (int m = 0; m < NVX_TRACK_NMODEL; ++m) {
    // Model m has degree 3 - m, so the first is a cubic.
    const int d = 3 - m;
    // Leaves exactly the d + 4 rows that form asks for after the reference. With 10 entries and d
    // = 3 the reference is entry 2 and entries 3 to 9 are the 7 rows, so one sharing the reference
    // time leaves the model unfitted.
    const int r = h.n - d - 5;
    if (r < 0 || std::fabs(timediff(s->time, h.entries[r].time)) > kFitSpan) continue;
    T.d[m] = static_cast<uint8_t>(d);
    const litesol &ref = h.entries[r];
    if (posmode != 3 && !same_origin(ref.org, T.origin)) {
      // An all-zero origin means no track yet, so there is nothing to carry over.
      const bool unset = T.origin[0] == 0.0 && T.origin[1] == 0.0 && T.origin[2] == 0.0;
      if (!unset) {
        reexpress(T.origin, ref.org, T.base[m]);
        reexpress(T.origin, ref.org, T.last);
        reexpress(T.origin, ref.org, T.mean);
      }
      std::memcpy(T.origin, ref.org, sizeof T.origin);
    }
    ModelRows rows;
    bool formed = false, enough = false;
    for (int a = 0; a < 3; ++a) {
      // This axis already has an accepted fit at this reference, so it keeps it; that does not
      // count as a new fit in the result.
      if (std::fabs(timediff(T.fittime[m][a], ref.time)) < 1e-12) continue;
      // Cleared before trying, so that a failed fit leaves the axis invalid. Its fit time stays
      // old, and the next call tries again.
      T.valid[m][a] = 0;
      if (!formed) {
        enough = rows.form(h, r, d);
        formed = true;
      }
      if (!enough) continue;
      double c[3];
      // Starts from the last accepted coefficients but on a copy, which keeps the stored ones
      // intact if the fit is refused.
      std::memcpy(c, &T.coef[m][a * d], sizeof(double) * d);
      double rms = 0.0, sum = 0.0;
      if (!fit_axis(h, rows, r, d, a, c, &rms, &sum)) continue;
      T.fittime[m][a] = ref.time;
      std::memcpy(&T.coef[m][a * d], c, sizeof(double) * d);
      T.base[m][a] = ref.enu[a];
      T.sum[m][a] = sum;
      T.rms[m][a] = rms;
      T.valid[m][a] = 1;
      any = true;
    }
  }
  if (h.n > 0) {
    std::memcpy(T.last, h.entries[h.n - 1].enu, sizeof T.last);
    for (uint8_t &v : T.lastvalid) v = 1;
  }
  T.meantime = h.mean.time;
  std::memcpy(T.mean, h.mean.enu, sizeof T.mean);
  for (uint8_t &v : T.isstatic) v = h.isstatic;
  // Set on a new fit and cleared by GetPredictEnu once it has used it.
  if (any) T.fitted = 1;
  return any ? 1 : 0;
}

int GetPredictEnu(nvxlib_time t, int posmode, predenu *p, trackparam *T, const double *org,
                  const cmpsol *cs) {
  if (!p || !T) return 0;
  double corg[3] = {0, 0, 0};
  const bool haveorg = org && (org[0] != 0.0 || org[1] != 0.0 || org[2] != 0.0);
  if (org) ecef2pos(org, corg);

  // With no new fit since and the same epoch asked for, the record still holds, and just the
  // comparison item is refreshed.
  if (T->fitted == 0 && std::fabs(timediff(t, p->time)) < 1e-6) {
    if (usable(cs, t)) {
      if (p->refpos[0] == 0.0 && p->refpos[1] == 0.0 && p->refpos[2] == 0.0 && haveorg)
        std::memcpy(p->refpos, corg, sizeof corg);
      comparison_item(*T, *cs, p);
    }
    return 1;
  }

  // This clears the record's time as well. It is set again only after some axis was predicted, so
  // a failed call is not taken for a finished one next time.
  std::memset(p, 0, sizeof *p);
  bool any = false;
  for (int m = 0; m < NVX_TRACK_NMODEL; ++m) {
    const int d = T->d[m];
    if (d <= 0 || d > 3) continue;
    ftrpred_entry &e = p->entry[m];
    for (int a = 0; a < 3; ++a) {
      const double dt = timediff(t, T->fittime[m][a]);
      if (std::fabs(dt) > kFitSpan || T->valid[m][a] != 1) continue;
      const double *c = &T->coef[m][a * d];
      e.enu[a] = T->base[m][a] + poly(c, d, dt);
      // The uncertainty grows with the size of the highest-degree term. For d = 1, a coefficient
      // of 0.02, dt = 5 s and an rms of 0.03 it is 0.03 + 0.1 = 0.13.
      e.std[a] = T->rms[m][a] + std::fabs(c[d - 1] * std::pow(dt, d));
      e.valid[a] = 1;
      any = true;
    }
  }
  // Items 3 and 4 are the last entry and the mean; the mean is valid only while the history is
  // static. Both are filled even when the call returns 0.
  std::memcpy(p->entry[3].enu, T->last, sizeof T->last);
  std::memcpy(p->entry[3].valid, T->lastvalid, sizeof T->lastvalid);
  std::memcpy(p->entry[4].enu, T->mean, sizeof T->mean);
  std::memcpy(p->entry[4].valid, T->isstatic, sizeof T->isstatic);
  std::memcpy(p->refpos, T->origin, sizeof T->origin);
  std::memcpy(p->aux, T->sum[0], sizeof p->aux);
  if (usable(cs, t)) comparison_item(*T, *cs, p);

  if (posmode != 3 && haveorg && !same_origin(corg, p->refpos)) {
    for (ftrpred_entry &e : p->entry)
      if (std::fabs(e.enu[0]) >= 1e-12) reexpress(p->refpos, corg, e.enu);
    std::memcpy(p->refpos, corg, sizeof corg);
  }
  if (!any) return 0;
  p->time = t;
  T->fitted = 0;
  return 1;
}

// pos and Qout may be written before a refusal, so they count only when the result is 1.
int GetPredictXYZByPredictENU(const double *org, const double *q, const double *Q, uint8_t f,
                              const predenu *p, int k, uint8_t u, double *pos, double *Qout) {
  if (!org || !p || !pos || !Qout || k < 0 || k > 5) return 0;
  const ftrpred_entry &e = p->entry[k];
  if (e.valid[0] != 1 || e.valid[1] != 1 || e.valid[2] != 1) return 0;
  double llh[3], dx[3], std3[3], spread[3];
  ecef2pos(org, llh);
  enu2ecef(llh, e.enu, dx);
  for (int i = 0; i < 3; ++i) {
    pos[i] = org[i] + dx[i];
    std3[i] = 3.0 * e.std[i];
  }
  enu2ecef(llh, std3, spread);
  std::memset(Qout, 0, sizeof(double) * 9);
  // Without u the prediction itself is the answer. Variances are raised to at least 1e-4, and one
  // above 100 refuses it: a three-sigma spread of 12 m gives 144 and fails.
  if (!u) {
    for (int i = 0; i < 3; ++i) {
      const double v = spread[i] * spread[i];
      if (v > 100.0) return 0;
      Qout[i * 4] = v < 1e-4 ? 1e-4 : v;
    }
    return 1;
  }
  if (!q || !Q) return 0;
  double e2 = 0.0;
  for (int i = 0; i < 3; ++i) e2 += (q[i] - pos[i]) * (q[i] - pos[i]);
  // Keeps the given position and scales its covariance by (10 * distance)^2, held within 1 to 100.
  // A distance of 0.05 m gives 0.25 and so 1, 0.3 m gives 9, and 2 m gives 400 and so 100.
  if (f == 1) {
    double fac = 10.0 * std::sqrt(e2);
    fac *= fac;
    if (!(fac >= 1.0)) fac = 1.0;
    if (fac > 100.0) fac = 100.0;
    for (int i = 0; i < 3; ++i) pos[i] = q[i];
    for (int i = 0; i < 9; ++i) Qout[i] = Q[i] * fac;
    return 1;
  }
  // The given position is kept if it lies within 10 m of the prediction, with a diagonal
  // covariance that includes their distance. A spread of 1 m and a distance of 2 m give 1 + 36 +
  // 0.25 = 37.25.
  if (std::sqrt(e2) < 10.0) {
    for (int i = 0; i < 3; ++i) {
      pos[i] = q[i];
      const double v = spread[i] * spread[i] + 9.0 * e2 + 0.25;
      Qout[i * 4] = v < 900.0 ? v : 900.0;
    }
    return 1;
  }
  return 0;
}

// The result is 1 in all cases, even for null arguments, where pos is not written. Modes 0, 2 and
// 3 leave pos2 untouched.
int getlinearcoor(const prcopt *opt, const sol *s, const int16_t *ind, double *P, double *x,
                  int n, double *pos, double *pos2) {
  if (!opt || !s || !pos) return 1;
  const int mode = orbilink::position_mode(*opt);
  if (mode == 0 || mode == 3) {
    std::memcpy(pos, s->posvel, sizeof(double) * 3);
    return 1;
  }
  if (mode == 2) {
    std::memcpy(pos, opt->roverpos, sizeof(double) * 3);
    return 1;
  }
  // A filter without position states yet (an index of -1, as at its first epoch) has no
  // position of its own: the solution's is taken, as without a filter.
  const bool nostates = !x || !ind || ind[0] < 0 || ind[1] < 0 || ind[2] < 0 ||
                        (n > 0 && (ind[0] >= n || ind[1] >= n || ind[2] >= n));
  if (nostates) {
    std::memcpy(pos, s->posvel, sizeof(double) * 3);
    if (pos2) std::memcpy(pos2, pos, sizeof(double) * 3);
    return 1;
  }
  double fx[3], d2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    fx[i] = x[ind[i]];
    d2 += (fx[i] - s->posvel[i]) * (fx[i] - s->posvel[i]);
  }
  // A filter position 100 m or more from the solution is given up: the solution's is written into
  // the states, so x changes for the caller too.
  if (std::sqrt(d2) >= 100.0) {
    const double var = s->stat == 4 ? 100.0 : 900.0;
    for (int i = 0; i < 3; ++i) {
      fx[i] = s->posvel[i];
      x[ind[i]] = fx[i];
    }
    if (n > 0 && P) {
      for (int i = 0; i < 3; ++i) {
        const int k = ind[i];
        if (k < 0 || k >= n) continue;
        // Clearing row and column drops the correlations with the other states, which belonged to
        // the old position. The diagonal is set afterwards, or it would be cleared too.
        for (int j = 0; j < n; ++j) P[k + j * n] = P[j + k * n] = 0.0;
        P[k + k * n] = var;
      }
    }
  }
  std::memcpy(pos, fx, sizeof fx);
  if (pos2) std::memcpy(pos2, fx, sizeof fx);
  return 1;
}

}  // extern "C"
