// Rows, covariances and normal equations of the double-difference equation blocks.
#include "rtk/update/dd_blocks.h"
#include "rtk/update/dd_blocks.hpp"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/matinv.h"
#include "base/matrix/matrix_lanes.hpp"
#include "base/matrix/scratch.hpp"
#include "base/models/combinations.h"
#include "base/models/variance.h"
#include "base/records/satellite.h"
#include "base/records/corrections.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/kalman_update.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/update/adaptive_scale.h"
#include "rtk/update/adaptive_scale.hpp"
#include "base/matrix/row_states.hpp"
#include "base/records/strategy_roles.hpp"
#include "base/records/vrs_roles.hpp"

namespace orbilink::update {
namespace {

namespace f = orbilink::filter;

constexpr int kMaxSub = 64;          // (group, combination) sub-blocks of one block
constexpr int kMaxBoundRows = 2 * NVX_DD_MAXSAT * 5;  // rows given sub-block bounds
constexpr double kZeroState = 1e-10;  // a state still at zero gets flag 2
constexpr int kLastKeptId = 33;       // ids 0..33: position, INS offsets, troposphere, bias, ...

void raise(uint8_t *flags, int p, uint8_t v) {
  if (p >= 0 && flags[p] < v) flags[p] = v;
}

// Flags of the row being formed; they reach the block only when the row is kept. Every design
// element a row writes is at one of its flagged states, so they are also the row's support.
constexpr int kPending = 12;
struct Pending {
  int p[kPending];
  uint8_t v[kPending];
  int n = 0;
  bool overflow = false;  // a state beyond the room: the list no longer holds every one
  void add(int pos, uint8_t val) {
    if (pos < 0) return;
    if (n < kPending) {
      p[n] = pos;
      v[n++] = val;
    } else {
      overflow = true;
    }
  }
  void apply(uint8_t *flags) const {
    for (int k = 0; k < n; k++) raise(flags, p[k], v[k]);
  }
};

// Rows of one block: pre-fit values, design rows (row j at j * nx), the satellite- and
// reference-side variances, the (group, combination) sub-block sizes, and each row's support:
// its states in increasing order (for up to 256 states), outside which its design row is zero.
class Rows {
 public:
  Rows(int cap, int nx) : cap_(cap), nx_(nx) {
    if (cap < 1 || nx < 1) return;
    const uint64_t c = static_cast<uint64_t>(cap), n = static_cast<uint64_t>(nx);
    support_ = nx <= 256;
    buf_ = Scratch<double>::fast_or_general(c * (3 + n));
    ids_ = Scratch<uint8_t>::fast_or_general(support_ ? c * (3 + kPending) : 2 * c);
    if (!buf_ || !ids_) return;
    v_ = buf_.get();
    vs_ = v_ + c;
    vr_ = vs_ + c;
    H_ = vr_ + c;
    if (support_) {
      scount_ = ids_.get() + 2 * c;
      spos_ = scount_ + c;
    }
    ok_ = true;
  }
  bool ok() const { return ok_; }
  bool full() const { return n_ >= cap_; }
  int count() const { return n_; }
  // The row being formed; zero when first handed out (a row dropped after writing is cleared by
  // its former), so only the rows in use are ever cleared.
  double *row() {
    double *r = H_ + static_cast<size_t>(n_) * nx_;
    if (n_ >= zeroed_ && n_ < cap_) {
      memset(r, 0, sizeof(double) * static_cast<size_t>(nx_));
      zeroed_ = n_ + 1;
    }
    return r;
  }
  void commit(double v, double vs, double vr, int sat, int type, const Pending &pf) {
    if (support_) note_support(pf);
    v_[n_] = v;
    vs_[n_] = vs;
    vr_[n_] = vr;
    ids_[2 * n_] = static_cast<uint8_t>(sat);
    ids_[2 * n_ + 1] = static_cast<uint8_t>(type);
    n_++;
    sub_rows_++;
  }
  // Closes the current sub-block (nothing when it has no rows).
  void end_sub() {
    if (sub_rows_ > 0 && nsub_ < kMaxSub) nb_[nsub_++] = sub_rows_;
    sub_rows_ = 0;
  }
  // Normal equations of the rows into out (flags already set row by row); with rec the
  // innovation covariance and adaptive factors as well. Returns the row count, 0 on failure.
  int finish(const BlockInput &in, const BlockOutput &out, EquationInfoRecorder *rec) {
    end_sub();
    if (n_ == 0) return 0;
    const uint64_t m = static_cast<uint64_t>(n_);
    auto Q = Scratch<double>::fast_or_general(rec ? m * m + m : m * m);
    if (!Q) return failed(out);
    // The covariance is zero outside its sub-blocks: formed and inverted within them, and its
    // inverse then read only there. Where the block-wise inversion cannot decide, the whole
    // covariance is formed and inverted.
    int lo[kMaxBoundRows], hi[kMaxBoundRows];
    const bool bounded = sub_block_bounds(lo, hi);
    if (bounded) orbilink::detail::ddcov_blocks(nb_, nsub_, vr_, vs_, n_, Q.get());
    else ddcov_ex(nb_, nsub_, vr_, vs_, n_, Q.get());
    // The adaptive factors read only the innovation covariance's diagonal: the covariance's
    // diagonal is kept before the inversion and the update's diagonal added to it.
    double *Evk = rec ? Q.get() + m * m : nullptr;
    if (Evk)
      for (uint64_t g = 0; g < m; g++) Evk[g] = Q[g + g * m];
    int info = bounded ? orbilink::detail::matinv_sym_blocks_into(Q.get(), n_, lo, hi) : 2;
    const bool blockwise = info == 0;
    if (info == 2) {
      if (bounded) ddcov_ex(nb_, nsub_, vr_, vs_, n_, Q.get());
      info = matinv_sym_fast(Q.get(), n_);
    }
    if (info != 0) return failed(out);
    orbilink::detail::DesignSupport sup;
    if (support_) sup = {scount_, spos_, kPending};
    if (!orbilink::detail::normal_equations(out.N, out.b, H_, v_, Q.get(), nx_, n_,
                                            reinterpret_cast<const char *>(out.flags), blockwise ? lo : nullptr,
                                            blockwise ? hi : nullptr, support_ ? &sup : nullptr, out.compact))
      return failed(out);
    if (rec && rec->sat && rec->kind && rec->val) {
      const int k = std::min(n_, rec->nmax);
      for (int j = 0; j < k; j++) {
        rec->sat[j] = ids_[2 * j];
        rec->kind[j] = ids_[2 * j + 1];
      }
      rec->n = k;
      if (k == n_ && innovation_diagonal(in.s.P, H_, out.flags, n_, nx_, Evk, support_ ? &sup : nullptr) == 1) {
        adjkf_diagonal(Evk, v_, rec->val, static_cast<uint32_t>(n_), &rec->scale);
        rec->word = 1;
      }
    }
    return n_;
  }

