// Real-data replay through the RTK controller in the host server's order: base epochs and the
// station position through addobs_ref, ephemerides into the orbit processor as they were
// broadcast, and per rover epoch addobs_rov, start, spprtd, getopt/setopt, fast, getsol and
// getnavsol; the float filters with their fixes (filter 0, then 1) every `filter_every` epochs.
// No outside solution is given to the controller, so the truth stays independent. What counts
// is the final solution the controller delivers (getsol).
#pragma once

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "base/models/coords.h"
#include "base/records/option_roles.hpp"
#include "control/rtktc/rtktc.h"
#include "control/rtktc/rtktc_record.hpp"
#include "tests/replay/inputs.h"
#include "tests/replay/spp.h"

namespace rtktc_replay {

using replay_inputs::RawEpoch;

// The host server's create counts: 1, 1, 1, 2, 1 and zeros.
inline rtk_create_opt server_counts() {
  rtk_create_opt o{};
  o.nspp = o.nrtd = o.ntdf = o.nfast = 1;
  o.nfilter = 2;
  return o;
}

struct Options {
  int navsys = 1;          // systems of the run
  int filter_every = 1;    // filter calls every n-th rover epoch
  int filter_phase = 0;    // ... after the (filter_every - filter_phase)-th epoch first
  bool push = false;       // push switch
  bool rtdsol = false;     // keep the RTD solution record, to pair each float with the RTD of its epoch
};

// Final solutions by host status, with their errors (ENU against the truth).
struct Result {
  int epochs = 0;          // rover epochs offered
  int refused = 0;         // addobs_rov/start/spprtd/fast refusals
  int dropped = 0;         // addobs_rov results of 1
  int status[7] = {};      // final solutions by host status 0..6
  int navsol_ok = 0;
  double first_fix = NAN;  // s from the first epoch to the first fixed final solution
  double t_first = NAN;
  std::vector<double> h[7], v[7];    // per status
  std::vector<double> h_after, v_after;  // every solution after the first fix
  int filter_calls = 0, filter_idle = 0, filter_refused = 0;  // results 1 and -1 of the filter calls
  int truth_epochs = 0;  // epochs with a truth
  // Non-fixed final solutions (float, DGPS, single) at epochs with a truth, and the float
  // solutions paired with the RTD solution of the same epoch (with Options::rtdsol).
  std::vector<double> h_nonfix, v_nonfix, h_float_paired, h_rtd_paired;

