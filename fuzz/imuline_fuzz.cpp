// Fuzz target of the server's IMU line assembly ("$GTIMU" prefix hunt, CR LF ends, checksum,
// over-long lines) into the INS line decoder of type 8 or 10, kept across inputs as the server
// keeps it. Bit 0 of the first byte picks the form of the rest:
//  0: the bytes as a pipe delivers them, in two reads split where the second byte says;
//  1: the bytes as line bodies (a LF ends one), each sent as "$GTIMU" + body + "*hh" CR LF
//     with its checksum made to fit, so that the decoder behind the check sees every mutation.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "base/platform/platform.h"
#include "server/rtksvr/rtksvr_internal.hpp"

namespace rs = orbilink::rtksvr;

namespace {

rs::Context *context(uint32_t type) {
  static rs::Context *ctx[2] = {};
  const int i = type == 8 ? 0 : 1;
  if (ctx[i] == nullptr) {
    ctx[i] = new rs::Context();
    ctx[i]->insDecoder = nvxlib_create_decode_ins(type, nvxlib_get_allocator()->malloc, nvxlib_get_allocator()->free);
  }
  return ctx[i];
}

std::vector<uint8_t> as_lines(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t at = 0; at < size;) {
    const uint8_t *lf = static_cast<const uint8_t *>(memchr(data + at, '\n', size - at));
    const size_t n = lf ? static_cast<size_t>(lf - (data + at)) : size - at;
    const size_t start = out.size();
    out.insert(out.end(), {'$', 'G', 'T', 'I', 'M', 'U'});
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = data[at + i];
      if (b != '*' && b != '\r') out.push_back(b);
    }
    uint8_t x = 0;
    for (size_t i = start + 1; i < out.size(); ++i) x ^= out[i];
    out.push_back('*');
    out.push_back(static_cast<uint8_t>(kHex[x >> 4]));
    out.push_back(static_cast<uint8_t>(kHex[x & 15]));
    out.push_back('\r');
    out.push_back('\n');
    at += n + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  rs::Context *ctx = context((data[0] & 2) ? 10 : 8);
  if (ctx->insDecoder == nullptr) return 0;
  ctx->imu = rs::ImuLine{};  // each input from a fresh line assembly
  const size_t split = data[1];
  data += 2, size -= 2;
  if (data[-2] & 1) {
    const std::vector<uint8_t> lines = as_lines(data, size);
    rs::imu_scan(ctx, lines.data(), static_cast<int>(lines.size()));
  } else {
    // Exact-size copies of the two reads, so that a read past either is caught.
    const size_t cut = split < size ? split : size;
    const std::vector<uint8_t> a(data, data + cut), b(data + cut, data + size);
    rs::imu_scan(ctx, a.data(), static_cast<int>(a.size()));
    rs::imu_scan(ctx, b.data(), static_cast<int>(b.size()));
  }
  return 0;
}
