// Navigation file reader and writer, store upkeep.
#include "base/files/navfile.h"

#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/files/files_common.hpp"
#include "base/records/satellite.h"

namespace {

using nvxlib::files::kLineBytes;

// The double members of a file line, in file order.
constexpr double eph::*kEphDoubles[] = {
    &eph::A,   &eph::e,   &eph::i0,  &eph::Omega0, &eph::omega, &eph::M0,  &eph::deltan,
    &eph::OmegaDot, &eph::idot, &eph::crc, &eph::crs, &eph::cuc, &eph::cus, &eph::cic,
    &eph::cis, &eph::toes, &eph::fit, &eph::af0,   &eph::af1,   &eph::af2};
constexpr int32_t eph::*kEphLeadInts[] = {&eph::iode, &eph::iodc, &eph::sva, &eph::svh};
constexpr nvxlib_time eph::*kEphTimes[] = {&eph::toe, &eph::toc, &eph::ttr};

// A time as whole seconds since 1970 and, when there is one, its fraction (".xxx"), so that
// neither the range beyond 32 bits nor the fraction is lost.
void write_time(FILE *fp, nvxlib_time t) {
  fprintf(fp, "%" PRId64, t.time);
  if (t.sec != 0.0) {
    char frac[32];
    snprintf(frac, sizeof frac, "%.15f", t.sec);  // "0.xxx"
    fputs(frac + 1, fp);
  }
}

void write_eph(FILE *fp, const eph &e) {
  char id[16] = "";
  satno2id(e.sat, id);
  fprintf(fp, "%s", id);
  for (auto m : kEphLeadInts) fprintf(fp, ",%d", e.*m);
  for (auto m : kEphTimes) {
    fputc(',', fp);
    write_time(fp, e.*m);
  }
  for (auto m : kEphDoubles) fprintf(fp, ",%.14E", e.*m);
  fprintf(fp, ",%.14E,%d,%d\n", e.tgd[0], e.code, e.flag);
}

// Field reader over the comma-separated rest of a line.
struct Fields {
  const char *p;
  bool ok = true;
  // Moves past the separator before a field (none before the first).
  void next() {
    if (*p == ',') ++p;
  }
  long long integer() {
    next();
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(p, &end, 10);
    // A number beyond 64 bits is refused, not stored as the nearest limit.
    ok = ok && end != p && errno != ERANGE;
    p = end;
    return v;
  }
  double real() {
    next();
    char *end = nullptr;
    const double v = strtod(p, &end);
    ok = ok && end != p;
    p = end;
    return v;
  }
  nvxlib_time time() {
    nvxlib_time t{integer(), 0.0};
    if (*p == '.') {
      char *end = nullptr;
      t.sec = strtod(p, &end);
      // The fraction of a second: [0, 1) or the time cannot be stored (".5e400" reads as inf).
      ok = ok && t.sec >= 0.0 && t.sec < 1.0;
      p = end;
    }
    return t;
  }
};

bool parse_eph(const char *rest, eph &e) {
  Fields f{rest};
  for (auto m : kEphLeadInts) e.*m = static_cast<int32_t>(f.integer());
  for (auto m : kEphTimes) e.*m = f.time();
  for (auto m : kEphDoubles) e.*m = f.real();
  e.tgd[0] = f.real();
  e.code = static_cast<int32_t>(f.integer());
  e.flag = static_cast<int32_t>(f.integer());
  return f.ok;
}

// The store entry of a satellite, or the first free one; null when the array is full.
eph *entry_for(navt &nav, int sat) {
  for (int i = 0; i < nav.n; ++i)
    if (nav.eph[i].sat == sat) return &nav.eph[i];
  if (nav.n >= nav.nmax) return nullptr;
  return &nav.eph[nav.n++];
}

void read_line(char *line, navt &nav) {
  if (strncmp(line, "IONUTC", 6) == 0) {
    // The store keeps the GPS ionosphere set; it has no UTC parameters or leap seconds.
    double v[12] = {0};
    int leaps = 0;
    memset(nav.ion_gps, 0, sizeof nav.ion_gps);
    if (sscanf(line, "IONUTC,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d", &v[0], &v[1], &v[2], &v[3], &v[4],
               &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &leaps) >= 8) {
      for (int i = 0; i < 8; ++i) nav.ion_gps[i] = isfinite(v[i]) ? v[i] : 0.0;
    }
    return;
  }
  char *comma = strchr(line, ',');
  if (comma == nullptr) return;
  *comma = '\0';
  const int sat = satid2no(line);
  if (sat <= 0) return;
  eph e{};
  e.sat = sat;
  if (!parse_eph(comma + 1, e)) return;
  eph *slot = entry_for(nav, sat);
  if (slot != nullptr) *slot = e;
}

int cmp_time(nvxlib_time a, nvxlib_time b) {
  const double d = timediff(a, b);
  return d < 0.0 ? -1 : d > 0.0 ? 1 : 0;
}
int cmp_int(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

int cmp_eph(const void *pa, const void *pb) {
  const eph &a = *static_cast<const eph *>(pa), &b = *static_cast<const eph *>(pb);
  if (const int c = cmp_time(a.ttr, b.ttr)) return c;
  if (const int c = cmp_time(a.toe, b.toe)) return c;
  return cmp_int(a.sat, b.sat);
}
int cmp_geph(const void *pa, const void *pb) {
  const geph &a = *static_cast<const geph *>(pa), &b = *static_cast<const geph *>(pb);
  if (const int c = cmp_time(a.tof, b.tof)) return c;
  if (const int c = cmp_time(a.toe, b.toe)) return c;
  return cmp_int(a.sat, b.sat);
}
bool same_eph(const eph &a, const eph &b) { return a.sat == b.sat && a.iode == b.iode; }
bool same_geph(const geph &a, const geph &b) {
  return a.sat == b.sat && cmp_time(a.toe, b.toe) == 0 && a.svh == b.svh;
}

// Sorts one array, keeps the first of each run of equal records and shrinks the array.
template <typename T>
void uniq_array(T *&data, int32_t &n, int32_t &nmax, int (*cmp)(const void *, const void *),
                bool (*same)(const T &, const T &)) {
  if (data == nullptr || n <= 0) return;
  qsort(data, static_cast<size_t>(n), sizeof(T), cmp);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (kept > 0 && same(data[i], data[kept - 1])) continue;
    data[kept++] = data[i];
  }
  n = kept;
  nvxlib::files::grow_array(data, n, nmax, kept);  // a failure empties the array
}

}  // namespace

