// INS-aided slip repair and fixed-ambiguity transfer.
#include "estimation/slips/ins_repair.h"

#include <math.h>

#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/records/satellite.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"

namespace f = orbilink::filter;

namespace {

constexpr double kMaxSpan = 3.0;       // s between datum and current epoch
constexpr int kInsUsable = 4;          // INS status usable for coupling
constexpr int kInsSolMinCount = 10;
constexpr double kClean = 0.15;        // cycles: fraction left of a clean repair
constexpr double kDoubtful = 0.25;     // cycles: upper end of a doubtful repair
constexpr double kHalfTol = 0.02;      // cycles: a fraction this close to 0.5 is a half cycle
constexpr double kSameTime = 1e-12;    // s

// Predicates on the EKF snapshot and the INS-to-engine status map {0, 5, 4, 0, 1, 2}.
bool ekf_valid(const nvxlib_ekf_state *e) { return e && e->valid != 0; }
bool ekf_usable(const nvxlib_ekf_state *e) { return ekf_valid(e) && e->ins_stat == kInsUsable; }
// A status outside 0..5 counts as 0. repairslipbyins goes on only with results 1 and 2, which come
// from INS status 4 and 5. Status 4 is also what ekf_usable asks for, so a usable EKF state
// reaches repair_slot as status 1.
int engine_status(int insstat) {
  static constexpr int kMap[6] = {0, 5, 4, 0, 1, 2};
  return insstat >= 0 && insstat < 6 ? kMap[insstat] : 0;
}

using f::entry_of;
int find_sd(const ddobs &dd, int sat, int sys) {
  for (int i = 0; i < f::entries(dd); i++)
    if (dd.sd[i].sat == sat && dd.sd[i].sys == sys) return i;
  return -1;
}

// A slot the entry does not carry reads as 0.0, as in lambda below, so the slot has to be tested
// before the result is used.
double phase(const sdobs &s, int k) {
  const int d = f::fidx(s, k);
  return d < 0 ? 0.0 : s.L[d];
}
double lambda(const sdobs &s, int k) {
  const int d = f::fidx(s, k);
  return d < 0 ? 0.0 : s.lam[d];
}

// Predicted change of the double-difference ambiguity of slot k (cycles of j's wavelength).
double predicted_cycles(const sdobs &j, const sdobs &rc, const sdobs &i, const sdobs &rd, int k) {
  // Each line takes the reference-minus-satellite phase difference in metres and removes the
  // geometric distances, so what differs between the epochs is the ambiguity. A jump of +3 cycles
  // in j's phase lowers `now` by 3 lj and gives -3. The division needs a non-zero lj, which
  // slot_usable has checked.
  const double lj = lambda(j, k), li = lambda(i, k);
  const double now = lj * (phase(rc, k) - phase(j, k)) - rc.dist + j.dist;
  const double then = li * (phase(rd, k) - phase(i, k)) - rd.dist + i.dist;
  return (now - then) / lj;
}

// The four entries of one satellite's double difference at both epochs.
struct DdQuad {
  sdobs *j, *rc, *i, *rd;
};

// All four phases must be present and valid, since a missing one would enter predicted_cycles as
// 0. The mask is asked of the satellite's own two entries, not of the references.
bool slot_usable(const DdQuad &q, int k) {
  const sdobs *all[4] = {q.j, q.rc, q.i, q.rd};
  for (const sdobs *s : all)
    if (f::fidx(*s, k) < 0 || !isvalidphase(phase(*s, k))) return false;
  return f::has_freq_bit(q.j->flags, k) && f::has_freq_bit(q.i->flags, k) && fabs(lambda(*q.j, k)) > 0.0;
}

struct RepairCtx {
  FtrFixInfo *ftr;
  int mode, nofilter, status;
};

// Steps 4.2-4.6 for slot k of one satellite (filter entry u, -1 without the filter).
void repair_slot(const RepairCtx &c, const DdQuad &q, int u, int k) {
  ftrinfo *e = u >= 0 ? &c.ftr->ftrinfo[u] : nullptr;
  const int d = e ? f::freq_of(*e, k) : -1;
  int pos = -1;
  if (!c.nofilter) {
    const int id = c.mode == 0 ? f::amb_id(c.ftr->idbase, u, k) : f::tdf_amb_id(u, k);
    // A slot without a filter state is left as it is, flags included.
    pos = f::state_of(*c.ftr, id);
    if (pos < 0) return;
    // An ambiguity whose fix time is not the filter's time gets no prediction: its running repair
    // sum restarts at zero and the slot is flagged 1. The return comes before the datum's flags
    // are cleared, so those keep their values.
    if (fabs(timediff(f::amb_fix_time(*e, d), c.ftr->time)) > kSameTime) {
      f::amb_repair_since_fix(*e, d) = 0.0;
      f::set_slip(*q.j, k, 1);
      return;
    }
  }
  if (c.mode != 0) {
    f::set_slip(*q.i, k, 0);
    f::set_slip(*q.rd, k, 0);
  }
  const double N = predicted_cycles(*q.j, *q.rc, *q.i, *q.rd, k);
  // The nearest whole number is taken as the slip, the rest as its error. With status 1, N = 2.93
  // gives n = 3 and a rest of -0.07, a clean repair; 2.2 gets flag 3 and 2.3 gets flag 2, and both
  // still repair 2 cycles; 2.49 lies within 0.02 of a half and repairs nothing.
  double n = floor(N + 0.5), frac = N - n;
  const double a = fabs(frac);
  bool repair = true;
  if (a < kClean) {
    f::set_slip(*q.j, k, 0);
    f::set_slip(*q.rc, k, 0);
  } else {
    const bool doubtful = a <= kDoubtful;
    f::set_slip(*q.j, k, doubtful ? 3 : 2);
    if (e) f::amb_fix_count(*e, d) = 0;
    if (!doubtful && fabs(a - 0.5) < kHalfTol) {
      // Half a cycle cannot be put into an integer ambiguity: flag the slot, repair nothing.
      repair = false;
      n = 0.0;
      frac = N;
      f::set_slip(*q.j, k, 1);
    }
    // With engine status 2, a rest of 0.15 cycles or more is flagged 1 on both satellite and
    // reference, replacing flag 2 or 3. The repair below is still made unless the half-cycle case
    // stopped it.
    if (c.status != 1) {
      f::set_slip(*q.j, k, 1);
      f::set_slip(*q.rc, k, 1);
    }
  }
  if (c.nofilter) return;
  // The half-cycle case is recorded too, as 0 repaired and the whole N left over; the sums and the
  // state below must not move then.
  f::amb_repair_last(*e, d) = n;
  f::amb_repair_frac(*e, d) = frac;
  if (!repair) return;
  f::amb_repair_since_fix(*e, d) += n;
  f::amb_repair_total(*e, d) += n;
  // Other modes keep the repair in the entry's sums alone.
  if (c.mode == 0) c.ftr->x[pos] += n;
}

// Walks the current set's double differences with their datum counterparts; fn(quad, u).
template <typename Fn>
void for_each_dd(ddobs &datum, ddobs &cur, const FtrFixInfo &ftr, int nofilter, Fn fn) {
  for (int jj = 0; jj < f::entries(cur); jj++) {
    sdobs &j = cur.sd[jj];
    const int g = f::sys_group(j.sys);
    if (g < 0) continue;
    const int rc = f::ref_of(cur, g), rd = f::ref_of(datum, g);
    // A double difference needs a reference in both sets, and a reference forms none with itself.
    // The prediction takes rc and rd to be the same satellite, so the references must be made
    // equal before this walk.
    if (rc < 0 || jj == rc || rd < 0) continue;
    const int u = nofilter ? -1 : entry_of(ftr, j.sat);
    if (!nofilter && u < 0) continue;
    const int ii = find_sd(datum, j.sat, j.sys);
    if (ii < 0 || ii == rd) continue;
    fn(DdQuad{&j, &cur.sd[rc], &datum.sd[ii], &datum.sd[rd]}, u);
  }
}

// Moves the current set's distances to the datum position plus the movement; returns the
// position to restore.
void move_distances(ddobs &cur, const ddobs &datum, const double *dmove, double *saved) {
  double pred[3];
  for (int a = 0; a < 3; a++) {
    saved[a] = cur.rr[a];
    pred[a] = datum.rr[a] + dmove[a];
  }
  udddist(&cur, pred, cur.diststat);
}

// Rounding of a combination's predicted change to whole, half or quarter cycles.
double round_combination(double D, int kind) {
  // For kinds other than 2, a rest above about 0.35 goes to halves and one between about 0.15 and
  // 0.35 to quarters: 1.42 becomes 1.5 and 1.18 becomes 1.25. Kind 2 accepts a rest below 0.2 as
  // whole, so there 1.18 becomes 1.
  const double n = floor(D + 0.5), a = fabs(D - n);
  if (kind == 2 && a < 0.2) return n;
  if (fabs(a - 0.5) < 0.15) return floor(2.0 * D + 0.5) * 0.5;
  if (fabs(a - 0.25) < 0.1) return floor(4.0 * D + 0.5) * 0.25;
  return n;
}

}  // namespace

