// Shared pieces of the INS line parsers: the private area, the line and its values, the output
// forms and the time and frame helpers.
#pragma once

#include "estimation/vector/vector.h"
#include "server/insline/insline.h"

namespace orbilink::insline {

struct Private {
  nvxlib_decode_ins_alloc_func alloc;
  nvxlib_decode_ins_free_func free;
  ins_vector *acc_vec[3];
  ins_vector *gyro_vec[3];
  ins_imud *first;      // copy of the first averaged sample; null until averaging starts
  nvxlib_time win_time; // whole seconds of the last emitted sample and its slot's fraction
};

// A line bounded to its length and NUL; null text when too long or absent.
struct Line {
  char text[INSLINE_MAX_LINE];
  int len = 0;
  bool ok = false;
};
// Copies the line (refusing INSLINE_MAX_LINE characters or more).
Line take_line(const char *line, int length);

// Comma-separated values; an empty field reads 0 and keeps its place, a token that is not a
// finite number reads 0, at most 64 values.
struct Values {
  double v[INSLINE_MAX_VALUES] = {};
  int n = 0;
  double operator[](int i) const { return (i >= 0 && i < n) ? v[i] : 0.0; }
};
Values split_values(const char *text);
// Values of the text from character `start` on (none when the text is shorter).
Values values_from(const Line &line, int start);

// A double as an int: truncated toward zero, 0 for non-finite values, clamped to the int range.
int to_int(double x);
// GPS time of week and seconds; seconds beyond +-1e9 (or not a number) count as 0.
nvxlib_time week_time(int week, double sec);
// Time with no week: whole seconds 0, the fraction holding the seconds as read.
nvxlib_time no_week_time(double sec);

ins_imud *clear_imu(nvxlib_decode_ins *dec);
ins_odod *clear_odo(nvxlib_decode_ins *dec);
navsol *clear_gnss(nvxlib_decode_ins *dec);
// Delivers an IMU sample: averaged (then marked) or not; the record kind, or 0 when held back.
int deliver_imu(nvxlib_decode_ins *dec, bool averaged);

// ECEF position of latitude and longitude (radians) and height.
void geodetic_to_ecef(double lat, double lon, double h, double *r);
// Local rotation E at (lat, lon): rows east, north, up, column-major.
void local_rotation(double lat, double lon, double *E);
// diag(E^T diag(d) E): with root, square roots of it.
void rotate_diag(const double *E, const double *d, double *out, bool root);
// E^T v: a local east, north, up vector in ECEF.
void enu_to_ecef(const double *E, const double *v, double *out);

constexpr double kD2R = 3.141592653589793 / 180.0;

}  // namespace orbilink::insline
