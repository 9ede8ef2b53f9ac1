#include "ambiguity/partition/partition.h"

#include <string.h>

#include <algorithm>

#include "ambiguity/checks/integer_checks.h"
#include "ambiguity/lambda/lambda.h"
#include "base/matrix/matinv.h"
#include "base/matrix/matrix_lanes.hpp"
#include "base/matrix/scratch.hpp"
#include "base/models/combinations.h"
#include "base/records/satellite.h"

namespace {

using orbilink::Scratch;

int masked_count(const uint8_t *mask, int n) {
  int c = 0;
  for (int i = 0; i < n; i++) c += mask[i] != 0;
  return c;
}

bool sizes_fit(const Arcook *cook, const uint8_t *mask, int n) {
  return cook && mask && n == cook->na + cook->nb && masked_count(mask, n) == cook->na;
}

// b and Qbb from the unmasked part of x and M: the unmasked rows listed a chunk at a time and
// copied from every unmasked column.
void take_other(const uint8_t *mask, const double *x, const double *M, int n, Arcook *cook) {
  constexpr int kChunk = 256;
  int rows[kChunk];
  for (int i = 0, bi0 = 0; i < n;) {
    int m = 0;
    for (; i < n && m < kChunk; i++)
      if (!mask[i]) rows[m++] = i;
    if (x)
      for (int r = 0; r < m; r++) cook->b[bi0 + r] = x[rows[r]];
    for (int j = 0, bj = 0; j < n; j++) {
      if (mask[j]) continue;
      const double *col = M + static_cast<size_t>(j) * n;
      double *out = cook->Qbb + static_cast<size_t>(bj) * cook->nb + bi0;
      for (int r = 0; r < m; r++) out[r] = col[rows[r]];
      bj++;
    }
    bi0 += m;
  }
}

// The sum from zero of s[k * ss] * a[k * lda] for k = 0..nk-1 in order.
double strided_dot(int nk, const double *s, size_t ss, const double *a, size_t lda) {
  double d = 0.0;
  for (int k = 0; k < nk; k++) d += s[k * ss] * a[k * lda];
  return d;
}

// For rows r = i..n-1, put(r, d0, d1) with d0 = strided_dot(nk, c0, cs, A + r, lda) and d1 the
// same with c1: each sum from zero in k order, four rows (two lanes each) at a time with the
// sums held in registers, then two rows, then one; each load of A serves both sums.
template <typename Put>
void paired_sums(int i, int n, int nk, const double *c0, const double *c1, size_t cs, const double *A, size_t lda,
                 Put put) {
  using orbilink::detail::Lane2;
  using orbilink::detail::load2;
  using orbilink::detail::splat2;
  for (; i + 3 < n; i += 4) {
    Lane2 u0 = splat2(0.0), u1 = u0, v0 = u0, v1 = u0;  // u: c0's rows i, i+1 and i+2, i+3; v: c1's
    for (int k = 0; k < nk; k++) {
      const double *a = A + i + k * lda;
      const Lane2 a0 = load2(a), a1 = load2(a + 2);
      const Lane2 s0 = splat2(c0[k * cs]), s1 = splat2(c1[k * cs]);
      u0 = u0 + s0 * a0;
      u1 = u1 + s0 * a1;
      v0 = v0 + s1 * a0;
      v1 = v1 + s1 * a1;
    }
    put(i, u0[0], v0[0]);
    put(i + 1, u0[1], v0[1]);
    put(i + 2, u1[0], v1[0]);
    put(i + 3, u1[1], v1[1]);
  }
  if (i + 1 < n) {
    Lane2 u = splat2(0.0), v = u;
    for (int k = 0; k < nk; k++) {
      const Lane2 a = load2(A + i + k * lda);
      u = u + splat2(c0[k * cs]) * a;
      v = v + splat2(c1[k * cs]) * a;
    }
    put(i, u[0], v[0]);
    put(i + 1, u[1], v[1]);
    i += 2;
  }
  if (i < n) put(i, strided_dot(nk, c0, cs, A + i, lda), strided_dot(nk, c1, cs, A + i, lda));
}

// Qbb -= S Qba' over the lower triangle, mirrored (S nb x na). Each element's sum runs over k in
// order from zero as a plain dot product would; two columns at a time, their diagonal corner apart.
void condition_qbb(Arcook *cook, const double *S) {
  const int na = cook->na, nb = cook->nb;
  const size_t ld = static_cast<size_t>(nb);
  const double *Qba = cook->Qba;
  double *Qbb = cook->Qbb;
  auto put = [&](int i, int j, double s) {
    double &q = Qbb[i + j * ld];
    q -= s;
    Qbb[j + i * ld] = q;
  };
  int j = 0;
  for (; j + 1 < nb; j += 2) {
    put(j, j, strided_dot(na, Qba + j, ld, S + j, ld));
    paired_sums(j + 1, nb, na, Qba + j, Qba + j + 1, ld, S, ld, [&](int i, double d0, double d1) {
      put(i, j, d0);
      put(i, j + 1, d1);
    });
  }
  if (j < nb) put(j, j, strided_dot(na, Qba + j, ld, S + j, ld));
}

// S = Qba Qaa^-1 (Qaa holding the inverse): each element summed over l in order from zero, two
// columns of S at a time.
void gain(const Arcook *cook, double *S) {
  const int na = cook->na, nb = cook->nb;
  const size_t ld = static_cast<size_t>(nb);
  int k = 0;
  for (; k + 1 < na; k += 2) {
    double *s0 = S + k * ld, *s1 = s0 + ld;
    const double *c0 = cook->Qaa + static_cast<size_t>(k) * na, *c1 = c0 + na;
    paired_sums(0, nb, na, c0, c1, 1, cook->Qba, ld, [&](int i, double d0, double d1) {
      s0[i] = d0;
      s1[i] = d1;
    });
  }
  if (k < na) {  // the last column of an odd count: its sums taken twice, one kept
    double *s = S + k * ld;
    const double *c = cook->Qaa + static_cast<size_t>(k) * na;
    paired_sums(0, nb, na, c, c, 1, cook->Qba, ld, [&](int i, double d, double) { s[i] = d; });
  }
}

bool sel_has(const ArContext &c, int sat, int type) {
  for (int i = 0; i < c.nsel && i < NVX_AR_MAXSEL; i++)
    if (c.sel[i].sat == sat && c.sel[i].type == type) return true;
  return false;
}

bool sel_has_sat(const ArContext &c, int sat) {
  for (int i = 0; i < c.nsel && i < NVX_AR_MAXSEL; i++)
    if (c.sel[i].sat == sat) return true;
  return false;
}

// Steps 1 and 3 of the second-partition builders: the other parameters, masked by `pick`, split
// into ctx2's selected and other lists. Returns the masked count, or -1 when there is nothing.
template <typename Pick>
int split_other(const ArContext &ctx, ArContext *ctx2, uint8_t *mask, Pick pick) {
  if (ctx.nother <= 0) return -1;
  const int no = ctx.nother < NVX_AR_MAXSEL ? ctx.nother : NVX_AR_MAXSEL;
  ctx2->nsel = 0;
  ctx2->nother = 0;
  memset(mask, 0, static_cast<size_t>(no));
  pick(mask, no);
  int nm = 0;
  for (int i = 0; i < no; i++) {
    const nvx_param_item &o = ctx.other[i];
    if (mask[i]) {
      ctx2->sel[ctx2->nsel++] = ArSelItem{o.sat, o.kind, 0.0f};
      nm++;
    } else {
      ctx2->other[ctx2->nother++] = o;
    }
  }
  return nm;
}

// Remakes cook2 for (nother - nm) other parameters and nm ambiguities and fills it from cook's
// b and Qbb; false when memory cannot be had.
// A record whose sizes are at least the new ones keeps its matrices (each holds at least its
// sizes' values), zeroed for the new sizes as InitArcook leaves them (Qba, Qaa and a by
// GetArcookInfo, which clears them before it fills them).
bool remake(const Arcook &cook, Arcook *cook2, const uint8_t *mask, int nother, int nm) {
  const int nb = nother - nm;
  if (cook2->Qba && cook2->Qaa && cook2->a && cook2->Qbb && cook2->b && cook2->na >= nm && cook2->nb >= nb) {
    cook2->na = nm;
    cook2->nb = nb;
    cook2->nx = cook2->nxmax = nother;
    memset(cook2->Qbb, 0, sizeof(double) * static_cast<size_t>(nb) * nb);
    memset(cook2->b, 0, sizeof(double) * static_cast<size_t>(nb));
  } else {
    EndArcook(cook2);
    if (!InitArcook(cook2, nb, nm)) return false;
  }
  GetArcookInfo(cook.b, cook.Qbb, cook.nb, cook2, mask);
  return true;
}

// The decomposition record for n: one of at least n keeps its matrices (zero, Z the identity,
// laid out for n), else it is made anew.
bool fit_ldz(ArLDZ *ldz, int n) {
  if (ldz->L && ldz->D && ldz->Z && ldz->W && ldz->n >= n) {
    const size_t nn = static_cast<size_t>(n) * n;
    memset(ldz->L, 0, sizeof(double) * nn);
    memset(ldz->D, 0, sizeof(double) * static_cast<size_t>(n));
    memset(ldz->Z, 0, sizeof(double) * nn);
    for (int i = 0; i < n; i++) ldz->Z[i + static_cast<size_t>(i) * n] = 1.0;
    memset(ldz->W, 0, sizeof(double) * nn);
    ldz->n = n;
    return true;
  }
  EndArLDZ(ldz);
  return InitArLDZ(ldz, n) != 0;
}

// Inverts cook2's Qaa and takes its b and Qbb from cook; false when the inversion fails.
bool finish(const Arcook &cook, Arcook *cook2, const uint8_t *mask) {
  if (matinv_sym(cook2->Qaa, cook2->na) != 0) return false;
  take_other(mask, cook.b, cook.Qbb, cook.nb, cook2);
  return true;
}

}  // namespace

