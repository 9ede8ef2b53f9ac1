// Codec coordinate conversions and the inertial-to-Earth-fixed rotation.
#include "codec/common/coords.h"

#include <cmath>
#include <cstring>

#include "codec/common/vectors.h"

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kAs2R = kPi / 180.0 / 3600.0;  // arcseconds to radians

// IAU 1980 nutation series, 106 terms in the order of the IERS table (IERS Conventions 1996,
// Table 5.1; Explanatory Supplement to the Astronomical Almanac 1992, 3.222). Generated from
// the project's nutation_iau1980.csv; a test checks every row against that file.
constexpr mqcodec::NutationTerm kNutation[106] = {
    {{ 0,  0,  0,  0,  1}, -171996.0, -174.2, 92025.0, 8.9},
    {{ 0,  0,  2, -2,  2}, -13187.0, -1.6, 5736.0, -3.1},
    {{ 0,  0,  2,  0,  2}, -2274.0, -0.2, 977.0, -0.5},
    {{ 0,  0,  0,  0,  2}, 2062.0, 0.2, -895.0, 0.5},
    {{ 0, -1,  0,  0,  0}, -1426.0, 3.4, 54.0, -0.1},
    {{ 1,  0,  0,  0,  0}, 712.0, 0.1, -7.0, 0.0},
    {{ 0,  1,  2, -2,  2}, -517.0, 1.2, 224.0, -0.6},
    {{ 0,  0,  2,  0,  1}, -386.0, -0.4, 200.0, 0.0},
    {{ 1,  0,  2,  0,  2}, -301.0, 0.0, 129.0, -0.1},
    {{ 0, -1,  2, -2,  2}, 217.0, -0.5, -95.0, 0.3},
    {{-1,  0,  0,  2,  0}, 158.0, 0.0, -1.0, 0.0},
    {{ 0,  0,  2, -2,  1}, 129.0, 0.1, -70.0, 0.0},
    {{-1,  0,  2,  0,  2}, 123.0, 0.0, -53.0, 0.0},
    {{ 1,  0,  0,  0,  1}, 63.0, 0.1, -33.0, 0.0},
    {{ 0,  0,  0,  2,  0}, 63.0, 0.0, -2.0, 0.0},
    {{-1,  0,  2,  2,  2}, -59.0, 0.0, 26.0, 0.0},
    {{-1,  0,  0,  0,  1}, -58.0, -0.1, 32.0, 0.0},
    {{ 1,  0,  2,  0,  1}, -51.0, 0.0, 27.0, 0.0},
    {{-2,  0,  0,  2,  0}, -48.0, 0.0, 1.0, 0.0},
    {{-2,  0,  2,  0,  1}, 46.0, 0.0, -24.0, 0.0},
    {{ 0,  0,  2,  2,  2}, -38.0, 0.0, 16.0, 0.0},
    {{ 2,  0,  2,  0,  2}, -31.0, 0.0, 13.0, 0.0},
    {{ 2,  0,  0,  0,  0}, 29.0, 0.0, -1.0, 0.0},
    {{ 1,  0,  2, -2,  2}, 29.0, 0.0, -12.0, 0.0},
    {{ 0,  0,  2,  0,  0}, 26.0, 0.0, -1.0, 0.0},
    {{ 0,  0,  2, -2,  0}, -22.0, 0.0, 0.0, 0.0},
    {{-1,  0,  2,  0,  1}, 21.0, 0.0, -10.0, 0.0},
    {{ 0,  2,  0,  0,  0}, 17.0, -0.1, 0.0, 0.0},
    {{ 0,  2,  2, -2,  2}, -16.0, 0.1, 7.0, 0.0},
    {{-1,  0,  0,  2,  1}, 16.0, 0.0, -8.0, 0.0},
    {{ 0,  1,  0,  0,  1}, -15.0, 0.0, 9.0, 0.0},
    {{ 1,  0,  0, -2,  1}, -13.0, 0.0, 7.0, 0.0},
    {{ 0, -1,  0,  0,  1}, -12.0, 0.0, 6.0, 0.0},
    {{ 2,  0, -2,  0,  0}, 11.0, 0.0, 0.0, 0.0},
    {{-1,  0,  2,  2,  1}, -10.0, 0.0, 5.0, 0.0},
    {{ 1,  0,  2,  2,  2}, -8.0, 0.0, 3.0, 0.0},
    {{ 0, -1,  2,  0,  2}, -7.0, 0.0, 3.0, 0.0},
    {{ 0,  0,  2,  2,  1}, -7.0, 0.0, 3.0, 0.0},
    {{ 1,  1,  0, -2,  0}, -7.0, 0.0, 0.0, 0.0},
    {{ 0,  1,  2,  0,  2}, 7.0, 0.0, -3.0, 0.0},
    {{-2,  0,  0,  2,  1}, -6.0, 0.0, 3.0, 0.0},
    {{ 0,  0,  0,  2,  1}, -6.0, 0.0, 3.0, 0.0},
    {{ 2,  0,  2, -2,  2}, 6.0, 0.0, -3.0, 0.0},
    {{ 1,  0,  0,  2,  0}, 6.0, 0.0, 0.0, 0.0},
    {{ 1,  0,  2, -2,  1}, 6.0, 0.0, -3.0, 0.0},
    {{ 0,  0,  0, -2,  1}, -5.0, 0.0, 3.0, 0.0},
    {{ 0, -1,  2, -2,  1}, -5.0, 0.0, 3.0, 0.0},
    {{ 2,  0,  2,  0,  1}, -5.0, 0.0, 3.0, 0.0},
    {{ 1, -1,  0,  0,  0}, 5.0, 0.0, 0.0, 0.0},
    {{ 1,  0,  0, -1,  0}, -4.0, 0.0, 0.0, 0.0},
    {{ 0,  0,  0,  1,  0}, -4.0, 0.0, 0.0, 0.0},
    {{ 0,  1,  0, -2,  0}, -4.0, 0.0, 0.0, 0.0},
    {{ 1,  0, -2,  0,  0}, 4.0, 0.0, 0.0, 0.0},
    {{ 2,  0,  0, -2,  1}, 4.0, 0.0, -2.0, 0.0},
    {{ 0,  1,  2, -2,  1}, 4.0, 0.0, -2.0, 0.0},
    {{ 1,  1,  0,  0,  0}, -3.0, 0.0, 0.0, 0.0},
    {{ 1, -1,  0, -1,  0}, -3.0, 0.0, 0.0, 0.0},
    {{-1, -1,  2,  2,  2}, -3.0, 0.0, 1.0, 0.0},
    {{ 0, -1,  2,  2,  2}, -3.0, 0.0, 1.0, 0.0},
    {{ 1, -1,  2,  0,  2}, -3.0, 0.0, 1.0, 0.0},
    {{ 3,  0,  2,  0,  2}, -3.0, 0.0, 1.0, 0.0},
    {{-2,  0,  2,  0,  2}, -3.0, 0.0, 1.0, 0.0},
    {{ 1,  0,  2,  0,  0}, 3.0, 0.0, 0.0, 0.0},
    {{-1,  0,  2,  4,  2}, -2.0, 0.0, 1.0, 0.0},
    {{ 1,  0,  0,  0,  2}, -2.0, 0.0, 1.0, 0.0},
    {{-1,  0,  2, -2,  1}, -2.0, 0.0, 1.0, 0.0},
    {{ 0, -2,  2, -2,  1}, -2.0, 0.0, 1.0, 0.0},
    {{-2,  0,  0,  0,  1}, -2.0, 0.0, 1.0, 0.0},
    {{ 2,  0,  0,  0,  1}, 2.0, 0.0, -1.0, 0.0},
    {{ 3,  0,  0,  0,  0}, 2.0, 0.0, 0.0, 0.0},
    {{ 1,  1,  2,  0,  2}, 2.0, 0.0, -1.0, 0.0},
    {{ 0,  0,  2,  1,  2}, 2.0, 0.0, -1.0, 0.0},
    {{ 1,  0,  0,  2,  1}, -1.0, 0.0, 0.0, 0.0},
    {{ 1,  0,  2,  2,  1}, -1.0, 0.0, 1.0, 0.0},
    {{ 1,  1,  0, -2,  1}, -1.0, 0.0, 0.0, 0.0},
    {{ 0,  1,  0,  2,  0}, -1.0, 0.0, 0.0, 0.0},
    {{ 0,  1,  2, -2,  0}, -1.0, 0.0, 0.0, 0.0},
    {{ 0,  1, -2,  2,  0}, -1.0, 0.0, 0.0, 0.0},
    {{ 1,  0, -2,  2,  0}, -1.0, 0.0, 0.0, 0.0},
    {{ 1,  0, -2, -2,  0}, -1.0, 0.0, 0.0, 0.0},
    {{ 1,  0,  2, -2,  0}, -1.0, 0.0, 0.0, 0.0},
    {{ 1,  0,  0, -4,  0}, -1.0, 0.0, 0.0, 0.0},
    {{ 2,  0,  0, -4,  0}, -1.0, 0.0, 0.0, 0.0},
    {{ 0,  0,  2,  4,  2}, -1.0, 0.0, 0.0, 0.0},
    {{ 0,  0,  2, -1,  2}, -1.0, 0.0, 0.0, 0.0},
    {{-2,  0,  2,  4,  2}, -1.0, 0.0, 1.0, 0.0},
    {{ 2,  0,  2,  2,  2}, -1.0, 0.0, 0.0, 0.0},
    {{ 0, -1,  2,  0,  1}, -1.0, 0.0, 0.0, 0.0},
    {{ 0,  0, -2,  0,  1}, -1.0, 0.0, 0.0, 0.0},
    {{ 0,  0,  4, -2,  2}, 1.0, 0.0, 0.0, 0.0},
    {{ 0,  1,  0,  0,  2}, 1.0, 0.0, 0.0, 0.0},
    {{ 1,  1,  2, -2,  2}, 1.0, 0.0, -1.0, 0.0},
    {{ 3,  0,  2, -2,  2}, 1.0, 0.0, 0.0, 0.0},
    {{-2,  0,  2,  2,  2}, 1.0, 0.0, -1.0, 0.0},
    {{-1,  0,  0,  0,  2}, 1.0, 0.0, -1.0, 0.0},
    {{ 0,  0, -2,  2,  1}, 1.0, 0.0, 0.0, 0.0},
    {{ 0,  1,  2,  0,  1}, 1.0, 0.0, 0.0, 0.0},
    {{-1,  0,  4,  0,  2}, 1.0, 0.0, 0.0, 0.0},
    {{ 2,  1,  0, -2,  0}, 1.0, 0.0, 0.0, 0.0},
    {{ 2,  0,  0,  2,  0}, 1.0, 0.0, 0.0, 0.0},
    {{ 2,  0,  2, -2,  1}, 1.0, 0.0, -1.0, 0.0},
    {{ 2,  0, -2,  0,  1}, 1.0, 0.0, 0.0, 0.0},
    {{ 1, -1,  0, -2,  0}, 1.0, 0.0, 0.0, 0.0},
    {{-1,  0,  0,  1,  1}, 1.0, 0.0, 0.0, 0.0},
    {{-1, -1,  0,  2,  1}, 1.0, 0.0, 0.0, 0.0},
    {{ 0,  1,  0,  1,  0}, 1.0, 0.0, 0.0, 0.0},
};

