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
#include <functional>
#include <vector>

#include "base/models/coords.h"
#include "base/time/time.h"
#include "codec/common/satellite.h"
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

// East-north-up error of xyz against the truth, in the truth's local frame.
inline void enu_error(const double *xyz, const double *truth, double *enu) {
  double pos[3], d[3];
  ecef2pos(truth, pos);
  for (int i = 0; i < 3; ++i) d[i] = xyz[i] - truth[i];
  ecef2enu(pos, d, enu);
}

struct Options {
  int navsys = 1;          // systems of the run
  int filter_every = 1;    // filter calls every n-th rover epoch
  int filter_phase = 0;    // 0..n-1: the calls come that many rover epochs earlier in each n
  bool push = false;       // push switch
  int refid = 0;           // reference station identifier of the options
  bool fixmalloc = false;  // every fix processor with a filter state of its own
  // Called after each filter call (controller, filter index), when set.
  std::function<void(nvxlib_rtktc *, int)> after_filter;
  bool rtdsol = false;     // keep the RTD solution record, to pair each float with the RTD of its epoch
  // With entries, a pass schedule in place of `filter_every`: one pass of both filters after the
  // n-th rover epoch for each entry n (ascending; repeated entries make passes back to back), as a
  // host's timer thread meets the epochs when it falls behind or catches up.
  std::vector<int> passes;
  // Each base epoch handed over in two parts of its time, as a link that reordered the epoch's
  // messages makes the reader deliver it: first the satellites of this system (the codec's
  // system index, MQCODEC_SYSID_*), then the others; 0 hands each epoch over whole.
  int base_first_sys = 0;
};

// Final solutions by host status, with their errors (ENU against the truth).
struct Result {
  int epochs = 0;          // rover epochs offered
  int refused = 0;         // addobs_rov/start/spprtd/fast refusals
  int dropped = 0;         // epochs addobs_rov dropped (start found nothing pending)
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
  // Every final code-differential (DGPS) solution with an RTD solution of its epoch (with
  // Options::rtdsol): its 3-D distance (m) from that RTD solution, truth or not.
  std::vector<double> d_code_rtd;
  // Filter 0's own float position (its state after an update of this epoch) at epochs with a
  // truth, whatever the final solution; and the RTD solution of the same epochs (with
  // Options::rtdsol).
  std::vector<double> h_filter, v_filter, h_filter_paired, h_filter_rtd;
  // With each filter 0 float: its error's squared distance in its own stated covariance (3 degrees
  // of freedom; 7.81 holds 95 % of an honest covariance's errors) and its stated 3D sigma (m).
  std::vector<double> q_filter, s_filter;