extern "C" {

int GetArcookInfo(const double *x, const double *M, int n, Arcook *cook, const uint8_t *mask) {
  if (!cook) return 0;
  const int na = cook->na, nb = cook->nb;
  if (cook->Qaa && na > 0) memset(cook->Qaa, 0, sizeof(double) * na * na);
  if (cook->a && na > 0) memset(cook->a, 0, sizeof(double) * na);
  if (cook->Qba && na > 0 && nb > 0) memset(cook->Qba, 0, sizeof(double) * na * nb);
  if (!x || !M || !sizes_fit(cook, mask, n)) return 0;
  int ai = 0;
  for (int i = 0; i < n; i++) {
    if (!mask[i]) continue;
    cook->a[ai] = x[i];
    int aj = 0, bj = 0;
    for (int j = 0; j < n; j++) {
      const double m = M[i + static_cast<size_t>(j) * n];
      if (mask[j])
        cook->Qaa[ai + static_cast<size_t>(aj++) * na] = m;
      else
        cook->Qba[bj++ + static_cast<size_t>(ai) * nb] = m;
    }
    ai++;
  }
  return 1;
}

int UdArcookInfo(const uint8_t *mask, const double *M, const double *x, int n, Arcook *cook) {
  if (!M || !sizes_fit(cook, mask, n)) return -1;
  const int info = matinv_sym(cook->Qaa, cook->na);
  if (info == 0) take_other(mask, x, M, n, cook);
  return info;
}

int UpdateArcook_x(int n, const uint8_t *mask, const double *x, Arcook *cook) {
  if (!x || !sizes_fit(cook, mask, n)) return 0;
  int ai = 0, bi = 0;
  for (int i = 0; i < n; i++) (mask[i] ? cook->a[ai++] : cook->b[bi++]) = x[i];
  return 1;
}

int GetArcookFixQaAndQQpart(Arcook *cook, double *work) {
  if (!cook || !work || cook->na < 1 || cook->nb < 1) return 1;
  gain(cook, work);
  condition_qbb(cook, work);
  return 1;
}

int SubstituteBackByAmb(const double *z, Arcook *cook, uint8_t covflag) {
  if (!z || !cook || cook->na < 1 || cook->nb < 1) return 1;
  const int na = cook->na, nb = cook->nb;
  const uint64_t need = static_cast<uint64_t>(na) * 2 + (covflag ? static_cast<uint64_t>(na) * nb : 0);
  auto work = Scratch<double>::fast_or_general(need);
  if (!work) return -1;
  double *d = work.get(), *t = d + na;
  for (int i = 0; i < na; i++) d[i] = cook->a[i] - z[i];
  if (covflag) {
    double *S = t + na;
    gain(cook, S);
    condition_qbb(cook, S);
    for (int i = 0; i < nb; i++) {
      double s = 0.0;
      for (int k = 0; k < na; k++) s += S[i + static_cast<size_t>(k) * nb] * d[k];
      cook->b[i] -= s;
    }
    return 1;
  }
  for (int k = 0; k < na; k++) {
    double s = 0.0;
    for (int l = 0; l < na; l++) s += cook->Qaa[k + static_cast<size_t>(l) * na] * d[l];
    t[k] = s;
  }
  for (int i = 0; i < nb; i++) {
    double s = 0.0;
    for (int k = 0; k < na; k++) s += cook->Qba[i + static_cast<size_t>(k) * nb] * t[k];
    cook->b[i] -= s;
  }
  return 1;
}

int UdLowerInfo(const Arcook *cook, double *vec, double *mat, uint8_t *sats, uint8_t *types, uint8_t *fixable,
                const uint8_t *mask, int *n) {
  if (!cook || !vec || !mat || !n || *n < 0) return 1;
  const int n0 = *n, nb = cook->nb;
  // The partition's values fill the leading nb elements of vec and nb * nb of mat (contiguous);
  // only the elements after them are cleared.
  const size_t kv = nb > 0 && nb <= n0 ? static_cast<size_t>(nb) : 0;
  const size_t km = kv * kv, nv = static_cast<size_t>(n0), nm = nv * nv;
  if (kv > 0) {
    memcpy(vec, cook->b, sizeof(double) * kv);
    memcpy(mat, cook->Qbb, sizeof(double) * km);
  }
  memset(vec + kv, 0, sizeof(double) * (nv - kv));
  memset(mat + km, 0, sizeof(double) * (nm - km));
  if (!mask) return 1;
  int w = 0;
  for (int i = 0; i < n0; i++) {
    if (mask[i]) continue;
    if (sats) sats[w] = sats[i];
    if (types) types[w] = types[i];
    if (fixable) fixable[w] = fixable[i];
    w++;
  }
  for (int i = w; i < n0; i++) {
    if (sats) sats[i] = 0;
    if (types) types[i] = 0;
    if (fixable) fixable[i] = 0;
  }
  *n = w;
  return 1;
}

int GetNbasecookByNw(const ArContext *ctx, const Arcook *cook, ArContext *ctx2, Arcook *cook2, ArLDZ *ldz,
                     uint8_t *mask) {
  if (!ctx || !ctx2 || !mask) return 0;
  // 2. For each selected wide lane, the first base-frequency ambiguity of one of its frequencies.
  const int nm = split_other(*ctx, ctx2, mask, [&](uint8_t *m, int no) {
    for (int s = 0; s < ctx->nsel && s < NVX_AR_MAXSEL; s++) {
      const ArSelItem &w = ctx->sel[s];
      int f1, f2;
      if (getamb_nw_f1_f2(satsys(w.sat, nullptr), w.type, &f1, &f2) < 0) continue;
      for (int i = 0; i < no; i++) {
        const int f = getamb_n_f(ctx->other[i].kind);
        if (ctx->other[i].sat == w.sat && f >= 0 && (f == f1 || f == f2)) {
          m[i] = 1;
          break;
        }
      }
    }
  });
  if (nm < 3 || nm >= ctx2->nsel + ctx2->nother) return 0;
  if (!cook || !cook2 || !ldz) return 1;
  const int nother = ctx2->nsel + ctx2->nother;
  if (cook->nb != nother || !remake(*cook, cook2, mask, nother, nm)) return -1;
  if (!fit_ldz(ldz, nm)) return -1;
  if (prelambda(nm, cook2->Qaa, ldz->L, ldz->D, ldz->Z, &ctx2->psucc, &ctx2->adop) != 0) return 0;
  memcpy(ldz->W, ldz->Z, sizeof(double) * nm * nm);
  if (orbilink::matinv_fast(ldz->W, nm) != 0) return 0;
  // A failed inversion returns 0 (no second partition) rather than 1 with b and Qbb zero: the
  // second context would otherwise be fixed and substituted back from a partition whose float
  // values are all zero.
  return finish(*cook, cook2, mask) ? 1 : 0;
}

int GetNbasecookByNwNFixedAmb(const ArContext *ctx, const Arcook *cook, const ArContext *fixed,
                              const double *fixedval, ArContext *ctx2, const Arcook *unused, Arcook *cook2,
                              double *fixout, uint8_t *mask) {
  (void)unused;
  if (!ctx || !ctx2 || !mask || !fixed) return 0;
  const int nm = split_other(*ctx, ctx2, mask, [&](uint8_t *m, int no) {
    for (int i = 0; i < no; i++) {
      const nvx_param_item &o = ctx->other[i];
      m[i] = getamb_n_f(o.kind) >= 0 && sel_has_sat(*ctx, o.sat) && sel_has(*fixed, o.sat, o.kind);
    }
  });
  if (nm < 3 || nm >= ctx2->nsel + ctx2->nother) return 0;
  if (!cook || !cook2) return 1;
  const int nother = ctx2->nsel + ctx2->nother;
  if (cook->nb != nother || !remake(*cook, cook2, mask, nother, nm)) return -1;
  if (!finish(*cook, cook2, mask)) return 0;  // as above: no partition of zero float values
  for (int k = 0; fixout && fixedval && k < ctx2->nsel; k++)
    for (int j = 0; j < fixed->nsel && j < NVX_AR_MAXSEL; j++)
      if (fixed->sel[j].sat == ctx2->sel[k].sat && fixed->sel[j].type == ctx2->sel[k].type) fixout[k] = fixedval[j];
  return 1;
}

double GetOParaS(const double *Q, int n, const double *x, const double *y) {
  if (!Q || !x || !y || n < 1) return 0.0;
  double s = 0.0;
  for (int j = 0; j < n; j++) {
    const double dj = x[j] - y[j];
    for (int i = 0; i < n; i++) s += (x[i] - y[i]) * Q[i + static_cast<size_t>(j) * n] * dj;
  }
  return s / n;
}

}  // extern "C"