 private:
  int cap_, nx_, n_ = 0, zeroed_ = 0;
  bool ok_ = false, support_ = false;
  Scratch<double> buf_;
  Scratch<uint8_t> ids_;
  double *v_ = nullptr, *vs_ = nullptr, *vr_ = nullptr, *H_ = nullptr;
  uint8_t *scount_ = nullptr, *spos_ = nullptr;  // support sizes, then kPending states per row

  // The row's states sorted, each once; a list that lost a state gives up the supports.
  void note_support(const Pending &pf) {
    if (pf.overflow) {
      support_ = false;
      return;
    }
    uint8_t *q = spos_ + static_cast<size_t>(n_) * kPending;
    scount_[n_] = static_cast<uint8_t>(orbilink::sorted_states(pf.p, pf.n, q));
  }
  int nb_[kMaxSub] = {};
  int nsub_ = 0, sub_rows_ = 0;

  // Bounds of the sub-block of every row (hi exclusive) when there are two or more sub-blocks
  // and they hold every row.
  bool sub_block_bounds(int *lo, int *hi) const {
    if (nsub_ < 2 || n_ > kMaxBoundRows) return false;
    int o = 0;
    for (int b = 0; b < nsub_; b++) {
      for (int i = o; i < o + nb_[b] && i < n_; i++) {
        lo[i] = o;
        hi[i] = o + nb_[b];
      }
      o += nb_[b];
    }
    return o == n_;
  }

