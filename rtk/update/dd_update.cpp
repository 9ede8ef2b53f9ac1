// The float filter's double-difference measurement update.
#include "rtk/update/dd_update.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/scratch.hpp"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/records/stable_order.hpp"
#include "estimation/filter/dd_set.h"
#include "estimation/filter/dd_distances.hpp"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"
#include "estimation/filter/upkeep.h"
#include "estimation/kalman_update.h"
#include "estimation/robust_lsq.h"
#include "base/records/work_records.h"
#include "rtk/update/dd_blocks.h"
#include "rtk/update/dd_blocks.hpp"
#include "rtk/update/dd_update.hpp"
#include "base/records/strategy_roles.hpp"

namespace orbilink::update {
namespace {

namespace f = orbilink::filter;

constexpr int kMaxStates = 160;      // states of one update
constexpr int kMaxCandidates = 120;  // ambiguity candidates (and post-fit residuals)
constexpr int kMaxRecRows = 2 * NVX_DD_MAXSAT * 5;
constexpr int kMaxFail = 20;
constexpr int kMaxUpdates = 100000;
constexpr double kRad2Deg = 57.29577951308232;

// Every working array of one update, laid out in the filter's work block.
struct UpdateWork {
  FilterLsqWorkFusion lsq;
  double N[kMaxStates * kMaxStates];   // accumulated normal matrix
  double Nb[kMaxStates * kMaxStates];  // one block's; before the passes the budget's scratch
  double P[kMaxStates * kMaxStates];   // working covariance
  double x[kMaxStates];                // working state (the increment during the solve)
  double b[kMaxStates], bb[kMaxStates];
  uint8_t fb[kMaxStates], fa[kMaxStates], fr[kMaxStates];  // block, accumulated, residual flags
  int cix[kMaxStates];                 // the block's states (its N and b are compact over them)
  int16_t keep[kMaxStates];            // working position -> filter position
  int16_t ix[NVX_FTR_MAXIND];          // working id map
  double v[kMaxCandidates], z[kMaxCandidates], var[kMaxCandidates];
  int ia[kMaxCandidates], ib[kMaxCandidates];
  uint8_t rsat[kMaxCandidates], rtype[kMaxCandidates];
  uint8_t recsat[kMaxRecRows], reckind[kMaxRecRows];
  double recval[kMaxRecRows];
};
static_assert(sizeof(UpdateWork) <= NVX_RTK_WORKSIZE, "the update's arrays fit the filter's work block");

// One ambiguity candidate of the state budget.
struct Candidate {
  double score;
  int16_t entry;
  int8_t freq;
  uint8_t removed;
};
static_assert(sizeof(Candidate) * NVX_DD_MAXSAT * 5 <= sizeof(double) * kMaxStates * kMaxStates,
              "the candidates fit the block matrix area");

bool ins_usable(const nvxlib_ekf_state *ins) { return ins && ins->valid != 0; }

// Filter position of the three position ids in the working view; false when one is absent.
bool position_of(const StateView &s, const double *x, double *rr) {
  for (int a = 0; a < 3; a++) {
    const int p = s.pos(a);
    if (p < 0) return false;
    rr[a] = x[p];
  }
  return true;
}

void clear_rejections(FtrFixInfo &ft) {
  for (int i = 0; i < ft.nftr; i++) memset(f::slot_flag(ft.ftrinfo[i]), 0, sizeof f::slot_flag(ft.ftrinfo[i]));
}

// Candidates of the state budget: (entry, frequency) pairs that could give a phase row.
int collect_candidates(const FtrFixInfo &ft, const ddobs &dd, Candidate *c, int cap) {
  int n = 0;
  const int ne = f::entries(dd);
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ri = f::ref_of(dd, g);
    if (ri < 0) continue;
    const sdobs &r = dd.sd[ri];
    for (int fr = 0; fr < 5; fr++) {
      for (int i = 0; i < ne && n < cap; i++) {
        const sdobs &s = dd.sd[i];
        if (i == ri || s.sys != f::group_sys(g)) continue;
        const int e = entry_of(ft, s.sat);
        if (e < 0 || f::state_of(ft, f::amb_id(ft.idbase, e, fr)) < 0) continue;
        const ftrinfo &E = ft.ftrinfo[e];
        const int U = f::fidx(s, fr), R = f::fidx(r, fr), S = f::freq_of(E, fr);
        if (U < 0 || R < 0 || S < 0 || !((s.flags >> fr) & 1u)) continue;
        c[n++] = {candidate_score(s.elr, f::amb_fix_count(E, S) > 1, s.slip[U] != 0, r.slip[R] != 0), static_cast<int16_t>(e),
                  static_cast<int8_t>(fr), 0};
      }
    }
  }
  return n;
}

// Removes the `count` lowest-scored candidates not removed before; returns how many went.
int remove_lowest(FtrFixInfo &ft, Candidate *c, int n, int count, uint8_t *kept_amb) {
  int done = 0;
  while (done < count) {
    int best = -1;
    for (int i = 0; i < n; i++)
      if (!c[i].removed && (best < 0 || c[i].score < c[best].score)) best = i;
    if (best < 0) break;
    c[best].removed = 1;
    f::slot_flag(ft.ftrinfo[c[best].entry], c[best].freq) = 1;
    kept_amb[c[best].entry * 5 + c[best].freq] = 0;
    done++;
  }
  return done;
}

// The state budget: at most kMaxStates states and kMaxCandidates candidates take part. The
// states it gives up are left out of the working view (wk.ix, wk.keep, *nx) and listed in
// drop_ids; the filter loses them only when the update succeeds. false ends the call.
bool state_budget(FtrFixInfo &ft, const ddobs &dd, UpdateWork &wk, int *nx, int *drop_ids, int *ndrop) {
  *ndrop = 0;
  auto *cand = reinterpret_cast<Candidate *>(wk.Nb);
  int n = collect_candidates(ft, dd, cand, NVX_DD_MAXSAT * 5);
  const int nx0 = ft.nx;
  const int maxind = std::min<int>(ft.maxind, NVX_FTR_MAXIND);
  memcpy(wk.ix, ft.ix, sizeof(int16_t) * static_cast<size_t>(maxind));
  for (int i = maxind; i < NVX_FTR_MAXIND; i++) wk.ix[i] = -1;
  if (nx0 <= kMaxStates && n <= kMaxCandidates) {
    for (int p = 0; p < nx0; p++) wk.keep[p] = static_cast<int16_t>(p);
    *nx = nx0;
    return true;
  }
  const int need = std::max(nx0 - kMaxStates, n - kMaxCandidates);
  if (n < need) return false;
  const bool iono = ft.opt.ionoopt == 4;
  // Kept marks of the ambiguity states per (entry, frequency); the ionosphere states go with
  // the last ambiguity of their entry.
  uint8_t kept_amb[NVX_FTR_NSAT0 * 5 * 4];
  const int nent = std::min(ft.nftr, static_cast<int>(sizeof kept_amb / 5));
  for (int e = 0; e < nent; e++)
    for (int fr = 0; fr < 5; fr++) kept_amb[e * 5 + fr] = f::state_of(ft, f::amb_id(ft.idbase, e, fr)) >= 0;
  uint8_t iono_gone[NVX_FTR_NSAT0 * 4] = {};
  const int rounds = iono && need > 1 ? 2 : 1;
  int removed = 0;
  for (int round = 0; round < rounds; round++) {
    const int want = rounds == 1 ? need : (round == 0 ? need / 2 : need - removed);
    if (want <= 0) break;
    const int got = remove_lowest(ft, cand, n, want, kept_amb);
    removed += got;
    if (iono) {
      for (int e = 0; e < nent; e++) {
        if (iono_gone[e] || f::state_of(ft, f::iono_id(ft.idbase, e)) < 0) continue;
        bool any = false;
        for (int fr = 0; fr < 5; fr++) any = any || kept_amb[e * 5 + fr];
        if (!any) {
          iono_gone[e] = 1;
          removed++;
        }
      }
    }
  }
  int kept_n = 0;
  for (int i = 0; i < n; i++) kept_n += !cand[i].removed;
  // Ids of the states given up, checked and applied on the working map only.
  int k = 0;
  for (int e = 0; e < nent; e++) {
    for (int fr = 0; fr < 5; fr++) {
      const int id = f::amb_id(ft.idbase, e, fr);
      if (f::state_of(ft, id) >= 0 && !kept_amb[e * 5 + fr] && k < NVX_SHRINK_MAXIDS) drop_ids[k++] = id;
    }
    if (iono_gone[e] && k < NVX_SHRINK_MAXIDS) drop_ids[k++] = f::iono_id(ft.idbase, e);
  }
  int nxw = nx0;
  // The working copy of the state values is only needed for the map check: the block-matrix
  // area serves (the candidates occupy its first bytes, so use the accumulated matrix).
  memcpy(wk.N, ft.x, sizeof(double) * static_cast<size_t>(nx0));
  if (k > 0 && ShrinkParamList(drop_ids, k, maxind, wk.ix, wk.N, nullptr, nullptr, &nxw) != 0) return false;
  if (kept_n > kMaxCandidates || nxw > kMaxStates) return false;
  for (int id = 0; id < maxind; id++) {
    const int p = wk.ix[id];
    if (p >= 0 && p < nxw) wk.keep[p] = ft.ix[id];
  }
  *nx = nxw;
  *ndrop = k;
  return true;
}

// Working state and covariance from the filter through the working view.
void gather(const FtrFixInfo &ft, const UpdateWork &wk, int nx, double *x, double *P) {
  const size_t n = static_cast<size_t>(nx), n0 = static_cast<size_t>(ft.nx);
  // Every state kept in place: the columns are copies of the filter's.
  bool same = n == n0;
  for (size_t p = 0; p < n && same; p++) same = wk.keep[p] == static_cast<int16_t>(p);
  if (same) {
    if (x) memcpy(x, ft.x, sizeof(double) * n);
    for (size_t b = 0; b < n; b++) memcpy(P + b * n, ft.P + b * n0, sizeof(double) * n);
    return;
  }
  for (size_t b = 0; b < n; b++) {
    if (x) x[b] = ft.x[wk.keep[b]];
    const double *col = ft.P + static_cast<size_t>(wk.keep[b]) * n0;
    for (size_t a = 0; a < n; a++) P[a + b * n] = col[wk.keep[a]];
  }
}

struct DropCtx {
  const FtrFixInfo *ft;
  const StateView *s;
  uint8_t *fa;
};
bool drop_ambiguity(void *ctx, int sat, int type) {
  auto *d = static_cast<DropCtx *>(ctx);
  const int e = entry_of(*d->ft, sat);
  const int fr = getf_bypureobstype(type);
  if (e < 0 || fr < 0 || fr > 4) return false;
  const int p = d->s->pos(f::amb_id(d->ft->idbase, e, fr));
  if (p < 0) return false;
  d->fa[p] = 0;
  return true;
}

// Marks residual k's frequency excluded; false when its entry or type cannot be found.
bool exclude(FtrFixInfo &ft, int sat, int type) {
  const int e = entry_of(ft, sat);
  if (e < 0 || type < 0 || type > 4) return false;
  f::slot_flag(ft.ftrinfo[e], type) = 1;
  return true;
}

void move_towards(double *pos, const double *target, double frac) {
  for (int a = 0; a < 3; a++) pos[a] += frac * (target[a] - pos[a]);
}

}  // namespace

