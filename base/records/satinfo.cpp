// Per-satellite output, receiver clock biases from pseudorange residuals and band wavelengths.
#include "base/records/satinfo.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/models/atmosphere.h"
#include "base/models/atmosphere.hpp"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/models/wavelengths.h"
#include "base/models/wavelengths.hpp"
#include "base/records/convert.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "base/records/dd_groups.hpp"

using orbilink::freq::wavelength;

namespace {

constexpr double kC = NVX_CLIGHT;
constexpr double kOmge = 7.2921151467e-5;  // Earth rotation rate (rad/s), WGS84
constexpr int kMaxClkSats = 71;           // residuals per system in the clock-bias median
constexpr const char *kLabel = "getsatoutinfo";

// Band-entry frequencies (MHz) of the CDMA systems; 0 marks an entry without a carrier.
// IS-GPS-200/705, Galileo OS SIS ICD (E1, E5b, E5a, E5a+b, E6), BeiDou SIS ICDs.
constexpr double kGpsBandMhz[NVX_SYSLAM_NBAND] = {1575.42, 1227.60, 1176.45, 0.0, 0.0};
// Galileo entry 4 and GLONASS entry 2 hold E6 and G3 observations (the codec conversion fills
// them), so they get their wavelengths too: with 0 a satellite tracked on that band alone would
// report a range rate of 0 and keep the ionospheric delay of the first band.
constexpr double kGalBandMhz[NVX_SYSLAM_NBAND] = {1575.42, 1207.14, 1176.45, 1191.795, 1278.75};
constexpr double kBdsBandMhz[NVX_SYSLAM_NBAND] = {1561.098, 1207.14, 1268.52, 1575.42, 1176.45};

void fill_cdma(const double (&mhz)[NVX_SYSLAM_NBAND], double *lam) {
  for (int i = 0; i < NVX_SYSLAM_NBAND; ++i) lam[i] = mhz[i] > 0.0 ? wavelength(mhz[i]) : 0.0;
}

// Receiver clock entry of a system: GPS 0, GLONASS 1, BeiDou 2, Galileo 3; -1 for the others.
int clock_index(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 0;
    case NVX_SYS_GLO: return 1;
    case NVX_SYS_CMP: return 2;
    case NVX_SYS_GAL: return 3;
    default: return -1;
  }
}

// Slot and band entry of the first band entry with a valid pseudorange; -1 when there is none.
int pseudorange_slot(const obsd &o, int *band) {
  for (int b = 0; b < NVX_SYSLAM_NBAND; ++b) {
    const int slot = o.bandidx[b];
    if (slot >= 0 && slot < NVX_OBS_NSLOT && isvalidpseu(o.P[slot])) {
      *band = b;
      return slot;
    }
  }
  return -1;
}

const geph *find_geph(int sat, const navt *nav) {
  if (!nav || !nav->geph) return nullptr;
  for (int i = 0; i < nav->ng; ++i) {
    if (nav->geph[i].sat == sat) return &nav->geph[i];
  }
  return nullptr;
}

// Broadcast-model ionospheric delay (m) on the satellite's first band.
double broadcast_iono(nvxlib_time t, int sat, const navt *nav, const double *pos, const double *azel) {
  static const double kZero[8] = {0};
  return orbilink::freq::l1_delay_on_first_band(ionmodel(t, nav ? nav->ion_gps : kZero, pos, azel), sat, nav);
}

// Zenith delays of the standard atmosphere at the receiver, formed once for all satellites (at
// the first that needs them).
class Zenith {
 public:
  explicit Zenith(const double *pos) : pos_(pos) {}
  // Slant delay at elevation el (tropmodel with humidity 0.7).
  double slant(double el) {
    if (!made_) {
      get_tropmodel_constant(pos_, &zhd_, &zwd_, 1013.25, 15.0, 0.7);
      made_ = true;
    }
    return orbilink::atmo::zenith_slant(pos_, el, zhd_, zwd_);
  }

