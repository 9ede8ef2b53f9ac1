// Helpers of the inertial mathematics tests: a capture of logger channels and small matrix
// helpers written out independently of the library (column-major 3 x 3).
#pragma once

#include <math.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/platform/logger.h"

namespace ins_test {

using M3 = std::array<double, 9>;
using V3 = std::array<double, 3>;

inline std::vector<std::string> &captured() {
  static std::vector<std::string> lines;
  return lines;
}
inline void capture_writer(const char *s) { captured().push_back(s); }

// Routes logger channels (channel 0 unless named) to one capture while alive; a level >= 0 is
// set on each of them too.
class LogCapture {
 public:
  explicit LogCapture(std::initializer_list<int> channels = {NVXLIB_LOG_CH_INS}, int level = -1) {
    captured().clear();
    for (int ch : channels) {
      if (n_ == kMaxChannels) break;
      channels_[n_++] = ch;
      nvxlib_log_close(ch);
      nvxlib_log_open(ch, capture_writer, nullptr);
      if (level >= 0) nvxlib_log_set_level(ch, static_cast<uint8_t>(level));
    }
  }
  ~LogCapture() {
    for (int i = 0; i < n_; ++i) nvxlib_log_close(channels_[i]);
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  // Whether a captured line holds `text`.
  bool saw(const std::string &text) const {
    for (const std::string &s : captured())
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  // Texts with the "[tttttt.ttt]" stamp removed.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto &s : captured()) out.push_back(s.size() > 12 && s[0] == '[' ? s.substr(s.find(']') + 1) : s);
    return out;
  }

 private:
  static constexpr int kMaxChannels = 4;
  int channels_[kMaxChannels] = {};
  int n_ = 0;
};

inline double el(const M3 &A, int r, int c) { return A[r + 3 * c]; }

inline M3 mul(const M3 &A, const M3 &B) {
  M3 M{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) M[r + 3 * c] += el(A, r, k) * el(B, k, c);
  return M;
}

inline M3 transpose(const M3 &A) {
  M3 T{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) T[c + 3 * r] = el(A, r, c);
  return T;
}

inline M3 identity() { return M3{1, 0, 0, 0, 1, 0, 0, 0, 1}; }

// Elementary rotations R_x, R_y, R_z (a vector rotated by +a about the axis).
inline M3 rot_x(double a) { return M3{1, 0, 0, 0, cos(a), sin(a), 0, -sin(a), cos(a)}; }
inline M3 rot_y(double a) { return M3{cos(a), 0, -sin(a), 0, 1, 0, sin(a), 0, cos(a)}; }
inline M3 rot_z(double a) { return M3{cos(a), sin(a), 0, -sin(a), cos(a), 0, 0, 0, 1}; }

inline double max_abs_diff(const double *a, const double *b, int n) {
  double d = 0.0;
  for (int i = 0; i < n; ++i) d = fmax(d, fabs(a[i] - b[i]));
  return d;
}

// Angle of the rotation A B^T (how far apart two rotation matrices are), radians.
inline double rotation_angle_between(const M3 &A, const M3 &B) {
  M3 D = mul(A, transpose(B));
  double c = 0.5 * (D[0] + D[4] + D[8] - 1.0);
  double s = 0.5 * sqrt((D[5] - D[7]) * (D[5] - D[7]) + (D[6] - D[2]) * (D[6] - D[2]) + (D[1] - D[3]) * (D[1] - D[3]));
  return atan2(s, c);
}

}  // namespace ins_test