int exclusion_candidate(const double *v, const double *z, const int *ia, const int *ib) {
  const int p0 = ia[0], b0 = ib[0];
  const bool by_z = b0 != p0 && fabs(z[b0]) >= 3.0 && fabs(z[b0]) < 1.5 * fabs(z[ib[1]]) &&
                    fabs(v[p0]) < 1.5 * fabs(v[ia[1]]);
  return by_z ? b0 : p0;
}

double candidate_score(double el_rad, bool fixed, bool own_slip, bool ref_slip) {
  return el_rad * kRad2Deg + (fixed ? 10000.0 : 0.0) + (own_slip ? 0.0 : (ref_slip ? 200.0 : 500.0));
}

double prior_pull_fraction(double d, double s0) {
  const double s1 = std::max(std::min(5.0 * s0, 1.0), 0.2);
  if (d <= s1) return 0.0;
  return d > 5.0 ? 1.0 : sqrt((d - s1) * 0.25);
}

double ins_pull_fraction(double d) {
  if (d <= 3.0) return 0.0;
  return d > 30.0 ? 1.0 : sqrt(d * 0.037037037037037035 - 0.1111111111111111);
}

int grade_residuals(GradeItem *items, int n, double *rms, bool (*drop)(void *, int, int), void *ctx) {
  *rms = 0.0;
  if (n < 4) return 0;
  int k = n;
  for (int round = 0; round < 4; round++) {
    double vv = 0.0;
    for (int i = 0; i < k; i++) vv += items[i].v * items[i].v;
    *rms = sqrt(vv / k);
    int left = 0, out = 0;
    for (int i = 0; i < k; i++) {
      const double a = fabs(items[i].v);
      const bool big = a > 0.1 || (a > 0.04 && *rms > 0.0 && a / *rms > 5.0);
      if (big && drop && drop(ctx, items[i].sat, items[i].type)) {
        out++;
        continue;
      }
      items[left++] = items[i];
    }
    k = left;
    if (out == 0 || k <= 3) break;
  }
  return k > 3 ? 1 : 0;
}