  static double rms(const std::vector<double> &x) {
    if (x.empty()) return NAN;
    double s = 0;
    for (double e : x) s += e * e;
    return sqrt(s / x.size());
  }
  static double mean(const std::vector<double> &x) {
    if (x.empty()) return NAN;
    double s = 0;
    for (double e : x) s += e;
    return s / x.size();
  }
  static double p95(std::vector<double> x) {
    if (x.empty()) return NAN;
    for (double &e : x) e = fabs(e);
    std::sort(x.begin(), x.end());
    return x[static_cast<size_t>(0.95 * (x.size() - 1))];
  }
  // Errors of every delivered final solution, whatever its status.
  std::vector<double> all(const std::vector<double> *by) const {
    std::vector<double> x;
    for (int s = 1; s < 7; ++s) x.insert(x.end(), by[s].begin(), by[s].end());
    return x;
  }
  int solutions() const {
    int n = 0;
    for (int s = 1; s < 7; ++s) n += status[s];
    return n;
  }
  double share(int s) const { return epochs ? 100.0 * status[s] / epochs : NAN; }
  void print(const char *name) const {
    printf("%s: %d epochs, %d refused, %d dropped; status shares %%: fix %.1f float %.1f DGPS %.1f single %.1f none %.1f\n",
           name, epochs, refused, dropped, share(4), share(5), share(2), share(1), share(0));
    static const char *names[7] = {"none", "single", "DGPS", "3", "fix", "float", "PPP"};
    for (int s = 1; s < 7; ++s)
      if (!h[s].empty())
        printf("  %-6s n %5zu  H rms %.3f p95 %.3f  V rms %.3f p95 %.3f m\n", names[s], h[s].size(), rms(h[s]),
               p95(h[s]), rms(v[s]), p95(v[s]));
    if (!h_nonfix.empty())
      printf("  non-fixed n %zu  H rms %.3f p95 %.3f  V rms %.3f p95 %.3f m; float vs RTD of the epoch (n %zu): mean H %.3f vs %.3f m\n",
             h_nonfix.size(), rms(h_nonfix), p95(h_nonfix), rms(v_nonfix), p95(v_nonfix), h_float_paired.size(),
             mean(h_float_paired), mean(h_rtd_paired));
    printf("  first fix %.0f s; after it H p95 %.3f V p95 %.3f m (n %zu); filter calls %d: %d idle, %d refused\n",
           first_fix, p95(h_after), p95(v_after), h_after.size(), filter_calls, filter_idle, filter_refused);
  }
};

class Run {
 public:
  Run(const std::vector<mqcodec_eph> &eph, const double *base_arp, const Options &o,
      const std::vector<mqcodec_geph> &geph = {})
      : feed_(eph, geph), o_(o) {
    orbit_ = spp_test::empty_processor();
    rtk_create_opt counts = server_counts();
    counts.nrtdsol = o.rtdsol ? 1 : 0;
    c_ = ifx_->create(&counts, orbit_);
    nvxlib_rtktc_opt opt{};
    ifx_->getopt(c_, &opt);
    opt.navsys = o.navsys;
    orbilink::use_orbit_polynomials(opt) = 0;  // no orbit thread fits polynomials here
    orbilink::push_switch(opt) = o.push ? 1 : 0;
    ifx_->setopt(c_, &opt, 0);
    mqcodec_sta sta{};
    for (int i = 0; i < 3; ++i) sta.arp[i] = base_arp[i];
    ifx_->addobs_ref(c_, nullptr, &sta);
  }
  ~Run() {
    ifx_->release(c_);
    nvxlib_release_orbit_processor(orbit_);
  }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  // One rover epoch with the base epoch that arrived before it (may be null); without a truth
  // (null) the epoch counts but its solution is not compared.
  void epoch(RawEpoch &rov, RawEpoch *base, const double *truth, Result *r) {
    nvxlib_gnss_obs e = rov.view();
    const nvxlib_time t = {e.time.time, e.time.sec};
    feed_.deliver(orbit_, t);
    if (base) {
      nvxlib_gnss_obs b = base->view();
      ifx_->addobs_ref(c_, &b, nullptr);
    }
    ++r->epochs;
    if (std::isnan(r->t_first)) r->t_first = t.time + t.sec;
    const int a = ifx_->addobs_rov(c_, &e);
    if (a == 1) ++r->dropped;
    bool ok = a == 0 && ifx_->start(c_) == 0 && ifx_->spprtd(c_) == 0;
    if (ok) {
      nvxlib_rtktc_opt opt{};
      ifx_->getopt(c_, &opt);
      ifx_->setopt(c_, &opt, 11);  // the server's settings pass (elevation mask)
      ok = ifx_->fast(c_) == 0;
    }
    if (a == -1 || (a == 0 && !ok)) ++r->refused;
    const solinfo *s = ifx_->getsol(c_);
    navsol ns{};
    if (ifx_->getnavsol(c_, &ns) == 0) ++r->navsol_ok;
    const int q = s && s->solstatus && ok ? s->solstatus->quality : 0;
    r->status[q < 7 ? q : 0]++;
    if (truth) ++r->truth_epochs;
    if (q != 0 && truth) {
      double enu[3];
      error(s->solpos->xyz, truth, enu);
      const double hh = hypot(enu[0], enu[1]);
      r->h[q].push_back(hh);
      r->v[q].push_back(enu[2]);
      if (q != 4) {
        r->h_nonfix.push_back(hh);
        r->v_nonfix.push_back(enu[2]);
      }
      const solinfo *rtd = o_.rtdsol ? ifx_->getrtdsol(c_) : nullptr;
      if (q == 5 && rtd && rtd->solstatus && rtd->solstatus->quality != 0) {
        double e2[3];
        error(rtd->solpos->xyz, truth, e2);
        r->h_float_paired.push_back(hh);
        r->h_rtd_paired.push_back(hypot(e2[0], e2[1]));
      }
      if (q == 4 && std::isnan(r->first_fix)) r->first_fix = t.time + t.sec - r->t_first;
      if (!std::isnan(r->first_fix)) {
        r->h_after.push_back(hh);
        r->v_after.push_back(enu[2]);
      }
    }
    if ((++n_ + o_.filter_phase) % o_.filter_every == 0) {
      for (int i = 0; i < 2; ++i) {
        ++r->filter_calls;
        const int f = ifx_->filter(c_, i);
        if (f == 1) ++r->filter_idle;
        if (f == -1) ++r->filter_refused;
      }
    }
  }

  nvxlib_rtktc *controller() { return c_; }

 private:
  static void error(const double *xyz, const double *truth, double *enu) {
    double pos[3], d[3];
    ecef2pos(truth, pos);
    for (int i = 0; i < 3; ++i) d[i] = xyz[i] - truth[i];
    ecef2enu(pos, d, enu);
  }

  const nvxlib_rtktc_ifx *ifx_ = nvxlib_get_rtktc_ifx();
  spp_test::NavFeed feed_;
  Options o_;
  nvxlib_orbit_processor *orbit_ = nullptr;
  nvxlib_rtktc *c_ = nullptr;
  int n_ = 0;
};

}  // namespace rtktc_replay
