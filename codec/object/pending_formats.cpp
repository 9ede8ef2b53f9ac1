// Placeholder entry points of the receiver modules that are not built in yet:
// decoders answer "no decoder for the format", writers write nothing. Each module removes its
// own placeholders from this file when it defines them.
#include "codec/object/allocator.h"
#include "codec/object/format_entries.h"

// Receiver readers and the NovAtel-framed writer.
int32_t mqcodec_input_oem4(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_ub370(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_vktoem(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_zelt(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_novatel_pro(int32_t, const void *, uint8_t *, int32_t) { return 0; }

