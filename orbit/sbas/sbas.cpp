#include "orbit/sbas/sbas.h"

#include <math.h>
#include <string.h>

#include "base/models/atmosphere.h"
#include "base/records/satellite.h"

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kD2R = kPi / 180.0;
constexpr double kClight = 299792458.0;

// Variances of the MOPS tables (RTCA DO-229, tables, m^2) and the fast-correction
// degradation factors (table A-8, m/s^2).
constexpr double kVarGive[15] = {0.0084, 0.0333, 0.0749, 0.1331, 0.2079, 0.2994, 0.4075, 0.5322,
                                 0.6735, 0.8315, 1.1974, 1.8709, 3.326,  20.787, 187.0826};
constexpr double kVarUdre[14] = {0.052,  0.0924, 0.1444, 0.283, 0.4678, 0.8315,   1.2992,
                                 1.8709, 2.5465, 3.326,  5.1968, 20.787, 230.9661, 2078.695};
constexpr double kDegFactor[16] = {0.0,    5e-05,  9e-05,  0.00012, 0.00015, 0.0002, 0.0003, 0.00045,
                                   0.0006, 0.0009, 0.0015, 0.0021,  0.0027,  0.0033, 0.0046, 0.0058};
// MOPS tropospheric meteorology (DO-229 table A-4) at 15, 30, 45, 60, 75 degrees latitude:
// pressure (hPa), temperature (K), water vapour pressure (hPa), temperature lapse rate (K/m),
// water vapour lapse rate; averages, then seasonal variations.
constexpr double kMetAvg[5][5] = {{1013.25, 299.65, 26.31, 6.30e-3, 2.77},
                                  {1017.25, 294.15, 21.79, 6.05e-3, 3.15},
                                  {1015.75, 283.15, 11.66, 5.58e-3, 2.57},
                                  {1011.75, 272.15, 6.78, 5.39e-3, 1.81},
                                  {1013.00, 263.65, 4.11, 4.53e-3, 1.55}};
constexpr double kMetVar[5][5] = {{0.00, 0.00, 0.00, 0.00e-3, 0.00},
                                  {-3.75, 7.00, 8.85, 0.25e-3, 0.33},
                                  {-2.25, 11.00, 7.24, 0.32e-3, 0.46},
                                  {-1.75, 15.00, 5.36, 0.81e-3, 0.74},
                                  {-0.50, 14.50, 3.39, 0.62e-3, 0.30}};
// C_iono_ramp of the grid-point degradation (m/s): sigma = sigma_GIVE + ramp |t - t0| (MOPS
// A.4.4.10.4). A product of the GIVE variance, ramp^2 and the age would give a fresh grid point
// no variance at all and an old one a tiny fraction of its table sigma, so the MOPS sum is kept.
constexpr double kIonoRamp = 3.0e-4;

double give_var(int give) { return give >= 1 && give <= 15 ? kVarGive[give - 1] : 0.0; }

// Grid points of the four corners: bands 0..10 in order, a later usable match replacing an
// earlier one, until all four are found.
void find_igps(const sbsion *bands, const int *lat, const int *lon, const sbsigp **p) {
  for (int k = 0; k < 4; ++k) p[k] = nullptr;
  for (int b = 0; b < NVX_SBS_NBAND; ++b) {
    const int n = bands[b].nigp < NVX_SBS_NIGP ? bands[b].nigp : NVX_SBS_NIGP;
    for (int i = 0; i < n; ++i) {
      const sbsigp &g = bands[b].igp[i];
      if ((g.t0.time == 0 && g.t0.sec == 0.0) || g.give < 1) continue;
      for (int k = 0; k < 4; ++k) {
        if (g.lat == lat[k] && g.lon == lon[k]) p[k] = &g;
      }
      if (p[0] && p[1] && p[2] && p[3]) return;
    }
  }
}

int wrap_lon(int lon) { return lon == 180 ? -180 : lon; }

