// The keys of the three configuration sections: each names its record field (the key is the
// field's name), its type, element count, help text and, for the INS section, the preset default
// and the host server's built-in value. Parse and dumps walk these tables in their order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

#include "ins/config/nvxcfg.h"

namespace orbilink::cfgkeys {

enum class Type : uint8_t { i32, i16, f64, f32, text };

// Up to six numbers for the leading elements of a field; n == 0 leaves the field as it is.
struct Values {
  uint8_t n;
  double v[6];
};

template <typename... A>
constexpr Values vals(A... a) {
  return Values{static_cast<uint8_t>(sizeof...(a)), {static_cast<double>(a)...}};
}

struct Key {
  const char *name;
  Type type;
  size_t offset;  // in the section's record (nvxcfg, gnsscfg or inscfg)
  int count;      // elements; bytes for a text field
  const char *help;
  Values preset;  // preset default (INS section only)
  Values host;    // host server's built-in record (INS section only)
};

struct Section {
  const char *name;  // "nvxlib", "nvxlib_gnss", "nvxlib_ins"
  std::span<const Key> keys;
};

const Section &general_section();
const Section &gnss_section();
const Section &ins_section();

// The key of that name in the section, or null.
const Key *find_key(const Section &s, const char *name);

inline void *field_of(void *record, const Key &k) { return static_cast<char *>(record) + k.offset; }
inline const void *field_of(const void *record, const Key &k) {
  return static_cast<const char *>(record) + k.offset;
}

// Writes the given leading values into the key's field (f32 rounded, integers truncated).
void put_values(void *record, const Key &k, const Values &v);

}  // namespace orbilink::cfgkeys
