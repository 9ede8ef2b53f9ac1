// Entry points of the format readers and writers that the codec objects dispatch to by format
// (codec/object.cpp). Each format's module defines its entry points; until it lands, a
// placeholder in codec/pending_<format>.cpp answers -8002 (no decoder or encoder for the
// format) and the module removes that placeholder file when it adds its own definitions.
//
// Decoders take one byte at a time inside the family state that the object owns and return a
// message kind (> 0) when a message completed into its record, 0 while more input is needed,
// or a negative code. Encoders write into the object's output buffer and return its length.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "codec/object/message_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct mqcodec_outblock mqcodec_outblock;
typedef struct mqcodec_nmeastruct mqcodec_nmeastruct;

// RTCM family (codec/pending_rtcm3.cpp, codec/pending_kyvo.cpp).
ORBILINK_API int32_t mqcodec_input_rtcm3(mqcodec_rtcmstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_input_kyvo(mqcodec_rtcmstruct *state, uint8_t byte);
// Writers: bytes written into buffer (at most MQCODEC_FRAME_BYTES), 0 for nothing.
ORBILINK_API int32_t mqcodec_gen_rtcm3(mqcodec_rtcm_clone *clone, int32_t kind, uint8_t *buffer);
ORBILINK_API int32_t mqcodec_gen_kyvo(mqcodec_rtcm_clone *clone, int32_t kind, int32_t index,
                                      uint8_t *buffer);

// Raw receiver family (codec/binary/: one reader per receiver format, the NovAtel-family writer).
ORBILINK_API int32_t mqcodec_input_oem4(mqcodec_rawstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_input_ubx(mqcodec_rawstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_input_ub370(mqcodec_rawstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_input_rt17(mqcodec_rawstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_input_vktoem(mqcodec_rawstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_input_mtk(mqcodec_rawstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_input_zelt(mqcodec_rawstruct *state, uint8_t byte);
ORBILINK_API int32_t mqcodec_novatel_pro(int32_t kind, const void *record, uint8_t *buffer,
                                         int32_t index);

// RINEX family (codec/rinex/): header and body readers on an open file, and the
// writers' dispatch by kind (bytes written into a MQCODEC_RINEX_OUT_BYTES buffer, 0 for none).
ORBILINK_API int32_t mqcodec_open_rnxctr(mqcodec_rinexstruct *state, FILE *fp);
ORBILINK_API int32_t mqcodec_input_rnxctr(mqcodec_rinexstruct *state, FILE *fp);
ORBILINK_API int32_t mqcodec_rinex_encode_char(int32_t kind, const void *record,
                                               const void *obsopt, const void *navopt,
                                               int32_t met_version, uint8_t *buffer);

// NMEA family (codec/nmea/). The state is the NMEA reader's own record:
// create allocates and initialises it through mqcodec__allocator (null on failure), release
// frees its records and the state itself.
ORBILINK_API mqcodec_nmeastruct *mqcodec_nmea_state_create(int32_t opt308);
ORBILINK_API void mqcodec_nmea_state_release(mqcodec_nmeastruct *state);
ORBILINK_API void *mqcodec_nmea_state_record(mqcodec_nmeastruct *state, int32_t kind);
ORBILINK_API int32_t mqcodec_decode_nmea(mqcodec_nmeastruct *state, uint8_t byte, int32_t arg);
ORBILINK_API int32_t mqcodec_deframe_nmea(mqcodec_nmeastruct *state, mqcodec_outblock *out,
                                          uint8_t byte);
ORBILINK_API void *mqcodec_nmea_clone(const void *solution, int32_t kind);
ORBILINK_API int32_t mqcodec_nmea_clonestruct_free(void *clone);
ORBILINK_API int32_t mqcodec_nmea_encode_bybuf(const void *object, int32_t kind, void *clone,
                                               uint8_t *buffer);

ORBILINK_C_END
