// Helpers of the UBX tests: reading captures, collecting decoded epochs through a raw codec
// object, and the independent peer decode of RXM-RAWX ("key=value, ..." lines).
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "codec/object/object.h"
#include "codec/records/obs_records.h"

namespace ubxtest {

// A path that cannot be opened gives an empty vector, the same result as an empty file, so a test
// has to check the size to notice a missing capture.
inline std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(fp);
  return out;
}

// Only '\n' separates lines and is dropped; a '\r' stays at the end of its line. Inner empty lines
// are kept, so "a\n\nb" gives "a", "" and "b", while a final newline adds no extra line.
inline std::vector<std::string> split_lines(const std::vector<uint8_t> &bytes) {
  std::vector<std::string> lines;
  std::string cur;
  for (uint8_t b : bytes) {
    if (b == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(b));
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// One decoded signal, copied out of the record during the callback.
struct Sig {
  int sys, prn, code, snr, lli;
  uint32_t lock;
  double pr, cp, dop;
};
struct Epoch {
  int64_t time;
  double sec;
  std::vector<Sig> sigs;
  int nsat;
};

struct Collector {
  std::vector<Epoch> epochs;
  std::vector<int32_t> errors;
  static void cb(void *user, int32_t status, int32_t kind, void *record, void *) {
    auto *c = static_cast<Collector *>(user);
    // A nonzero status is dropped before kind is looked at, so a negative kind lands in errors
    // only when status is 0.
    if (status != 0) return;
    if (kind < 0) {
      c->errors.push_back(kind);
      return;
    }
    if (kind != 101 || record == nullptr) return;
    const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
    Epoch e{obs->time.time, obs->time.sec, {}, obs->nsat};
    for (int i = 0; i < obs->nsat; ++i) {
      const gnss_obs_per_sat &s = obs->sat[i];
      for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) {
        const gnss_obs_per_sig &g = s.sig[k];
        // Code 0 marks an unused slot. A satellite with no used slot adds nothing to sigs but
        // still counts in nsat.
        if (g.code == 0) continue;
        e.sigs.push_back({s.sys, s.prn, g.code, g.snr, g.lli, g.lock, g.pr, g.cp, g.dop});
      }
    }
    c->epochs.push_back(e);
  }
};

// Decodes bytes through a raw object of the given sub-type character in chunks of `chunk`.
inline Collector decode_raw(const std::vector<uint8_t> &bytes, int subtype, size_t chunk = 4096,
                            int32_t measadj = 0, int32_t *failures = nullptr) {
  Collector c;
  mqcodec_object_param p{0, subtype, 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  o->ops.setopt(o, MQCODEC_OPT_MEASADJ, &measadj, nullptr, nullptr);
  // chunk must be above 0, since i advances by it. With 4096, 10000 bytes go in as 4096, 4096 and
  // 1808.
  for (size_t i = 0; i < bytes.size(); i += chunk) {
    const size_t n = bytes.size() - i < chunk ? bytes.size() - i : chunk;
    o->ops.decode(o, bytes.data() + i, static_cast<int32_t>(n), &c, Collector::cb);
  }
  // The count is queried from the object, so this has to come before free.
  if (failures != nullptr) *failures = o->ops.query(o, MQCODEC_QUERY_CRC_FAILURES, 0);
  mqcodec_get_raw_allocator()->free(o);
  return c;
}

// Fields of one peer line: "<offset>\t<UBX(RXM-RAWX, a=1, b=2, ...)>".
inline std::map<std::string, std::string> peer_fields(const std::string &line) {
  std::map<std::string, std::string> f;
  // Starting at the first ", " skips the offset and message name. Each item runs to the next
  // separator, the last one to ")>"; an item without '=' is ignored and a repeated key keeps its
  // later value.
  size_t at = line.find(", ");
  const size_t end = line.rfind(")>");
  while (at != std::string::npos && at < end) {
    const size_t next = line.find(", ", at + 2);
    const std::string item = line.substr(at + 2, (next == std::string::npos ? end : next) - at - 2);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) f[item.substr(0, eq)] = item.substr(eq + 1);
    at = next;
  }
  return f;
}

}  // namespace ubxtest
