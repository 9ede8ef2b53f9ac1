#include "estimation/ddsolver/ddsolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/models/variance.h"
#include "base/records/strategy.h"

namespace {

constexpr int kGroupSys[NVX_DD_NGROUP] = {1, 32, 4, 8};  // GPS, BeiDou, GLONASS, Galileo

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

bool filter_has(const FtrFixInfo &f, int sat) {
  if (!f.ftrinfo) return false;
  for (int i = 0; i < f.nftr; ++i)
    if (f.ftrinfo[i].sat == sat) return true;
  return false;
}

// Fix-history class of the best fix probability (comparisons strict).
constexpr double kClassLimit[17] = {0.98, 0.95, 0.92, 0.90, 0.88, 0.85, 0.82, 0.80, 0.78,
                                    0.76, 0.74, 0.72, 0.70, 0.68, 0.65, 0.60, 0.55};
constexpr double kRobustLimit[18] = {0.03,  0.032, 0.035, 0.04,  0.045, 0.05,
                                     0.055, 0.06,  0.065, 0.07,  0.075, 0.08,
                                     0.085, 0.09,  0.095, 0.1,   0.105, 0.11};
constexpr double kAmbNoise[18] = {0.0001,  0.00015, 0.0002,  0.00025, 0.0003,  0.00035,
                                  0.0004,  0.00045, 0.0005,  0.00055, 0.0006,  0.00065,
                                  0.0007,  0.00075, 0.0008,  0.00085, 0.0009,  0.001};

double best_prob(const FtrFixInfo &f, int nrec) {
  double p = 0.0;
  if (!f.arcand) return p;
  const int n = std::min(nrec, f.narcandmax);
  for (int i = 0; i < n; ++i) p = std::max(p, static_cast<double>(f.arcand[i].prob));
  return p;
}

int prob_class(double p, int nrec) {
  if (nrec <= 0) return 17;
  for (int c = 0; c < 17; ++c)
    if (p > kClassLimit[c]) return c;
  return 17;
}

// The fix history is used while its second count is positive.
bool history_in_use(const FtrFixInfo &f) { return f.fixsum_cnt > 0; }

bool recent_fix(nvxlib_time t, const FtrFixInfo &f) {
  return std::fabs(timediff(t, f.fixtime)) <= 30.0;
}

int fix_class(const FtrFixInfo &f) { return prob_class(best_prob(f, f.narcand), f.narcand); }

// Ambiguity and ionosphere parameter ids of filter entry u, slot k.
int amb_id(const FtrFixInfo &f, int mode, int u, int k) {
  return mode == 1 ? 9 + 7 * u + k : f.idbase + 2 + 6 * u + k;
}
int iono_id(const FtrFixInfo &f, int mode, int u) {
  return mode == 1 ? 14 + 7 * u : f.idbase + 7 + 6 * u;
}

int state_of(const FtrFixInfo &f, int id) {
  if (!f.ix || id < 0 || id >= f.maxind) return -1;
  const int s = f.ix[id];
  return (s >= 0 && s < f.nx) ? s : -1;
}

struct Candidate {
  double val;
  int state, u, k;
};

// Deactivates up to `want` of the smallest-valued active ambiguity states; returns how many.
int remove_smallest(FtrFixInfo &f, const double *val, uint8_t *active, int mode, int want,
                    Candidate *cand) {
  int nc = 0;
  for (int u = 0; u < f.nftr; ++u)
    for (int k = 0; k < 5; ++k) {
      const int s = state_of(f, amb_id(f, mode, u, k));
      if (s >= 0 && active[s]) cand[nc++] = Candidate{val ? val[s] : 0.0, s, u, k};
    }
  std::stable_sort(cand, cand + nc, [](const Candidate &a, const Candidate &b) { return a.val < b.val; });
  const int n = std::min(want, nc);
  for (int i = 0; i < n; ++i) {
    active[cand[i].state] = 0;
    f.ftrinfo[cand[i].u].ddrej[cand[i].k] = 1;
  }
  return n;
}

// Entries without an active ambiguity lose their ionosphere (and further) state.
int drop_orphans(FtrFixInfo &f, uint8_t *active, int mode) {
  int removed = 0;
  for (int u = 0; u < f.nftr; ++u) {
    bool any = false;
    for (int k = 0; k < 5; ++k) {
      const int s = state_of(f, amb_id(f, mode, u, k));
      if (s >= 0 && active[s]) any = true;
    }
    if (any) continue;
    auto drop = [&](int id) {
      const int s = state_of(f, id);
      if (s >= 0 && active[s]) {
        active[s] = 0;
        ++removed;
      }
    };
    if (f.opt.ionoopt == 4) drop(iono_id(f, mode, u));
    if (mode == 1 && f.opt.tropopt == 3) drop(15 + 7 * u);
  }
  return removed;
}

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
  int nv = 0;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    if (!has_group_ref(*dd, g)) continue;
    const int sys = kGroupSys[g];
    const sdobs &r = dd->sd[dd->refidx[g]];
    for (int j = 0; j < 10; ++j) {
      const bool isphase = j < 5;
      const int s = j % 5, kind = isphase ? s : s + 7;
      if (s > max_slot(sys)) continue;
      if (isphase ? !phase : (!code || sys == 4)) continue;
      const unsigned bit = isphase ? (1u << s) : (1u << (8 + s));
      for (int i = 0; i < dd->n && nv < m; ++i) {
        const sdobs &e = dd->sd[i];
        if (i == dd->refidx[g] || e.sys != sys || !(dd->ddflags[i] & bit)) continue;
        int ke, kr;
        if (!slot_of(e, s, &ke) || !slot_of(r, s, &kr)) continue;
        double x;
        if (isphase) {
          x = (r.lam[kr] * r.L[kr] - e.lam[ke] * e.L[ke]) - (r.dist - e.dist);
          if (frac) {
            const double y = x / ((e.lam[ke] + r.lam[kr]) / 2.0);
            x = std::floor(y + 0.5) - y;
          }
        } else {
          x = (r.P[kr] - e.P[ke]) - (r.dist - e.dist);
          if (std::fabs(x) > thres) continue;
        }
        v[nv] = x;
        if (P) var.get()[nv] = varerr_geopure(kind, &e, efact);
        if (sats) sats[nv] = static_cast<uint8_t>(e.sat);
        if (kinds) kinds[nv] = static_cast<uint8_t>(kind);
        ++nv;
      }
    }
  }
  if (P && nv > 0) {
    std::memset(P, 0, sizeof(double) * static_cast<size_t>(nv) * nv);
    for (int i = 0; i < nv; ++i) P[i + i * nv] = var.get()[i] > 0.0 ? 1.0 / var.get()[i] : 0.0;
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

int exclueMaxNumOutParam(FtrFixInfo *f, const double *val, uint8_t *active, int nmax, int mode) {
  if (!f || !active || !f->ftrinfo) return 0;
  int nact = 0;
  for (int i = 0; i < f->nx; ++i) nact += active[i] ? 1 : 0;
  int excess = nact - nmax;
  if (excess <= 0) return 0;
  const bool twopass = f->opt.ionoopt == 4 || (mode == 1 && f->opt.tropopt == 3);
  const int passes = (twopass && excess > 1) ? 2 : 1;
  auto cand = orbilink::Scratch<Candidate>::fast_or_general(static_cast<uint64_t>(f->nftr) * 5 + 1);
  if (!cand) return 1;
  for (int pass = 0; pass < passes && excess > 0; ++pass) {
    const int want = (passes == 2 && pass == 0) ? excess / 2 : excess;
    excess -= remove_smallest(*f, val, active, mode, want, cand.get());
    if (twopass) excess -= drop_orphans(*f, active, mode);
  }
  return 1;
}

double GetRobsutValueLmt(nvxlib_time t, const FtrFixInfo *f) {
  if (!f || !history_in_use(*f) || !recent_fix(t, *f)) return 0.03;
  return kRobustLimit[fix_class(*f)];
}

double GetAmbProcNoise(const FtrFixInfo *f, double span) {
  if (!f || !history_in_use(*f)) return 1.0;
  if (std::fabs(span) > 30.0) return 1e-8 * span;
  const double q = kAmbNoise[fix_class(*f)];
  return q * q * span;
}

double GetmaxXL(const FtrFixInfo *f) {
  if (!f || f->fixsum_cnt <= 0) return 0.0;
  return best_prob(*f, f->fixsum_cnt);
}

int GetGoToRobustInfo(nvxlib_time t, const FtrFixInfo *f) {
  if (!f || !history_in_use(*f) || !recent_fix(t, *f)) return 1;
  return best_prob(*f, f->narcand) >= GnssUltimateStrategy.gotorobust_thres ? 1 : 0;
}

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

int search_intergrity_info(nvxlib_time t, int sat, const NvxlibVrsIntegrity *vrs) {
  if (!vrs || !vrs->items || vrs->n <= 0) return -1;
  for (int i = 0; i < vrs->n && i < vrs->nmax; ++i) {
    if (vrs->items[i].sat != sat) continue;
    return std::fabs(timediff(t, vrs->items[i].time)) <= 60.0 ? i : -1;
  }
  return -1;
}

int getErrorEllipse(const double *Q, float *out, double sigma) {
  if (!out) return 0;
  out[0] = out[1] = out[2] = 0.0f;
  if (!Q || !(sigma > 0.0)) return 0;
  const double q00 = Q[0], q01 = Q[3], q11 = Q[4];
  const double D = std::sqrt((q00 - q11) * (q00 - q11) + 4.0 * q01 * q01);
  const double a = (q00 + q11 + D) / 2.0, b = (q00 + q11 - D) / 2.0;
  out[0] = static_cast<float>(a > 0.0 ? std::sqrt(a) : 0.0);
  out[1] = static_cast<float>(b > 0.0 ? std::sqrt(b) : 0.0);
  // atan2 keeps the +-45 degree orientation of an equal-variance, correlated pair.
  out[2] = static_cast<float>(q01 == 0.0 && q00 == q11 ? 0.0 : 0.5 * std::atan2(2.0 * q01, q00 - q11));
  return 1;
}

void rebaselitesol(const double *orgxyz, const double *orgpos, double *cachepos,
                   double *cachexyz, litesol *item) {
  if (!orgxyz || !orgpos || !cachepos || !cachexyz || !item) return;
  auto same = [](const double *a, const double *b) {
    return std::fabs(a[0] - b[0]) < 1e-12 && std::fabs(a[1] - b[1]) < 1e-12 &&
           std::fabs(a[2] - b[2]) < 1e-12;
  };
  if (same(item->org, orgpos)) return;
  if (!same(item->org, cachepos)) {
    pos2ecef(item->org, cachexyz);
    std::memcpy(cachepos, item->org, sizeof(double) * 3);
  }
  double d[3], r[3];
  enu2ecef(item->org, item->enu, d);
  for (int i = 0; i < 3; ++i) r[i] = d[i] + cachexyz[i] - orgxyz[i];
  ecef2enu(orgpos, r, item->enu);
  std::memcpy(item->org, orgpos, sizeof(double) * 3);
}

int GetCombMaxNum(int n, int k) {
  if (k < 1 || k > n) return 0;
  // 64-bit products: the count stays right where a 32-bit numerator would overflow.
  long long num = 1, den = 1;
  for (int i = 0; i < k; ++i) {
    num *= n - i;
    den *= i + 1;
    const long long g = std::gcd(num, den);
    num /= g;
    den /= g;
  }
  const long long r = num / den;
  return r > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(r);
}

int Combnumber(int n, int k, int *out, int maxcount) {
  if (!out || k < 1 || n < 1 || k > n || maxcount < 1) return 0;
  if (k == n) {
    for (int i = 0; i < n; ++i) out[i] = i;
    return 1;
  }
  if (n > 256) return 0;
  uint8_t mask[256];
  for (int i = 0; i < n; ++i) mask[i] = i < k ? 1 : 0;
  int count = 0;
  for (;;) {
    int w = 0;
    for (int i = n - 1; i >= 0; --i)
      if (mask[i]) out[count * k + w++] = i;
    ++count;
    bool last = true;
    for (int i = n - k; i < n; ++i) last = last && mask[i];
    if (last || count >= maxcount) break;
    int p = 0;
    while (!(mask[p] == 1 && mask[p + 1] == 0)) ++p;
    mask[p] = 0;
    mask[p + 1] = 1;
    int ones = 0;
    for (int i = 0; i < p; ++i) ones += mask[i];
    for (int i = 0; i < p; ++i) mask[i] = i < ones ? 1 : 0;
  }
  return count;
}

double calrms(const double *v, int n) {
  if (!v || n <= 0) return 0.0;
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s / n);
}

double maxabs(const double *v, int n) {
  if (!v || n < 1) return 0.0;
  double m = 0.0;
  for (int i = 0; i < n; ++i)
    if (std::fabs(v[i]) > m) m = std::fabs(v[i]);
  return m;
}

}  // extern "C"
