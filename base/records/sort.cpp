/*
 * Orders observation sets, observations and correction slots in place, and finds the slot index
 * for an incoming correction. The sorts take their order from small "comes first" predicates, run
 * either by stable_order or by the local exchange sort. The lookups never write a slot: they
 * return an index and may raise the caller's count, so storing the record is left to the caller.
 */
#include "base/records/sort.h"

#include <cmath>
#include <utility>

#include "base/records/stable_order.hpp"

namespace {

bool is_zero_time(nvxlib_time t) { return t.time == 0 && t.sec == 0.0; }

// Newer slot first; at equal time the larger or equal issue of data first.
template <typename Slot>
bool slot_before(const Slot &a, const Slot &b) {
  const double d = timediff(a.time, b.time);
  if (d != 0.0) return d > 0.0;
  return a.diod > b.diod;
}

// A set's time is its first observation's; a set without observations reads as time 0.
nvxlib_time set_time(const obs &s) {
  if (s.n < 1 || !s.data) return nvxlib_time{0, 0.0};
  return s.data[0].time;
}

// Swaps records i and k whenever record k should come first.
template <typename T, typename Before>
void exchange_sort(T *v, int n, Before before) {
  // After pass i, v[i] holds the record that goes first among i..n-1. Ties can change order:
  // newest first, times 1a, 1b, 2 become 2, 1b, 1a.
  for (int i = 0; i < n; ++i)
    for (int k = i + 1; k < n; ++k)
      if (before(v[k], v[i])) std::swap(v[i], v[k]);
}

}  // namespace

extern "C" {

int sortepochsbytime_n2o(obs *sets, int n) {
  if (!sets || n <= 0) return 0;
  orbilink::stable_order(sets, n, [](const obs &a, const obs &b) {
    // Two empty sets compare as equal, which keeps the order consistent.
    const bool ea = a.n < 1 || !a.data, eb = b.n < 1 || !b.data;
    if (ea || eb) return !ea && eb;
    return timediff(set_time(a), set_time(b)) > 0.0;
  });
  return 1;
}

int sortepochsbytime_n2oDSP(obs *sets, int n) {
  if (!sets) return 1;
  exchange_sort(sets, n, [](const obs &k, const obs &i) {
    return timediff(set_time(k), set_time(i)) > 0.0;
  });
  return 1;
}

int sortepochsbytime_o2nDSP(obs *sets, int n) {
  if (!sets) return 1;
  // An empty set reads as time 0, so here it goes ahead of sets with later times.
  exchange_sort(sets, n, [](const obs &k, const obs &i) {
    return timediff(set_time(k), set_time(i)) < 0.0;
  });
  return 1;
}

int sortobs_ex(obsd *data, int n) {
  if (!data || n <= 0) return 0;
  orbilink::stable_order(data, n, [](const obsd &a, const obsd &b) {
    if (a.rcv != b.rcv) return a.rcv < b.rcv;
    return a.sat < b.sat;
  });
  return 1;
}

int sortdgps_n2o(nvxlib_dgnsscorr *slots, int n) {
  if (!slots || n <= 0) return 0;
  orbilink::stable_order(slots, n, slot_before<nvxlib_dgnsscorr>);
  return 1;
}

int sortdgpsau_n2o(nvxlib_dgnssau *slots, int n) {
  if (!slots || n <= 0) return 0;
  orbilink::stable_order(slots, n, slot_before<nvxlib_dgnssau>);
  return 1;
}

int sortdgps_n2oDSP(nvxlib_dgnsscorr *slots, int n) {
  if (!slots || n < 2) return 0;
  exchange_sort(slots, n, [](const nvxlib_dgnsscorr &k, const nvxlib_dgnsscorr &i) {
    return timediff(k.time, i.time) > 0.0;
  });
  return 1;
}

int lookdgpsindex(const nvxlib_dgnsscorr *slots, int capacity, int *count,
                  const nvxlib_dgnsscorr *rec) {
  if (!slots || !count || !rec || capacity < 1) return -2;
  // The caller's count is corrected even when the record is then rejected for having no time.
  if (*count < 0) *count = 0;
  if (*count > capacity) *count = capacity;
  if (is_zero_time(rec->time)) return -2;
  if (*count == 0) {
    *count = 1;
    return 0;
  }
  for (int i = 0; i < *count; ++i)
    if (std::fabs(timediff(slots[i].time, rec->time)) < 1e-12 && slots[i].diod == rec->diod)
      return i;
  if (*count >= capacity) return capacity - 1;
  // The old count is the new slot's index: with 2 in use it returns 2 and leaves 3.
  return (*count)++;
}

int lookdgpsauindex(const nvxlib_dgnssau *slots, int capacity, int *count,
                    const nvxlib_dgnssau *rec) {
  if (!count) return 0;
  if (!slots || !rec || capacity < 1) return -2;
  if (is_zero_time(rec->time)) return -2;
  if (*count <= 0) {
    *count = 1;
    return 0;
  }
  const int used = *count < capacity ? *count : capacity;
  for (int i = 0; i < used; ++i) {
    const double d = timediff(rec->time, slots[i].time);
    // With slots newest first, slot 0 decides: for slot times 30, 20 and a record at 20, this
    // returns -2 before the match in slot 1 is reached.
    if (d < 0.0) return -2;
    if (d == 0.0 && slots[i].diod == rec->diod) return i;
  }
  if (*count >= capacity) return capacity - 1;
  return (*count)++;
}

}  // extern "C"
