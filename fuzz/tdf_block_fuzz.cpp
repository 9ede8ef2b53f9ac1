// Fuzz target of the time-differenced filter block playback: the input is scanned as the inner
// buffer's contents into a filter that already holds a datum, then once more as one block.
#include <string.h>

#include <memory>
#include <vector>

#include "control/blocks/tdf_block.h"
#include "fast/records/fast_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static RTKFast *fast = new RTKFast();
  static trackparam track;
  memset(&fast->tdf.dd, 0, sizeof(ddobs));
  fast->tdf.dd.n = 5;
  memset(&track, 0, sizeof track);
  // An exact-size copy, so that any read past the input is caught.
  std::vector<uint8_t> copy(data, data + size);
  pb_block_ctx ctx{&fast->tdf, &track, 0, nullptr, {0, 0.0}};
  const int n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  Input_pb_block_mix(&ctx, copy.data(), n);
  ctx.tlast = nvxlib_time{0, 0.0};
  Input_pb_block(&ctx, copy.data(), n);
  return 0;
}
