#include "estimation/ins/ins_utils.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "estimation/ins/ins_matrix.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kInvPi = 0.3183098861837907;
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr double kInv180 = 0.005555555555555556;
constexpr double kInv360 = 0.002777777777777778;
// sqrt(12) / (5 (2^31 - 1)) and sqrt(75): 25 uniform values on 0 .. 2^31 - 1 to mean 0, variance 1.
constexpr double kRandScale = 3.226196036442045e-10;
constexpr double kRandShift = 8.660254037844386;
constexpr int kRandTerms = 25;
constexpr size_t kPathRoom = 1024;

// Whole turns to remove from an angle outside (-half, half]: the half-turn quotient q, rounded
// away from zero by one, halved toward zero. Kept in doubles: a 32-bit integer quotient would
// overflow (undefined) for angles beyond about 2^31 half turns, and those are wrapped too.
double whole_turns(double x, double inv_half) {
  double q = trunc(x * inv_half);
  double s = q >= 1.0 ? q + 1.0 : (q <= -1.0 ? q - 1.0 : 0.0);
  return trunc(s / 2.0);
}

}  // namespace

extern "C" {

double ins_limit_rad_pi(double x) {
  if (x > -kPi && x <= kPi) return x;
  return x - whole_turns(x, kInvPi) * kTwoPi;
}

double ins_limit_rad_2pi(double x) {
  if (x >= 0.0 && x < kTwoPi) return x;
  return x - kTwoPi * floor(x * kInvTwoPi);
}

double ins_limit_deg_180(double x) {
  if (x > -180.0 && x <= 180.0) return x;
  return x - 360.0 * whole_turns(x, kInv180);
}

double ins_limit_deg_360(double x) {
  if (x >= 0.0 && x < 360.0) return x;
  return x - 360.0 * floor(x * kInv360);
}

int ins_acc2rp_frd(const double acc[3], double rp[2]) {
  if (!acc || !rp) return -1;
  rp[0] = atan2(-acc[1], -acc[2]);
  rp[1] = atan2(acc[0], sqrt(acc[1] * acc[1] + acc[2] * acc[2]));
  return 0;
}

int ins_createdir(const char *path) {
  if (!path) return -1;
  size_t n = strnlen(path, kPathRoom);
  if (n >= kPathRoom) return -1;
  char dir[kPathRoom];
  memcpy(dir, path, n + 1);
  char *slash = strrchr(dir, '/');
  if (!slash) return 0;
  *slash = '\0';
  return mkdir(dir, 0777);
}

int ins_str2array(const char *text, const char *delimiters, double *values, int capacity) {
  if (!text || !delimiters || !values || capacity < 1) return 0;
  size_t len = strlen(text);
  char *copy = static_cast<char *>(ins_malloc(len + 1));
  if (!copy) return 0;
  memcpy(copy, text, len + 1);
  // At most `capacity` values: the caller's array is bounded, where a count of fields alone could
  // run past it. The re-entrant tokenizer: no position shared with other users of strtok, so
  // two threads (or an interleaved strtok user) cannot corrupt each other's split.
  char *save = nullptr;
  int n = 0;
  for (char *f = strtok_r(copy, delimiters, &save); f && n < capacity; f = strtok_r(nullptr, delimiters, &save))
    values[n++] = atof(f);
  ins_free(copy);
  return n;
}

double ins_randn(void) {
  double r = 0.0;
  for (int i = 0; i < kRandTerms; ++i) r += static_cast<double>(rand());
  return r * kRandScale - kRandShift;
}

}  // extern "C"
