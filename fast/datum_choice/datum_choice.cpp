/*
 * Weighs a new filter datum against the one in use and settles which comparison solution the fast
 * epoch goes on with. Positions are compared at the epoch, where a datum's comparison position is
 * its datum position plus the displacement since, and a weight from 0 to 1 says how far to move
 * from the first solution toward the second. That weight comes from measurement residuals, which
 * are evaluated by moving a double-difference set's distances to a candidate position and putting
 * them back afterwards. The fusion step first refreshes the distances between the datum,
 * time-differenced and inferred solutions, then merges or replaces the datum's comparison solution
 * in place and grades the doubt of the time-differenced filter.
 */
#include "fast/datum_choice/datum_choice.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/scratch.hpp"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/platform/wrappers.h"
#include "base/records/compare.h"
#include "base/records/dd_groups.hpp"
#include "base/records/option_roles.hpp"
#include "base/records/satellite.h"
#include "base/records/strategy_roles.hpp"
#include "estimation/filter/dd_set.h"
#include "estimation/filter/dd_sigma.hpp"
#include "estimation/track/predict_check.h"
#include "fast/tdf/tuning.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "fast/tdf_filter/tdf_pairs.hpp"
#include "rtk/ins_exchange/ins_exchange.h"

namespace {

using orbilink::Scratch;

// Being large, it fails the "closer than" tests, but it also passes the 0.2 m tests that can lower
// a status, so an unknown distance counts there as a far one.
constexpr double kUnknown = 1000.0;  // distance not available (m)

double dist3(const double *a, const double *b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return sqrt(dx * dx + dy * dy + dz * dz);
}
double norm3(const double *a) { return sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
double clampd(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }
// Holds at 250 so that a byte counter cannot wrap to 0 and look freshly reset: 249 gives 250, and
// 250 stays 250.
uint8_t inc_sat(uint8_t c) { return c >= 250 ? 250 : static_cast<uint8_t>(c + 1); }
bool same_time(nvxlib_time a, nvxlib_time b, double tol) { return fabs(timediff(a, b)) < tol; }

// Puts a set's distances back at the position and flag they had when the keeper was made.
class DistanceKeeper {
 public:
  explicit DistanceKeeper(ddobs *dd) : dd_(dd) {
    if (dd_) {
      stat_ = dd_->diststat;
      memcpy(rr_, dd_->rr, sizeof rr_);
    }
  }
  // Running in the destructor, the restore covers the early returns of the functions that hold a
  // keeper.
  ~DistanceKeeper() {
    if (dd_) udddist(dd_, rr_, stat_);
  }
  // A copy would restore the same set a second time, possibly after other code had moved its
  // distances again.
  DistanceKeeper(const DistanceKeeper &) = delete;
  DistanceKeeper &operator=(const DistanceKeeper &) = delete;

 private:
  ddobs *dd_;
  uint8_t stat_ = 0;
  double rr_[3] = {0, 0, 0};
};

// Combination code of slot k is allowed for the system (phase codes 0..4, code codes 7..11).
bool code_allowed(int sys, int code) {
  if (code < 0) return false;
  if (sys == NVX_SYS_CMP) return true;
  if (sys == NVX_SYS_GAL) return code != 4 && code != 11;
  return code != 3 && code != 4 && code != 10 && code != 11;
}

// On false, *j is left as it was, so callers must test the result before they use the index.
bool slot_index(const sdobs &e, int k, int *j) {
  const int v = e.fslot[k];
  if (v < 0 || v >= NVX_SD_NFREQ) return false;
  *j = v;
  return true;
}

// Counts of a residual list below 0.1 and 0.25.
struct Shares {
  // The counts nest: a residual of 0.05 raises both below01 and below025.
  int n = 0, below01 = 0, below025 = 0;
};
Shares shares_of(const double *v, int n) {
  Shares s;
  s.n = n;
  for (int i = 0; i < n; ++i) {
    const double a = fabs(v[i]);
    if (a < 0.1) ++s.below01;
    if (a < 0.25) ++s.below025;
  }
  return s;
}

// Time-differenced phase residual shares of `dd` at position r (distance status kept) against
// the datum set; the set's distances are put back by the caller's keeper.
Shares tdf_shares_at(ddobs *dd, const double *r, const ddobs *datumdd, double *work) {
  udddist(dd, r, dd->diststat);
  int n = 0;
  GetTdfDDResiduals(dd, datumdd, work, &n, nullptr, nullptr);
  return shares_of(work, n);
}

// Geometry phase residuals (cycles from the nearest integer) of a set at its current distances.
Shares geometry_shares(const ddobs *dd, double *work) {
  // Residuals are taken at whatever position the set's distances currently hold, so the caller
  // must move them first. The equation count is capped at the size of the work array, and an empty
  // result has n = 0, which callers must test before dividing by it.
  const int n = getnv_max_dd(dd, 1);
  if (n < 1) return Shares{};
  const int k = formgeoequation_PURE_Sim(n > NVX_TDF_RESMAX ? NVX_TDF_RESMAX : n, dd, work, nullptr, nullptr,
                                         nullptr, 0, 1, 0.0, 0.0, 1);
  return shares_of(work, k);
}

// Candidate comparison position of alternative `off` of N, comparable with D's comparison
// position: N's comparison position plus the offset; in rover mode 3, where positions are
// taken against the base, also the shift from D's base to N's base. The comparison position
// (N's datum carried to the epoch by its TDF displacement) stands where the displacement alone
// would: a displacement of centimetres to metres plus an offset lies thousands of kilometres
// from D's ECEF position, so no alternative would ever be found to agree.
void alternative_position(const FtrFixInfo_Sim &D, const FtrFixInfo_Sim &N, const double *off, int mode,
                          double *w) {
  // In rover mode 3 with N's base 2 m east of D's, the candidate is shifted 2 m east as well, so
  // that both positions refer to D's base before their distance is taken.
  for (int i = 0; i < 3; ++i) w[i] = N.cmprsol->rr[i] + off[i];
  if (mode == 3 && D.dd && N.dd)
    for (int i = 0; i < 3; ++i) w[i] += N.dd->rb[i] - D.dd->rb[i];
}

bool cmprsol_ok(const FtrFixInfo_Sim *s) { return s && s->cmprsol; }

void copy_cov3(double *dst, const double *Q) { memcpy(dst, Q, 9 * sizeof(double)); }

// N takes alternative candidate w (comparison position) with datum position xd.
void take_alternative(const FtrFixInfo_Sim &D, FtrFixInfo_Sim &N, const double *w, const double *xd) {
  cmpsol &NC = *N.cmprsol;
  const cmpsol &DC = *D.cmprsol;
  // This test must precede the status writes below: N's own covariance survives only if its
  // comparison solution was already fixed, otherwise D's is taken over.
  if (NC.stat != 1) copy_cov3(NC.Q, DC.Q);
  N.fixed = 1;
  N.stat = 1;
  NC.stat = 1;
  memcpy(NC.rr, w, sizeof NC.rr);
  if (N.dpos) memcpy(N.dpos, xd, 3 * sizeof(double));
  if (N.cov && N.npos == 3) copy_cov3(N.cov, DC.Q);
  if (N.dcov && N.ndpos == 3) copy_cov3(N.dcov, DC.Q);
}

// Integer test of an alternative 0.02..0.2 m from D's comparison position: its phases against
// the TDF datum must fall on whole cycles clearly more often than D's own.
bool integer_test(FtrFixInfo &tdf, FtrFixInfo_Sim &D, FtrFixInfo_Sim &N, const double *xd, double b,
                  double *work) {
  if (!D.dd || !N.dd || !D.dpos) return false;
  if (getnv_max_dd(&tdf.dd, 1) < 1) return false;
  // Both sets are moved to trial positions below; the keepers put them back whichever test ends
  // the function.
  DistanceKeeper keepD(D.dd), keepN(N.dd);
  const Shares sd = tdf_shares_at(D.dd, D.dpos, &tdf.dd, work);
  if (sd.n <= 2) return false;
  const Shares sn = tdf_shares_at(N.dd, xd, &tdf.dd, work);
  if (sn.n <= 2) return false;
  const double c = sn.n, k = sd.n;
  // The required lead grows with the distance b: at b = 0.1 m the alternative needs a share below
  // 0.25 that is more than 0.05 higher than D's, and a share below 0.1 that is more than 0.025
  // higher.
  const double S = clampd(0.5 * b, 0.0035, 0.35), V = clampd(0.25 * b, 0.0017, 0.17);
  if (!(sn.below025 / c - sd.below025 / k > S && sn.below01 / c - sd.below01 / k > V)) return false;
  // Relies on the call that formed sn having left N's distances at xd; evaluated earlier, it would
  // describe another position.
  const Shares gn = geometry_shares(N.dd, work);
  if (gn.n < 3) return false;
  const Shares gt = geometry_shares(&tdf.dd, work);
  if (gt.n < 3) return false;
  const double Z = clampd(0.3 * b, 0.0025, 0.25), G = clampd(0.15 * b, 0.001, 0.1);
  const double X = gn.n, d = gt.n;
  return sn.below01 / c - gt.below01 / d > G && gn.below025 / X - gt.below025 / d > Z;
}

// Running mean with a capped count.
void running_mean(double *mean, int32_t *n, double x, int cap) {
  // Once the count reaches the cap, each new value weighs 1/cap, so the mean keeps following
  // changes. With cap 300, mean 0.10 and x = 0.40 the mean moves to 0.101.
  if (!mean || !n) return;
  if (*n < cap) ++*n;
  // Guards the division when the stored count was negative.
  if (*n < 1) *n = 1;
  *mean += (x - *mean) / *n;
}

// The alternative-solution rule of the datum choice.
double alternative_rule(const FtrFixInfo_Sim &D, const FtrFixInfo_Sim &N, double u, int mode) {
  // v is the mean distance of N's alternatives from D's comparison position, a their mean distance
  // from N's own. Without alternatives both stay 0, so u becomes 1 under the hard conditions and
  // is unchanged otherwise.
  double v = 0.0, a = 0.0;
  const int na = N.alt ? N.alt_n : 0;
  for (int i = 0; i < na; ++i) {
    double w[3];
    alternative_position(D, N, N.alt[i].pos, mode, w);
    v += dist3(w, D.cmprsol->rr);
    a += dist3(w, N.cmprsol->rr);
  }
  if (na > 0) {
    v /= na;
    a /= na;
  }
  const bool hard = D.env.sky == 1 || D.env.sky == 4 || D.env.motion == 3;
  // The margin grows by 1 cm per alternative and by 0.2 m under the hard conditions.
  const double B = 0.01 * na + (hard ? 0.201 : 0.001);
  if (hard && a < B + v) u = 1.0;
  // Here v - a is at most -B, so u falls by at least 0.1. With two alternatives, B = 0.021, v =
  // 0.05 and a = 0.10, it falls by about 0.24.
  if (a >= B + v) u += 0.1 * (v - a) / B;
  return u;
}

// Copies the whole record, status and covariance included, not the position alone; callers that
// want a float result must lower the status afterwards.
void copy_pos(cmpsol &dst, const cmpsol &src) { dst = src; }

// The residual list of a TDF set seen through a view of its entries: the count, the reference
// entry of group g, each entry's system and masks, whether it holds frequency k and where, and
// per stored slot the phase, code and wavelength; range() the entry's range term.
template <class Set>
int residual_list(const Set &t, double *values, int phase) {
  // Writes absolute residuals of reference minus satellite, group by group and frequency by
  // frequency. The values array must have room for NVX_TDF_RESMAX entries, where the list is cut
  // off.
  const int ne = t.count();
  int m = 0;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    const int ref = t.ref(g);
    if (ref < 0 || ref >= ne) continue;
    const int sys = orbilink::kGroupSys[g];
    for (int k = 0; k < 5; ++k) {
      const int code = geteq_pure(phase ? k : k + 5);
      if (!code_allowed(sys, code)) continue;
      // Phase masks sit in bits 0 to 4 and code masks in bits 8 to 12: frequency 1 is tested with
      // 2 for phase and 512 for code.
      const unsigned bit = phase ? (1u << k) : (256u << k);
      int kr;
      if (!t.slot(ref, k, &kr)) continue;
      for (int i = 0; i < ne && m < NVX_TDF_RESMAX; ++i) {
        int ke;
        if (i == ref || t.sys(i) != sys || !(t.ddflags(i) & bit) || !t.slot(i, k, &ke)) continue;
        const double geo = t.range(i) - t.range(ref);
        if (phase) {
          double x;
          if (sys == NVX_SYS_GLO) {
            // GLONASS satellites can differ in wavelength, so each phase is turned into metres
            // with its own wavelength before differencing, and the result is divided by the mean
            // of the two.
            const double lm = 0.5 * (t.lam(i, ke) + t.lam(ref, kr));
            if (!(lm > 0.0)) continue;
            x = (geo + t.L(ref, kr) * t.lam(ref, kr) - t.L(i, ke) * t.lam(i, ke)) / lm;
          } else {
            if (!(t.lam(i, ke) > 0.0)) continue;
            x = ((t.L(ref, kr) - t.L(i, ke)) * t.lam(i, ke) + geo) / t.lam(i, ke);
          }
          // Distance to the nearest whole cycle, from 0 to 0.5: a phase difference of 3.1 cycles
          // with 0.038 m of range at a 0.19 m wavelength gives 3.3, hence 0.3.
          values[m++] = fabs(x - floor(x + 0.5));
        } else {
          values[m++] = fabs(t.P(ref, kr) - t.P(i, ke) + geo);
        }
      }
    }
  }
  return m;
}

// A formed TDF set.
struct FormedSet {
  const ddobs &d;
  int count() const { return d.n < NVX_DD_MAXSAT ? d.n : NVX_DD_MAXSAT; }
  int ref(int g) const { return d.refidx[g]; }
  int sys(int i) const { return d.sd[i].sys; }
  unsigned ddflags(int i) const { return d.ddflags[i]; }
  bool slot(int i, int k, int *j) const { return slot_index(d.sd[i], k, j); }
  double L(int i, int j) const { return d.sd[i].L[j]; }
  double P(int i, int j) const { return d.sd[i].P[j]; }
  double lam(int i, int j) const { return d.sd[i].lam[j]; }
  double range(int i) const { return orbilink::tdf::range_term(d.sd[i]); }
};

// The TDF set as its entry pairs, with the values the forming would store: a frequency held at
// both epochs (no more than the stored slots, in frequency order), its phase and code masks
// where both epochs have them, phase and code current minus datum, the current wavelength, the
// range term current minus datum (the formed entry's distance is 0). The masks of an entry are
// ANDed with its group's reference, a reference's own are none.
class PairSet {
 public:
  // Keeps pointers into both sets and a reference to the pairs, so all three must outlive this
  // object and stay unchanged while it is read.
  PairSet(const ddobs &cur, const ddobs &datum, const orbilink::tdf_filter::TdfPairs &p) : p_(p) {
    for (int i = 0; i < p.n; i++) {
      const sdobs &C = cur.sd[p.cur[i]], &D = datum.sd[p.datum[i]];
      c_[i] = &C;
      d_[i] = &D;
      unsigned fl = 0;
      int n = 0;
      for (int k = 0; k < 5; k++) {
        ce_[i][k] = de_[i][k] = -1;
        const int e = orbilink::filter::fidx(C, k), d = orbilink::filter::fidx(D, k);
        // The slot limit counts frequencies held at both epochs even when their masks are clear,
        // so such a frequency can still use up a slot.
        if (e < 0 || d < 0 || n >= NVX_SD_NFREQ) continue;
        n++;
        ce_[i][k] = static_cast<int8_t>(e);
        de_[i][k] = static_cast<int8_t>(d);
        if (((C.flags >> k) & 1u) && ((D.flags >> k) & 1u)) fl |= 1u << k;
        if (((C.flags >> (8 + k)) & 1u) && ((D.flags >> (8 + k)) & 1u)) fl |= 1u << (8 + k);
      }
      flags_[i] = fl;
      rho_[i] = orbilink::tdf::range_term(C) - orbilink::tdf::range_term(D);
    }
  }
  int count() const { return p_.n; }
  int ref(int g) const { return p_.ref[g]; }
  int sys(int i) const { return c_[i]->sys; }
  unsigned ddflags(int i) const {
    // The reference's 0 keeps it from being differenced against itself; another entry needs the
    // mask bit both in its own flags and in the reference's.
    const int r = p_.ref[p_.group[i]];
    return i == r ? 0u : (flags_[i] & flags_[r]);
  }
  // The index handed back is the frequency itself.
  bool slot(int i, int k, int *j) const {
    if (ce_[i][k] < 0) return false;
    *j = k;
    return true;
  }
  // Valid only for a frequency that slot() accepted; otherwise the stored index is -1 and would
  // read before the array.
  double L(int i, int k) const { return c_[i]->L[ce_[i][k]] - d_[i]->L[de_[i][k]]; }
  double P(int i, int k) const { return c_[i]->P[ce_[i][k]] - d_[i]->P[de_[i][k]]; }
  double lam(int i, int k) const { return c_[i]->lam[ce_[i][k]]; }
  double range(int i) const { return rho_[i] + 0.0; }

