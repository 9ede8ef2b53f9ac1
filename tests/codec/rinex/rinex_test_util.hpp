// Helpers of the RINEX tests: files (plain or gzip) opened as seekable FILEs, and a decode
// run through a RINEX codec object that keeps copies of every delivered record.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "codec/object/object.h"
#include "codec/rinex/rinex.h"

namespace rinex_test {

inline std::string data_path(const std::string &name) {
  return std::string(ORBILINK_TEST_DATA_DIR) + "/rinex/" + name;
}

inline bool exists(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp != nullptr) fclose(fp);
  return fp != nullptr;
}

// A seekable file with the (decompressed) contents of path; null when it cannot be read.
inline FILE *open_text(const std::string &path) {
  // The length is tested first, because size() - 3 is unsigned and would wrap around for a shorter
  // path.
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".gz") != 0) return fopen(path.c_str(), "rb");
  const std::string cmd = "gzip -dc '" + path + "'";
  FILE *in = popen(cmd.c_str(), "r");
  if (in == nullptr) return nullptr;
  // A pipe cannot seek, so the decompressed bytes are copied to a temporary file, which the system
  // removes when it is closed. The pipe is closed even if no temporary file could be made.
  FILE *out = tmpfile();
  char buf[65536];
  size_t n;
  while (out != nullptr && (n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
  pclose(in);
  if (out != nullptr) rewind(out);
  return out;
}

// The file is rewound so that reading starts at the first byte. The caller owns it; decode_text
// passes it to decode_file, which closes it.
inline FILE *text_file(const std::string &text) {
  FILE *fp = tmpfile();
  if (fp == nullptr) return nullptr;
  fwrite(text.data(), 1, text.size(), fp);
  rewind(fp);
  return fp;
}

// One satellite with its signals stored inside. collect leaves head.sig null, so the signals are
// read from sig, and copying a Sat copies them too.
struct Sat {
  gnss_obs_per_sat head;
  gnss_obs_per_sig sig[MQCODEC_OBS_NSIG];
};
struct Epoch {
  mqcodec_time time;
  int flag;
  std::vector<Sat> sats;
};

// What collect gathered in one decode. ephs and eph_kinds grow together, so entry i of both
// describes the same record; kind_header is the kind of the last header seen, or 0 if none came.
struct Result {
  int kind_header = 0;
  std::vector<int> kinds;
  std::vector<Epoch> epochs;
  std::vector<mqcodec_eph> ephs;
  std::vector<int> eph_kinds;
  std::vector<mqcodec_geph> gephs;
  std::vector<int> errors;
  mqcodec_rnxobsinfo info{};  // its pointers are not valid after the decode
  uint8_t glofrq[28] = {};
  mqcodec_rnxobsh obsh{};
  mqcodec_rnxnavh navh{};
  mqcodec_rnxgnavh gnavh{};
  std::vector<std::string> obstypes[6];
  std::vector<std::string> comments;
};

inline void collect(void *user, int32_t, int32_t kind, void *rec, void *) {
  auto *r = static_cast<Result *>(user);
  // Zero and negative kinds are error codes. They are recorded without touching rec and do not
  // appear in kinds.
  if (kind <= 0) {
    r->errors.push_back(kind);
    return;
  }
  r->kinds.push_back(kind);
  if (kind == 101) {
    const auto *obs = static_cast<const nvxlib_gnss_obs *>(rec);
    Epoch e{obs->time, obs->flag, {}};
    for (int i = 0; i < obs->nsat; ++i) {
      Sat s{};
      s.head = obs->sat[i];
      s.head.sig = nullptr;
      memcpy(s.sig, obs->sat[i].sig, sizeof s.sig);
      e.sats.push_back(s);
    }
    r->epochs.push_back(e);
  } else if (kind == 102 || kind == 125 || kind == 127 || kind == 128) {
    r->ephs.push_back(*static_cast<const mqcodec_eph *>(rec));
    r->eph_kinds.push_back(kind);
  } else if (kind == 103) {
    r->gephs.push_back(*static_cast<const mqcodec_geph *>(rec));
  } else if (kind == 151) {
    r->kind_header = kind;
    r->info = *static_cast<const mqcodec_rnxobsinfo *>(rec);
    // The header is reached through a pointer that is good during the callback, so it is copied
    // now; types and comments are turned into strings for the same reason.
    r->obsh = *r->info.obsh;
    memcpy(r->glofrq, r->info.glofrq, sizeof r->glofrq);
    // A type list ends at its first empty entry or at MQCODEC_RNX_MAXTYPE. The bound is tested
    // first, so a full list is not read past its end.
    for (int s = 0; s < 6; ++s)
      for (int i = 0; i < MQCODEC_RNX_MAXTYPE && r->info.obstype[s][i][0] != '\0'; ++i)
        r->obstypes[s].push_back(r->info.obstype[s][i]);
    for (uint32_t i = 0; i < r->obsh.ncomment; ++i) r->comments.push_back(r->obsh.comment[i]);
  } else if (kind == 153) {
    r->kind_header = kind;
    r->gnavh = *static_cast<const mqcodec_rnxgnavh *>(rec);
  } else if (kind == 152 || (kind >= 155 && kind <= 157)) {
    r->kind_header = kind;
    r->navh = *static_cast<const mqcodec_rnxnavh *>(rec);
    for (uint32_t i = 0; i < r->navh.ncomment; ++i) r->comments.push_back(r->navh.comment[i]);
  }
}

// Decodes a whole open file through a fresh RINEX object; the file is closed.
inline Result decode_file(FILE *fp, uint8_t maxsat = 0) {
  // A null file gives an empty Result, so a missing input shows up as missing records and not as a
  // crash.
  Result r;
  if (fp == nullptr) return r;
  mqcodec_rinex_param param{maxsat, 1};
  mqcodec_object *obj = mqcodec_rinex_object_new(maxsat != 0 ? &param : nullptr);
  if (obj != nullptr) {
    obj->ops.decode(obj, fp, 0, &r, collect);
    mqcodec_rinex_object_free(obj);
  }
  fclose(fp);
  return r;
}

inline Result decode_path(const std::string &path) { return decode_file(open_text(path)); }
inline Result decode_text(const std::string &text) { return decode_file(text_file(text)); }

}  // namespace rinex_test
