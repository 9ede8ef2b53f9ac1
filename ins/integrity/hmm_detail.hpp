// The scene model's inner steps, open to the tests: the class likelihood of one observation entry,
// the Viterbi walk over a window and the process-wide prior and epoch counter.
#pragma once

#include "ins/integrity/hmm.h"

namespace orbilink::scene {

// Likelihood of class j (0-based) for an observation entry under a feature mask; prev_decided
// is the class decided at the previous epoch (row 5 counts only while it exceeds 1).
double likelihood(const nvxlib_hmm &h, const double *entry, int mask, int j, int prev_decided);

// Viterbi over n entries given oldest first as likelihood rows L[k][j] (nc classes, nc <= 5):
// d_j = prior_j L[0][j], then d_j = max_i d_i A(i, j) L[k][j]. Writes the final d (unnormalised)
// and returns the best final class (0-based, ties to the higher class).
int viterbi(const double A[NVX_HMM_NCLASS][NVX_HMM_NCLASS], const double *prior, const double (*L)[NVX_HMM_NCLASS],
            int n, int nc, double *d);

// The refined decision: the three-class decision o replaces raw when the pass's largest final
// value top is non-zero, except that raw 1 stays against o = 3.
int refine(int raw, int o, double top);
// Smoothing against the previous refined decision P (at a 1 s interval, both non-zero); when no
// smoothing rule applies, a class 4 with at most 9 satellites becomes 5 and a class 5 with at
// least 21 becomes 4.
int smooth(int P, int c, double interval, int nsat);
// Status rules by the host quality code of the statistics.
int status_rule(int c, int status);

// The process-wide class prior (5 values) and epoch counter.
double *process_prior();
int *process_counter();

}  // namespace orbilink::scene