  // A block without normal equations: zero ones at its flagged rows and columns.
  int failed(const BlockOutput &out) const {
    if (out.compact) {
      out.compact->k = 0;
      return 0;
    }
    const size_t n = static_cast<size_t>(nx_);
    memset(out.N, 0, sizeof(double) * n * n);
    memset(out.b, 0, sizeof(double) * n);
    return 0;
  }
};

uint8_t state_flag(const StateView &s, int p) { return fabs(s.x[p]) < kZeroState ? 2 : 1; }

// The flags start clear. The normal equations are written at the flagged rows and columns
// when the block finishes (zero when it fails), and only those are read.
void clear_out(const BlockOutput &out, int nx) {
  memset(out.flags, 0, static_cast<size_t>(nx));
  if (out.compact) out.compact->k = 0;
}

bool outputs_ok(const BlockInput &in, const BlockOutput &out) {
  return in.ftr && in.ftr->ftrinfo && in.dd && in.s.x && in.s.P && in.s.ix && in.s.nx > 0 && out.N && out.b &&
         out.flags;
}

// Position columns and flags of a row between entry s and reference r.
void position_columns(const BlockInput &in, const sdobs &s, const sdobs &r, double *H, Pending &flags,
                      uint8_t flag) {
  const double sign = in.ftr->opt.negpos ? -1.0 : 1.0;
  for (int a = 0; a < 3; a++) {
    const int p = in.s.pos(a);
    if (p < 0) continue;
    H[p] = sign * (s.e[a] - r.e[a]);
    flags.add(p, flag);
  }
}
uint8_t position_flag(const BlockInput &in) {
  const int pm = in.ftr->opt.posmode;
  return pm == 0 || pm == 3 ? 2 : 1;
}

// Troposphere term: the row's model holds (r.mapw - s.mapw) times the zenith state.
void troposphere(const BlockInput &in, const sdobs &s, const sdobs &r, double *v, double *H, Pending &flags) {
  if (in.ftr->opt.tropopt != 3) return;
  const int p = in.s.pos(f::kTropId);
  if (p < 0) return;
  const double dm = s.mapw - r.mapw;
  *v += dm * in.s.x[p];
  H[p] = -dm;
  flags.add(p, 1);
}

// GLONASS inter-frequency bias B(d), with its column when the bias is estimated.
double glonass_bias(const BlockInput &in, double d, double *H, Pending *flags) {
  const FtrFixInfo &ft = *in.ftr;
  if (ft.opt.gloifbopt == 2) return ft.opt.glocoef[0] * d;
  if (ft.opt.gloifbopt == 1) {
    const int p = in.s.pos(ft.idbase);
    if (p < 0) return 0.0;
    if (H) H[p] = d;
    if (flags) flags->add(p, 1);
    return in.s.x[p] * d;
  }
  return 0.0;
}
// Stored GLONASS phase bias of frequency k (two are kept; none beyond).
double glonass_phase_bias(const FtrFixInfo &ft, int k) { return k >= 0 && k < 2 ? ft.globias[k] : 0.0; }

bool glonass_usable(const FtrFixInfo &ft, int fa, int fb = -1) {
  if (ft.createarg) return true;
  auto ok = [&](int k) { return k < 0 || (k < 2 && ft.globiasok[k]); };
  return ok(fa) && ok(fb);
}

// Every present id 0..33 below the bias id takes part once the block has rows: the position,
// the imported INS offsets and the troposphere. The bias and ambiguity ids take part only when a
// row observed them.
void flag_kept_ids(const BlockInput &in, uint8_t *flags) {
  const int last = std::min(kLastKeptId, in.ftr->idbase - 1);
  for (int id = 0; id <= last; id++) raise(flags, in.s.pos(id), 1);
}

bool slipped_or_short(const sdobs &s, int k) {
  return s.slip[k] != 0 || s.lockn[k] < 6;
}

// Block scale from the VRS block: factor k of the block when it holds items, else 1.
double vrs_scale(const NvxlibVrsIntegrity *vrs, int k) {
  return vrs && vrs->n > 0 && vrs->items ? vrs_block_scale(*vrs, k) : 1.0;
}

int ambiguity_state(const BlockInput &in, int e, int fr) { return in.s.pos(f::amb_id(in.ftr->idbase, e, fr)); }
int iono_state(const BlockInput &in, int e) { return in.s.pos(f::iono_id(in.ftr->idbase, e)); }

int count_bits(unsigned v) { return __builtin_popcount(v); }

// A row whose value exceeds the limit (when > 0) is dropped: its design row cleared, true.
bool drop_large(const BlockInput &in, double *H, double v, double limit) {
  if (!(limit > 0.0 && fabs(v) > limit)) return false;
  memset(H, 0, sizeof(double) * static_cast<size_t>(in.s.nx));
  return true;
}

// Modelled range difference at the set's current position: the value at formation plus the
// distance change accumulated since by udddist.
double range_of(const sdobs &s) { return s.rho + s.dist; }

}  // namespace

double vrs_weight(const NvxlibVrsIntegrity *vrs, nvxlib_time t, int sat, bool always) {
  if (!vrs) return 1.0;
  if (vrs->n <= 0 || !vrs->items) return always ? 25.0 : 1.0;
  const int i = search_intergrity_info(t, sat, vrs);
  if (i < 0) return 25.0;
  const NvxlibVrsIntegrityItem &it = vrs->items[i];
  const int cnt = vrs_item_count(it);
  const double c = cnt < 1 ? 1.0 : 10.0 / cnt;
  const double k = std::max(c, 1.0) * vrs_item_error(it) / std::max(vrs_reference_sigma(*vrs), 0.024);
  if (k < 1.0) return 1.0;
  if (k > 5.0) return 25.0;
  return k * k;
}

int FusionDDPureEq(const BlockInput &in, const BlockOutput &out, int *nsat, EquationInfoRecorder *rec, int mode,
                   bool no_iono) {
  if (nsat) *nsat = 0;
  if (!outputs_ok(in, out)) return 0;
  clear_out(out, in.s.nx);
  const FtrFixInfo &ft = *in.ftr;
  const ddobs &dd = *in.dd;
  const int ne = f::entries(dd);
  const bool code = (mode & 1) != 0;
  const bool iono = ft.opt.ionoopt == 4 && !no_iono;
  const bool lockchk = fusion_ddlockchk() != 0;
  int cap = 0;
  for (int i = 0; i < ne; i++) cap += count_bits(dd.ddflags[i] & 0x1f) + (code ? count_bits((dd.ddflags[i] >> 8) & 0x1f) : 0);
  Rows rows(cap, in.s.nx);
  if (!rows.ok()) return 0;
  const double c = vrs_scale(in.vrs, iono ? 0 : 1);
  const uint8_t pflag = position_flag(in);
  uint8_t phase_seen[NVX_DD_MAXSAT] = {};

  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ri = f::ref_of(dd, g);
    if (ri < 0) continue;
    const int sys = f::group_sys(g);
    const sdobs &r = dd.sd[ri];
    for (int ci = 0; ci < (code ? 10 : 5); ci++) {
      const int fr = ci < 5 ? ci : ci - 5;
      const bool is_code = ci >= 5;
      const int type = geteq_pure(ci);
      if (!ishighfreqok(sys, type) || (is_code && sys == NVX_SYS_GLO)) continue;
      // The reference's variance is the same for every row of the sub-block.
      const double var_ref = varerr_geopure(type, &r, in.baselen);
      for (int i = 0; i < ne && !rows.full(); i++) {
        const sdobs &s = dd.sd[i];
        if (i == ri || s.sys != sys) continue;
        const int e = entry_of(ft, s.sat);
        if (e < 0) continue;
        ftrinfo &E = ft.ftrinfo[e];
        if (!((s.flags >> (is_code ? 8 + fr : fr)) & 1u)) continue;
        const int U = f::fidx(s, fr), R = f::fidx(r, fr), S = f::freq_of(E, fr);
        if (U < 0 || R < 0 || S < 0 || f::slot_flag(E, fr)) continue;
        const int pa = ambiguity_state(in, e, fr);
        if (pa < 0) continue;
        if (sys == NVX_SYS_GLO && !glonass_usable(ft, fr)) continue;
        const bool fixed_rows = is_code && mode == 1;
        if (fixed_rows && !(fabs(f::amb_repair_frac(E, S)) >= 1e-12 && fabs(f::amb_repair_frac(E, S)) <= 0.1 && f::amb_fix_count(E, S) > 1 &&
                            fabs(timediff(f::amb_fix_time(E, S), ft.fixtime)) <= 1e-12))
          continue;
        const bool u = !(lockchk && (slipped_or_short(r, R) || slipped_or_short(s, U)));
        double *H = rows.row();
        Pending pf;
        double v;
        if (!is_code || fixed_rows) {
          const double amb = fixed_rows ? f::amb_fixed(E, S) + f::amb_offset(E, S) : in.s.x[pa];
          v = (r.L[R] - (s.L[U] + f::amb_base(E, S) + amb)) * s.lam[U] + range_of(s) - range_of(r);
          if (!is_code) {
            H[pa] = s.lam[U];
            pf.add(pa, state_flag(in.s, pa));
          }
        } else {
          v = r.P[R] - (s.P[U] + range_of(r)) + range_of(s);
        }
        if (sys == NVX_SYS_GLO && !is_code) {
          v += (r.L[R] - glonass_phase_bias(ft, fr)) * (r.lam[R] - s.lam[U]);
          v -= glonass_bias(in, (r.freq[R] - s.freq[U]) * 1e-6, H, &pf);
        }
        const int pi = iono_state(in, e);
        if (iono && u && pi >= 0) {
          const double k = s.ionr[U];
          if (!is_code || fixed_rows) {
            v += k * in.s.x[pi];
            H[pi] = -k;
          } else {
            v -= k * in.s.x[pi];
            H[pi] = k;
          }
          pf.add(pi, state_flag(in.s, pi));
        }
        troposphere(in, s, r, &v, H, pf);
        if (drop_large(in, H, v, ft.opt.maxres)) continue;
        position_columns(in, s, r, H, pf, pflag);
        pf.apply(out.flags);
        const double ws = vrs_weight(in.vrs, dd.time, s.sat, false), wr = vrs_weight(in.vrs, dd.time, r.sat, false);
        rows.commit(v, ws * c * varerr_geopure(type, &s, in.baselen), wr * c * var_ref,
                    s.sat, type, pf);
        if (!is_code) phase_seen[i] = 1;
      }
      rows.end_sub();
    }
  }
  if (rows.count() > 0) flag_kept_ids(in, out.flags);
  if (nsat) {
    int k = 0;
    for (int i = 0; i < ne; i++) k += phase_seen[i];
    *nsat = k;
  }
  return rows.finish(in, out, rec);
}

