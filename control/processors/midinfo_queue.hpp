// The processors' mid-info packet queues: whole packets of the largest mid-info size back to
// back with a count. A full queue drops new packets; the drain writes whole packets only.
#pragma once

#include <stdint.h>
#include <string.h>

#include "control/midinfo/midinfo.h"

namespace orbilink::processors {

// Size of a queued record-form packet (0 for an unknown type).
inline int queued_size(const uint8_t *packet) {
  const int type = packet[26] | (packet[27] << 8) | (packet[28] << 16) | (packet[29] << 24);
  return nvxlib_alloc_midinfosz(type);
}

// Appends a packet of `type` stamped with two times (records that begin with an nvxlib_time)
// while fewer than `cap` are queued; false when the queue is full or absent.
inline bool queue_packet(uint8_t *queue, int32_t &queued, int cap, int type, const void *t1, const void *t2,
                         const void *extras = nullptr) {
  if (!queue || queued < 0 || queued >= cap) return false;
  uint8_t *slot = queue + static_cast<size_t>(queued) * NVX_MIDINFO_MAXSZ;
  if (nvxlib_pack_midinfo_time(t1, type, t2, extras, slot) <= 0) return false;
  ++queued;
  return true;
}

// Writes the queued packets in wire form into buff while each whole packet fits; the ones that
// do not fit (and those after them) stay queued in order. Returns the bytes written. Kept so on
// purpose: clipping a packet to the room left and emptying the queue would hand the reader a
// packet it cannot decode and lose every packet after it; waiting, they go out whole next time.
inline int drain_queue(uint8_t *queue, int32_t &queued, uint8_t *buff, int len) {
  if (!queue || queued <= 0) return 0;
  int total = 0, k = 0;
  for (; k < queued; ++k) {
    const uint8_t *pk = queue + static_cast<size_t>(k) * NVX_MIDINFO_MAXSZ;
    const int size = queued_size(pk);
    if (size <= 0) continue;  // never queued by the packers; dropped
    if (!buff || len - total < size) break;
    total += nvxlib_midinfo_to_buff(pk, buff + total, size);
  }
  const int left = queued - k;
  if (left > 0 && k > 0)
    memmove(queue, queue + static_cast<size_t>(k) * NVX_MIDINFO_MAXSZ, static_cast<size_t>(left) * NVX_MIDINFO_MAXSZ);
  queued = left;
  return total;
}

}  // namespace orbilink::processors
