/*
 * Compares two result tables epoch by epoch, pairing fixed rows (status 4) by their time in whole
 * milliseconds. The reference is indexed first; one pass over the run then counts rows, finds the
 * first solution after the fault and puts each paired distance inside or outside the fault's
 * window. Fix delays and fixed counts after the fault come last, from separate scans of both
 * tables.
 */
#include "tools/replay/fault_check.hpp"

#include <math.h>

#include <map>

namespace orbilink::replay {
namespace {

constexpr double kA = 6378137.0;  // WGS 84 semi-major axis (m)
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Epoch key: milliseconds of GPS time (the table's seconds carry three decimals).
long long key_of(const orbilink_result_row &r) { return llround(row_time(r) * 1000.0); }

bool solution(const orbilink_result_row &r) { return r.week > 0 && r.status >= 1 && r.status <= 6; }

// First fixed epoch at or after t, in s after t; -1 when none.
double first_fixed_after(const ResultTable &t, double from) {
  for (const orbilink_result_row &r : t.rows)
    if (r.week > 0 && r.status == 4 && row_time(r) >= from) return row_time(r) - from;
  return -1.0;
}

size_t fixed_from(const ResultTable &t, double from) {
  size_t n = 0;
  for (const orbilink_result_row &r : t.rows)
    if (r.week > 0 && r.status == 4 && row_time(r) >= from) ++n;
  return n;
}

}  // namespace

FaultCheck check_against_reference(const ResultTable &run, const ResultTable &reference, const FaultCheckOptions &o) {
  FaultCheck c;
  // Holds pointers into reference.rows, so that table must stay unchanged while the map is used;
  // of two fixed rows with one key the later stays.
  std::map<long long, const orbilink_result_row *> clean_fixed;
  for (const orbilink_result_row &r : reference.rows) {
    if (r.week <= 0) continue;
    ++c.reference_epoch_rows;
    if (r.status == 4) clean_fixed[key_of(r)] = &r;
  }
  double last = -1.0, sum2[2] = {0.0, 0.0};
  for (const orbilink_result_row &r : run.rows) {
    ++c.rows;
    if (r.week <= 0) continue;
    ++c.epoch_rows;
    const double t = row_time(r);
    // Measured against the row just before, not the latest time so far: times 10, 8, 9 count one
    // reversal.
    if (t < last) ++c.time_reversals;
    last = t;
    if (c.first_epoch_after < 0 && solution(r) && t >= o.fault_to) {
      c.first_epoch_after = t - o.fault_to;
      c.first_epoch_age = r.age;
    }
    if (r.status != 4) continue;
    ++c.fixed;
    const auto it = clean_fixed.find(key_of(r));
    if (it == clean_fixed.end()) continue;
    const orbilink_result_row &q = *it->second;
    // Small-angle distances on a sphere of radius kA: 1e-7 degrees of latitude is about 0.011 m; a
    // degree of longitude shrinks with the cosine of latitude.
    const double dn = (r.lat_deg - q.lat_deg) * kDeg * kA;
    const double de = (r.lon_deg - q.lon_deg) * kDeg * kA * cos(q.lat_deg * kDeg);
    const double du = r.height - q.height;
    const double h = sqrt(dn * dn + de * de);
    const bool in = t >= o.fault_from && t < o.fault_to + o.settle;
    FaultCheck::Diff &d = in ? c.inside : c.outside;
    ++d.compared;
    // Squares are summed here, index 0 outside and 1 inside, and become an rms after the loop.
    sum2[in] += h * h + du * du;
    if (h > d.h_max) d.h_max = h;
    if (fabs(du) > d.v_max) d.v_max = fabs(du);
  }
  if (c.outside.compared > 0) c.outside.rms = sqrt(sum2[0] / static_cast<double>(c.outside.compared));
  if (c.inside.compared > 0) c.inside.rms = sqrt(sum2[1] / static_cast<double>(c.inside.compared));
  c.first_fix_after = first_fixed_after(run, o.fault_to);
  c.reference_first_fix_after = first_fixed_after(reference, o.fault_to);
  // Negative when the run fixes sooner than the reference.
  if (c.first_fix_after >= 0 && c.reference_first_fix_after >= 0)
    c.recovery = c.first_fix_after - c.reference_first_fix_after;
  c.fixed_after = fixed_from(run, o.fault_to + o.settle);
  c.reference_fixed_after = fixed_from(reference, o.fault_to + o.settle);
  return c;
}

}  // namespace orbilink::replay
