// u-blox UBX reader: frames synchronised on B5 62 with the 8-bit Fletcher checksum;
// RXM-RAWX (0x02 0x15) is decoded into observation epochs (kind 101), RXM-SFRBX (0x02 0x13)
// only has its satellite checked. The reader works inside the raw family state
// (mqcodec_rawstruct); its entry point mqcodec_input_ubx is declared in
// codec/object/format_entries.h.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Frames the UBX reader refused since the state was made (length, checksum, unknown or short
// messages, unaccepted satellites): every -1 result counts once.
ORBILINK_API int32_t mqcodec_ubx_failures(const mqcodec_rawstruct *state);

ORBILINK_C_END
