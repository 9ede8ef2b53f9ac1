// RXM-RAWX measurements from a stored peer decode (one "<offset>\t<UBX(RXM-RAWX, key=value,
// ...)>" line per message, gzipped): the test truth of the rover stream.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tools/replay/converter.hpp"

namespace peer_rawx {

// Turns the text of a stored decode into numbers: read() takes each matching line, splits it into
// a map from key to value text, then converts the fields it needs into one Rawx with its Meas
// entries. Messages keep the file's order and measurements the order of their numbered keys.
struct Meas {
  std::string gnss;  // "GPS", "GLONASS", ...
  int sv = 0;
  std::string sig;   // "L1_C/A", "L1_OF", ...
  int freq_id = 0;
  double pr = 0.0, cp = 0.0, dop = 0.0;
  int cno = 0, locktime = 0;
  int pr_valid = 0, cp_valid = 0, half_cyc = 0, sub_half_cyc = 0, cp_std = 0;
};

struct Rawx {
  double tow = 0.0;
  int week = 0;
  std::vector<Meas> meas;
};

inline std::vector<Rawx> read(const std::string &path) {
  std::vector<Rawx> out;
  std::vector<uint8_t> bytes;
  // A failed read returns the same empty vector as a file without such messages, so callers must
  // check for emptiness.
  if (!orbilink::replay::read_input(path, &bytes)) return out;
  const std::string text(bytes.begin(), bytes.end());
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t at = line.find("<UBX(RXM-RAWX, ");
    if (at == std::string::npos) continue;
    std::map<std::string, std::string> kv;
    // 15 is the length of the searched prefix, so p starts on the first key.
    size_t p = at + 15;
    while (p < line.size()) {
      const size_t eq = line.find('=', p);
      if (eq == std::string::npos) break;
      size_t stop = line.find(", ", eq);
      // The last pair has no ", " behind it and ends at ")>"; both are two characters, so stop + 2
      // steps past either.
      if (stop == std::string::npos) stop = line.find(")>", eq);
      if (stop == std::string::npos) stop = line.size();
      kv[line.substr(p, eq - p)] = line.substr(eq + 1, stop - eq - 1);
      p = stop + 2;
    }
    Rawx r;
    r.tow = atof(kv["rcvTow"].c_str());
    r.week = atoi(kv["week"].c_str());
    const int n = atoi(kv["numMeas"].c_str());
    for (int i = 1; i <= n; ++i) {
      char suffix[16];
      // Keys count from 1 with at least two digits: for i = 3, get("prMes") looks up "prMes_03".
      snprintf(suffix, sizeof suffix, "_%02d", i);
      // A missing key gives an empty string, which atoi and atof turn into 0.
      auto get = [&](const char *key) { return kv[std::string(key) + suffix]; };
      Meas m;
      m.gnss = get("gnssId");
      m.sv = atoi(get("svId").c_str());
      m.sig = get("sigId");
      m.freq_id = atoi(get("freqId").c_str());
      m.pr = atof(get("prMes").c_str());
      m.cp = atof(get("cpMes").c_str());
      m.dop = atof(get("doMes").c_str());
      m.cno = atoi(get("cno").c_str());
      m.locktime = atoi(get("locktime").c_str());
      m.pr_valid = atoi(get("prValid").c_str());
      m.cp_valid = atoi(get("cpValid").c_str());
      m.half_cyc = atoi(get("halfCyc").c_str());
      m.cp_std = atoi(get("cpStd").c_str());
      m.sub_half_cyc = atoi(get("subHalfCyc").c_str());
      r.meas.push_back(m);
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace peer_rawx
