// Result completion, residual rates, slip vote, result choice and epoch noise of the
// epoch-differenced double-difference adjustment.
#include "fast/tdf/adjust_quality.h"

#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "estimation/adjust_buffers.h"
#include "estimation/robust_lsq.h"
#include "fast/tdf/dd_equations.h"
#include "fast/tdf/epoch_diff.h"
#include "fast/tdf/check_rows.hpp"
#include "fast/tdf/entry_table.hpp"
#include "fast/tdf/tuning.hpp"

using namespace orbilink::tdf;
namespace filter = orbilink::filter;

namespace {

double frac_of(double y) { return fabs(floor(y + 0.5) - y); }

// Of the differences d = ya - v[k], k < n, those within a quarter cycle of a whole number: the
// count of frac_of(d) < 0.25 when |ya| and every |v[k]| are below 2^49. For |d| < 2^50,
// (d + 1.5 * 2^52) - 1.5 * 2^52 is exactly the whole number r nearest to d. Where d lies within
// a quarter of a whole number, r and floor(d + 0.5) are that number, so |r - d| is the value
// frac_of forms; elsewhere both distances are at least a quarter.
int near_whole_count(double ya, const double *v, int n) {
  constexpr double kRound = 0x1.8p52;
  int c = 0;
  for (int k = 0; k < n; ++k) {
    const double d = ya - v[k];
    const double r = (d + kRound) - kRound;
    c += fabs(r - d) < 0.25 ? 1 : 0;
  }
  return c;
}

// Whether frac_of(y), taken as a float, exceeds 0.2f. For |y| < 2^50 the whole number r nearest
// to y is (y + 1.5 * 2^52) - 1.5 * 2^52. It is floor(y + 0.5) but where y + 0.5 rounds up onto a
// whole number (y a fraction of an ulp below a half) or y is a half: there both distances are
// within an ulp of y of 0.5, so the outcome is the same. Larger and non-finite y take frac_of.
bool frac_above_fifth(double y) {
  constexpr double kRound = 0x1.8p52;
  if (!(fabs(y) < 0x1p50)) return static_cast<float>(frac_of(y)) > 0.2f;
  const double r = (y + kRound) - kRound;
  return static_cast<float>(fabs(r - y)) > 0.2f;
}

bool same_pair(const eqcmn_info &a, const eqcmn_info &b) {
  return (a.sat == b.sat && a.satref == b.satref) || (a.sat == b.satref && a.satref == b.sat);
}

// Maxima of the epoch noise: Doppler residual, Doppler change, code residual, phase noise.
enum { kMaxDres, kMaxDchg, kMaxCres, kMaxPnoise };

}  // namespace

namespace orbilink::tdf {

void rate_block(const eqcmn *eq, tdf_rateblk *rate, bool pairs) {
  const int m = eq->n;
  memset(rate, 0, sizeof *rate);
  int big = 0, bigfrac = 0, clean = 0;
  double sdop = 0.0, spmc = 0.0;
  for (int i = 0; i < m; ++i) {
    const eqcmn_info &q = eq->info[i];
    const bool fbig = frac_above_fifth(eq->y[i]);
    const bool slipped = q.slip || q.slipref;
    if (slipped ? fbig : static_cast<float>(fabs(eq->y[i])) > 0.2f) ++big;
    if (fbig) ++bigfrac;
    if (!slipped) {
      ++clean;
      sdop += fabs(q.dop);
      spmc += fabs(q.pmc);
    }
  }
  rate->resrate = static_cast<float>(big) / static_cast<float>(m);
  rate->fracrate = static_cast<float>(bigfrac) / static_cast<float>(m);
  if (clean > 0) {
    rate->mdop = static_cast<float>(sdop / clean);
    rate->mpmc = static_cast<float>(spmc / clean);
  }
  if (pairs) analysis_highSNR_res_info(eq, rate);
}

void vote_sums(const eqcmn *eq, int i, double thres, double *cons, double *incons) {
  const eqcmn_info &q = eq->info[i];
  for (int k = 0; k < eq->n; ++k) {
    if (k == i || same_pair(q, eq->info[k])) continue;
    const eqcmn_info &o = eq->info[k];
    const double v = fabs(q.lam * q.D - o.lam * o.D) / ((q.lam + o.lam) / 2.0);
    const double c = getslipinfo_adv(thres, v);
    *cons += c;
    *incons += 1.0 - c;
  }
}

void fill_result(const ddobs *cur, const ddobs *datum, const eqcmn *eq, const diff_opt *opt, double absdt,
                 adj_result *res, uint8_t mode) {
  ddtdf &b = res->tail;
  b.wtype = opt->wtype;
  b.rms = res->rms;
  b.ns = geteqcmn_ns(eq);
  b.dop = getxsdop(eq->A, eq->n, 3);
  const double s = res->rms * res->rms < res->s0 ? res->rms * res->rms : res->s0;
  getdbyq(res->Q, 3, b.dQ, s);
  b.trace = b.dQ[0] + b.dQ[4] + b.dQ[8];
  for (int a = 0; a < 3; ++a) {
    b.dx[a] = cur->rr[a] + res->x[a] - datum->rr[a];
    if (mode == 3) b.dx[a] -= cur->rb[a] - datum->rb[a];
  }
  b.tt = fabs(absdt);
  b.tdftime = cur->tdf.tdftime;
  const double len = sqrt(b.dx[0] * b.dx[0] + b.dx[1] * b.dx[1] + b.dx[2] * b.dx[2]);
  b.speed = b.tt > 0.0 ? len / b.tt : 0.0;
  res->resrate = 1.0;
  rate_result(cur, nullptr, res, false);
}

void rate_result(const ddobs *, const eqcmn *check, adj_result *res, bool checked, bool pairs) {
  ddtdf &b = res->tail;
  if (checked) {
    memset(&b.rate, 0, sizeof b.rate);
    if (check && check->n > 0) rate_block(check, &b.rate, pairs);
    res->resrate = b.rate.resrate;
  }
  // Chain values of the comparison solution.
  b.val[0] = b.tt;
  b.val[1] = b.rms;
  b.val[2] = 1.0 - res->resrate;
  b.n = b.ns;
}

}  // namespace orbilink::tdf

