// orbilink_replay_check: measures a decoded-result table (result_table.h) that a host wrote and
// fails when a bound is not met. Prints the rows per status and the compared statistics.
//
//   orbilink_replay_check <table> (--truth X,Y,Z | --truth-gga-fixed <csv> | --truth-gga <csv> [--date D]
//                                  [--truth-max-age s])
//                         [--statuses 1,2,4,5] [--from s --to s]
//                         [--start s] [--max-h-rms m] [--max-v-rms m] [--max-h95 m]
//                         [--min-rows n] [--min-compared n]
//                         [--max-fixed-over-10cm n] [--max-fixed-over-5cm-pct p]
//                         [--min-fixed-at-fixed-pct p] [--min-fixed-pct p]
//                         [--max-unfixed-h-rms m] [--max-unfixed-h95 m]
//
// --truth is ECEF (m); --truth-gga-fixed takes the mean of the fixed rows (quality 4) of a
// receiver's own solution table (utc,lat_deg,lon_deg,alt_msl_m,geoid_sep_m,quality,...).
// --truth-gga compares each row with the receiver's row of the same UTC second instead (--date
// yyyy-mm-dd: the UTC date of its first row, default the date of the table's first timed row):
// the rows of the chosen statuses at the receiver's fixed seconds against its fixed positions
// (the compared rows of the RMS and p95 bounds), the counts of our rows more than 5 and 10 cm off
// there by status, our fixed rows at the receiver's float seconds, and the cross table of our
// statuses against the receiver's. The --max-fixed-over-* bounds count our fixed rows at its
// fixed seconds (the 5 cm one as a percentage of them), --min-fixed-at-fixed-pct is the share of
// its fixed seconds we fixed, --min-fixed-pct the share of all timed rows fixed, and
// --max-unfixed-* bound our rows that are not fixed (single, code differential, float) there.
// --truth-max-age counts only the receiver's fixed rows whose corrections are at most that many
// seconds old (its ninth column) as fixed; the others are measured as seconds without a position.
// --from/--to are seconds after --start (GPS s since 1980-01-06, default the first row with a
// time). A statistic over no rows fails any bound given for it. Exit 0 when every bound holds, 1
// when one fails, 2 for bad arguments or an unreadable table.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/common/coords.h"
#include "tools/replay/result_check.hpp"

