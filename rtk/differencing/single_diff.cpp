// Single differences of an epoch.
#include "rtk/differencing/single_diff.h"

#include <math.h>
#include <string.h>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/matrix/matrix.h"
#include "base/models/geometry.h"
#include "base/models/wavelengths.h"
#include "base/records/satellite.h"
#include "base/records/option_roles.hpp"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "rtk/differencing/coefficients.hpp"

using orbilink::rtkdiff::CombCoef;
using orbilink::rtkdiff::cdma_coefficients;
using orbilink::rtkdiff::combination_coefficients;
using orbilink::rtkdiff::kNComb;
using orbilink::rtkdiff::kNFreq;
using orbilink::rtkdiff::kNIf;

namespace {

constexpr double kTiny = 1e-12;
constexpr double kEarthRadius = 6378137.0;
constexpr uint8_t kSnrCeil = 71;     // rover SNR at or above it is stored as 0
constexpr uint8_t kLockShort = 6;    // lock count at or below it with a weak signal inflates
constexpr uint8_t kSnrWeak = 37;
constexpr double kVfacLowSnr = 3.0;
constexpr double kVfacSnrJump = 2.0;
constexpr int kPmodeCode = 1;        // code-differential mode
constexpr int kPmodePhase = 2;       // first carrier-phase mode

bool four_groups(int sys) {
  return sys == NVX_SYS_GPS || sys == NVX_SYS_GLO || sys == NVX_SYS_GAL || sys == NVX_SYS_CMP;
}

int band_slot(const obsd &o, int f) {
  const int s = o.bandidx[f];
  return s >= 0 && s < NVX_OBS_NSLOT ? s : -1;
}

// Coefficient tables: the CDMA systems' kept for the process; a GLONASS satellite's (its
// channel's) formed again for each, in place of the one before.
struct CoefCache {
  CombCoef glo;
  const CombCoef *get(int sys, int sat, const navt *nav) {
    if (sys == NVX_SYS_GLO) return combination_coefficients(sys, sat, nav, &glo) ? &glo : nullptr;
    return cdma_coefficients(sys);
  }
};

struct Tropo {
  bool on = false;
  bool sealevel = false;
  double zhd[2] = {}, zwd[2] = {};  // rover, base
  double zenith[2] = {};            // standard-atmosphere zenith delay, rover and base
};

bool any_snr(const obsd *obs, int n) {
  for (int i = 0; i < n; ++i)
    for (int f = 0; f < kNFreq; ++f) {
      const int s = band_slot(obs[i], f);
      if (s >= 0 && obs[i].SNR[s] != 0) return true;
    }
  return false;
}

bool both_have(const obsd &r, const obsd &b, int f) { return band_slot(r, f) >= 0 && band_slot(b, f) >= 0; }

// Listed when some frequency of both receivers has a phase, or a range, at both.
bool usable_for_list(const obsd &r, const obsd &b) {
  for (int f = 0; f < kNFreq; ++f) {
    if (!both_have(r, b, f)) continue;
    const int sr = band_slot(r, f), sb = band_slot(b, f);
    if ((fabs(r.L[sr]) > kTiny && fabs(b.L[sb]) > kTiny) || (isvalidpseu(r.P[sr]) && isvalidpseu(b.P[sb])))
      return true;
  }
  return false;
}

// Elevation of a line of sight seen from the base, the same value satazel gives (the base's
// azimuth is not used), with the rotation at the base made once.
class BaseElevation {
 public:
  BaseElevation() = default;
  explicit BaseElevation(const double *pos) : above_(pos[2] > -kEarthRadius) {
    if (above_) xyz2enu(pos, E_);
  }
  double operator()(const double *e) const {
    if (!above_) return M_PI / 2.0;
    const double up = E_[2] * e[0] + E_[5] * e[1] + E_[8] * e[2];
    return asin(up > 1.0 ? 1.0 : (up < -1.0 ? -1.0 : up));
  }

 private:
  bool above_ = false;
  double E_[9] = {};
};

bool same_bits(const double *a, const double *b, size_t n) { return memcmp(a, b, n * sizeof(double)) == 0; }

// The base's half of the single differences: per satellite the range, the elevation and the
// slant troposphere at the base, and per call the base's geodetic position, rotation and zenith
// delays. They depend on the base position, the troposphere settings, the satellite position and
// the base epoch's time alone, and the code-differential solve, the fast path and the float
// filter form them in turn for the same base epoch. The last ones formed are kept per thread and
// taken again where all those inputs are the same bits.
class BaseHalf {
 public:
  struct Sat {
    uint32_t gen = 0;  // the record's generation it belongs to (0: none)
    double rs[3];
    int64_t time;
    double sec;
    double r, e[3];  // range (not positive: none) and line of sight
    bool have_el, have_trop;
    double el, trop;
  };

