// Filter upkeep: value and variance of one state, covariance inflation, ambiguity
// re-initialisation, post-update stamping, mean and standard deviation.
#include "estimation/filter/upkeep.h"

#include <math.h>
#include <string.h>

#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/matrix_layout.hpp"

namespace f = orbilink::filter;

namespace {

// Restarts, scales and stamps the contents of a float filter record around its updates. An
// ambiguity is reached in two ways: through its parameter id to a state position, and through the
// entry's slot index to its stored counters and times, and either can be absent. reintddamb clears
// counters and times, and UpdateFtrTimeAndFlag starts them again once the states exist.
constexpr int kIonoEstimated = 4;
constexpr int kTropEstimated = 3;
constexpr int kIfbEstimated = 1;

// When this is false the callers change x alone and leave P untouched.
bool keeps_cov(const FtrFixInfo &ftr) { return ftr.keepP && ftr.nx > 0 && ftr.P; }

// Value 0 and, with covariances, variance var on a cleared row and column.
void reset_state(FtrFixInfo &ftr, int pos, double var) {
  ftr.x[pos] = 0.0;
  if (keeps_cov(ftr)) f::reset_row_col(ftr.P, ftr.nx, pos, var);
}

// d is a stored index from freq_of, not a slot number.
void clear_frequency(ftrinfo &e, int d) {
  f::amb_fix_count(e, d) = 0;
  f::amb_counter(e, d) = 0;
  f::amb_flag(e, d) = 0;
  f::amb_fix_time(e, d) = nvxlib_time{};
  f::amb_update_time(e, d) = nvxlib_time{};
}

void clear_combination(ftrinfo &e, int c) {
  f::comb_value(e, c) = 0.0;
  f::comb_fix_count(e, c) = 0;
  f::comb_counter(e, c) = 0.0f;
  f::comb_flag(e, c) = 0;
  f::comb_time(e, c) = nvxlib_time{};
}

bool has_amb_state(const FtrFixInfo &ftr, int entry, int slot) {
  // With idbase 7, entry 2 and slot 1 the id is 7 + 2 + 12 + 1 = 22.
  return f::state_of(ftr, f::amb_id(ftr.idbase, entry, slot)) >= 0;
}

// Steps 1-3 of the stamping for one entry.
void stamp_entry(FtrFixInfo &ftr, int i, nvxlib_time t) {
  ftrinfo &e = ftr.ftrinfo[i];
  bool any_amb = false;
  for (int k = 0; k < 5; k++) {
    if (!has_amb_state(ftr, i, k)) continue;
    // Set before the stored-index test, so a slot with a state but no stored frequency still
    // counts for the ionosphere below.
    any_amb = true;
    const int d = f::freq_of(e, k);
    if (d < 0) continue;
    f::amb_update_time(e, d) = t;
    // Only a count that is not yet positive is raised, so a running count is kept.
    if (f::amb_fix_count(e, d) <= 0) f::amb_fix_count(e, d) = 1;
  }
  for (int c = 0; c < 5; c++) {
    const int s = f::comb_of(e, c);
    int a = -1, b = -1;
    if (s < 0 || !f::kind_slots(e.sys, c, &a, &b)) continue;
    // A combination starts only when both of its slots have states; kind 2 needs slots 1 and 2.
    if (has_amb_state(ftr, i, a) && has_amb_state(ftr, i, b) && f::comb_fix_count(e, s) <= 0) f::comb_fix_count(e, s) = 1;
  }
  if (ftr.opt.ionoopt != kIonoEstimated) return;
  if (any_amb && f::state_of(ftr, f::iono_id(ftr.idbase, i)) >= 0) {
    e.ionotime = t;
    if (e.ionolock <= 0) e.ionolock = 1;
  } else {
    e.ionolock = 0;
    e.ionotime = nvxlib_time{};
  }
}

}  // namespace