// Fundamental (Delaunay) arguments of the IAU 1980 theory, in arcseconds and whole
// revolutions per Julian century: c0 + c1 T + c2 T^2 + c3 T^3 (") + rev * T (revolutions).
struct Argument {
  // The initializers follow this order, so rev comes second, ahead of c1. It is held apart from c1
  // so that whole turns can be dropped before the conversion to radians.
  double c0, rev, c1, c2, c3;
};
// The row order is a contract with NutationTerm::mult, which multiplies the arguments by index,
// and with eci2ecef, which reads Omega as f[4]. Reordering the rows would still compile but give a
// wrong rotation.
constexpr Argument kArguments[5] = {
    {485866.733, 1325.0, 715922.633, 31.310, 0.064},    // l, mean anomaly of the Moon
    {1287099.804, 99.0, 1292581.224, -0.577, -0.012},   // l', mean anomaly of the Sun
    {335778.877, 1342.0, 295263.137, -13.257, 0.011},   // F = L - Omega
    {1072261.307, 1236.0, 1105601.328, -6.891, 0.019},  // D, mean elongation of the Moon
    {450160.280, -5.0, -482890.539, 7.455, 0.008},      // Omega, ascending node of the Moon
};

// Fills f with l, l', F, D and Omega in radians for t Julian centuries of TT from J2000. Results
// lie strictly between -2 pi and 2 pi, and may be negative because fmod keeps the sign of its
// dividend; the sines and cosines taken of them do not mind.
void fundamental_arguments(double t, double f[5]) {
  const double t2 = t * t, t3 = t2 * t;
  for (int i = 0; i < 5; ++i) {
    const Argument &a = kArguments[i];
    const double poly = (a.c0 + a.c1 * t + a.c2 * t2 + a.c3 * t3) * kAs2R;
    // The inner fmod removes whole revolutions while they are still plain counts, which keeps
    // digits that a large angle in radians would lose. With rev = 1325 and t = 0.25 the product is
    // 331.25 turns, of which 0.25 remains, adding pi / 2 to the polynomial part.
    f[i] = std::fmod(poly + std::fmod(a.rev * t, 1.0) * 2.0 * kPi, 2.0 * kPi);
  }
}

