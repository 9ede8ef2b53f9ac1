// Atmosphere models: Klobuchar ionosphere, single-layer mapping, Saastamoinen, Niell mapping.
#include "base/models/atmosphere.h"

#include <limits.h>
#include <math.h>

#include "base/models/atmosphere.hpp"

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kClight = 299792458.0;
constexpr double kRe = 6378137.0;

// Built-in broadcast coefficients, used when the given set is all zero.
constexpr double kIonBuiltin[8] = {7.451e-9, 2.235e-8, -5.96e-8, -1.192e-7, 90110.0, 114700.0, -65540.0, -524300.0};

using orbilink::atmo::kTropMaxHeight;
// Metres. The three mapping entry points treat these limits differently: tropmapf clamps low
// heights, TropMapFunction_NMF_H rejects them and tropmapf_nmf_ee tests neither limit.
constexpr double kNmfMaxHeight = 20000.0, kNmfMinHeight = -1000.0;

// Niell (1996) NMF coefficients at |latitude| 15, 30, 45, 60, 75 deg (J. Geophys. Res. 101(B2),
// 3227-3246): hydrostatic average and amplitude a, b, c, wet a, b, c; height correction.
constexpr double kNmfHydAvg[5][3] = {{1.2769934e-3, 2.9153695e-3, 62.610505e-3},
                                     {1.2683230e-3, 2.9152299e-3, 62.837393e-3},
                                     {1.2465397e-3, 2.9288445e-3, 63.721774e-3},
                                     {1.2196049e-3, 2.9022565e-3, 63.824265e-3},
                                     {1.2045996e-3, 2.9024912e-3, 64.258455e-3}};
// The first row is zero, so up to 15 degrees of latitude the hydrostatic coefficients do not
// change with the season.
constexpr double kNmfHydAmp[5][3] = {{0.0, 0.0, 0.0},
                                     {1.2709626e-5, 2.1414979e-5, 9.0128400e-5},
                                     {2.6523662e-5, 3.0160779e-5, 4.3497037e-5},
                                     {3.4000452e-5, 7.2562722e-5, 84.795348e-5},
                                     {4.1202191e-5, 11.723375e-5, 170.37206e-5}};
constexpr double kNmfWet[5][3] = {{5.8021897e-4, 1.4275268e-3, 4.3472961e-2},
                                  {5.6794847e-4, 1.5138625e-3, 4.6729510e-2},
                                  {5.8118019e-4, 1.4572752e-3, 4.3908931e-2},
                                  {5.9727542e-4, 1.5007428e-3, 4.4626982e-2},
                                  {6.1641693e-4, 1.7599082e-3, 5.4736038e-2}};
constexpr double kNmfHeight[3] = {2.53e-5, 5.49e-3, 1.14e-3};
constexpr double kNmfDoyPhase = 28.0;  // days: the winter extremum of the hydrostatic terms

// The negated comparison also counts a set holding a not-a-number as zero, which makes ion_epoch
// fall back to the built-in coefficients.
bool all_zero(const double *ion) {
  double s = 0.0;
  for (int i = 0; i < 8; i++) s += ion[i] * ion[i];
  return !(sqrt(s) > 0.0);
}

// Zenith hydrostatic and wet delays of the Saastamoinen model (h already limited).
void saastamoinen_zenith(const double *pos, double P0, double T0, double humi, double *zhd, double *zwd) {
  // Heights below sea level are treated as sea level.
  const double h = pos[2] < 0.0 ? 0.0 : pos[2];
  // The base of the power stays positive only below about 44.3 km, so callers compare the height
  // with kTropMaxHeight before coming here.
  const double P = P0 * pow(1.0 - 2.2557e-5 * h, 5.2568);
  // T0 is in degrees Celsius at sea level and T in kelvin at height h: 15 degrees at 1000 m gives
  // 281.66.
  const double T = T0 - 0.0065 * h + 273.16;
  // Water vapour pressure in hPa, with humi as a fraction from 0 to 1. Saturated air at 288.16 K
  // gives about 17.2.
  const double e = 6.108 * humi * exp((17.15 * T - 4684.0) / (T - 38.45));
  *zhd = 0.0022768 * P / (1.0 - 0.00266 * cos(2.0 * pos[0]) - 2.8e-7 * h);
  *zwd = (2.857635 / T + 1.1385e-4) * e;
}

