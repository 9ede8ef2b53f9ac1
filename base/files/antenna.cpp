// ANTEX and NGS antenna calibration readers.
#include "base/files/antenna.h"

#include <stdio.h>
#include <string.h>

#include "base/files/files_common.hpp"
#include "base/records/satellite.h"

namespace {

using nvxlib::files::columns;
using nvxlib::files::kLineBytes;
using nvxlib::files::read_numbers;

constexpr int32_t kGrowBy = 256;
constexpr int kNumVar = 19;   // elevation grid 0..90 deg in 5 deg steps
constexpr double kMm = 1e-3;  // file values in millimetres

// Appends one record; a failed growth empties the set and the record is dropped.
void append(pcvset &set, const pcv &rec) {
  if (set.n >= set.nmax && !nvxlib::files::grow_array(set.pcv, set.n, set.nmax, set.nmax + kGrowBy))
    return;
  set.pcv[set.n++] = rec;
}

bool has_suffix(const char *name, const char *suffix) {
  const size_t n = strlen(name), m = strlen(suffix);
  return n >= m && strcmp(name + n - m, suffix) == 0;
}

// ANTEX frequency number (columns 5-6 of "START OF FREQUENCY") to the record's index.
int antex_frequency(const char *line) {
  char num[3];
  columns(line, 4, 2, num);
  switch (atoi(num)) {
    case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    default: return -1;
  }
}

// Elevation-dependent variations of a NOAZI line; a short row repeats its last value.
void read_noazi(const char *line, double *var) {
  double v[kNumVar];
  const int n = strlen(line) > 8 ? read_numbers(line + 8, v, kNumVar) : 0;
  for (int i = 0; i < kNumVar && n > 0; ++i) var[i] = v[i < n ? i : n - 1] * kMm;
}

// State of the ANTEX reader between lines.
struct AntexState {
  bool in_antenna = false;
  int freq = -1;  // selected frequency index, -1 none
  pcv rec{};
};

void antex_line(const char *line, AntexState &st, pcvset &set) {
  if (strlen(line) < 60 || strncmp(line + 60, "COMMENT", 7) == 0) return;
  const char *label = line + 60;
  if (strncmp(label, "START OF ANTENNA", 16) == 0) {
    st = AntexState{};
    st.in_antenna = true;
    return;
  }
  if (!st.in_antenna) return;
  if (strncmp(label, "END OF ANTENNA", 14) == 0) {
    append(set, st.rec);
    st = AntexState{};
    return;
  }
  if (strncmp(label, "TYPE / SERIAL NO", 16) == 0) {
    columns(line, 0, 20, st.rec.type);
    columns(line, 20, 20, st.rec.code);
    char mid[9];
    columns(line, 23, 8, mid);
    if (mid[0] == '\0') st.rec.sat = satid2no(st.rec.code);
  } else if (strncmp(label, "VALID FROM", 10) == 0) {
    str2time(line, 0, 43, &st.rec.ts);
  } else if (strncmp(label, "VALID UNTIL", 11) == 0) {
    str2time(line, 0, 43, &st.rec.te);
  } else if (strncmp(label, "START OF FREQUENCY", 18) == 0) {
    const int f = antex_frequency(line);
    if (f >= 0) st.freq = f;
  } else if (strncmp(label, "END OF FREQUENCY", 16) == 0) {
    st.freq = -1;
  } else if (strncmp(label, "NORTH / EAST / UP", 17) == 0 && st.freq >= 0) {
    double v[3];
    if (read_numbers(line, v, 3) < 3) return;
    double *off = st.rec.off[st.freq];
    if (st.rec.sat == 0) {  // receiver: east, north, up
      off[0] = v[1] * kMm, off[1] = v[0] * kMm, off[2] = v[2] * kMm;
    } else {  // satellite: x, y, z of the body frame
      off[0] = v[0] * kMm, off[1] = v[1] * kMm, off[2] = v[2] * kMm;
    }
  }
  if (st.freq >= 0 && strstr(line, "NOAZI") != nullptr) read_noazi(line, st.rec.var[st.freq]);
}

void read_antex(FILE *fp, pcvset &set) {
  char line[kLineBytes];
  AntexState st;
  while (fgets(line, sizeof line, fp) != nullptr) antex_line(line, st, set);
}

// NGS calibration file: a record is a name line and six value lines (offsets, 10 + 9
// variations, for two frequencies).
void read_ngs(FILE *fp, pcvset &set) {
  char line[kLineBytes];
  pcv rec{};
  int n = 0;  // lines of the current record, 0 before the first
  while (fgets(line, sizeof line, fp) != nullptr) {
    if (strlen(line) >= 62 && line[61] == '|') continue;
    if (line[0] != ' ' && line[0] != '\n' && line[0] != '\r') {
      rec = pcv{};
      columns(line, 0, 61, rec.type);
      n = 1;
      continue;
    }
    if (n < 1 || n > 6) continue;
    const int f = (n - 1) / 3, row = (n - 1) % 3;
    double v[10];
    const int k = read_numbers(line, v, row == 1 ? 10 : row == 2 ? 9 : 3);
    if (row == 0 && k >= 3) {
      rec.off[f][0] = v[1] * kMm, rec.off[f][1] = v[0] * kMm, rec.off[f][2] = v[2] * kMm;
    } else if (row > 0) {
      for (int i = 0; i < k; ++i) rec.var[f][(row == 1 ? 0 : 10) + i] = v[i] * kMm;
    }
    if (++n == 7) append(set, rec);
  }
}

bool in_window(const pcv &p, nvxlib_time t) {
  if (p.ts.time != 0 && timediff(p.ts, t) > 0.0) return false;
  if (p.te.time != 0 && timediff(p.te, t) < 0.0) return false;
  return true;
}

}  // namespace

