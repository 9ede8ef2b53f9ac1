/*
 * Judges predicted rover positions by the double-difference residuals they produce, and separately
 * retires the last-fix prediction once age or distance makes it useless. Both routines report
 * through the validity bytes in ftr.predenu, which they change in place. screen_predictions moves
 * the distances of the filter's own DD set from position to position and restores them at the end,
 * so the set must not be read in between.
 */
#include "ambiguity/driver/prediction_screen.hpp"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/time/time.h"
#include "estimation/filter/dd_set.h"
#include "rtk/prior/prior.h"

namespace orbilink::fixstep {

// The comparisons are strict: of 10 phases at least 7 must lie below 0.25 cycle and 4 below 0.1.
bool prediction_agrees(const double *frac, int nph, const double *code, int ncode) {
  if (!frac || !code || nph <= 2 || ncode <= 2) return false;
  int below25 = 0, below10 = 0;
  for (int i = 0; i < nph; i++) {
    const double a = fabs(frac[i]);
    below25 += a < 0.25;
    below10 += a < 0.1;
  }
  double median = 0.0;
  if (!getabsmedian(code, ncode, &median)) return false;
  return below25 > 0.6 * nph && below10 > 0.3 * nph && median < 5.0;
}

int screen_predictions(FtrFixInfo &ftr) {
  ddobs &dd = ftr.dd;
  const int nph = getnv_max_dd(&dd, 1), ncode = getnv_max_dd(&dd, 0);
  if (nph <= 0) return 0;
  // The same m is passed to both equation calls, so both buffers take the larger count.
  const int m = std::max(nph, ncode);
  auto ph = Scratch<double>::fast_or_general(static_cast<uint64_t>(m));
  auto cd = Scratch<double>::fast_or_general(static_cast<uint64_t>(m));
  if (!ph || !cd) return 0;
  double keep[3];
  memcpy(keep, dd.rr, sizeof keep);
  const uint8_t mode = dd.diststat;
  double org[3];
  pos2ecef(ftr.predenu.refpos, org);
  int examined = 0;
  for (ftrpred_entry &p : ftr.predenu.entry) {
    if (p.valid[0] != 1 || p.valid[1] != 1 || p.valid[2] != 1) continue;
    // Cleared first, so a position that fails stays invalid; one with mixed bytes was skipped
    // untouched.
    p.valid[0] = p.valid[1] = p.valid[2] = 0;
    examined++;
    double d[3], at[3];
    enu2ecef(ftr.predenu.refpos, p.enu, d);
    for (int i = 0; i < 3; i++) at[i] = org[i] + d[i];
    udddist(&dd, at, 1);
    const int n = formgeoequation_PURE_Sim(m, &dd, ph.get(), nullptr, nullptr, nullptr, 0, 1, 0.0, 1.0, 1);
    const int k = formgeoequation_PURE_Sim(m, &dd, cd.get(), nullptr, nullptr, nullptr, 1, 0, 100.0, 1.0, 0);
    if (prediction_agrees(ph.get(), n, cd.get(), k)) p.valid[0] = p.valid[1] = p.valid[2] = 1;
  }
  // Without an examined position the distances never moved and need no restoring.
  if (examined > 0) udddist(&dd, keep, mode);
  return examined;
}

// A sigma of 0.5 m allows 3 * 0.5 + 0.1 = 1.6 m.
bool last_fix_near(const double *fix, const double *flt, double sigma) {
  const double d[3] = {flt[0] - fix[0], flt[1] - fix[1], flt[2] - fix[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) <= kNearSigmas * sigma + kNearFloor;
}

// For a moving rover with all positions known, a 30 s old fix is kept unjudged, one of 300 s is
// compared with the float, and one of 700 s is cleared.
bool drop_stale_last_fix(FtrFixInfo &ftr, const sol &s) {
  uint8_t *valid = ftr.predenu.entry[3].valid;
  if (!valid[0] && !valid[1] && !valid[2]) return false;
  const litesolhist &h = s.lite;
  const bool any = h.n > 0 && h.n <= NVX_LITESOL_MAX;
  const double age = any ? timediff(s.time, h.entries[h.n - 1].time) : 0.0;
  if (any && age <= kLastFixSpan) {
    const double *r = ftr.predenu.refpos, *o = h.track.origin;
    const bool judge = age > kNearAfter && !h.isstatic &&
                       (s.posvel[0] != 0.0 || s.posvel[1] != 0.0 || s.posvel[2] != 0.0) &&
                       (r[0] != 0.0 || r[1] != 0.0 || r[2] != 0.0) && (o[0] != 0.0 || o[1] != 0.0 || o[2] != 0.0);
    if (!judge) return false;
    double org[3], d[3], fix[3];
    pos2ecef(r, org);
    enu2ecef(r, ftr.predenu.entry[3].enu, d);
    for (int i = 0; i < 3; i++) fix[i] = org[i] + d[i];
    // A negative sum would give a NaN, fail the distance test and clear the prediction, so it
    // counts as zero.
    const double var = static_cast<double>(s.poscov[0]) + s.poscov[1] + s.poscov[2];
    if (last_fix_near(fix, s.posvel, sqrt(var > 0.0 ? var : 0.0))) return false;
  }
  memset(valid, 0, sizeof ftr.predenu.entry[3].valid);
  return true;
}

}  // namespace orbilink::fixstep
