// Placeholder entry points of the kyvo reader and writer: no kyvo support is built in yet, so
// both answer "no decoder/encoder for the format". The kyvo module deletes this file when it
// defines mqcodec_input_kyvo and mqcodec_gen_kyvo.
#include "codec/format_entries.h"

int32_t mqcodec_input_kyvo(mqcodec_rtcmstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_gen_kyvo(mqcodec_rtcm_clone *, int32_t, int32_t, uint8_t *) {
  return MQCODEC_ERR_FORMAT;
}
