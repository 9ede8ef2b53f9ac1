/*
 * Turns two kinds of text table into rows and measures how far the result rows lie from a
 * reference. The reference is either one known coordinate or, per row, the receiver position of
 * the same UTC second. Both ways go through the same steps: geodetic positions become
 * earth-centred ones, and their difference is turned into the axes of the reference, giving a
 * horizontal and a vertical distance. The distances are collected and then reduced to RMS,
 * percentiles and maxima. No state is kept between calls, so results depend on the arguments and,
 * for the file readers, the file.
 */
#include "tools/replay/result_check.hpp"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>

#include "codec/common/time.h"

namespace orbilink::replay {
namespace {

constexpr double kA = 6378137.0;                 // WGS 84 semi-major axis (m)
constexpr double kE2 = 0.0066943799901413165;    // WGS 84 first eccentricity squared
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Angles in radians, height in metres. At latitude 0 and longitude 0, s is 0 and n equals kA,
// which gives (kA + h, 0, 0).
void llh_to_ecef(double lat, double lon, double h, double *r) {
  const double s = sin(lat), c = cos(lat);
  const double n = kA / sqrt(1.0 - kE2 * s * s);
  r[0] = (n + h) * c * cos(lon);
  r[1] = (n + h) * c * sin(lon);
  r[2] = (n * (1.0 - kE2) + h) * s;
}

// The p-quantile (0 < p <= 1) of the values: the smallest one with at least p of them at or below.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // Nearest rank, no interpolation: 10 values at 0.5 give ceil(5) - 1 = index 4, the fifth
  // smallest; 3 values at 0.95 give ceil(2.85) - 1 = index 2, the largest.
  const size_t k = static_cast<size_t>(ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(k, v.size() - 1)];
}

double percentile95(std::vector<double> v) { return percentile(std::move(v), 0.95); }

// Horizontal and vertical (absolute) distance of a position from a reference position, in the
// east-north-up axes of the reference (degrees and ellipsoidal heights).
void distance(double ref_lat, double ref_lon, double ref_h, double lat, double lon, double h, double *dh,
              double *dv) {
  const double la = ref_lat * kDeg, lo = ref_lon * kDeg;
  double r[3], p[3];
  llh_to_ecef(la, lo, ref_h, r);
  llh_to_ecef(lat * kDeg, lon * kDeg, h, p);
  const double d[3] = {p[0] - r[0], p[1] - r[1], p[2] - r[2]};
  // The next three lines are the rows of the rotation from earth-centred axes into east, north and
  // up at the reference point.
  const double de = -sin(lo) * d[0] + cos(lo) * d[1];
  const double dn = -sin(la) * cos(lo) * d[0] - sin(la) * sin(lo) * d[1] + cos(la) * d[2];
  const double du = cos(la) * cos(lo) * d[0] + cos(la) * sin(lo) * d[1] + sin(la) * d[2];
  *dh = hypot(de, dn);
  *dv = fabs(du);
}

// Distances collected for one set of rows, summed up into its figures.
struct Distances {
  // Parallel lists: the same index in both belongs to the same row, which figures() relies on.
  std::vector<double> h, v;
  void add(double dh, double dv) {
    h.push_back(dh);
    v.push_back(dv);
  }
  DistanceFigures figures() const {
    DistanceFigures f;
    f.rows = h.size();
    // With no rows the figures stay at their zero defaults, so readers must look at `rows` before
    // trusting a 0.
    if (h.empty()) return f;
    double sh = 0.0, sv = 0.0;
    for (size_t i = 0; i < h.size(); ++i) {
      sh += h[i] * h[i];
      sv += v[i] * v[i];
      f.h_max = std::max(f.h_max, h[i]);
      f.v_max = std::max(f.v_max, v[i]);
      // The two counts overlap: a distance of 0.12 m raises both.
      f.over_5cm += h[i] > 0.05;
      f.over_10cm += h[i] > 0.10;
    }
    f.h_rms = sqrt(sh / static_cast<double>(h.size()));
    f.v_rms = sqrt(sv / static_cast<double>(v.size()));
    f.h50 = percentile(h, 0.5);
    f.h95 = percentile(h, 0.95);
    f.v95 = percentile(v, 0.95);
    return f;
  }
};

// UTC seconds since 1970 of a row's GPS time, to the nearest second.
// A row with a time: week above 0 (the all-zero and empty records have none). A week or
// seconds of week that no GPS time has (a damaged table) leaves the row untimed, so that the
// second arithmetic below cannot overflow.
bool timed(const orbilink_result_row &r) {
  // A NaN in the seconds fails both comparisons, so such a row is untimed too.
  return r.week > 0 && r.week < 100000 && r.seconds >= 0.0 && r.seconds <= 604800.0;
}

long long utc_second(const orbilink_result_row &r) {
  const mqcodec_time u = mqcodec_gpst2utc(mqcodec_gpst2time(r.week, r.seconds), 0);
  // Rounding gives rows with a fractional time a whole second to be matched by: a fraction of 0.4
  // stays in its second, 0.6 goes to the next.
  return static_cast<long long>(u.time) + llround(u.sec);
}

}  // namespace