// Latitudes and longitudes of the four cell corners p0 (lat0, lon0), p1 (lat1, lon0'),
// p2 (lat0, lon1), p3 (lat1, lon1'), and the fractions x, y.
void grid_cell(double lat, double lon, int *glat, int *glon, double *x, double *y) {
  if (lat >= -55.0 && lat < 55.0) {
    const int lat0 = static_cast<int>(floor(lat / 5.0)) * 5, lon0 = static_cast<int>(floor(lon / 5.0)) * 5;
    glat[0] = glat[2] = lat0;
    glat[1] = glat[3] = lat0 + 5;
    glon[0] = glon[1] = lon0;
    glon[2] = glon[3] = lon0 + 5;
    *x = (lon - lon0) / 5.0;
    *y = (lat - lat0) / 5.0;
  } else {
    const int lat0 = static_cast<int>(floor((lat - 5.0) / 10.0)) * 10 + 5;
    const int lon0 = static_cast<int>(floor(lon / 10.0)) * 10;
    glat[0] = glat[2] = lat0;
    glat[1] = glat[3] = lat0 + 10;
    glon[0] = glon[1] = lon0;
    glon[2] = glon[3] = lon0 + 10;
    *x = (lon - lon0) / 10.0;
    *y = (lat - lat0) / 10.0;
    const int l90 = static_cast<int>(floor(lon / 90.0)) * 90;
    const int s90 = static_cast<int>(floor((lon - 50.0) / 90.0)) * 90 + 40;
    if (lat >= 75.0 && lat < 85.0) {
      glon[1] = l90;
      glon[3] = l90 + 90;
    } else if (lat >= -85.0 && lat < -75.0) {
      glon[0] = s90;
      glon[2] = s90 + 90;
    } else if (lat >= 85.0) {
      for (int i = 0; i < 4; ++i) glon[i] = l90;
    } else if (lat < -85.0) {
      for (int i = 0; i < 4; ++i) glon[i] = s90;
    }
  }
  for (int i = 0; i < 4; ++i) glon[i] = wrap_lon(glon[i]);
}

// Interpolation weights of the points found; false when no weight set applies.
bool grid_weights(const bool *have, double x, double y, double *w) {
  for (int i = 0; i < 4; ++i) w[i] = 0.0;
  const int n = have[0] + have[1] + have[2] + have[3];
  if (n == 4) {
    w[0] = (1 - x) * (1 - y);
    w[1] = (1 - x) * y;
    w[2] = x * (1 - y);
    w[3] = x * y;
  } else if (n == 3 && !have[3]) {
    w[1] = y;
    w[2] = x;
    w[0] = 1 - x - y;
  } else if (n == 3 && !have[2]) {
    w[0] = 1 - y;
    w[3] = x;
    w[1] = y - x;
  } else if (n == 3 && !have[1]) {
    w[0] = 1 - x;
    w[3] = y;
    w[2] = x - y;
  } else if (n == 3 && !have[0]) {
    w[1] = 1 - x;
    w[2] = 1 - y;
    w[3] = x + y - 1;
  } else {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (w[i] < 0.0) return false;
  }
  return true;
}

// Zenith delays of the MOPS model at the position and day of year.
void mops_zenith(double doy, const double *pos, double *zhd, double *zwd) {
  const double lat = pos[0] / kD2R, h = pos[2];
  const double alat = fabs(lat);
  double met[10];
  if (alat <= 15.0) {
    for (int i = 0; i < 5; ++i) {
      met[i] = kMetAvg[0][i];
      met[i + 5] = kMetVar[0][i];
    }
  } else if (alat >= 75.0) {
    for (int i = 0; i < 5; ++i) {
      met[i] = kMetAvg[4][i];
      met[i + 5] = kMetVar[4][i];
    }
  } else {
    const int j = static_cast<int>(alat / 15.0);
    const double a = (alat - j * 15.0) / 15.0;
    for (int i = 0; i < 5; ++i) {
      met[i] = (1.0 - a) * kMetAvg[j - 1][i] + a * kMetAvg[j][i];
      met[i + 5] = (1.0 - a) * kMetVar[j - 1][i] + a * kMetVar[j][i];
    }
  }
  const double dmin = lat >= 0.0 ? 28.0 : 211.0;
  const double c = cos(2.0 * kPi * (doy - dmin) / 365.25);
  double p[5];
  for (int i = 0; i < 5; ++i) p[i] = met[i] - met[i + 5] * c;
  const double P = p[0], T = p[1], e = p[2], beta = p[3], lambda = p[4];
  const double g = 9.80665, rd = 287.054;
  const double b = 1.0 - beta * h / T;
  *zhd = 0.0022768334644317247 * P * pow(b, 0.03416308429772796 / beta);
  *zwd = 109.65462799999999 * e * pow(b, (lambda + 1.0) * g / (rd * beta) - 1.0) /
         (((lambda + 1.0) * 9.784 - rd * beta) * T);
}

double trop_slant(double zhd, double zwd, const double *azel, double *var) {
  const double s = sin(azel[1]);
  const double m = 1.001 / sqrt(0.002001 + s * s);
  if (var) *var = 0.0144 * m * m;  // 0.12 m zenith sigma
  return (zhd + zwd) * m;
}