// 3x3 matrices, column-major.
struct Mat3 {
  // The element in row i, column j (from 0) is m[i + 3 * j].
  double m[9];
};

// Returns the product a * b. Vectors are columns, so in a chain of products the rightmost matrix
// acts first.
Mat3 mul(const Mat3 &a, const Mat3 &b) {
  Mat3 c{};
  mqcodec_matmul("NN", 3, 3, 3, a.m, b.m, c.m, 1.0, 0.0);
  return c;
}

// Frame rotations by angle t about the x, y and z axes.
Mat3 rot_x(double t) {
  // A positive angle turns the axes, not the vector: rot_z(pi / 2) takes (1, 0, 0) to (0, -1, 0).
  // The signs in all three functions follow this convention, and the negated angles in precession
  // and eci2ecef rely on it.
  const double c = std::cos(t), s = std::sin(t);
  // The literal is read column by column: the sixth number, -s, belongs to row 3, column 2. Read
  // as rows, it would look like the opposite rotation.
  return Mat3{{1, 0, 0, 0, c, -s, 0, s, c}};
}
Mat3 rot_y(double t) {
  const double c = std::cos(t), s = std::sin(t);
  return Mat3{{c, 0, s, 0, 1, 0, -s, 0, c}};
}
Mat3 rot_z(double t) {
  const double c = std::cos(t), s = std::sin(t);
  return Mat3{{c, -s, 0, s, c, 0, 0, 0, 1}};
}

