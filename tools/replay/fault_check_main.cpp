// orbilink_replay_fault_check: a faulty run's decoded-result table against the clean run's
// (fault_check.hpp); fails when a bound is not met.
//
//   orbilink_replay_fault_check <table> --reference <clean table> --fault a,b [--start s]
//       [--min-rows n] [--min-epochs n] [--max-fixed-h m] [--max-fixed-v m] [--min-fixed-compared n]
//       [--max-fixed-h-inside m] [--max-fixed-v-inside m]
//       [--max-recovery s] [--max-first-age s] [--settle s --min-fixed-share f]
//
// --fault: the fault's window in seconds after --start (GPS s since 1980-01-06, default the
// clean run's first row with a time). --max-fixed-h and --max-fixed-v bound the largest
// horizontal and vertical distance of a fixed row outside the fault's window (extended by
// --settle) from the clean run's fixed row of the same epoch (--min-fixed-compared: at least so
// many such rows), the -inside twins the fixed rows inside it; --max-recovery the delay of the first fix
// at or after the fault's end behind the clean run's; --max-first-age the age of corrections of
// the first solution at or after the fault's end (which must also be at least 0: corrections
// known); --min-fixed-share the fixed rows from the fault's end plus --settle on, as a share of
// the clean run's. Exit 0 when every bound holds, 1 when one fails, 2 for bad arguments or an
// unreadable table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tools/replay/fault_check.hpp"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: orbilink_replay_fault_check <table> --reference <table> --fault a,b [bounds]\n");
    return 2;
  }
  const char *reference_path = nullptr;
  double start = -1, from = 0, to = 0, settle = 0;
  bool have_fault = false;
  double max_h = -1, max_v = -1, max_h_in = -1, max_v_in = -1, max_recovery = -1, max_first_age = -1, min_share = -1;
  long min_rows = 0, min_epochs = 0, min_compared = 0;
  for (int i = 2; i < argc; ++i) {
    const char *a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      fprintf(stderr, "%s needs a value\n", a);
      return 2;
    }
    ++i;
    if (!strcmp(a, "--reference")) reference_path = v;
    else if (!strcmp(a, "--fault")) have_fault = sscanf(v, "%lf,%lf", &from, &to) == 2 && to > from;
    else if (!strcmp(a, "--start")) start = atof(v);
    else if (!strcmp(a, "--settle")) settle = atof(v);
    else if (!strcmp(a, "--min-rows")) min_rows = atol(v);
    else if (!strcmp(a, "--min-epochs")) min_epochs = atol(v);
    else if (!strcmp(a, "--max-fixed-h")) max_h = atof(v);
    else if (!strcmp(a, "--max-fixed-v")) max_v = atof(v);
    else if (!strcmp(a, "--max-fixed-h-inside")) max_h_in = atof(v);
    else if (!strcmp(a, "--max-fixed-v-inside")) max_v_in = atof(v);
    else if (!strcmp(a, "--min-fixed-compared")) min_compared = atol(v);
    else if (!strcmp(a, "--max-recovery")) max_recovery = atof(v);
    else if (!strcmp(a, "--max-first-age")) max_first_age = atof(v);
    else if (!strcmp(a, "--min-fixed-share")) min_share = atof(v);
    else {
      fprintf(stderr, "unknown option %s\n", a);
      return 2;
    }
  }
  if (reference_path == nullptr || !have_fault) {
    fprintf(stderr, "a reference table (--reference) and a fault window (--fault a,b) are needed\n");
    return 2;
  }
  bool readable = false, reference_readable = false;
  using namespace orbilink::replay;
  const ResultTable run = read_result_table(argv[1], &readable);
  const ResultTable reference = read_result_table(reference_path, &reference_readable);
  if (!readable || !reference_readable) {
    fprintf(stderr, "cannot read %s\n", readable ? reference_path : argv[1]);
    return 2;
  }
  for (size_t i = 0; start < 0 && i < reference.rows.size(); ++i)
    if (reference.rows[i].week > 0) start = row_time(reference.rows[i]);
  FaultCheckOptions o;
  o.fault_from = start + from;
  o.fault_to = start + to;
  o.settle = settle;
  const FaultCheck c = check_against_reference(run, reference, o);
  printf("fault %.0f-%.0f s: rows %zu (epochs %zu, clean run %zu), malformed %zu, time reversals %zu\n", from, to, c.rows,
         c.epoch_rows, c.reference_epoch_rows, run.malformed.size(), c.time_reversals);
  printf("fixed %zu; against the clean run's fixed rows: outside the fault %zu, H max %.4f V max %.4f 3-D rms %.4f m;"
         " inside %zu, H max %.4f V max %.4f 3-D rms %.4f m\n",
         c.fixed, c.outside.compared, c.outside.h_max, c.outside.v_max, c.outside.rms, c.inside.compared,
         c.inside.h_max, c.inside.v_max, c.inside.rms);
  printf("after the fault: first solution %.1f s (age %.3f s), first fix %.1f s (clean run %.1f s), recovery %.1f s;"
         " fixed from %.0f s on %zu (clean run %zu)\n",
         c.first_epoch_after, c.first_epoch_age, c.first_fix_after, c.reference_first_fix_after, c.recovery,
         to + settle, c.fixed_after, c.reference_fixed_after);
  int failed = 0;
  auto bound = [&](const char *what, bool ok, double got, double limit) {
    printf("  %-16s %10.3f  bound %10.3f  %s\n", what, got, limit, ok ? "ok" : "FAILED");
    if (!ok) failed = 1;
  };
  if (!run.malformed.empty() || c.time_reversals)
    bound("malformed+rev", false, double(run.malformed.size() + c.time_reversals), 0);
  if (min_rows > 0) bound("rows", c.rows >= size_t(min_rows), double(c.rows), double(min_rows));
  if (min_epochs > 0) bound("epoch rows", c.epoch_rows >= size_t(min_epochs), double(c.epoch_rows), double(min_epochs));
  if (min_compared > 0)
    bound("fixed compared", c.outside.compared >= size_t(min_compared), double(c.outside.compared), double(min_compared));
  if (max_h >= 0) bound("fixed H max", c.outside.compared > 0 && c.outside.h_max <= max_h, c.outside.h_max, max_h);
  if (max_v >= 0) bound("fixed V max", c.outside.compared > 0 && c.outside.v_max <= max_v, c.outside.v_max, max_v);
  if (max_h_in >= 0) bound("inside H max", c.inside.compared > 0 && c.inside.h_max <= max_h_in, c.inside.h_max, max_h_in);
  if (max_v_in >= 0) bound("inside V max", c.inside.compared > 0 && c.inside.v_max <= max_v_in, c.inside.v_max, max_v_in);
  if (max_recovery >= 0) bound("recovery", c.recovery <= max_recovery, c.recovery, max_recovery);
  if (max_first_age >= 0)
    bound("first age", c.first_epoch_after >= 0 && c.first_epoch_age >= 0 && c.first_epoch_age <= max_first_age,
          c.first_epoch_age, max_first_age);
  if (min_share >= 0) {
    const double share = c.reference_fixed_after > 0 ? double(c.fixed_after) / double(c.reference_fixed_after) : 0.0;
    bound("fixed share", c.reference_fixed_after > 0 && share >= min_share, share, min_share);
  }
  return failed;
}