namespace {

// Scale of the IF and GF blocks: 1 with the ionosphere estimated, else by weight mode (0 block
// off, returned as 0; 1 variance x 100; other x 1); then the VRS factor k.
double combination_scale(const BlockInput &in, uint8_t wmode, int k) {
  double c = 1.0;
  if (in.ftr->opt.ionoopt != 4) {
    if (wmode == 0) return 0.0;
    if (wmode == 1) c = 100.0;
  }
  return c * vrs_scale(in.vrs, k);
}

// Combinations of a system in the IF, GF and MW blocks.
int if_combinations(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 2;
    case NVX_SYS_GLO: return 1;
    case NVX_SYS_GAL: return 3;
    case NVX_SYS_CMP: return 4;
    default: return 0;
  }
}
int gf_combinations(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 3;
    case NVX_SYS_GLO: return 1;
    case NVX_SYS_GAL: return 4;
    case NVX_SYS_CMP: return 5;
    default: return 0;
  }
}

bool any_rejected(const ftrinfo &E, int f1, int f2) {
  return (f1 >= 0 && f1 < 5 && f::slot_flag(E, f1)) || (f2 >= 0 && f2 < 5 && f::slot_flag(E, f2));
}

// Rows a combination block can form: the combinations each satellite's mask marks.
template <class Mask>
int marked_rows(const Mask *mask, int ne, unsigned bits) {
  int cap = 0;
  for (int i = 0; i < ne; i++) cap += count_bits(mask[i] & bits);
  return cap;
}

