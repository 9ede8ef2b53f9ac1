// A faulty run's decoded-result table against the table of the clean run of the same schedule:
// what still arrived, how close its fixed rows are to the clean run's fixed rows of the same
// epochs, how soon after the fault's end it fixes again (against the clean run's own first fix
// from then), the age of corrections of its first epoch after the fault, and how much of the
// clean run's fixing it keeps after the fault.
#pragma once

#include <math.h>
#include <stddef.h>

#include "tools/replay/result_check.hpp"

namespace orbilink::replay {

struct FaultCheckOptions {
  double fault_from = 0.0, fault_to = 0.0;  // GPS seconds since 1980-01-06
  // s after the fault's end that still count as inside it (the fixed rows' distances) and
  // before the fixed share is counted
  double settle = 0.0;
};

struct FaultCheck {
  size_t rows = 0;          // every row (start, keep-alive and epoch records)
  size_t epoch_rows = 0;    // rows with a time (week > 0)
  size_t reference_epoch_rows = 0;
  size_t time_reversals = 0;
  size_t fixed = 0;                  // fixed rows of the faulty run
  // Its fixed rows whose epoch the clean run fixed too, outside the fault's window (extended by
  // the settling time) and inside it: their count, the largest horizontal and vertical distance and the 3-D rms distance to
  // the clean run's rows (m).
  struct Diff {
    size_t compared = 0;
    double h_max = 0.0, v_max = 0.0, rms = 0.0;
  } outside, inside;
  // First fixed epoch at or after the fault's end, in s after it (negative: none).
  double first_fix_after = -1.0, reference_first_fix_after = -1.0;
  // first_fix_after - reference_first_fix_after; NAN when either run does not fix again.
  double recovery = NAN;
  // First epoch row (a solution status) at or after the fault's end: its time after the end and
  // its age of corrections (negative time: none).
  double first_epoch_after = -1.0, first_epoch_age = 0.0;
  // Fixed rows from the fault's end plus `settle` on: the faulty and the clean run's.
  size_t fixed_after = 0, reference_fixed_after = 0;
};

FaultCheck check_against_reference(const ResultTable &run, const ResultTable &reference, const FaultCheckOptions &o);

}  // namespace orbilink::replay