// Malformed lines are noted by number and reading goes on. An empty line in the middle counts as
// malformed, but a newline at the very end of the text starts no further line.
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
  // Binary mode leaves a CR in the text; the line parser accepts one before the line end.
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
    // First and last by place in the table, not the earliest and latest time.
    c.first = row_time(table.rows.front());
    c.last = row_time(table.rows.back());
  }
  std::vector<double> hs, vs;
  // Lower than any real row time, so the first timed row is no reversal.
  double prev = -1e300;
  for (const orbilink_result_row &r : table.rows) {
    const double t = row_time(r);
    // Records without a time (the all-zero and empty records, week 0) stand outside the order.
    if (r.week > 0) {
      if (t < prev) ++c.time_reversals;
      // The comparison is with the timed row just before, not with the latest time so far: times
      // 10, 5, 6 count one reversal. Equal times count none.
      prev = t;
    }
    // Counted ahead of the filters below, so the tally also covers rows that are not compared.
    if (r.status >= 0 && r.status < 8) ++c.by_status[r.status];
    else ++c.other_status;
    // The range test must come before the shift, which is undefined for a negative count or one of
    // 32 and more. A mask of 1 << 4 lets status 4 alone through.
    if (r.status < 0 || r.status >= 32 || ((o.statuses >> r.status) & 1u) == 0) continue;
    if (o.to > o.from && (t < o.from || t > o.to)) continue;
    double dh, dv;
    distance(o.lat_deg, o.lon_deg, o.height, r.lat_deg, r.lon_deg, r.height, &dh, &dv);
    hs.push_back(dh);
    vs.push_back(dv);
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
  // The percentile sorts its own copy; the lists here keep their order.
  c.h95 = percentile95(hs);
  c.v95 = percentile95(vs);
  return c;
}

std::vector<GgaSolution> parse_gga_solution(const std::string &text) {
  std::vector<GgaSolution> rows;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;  // comments and the header
    double hms, lat, lon, msl, sep;
    int quality;
    // The first six columns are required; whatever follows them is left for the age scan below.
    if (sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%d", &hms, &lat, &lon, &msl, &sep, &quality) != 6) continue;
    GgaSolution g;
    g.utc_sod = mqcodec_hms2sod(hms);
    // Written as a negation so that NaN is rejected as well.
    if (!(g.utc_sod >= 0.0 && g.utc_sod <= 86400.0)) continue;  // no time of day: not a row
    g.lat_deg = lat;
    g.lon_deg = lon;
    // Height above the geoid plus geoid separation gives the ellipsoidal height: 100 m and 40 m
    // make 140 m.
    g.height = msl + sep;
    g.quality = quality;
    double age;
    // The first eight columns are matched but not stored, so a result of 1 means the ninth was
    // read. An empty or missing column on the way stops the scan and the age stays -1.
    if (sscanf(line.c_str(), "%*f,%*f,%*f,%*f,%*f,%*d,%*d,%*f,%lf", &age) == 1 && age >= 0.0) g.age = age;
    rows.push_back(g);
  }
  return rows;
}

std::vector<GgaSolution> read_gga_solution(const std::string &path, bool *readable) {
  std::string text;
  FILE *fp = fopen(path.c_str(), "rb");
  if (readable != nullptr) *readable = fp != nullptr;
  if (fp == nullptr) return {};
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  fclose(fp);
  return parse_gga_solution(text);
}

void drop_stale_fixed(std::vector<GgaSolution> &rows, double max_age) {
  // The negated test also catches the age of -1 that stands for none. The row stays in the list,
  // so its second still finds a match, just not a fixed one.
  for (GgaSolution &g : rows)
    if (g.quality == 4 && !(g.age >= 0.0 && g.age <= max_age)) g.quality = 0;
}

