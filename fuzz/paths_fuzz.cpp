// Fuzz target of the path helpers and of the input decompression: keyword replacement in path
// templates (one time, and every period of a span), wild-card expansion in a folder of known
// files, and uncompress on the input written as a file of a chosen extension (the gzip, tar
// and compact RINEX tools run as they would for a user's file). The LEX and geoid readers,
// which take bytes and files but hold no decoder, get the input too.
//
// Input: byte 0 picks the pass (mod 3: templates, wild cards, uncompress) and, for uncompress,
// the extension (byte 1); the rest is the template, the name pattern or the file.
#include <dirent.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/files/paths.h"
#include "base/files/uncompress.h"
#include "base/models/coords.h"
#include "codec/files/files.h"
#include "fuzz/touch.hpp"

namespace {

// A private folder of this process: the wild-card pass lists it, the uncompress pass writes
// its file and the tools' output there; removed at exit.
std::string g_dir;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
void remove_dir() {
  if (!g_dir.empty()) nftw(g_dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

const std::string &dir() {
  if (g_dir.empty()) {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char tmpl[256];
    snprintf(tmpl, sizeof tmpl, "%s/orbilink_paths_fuzz_XXXXXX", base);
    if (mkdtemp(tmpl) == nullptr) abort();
    g_dir = tmpl;
    atexit(remove_dir);
    for (const char *name : {"a.21o", "b.21o", "ab.21n", ".hidden", "x.gz", "rover_2021_265.ubx"}) {
      FILE *fp = fopen((g_dir + "/" + name).c_str(), "wb");
      if (fp != nullptr) fclose(fp);
    }
    mkdir((g_dir + "/sub").c_str(), 0700);
  }
  return g_dir;
}

// Everything in the folder but the listed files goes, so that each input starts alike.
void clean_outputs() {
  DIR *d = opendir(dir().c_str());
  if (d == nullptr) return;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "a.21o" || name == "b.21o" || name == "ab.21n" || name == ".hidden" ||
        name == "x.gz" || name == "rover_2021_265.ubx" || name == "sub")
      continue;
    const std::string path = dir() + "/" + name;
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  closedir(d);
}

std::string text(const uint8_t *data, size_t size, size_t cap) {
  std::string s(reinterpret_cast<const char *>(data), size < cap ? size : cap);
  const size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

void templates(const uint8_t *data, size_t size) {
  // Station names and the time come from the input's first bytes, the template from the rest.
  const std::string rov = text(data, size, 8), base = text(data + (size > 8 ? 8 : size), size > 8 ? size - 8 : 0, 8);
  const size_t at = size > 16 ? 16 : size;
  const std::string path = text(data + at, size - at, NVXLIB_MAXPATH + 16);
  int64_t t = 0;
  for (size_t i = 0; i < 8 && i < size; ++i) t = (t << 8) | data[i];
  const nvxlib_time time{static_cast<int64_t>(static_cast<uint64_t>(t) % 4102444800u), 0.25};
  char out[NVXLIB_MAXPATH];
  fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(nvxlib_reppath(path.c_str(), out, time, rov.c_str(),
                                                                            base.c_str()));
  fuzzutil::touch(out, strnlen(out, sizeof out));
  static char buffers[8][NVXLIB_MAXPATH];
  char *paths[8];
  for (int i = 0; i < 8; ++i) paths[i] = buffers[i];
  const nvxlib_time te{time.time + static_cast<int64_t>(t & 0x3FFFF), 0.0};
  const int n = nvxlib_reppaths(path.c_str(), paths, 8, time, te, rov.c_str(), base.c_str());
  for (int i = 0; i < n && i < 8; ++i) fuzzutil::touch(paths[i], strnlen(paths[i], NVXLIB_MAXPATH));
  char keyworded[NVXLIB_MAXPATH];
  snprintf(keyworded, sizeof keyworded, "%s", path.c_str());
  fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(reppath_keyword(keyworded, rov.c_str(), base.c_str()));
}

void wild_cards(const uint8_t *data, size_t size) {
  // A name pattern within the folder: separators become other characters.
  std::string name = text(data, size, 300);
  for (char &c : name)
    if (c == '/') c = '*';
  const std::string pattern = dir() + "/" + name;
  static char buffers[8][NVXLIB_MAXPATH];
  char *paths[8];
  for (int i = 0; i < 8; ++i) paths[i] = buffers[i];
  int n = nvxlib_expath(pattern.c_str(), paths, 8);
  for (int i = 0; i < n && i < 8; ++i) fuzzutil::touch(paths[i], strnlen(paths[i], NVXLIB_MAXPATH));
  n = expath(pattern.c_str(), paths, 8);
  for (int i = 0; i < n && i < 8; ++i) fuzzutil::touch(paths[i], strnlen(paths[i], NVXLIB_MAXPATH));
}

void decompress(uint8_t which, const uint8_t *data, size_t size) {
  static const char *const kExtensions[] = {".gz", ".Z", ".z", ".zip", ".tar", ".21d", ".21D", ".tar.gz", ".21o"};
  const std::string file = dir() + "/in" + kExtensions[which % (sizeof kExtensions / sizeof *kExtensions)];
  FILE *fp = fopen(file.c_str(), "wb");
  if (fp == nullptr) return;
  fwrite(data, 1, size, fp);
  fclose(fp);
  char out[1024] = "";
  fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(uncompress(file.c_str(), out));
  // The LEX and geoid entries take the same bytes and file.
  for (size_t i = 0; i < size && i < 64; ++i) input_lexr(nullptr, data[i]);
  fp = fopen(file.c_str(), "rb");
  if (fp != nullptr) {
    input_lexrf(nullptr, fp);
    fclose(fp);
  }
  if (opengeoid(which & 3, file.c_str()) != 0) {
    const double pos[3] = {0.9, -0.15, 10.0};
    fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(geoidh(pos));
    closegeoid();
  }
  clean_outputs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  dir();
  switch (data[0] % 3) {
    case 0: templates(data + 1, size - 1); break;
    case 1: wild_cards(data + 1, size - 1); break;
    default: decompress(data[1], data + 2, size - 2); break;
  }
  return 0;
}
