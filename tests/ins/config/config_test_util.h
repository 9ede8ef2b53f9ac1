// Helpers of the configuration tests: temporary text files, the captured ini error messages and
// the captured lines of log channel 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/platform/logger.h"
#include "ins/config/ini_parser.h"

namespace orbilink_test {

// The files write_temp made (and the dump files named after them), removed when the test process
// ends.
struct TempFiles {
  std::vector<std::string> paths;
  ~TempFiles() {
    for (const std::string &p : paths) std::remove(p.c_str());
  }
};

// A file name in the temporary folder named after the running test (tests run as parallel
// processes); removed when the process ends.
inline std::string temp_name(const std::string &name) {
  static TempFiles files;
  const auto *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string path = testing::TempDir() + "orbilink_cfg_" +
                     (info ? std::string(info->test_suite_name()) + "." + info->name() : "") + "_" + name;
  files.paths.push_back(path);
  return path;
}

// Writes the text into such a file.
inline std::string write_temp(const std::string &name, const std::string &text) {
  const std::string path = temp_name(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Collects the ini error callback's messages while alive.
class IniErrors {
 public:
  IniErrors() {
    text().clear();
    nvxlib_iniparser_set_error_callback(collect);
  }
  ~IniErrors() { nvxlib_iniparser_set_error_callback(nullptr); }
  const std::string &messages() const { return text(); }

 private:
  static std::string &text() {
    static std::string s;
    return s;
  }
  static int collect(const char *format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text() += buf;
    return n;
  }
};

// Collects the unstamped text of channel 0's messages while alive.
class InsLog {
 public:
  InsLog() {
    lines().clear();
    nvxlib_log_close(0);
    nvxlib_log_open(0, collect, nullptr);
    nvxlib_log_set_level_stdout(0, NVXLIB_LOG_TRACE);
  }
  ~InsLog() { nvxlib_log_close(0); }
  const std::vector<std::string> &all() const { return lines(); }
  bool has(const std::string &part) const {
    for (const auto &l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static std::vector<std::string> &lines() {
    static std::vector<std::string> v;
    return v;
  }
  static void collect(const char *s) { lines().push_back(s); }
};

}  // namespace orbilink_test