// Julian centuries of TT from J2000.0 of a UTC time (TT = GPS + 51.184 s).
double tt_centuries(mqcodec_time tutc, int leaps) {
  static const double kJ2000[6] = {2000, 1, 1, 12, 0, 0};
  const mqcodec_time tgps = mqcodec_utc2gpst(tutc, leaps);
  // 19 s is TAI - GPS and 32.184 s is TT - TAI. Since J2000.0 is noon on the TT scale, a TT
  // reading of exactly that noon gives 0, and one day later gives 1 / 36525.
  return (mqcodec_timediff(tgps, mqcodec_epoch2time(kJ2000)) + 19.0 + 32.184) / 86400.0 / 36525.0;
}

// IAU 1976 precession matrix and the mean obliquity of the ecliptic.
Mat3 precession(double t, double *eps) {
  // At t = 0 the three angles vanish, so the matrix is the identity and eps is 84381.448
  // arcseconds, about 23.44 degrees. eps is written unconditionally and must not be null.
  const double t2 = t * t, t3 = t2 * t;
  const double ze = (2306.2181 * t + 0.30188 * t2 + 0.017998 * t3) * kAs2R;
  const double th = (2004.3109 * t - 0.42665 * t2 - 0.041833 * t3) * kAs2R;
  const double z = (2306.2181 * t + 1.09468 * t2 + 0.018203 * t3) * kAs2R;
  *eps = (84381.448 - 46.8150 * t - 0.00059 * t2 + 0.001813 * t3) * kAs2R;
  // Applied to a vector, this turns by -ze about z, then by th about y, then by -z about z, from
  // the mean equator and equinox of J2000 to those of the date.
  return mul(mul(rot_z(-z), rot_y(th)), rot_z(-ze));
}