int readpcv(const char *file, pcvset *set) {
  if (file == nullptr || set == nullptr) return 0;
  FILE *fp = fopen(file, "r");
  if (fp == nullptr) return 0;
  if (has_suffix(file, ".atx") || has_suffix(file, ".ATX")) read_antex(fp, *set);
  else read_ngs(fp, *set);
  fclose(fp);
  return 1;
}

pcv *searchpcv(int sat, const char *type, nvxlib_time time, const pcvset *set) {
  if (set == nullptr || set->pcv == nullptr) return nullptr;
  if (sat != 0) {
    for (int i = 0; i < set->n; ++i)
      if (set->pcv[i].sat == sat && in_window(set->pcv[i], time)) return &set->pcv[i];
    return nullptr;
  }
  if (type == nullptr) return nullptr;
  // Antenna and radome words of the type text.
  char buf[64], words[2][64];
  snprintf(buf, sizeof buf, "%s", type);
  int nw = 0;
  for (const char *p = buf; *p != '\0' && nw < 2;) {
    while (*p == ' ') ++p;
    int len = 0;
    while (p[len] != '\0' && p[len] != ' ') ++len;
    if (len == 0) break;
    memcpy(words[nw], p, static_cast<size_t>(len));
    words[nw++][len] = '\0';
    p += len;
  }
  if (nw == 0) return nullptr;
  for (int i = 0; i < set->n; ++i) {
    bool all = true;
    for (int w = 0; w < nw; ++w) all = all && strstr(set->pcv[i].type, words[w]) != nullptr;
    if (all) return &set->pcv[i];
  }
  for (int i = 0; i < set->n; ++i)
    if (strncmp(set->pcv[i].type, words[0], strlen(words[0])) == 0) return &set->pcv[i];
  return nullptr;
}

void nvxlib_free_pcvset(pcvset *set) {
  if (set != nullptr) nvxlib::files::release_array(set->pcv, set->n, set->nmax);
}
