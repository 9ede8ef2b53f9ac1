// One observation epoch joined from parts of the same time. A reader that meets the messages of
// one epoch out of order (a link reordered them) hands the epoch over in parts, one system at a
// time; the parts are copied into a held epoch of fixed capacity, made once, so that joining
// asks the heap nothing.
#pragma once

#include "codec/records/obs_records.h"

namespace orbilink {

inline constexpr int kEpochJoinMax = 128;     // satellites held: two reader epochs of 64
inline constexpr double kEpochSameTime = 1e-6;  // s: parts of one epoch
inline constexpr double kEpochRestart = 60.0;   // s: a delivery this far behind starts over (a restarted receiver)

// Allocates an empty held epoch (kEpochJoinMax entries of MQCODEC_OBS_NSIG signals); null when
// an allocation fails.
nvxlib_gnss_obs *epoch_join_make();
void epoch_join_release(nvxlib_gnss_obs *held);

// True when d is a usable part (not rejected, with satellites) of the held epoch's time.
bool epoch_join_same_time(const nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d);

// True when d, not of the held epoch's time, begins a new held epoch: nothing is held, d is
// later, or d lies so far behind that the receiver restarted. Otherwise d is late.
bool epoch_join_begins_anew(const nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d);
// True when d holds a satellite (system and number) that the held epoch holds.
bool epoch_join_shares_satellite(const nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d);

// Empties the held epoch and takes d as its first part.
void epoch_join_start(nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d);
// Adds the satellites of d to the held epoch; a satellite held already gets d's signals in its
// empty slots. Returns the count of satellites added.
int epoch_join_merge(nvxlib_gnss_obs *held, const nvxlib_gnss_obs *d);

}  // namespace orbilink
