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
// the other record readers they do not check their input's length.
ORBILINK_API int getbuff_eph(const uint8_t *buf, int pos, mqcodec_eph *e);
ORBILINK_API int getbuff_geph(const uint8_t *buf, int pos, mqcodec_geph *g);
// SBAS satellite data set (id 65); -1 when the capacity is below the set's worst-case size.
ORBILINK_API int Encode_sbssat(uint8_t *buf, int capacity, int week, const mqcodec_sbssat_set *m, double sow);

ORBILINK_C_END
