// A time-differenced filter made as the fast processor makes it (30 entries, covariance kept,
// room for its largest state), filled with given satellites, their phase slots and random states
// with a random positive definite covariance; released on scope exit.
#pragma once

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "base/records/filter_context.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"
#include "fast/tdf_filter/tdf_filter.h"

namespace tdf_fixture {

namespace f = orbilink::filter;

struct SatSpec {
  int sat;
  std::vector<int> freqs;  // frequencies with a phase slot, in slot order
};

// A TDF filter made as the fast processor makes it, with the given entries and their states.
class Tdf {
 public:
  Tdf(const std::vector<SatSpec> &sats, bool iono, uint32_t seed) {
    ok = InitFtrFixInfo(&t_, NVX_FAST_TDFNSAT, NVX_FAST_TDFID, 1, 0, 0, 1) == 1 && f::reserve_states(&t_, NVX_TDF_MAXNX);
    t_.opt.ionoopt = iono ? 4 : 0;
    for (int a = 0; a < 3; a++) expandx(&t_, a);
    for (size_t e = 0; e < sats.size(); e++) {
      ftrinfo &x = t_.ftrinfo[e];
      nvxlib_init_ftrinfo(&x);
      int prn = 0;
      x.sat = static_cast<int16_t>(sats[e].sat);
      x.sys = static_cast<uint8_t>(satsys(sats[e].sat, &prn));
      x.prn = static_cast<uint16_t>(prn);
      int s = 0;
      for (int q : sats[e].freqs) {
        x.slotidx[q] = static_cast<int16_t>(s++);
        expandx(&t_, f::tdf_amb_id(static_cast<int>(e), q));
      }
      x.nslot = static_cast<uint8_t>(s);
      x.combidx[0] = 0;
      x.ncomb = 1;
      if (iono) expandx(&t_, f::tdf_iono_id(static_cast<int>(e)));
    }
    t_.nftr = static_cast<int>(sats.size());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = t_.nx;
    for (int i = 0; i < n; i++) t_.x[i] = 10.0 * u(rng);
    std::vector<double> A(static_cast<size_t>(n) * n);
    for (double &a : A) a = u(rng);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        double v = i == j ? 0.5 : 0.0;
        for (int k = 0; k < n; k++) v += A[i + k * n] * A[j + k * n] / n;
        t_.P[i + j * n] = v;
      }
    for (int e = 0; e < t_.nftr; e++) {
      ftrinfo &x = t_.ftrinfo[e];
      for (int q = 0; q < 5; q++) {
        const int s = f::freq_of(x, q);
        if (s < 0) continue;
        f::amb_base(x, s) = 100 * (e + 1) + q;
        f::amb_fixed(x, s) = 3 * e - q;
        f::amb_repair_last(x, s) = e + 0.5;
        f::amb_repair_since_fix(x, s) = -e;
        f::amb_offset(x, s) = 0.25 * e;
        f::amb_fix_count(x, s) = 2 + e;
        f::amb_counter(x, s) = 5 + e;
      }
      f::comb_fixed(x, 0) = 11 * e;
      x.ambaux[0] = 1.5 * e;
      x.ionolock = 10 - e;
    }
  }
  ~Tdf() { EndFtrFixInfo(&t_); }
  FtrFixInfo *get() { return &t_; }
  FtrFixInfo *operator->() { return &t_; }
  bool ok = false;

 private:
  FtrFixInfo t_{};
};


// Datum and current double-difference sets of n satellites (GPS 1.., then BeiDou 111..) on nf
// frequencies with phase, code and the first wide-lane and ionosphere-free slots, the first
// satellite of each system its reference; the current set 10 s later with changed values.
inline void sets(ddobs &datum, ddobs &cur, int n, int nf) {
  for (ddobs *d : {&datum, &cur}) {
    memset(d, 0, sizeof(ddobs));
    const bool c = d == &cur;
    d->time.time = 1700000000 + (c ? 10 : 0);
    for (int g = 0; g < 4; g++) d->refidx[g] = -1;
    for (int i = 0; i < n && i < NVX_DD_MAXSAT; i++) {
      sdobs &s = d->sd[i];
      nvxlib_init_empty_sdobs(&s);
      const int sat = i < n / 2 ? 1 + i : 111 + (i - n / 2);
      int prn = 0;
      s.sys = static_cast<uint8_t>(satsys(sat, &prn));
      s.prn = static_cast<uint8_t>(prn);
      s.sat = static_cast<int16_t>(sat);
      for (int q = 0; q < nf && q < 4; q++) {
        s.fslot[q] = static_cast<int16_t>(q);
        s.L[q] = 1.0e7 + 1000.0 * i + q + (c ? 12.5 : 0.0);
        s.P[q] = 2.0e7 + 100.0 * i + (c ? 2.5 : 0.0);
        s.lam[q] = 0.19 + 0.05 * q;
        s.flags |= static_cast<uint16_t>((1u << q) | (1u << (8 + q)));
      }
      s.nf = static_cast<uint8_t>(nf);
      s.nwslot[0] = 0;
      s.nnw = 1;
      s.Lnw[0] = s.L[0] - s.L[1];
      s.nwflags = s.mwflags = s.gfflags = 1;
      s.ifslot[0] = 0;
      s.nif = 1;
      s.ifflags = 0x0101;
      s.rho = 100.0 * i + (c ? 0.7 : 0.0);
      d->n = i + 1;
    }
    d->refidx[0] = 0;
    d->refidx[1] = n / 2;
  }
}

}  // namespace tdf_fixture
