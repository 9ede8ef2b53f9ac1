// A satellite state list and observation builders for the slip tests.
#pragma once

#include <string.h>

#include <vector>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"

namespace slip_test {

class List {
 public:
  List() {
    memset(&l_, 0, sizeof l_);
    InitSsatlist(&l_, 40);
    SetVKTGnssUltimateStrategy();
  }
  ~List() { EndSsatlist(&l_); }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  Ssatlist *get() { return &l_; }
  ssat *entry(int sat) {
    const int i = l_.satidx[sat - 1];
    return i < 0 ? nullptr : &l_.ssat[i];
  }
  // Enters the epoch's satellites (as rover or base observations).
  void enter(const std::vector<obsd> &obs, int rcv) {
    if (rcv == 2)
      update_ssatlist_simple(&l_, nullptr, 0, obs.data(), static_cast<int>(obs.size()), nullptr);
    else
      update_ssatlist_simple(&l_, obs.data(), static_cast<int>(obs.size()), nullptr, 0, nullptr);
  }

 private:
  Ssatlist l_;
};

// An observation of satellite sat at time t with the given bands (band k in slot order).
inline obsd make_obs(int sat, nvxlib_time t, const std::vector<int> &bands, const std::vector<double> &L,
                     int rcv = 1, uint8_t snr = 45) {
  obsd o;
  nvxlib_init_obsd(&o);
  o.sat = static_cast<uint8_t>(sat);
  o.rcv = static_cast<uint8_t>(rcv);
  o.time = t;
  for (size_t s = 0; s < bands.size(); s++) {
    o.bandidx[bands[s]] = static_cast<int16_t>(s);
    o.L[s] = L[s];
    o.P[s] = 2.2e7;
    o.SNR[s] = snr;
    o.code[s] = 1;
  }
  o.nsig = static_cast<uint8_t>(bands.size());
  return o;
}

inline prcopt options(int nfreq) {
  prcopt p = prcopt_default;
  p.nfreq = nfreq;
  return p;
}

}  // namespace slip_test
