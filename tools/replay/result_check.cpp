#include "tools/replay/result_check.hpp"

#include <math.h>
#include <stdio.h>

#include <algorithm>

namespace orbilink::replay {
namespace {

constexpr double kA = 6378137.0;                 // WGS 84 semi-major axis (m)
constexpr double kE2 = 0.0066943799901413165;    // WGS 84 first eccentricity squared
constexpr double kDeg = 3.14159265358979323846 / 180.0;

void llh_to_ecef(double lat, double lon, double h, double *r) {
  const double s = sin(lat), c = cos(lat);
  const double n = kA / sqrt(1.0 - kE2 * s * s);
  r[0] = (n + h) * c * cos(lon);
  r[1] = (n + h) * c * sin(lon);
  r[2] = (n * (1.0 - kE2) + h) * s;
}

double percentile95(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t k = static_cast<size_t>(ceil(0.95 * static_cast<double>(v.size()))) - 1;
  return v[std::min(k, v.size() - 1)];
}

}  // namespace

ResultTable parse_result_table(const std::string &text) {
  ResultTable t;
  size_t line_no = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    ++line_no;
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    orbilink_result_row row;
    if (orbilink_result_parse(line.c_str(), &row) == 0) t.rows.push_back(row);
    else t.malformed.push_back(line_no);
  }
  return t;
}

ResultTable read_result_table(const std::string &path, bool *readable) {
  std::string text;
  FILE *fp = fopen(path.c_str(), "rb");
  if (readable != nullptr) *readable = fp != nullptr;
  if (fp == nullptr) return {};
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  fclose(fp);
  return parse_result_table(text);
}

ResultCheck check_results(const ResultTable &table, const ResultCheckOptions &o) {
  ResultCheck c;
  c.rows = table.rows.size();
  c.malformed = table.malformed.size();
  if (!table.rows.empty()) {
    c.first = row_time(table.rows.front());
    c.last = row_time(table.rows.back());
  }
  // Local east-north-up axes at the known position.
  const double lat = o.lat_deg * kDeg, lon = o.lon_deg * kDeg;
  double ref[3];
  llh_to_ecef(lat, lon, o.height, ref);
  const double e[3] = {-sin(lon), cos(lon), 0.0};
  const double n[3] = {-sin(lat) * cos(lon), -sin(lat) * sin(lon), cos(lat)};
  const double u[3] = {cos(lat) * cos(lon), cos(lat) * sin(lon), sin(lat)};
  std::vector<double> hs, vs;
  double prev = -1e300;
  for (const orbilink_result_row &r : table.rows) {
    const double t = row_time(r);
    // Records without a time (the all-zero and empty records, week 0) stand outside the order.
    if (r.week > 0) {
      if (t < prev) ++c.time_reversals;
      prev = t;
    }
    if (r.status >= 0 && r.status < 8) ++c.by_status[r.status];
    else ++c.other_status;
    if (r.status < 0 || r.status >= 32 || ((o.statuses >> r.status) & 1u) == 0) continue;
    if (o.to > o.from && (t < o.from || t > o.to)) continue;
    double p[3];
    llh_to_ecef(r.lat_deg * kDeg, r.lon_deg * kDeg, r.height, p);
    const double d[3] = {p[0] - ref[0], p[1] - ref[1], p[2] - ref[2]};
    const double de = d[0] * e[0] + d[1] * e[1] + d[2] * e[2];
    const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    const double du = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
    hs.push_back(hypot(de, dn));
    vs.push_back(fabs(du));
  }
  c.compared = hs.size();
  double sh = 0.0, sv = 0.0;
  for (size_t i = 0; i < hs.size(); ++i) {
    sh += hs[i] * hs[i];
    sv += vs[i] * vs[i];
    c.h_max = std::max(c.h_max, hs[i]);
    c.v_max = std::max(c.v_max, vs[i]);
  }
  if (!hs.empty()) {
    c.h_rms = sqrt(sh / static_cast<double>(hs.size()));
    c.v_rms = sqrt(sv / static_cast<double>(vs.size()));
  }
  c.h95 = percentile95(hs);
  c.v95 = percentile95(vs);
  return c;
}

}  // namespace orbilink::replay
