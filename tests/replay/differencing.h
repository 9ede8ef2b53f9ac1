// Differencing layer of the real-data replays: real rover and base epochs through the differencing: satellite positions from the
// orbit processor, common satellites, single and double differences at known rover and base
// positions, and the statistics of double-differenced code and carrier phase minus geometry.
// Phase series are kept per satellite pair and frequency (or combination) and restart where the
// value jumps by more than 5 cm (a cycle slip) or an epoch is missing. Beside them, each DD
// phase is taken against the first epoch of its arc (an arc ends at a slip flag of either
// satellite or a set without the pair; no cut at jumps, no mean removed), and the DD code by the
// entry's rover elevation.
#pragma once

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "base/models/coords.h"
#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/rtktc_opt.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "orbit/processor/orbit_processor.h"
#include "orbit/satpos/satpos.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/differencing/double_diff.h"
#include "rtk/differencing/single_diff.h"
#include "tests/replay/inputs.h"
#include "tests/replay/join.h"
#include "tests/replay/orbits.h"

namespace rtkdiff_replay {

using replay_inputs::RawEpoch;

// Deviations of series from their own means, or plain residuals.
struct Summary {
  std::vector<double> dev;
  void take(const std::vector<double> &s) {
    if (s.size() < 5) return;
    double m = 0;
    for (double x : s) m += x;
    m /= s.size();
    for (double x : s) dev.push_back(x - m);
  }
  double rms() const {
    double s = 0;
    for (double x : dev) s += x * x;
    return dev.empty() ? NAN : sqrt(s / dev.size());  // over no samples no bound holds
  }
  // Quantile q of the magnitudes.
  double quantile(double q) const {
    std::vector<double> a;
    for (double x : dev) a.push_back(fabs(x));
    std::sort(a.begin(), a.end());
    return a.empty() ? NAN : a[static_cast<size_t>(q * (a.size() - 1))];
  }
  double p95() const { return quantile(0.95); }
  double median() const { return quantile(0.5); }
  void print(const char *name) const {
    printf("%-44s rms %.4f m  median |.| %.4f m  p95 %.4f m  (n %zu)\n", name, rms(), median(), p95(), dev.size());
  }
};

constexpr int kWideLane = 10;  // series tags beside the frequencies 0..2
constexpr int kIonoFree = 20;

class Replay {
 public:
  Replay(const std::vector<mqcodec_eph> &eph, int pmode, int nfreq) : feed_(eph, {}) {
    p_ = spp_test::empty_processor();
    nvxlib_orbit_getopt(p_, &copt_);
    copt_.navsys = NVX_SYS_ALL;
    initial_opt_default(&opt_);
    opt_.mode = pmode;
    opt_.nfreq = nfreq;
    opt_.elmask = 10.0 * M_PI / 180.0;
    InitSsatlist(&ssats_, 120);
  }
  ~Replay() {
    EndSsatlist(&ssats_);
    nvxlib_release_orbit_processor(p_);
  }
  Replay(const Replay &) = delete;
  Replay &operator=(const Replay &) = delete;

  // One epoch pair; false when it gave no double-difference set.
  bool epoch(RawEpoch &rov, RawEpoch &base, const double *rr, const double *rb) {
    if (!join_.join(copt_, rov, base)) return false;
    const obs &list = join_.list();
    const orbsol &os = join_.orbits();
    const int nr = join_.rovers(), nb = join_.bases();
    ++tick_;
    for (int i = 0; i < list.n; ++i) add_entry(list.data[i].sat);
    for (int i = 0; i < ssats_.n; ++i)
      for (int f = 0; f < 5; ++f) {  // continuous tracking, as the slip step would count it
        ssats_.ssat[i].phasecnt[f] = tick_;
        ssats_.ssat[i].lock_ftr[f] = static_cast<uint8_t>(std::min(tick_, 250));
      }
    feed_.deliver(p_, list.data[0].time);  // navigation records broadcast by now
    if (!join_.satpos(p_)) return false;
    if (detect_slips) receiver_slips(&ssats_, join_.list(), nr, nb);
    int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
    const int n = selsat_ee(&ssats_, list.data, nr, nb, &opt_, sat, iu, ib, nvxlib_get_nav(p_));
    recordsnr(&ssats_, list.data, list.n);
    sdopt_view sv{&opt_, &ssats_, rb, nullptr};
    if (!formsdobs(&sv, rr, list.data, sat, n, iu, ib, nvxlib_get_nav(p_), os.rs, os.dts, os.svh, &hdr_,
                   sd_.data(), nullptr))
      return false;
    ddopt_view dv{&opt_, &ssats_, nullptr, 0, refsatno_, nullptr, 0.0, 0};
    if (!formddobs(&dv, &dd_, &hdr_, sd_.data(), nullptr)) return false;
    memcpy(refsatno_, dd_.refsatno, sizeof refsatno_);
    collect();
    ++epochs;
    return true;
  }

  // A rover epoch without a base epoch: only the rover's slip bookkeeping runs.
  void rover_epoch(RawEpoch &rov) {
    if (!detect_slips || !join_.rover(copt_, rov)) return;
    obs &list = join_.list();
    for (int i = 0; i < list.n; ++i) add_entry(list.data[i].sat);
    receiver_slips(&ssats_, list, list.n, 0);
  }

  // The receivers' slip bookkeeping before the differencing (the engine's order); off, the
  // sets carry no slip flags at all.
  bool detect_slips = true;