namespace {

// Restarts the filter at its next epoch: no update time, no reset time or reset aids, no updates.
void reset_filter(rtkfilterfix &rtk) {
  rtk.ftr->time = nvxlib_time{};
  rtk.resettime = nvxlib_time{};
  memset(rtk.resetaux, 0, sizeof rtk.resetaux);
  rtk.nupdate = 0;
}

// Everything the passes of one update share.
struct Update {
  rtkfilterfix &rtk;
  FtrFixInfo &ft;
  UpdateWork &wk;
  ddobs &dd;  // the epoch's set, its distances at the state's position (moved to the updated
              // position only for the post-fit residuals, and brought back)
  const nvxlib_ekf_state *ins;
  int32_t mode;
  bool insok;
  int nx;
  size_t n;
  StateView sv;
  BlockInput in;
  BlockOutput bout;
  orbilink::detail::CompactNormals compact;
  EquationInfoRecorder rec{};
  double rr[3] = {0, 0, 0};
  int rej = 0, nres = 0;
  bool second_used = false;
  int remembered = -1;  // working position the scaling pulled hardest in the previous pass
  int forced_sat = -1, forced_type = -1;
  uint8_t held[kMaxStates] = {};  // working positions of states held without rows
  int nheld = 0;

  Update(rtkfilterfix &r, FtrFixInfo &f, UpdateWork &w, ddobs &d, const nvxlib_ekf_state *i, int32_t md,
         int states)
      : rtk(r), ft(f), wk(w), dd(d), ins(i), mode(md), insok(ins_usable(i)), nx(states),
        n(static_cast<size_t>(states)) {}
};

// States of a system the epoch's set lacks (the base sent that system's message late or not at
// all): the time update keeps their entries, so the solve carries them without rows. Left out,
// their covariance with the position would go stale while the other system's rows move it, and
// the write-back would drop them. With their system's entries go the GLONASS bias states.
void find_held(Update &u) {
  const FtrFixInfo &ft = u.ft;
  bool glonass = false;
  auto hold = [&](int id) {
    const int p = u.sv.pos(id);
    if (p >= 0 && p < u.nx && !u.held[p]) {
      u.held[p] = 1;
      u.nheld++;
    }
  };
  for (int e = 0; e < ft.nftr; e++) {
    const int g = f::sys_group(ft.ftrinfo[e].sys);
    if (g < 0 || f::ref_of(u.dd, g) >= 0) continue;
    for (int fr = 0; fr < 5; fr++) hold(f::amb_id(ft.idbase, e, fr));
    hold(f::iono_id(ft.idbase, e));
    glonass = glonass || ft.ftrinfo[e].sys == NVX_SYS_GLO;
  }
  if (glonass) {
    hold(ft.idbase);
    hold(ft.idbase + 1);
  }
}

enum class Verdict { kAccept, kAgain, kFail };

// 4.1-4.4 Working arrays, distances at the state's position, then the equation blocks summed into
// the normal equations. false ends the passes: no position, or too few pure rows without INS.
bool form_normals(Update &u) {
  UpdateWork &wk = u.wk;
  memset(wk.N, 0, sizeof(double) * u.n * u.n);
  memset(wk.b, 0, sizeof(double) * u.n);
  memset(wk.fa, 0, u.n);
  gather(u.ft, wk, u.nx, wk.x, wk.P);
  if (!position_of(u.sv, wk.x, u.rr)) return false;
  udddist(&u.dd, u.rr, 2);
  u.rec.n = 0;
  u.rec.word = 0;
  u.rec.scale = 1.0;

  // N in its upper triangle only: the filter solve reads no other part of it.
  auto add = [&] { normaladd_compact(wk.fb, wk.bb, wk.Nb, u.compact, u.nx, wk.b, wk.N, wk.fa, true); };
  int nsat = 0;
  const int npure = FusionDDPureEq(u.in, u.bout, &nsat, &u.rec, u.mode, false);
  if ((npure < 4 || nsat < 4) && !u.insok) return false;
  add();
  if (u.ft.opt.ionoopt == 4 && fusion_pure2sw()) {
    if (FusionDDPureEq(u.in, u.bout, nullptr, nullptr, 0, true) >= 4) add();
  }
  if (FusionDDIfEq(u.in, u.bout) > 0) add();
  if (FusionDDGfEq(u.in, u.bout, u.wk.fa) > 0) add();
  if ((u.mode & 2) && FusionDDMwEq(u.in, u.bout) > 0) add();
  for (int p = 0; p < u.nx && u.nheld > 0; p++)
    if (u.held[p]) wk.fa[p] = 1;
  return true;
}

// 4.5 Adaptive scaling by the recorder's verdict: with a factor of at least 1 the rows below 1
// scale their ambiguity variances, smallest first; the ambiguity pulled hardest twice running
// becomes the forced exclusion candidate. A factor below 1 scales the whole covariance.
void adaptive_scaling(Update &u) {
  u.forced_sat = u.forced_type = -1;
  EquationInfoRecorder &rec = u.rec;
  if (rec.word != 1) return;
  const double g = rec.scale;
  if (g < 1.0) {
    adaptQ(u.wk.P, u.nx, 1.0 / std::max(g, 1e-5));
    return;
  }
  int order[kMaxRecRows];
  for (int j = 0; j < rec.n; j++) order[j] = j;
  orbilink::stable_order(order, rec.n, [&](int a, int b) { return fabs(rec.val[a]) < fabs(rec.val[b]); });
  for (int q = 0; q < rec.n; q++) {
    const int j = order[q];
    if (!(rec.val[j] < 1.0)) continue;
    const double c = std::max(rec.val[j], 1e-5);
    rec.val[j] = 1.0 / c;
    const int type = rec.kind[j];
    const int e = entry_of(u.ft, rec.sat[j]);
    const int p = type <= 4 && e >= 0 ? u.sv.pos(f::amb_id(u.ft.idbase, e, type)) : -1;
    if (p >= 0) u.wk.P[p + static_cast<size_t>(p) * u.n] *= 1.0 / c;
    if (q == 0) {
      if (p >= 0 && p == u.remembered) {
        u.forced_sat = rec.sat[j];
        u.forced_type = type;
      }
      u.remembered = p;
    }
  }
}

// 4.6-4.7 Filter solve for the increment and the updated working state (the filter's own state
// moves only on acceptance). A failed solve resets the filter and ends the passes.
bool solve_increment(Update &u) {
  UpdateWork &wk = u.wk;
  memset(wk.x, 0, sizeof(double) * u.n);
  if (filter_lsq_FUSIONFTR(&wk.lsq, nullptr, nullptr, wk.x, wk.P, wk.N, wk.b, u.nx,
                           reinterpret_cast<char *>(wk.fa), 0) != 0) {
    reset_filter(u.rtk);
    return false;
  }
  for (size_t p = 0; p < u.n; p++) wk.x[p] = u.ft.x[wk.keep[p]] + wk.x[p];
  if (u.ft.opt.negpos) {
    for (int a = 0; a < 3; a++) {
      const int p = u.sv.pos(a);
      if (p >= 0) wk.x[p] = 2.0 * u.ft.x[wk.keep[p]] - wk.x[p];
    }
  }
  return true;
}

// 4.8 Post-fit residuals at the updated position with their normalised values; each entry keeps
// its residual per frequency. Returns their number.
int postfit_residuals(Update &u) {
  UpdateWork &wk = u.wk;
  memset(wk.fr, 0, u.n);
  if (u.insok)
    for (int id = 0; id <= 33; id++) {
      const int p = u.sv.pos(id);
      if (p >= 0) wk.fr[p] = wk.fa[p];
    }
  // The set itself at the updated position for the residuals, its distances brought back after.
  f::KeptDistances kept;
  f::keep_distances(u.dd, kept);
  position_of(u.sv, wk.x, u.rr);
  udddist(&u.dd, u.rr, 2);
  const int nres = FusionDDResidual(u.in, wk.v, wk.var, wk.fr, wk.rsat, wk.rtype, kMaxCandidates);
  f::restore_distances(kept, u.dd);
  if (nres < 2) return nres;
  for (int k = 0; k < nres; k++) {
    wk.z[k] = wk.var[k] > 0.0 ? wk.v[k] / sqrt(wk.var[k]) : 1.0;
    const int e = entry_of(u.ft, wk.rsat[k]);
    if (e >= 0 && wk.rtype[k] < 5) f::slot_value(u.ft.ftrinfo[e], wk.rtype[k]) = static_cast<float>(fabs(wk.v[k]));
  }
  return nres;
}

// Second chance for an update that needed four or more exclusions: when it jumped from the
// previous solution by more than its motion explains, the residuals at the prior state decide
// whether one more candidate goes.
Verdict second_chance(Update &u, int R) {
  UpdateWork &wk = u.wk;
  const sol *prev = u.rtk.sol;
  double vel = 0.0;
  if (prev) vel = sqrt(prev->posvel[3] * prev->posvel[3] + prev->posvel[4] * prev->posvel[4] +
                       prev->posvel[5] * prev->posvel[5]);
  if (!(prev && fabs(timediff(u.rtk.prevsol.time, u.dd.time)) <= 3.0 && prev->vstat != 0 &&
        baseline_ex(u.rr, u.rtk.prevsol.rr, nullptr) > 5.0 * std::max(vel, 1.0)))
    return Verdict::kAccept;
  for (size_t p = 0; p < u.n; p++) wk.x[p] = u.ft.x[wk.keep[p]];
  clear_rejections(u.ft);
  // The set moved as the post-fit residuals left it (to the updated position), then to the prior
  // state's; its distances brought back after.
  double updated[3];
  memcpy(updated, u.rr, sizeof updated);
  position_of(u.sv, wk.x, u.rr);
  f::KeptDistances kept;
  f::keep_distances(u.dd, kept);
  udddist(&u.dd, updated, 2);
  udddist(&u.dd, u.rr, 2);
  u.nres = FusionDDResidual(u.in, wk.v, nullptr, nullptr, wk.rsat, wk.rtype, kMaxCandidates);
  f::restore_distances(kept, u.dd);
  if (u.nres < 3) return Verdict::kAccept;
  getndingindex(wk.v, u.nres, wk.ia, 0, 1);
  if (fabs(wk.v[wk.ia[0]]) <= 2.0 * fabs(wk.v[wk.ia[1]])) return Verdict::kAccept;
  if (!exclude(u.ft, wk.rsat[wk.ia[0]], wk.rtype[wk.ia[0]])) return Verdict::kFail;
  u.second_used = true;
  return ++u.rej >= R ? Verdict::kAccept : Verdict::kAgain;
}

// 4.9 Residual test: the largest residual beyond T excludes one candidate (the forced one, else
// the exclusion candidate) and asks for another pass, until R exclusions accept what is left.
Verdict residual_test(Update &u, double T, int R) {
  UpdateWork &wk = u.wk;
  getndingindex(wk.v, u.nres, wk.ia, 0, 1);
  getndingindex(wk.z, u.nres, wk.ib, 0, 1);
  if (fabs(wk.v[wk.ia[0]]) > T) {
    int csat, ctype;
    if (u.forced_sat >= 0) {
      u.remembered = -1;
      csat = u.forced_sat;
      ctype = u.forced_type;
    } else {
      const int c = exclusion_candidate(wk.v, wk.z, wk.ia, wk.ib);
      csat = wk.rsat[c];
      ctype = wk.rtype[c];
    }
    if (!exclude(u.ft, csat, ctype)) return Verdict::kFail;  // a bad index fails the update
    return ++u.rej >= R ? Verdict::kAccept : Verdict::kAgain;
  }
  if (u.rej < 4 || u.second_used) return Verdict::kAccept;
  return second_chance(u, R);
}

// 9. The accepted update into the filter: the budget's removals, the working state and
// covariance, then the states the update left without rows.
void commit_state(Update &u, const int *drop_ids, int ndrop) {
  FtrFixInfo &ft = u.ft;
  ft.time = u.dd.time;
  u.rtk.nfail = 0;
  u.rtk.nupdate = std::min(u.rtk.nupdate + 1, kMaxUpdates);
  for (int k = 0; k < ndrop; k++) shrinkx(&ft, drop_ids[k], nullptr);
  memcpy(ft.x, u.wk.x, sizeof(double) * u.n);
  memcpy(ft.P, u.wk.P, sizeof(double) * u.n * u.n);
  for (int id = 0; id < ft.maxind; id++) {
    const int p = f::state_of(ft, id);
    if (p >= 0 && !u.wk.fa[p]) shrinkx(&ft, id, u.wk.fa);
  }
  // Held states were not observed: their entries keep their update times and counts.
  struct Marks {
    nvxlib_time upd[NVX_FTR_NAMB], ionotime;
    int32_t count[NVX_FTR_NAMB], combcount[NVX_FTR_NCOMB], ionolock;
  };
  Marks kept[NVX_FTR_NSAT0];
  const int nkeep = u.nheld > 0 ? std::min(ft.nftr, NVX_FTR_NSAT0) : 0;
  auto absent = [&](int e) {
    const int g = f::sys_group(ft.ftrinfo[e].sys);
    return g >= 0 && f::ref_of(u.dd, g) < 0;
  };
  for (int e = 0; e < nkeep; e++) {
    if (!absent(e)) continue;
    const ftrinfo &E = ft.ftrinfo[e];
    memcpy(kept[e].upd, f::amb_update_time(E), sizeof kept[e].upd);
    memcpy(kept[e].count, f::amb_fix_count(E), sizeof kept[e].count);
    memcpy(kept[e].combcount, f::comb_fix_count(E), sizeof kept[e].combcount);
    kept[e].ionotime = E.ionotime;
    kept[e].ionolock = E.ionolock;
  }
  const nvxlib_time ifbtime = ft.ifbtime;
  UpdateFtrTimeAndFlag(u.dd.time, &ft);
  bool glonass_held = false;
  for (int e = 0; e < nkeep; e++) {
    if (!absent(e)) continue;
    ftrinfo &E = ft.ftrinfo[e];
    memcpy(f::amb_update_time(E), kept[e].upd, sizeof kept[e].upd);
    memcpy(f::amb_fix_count(E), kept[e].count, sizeof kept[e].count);
    memcpy(f::comb_fix_count(E), kept[e].combcount, sizeof kept[e].combcount);
    E.ionotime = kept[e].ionotime;
    E.ionolock = kept[e].ionolock;
    glonass_held = glonass_held || E.sys == NVX_SYS_GLO;
  }
  if (glonass_held) ft.ifbtime = ifbtime;
}

// The float solution from the filter: position and covariance, pulled towards the fused prior
// (or a fresh INS position) when one is given; the filter's fix marks.
void write_solution(Update &u, const PriorSource *prior, double rms) {
  FtrFixInfo &ft = u.ft;
  const int px = f::state_of(ft, 0), py = f::state_of(ft, 1), pz = f::state_of(ft, 2);
  const size_t nn = static_cast<size_t>(ft.nx);
  auto Pe = [&](int a, int b) { return ft.P[static_cast<size_t>(a) + static_cast<size_t>(b) * nn]; };
  sol *so = u.rtk.sol;
  if (so && px >= 0 && py >= 0 && pz >= 0) {
    so->stat = 2;
    double pos[3] = {ft.x[px], ft.x[py], ft.x[pz]};
    so->poscov[0] = static_cast<float>(Pe(px, px));
    so->poscov[1] = static_cast<float>(Pe(py, py));
    so->poscov[2] = static_cast<float>(Pe(pz, pz));
    // Prior-position check.
    double p[3] = {0, 0, 0}, s0 = 100.0;
    int c = 0, ret = 0;
    if (prior && prior->fuse) ret = prior->fuse(prior->ctx, &u.rtk, &u.dd, u.ins, p, &s0, &c);
    if (ret > 1 || c >= 4) {
      move_towards(pos, p, prior_pull_fraction(baseline_ex(pos, p, nullptr), s0));
    } else if (u.insok && prior && prior->ins_age && prior->ins_age(prior->ctx, u.ins) <= 2.0) {
      const double d = baseline_ex(pos, u.ins->aid_pos, nullptr);
      if (d > 3.0) move_towards(pos, u.ins->aid_pos, ins_pull_fraction(d));
    }
    for (int a = 0; a < 3; a++) so->posvel[a] = pos[a];
    so->poscov[3] = static_cast<float>(Pe(px, py));
    so->poscov[4] = static_cast<float>(Pe(py, pz));
    so->poscov[5] = static_cast<float>(Pe(pz, px));
    so->std3d = sqrt(static_cast<double>(so->poscov[0]) + so->poscov[1] + so->poscov[2]);
    so->rms = rms;
  }
  ft.fixstat = 2;
  ft.fixmode = 2;
  ft.fixval = rms;
}

// The fixed-solution vector of the filter: position, troposphere and GLONASS bias with their
// covariance.
void write_fixed_vector(FtrFixInfo &ft) {
  if (!ft.xfix || !ft.Pfix) return;
  const size_t nn = static_cast<size_t>(ft.nx);
  const int ids[5] = {0, 1, 2, f::kTropId, ft.idbase};
  const int kmax = std::min(ft.nxfix, 5);
  for (int k = 0; k < kmax; k++) {
    const int pk = f::state_of(ft, ids[k]);
    if (pk < 0) continue;
    ft.xfix[k] = ft.x[pk];
    for (int k2 = 0; k2 < kmax; k2++) {
      const int pk2 = f::state_of(ft, ids[k2]);
      if (pk2 >= 0)
        ft.Pfix[k + static_cast<size_t>(k2) * ft.nxfix] = ft.P[static_cast<size_t>(pk) + static_cast<size_t>(pk2) * nn];
    }
  }
}

}  // namespace

