// A created float filter state and a synthetic double-difference set whose phases, codes and
// rough ambiguities agree with known single-difference integer ambiguities, so that the true
// double-difference ambiguity of entry e against reference r is N_r - N_e.
#pragma once

#include <string.h>

#include <memory>
#include <vector>

#include "base/records/obs.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

namespace states_test {

constexpr double kClight = 299792458.0;
constexpr double kLamL1 = kClight / 1575.42e6;
constexpr double kLamL2 = kClight / 1227.60e6;

// A filter state made by InitFtrFixInfo (capacity 40 entries, covariances kept).
class Filter {
 public:
  explicit Filter(int nsat = 40) : f_(std::make_unique<FtrFixInfo>()) {
    ok_ = InitFtrFixInfo(f_.get(), nsat, 0, 1, 2, 5, 0) == 1;
    f_->opt.navsys = 0x2D;
    f_->opt.ionoopt = 4;
    f_->opt.tropopt = 3;
    f_->opt.gloifbopt = 2;
  }
  ~Filter() { EndFtrFixInfo(f_.get()); }
  Filter(const Filter &) = delete;
  Filter &operator=(const Filter &) = delete;
  bool ok() const { return ok_; }
  FtrFixInfo *operator->() { return f_.get(); }
  FtrFixInfo *get() { return f_.get(); }
  const FtrFixInfo *get() const { return f_.get(); }
  const FtrFixInfo *operator->() const { return f_.get(); }
  double P(int i, int j) const { return f_->P[i + j * f_->nx]; }
  int pos(int id) const { return id >= 0 && id < f_->maxind ? f_->ix[id] : -1; }

 private:
  std::unique_ptr<FtrFixInfo> f_;
  bool ok_ = false;
};

inline int amb_id(int e, int k) { return 19 + 2 + 6 * e + k; }
inline int iono_id(int e) { return 19 + 7 + 6 * e; }

// One satellite of the set: slots present, single-difference integers per slot.
struct Sat {
  int sat, prn, sys;
  std::vector<int> slots = {0, 1};
  double N[5] = {0, 0, 0, 0, 0};
  double el = 0.8;  // rover and base elevation (rad)
  int snr = 45;
  double rho = 0.0;  // single-difference range (m)
};

inline double lam_of(int k) { return k == 0 ? kLamL1 : (k == 1 ? kLamL2 : 0.25); }

inline void fill_sd(sdobs &e, const Sat &s) {
  nvxlib_init_empty_sdobs(&e);
  e.sat = static_cast<int16_t>(s.sat);
  e.prn = static_cast<uint8_t>(s.prn);
  e.sys = static_cast<uint8_t>(s.sys);
  e.elr = e.elb = s.el;
  e.rho = s.rho;
  int d = 0;
  for (int k : s.slots) {
    e.fslot[k] = static_cast<int16_t>(d);
    e.lam[d] = lam_of(k);
    e.L[d] = s.rho / e.lam[d] + s.N[k];
    e.P[d] = s.rho;
    e.amb0[d] = e.L[d] - e.P[d] / e.lam[d];
    e.snrr[d] = static_cast<uint8_t>(s.snr);
    e.flags |= static_cast<uint16_t>((1u << k) | (1u << (8 + k)));
    d++;
  }
  e.gfflags = 0x1F;
  e.mwflags = 0x1F;
  e.nwflags = 0x1F;
}

// The set with the first satellite of each system as its group's reference.
inline std::unique_ptr<ddobs> make_dd(const std::vector<Sat> &sats, nvxlib_time t = nvxlib_time{1700000000, 0.0}) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  dd->time = t;
  dd->rr[0] = -3961904.9;  // a mid-latitude point (ECEF, m)
  dd->rr[1] = 3348993.7;
  dd->rr[2] = 3698211.8;
  for (int g = 0; g < 4; g++) dd->refidx[g] = -1;
  for (const Sat &s : sats) fill_sd(dd->sd[dd->n++], s);
  static constexpr int kSys[4] = {0x01, 0x20, 0x04, 0x08};
  for (int g = 0; g < 4; g++)
    for (int i = 0; i < dd->n; i++)
      if (dd->sd[i].sys == kSys[g]) {
        dd->refidx[g] = i;
        dd->refsat[g] = dd->sd[i].prn;
        dd->refsatno[g] = dd->sd[i].sat;
        break;
      }
  for (int i = 0; i < dd->n; i++) {
    int g = 0;
    while (kSys[g] != dd->sd[i].sys) g++;
    const int r = dd->refidx[g];
    dd->ddflags[i] = r == i ? 0 : static_cast<uint16_t>(dd->sd[i].flags & dd->sd[r].flags);
  }
  return dd;
}

// Makes entry `index` the reference of group g, with the DD masks recomputed.
inline void set_ref(ddobs &dd, int g, int index) {
  dd.refidx[g] = index;
  dd.refsat[g] = dd.sd[index].prn;
  dd.refsatno[g] = dd.sd[index].sat;
  for (int i = 0; i < dd.n; i++) {
    if (dd.sd[i].sys != dd.sd[index].sys) continue;
    dd.ddflags[i] = i == index ? 0 : static_cast<uint16_t>(dd.sd[i].flags & dd.sd[index].flags);
  }
}

// GPS satellites 1..n (PRN = number) with distinct ranges and integers.
inline std::vector<Sat> gps_sky(int n) {
  std::vector<Sat> v;
  for (int i = 0; i < n; i++) {
    Sat s{i + 1, i + 1, 0x01};
    s.rho = 1234.5 + 317.25 * i;
    s.N[0] = 1000 + 37 * i;
    s.N[1] = -500 + 11 * i;
    s.el = 0.3 + 0.1 * i;
    v.push_back(s);
  }
  return v;
}

}  // namespace states_test
