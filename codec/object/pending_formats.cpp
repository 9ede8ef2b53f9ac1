// Placeholder entry points of the receiver and RINEX modules that are not built in yet:
// decoders answer "no decoder for the format", writers write nothing. Each module removes its
// own placeholders from this file when it defines them.
#include "codec/object/allocator.h"
#include "codec/object/format_entries.h"

// Receiver readers and the NovAtel-framed writer.
int32_t mqcodec_input_oem4(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_ub370(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_rt17(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_vktoem(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_zelt(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_novatel_pro(int32_t, const void *, uint8_t *, int32_t) { return 0; }

// RINEX readers and writers.
int32_t mqcodec_open_rnxctr(mqcodec_rinexstruct *, FILE *) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_rnxctr(mqcodec_rinexstruct *, FILE *) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_rinex_encode_char(int32_t, const void *, const void *, const void *, int32_t,
                                  uint8_t *) {
  return 0;
}
