// Mid-info packets: small diagnostic records stamped by the processors at notable points of
// their work (double differences formed, datum taken, filter epoch, EKF import, fix, INS
// exchanges), and the RTK message cell through which the controller tells the INS engine about
// EKF-state imports and exports.
//
// A packet exists in two forms, both little-endian. The record form, as packed and queued:
//   0 magic 0x4D56CCAA | 4 payload length (size - 26) | 6 version 0x0100 | 8 GPS week of time 1 |
//   10 ms of week of time 1 | 14 eight zero bytes | 22 CRC-32 | 26 type | 30 GPS week of time 2 |
//   32 ms of week of time 2 | 36 extras (type 30 only)
// The wire form: record bytes 0-21, the payload (record bytes 26 .. size-1), then the CRC.
// The CRC-32 (reflected 0xEDB88320, initial 0, no final XOR) covers the bytes that precede it
// in the wire form.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_MIDINFO_MAGIC 0x4D56CCAAu
#define NVX_MIDINFO_VERSION 0x0100u
#define NVX_MIDINFO_MAXSZ 40

// Size of a packet of the given type: 36 (types 10, 11, 20, 21, 80-83), 40 (type 30), else 0.
ORBILINK_API int nvxlib_alloc_midinfosz(int type);
// 40, the slot size of every packet queue.
ORBILINK_API int nvxlib_max_midinfosz(void);
// Packs a record-form packet into out (at least the type's size); extras (size - 36 bytes) may
// be null. Returns the size, 0 for a type without a size (nothing written).
ORBILINK_API int nvxlib_pack_midinfo(int week1, int type, int week2, const void *extras, uint8_t *out,
                                     double tow1, double tow2);
// As nvxlib_pack_midinfo with the two times read from the beginnings of rec1 and rec2 (records
// that begin with an nvxlib_time, such as an IMU sample or an EKF state).
ORBILINK_API int nvxlib_pack_midinfo_time(const void *rec1, int type, const void *rec2, const void *extras,
                                          uint8_t *out);
// Writes the wire form of a record-form packet, clipped to len bytes. Returns the bytes written.
ORBILINK_API int nvxlib_midinfo_to_buff(const uint8_t *packet, uint8_t *buff, int len);

// The RTK message cell: 1 after the filter imported an EKF state at the epoch, 2 after it
// exported its state; the INS engine reads it and marks it read with -1.
typedef struct nvxlib_rtkmsg {
  int32_t msg;
} nvxlib_rtkmsg;

// A cell holding 0, from the general allocator table; null when allocation fails.
ORBILINK_API nvxlib_rtkmsg *nvxlib_rtkmsg_create(void);
// Frees the cell: 0, -1 for null.
ORBILINK_API int nvxlib_rtkmsg_release(nvxlib_rtkmsg *cell);
// Copies the int: 0, -1 when either cell is null.
ORBILINK_API int nvxlib_rtkmsg_copy(nvxlib_rtkmsg *dst, const nvxlib_rtkmsg *src);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(nvxlib_rtkmsg) == 4, "nvxlib_rtkmsg is one int");
#endif
