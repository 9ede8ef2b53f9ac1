#include "estimation/filter/dd_set.h"
#include "estimation/filter/dd_sigma.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/models/variance.h"
#include "base/records/dd_groups.hpp"
#include "estimation/filter/ftr_fields.hpp"

namespace {

using orbilink::kGroupSys;

int popcount_bits(unsigned v, int from, int to) {
  int c = 0;
  for (int b = from; b <= to; ++b) c += (v >> b) & 1u;
  return c;
}

bool has_group_ref(const ddobs &dd, int g) {
  return dd.refidx[g] >= 0 && dd.refidx[g] < dd.n && dd.n <= NVX_DD_MAXSAT;
}

// Highest slot a group's equations use: GPS and GLONASS 0..2, Galileo 0..3, BeiDou 0..4.
int max_slot(int sys) { return sys == 32 ? 4 : sys == 8 ? 3 : 2; }

bool slot_of(const sdobs &e, int s, int *k) {
  const int v = e.fslot[s];
  if (v < 0 || v >= NVX_SD_NFREQ) return false;
  *k = v;
  return true;
}

double diag_weight(double var) { return var > 0.0 ? 1.0 / var : 0.0; }

// The pure residual rows of a set, in their order: each row's value into v[k] and
// row(k, entry, kind) once it is taken. Returns the row count (at most m).
template <class Row>
int geo_rows(int m, const ddobs &dd, double *v, int code, int phase, double thres, int frac, Row &&row) {
  int nv = 0;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    if (!has_group_ref(dd, g)) continue;
    const int sys = kGroupSys[g];
    const sdobs &r = dd.sd[dd.refidx[g]];
    for (int j = 0; j < 10; ++j) {
      const bool isphase = j < 5;
      const int s = j % 5, kind = isphase ? s : s + 7;
      if (s > max_slot(sys)) continue;
      if (isphase ? !phase : (!code || sys == 4)) continue;
      const unsigned bit = isphase ? (1u << s) : (1u << (8 + s));
      for (int i = 0; i < dd.n && nv < m; ++i) {
        const sdobs &e = dd.sd[i];
        if (i == dd.refidx[g] || e.sys != sys || !(dd.ddflags[i] & bit)) continue;
        int ke, kr;
        if (!slot_of(e, s, &ke) || !slot_of(r, s, &kr)) continue;
        double x;
        // The modelled range of an entry is its range term at formation plus the distance
        // change since (the set's distance update moves only the latter).
        const double gr = (r.rho + r.dist) - (e.rho + e.dist);
        if (isphase) {
          x = (r.lam[kr] * r.L[kr] - e.lam[ke] * e.L[ke]) - gr;
          if (frac && e.sys == NVX_SYS_GLO) {
            // GLONASS: the reference's single-difference integer spans the two wavelengths and
            // is no part of the double-difference integer; it is taken out by its rough value, so
            // that the fraction does not depend on where the phase arcs start.
            const double y = (x - (r.lam[kr] - e.lam[ke]) * std::floor(r.amb0[kr] + 0.5)) / e.lam[ke];
            x = std::floor(y + 0.5) - y;
          } else if (frac) {
            const double y = x / ((e.lam[ke] + r.lam[kr]) / 2.0);
            x = std::floor(y + 0.5) - y;
          }
        } else {
          x = (r.P[kr] - e.P[ke]) - gr;
          if (std::fabs(x) > thres) continue;
        }
        v[nv] = x;
        row(nv, e, kind);
        ++nv;
      }
    }
  }
  return nv;
}

bool filter_has(const FtrFixInfo &f, int sat) { return orbilink::filter::entry_of(f, sat) >= 0; }

}  // namespace

extern "C" {

int getnv_max_dd(const ddobs *dd, int phase) {
  if (!dd || dd->n <= 0) return 0;
  int c = 0;
  for (int i = 0; i < dd->n && i < NVX_DD_MAXSAT; ++i)
    c += phase ? popcount_bits(dd->sd[i].flags, 0, 4) : popcount_bits(dd->sd[i].flags, 8, 12);
  return c;
}

int getnymax_fd(const FtrFixInfo *f, const ddobs *dd, int phase, int code) {
  if (!f || !dd) return 0;
  int c = 0;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    if (!has_group_ref(*dd, g)) continue;
    for (int i = 0; i < dd->n; ++i) {
      const sdobs &e = dd->sd[i];
      if (i == dd->refidx[g] || e.sys != kGroupSys[g] || !filter_has(*f, e.sat)) continue;
      if (phase) c += popcount_bits(dd->ddflags[i], 0, 4);
      if (code) c += popcount_bits(dd->ddflags[i], 8, 12);
    }
  }
  return c;
}