extern "C" {

int repairslipbyins(ddobs *datum, ddobs *cur, FtrFixInfo *ftr, const nvxlib_ekf_state *ekf, int mode, int nofilter,
                    const insaidsol *inssol) {
  if (!datum || !cur || !ftr || !ekf) return 0;
  const bool usable = ekf_usable(ekf);
  const bool sol_ok = inssol && inssol->stat == 1 && inssol->n >= kInsSolMinCount;
  if (!usable && !sol_ok) return 0;
  if (datum->insok == 0) return 0;
  const int s = engine_status(ekf->ins_stat);
  if (s != 1 && s != 2) return 0;
  if (timediff(cur->time, datum->time) > kMaxSpan) return 0;
  if (!nofilter && (!ftr->x || !ftr->ftrinfo)) return 0;
  double dmove[3];
  // The EKF movement is preferred. The separate solution replaces only the movement: ekf->ins_stat
  // must still have mapped to 1 or 2 above.
  for (int a = 0; a < 3; a++) dmove[a] = usable ? cur->vins[a] - datum->vins[a] : inssol->dpos[a];
  double saved[3];
  move_distances(*cur, *datum, dmove, saved);
  const RepairCtx ctx{ftr, mode, nofilter, s};
  for_each_dd(*datum, *cur, *ftr, nofilter, [&](const DdQuad &q, int u) {
    for (int k = 0; k < 5; k++) {
      if (!slot_usable(q, k)) continue;
      // repair_slot indexes the entry's fields with this frequency number, so a slot the entry
      // lacks must be dropped here.
      if (u >= 0 && f::freq_of(ftr->ftrinfo[u], k) < 0) continue;
      repair_slot(ctx, q, u, k);
    }
  });
  // The set still holds distances for the predicted position. Leaving between move_distances and
  // this call would hand the caller a displaced set.
  udddist(cur, saved, cur->diststat);
  return (mode != 0 ? 1 : 0) | (usable ? 1 : 0);
}

int repairslipbyins_nw(ddobs *datum, ddobs *cur, FtrFixInfo *ftr, const nvxlib_ekf_state *ekf, int mode,
                       int nofilter) {
  if (!datum || !cur || !ftr || !ekf_valid(ekf) || datum->insok == 0) return 0;
  if (timediff(cur->time, datum->time) > kMaxSpan) return 0;
  double dmove[3], saved[3];
  for (int a = 0; a < 3; a++) dmove[a] = cur->vins[a] - datum->vins[a];
  move_distances(*cur, *datum, dmove, saved);
  // All five slots are predicted first because a combination needs two of them. The results go
  // into the entry's combination fields; the filter's states and the current set's flags stay
  // unchanged.
  for_each_dd(*datum, *cur, *ftr, nofilter, [&](const DdQuad &q, int u) {
    double N[5];
    bool ok[5];
    for (int k = 0; k < 5; k++) {
      ok[k] = slot_usable(q, k);
      N[k] = ok[k] ? predicted_cycles(*q.j, *q.rc, *q.i, *q.rd, k) : 0.0;
      if (ok[k] && mode != 0) {
        f::set_slip(*q.i, k, 0);
        f::set_slip(*q.rd, k, 0);
      }
    }
    if (u < 0) return;
    ftrinfo &e = ftr->ftrinfo[u];
    for (int c = 0; c < 5; c++) {
      const int s = f::comb_of(e, c);
      int fa = -1, fb = -1;
      if (s < 0 || geteq_mw(e.sys, c, &fa, &fb) < 0 || !ok[fa] || !ok[fb]) continue;
      // Changes of 3.02 and 1.98 cycles give D = 1.04, recorded as 1 with 0.04 left over.
      const double D = N[fa] - N[fb];
      const double n = round_combination(D, c);
      f::comb_repair_int(e, s) = n;
      f::comb_repair_frac(e, s) = D - n;
      f::comb_repair_sum(e, s) += n;
    }
  });
  udddist(cur, saved, cur->diststat);
  return 2;
}

int repairfix2filter(const FtrFixInfo *fix, FtrFixInfo *ftr) {
  if (!fix || !ftr) return -1;
  if (!fix->ftrinfo || !ftr->ftrinfo) return 0;
  for (int u = 0; u < ftr->nftr; u++) {
    ftrinfo &F = ftr->ftrinfo[u];
    const int xi = entry_of(*fix, F.sat);
    const int g = f::sys_group(F.sys);
    // A double-difference ambiguity is relative to its reference satellite, so integers formed
    // against different references cannot be exchanged.
    if (xi < 0 || g < 0 || fix->dd.refsatno[g] != ftr->dd.refsatno[g]) continue;
    ftrinfo &X = fix->ftrinfo[xi];
    for (int k = 0; k < 5; k++) {
      const int fd = f::freq_of(F, k), xd = f::freq_of(X, k);
      if (fd < 0 || xd < 0 || f::amb_fix_count(X, xd) < 2) continue;
      f::amb_fix_count(F, fd) = f::amb_fix_count(X, xd);
      // Cycles repaired in the filter are added to the fix state's integer: 12 fixed and 3
      // repaired give 15. If the two entries' base values differ, the filter's base change is
      // taken off, so a change of 2 leaves 13.
      f::amb_fixed(F, fd) = f::amb_repair_total(F, fd) + f::amb_fixed(X, xd);
      if (fabs(f::amb_base(F, fd) - f::amb_base(X, xd)) > 1e-12) f::amb_fixed(F, fd) -= f::amb_base_change(F, fd);
    }
    for (int c = 0; c < 5; c++) {
      const int fc = f::comb_of(F, c), xc = f::comb_of(X, c);
      if (fc < 0 || xc < 0 || f::comb_fix_count(X, xc) <= 1) continue;
      f::comb_fix_count(F, fc) = f::comb_fix_count(X, xc);
      f::comb_fixed(F, fc) = f::comb_base_offset(F, fc) + f::comb_fixed(X, xc);
    }
  }
  return 0;
}

}  // extern "C"
