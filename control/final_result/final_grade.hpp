// The grade of the final candidate: the quality score of the fast path on the candidate's
// double differences, the score history with its code-free twin, and the grade with the
// final step's own override, hold rule and counter rule; then the output grade by the source
// of the candidate and the mode.
#pragma once

#include "base/records/dd_filter.h"
#include "base/records/fast_records.h"

namespace orbilink::final_result {

// The epoch's score S and the score without its code term S' (40 and 0 without a phase
// residual), with the residual figures the raw grade reads.
struct Score {
  double score = 40.0;
  double score_nc = 0.0;
  double a = 0.5, s = 0.0, k = 0.0;
  int n = 0;
};

// The score of dd, whose distances are at the candidate.
Score quality_score(const ddobs *dd);

// The rate factor of an observation interval.
double rate_factor(double obs_interval);

// Source of the candidate (1 fast, 2 reference) and the final-result mode.
struct GradeRules {
  int s = 1;
  int m = 2;
};

// What the grade leaves besides the quality block.
struct Grade {
  int t = 0;            // final grade
  bool override_fired = false;
  double M = 0.0;       // mean of the score history
  double Mnc = 0.0;     // mean of the code-free history
};

// Appends S and S' to the histories, sets sigfig, and moves the grade from the previous one
// (low bits of q.state) with the counters; d the movement since the last evaluation (m).
Grade grade_epoch(RTKFast &f, const Score &sc, double d, double R, GradeRules rules);

// The output grade t' of a final grade.
int output_grade(const Grade &g, const FastQuality &q, double score, int s, int m, double R);

}  // namespace orbilink::final_result
