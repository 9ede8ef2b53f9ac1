// Fuzz target of the time-differenced filter block playback: the input is scanned as the inner
// buffer's contents into a filter that already holds a datum; then, sealed as one block (its
// payload length and CRC made to fit, header value 216), played back once more so that the
// payload reader sees every mutation rather than only the CRC check.
#include <string.h>

#include <vector>

#include "control/blocks/block_format.h"
#include "control/blocks/tdf_block.h"
#include "base/records/fast_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static RTKFast *fast = new RTKFast();
  static trackparam track;
  if (size > 0xFFFF + 29) return 0;
  memset(&fast->tdf.dd, 0, sizeof(ddobs));
  fast->tdf.dd.n = 5;
  memset(&track, 0, sizeof track);
  // Exact-size copies, so that any read past the input is caught.
  std::vector<uint8_t> copy(data, data + size);
  pb_block_ctx ctx{&fast->tdf, &track, 0, nullptr, {0, 0.0}};
  Input_pb_block_mix(&ctx, copy.data(), static_cast<int>(size));

  if (size < 29) return 0;
  std::vector<uint8_t> sealed(data, data + size);
  sealed[0] = NVX_BK_SYNC0, sealed[1] = NVX_BK_SYNC1, sealed[2] = NVX_BK_SYNC2;
  sealed[4] = 63, sealed[5] = 0, sealed[15] = 216, sealed[16] = 0;
  const int n = static_cast<int>(size) - 29;
  sealed[7] = static_cast<uint8_t>(n), sealed[8] = static_cast<uint8_t>(n >> 8);
  const uint32_t crc = CalculateBlockCRC32BP(static_cast<uint32_t>(size - 4), sealed.data());
  for (int i = 0; i < 4; ++i) sealed[size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  ctx.tlast = nvxlib_time{0, 0.0};
  Input_pb_block(&ctx, sealed.data(), static_cast<int>(size));
  return 0;
}
