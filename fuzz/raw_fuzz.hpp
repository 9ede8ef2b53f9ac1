// Shared body of the raw-receiver fuzz targets: arbitrary bytes through a raw codec object of
// one sub-type, whole and in two pieces (frames cross calls), with the clock alignment off and
// on. Every delivered epoch is read through so that a bad record pointer or count shows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/object/object.h"
#include "fuzz/touch.hpp"

namespace fuzzutil {

inline void read_epoch(void *, int32_t, int32_t kind, void *record, void *) {
  if (record == nullptr || kind != MQCODEC_KIND_OBS) return;
  const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
  for (int i = 0; i < obs->nsat; ++i) {
    touch(&obs->sat[i], sizeof obs->sat[i]);
    touch(obs->sat[i].sig, sizeof(gnss_obs_per_sig) * MQCODEC_OBS_NSIG);
  }
}

inline void run_raw(int subtype, const uint8_t *data, size_t size, size_t split, int32_t measadj) {
  mqcodec_object_param p{0, subtype, 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  if (o == nullptr) return;
  o->ops.setopt(o, MQCODEC_OPT_MEASADJ, &measadj, nullptr, nullptr);
  o->ops.decode(o, data, static_cast<int32_t>(split), nullptr, read_epoch);
  o->ops.decode(o, data + split, static_cast<int32_t>(size - split), nullptr, read_epoch);
  g_sink = g_sink + static_cast<uint64_t>(o->ops.query(o, MQCODEC_QUERY_CRC_FAILURES, 0));
  mqcodec_get_raw_allocator()->free(o);
}

// One fuzz input: whole without alignment, split in two with alignment.
inline void fuzz_raw(int subtype, const uint8_t *data, size_t size) {
  run_raw(subtype, data, size, size, 0);
  run_raw(subtype, data, size, size / 2, 1);
}

}  // namespace fuzzutil