// Last result of eci2ecef on this thread.
struct Eci2EcefCache {
  // Guards the first call on a thread: without it the zeroed fields below could pass for a result
  // already computed at time 0.
  bool valid = false;
  mqcodec_time t{0, 0.0};
  double erp[3] = {0, 0, 0};
  int leaps = 0;
  double U[9] = {};
  double gmst = 0.0;
};

// Being thread-local, the cache needs no lock, but whether eci2ecef returns 0 or -1 depends on
// what the same thread asked before, not on other threads.
thread_local Eci2EcefCache g_eci_cache;

}  // namespace

namespace mqcodec {

// The span views the constant table, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const NutationTerm> nutation_terms() { return kNutation; }

// Sums the series with sines for longitude and cosines for obliquity. Either output pointer may be
// null if that angle is not wanted.
void nutation_iau1980(double t, double *dpsi, double *deps) {
  double f[5];
  fundamental_arguments(t, f);
  double sp = 0.0, se = 0.0;
  for (const auto &term : kNutation) {
    double ang = 0.0;
    // The sum is not reduced to one turn; the multipliers are small and sine and cosine are
    // periodic.
    for (int j = 0; j < 5; ++j) ang += term.mult[j] * f[j];
    // The amplitude drifts linearly with time. For the first term at t = 0.1 it is -171996 - 17.42
    // = -172013.42 units, or about -17.2 arcseconds, times the sine of Omega.
    sp += (term.a + term.a_dot * t) * std::sin(ang);
    se += (term.b + term.b_dot * t) * std::cos(ang);
  }
  // The factor 1e-4 turns table units into arcseconds, and kAs2R turns those into radians.
  if (dpsi) *dpsi = sp * 1e-4 * kAs2R;
  if (deps) *deps = se * 1e-4 * kAs2R;
}

}  // namespace mqcodec

// Iterates on z, the height of the point above the spot where its ellipsoid normal crosses the
// polar axis. Once z settles, z over the distance from the axis is the tangent of the latitude,
// and the length along the normal is v plus the height. pos must not overlap r, because pos[0] is
// stored before r[0] is read for the longitude.
ORBILINK_API void mqcodec_ecef2pos(const double *r, double *pos) {
  if (r == nullptr || pos == nullptr) return;
  const double e2 = mqcodec::kWgs84E2, a = mqcodec::kWgs84A;
  const double r2 = r[0] * r[0] + r[1] * r[1];
  double z = r[2], zk = 0.0, v = a;
  // Stops when z moves by less than 0.1 mm, or after 100 rounds. With r[2] within 0.1 mm of the
  // equator the loop does not run at all, and the starting v = a is already the right radius
  // there.
  for (int iter = 0; std::fabs(z - zk) >= 1e-4 && iter < 100; ++iter) {
    zk = z;
    const double sinp = z / std::sqrt(r2 + z * z);
    v = a / std::sqrt(1.0 - e2 * sinp * sinp);
    z = r[2] + v * e2 * sinp;
  }
  // Within a micrometre of the polar axis the longitude is undefined and the division would fail,
  // so latitude becomes plus or minus 90 degrees and longitude 0. The zero vector ends here too,
  // giving latitude -90 degrees and height -6378137 m, a value mqcodec_satazel tests for.
  pos[0] = r2 > 1e-12 ? std::atan(z / std::sqrt(r2)) : (r[2] > 0.0 ? kPi / 2.0 : -kPi / 2.0);
  pos[1] = r2 > 1e-12 ? std::atan2(r[1], r[0]) : 0.0;
  pos[2] = std::sqrt(r2 + z * z) - v;
}