int formgeoequation_PURE_Sim(int m, const ddobs *dd, double *v, double *P, uint8_t *sats,
                             uint8_t *kinds, int code, int phase, double thres, double efact,
                             int frac) {
  if (!dd || !v || m <= 0) return 0;
  auto var = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(m));
  if (!var) return 0;
  const int nv = geo_rows(m, *dd, v, code, phase, thres, frac, [&](int k, const sdobs &e, int kind) {
    if (P) var.get()[k] = varerr_geopure(kind, &e, efact);
    if (sats) sats[k] = static_cast<uint8_t>(e.sat);
    if (kinds) kinds[k] = static_cast<uint8_t>(kind);
  });
  if (P && nv > 0) {
    std::memset(P, 0, sizeof(double) * static_cast<size_t>(nv) * nv);
    for (int i = 0; i < nv; ++i) P[i + i * nv] = diag_weight(var.get()[i]);
  }
  return nv;
}

double getobssigmax(int m, const ddobs *dd, int code, double *v, double *P, double *work,
                    EquationInfoRecorder *rec, double efact) {
  if (!dd || !v || !P || m <= 0) return 0.0;
  uint8_t *sats = rec && rec->nmax >= m ? rec->sat : nullptr;
  uint8_t *kinds = rec && rec->nmax >= m ? rec->kind : nullptr;
  const int n = code ? formgeoequation_PURE_Sim(m, dd, v, P, sats, kinds, 1, 0, 30.0, efact, 0)
                     : formgeoequation_PURE_Sim(m, dd, v, P, sats, kinds, 0, 1, 0.0, efact, 1);
  if (rec && sats) rec->n = n;
  if (n <= 0) return 0.0;
  // v'P then (v'P) v; P is diagonal here but the product is written in full.
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    double w = 0.0;
    for (int i = 0; i < n; ++i) w += v[i] * P[i + j * n];
    if (work) work[j] = w;
    s += w * v[j];
  }
  return s;
}

}  // extern "C"

namespace orbilink::filter {

double obs_sigma_diag(int m, const ddobs &dd, int code, double *v, double *weights, double efact) {
  if (!v || !weights || m <= 0) return 0.0;
  const int n = geo_rows(m, dd, v, code ? 1 : 0, code ? 0 : 1, code ? 30.0 : 0.0, code ? 0 : 1,
                         [&](int k, const sdobs &e, int kind) { weights[k] = varerr_geopure(kind, &e, efact); });
  if (n <= 0) return 0.0;
  for (int i = 0; i < n; ++i) weights[i] = diag_weight(weights[i]);
  bool finite = true;
  for (int i = 0; i < n && finite; ++i) finite = std::isfinite(v[i]);
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    double w = 0.0;
    if (finite) {
      // Every other term of the column is v[i] * +0, a zero: added after the diagonal term they
      // leave it as it is, and a zero column (of either sign) adds a zero to the sum either way.
      w = v[j] * weights[j];
    } else {
      for (int i = 0; i < n; ++i) w += v[i] * (i == j ? weights[j] : 0.0);
    }
    s += w * v[j];
  }
  return s;
}

}  // namespace orbilink::filter

extern "C" {

int udddobsx0by_stinferpos(const stinferpos *ip, ddobs *dd) {
  if (!ip || !dd) return 0;
  if (ip->flag[0] != 1 || ip->flag[1] != 1) return 0;
  if (std::fabs(timediff(ip->time, dd->time)) >= 1e-6) return 0;
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) d2 += (ip->rr[i] - dd->rr[i]) * (ip->rr[i] - dd->rr[i]);
  const double d = std::sqrt(d2);
  if (!(d < 50.0 && d > 0.001)) return 0;
  udddist(dd, ip->rr, dd->diststat);
  return 1;
}

}  // extern "C"