double saastamoinen_slant(const double *pos, const double *azel, double P0, double T0, double humi) {
  if (pos[2] > kTropMaxHeight || azel[1] <= 0.0) return 0.0;
  double zhd, zwd;
  saastamoinen_zenith(pos, P0, T0, humi, &zhd, &zwd);
  return orbilink::atmo::zenith_slant(pos, azel[1], zhd, zwd);
}

// Marini continued fraction normalised to 1 at the zenith.
double marini(double el, double a, double b, double c) {
  const double s = sin(el);
  return (1.0 + a / (1.0 + b / (1.0 + c))) / (s + a / (s + b / (s + c)));
}

// Coefficients of a table interpolated linearly in |latitude| (deg).
void nmf_interp(const double (&tab)[5][3], double alat, double *out) {
  // i counts whole 15-degree steps, and row i - 1 belongs to latitude 15*i. At 40 degrees i is 2,
  // so the result lies 10/15 of the way from the 30-degree row to the 45-degree row. Latitudes
  // below 15 or from 75 upwards take the end row unchanged.
  const int i = static_cast<int>(alat / 15.0);
  for (int k = 0; k < 3; k++) {
    if (i < 1) out[k] = tab[0][k];
    else if (i > 4) out[k] = tab[4][k];
    else out[k] = tab[i - 1][k] + (tab[i][k] - tab[i - 1][k]) * (alat - 15.0 * i) / 15.0;
  }
}

// Day of year (1.0 = 1 January 00:00) of the time's calendar year.
double day_of_year(nvxlib_time t) {
  // The year's first instant is the same for every call of a day: keep the last one per thread
  // instead of two calendar conversions per satellite.
  thread_local long long cached_day = LLONG_MIN;
  thread_local nvxlib_time year0{};
  // Division rounded down, also for times before 1970: second -1 belongs to day -1. Plain integer
  // division would put it in day 0, which lies in the next calendar year, and the cached year
  // start would then be wrong for one of them.
  const long long day = t.time >= 0 ? t.time / 86400 : -((-static_cast<long long>(t.time) + 86399) / 86400);
  if (day != cached_day) {
    double ep[6];
    time2epoch(t, ep);
    const double ep0[6] = {ep[0], 1, 1, 0, 0, 0};
    year0 = epoch2time(ep0);
    cached_day = day;
  }
  // Noon on 1 January gives 1.5.
  return timediff(t, year0) / 86400.0 + 1.0;
}

// Niell hydrostatic and wet coefficients of a time and latitude (rad).
struct NmfCoefs {
  double ah[3], wet[3];
};

NmfCoefs nmf_coefs(nvxlib_time t, double lat) {
  const double alat = fabs(lat) * 180.0 / kPi;
  // Phase in years from the start of day 28. In the north that day has cosine 1, so the
  // coefficients are average minus amplitude; the half year added for southern latitudes turns the
  // sign and gives average plus amplitude.
  double y = (day_of_year(t) - kNmfDoyPhase) / 365.25;
  if (lat < 0.0) y += 0.5;
  const double cosy = cos(2.0 * kPi * y);
  double avg[3], amp[3];
  NmfCoefs c;
  nmf_interp(kNmfHydAvg, alat, avg);
  nmf_interp(kNmfHydAmp, alat, amp);
  nmf_interp(kNmfWet, alat, c.wet);
  for (int k = 0; k < 3; ++k) c.ah[k] = avg[k] - amp[k] * cosy;
  return c;
}

// The coefficients of the last two (time, latitude) pairs are kept per thread: an epoch maps every
// satellite of a receiver (or of a rover and its base, alternately) with the same ones.
NmfCoefs nmf_coefs_kept(nvxlib_time t, double lat) {
  struct Kept {
    // Without this flag a zero-initialised slot would match time 0 at latitude 0 and return empty
    // coefficients.
    bool set;
    int64_t time;
    double sec, lat;
    NmfCoefs c;
  };
  thread_local Kept kept[2] = {};
  thread_local int next = 0;
  // Exact equality is intended: the stored values are copies of earlier arguments, and any
  // difference must lead to a fresh computation.
  for (const Kept &k : kept)
    if (k.set && k.time == t.time && k.sec == t.sec && k.lat == lat) return k.c;
  Kept &k = kept[next];
  // Slots are replaced in turn and a hit leaves the turn alone, so two alternating receivers both
  // stay cached. Three receivers in rotation would miss every time.
  next ^= 1;
  k = Kept{true, t.time, t.sec, lat, nmf_coefs(t, lat)};
  return k.c;
}

