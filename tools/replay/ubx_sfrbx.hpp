// GPS LNAV ephemerides from u-blox RXM-SFRBX subframes: each subframe's ten 30-bit words, their
// parity bits dropped (24 data bits each), go to the codec's subframe decoder; an ephemeris is
// complete when subframes 1, 2 and 3 of one frame have arrived in order with one issue of data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

#include "codec/records/nav_records.h"

namespace orbilink::replay {

// One RXM-SFRBX frame of a UBX byte stream (checksum verified).
struct SfrbxFrame {
  size_t offset = 0;  // of the sync bytes
  size_t length = 0;  // whole frame, sync to checksum
  int gnss = 0, sv = 0, words = 0;
};

// Every RXM-SFRBX frame with a good checksum, in order.
std::vector<SfrbxFrame> sfrbx_frames(const std::vector<uint8_t> &ubx);

class SfrbxGps {
 public:
  // Takes one frame; true when it completed a GPS ephemeris (written to *eph). iono (8 values,
  // may be null) receives a broadcast ionosphere set of subframe 4 when the frame holds one.
  bool add(const SfrbxFrame &f, const std::vector<uint8_t> &ubx, mqcodec_eph *eph, double *iono = nullptr);

 private:
  std::map<int, std::pair<mqcodec_eph, int>> partial_;  // by PRN: ephemeris so far, subframes seen
};

}  // namespace orbilink::replay
