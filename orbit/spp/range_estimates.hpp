// Per-satellite receiver-clock estimates of the pseudorange screen, kept so that a second screen
// of the same epoch at the same position takes them instead of forming them again.
#pragma once

#include "orbit/spp/spp.h"

namespace orbilink::spp {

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

  // True when the record holds the estimates of these inputs at position rr (the same bits).
  bool holds(const obsd *o, int count, const double *r, const double *d, const navt *nv, const double *pos) const;
};

// geterrpseusat_byspp with a record of the estimates: taken from it when it holds those of the
// same inputs at the same position, else formed and left in it. keep may be null.
int screen_by_estimates(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav,
                        const double *rr, double thres, uint8_t *mask, double *frac, RangeEstimates *keep);

// pntpos_ex_new whose consistency checks leave the last estimates they formed in keep (may be null).
int pntpos_keep(const obsd *obs, int n, const navt *nav, const prcopt *opt, sol *s, char *msg, const double *rs,
                const double *dts, const double *var, const uint8_t *svh, const void *ins, Ssatlist *ssl,
                RangeEstimates *keep);

}  // namespace orbilink::spp