  // Share (%) of the floats whose error lies within their stated 95 % region.
  double covered95() const {
    if (q_filter.empty()) return NAN;
    size_t n = 0;
    for (double q : q_filter) n += q <= 7.81;
    return 100.0 * n / q_filter.size();
  }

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
  static double p50(std::vector<double> x) {
    if (x.empty()) return NAN;
    std::sort(x.begin(), x.end());
    return x[x.size() / 2];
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
    if (!d_code_rtd.empty())
      printf("  DGPS rows with an RTD solution of their epoch: n %zu, largest distance from it %.3g m\n",
             d_code_rtd.size(), *std::max_element(d_code_rtd.begin(), d_code_rtd.end()));
    if (!h_filter.empty())
      printf("  filter 0 float n %zu  H rms %.3f p95 %.3f mean %.3f  V rms %.3f p95 %.3f m; with an RTD solution (n %zu) H mean %.3f, RTD %.3f m\n",
             h_filter.size(), rms(h_filter), p95(h_filter), mean(h_filter), rms(v_filter), p95(v_filter),
             h_filter_rtd.size(), mean(h_filter_paired), mean(h_filter_rtd));
    if (!q_filter.empty())
      printf("  filter 0 float: error within its stated 95 %% region %.1f %%; stated 3D sigma p50 %.3f p95 %.3f m\n",
             covered95(), p50(s_filter), p95(s_filter));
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
    counts.isfixmalloc = o.fixmalloc ? 1 : 0;
    c_ = ifx_->create(&counts, orbit_);
    nvxlib_rtktc_opt opt{};
    ifx_->getopt(c_, &opt);
    opt.navsys = o.navsys;
    orbilink::use_orbit_polynomials(opt) = 0;  // no orbit thread fits polynomials here
    orbilink::push_switch(opt) = o.push ? 1 : 0;
    orbilink::reference_station_id(opt) = o.refid;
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
      if (o_.base_first_sys == 0) {
        ifx_->addobs_ref(c_, &b, nullptr);
      } else {
        // The epoch's entries reordered into the two parts, each handed over as an epoch of
        // the same time.
        std::vector<gnss_obs_per_sat> parts;
        for (int first = 1; first >= 0; --first)
          for (int i = 0; i < b.nsat; ++i)
            if ((b.sat[i].sys == o_.base_first_sys) == (first == 1)) parts.push_back(b.sat[i]);
        int n1 = 0;
        for (int i = 0; i < b.nsat; ++i) n1 += b.sat[i].sys == o_.base_first_sys;
        nvxlib_gnss_obs p1 = b, p2 = b;
        p1.sat = parts.data();
        p1.nsat = static_cast<uint16_t>(n1);
        p2.sat = parts.data() + n1;
        p2.nsat = static_cast<uint16_t>(b.nsat - n1);
        ifx_->addobs_ref(c_, &p1, nullptr);
        ifx_->addobs_ref(c_, &p2, nullptr);
      }
    }
    ++r->epochs;
    if (std::isnan(r->t_first)) r->t_first = t.time + t.sec;
    const int a = ifx_->addobs_rov(c_, &e);
    // A dropped epoch is taken without a result of its own; start then finds nothing pending.
    const int st = a == 0 ? ifx_->start(c_) : -1;
    if (a == 0 && st == -1) ++r->dropped;
    bool ok = a == 0 && st == 0 && ifx_->spprtd(c_) == 0;
    if (ok) {
      nvxlib_rtktc_opt opt{};
      ifx_->getopt(c_, &opt);
      ifx_->setopt(c_, &opt, 11);  // the server's settings pass (elevation mask)
      ok = ifx_->fast(c_) == 0;
    }
    if (a == -1 || (st == 0 && !ok)) ++r->refused;
    const solinfo *s = ifx_->getsol(c_);
    navsol ns{};
    if (ifx_->getnavsol(c_, &ns) == 0) ++r->navsol_ok;
    const int q = s && s->solstatus && ok ? s->solstatus->quality : 0;
    r->status[q < 7 ? q : 0]++;
    if (q == 2 && o_.rtdsol) {
      const solinfo *rtd = ifx_->getrtdsol(c_);
      if (rtd && rtd->solstatus && rtd->solstatus->quality != 0) {
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i) d2 += (s->solpos->xyz[i] - rtd->solpos->xyz[i]) * (s->solpos->xyz[i] - rtd->solpos->xyz[i]);
        r->d_code_rtd.push_back(sqrt(d2));
      }
    }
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
    ++n_;
    int due = 0;
    if (o_.passes.empty()) due = (n_ + o_.filter_phase) % o_.filter_every == 0 ? 1 : 0;
    for (; next_pass_ < o_.passes.size() && o_.passes[next_pass_] <= n_; ++next_pass_) ++due;
    for (int p = 0; p < due; ++p) {
      for (int i = 0; i < 2; ++i) {
        ++r->filter_calls;
        const int f = ifx_->filter(c_, i);
        if (o_.after_filter) o_.after_filter(c_, i);
        if (f == 1) ++r->filter_idle;
        if (f == -1) ++r->filter_refused;
      }
      if (truth) filter_error(t, truth, r);
    }
  }

  nvxlib_rtktc *controller() { return c_; }

  // Filter 0's float position when its state was updated at epoch t.
  bool filter_position(nvxlib_time t, double *xyz) const {
    if (!c_->rtk || c_->rtk->nflt < 1 || !c_->rtk->flt[0].ftr) return false;
    const FtrFixInfo &f = *c_->rtk->flt[0].ftr;
    if (f.time.time == 0 || fabs(timediff(f.time, t)) > 0.5) return false;
    for (int i = 0; i < 3; ++i) {
      if (f.ix[i] < 0) return false;
      xyz[i] = f.x[f.ix[i]];
    }
    return true;
  }

 private:
  void filter_error(nvxlib_time t, const double *truth, Result *r) {
    double xyz[3], enu[3];
    if (!filter_position(t, xyz)) return;
    error(xyz, truth, enu);
    r->h_filter.push_back(hypot(enu[0], enu[1]));
    r->v_filter.push_back(enu[2]);
    double d[3], q = 0.0, s2 = 0.0;
    for (int i = 0; i < 3; ++i) d[i] = xyz[i] - truth[i];
    if (stated_distance(d, &q, &s2)) {
      r->q_filter.push_back(q);
      r->s_filter.push_back(sqrt(s2));
    }
    const solinfo *rtd = o_.rtdsol ? ifx_->getrtdsol(c_) : nullptr;
    if (rtd && rtd->solstatus && rtd->solstatus->quality != 0) {
      error(rtd->solpos->xyz, truth, enu);
      r->h_filter_paired.push_back(r->h_filter.back());
      r->h_filter_rtd.push_back(hypot(enu[0], enu[1]));
    }
  }
  // d' P^-1 d of filter 0's position covariance P by its Cholesky factor (P = L L', then the
  // squared length of L^-1 d), and P's trace; false where P is not positive definite.
  bool stated_distance(const double *d, double *q, double *trace) const {
    const FtrFixInfo &f = *c_->rtk->flt[0].ftr;
    double P[3][3], L[3][3] = {}, y[3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) P[i][j] = f.P[f.ix[i] + f.ix[j] * f.nx];
    for (int j = 0; j < 3; ++j) {
      double s = P[j][j];
      for (int k = 0; k < j; ++k) s -= L[j][k] * L[j][k];
      if (!(s > 0.0)) return false;
      L[j][j] = sqrt(s);
      for (int i = j + 1; i < 3; ++i) {
        double t = P[i][j];
        for (int k = 0; k < j; ++k) t -= L[i][k] * L[j][k];
        L[i][j] = t / L[j][j];
      }
    }
    *q = 0.0;
    for (int i = 0; i < 3; ++i) {
      double t = d[i];
      for (int k = 0; k < i; ++k) t -= L[i][k] * y[k];
      y[i] = t / L[i][i];
      *q += y[i] * y[i];
    }
    *trace = P[0][0] + P[1][1] + P[2][2];
    return true;
  }
  static void error(const double *xyz, const double *truth, double *enu) { enu_error(xyz, truth, enu); }

  const nvxlib_rtktc_ifx *ifx_ = nvxlib_get_rtktc_ifx();
  spp_test::NavFeed feed_;
  Options o_;
  nvxlib_orbit_processor *orbit_ = nullptr;
  nvxlib_rtktc *c_ = nullptr;
  int n_ = 0;
  size_t next_pass_ = 0;
};

}  // namespace rtktc_replay