// The walk of a combination block: for each group's reference r and each combination k of its
// system that `geteq` forms (frequencies f1, f2; equation type), every other satellite s of the
// group whose mask marks k and that has a filter entry e goes to pair(s, r, e, sys, k, f1, f2,
// type) while the rows last; each combination then closes its sub-block.
template <class Mask, class Pair>
void walk_combinations(const BlockInput &in, Rows &rows, int (*ncomb)(int), int (*geteq)(int, int, int *, int *),
                       const Mask *mask, Pair pair) {
  const ddobs &dd = *in.dd;
  const int ne = f::entries(dd);
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ri = f::ref_of(dd, g);
    if (ri < 0) continue;
    const int sys = f::group_sys(g);
    const sdobs &r = dd.sd[ri];
    for (int k = 0; k < ncomb(sys); k++) {
      int f1 = -1, f2 = -1;
      const int type = geteq(sys, k, &f1, &f2);
      if (type < 0) continue;
      for (int i = 0; i < ne && !rows.full(); i++) {
        const sdobs &s = dd.sd[i];
        if (i == ri || s.sys != sys || !((mask[i] >> k) & 1u)) continue;
        const int e = entry_of(*in.ftr, s.sat);
        if (e >= 0) pair(s, r, e, sys, k, f1, f2, type);
      }
      rows.end_sub();
    }
  }
}

}  // namespace

int FusionDDIfEq(const BlockInput &in, const BlockOutput &out) {
  if (!outputs_ok(in, out)) return 0;
  clear_out(out, in.s.nx);
  const double c = combination_scale(in, fusion_ifwmode(), 2);
  if (c <= 0.0) return 0;
  const FtrFixInfo &ft = *in.ftr;
  const ddobs &dd = *in.dd;
  const bool lockchk = fusion_ddlockchk() != 0;
  Rows rows(marked_rows(dd.ddif, f::entries(dd), 0xf), in.s.nx);
  if (!rows.ok()) return 0;
  walk_combinations(in, rows, if_combinations, geteq_if, dd.ddif,
                    [&](const sdobs &s, const sdobs &r, int e, int sys, int m, int f1, int f2, int type) {
    const ftrinfo &E = ft.ftrinfo[e];
    const int I = s.ifslot[m], J = r.ifslot[m];
    if (I < 0 || I >= NVX_SD_NIF || J < 0 || J >= NVX_SD_NIF) return;
    const int U1 = f::fidx(s, f1), U2 = f::fidx(s, f2), R1 = f::fidx(r, f1), R2 = f::fidx(r, f2);
    const int S1 = f::freq_of(E, f1), S2 = f::freq_of(E, f2);
    if (U1 < 0 || U2 < 0 || R1 < 0 || R2 < 0 || S1 < 0 || S2 < 0 || any_rejected(E, f1, f2)) return;
    const int a1 = ambiguity_state(in, e, f1), a2 = ambiguity_state(in, e, f2);
    if (a1 < 0 || a2 < 0) return;
    if (lockchk && (slipped_or_short(r, R1) || slipped_or_short(s, U1) || slipped_or_short(r, R2) ||
                    slipped_or_short(s, U2)))
      return;
    if (sys == NVX_SYS_GLO && !glonass_usable(ft, f1, f2)) return;
    double *H = rows.row();
    Pending pf;
    const double x1 = in.s.x[a1], x2 = in.s.x[a2];
    double v = ((x2 + f::amb_base(E, S2)) * s.lam[U1] / s.lam[U2] + r.Lif[J] - (f::amb_base(E, S1) + x1 + s.Lif[I])) *
                   s.lamif[I] - range_of(r) + range_of(s);
    H[a1] = s.lamif[I];
    H[a2] = -s.ifr[I] * s.lamif[I];
    pf.add(a1, 1);
    pf.add(a2, 1);
    if (sys == NVX_SYS_GLO) {
      v += (r.Lif[J] - glonass_phase_bias(ft, f1) + r.ifr[J] * glonass_phase_bias(ft, f2)) *
           (r.lamif[J] - s.lamif[I]);
      const double d = (r.freq[R1] / r.lam[R1] - s.freq[U1] / s.lam[U1]) * 1e-6 -
                       (r.freq[R2] * r.lam[R1] / (r.lam[R2] * r.lam[R2]) -
                        s.freq[U2] * s.lam[U1] / (s.lam[U2] * s.lam[U2])) * 1e-6;
      v -= glonass_bias(in, d, H, &pf);
    }
    troposphere(in, s, r, &v, H, pf);
    if (drop_large(in, H, v, ft.opt.maxres)) return;
    position_columns(in, s, r, H, pf, 1);
    pf.apply(out.flags);
    const double ws = vrs_weight(in.vrs, dd.time, s.sat, false), wr = vrs_weight(in.vrs, dd.time, r.sat, false);
    rows.commit(v, ws * c * varerr_geoif(type, &s), wr * c * varerr_geoif(type, &r), s.sat, type, pf);
  });
  return rows.finish(in, out, nullptr);
}

