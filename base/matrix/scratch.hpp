// Scratch buffers that remember which allocator table served them. The fast table is tried
// first where a hot path wants it; the general table serves as the fall-back. The buffer goes
// back to the table that made it (fetched afresh at release), on every path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>

#include "base/platform/platform.h"

namespace orbilink {

// The flag byte convention of the work records: 1 = fast table, 0 = general table.
enum class Table : uint8_t { general = 0, fast = 1 };

inline nvxlib_allocator *table_of(Table t) {
  return t == Table::fast ? nvxlib_get_allocator_fast() : nvxlib_get_allocator();
}

// Byte count of `count` elements of T, or 0 when it does not fit in 64 bits.
template <typename T>
inline uint64_t scratch_bytes(uint64_t count) {
  return count > UINT64_MAX / sizeof(T) ? 0 : count * sizeof(T);
}

template <typename T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  Scratch(Scratch &&o) noexcept : p_(o.p_), table_(o.table_) { o.p_ = nullptr; }
  Scratch &operator=(Scratch &&o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
      table_ = o.table_;
    }
    return *this;
  }
  ~Scratch() { reset(); }

  // Uninitialised `count` elements from one table (slot 0); empty for count 0 or failure.
  static Scratch from(Table t, uint64_t count) {
    Scratch s;
    uint64_t bytes = scratch_bytes<T>(count);
    if (bytes == 0) return s;
    s.p_ = static_cast<T *>(table_of(t)->malloc(bytes));
    s.table_ = t;
    return s;
  }
  // The fast table first, the general table when the fast one returns null; silent.
  static Scratch fast_or_general(uint64_t count) {
    Scratch s = from(Table::fast, count);
    if (!s && count > 0) s = from(Table::general, count);
    return s;
  }
  // An n x m matrix the same way; empty, without an allocator call, for a dimension below 1.
  static Scratch fast_or_general(int n, int m) {
    if (n < 1 || m < 1) return Scratch();
    return fast_or_general(static_cast<uint64_t>(n) * static_cast<uint64_t>(m));
  }
  // Takes ownership of a buffer that table `t` made.
  static Scratch adopt(T *p, Table t) {
    Scratch s;
    s.p_ = p;
    s.table_ = t;
    return s;
  }

  T *get() const { return p_; }
  T &operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }
  Table table() const { return table_; }
  uint8_t flag() const { return static_cast<uint8_t>(table_); }

  // Hands the buffer to the caller, who frees it through table().
  T *release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) table_of(table_)->free(p_);
    p_ = nullptr;
  }

 private:
  T *p_ = nullptr;
  Table table_ = Table::general;
};

}  // namespace orbilink