// The measurement update of one epoch: exclusions cleared, the state budget, then passes of
// forming, scaling, solving and testing until the residuals pass; graded, then written into the
// filter and its solution. 2 when the update is accepted, 0 otherwise.
int32_t fusion_dd_solve(rtkfilterfix *rtk, ddobs *dd, const nvxlib_ekf_state *ins, int32_t mode,
                        const NvxlibVrsIntegrity *vrs, const PriorSource *prior) {
  if (!rtk || !rtk->ftr || !rtk->work || !dd) return 0;
  FtrFixInfo &ft = *rtk->ftr;
  if (!ft.x || !ft.P || !ft.ix || !ft.ftrinfo || ft.nx < 1 || ft.maxind < 1) return 0;
  auto &wk = *reinterpret_cast<UpdateWork *>(rtk->work);

  // 1-2. Exclusions start clear; the state budget.
  clear_rejections(ft);
  int nx = 0, ndrop = 0;
  int drop_ids[NVX_SHRINK_MAXIDS];
  if (!state_budget(ft, *dd, wk, &nx, drop_ids, &ndrop)) {
    clear_rejections(ft);
    return 0;
  }
  // 3. Room for the rows of the recorder.
  const int m = getnymax_fd(&ft, dd, 1, 0);
  if (m < 2) {
    clear_rejections(ft);
    return 0;
  }
  Update u(*rtk, ft, wk, *dd, ins, mode, nx);
  u.rec.nmax = std::min(2 * m, kMaxRecRows);
  u.rec.sat = wk.recsat;
  u.rec.kind = wk.reckind;
  u.rec.val = wk.recval;
  u.rec.scale = 1.0;
  u.sv.ix = wk.ix;
  u.sv.maxind = std::min<int>(ft.maxind, NVX_FTR_MAXIND);
  u.sv.nx = nx;
  u.sv.x = wk.x;
  u.sv.P = wk.P;
  u.in.ftr = &ft;
  u.in.s = u.sv;
  u.in.dd = dd;
  u.in.vrs = vrs;
  u.in.baselen = baseline_ex(dd->rr, dd->rb, nullptr);
  // The blocks' normal matrices are added in their upper triangle only (normaladd_compact).
  u.compact = orbilink::detail::CompactNormals{wk.cix, 0, true};
  u.bout = BlockOutput{wk.Nb, wk.bb, wk.fb, &u.compact};
  find_held(u);
  const double T = fusion_postresthr();
  const int R = std::max<int>(fusion_nsolvemax(), 1);

  // 4. Passes until the residuals pass or the update fails.
  bool accepted = false;
  for (;;) {
    if (!form_normals(u)) break;
    adaptive_scaling(u);
    if (!solve_increment(u)) break;
    u.nres = postfit_residuals(u);
    if (u.nres < 2) break;
    const Verdict v = residual_test(u, T, R);
    if (v == Verdict::kAgain) continue;
    accepted = v == Verdict::kAccept;
    break;
  }

  // 5. Leaving the passes.
  clear_rejections(ft);
  for (size_t p = 0; p < u.n; p++)
    if (!wk.fr[p] && !u.held[p]) wk.fa[p] = 0;
  int status = accepted && u.nres >= 1 ? 2 : 0;

  // 6. Grading.
  double rms = 0.0;
  if (status == 2) {
    GradeItem items[kMaxCandidates];
    for (int k = 0; k < u.nres; k++) items[k] = {wk.v[k], wk.rsat[k], wk.rtype[k]};
    DropCtx ctx{&ft, &u.sv, wk.fa};
    if (!grade_residuals(items, u.nres, &rms, drop_ambiguity, &ctx)) status = 0;
  }

  // 8. Failure: after too many in a row the filter restarts.
  if (status != 2) {
    if (++rtk->nfail > kMaxFail) {
      reset_filter(*rtk);
      rtk->nfail = 0;
    }
    return 0;
  }

  // 9. Success.
  commit_state(u, drop_ids, ndrop);
  write_solution(u, prior, rms);
  write_fixed_vector(ft);
  return 2;
}

}  // namespace orbilink::update

extern "C" int32_t FusionDDSolve(rtkfilterfix *rtk, ddobs *dd, const nvxlib_ekf_state *ins, int32_t mode,
                                 const NvxlibVrsIntegrity *vrs) {
  return orbilink::update::fusion_dd_solve(rtk, dd, ins, mode, vrs, nullptr);
}