bool trop_refused(const double *pos, const double *azel, double *var) {
  if (azel[1] > 0.0 && pos[2] >= -100.0 && pos[2] <= 10000.0) return false;
  if (var) *var = 0.0;
  return true;
}

bool is_zero(nvxlib_time t) { return t.time == 0 && t.sec == 0.0; }

}  // namespace

extern "C" {

int sbsioncorr(nvxlib_time time, const navt *nav, const double *pos, const double *azel, double *delay,
               double *var) {
  *delay = *var = 0.0;
  if (!nav || !nav->sbsion || pos[2] < -1000.0 || azel[1] <= 0.0) return 0;
  double posp[3];
  const double fp = ionppp(pos, azel, 6378.1363, 350.0, posp);
  const double lat = posp[0] / kD2R;
  double lon = posp[1] / kD2R;
  if (lon >= 180.0) lon -= 360.0;
  int glat[4], glon[4];
  double x = 0, y = 0;
  grid_cell(lat, lon, glat, glon, &x, &y);
  const sbsigp *p[4];
  find_igps(nav->sbsion, glat, glon, p);
  bool have[4];
  for (int i = 0; i < 4; ++i) have[i] = p[i] != nullptr;
  double w[4];
  if (!grid_weights(have, x, y, w)) return 0;
  double d = 0.0, v = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (!p[i]) continue;
    const double sigma = sqrt(give_var(p[i]->give)) + kIonoRamp * fabs(timediff(time, p[i]->t0));
    d += w[i] * p[i]->delay;
    v += w[i] * sigma * sigma;
  }
  *delay = d * fp;
  *var = v * fp * fp;
  return 1;
}

double sbstropcorr(nvxlib_time time, const double *pos, const double *azel, double *var) {
  if (trop_refused(pos, azel, var)) return 0.0;
  // One entry keyed on the position alone: at an unchanged position the zenith delays of the
  // first computation serve later days too. Per thread, so that no two threads share it
  // unguarded (the server calls this from its GNSS thread only).
  struct Cache {
    double pos[3];
    double zhd, zwd;  // zhd 0: empty
  };
  thread_local Cache cache{};
  if (cache.zhd == 0.0 || fabs(pos[0] - cache.pos[0]) > 1e-7 || fabs(pos[1] - cache.pos[1]) > 1e-7 ||
      fabs(pos[2] - cache.pos[2]) > 1.0) {
    mops_zenith(time2doy(time), pos, &cache.zhd, &cache.zwd);
    memcpy(cache.pos, pos, sizeof cache.pos);
  }
  return trop_slant(cache.zhd, cache.zwd, azel, var);
}

int sbssatcorr(nvxlib_time time, int sat, const navt *nav, double *rs, double *dts, double *var) {
  if (!nav || !nav->sbs || nav->ns <= 0) return 0;
  const int n = nav->ns < nav->nsmax || nav->nsmax <= 0 ? nav->ns : nav->nsmax;
  // Long-term corrections.
  double drs[3] = {0, 0, 0}, dclk = 0.0;
  const sbssat *lt = nullptr;
  for (int i = 0; i < n; ++i) {
    if (nav->sbs[i].sat == sat && !is_zero(nav->sbs[i].lcorr.t0)) {
      lt = &nav->sbs[i];
      break;
    }
  }
  if (lt) {
    const double t = timediff(time, lt->lcorr.t0);
    if (fabs(t) > 1800.0) return 0;
    for (int k = 0; k < 3; ++k) drs[k] = lt->lcorr.dpos[k] + lt->lcorr.dvel[k] * t;
    dclk = lt->lcorr.daf0 + lt->lcorr.daf1 * t;
  } else if (satsys(sat, nullptr) != NVX_SYS_SBS) {
    return 0;
  }
  // Fast corrections.
  double prc = 0.0;
  for (int i = 0; i < n; ++i) {
    const sbssat &s = nav->sbs[i];
    if (s.sat != sat) continue;
    if (is_zero(s.fcorr.t0)) break;
    const double t = timediff(time, s.fcorr.t0) + nav->nsw1;
    if (fabs(t) > 30.0 || s.fcorr.udre > 14) continue;
    prc = s.fcorr.prc;
    const int ai = s.fcorr.ai;
    const double a = ai >= 1 && ai <= 15 ? kDegFactor[ai] : 0.0058;
    const double vu = s.fcorr.udre >= 1 ? kVarUdre[s.fcorr.udre - 1] : 0.0;
    if (var) *var = vu + 0.5 * a * t * t;
    break;
  }
  for (int k = 0; k < 3; ++k) rs[k] += drs[k];
  dts[0] += dclk + prc / kClight;
  return 1;
}

}  // extern "C"
