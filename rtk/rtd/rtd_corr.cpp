// Code-differential position from DGNSS range corrections: selection of one correction epoch
// per satellite around a common reference time, and a linearised least-squares solve with a
// robust second pass.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/models/wavelengths.h"
#include "estimation/lsq_small.hpp"
#include "estimation/robust_lsq.h"
#include "rtk/rtd/rtd.h"
#include "rtk/rtd/rtd_common.hpp"

namespace {

constexpr int kNx = NVX_RTDCORR_NX;
// The satellite loop stops at 70 rows and up to four clock rows follow, so 74 rows bound every
// work array here.
constexpr int kMaxRow = NVX_RTDCORR_MAXROW + 4;  // satellites and one clock row per system
constexpr int kMaxIter = 10;
constexpr int kCandidates = 31;
// Reference times step by 1 s, so a window wider than half a step leaves no gap between them: a
// correction 0.5 s before the reference still matches.
constexpr double kWindow = 0.6005;  // s, correction time within this of the reference time
constexpr double kOldAge = 12.0;    // s
constexpr double kMaxSpan = 120.0;  // s, newest correction at most this far from the epoch
constexpr double kRmsBound = 20.0;  // m
constexpr double kPseudoWeight = 1000.0;

// Clock column of a system (QZSS shares the GPS clock); -1 for none.
int clock_col(int sys) {
  switch (sys) {
    case NVX_SYS_GPS:
    case NVX_SYS_QZS: return 3;
    case NVX_SYS_GLO: return 4;
    case NVX_SYS_CMP: return 5;
    case NVX_SYS_GAL: return 6;
    default: return -1;
  }
}

// Selection bookkeeping of one system class: count and largest accepted age.
struct ClassCount {
  int n = 0;
  double maxage = 0.0;
  // Ages up to 12 s pass. An older one passes while the class holds fewer than six, or once it
  // already contains one older than 12 s.
  bool admits(double age) const { return age <= kOldAge || n < 6 || maxage > kOldAge; }
  void add(double age) {
    ++n;
    if (age > maxage) maxage = age;
  }
};

struct Solve {
  double v[kMaxRow], H[kNx * kMaxRow], w[kMaxRow];
  int row_entry[kMaxRow];  // selection index of each satellite row
  double x[kNx], Q[kNx * kNx], rms;
};

}  // namespace

