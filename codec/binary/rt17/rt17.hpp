// Internals shared by the RT17 packet reader, its observation decoder and its satellite-data
// reply decoder.
#pragma once

#include <stdint.h>
#include <string.h>

#include "codec/object/message_records.h"

namespace mqcodec::rt17 {

constexpr uint8_t kStx = 0x02, kEtx = 0x03;
constexpr uint8_t kTypeGsof = 0x40, kTypeReply = 0x55, kTypeRaw = 0x57;
constexpr int kFraming = 6;  // STX, status, type, length, checksum, ETX

// Packet and reassembly fields, overlaid on the page block after its page pointer.
struct PageState {
  int32_t expected;   // packet length being collected (n + 6)
  int32_t held;       // packet bytes held; 0 while hunting
  int32_t last_page;  // page of the last accepted packet of the record in reassembly
  int32_t number;     // transmission or reply number of that record
  int32_t type;       // packet type of that record
  int32_t week;       // GPS week learned from the stream, 0 until learned
};
static_assert(sizeof(PageState) <= sizeof(mqcodec_rt17_block::rest), "page block");

inline PageState &page_state(mqcodec_rawstruct *s) {
  return *reinterpret_cast<PageState *>(s->rt17->rest);
}

// The reader's own working fields, overlaid on the state's reader work area.
struct Work {
  mqcodec_time time;  // time of the last observation epoch
};
static_assert(sizeof(Work) <= sizeof(mqcodec_rawstruct::reader_work), "reader work area");

inline Work &work(mqcodec_rawstruct *s) { return *reinterpret_cast<Work *>(s->reader_work); }

// Big-endian fields.
inline uint32_t be16(const uint8_t *p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t be24(const uint8_t *p) { return uint32_t{p[0]} << 16 | be16(p + 1); }
inline uint32_t be32(const uint8_t *p) { return uint32_t{p[0]} << 24 | be24(p + 1); }
inline int32_t be24s(const uint8_t *p) {
  const uint32_t v = be24(p);
  return static_cast<int32_t>(v & 0x800000u ? v | 0xFF000000u : v);
}
inline int64_t be48s(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | p[i];
  if (v & (uint64_t{1} << 47)) v |= ~uint64_t{0} << 48;
  return static_cast<int64_t>(v);
}
inline double be64f(const uint8_t *p) {
  const uint64_t v = uint64_t{be32(p)} << 32 | be32(p + 4);
  double d;
  memcpy(&d, &v, sizeof d);
  return d;
}

// Raw-data record type 6 (observations) of `len` unwrapped bytes: kind 101, or 0 for a record
// that gives no epoch.
int32_t decode_observations(mqcodec_rawstruct *s, const uint8_t *rec, int len);

// Satellite-data reply in the packet buffer (`len` packet bytes): a kind, 0 or a negative code.
int32_t decode_reply(mqcodec_rawstruct *s, const uint8_t *packet, int len);

}  // namespace mqcodec::rt17