int FusionDDGfEq(const BlockInput &in, const BlockOutput &out, const uint8_t *acc) {
  if (!outputs_ok(in, out) || !acc) return 0;
  clear_out(out, in.s.nx);
  const double c = combination_scale(in, fusion_gfwmode(), 3);
  if (c <= 0.0) return 0;
  const FtrFixInfo &ft = *in.ftr;
  const ddobs &dd = *in.dd;
  const bool lockchk = fusion_ddlockchk() != 0;
  const bool iono = ft.opt.ionoopt == 4;
  Rows rows(marked_rows(dd.ddgf, f::entries(dd), 0x1f), in.s.nx);
  if (!rows.ok()) return 0;
  walk_combinations(in, rows, gf_combinations, geteq_iono, dd.ddgf,
                    [&](const sdobs &s, const sdobs &r, int e, int sys, int k, int f1, int f2, int type) {
    const ftrinfo &E = ft.ftrinfo[e];
    const int G = f::cidx(s, k), K = f::cidx(r, k);
    const int U1 = f::fidx(s, f1), U2 = f::fidx(s, f2), R1 = f::fidx(r, f1), R2 = f::fidx(r, f2);
    const int S1 = f::freq_of(E, f1), S2 = f::freq_of(E, f2);
    if (G < 0 || K < 0 || U1 < 0 || U2 < 0 || R1 < 0 || R2 < 0 || S1 < 0 || S2 < 0 || any_rejected(E, f1, f2))
      return;
    const int a1 = ambiguity_state(in, e, f1), a2 = ambiguity_state(in, e, f2);
    if (a1 < 0 || a2 < 0 || !acc[a1] || !acc[a2]) return;
    if (lockchk && (r.slip[R1] || s.slip[U1] || r.slip[R2] || s.slip[U2])) return;
    if (sys == NVX_SYS_GLO && !glonass_usable(ft, f1, f2)) return;
    const bool coef = !lockchk || (r.lockn[R1] >= 6 && s.lockn[U1] >= 6 && r.lockn[R2] >= 6 && s.lockn[U2] >= 6);
    double *H = rows.row();
    Pending pf;
    double v = ((in.s.x[a2] + f::amb_base(E, S2)) * s.lam[U2] + r.GF[K]) -
               ((in.s.x[a1] + f::amb_base(E, S1)) * s.lam[U1] + s.GF[G]);
    H[a1] = s.lam[U1];
    H[a2] = -s.lam[U2];
    pf.add(a1, 1);
    pf.add(a2, 1);
    if (sys == NVX_SYS_GLO) {
      v -= glonass_phase_bias(ft, f1) * (r.lam[R1] - s.lam[U1]) - glonass_phase_bias(ft, f2) * (r.lam[R2] - s.lam[U2]);
      const double d1 = (r.freq[R1] - s.freq[U1]) * 1e-6, d2 = (r.freq[R2] - s.freq[U2]) * 1e-6;
      v -= glonass_bias(in, d1 - d2, H, &pf);
    }
    const int pi = iono_state(in, e);
    if (iono && coef && pi >= 0) {
      v -= s.gfc[G] * in.s.x[pi];
      H[pi] = s.gfc[G];
      pf.add(pi, 1);
    }
    if (drop_large(in, H, v, ft.opt.maxres)) return;
    pf.apply(out.flags);
    const double ws = vrs_weight(in.vrs, dd.time, s.sat, false), wr = vrs_weight(in.vrs, dd.time, r.sat, false);
    rows.commit(v, ws * c * varerr_iono(type, &s, in.baselen), wr * c * varerr_iono(type, &r, in.baselen), s.sat,
                type, pf);
  });
  return rows.finish(in, out, nullptr);
}

