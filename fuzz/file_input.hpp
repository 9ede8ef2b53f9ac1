// A fuzz input as a file for readers that take a path: written to one file per process and
// rewritten at every input, removed at exit. The file lives in /dev/shm where there is one (a
// disk-backed temporary folder costs ten times the decoding), else in TMPDIR or /tmp.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace fuzzutil {

class InputFile {
 public:
  // `suffix` is appended to the file's name (".tag" for a device's time-tag file).
  explicit InputFile(const char *stem, const char *suffix = "") {
    const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    char base[256];
    snprintf(base, sizeof base, "%s/%s_%d", dir && *dir ? dir : "/tmp", stem, static_cast<int>(getpid()));
    base_ = base;
    path_ = base_ + suffix;
  }
  ~InputFile() {
    unlink(path_.c_str());
    if (base_ != path_) unlink(base_.c_str());
  }
  // Writes the bytes as the file's whole contents; false when it cannot.
  bool write(const uint8_t *data, size_t size) const {
    FILE *fp = fopen(path_.c_str(), "wb");
    if (fp == nullptr) return false;
    const bool ok = fwrite(data, 1, size, fp) == size;
    return fclose(fp) == 0 && ok;
  }
  // An empty file at the name without the suffix (the data file beside a tag file).
  bool touch_base() const {
    FILE *fp = fopen(base_.c_str(), "wb");
    return fp != nullptr && fclose(fp) == 0;
  }
  const char *path() const { return path_.c_str(); }
  const char *base() const { return base_.c_str(); }

 private:
  std::string base_, path_;
};

}  // namespace fuzzutil
