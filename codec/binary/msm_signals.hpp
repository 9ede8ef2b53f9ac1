// Signals of MSM-style observation messages, shared by the RTCM 3 MSM reader and the kyvo
// observation reader and writer: the satellite, signal and cell masks, the band of a signal
// and the choice of the epoch record's signal slot for each present cell.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mqcodec::rtcm3 {

inline constexpr int kMaxMsmSat = 64;
inline constexpr int kMaxMsmSig = 32;
inline constexpr int kMaxMsmCell = 64;

// Masks of one MSM message.
struct MsmHeader {
  int sync;                     // multiple-message bit
  int iods;
  int staid;
  int nsat;
  int nsig;
  int ncell;                    // present cells
  uint8_t sats[kMaxMsmSat];     // satellite ids 1..64 in mask order
  uint8_t sigs[kMaxMsmSig];     // signal ids 1..32 in mask order
  uint32_t cellmask[kMaxMsmSat];  // bit j: cell of satellite i, signal j present
};

// Field of 1..32 bits at bit pos of a frame held in a reader's frame buffer, two's complement
// when is_signed. Reads the 8 bytes from byte pos / 8 at once: the caller has checked that the
// field lies inside the message, and the frame buffer (MQCODEC_FRAME_BYTES) extends at least 8
// bytes past the longest frame.
inline int32_t frame_field(const uint8_t *frame, int pos, int len, bool is_signed) {
  uint64_t v;
  __builtin_memcpy(&v, frame + (pos >> 3), sizeof v);
  v = __builtin_bswap64(v) << (pos & 7);
  return is_signed ? static_cast<int32_t>(static_cast<int64_t>(v) >> (64 - len))
                   : static_cast<int32_t>(static_cast<uint32_t>(v >> (64 - len)));
}

// Reads the 64-bit satellite mask at bit sat_bit, the 32-bit signal mask after it and the
// cell mask after that into h (nsat, nsig, ncell, sats, sigs, cellmask). Returns the first bit
// after the cell mask, or -1 when there are more than kMaxMsmCell cells or the cell mask runs
// past the nbytes of the message.
int read_msm_masks(const uint8_t *buff, size_t nbytes, int sat_bit, MsmHeader *h);

// Band number 1..6 of an observation-code text with the codec's frequency index freq: that
// index, except Galileo and BeiDou, whose band follows the band digit so that it selects their
// wavelength lists; 0 for an empty text.
int signal_band(int sys, const char *text, int freq);

// A signal of a message: codec observation code (0 when the id has none) and band.
struct MsmSignal {
  int code;
  int band;
};

// Signal of an observation-code text of a system's MSM signal table ("" where none).
MsmSignal msm_signal(int sys, const char *text);
// The same for signal id 1..32 of one of the MSM signal tables (mqcodec_mm_sig_*), looked up
// once per table and id.
MsmSignal msm_table_signal(int sys, const char *const *table, int id);

// Doppler (Hz) of an MSM-style cell: -(rough rate + fine rate) / wavelength, rounded to single
// precision; 0 when the wavelength is unknown or either rate is "not available". A rough rate
// of exactly 0 m/s is a valid value (a satellite at its closest approach, a geostationary one).
double msm_doppler(bool rough_valid, double rough_rate, bool fine_valid, double fine_rate, double lam);

// Signal slots of one satellite's present signals (bit j of present), -1 where not stored:
// the best-priority present signal of each band takes slot band - 1; the other present
// signals with a code take slots 6 and 7 in signal order.
void choose_slots(int sys, const MsmSignal *sig, int nsig, uint32_t present, int *slot);

}  // namespace mqcodec::rtcm3