extern "C" {

int getadj_result_other_dd(ddobs *cur, const ddobs *datum, const Ssatlist *ssats, mix_refindex_list *list,
                           uint8_t check, const eqcmn *eq, eqcmn *eq2, const diff_opt *opt, double absdt,
                           adj_result *res, uint8_t mode, const int *skip, int nskip) {
  if (!cur || !datum || !eq || !opt || !res) return 1;
  fill_result(cur, datum, eq, opt, absdt, res, mode);
  if (check && list && eq2) {
    eq2->n = 0;
    const bool formed =
        selmixrefsat_dd(cur, datum, list, 0, TDF_MARK_CHECK, nullptr) &&
        formeq_cmn_dd(opt, ssats, cur, datum, list, eq2, TDF_MARK_CHECK, 0, 1, 1, 0, res->x, skip, nskip);
    rate_result(cur, formed ? eq2 : nullptr, res);
  }
  return 1;
}

double getslipinfo_adv(double thres, double value) {
  if (value < thres) return 1.0;
  const double c = 2.0 - value / thres;
  return c < 0.0 ? 0.0 : (c > 1.0 ? 1.0 : c);
}

int chSlipStat_adv(uint8_t dir, double consistent, double inconsistent) {
  const double lead = dir ? inconsistent - consistent : consistent - inconsistent;
  const double base = dir ? consistent : inconsistent;
  const double ratio = base <= 0.0 ? slip_vote_ratio() + 1.0 : lead / base;
  return ratio > slip_vote_ratio() && lead >= slip_vote_margin() ? 1 : 0;
}

int getslipmatchstat_adv(int examined, int changed) {
  return examined > 0 && static_cast<double>(changed) / examined > 0.6 ? 0 : 1;
}

int analysis_highSNR_res_info(const eqcmn *eq, tdf_rateblk *rate) {
  if (!eq || !rate) return 1;
  // Equations of long lock and high SNR, kept in satellite order (stable) so that each one's
  // partners, the others of no lower satellite number, form one run.
  uint8_t sat[256];
  double y[256];
  int nq = 0;
  bool moderate = true;  // every residual finite and below 2^49 in magnitude
  for (int i = 0; i < eq->n; ++i) {
    const eqcmn_info &q = eq->info[i];
    if (q.lock < 7 || q.snr < 45) continue;
    if (nq == 256) return 1;  // larger than any set the adjustment forms
    int k = nq++;
    for (; k > 0 && sat[k - 1] > q.sat; --k) {
      sat[k] = sat[k - 1];
      y[k] = y[k - 1];
    }
    sat[k] = q.sat;
    y[k] = eq->y[i];
    moderate = moderate && fabs(eq->y[i]) < 0x1p49;
  }
  int pairs = 0, good = 0;
  for (int a = 0, first = 0; a < nq; ++a) {
    if (a > 0 && sat[a] != sat[a - 1]) first = a;
    pairs += nq - first - 1;
    if (moderate) {
      good += near_whole_count(y[a], y + first, a - first) + near_whole_count(y[a], y + a + 1, nq - a - 1);
      continue;
    }
    for (int b = first; b < nq; ++b)
      if (b != a && frac_of(y[a] - y[b]) < 0.25) ++good;
  }
  rate->nint = good;
  if (pairs > 0) rate->fint = static_cast<double>(good) / pairs;
  return 1;
}

int getabrate_dd(nvxlib_time t, const eqcmn *eq, ddobs *dd, uint8_t vote, tdf_rateblk *rate) {
  if (!eq || eq->n <= 0) return 0;
  if (rate) rate_block(eq, rate);
  if (!vote || !dd) return 1;
  struct Slot {
    sdobs *s;
    int k;
    nvxlib_time t;
    explicit operator bool() const { return s != nullptr; }
    bool marked() const { return s->slip[k] != 0; }
    void raise() {
      s->slip[k] = 1;
      s->sliptime[k] = t;
    }
    void lower() { s->slip[k] = 0; }
  };
  return vote_slip_marks(eq, dd_vote_thres(), [&](const eqcmn_info &q) {
    const int e = dd_entry_of(*dd, q.sat);
    sdobs *s = e < 0 ? nullptr : &dd->sd[e];
    const int k = s ? fidx(*s, q.f) : -1;
    return Slot{k < 0 ? nullptr : s, k, t};
  });
}

int getMid_result(const adj_result_list *list, double *mid) {
  if (!list || !list->res || !mid || list->count < 3) return 0;
  const int n = list->count;
  for (int a = 0; a < 3; ++a) {
    double v[64];
    const int k = n < 64 ? n : 64;
    for (int i = 0; i < k; ++i) v[i] = list->res[i].tail.dx[a];
    for (int i = 1; i < k; ++i) {  // largest first
      const double t = v[i];
      int j = i - 1;
      while (j >= 0 && v[j] < t) {
        v[j + 1] = v[j];
        --j;
      }
      v[j + 1] = t;
    }
    mid[a] = k % 2 ? v[k / 2] : 0.5 * (v[k / 2 - 1] + v[k / 2]);
  }
  return 1;
}

int selbestadj_result_dd(ddobs *cur, const ddobs *datum, const diff_opt *opt, adj_result_list *list,
                         const DiffMovModel *model, uint8_t score) {
  if (!cur || !datum || !opt || !list) return -1;
  const int idx = getbest_prob_index(cur->time, opt, list, model, score, dd_score_flag());
  if (idx < 0) {
    cur->tdf.stat = 0;
    return idx;
  }
  const adj_result &r = list->res[idx];
  const uint8_t chosen = cur->tdf.chosen;
  cur->tdf = r.tail;
  cur->tdf.chosen = chosen;
  ddtdf &b = cur->tdf;
  if (b.score <= 0.001) {
    b.stat = 0;
    return idx;
  }
  if (!score) {
    b.stat = 4;
    return idx;
  }
  b.stat = 2;
  if (b.score <= dd_accept_score()) return idx;
  b.stat = 1;
  cur->tdfok = 1;
  bool doubted = false;
  if (second_pos_ok(*cur) && second_pos_ok(*datum) && fabs(timediff(cur->time, datum->time)) < 1.8) {
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = cur->xins[a] - (datum->xins[a] + b.dx[a]);
    const double J = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (J > 0.15) {
      for (int k = 0; k < 3; ++k)
        if (b.codes[k] && fabs(b.dev[k]) > 0.15 && fabs(J - b.dev[k]) < 0.12) doubted = true;
    }
  }
  if (!doubted && b.rms > opt->rms_thres && r.resrate > 0.2) {
    double mid[3];
    doubted = !getMid_result(list, mid) || baseline_ex(b.dx, mid, nullptr) > 0.2;
  }
  if (!doubted && r.resrate > 0.3 && b.dop > 10.0) doubted = true;
  if (doubted) {
    b.stat = 2;
    for (int k = 0; k < 3; ++k)
      if (b.codes[k] == DIFFMOVTYPELIST[k] + 1 && b.dev[k] < 0.1) b.stat = 1;
  }
  return idx;
}

void fillEpochNoise_dd(sdobs *s, const uint8_t *phaseok, const uint8_t *codeok, const double *mx) {
  if (!s || !phaseok || !codeok || !mx) return;
  for (int f = 0; f < 5; ++f) {
    const int k = fidx(*s, f);
    if (k < 0) continue;
    if (!phaseok[f] && phase_bit(*s, f)) {
      s->pnoise[k] = static_cast<float>(3.0 * mx[kMaxPnoise]);
      s->dres[k] = static_cast<float>(3.0 * mx[kMaxDres]);
    }
    if (!codeok[f] && code_bit(*s, f)) {
      s->cres[k] = static_cast<float>(3.0 * mx[kMaxCres]);
      s->dchg[k] = static_cast<float>(3.0 * mx[kMaxDchg]);
    }
  }
}

int getEpochNoise_dd(ddobs *cur, const ddobs *datum) {
  if (!cur || !datum || entries(*cur) == 0) return 0;
  int dj[NVX_DD_MAXSAT];
  match_datum(*cur, *datum, dj);
  return epoch_noise(cur, datum, dj);
}

}  // extern "C"

