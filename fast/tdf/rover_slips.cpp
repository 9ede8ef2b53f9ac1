// Slip marks of the rover-only epoch differences.
#include "fast/tdf/rover_slips.h"
#include "fast/tdf/rover_slips.hpp"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "base/models/wavelengths.h"
#include "base/records/satellite.h"
#include "estimation/slips/slip_common.hpp"
#include "fast/tdf/adjust_quality.h"
#include "fast/tdf/check_rows.hpp"
#include "fast/tdf/tuning.hpp"

using namespace orbilink::tdf;
using orbilink::slips::band_slot;

namespace {

uint8_t *mark_of(ssat &s, int rcv) { return rcv == 1 ? s.slip_rov : s.slip_base; }
nvxlib_time *time_of(ssat &s, int rcv) { return rcv == 1 ? s.sliptime_rov : s.sliptime_base; }
nvxlib_time *prev_of(ssat &s, int rcv) { return rcv == 1 ? s.prevslip_rov : s.prevslip_base; }

void mark(ssat &s, int rcv, int f, nvxlib_time t) {
  mark_of(s, rcv)[f] = 1;
  if (timediff(time_of(s, rcv)[f], t) != 0.0) {
    prev_of(s, rcv)[f] = time_of(s, rcv)[f];
    time_of(s, rcv)[f] = t;
  }
}

void clear(ssat &s, int rcv, int f) {
  mark_of(s, rcv)[f] = 0;
  time_of(s, rcv)[f] = prev_of(s, rcv)[f];
}

const obsd *find_obs(const obs &l, int sat) {
  for (int i = 0; i < l.n; ++i)
    if (l.data[i].sat == sat) return &l.data[i];
  return nullptr;
}

nvxlib_time list_time(const obs &l) {
  if (l.time.time != 0 || l.time.sec != 0.0 || l.n < 1) return l.time;
  return l.data[0].time;
}

double wavelength(int sat, int f, const navt *nav) {
  const int sys = satsys(sat, nullptr);
  return sys == NVX_SYS_GLO ? satwavelen_ex(sat, f, nav) : lam_CDMA(sys, f);
}

bool phase_at(const obsd *o, int f) {
  const int k = o ? band_slot(*o, f) : -1;
  return k >= 0 && isvalidphase(o->L[k]);
}

}  // namespace

namespace orbilink::tdf {

double middle_by_magnitude(double *v, int n) {
  if (n < 1) return 0.0;
  bool finite = true;
  for (int i = 0; i < n; ++i) finite = finite && isfinite(v[i]);
  if (!finite || n > kMiddleMax) {
    // The ordering itself: a not-a-number stops every larger magnitude that would pass it.
    for (int i = 1; i < n; ++i) {
      const double t = v[i];
      int j = i - 1;
      while (j >= 0 && fabs(v[j]) < fabs(t)) {
        v[j + 1] = v[j];
        --j;
      }
      v[j + 1] = t;
    }
    return v[n / 2];
  }
  // The element at n/2 of that order picked out without ordering the rest: with finite terms the
  // order (magnitude, then place) is total, so any selection finds the same element.
  int at[kMiddleMax];
  double mag[kMiddleMax];
  for (int i = 0; i < n; ++i) {
    at[i] = i;
    mag[i] = fabs(v[i]);
  }
  std::nth_element(at, at + n / 2, at + n,
                   [&mag](int a, int b) { return mag[a] > mag[b] || (mag[a] == mag[b] && a < b); });
  return v[at[n / 2]];
}

}  // namespace orbilink::tdf

