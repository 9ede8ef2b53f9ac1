// Copies of a double-difference set for work that reads only its entries in use and its header.
// copy_in_use: the entries below the count and everything after the entries (what the entries
// beyond hold is left as it was); copy_epoch_part the same without the time-differenced block. copy_distances: what the distance update (udddist) changes,
// that is the entries' ranges, line-of-sight vectors and distances, the set's position and its
// status; a work copy made once is brought back to its source's distances with it, as long as
// nothing else has changed either set since. refresh_copy: the two together, for a work copy
// taken once and brought back before each later use. keep_distances / restore_distances: the
// same part of a set kept aside and put back, for work that moves the set itself for a while.
#pragma once

#include <stddef.h>
#include <string.h>

#include "estimation/filter/dd_entries.hpp"

namespace orbilink::filter {

// The entries below the count and the header from the end of the entries up to byte `end` of
// the record.
inline void copy_in_use_to(const ddobs &from, ddobs &to, size_t end) {
  memcpy(to.sd, from.sd, sizeof(sdobs) * static_cast<size_t>(entries(from)));
  memcpy(reinterpret_cast<char *>(&to) + offsetof(ddobs, rr), reinterpret_cast<const char *>(&from) + offsetof(ddobs, rr),
         end - offsetof(ddobs, rr));
}

inline void copy_in_use(const ddobs &from, ddobs &to) { copy_in_use_to(from, to, sizeof(ddobs)); }

// The epoch part of a set: its entries in use and its header, without the time-differenced block.
inline void copy_epoch_part(const ddobs &from, ddobs &to) { copy_in_use_to(from, to, offsetof(ddobs, tdf)); }

inline void copy_distances(const ddobs &from, ddobs &to) {
  const int n = entries(from);
  for (int i = 0; i < n; i++) {
    const sdobs &s = from.sd[i];
    sdobs &d = to.sd[i];
    d.dist = s.dist;
    d.rr = s.rr;
    memcpy(d.e, s.e, sizeof d.e);
  }
  memcpy(to.rr, from.rr, sizeof to.rr);
  to.diststat = from.diststat;
}

// What the distance update (udddist) changes in a set, kept aside: the set can then be moved to
// another position for a while and brought back to these values bit for bit.
struct KeptDistances {
  int n;
  double dist[NVX_DD_MAXSAT], rr[NVX_DD_MAXSAT], e[NVX_DD_MAXSAT][3];
  double pos[3];
  uint8_t stat;
};

inline void keep_distances(const ddobs &from, KeptDistances &k) {
  k.n = entries(from);
  for (int i = 0; i < k.n; i++) {
    const sdobs &s = from.sd[i];
    k.dist[i] = s.dist;
    k.rr[i] = s.rr;
    memcpy(k.e[i], s.e, sizeof k.e[i]);
  }
  memcpy(k.pos, from.rr, sizeof k.pos);
  k.stat = from.diststat;
}

inline void restore_distances(const KeptDistances &k, ddobs &to) {
  for (int i = 0; i < k.n; i++) {
    sdobs &d = to.sd[i];
    d.dist = k.dist[i];
    d.rr = k.rr[i];
    memcpy(d.e, k.e[i], sizeof d.e);
  }
  memcpy(to.rr, k.pos, sizeof to.rr);
  to.diststat = k.stat;
}

// The work copy `to` of `from`: its entries in use and header the first time (`made` false,
// then set), only the distances after that.
inline void refresh_copy(const ddobs &from, ddobs &to, bool &made) {
  if (made) {
    copy_distances(from, to);
  } else {
    copy_in_use(from, to);
    made = true;
  }
}

}  // namespace orbilink::filter
