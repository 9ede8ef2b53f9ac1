// Double-difference equation blocks of the float filter's measurement update: uncombined phase
// (and code), ionosphere-free, geometry-free and Melbourne-Wuebbena rows linearised at a working
// state, their normal equations, and the post-fit phase residuals. Internal to the update.
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/records/work_records.h"
#include "base/records/dd_filter.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/kalman_update.h"

namespace orbilink::update {

// The states the blocks see: an id map (id -> position, -1 absent) over nx states with their
// values x and covariance P (nx x nx). The update may hand a reduced copy of the filter's map.
struct StateView {
  const int16_t *ix = nullptr;
  int maxind = 0;
  int nx = 0;
  const double *x = nullptr;
  const double *P = nullptr;
  int pos(int id) const {
    if (!ix || id < 0 || id >= maxind) return -1;
    const int p = ix[id];
    return p >= 0 && p < nx ? p : -1;
  }
};

// Everything a block reads. The filter entries' exclusion marks (ddrej) are read from ftr; the
// residual step writes them.
struct BlockInput {
  const FtrFixInfo *ftr = nullptr;
  StateView s;
  const ddobs *dd = nullptr;
  const NvxlibVrsIntegrity *vrs = nullptr;  // may be null
  double baselen = 0.0;                     // m, for the variance models
};

// A block's normal equations over the view's nx states: the flags are cleared by the block first,
// N and b are written at the flagged rows and columns only (zero there when the block fails).
// With compact, N and b hold the block's normal equations over the flagged states only (k x k and
// k, the states listed in compact->ix, room for nx), as normaladd_compact adds them; k is 0 when the
// block has none (cleared by the block first).
struct BlockOutput {
  double *N = nullptr;   // nx x nx
  double *b = nullptr;   // nx
  uint8_t *flags = nullptr;  // nx
  orbilink::detail::CompactNormals *compact = nullptr;
};

// normaladd for a block's compact normal equations (BlockOutput::compact): b and N (n x n) receive
// the same sums normaladd forms from the same block written at its rows and columns. With upper,
// N receives them only in its upper triangle (diagonal included); the lower one is left as it was.
void normaladd_compact(const uint8_t *flags, const double *bb, const double *Nb,
                       const orbilink::detail::CompactNormals &compact, int n, double *b, double *N,
                       uint8_t *flagsum, bool upper = false);

// Uncombined block. mode bit 0 adds the code indices (mode exactly 1: fixed-ambiguity phase
// rows). no_iono forms the rows as if the ionosphere were not estimated. nsat (may be null)
// receives the number of filter entries with a phase row; rec (may be null) the rows' satellite
// numbers and types and the adaptive factors. Returns the number of rows.
int FusionDDPureEq(const BlockInput &in, const BlockOutput &out, int *nsat, EquationInfoRecorder *rec, int mode,
                   bool no_iono);
int FusionDDIfEq(const BlockInput &in, const BlockOutput &out);
// acc: the accumulated flags of the pass; a row needs both ambiguities already flagged there.
int FusionDDGfEq(const BlockInput &in, const BlockOutput &out, const uint8_t *acc);
int FusionDDMwEq(const BlockInput &in, const BlockOutput &out);

// Post-fit phase residuals into v (cap entries) with satellite numbers and types; var and flags
// (nx bytes, raised, not cleared) may be null. Rows beyond maxres mark their frequency excluded.
int FusionDDResidual(const BlockInput &in, double *v, double *var, uint8_t *flags, uint8_t *sats, uint8_t *types,
                     int cap);

// VRS weight of a satellite at time t (1 without a block holding items, 25 without a recent
// item); exposed for tests.
double vrs_weight(const NvxlibVrsIntegrity *vrs, nvxlib_time t, int sat, bool always);

// Index of the filter entry of satellite number sat, -1 none.
using orbilink::filter::entry_of;

}  // namespace orbilink::update
