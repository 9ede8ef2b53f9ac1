// Orbit layer of the real-data replays: an orbit processor on the broadcast model, and the
// navigation records handed to it in time order as a receiver delivers them.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "base/records/option_roles.hpp"
#include "base/records/rtktc_opt.h"
#include "base/records/strategy.h"
#include "codec/records/nav_records.h"
#include "orbit/processor/orbit_processor.h"

namespace spp_test {

// An orbit processor in list mode on the broadcast model, holding no ephemerides yet.
inline nvxlib_orbit_processor *empty_processor() {
  nvxlib_orbit_processor *p = nvxlib_create_orbit_processor();
  SetVKTGnssUltimateStrategy();
  nvxlib_rtktc_opt opt{};
  nvxlib_init_rtktc_opt_default(&opt);
  opt.navsys = NVX_SYS_ALL;
  orbilink::use_orbit_polynomials(opt) = 0;  // broadcast model
  orbilink::one_slot_per_satellite(opt) = 0;  // list store
  nvxlib_orbit_setopt(p, &opt, 0);
  return p;
}

// The same, holding every given ephemeris at once (a short capture whose stream carried them all
// before or while its epochs were recorded).
inline nvxlib_orbit_processor *processor(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph) {
  nvxlib_orbit_processor *p = empty_processor();
  for (const mqcodec_eph &e : eph) nvxlib_orbit_addeph(p, &e);
  for (const mqcodec_geph &g : geph) nvxlib_orbit_addgeph(p, &g);
  return p;
}

// Navigation records handed to the orbit processor in time order, as a receiver delivers them:
// each record once the epoch time reaches its transmission time (the frame time for GLONASS; the
// reference time when a file gives none). A record broadcast later never serves an earlier epoch.
class NavFeed {
 public:
  NavFeed(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph) : eph_(eph), geph_(geph) {
    for (size_t i = 0; i < eph.size(); ++i) items_.push_back({eph[i].t_trans ? eph[i].t_trans : eph[i].toe, false, i});
    for (size_t i = 0; i < geph.size(); ++i)
      items_.push_back({geph[i].t_frame ? geph[i].t_frame : geph[i].toe, true, i});
    std::stable_sort(items_.begin(), items_.end(), [](const Item &a, const Item &b) { return a.at < b.at; });
  }
  // Hands over every record sent at or before t; returns how many went in.
  int deliver(nvxlib_orbit_processor *p, nvxlib_time t) {
    int n = 0;
    for (; next_ < items_.size() && static_cast<int64_t>(items_[next_].at) <= t.time; ++next_, ++n) {
      const Item &it = items_[next_];
      if (it.glo)
        nvxlib_orbit_addgeph(p, &geph_[it.index]);
      else
        nvxlib_orbit_addeph(p, &eph_[it.index]);
    }
    return n;
  }
  size_t delivered() const { return next_; }
  size_t size() const { return items_.size(); }

 private:
  struct Item {
    uint32_t at;
    bool glo;
    size_t index;
  };
  std::vector<mqcodec_eph> eph_;
  std::vector<mqcodec_geph> geph_;
  std::vector<Item> items_;
  size_t next_ = 0;
};

}  // namespace spp_test