// Niell hydrostatic (with height correction) and wet mapping; no limits tested.
double nmf(nvxlib_time t, const double *pos, double el, double *mapfw) {
  const NmfCoefs c = nmf_coefs_kept(t, pos[0]);
  // Height correction per kilometre, hence the division by 1000. Both terms are 1 at the zenith,
  // where it vanishes. The elevation must be above zero because 1/sin(el) grows without bound at
  // the horizon, and every caller checks that.
  const double dm = (1.0 / sin(el) - marini(el, kNmfHeight[0], kNmfHeight[1], kNmfHeight[2])) * pos[2] / 1000.0;
  if (mapfw) *mapfw = marini(el, c.wet[0], c.wet[1], c.wet[2]);
  return marini(el, c.ah[0], c.ah[1], c.ah[2]) + dm;
}

}  // namespace

extern "C" {

double ionmodel(nvxlib_time t, const double *ion, const double *pos, const double *azel) {
  if (!pos || !azel) return 0.0;
  // ionmodel_at repeats these tests; making them here first spares a rejected satellite the
  // coefficient check and the time conversion.
  if (pos[2] < -1e3 || azel[1] <= 0.0) return 0.0;
  return orbilink::atmo::ionmodel_at(orbilink::atmo::ion_epoch(t, ion), pos, azel);
}

double ionmapf_ee(const double *pos, double el) {
  // At or above the shell the radius ratio below reaches 1 or more and asin could leave its
  // domain, so the factor is fixed at 1.
  if (!pos || pos[2] >= NVX_HION) return 1.0;
  // The sine of the zenith angle at the receiver, scaled by the ratio of radii, is the sine of the
  // zenith angle at the shell; the factor is one over its cosine.
  return 1.0 / cos(asin((kRe + pos[2]) / (kRe + NVX_HION) * sin(kPi / 2.0 - el)));
}

double ionmapf(const double *pos, const double *azel) { return azel ? ionmapf_ee(pos, azel[1]) : 1.0; }

double ionppp(const double *pos, const double *azel, double re, double hion, double *posp) {
  if (!pos || !azel) return 0.0;
  // rp is the sine of the zenith angle at the pierce point, and ap the angle at the Earth's centre
  // between receiver and pierce point. re and hion must share one unit.
  const double rp = re / (re + hion) * cos(azel[1]);
  const double ap = kPi / 2.0 - azel[1] - asin(rp);
  const double sinap = sin(ap), tanap = tan(ap);
  const double cosaz = cos(azel[0]);
  const double lat = asin(sin(pos[0]) * cos(ap) + cos(pos[0]) * sinap * cosaz);
  double lon;
  // Tests whether the line of sight crosses the pole before it meets the shell, in which case the
  // longitude lies on the opposite meridian. At latitude 80 degrees looking due north this happens
  // once ap exceeds 10 degrees, and the result is pos[1] + pi.
  if ((pos[0] > 70.0 * kPi / 180.0 && tanap * cosaz > tan(kPi / 2.0 - pos[0])) ||
      (pos[0] < -70.0 * kPi / 180.0 && -tanap * cosaz > tan(kPi / 2.0 + pos[0]))) {
    lon = pos[1] + kPi - asin(sinap * sin(azel[0]) / cos(lat));
  } else {
    lon = pos[1] + asin(sinap * sin(azel[0]) / cos(lat));
  }
  if (posp) {
    posp[0] = lat;
    posp[1] = lon;
    // Distance from the Earth's centre, not a height above the surface.
    posp[2] = re + hion;
  }
  return 1.0 / sqrt(1.0 - rp * rp);
}

double tropmodel(nvxlib_time, const double *pos, const double *azel, double humi) {
  if (!pos || !azel) return 0.0;
  // Standard sea-level values: pressure in hPa and temperature in degrees Celsius.
  return saastamoinen_slant(pos, azel, 1013.25, 15.0, humi);
}

double tropmodel_inputsealevelpara(nvxlib_time, const double *pos, const double *azel, double P0, double T0,
                                   double humi) {
  if (!pos || !azel) return 0.0;
  return saastamoinen_slant(pos, azel, P0, T0, humi);
}

double tropmodel_inputsealevelpara_old(nvxlib_time t, const double *pos, const double *azel, double P0,
                                       double T0, double humi) {
  return tropmodel_inputsealevelpara(t, pos, azel, P0, T0, humi);
}

// The zenith delays do not depend on the satellite, so one call per receiver position can feed
// tropmodel_inputsealevelpara_adv for each satellite. Above the height limit both outputs are 0
// and so is the return value.
int get_tropmodel_constant(const double *pos, double *zhd, double *zwd, double P0, double T0, double humi) {
  double h = 0.0, w = 0.0;
  int ok = 0;
  if (pos && pos[2] <= kTropMaxHeight) {
    saastamoinen_zenith(pos, P0, T0, humi, &h, &w);
    ok = 1;
  }
  if (zhd) *zhd = h;
  if (zwd) *zwd = w;
  return ok;
}

double tropmodel_inputsealevelpara_adv(nvxlib_time, const double *pos, const double *azel, double zhd,
                                       double zwd) {
  if (!pos || !azel || pos[2] > kTropMaxHeight || azel[1] <= 0.0) return 0.0;
  return orbilink::atmo::zenith_slant_sin(pos, azel[1], sin(azel[1]), zhd, zwd);
}

double tropmapf(nvxlib_time t, const double *pos, const double *azel, double *mapfw) {
  // Cleared before the tests, so a rejected call leaves 0 in both mapping values.
  if (mapfw) *mapfw = 0.0;
  if (!pos || !azel || pos[2] > kNmfMaxHeight || azel[1] <= 0.0) return 0.0;
  const double p[3] = {pos[0], pos[1], pos[2] < kNmfMinHeight ? kNmfMinHeight : pos[2]};
  return nmf(t, p, azel[1], mapfw);
}

double tropmapf_nmf_ee(nvxlib_time t, const double *pos, double *mapfw, double el) {
  if (mapfw) *mapfw = 0.0;
  if (!pos || el <= 0.0) return 0.0;
  return nmf(t, pos, el, mapfw);
}

double TropMapFunction_NMF_H(nvxlib_time t, const double *pos, double el) {
  if (!pos || el <= 0.0 || pos[2] < kNmfMinHeight || pos[2] > kNmfMaxHeight) return 0.0;
  return nmf(t, pos, el, nullptr);
}

}  // extern "C"