extern "C" {

int getabrateallsky(nvxlib_time t, const eqcmn *eq, Ssatlist *ssats, uint8_t vote, tdf_rateblk *rate, int rcv) {
  if (!eq || eq->n <= 0) return 0;
  if (rate) rate_block(eq, rate);
  if (!vote || !ssats) return 1;
  struct Slot {
    ssat *s;
    int rcv, f;
    nvxlib_time t;
    explicit operator bool() const { return s != nullptr; }
    bool marked() const { return mark_of(*s, rcv)[f] != 0; }
    void raise() { mark(*s, rcv, f, t); }
    void lower() { clear(*s, rcv, f); }
  };
  return vote_slip_marks(eq, st_vote_thres(), [&](const eqcmn_info &q) {
    ssat *s = ssat_of(ssats, q.sat);
    return Slot{s && q.f < NVX_SSAT_NFREQ ? s : nullptr, rcv, q.f, t};
  });
}

int CvrtMiss2Slip(Ssatlist *ssats, const obs *datum, const obs *cur, int rcv, const navt *nav) {
  if (!ssats || !datum || !cur || !cur->data || (datum->n > 0 && !datum->data)) return 0;
  const nvxlib_time td = list_time(*datum), tc = list_time(*cur);
  const double dt = timediff(tc, td);
  if (fabs(dt) < 1e-12) return 0;

  // The datum observation and status entry of each current observation, looked up once for both
  // passes (neither list nor the entries' places change in between).
  constexpr int kKept = 128;
  const obsd *dkept[kKept];
  ssat *skept[kKept];
  const int nkept = cur->n < kKept ? cur->n : kKept;
  for (int i = 0; i < nkept; ++i) {
    dkept[i] = find_obs(*datum, cur->data[i].sat);
    skept[i] = ssat_of(ssats, cur->data[i].sat);
  }
  auto datum_obs = [&](int i) { return i < nkept ? dkept[i] : find_obs(*datum, cur->data[i].sat); };
  auto entry = [&](int i) { return i < nkept ? skept[i] : ssat_of(ssats, cur->data[i].sat); };
  // The wavelength of each slot, made on first use and kept for the second pass (it depends on
  // the satellite, the frequency and the navigation data alone).
  double lkept[kKept][5];
  for (int i = 0; i < nkept; ++i)
    for (int f = 0; f < 5; ++f) lkept[i][f] = -1.0;
  auto lam_at = [&](int i, int f) {
    if (i >= nkept) return wavelength(cur->data[i].sat, f, nav);
    double &l = lkept[i][f];
    if (!(l >= 0.0)) l = wavelength(cur->data[i].sat, f, nav);
    return l;
  };

  // 1. Common terms of the clean slots: Doppler-predicted and code-minus-phase changes (m). The
  // slots with a phase at both epochs are kept for the second pass (bit f of both[i]).
  double gd[64], gc[64];
  uint8_t both[kKept];
  int nd = 0, nc = 0;
  for (int i = 0; i < cur->n; ++i) {
    const obsd &c = cur->data[i];
    const obsd *d = datum_obs(i);
    ssat *s = entry(i);
    if (!d || !s) continue;
    unsigned bits = 0;
    for (int f = 0; f < 5; ++f) {
      const int kc = band_slot(c, f), kd = band_slot(*d, f);
      if (kc < 0 || kd < 0 || !isvalidphase(c.L[kc]) || !isvalidphase(d->L[kd])) continue;
      bits |= 1u << f;
      if (mark_of(*s, rcv)[f]) continue;
      const double lam = lam_at(i, f);
      if (lam <= 1e-12) continue;
      if (isvaliddoppler(c.D[kc]) && isvaliddoppler(d->D[kd]) && nd < 64)
        gd[nd++] = lam * ((c.L[kc] - d->L[kd]) + dt / 2.0 * (d->D[kd] + c.D[kc]));
      if (isvalidpseu(c.P[kc]) && isvalidpseu(d->P[kd]) && nc < 64)
        gc[nc++] = lam * (c.L[kc] - d->L[kd]) - (c.P[kc] - d->P[kd]);
    }
    if (i < nkept) both[i] = static_cast<uint8_t>(bits);
  }
  auto phases_at = [&](int i, const obsd &c, const obsd *d, int f) {
    return i < nkept ? ((both[i] >> f) & 1u) != 0 : phase_at(&c, f) && phase_at(d, f);
  };
  const bool hasg = nd >= 3, hasf = nc > 2;
  const double g = hasg ? middle_by_magnitude(gd, nd) : 0.0, fcode = hasf ? middle_by_magnitude(gc, nc) : 0.0;

  int count = 0;
  for (int i = 0; i < cur->n; ++i) {
    const obsd &c = cur->data[i];
    ssat *s = entry(i);
    if (!s) continue;
    const obsd *d = datum_obs(i);
    // 2. Missing from the datum: every frequency.
    if (!d) {
      for (int f = 0; f < 5; ++f) mark(*s, rcv, f, tc);
      count += 5;
      continue;
    }
    for (int f = 0; f < 5; ++f) {
      // 3. No slot or no phase at either epoch.
      if (!phases_at(i, c, d, f)) {
        mark(*s, rcv, f, tc);
        ++count;
        continue;
      }
      // 4. A recorded slip on the current epoch or strictly between the two.
      if (!mark_of(*s, rcv)[f]) {
        const nvxlib_time st = time_of(*s, rcv)[f];
        const double a = timediff(st, td), b = timediff(st, tc);
        if (fabs(b) < 1e-12 || a * b < -1e-12) mark(*s, rcv, f, tc);
      }
      // 5. Rover: the phase change against the common Doppler and code terms.
      const int kc = band_slot(c, f), kd = band_slot(*d, f);
      const double lam = lam_at(i, f);
      if (rcv != 1 || !hasg || lam <= 1e-12 || !isvaliddoppler(c.D[kc]) || !isvaliddoppler(d->D[kd])) continue;
      const double M = fabs(c.L[kc] + dt / 2.0 * (d->D[kd] + c.D[kc]) - (d->L[kd] + g / lam));
      const double Q = hasf && isvalidpseu(c.P[kc]) && isvalidpseu(d->P[kd])
                           ? fabs(lam * (c.L[kc] - d->L[kd]) - fcode - c.P[kc] + d->P[kd])
                           : 10000.0;
      const int cont = s->lock_rov[f];
      if (!mark_of(*s, rcv)[f]) {
        // The receiver's lost-lock bit of this epoch is recorded as a slip time only after the
        // propagation, so a flagged phase that also jumps far off the prediction (a whole-cycle
        // offset picked anew at the lost lock) is marked here; one that stays near it is used.
        const bool lost = (c.LLI[kc] & NVX_LLI_SLIP) != 0;
        if ((M > 10.0 && cont == 0) || (M > 30.0 && lost)) mark(*s, rcv, f, tc);
        continue;
      }
      if (M >= 0.125) continue;
      const int S = static_cast<int>(6.0 / fabs(dt) + 0.5), L = s->phasecnt[f];
      const bool weak = S >= L && (L <= 2 || c.SNR[kc] <= 41 || d->SNR[kd] <= 41 || Q >= 30.0);
      if ((cont != 0 && !weak && !(Q >= 30.0)) || (Q < 15.0 && cont >= S && c.SNR[kc] > 31 && d->SNR[kd] > 31))
        clear(*s, rcv, f);
    }
  }
  return count;
}

int SetAll2Slip(Ssatlist *ssats, const obs *list) {
  if (!ssats || !list || list->n <= 0 || !list->data) return 0;
  for (int i = 0; i < list->n; ++i) {
    const obsd &o = list->data[i];
    ssat *s = ssat_of(ssats, o.sat);
    if (!s) continue;
    const int rcv = o.rcv == 1 ? 1 : 2;
    for (int f = 0; f < 5; ++f) {
      if (band_slot(o, f) < 0) continue;
      mark_of(*s, rcv)[f] = 1;
      time_of(*s, rcv)[f] = o.time;
    }
  }
  return 1;
}

}  // extern "C"
