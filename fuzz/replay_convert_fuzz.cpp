// Fuzz target of the replay converter's readers: the input split into a rover UBX capture and
// a base RTCM 3 stream through the converter (its frame search of the recorded base stream,
// the RXM-SFRBX frames with their GPS parity and GLONASS Hamming checks, the ephemeris
// decoding and placement, the rover epochs), and the SFRBX helpers on the rover bytes directly.
//
// Input: byte 0 bit 0 wraps the rover bytes in UBX frames and the base bytes in RTCM 3 frames
// with good checksums (fuzz/frames.hpp), bit 1 picks the rover format; bytes 1-2 where the
// rover bytes end and the base bytes begin.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/frames.hpp"
#include "fuzz/touch.hpp"
#include "tools/replay/converter.hpp"
#include "tools/replay/ubx_sfrbx.hpp"

namespace rp = orbilink::replay;

namespace {

void sfrbx_direct(const std::vector<uint8_t> &ubx) {
  rp::SfrbxGps gps;
  rp::SfrbxGlo glo;
  for (const rp::SfrbxFrame &f : rp::sfrbx_frames(ubx)) {
    const std::vector<uint32_t> w = rp::sfrbx_words(f, ubx);
    if (w.size() >= 10) fuzzutil::g_sink = fuzzutil::g_sink + rp::gps_subframe_parity_ok(w.data());
    if (w.size() >= 3) fuzzutil::g_sink = fuzzutil::g_sink + rp::glonass_string_ok(w.data());
    mqcodec_eph eph{};
    double iono[8];
    if (gps.add(f, ubx, &eph, iono)) fuzzutil::touch(&eph, sizeof eph);
    rp::GloStrings g;
    if (glo.add(f, ubx, &g) == rp::SfrbxGlo::kComplete) {
      mqcodec_geph geph = g.geph;
      rp::glonass_times(g, 1.3e9, &geph);
      fuzzutil::touch(&geph, sizeof geph);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const bool framed = (data[0] & 1) != 0;
  const int rover_format = (data[0] >> 1) & 1;
  size_t split = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  data += 3;
  size -= 3;
  if (split > size) split = size;
  std::vector<uint8_t> rover, base;
  if (framed) {
    static uint8_t frames[1 << 17];
    rover.assign(frames, frames + fuzzutil::ubx_frames(data, split, frames, sizeof frames, 4096));
    base.assign(frames, frames + fuzzutil::rtcm3_frames(data + split, size - split, frames, sizeof frames));
  } else {
    rover.assign(data, data + split);
    base.assign(data + split, data + size);
  }
  sfrbx_direct(rover);
  rp::Schedule s;
  rp::ConvertError err;
  if (rp::convert_ubx_with_rtcm3_base(rover, base, rover_format, &s, &err)) {
    for (const rp::Record &r : s.records) fuzzutil::touch(r.bytes.data(), r.bytes.size());
    fuzzutil::g_sink = fuzzutil::g_sink + rp::summary_text(s).size();
  }
  return 0;
}
