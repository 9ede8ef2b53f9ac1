// Single-producer single-consumer byte ring. The writer publishes `write` after copying its bytes
// (release) and the reader publishes `read` after copying out (release); each side loads the
// other's pointer with acquire before touching the bytes, so no lock is needed.
// Teardown: every operation counts itself in `users` before it looks at `start`, and the storage
// is freed only after `start` is cleared and `users` has dropped to 0, so a writer still inside a
// copy when the ring is stopped never writes into freed memory.
#include "server/cyclebuffer/cyclebuffer.h"

#include "server/cyclebuffer/cyclebuffer.hpp"

#include <sched.h>
#include <string.h>
#include <time.h>

#include "base/platform/platform.h"

CycleBuffer *glb_quorin_cycleBuffer_rove = nullptr;
CycleBuffer *glb_quorin_cycleBuffer_base = nullptr;

namespace {

constexpr int kSpinRetries = 64;        // yields before the writer starts sleeping
constexpr long kFullWaitNs = 100000;    // 0.1 ms per retry on a full ring

uint8_t *load(uint8_t *const *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void store(uint8_t **p, uint8_t *v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

bool valid(const CycleBuffer *b) {
  if (!b) return false;
  uint8_t *s = __atomic_load_n(&b->start, __ATOMIC_SEQ_CST);
  return s && b->end - s == b->size;
}

// Counts one operation inside the ring for its whole duration (null rings are not counted).
class Inside {
 public:
  explicit Inside(CycleBuffer *b) : b_(b) {
    if (b_) __atomic_add_fetch(&b_->users, 1, __ATOMIC_SEQ_CST);
  }
  ~Inside() {
    if (b_) __atomic_sub_fetch(&b_->users, 1, __ATOMIC_RELEASE);
  }
  Inside(const Inside &) = delete;
  Inside &operator=(const Inside &) = delete;

 private:
  CycleBuffer *b_;
};

// Clears `start` (new operations then find the ring invalid) and waits until no operation is
// inside; returns the storage, which nobody touches any more.
uint8_t *retire(CycleBuffer *b) {
  uint8_t *s = __atomic_exchange_n(&b->start, nullptr, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&b->users, __ATOMIC_SEQ_CST) != 0) {
    timespec ts{0, kFullWaitNs};
    nanosleep(&ts, nullptr);
  }
  return s;
}

bool init_in(CycleBuffer *b, int size) {
  if (!b || size < 2) return false;
  auto *s = static_cast<uint8_t *>(nvxlib_get_allocator()->malloc(static_cast<uint64_t>(size)));
  if (!s) return false;
  s[0] = 0;
  b->read = b->write = s;
  b->end = s + size;
  b->size = size;
  __atomic_store_n(&b->users, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&b->start, s, __ATOMIC_SEQ_CST);
  return true;
}

// The storage's first byte from the fields that never change while the ring lives (the start
// pointer itself is cleared by a stop while producers and consumers may still be inside).
uint8_t *base(const CycleBuffer *b) { return b->end - b->size; }

int filled(const uint8_t *r, const uint8_t *w, int size) {
  const long d = w - r;
  return static_cast<int>(d >= 0 ? d : d + size);
}

int min3(long a, long b, long c) {
  long m = a < b ? a : b;
  return static_cast<int>(m < c ? m : c);
}

void wait_for_room(int attempt) {
  if (attempt < kSpinRetries) {
    sched_yield();
    return;
  }
  timespec ts{0, kFullWaitNs};
  nanosleep(&ts, nullptr);
}

}  // namespace

namespace orbilink::server {

bool cyclebuffer_open(CycleBuffer *b, int size) { return init_in(b, size); }

void cyclebuffer_close(CycleBuffer *b) {
  if (!b) return;
  if (uint8_t *s = retire(b)) nvxlib_get_allocator()->free(s);
}

}  // namespace orbilink::server

extern "C" {

CycleBuffer *CreateCycleBuffer(int size) {
  if (size < 2) return nullptr;
  nvxlib_allocator *a = nvxlib_get_allocator();
  auto *b = static_cast<CycleBuffer *>(a->malloc(sizeof(CycleBuffer)));
  if (!b) return nullptr;
  b->start = nullptr;
  if (!init_in(b, size)) {
    a->free(b);
    return nullptr;
  }
  return b;
}

void FlushCycleBuffer(CycleBuffer *b) {
  Inside in(b);
  if (!valid(b)) return;
  base(b)[0] = 0;
  store(&b->write, base(b));
  store(&b->read, base(b));
}

void FreeCycleBuffer(CycleBuffer *b) {
  if (!b) return;
  orbilink::server::cyclebuffer_close(b);
  nvxlib_get_allocator()->free(b);
}

int GetCycleBufferLen(CycleBuffer *b) {
  Inside in(b);
  if (!valid(b)) return 0;
  return filled(load(&b->read), load(&b->write), b->size);
}

int GetCycleBufferNextChar(CycleBuffer *b) {
  Inside in(b);
  if (!valid(b)) return -1;
  uint8_t *r = load(&b->read);
  if (r == load(&b->write)) return -1;
  const int c = *r++;
  store(&b->read, r == b->end ? base(b) : r);
  return c;
}

int GetCycleBufferBlockMax(CycleBuffer *b) {
  Inside in(b);
  if (!valid(b)) return 0;
  uint8_t *r = load(&b->read);
  const int n = filled(r, load(&b->write), b->size);
  return b->end - r < n ? static_cast<int>(b->end - r) : n;
}

int ReadCycleBuffer(CycleBuffer *b, uint8_t *dst, int length) {
  if (!dst || length < 1) return 0;
  Inside in(b);
  int total = 0;
  while (total < length && valid(b)) {
    uint8_t *r = __atomic_load_n(&b->read, __ATOMIC_RELAXED);
    const int n = min3(filled(r, load(&b->write), b->size), b->end - r, length - total);
    if (n == 0) break;
    memcpy(dst + total, r, static_cast<size_t>(n));
    r += n;
    store(&b->read, r == b->end ? base(b) : r);
    total += n;
  }
  return total;
}

int GetCycleBufferCharAt(CycleBuffer *b, int position) {
  Inside in(b);
  if (!valid(b) || position < 0 || position >= b->size) return -1;
  uint8_t *r = load(&b->read);
  if (r == load(&b->write)) return -1;
  const long offset = (r - base(b) + position) % b->size;
  return base(b)[offset];
}

int WriteCycleBuffer(CycleBuffer *b, const uint8_t *src, int length) {
  if (!src || length < 1) return 0;
  Inside in(b);
  int total = 0, attempt = 0;
  while (total < length && valid(b)) {
    uint8_t *w = __atomic_load_n(&b->write, __ATOMIC_RELAXED);
    const int n = min3(b->size - 1 - filled(load(&b->read), w, b->size), b->end - w, length - total);
    if (n == 0) {
      wait_for_room(attempt++);
      continue;
    }
    attempt = 0;
    memcpy(w, src + total, static_cast<size_t>(n));
    w += n;
    store(&b->write, w == b->end ? base(b) : w);
    total += n;
  }
  return total;
}

int GetCycleBufferRoom(CycleBuffer *b) {
  Inside in(b);
  if (!valid(b)) return 0;
  uint8_t *w = load(&b->write);
  const int room = b->size - 1 - filled(load(&b->read), w, b->size);
  return b->end - w < room ? static_cast<int>(b->end - w) : room;
}

}  // extern "C"
