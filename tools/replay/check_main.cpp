// orbilink_replay_check: measures a decoded-result table (result_table.h) that a host wrote and
// fails when a bound is not met. Prints the rows per status and the compared statistics.
//
//   orbilink_replay_check <table> (--truth X,Y,Z | --truth-gga-fixed <csv>) [--statuses 1,2,4,5]
//                         [--from s --to s]
//                         [--start s] [--max-h-rms m] [--max-v-rms m] [--max-h95 m]
//                         [--min-rows n] [--min-compared n]
//
// --truth is ECEF (m); --truth-gga-fixed takes the mean of the fixed rows (quality 4) of a
// receiver's own solution table (utc,lat_deg,lon_deg,alt_msl_m,geoid_sep_m,quality,...); --from/--to are seconds after --start (GPS s since 1980-01-06, default the
// first row with a time). A statistic over no rows fails any bound given for it. Exit 0 when every bound
// holds, 1 when one fails, 2 for bad arguments or an unreadable table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "codec/common/coords.h"
#include "tools/replay/result_check.hpp"

namespace {

bool parse_xyz(const char *text, double *xyz) {
  return sscanf(text, "%lf,%lf,%lf", &xyz[0], &xyz[1], &xyz[2]) == 3;
}

// Mean latitude, longitude (degrees) and ellipsoidal height of the fixed rows of a GGA table.
bool gga_fixed_mean(const char *path, double *llh) {
  FILE *fp = fopen(path, "r");
  if (!fp) return false;
  char line[512];
  double sum[3] = {0, 0, 0};
  long n = 0;
  while (fgets(line, sizeof line, fp)) {
    if (line[0] == '#' || line[0] == 'u') continue;
    double utc, lat, lon, msl, sep;
    int quality;
    if (sscanf(line, "%lf,%lf,%lf,%lf,%lf,%d", &utc, &lat, &lon, &msl, &sep, &quality) != 6 || quality != 4) continue;
    sum[0] += lat;
    sum[1] += lon;
    sum[2] += msl + sep;
    ++n;
  }
  fclose(fp);
  if (n == 0) return false;
  for (int i = 0; i < 3; ++i) llh[i] = sum[i] / static_cast<double>(n);
  return true;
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

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: orbilink_replay_check <table> --truth X,Y,Z [options]\n");
    return 2;
  }
  double xyz[3] = {0, 0, 0}, from = 0, to = 0, start = -1;
  bool have_truth = false, window = false, truth_llh = false;
  double llh[3] = {0, 0, 0};
  double max_h = -1, max_v = -1, max_h95 = -1;
  long min_rows = 0, min_compared = 0;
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
    else if (!strcmp(a, "--truth-gga-fixed")) have_truth = truth_llh = gga_fixed_mean(v, llh);
    else if (!strcmp(a, "--statuses")) statuses = parse_statuses(v);
    else if (!strcmp(a, "--from")) from = atof(v), window = true;
    else if (!strcmp(a, "--to")) to = atof(v), window = true;
    else if (!strcmp(a, "--start")) start = atof(v);
    else if (!strcmp(a, "--max-h-rms")) max_h = atof(v);
    else if (!strcmp(a, "--max-v-rms")) max_v = atof(v);
    else if (!strcmp(a, "--max-h95")) max_h95 = atof(v);
    else if (!strcmp(a, "--min-rows")) min_rows = atol(v);
    else if (!strcmp(a, "--min-compared")) min_compared = atol(v);
    else {
      fprintf(stderr, "unknown option %s\n", a);
      return 2;
    }
  }
  if (!have_truth || statuses == 0) {
    fprintf(stderr, "a truth (--truth X,Y,Z) and valid statuses are needed\n");
    return 2;
  }
  bool readable = false;
  const orbilink::replay::ResultTable table = orbilink::replay::read_result_table(argv[1], &readable);
  if (!readable) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  orbilink::replay::ResultCheckOptions o;
  o.statuses = statuses;
  if (truth_llh) {
    o.lat_deg = llh[0];
    o.lon_deg = llh[1];
    o.height = llh[2];
  } else {
    double pos[3];
    mqcodec_ecef2pos(xyz, pos);
    o.lat_deg = pos[0] * 57.29577951308232;
    o.lon_deg = pos[1] * 57.29577951308232;
    o.height = pos[2];
  }
  printf("truth %.9f %.9f %.4f\n", o.lat_deg, o.lon_deg, o.height);
  // Without --start: the first row that carries a time (the start records carry week 0).
  for (size_t i = 0; start < 0 && i < table.rows.size(); ++i)
    if (table.rows[i].week > 0) start = orbilink::replay::row_time(table.rows[i]);
  if (window) {
    o.from = start + from;
    o.to = start + to;
  }
  const orbilink::replay::ResultCheck c = orbilink::replay::check_results(table, o);
  printf("rows %zu, malformed %zu, time reversals %zu, by status:", c.rows, c.malformed, c.time_reversals);
  for (int s = 0; s < 8; ++s)
    if (c.by_status[s]) printf(" %d=%zu", s, c.by_status[s]);
  printf("\ncompared %zu: H rms %.3f p95 %.3f max %.3f m, V rms %.3f p95 %.3f max %.3f m\n", c.compared, c.h_rms,
         c.h95, c.h_max, c.v_rms, c.v95, c.v_max);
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
  return failed;
}