bool gga_quality_mean(const std::vector<GgaSolution> &rows, int quality, double *llh) {
  double sum[3] = {0, 0, 0};
  size_t n = 0;
  for (const GgaSolution &g : rows) {
    if (g.quality != quality) continue;
    sum[0] += g.lat_deg;
    sum[1] += g.lon_deg;
    sum[2] += g.height;
    ++n;
  }
  // llh is left untouched when no row has the quality.
  if (n == 0) return false;
  for (int i = 0; i < 3; ++i) llh[i] = sum[i] / static_cast<double>(n);
  return true;
}

GgaTruthCheck check_against_gga(const ResultTable &table, const std::vector<GgaSolution> &solution,
                                const GgaTruthOptions &o, std::vector<double> *horizontal) {
  GgaTruthCheck c;
  if (horizontal != nullptr) horizontal->assign(table.rows.size(), NAN);
  // The day of the solution's first row: given, or that of the first timed result row.
  long long day = -1;
  // `day` counts days since 1970-01-01, the same base as utc_second.
  if (o.year > 0) {
    const double ep[6] = {double(o.year), double(o.month), double(o.day), 0, 0, 0};
    day = static_cast<long long>(mqcodec_epoch2time(ep).time) / 86400;
  } else {
    for (const orbilink_result_row &r : table.rows)
      if (timed(r)) {
        day = utc_second(r) / 86400;
        break;
      }
  }
  // Keyed by whole UTC second. The pointers refer into the caller's solution, and a later row of
  // the same second replaces the earlier one.
  std::map<long long, const GgaSolution *> by_second;
  double prev_sod = -1.0, first_row = -1.0;
  for (const GgaSolution &g : solution) {
    // A step back in the time of day is taken as midnight, so the solution must be in time order:
    // 86399 followed by 0 moves on to the next day.
    if (g.utc_sod < prev_sod) ++day;
    prev_sod = g.utc_sod;
    // Rounding may carry over midnight without harm: 86399.6 becomes 86400, the same key as second
    // 0 of the next day.
    by_second[day * 86400 + llround(g.utc_sod)] = &g;
  }
  Distances at_fixed[8], fixed_at_float, unfixed, chosen;
  for (const orbilink_result_row &r : table.rows) {
    if (!timed(r)) continue;
    const double t = row_time(r);
    if (o.to > o.from && (t < o.from || t > o.to)) continue;
    ++c.timed;
    if (first_row < 0) first_row = t;
    const long long s = utc_second(r);
    auto it = by_second.find(s);
    const bool ours = r.status >= 0 && r.status < 8;
    // Taken before the lookup, so our first fix counts even in a second the solution lacks; the
    // receiver's own, below, needs a matched row.
    if (ours && r.status == 4 && c.first_fix < 0) c.first_fix = t - first_row;
    if (it == by_second.end()) {
      ++c.unmatched;
      continue;
    }
    const GgaSolution &g = *it->second;
    if (g.quality == 4 && c.receiver_first_fix < 0) c.receiver_first_fix = t - first_row;
    // Keeps both indexes of `cross` within 0 to 7.
    if (!ours || g.quality < 0 || g.quality >= 8) continue;
    ++c.cross[r.status][g.quality];
    if (r.status == 0) continue;  // an empty record carries no position
    double dh, dv;
    distance(g.lat_deg, g.lon_deg, g.height, r.lat_deg, r.lon_deg, r.height, &dh, &dv);
    if (g.quality == 4) {
      // The address difference is the row's index in the table, which works because r is a
      // reference into it and not a copy.
      if (horizontal != nullptr) (*horizontal)[&r - table.rows.data()] = dh;
      // One row can enter several sets: status 5 goes here, into `unfixed`, and into `chosen` if
      // bit 5 is set.
      at_fixed[r.status].add(dh, dv);
      if (r.status == 1 || r.status == 2 || r.status == 5) unfixed.add(dh, dv);
      if ((o.statuses >> r.status) & 1u) chosen.add(dh, dv);
    } else if (g.quality == 5 && r.status == 4) {
      fixed_at_float.add(dh, dv);
    }
  }
  for (int s = 0; s < 8; ++s) c.at_fixed[s] = at_fixed[s].figures();
  c.fixed_at_float = fixed_at_float.figures();
  c.unfixed_at_fixed = unfixed.figures();
  c.chosen = chosen.figures();
  return c;
}

}  // namespace orbilink::replay
