// Replay of real rover and base epochs through the float filter, as the filter processor drives
// it once a second: satellite positions from the orbit processor, the satellite list with its
// slip and lock information, a single point solution of the rover handed to the filter's
// solution, then one relpos_single call. The float positions are compared with a truth
// position in east, north, up.
#pragma once

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ambiguity/records/ar_records.h"
#include "base/matrix/matrix.h"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/records/convert.h"
#include "base/records/filter_context.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/obs.h"
#include "base/records/option_roles.hpp"
#include "base/records/rtktc_opt.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "estimation/kalman_update.h"
#include "estimation/slips/sat_slip.h"
#include "orbit/processor/orbit_processor.h"
#include "orbit/satpos/satpos.h"
#include "orbit/spp/spp.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/float/relpos.h"
#include "ambiguity/driver/fix_driver.h"
#include "tests/replay/inputs.h"
#include "tests/replay/spp.h"
#include "tests/replay/join.h"

namespace float_replay {

using replay_inputs::RawEpoch;

constexpr double kD2R = 3.14159265358979323846 / 180.0;

// One processed epoch: seconds since the first, float status, error against the truth (ENU, m).
struct Point {
  double t = 0;
  int stat = 0;
  double enu[3] = {0, 0, 0};
  double xyz[3] = {0, 0, 0};
  bool hasdx = false;        // carrier-phase displacement from the previous float epoch
  double dx[3] = {0, 0, 0};  // (ECEF, m)
  double h() const { return sqrt(enu[0] * enu[0] + enu[1] * enu[1]); }
};

// FNV-1a digest of every epoch's time, status, position and displacement, bit for bit: work
// that must not change the filter's results leaves it unchanged.
inline unsigned long long digest(const std::vector<Point> &p) {
  unsigned long long h = 1469598103934665603ull;
  auto mix = [&h](const void *v, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(v);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (const Point &x : p) {
    mix(&x.t, sizeof x.t);
    mix(&x.stat, sizeof x.stat);
    mix(x.xyz, sizeof x.xyz);
    if (x.hasdx) mix(x.dx, sizeof x.dx);
  }
  return h;
}

// The same over values rounded to 0.1 mm (time to 1 ms), so that machines whose last bits differ
// (x86-64, aarch64) agree: the digest the tests pin.
inline unsigned long long rounded_digest(const std::vector<Point> &p) {
  unsigned long long h = 1469598103934665603ull;
  auto mix = [&h](long long v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((static_cast<unsigned long long>(v) >> (8 * i)) & 0xff)) * 1099511628211ull;
  };
  for (const Point &x : p) {
    mix(llround(x.t * 1e3));
    mix(x.stat);
    for (double v : x.xyz) mix(llround(v * 1e4));
    if (x.hasdx)
      for (double v : x.dx) mix(llround(v * 1e4));
  }
  return h;
}

inline double rms(const std::vector<double> &a) {
  double s = 0;
  for (double x : a) s += x * x;
  return a.empty() ? NAN : sqrt(s / a.size());  // over no samples no bound holds
}
inline double quantile(std::vector<double> a, double q) {
  if (a.empty()) return NAN;
  for (double &x : a) x = fabs(x);
  std::sort(a.begin(), a.end());
  return a[static_cast<size_t>(q * (a.size() - 1))];
}

// Options of a carrier-phase filter on the given systems and frequency count.
inline prcopt filter_options(int navsys, int nfreq) {
  prcopt o = spp_test::spp_options(navsys);
  o.mode = 2;
  o.nfreq = nfreq;
  o.maxsat = 44;
  orbilink::base_doppler_velocity(o) = 0;  // no base Doppler velocity
  return o;
}

class Replay {
 public:
  // truth may be null (then errors are against the origin of the base).
  Replay(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph, const prcopt &opt,
         const double *base, const double *truth)
      : feed_(eph, geph) {
    p_ = spp_test::empty_processor();
    nvxlib_orbit_getopt(p_, &copt_);
    copt_.navsys = NVX_SYS_ALL;
    rtkinit_ex(&rtk_, 0, 1, 1, 3);
    InitSsatlist(&pre_, 120);
    rtk_.opt = opt;
    memcpy(rtk_.rb, base, 3 * sizeof(double));
    memcpy(truth_, truth ? truth : base, sizeof truth_);
    ecef2pos(truth_, tpos_);
    spp_opt_ = opt;
  }
  ~Replay() {
    rtkfree_ex(&rtk_);
    EndSsatlist(&pre_);
    nvxlib_release_orbit_processor(p_);
  }
  Replay(const Replay &) = delete;
  Replay &operator=(const Replay &) = delete;