namespace orbilink::atmo {

IonEpoch ion_epoch(nvxlib_time t, const double *ion) {
  return IonEpoch{!ion || all_zero(ion) ? kIonBuiltin : ion, time2gpst(t, nullptr)};
}

double ionmodel_at(const IonEpoch &ep, const double *pos, const double *azel) {
  if (!pos || !azel) return 0.0;
  if (pos[2] < -1e3 || azel[1] <= 0.0) return 0.0;
  const double *c = ep.c;
  // The model works in semicircles, so angles in radians are divided by pi; the azimuth stays in
  // radians for sin and cos.
  const double E = azel[1] / kPi, A = azel[0];
  const double psi = 0.0137 / (E + 0.11) - 0.022;
  double phi = pos[0] / kPi + psi * cos(A);
  // 0.416 semicircles is about 75 degrees, which keeps the cosine divisor in the longitude step
  // well away from zero.
  if (phi > 0.416) phi = 0.416;
  else if (phi < -0.416) phi = -0.416;
  const double lam = pos[1] / kPi + psi * sin(A) / cos(phi * kPi);
  const double phim = phi + 0.064 * cos((lam - 1.617) * kPi);
  // Local time in seconds, at 43200 per semicircle of longitude. The floor brings negative values
  // into the day as well: -3600 becomes 82800.
  double tt = 43200.0 * lam + ep.tow;
  tt -= floor(tt / 86400.0) * 86400.0;
  const double F = 1.0 + 16.0 * pow(0.53 - E, 3.0);
  double amp = c[0] + phim * (c[1] + phim * (c[2] + phim * c[3]));
  double per = c[4] + phim * (c[5] + phim * (c[6] + phim * c[7]));
  if (amp < 0.0) amp = 0.0;
  // The floor on the period also keeps the division for x away from zero.
  if (per < 72000.0) per = 72000.0;
  // Phase from the daily peak at 50400 s, 14:00 local time.
  const double x = 2.0 * kPi * (tt - 50400.0) / per;
  // Within about a quarter period of the peak the cosine is replaced by its series up to the
  // fourth power. Outside it only the constant 5 ns remains, about 1.5 m before the slant factor
  // F.
  if (fabs(x) < 1.57) return kClight * F * (5e-9 + amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0));
  return kClight * F * 5e-9;
}

}  // namespace orbilink::atmo