extern "C" {

// Returns the sign rather than the difference itself, since a gap of 0.4 s cast to int would
// compare as equal.
int cmptime(const void *a, const void *b) {
  const double d = timediff(*static_cast<const nvxlib_time *>(a), *static_cast<const nvxlib_time *>(b));
  return d < 0.0 ? -1 : d > 0.0 ? 1 : 0;
}

// Finds the correction time nearest the epoch, then walks back from it in 1 s steps. Each
// satellite takes the first step at which one of its corrections fits, until a class has four
// satellites or 31 steps are done.
int selcorrsats(const prcopt *opt, const navt *nav, const obsd *obs, int n, const int *iode,
                const nvxlib_dgnsscorrdata *corr, int *sats, int *obsidx, int *corridx, int *spare) {
  // Runs before the argument check, so `spare` is filled even when the call is refused.
  if (spare)
    for (int i = 0; i < n; ++i) spare[i] = -1;
  if (!opt || !nav || !obs || n < 1 || !iode || !corr || !sats || !obsidx || !corridx) return 0;
  const nvxlib_time epoch = obs[0].time;
  // Newest reference: the correction closest to the epoch.
  double best = 10000.0;
  nvxlib_time tref{};
  for (int i = 0; i < n; ++i) {
    const int sat = obs[i].sat;
    if (sat < 1 || sat > NVX_MAXSAT || !(satsys(sat, nullptr) & opt->navsys)) continue;
    const int nc = corr->n[sat - 1] < NVX_DGNSS_NSLOT ? corr->n[sat - 1] : NVX_DGNSS_NSLOT;
    for (int j = 0; j < nc; ++j) {
      const double d = fabs(timediff(obs[i].time, corr->corr[sat - 1][j].time));
      if (d < best) {
        best = d;
        tref = corr->corr[sat - 1][j].time;
      }
    }
  }
  // With no usable correction `best` is still 10000, so this test covers that case too.
  if (best > kMaxSpan) return 0;
  const bool gps_nav = nav->n + nav->nb > 0, glo_nav = nav->ng > 0;
  bool taken[NVX_MAXSAT] = {false};
  ClassCount gps, bds, other;
  int ns = 0;
  for (int c = 0; c < kCandidates; ++c) {
    const nvxlib_time t0 = timeadd(tref, -static_cast<double>(c));
    const double age = timediff(epoch, t0);
    for (int i = 0; i < n && ns < n; ++i) {
      const int sat = obs[i].sat;
      // `taken` keeps a satellite at its earliest match, so later steps cannot replace it with an
      // older correction.
      if (sat < 1 || sat > NVX_MAXSAT || taken[sat - 1] || iode[i] < 0) continue;
      const int sys = satsys(sat, nullptr);
      if (!(sys & opt->navsys)) continue;
      const int nc = corr->n[sat - 1] < NVX_DGNSS_NSLOT ? corr->n[sat - 1] : NVX_DGNSS_NSLOT;
      const bool gpslike = sys == NVX_SYS_GPS || sys == NVX_SYS_CMP;
      ClassCount &cls = sys == NVX_SYS_GPS ? gps : sys == NVX_SYS_CMP ? bds : other;
      if (gpslike ? !gps_nav : !glo_nav) continue;
      int hit = -1;
      for (int j = 0; j < nc && hit < 0; ++j) {
        const nvxlib_dgnsscorr &e = corr->corr[sat - 1][j];
        if (fabs(timediff(e.time, t0)) > kWindow) continue;
        // Outside GPS and BeiDou the correction must also carry the issue of data of the ephemeris
        // in use.
        if (!gpslike && e.diod != iode[i]) continue;
        hit = j;
      }
      if (hit < 0 || !cls.admits(age)) continue;
      sats[ns] = sat;
      obsidx[ns] = i;
      corridx[ns] = hit;
      ++ns;
      taken[sat - 1] = true;
      cls.add(age);
    }
    // Tested only after a full pass, so all satellites matching the same time get in. Three GPS
    // satellites at the first step and two at the next give five, then the search stops.
    if (gps.n > 3 || bds.n > 3 || other.n > 3) break;
  }
  return ns;
}

int rtdpos_corr_lsq(const double *v, const double *H, double *w, const double *x, double *xout, double *Q,
                    double *rms, int m, int mode) {
  // Needs at least eight rows for seven unknowns. With GPS alone, three clock rows are added, so
  // five satellites are the minimum.
  if (!v || !H || !w || !x || !xout || !Q || !rms || m <= kNx || m > kMaxRow) return 0;
  double dx[kNx], vp[kMaxRow], r = 0.0, s0 = 0.0;
  if (orbilink::lsq_small(H, w, v, kNx, m, dx, Q, &s0, &r, vp, nullptr) != 0) return 0;
  // A zero RMS would make the normalised residuals below undefined, and such a fit needs no
  // reweighting.
  if (mode == 2 && r > 0.0) {
    int ord[kMaxRow];
    orbilink::rtd::order_desc(vp, m, ord);  // by |post-fit residual| descending
    bool reduced = false, dropped = false;
    for (int k = 0; k < m; ++k) {
      const double z = vp[ord[k]] / r;
      const double f = getpxsy(0, z, 2.5, 3.0);
      // The order is descending, so testing the first row is enough to know whether any exceeds 3.
      // With just eight rows nothing is dropped, as seven would leave no redundancy, and the first
      // solution stands.
      if (k == 0 && fabs(z) > 3.0) {
        if (m > 8) {
          // The largest row alone leaves; the rest is solved again.
          double v2[kMaxRow], H2[kNx * kMaxRow], w2[kMaxRow];
          int j = 0;
          for (int i = 0; i < m; ++i) {
            if (i == ord[0]) continue;
            v2[j] = v[i];
            w2[j] = w[i];
            memcpy(H2 + kNx * j, H + kNx * i, sizeof(double) * kNx);
            ++j;
          }
          if (orbilink::lsq_small(H2, w2, v2, kNx, j, dx, Q, &s0, &r, nullptr, nullptr) != 0) return 0;
          dropped = true;
        }
        break;
      }
      if (f < 1.0) {
        // Changes the caller's array, so callers that need the original weights must pass a copy.
        w[ord[k]] *= f;
        reduced = true;
      }
    }
    if (reduced && !dropped && orbilink::lsq_small(H, w, v, kNx, m, dx, Q, &s0, &r, nullptr, nullptr) != 0) return 0;
  }
  for (int i = 0; i < kNx; ++i) xout[i] = x[i] + dx[i];
  *rms = r;
  return r > kRmsBound ? 1 : 2;
}

int rtdpos_corr(sol *s, const prcopt *opt, const Ssatlist *ssats, const obsd *obs, int n, const navt *nav,
                const uint8_t *svh, const double *dts, const double *rs, const int *sats, const int *obsidx,
                const int *corridx, int nsel, const nvxlib_dgnsscorrdata *corr) {
  (void)ssats;
  (void)nav;
  if (!s || !opt || !obs || n < 1 || !svh || !dts || !rs || !sats || !obsidx || !corridx || !corr || nsel < 1)
    return 0;
  Solve sv;
  // The clocks start at 0 and are never carried between iterations; each pass solves them in full
  // because the residuals hold no receiver clock term.
  double x[kNx] = {s->posvel[0], s->posvel[1], s->posvel[2], 0, 0, 0, 0};
  nvxlib_time ctime[NVX_RTDCORR_MAXROW];
  nvxlib_time oldest{};
  int m = 0, k = 0;
  bool converged = false;
  int stat = 0;
  for (int iter = 0; iter < kMaxIter && !converged; ++iter) {
    m = k = 0;
    bool have_oldest = false;
    bool sysrow[kNx] = {false};
    double pos[3];
    ecef2pos(x, pos);
    for (int i = 0; i < nsel && k < NVX_RTDCORR_MAXROW; ++i) {
      const int oi = obsidx[i], sat = sats[i];
      if (oi < 0 || oi >= n || sat < 1 || sat > NVX_MAXSAT || corridx[i] < 0 || corridx[i] >= NVX_DGNSS_NSLOT)
        continue;
      const obsd &o = obs[oi];
      double e[3], azel[2];
      const double r = geodist(rs + 6 * oi, x, e);
      if (r <= 0.0) continue;
      satazel(pos, e, azel);
      if (azel[1] < opt->elmask) continue;
      const nvxlib_dgnsscorr &c = corr->corr[sat - 1][corridx[i]];
      if (!have_oldest || timediff(c.time, oldest) < 0.0) oldest = c.time;
      have_oldest = true;
      if (satexclude(sat, svh[oi], opt)) continue;
      const int slot = o.bandidx[0];
      if (slot < 0 || slot >= NVX_OBS_NSLOT || !isvalidpseu(o.P[slot])) continue;
      const int sys = satsys(sat, nullptr), col = clock_col(sys);
      if (col < 0) continue;
      const double dt = timediff(o.time, c.time);
      double *h = sv.H + kNx * m;
      memset(h, 0, sizeof(double) * kNx);
      for (int a = 0; a < 3; ++a) h[a] = -e[a];
      h[col] = 1.0;
      // The correction is carried to the observation time by its rate: 2.0 m with 0.05 m/s over 4
      // s gives 2.2 m.
      sv.v[m] = o.P[slot] + c.dprc + c.drrc * dt - r + NVX_CLIGHT * dts[2 * oi];
      sv.w[m] = sin(azel[1]) * sin(azel[1]) * (sys == NVX_SYS_GLO ? 1.5 : 1.0);
      sv.row_entry[m] = i;
      ctime[k] = c.time;
      sysrow[col] = true;
      ++m;
      ++k;
    }
    // Without these rows an unused clock column would be all zeros and the normal matrix singular.
    // They count in `m` but not in `k`.
    for (int col = 3; col < kNx; ++col) {  // clocks of systems without rows are held at 0
      if (sysrow[col]) continue;
      double *h = sv.H + kNx * m;
      memset(h, 0, sizeof(double) * kNx);
      h[col] = 1.0;
      sv.v[m] = 0.0;
      sv.w[m] = kPseudoWeight;
      ++m;
    }
    double w0[kMaxRow];
    memcpy(w0, sv.w, sizeof(double) * m);
    stat = rtdpos_corr_lsq(sv.v, sv.H, w0, x, sv.x, sv.Q, &sv.rms, m, 0);
    if (stat == 0) return 0;
    const double d = sqrt((sv.x[0] - x[0]) * (sv.x[0] - x[0]) + (sv.x[1] - x[1]) * (sv.x[1] - x[1]) +
                          (sv.x[2] - x[2]) * (sv.x[2] - x[2]));
    if (d < 1e-3) {
      converged = true;
      // The robust pass runs only when the plain fit exceeds the RMS bound, at the converged
      // position and with the unreduced weights.
      if (stat != 2) {
        double w2[kMaxRow];
        memcpy(w2, sv.w, sizeof(double) * m);
        stat = rtdpos_corr_lsq(sv.v, sv.H, w2, x, sv.x, sv.Q, &sv.rms, m, 2);
      }
      break;
    }
    for (int a = 0; a < 3; ++a) x[a] = sv.x[a];
  }
  // Ten iterations without convergence give no solution.
  if (!converged) return 0;
  // Leaves `s` untouched, unlike the 5 returned at the end, where the position is already written.
  if (stat != 2) return 5;
  const nvxlib_time epoch = obs[0].time;
  for (int a = 0; a < 3; ++a) s->posvel[a] = sv.x[a];
  const double *Q = sv.Q;
  orbilink::rtd::set_poscov(*s, Q, kNx);
  for (int j = 0; j < 4; ++j) s->dtr[j] = sv.x[3 + j] / NVX_CLIGHT;
  // Elements 0, 8 and 16 are the position diagonal of the 7 x 7 matrix.
  s->std3d = sqrt(Q[0] + Q[8] + Q[16]);
  s->rms = sv.rms;
  s->stat = 4;
  s->ns = static_cast<uint8_t>(k);
  double age = timediff(epoch, oldest);
  // One stale correction should not set the age, so the median time replaces the oldest. With six
  // satellites aged 40, 5, 5, 5, 4 and 4 s, index 2 gives 5 s.
  if (age > kOldAge && k > 0) {
    qsort(ctime, k, sizeof(nvxlib_time), cmptime);
    age = timediff(epoch, ctime[(k - 1) / 2]);
  }
  s->age = static_cast<float>(age);
  if (age <= opt->maxtdiff) return 4;
  s->stat = 5;
  return 5;
}

}  // extern "C"
