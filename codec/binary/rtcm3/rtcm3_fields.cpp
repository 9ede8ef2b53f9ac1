// The generic reader and writer of the field tables of codec/binary/rtcm3_fields.h.
#include "codec/binary/rtcm3/rtcm3_fields.hpp"

#include <math.h>
#include <string.h>

#include "codec/common/bits.h"

namespace mqcodec::rtcm3 {
namespace {

// Raw field value as a double (sign applied).
double read_raw(const uint8_t *buff, size_t nbytes, int pos, const Field &f) {
  // Widths above 32 bits need the 64-bit readers. A double holds integers exactly up to 53 bits,
  // which bounds the widths that keep full precision.
  switch (f.bits) {
    case Bits::U:
      return f.width <= 32 ? static_cast<double>(mqcodec::getbitu(buff, nbytes, pos, f.width))
                           : static_cast<double>(mqcodec::getbitu64(buff, nbytes, pos, f.width));
    case Bits::S:
      return f.width <= 32 ? static_cast<double>(mqcodec::getbits(buff, nbytes, pos, f.width))
                           : static_cast<double>(mqcodec::getbits64(buff, nbytes, pos, f.width));
    case Bits::G:
      return mqcodec::getbitg(buff, nbytes, pos, f.width);
  }
  return 0.0;
}

// Integer value of a scaled field; out-of-range values become 0 rather than undefined casts.
int64_t to_int(double v) {
  // The negated test also catches NaN, for which both comparisons are false. The limits lie just
  // inside the int64_t range.
  if (!(v > -9.0e18 && v < 9.0e18)) return 0;
  return static_cast<int64_t>(v);
}

// Copies bytes because the target is known only by its offset. T must match the member's type, or
// neighbouring members are overwritten or bytes left unset.
template <typename T>
void put(void *record, size_t at, T v) {
  memcpy(static_cast<uint8_t *>(record) + at, &v, sizeof v);
}
template <typename T>
T get(const void *record, size_t at) {
  T v;
  memcpy(&v, static_cast<const uint8_t *>(record) + at, sizeof v);
  return v;
}

// Takes the value already scaled; integer slots drop any fraction and narrow to the member's
// width.
void store(const Field &f, double value, void *record, double *aux) {
  switch (f.slot) {
    case Slot::Skip: break;
    case Slot::U16: put(record, f.at, static_cast<uint16_t>(to_int(value))); break;
    case Slot::I16: put(record, f.at, static_cast<int16_t>(to_int(value))); break;
    case Slot::I32: put(record, f.at, static_cast<int32_t>(to_int(value))); break;
    case Slot::U32: put(record, f.at, static_cast<uint32_t>(to_int(value))); break;
    case Slot::F64: put(record, f.at, value); break;
    // The message sends the square root of the semi-major axis: 5153.6 is stored as about 26559593
    // m.
    case Slot::F64Sq: put(record, f.at, value * value); break;
    case Slot::Aux:
      if (aux != nullptr && f.at < kAuxCount) aux[f.at] = value;
      break;
  }
}

// Inverse of store, used by write_fields. Skip yields 0, so reserved bits are written as zeros.
double fetch(const Field &f, const void *record, const double *aux) {
  switch (f.slot) {
    case Slot::Skip: return 0.0;
    case Slot::U16: return get<uint16_t>(record, f.at);
    case Slot::I16: return get<int16_t>(record, f.at);
    case Slot::I32: return get<int32_t>(record, f.at);
    case Slot::U32: return get<uint32_t>(record, f.at);
    case Slot::F64: return get<double>(record, f.at);
    case Slot::F64Sq: {
      const double a = get<double>(record, f.at);
      // Zero, negative and NaN values give 0 instead of an invalid root.
      return a > 0.0 ? sqrt(a) : 0.0;
    }
    case Slot::Aux: return aux != nullptr && f.at < kAuxCount ? aux[f.at] : 0.0;
  }
  return 0.0;
}

int write_raw(uint8_t *buff, size_t nbytes, int pos, const Field &f, int64_t raw) {
  // A field without bits counts as written.
  if (f.width == 0) return 0;
  switch (f.bits) {
    case Bits::U:
      return f.width <= 32 ? mqcodec::setbitu(buff, nbytes, pos, f.width, static_cast<uint32_t>(raw))
                           : mqcodec::setbitu64(buff, nbytes, pos, f.width, static_cast<uint64_t>(raw));
    case Bits::S:
      return f.width <= 32 ? mqcodec::setbits(buff, nbytes, pos, f.width, static_cast<int32_t>(raw))
                           : mqcodec::setbits64(buff, nbytes, pos, f.width, raw);
    case Bits::G:
      return mqcodec::setbitg(buff, nbytes, pos, f.width, raw);
  }
  return -1;
}

}  // namespace

int read_fields(const uint8_t *buff, size_t nbytes, int pos, std::span<const Field> fields,
                void *record, double *aux) {
  for (const Field &f : fields) {
    // Skipped fields are checked too, so reserved bits at the end of a table must also lie inside
    // the buffer.
    if (!mqcodec::bits_inside(nbytes, pos, f.width)) return -1;
    // Dropped fields are not decoded, but the position still moves past them.
    if (f.width > 0 && f.slot != Slot::Skip) store(f, read_raw(buff, nbytes, pos, f) * f.scale, record, aux);
    pos += f.width;
  }
  return pos;
}

int write_fields(uint8_t *buff, size_t nbytes, int pos, std::span<const Field> fields,
                 const void *record, const double *aux) {
  for (const Field &f : fields) {
    if (!mqcodec::bits_inside(nbytes, pos, f.width)) return -1;
    // Rounding absorbs small errors of the division: 7199.99 s at 16 s gives 450, where truncation
    // would give 449. A tie goes upward, so -2.5 becomes -2.
    const int64_t raw = to_int(floor(fetch(f, record, aux) / f.scale + 0.5));
    // On failure the fields already written stay in the buffer.
    if (write_raw(buff, nbytes, pos, f, raw) != 0) return -1;
    pos += f.width;
  }
  return pos;
}

}  // namespace mqcodec::rtcm3
