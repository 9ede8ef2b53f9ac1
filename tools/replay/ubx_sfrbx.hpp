// Broadcast ephemerides from u-blox RXM-SFRBX navigation frames.
//
// GPS LNAV: each subframe's ten 30-bit words carry their parity (the previous word's D29 and
// D30 in bits 31..30 of each word, the data bits upright); a subframe with a word that fails
// its parity is dropped. The 24 data bits of each word go to the codec's subframe decoder. An
// ephemeris is complete as soon as one subframe 1, 2 and 3 of each are in with one issue of
// data (IODC low 8 bits = IODE of subframes 2 and 3), in whatever order they came.
//
// GLONASS: each string's 85 bits (bit 85 first, left-aligned in words 0..2; word 3 holds the
// receiver's superframe and frame numbers) are checked against their Hamming code; strings 1-4
// of one frame, all good, go to the codec's string decoder. A frame in which a string fails its
// check before the four are in is left out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "codec/records/nav_records.h"

namespace orbilink::replay {

// One RXM-SFRBX frame of a UBX byte stream (checksum verified).
struct SfrbxFrame {
  size_t offset = 0;  // of the sync bytes
  size_t length = 0;  // whole frame, sync to checksum
  int gnss = 0, sv = 0, words = 0;
  int freq = 0;  // freqId: GLONASS frequency channel + 7
};

// Every RXM-SFRBX frame with a good checksum, in order.
std::vector<SfrbxFrame> sfrbx_frames(const std::vector<uint8_t> &ubx);

// The n 32-bit words of an SFRBX frame.
std::vector<uint32_t> sfrbx_words(const SfrbxFrame &f, const std::vector<uint8_t> &ubx);

// True when all ten words of a GPS LNAV subframe (as SFRBX carries them) pass their parity.
bool gps_subframe_parity_ok(const uint32_t words[10]);

// True when a GLONASS string (words 0..2 of an SFRBX frame) passes its Hamming check.
bool glonass_string_ok(const uint32_t words[3]);

class SfrbxGps {
 public:
  // Takes one frame; true when it completed a GPS ephemeris not given before (written to
  // *eph). iono (8 values, may be null) receives a broadcast ionosphere set of subframe 4 when
  // the frame holds one.
  bool add(const SfrbxFrame &f, const std::vector<uint8_t> &ubx, mqcodec_eph *eph, double *iono = nullptr);
  long broken() const { return broken_; }  // subframes dropped for a parity failure

 private:
  struct Sat {
    uint8_t sub[3][30] = {};
    bool have[3] = {false, false, false};
    bool given = false;  // the last complete set went out
    int iode = -1, iodc = -1;
    uint32_t toe = 0, toc = 0;
  };
  std::map<int, Sat> sats_;  // by PRN
  long broken_ = 0;
};

// A GLONASS ephemeris of strings 1-4 with the times the strings give (Moscow time).
struct GloStrings {
  mqcodec_geph geph{};  // toe and t_frame still unset; health the Bn health bit
  int tb = 0;           // reference time, 15-minute units of the Moscow day
  double tk = 0.0;      // frame start, seconds of the Moscow day
};

// Sets toe and t_frame (GPS time) of a GLONASS ephemeris: its Moscow times of day put on the
// day of receiver GPS time `near` (s since 1980-01-06), each within half a day of it.
void glonass_times(const GloStrings &g, double near, mqcodec_geph *out);

class SfrbxGlo {
 public:
  enum Result { kNothing = 0, kComplete = 1, kBroken = 2, kInvalid = 3 };
  // Takes one frame: kComplete (written to *out) when it completed strings 1-4 of a frame,
  // kBroken once for a frame left out because one of its strings failed its check before the
  // four were in, kInvalid for four good strings the decoder refuses or of another slot than
  // the frame's satellite, else kNothing.
  Result add(const SfrbxFrame &f, const std::vector<uint8_t> &ubx, GloStrings *out);
  long broken_strings() const { return broken_strings_; }

 private:
  struct Sat {
    uint32_t frame = 0;  // receiver's frame id (word 3) of the strings held
    int last = 0;        // number of the last good string of the frame
    uint8_t strings[4][10] = {};
    bool have[4] = {false, false, false, false};
    bool broken = false, done = false;
  };
  std::map<int, Sat> sats_;  // by slot
  long broken_strings_ = 0;
};

}  // namespace orbilink::replay
