// Internal form of the float measurement update with the prior-position source the float
// driver supplies, and the small steps of the update exposed for tests.
#pragma once

#include <stdint.h>

#include "rtk/update/dd_update.h"

namespace orbilink::update {

// Fused prior position of the epoch for the write-back check: returns the number of source
// classes used and fills the position p, the spread s0 and the source count c.
struct PriorSource {
  int (*fuse)(void *ctx, const rtkfilterfix *rtk, const ddobs *dd, const nvxlib_ekf_state *ins, double *p,
              double *s0, int *c) = nullptr;
  // Seconds from the previous INS state to this one.
  double (*ins_age)(void *ctx, const nvxlib_ekf_state *ins) = nullptr;
  void *ctx = nullptr;
};

int32_t fusion_dd_solve(rtkfilterfix *rtk, ddobs *dd, const nvxlib_ekf_state *ins, int32_t mode,
                        const NvxlibVrsIntegrity *vrs, const PriorSource *prior);

// Fraction of the way the solution moves towards the fused prior at distance d with spread s0.
double prior_pull_fraction(double d, double s0);
// Fraction of the way it moves towards a fresh INS position at distance d (> 3 m).
double ins_pull_fraction(double d);

// One residual of the grading: value, satellite number, type.
struct GradeItem {
  double v;
  int sat;
  int type;
};
// Grades n residuals (reordered in place); outliers with an ambiguity state are reported through
// drop(ctx, sat, type). Returns 1 good, 0 bad, with the RMS of the last round's input.
int grade_residuals(GradeItem *items, int n, double *rms, bool (*drop)(void *ctx, int sat, int type), void *ctx);

// Residual to exclude when the largest |v| exceeds the threshold: the largest |z| instead of the
// largest |v| when it is a clear outlier in z (>= 3, 1.5 times the second) and the largest |v|
// is not clear of the second. ia, ib: the residuals ordered by |v| and by |z| descending (n >= 2).
int exclusion_candidate(const double *v, const double *z, const int *ia, const int *ib);

// Score of an ambiguity candidate: elevation in degrees, 10000 for a fixed ambiguity, and 500
// (200 with a slip on the reference only, 0 with a slip on the satellite's own slot).
double candidate_score(double el_rad, bool fixed, bool own_slip, bool ref_slip);

}  // namespace orbilink::update
