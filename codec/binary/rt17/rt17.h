// Trimble RT17 reader: packets STX status type length data checksum ETX (types 0x40 general
// output, 0x55 satellite-data reply, 0x57 raw data), multi-page records reassembled in the raw
// state's frame buffer, raw-data observation records into epochs (kind 101) and satellite-data
// replies into ephemerides (102, 103, 127, 128) and ionosphere/UTC parameters (119). The
// per-byte entry mqcodec_input_rt17 is declared in codec/object/format_entries.h.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "codec/object/message_records.h"
#include "codec/object/object.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

enum {
  MQCODEC_RT17_PACKET_BYTES = 261,  // largest packet: 255 data bytes and 6 framing bytes
};

// Navigation-parameter record (kinds 110-122) as the raw readers fill it: the first 104 bytes
// of the navigation slot's record.
typedef struct mqcodec_navpar {
  double ion[8];  // ionosphere alpha0..alpha3, beta0..beta3
  double a0;      // UTC A0 (s)
  double a1;      // UTC A1 (s/s)
  double tot;     // UTC reference time of week (s)
  double wnt;     // UTC reference week
  double leaps;   // leap seconds, delta t LS (s)
} mqcodec_navpar;

// One whole packet from a caller's buffer of `length` bytes: 0 without effect when an argument
// is missing, the length is 5 or less, the block does not start a packet of a known type or
// does not hold all of it; otherwise *consumed is the packet length and the result is that of
// the per-byte reader at the packet's last byte.
ORBILINK_API int32_t mqcodec_input_rt17_block(mqcodec_rawstruct *state, const uint8_t *packet,
                                              int32_t length, int32_t *consumed);
// Delimits packets without checking them. `state->buf` must hold MQCODEC_RT17_PACKET_BYTES;
// `state->len` is the count of bytes held. Returns the packet length when one is complete (the
// caller takes it and sets the count to 0), -8004 when its last byte is not ETX, else 0.
ORBILINK_API int32_t mqcodec_deframe_rt17(mqcodec_outblock *state, uint8_t byte);
// Reads a file through the per-byte reader: the first non-zero result, -2 at its end.
ORBILINK_API int32_t mqcodec_input_rt17f(mqcodec_rawstruct *state, FILE *fp);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(mqcodec_navpar) == 104, "navigation-parameter record is 104 bytes");
#endif