  // One epoch pair; false when the filter was not called (no SPP, no common satellites).
  bool epoch(RawEpoch &rov, RawEpoch &base) {
    if (!join_.join(copt_, rov, base)) return false;
    obs &list = join_.list();
    const orbsol &os = join_.orbits();
    const int nr = join_.rovers(), nb = join_.bases();
    if (nr < 1 || nb < 1) return false;
    feed_.deliver(p_, list.data[0].time);  // navigation records broadcast by now
    if (!join_.satpos(p_)) return false;

    // The pseudorange solution of the rover goes into the filter's solution.
    sol spp = spp_;
    char msg[64];
    pntpos_ex_new(list.data, std::min(nr, 71), nvxlib_get_nav(p_), &spp_opt_, &spp, msg, os.rs, os.dts, os.var,
                  os.svh, nullptr, nullptr);
    spp_ = spp;
    if (spp.stat != 5 || timediff(spp.time, list.data[0].time) != 0.0) return false;
    sol &fs = *rtk_.flt[0].sol;
    fs.time = spp.time;
    memcpy(fs.posvel, spp.posvel, sizeof fs.posvel);
    memcpy(fs.poscov, spp.poscov, sizeof fs.poscov);
    fs.stat = spp.stat;
    fs.ns = spp.ns;
    fs.age = static_cast<float>(timediff(list.data[0].time, list.data[nr].time));
    fs.baselen = baseline_ex(fs.posvel, rtk_.rb, nullptr);
    fs.hgtdiff = baselinedh_ex(fs.posvel, rtk_.rb);

    // The slip bookkeeping of the single point and code-differential processors (their own
    // satellite list) leaves the receivers' slip times in the observations.
    update_ssatlist_simple(&pre_, list.data, nr, list.data + nr, nb, nullptr);
    rtkdiff_replay::receiver_slips(&pre_, list, nr, nb);
    // Satellite list, slips and SNRs of both receivers.
    update_ssatlist_simple(&rtk_.ssats, list.data, nr, list.data + nr, nb, nullptr);
    int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
    const int n = selsat_ee(&rtk_.ssats, list.data, nr, nb, &rtk_.opt, sat, iu, ib, nvxlib_get_nav(p_));
    if (n < 1) return false;
    getcsinfo_ee_ff(&rtk_.ssats, list.data, iu, ib, sat, n, list.n);
    recordsnr(&rtk_.ssats, list.data, list.n);

    rtk_single_ex view;
    rtkinit_single_ex(&view, &rtk_, 0);
    view.fixstate = 0;
    if (before_filter) before_filter(rtk_.flt[0]);
    const int ok = relpos_single(&view, spp.posvel, list.data, sat, n, iu, ib, nvxlib_get_nav(p_), os.rs, os.dts,
                                 os.svh, nullptr, ins, nullptr, nullptr, nullptr);
    if (!ok) return false;
    ++calls;
    if (fix && fs.stat == 2) {
      // The fix processor's step right after the float update, the rover epoch being the
      // float epoch (so the attempt is not timed out).
      view.fixstate = fixstate_ == 2 ? 2 : 1;
      view.epochtime = fs.time;
      if (before_fix) before_fix(view);
      relfix_single(&view, &procinfo, nullptr);
      fixstate_ = view.fixstate;
      ++fixcalls;
    }
    Point pt;
    if (points.empty() && t0_ == 0) t0_ = static_cast<double>(fs.time.time) + fs.time.sec;
    pt.t = static_cast<double>(fs.time.time) + fs.time.sec - t0_;
    pt.stat = fs.stat;
    memcpy(pt.xyz, fs.posvel, sizeof pt.xyz);
    const cmpsol &c = rtk_.flt[0].cmprsol;
    if (c.stat2 == 1 && !points.empty() && timediff(c.time, fs.time) == 0.0) {
      pt.hasdx = true;
      memcpy(pt.dx, c.drr, sizeof pt.dx);
    }
    const double d[3] = {fs.posvel[0] - truth_[0], fs.posvel[1] - truth_[1], fs.posvel[2] - truth_[2]};
    ecef2enu(tpos_, d, pt.enu);
    points.push_back(pt);
    if (after_filter) after_filter(rtk_.flt[0], points.back());
    return true;
  }