namespace orbilink::tdf {

int epoch_noise(ddobs *cur, const ddobs *datum, const int *dj) {
  if (!cur || !datum || entries(*cur) == 0) return 0;
  const int n = entries(*cur);
  const double dt = timediff(cur->time, datum->time);

  // One pair of the epoch: satellite s (current i, datum j) with its system's reference (current
  // ri, datum rj) on frequency f, and the stored slots e, e0, q, q0 of the four. Held as ints:
  // byte stores may alias every field of the sets, and the compiler would read them anew.
  struct Pair {
    int i, j, ri, rj, f;
    int e, e0, q, q0;
  };
  auto misclosure = [&](const Pair &p) {
    const sdobs &s = cur->sd[p.i], &s0 = datum->sd[p.j], &r = cur->sd[p.ri], &r0 = datum->sd[p.rj];
    const double dphi_s = s.lam[p.e] * s.L[p.e] - s0.lam[p.e0] * s0.L[p.e0];
    const double dphi_r = r.lam[p.q] * r.L[p.q] - r0.lam[p.q0] * r0.L[p.q0];
    return -(dphi_s - dphi_r) + ((range_term(s) - range_term(s0)) - (range_term(r) - range_term(r0)));
  };
  auto doppler_res = [&](const Pair &p) {
    const sdobs &s = cur->sd[p.i], &s0 = datum->sd[p.j], &r = cur->sd[p.ri], &r0 = datum->sd[p.rj];
    return fabs((r.Lr[p.q] - r0.Lr[p.q0]) - (s.Lr[p.e] - s0.Lr[p.e0]) +
                dt / 2.0 * ((r0.Dr[p.q0] + r.Dr[p.q]) - (s0.Dr[p.e0] + s.Dr[p.e])));
  };
  auto phase_joint = [&](const Pair &p) {
    return ((cur->ddflags[p.i] >> p.f) & 1u) && ((datum->ddflags[p.j] >> p.f) & 1u);
  };
  auto code_joint = [&](const Pair &p) {
    return ((cur->ddflags[p.i] >> (8 + p.f)) & 1u) && ((datum->ddflags[p.j] >> (8 + p.f)) & 1u);
  };
  auto no_slip = [&](const Pair &p) { return cur->sd[p.i].slip[p.e] == 0 && cur->sd[p.ri].slip[p.q] == 0; };
  auto both_valid = [&](int g) {
    const int rc = ref_of(*cur, g), rd = ref_of(*datum, g);
    return rc >= 0 && rd >= 0 && cur->sd[rc].sat == datum->sd[rd].sat;
  };

  // The pairs of the systems whose reference both sets share, in the order of the steps below
  // (system, entry, frequency): found once, as neither the references nor the slots change here.
  Pair pairs[NVX_DD_MAXSAT * 5];
  int np = 0;
  for (int g = 0; g < kGroups; ++g) {
    if (!both_valid(g)) continue;
    const int ri = ref_of(*cur, g), rj = ref_of(*datum, g);
    const sdobs &r = cur->sd[ri], &r0 = datum->sd[rj];
    for (int i = 0; i < n; ++i) {
      if (i == ri || cur->sd[i].sys != group_sys(g)) continue;
      const int j = dj[i];
      if (j < 0) continue;
      const sdobs &s = cur->sd[i], &s0 = datum->sd[j];
      for (int f = 0; f < 5; ++f) {
        const int e = fidx(s, f), e0 = fidx(s0, f), q = fidx(r, f), q0 = fidx(r0, f);
        if (e < 0 || e0 < 0 || q < 0 || q0 < 0) continue;
        pairs[np++] = {i, j, ri, rj, f, e, e0, q, q0};
      }
    }
  }

  // 1-2. Epoch means and gates. A pair's Doppler residual and misclosure in cycles depend on
  // nothing step 3 writes: kept here for step 3.
  double dsum = 0.05, msum = 0.05;
  int count = 0;
  double Wk[NVX_DD_MAXSAT * 5], Kk[NVX_DD_MAXSAT * 5];
  bool kept[NVX_DD_MAXSAT * 5];
  for (int k = 0; k < np; ++k) {
    const Pair &p = pairs[k];
    kept[k] = false;
    if (!phase_joint(p) || !no_slip(p)) continue;
    ++count;
    Wk[k] = doppler_res(p);
    Kk[k] = fabs(misclosure(p)) / cur->sd[p.i].lam[p.e];
    kept[k] = true;
    dsum += Wk[k];
    msum += Kk[k];
  }
  double M = 0.05, dgate = 0.75, mgate = 0.25;
  if (count >= 1) {
    M = msum / count;
    cur->mmisc = static_cast<float>(M);
    cur->mdres = static_cast<float>(dsum / count);
    dgate = 3.0 * dsum / count;
    mgate = 3.0 * M;
  }

  // 3. Per pair figures and slip marks.
  double mx[4];
  mx[kMaxDres] = 0.05;
  mx[kMaxDchg] = 10.0;
  mx[kMaxCres] = 0.3;
  mx[kMaxPnoise] = 0.003;
  uint8_t pok[NVX_DD_MAXSAT][5] = {}, cok[NVX_DD_MAXSAT][5] = {};
  for (int k = 0; k < np; ++k) {
    const Pair &p = pairs[k];
    sdobs &s = cur->sd[p.i];
    const int i = p.i, f = p.f;
    const sdobs &s0 = datum->sd[p.j], &r = cur->sd[p.ri], &r0 = datum->sd[p.rj];
    if (code_joint(p)) {
      const double cres = fabs(-((s.P[p.e] - s0.P[p.e0]) - (r.P[p.q] - r0.P[p.q0])) +
                               ((range_term(s) - range_term(s0)) - (range_term(r) - range_term(r0))));
      const double dchg = fabs(s.auxr[p.e]) - fabs(s0.auxr[p.e0]);
      s.cres[p.e] = static_cast<float>(cres);
      s.dchg[p.e] = static_cast<float>(dchg);
      if (cres > mx[kMaxCres]) mx[kMaxCres] = cres;
      if (dchg > mx[kMaxDchg]) mx[kMaxDchg] = dchg;
      cok[i][f] = 1;
    }
    if (!phase_joint(p)) continue;
    const double W = kept[k] ? Wk[k] : doppler_res(p);
    const double K = kept[k] ? Kk[k] : fabs(misclosure(p)) / s.lam[p.e];
    const double X = frac_of(K);
    if (no_slip(p)) {
      pok[i][f] = 1;
      if (K > mgate && (K > 0.25 + 0.75 * cur->tdf.rate.resrate || (K > 0.15 && W > 1.5 && W > dgate))) {
        s.slip[p.e] = 1;
        s.sliptime[p.e] = cur->time;
      }
    }
    double pn = s.lam[p.e] * (M > X ? M : X);
    if (pn < 0.003) pn = 0.003;
    s.pnoise[p.e] = static_cast<float>(pn);
    s.dres[p.e] = static_cast<float>(W);
    if (W > mx[kMaxDres]) mx[kMaxDres] = W;
    if (pn > mx[kMaxPnoise]) mx[kMaxPnoise] = pn;
  }

  // 4. Defaults for the slots without figures of their own.
  for (int g = 0; g < kGroups; ++g) {
    const int rc = ref_of(*cur, g);
    const bool both = both_valid(g);
    if (rc < 0 || (!both && ref_of(*datum, g) >= 0)) continue;
    for (int i = 0; i < n; ++i) {
      if (i == rc || cur->sd[i].sys != group_sys(g)) continue;
      static const uint8_t kNone[5] = {0, 0, 0, 0, 0};
      if (both) fillEpochNoise_dd(&cur->sd[i], pok[i], cok[i], mx);
      else fillEpochNoise_dd(&cur->sd[i], kNone, kNone, mx);
    }
  }
  return 1;
}

}  // namespace orbilink::tdf
