// Quality index of a fixed fast epoch: the score from the fractional parts of the epoch's
// double-difference phase residuals and the mean code residual, and the grade 0..3 with its
// hysteresis (held rises and falls, decayed level counters, score history).
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/records/fast_records.h"

namespace orbilink::fast {

// Residual statistics of one epoch at the fast position.
struct QualityStats {
  int n = 0;          // phase residuals counted
  double a = 0.5;     // mean fraction (cycles)
  double s = 0.0;     // share below 0.12 cycle
  double l = 0.0;     // share at or above 0.37 cycle
  double k = 0.0;     // s - l
  double c = 0.0;     // mean code residual (m)
  int nc = 0;         // code residuals counted
};

// Pieces of the score.
double score_base(double a);
double score_term(double k);
double score_term2(double s);
double score_code(double c);

// Phase and code residual statistics of dd, whose distances are at the trial position. A slot
// without a valid wavelength is skipped.
QualityStats quality_stats(const ddobs &dd);
// The score of the statistics (40 without phase residuals).
double quality_score(const QualityStats &q);
// Rate factor of an observation interval: 0.75 x (15, 8, 4 or 1).
double grade_rate(double obs_interval);
// One graded epoch: appends the score to the history and moves the grade; d the movement of
// the fast position since the last evaluation (m). Returns the new grade.
int grade_epoch(FastQuality &q, double score, const QualityStats &st, double d, double obs_interval);

}  // namespace orbilink::fast
