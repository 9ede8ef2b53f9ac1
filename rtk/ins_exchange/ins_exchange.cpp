// Float filter <-> INS state exchange.
#include "rtk/ins_exchange/ins_exchange.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "base/matrix/matinv.h"
#include "base/matrix/scratch.hpp"
#include "base/models/variance.h"
#include "base/records/solution.h"
#include "base/records/dd_groups.hpp"
#include "base/records/filter_options.hpp"
#include "base/records/option_roles.hpp"
#include "estimation/filter/state_vector.h"

namespace {

constexpr int kRestrictedIds = 34;  // restricted import: ids 0..33

bool ins_offset_id(int id) { return id >= 3 && id <= 8; }

// The filter keeps the zenith troposphere at id 6 when it is configured to estimate it.
bool troposphere_layout(const FtrFixInfo *f) { return f->opt.tropopt == 3 || f->opt.optsave[1] == 3; }

// INS solution component that the error state of the id corrects (ids 3..8).
double ins_component(const nvxlib_ekf_state *s, int id) {
  return id < 6 ? s->aid_vel[id - 3] : s->aid_pos[id - 6];
}

// Filter value <-> INS value: the INS component minus the other for ids 3..8.
double map_value(const nvxlib_ekf_state *s, int id, double v) {
  return ins_offset_id(id) ? ins_component(s, id) - v : v;
}
double map_cov(int a, int b, double v) { return ins_offset_id(a) != ins_offset_id(b) ? -v : v; }

bool state_arrays(const nvxlib_ekf_state *s) {
  return s->index && s->x && s->P && s->P2 && s->nx >= 0 && s->nx <= s->maxnx;
}

int position(const int16_t *map, int id, int n) {
  const int p = map[id];
  return p >= 0 && p < n ? p : -1;
}

void log_gnss(int level, const char *fmt, const char *name, int a, int b) {
  nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, level, fmt, name, a, b);
}

}  // namespace

extern "C" {

int cannvx(const nvxlib_ekf_state *ins) { return ins && ins->valid != 0; }

int canusenvx(const nvxlib_ekf_state *ins) { return cannvx(ins) && ins->ins_stat == 4; }

int canpos0(const pos0 *p) { return p && p->stat != 0; }

int canusepos0(const pos0 *p, int) { return canpos0(p); }

double pgistate_dt(const nvxlib_ekf_state *ins) {
  if (!ins) return 0.0;
  return static_cast<double>(ins->time.time - ins->prev_time.time) + (ins->time.sec - ins->prev_time.sec);
}

int pgistate_dpos(const nvxlib_ekf_state *ins, double *dpos) {
  if (!dpos) return 0;
  dpos[0] = dpos[1] = dpos[2] = 0.0;
  if (!cannvx(ins)) return 0;
  double d[3], n2 = 0.0;
  for (int i = 0; i < 3; i++) {
    d[i] = ins->aid_pos[i] - ins->prev_pos[i];
    n2 += d[i] * d[i];
  }
  if (!(sqrt(n2) < 100.0)) return 0;
  memcpy(dpos, d, sizeof d);
  return 1;
}

static int extract_offsets(const nvxlib_ekf_state *ins, const double *base, int first, double *out) {
  if (!out || !cannvx(ins)) return 0;
  for (int i = 0; i < 3; i++) {
    double e = 0.0;
    if (ins->index && ins->x && first + i < ins->maxind) {
      const int p = position(ins->index, first + i, ins->nx);
      if (p >= 0) e = ins->x[p];
    }
    out[i] = base[i] - e;
  }
  return 1;
}

int extract_ekf_pos(const nvxlib_ekf_state *ins, double *pos) {
  return ins ? extract_offsets(ins, ins->aid_pos, 6, pos) : 0;
}

int extract_ekf_vel(const nvxlib_ekf_state *ins, double *vel) {
  return ins ? extract_offsets(ins, ins->aid_vel, 3, vel) : 0;
}

int extract_ekf_state(rtkfilterfix *rtk, const nvxlib_ekf_state *ins, int restricted) {
  if (!rtk || !rtk->ftr || !cannvx(ins)) return 0;
  FtrFixInfo *f = rtk->ftr;
  if (!f->ix || !f->x || !state_arrays(ins) || ins->maxind != f->maxind || f->maxind > NVX_EKF_MAXIND) return 0;
  const int nid = restricted ? (f->maxind < kRestrictedIds ? f->maxind : kRestrictedIds) : f->maxind;
  if (troposphere_layout(f)) {
    for (int id = 6; id <= 8 && id < nid; id++)
      if (position(ins->index, id, ins->nx) >= 0) {
        log_gnss(NVXLIB_LOG_ERROR, "ERROR[%s] id %d holds the troposphere, INS position error %d not imported\r\n",
                 "extract_ekf_state", id, id);
        return 0;
      }
  }
  const bool cov = f->keepP && f->P && f->Pp;

  // 1. Every INS id gets a filter state; states already present lose their correlations.
  for (int id = 0; id < nid; id++) {
    if (position(ins->index, id, ins->nx) < 0) continue;
    const int p = position(f->ix, id, f->nx);
    if (p < 0) {
      if (expandx(f, id) != 0 || position(f->ix, id, f->nx) < 0)
        nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to expand index: %i\r\n",
                           "extract_ekf_state", id);
      continue;
    }
    if (!cov) continue;
    const int n = f->nx;
    for (int k = 0; k < n; k++) {
      f->P[p + k * n] = f->P[k + p * n] = 0.0;
      f->Pp[p + k * n] = f->Pp[k + p * n] = 0.0;
    }
  }

  // 2. Values and covariances of the ids present on both sides, under the sign rule.
  const int n = f->nx, m = ins->nx;
  int16_t both[NVX_EKF_MAXIND];
  int nboth = 0;
  for (int a = 0; a < nid; a++)
    if (position(f->ix, a, n) >= 0 && position(ins->index, a, m) >= 0) both[nboth++] = static_cast<int16_t>(a);
  for (int i = 0; i < nboth; i++) {
    const int a = both[i], pa = f->ix[a], qa = ins->index[a];
    f->x[pa] = map_value(ins, a, ins->x[qa]);
    if (!cov) continue;
    for (int j = 0; j < nboth; j++) {
      const int b = both[j], pb = f->ix[b], qb = ins->index[b];
      f->P[pa + pb * n] = map_cov(a, b, ins->P[qa + qb * m]);
      f->Pp[pa + pb * n] = map_cov(a, b, ins->P2[qa + qb * m]);
    }
  }

  // 3. The INS time of the prior position step.
  rtk->instime = ins->update_time;

  // 4. Process noise of the imported position and velocity errors.
  if (cov) {
    for (int id = 3; id <= 8 && id < nid; id++) {
      const int p = position(f->ix, id, n);
      if (p < 0 || position(ins->index, id, m) < 0) continue;
      f->P[p + p * n] += id >= 6 ? (ins->noise_flag ? 0.0004 : 2.5e-5) : 0.000625;
    }
  }
  return 1;
}

