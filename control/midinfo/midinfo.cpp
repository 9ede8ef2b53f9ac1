// Mid-info packets and the RTK message cell.
#include "control/midinfo/midinfo.h"

#include <string.h>

#include "base/platform/platform.h"
#include "control/blocks/block_format.h"

namespace {

// Writes the low byte first by shifting, so the packet does not depend on the host's byte order.
// Bits above the 16th are dropped.
void put_u16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Milliseconds of week: tow * 1000 + 0.5, truncated to unsigned.
uint32_t msec(double tow) { return static_cast<uint32_t>(tow * 1000.0 + 0.5); }

}  // namespace

extern "C" {

int nvxlib_alloc_midinfosz(int type) {
  switch (type) {
    case 10: case 11: case 20: case 21: case 80: case 81: case 82: case 83:
      return 36;
    case 30:
      return 40;
    default:
      return 0;
  }
}

int nvxlib_max_midinfosz(void) { return NVX_MIDINFO_MAXSZ; }

int nvxlib_pack_midinfo(int week1, int type, int week2, const void *extras, uint8_t *out, double tow1,
                        double tow2) {
  const int size = nvxlib_alloc_midinfosz(type);
  if (size == 0 || !out) return 0;
  // Clearing first gives defined values to bytes 14 to 21, which nothing below sets, and to the
  // extras of a type 30 packet when extras is null. The CRC covers both.
  memset(out, 0, static_cast<size_t>(size));
  put_u32(out, NVX_MIDINFO_MAGIC);
  // A 36-byte packet gives 10: type 4, week 2 and milliseconds 4. Type 30 gives 14 with its 4
  // bytes of extras.
  put_u16(out + 4, static_cast<uint32_t>(size - 26));
  put_u16(out + 6, NVX_MIDINFO_VERSION);
  put_u16(out + 8, static_cast<uint32_t>(week1));
  put_u32(out + 10, msec(tow1));
  put_u32(out + 26, static_cast<uint32_t>(type));
  put_u16(out + 30, static_cast<uint32_t>(week2));
  put_u32(out + 32, msec(tow2));
  if (extras && size > 36) memcpy(out + 36, extras, static_cast<size_t>(size - 36));
  // The CRC covers the head and then the payload, the bytes before it in the wire form.
  uint8_t covered[NVX_MIDINFO_MAXSZ];
  memcpy(covered, out, 22);
  memcpy(covered + 22, out + 26, static_cast<size_t>(size - 26));
  // Comes after every other field is written, since the CRC is taken over their final bytes.
  // Skipping its own 4 bytes leaves 22 + (size - 26) = size - 4 bytes, so 32 or 36.
  put_u32(out + 22, CalculateBlockCRC32BP(static_cast<uint32_t>(size - 4), covered));
  return size;
}

int nvxlib_pack_midinfo_time(const void *rec1, int type, const void *rec2, const void *extras, uint8_t *out) {
  // A null record leaves its time zeroed, and the packet is still made.
  nvxlib_time t1{}, t2{};
  if (rec1) memcpy(&t1, rec1, sizeof t1);
  if (rec2) memcpy(&t2, rec2, sizeof t2);
  int w1 = 0, w2 = 0;
  const double tow1 = nvxlib_time2gpst(t1, &w1);
  const double tow2 = nvxlib_time2gpst(t2, &w2);
  return nvxlib_pack_midinfo(w1, type, w2, extras, out, tow1, tow2);
}

int nvxlib_midinfo_to_buff(const uint8_t *packet, uint8_t *buff, int len) {
  if (!packet || !buff || len <= 0) return 0;
  const int head = len < 22 ? len : 22;
  memcpy(buff, packet, static_cast<size_t>(head));
  int n = packet[4] | (packet[5] << 8);
  if (n > NVX_MIDINFO_MAXSZ - 26) n = NVX_MIDINFO_MAXSZ - 26;  // never read past a slot
  // The head goes first, then the payload, and the CRC gets what room is left. With a payload of
  // 10, len 36 gives 22 + 10 + 4, len 34 cuts the CRC to 2 bytes, and len 30 gives 22 + 8 with no
  // CRC.
  int payload = len - head < n ? len - head : n;
  if (payload < 0) payload = 0;
  if (payload > 0) memcpy(buff + head, packet + 26, static_cast<size_t>(payload));
  int crc = len - head - payload;
  if (crc > 4) crc = 4;
  if (crc > 0) memcpy(buff + head + payload, packet + 22, static_cast<size_t>(crc));
  return head + payload + (crc > 0 ? crc : 0);
}

nvxlib_rtkmsg *nvxlib_rtkmsg_create(void) {
  auto *cell = static_cast<nvxlib_rtkmsg *>(nvxlib_get_allocator()->calloc(1, sizeof(nvxlib_rtkmsg)));
  return cell;
}

int nvxlib_rtkmsg_release(nvxlib_rtkmsg *cell) {
  if (!cell) return -1;
  // Must be the same allocator table that nvxlib_rtkmsg_create took the cell from.
  nvxlib_get_allocator()->free(cell);
  return 0;
}

int nvxlib_rtkmsg_copy(nvxlib_rtkmsg *dst, const nvxlib_rtkmsg *src) {
  if (!dst || !src) return -1;
  dst->msg = src->msg;
  return 0;
}

}  // extern "C"