 private:
  const double *pos_;
  bool made_ = false;
  double zhd_ = 0.0, zwd_ = 0.0;
};

struct Residual {
  double v;        // P + c dts - (r + T + I) (m)
  double r;        // geometric range (m)
  double azel[2];
  int slot, band;
};

// Pseudorange residual of observation o from a receiver at rr (ECEF) / pos (geodetic), without
// the receiver clock. False when the observation has no valid pseudorange or no range.
// The residual once the geometry (range and azimuth/elevation) is known.
bool residual_at(const obsd &o, const double *dts, const double *pos, Zenith &z, const navt *nav,
                 Residual *out) {
  out->slot = pseudorange_slot(o, &out->band);
  if (out->slot < 0) return false;
  double I = broadcast_iono(o.time, o.sat, nav, pos, out->azel);
  if (out->band != 0) {
    double lam[NVX_SYSLAM_NBAND] = {0};
    if (getsyslam(satsys(o.sat, nullptr), o.sat, lam, nav) && lam[out->band] > 0.0 && lam[0] > 0.0) {
      const double k = lam[out->band] / lam[0];
      I *= k * k;
    }
  }
  const double T = z.slant(out->azel[1]);
  out->v = o.P[out->slot] + kC * dts[0] - (out->r + T + I);
  return true;
}

bool pseudorange_residual(const obsd &o, const double *rs, const double *dts, const double *rr,
                          const double *pos, Zenith &z, const navt *nav, Residual *out) {
  if (pseudorange_slot(o, &out->band) < 0) {
    out->slot = -1;
    return false;
  }
  double e[3];
  out->r = geodist(rs, rr, e);
  if (out->r <= 0.0) return false;
  satazel(pos, e, out->azel);
  return residual_at(o, dts, pos, z, nav, out);
}

void clear_outputs(sol *s, Ssatlist *list) {
  memset(s->satlist, 0, sizeof s->satlist);
  memset(s->satval, 0, sizeof s->satval);
  s->nsatlist = 0;
  s->ns = 0;
  if (!list->ssat) return;
  for (int i = 0; i < list->n; ++i) {
    list->ssat[i].satuse = 0;
    list->ssat[i].satflag = 0;
  }
}

ssat *entry_of(Ssatlist *list, int sat) {
  if (!list->ssat) return nullptr;
  const int idx = idxssat(list, sat, kLabel);
  return idx >= 0 ? getssat(list, idx, kLabel) : nullptr;
}

// Steps 2 to 4 of one observation: geometry, SNR, residual and use.
void observe(const prcopt *opt, sol *s, ssat *e, const obsd &o, const double *rs, const double *dts,
             uint8_t svh, const navt *nav, const double *rr, const double *pos, Zenith &z) {
  e->satuse = 2;
  double ev[3], azel[2] = {0.0, 0.0};
  const double range = geodist(rs, rr, ev);
  if (range > 0.0) {
    e->satflag = 2;
    satazel(pos, ev, azel);
    e->az = azel[0];
    e->el = azel[1];
  } else {
    e->satflag = svh ? 4 : 3;
    e->el = 0.0;
  }
  for (int b = 0; b < NVX_SSAT_NFREQ; ++b) {
    const int slot = o.bandidx[b];
    if (slot >= 0 && slot < NVX_OBS_NSLOT) e->snr[b] = static_cast<uint8_t>(floor(o.SNR[slot] * 4.0 + 0.5));
  }
  const int k = s->nsatlist;
  s->satlist[k] = o.sat;
  s->satval[k] = 0;
  s->nsatlist = k + 1;
  e->outflag2 = 0;
  if (e->satflag != 2) return;
  bool usable = true;
  const int ci = clock_index(satsys(o.sat, nullptr));
  if (ci >= 0) {
    // The geometry found above (same satellite and receiver positions).
    Residual res;
    res.r = range;
    res.azel[0] = azel[0];
    res.azel[1] = azel[1];
    if (residual_at(o, dts, pos, z, nav, &res)) {
      const double v = res.v - kC * s->dtr[ci];
      s->satval[k] = o.code[res.slot];
      const double a = fabs(v);
      e->outflag2 = a >= 255.0 ? 255 : static_cast<uint8_t>(a);
    } else {
      usable = false;
    }
  }
  if (usable && !satexclude(o.sat, svh, opt) && e->el >= opt->elmask) {
    e->satuse = 3;
    s->ns++;
  }
}