  // The record for this call: the one kept when the base and the settings are the same bits,
  // else a new generation with the base's position, rotation and zenith delays formed.
  static BaseHalf &of(const double *rb, const prcopt &opt, bool on, bool sealevel) {
    thread_local BaseHalf kept;
    BaseHalf &k = kept;
    const double set[3] = {opt.trop_pres, opt.trop_temp, opt.trop_humi};
    if (k.gen_ != 0 && same_bits(k.rb_, rb, 3) && k.on_ == on && k.sealevel_ == sealevel &&
        (!sealevel || same_bits(k.set_, set, 3)))
      return k;
    k.gen_ = k.gen_ == UINT32_MAX ? 1 : k.gen_ + 1;
    if (k.gen_ == 1)
      for (Sat &e : k.sat_) e.gen = 0;
    memcpy(k.rb_, rb, sizeof k.rb_);
    memcpy(k.set_, set, sizeof k.set_);
    k.on_ = on;
    k.sealevel_ = sealevel;
    ecef2pos(rb, k.pos_);
    k.elevation_ = BaseElevation(k.pos_);
    k.zhd_ = k.zwd_ = k.zenith_ = 0.0;
    if (sealevel) {
      get_tropmodel_constant(k.pos_, &k.zhd_, &k.zwd_, opt.trop_pres, opt.trop_temp, opt.trop_humi);
    } else if (on) {
      const double up[2] = {0.0, M_PI / 2.0};
      k.zenith_ = tropmodel(nvxlib_time{}, k.pos_, up, 0.0);
    }
    return k;
  }

  const double *pos() const { return pos_; }
  double zhd() const { return zhd_; }
  double zwd() const { return zwd_; }
  double zenith() const { return zenith_; }

  // Satellite s at position rs seen in the base epoch of time t: its range formed when not kept.
  Sat &sat(int s, const double *rs, nvxlib_time t) {
    Sat &e = sat_[s - 1];
    if (e.gen == gen_ && same_bits(e.rs, rs, 3) && e.time == t.time && same_bits(&e.sec, &t.sec, 1)) return e;
    e.gen = gen_;
    memcpy(e.rs, rs, sizeof e.rs);
    e.time = t.time;
    e.sec = t.sec;
    e.r = geodist(rs, rb_, e.e);
    e.have_el = e.have_trop = false;
    return e;
  }

  double elevation(Sat &e) const {
    if (!e.have_el) {
      e.el = elevation_(e.e);
      e.have_el = true;
    }
    return e.el;
  }

