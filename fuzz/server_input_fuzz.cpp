// Fuzz target of the server's input path: the bytes of a rover and a base stream through the
// server's codec objects into its decode callback, and from there into a scripted controller
// (the engine's own is far too slow for fuzzing), the orbit processor and the result output,
// base then rover in reads of one size, as the GNSS thread does.
//
// Input: byte 0 picks the rover format (bits 0-2: RTCM 3, kyvo, RT17, vktoem, UB370), whether
// the bytes are wrapped in frames with good checksums (bit 3, fuzz/frames.hpp) and the
// solution the controller gives (bits 4-5: none, single, fixed; bit 6: no satellites); byte 1
// the read size; bytes 2-3 where the rover bytes end and the base bytes begin.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "base/records/solution.h"
#include "fuzz/codec_cache.hpp"
#include "fuzz/frames.hpp"
#include "server/rtksvr/rtksvr_internal.hpp"
#include "tests/server/rtksvr/server_fixture.h"

namespace rs = orbilink::rtksvr;
namespace ids = fuzzutil::ids;

namespace {

// The scripted controller of the server tests: every rover epoch gets the solution the input
// chose (the script's quality and satellite count).
using rtksvr_test::script;

// The INS side takes nothing from the callback in these runs (no navigation solution).
int ins_state(void *, const nvxlib_ekf_state *) { return 0; }
int ins_navsol(void *, const navsol *) { return 0; }
const nvxlib_ins_ifx *no_ins() {
  static const nvxlib_ins_ifx t = [] {
    nvxlib_ins_ifx f{};
    f.input_ekfstate = ins_state;
    f.add_navsol = ins_navsol;
    return f;
  }();
  return &t;
}

// ---- the server's context, made once; the codec objects anew for every input (their blocks
// from fuzz/codec_cache.hpp) ---------------------------------------------------------------
constexpr int kFormats[5] = {MQCODEC_FMT_RTCM3, MQCODEC_FMT_KYVO, 20, 21, 25};

mqcodec_object *new_codec(int format, int index) {
  mqcodec_object *obj = nullptr;
  mqcodec_object_param p{};
  p.maxsat = 128;
  p.nstate = 1;
  if (format == MQCODEC_FMT_RTCM3 || format == MQCODEC_FMT_KYVO) {
    p.subtype = format == MQCODEC_FMT_RTCM3 ? 'U' : 'j';
    obj = mqcodec_get_rtcm_allocator()->new_(&p);
  } else {
    p.subtype = format == 20 ? '<' : format == 21 ? 'X' : 1;
    obj = mqcodec_get_raw_allocator()->new_(&p);
  }
  if (obj != nullptr) {
    int32_t i = index;
    obj->ops.setopt(obj, MQCODEC_OPT_STREAM_INDEX, &i, nullptr, nullptr);
  }
  return obj;
}

void free_codec(mqcodec_object *obj, int format) {
  if (obj == nullptr) return;
  if (format == MQCODEC_FMT_RTCM3 || format == MQCODEC_FMT_KYVO) mqcodec_get_rtcm_allocator()->free(obj);
  else mqcodec_get_raw_allocator()->free(obj);
}

rs::Context *context() {
  static rs::Context *ctx = [] {
    auto *c = new rs::Context();
    c->svr = new rs::ServerCore();
    pthread_mutex_init(&c->svr->lock, nullptr);
    pthread_mutex_init(&c->outlock, nullptr);
    for (stream &s : c->svr->streams) strinit(&s);  // no device: output goes nowhere
    c->orbit_ifx = nvxlib_get_orbit_ifx();
    c->orbit = c->orbit_ifx->create();
    c->rtktc_ifx = rtksvr_test::fake_ifx();
    const rtk_create_opt counts{};
    c->rtktc = c->rtktc_ifx->create(&counts, c->orbit);
    c->ins_ifx = no_ins();
    c->gnssRate = c->epochRate = 5;
    c->imuRate = 100;
    nvxlib_malloc_solinfo(&c->received, 186);
    c->satList = new nvxlib_gnss_obs();
    c->satList->sat = new gnss_obs_per_sat[rs::kSatListMax]();
    c->codec[4] = new_codec(MQCODEC_FMT_KYVO, 4);  // the result encoder
    return c;
  }();
  return ctx;
}

// The stream's bytes, wrapped in frames of its format when asked.
size_t framed(int format, const uint8_t *data, size_t size, uint8_t *out, size_t cap) {
  switch (format) {
    case 20: return fuzzutil::rt17_packets(data, size, ids::kRt17Types, fuzzutil::count(ids::kRt17Types), out, cap);
    case 21: {
      const fuzzutil::NovatelIds which{ids::kVktoem, fuzzutil::count(ids::kVktoem)};
      return fuzzutil::novatel_frames(data, size, which, out, cap, 4096);
    }
    case 25: {
      const fuzzutil::NovatelIds which{ids::kUb370Novatel, fuzzutil::count(ids::kUb370Novatel), nullptr, 0,
                                       ids::kUb370Own, fuzzutil::count(ids::kUb370Own)};
      return fuzzutil::novatel_frames(data, size, which, out, cap, 4096);
    }
    case MQCODEC_FMT_KYVO: return fuzzutil::kyvo_frames(data, size, out, cap);
    default: return fuzzutil::rtcm3_frames(data, size, out, cap);
  }
}

void feed(rs::Context *ctx, int which, const uint8_t *bytes, size_t n) {
  // The read buffer of the stream, as the GNSS thread hands it to the codec object.
  uint8_t *buf = ctx->svr->buff[which];
  memcpy(buf, bytes, n);
  ctx->codec[which]->ops.decode(ctx->codec[which], buf, static_cast<int32_t>(n), ctx, rs::nvxlib_mqcodec_decode_cb);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzutil::CodecCache::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  rs::Context *ctx = context();
  if (ctx->orbit == nullptr || ctx->rtktc == nullptr || ctx->codec[4] == nullptr) return 0;
  const int rover_format = kFormats[(data[0] & 7) % 5];
  const bool wrap = (data[0] & 8) != 0;
  static const int kQuality[4] = {0, 1, 4, 5};
  rtksvr_test::set_script(kQuality[(data[0] >> 4) & 3], (data[0] & 64) ? 0 : 12);
  const size_t chunk = 64 + 32 * static_cast<size_t>(data[1]);  // 64 .. 8224, at most the buffer
  const size_t cut = (static_cast<size_t>(data[2]) | static_cast<size_t>(data[3]) << 8) % (size - 3);
  const uint8_t *rover = data + 4;
  const size_t nrover = cut, nbase = size - 4 - cut;
  const uint8_t *base = rover + nrover;

  static std::vector<uint8_t> rover_bytes(1 << 18), base_bytes(1 << 18);
  static uint8_t buffers[2][rs::kBuffSize];
  ctx->svr->buff[0] = buffers[0], ctx->svr->buff[1] = buffers[1];
  size_t nr = nrover, nb = nbase;
  const uint8_t *r = rover, *b = base;
  if (wrap) {
    nr = framed(rover_format, rover, nrover, rover_bytes.data(), rover_bytes.size());
    nb = framed(MQCODEC_FMT_RTCM3, base, nbase, base_bytes.data(), base_bytes.size());
    r = rover_bytes.data(), b = base_bytes.data();
  }

  // A fresh server state for each input: codec objects, callback state, counters of epochs.
  ctx->format[0] = rover_format, ctx->format[1] = MQCODEC_FMT_RTCM3;
  ctx->codec[0] = new_codec(rover_format, 0);
  ctx->codec[1] = new_codec(MQCODEC_FMT_RTCM3, 1);
  ctx->lastGoodTime = nvxlib_time{};
  ctx->invalidCount = 0;
  ctx->handshake.store(rs::kReady);
  rs::g_eph_seen.store(0);
  script().opt = nvxlib_rtktc_opt{};
  script().selectors.clear();
  const size_t step = chunk < static_cast<size_t>(rs::kBuffSize) ? chunk : static_cast<size_t>(rs::kBuffSize);
  if (ctx->codec[0] != nullptr && ctx->codec[1] != nullptr) {
    for (size_t ir = 0, ib = 0; ir < nr || ib < nb;) {
      const size_t kb = nb - ib < step ? nb - ib : step, kr = nr - ir < step ? nr - ir : step;
      if (kb > 0) feed(ctx, 1, b + ib, kb);
      if (kr > 0) feed(ctx, 0, r + ir, kr);
      ib += kb, ir += kr;
    }
  }
  free_codec(ctx->codec[0], rover_format);
  free_codec(ctx->codec[1], MQCODEC_FMT_RTCM3);
  ctx->codec[0] = ctx->codec[1] = nullptr;
  return 0;
}