namespace {

bool parse_xyz(const char *text, double *xyz) {
  return sscanf(text, "%lf,%lf,%lf", &xyz[0], &xyz[1], &xyz[2]) == 3;
}

unsigned parse_statuses(const char *text) {
  unsigned mask = 0;
  for (const char *p = text; *p;) {
    char *end = nullptr;
    long s = strtol(p, &end, 10);
    if (end == p || s < 0 || s > 7) return 0;
    mask |= 1u << s;
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return 0;
  }
  return mask;
}

void print_figures(const char *what, const orbilink::replay::DistanceFigures &f) {
  printf("  %-26s %5zu rows: H rms %.3f p50 %.3f p95 %.3f max %.3f m, V rms %.3f p95 %.3f m; H > 5 cm %zu, > 10 cm %zu\n",
         what, f.rows, f.h_rms, f.h50, f.h95, f.h_max, f.v_rms, f.v95, f.over_5cm, f.over_10cm);
}

double pct(size_t part, size_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: orbilink_replay_check <table> --truth X,Y,Z [options]\n");
    return 2;
  }
  namespace rp = orbilink::replay;
  double xyz[3] = {0, 0, 0}, from = 0, to = 0, start = -1;
  bool have_truth = false, window = false, truth_llh = false;
  double llh[3] = {0, 0, 0};
  double max_h = -1, max_v = -1, max_h95 = -1;
  long min_rows = 0, min_compared = 0, max_over10 = -1;
  double max_over5_pct = -1, min_fixed_at_fixed_pct = -1, min_fixed_pct = -1;
  double max_unfixed_h = -1, max_unfixed_h95 = -1;
  std::vector<rp::GgaSolution> gga;
  double max_age = -1.0;
  bool per_epoch = false;
  rp::GgaTruthOptions go;
  unsigned statuses = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5);
  for (int i = 2; i < argc; ++i) {
    const char *a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      fprintf(stderr, "%s needs a value\n", a);
      return 2;
    }
    ++i;
    if (!strcmp(a, "--truth")) have_truth = parse_xyz(v, xyz);
    else if (!strcmp(a, "--truth-gga-fixed")) have_truth = truth_llh = rp::gga_quality_mean(rp::read_gga_solution(v), 4, llh);
    else if (!strcmp(a, "--truth-gga")) {
      gga = rp::read_gga_solution(v);
      have_truth = per_epoch = !gga.empty();
    } else if (!strcmp(a, "--truth-max-age")) {
      max_age = atof(v);
    } else if (!strcmp(a, "--date")) {
      if (sscanf(v, "%d-%d-%d", &go.year, &go.month, &go.day) != 3 || go.year < 1980) {
        fprintf(stderr, "--date needs yyyy-mm-dd\n");
        return 2;
      }
    } else if (!strcmp(a, "--statuses")) statuses = parse_statuses(v);
    else if (!strcmp(a, "--from")) from = atof(v), window = true;
    else if (!strcmp(a, "--to")) to = atof(v), window = true;
    else if (!strcmp(a, "--start")) start = atof(v);
    else if (!strcmp(a, "--max-h-rms")) max_h = atof(v);
    else if (!strcmp(a, "--max-v-rms")) max_v = atof(v);
    else if (!strcmp(a, "--max-h95")) max_h95 = atof(v);
    else if (!strcmp(a, "--min-rows")) min_rows = atol(v);
    else if (!strcmp(a, "--min-compared")) min_compared = atol(v);
    else if (!strcmp(a, "--max-fixed-over-10cm")) max_over10 = atol(v);
    else if (!strcmp(a, "--max-fixed-over-5cm-pct")) max_over5_pct = atof(v);
    else if (!strcmp(a, "--min-fixed-at-fixed-pct")) min_fixed_at_fixed_pct = atof(v);
    else if (!strcmp(a, "--min-fixed-pct")) min_fixed_pct = atof(v);
    else if (!strcmp(a, "--max-unfixed-h-rms")) max_unfixed_h = atof(v);
    else if (!strcmp(a, "--max-unfixed-h95")) max_unfixed_h95 = atof(v);
    else {
      fprintf(stderr, "unknown option %s\n", a);
      return 2;
    }
  }
  if (!have_truth || statuses == 0) {
    fprintf(stderr, "a truth (--truth X,Y,Z, or a GGA table with rows) and valid statuses are needed\n");
    return 2;
  }
  if (!per_epoch && (max_over10 >= 0 || max_over5_pct >= 0 || min_fixed_at_fixed_pct >= 0 || min_fixed_pct >= 0 ||
                     max_unfixed_h >= 0 || max_unfixed_h95 >= 0)) {
    fprintf(stderr, "the fixed-row counts need --truth-gga\n");
    return 2;
  }
  if (max_age >= 0.0) rp::drop_stale_fixed(gga, max_age);
  bool readable = false;
  const rp::ResultTable table = rp::read_result_table(argv[1], &readable);
  if (!readable) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  rp::ResultCheckOptions o;
  o.statuses = statuses;
  if (truth_llh) {
    o.lat_deg = llh[0];
    o.lon_deg = llh[1];
    o.height = llh[2];
  } else if (!per_epoch) {
    double pos[3];
    mqcodec_ecef2pos(xyz, pos);
    o.lat_deg = pos[0] * 57.29577951308232;
    o.lon_deg = pos[1] * 57.29577951308232;
    o.height = pos[2];
  }
  if (!per_epoch) printf("truth %.9f %.9f %.4f\n", o.lat_deg, o.lon_deg, o.height);
  // Without --start: the first row that carries a time (the start records carry week 0).
  for (size_t i = 0; start < 0 && i < table.rows.size(); ++i)
    if (table.rows[i].week > 0) start = rp::row_time(table.rows[i]);
  if (window) {
    o.from = go.from = start + from;
    o.to = go.to = start + to;
  }
  rp::ResultCheck c = rp::check_results(table, o);
  rp::GgaTruthCheck g;
  if (per_epoch) {
    // The compared rows are those of the chosen statuses at the receiver's fixed seconds.
    go.statuses = statuses;
    g = rp::check_against_gga(table, gga, go);
    const rp::DistanceFigures &d = g.chosen;
    c.compared = d.rows;
    c.h_rms = d.h_rms;
    c.v_rms = d.v_rms;
    c.h95 = d.h95;
    c.v95 = d.v95;
    c.h_max = d.h_max;
    c.v_max = d.v_max;
  }
  printf("rows %zu, malformed %zu, time reversals %zu, by status:", c.rows, c.malformed, c.time_reversals);
  for (int s = 0; s < 8; ++s)
    if (c.by_status[s]) printf(" %d=%zu", s, c.by_status[s]);
  printf("\ncompared %zu: H rms %.3f p95 %.3f max %.3f m, V rms %.3f p95 %.3f max %.3f m\n", c.compared, c.h_rms,
         c.h95, c.h_max, c.v_rms, c.v95, c.v_max);
  size_t receiver_fixed = 0, fixed_rows = 0;
  if (per_epoch) {
    printf("per second against the receiver's solution: %zu timed rows, %zu without a receiver row\n", g.timed,
           g.unmatched);
    printf("  ours \\ receiver    1       2       4       5   other\n");
    for (int s = 0; s < 8; ++s) {
      size_t other = 0, any = 0;
      for (int q = 0; q < 8; ++q) {
        any += g.cross[s][q];
        if (q != 1 && q != 2 && q != 4 && q != 5) other += g.cross[s][q];
      }
      if (!any) continue;
      printf("  %-12d %7zu %7zu %7zu %7zu %7zu\n", s, g.cross[s][1], g.cross[s][2], g.cross[s][4], g.cross[s][5], other);
    }
    for (int s = 0; s < 8; ++s) receiver_fixed += g.cross[s][4];
    for (int q = 0; q < 8; ++q) fixed_rows += g.cross[4][q];
    static const char *const kName[8] = {"empty", "single", "code differential", "3", "fixed", "float", "6", "7"};
    printf(" at the receiver's %zu fixed seconds (%.1f %% fixed by us):\n", receiver_fixed,
           pct(g.cross[4][4], receiver_fixed));
    for (int s = 1; s < 8; ++s)
      if (g.at_fixed[s].rows) print_figures(kName[s], g.at_fixed[s]);
    print_figures("not fixed (1, 2, 5)", g.unfixed_at_fixed);
    print_figures("fixed at its float seconds", g.fixed_at_float);
    printf(" fixed %zu of %zu matched rows (%.1f %%); first fix %.0f s, the receiver's %.0f s after the first row\n",
           fixed_rows, g.timed - g.unmatched, pct(fixed_rows, g.timed - g.unmatched), g.first_fix,
           g.receiver_first_fix);
  }
  int failed = 0;
  auto bound = [&](const char *what, bool ok, double got, double limit) {
    printf("  %-14s %10.3f  bound %10.3f  %s\n", what, got, limit, ok ? "ok" : "FAILED");
    if (!ok) failed = 1;
  };
  if (c.malformed || c.time_reversals) bound("malformed+rev", false, double(c.malformed + c.time_reversals), 0);
  if (min_rows > 0) bound("rows", c.rows >= size_t(min_rows), double(c.rows), double(min_rows));
  if (min_compared > 0) bound("compared", c.compared >= size_t(min_compared), double(c.compared), double(min_compared));
  if (max_h >= 0) bound("H rms", c.compared > 0 && c.h_rms <= max_h, c.h_rms, max_h);
  if (max_v >= 0) bound("V rms", c.compared > 0 && c.v_rms <= max_v, c.v_rms, max_v);
  if (max_h95 >= 0) bound("H p95", c.compared > 0 && c.h95 <= max_h95, c.h95, max_h95);
  const rp::DistanceFigures &fx = g.at_fixed[4];
  if (max_over10 >= 0)
    bound("fixed >10 cm", fx.rows > 0 && fx.over_10cm <= size_t(max_over10), double(fx.over_10cm), double(max_over10));
  if (max_over5_pct >= 0)
    bound("fixed >5 cm %", fx.rows > 0 && pct(fx.over_5cm, fx.rows) <= max_over5_pct, pct(fx.over_5cm, fx.rows),
          max_over5_pct);
  if (min_fixed_at_fixed_pct >= 0)
    bound("fixed at fix %", receiver_fixed > 0 && pct(g.cross[4][4], receiver_fixed) >= min_fixed_at_fixed_pct,
          pct(g.cross[4][4], receiver_fixed), min_fixed_at_fixed_pct);
  const rp::DistanceFigures &ux = g.unfixed_at_fixed;
  if (max_unfixed_h >= 0) bound("not fixed H", ux.rows > 0 && ux.h_rms <= max_unfixed_h, ux.h_rms, max_unfixed_h);
  if (max_unfixed_h95 >= 0)
    bound("not fixed H95", ux.rows > 0 && ux.h95 <= max_unfixed_h95, ux.h95, max_unfixed_h95);
  if (min_fixed_pct >= 0) {
    const size_t matched = g.timed - g.unmatched;
    bound("fixed %", matched > 0 && pct(fixed_rows, matched) >= min_fixed_pct, pct(fixed_rows, matched),
          min_fixed_pct);
  }
  return failed;
}
