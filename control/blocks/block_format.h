// Engine-state blocks: a 25-byte header (sync AA 44 13, header length, message id, payload
// length, GPS week and milliseconds of week, a header value and two reserved words), a payload
// of little-endian values in raw or tagged codings, and a CRC-32 (reflected 0x04C11DB7,
// initial value 0, no final XOR). Nothing is aligned.
//
// Tagged codings: a non-zero value is a width byte (4 or 8) and the value's bytes; zero is the
// two bytes 01 00. Readers accept tag 1 with any following byte as that small unsigned value.
// The setbuff_/getbuff_ functions do not check capacity: a writer checks its worst-case size
// against the capacity before it starts, a reader checks each value against the payload end.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_BK_SYNC0 0xAA
#define NVX_BK_SYNC1 0x44
#define NVX_BK_SYNC2 0x13
#define NVX_BK_HEADLEN 25
#define NVX_BK_CRCLEN 4

typedef struct bkheader {
  uint8_t headlen;
  int16_t msgid;
  uint8_t reserved;
  int16_t length;     // payload bytes
  int16_t week;
  double sow;         // milliseconds field (as an unsigned count) x 0.001
  int16_t headval;
  int32_t reserved1;
  int32_t reserved2;
} bkheader;

// Header with payload length 0; 25, or 0 for a null block, a capacity below 25 or an id whose
// low 16 bits are 0.
ORBILINK_API int encode_bk_init_header(uint8_t *block, int capacity, int id, int headval, int week,
                                       int reserved1, int reserved2, double sow);
// 25 when byte 3 is 25, -1 when it is not (the header is filled either way), 0 for null
// arguments or a length below 25. Sync, id and CRC are not checked.
ORBILINK_API int decode_bkheader(const uint8_t *block, int length, bkheader *header);
// Stores the payload length, appends the CRC; returns the block's total length.
ORBILINK_API int encode_bk_finish(uint8_t *block, int position);

ORBILINK_API uint32_t CRC32ValueBP(int value);
ORBILINK_API uint32_t CalculateBlockCRC32BP(uint32_t length, const uint8_t *bytes);

ORBILINK_API double time2double(nvxlib_time t);
// A zero time for a value that is no time (NaN, infinite, beyond +-9e18 s).
ORBILINK_API nvxlib_time double2time(double x);

ORBILINK_API int setbuff_uchar(uint8_t *buf, int pos, uint8_t v);
ORBILINK_API int setbuff_char(uint8_t *buf, int pos, int8_t v);
ORBILINK_API int setbuff_ushort(uint8_t *buf, int pos, uint16_t v);
ORBILINK_API int setbuff_short(uint8_t *buf, int pos, int16_t v);
ORBILINK_API int setbuff_int_old(uint8_t *buf, int pos, int32_t v);
ORBILINK_API int setbuff_float_old(uint8_t *buf, int pos, float v);
ORBILINK_API int setbuff_double_old(uint8_t *buf, int pos, double v);
ORBILINK_API int setbuff_int(uint8_t *buf, int pos, int32_t v);
ORBILINK_API int setbuff_uint(uint8_t *buf, int pos, uint32_t v);
ORBILINK_API int setbuff_long(uint8_t *buf, int pos, int64_t v);
ORBILINK_API int setbuff_float(uint8_t *buf, int pos, double v);
ORBILINK_API int setbuff_double(uint8_t *buf, int pos, double v);
ORBILINK_API int setbuff_time(uint8_t *buf, int pos, nvxlib_time t);
ORBILINK_API int setbuff_array_uchar(uint8_t *buf, int pos, const uint8_t *v, int n);
ORBILINK_API int setbuff_array_ushort(uint8_t *buf, int pos, const uint16_t *v, int n);
ORBILINK_API int setbuff_array_short(uint8_t *buf, int pos, const int16_t *v, int n);
ORBILINK_API int setbuff_array_int(uint8_t *buf, int pos, const int32_t *v, int n);
ORBILINK_API int setbuff_array_uint(uint8_t *buf, int pos, const uint32_t *v, int n);
ORBILINK_API int setbuff_array_long(uint8_t *buf, int pos, const int64_t *v, int n);
ORBILINK_API int setbuff_array_float(uint8_t *buf, int pos, const float *v, int n);
ORBILINK_API int setbuff_array_double(uint8_t *buf, int pos, const double *v, int n);
ORBILINK_API int setbuff_array_time(uint8_t *buf, int pos, const nvxlib_time *v, int n);
ORBILINK_API int setbuff_uchar_bybit(uint8_t *buf, int pos, const uint8_t *v, int n);

ORBILINK_API int getbuff_uchar(const uint8_t *buf, int pos, uint8_t *v);
ORBILINK_API int getbuff_char(const uint8_t *buf, int pos, int8_t *v);
ORBILINK_API int getbuff_ushort(const uint8_t *buf, int pos, uint16_t *v);
ORBILINK_API int getbuff_short(const uint8_t *buf, int pos, int16_t *v);
ORBILINK_API int getbuff_int_old(const uint8_t *buf, int pos, int32_t *v);
ORBILINK_API int getbuff_float_old(const uint8_t *buf, int pos, float *v);
ORBILINK_API int getbuff_double_old(const uint8_t *buf, int pos, double *v);
ORBILINK_API int getbuff_int(const uint8_t *buf, int pos, int32_t *v);
ORBILINK_API int getbuff_uint(const uint8_t *buf, int pos, uint32_t *v);
ORBILINK_API int getbuff_long(const uint8_t *buf, int pos, int64_t *v);
ORBILINK_API int getbuff_float(const uint8_t *buf, int pos, float *v);
ORBILINK_API int getbuff_double(const uint8_t *buf, int pos, double *v);
ORBILINK_API int getbuff_time(const uint8_t *buf, int pos, nvxlib_time *v);
ORBILINK_API int getbuff_array_uchar(const uint8_t *buf, int pos, uint8_t *v, int n);
ORBILINK_API int getbuff_array_ushort(const uint8_t *buf, int pos, uint16_t *v, int n);
ORBILINK_API int getbuff_array_short(const uint8_t *buf, int pos, int16_t *v, int n);
ORBILINK_API int getbuff_array_int(const uint8_t *buf, int pos, int32_t *v, int n);
ORBILINK_API int getbuff_array_uint(const uint8_t *buf, int pos, uint32_t *v, int n);
ORBILINK_API int getbuff_array_long(const uint8_t *buf, int pos, int64_t *v, int n);
ORBILINK_API int getbuff_array_float(const uint8_t *buf, int pos, float *v, int n);
ORBILINK_API int getbuff_array_double(const uint8_t *buf, int pos, double *v, int n);
ORBILINK_API int getbuff_array_time(const uint8_t *buf, int pos, nvxlib_time *v, int n);
ORBILINK_API int getbuff_uchar_bybit(const uint8_t *buf, int pos, uint8_t *v, int n);

ORBILINK_C_END