// Step 5: pseudorange and range rate used, GLONASS channel.
void record_measurements(ssat *e, const obsd &o, const navt *nav) {
  int band = 0;
  const int slot = pseudorange_slot(o, &band);
  if (slot < 0) return;
  double lam[NVX_SYSLAM_NBAND] = {0};
  const int sys = satsys(o.sat, nullptr);
  getsyslam(sys, o.sat, lam, nav);
  e->outvals[0] = static_cast<float>(o.P[slot]);
  e->outvals[1] = static_cast<float>(-lam[band] * o.D[slot]);
  e->outvals[2] = 0.0f;
  if (sys == NVX_SYS_GLO) {
    const geph *g = find_geph(o.sat, nav);
    if (g) e->outflag1 = static_cast<uint8_t>(g->fcn + 8);
  }
}

// Receiver clock value of the satellite's system, or of the first system with a non-zero value.
double receiver_clock(const double *clk, int sys) {
  const int ci = clock_index(sys);
  if (ci < 0) return 0.0;
  if (clk[ci] != 0.0) return clk[ci];
  for (int i = 0; i < 4; ++i) {
    if (clk[i] != 0.0) return clk[i];
  }
  return 0.0;
}

// Step 6: satellites known from almanacs.
void predict_almanac(sol *s, Ssatlist *list, const orbsol_alm &alm, const double *rr, const double *pos) {
  if (!alm.sat || !alm.rs || !alm.dts) return;
  for (int i = 0; i < alm.n; ++i) {
    const int sat = alm.sat[i];
    if (sat < 1 || sat > NVX_MAXSAT) continue;
    ssat *e = entry_of(list, sat);
    if (!e || e->satflag == 2) continue;
    const double *rs = alm.rs + 6 * i;
    double ev[3];
    const double r = geodist(rs, rr, ev);
    if (r <= 0.0) continue;
    double azel[2];
    satazel(pos, ev, azel);
    e->az = azel[0];
    e->el = azel[1];
    if (e->satuse != 0) continue;
    e->satuse = 1;
    e->outflag2 = 255;
    const int sys = satsys(sat, nullptr);
    const double dtr = receiver_clock(s->dtr, sys), dtrd = receiver_clock(s->ddtr, sys);
    const double enu[3] = {sin(azel[0]) * cos(azel[1]), cos(azel[0]) * cos(azel[1]), sin(azel[1])};
    double u[3];
    enu2ecef(pos, enu, u);
    const double *vr = s->posvel + 3, *vs = rs + 3;
    const double rate = u[0] * (vs[0] - vr[0]) + u[1] * (vs[1] - vr[1]) + u[2] * (vs[2] - vr[2]) + kC * dtrd -
                        kC * alm.dts[2 * i + 1] +
                        kOmge / kC * (vr[0] * rs[1] + rr[0] * vs[1] - vr[1] * rs[0] - rr[1] * vs[0]);
    e->outvals[0] = static_cast<float>(r + kC * dtr - kC * alm.dts[2 * i]);
    e->outvals[1] = static_cast<float>(rate);
  }
}

}  // namespace