int generate_ekf_state(rtkfilterfix *rtk, nvxlib_ekf_state *ins, int stat) {
  if (!rtk || !rtk->ftr || !cannvx(ins)) return 0;
  FtrFixInfo *f = rtk->ftr;
  if (!f->ix || !f->x || !ins->index || !ins->x || !ins->P || !ins->P2) return 0;
  if (ins->maxind != f->maxind) {
    log_gnss(NVXLIB_LOG_ERROR, "ERROR[%s] ekf->maxind=%d, ftrfixinfo->maxind=%d\r\n", "generate_ekf_state",
             ins->maxind, f->maxind);
    return 0;
  }
  if (f->maxind > NVX_EKF_MAXIND) return 0;
  const int n = f->nx;
  int count = 0;
  for (int id = 0; id < f->maxind; id++) {
    if (position(f->ix, id, n) < 0) continue;
    if (troposphere_layout(f) && id >= 6 && id <= 8) {
      log_gnss(NVXLIB_LOG_ERROR, "ERROR[%s] id %d holds the troposphere, state of filter %d not exported\r\n",
               "generate_ekf_state", id, f->filterid);
      return 0;
    }
    count++;
  }
  if (count > ins->maxnx) {
    // All of the filter or nothing: a truncated state would drop states the INS side expects.
    log_gnss(NVXLIB_LOG_FATAL, "FATAL[%s] ekf->nx=%d > ekf->maxnx=%d\r\n", "generate_ekf_state", count, ins->maxnx);
    return 0;
  }

  // 2. Index map in id order.
  int k = 0;
  for (int id = 0; id < ins->maxind; id++) ins->index[id] = position(f->ix, id, n) >= 0 ? static_cast<int16_t>(k++) : -1;
  ins->nx = count;

  // 3. Values and covariance under the sign rule; P2 is a copy of P.
  int16_t ids[NVX_EKF_MAXIND];
  int nids = 0;
  for (int id = 0; id < ins->maxind; id++)
    if (ins->index[id] >= 0) ids[nids++] = static_cast<int16_t>(id);
  for (int i = 0; i < nids; i++) {
    const int a = ids[i], pa = f->ix[a], qa = ins->index[a];
    ins->x[qa] = map_value(ins, a, f->x[pa]);
    for (int j = 0; j < nids; j++) {
      const int b = ids[j], pb = f->ix[b], qb = ins->index[b];
      ins->P[qa + qb * count] = f->P ? map_cov(a, b, f->P[pa + pb * n]) : 0.0;
    }
  }
  memcpy(ins->P2, ins->P, sizeof(double) * static_cast<size_t>(count) * static_cast<size_t>(count));

  // 4. Times, validity and the output status in the INS code.
  ins->update_time = ins->time;
  ins->valid = 2;
  switch (stat) {
    case 1: ins->out_stat = 4; break;
    case 2: ins->out_stat = 5; break;
    case 4: ins->out_stat = 2; break;
    case 5: ins->out_stat = 1; break;
    default: ins->out_stat = 0; break;
  }

  // 5. Solution summary.
  if (const sol *s = rtk->sol) {
    ins->sol_ns = s->ns;
    ins->sol_age = static_cast<int32_t>(s->age);
    ins->sol_byte = s->stat;
    const double sd[5] = {s->std3d, s->stdh, s->stdaux[0], s->stdaux[1], s->stdv};
    for (int i = 0; i < 5; i++) ins->sol_std[i] = static_cast<float>(sd[i]);
  }
  nvxlib_log_mat(NVXLIB_LOG_CH_INS, NVXLIB_LOG_TRACE, ins->x, 1, count, 12);
  return 1;
}

