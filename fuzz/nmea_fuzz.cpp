// Fuzz target of the NMEA reader and writer: arbitrary bytes decoded or deframed through an
// NMEA codec object, every delivered record read through; or every sentence writer run on a
// writer record built from the input bytes. The first byte picks the pass (one pass per input
// rather than all three makes each execution cheaper; the corpus holds each seed per pass).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codec/nmea/nmea.h"
#include "codec/nmea/nmea_writer.h"
#include "codec/object/object.h"
#include "fuzz/raw_fuzz.hpp"

namespace {

using fuzzutil::g_sink;
using fuzzutil::touch;

void callback(void *, int32_t status, int32_t kind, void *record, void *) {
  if (status != 0 || record == nullptr) return;
  if (kind == MQCODEC_NMEA_GSV) {
    const auto *g = static_cast<const mqcodec_nmea_gsv *>(record);
    touch(g->sats, sizeof(mqcodec_nmea_gsv_sat) * MQCODEC_NMEA_GSV_SATS);
  } else if (kind >= MQCODEC_KIND_NMEA_FIRST && kind <= MQCODEC_KIND_NMEA_LAST) {
    touch(record, 8);  // every record is at least 8 bytes
  }
}

void deframed(void *, int32_t status, int32_t, void *record, void *) {
  if (status != 0 || record == nullptr) return;
  const auto *b = static_cast<const mqcodec_outblock *>(record);
  touch(b->buf, static_cast<size_t>(b->len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int pass = data[0] % 3;
  ++data, --size;
  if (pass < 2) {
    mqcodec_object *o = mqcodec_get_nmea_allocator()->new_(nullptr);
    if (o == nullptr) return 0;
    if (pass == 0) o->ops.decode(o, data, static_cast<int32_t>(size), nullptr, callback);
    else o->ops.deframe(o, data, static_cast<int32_t>(size), nullptr, deframed);
    mqcodec_get_nmea_allocator()->free(o);
    return 0;
  }
  // The writers on a record whose bytes come from the input (no satellite list).
  mqcodec_nmea_msg m{};
  memcpy(&m, data, size < sizeof m ? size : sizeof m);
  m.sats = nullptr;
  m.nsat_list = 0;
  uint8_t out[MQCODEC_NMEA_WRITE_BYTES];
  using Writer = int32_t (*)(uint8_t *, const mqcodec_nmea_msg *, int32_t);
  const Writer writers[] = {mqcodec_gga_encode, mqcodec_uta_encode, mqcodec_hdt_encode,
                            mqcodec_gst_encode, mqcodec_gsa_encode, mqcodec_rmc_encode,
                            mqcodec_vtg_encode, mqcodec_zda_encode, mqcodec_gll_encode,
                            mqcodec_ntr_encode, mqcodec_pjk_encode, mqcodec_avr_encode,
                            mqcodec_gsv_encode, mqcodec_grs_encode};
  for (Writer w : writers) g_sink = g_sink + static_cast<uint64_t>(w(out, &m, 0));
  return 0;
}
