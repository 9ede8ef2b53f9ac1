// Internals of the ini parser shared by its sources, the configuration record and the fuzz target.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ins/config/ini_parser.h"

namespace orbilink::ini {

// Longest entry name taken from a caller; longer names are cut.
inline constexpr int kNameMax = 1024;

// Message through the process-wide error callback.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A caller's entry name, lower-cased (A-Z only) and cut at kNameMax characters.
struct LowerName {
  char text[kNameMax + 1];
  explicit LowerName(const char *name);
};

// Reads a decimal number at s (leading blanks skipped; hexadecimal, infinity and NaN spellings
// read 0); stops at the first character that cannot continue it; 0 when there is none.
double read_decimal(const char *s);

// The loader on a text in memory; `name` stands for the file name in the messages.
nvxlib_dictionary *load_text(const char *name, const char *text, size_t size);

// Saturating truncation toward zero (NaN gives 0), and its low 16 bits.
int32_t to_i32(double v);
int16_t to_i16(double v);

}  // namespace orbilink::ini
