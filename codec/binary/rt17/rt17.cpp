// Trimble RT17 packet reader: hunting on STX and a known type, collecting n + 6 bytes, the
// 8-bit sum and ETX check, page reassembly of general-output and raw-data records in the frame
// buffer, and dispatch of the reassembled record.
#include "codec/binary/rt17/rt17.h"

#include "codec/binary/rt17/rt17.hpp"
#include "codec/object/format_entries.h"

namespace mqcodec::rt17 {
namespace {

// Page header of the two paged packet types: bytes before the record data, and the smallest
// data length that holds that header.
constexpr int kGsofData = 7, kRawData = 8;
constexpr int kGsofHeadLen = 3, kRawHeadLen = 4;

// Time-bearing GSOF records whose bytes 6..7 hold the GPS week.
constexpr uint8_t kGsofWeekTypes[] = {1, 16, 26, 41};
constexpr int kRecordTime = 7, kRecordObs = 6, kRecordStart = 0;

bool known_type(uint8_t t) { return t == kTypeGsof || t == kTypeReply || t == kTypeRaw; }

void clear_packet(mqcodec_rawstruct *s) {
  PageState &ps = page_state(s);
  memset(s->rt17->page, 0, 4);
  ps.expected = 0;
  ps.held = 0;
}

void clear_reassembly(mqcodec_rawstruct *s) {
  PageState &ps = page_state(s);
  s->frame_pos = 0;  // packets held
  s->frame_len = 0;  // bytes held
  ps.last_page = 0;
  ps.number = 0;
  ps.type = 0;
}

bool packet_ok(const uint8_t *p, int len) {
  if (p[len - 1] != kEtx) return false;
  uint8_t sum = 0;
  for (int i = 1; i < len - 2; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return sum == p[len - 2];
}

// Moves the record data of every packet held to the start of the frame buffer; the data length.
int unwrap(mqcodec_rawstruct *s, uint8_t type) {
  const int skip = type == kTypeGsof ? kGsofData : kRawData;
  const int head = type == kTypeGsof ? kGsofHeadLen : kRawHeadLen;
  uint8_t *b = s->buff;
  int out = 0;
  for (int at = 0; at + kFraming <= s->frame_len;) {
    const int n = b[at + 3];
    memmove(b + out, b + at + skip, static_cast<size_t>(n - head));
    out += n - head;
    at += n + kFraming;
  }
  s->frame_len = out;
  s->frame_pos = 1;
  return out;
}

void scan_gsof(mqcodec_rawstruct *s, const uint8_t *d, int len) {
  for (int at = 0; at + 2 <= len;) {
    const uint8_t type = d[at], n = d[at + 1];
    if (at + 2 + n > len) break;
    for (uint8_t t : kGsofWeekTypes)
      if (type == t && n >= 7) page_state(s).week = static_cast<int32_t>(be16(d + at + 6));
    at += 2 + n;
  }
}

int32_t decode_raw_record(mqcodec_rawstruct *s, uint8_t record_type, const uint8_t *d, int len) {
  switch (record_type) {
    case kRecordTime:
      if (len >= 3 && d[0] >= 3) page_state(s).week = static_cast<int32_t>(be16(d + 1));
      return MQCODEC_MORE;
    case kRecordObs:
      if (mqcodec_raw_dynamic_malloc(s, MQCODEC_KIND_OBS) != 0) {
        mqcodec_raw_memory_free(s, MQCODEC_KIND_OBS);
        return MQCODEC_ERR_ALLOC;
      }
      return decode_observations(s, d, len);
    case kRecordStart:
      if (mqcodec_raw_dynamic_malloc(s, MQCODEC_KIND_OBS) != 0) {
        mqcodec_raw_memory_free(s, MQCODEC_KIND_OBS);
        return MQCODEC_ERR_ALLOC;
      }
      return MQCODEC_MORE;
    default: return MQCODEC_MORE;
  }
}

// A paged packet (general output or raw data) into the reassembly; the record's result once
// its last page arrived, else 0.
int32_t take_page(mqcodec_rawstruct *s, const uint8_t *p, int len) {
  PageState &ps = page_state(s);
  const uint8_t type = p[2];
  const int n = p[3];
  const bool gsof = type == kTypeGsof;
  if (n < (gsof ? kGsofHeadLen : kRawHeadLen)) return MQCODEC_MORE;  // no page header
  const int number = gsof ? p[4] : p[6];
  const int page = gsof ? p[5] : p[5] >> 4;
  const bool last = gsof ? p[5] == p[6] : (p[5] >> 4) == (p[5] & 0x0F);
  const int first_page = gsof ? 0 : 1;
  if (s->frame_len == 0) {
    if (page != first_page) return MQCODEC_MORE;
    ps.number = number;
    ps.type = type;
  } else if (number != ps.number || type != ps.type || page != ps.last_page + 1) {
    clear_reassembly(s);
    return MQCODEC_MORE;
  }
  if (s->frame_len + len > MQCODEC_FRAME_BYTES) {
    clear_reassembly(s);
    return MQCODEC_MORE;
  }
  memcpy(s->buff + s->frame_len, p, static_cast<size_t>(len));
  s->frame_len += len;
  ++s->frame_pos;
  if (!last) {
    ps.last_page = page;
    return MQCODEC_MORE;
  }
  const uint8_t record_type = s->buff[4];
  const int dlen = unwrap(s, type);
  int32_t r = MQCODEC_MORE;
  if (gsof) scan_gsof(s, s->buff, dlen);
  else r = decode_raw_record(s, record_type, s->buff, dlen);
  clear_reassembly(s);
  return r;
}

// A whole packet in the packet buffer.
int32_t complete_packet(mqcodec_rawstruct *s) {
  uint8_t *p = s->rt17->page;
  const int len = page_state(s).expected;
  if (!packet_ok(p, len)) {
    clear_packet(s);
    return MQCODEC_MORE;
  }
  int32_t r;
  if (p[2] == kTypeReply) r = decode_reply(s, p, len);
  else r = take_page(s, p, len);
  clear_packet(s);
  return r;
}

}  // namespace
}  // namespace mqcodec::rt17

using namespace mqcodec::rt17;

int32_t mqcodec_input_rt17(mqcodec_rawstruct *s, uint8_t byte) {
  if (s == nullptr || s->rt17 == nullptr || s->rt17->page == nullptr || s->buff == nullptr)
    return MQCODEC_ERR_UNKNOWN_MSG;
  PageState &ps = page_state(s);
  uint8_t *p = s->rt17->page;
  if (ps.held <= 0 || ps.held >= ps.expected || ps.expected > MQCODEC_RT17_PACKET_BYTES) {
    memmove(p, p + 1, 3);
    p[3] = byte;
    ps.held = 0;
    if (byte == 0) return MQCODEC_MORE;
    if (p[0] == kStx && known_type(p[2])) {
      ps.expected = p[3] + kFraming;
      ps.held = 4;
    }
    return MQCODEC_MORE;
  }
  p[ps.held++] = byte;
  if (ps.held < ps.expected) return MQCODEC_MORE;
  return complete_packet(s);
}

int32_t mqcodec_input_rt17_block(mqcodec_rawstruct *s, const uint8_t *packet, int32_t length,
                                 int32_t *consumed) {
  if (s == nullptr || packet == nullptr || consumed == nullptr || length <= 5) return MQCODEC_MORE;
  if (s->rt17 == nullptr || s->rt17->page == nullptr || s->buff == nullptr) return MQCODEC_MORE;
  if (packet[0] != kStx || !known_type(packet[2])) return MQCODEC_MORE;
  const int len = packet[3] + kFraming;
  if (length < len) return MQCODEC_MORE;
  memcpy(s->rt17->page, packet, static_cast<size_t>(len));
  page_state(s).expected = len;
  page_state(s).held = len;
  *consumed = len;
  return complete_packet(s);
}

int32_t mqcodec_deframe_rt17(mqcodec_outblock *st, uint8_t byte) {
  if (st == nullptr || st->buf == nullptr) return MQCODEC_ERR_UNKNOWN_MSG;
  uint8_t *b = st->buf;
  const int64_t expected = b[3] + kFraming;
  // A count outside the packet (a complete packet the caller left in place) restarts the hunt.
  if (st->len < 4 || st->len >= expected) {
    st->len = 0;
    memmove(b, b + 1, 3);
    b[3] = byte;
    if (byte != 0 && b[0] == kStx && known_type(b[2])) st->len = 4;
    return MQCODEC_MORE;
  }
  b[st->len++] = byte;
  if (st->len < expected) return MQCODEC_MORE;
  if (byte != kEtx) {
    st->len = 0;
    memset(b, 0, 4);
    return MQCODEC_ERR_LENGTH;
  }
  return static_cast<int32_t>(st->len);
}

int32_t mqcodec_input_rt17f(mqcodec_rawstruct *s, FILE *fp) {
  if (fp == nullptr) return -2;
  for (int c; (c = fgetc(fp)) != EOF;)
    if (const int32_t r = mqcodec_input_rt17(s, static_cast<uint8_t>(c))) return r;
  return -2;
}
