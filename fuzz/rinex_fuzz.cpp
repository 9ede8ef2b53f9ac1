// Fuzz target of the RINEX readers: arbitrary text read as a file through a RINEX codec
// object (header, then body records until the end). Every delivered record is read through
// and written back with the RINEX writers, so that bad record contents show in both.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "codec/object/object.h"
#include "codec/rinex/rinex.h"
#include "fuzz/codec_cache.hpp"
#include "fuzz/touch.hpp"

namespace {

using fuzzutil::g_sink;
using fuzzutil::touch;
char g_out[MQCODEC_RNX_BUF];
mqcodec_rnxopt g_obsopt;
mqcodec_rnxnavopt g_navopt;


void setup_options() {
  static bool done = false;
  if (done) return;
  done = true;
  g_obsopt.version = 304;
  g_navopt.version = 304;
  g_obsopt.sysmask = g_navopt.sysmask = 255;
  memset(g_obsopt.satsel, 1, sizeof g_obsopt.satsel);
  memset(g_navopt.satsel, 1, sizeof g_navopt.satsel);
  memset(g_obsopt.codemask, '1', sizeof g_obsopt.codemask);
  const char *types[] = {"C1C", "L1C", "D1C", "S1C", "C2W", "L2W", "C5Q", "L5Q"};
  for (int s = 0; s < 6; ++s) {
    g_obsopt.nobs[s] = 8;
    for (int i = 0; i < 8; ++i) snprintf(g_obsopt.obstype[s][i], 4, "%s", types[i]);
  }
}

void callback(void *, int32_t, int32_t kind, void *record, void *) {
  if (record == nullptr) return;
  if (kind == MQCODEC_KIND_OBS) {
    const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
    touch(obs, sizeof *obs);
    for (int i = 0; i < obs->nsat; ++i) {
      touch(&obs->sat[i], sizeof obs->sat[i]);
      touch(obs->sat[i].sig, sizeof(gnss_obs_per_sig) * MQCODEC_OBS_NSIG);
    }
    g_obsopt.version = obs->nsat % 2 ? 211 : 304;
    mqcodec_outrnxobsb(g_out, &g_obsopt, obs, obs->nsat, obs->flag);
  } else if (kind == MQCODEC_KIND_EPH_GLO) {
    touch(record, sizeof(mqcodec_geph));
    mqcodec_outrnxgnavb(g_out, &g_navopt, static_cast<const mqcodec_geph *>(record));
  } else if (kind == 102 || kind == 125 || kind == 127 || kind == 128) {
    touch(record, sizeof(mqcodec_eph));
    mqcodec_outrnxnavb(g_out, &g_navopt, static_cast<const mqcodec_eph *>(record));
  } else if (kind == MQCODEC_KIND_RNX_OBSH) {
    const auto *info = static_cast<const mqcodec_rnxobsinfo *>(record);
    touch(info, sizeof *info);
    mqcodec_outrnxobsh_buf(g_out, &g_obsopt, info->obsh);
  } else if (kind == MQCODEC_KIND_RNX_GNAVH) {
    mqcodec_outrnxgnavh(g_out, &g_navopt, static_cast<const mqcodec_rnxgnavh *>(record));
  } else if (kind == 152 || (kind >= 155 && kind <= 157)) {
    const auto *h = static_cast<const mqcodec_rnxnavh *>(record);
    touch(h, sizeof *h);
    mqcodec_outrnxnavh(g_out, &g_navopt, h, kind);
  }
}

}  // namespace

// The codec object's blocks come from a cache rather than fresh pages at every input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzutil::CodecCache::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_options();
  if (size == 0) return 0;
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (fp == nullptr) return 0;
  const mqcodec_rinex_param param = {static_cast<uint8_t>(size % 3 == 0 ? 4 : 0), 1};
  mqcodec_object *obj = mqcodec_rinex_object_new(&param);
  if (obj != nullptr) {
    obj->ops.decode(obj, fp, 0, nullptr, callback);
    mqcodec_rinex_object_free(obj);
  }
  fclose(fp);
  return 0;
}