 private:
  uint32_t gen_ = 0;
  double rb_[3] = {}, set_[3] = {};
  bool on_ = false, sealevel_ = false;
  double pos_[3] = {};
  BaseElevation elevation_;
  double zhd_ = 0.0, zwd_ = 0.0, zenith_ = 0.0;
  Sat sat_[NVX_MAXSAT];
};

double slant_trop(const Tropo &t, int rcv, nvxlib_time time, const double *pos, const double *azel, double *mapw) {
  if (t.sealevel) {
    const double d = tropmodel_inputsealevelpara_adv(time, pos, azel, t.zhd[rcv], t.zwd[rcv]);
    if (mapw) tropmapf(time, pos, azel, mapw);
    return d;
  }
  double wet = 0.0;
  const double dry = tropmapf(time, pos, azel, mapw ? &wet : nullptr);
  if (mapw) *mapw = wet;
  return dry * t.zenith[rcv];
}

void assign_slots(sdobs &d, const obsd &r, const obsd &b, const CombCoef &c, int sys) {
  const int nfreq = sys == NVX_SYS_GLO ? 2 : kNFreq;
  for (int f = 0; f < nfreq; ++f) {
    if (c.lam[f] <= 0.0 || !both_have(r, b, f) || d.nf >= NVX_SD_NFREQ) continue;
    d.fslot[f] = d.nf++;
  }
  for (int k = 0; k < kNComb; ++k) {
    if (c.lamnw[k] == 0.0 || d.fslot[c.nwi[k]] < 0 || d.fslot[c.nwj[k]] < 0 || d.nnw >= NVX_SD_NCOMB) continue;
    d.nwslot[k] = d.nnw++;
  }
  for (int m = 0; m < kNIf; ++m) {
    if (c.ifc1[m] == 0.0 || d.fslot[c.ifi[m]] < 0 || d.fslot[c.ifj[m]] < 0 || d.nif >= NVX_SD_NIF) continue;
    d.ifslot[m] = d.nif++;
  }
}

void fill_coefficients(sdobs &d, const CombCoef &c, int sys, const uint8_t *snrr, double mapw) {
  for (int f = 0; f < kNFreq; ++f) {
    const int s = d.fslot[f];
    if (s < 0) continue;
    d.slotq[s] = 0.3f;
    d.lam[s] = c.lam[f];
    d.freq[s] = sys == NVX_SYS_GLO ? c.freq[f] : 0.0;
    d.ionr[s] = c.ionr[f];
    d.snrr[s] = snrr[f] >= kSnrCeil ? 0 : snrr[f];
    d.vfac[s] = 1.0;
  }
  d.mapw = mapw;
  for (int k = 0; k < kNComb; ++k) {
    const int s = d.nwslot[k];
    if (s < 0) continue;
    d.lamnw[s] = c.lamnw[k];
    d.mwc[s] = c.mwc[k];
    d.gfc[s] = c.gfc[k];
    d.nwion[s] = c.nwion[k];
  }
  for (int m = 0; m < kNIf; ++m) {
    const int s = d.ifslot[m];
    if (s < 0) continue;
    d.lamif[s] = c.lamif[m];
    d.ifr[s] = c.ifr[m];
    d.ifc1[s] = c.ifc1[m];
    d.ifc2[s] = c.ifc2[m];
  }
}

// Phase, code and SNR differences of every slotted frequency.
void differences(sdobs &d, const obsd &r, const obsd &b, const ssat *ss, bool snr_avail, int pmode) {
  const uint8_t mask = GnssUltimateStrategy.sd_minsnr;
  for (int f = 0; f < kNFreq; ++f) {
    const int s = d.fslot[f];
    if (s < 0) continue;
    d.L[s] = d.P[s] = 0.0;
    d.Dr[s] = 0.0f;
    d.code[s] = 0;
    const int sr = band_slot(r, f), sb = band_slot(b, f);
    const uint8_t snr_r = r.SNR[sr], snr_b = b.SNR[sb];
    if (pmode == kPmodePhase && snr_r != 0 && snr_b != 0 && ss &&
        (!testsnrvalid(ss, 0, 0, snr_r, f) || !testsnrvalid(ss, 0, 0, snr_b, f + kNFreq)))
      d.vfac[s] *= kVfacSnrJump;
    const bool snr_ok = !snr_avail || snr_r >= mask;
    // A phase whose half cycle its receiver has not resolved stays out (its code does not).
    const bool half_open = ((r.LLI[sr] | b.LLI[sb]) & NVX_LLI_HALFCYC) != 0;
    if (snr_ok && !half_open && isvalidphase(r.L[sr]) && isvalidphase(b.L[sb]) && d.lam[s] > 0.0) {
      d.L[s] = r.L[sr] - b.L[sb];
      d.Lr[s] = r.L[sr];
      d.Dr[s] = r.D[sr];
      d.code[s] = r.code[sr];
      d.flags |= static_cast<uint16_t>(1u << f);
      d.nphase++;
    }
    if (snr_ok && isvalidpseu(r.P[sr]) && isvalidpseu(b.P[sb])) {
      d.P[s] = r.P[sr] - b.P[sb];
      d.auxr[s] = r.aux[sr];
      d.flags |= static_cast<uint16_t>(1u << (8 + f));
      d.ncode++;
    }
    if (isvalidsnr(snr_r) && isvalidsnr(snr_b)) d.dsnr[s] = static_cast<int16_t>(snr_r - snr_b);
  }
}

bool accepted(sdobs &d, int pmode) {
  if (pmode == kPmodeCode) return d.ncode >= 1;
  if (pmode >= kPmodePhase) {
    d.onephase = d.nphase == 1;
    return d.ncode >= 1 && d.nphase >= 1;
  }
  return d.ncode >= 1 || d.nphase >= 1;
}

void variance_factors(sdobs &d, const ssat *ss) {
  if (!ss) return;
  for (int f = 0; f < kNFreq; ++f) {
    const int s = d.fslot[f];
    if (s < 0) continue;
    d.lockn[s] = ss->lock_ftr[f];
    if (ss->snrabn[f] != 0 || (ss->lock_ftr[f] <= kLockShort && d.snrr[s] <= kSnrWeak)) d.vfac[s] *= kVfacLowSnr;
  }
}

bool phase_ok(const sdobs &d, int f) { return d.fslot[f] >= 0 && (d.flags & (1u << f)); }
bool code_ok(const sdobs &d, int f) { return d.fslot[f] >= 0 && (d.flags & (1u << (8 + f))); }

void combinations(sdobs &d, const CombCoef &c, const ssat *ss) {
  for (int f = 0; f < kNFreq; ++f)
    if (phase_ok(d, f) && ss) d.slip[d.fslot[f]] = ss->slip_sd[f] & 1;
  for (int k = 0; k < kNComb; ++k) {
    const int s = d.nwslot[k];
    if (s < 0) continue;
    const int i = c.nwi[k], j = c.nwj[k];
    const int si = d.fslot[i], sj = d.fslot[j];
    if (phase_ok(d, i) && phase_ok(d, j)) {
      d.Lnw[s] = d.L[si] - d.L[sj];
      d.nwflags |= static_cast<uint8_t>(1u << k);
      if (code_ok(d, i) && code_ok(d, j)) {
        d.MW[s] = d.Lnw[s] - d.mwc[s] * (d.P[si] / d.lam[si] + d.P[sj] / d.lam[sj]);
        d.mwflags |= static_cast<uint8_t>(1u << k);
      }
    }
    const int gi = c.gfi[k], gj = c.gfj[k];
    if (phase_ok(d, gi) && phase_ok(d, gj)) {
      const int a = d.fslot[gi], b = d.fslot[gj];
      d.GF[s] = d.lam[a] * d.L[a] - d.lam[b] * d.L[b];
      d.ion[s] = d.gfc[s] != 0.0 ? d.GF[s] / d.gfc[s] : 0.0;
      d.gfflags |= static_cast<uint8_t>(1u << k);
    }
  }
  for (int m = 0; m < kNIf; ++m) {
    const int s = d.ifslot[m];
    if (s < 0) continue;
    const int i = c.ifi[m], j = c.ifj[m];
    const int si = d.fslot[i], sj = d.fslot[j];
    if (phase_ok(d, i) && phase_ok(d, j)) {
      d.Lif[s] = d.L[si] - d.lam[si] * d.L[sj] / d.lam[sj];
      d.ifflags |= static_cast<uint16_t>(1u << m);
    }
    if (code_ok(d, i) && code_ok(d, j)) {
      d.Pif[s] = d.ifc1[s] * d.P[si] + d.ifc2[s] * d.P[sj];
      d.ifflags |= static_cast<uint16_t>(1u << (8 + m));
    }
  }
  double pref = 0.0;
  for (int f = 0; f < kNFreq; ++f)
    if (code_ok(d, f)) {
      pref = d.P[d.fslot[f]];
      break;
    }
  for (int f = 0; f < kNFreq; ++f) {
    if (!phase_ok(d, f)) continue;
    const int s = d.fslot[f];
    d.amb0[s] = d.L[s] - (code_ok(d, f) ? d.P[s] : pref) / d.lam[s];
  }
}

}  // namespace

