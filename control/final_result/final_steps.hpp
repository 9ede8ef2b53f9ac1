// The stages of the final-result step, for the step itself and its tests.
#pragma once

#include <stdint.h>

#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "base/records/solution.h"

namespace orbilink::final_result {

// What the stages hand on to each other within one call.
struct Call {
  RTKFast &f;
  ddobs *dd;
  const nvxlib_ekf_state *ekf;
  int m = 0;             // final-result mode
  bool fixmode0 = true;  // the options' fix-mode byte is 0
  uint8_t sw = 0;        // the options' switch byte
  solinpt own{};         // an E made by this call
  solinpt *r = nullptr;  // the reference entry of the epoch
  solinpt *E = nullptr;  // the final candidate
  int s = 1;             // its source: 1 fast, 2 reference
  bool have_S = false;   // S holds the solution saved in stage 1
  sol S{};
  bool kept_cov = false; // the reference kept its own covariance
  double d = 0.0;        // last_pos to E (m)
  double R = 1.0;        // rate factor
  int tq = 0;            // output grade t'
  double q = 0.0;        // sigma figure of the grade
  int flag = 0;          // agreement flag (0 or 3)
};

// Stage 1: the final candidate; false when there is none.
bool choose_candidate(Call &c);
// Stage 2: the grade of E (writes c.tq, c.q, the grade bits and the histories).
void grade(Call &c);
// Stage 3: the agreement flag of the stored references with E.
int agreement(Call &c);
// Stage 4: the output.
void output(Call &c);
// The track class (0, 2 or 3) of a high-doubt output from the fixed-position history, the
// reference distances and the solution's track; may lower c.tq and rescale the covariance
// (changed). x, x2: the dilution figure with and without its 90 limit.
int track_class(Call &c, double x, double x2, bool &changed);
// Stage 5: the fixed-position history.
void fix_history(RTKFast &f, const ddobs *dd);

// One stored reference carried to the epoch by the epoch-differenced adjustment.
struct RefVote {
  int ns = 0;            // satellites of the adjustment
  double r = 0.0;        // distance of the carried reference from E (m)
  int tdfstat = 0;       // adjustment status (1 accepted)
  double rms = 0.0, tt = 0.0, badshare = 0.0;
  double p[3] = {0, 0, 0};  // the carried position
};

// The further findings the class reads.
struct AgreeInputs {
  double speed = 0.0;      // m/s
  int prev_flag = 0;       // agreement flag of the previous check
  bool steady_refs = false;  // 10 or more references of the last 12 s within 5 cm RMS of their mean
};

// Agreement class 0 (good) .. 3 (poor) of the carried references.
int agreement_class(const RefVote *v, int n, const AgreeInputs &in);
// The flag of a class: counts the class-3 run and gives 3 once it is long enough; also keeps
// the slow-epoch count.
int agreement_flag(FastQuality &q, int cls, double speed, int s, int m, double R);

}  // namespace orbilink::final_result
