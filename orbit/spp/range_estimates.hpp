// Per-satellite receiver-clock estimates of the pseudorange screen, kept so that a second screen
// of the same epoch at the same position takes them instead of forming them again, with the
// line-of-sight terms they were formed with for the geometry of the same position.
#pragma once

#include <string.h>

#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "orbit/spp/spp.h"

namespace orbilink::spp {

// Line-of-sight terms of a code list's satellites at one receiver position, as the residuals at
// the final state of an estimate (or a screen's estimates) formed them, for a screen or another
// geometry at the same position. A satellite's terms stand for the same satellite position (bit
// for bit); its L1 ionospheric delay also for the same time and broadcast set.
struct SightTerms {
  struct Entry {
    int sat;
    double rs[3];
    double r, e[3], azel[2];
    double ion1;  // broadcast L1 delay, when has_ion
    bool has_ion;
  };
  // Plain data (it lives in an epoch's uncleared work): valid is set before anything is read.
  bool valid;
  double rr[3];
  double pos[3];      // geodetic position of rr
  double zhd, zwd;    // zenith delays at pos (standard sea-level values)
  const navt *nav;
  nvxlib_time time;   // time the delays were taken at
  int n;
  Entry entry[NVX_MIXPSEU_MAX];

  // The terms of satellite sat at satellite position rs; null when not held.
  const Entry *find(int sat, const double *rs) const;
};

// The range from rr to the satellite at rs, its line of sight e and, for a positive range, its
// angles azel at pos (the geodetic position of rr): the terms te where given (null: formed).
inline double sight_of(const SightTerms::Entry *te, const double *rs, const double *rr, const double *pos, double *e,
                       double *azel) {
  if (!te) {
    const double r = geodist(rs, rr, e);
    if (r > 0.0) satazel(pos, e, azel);
    return r;
  }
  memcpy(e, te->e, 3 * sizeof(double));
  azel[0] = te->azel[0];
  azel[1] = te->azel[1];
  return te->r;
}

struct RangeEstimates {
  // Inputs the estimates were formed from; the caller keeps what they point at unchanged for as
  // long as it hands the record on.
  const obsd *obs = nullptr;
  int n = 0;
  const double *rs = nullptr;
  const double *dts = nullptr;
  const navt *nav = nullptr;
  double rr[3] = {0, 0, 0};
  bool valid = false;
  // The estimates of system group g are est[begin[g] .. begin[g + 1]), est_sat their satellites.
  int begin[5] = {0, 0, 0, 0, 0};
  double est[NVX_MIXPSEU_MAX * 5];
  int est_sat[NVX_MIXPSEU_MAX * 5];
  // ord[begin[g] ..] the group's estimates in ascending value (indices within the group), when
  // ordered[g] (every value finite).
  int ord[NVX_MIXPSEU_MAX * 5];
  bool ordered[4] = {false, false, false, false};
  // The line-of-sight terms the estimates were formed with (no ionospheric delays); read only
  // through sight_terms().
  SightTerms sight;

  // The line-of-sight terms at rr while the record holds estimates; else null.
  const SightTerms *sight_terms() const { return valid ? &sight : nullptr; }

  // True when the record holds the estimates of these inputs at position rr (the same bits).
  bool holds(const obsd *o, int count, const double *r, const double *d, const navt *nv, const double *pos) const;
};

// geterrpseusat_byspp with a record of the estimates: taken from it when it holds those of the
// same inputs at the same position, else formed and left in it. keep may be null; terms (may be
// null) the line-of-sight terms an estimate left, taken where they stand for the same inputs.
int screen_by_estimates(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav,
                        const double *rr, double thres, uint8_t *mask, double *frac, RangeEstimates *keep,
                        const SightTerms *terms = nullptr);

// estpos_pro whose residuals at the final state leave their line-of-sight terms in terms (may be
// null).
int estpos_keep(const MixPseuObs *list, const navt *nav, const prcopt *opt, sol *s, int *resflag, double *azel,
                Ssatlist *ssl, SightTerms *terms);

// pntpos_ex_new whose consistency checks leave the last estimates they formed in keep (may be null).
int pntpos_keep(const obsd *obs, int n, const navt *nav, const prcopt *opt, sol *s, char *msg, const double *rs,
                const double *dts, const double *var, const uint8_t *svh, const void *ins, Ssatlist *ssl,
                RangeEstimates *keep);

}  // namespace orbilink::spp