  // A rover epoch without a base epoch: only the rover's slip bookkeeping runs.
  void rover_epoch(RawEpoch &rov) {
    if (!join_.rover(copt_, rov)) return;
    obs &list = join_.list();
    update_ssatlist_simple(&pre_, list.data, list.n, nullptr, 0, nullptr);
    rtkdiff_replay::receiver_slips(&pre_, list, list.n, 0);
  }

  rtkfilterfix &filter() { return rtk_.flt[0]; }
  rtk_ex &controller() { return rtk_; }

  int calls = 0;
  std::vector<Point> points;
  // With fix set, every float epoch is handed to the fix step (relfix_single) at once.
  bool fix = false;
  int fixcalls = 0;
  ftrprocinfo procinfo{};
  std::function<void(rtk_single_ex &)> before_fix;
  // Called with filter 0 just before each filter call, its solution holding the epoch's
  // pseudorange solution (a test's view of what the filter is handed).
  std::function<void(rtkfilterfix &)> before_filter;
  // The INS state handed to the filter with each epoch (null: none); before_filter may set it.
  const nvxlib_ekf_state *ins = nullptr;
  // Called with filter 0 and its point after each filter call that gave a solution (the
  // filter state, its satellite entries and the epoch's DD set in ftr->dd as fixing sees them).
  std::function<void(rtkfilterfix &, const Point &)> after_filter;

