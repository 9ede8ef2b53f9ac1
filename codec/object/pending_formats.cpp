// Placeholder entry points of the receiver and NMEA modules that are not built in yet:
// decoders answer "no decoder for the format", writers write nothing. Each module removes its
// own placeholders from this file when it defines them.
#include "codec/object/allocator.h"
#include "codec/object/format_entries.h"

// Receiver readers and the NovAtel-framed writer.
int32_t mqcodec_input_oem4(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_ubx(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_ub370(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_rt17(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_vktoem(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_mtk(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_input_zelt(mqcodec_rawstruct *, uint8_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_novatel_pro(int32_t, const void *, uint8_t *, int32_t) { return 0; }

// NMEA reader and writer. The placeholder state is an empty allocation, so that the objects'
// state handling is the same as with the real reader.
struct mqcodec_nmeastruct {
  int32_t opt308;
};

mqcodec_nmeastruct *mqcodec_nmea_state_create(int32_t opt308) {
  auto *state = static_cast<mqcodec_nmeastruct *>(mqcodec::detail::alloc_zeroed(sizeof(mqcodec_nmeastruct)));
  if (state != nullptr) state->opt308 = opt308;
  return state;
}
void mqcodec_nmea_state_release(mqcodec_nmeastruct *state) { mqcodec::detail::release(state); }
void *mqcodec_nmea_state_record(mqcodec_nmeastruct *, int32_t) { return nullptr; }
int32_t mqcodec_decode_nmea(mqcodec_nmeastruct *, uint8_t, int32_t) { return MQCODEC_ERR_FORMAT; }
int32_t mqcodec_deframe_nmea(mqcodec_nmeastruct *, mqcodec_outblock *, uint8_t) {
  return MQCODEC_ERR_FORMAT;
}
void *mqcodec_nmea_clone(const void *, int32_t) { return mqcodec::detail::alloc_zeroed(8); }
int32_t mqcodec_nmea_clonestruct_free(void *clone) {
  mqcodec::detail::release(clone);
  return 0;
}
int32_t mqcodec_nmea_encode_bybuf(const void *, int32_t, void *, uint8_t *) { return 0; }
