// The text of RINEX 3 observation and navigation files read by hand, column by column as the
// format lays them out: the truth the replay streams are checked against.
#pragma once

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace rinex_text {

// GPS seconds since 1980-01-06 of a GPS calendar time.
inline double gps_seconds(int y, int mo, int d, int h, int mi, double s) {
  // Days from 1970-01-01 (civil calendar).
  const int yy = mo <= 2 ? y - 1 : y;
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  return static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + s - 315964800.0;
}

struct Value {
  double v = 0.0;
  bool present = false;
  int lli = 0;
};

struct ObsEpoch {
  double time = 0.0;  // GPS seconds since 1980-01-06
  // Satellite id ("G05") -> observation type ("C1C") -> value.
  std::map<std::string, std::map<std::string, Value>> sats;
};

struct ObsFile {
  std::map<char, std::vector<std::string>> types;
  std::vector<ObsEpoch> epochs;
};

inline std::vector<std::string> lines_of(const std::string &path) {
  std::vector<std::string> out;
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, fp) != nullptr) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
  }
  fclose(fp);
  return out;
}

inline std::string field(const std::string &l, size_t at, size_t n) { return at < l.size() ? l.substr(at, n) : ""; }

inline ObsFile read_obs(const std::string &path) {
  ObsFile f;
  const std::vector<std::string> lines = lines_of(path);
  size_t i = 0;
  char cont = 0;
  for (; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    const std::string label = field(l, 60, 20);
    if (label.rfind("END OF HEADER", 0) == 0) {
      ++i;
      break;
    }
    if (label.rfind("SYS / # / OBS TYPES", 0) == 0) {
      char sys = l[0] != ' ' ? l[0] : cont;
      cont = sys;
      for (size_t k = 0; k < 13; ++k) {
        const std::string t = field(l, 7 + 4 * k, 3);
        if (t.size() == 3 && t[0] != ' ') f.types[sys].push_back(t);
      }
    }
  }
  for (; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (l.empty() || l[0] != '>') continue;
    int y, mo, d, h, mi, flag, n;
    double s;
    if (sscanf(l.c_str() + 1, "%d %d %d %d %d %lf %d %d", &y, &mo, &d, &h, &mi, &s, &flag, &n) != 8) continue;
    ObsEpoch e;
    e.time = gps_seconds(y, mo, d, h, mi, s);
    for (int k = 0; k < n && i + 1 < lines.size(); ++k) {
      const std::string &sl = lines[++i];
      const std::string id = field(sl, 0, 3);
      const std::vector<std::string> &types = f.types[id[0]];
      auto &sat = e.sats[id];
      for (size_t t = 0; t < types.size(); ++t) {
        const std::string v = field(sl, 3 + 16 * t, 14);
        Value val;
        if (v.find_first_not_of(' ') != std::string::npos) {
          val.v = atof(v.c_str());
          val.present = true;
          const std::string lli = field(sl, 3 + 16 * t + 14, 1);
          val.lli = lli.empty() || lli[0] == ' ' ? 0 : lli[0] - '0';
        }
        sat[types[t]] = val;
      }
    }
    f.epochs.push_back(e);
  }
  return f;
}

// One Kepler navigation record: the satellite, its time of clock and the 29 orbit values that
// follow the three clock values (broadcast orbits 1 to 7, four to a line).
struct NavRecord {
  std::string id;       // "G05", "E11", ...
  double toc = 0.0;     // GPS seconds since 1980-01-06 (BeiDou records would be BDT)
  double af[3] = {};
  double v[29] = {};    // IODE, Crs, delta n, M0, Cuc, e, Cus, sqrt A, toe, Cic, Omega0, Cis,
                        // i0, Crc, omega, Omega dot, IDOT, L2 codes / data sources, week,
                        // L2P flag, accuracy, health, TGD, IODC / BGD E5b, t_trans, fit, ...
};

inline double number(const std::string &s) {
  std::string t = s;
  for (char &c : t)
    if (c == 'D' || c == 'd') c = 'E';
  return atof(t.c_str());
}

// GPS, Galileo and QZSS records of a RINEX 3 navigation file.
inline std::vector<NavRecord> read_nav(const std::string &path) {
  std::vector<NavRecord> out;
  const std::vector<std::string> lines = lines_of(path);
  size_t i = 0;
  while (i < lines.size() && field(lines[i], 60, 13) != "END OF HEADER") ++i;
  for (++i; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (l.size() < 23 || l[0] == ' ') continue;
    const char sys = l[0];
    const int more = sys == 'R' || sys == 'S' ? 3 : 7;
    if (sys != 'G' && sys != 'E' && sys != 'J') {
      i += static_cast<size_t>(more);
      continue;
    }
    NavRecord r;
    r.id = field(l, 0, 3);
    int y, mo, d, h, mi, s;
    if (sscanf(l.c_str() + 4, "%d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &s) != 6) continue;
    r.toc = gps_seconds(y, mo, d, h, mi, s);
    for (int k = 0; k < 3; ++k) r.af[k] = number(field(l, 23 + 19 * k, 19));
    int n = 0;
    for (int k = 1; k <= more && i + 1 < lines.size(); ++k) {
      const std::string &ol = lines[++i];
      for (int j = 0; j < 4 && n < 29; ++j, ++n) r.v[n] = number(field(ol, 4 + 19 * j, 19));
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace rinex_text