// The float filter's GLONASS inter-frequency bias from the GLONASS ambiguity mode. A GLONASS
// double difference takes the reference's single-difference integer from its code; what that
// integer misses, times the wavelength difference, is linear in the frequency difference, as is
// what is left of the receivers' inter-channel biases: with GLONASS ambiguities on ("on", "auto
// calib") the filter estimates it as a state, "external calib" takes the fixed coefficient,
// "off" carries no term.
static uint8_t glonass_bias_mode(uint8_t armode_glo) {
  switch (armode_glo) {
    case 1:
    case 2: return 1;
    case 3: return 2;
    default: return 0;
  }
}

int extractCmnFtrOpt(const prcopt *opt, ftropt *fopt) {
  if (!opt || !fopt) return 0;
  fopt->ionoopt = static_cast<uint8_t>(opt->ionomode);
  fopt->tropopt = static_cast<uint8_t>(opt->tropmode);
  fopt->gloifbopt = glonass_bias_mode(opt->armode_glo);
  fopt->arsw = orbilink::ar_switch(*opt);
  fopt->glocoef[0] = orbilink::glonass_bias_coef0(*opt);
  fopt->glocoef[1] = orbilink::glonass_bias_coef1(*opt);
  orbilink::copy_common_filter_options(*opt, *fopt);
  return 1;
}

int detectstatic_or_simple(void) { return 1; }

int formgeoeuqation_pure_inspred(const ddobs *dd, double *v, double *H, double *W) {
  if (!dd || !v || dd->n <= 0 || dd->n > NVX_DD_MAXSAT) return 0;
  constexpr int kMax = 160;
  using orbilink::kGroupSys;
  auto ri = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(kMax));
  auto rj = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(kMax));
  auto nb = orbilink::Scratch<int>::fast_or_general(static_cast<uint64_t>(NVX_DD_NGROUP * 5));
  if (!ri || !rj || !nb) return 0;
  double base[3];
  for (int i = 0; i < 3; i++) base[i] = dd->rr[i] - dd->rb[i];
  const double bl = sqrt(base[0] * base[0] + base[1] * base[1] + base[2] * base[2]);
  int nv = 0, nblk = 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int sys = kGroupSys[g], r0 = dd->refidx[g];
    if (sys == 4 || r0 < 0 || r0 >= dd->n) continue;
    const sdobs &r = dd->sd[r0];
    for (int f = 0; f < (sys == 1 ? 3 : 5); f++) {
      const int kr = r.fslot[f];
      if (kr < 0 || kr >= NVX_SD_NFREQ || !(r.flags & (1u << f)) || r.dist == 0.0) continue;
      int rows = 0;
      for (int i = 0; i < dd->n && nv < kMax; i++) {
        const sdobs &e = dd->sd[i];
        const int ke = e.fslot[f];
        if (i == r0 || e.sys != sys || ke < 0 || ke >= NVX_SD_NFREQ || !(e.flags & (1u << f)) || e.dist == 0.0 ||
            !(e.lam[ke] > 0.0))
          continue;
        const double lam = e.lam[ke];
        const double x = (r.L[kr] - e.L[ke]) * lam + (e.dist - r.dist);
        const double n = floor(x / lam + 0.5);
        if (fabs(x / lam - n) > 0.15) continue;
        v[nv] = x - n * lam;
        ri[nv] = varerr_geopure(f, &r, bl);
        rj[nv] = varerr_geopure(f, &e, bl);
        if (H)
          for (int k = 0; k < 3; k++) H[k + 3 * nv] = e.e[k] - r.e[k];
        nv++;
        rows++;
      }
      if (rows > 0) nb[nblk++] = rows;
    }
  }
  if (W && nv > 0) {
    ddcov_ex(nb.get(), nblk, ri.get(), rj.get(), nv, W);
    if (matinv_sym(W, nv) != 0) return 0;
  }
  return nv;
}

}  // extern "C"
