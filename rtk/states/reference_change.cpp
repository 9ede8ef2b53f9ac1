// Reference-satellite change of the float filter's double-difference states.
#include "rtk/states/reference_change.h"

#include <math.h>

#include "base/records/satellite.h"
#include "base/time/time.h"
#include "estimation/filter/refsat.h"
#include "rtk/states/entries.hpp"

namespace s = orbilink::states;
namespace f = orbilink::filter;

namespace {

// Pairs (row k, row e) of the transform: x(k) -= x(e) before x(e) changes sign.
struct Transform {
  int diag[6];             // states of the new reference's entry (sign change)
  int ndiag = 0;
  int pair[NVX_DD_MAXSAT * 6][2];  // (state of entry k, state of the new reference's entry)
  int npair = 0;
};

nvxlib_time earlier(nvxlib_time a, nvxlib_time b) { return timediff(a, b) <= 0.0 ? a : b; }

void negate_entry_values(ftrinfo &e) {
  for (int k = 0; k < 5; k++) {
    const int d = s::sub_of(e, k);
    if (d < 0) continue;
    e.ambint[d] = -e.ambint[d];
    e.fixn[d] = -e.fixn[d];
    e.slipn[d] = -e.slipn[d];
    e.slipresn[d] = -e.slipresn[d];
    e.ambsum4[d] = -e.ambsum4[d];
    e.dfixn[d] = -e.dfixn[d];
    e.ambsum6[d] = -e.ambsum6[d];
    e.ambisum[d] = -e.ambisum[d];
  }
  for (int c = 0; c < 5; c++) {
    const int d = f::comb_of(e, c);
    if (d < 0) continue;
    e.fixnw[d] = -e.fixnw[d];
    e.combsum2[d] = -e.combsum2[d];
    e.nwfixq[d] = -e.nwfixq[d];
    e.nwfixoff[d] = -e.nwfixoff[d];
    e.dfixnw[d] = -e.dfixnw[d];
    e.combsum6[d] = -e.combsum6[d];
    e.combfsum[d] = -e.combfsum[d];
    e.mwavg[d] = -e.mwavg[d];
  }
}

// Entry k's signed values now refer to the new reference (entry e's values already negated).
void add_entry_values(ftrinfo &k, const ftrinfo &e) {
  for (int l = 0; l < 5; l++) {
    const int a = s::sub_of(k, l), b = s::sub_of(e, l);
    if (a < 0 || b < 0) continue;
    k.ambint[a] += e.ambint[b];
    k.fixn[a] += e.fixn[b];
    k.slipn[a] += e.slipn[b];
    k.slipresn[a] += e.slipresn[b];
    k.ambsum4[a] += e.ambsum4[b];
    k.dfixn[a] += e.dfixn[b];
    k.ambsum6[a] += e.ambsum6[b];
    k.ambisum[a] += e.ambisum[b];
  }
  for (int c = 0; c < 5; c++) {
    const int a = f::comb_of(k, c), b = f::comb_of(e, c);
    if (a < 0 || b < 0) continue;
    k.fixnw[a] += e.fixnw[b];
    k.combsum2[a] += e.combsum2[b];
    k.nwfixq[a] += e.nwfixq[b];
    k.nwfixoff[a] += e.nwfixoff[b];
    k.dfixnw[a] += e.dfixnw[b];
    k.combsum6[a] += e.combsum6[b];
    k.combfsum[a] += e.combfsum[b];
    k.mwavg[a] += e.mwavg[b];
    k.mwdev[a] = 0.5f * (k.mwdev[a] + e.mwdev[b]);
    k.mwsd[a] = 0.5f * (k.mwsd[a] + e.mwsd[b]);
  }
}

// Bookkeeping of entry l merged with that of entry e (which now carries the old reference).
void merge_bookkeeping(FtrFixInfo &ftr, ftrinfo &l, const ftrinfo &e) {
  const bool iono = ftr.opt.ionoopt == s::kIonoEstimated;
  if (iono && timediff(l.ionotime, e.ionotime) != 0.0) l.ionotime = nvxlib_time{};
  for (int k = 0; k < 5; k++) {
    const int a = s::sub_of(l, k), b = s::sub_of(e, k);
    if (a < 0 || b < 0) continue;
    if (e.nfixn[b] < l.nfixn[a]) l.nfixn[a] = e.nfixn[b];
    if (timediff(l.updtime[a], e.updtime[b]) != 0.0) l.updtime[a] = nvxlib_time{};
    l.tfixn[a] = earlier(l.tfixn[a], e.tfixn[b]);
    l.obstime2[a] = earlier(l.obstime2[a], e.obstime2[b]);
    if (e.ambflag[b] > l.ambflag[a]) l.ambflag[a] = e.ambflag[b];
  }
  for (int c = 0; c < 5; c++) {
    const int a = f::comb_of(l, c), b = f::comb_of(e, c);
    if (a < 0 || b < 0) continue;
    if (e.nfixnw[b] < l.nfixnw[a]) l.nfixnw[a] = e.nfixnw[b];
    l.tfixnw[a] = earlier(l.tfixnw[a], e.tfixnw[b]);
    l.combtime2[a] = earlier(l.combtime2[a], e.combtime2[b]);
    l.mwtime[a] = earlier(l.mwtime[a], e.mwtime[b]);
    if (e.combflag[b] > l.combflag[a]) l.combflag[a] = e.combflag[b];
    if (e.mwcnt[b] < l.mwcnt[a]) l.mwcnt[a] = e.mwcnt[b];
  }
  if (iono) {
    if (e.ionolock < l.ionolock) l.ionolock = e.ionolock;
    if (timediff(l.ionotime, e.ionotime) > 0.0) {
      l.ionotime = nvxlib_time{};
      l.ionolock = 0;
    }
  }
}

// P = T P T^T in place: rows then columns, the k rows before the sign change of the e rows.
void transform_covariance(double *P, int n, const Transform &T) {
  for (int j = 0; j < n; j++) {
    double *col = P + static_cast<int64_t>(j) * n;
    for (int p = 0; p < T.npair; p++) col[T.pair[p][0]] -= col[T.pair[p][1]];
    for (int d = 0; d < T.ndiag; d++) col[T.diag[d]] = -col[T.diag[d]];
  }
  for (int p = 0; p < T.npair; p++) {
    double *ck = P + static_cast<int64_t>(T.pair[p][0]) * n;
    const double *ce = P + static_cast<int64_t>(T.pair[p][1]) * n;
    for (int i = 0; i < n; i++) ck[i] -= ce[i];
  }
  for (int d = 0; d < T.ndiag; d++) {
    double *ce = P + static_cast<int64_t>(T.diag[d]) * n;
    for (int i = 0; i < n; i++) ce[i] = -ce[i];
  }
}

// Step 3: the group's reference is gone from the filter; all its entries and states go.
void drop_group(FtrFixInfo &ftr, int g, int sys) {
  ftr.refsat[g] = ftr.refsatno[g] = 0;
  if (sys == NVX_SYS_GLO) {
    ftr.glorefsat = 0;
    ftr.globias[0] = ftr.globias[1] = 0.0;
    ftr.globiasok[0] = ftr.globiasok[1] = 0;
  }
  for (int i = 0; i < s::entry_count(ftr);) {
    if (ftr.ftrinfo[i].sys == sys)
      s::remove_entry(ftr, i);
    else
      i++;
  }
}

// Step 9: the datum set follows the filter's reference of the group.
void align_datum(FtrFixInfo &ftr, int g, int sys) {
  const int n = f::entries(ftr.dd);
  for (int i = 0; i < n; i++)
    if (ftr.dd.sd[i].sat == ftr.refsatno[g] && ftr.refsatno[g] != 0) {
      chddobsrefsat(&ftr.dd, g, sys, i);
      return;
    }
}

void change_reference(FtrFixInfo &ftr, int g, int sys, int e, int b) {
  ftrinfo *E = ftr.ftrinfo;
  ftrinfo &fe = E[e];
  const int o = satno(sys, ftr.refsat[g]);
  const int oprn = ftr.refsat[g];
  const bool iono = ftr.opt.ionoopt == s::kIonoEstimated;
  const int n = s::entry_count(ftr);
  Transform T;
  // Steps 2 and 6 on x: every other entry first, then the sign of entry e.
  for (int k = 0; k < n; k++) {
    if (k == e || E[k].sys != sys) continue;
    for (int l = 0; l < 6; l++) {
      if (l == 5 && !iono) continue;
      const int pk = l < 5 ? s::amb_state(ftr, k, l) : s::iono_state(ftr, k);
      const int pe = l < 5 ? s::amb_state(ftr, e, l) : s::iono_state(ftr, e);
      if (pk < 0 || pe < 0) continue;
      ftr.x[pk] -= ftr.x[pe];
      T.pair[T.npair][0] = pk;
      T.pair[T.npair++][1] = pe;
    }
  }
  for (int l = 0; l < 6; l++) {
    if (l == 5 && !iono) continue;
    const int pe = l < 5 ? s::amb_state(ftr, e, l) : s::iono_state(ftr, e);
    if (pe < 0) continue;
    ftr.x[pe] = -ftr.x[pe];
    T.diag[T.ndiag++] = pe;
  }
  // Steps 3 and 4: entry e's signed values; the GLONASS bias moves to the new reference.
  negate_entry_values(fe);
  if (sys == NVX_SYS_GLO) {
    for (int k = 0; k < 2; k++) {
      const int d = s::sub_of(fe, k), pe = s::amb_state(ftr, e, k);
      if (d >= 0 && pe >= 0) {
        ftr.globias[k] += fe.ambint[d] + ftr.x[pe];
      } else {
        ftr.globias[k] = 0.0;
        ftr.globiasok[k] = 0;
      }
    }
    ftr.glorefsat = b;
  }
  // Step 5.
  ftr.refsat[g] = b;
  ftr.refsatno[g] = satno(sys, b);
  // Step 6 on the bookkeeping values.
  for (int k = 0; k < n; k++)
    if (k != e && E[k].sys == sys) add_entry_values(E[k], fe);
  // Step 7.
  if (ftr.keepP && ftr.P && ftr.nx > 0) transform_covariance(ftr.P, ftr.nx, T);
  // Step 8.
  fe.sat = static_cast<int16_t>(o);
  fe.prn = static_cast<uint16_t>(oprn);
  fe.sys = static_cast<uint8_t>(sys);
  for (int l = 0; l < n; l++)
    if (l != e && E[l].sys == sys) merge_bookkeeping(ftr, E[l], fe);
}

}  // namespace

extern "C" {

int chftrfixrefsat(FtrFixInfo *ftr, int sys, ddobs *dd) {
  const int g = f::sys_group(sys);
  if (!ftr || !dd || g < 0 || !ftr->ix || !ftr->x) return 0;
  if (s::entry_count(*ftr) == 0) return 1;
  const int b = dd->refsat[g];
  int e = -1;
  for (int i = 0; i < s::entry_count(*ftr) && b != 0; i++)
    if (ftr->ftrinfo[i].sys == sys && ftr->ftrinfo[i].prn == b) e = i;
  if (e < 0) {
    drop_group(*ftr, g, sys);
    return 0;
  }
  if (b != ftr->refsat[g]) change_reference(*ftr, g, sys, e, b);
  align_datum(*ftr, g, sys);
  return 1;
}

int chrefsat(FtrFixInfo *ftr, ddobs *dd) {
  if (!ftr || !dd) return 0;
  int result = 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int sys = f::group_sys(g);
    if (!(ftr->opt.navsys & sys)) continue;
    if (ftr->refsat[g] == 0 || ftr->refsat[g] == dd->refsat[g])
      result |= 1;
    else
      result |= chftrfixrefsat(ftr, sys, dd);
  }
  return result;
}

}  // extern "C"
