// Codec path and file helpers.
#include "codec/files/files.h"
#include "codec/files/files.hpp"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "codec/object/allocator.h"

namespace {

constexpr int kMaxStations = 2048;
constexpr int kPathBytes = 1024;
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Replaces every occurrence of key in text (kPathBytes) by value; true when any was replaced.
// The text between occurrences is found with strstr and copied in pieces, so that a long path
// costs one pass per key rather than a comparison at every character.
bool replace_all(char *text, const char *key, const char *value) {
  const char *hit = strstr(text, key);
  if (hit == nullptr) return false;
  char out[kPathBytes];
  const size_t klen = strlen(key), vlen = strlen(value);
  size_t n = 0;
  auto put = [&](const char *s, size_t len) {
    const size_t room = kPathBytes - 1 - n;
    const size_t k = len < room ? len : room;
    memcpy(out + n, s, k);
    n += k;
  };
  for (const char *p = text;;) {
    put(p, hit != nullptr ? static_cast<size_t>(hit - p) : strlen(p));
    if (hit == nullptr) break;
    put(value, vlen);
    p = hit + klen;
    hit = strstr(p, key);
  }
  out[n] = '\0';
  memcpy(text, out, n + 1);
  return true;
}

// A station name that would change the directory of a path.
bool unsafe_name(const char *name) {
  return name != nullptr && (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr ||
                             strstr(name, "..") != nullptr);
}

constexpr const char *kTimeKeys[] = {"%ha", "%hb", "%hc", "%Y", "%y", "%m", "%d", "%h",
                                     "%M",  "%S",  "%n",  "%W", "%D", "%H", "%t"};

}  // namespace

namespace mqcodec::files {

int read_station(const char *file, const char *name, double *pos) {
  if (pos == nullptr) return 0;
  pos[0] = pos[1] = pos[2] = 0.0;
  if (file == nullptr || name == nullptr) return 0;
  FILE *fp = fopen(file, "r");
  if (fp == nullptr) {
    fprintf(stderr, "reference position file open error : %s\n", file);
    return -1;
  }
  // Stations are compared as they are read, in file order, up to the table size.
  char line[256];
  int nsta = 0, found = 0;
  const size_t len = strlen(name);
  while (nsta < kMaxStations && fgets(line, sizeof line, fp) != nullptr) {
    if (line[0] == '#' || line[0] == '%') continue;
    double v[3];
    char sta[16] = {};
    if (sscanf(line, "%lf %lf %lf %15s", v, v + 1, v + 2, sta) < 4) continue;
    ++nsta;
    if (strncmp(sta, name, len) != 0) continue;
    pos[0] = v[0] * kDeg;
    pos[1] = v[1] * kDeg;
    pos[2] = v[2];
    found = 1;
    break;
  }
  fclose(fp);
  return found;
}

}  // namespace mqcodec::files

// -1 both for a station found and for a file that cannot be opened: callers that must tell them
// apart look at the position (zeroed when no station matched) or at the file.
int readpos(const char *file, const char *name, double *pos) {
  const int r = mqcodec::files::read_station(file, name, pos);
  return r != 0 ? -1 : 0;
}

int screent(mqcodec_time t, mqcodec_time ts, mqcodec_time te, double interval) {
  int week = 0;
  const double tow = mqcodec_time2gpst(t, &week);
  const bool grid = interval <= 0.0 || fmod(tow + 0.005, interval) <= 0.01;
  const bool after = ts.time == 0 || mqcodec_timediff(t, ts) >= -0.005;
  const bool before = te.time == 0 || mqcodec_timediff(t, te) < 0.005;
  return grid && after && before ? 1 : 0;
}

// Besides the satellite array the record owns a signal array per entry; releasing only the
// satellite array would lose every one of them, so they go too: those of all the entries the
// codec allocated, also the ones past a satellite count the caller has lowered.
int freeobs(nvxlib_gnss_obs *obs) {
  if (obs == nullptr) return 0;
  if (obs->sat != nullptr) {
    const uint32_t n = obs->nentry > obs->nsat ? obs->nentry : obs->nsat;
    for (uint32_t i = 0; i < n; ++i) mqcodec::detail::release_slot(obs->sat[i].sig);
    mqcodec::detail::release_slot(obs->sat);
  }
  obs->nsat = 0;
  obs->nentry = 0;
  return 0;
}

int expath(const char *, char *[], int) { return 0; }

