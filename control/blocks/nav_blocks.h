// Engine-state blocks of navigation records, written by the orbit processor to its mid-info
// file: one Kepler ephemeris (id 61), one GLONASS ephemeris (id 62), one almanac (id 64),
// one SBAS satellite data set (id 65).
// Each writer takes (buffer, capacity, GPS week, record, seconds of week) and returns the
// block's total length, 0 when the header is refused (null buffer, capacity below 25) and -1
// when the capacity is below the block's worst-case size (nothing is written then).
#pragma once

#include <stdint.h>

#include "base/records/sbas.h"
#include "codec/records/nav_records.h"
#include "control/blocks/block_format.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_BK_ID_EPH 61
#define NVX_BK_ID_GEPH 62
#define NVX_BK_ID_ALM 64
#define NVX_BK_ID_SBAS 65

ORBILINK_API int Encode_OneEph(uint8_t *buf, int capacity, int week, const mqcodec_eph *e, double sow);
ORBILINK_API int Encode_OneGEph(uint8_t *buf, int capacity, int week, const mqcodec_geph *g, double sow);
ORBILINK_API int Encode_OneAlm(uint8_t *buf, int capacity, int week, const mqcodec_alm *a, double sow);
// Readers of the payloads of blocks 61 and 62 (pos 25 for a block): each value widened into its
// member, the GLONASS frequency channel as a signed byte; the position after the record. Like
// the other record readers they are given no length: the caller must hold the record's worst
// case (282 - 4 or 157 - 4 bytes from pos) behind pos. Bytes of unknown length go through
// decode_eph and decode_geph.
ORBILINK_API int getbuff_eph(const uint8_t *buf, int pos, mqcodec_eph *e);
ORBILINK_API int getbuff_geph(const uint8_t *buf, int pos, mqcodec_geph *g);

// Results of the whole-block readers below, besides the position after the record.
#define NVX_BK_READ_ID (-1)     // the block is of another id
#define NVX_BK_READ_SHORT (-2)  // the block (25 + payload + 4 bytes) does not fit in length
#define NVX_BK_READ_CRC (-3)    // the CRC does not match
#define NVX_BK_READ_PAST (-4)   // the record runs past the payload (the members past it stay 0)

// One block 61 (62) of `length` bytes from its first sync byte: the header into *header (may be
// null), the record (zeroed first) from the payload; the position after the record, 0 when the
// header is refused (null arguments, length below 25, byte 3 not 25), else one of the results
// above. No byte at or past 25 + payload length is read into the record.
ORBILINK_API int decode_eph(const uint8_t *block, int length, bkheader *header, mqcodec_eph *e);
ORBILINK_API int decode_geph(const uint8_t *block, int length, bkheader *header, mqcodec_geph *g);
// SBAS satellite data set (id 65); -1 when the capacity is below the set's worst-case size.
ORBILINK_API int Encode_sbssat(uint8_t *buf, int capacity, int week, const mqcodec_sbssat_set *m, double sow);

ORBILINK_C_END