 private:
  const orbilink::tdf_filter::TdfPairs &p_;
  const sdobs *c_[NVX_DD_MAXSAT];
  const sdobs *d_[NVX_DD_MAXSAT];
  int8_t ce_[NVX_DD_MAXSAT][5], de_[NVX_DD_MAXSAT][5];
  unsigned flags_[NVX_DD_MAXSAT];
  double rho_[NVX_DD_MAXSAT];
};

}  // namespace

extern "C" {

// Works on the stored values of a set that is already differenced between epochs, whereas
// GetTdfDDResiduals differences two epoch sets on the fly.
int TdfDDResidualList(const ddobs *tdd, double *values, int phase) {
  if (!tdd || !values || tdd->n <= 0) return 0;
  return residual_list(FormedSet{*tdd}, values, phase);
}

int GetTdfDDResiduals(const ddobs *dd, const ddobs *datumdd, double *phase, int *nphase, double *code,
                      int *ncode) {
  // The counts are cleared before any check, so a caller that ignores the return value still sees
  // an empty list.
  if (nphase) *nphase = 0;
  if (ncode) *ncode = 0;
  if (!dd || !datumdd || dd->n <= 0 || datumdd->n <= 0) return 0;
  // The residuals read a few values of each entry: they are taken from the entry pairs of the
  // set rather than from the set formed whole.
  orbilink::tdf_filter::TdfPairs p;
  if (orbilink::tdf_filter::tdf_pairs(*datumdd, *dd, p) <= 0) return 0;
  const PairSet set(*dd, *datumdd, p);
  // A list is written only when both its array and its count are given. The function returns 1
  // even if the lists come out empty.
  if (phase && nphase) *nphase = residual_list(set, phase, 1);
  if (code && ncode) *ncode = residual_list(set, code, 0);
  return 1;
}

// Returns the weight of B against A: 0 keeps A, 1 takes B whole, and callers interpolate linearly
// between the two. The set is evaluated at both positions in turn and restored on return.
double getWgtXN(const cmpsol *A, const cmpsol *B, ddobs *dd, const ddobs *datumdd, const uint8_t *hold, int dist_on,
                double param) {
  if (!A || !B || !dd) return 0.0;
  const int n1 = getnv_max_dd(dd, 1), n0 = getnv_max_dd(dd, 0);
  const int n = n1 > n0 ? n1 : n0;
  // Residuals and their diagonal weights: the weighted sums need no full weight matrix.
  auto v = Scratch<double>::fast_or_general(n > 0 ? static_cast<uint64_t>(n) * 2 + NVX_TDF_RESMAX : 0);
  // The time-differenced test runs only when the datum set's distance flag is 1; without it the
  // weight rests on the set's own residuals.
  const bool tdf_test = datumdd && datumdd->diststat == 1;
  auto res = Scratch<double>::fast_or_general(tdf_test ? NVX_TDF_RESMAX : 0);

  double ca = 0, pa = 0, cb = 0, pb = 0;
  Shares ta, tb;
  DistanceKeeper keep(dd);
  auto figures = [&](const cmpsol &X, double *kind0, double *kind1, Shares *tdf) {
    udddist(dd, X.rr, 4);
    if (n > 0 && v) {
      *kind0 = orbilink::filter::obs_sigma_diag(n, *dd, 0, v.get(), v.get() + n, param);
      *kind1 = orbilink::filter::obs_sigma_diag(n, *dd, 1, v.get(), v.get() + n, param);
    }
    if (tdf_test && res) {
      int m = 0;
      GetTdfDDResiduals(dd, datumdd, res.get(), &m, nullptr, nullptr);
      *tdf = shares_of(res.get(), m);
    }
  };
  figures(*A, &ca, &pa, &ta);
  figures(*B, &cb, &pb, &tb);

  // Ratios of A's figure to B's, so a value above 1 speaks for B. A zero figure of B gives 0,
  // which marks that ratio as unusable.
  const double r1 = cb > 0.0 ? ca / cb : 0.0, r2 = pb > 0.0 ? pa / pb : 0.0;
  double c;
  // With r1 = 1.5 and r2 = 1.0, c is 1.4 and the mapping below gives w = 0.6.
  if (r1 > 0.0 && r2 > 0.0) c = 0.8 * r1 + 0.2 * r2;
  else if (r1 > 0.0) c = r1;
  else if (r2 > 0.0) c = r2;
  else c = 1.0;

  double w;
  // The pieces meet without a jump: c = 3 gives 1, c = 1 gives 0.5 from both sides, and c = 0.3
  // gives 0.
  if (c > 3.0) w = 1.0;
  else if (c > 1.0) w = 0.25 * c + 0.25;
  else if (c > 0.3) w = 5.0 / 7.0 * c - 3.0 / 14.0;
  else w = 0.0;

  const int L = tb.n;
  if (tdf_test && L >= 1) {
    // Scores the share of small time-differenced residuals at each position. With Ma = 0.5 and Mb
    // = 0.6 the weight is multiplied by 0.15 + 1.2 = 1.35; equal scores leave it unchanged, as
    // does Ma = 0.
    const double Ma = (0.7 * ta.below025 + 0.3 * ta.below01) / L;
    const double Mb = (0.7 * tb.below025 + 0.3 * tb.below01) / L;
    if (Ma > 0.0) w *= 1.5 * (Mb - Ma) + Mb / Ma;
  }
  // A hold of 1 marks the first far epoch in a row, when only an almost complete preference for B
  // passes; at the next far epoch the counter is 2 and this bar is gone.
  if (hold && *hold == 1 && w < 0.95) return 0.0;  // the keeper restores the distances
  if (dist_on) {
    const double s = dist3(A->rr, B->rr);
    if (s > 0.1) {
      const int i = c > 0.95 ? 1 : 0;
      static constexpr double kSpan[2] = {0.1, 0.2}, kCount[2] = {0.02, 0.1};
      // A smaller dt or a larger n in B raises the weight. With s = 0.5 and c above 0.95, a dt
      // lower by 2 adds 0.2, and two more in n add another 0.2.
      w += s * kSpan[i] * (A->dt - B->dt) + kCount[i] * (B->n - A->n);
    }
  }
  // Written as a negation so that a NaN weight also ends as 0.
  if (!(w > 0.0)) return 0.0;
  return w > 1.0 ? 1.0 : w;
}

int UpdateFFType(const FtrFixInfo_Sim *N, const RTKFast *fast) {
  if (!N || !fast) return -1;
  const FtrFixInfo_Sim &D = fast->datum;
  // A missing comparison solution counts as status 0. The cases below are tested in order, the
  // datum's comparison status first.
  const int Cs = D.cmprsol ? D.cmprsol->stat : 0, Ds = D.stat, Ns = N->stat;
  const int NCs = N->cmprsol ? N->cmprsol->stat : 0;
  // With the datum's comparison solution fixed, the result is 0 if only the new datum itself is
  // fixed, else 2 or 1 depending on whether the new comparison solution is fixed too.
  if (Cs == 1) {
    if (Ds != 1 && Ns == 1) return 0;
    return NCs == 1 ? 2 : 1;
  }
  if (NCs == 1) return 0;
  if (Ds == 1) {
    if (Cs == 2) return 1;
    return Ns == 1 ? 4 : 3;
  }
  return Ns == 1 ? 0 : 4;
}

// Returns 1 when N may stand as the datum, possibly after being pulled toward D in place, and 0
// when D stays. The counters, running means and dtm_state can change even when the answer is 0.
int SelectNewOldFilterFixInfoByWeight(RTKFast *fast, FtrFixInfo *tdf, FtrFixInfo_Sim *D, FtrFixInfo_Sim *N,
                                      ddobs *Nw, double *meandist, int32_t *ndist, double *meansig, double param,
                                      int32_t *nsig, uint8_t *hold, nvxlib_time t_ref) {
  (void)tdf;
  if (!cmprsol_ok(D) || !cmprsol_ok(N)) return 0;
  cmpsol &NC = *N->cmprsol;
  const cmpsol &DC = *D->cmprsol;
  // An unfixed N never replaces D, and a fixed N replaces an unfixed D unblended; both cases leave
  // the counters and means alone.
  if (NC.stat != 1) return 0;
  if (DC.stat != 1) return 1;
  const double f = dist3(DC.rr, NC.rr);
  D->far_cnt = f >= 0.3 ? inc_sat(D->far_cnt) : 0;
  // Must be updated before getWgtXN, which reads a value of 1 as the first far epoch.
  if (hold) *hold = f <= orbilink::newdatum_far() ? 0 : inc_sat(*hold);
  running_mean(meandist, ndist, f, 300);
  running_mean(meansig, nsig, N->sigma, 60);
  // Solutions this close are interchangeable, so N is accepted without weighting or blending.
  if (f < orbilink::newdatum_near()) return 1;

  double u = getWgtXN(&DC, &NC, Nw, nullptr, hold, 1, param);
  if (fast) {
    if (u > 0.99) fast->qual.dtm_state = 4;
    else if (u > 0.85) fast->qual.dtm_state = 3;
  }
  const double dt = fabs(timediff(N->time, D->time));
  const double nsg = N->sigma, dsg = D->sigma;
  const int mode = fast ? orbilink::position_mode(fast->opt) : 0;
  if (orbilink::sel_sigma_on() && !(hold && *hold == 1) && meansig && *meansig > 0.0 && u > 0.35) {
    const double m = *meansig;
    // Scales the weight by N's sigma relative to its running mean. With mean 0.01, sigma 0.012 and
    // u = 0.6 it becomes 0.72, and the next line adds 0.002 * 17 = 0.034.
    u *= clampd(nsg / m, 1e-4, 3.0);
    if (u > 0.55 && nsg > m) u += (nsg - m) * (100.0 * u - 55.0);
  }
  if (orbilink::sel_move_on() && dt < 30.0 && f > 0.05 && u < 0.6) {
    // A jump between datums less than 30 s apart costs weight: 0.2 m takes off 0.25, and 0.5 when
    // the ids differ as well.
    u -= 1.25 * f;
    if (D->id != N->id) u -= 1.25 * f;
  }
  if (orbilink::sel_alt_on() && f > 0.1) u = alternative_rule(*D, *N, u, mode);
  if (orbilink::sel_static_on() && D->env.nstatic > 5 && u < (D->env.motion == 3 ? 0.45 : 0.65) &&
      f > 3.0 * norm3(DC.drr))
    u -= 0.1 * D->env.nstatic;
  if (orbilink::sel_sigdrop_on() && f > 0.05 && dsg - nsg > 0.1 && dt > 0.0) u -= (dsg - nsg) / dt;
  if (orbilink::sel_sigrise_on() && dsg < nsg) u += (nsg - dsg) * dt;

  bool forced = false;
  if (f > 0.05) {
    const int n = NC.stat2, d = DC.stat2;
    const double a = fabs(timediff(N->time, t_ref));
    if (n != 0 && d != 0) {
      if (n < d && nsg - dsg > 0.01) {
        if (n == 1 && u > 0.2) u = 1.0;
      } else if (n >= d && dsg - nsg > 0.1) {
        // How long D is protected depends on the status pair (N, D): 90 s for (3, 1), 60 s for (2,
        // 1), 30 s for (3, 2) and 15 s for (3, 3), measured between N's epoch and t_ref.
        if ((n == 3 && d == 1 && a < 90) || (d == 1 && n == 2 && a < 60) || (d == 3 && n == 3 && a < 15) ||
            (d == 2 && n == 3 && a < 30))
          u = 0.0;
      }
      // This case comes last and overrides the earlier rules, including a weight just set to 0.
      if (n == 1 && d >= n && N->fixfig_f > 1.5f && timediff(N->time, D->time) > 10.0 && D->env.motion != 1) {
        u = 1.0;
        forced = true;
      }
    }
  }
  if (!forced) {
    if (u > 1.0) u = 1.0;
    // Rejects a NaN as well, and returns before N has been modified.
    if (!(u > 0.05)) return 0;
  }

  // Blend N toward D.
  double moved[3];
  // u = 0.25 puts the result a quarter of the way from D to N.
  for (int i = 0; i < 3; ++i) moved[i] = DC.rr[i] + u * (NC.rr[i] - DC.rr[i]);
  const double move = dist3(moved, DC.rr), shift = dist3(moved, NC.rr);
  memcpy(NC.rr, moved, sizeof NC.rr);
  // The datum position is recomputed as comparison position minus displacement; otherwise carrying
  // N forward again would undo the blend.
  if (N->dpos)
    for (int i = 0; i < 3; ++i) N->dpos[i] = NC.rr[i] - NC.drr[i];
  // A result that stays within 5 cm of D and nearer to D than to N takes D's status figures. With
  // 0.12 m between them and u = 0.3, the move is 0.036 m and the rest 0.084 m, so this applies.
  if (move < 0.05 && u < 0.5 && move < shift) {
    NC.stat = DC.stat;
    NC.stat2 = DC.stat2;
    NC.val = DC.val;
    NC.prev = DC.prev;
  }
  if (orbilink::sel_sigblend() > 1 && shift > 0.03)
    N->sigma = static_cast<float>(dsg + (0.006 / shift + u) * (nsg - dsg));
  return 1;
}

// Looks for an alternative of N that agrees with D and makes it N's solution, with the first match
// winning. Returns 1 if one was taken; D's far counter is updated either way once the checks have
// passed.
int UnifySelectAlterFilterSol(FtrFixInfo *tdf, FtrFixInfo_Sim *D, FtrFixInfo_Sim *N, int mode) {
  if (!tdf || !cmprsol_ok(D) || !cmprsol_ok(N) || !N->alt || N->alt_n <= 0 || !N->dpos) return 0;
  cmpsol &NC = *N->cmprsol;
  const cmpsol &DC = *D->cmprsol;
  if ((NC.stat != 1 && NC.stat != 2) || D->stat != 1 || (DC.stat != 1 && DC.stat != 2)) return 0;
  if (NC.stat2 != 1 || DC.stat2 != 1) return 0;

  auto work = Scratch<double>::fast_or_general(NVX_TDF_RESMAX);
  if (!work) return 0;
  const int na = N->alt_n < N->alt_max ? N->alt_n : N->alt_max;
  double b[NVX_SIM_ALTMAX];
  int examined = 0, taken = 0;
  double dpos0[3];
  memcpy(dpos0, N->dpos, sizeof dpos0);
  for (int i = 0; i < na && i < NVX_SIM_ALTMAX; ++i) {
    const double *off = N->alt[i].pos;
    double w[3], xd[3];
    alternative_position(*D, *N, off, mode, w);
    // Its datum position: w less N's displacement; in rover mode 3, where w is expressed against
    // D's base, N's own datum position plus the offset.
    for (int j = 0; j < 3; ++j) xd[j] = mode == 3 ? dpos0[j] + off[j] : w[j] - NC.drr[j];
    b[i] = dist3(w, DC.rr);
    examined = i + 1;
    // Within 2 cm the alternative is accepted outright. Up to 0.2 m it must pass the integer test,
    // and then only if D agrees with the inferred solution within 2 cm, which an unknown distance
    // never does.
    bool take = b[i] < 0.02;
    if (!take && b[i] < 0.2 && D->d_ci < 0.02) take = integer_test(*tdf, *D, *N, xd, b[i], work.get());
    if (take) {
      take_alternative(*D, *N, w, xd);
      taken = 1;
      break;
    }
  }
  // Each far alternative adds one, but a single near one resets the counter: distances 0.5, 0.4
  // and 0.1 end at 0, while three far ones add 3. The loop stops at the examined ones because
  // later entries of b were never set.
  for (int i = 0; i < examined; ++i) {
    if (b[i] >= 0.3) {
      D->far_cnt = inc_sat(D->far_cnt);
    } else {
      D->far_cnt = 0;
      break;
    }
  }
  return taken;
}

int SetTermSolDeltaPos(RTKFast *fast) {
  if (!fast) return 0;
  FtrFixInfo_Sim &D = fast->datum;
  sol &s = fast->psr.sol;
  cmpsol &I = s.infsol;
  // The inferred solution is updated first, since the distances and status tests below read it.
  updatepsolfix_infer(s.time, orbilink::position_mode(fast->opt), &fast->dx_infer, &I);
  D.d_ci = D.d_ct = D.d_it = D.d_ie = kUnknown;
  if (!D.cmprsol) return 1;
  cmpsol &C = *D.cmprsol;
  cmpsol &T = fast->tdf.solb;
  const bool Ifix = I.stat == 1 && I.stat2 == 1;
  if (C.stat == 1 && Ifix) D.d_ci = dist3(C.rr, I.rr);
  // Solutions with the same dt are not compared here, so d_ct then stays at the unknown value.
  if (fabs(C.dt - T.dt) > 1e-6 && C.stat == 1 && T.stat == 1) D.d_ct = dist3(C.rr, T.rr);
  if (Ifix && T.stat == 1) D.d_it = dist3(I.rr, T.rr);
  if (I.stat == 0) return 1;
  auto demote = [&](cmpsol &X) {
    // Only a status of 1 is ever lowered, and only to 2; the other values stay.
    const int l = GetLowerState(I.stat2, X.stat2);
    if (X.stat2 == 1 && l != 1) X.stat2 = 2;
    if (X.stat == 1 && GetLowerState(X.stat, l) != 1) X.stat = 2;
  };
  // A present but unconfirmed inferred solution leaves d_ci unknown, so this branch runs then too.
  if (D.d_ci > 0.2) demote(C);
  if (D.d_it > 0.2) demote(T);
  return 1;
}

// Moves the datum's comparison solution toward S and returns 1 if it changed. An unfixed S is
// refused, and an unfixed comparison solution is replaced whole.
int MergeSolIntoCmprsol(RTKFast *fast, const cmpsol *S, ddobs *dd) {
  if (!fast || !S || !fast->datum.cmprsol) return 0;
  cmpsol &C = *fast->datum.cmprsol;
  if (S->stat != 1) return 0;
  if (C.stat != 1) {
    C = *S;
    return 1;
  }
  const double c = dist3(S->rr, C.rr);
  if (c < 0.02) return 0;
  // Without a double-difference set the weight starts at 0, so only the prediction check below can
  // make it positive.
  double d = dd ? getWgtXN(&C, S, dd, &fast->tdf.dd, nullptr, 1, fast->psr.sol.wgtparam) : 0.0;
  const uint8_t mode = static_cast<uint8_t>(orbilink::position_mode(fast->opt));
  const double *rb = dd ? dd->rb : nullptr;
  const bool pS = GetPredictValid_spe(mode, &fast->pred, S->rr, rb, nullptr) == 1;
  const bool pC = GetPredictValid_spe(mode, &fast->pred, C.rr, rb, nullptr) == 1;
  // The prediction breaks the tie in proportion to the distance: for solutions 0.3 m apart, a
  // weight of 0.4 becomes 0.7 if only S agrees and 0.1 if only C does.
  if (pS && !pC) d += c;
  if (pC && !pS) d -= c;
  if (!(d > 0.0)) return 0;
  const double l = d < 1.0 ? d : 1.0;
  // Only position and acc are blended; the status, dt and covariance remain those of C.
  for (int i = 0; i < 3; ++i) C.rr[i] = l * S->rr[i] + (1.0 - l) * C.rr[i];
  C.acc = l * S->acc + (1.0 - l) * C.acc;
  return 1;
}

int RobustSolFixInfer(RTKFast *fast, ddobs *dd, int ignored, const nvxlib_ekf_state *ekf) {
  (void)ignored;
  if (!fast || !fast->datum.cmprsol) return 0;
  FtrFixInfo_Sim &D = fast->datum;
  sol &s = fast->psr.sol;
  const nvxlib_time now = s.time;
  fast->rsfi_time = now;
  cmpsol &C = *D.cmprsol;
  cmpsol &T = fast->tdf.solb;
  cmpsol &I = s.infsol;
  const double spanT = T.dt, spanC = C.dt;
  // Must run before the statuses are copied below, because it may lower them and also resets d_ie,
  // which is filled next.
  SetTermSolDeltaPos(fast);
  const bool Ifixed = I.stat == 1 && I.stat2 == 1;
  if (ekf && canusenvx(ekf) && ekf->ins_stat == 4 && Ifixed) {
    double pe[3];
    if (extract_ekf_pos(ekf, pe) == 1) D.d_ie = dist3(I.rr, pe);
  }

  const int Cs = C.stat, Is = I.stat, It = I.stat2, Ts = T.stat;
  const bool spans_differ = fabs(spanT - spanC) > 1e-6;
  auto take = [&](const cmpsol &X) { copy_pos(C, X); };
  auto take_weak = [&]() {
    // Only an empty C takes a solution that is not confirmed, and then as float.
    if (Cs != 0) return;
    if (Is != 0 && It != 0) take(I);
    else if (Ts != 0) take(T);
    else return;
    if (C.stat == 1) C.stat = 2;
  };
  int r = 0;
  if (Cs == 1 && Is == 1 && It == 1 && Ts == 1) {
    if (D.d_ci <= D.d_ct && D.d_ci <= D.d_it) {
      r = MergeSolIntoCmprsol(fast, &I, dd);
    } else if (D.d_ct <= D.d_it) {
      r = MergeSolIntoCmprsol(fast, &T, dd);
    } else {
      take(I);
      MergeSolIntoCmprsol(fast, &T, dd);
      r = 1;
    }
  } else if (Cs == 1) {
    if (Is == 1 && It == 1) r = MergeSolIntoCmprsol(fast, &I, dd);
    else if (spans_differ && Ts == 1) r = MergeSolIntoCmprsol(fast, &T, dd);
  } else if (Is == 1 && It == 1 && Ts == 1) {
    take(I);
    MergeSolIntoCmprsol(fast, &T, dd);
    r = 1;
  } else if (Is == 1 && It == 1) {
    const double age = timediff(now, fast->qual_time);
    // An inferred fix far from C, with the last quality epoch too long ago, must also agree with
    // the prediction. For I.dt = 2 the wait is 10 s, for I.dt = 0.5 it is 5 s.
    if (dist3(I.rr, C.rr) >= 0.2 && age >= 5.0 && age >= 5.0 * fabs(I.dt) && I.acc >= 0.05) {
      const uint8_t mode = static_cast<uint8_t>(orbilink::position_mode(fast->opt));
      if (GetPredictValid_spe(mode, &fast->pred, I.rr, dd ? dd->rb : nullptr, nullptr) == 1) {
        take(I);
        r = 1;
      } else if (Cs == 0) {
        // With nothing else to use, the failed candidate is kept as float, and r stays 0 although
        // C has changed.
        take(I);
        C.stat = 2;
      }
    } else {
      take(I);
      r = 1;
    }
  } else if (Is == 1) {
    if (Ts == 1) {
      take(T);
      r = 1;
    } else {
      take_weak();
    }
  } else {
    if (Ts == 1) {
      take(T);
      r = 1;
    } else {
      take_weak();
    }
  }

  // Doubt level of the TDF filter.
  uint8_t &doubt = fast->tdfext.tdf_doubt;
  // Lifts the level above the floor at once and then by one per call, up to 250: with floor 200,
  // level 1 becomes 201, then 202.
  auto rise = [&](int floor_) {
    const int v = (doubt > floor_ ? doubt : floor_) + 1;
    doubt = static_cast<uint8_t>(v > 250 ? 250 : v);
  };
  if (!Ifixed) {
    doubt = 250;
  } else {
    const double f = D.d_ci, g = D.d_it;
    // The nearer of C and T judges the inferred solution, using the distances measured before any
    // merge above.
    const bool byC = f <= g;
    const double m = byC ? f : g;
    if (m >= 10.0) {
      rise(240);
    } else {
      const double h = fabs(I.dt - (byC ? C.dt : T.dt));
      static constexpr double kApart[5] = {0.05, 0.1, 0.15, 0.2, 0.3};
      static constexpr double kSame[5] = {0.02, 0.05, 0.08, 0.12, 0.15};
      // Solutions of different spans get the wider limits: a distance of 0.07 m gives level 101
      // there, but 151 for equal spans.
      const double *lim = h > 1e-6 ? kApart : kSame;
      if (m < lim[0]) doubt = 1;
      else if (m < lim[1]) doubt = 101;
      else if (m < lim[2]) doubt = 151;
      else if (m < lim[3]) rise(200);
      else if (m < lim[4]) rise(220);
      else doubt = 250;
    }
  }
  return r;
}

// Builds a displacement in two legs: the L2 item that ends where the newest Lx item starts, plus
// that Lx item. Both lists must end at the same epoch; on 0, out is untouched.
int SumSimDxIncrement(const SimDxList *L2, const SimDxList *Lx, double *out) {
  if (!L2 || !Lx || !out || !L2->items || !Lx->items) return 0;
  if (L2->count < 2 || Lx->count < 1 || L2->count > L2->capacity || Lx->count > Lx->capacity) return 0;
  const SimDxItem &l2 = L2->items[L2->count - 1], &lx = Lx->items[Lx->count - 1];
  if (!same_time(l2.te, lx.te, 1e-12)) return 0;
  // Searches from newest to oldest, leaving out the newest item, whose displacement the caller
  // compares with the sum.
  for (int i = L2->count - 2; i >= 0; --i) {
    const SimDxItem &it = L2->items[i];
    if (!same_time(it.te, lx.ts, 1e-5)) continue;
    for (int j = 0; j < 3; ++j) out[j] = it.tdf.dx[j] + lx.tdf.dx[j];
    return 1;
  }
  return 0;
}

// Corrects the newest displacement with two independent two-leg sums, one over dx_fix and one over
// dx_infer; both must exist, or nothing changes.
int AdjIncrement2_by13(RTKFast *fast) {
  if (!fast) return 0;
  SimDxList &cur = fast->dx_cur;
  if (!cur.items || cur.count < 1 || cur.count > cur.capacity) return 0;
  SimDxItem &last = cur.items[cur.count - 1];
  if (!same_time(last.te, fast->psr.sol.time, 1e-12)) return 0;
  double a[3], b[3];
  if (!SumSimDxIncrement(&cur, &fast->dx_fix, a) || !SumSimDxIncrement(&cur, &fast->dx_infer, b)) return 0;
  double *x = last.tdf.dx;
  if (dist3(a, x) < 0.02 && dist3(b, x) < 0.02) return 0;
  const bool apart = dist3(a, b) >= 0.02;
  // Sums that agree outvote the present value: 1.05 and 1.06 turn 1.00 into 1.055. If they
  // disagree, as with 1.05 and 1.10, all three are averaged, here also to 1.05.
  for (int i = 0; i < 3; ++i) x[i] = apart ? (a[i] + x[i] + b[i]) / 3.0 : (a[i] + b[i]) / 2.0;
  return 1;
}

}  // extern "C"