int createdir(const char *path) {
  if (path == nullptr) return -1;
  char dir[kPathBytes];
  snprintf(dir, sizeof dir, "%s", path);
  char *cut = strrchr(dir, '/');
  char *back = strrchr(dir, '\\');
  if (back != nullptr && (cut == nullptr || back > cut)) cut = back;
  if (cut == nullptr) return -1;
  *cut = '\0';
  if (dir[0] == '\0') return 0;  // the root directory
  for (char *p = dir + 1;; ++p) {
    const char c = *p;
    if (c == '/' || c == '\\' || c == '\0') {
      *p = '\0';
      if (mkdir(dir, 0755) != 0 && errno != EEXIST) return -1;
      *p = c;
      if (c == '\0') break;
    }
  }
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int reppath(const char *path, char *rpath, mqcodec_time time, const char *rov, const char *base) {
  if (path == nullptr || rpath == nullptr) return -1;
  char text[kPathBytes];
  snprintf(text, sizeof text, "%s", path);
  if (strchr(text, '%') == nullptr) {
    snprintf(rpath, kPathBytes, "%s", text);
    return 0;
  }
  if (unsafe_name(rov) || unsafe_name(base)) {
    snprintf(rpath, kPathBytes, "%s", text);
    return -1;
  }
  int stat = 0;
  if (rov != nullptr && rov[0] != '\0') stat |= replace_all(text, "%r", rov);
  if (base != nullptr && base[0] != '\0') stat |= replace_all(text, "%b", base);
  if (time.time != 0) {
    double ep[6];
    mqcodec_time2epoch(time, ep);
    int week = 0;
    const double tow = mqcodec_time2gpst(time, &week);
    const double ep0[6] = {ep[0], 1, 1, 0, 0, 0};
    const mqcodec_time jan1 = mqcodec_epoch2time(ep0);
    const int doy = static_cast<int>(floor(mqcodec_timediff(time, jan1) / 86400.0)) + 1;
    const int hour = static_cast<int>(ep[3]), minute = static_cast<int>(ep[4]);
    char v[32];
    struct Key {
      const char *key;
      const char *fmt;
      double value;
      bool integer;
    };
    const Key keys[] = {
        {"%ha", "%02d", static_cast<double>(hour / 3 * 3), true},
        {"%hb", "%02d", static_cast<double>(hour / 6 * 6), true},
        {"%hc", "%02d", static_cast<double>(hour / 12 * 12), true},
        {"%Y", "%04.0f", ep[0], false},
        {"%y", "%02.0f", fmod(ep[0], 100.0), false},
        {"%m", "%02.0f", ep[1], false},
        {"%d", "%02.0f", ep[2], false},
        {"%h", "%02.0f", ep[3], false},
        {"%M", "%02.0f", ep[4], false},
        {"%S", "%02.0f", floor(ep[5]), false},
        {"%n", "%03d", static_cast<double>(doy), true},
        {"%W", "%04d", static_cast<double>(week), true},
        {"%D", "%d", floor(tow / 86400.0), true},
        {"%H", "%c", static_cast<double>('a' + hour), true},
        {"%t", "%02d", static_cast<double>(minute / 15 * 15), true},
    };
    for (const Key &k : keys) {
      if (k.integer) snprintf(v, sizeof v, k.fmt, static_cast<int>(k.value));
      else snprintf(v, sizeof v, k.fmt, k.value);
      stat |= replace_all(text, k.key, v);
    }
  } else {
    for (const char *key : kTimeKeys)
      if (strstr(text, key) != nullptr) {
        snprintf(rpath, kPathBytes, "%s", text);
        return -1;
      }
  }
  snprintf(rpath, kPathBytes, "%s", text);
  return stat ? 1 : 0;
}

int reppaths(const char *path, char *rpaths[], int capacity, mqcodec_time ts, mqcodec_time te,
             const char *rov, const char *base) {
  if (path == nullptr || rpaths == nullptr || ts.time == 0 || te.time == 0 ||
      mqcodec_timediff(ts, te) > 0.0)
    return 0;
  double period = 86400.0;
  if (strstr(path, "%S") || strstr(path, "%M") || strstr(path, "%t")) period = 900.0;
  else if (strstr(path, "%h") || strstr(path, "%H")) period = 3600.0;
  int week = 0;
  const double tow = mqcodec_time2gpst(ts, &week);
  mqcodec_time t = mqcodec_gpst2time(week, floor(tow / period) * period);
  int n = 0;
  for (int guard = 0; mqcodec_timediff(t, te) <= 0.0 && n < capacity && guard < 1000000; ++guard) {
    if (rpaths[n] != nullptr && reppath(path, rpaths[n], t, rov, base) >= 0 &&
        (n == 0 || strcmp(rpaths[n], rpaths[n - 1]) != 0))
      ++n;
    t = mqcodec_timeadd(t, period);
  }
  return n;
}
