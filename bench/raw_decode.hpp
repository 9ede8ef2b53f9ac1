// Shared loop of the raw-reader throughput benchmarks: one raw codec object of the given
// sub-type decodes the same in-memory stream each iteration, reported as MB/s and epochs/s.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/object/object.h"

namespace bench_raw {

inline void count_epoch(void *user, int32_t status, int32_t kind, void *, void *) {
  if (status == 0 && kind == MQCODEC_KIND_OBS) ++*static_cast<int64_t *>(user);
}

// One warm-up pass first, so that every timed pass starts from a reader that has seen the
// stream; with need_epochs, a warm-up that yields no epoch fails the benchmark.
inline void decode_stream(benchmark::State &state, int subtype, const std::vector<uint8_t> &data,
                          bool need_epochs = false) {
  mqcodec_object_param p{0, subtype, 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  int64_t epochs = 0;
  o->ops.decode(o, data.data(), static_cast<int32_t>(data.size()), &epochs, count_epoch);  // warm-up
  if (need_epochs && epochs == 0) state.SkipWithError("no epoch decoded");
  epochs = 0;
  for (auto _ : state)
    o->ops.decode(o, data.data(), static_cast<int32_t>(data.size()), &epochs, count_epoch);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
  mqcodec_get_raw_allocator()->free(o);
}

}  // namespace bench_raw