int readnav(const char *file, navt *nav) {
  if (file == nullptr || nav == nullptr) return 0;
  FILE *fp = fopen(file, "r");
  if (fp == nullptr) return 0;
  char line[kLineBytes];
  while (fgets(line, sizeof line, fp) != nullptr) {
    if (nav->eph != nullptr) read_line(line, *nav);
  }
  fclose(fp);
  return 1;
}

int savenav(const char *file, const navt *nav) {
  if (file == nullptr || nav == nullptr) return 0;
  FILE *fp = fopen(file, "w");
  if (fp == nullptr) return 0;
  for (int i = 0; nav->eph != nullptr && i < nav->n && i < nav->nmax; ++i) {
    const eph &e = nav->eph[i];
    if (e.ttr.time != 0 && e.sat > 0) write_eph(fp, e);
  }
  // Ionosphere and UTC parameters with the leap seconds: the store carries the GPS ionosphere
  // set only, so the UTC terms and leap seconds are written as 0.
  fputs("IONUTC", fp);
  for (int i = 0; i < 12; ++i) fprintf(fp, ",%.14E", i < 8 ? nav->ion_gps[i] : 0.0);
  fprintf(fp, ",%d", 0);
  const int rc = ferror(fp) ? 0 : 1;
  return fclose(fp) == 0 ? rc : 0;
}

void uniqnav(navt *nav) {
  if (nav == nullptr) return;
  uniq_array<eph>(nav->eph, nav->n, nav->nmax, cmp_eph, same_eph);
  uniq_array<eph>(nav->ephb, nav->nb, nav->nbmax, cmp_eph, same_eph);
  uniq_array<geph>(nav->geph, nav->ng, nav->ngmax, cmp_geph, same_geph);
}

void freenav(navt *nav, int opt) {
  using nvxlib::files::release_array;
  if (nav == nullptr) return;
  if (opt & NVXLIB_FREENAV_EPH) {
    release_array(nav->eph, nav->n, nav->nmax);
    release_array(nav->ephb, nav->nb, nav->nbmax);
  }
  if (opt & NVXLIB_FREENAV_GEPH) release_array(nav->geph, nav->ng, nav->ngmax);
  if (opt & NVXLIB_FREENAV_SBS) release_array(nav->sbs, nav->ns, nav->nsmax);
  if (opt & NVXLIB_FREENAV_ALM) release_array(nav->alm, nav->na, nav->namax);
}

// Callers release the data themselves after this call; releasing it here as well would free it
// twice.
void nvxlib_freeobs(obs *list) {
  if (list == nullptr) return;
  list->n = 0;
  list->nmax = 0;
}