// The trigonometric values and v are taken before the first store, and pos[2] is last read before
// r[2] is written, so r may be the same array as pos.
ORBILINK_API void mqcodec_pos2ecef(const double *pos, double *r) {
  if (pos == nullptr || r == nullptr) return;
  const double sinp = std::sin(pos[0]), cosp = std::cos(pos[0]);
  const double sinl = std::sin(pos[1]), cosl = std::cos(pos[1]);
  const double e2 = mqcodec::kWgs84E2;
  // Radius of curvature in the prime vertical: 6378137 m at the equator, growing to about 6399594
  // m at the poles.
  const double v = mqcodec::kWgs84A / std::sqrt(1.0 - e2 * sinp * sinp);
  r[0] = (v + pos[2]) * cosp * cosl;
  r[1] = (v + pos[2]) * cosp * sinl;
  // The factor 1 - e2 accounts for the normal crossing the axis away from the Earth's centre. At a
  // pole with zero height it yields the semi-minor axis, about 6356752 m.
  r[2] = (v * (1.0 - e2) + pos[2]) * sinp;
}

// Uses latitude and longitude; the height in pos[2] is not read. At latitude 0, longitude 0, east
// is +y, north is +z and up is +x.
ORBILINK_API void mqcodec_xyz2enu(const double *pos, double *E) {
  if (pos == nullptr || E == nullptr) return;
  const double sinp = std::sin(pos[0]), cosp = std::cos(pos[0]);
  const double sinl = std::sin(pos[1]), cosl = std::cos(pos[1]);
  // Rows east, north, up; stored column-major.
  E[0] = -sinl;        E[3] = cosl;         E[6] = 0.0;
  E[1] = -sinp * cosl; E[4] = -sinp * sinl; E[7] = cosp;
  E[2] = cosp * cosl;  E[5] = cosp * sinl;  E[8] = sinp;
}

namespace {

// out = E * in (to ENU) or E^T * in (to ECEF) for k columns, E the ECEF-to-ENU rotation at pos.
void rotate_enu(const double *pos, const double *in, double *out, int k, bool to_enu) {
  // E is orthonormal, so its transpose is its inverse and the same matrix serves both directions.
  double E[9];
  mqcodec_xyz2enu(pos, E);
  mqcodec_matmul(to_enu ? "NN" : "TN", 3, k, 3, E, in, out, 1.0, 0.0);
}

// out = E * in * E^T (to ENU) or E^T * in * E (to ECEF).
void rotate_cov(const double *pos, const double *in, double *out, bool to_enu) {
  // The left product goes through T by rotating the three columns of in, then the right product
  // uses the opposite transposition of E. T is needed because the second product reads the whole
  // of the first.
  double E[9], T[9];
  mqcodec_xyz2enu(pos, E);
  rotate_enu(pos, in, T, 3, to_enu);
  mqcodec_matmul(to_enu ? "NT" : "NN", 3, 3, 3, T, E, out, 1.0, 0.0);
}

}  // namespace

ORBILINK_API void mqcodec_ecef2enu(const double *pos, const double *r, double *e) {
  if (pos != nullptr && r != nullptr && e != nullptr) rotate_enu(pos, r, e, 1, true);
}

ORBILINK_API void mqcodec_enu2ecef(const double *pos, const double *e, double *r) {
  if (pos != nullptr && r != nullptr && e != nullptr) rotate_enu(pos, e, r, 1, false);
}

ORBILINK_API void mqcodec_covenu(const double *pos, const double *P, double *Q) {
  if (pos != nullptr && P != nullptr && Q != nullptr) rotate_cov(pos, P, Q, true);
}

ORBILINK_API void mqcodec_covecef(const double *pos, const double *Q, double *P) {
  if (pos != nullptr && P != nullptr && Q != nullptr) rotate_cov(pos, Q, P, false);
}

