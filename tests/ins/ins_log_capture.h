// Captures what log channel 0 hands to the platform's send-by-port hook (the INS record
// callback), so that tests can count the INS engine's messages.
#pragma once

#include <string>
#include <vector>

#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "ins/record/ins_record.h"

class InsLogCapture {
 public:
  struct Line {
    int port;
    std::string text;
  };
  InsLogCapture() {
    lines().clear();
    saved_ = nvxlib_get_sendbyportfunc();
    nvxlib_replace_sendbyport_func(hook);
    nvxlib_log_open(NVXLIB_LOG_CH_INS, nvxlib_ins_record_cb, nullptr);
    nvxlib_log_set_level(NVXLIB_LOG_CH_INS, 5);
  }
  ~InsLogCapture() { nvxlib_replace_sendbyport_func(saved_); }
  InsLogCapture(const InsLogCapture &) = delete;
  InsLogCapture &operator=(const InsLogCapture &) = delete;

  static std::vector<Line> &lines() {
    static std::vector<Line> l;
    return l;
  }
  // Lines containing the text.
  static int count(const std::string &needle) {
    int n = 0;
    for (const Line &l : lines())
      if (l.text.find(needle) != std::string::npos) ++n;
    return n;
  }
  static void clear() { lines().clear(); }

 private:
  static int hook(int port, int, const char *data, int length, int) {
    lines().push_back({port, std::string(data, static_cast<size_t>(length))});
    return 0;
  }
  nvxlib_sendbyport_func saved_;
};
