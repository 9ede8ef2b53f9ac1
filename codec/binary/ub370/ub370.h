// Unicore UB370 reader: NovAtel-framed logs (sync AA 44 12, 28-byte header) under NovAtel log
// ids in format 19 (sub-type 0) and, in format 25 (sub-type 1), also the receiver's own frames
// (sync AA 44 B5, 24-byte header) under its own message ids: observations, ephemerides,
// ionosphere/UTC parameters, solutions and satellite lists. The per-byte entry
// mqcodec_input_ub370 is declared in codec/object/format_entries.h.
#pragma once

#include <stdint.h>

#include "codec/binary/novatel/novatel.h"
#include "codec/object/message_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

enum {
  MQCODEC_UB370_HEADER_BYTES = 24,  // own frame header
  MQCODEC_UB370_MAX_BODY = 8164,    // an own frame fills at most the 8192-byte buffer
};

// One NovAtel-framed frame from a caller's buffer (the caller's bytes are not written):
// -1 for a block of 7 bytes or less or a body above 8160 bytes, 0 when the block does not
// hold the whole frame, else the result of the frame's decoder; *consumed is the length.
ORBILINK_API int32_t mqcodec_input_ub370_block(mqcodec_rawstruct *state, const uint8_t *block,
                                               int32_t length, int32_t *consumed);
// Delimits own and NovAtel-framed frames without checking them: the frame length once a
// frame is whole (the caller takes it and sets the count to 0), -8004 for a body length out
// of range, -8006 for a third sync byte of neither kind, else 0.
ORBILINK_API int32_t mqcodec_deframe_ub370(mqcodec_novatel_deframe *state, uint8_t byte);

ORBILINK_C_END
