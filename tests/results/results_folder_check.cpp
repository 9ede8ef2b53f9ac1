// Checks a results folder of orbilink_replay (tools/replay/results_folder.h):
//   - solution.csv: its header, and one row per record (the count summary.txt gives);
//   - solution.nmea: one GGA sentence per row; each of a positioned row read back through the
//     library's NMEA reader gives the row's position within 1 mm (3-D, the height as altitude
//     plus geoid height), its time of day and the quality of its status;
//   - with --table OUT, writes the rows as a decoded-result table for orbilink_replay_check.
// Prints what it found; exit 0 when every check holds, 1 otherwise.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/common/coords.h"
#include "codec/nmea/nmea.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"

namespace {

constexpr double kD2R = 3.14159265358979323846 / 180.0;

std::vector<std::string> lines_of(const std::string &path) {
  std::vector<std::string> v;
  FILE *fp = fopen(path.c_str(), "r");
  if (fp == nullptr) return v;
  char line[4096];
  while (fgets(line, sizeof line, fp)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    v.push_back(s);
  }
  fclose(fp);
  return v;
}

std::vector<std::string> split(const std::string &s) {
  std::vector<std::string> f;
  size_t at = 0;
  for (size_t c; (c = s.find(',', at)) != std::string::npos; at = c + 1) f.push_back(s.substr(at, c - at));
  f.push_back(s.substr(at));
  return f;
}

int fails = 0;
void check(bool ok, const char *what, long row) {
  if (ok) return;
  if (fails++ < 10) printf("FAILED: %s (row %ld)\n", what, row);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--table") == 0)) {
    fprintf(stderr, "usage: results_folder_check DIR [--table OUT]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto csv = lines_of(dir + "/solution.csv");
  const auto nmea = lines_of(dir + "/solution.nmea");
  const auto summary = lines_of(dir + "/summary.txt");
  long records = -1;
  for (const std::string &l : summary) sscanf(l.c_str(), "records %ld", &records);
  check(!csv.empty() && csv[0] ==
                            "gps_week,gps_seconds,utc,status,status_name,lat_deg,lon_deg,height_m,satellites,age_s,"
                            "sd_east_m,sd_north_m,sd_up_m",
        "the csv header", 0);
  const long rows = csv.empty() ? 0 : static_cast<long>(csv.size()) - 1;
  check(records >= 0 && rows == records, "csv rows equal the summary's records", rows);
  check(static_cast<long>(nmea.size()) == rows, "one GGA sentence per row", static_cast<long>(nmea.size()));
  FILE *table = argc == 4 ? fopen(argv[3], "w") : nullptr;
  mqcodec_nmeastruct st{};
  mqcodec_nmeastruct_initial(&st);
  long compared = 0;
  double worst = 0;
  for (long i = 1; i <= rows && i < static_cast<long>(csv.size()); ++i) {
    const auto f = split(csv[i]);
    check(f.size() == 13, "13 fields", i);
    if (f.size() != 13) continue;
    const int week = atoi(f[0].c_str()), status = atoi(f[3].c_str()), ns = atoi(f[8].c_str());
    const double sec = atof(f[1].c_str()), lat = atof(f[5].c_str()), lon = atof(f[6].c_str()),
                 h = atof(f[7].c_str()), age = atof(f[9].c_str());
    if (table != nullptr)
      fprintf(table, "%d %.3f %d %.9f %.9f %.4f %d %.3f\n", week, sec, status, lat, lon, h, ns, age);
    if (i - 1 >= static_cast<long>(nmea.size())) continue;
    int32_t kind = 0;
    const std::string s = nmea[i - 1] + "\r\n";
    for (char c : s)
      if (int32_t v = mqcodec_decode_nmea(&st, static_cast<uint8_t>(c), MQCODEC_NMEA_ARG)) kind = v;
    check(kind == MQCODEC_NMEA_GGA, "the GGA sentence reads back", i);
    if (kind != MQCODEC_NMEA_GGA || st.gga == nullptr) continue;
    const bool has_position = status == 1 || status == 2 || status == 4 || status == 5;
    check(st.gga->quality == (has_position ? status : 0), "GGA quality of the status", i);
    if (!has_position) continue;
    // Time of day: UTC of the row (its "hh:mm:ss.sss" part) against the sentence's.
    int hh = 0, mm = 0;
    double ss = 0;
    check(sscanf(f[2].c_str() + 11, "%d:%d:%lfZ", &hh, &mm, &ss) == 3, "a UTC time", i);
    const double sod = hh * 3600.0 + mm * 60.0 + ss;
    const double got = static_cast<double>(st.gga->time.time % 86400) + st.gga->time.sec;
    check(fabs(sod - got) < 0.006, "GGA time of day", i);
    const double a[3] = {lat * kD2R, lon * kD2R, h};
    const double b[3] = {st.gga->lat * kD2R, st.gga->lon * kD2R,
                         static_cast<double>(st.gga->alt) + static_cast<double>(st.gga->geoid)};
    double ra[3], rb[3];
    mqcodec_pos2ecef(a, ra);
    mqcodec_pos2ecef(b, rb);
    const double d = sqrt((ra[0] - rb[0]) * (ra[0] - rb[0]) + (ra[1] - rb[1]) * (ra[1] - rb[1]) +
                          (ra[2] - rb[2]) * (ra[2] - rb[2]));
    if (d > worst) worst = d;
    check(d <= 0.001, "GGA position within 1 mm of the row", i);
    ++compared;
  }
  mqcodec_nmeastruct_free(&st);
  if (table != nullptr) fclose(table);
  check(compared > 0, "a positioned row", 0);
  printf("rows %ld, records %ld, GGA %zu, positions read back %ld (largest difference %.6f m): %s\n", rows, records,
         nmea.size(), compared, worst, fails == 0 ? "ok" : "FAILED");
  return fails == 0 ? 0 : 1;
}