int FusionDDMwEq(const BlockInput &in, const BlockOutput &out) {
  if (!outputs_ok(in, out)) return 0;
  clear_out(out, in.s.nx);
  const FtrFixInfo &ft = *in.ftr;
  const ddobs &dd = *in.dd;
  const int ne = f::entries(dd);
  const double c = in.vrs && vrs_block_scale(*in.vrs, 2) > 0.001 ? vrs_block_scale(*in.vrs, 2) : 1.0;
  int cap = 0;
  for (int i = 0; i < ne; i++) cap += count_bits(dd.ddnw[i] & 0x1f);
  Rows rows(cap, in.s.nx);
  if (!rows.ok()) return 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ri = f::ref_of(dd, g);
    const int sys = f::group_sys(g);
    if (ri < 0 || sys == NVX_SYS_GLO) continue;
    const sdobs &r = dd.sd[ri];
    for (int k = 0; k < 5; k++) {
      int f1 = -1, f2 = -1;
      const int type = geteq_mw(sys, k, &f1, &f2);
      if (type < 0) continue;
      for (int i = 0; i < ne && !rows.full(); i++) {
        const sdobs &s = dd.sd[i];
        if (i == ri || s.sys != sys) continue;
        const int e = entry_of(ft, s.sat);
        if (e < 0) continue;
        const ftrinfo &E = ft.ftrinfo[e];
        const int G = f::cidx(s, k), K = f::cidx(r, k), Y = f::comb_of(E, k);
        const int S1 = f::freq_of(E, f1), S2 = f::freq_of(E, f2);
        if (G < 0 || K < 0 || Y < 0 || S1 < 0 || S2 < 0 || any_rejected(E, f1, f2)) continue;
        if (!((s.flags >> f1) & 1u) || !((s.flags >> f2) & 1u)) continue;
        if (f::comb_fix_count(E, Y) <= 1 || f::comb_repair_frac(E, Y) < 0.1) continue;
        double *H = rows.row();
        Pending pf;
        double v = (r.Lnw[K] + f::amb_base(E, S2) - (s.Lnw[G] + f::amb_base(E, S1) + f::comb_fixed(E, Y) + f::comb_base_offset(E, Y))) * s.lamnw[G] +
                   range_of(s) - range_of(r);
        troposphere(in, s, r, &v, H, pf);
        if (drop_large(in, H, v, 0.15)) continue;
        position_columns(in, s, r, H, pf, 1);
        pf.apply(out.flags);
        const double ws = vrs_weight(in.vrs, dd.time, s.sat, true), wr = vrs_weight(in.vrs, dd.time, r.sat, true);
        rows.commit(v, ws * c * varerr_mw(type, &s), wr * c * varerr_mw(type, &r), s.sat, type, pf);
      }
      rows.end_sub();
    }
  }
  if (rows.count() > 0) flag_kept_ids(in, out.flags);
  return rows.finish(in, out, nullptr);
}

int FusionDDResidual(const BlockInput &in, double *v, double *var, uint8_t *flags, uint8_t *sats, uint8_t *types,
                     int cap) {
  if (!in.ftr || !in.ftr->ftrinfo || !in.dd || !in.s.x || !v || !sats || !types || cap < 1) return 0;
  const FtrFixInfo &ft = *in.ftr;
  const ddobs &dd = *in.dd;
  const int ne = f::entries(dd);
  const bool iono = ft.opt.ionoopt == 4;
  const uint8_t pflag = position_flag(in);
  int n = 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ri = f::ref_of(dd, g);
    if (ri < 0) continue;
    const int sys = f::group_sys(g);
    const sdobs &r = dd.sd[ri];
    for (int fr = 0; fr < 5; fr++) {
      const double var_ref = var ? varerr_geopure(fr, &r, in.baselen) : 0.0;
      for (int i = 0; i < ne && n < cap; i++) {
        const sdobs &s = dd.sd[i];
        if (i == ri || s.sys != sys) continue;
        const int e = entry_of(ft, s.sat);
        if (e < 0) continue;
        ftrinfo &E = ft.ftrinfo[e];
        const int pa = ambiguity_state(in, e, fr);
        if (pa < 0 || f::slot_flag(E, fr)) continue;
        const int U = f::fidx(s, fr), R = f::fidx(r, fr), S = f::freq_of(E, fr);
        if (U < 0 || R < 0 || S < 0 || !((s.flags >> fr) & 1u)) continue;
        Pending pf;
        double r_v = (r.L[R] - (s.L[U] + f::amb_base(E, S) + in.s.x[pa])) * s.lam[U] + range_of(s) - range_of(r);
        pf.add(pa, state_flag(in.s, pa));
        if (sys == NVX_SYS_GLO) {
          r_v += (r.L[R] - glonass_phase_bias(ft, fr)) * (r.lam[R] - s.lam[U]);
          r_v -= glonass_bias(in, (r.freq[R] - s.freq[U]) * 1e-6, nullptr, &pf);
        }
        const int pi = iono_state(in, e);
        if (iono && pi >= 0) {
          r_v += s.ionr[U] * in.s.x[pi];
          pf.add(pi, state_flag(in.s, pi));
        }
        const int pt = ft.opt.tropopt == 3 ? in.s.pos(f::kTropId) : -1;
        if (pt >= 0) {
          r_v += (s.mapw - r.mapw) * in.s.x[pt];
          pf.add(pt, 1);
        }
        if (ft.opt.maxres > 0.0 && fabs(r_v) > ft.opt.maxres) {
          f::slot_flag(E, fr) = 1;
          continue;
        }
        for (int a = 0; a < 3; a++) pf.add(in.s.pos(a), pflag);
        v[n] = r_v;
        if (var) var[n] = varerr_geopure(fr, &s, in.baselen) + var_ref;
        if (flags) pf.apply(flags);
        sats[n] = static_cast<uint8_t>(s.sat);
        types[n] = static_cast<uint8_t>(fr);
        n++;
      }
    }
  }
  return n;
}

}  // namespace orbilink::update

