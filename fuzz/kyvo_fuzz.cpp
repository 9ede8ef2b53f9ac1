// libFuzzer target: arbitrary bytes through a kyvo codec object, split into two decode calls
// at a point the input chooses, with every delivered record touched; then the same input read
// as records wrapped in kyvo frames with their CRC-24Q made to fit (fuzz/frames.hpp), so that
// mutations reach the message decoders behind the check.
#include <stddef.h>
#include <stdint.h>

#include "codec/binary/result_record.h"
#include "codec/object/object.h"
#include "codec/records/obs_records.h"
#include "fuzz/frames.hpp"

namespace {

volatile uint32_t g_sink;

void touch(void *, int32_t status, int32_t kind, void *record, void *) {
  g_sink = g_sink + static_cast<uint32_t>(status) + static_cast<uint32_t>(kind);
  if (record == nullptr) return;
  if (kind == 101) {
    const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
    for (int i = 0; i < obs->nsat; ++i)
      for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) g_sink = g_sink + obs->sat[i].sig[k].code + obs->sat[i].sig[k].lli;
  } else if (kind == 130) {
    g_sink = g_sink + static_cast<const ResultRecord *>(record)->gpsUsed[31];
  } else {
    g_sink = g_sink + static_cast<const uint8_t *>(record)[0];
  }
}

void run(const uint8_t *data, size_t size, size_t cut) {
  const mqcodec_object_param param = {0, 'j', 1};
  mqcodec_object *obj = mqcodec_rtcm_object_new(&param);
  if (obj == nullptr) return;
  obj->ops.decode(obj, data, static_cast<int32_t>(cut), nullptr, touch);
  obj->ops.decode(obj, data + cut, static_cast<int32_t>(size - cut), nullptr, touch);
  mqcodec_rtcm_object_free(obj);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  run(data, size, cut);
  static uint8_t frames[1 << 17];
  const size_t n = fuzzutil::kyvo_frames(data, size, frames, sizeof frames);
  if (n > 0) run(frames, n, cut % (n + 1));
  return 0;
}
