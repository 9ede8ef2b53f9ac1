// IGS ERP reader and interpolation.
#include "base/files/erp.h"

#include <stdio.h>

#include "base/files/files_common.hpp"

namespace {

// Converts rows of Earth rotation values to radians and seconds, stores them in a growable array,
// and answers a query time by interpolating between two rows or extrapolating from an end row. The
// lookup bisects on mjd and nothing here sorts, so rows must be appended in ascending date order,
// also across several files.
constexpr double kPi = 3.14159265358979323846;
constexpr double kArcsec = kPi / 180.0 / 3600.0;
constexpr int32_t kFirstCapacity = 128;
constexpr double kMjdJ2000 = 51544.5;  // 2000-01-01 12:00 UTC
constexpr double kJ2000Epoch[6] = {2000, 1, 1, 12, 0, 0};

// One file row: MJD, Xpole, Ypole (1e-6"), UT1-UTC, LOD (1e-7 s), ..., Xrt, Yrt (1e-6"/day).
bool parse_row(const char *line, erprow &row) {
  double v[14] = {};
  // Text headers yield fewer than five numbers and are skipped; rate columns absent from a shorter
  // row stay 0 from the initialiser.
  if (nvxlib::files::read_numbers(line, v, 14) < 5) return false;
  row.mjd = v[0];
  row.xp = v[1] * 1e-6 * kArcsec;
  row.yp = v[2] * 1e-6 * kArcsec;
  row.ut1_utc = v[3] * 1e-7;
  row.lod = v[4] * 1e-7;
  row.xpr = v[12] * 1e-6 * kArcsec;
  row.ypr = v[13] * 1e-6 * kArcsec;
  return true;
}

// Linear extrapolation from one row over `day` days.
void extrapolate(const erprow &r, double day, double *erpv) {
  erpv[0] = r.xp + r.xpr * day;
  erpv[1] = r.yp + r.ypr * day;
  // A longer day makes UT1 fall behind, hence the minus: lod 0.001 s over 2 days lowers UT1-UTC by
  // 0.002 s. Before the first row, day is negative.
  erpv[2] = r.ut1_utc - r.lod * day;
  erpv[3] = r.lod;
}

}  // namespace

int readerp(const char *file, erp *set) {
  if (file == nullptr || set == nullptr) return 0;
  FILE *fp = fopen(file, "r");
  if (fp == nullptr) return 0;
  char line[nvxlib::files::kLineBytes];
  int ok = 1;
  while (ok && fgets(line, sizeof line, fp) != nullptr) {
    erprow row{};
    if (!parse_row(line, row)) continue;
    if (set->n >= set->nmax) {
      const int32_t grown = set->nmax <= 0 ? kFirstCapacity : set->nmax * 2;
      // Failure also discards rows held from earlier files, and ok = 0 then ends the loop.
      if (!nvxlib::files::grow_array(set->data, set->n, set->nmax, grown)) ok = 0;
    }
    if (ok) set->data[set->n++] = row;
  }
  fclose(fp);
  return ok;
}

int geterp(const erp *set, nvxlib_time t, double *erpv) {
  if (set == nullptr || erpv == nullptr || set->n <= 0 || set->data == nullptr) return 0;
  // Rows are dated in UTC, so GPS time is converted first; 18:00 UTC on 2000-01-01 gives 51544.75.
  const double mjd = kMjdJ2000 + timediff(gpst2utc(t), epoch2time(kJ2000Epoch)) / 86400.0;
  const erprow *r = set->data;
  const int n = set->n;
  if (mjd <= r[0].mjd) {
    extrapolate(r[0], mjd - r[0].mjd, erpv);
    return 1;
  }
  if (mjd >= r[n - 1].mjd) {
    extrapolate(r[n - 1], mjd - r[n - 1].mjd, erpv);
    return 1;
  }
  int lo = 0, hi = n - 1;  // r[lo].mjd <= mjd < r[hi].mjd
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (mjd < r[mid].mjd) hi = mid;
    else lo = mid;
  }
  const double span = r[hi].mjd - r[lo].mjd;
  // Weight of the later row: between mjd 100 and 101, 100.25 gives a = 0.25.
  const double a = span == 0.0 ? 0.5 : (mjd - r[lo].mjd) / span;
  erpv[0] = (1.0 - a) * r[lo].xp + a * r[hi].xp;
  erpv[1] = (1.0 - a) * r[lo].yp + a * r[hi].yp;
  erpv[2] = (1.0 - a) * r[lo].ut1_utc + a * r[hi].ut1_utc;
  erpv[3] = (1.0 - a) * r[lo].lod + a * r[hi].lod;
  return 1;
}

void nvxlib_free_erp(erp *set) {
  if (set != nullptr) nvxlib::files::release_array(set->data, set->n, set->nmax);
}