extern "C" {

int formsdobs(const sdopt_view *view, const double *rr, const obsd *obs, const int *sat, int n, const int *iu,
              const int *ib, const navt *nav, const double *rs, const double *dts, const uint8_t *svh, sdhdr *hdr,
              sdobs *sd, int *list) {
  if (n < 1 || !view || !view->opt || !view->rb || !rr || !obs || !sat || !iu || !ib || !rs || !dts || !hdr ||
      !sd)
    return 0;
  const prcopt &opt = *view->opt;
  const bool snr_avail = any_snr(obs, n);
  memcpy(hdr->rr, rr, sizeof hdr->rr);
  memcpy(hdr->rb, view->rb, sizeof hdr->rb);
  hdr->n = 0;
  double posr[3];
  ecef2pos(rr, posr);
  if (list) list[NVX_MAXSAT] = 0;

  Tropo trop;
  trop.on = opt.tropmode == 1 || opt.tropmode == 3;
  trop.sealevel = orbilink::slmet(opt) != 0;
  BaseHalf &base = BaseHalf::of(view->rb, opt, trop.on, trop.sealevel);
  const double *posb = base.pos();
  if (trop.sealevel) {
    get_tropmodel_constant(posr, &trop.zhd[0], &trop.zwd[0], opt.trop_pres, opt.trop_temp, opt.trop_humi);
    trop.zhd[1] = base.zhd();
    trop.zwd[1] = base.zwd();
  } else if (trop.on) {
    // The zenith delay depends on the receiver's position alone: once per receiver, not per satellite.
    const double up[2] = {0.0, M_PI / 2.0};
    trop.zenith[0] = tropmodel(nvxlib_time{}, posr, up, 0.0);
    trop.zenith[1] = base.zenith();
  }

  CoefCache cache;
  int count = 0;
  for (int i = 0; i < n && count < NVX_SD_MAXREC; ++i) {
    const int s = sat[i], r = iu[i], b = ib[i];
    if (s < 1 || s > NVX_MAXSAT) continue;
    if (view->satexcl && view->satexcl[s - 1]) continue;
    int prn = 0;
    const int sys = satsys(s, &prn);
    if (!four_groups(sys)) continue;
    sdobs &d = sd[count];
    nvxlib_init_empty_sdobs(&d);
    const obsd &ro = obs[r], &bo = obs[b];
    if (bo.flag != 0) continue;
    // The exclusion depends on the satellite and its health alone: the base's is asked only when
    // its health differs from the rover's.
    const int hr = svh ? svh[r] : 0, hb = svh ? svh[b] : 0;
    if (satexclude(s, hr, &opt) || (hb != hr && satexclude(s, hb, &opt))) continue;
    double er[3];
    const double rgr = geodist(rs + 6 * r, rr, er);
    BaseHalf::Sat &bs = base.sat(s, rs + 6 * b, bo.time);
    const double rgb = bs.r;
    if (rgr <= 0.0 || rgb <= 0.0) continue;
    double azr[2], azb[2];
    satazel(posr, er, azr);
    if (azr[1] < opt.elmask) continue;

    if (list && usable_for_list(ro, bo) && list[NVX_MAXSAT] < NVX_MAXSAT) list[list[NVX_MAXSAT]++] = s;

    uint8_t snrr[kNFreq] = {};
    for (int f = 0; f < kNFreq; ++f)
      if (both_have(ro, bo, f)) snrr[f] = ro.SNR[band_slot(ro, f)];
    azb[0] = 0.0;
    azb[1] = base.elevation(bs);
    // The geodetic latitude of a point has the sign of its z coordinate (0 at z = 0).
    const bool north = posr[0] >= 0.0;
    d.hemi = norm(rs + 6 * r, 3) >= kEarthRadius ? ((rs[6 * r + 2] > 0.0) == north) : north;
    const int si = idxssat(view->ssats, s, "formsdobs");
    ssat *ss = si >= 0 ? getssat(view->ssats, si, "formsdobs") : nullptr;
    if (ss) {
      ss->az = azr[0];
      ss->el = azr[1];
      ss->hemi = d.hemi;
    }
    if (count == 0) {
      hdr->time = ro.time;
      hdr->timeb = bo.time;
    }

    double tr = 0.0, tb = 0.0, mapw = 0.0;
    if (trop.on) {
      tr = slant_trop(trop, 0, ro.time, posr, azr, &mapw);
      if (!bs.have_trop) {
        bs.trop = slant_trop(trop, 1, bo.time, posb, azb, nullptr);
        bs.have_trop = true;
      }
      tb = bs.trop;
      if (trop.sealevel && opt.tropmode != 3) mapw = 0.0;
    }

    d.prn = static_cast<uint8_t>(prn);
    d.sys = static_cast<uint8_t>(sys);
    d.sat = static_cast<int16_t>(s);
    memcpy(d.rs, rs + 6 * r, sizeof d.rs);
    d.rr = rgr;
    d.rho = (rgr - NVX_CLIGHT * dts[2 * r] + tr) - (rgb - NVX_CLIGHT * dts[2 * b] + tb);
    d.elr = azr[1];
    d.elb = azb[1];
    d.azr = azr[0];
    d.trop = tr - tb;
    memcpy(d.e, er, sizeof d.e);

    const CombCoef *c = cache.get(sys, s, nav);
    if (!c) continue;
    assign_slots(d, ro, bo, *c, sys);
    fill_coefficients(d, *c, sys, snrr, mapw);
    differences(d, ro, bo, ss, snr_avail, opt.mode);
    if (!accepted(d, opt.mode)) continue;
    variance_factors(d, ss);
    if (opt.mode >= kPmodePhase) combinations(d, *c, ss);
    ++count;
  }
  hdr->n = count;
  return count > 0;
}

void cpysdobsheader(const sdhdr *hdr, ddobs *dd) {
  if (!hdr || !dd) return;
  memcpy(dd->rr, hdr->rr, sizeof dd->rr);
  memcpy(dd->rb, hdr->rb, sizeof dd->rb);
  dd->time = hdr->time;
  dd->timeb = hdr->timeb;
  dd->n = hdr->n;
  memcpy(dd->hdra, hdr->hdra, sizeof dd->hdra);
  memcpy(dd->hdrb, hdr->hdrb, sizeof dd->hdrb);
}

}  // extern "C"