extern "C" int normaladd(const uint8_t *flags, const double *bb, const double *Nb, int32_t n, double *b, double *N,
                         uint8_t *flagsum) {
  if (!flags || !bb || !Nb || !b || !N || !flagsum || n < 1) return 1;
  const size_t nn = static_cast<size_t>(n);
  for (size_t i = 0; i < nn; i++) {
    if (!flags[i]) continue;
    b[i] += bb[i];
    if (flagsum[i] < flags[i]) flagsum[i] = flags[i];
  }
  // Every flagged (i, j) element once: the runs of consecutive flagged columns are listed a
  // chunk at a time, each run added as one stretch.
  constexpr size_t kChunk = 128;
  size_t start[kChunk], stop[kChunk];
  for (size_t j = 0; j < nn;) {
    size_t r = 0;
    while (j < nn && r < kChunk) {
      if (!flags[j]) {
        j++;
        continue;
      }
      start[r] = j;
      while (j < nn && flags[j]) j++;
      stop[r++] = j;
    }
    for (size_t i = 0; i < nn && r > 0; i++) {
      if (!flags[i]) continue;
      double *row = N + i * nn;
      const double *add = Nb + i * nn;
      for (size_t q = 0; q < r; q++)
        for (size_t c = start[q]; c < stop[q]; c++) row[c] += add[c];
    }
  }
  return 1;
}

namespace orbilink::update {

namespace lanes = orbilink::detail;

void normaladd_compact(const uint8_t *flags, const double *bb, const double *Nb,
                       const orbilink::detail::CompactNormals &compact, int n, double *b, double *N,
                       uint8_t *flagsum, bool upper) {
  if (!flags || !bb || !Nb || !b || !N || !flagsum || n < 1) return;
  const size_t nn = static_cast<size_t>(n);
  for (size_t i = 0; i < nn; i++)
    if (flags[i] && flagsum[i] < flags[i]) flagsum[i] = flags[i];
  // The block's elements at the listed states, each added once as normaladd adds the written
  // ones; a block without normal equations adds nothing (normaladd would add zeros, which leave
  // sums that started from +0 as they are).
  const int k = compact.k;
  const int *ix = compact.ix;
  for (int a = 0; a < k; a++) b[ix[a]] += bb[a];
  // The runs of consecutive states in the list, a chunk at a time: each column adds every run
  // as one stretch (with upper, up to the column's own state: the list is increasing).
  constexpr int kChunk = 64;
  int start[kChunk], len[kChunk];
  for (int a = 0; a < k;) {
    int r = 0;
    while (a < k && r < kChunk) {
      int e = a + 1;
      while (e < k && ix[e] == ix[e - 1] + 1) e++;
      start[r] = a;
      len[r++] = e - a;
      a = e;
    }
    for (int c = 0; c < k; c++) {
      double *col = N + static_cast<size_t>(ix[c]) * nn;
      const double *add = Nb + static_cast<size_t>(c) * static_cast<size_t>(k);
      for (int q = 0; q < r; q++) {
        if (upper && start[q] > c) break;
        double *z = col + ix[start[q]];
        const double *y = add + start[q];
        const int m = upper && start[q] + len[q] > c + 1 ? c + 1 - start[q] : len[q];
        int t = 0;
        for (; t + 1 < m; t += 2) lanes::store2(z + t, lanes::load2(z + t) + lanes::load2(y + t));
        if (t < m) z[t] += y[t];
      }
    }
  }
}

}  // namespace orbilink::update