extern "C" {

int getsyslam(int sys, int sat, double *lam, const navt *nav) {
  if (!lam) return 0;
  switch (sys) {
    case NVX_SYS_GPS: fill_cdma(kGpsBandMhz, lam); return 1;
    case NVX_SYS_GAL: fill_cdma(kGalBandMhz, lam); return 1;
    case NVX_SYS_CMP: fill_cdma(kBdsBandMhz, lam); return 1;
    case NVX_SYS_GLO:
      // G1 and G2 of the satellite's channel and the CDMA G3 band.
      for (int i = 0; i < 3; ++i) {
        const double f = getfreq_glo(sat, i, nav);
        lam[i] = f > 0.0 ? kC / f : 0.0;
      }
      return 1;
    default: return 0;
  }
}

int getClkBk(const prcopt *opt, sol *s, const obsd *obs, const double *rs, const double *dts, int n,
             const uint8_t *svh, const navt *nav) {
  if (!s || s->stat == 0) return 0;
  if (!obs || !rs || !dts || !svh || n <= 0) return 1;
  const double *rr = s->posvel;
  double pos[3];
  ecef2pos(rr, pos);
  Zenith z(pos);
  using orbilink::kGroupSys;
  for (const int sys : kGroupSys) {
    const int ci = clock_index(sys);
    if (fabs(s->dtr[ci]) > 1e-12) continue;
    double v[kMaxClkSats];
    int nv = 0;
    for (int i = 0; i < n && nv < kMaxClkSats; ++i) {
      if (satsys(obs[i].sat, nullptr) != sys || satexclude(obs[i].sat, svh[i], opt)) continue;
      Residual res;
      if (pseudorange_residual(obs[i], rs + 6 * i, dts + 2 * i, rr, pos, z, nav, &res)) v[nv++] = res.v;
    }
    if (nv == 0) continue;
    // Sorted by magnitude, largest first; the one at position n / 2.
    std::sort(v, v + nv, [](double a, double b) { return fabs(a) > fabs(b); });
    s->dtr[ci] = v[nv / 2] / kC;
  }
  return 1;
}

int getsatoutinfo(const prcopt *opt, sol *s, Ssatlist *list, const obsd *obs, const double *rs,
                  const double *dts, int n, const uint8_t *svh, const navt *nav, const orbsol_alm *alm) {
  if (!opt || !s || !list) return 0;
  clear_outputs(s, list);
  if (s->stat == 0) return 0;
  const double *rr = s->posvel;
  double pos[3];
  ecef2pos(rr, pos);
  if (obs && rs && dts && svh) {
    Zenith z(pos);
    for (int i = 0; i < n && s->nsatlist < NVX_MAXSAT; ++i) {
      ssat *e = entry_of(list, obs[i].sat);
      if (e) observe(opt, s, e, obs[i], rs + 6 * i, dts + 2 * i, svh[i], nav, rr, pos, z);
    }
    for (int i = 0; i < n; ++i) {
      ssat *e = entry_of(list, obs[i].sat);
      if (e) record_measurements(e, obs[i], nav);
    }
  }
  if (alm) predict_almanac(s, list, *alm, rr, pos);
  return 1;
}

}  // extern "C"

extern "C" int augstaticresult(const sol *s, int *count, double *avg, int isstatic) {
  if (!s || !count || !avg) return 1;
  constexpr int kMinFixes = 9;          // fixes of the history that make the receiver static
  constexpr double kMaxSpread = 0.04;   // m
  constexpr int kMaxWeightCount = 36000;
  if (isstatic != 1 || s->lite.n < kMinFixes || !(s->lite.spread < kMaxSpread)) {
    avg[0] = avg[1] = avg[2] = 0.0;
    return 1;
  }
  if (s->stat != 1) return 1;
  const int m = *count < 0 ? 0 : *count;
  const double w = m < kMaxWeightCount ? m + 1 : m;
  for (int i = 0; i < 3; ++i) avg[i] = (avg[i] * (w - 1.0) + s->posvel[i]) / w;
  return 1;
}
