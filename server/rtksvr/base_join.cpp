#include "server/rtksvr/base_join.hpp"

#include <math.h>

#include <algorithm>

#include "base/platform/platform.h"

namespace orbilink::rtksvr {

namespace {

constexpr double kSameTime = 1e-6;   // s: parts of one epoch
constexpr double kRestart = 60.0;    // s: a delivery this far behind starts over (a restarted receiver)

double seconds_between(const mqcodec_time &a, const mqcodec_time &b) {
  // As doubles: any stored whole seconds, however far apart, give no overflow.
  return (static_cast<double>(a.time) - static_cast<double>(b.time)) + (a.sec - b.sec);
}

void clear_entry(gnss_obs_per_sat &e) {
  gnss_obs_per_sig *sig = e.sig;
  e = gnss_obs_per_sat{};
  e.glo_frq = MQCODEC_OBS_GLO_NONE;
  e.nsig = MQCODEC_OBS_NSIG;
  e.sig = sig;
  for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) sig[k] = gnss_obs_per_sig{};
}

// Copies a satellite of d into the held epoch, or fills the held satellite's empty signal slots
// when it is there already (the reader does the same for one satellite in two messages).
void add_satellite(nvxlib_gnss_obs *held, const gnss_obs_per_sat &s) {
  if (s.sig == nullptr) return;
  for (int i = 0; i < held->nsat; ++i) {
    gnss_obs_per_sat &h = held->sat[i];
    if (h.sys != s.sys || h.prn != s.prn) continue;
    const int n = std::min<int>(s.nsig, MQCODEC_OBS_NSIG);
    for (int k = 0; k < n; ++k)
      if (h.sig[k].code == 0 && s.sig[k].code != 0) {
        h.sig[k] = s.sig[k];
        h.sig_mask = static_cast<uint16_t>(h.sig_mask | (1u << k));
      }
    if (h.glo_frq == MQCODEC_OBS_GLO_NONE) h.glo_frq = s.glo_frq;
    return;
  }
  if (held->nsat >= kBaseJoinMax) return;
  gnss_obs_per_sat &h = held->sat[held->nsat++];
  gnss_obs_per_sig *sig = h.sig;
  h = s;
  h.sig = sig;
  const int n = std::min<int>(s.nsig, MQCODEC_OBS_NSIG);
  for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) sig[k] = k < n ? s.sig[k] : gnss_obs_per_sig{};
  h.nsig = static_cast<uint8_t>(MQCODEC_OBS_NSIG);
}

}  // namespace

bool join_make(BaseJoin *j) {
  *j = BaseJoin{};
  nvxlib_allocator *a = nvxlib_get_allocator();
  j->held = static_cast<nvxlib_gnss_obs *>(a->calloc(1, sizeof(nvxlib_gnss_obs)));
  if (j->held == nullptr) return false;
  j->held->sat = static_cast<gnss_obs_per_sat *>(a->calloc(kBaseJoinMax, sizeof(gnss_obs_per_sat)));
  if (j->held->sat == nullptr) return false;
  for (int i = 0; i < kBaseJoinMax; ++i) {
    j->held->sat[i].sig = static_cast<gnss_obs_per_sig *>(a->calloc(MQCODEC_OBS_NSIG, sizeof(gnss_obs_per_sig)));
    if (j->held->sat[i].sig == nullptr) return false;
    clear_entry(j->held->sat[i]);
  }
  j->passed = true;  // nothing held yet
  return true;
}

void join_release(BaseJoin *j) {
  if (j->held == nullptr) return;
  nvxlib_allocator *a = nvxlib_get_allocator();
  if (j->held->sat != nullptr) {
    for (int i = 0; i < kBaseJoinMax; ++i)
      if (j->held->sat[i].sig != nullptr) a->free(j->held->sat[i].sig);
    a->free(j->held->sat);
  }
  a->free(j->held);
  j->held = nullptr;
}

JoinStep join_step(const BaseJoin *j, const nvxlib_gnss_obs *d) {
  if (j->held == nullptr || d->reject || d->nsat == 0 || d->sat == nullptr) return JoinStep::kAsIs;
  if (j->held->nsat == 0) return JoinStep::kNext;
  const double dt = seconds_between(d->time, j->held->time);
  if (fabs(dt) <= kSameTime) return JoinStep::kMerge;
  if (dt > 0 || dt <= -kRestart || !isfinite(dt)) return JoinStep::kNext;
  return JoinStep::kLate;
}

void join_merge(BaseJoin *j, const nvxlib_gnss_obs *d) {
  const int before = j->held->nsat;
  for (int i = 0; i < d->nsat; ++i) add_satellite(j->held, d->sat[i]);
  // The controller takes one epoch per time: parts after it went on are lost.
  if (j->passed) j->dropped += j->held->nsat - before;
}

void join_start(BaseJoin *j, const nvxlib_gnss_obs *d) {
  nvxlib_gnss_obs *h = j->held;
  for (int i = 0; i < h->nsat; ++i) clear_entry(h->sat[i]);
  h->nsat = 0;
  h->time = d->time;
  h->flag = d->flag;
  h->reject = 0;
  for (int i = 0; i < d->nsat; ++i) add_satellite(h, d->sat[i]);
  j->passed = false;
}

bool join_due(const BaseJoin *j, mqcodec_time upto) {
  if (j->held == nullptr || j->passed || j->held->nsat == 0) return false;
  return seconds_between(upto, j->held->time) >= -kSameTime;
}

bool join_same_time(const BaseJoin *j, const nvxlib_gnss_obs *open) {
  if (j->held == nullptr || j->held->nsat == 0 || open == nullptr || open->reject || open->nsat == 0 ||
      open->sat == nullptr)
    return false;
  return fabs(seconds_between(open->time, j->held->time)) <= kSameTime;
}

}  // namespace orbilink::rtksvr