// The split is made on the absolute value: -12.5125 becomes 12 degrees, 0.5125 * 60 = 30.75 so 30
// minutes, and 45 seconds, stored as {-12, 30, 45} up to rounding.
ORBILINK_API void mqcodec_deg2dms(double deg, double *dms) {
  if (dms == nullptr) return;
  const double sign = deg < 0.0 ? -1.0 : 1.0, a = std::fabs(deg);
  dms[0] = std::floor(a);
  dms[1] = std::floor((a - dms[0]) * 60.0);
  dms[2] = (a - dms[0] - dms[1] / 60.0) * 3600.0;
  // For an angle between -1 and 0 this stores -0.0, the sole trace of the sign: -0.5 becomes
  // {-0.0, 30, 0}.
  dms[0] *= sign;
}

ORBILINK_API double mqcodec_dms2deg(const double *dms) {
  if (dms == nullptr) return 0.0;
  // signbit rather than a comparison with zero, since -0.0 < 0.0 is false and {-0.0, 30, 0} would
  // come back as +0.5.
  const double sign = std::signbit(dms[0]) ? -1.0 : 1.0;
  return sign * (std::fabs(dms[0]) + dms[1] / 60.0 + dms[2] / 3600.0);
}

ORBILINK_API int eci2ecef(mqcodec_time tutc, const double *erp, double *U, double *gmst, int leaps) {
  if (U == nullptr) return -1;
  // A null erp becomes explicit zeros before the cache test, so both forms share one entry. That
  // test compares bytes, so -0.0 against 0.0 misses and merely costs a new computation.
  const double eop[3] = {erp ? erp[0] : 0.0, erp ? erp[1] : 0.0, erp ? erp[2] : 0.0};
  Eci2EcefCache &c = g_eci_cache;
  // Step 0: a call for (nearly) the same epoch and the same parameters reuses the last result.
  if (c.valid && std::fabs(mqcodec_timediff(tutc, c.t)) < 0.01 && leaps == c.leaps &&
      std::memcmp(eop, c.erp, sizeof eop) == 0) {
    // A hit leaves c.t at the epoch that was computed, so small steps cannot add up: after
    // computing at 0 s, a call at 0.006 s reuses the result and one at 0.012 s computes again.
    std::memcpy(U, c.U, sizeof c.U);
    if (gmst) *gmst = c.gmst;
    return -1;
  }
  // Step 1: time in Julian centuries of TT, precession and mean obliquity.
  const double t = tt_centuries(tutc, leaps);
  double eps = 0.0;
  const Mat3 P = precession(t, &eps);
  // Step 2: nutation.
  double f[5], dpsi = 0.0, deps = 0.0;
  // nutation_iau1980 keeps its arguments to itself, so they are computed again here for Omega in
  // step 3.
  fundamental_arguments(t, f);
  mqcodec::nutation_iau1980(t, &dpsi, &deps);
  // Tilts from the mean equator to the ecliptic, shifts the equinox along it by dpsi, and tilts
  // back by the true obliquity eps + deps.
  const Mat3 N = mul(mul(rot_x(-eps - deps), rot_z(-dpsi)), rot_x(eps));
  // Step 3: Greenwich apparent sidereal time (GMST + equation of the equinoxes).
  const double gmst_ = mqcodec_utc2gmst(tutc, eop[2]);
  // f[4] is Omega; its two small terms are in arcseconds, hence kAs2R. The spin uses this apparent
  // time, while the caller's gmst receives the mean value without these additions.
  const double gast = gmst_ + dpsi * std::cos(eps) + (0.00264 * std::sin(f[4]) + 0.000063 * std::sin(2.0 * f[4])) * kAs2R;
  // Step 4: polar motion, and U = W * R * N * P.
  const Mat3 W = mul(rot_y(-eop[0]), rot_x(-eop[1]));
  // Read from the right: precession, nutation, the Earth's spin, then polar motion. These
  // rotations do not commute, so the order is fixed.
  const Mat3 Um = mul(mul(mul(W, rot_z(gast)), N), P);
  std::memcpy(U, Um.m, sizeof Um.m);
  if (gmst) *gmst = gmst_;
  c.valid = true;
  c.t = tutc;
  std::memcpy(c.erp, eop, sizeof eop);
  c.leaps = leaps;
  std::memcpy(c.U, Um.m, sizeof Um.m);
  c.gmst = gmst_;
  return 0;
}