 private:
  spp_test::NavFeed feed_;
  nvxlib_orbit_processor *p_ = nullptr;
  nvxlib_rtktc_opt copt_{};
  prcopt spp_opt_{};
  rtk_ex rtk_{};
  Ssatlist pre_{};  // the satellite list of the single point and code-differential processors
  rtkdiff_replay::EpochJoin join_;
  sol spp_{};
  double truth_[3] = {0, 0, 0}, tpos_[3] = {0, 0, 0};
  double t0_ = 0;
  uint8_t fixstate_ = 0;
};

// Truth-held integers: for each listed ambiguity of ctx (type codes of families 1 and 2) the
// integer that makes its carrier residual vanish at the known rover position, i.e. the DD phase
// minus the DD geometry at that position, less the entry's integer offset, rounded (the ranges
// are moved from the set's position to the truth). Valid between slips; a candidate is right
// when it equals them. *frac (may be null) gets the largest distance from an integer met.
// false when a listed ambiguity cannot be formed.
inline bool truth_integers(const ddobs &dd, const ftrinfo *sats, int nsat, const ArContext &ctx, const double *truth,
                           double *ints, double *frac = nullptr) {
  auto range_at_truth = [&](const sdobs &x) {
    double e[3];
    return x.rho + x.dist + (geodist(x.rs, truth, e) - x.rr);
  };
  double worst = 0.0;
  for (int i = 0; i < ctx.nsel && i < NVX_AR_MAXSEL; i++) {
    const ArSelItem &s = ctx.sel[i];
    int j = -1, k = -1;
    for (int m = 0; m < dd.n && j < 0; m++)
      if (dd.sd[m].sat == s.sat) j = m;
    for (int m = 0; m < nsat && k < 0; m++)
      if (sats[m].sat == s.sat) k = m;
    const int g = j >= 0 ? getsysm(dd.sd[j].sys) : -1;
    if (k < 0 || g < 0 || dd.refidx[g] < 0 || dd.refidx[g] == j) return false;
    const sdobs &e = dd.sd[j], &r = dd.sd[dd.refidx[g]];
    const ftrinfo &st = sats[k];
    const double geo = range_at_truth(e) - range_at_truth(r);
    double v;
    const int f = getamb_n_f(s.type);
    if (f >= 0) {
      const int se = e.fslot[f], sr = r.fslot[f], a = st.slotidx[f];
      if (se < 0 || sr < 0 || a < 0 || e.lam[se] == 0.0) return false;
      v = r.L[sr] - e.L[se] - orbilink::filter::amb_base(st, a) + geo / e.lam[se];
    } else {
      int f1, f2;
      const int l = getamb_nw_f1_f2(e.sys, s.type, &f1, &f2);
      if (l < 0 || e.nwslot[l] < 0 || r.nwslot[l] < 0 || st.slotidx[f1] < 0 || st.slotidx[f2] < 0) return false;
      const int ce = e.nwslot[l], cr = r.nwslot[l];
      v = orbilink::filter::amb_base(st, st.slotidx[f2]) - orbilink::filter::amb_base(st, st.slotidx[f1]) + r.Lnw[cr] - e.Lnw[ce] + geo / e.lamnw[ce];
    }
    ints[i] = floor(v + 0.5);
    worst = std::max(worst, fabs(v - ints[i]));
  }
  if (frac) *frac = worst;
  return true;
}

// Feeds a capture's rover epochs once a second, each with the base epoch `base(r)` picks for it
// (null: none); a rover epoch without one still runs the single point processor's slip
// bookkeeping. Returns the number of paired epochs.
template <typename Run, typename PickBase>
int feed_seconds(Replay &rp, Run &run, PickBase base) {
  int paired = 0;
  long long last = 0;
  for (RawEpoch &r : run.rovers) {
    const long long sec = static_cast<long long>(llround(r.time.time + r.time.sec));
    if (sec == last) continue;
    RawEpoch *b = base(r);
    if (!b) {
      rp.rover_epoch(r);
      continue;
    }
    last = sec;
    ++paired;
    rp.epoch(r, *b);
  }
  return paired;
}

// Each rover second with the base epoch of its second (the run's base_of).
template <typename Run>
int feed_once_a_second(Replay &rp, Run &run) {
  return feed_seconds(rp, run, [&](RawEpoch &r) { return run.base_of(r); });
}

// Each rover second with the base epoch the controller holds: a base epoch replaces the held one
// only when the controller's input check takes it (nvxlib_check_obssys: one that carries fewer
// systems than the held epoch is refused), and the held epoch serves at its own age, at most
// max_age s. A base that sends its GPS and GLONASS messages in different seconds so keeps handing
// the filter both systems, as it does on the host's road.
template <typename Run>
int feed_once_a_second_held(Replay &rp, Run &run, double max_age = 30.0) {
  nvxlib_rtktc_opt copt{};
  nvxlib_init_rtktc_opt_default(&copt);
  copt.navsys = NVX_SYS_ALL;
  obs stored{};
  nvxlib_malloc_obs(&stored, 128);
  RawEpoch *held = nullptr;
  const int paired = feed_seconds(rp, run, [&](RawEpoch &r) -> RawEpoch * {
    if (RawEpoch *b = run.base_of(r)) {
      const nvxlib_gnss_obs v = b->view();
      if (nvxlib_check_obssys(&v, &stored, NVX_SYS_ALL) == 0) {
        held = b;
        stored.n = 0;
        nvxlib_convert_obs(&copt, &v, &stored, 2);
        stored.time = {v.time.time, v.time.sec};
      }
    }
    if (!held) return nullptr;
    const double age = (r.time.time + r.time.sec) - (held->time.time + held->time.sec);
    return age > max_age || age < -0.5 ? nullptr : held;
  });
  nvxlib_free_obs(&stored);
  return paired;
}

// The float epochs among the points.
inline std::vector<Point> floats(const std::vector<Point> &p) {
  std::vector<Point> out;
  for (const Point &x : p)
    if (x.stat == 2) out.push_back(x);
  return out;
}

// The last float point at or before t (s), null when none.
inline const Point *at(const std::vector<Point> &p, double t) {
  const Point *best = nullptr;
  for (const Point &x : p)
    if (x.stat == 2 && x.t <= t + 1e-6) best = &x;
  return best;
}

}  // namespace float_replay
