// Fuzz target of the engine-state block readers. The first input byte picks the reader:
//  - the whole-block readers (header, ephemerides 61 and 62, float-filter entry), each on an
//    exact-size copy of the input as it stands and once more with the input sealed as a block
//    of the reader's id (sync, header length, payload length and CRC made to fit), so that
//    the payload readers see every mutation and any read past the block is caught;
//  - the record readers without a length (getbuff_*), each on a copy of the input followed by
//    zeros up to the record's largest coded size, the bytes their contract asks the caller to
//    hold: what is checked there is that no count takes a reader past its destination or past
//    that size (the copy ends exactly there).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "base/platform/platform.h"
#include "control/blocks/block_format.h"
#include "control/blocks/nav_blocks.h"
#include "control/blocks/record_blocks.h"
#include "control/blocks/tdf_block.h"
#include "fuzz/touch.hpp"

namespace {

using fuzzutil::g_sink;

// Largest coded size of any record reader below given zero-filled input: an observation with
// 255 + 255 values per slot array, a raw satellite of 255 signals, a state set of kMaxStates.
constexpr size_t kPad = 40000;
constexpr int kStates = 16;
constexpr int kMaxStates = 64;

std::vector<uint8_t> sealed(const uint8_t *data, size_t size, int id) {
  std::vector<uint8_t> b(data, data + size);
  if (b.size() < 29) b.resize(29);
  const int n = static_cast<int>(b.size()) - 29;
  if (n > 0xFFFF) return {};
  b[0] = NVX_BK_SYNC0, b[1] = NVX_BK_SYNC1, b[2] = NVX_BK_SYNC2, b[3] = NVX_BK_HEADLEN;
  b[4] = static_cast<uint8_t>(id), b[5] = static_cast<uint8_t>(id >> 8);
  b[7] = static_cast<uint8_t>(n), b[8] = static_cast<uint8_t>(n >> 8);
  const uint32_t crc = CalculateBlockCRC32BP(static_cast<uint32_t>(b.size() - 4), b.data());
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return b;
}

void whole_blocks(int which, const uint8_t *data, size_t size) {
  static ftrinfo entry;
  bkheader h{};
  mqcodec_eph e{};
  mqcodec_geph g{};
  const int ids[3] = {NVX_BK_ID_EPH, NVX_BK_ID_GEPH, 0};
  std::vector<uint8_t> as_is(data, data + size);
  std::vector<uint8_t> block = sealed(data, size, ids[which] != 0 ? ids[which] : 0x0101);
  for (const std::vector<uint8_t> *b : {&as_is, &block}) {
    const int n = static_cast<int>(b->size());
    g_sink = g_sink + static_cast<uint64_t>(decode_bkheader(b->data(), n, &h));
    if (which == 0) g_sink = g_sink + static_cast<uint64_t>(decode_eph(b->data(), n, &h, &e)) + e.prn;
    if (which == 1) g_sink = g_sink + static_cast<uint64_t>(decode_geph(b->data(), n, &h, &g)) + g.prn;
    if (which == 2) g_sink = g_sink + static_cast<uint64_t>(decode_ftrinfo(b->data(), n, &h, &entry));
  }
}

void record_readers(int which, const uint8_t *data, size_t size) {
  std::vector<uint8_t> b(size + kPad, 0);
  memcpy(b.data(), data, size);
  const uint8_t *p = b.data();
  int end = 0;
  switch (which) {
    case 0: { mqcodec_eph e{}; end = getbuff_eph(p, 0, &e); break; }
    case 1: { mqcodec_geph g{}; end = getbuff_geph(p, 0, &g); break; }
    case 2: { static obsd o; end = getbuff_obsd(p, 0, &o); break; }
    case 3: {
      gnss_obs_per_sat s{};
      end = getbuff_gnss_obs_per_sat(p, 0, &s);
      if (end > 0 && s.nsig > 0) fuzzutil::touch(s.sig, sizeof(gnss_obs_per_sig) * s.nsig);
      if (s.sig) nvxlib_get_allocator()->free(s.sig);
      break;
    }
    case 4: {
      // A state set whose count passes kMaxStates would read up to 9 x 65535^2 bytes of a
      // buffer the caller must hold: not a case a bounded input can exercise.
      if ((p[1] | p[2] << 8) > kMaxStates) return;
      static double x[kStates], P[kStates * kStates];
      end = getbuff_xp(p, 0, kStates, x, (size & 1) ? P : nullptr);
      break;
    }
    case 5: { static ssat s; end = getbuff_ssat(p, 0, &s); break; }
    case 6: { ssat_snrhist h{}; end = getbuff_snrsts(p, 0, &h); break; }
    case 7: { SFHighObs h{}; end = getbuff_highsfl(p, 0, &h); break; }
    case 8: { nvxlib_glosdbase gb{}; end = getbuff_glosdbasen(p, 0, &gb); break; }
    case 9: { nvxlib_rztd z{}; end = getbuff_rztd(p, 0, &z); break; }
    case 10: { litesol s{}; end = getbuff_litesol(p, 0, &s); break; }
    case 11: { static ftrinfo f; end = getbuff_ftrinfo(p, 0, &f); break; }
    case 12: { static sdobs s; end = getbuff_sobs(p, 0, &s); break; }
    case 13: {
      static ddobs d;
      memset(&d, 0, sizeof d);
      end = getbuff_sdobs(p, 0, &d);
      break;
    }
    default: { static trackparam t; end = getbuff_predictenu(p, 0, &t); break; }
  }
  g_sink = g_sink + static_cast<uint64_t>(end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  const int pick = data[0] % 18;
  ++data, --size;
  if (pick < 3) whole_blocks(pick, data, size);
  else record_readers(pick - 3, data, size);
  return 0;
}