  // Closes the open series and summarises them.
  void finish() {
    for (auto &[key, s] : open_) close(key);
    open_.clear();
  }

  // The double-difference set of the last epoch.
  ddobs &dd() { return dd_; }

  int epochs = 0, entries = 0;
  Summary code[3], phase[3], wl, lif;
  Summary arc_phase[3];  // DD phase minus geometry, less its value at the arc's first epoch
  int arcs = 0;          // arcs begun
  int arcs_at_slip = 0;  // of them at a slip flag
  // DD code minus geometry by the rover elevation of the entry, 2 degree bands keyed by their
  // lower edge (degrees).
  std::map<int, Summary> code_by_band[3];
  // The last epoch's double-difference set and the satellite status list behind it.
  const ddobs &dd() const { return dd_; }
  Ssatlist *ssats() { return &ssats_; }

  // The last epoch's inputs, for solvers that take the sets further.
  const prcopt &options() const { return opt_; }
  const orbsol &orbits() const { return join_.orbits(); }
  const obs &joined() const { return join_.list(); }  // rover records first, then base records
  int rover_count() const { return join_.rovers(); }
  const navt *nav() { return nvxlib_get_nav(p_); }

 private:
  struct Open {
    std::vector<double> v;
    int last = -10;
  };
  using Key = std::tuple<int, int, int>;
  struct Arc {
    double first = 0;
    int last = -10;
  };

  void add_arc(const Key &k, double x, bool slipped) {
    Arc &a = arcs_[k];
    // Counted in formed sets: an epoch that gives no set (a base epoch of other systems alone)
    // does not end an arc; a set without the pair does.
    if (slipped || a.last != sets_ - 1) {
      a.first = x;
      ++arcs;
      arcs_at_slip += slipped && a.last == sets_ - 1;
    }
    a.last = sets_;
    arc_phase[std::get<2>(k)].dev.push_back(x - a.first);
  }

  void add_entry(int sat) {
    if (ssats_.satidx[sat - 1] >= 0 || ssats_.n >= ssats_.nmax) return;
    ssat &e = ssats_.ssat[ssats_.n];
    memset(&e, 0, sizeof e);
    e.sat = static_cast<uint8_t>(sat);
    e.sys = static_cast<uint8_t>(satsys(sat, nullptr));
    ssats_.satidx[sat - 1] = ssats_.n++;
  }

  void close(const Key &k) {
    const int tag = std::get<2>(k);
    Summary &s = tag < 3 ? phase[tag] : tag == kWideLane ? wl : lif;
    s.take(open_[k].v);
    open_[k].v.clear();
  }

  void add(const Key &k, double x) {
    Open &o = open_[k];
    if (!o.v.empty() && (o.last != tick_ - 1 || fabs(x - o.v.back()) > 0.05)) close(k);
    o.v.push_back(x);
    o.last = tick_;
  }

  void collect() {
    ++sets_;
    for (int g = 0; g < 4; ++g) {
      const int ri = dd_.refidx[g];
      if (ri < 0) continue;
      const sdobs &R = dd_.sd[ri];
      for (int i = 0; i < dd_.n; ++i) {
        if (i == ri || dd_.sd[i].sys != R.sys) continue;
        const sdobs &E = dd_.sd[i];
        const double geo = E.rho - R.rho;
        ++entries;
        for (int f = 0; f < 3; ++f) {
          const int se = E.fslot[f], sr = R.fslot[f];
          if (dd_.ddflags[i] & (1 << f)) {
            const double x = E.lam[se] * E.L[se] - R.lam[sr] * R.L[sr] - geo;
            add({E.sat, R.sat, f}, x);
            add_arc({E.sat, R.sat, f}, x, E.slip[se] != 0 || R.slip[sr] != 0);
          }
          if (dd_.ddflags[i] & (1 << (8 + f))) {
            code[f].dev.push_back(E.P[se] - R.P[sr] - geo);
            const int band = 2 * static_cast<int>(floor(E.elr * 180.0 / M_PI / 2.0));
            code_by_band[f][band].dev.push_back(E.P[se] - R.P[sr] - geo);
          }
        }
        if (dd_.ddnw[i] & 1) {
          const int se = E.nwslot[0], sr = R.nwslot[0];
          add({E.sat, R.sat, kWideLane}, E.lamnw[se] * E.Lnw[se] - R.lamnw[sr] * R.Lnw[sr] - geo);
        }
        if (dd_.ddif[i] & 1) {
          const int se = E.ifslot[0], sr = R.ifslot[0];
          add({E.sat, R.sat, kIonoFree}, E.lamif[se] * E.Lif[se] - R.lamif[sr] * R.Lif[sr] - geo);
        }
      }
    }
  }

  spp_test::NavFeed feed_;
  nvxlib_orbit_processor *p_ = nullptr;
  nvxlib_rtktc_opt copt_{};
  prcopt opt_{};
  Ssatlist ssats_{};
  EpochJoin join_;
  ddobs dd_{};
  std::vector<sdobs> sd_ = std::vector<sdobs>(NVX_SD_MAXREC);
  sdhdr hdr_{};
  int32_t refsatno_[4] = {0, 0, 0, 0};
  int tick_ = 0;
  int sets_ = 0;  // sets collected
  std::map<Key, Open> open_;
  std::map<Key, Arc> arcs_;
};

}  // namespace rtkdiff_replay
