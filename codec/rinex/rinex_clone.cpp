// Deep copies of the RINEX header records for encoding: each copy is one allocation holding
// the record, its texts and its comment lines, so that one release frees it.
#include <string.h>

#include "codec/object/allocator.h"
#include "codec/rinex/rinex_clone.hpp"
#include "codec/rinex/rinex_common.hpp"

namespace {

constexpr size_t kText = 21;

// Copies a text of at most cap - 1 characters into the block at *at; null stays null.
char *copy_text(const char *src, char *&at, size_t cap) {
  if (src == nullptr) return nullptr;
  char *dst = at;
  strncpy(dst, src, cap - 1);
  dst[cap - 1] = '\0';
  at += cap;
  return dst;
}

using Comments = char (*)[MQCODEC_RNX_COMMENT];

Comments copy_comments(Comments src, uint32_t n, char *&at) {
  if (src == nullptr || n == 0) return nullptr;
  auto *dst = reinterpret_cast<Comments>(at);
  memcpy(dst, src, static_cast<size_t>(n) * MQCODEC_RNX_COMMENT);
  at += static_cast<size_t>(n) * MQCODEC_RNX_COMMENT;
  return dst;
}

uint32_t comment_count(uint32_t n) { return n > uint32_t{MQCODEC_RNX_MAXCOMMENT} ? uint32_t{MQCODEC_RNX_MAXCOMMENT} : n; }

template <typename T>
T *block(size_t extra, char *&at) {
  auto *p = static_cast<char *>(mqcodec::detail::alloc_zeroed(sizeof(T) + extra));
  at = p != nullptr ? p + sizeof(T) : nullptr;
  return reinterpret_cast<T *>(p);
}

// A header with program and run-by texts and comment lines.
template <typename H>
H *clone_with_texts(const H *src) {
  char *at = nullptr;
  const uint32_t n = comment_count(src->ncomment);
  H *h = block<H>(2 * kText + n * MQCODEC_RNX_COMMENT, at);
  if (h == nullptr) return nullptr;
  *h = *src;
  h->ncomment = n;
  h->program = copy_text(src->program, at, kText);
  h->runby = copy_text(src->runby, at, kText);
  h->comment = copy_comments(src->comment, n, at);
  return h;
}

}  // namespace

namespace mqcodec::rinex {

void *clone_header(const void *record, int32_t kind) {
  if (kind == MQCODEC_KIND_RNX_OBSH_OUT) return clone_with_texts(static_cast<const mqcodec_rnxobsh *>(record));
  if (kind == 152 || (kind >= 155 && kind <= 157))
    return clone_with_texts(static_cast<const mqcodec_rnxnavh *>(record));
  if (kind == MQCODEC_KIND_RNX_GNAVH) return clone_with_texts(static_cast<const mqcodec_rnxgnavh *>(record));
  if (kind == MQCODEC_KIND_RNX_METH) {
    char *at = nullptr;
    const auto *src = static_cast<const mqcodec_rnxmeteh *>(record);
    auto *h = block<mqcodec_rnxmeteh>(4 * kText + 4 * kText, at);
    if (h == nullptr) return nullptr;
    *h = *src;
    h->program = copy_text(src->program, at, kText);
    h->runby = copy_text(src->runby, at, kText);
    h->marker = copy_text(src->marker, at, kText);
    h->markerno = copy_text(src->markerno, at, kText);
    if (src->sensor != nullptr) {
      h->sensor = at;
      memcpy(h->sensor, src->sensor, 4 * kText);
    }
    return h;
  }
  return nullptr;
}

}  // namespace mqcodec::rinex
