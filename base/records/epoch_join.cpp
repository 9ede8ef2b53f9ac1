/*
 * Builds one observation epoch from parts in storage allocated once and reused. A delivery is
 * first tested for the held time, then for whether it begins a new epoch; start empties the store
 * and loads it, while merge adds to it. Both go through the same per-satellite step, which copies
 * values into signal arrays the held entries keep for life.
 */
#include "base/records/epoch_join.hpp"

#include <math.h>

#include <algorithm>

#include "base/platform/platform.h"
#include "codec/common/time.h"

namespace orbilink {

namespace {

void clear_entry(gnss_obs_per_sat &e) {
  // The signal array belongs to the entry, so its pointer is saved across the reset.
  gnss_obs_per_sig *sig = e.sig;
  e = gnss_obs_per_sat{};
  e.glo_frq = MQCODEC_OBS_GLO_NONE;
  e.nsig = MQCODEC_OBS_NSIG;
  e.sig = sig;
  for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) sig[k] = gnss_obs_per_sig{};
}

// Copies a satellite into the held epoch, or fills the held satellite's empty signal slots
// when it is there already (the reader does the same for one satellite in two messages).
void add_satellite(nvxlib_gnss_obs *held, const gnss_obs_per_sat &s) {
  if (s.sig == nullptr) return;
  for (int i = 0; i < held->nsat; ++i) {
    gnss_obs_per_sat &h = held->sat[i];
    if (h.sys != s.sys || h.prn != s.prn) continue;
    const int n = std::min<int>(s.nsig, MQCODEC_OBS_NSIG);
    // Signals already held win; only empty slots are filled, and the mask gains bit k for each.
    for (int k = 0; k < n; ++k)
      if (h.sig[k].code == 0 && s.sig[k].code != 0) {
        h.sig[k] = s.sig[k];
        h.sig_mask = static_cast<uint16_t>(h.sig_mask | (1u << k));
      }
    if (h.glo_frq == MQCODEC_OBS_GLO_NONE) h.glo_frq = s.glo_frq;
    return;
  }
  // Tested after the search, so a full epoch still takes signals for satellites it holds; new ones
  // are dropped.
  if (held->nsat >= kEpochJoinMax) return;
  gnss_obs_per_sat &h = held->sat[held->nsat++];
  gnss_obs_per_sig *sig = h.sig;
  h = s;
  h.sig = sig;
  const int n = std::min<int>(s.nsig, MQCODEC_OBS_NSIG);
  // Slots past the source's count are blanked: with nsig 2, slots 2 and up become empty.
  for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) sig[k] = k < n ? s.sig[k] : gnss_obs_per_sig{};
  h.nsig = static_cast<uint8_t>(MQCODEC_OBS_NSIG);
}

}  // namespace

nvxlib_gnss_obs *epoch_join_make() {
  nvxlib_allocator *a = nvxlib_get_allocator();
  auto *held = static_cast<nvxlib_gnss_obs *>(a->calloc(1, sizeof(nvxlib_gnss_obs)));
  if (held == nullptr) return nullptr;
  held->sat = static_cast<gnss_obs_per_sat *>(a->calloc(kEpochJoinMax, sizeof(gnss_obs_per_sat)));
  if (held->sat == nullptr) {
    a->free(held);
    return nullptr;
  }
  for (int i = 0; i < kEpochJoinMax; ++i) {
    held->sat[i].sig = static_cast<gnss_obs_per_sig *>(a->calloc(MQCODEC_OBS_NSIG, sizeof(gnss_obs_per_sig)));
    if (held->sat[i].sig == nullptr) {
      // Entries not reached yet have null signal pointers from the zeroed allocation, which the
      // release skips.
      epoch_join_release(held);
      return nullptr;
    }
    clear_entry(held->sat[i]);
  }
  return held;
}

void epoch_join_release(nvxlib_gnss_obs *held) {
  if (held == nullptr) return;
  nvxlib_allocator *a = nvxlib_get_allocator();
  if (held->sat != nullptr) {
    for (int i = 0; i < kEpochJoinMax; ++i)
      if (held->sat[i].sig != nullptr) a->free(held->sat[i].sig);
    a->free(held->sat);
  }
  a->free(held);
}

bool epoch_join_same_time(const nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d) {
  if (held == nullptr || held->nsat == 0 || d == nullptr || d->reject || d->nsat == 0 || d->sat == nullptr)
    return false;
  return fabs(mqcodec_timediff(d->time, held->time)) <= kEpochSameTime;
}

bool epoch_join_begins_anew(const nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d) {
  if (held->nsat == 0) return true;
  const double dt = mqcodec_timediff(d->time, held->time);
  // Ask for the same time first, as a dt of 0 counts as late here. A dt of 1 s or -60 s starts
  // anew, -0.2 s is late, and a non-finite difference starts anew.
  return dt > 0.0 || dt <= -kEpochRestart || !isfinite(dt);
}

bool epoch_join_shares_satellite(const nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d) {
  for (int i = 0; d->sat != nullptr && i < d->nsat; ++i)
    for (int k = 0; k < held->nsat; ++k)
      if (held->sat[k].sys == d->sat[i].sys && held->sat[k].prn == d->sat[i].prn) return true;
  return false;
}

void epoch_join_start(nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d) {
  // Clearing the entries in use is enough, since those beyond nsat are already clear.
  for (int i = 0; i < held->nsat; ++i) clear_entry(held->sat[i]);
  held->nsat = 0;
  held->time = d->time;
  held->flag = d->flag;
  held->reject = 0;
  for (int i = 0; d->sat != nullptr && i < d->nsat; ++i) add_satellite(held, d->sat[i]);
}

int epoch_join_merge(nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d) {
  const int before = held->nsat;
  for (int i = 0; d->sat != nullptr && i < d->nsat; ++i) add_satellite(held, d->sat[i]);
  // Counts new entries only: 5 satellites of which 2 were held give 3.
  return held->nsat - before;
}

}  // namespace orbilink