extern "C" {

int initx_ex(FtrFixInfo *ftr, int i, double value, double var) {
  // The bound is the capacity, so i may lie beyond nx; there only x is written.
  if (!ftr || !ftr->x || i < 0 || i >= ftr->maxnx) return -1;
  ftr->x[i] = value;
  if (keeps_cov(*ftr) && i < ftr->nx) f::reset_row_col(ftr->P, ftr->nx, i, var);
  return 0;
}

void adaptQ(double *M, int n, double factor) {
  if (!M || n <= 0) return;
  // The count is 64-bit because n * n exceeds int from n = 46341.
  const int64_t nn = static_cast<int64_t>(n) * n;
  for (int64_t i = 0; i < nn; i++) M[i] *= factor;
}

int reintddamb(FtrFixInfo *ftr, int entry, int slot, double amb, double var) {
  if (!ftr || !ftr->ftrinfo || entry < 0 || entry >= ftr->nftr || slot < 0 || slot > 4) return 0;
  ftrinfo &e = ftr->ftrinfo[entry];
  const int d = f::freq_of(e, slot);
  if (d < 0) return 0;
  const double base = floor(amb + 0.5);
  // Taken before the base is overwritten: an old base of 10 and amb 12.6 give base 13 and change
  // -3. The fraction -0.4 is not kept, as offset and state both become 0.
  f::amb_base_change(e, d) = f::amb_base(e, d) - base;
  f::amb_base(e, d) = base;
  f::amb_offset(e, d) = 0.0;
  f::slot_value(e, slot) = 0.0f;
  f::slot_flag(e, slot) = 0;
  clear_frequency(e, d);
  const int pos = f::state_of(*ftr, f::amb_id(ftr->idbase, entry, slot));
  if (pos >= 0 && ftr->x) reset_state(*ftr, pos, var);
  // Combinations built on this slot are stale too; slot 1 clears kinds 0 and 2.
  for (int c = 0; c < 5; c++) {
    const int s = f::comb_of(e, c);
    if (s >= 0 && f::kind_uses(e.sys, c, slot)) clear_combination(e, s);
  }
  return 1;
}

int UpdateFtrTimeAndFlag(nvxlib_time t, FtrFixInfo *ftr) {
  if (!ftr) return 0;
  if (ftr->ftrinfo)
    for (int i = 0; i < ftr->nftr; i++) stamp_entry(*ftr, i, t);
  const int trop = f::state_of(*ftr, f::kTropId);
  if (ftr->opt.tropopt == kTropEstimated && trop >= 0 && ftr->x) {
    ftr->troprec.time = t;
    ftr->troprec.value = ftr->x[trop];
    ftr->troprec.var = keeps_cov(*ftr) ? ftr->P[trop + static_cast<int64_t>(trop) * ftr->nx] : 0.0;
  }
  if (ftr->opt.gloifbopt == kIfbEstimated) {
    // Either of the two bias states is enough to stamp the time; with neither it is cleared.
    const bool ifb = f::state_of(*ftr, ftr->idbase) >= 0 || f::state_of(*ftr, ftr->idbase + 1) >= 0;
    ftr->ifbtime = ifb ? t : nvxlib_time{};
  }
  return 1;
}

double avg_std(const double *values, int n, double *std) {
  if (n < 0) {
    if (std) *std = 0.0;
    return 0.0;
  }
  if (n == 0 || !values) return NVX_AVGSTD_NONE;  // the output is left as it was
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += values[i];
  const double mean = sum / n;
  if (std) {
    double ss = 0.0;
    // For 2, 4 and 6 the mean is 4, ss is 8 and the deviation is sqrt(8 / 2) = 2.
    for (int i = 0; i < n; i++) ss += (values[i] - mean) * (values[i] - mean);
    *std = n < 2 ? 0.0 : sqrt(ss / (n - 1));
  }
  return mean;
}

}  // extern "C"
