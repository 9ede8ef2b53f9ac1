// Fuzz target of the RTCM 3 reader: arbitrary bytes through an RTCM codec object, whole and
// in two pieces (so that re-scan bytes cross calls), with both RTCM 3 format ids. Every
// delivered record (observations, ephemerides, station, SSR and the own correction, solution
// and integrity records) is read through so that a bad record pointer or size shows.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codec/common/bits.h"
#include "codec/object/object.h"
#include "codec/records/ssr_records.h"
#include "fuzz/codec_cache.hpp"
#include "fuzz/frames.hpp"
#include "fuzz/touch.hpp"

namespace {

using fuzzutil::g_sink;
using fuzzutil::touch;

void callback(void *, int32_t, int32_t kind, void *record, void *) {
  if (record == nullptr) return;
  if (kind == MQCODEC_KIND_OBS) {
    const nvxlib_gnss_obs *obs = static_cast<const nvxlib_gnss_obs *>(record);
    touch(obs, sizeof *obs);
    for (int i = 0; i < obs->nsat; ++i) {
      touch(&obs->sat[i], sizeof obs->sat[i]);
      if (obs->sat[i].sig != nullptr) touch(obs->sat[i].sig, sizeof(gnss_obs_per_sig) * MQCODEC_OBS_NSIG);
    }
  } else if (kind == MQCODEC_KIND_STATION) {
    const mqcodec_sta *sta = static_cast<const mqcodec_sta *>(record);
    touch(sta, sizeof *sta);
    if (sta->ant_descriptor != nullptr) g_sink = g_sink + strlen(sta->ant_descriptor);
    if (sta->ant_serial != nullptr) g_sink = g_sink + strlen(sta->ant_serial);
  } else if (kind == MQCODEC_KIND_VRS_INTEGRITY) {
    const mqcodec_vrs_integrity *v = static_cast<const mqcodec_vrs_integrity *>(record);
    touch(v, sizeof *v);
    touch(v->items, sizeof(mqcodec_vrs_item) * MQCODEC_VRS_ITEMS);
  } else if (kind == MQCODEC_KIND_EPH_GLO) {
    touch(record, sizeof(mqcodec_geph));
  } else if (kind >= MQCODEC_KIND_EPH_GPS && kind <= MQCODEC_KIND_EPH_BDS) {
    touch(record, sizeof(mqcodec_eph));
  } else if (kind >= MQCODEC_KIND_SSR_ORBIT && kind <= MQCODEC_KIND_SSR_LAST) {
    touch(record, sizeof(mqcodec_ssr) * MQCODEC_MAXSAT_ALL);
  } else if (kind == MQCODEC_KIND_IONO || kind == MQCODEC_KIND_OWN_VALUE) {
    touch(record, sizeof(mqcodec_iono_model));
  } else if (kind == MQCODEC_KIND_BIAS) {
    touch(record, sizeof(mqcodec_fcb));
  } else if (kind == MQCODEC_KIND_OWN1370 || kind == MQCODEC_KIND_OWN_BLOCK) {
    touch(record, sizeof(mqcodec_own_corr));
  } else if (kind == MQCODEC_KIND_SOLUTION) {
    touch(record, MQCODEC_RESULT_BYTES);
  }
}

void run(const uint8_t *data, size_t size, int32_t format, size_t split) {
  mqcodec_object *obj = mqcodec_get_rtcm_allocator()->new_(nullptr);
  if (obj == nullptr) return;
  mqcodec_rtcm_object_setopt(obj, MQCODEC_OPT_RTCM_FORMAT, &format, nullptr, nullptr);
  if (split > size) split = size;
  obj->ops.decode(obj, data, static_cast<int32_t>(split), nullptr, callback);
  obj->ops.decode(obj, data + split, static_cast<int32_t>(size - split), nullptr, callback);
  obj->ops.decode(obj, nullptr, 0, nullptr, callback);
  mqcodec_get_rtcm_allocator()->free(obj);
}

// The input as message bodies, each wrapped in a frame with a good CRC so that the message
// decoders see every input (fuzz/frames.hpp).
void run_framed(const uint8_t *data, size_t size) {
  static uint8_t frames[1 << 16];
  const size_t out = fuzzutil::rtcm3_frames(data, size, frames, sizeof frames);
  run(frames, out, MQCODEC_FMT_RTCM3, out);
}

}  // namespace

// The codec objects' blocks come from a cache rather than fresh pages at every input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzutil::CodecCache::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  run(data, size, MQCODEC_FMT_RTCM3, size);
  run(data, size, MQCODEC_FMT_RTCM3_ZELT, size / 2);
  run_framed(data, size);
  return 0;
}
