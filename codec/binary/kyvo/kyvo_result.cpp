#include "codec/binary/kyvo/kyvo_result.hpp"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/common/bits.h"
#include "codec/object/message_records.h"

namespace orbilink::kyvo {
namespace {

constexpr int kErrLength = MQCODEC_ERR_LENGTH;

// How a record field travels in message 3042.
enum class Coding : uint8_t {
  kLowBits,    // integer field, its low `width` bits
  kInt32,      // signed 32-bit integer, as is
  kScaledU32,  // value x scale, truncated, into an unsigned 32-bit field (clamped)
  kScaledS32,  // value x scale, truncated, into a signed 32-bit field (clamped)
  kSplit,      // value x scale as a signed high and an unsigned low 32-bit word
  kFlags,      // one bit per byte of a byte array: 1 where the byte is not 0
};

enum class Type : uint8_t { kU16, kI32, kF32, kF64, kBytes };

struct Field {
  Coding coding;
  Type type;
  int width;      // bits in the message (kSplit: 64, kFlags: the array length)
  size_t offset;  // in ResultRecord
  double scale;   // writer multiplies, reader divides
  bool position;  // zeroed by the writer for the empty and all-zero records
};

#define RR(member) offsetof(ResultRecord, member)
// Message 3042 body from bit 64, in message order.
constexpr Field kFields[] = {
    {Coding::kLowBits, Type::kU16, 16, RR(week), 1, false},
    {Coding::kScaledU32, Type::kF64, 32, RR(tow), 1e3, false},
    {Coding::kLowBits, Type::kI32, 8, RR(status), 1, false},
    {Coding::kSplit, Type::kF64, 64, RR(lat), 1e11, true},
    {Coding::kSplit, Type::kF64, 64, RR(lon), 1e11, true},
    {Coding::kSplit, Type::kF64, 64, RR(height), 1e6, true},
    {Coding::kScaledU32, Type::kF32, 32, RR(stdEast), 1e6, false},
    {Coding::kScaledU32, Type::kF32, 32, RR(stdNorth), 1e6, false},
    {Coding::kScaledU32, Type::kF32, 32, RR(stdUp), 1e6, false},
    {Coding::kScaledU32, Type::kF32, 32, RR(std3d), 1e6, false},
    {Coding::kInt32, Type::kI32, 32, RR(refStationId), 1, false},
    {Coding::kSplit, Type::kF64, 64, RR(refX), 1e6, false},
    {Coding::kSplit, Type::kF64, 64, RR(refY), 1e6, false},
    {Coding::kSplit, Type::kF64, 64, RR(refZ), 1e6, false},
    {Coding::kScaledS32, Type::kF32, 32, RR(age), 1e3, false},
    {Coding::kScaledU32, Type::kF32, 32, RR(hdop), 1e3, false},
    {Coding::kScaledU32, Type::kF32, 32, RR(vdop), 1e3, false},
    {Coding::kScaledU32, Type::kF32, 32, RR(tdop), 1e3, false},
    {Coding::kScaledU32, Type::kF32, 32, RR(pdop), 1e3, false},
    {Coding::kLowBits, Type::kI32, 8, RR(ns), 1, false},
    {Coding::kFlags, Type::kBytes, RESULT_GPS_FLAGS, RR(gpsUsed), 1, false},
    {Coding::kFlags, Type::kBytes, RESULT_BDS_FLAGS, RR(bdsUsed), 1, false},
    {Coding::kFlags, Type::kBytes, RESULT_GAL_FLAGS, RR(galUsed), 1, false},
    {Coding::kFlags, Type::kBytes, RESULT_GLO_FLAGS, RR(gloUsed), 1, false},
};
#undef RR

constexpr int body_end() {
  int bit = kBodyBit;
  for (const Field &f : kFields) bit += f.width;
  return bit;
}
static_assert(body_end() == kResultBits, "message 3042 is 1024 bits");

constexpr double kTwo32 = 4294967296.0;

double load_number(const ResultRecord &rec, const Field &f) {
  const auto *p = reinterpret_cast<const uint8_t *>(&rec) + f.offset;
  switch (f.type) {
    case Type::kU16: { uint16_t v; memcpy(&v, p, sizeof v); return v; }
    case Type::kI32: { int32_t v; memcpy(&v, p, sizeof v); return v; }
    case Type::kF32: { float v; memcpy(&v, p, sizeof v); return v; }
    case Type::kF64: { double v; memcpy(&v, p, sizeof v); return v; }
    case Type::kBytes: break;
  }
  return 0.0;
}

void store_number(ResultRecord *rec, const Field &f, double x) {
  auto *p = reinterpret_cast<uint8_t *>(rec) + f.offset;
  switch (f.type) {
    case Type::kU16: { const auto v = static_cast<uint16_t>(x); memcpy(p, &v, sizeof v); break; }
    case Type::kI32: { const auto v = static_cast<int32_t>(x); memcpy(p, &v, sizeof v); break; }
    case Type::kF32: { const auto v = static_cast<float>(x); memcpy(p, &v, sizeof v); break; }
    case Type::kF64: memcpy(p, &x, sizeof x); break;
    case Type::kBytes: break;
  }
}

// Truncates toward zero and clamps into [lo, hi]; a value that is not a number gives 0.
double clamp_trunc(double x, double lo, double hi) {
  if (!(x == x)) return 0.0;
  x = trunc(x);
  return x < lo ? lo : (x > hi ? hi : x);
}

// Integer fields keep their low bits: done on the 64-bit integer, not the double.
uint32_t low_bits(double x, int width) {
  const auto v = static_cast<uint64_t>(static_cast<int64_t>(x));
  return static_cast<uint32_t>(v & ((uint64_t{1} << width) - 1));
}

// Splits x into the high word h = floor(x / 2^32) and the low word x - h * 2^32.
void split(double x, int32_t *high, uint32_t *low) {
  if (!(x == x)) x = 0.0;
  const double h = floor(x / kTwo32);
  if (h < -2147483648.0 || h > 2147483647.0) {  // beyond the 64-bit field: saturate
    *high = h < 0 ? INT32_MIN : INT32_MAX;
    *low = h < 0 ? 0u : UINT32_MAX;
    return;
  }
  *high = static_cast<int32_t>(h);
  *low = static_cast<uint32_t>(clamp_trunc(x - h * kTwo32, 0.0, 4294967295.0));
}

}  // namespace

int write_result(uint8_t *frame, const ResultRecord &rec) {
  const bool no_position = rec.status == RESULT_STATUS_INVALID || rec.status == RESULT_STATUS_EMPTY;
  int bit = kBodyBit;
  for (const Field &f : kFields) {
    if (f.coding == Coding::kFlags) {
      // Up to 64 flags per field write, the first flag in the most significant bit.
      const uint8_t *flags = reinterpret_cast<const uint8_t *>(&rec) + f.offset;
      for (int i = 0; i < f.width; i += 64) {
        const int n = f.width - i < 64 ? f.width - i : 64;
        uint64_t word = 0;
        for (int k = 0; k < n; ++k) word = (word << 1) | (flags[i + k] != 0 ? 1u : 0u);
        mqcodec::setbitu64(frame, kMaxFrameBytes, bit + i, n, word);
      }
      bit += f.width;
      continue;
    }
    const double x = (f.position && no_position) ? 0.0 : load_number(rec, f);
    switch (f.coding) {
      case Coding::kLowBits:
        mqcodec::setbitu(frame, kMaxFrameBytes, bit, f.width, low_bits(x, f.width));
        break;
      case Coding::kInt32:
        mqcodec::setbits(frame, kMaxFrameBytes, bit, 32, static_cast<int32_t>(x));
        break;
      case Coding::kScaledU32:
        mqcodec::setbitu(frame, kMaxFrameBytes, bit, 32, static_cast<uint32_t>(clamp_trunc(x * f.scale, 0.0, 4294967295.0)));
        break;
      case Coding::kScaledS32:
        mqcodec::setbits(frame, kMaxFrameBytes, bit, 32,
                        static_cast<int32_t>(clamp_trunc(x * f.scale, -2147483648.0, 2147483647.0)));
        break;
      case Coding::kSplit: {
        int32_t high;
        uint32_t low;
        split(x * f.scale, &high, &low);
        mqcodec::setbits(frame, kMaxFrameBytes, bit, 32, high);
        mqcodec::setbitu(frame, kMaxFrameBytes, bit + 32, 32, low);
        break;
      }
      case Coding::kFlags:
        break;
    }
    bit += f.width;
  }
  return bit;
}

int result_frame(uint8_t *frame, const ResultRecord &rec) {
  frame_begin(frame, kResultNumber);
  return frame_finish(frame, write_result(frame, rec));
}

int read_result(const uint8_t *frame, int msglen, ResultRecord *rec) {
  if (msglen * 8 < kResultBits) return kErrLength;
  const size_t n = static_cast<size_t>(msglen);
  memset(rec, 0, sizeof *rec);
  int bit = kBodyBit;
  for (const Field &f : kFields) {
    if (f.coding == Coding::kFlags) {
      uint8_t *flags = reinterpret_cast<uint8_t *>(rec) + f.offset;
      for (int i = 0; i < f.width; ++i) flags[i] = static_cast<uint8_t>(mqcodec::getbitu(frame, n, bit + i, 1));
      bit += f.width;
      continue;
    }
    double x = 0.0;
    switch (f.coding) {
      case Coding::kLowBits:
        x = mqcodec::getbitu(frame, n, bit, f.width);
        break;
      case Coding::kInt32:
        x = mqcodec::getbits(frame, n, bit, 32);
        break;
      case Coding::kScaledU32:
        x = mqcodec::getbitu(frame, n, bit, 32) / f.scale;
        break;
      case Coding::kScaledS32:
        x = mqcodec::getbits(frame, n, bit, 32) / f.scale;
        break;
      case Coding::kSplit:
        x = (mqcodec::getbits(frame, n, bit, 32) * kTwo32 + mqcodec::getbitu(frame, n, bit + 32, 32)) / f.scale;
        break;
      case Coding::kFlags:
        break;
    }
    store_number(rec, f, x);
    bit += f.width;
  }
  return kResultKind;
}

}  // namespace orbilink::kyvo
