// Range logs of the NovAtel-framed formats: the full list (44-byte entries, RANGE layout) and
// the compressed list (24-byte entries, RANGECMP layout) into the observation epoch, with the
// tracking-status word, the signal tables of each dialect, the lock-time memory and the
// carrier-phase unwrapping of the compressed list.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"

namespace mqcodec::novatel {

// Tracking-status word fields.
constexpr uint32_t kTrkPhaseLock = 1u << 10, kTrkParity = 1u << 11, kTrkCodeLock = 1u << 12;
constexpr uint32_t kTrkHalfCycle = 1u << 28;
constexpr int kTrkSysShift = 16, kTrkSigShift = 21;

// Signal type of a system in the tracking word -> observation code and frequency index.
struct SignalType {
  uint8_t nov_sys;   // system field of the tracking word: 0 GPS 1 GLONASS 2 SBAS 3 Galileo
                     // 4 BeiDou 5 QZSS
  uint8_t type;      // signal-type field
  char code[3];      // observation code
  uint8_t freq;      // frequency index
};

// Observation code of a system -> signal slot of the epoch record.
struct SignalSlot {
  uint8_t nov_sys;
  char code[3];
  uint8_t slot;
};

template <typename T>
struct Table {
  const T *rows;
  int n;
};

// What differs between the readers of the range logs.
struct Dialect {
  Table<SignalType> signals;
  Table<SignalSlot> slots;   // systems not listed take the frequency index as slot
  bool own_admission;        // own-format satellite rules (PRN ranges, no SBAS/QZSS, GLONASS
                             // and BeiDou only in format 21) and the list bounds 484 / 186
  bool parity_in_full;       // the parity bit counts in the full list too
  bool channel_in_compressed;  // the compressed entry's bits 170-175 hold the GLONASS channel
                               // + 7 (the receivers' layout; reserved in the own formats)
};

// Compressed entry fields: bit positions of the little-endian 192-bit entry.
namespace cmp {
constexpr int kTrk = 0, kDop = 32, kPr = 60, kAdr = 96, kPrSd = 128, kAdrSd = 132, kPrn = 136;
constexpr int kLock = 144, kCn0 = 165, kGloFreq = 170;
constexpr int kDopBits = 28, kPrBits = 36, kLockBits = 21, kCn0Bits = 5, kGloFreqBits = 6;
}  // namespace cmp

// Signal type of an observation code in the dialect's table, -1 for none.
int signal_type_of(const Dialect &d, int sys, int code);

// Decoded tracking word.
struct Tracking {
  int sys;        // codec system code
  int code;       // codec observation code number
  int freq;       // frequency index
  int slot;       // signal slot, -1 when the dialect drops the code
  bool phase, parity, code_lock, half;
};

// Tracking word -> signal; false (-8006 in the readers' terms) for a system or signal type
// the dialect does not know.
bool decode_tracking(const Dialect &d, uint32_t word, Tracking *t);

// The readers' form of decode_tracking: the frequency index, the rest of the signal in *t;
// -8006 for a system or signal type the dialect does not know.
int tracking_status(const Dialect &d, uint32_t word, Tracking *t);

// Signal slot of (codec system bit, codec observation code number, frequency index) in the
// dialect; -1 when the dialect drops the code or does not know the system.
int signal_slot_of(const Dialect &d, int sys, int code, int freq);

// One entry of a range list, as the entry gives it.
struct RangeEntry {
  int prn_field;
  int freq_field;    // GLONASS frequency channel + 7
  double pr;         // m
  double adr;        // cycles (full list); raw 1/256-cycle count (compressed)
  double dop;        // Hz
  double cn0;        // dB-Hz
  double lock;       // s
  uint32_t trk;
};

// The 44-byte entry of a full range list and the 24-byte entry of a compressed one.
RangeEntry full_entry(const uint8_t *p);
RangeEntry compressed_entry(const uint8_t *p);

// Full (43) and compressed (140) range lists of the frame in the state's buffer; both return
// 101, -8004 or -8003. `clear` clears the epoch record first (own format).
int32_t decode_range(mqcodec_rawstruct *s, const Dialect &d, bool clear);
int32_t decode_rangecmp(mqcodec_rawstruct *s, const Dialect &d, bool clear);

// The epoch's entry for (system, PRN), added when new; -1 when the epoch has no room.
int obs_satellite(mqcodec_rawstruct *s, mqcodec_time t, int prn, int sys);

// Starts a new epoch when the record's time is not t.
void epoch_at(nvxlib_gnss_obs *obs, mqcodec_time t);

// Slip flag from the lock-time memory of (sat, slot): 0 before the first observation
// message, else 1 when the lock time grew less than the time since (strictly less with
// `strict`), else 1 when the half-cycle (or lock) flag changed. The memory takes the new
// values. `lock_valid` false skips the lock-time test.
int lock_slip(mqcodec_rawstruct *s, int sat, int slot, double lock, bool flag, double dt,
              bool first, bool lock_valid, bool strict);

// Carrier phase (cycles) of a rolled-over accumulated Doppler range: adr_neg is the phase
// with the 2^23-cycle ambiguity, resolved against the pseudorange pr (m) at wavelength lam.
double unwrap_phase(double phase, double pr, double lam);

// Carrier wavelength of a satellite's signal (code band for Galileo), with the GLONASS
// channel-0 values when the channel is not known.
double signal_wavelength(const mqcodec_rawstruct *s, int sat, int sys, int code, int freq);

// SNR byte (0.25 dB-Hz) of a C/N0, saturated at 255; 0 for a negative or invalid one.
uint8_t snr_byte(double cn0);

// Fills signal slot `slot` of satellite entry es from one range entry and marks the slot used;
// the lock time is kept when it fits 32 bits, the tracking word is marked locked.
void fill_signal(gnss_obs_per_sat &es, int slot, double pr, double cp, double dop, double cn0, int lli, int code,
                 double lock, uint32_t trk);

// The dialects' named helpers, each the shared routine on its own table: tracking word,
// signal slot and the epoch's satellite entry (the same rule for every dialect).
int vktoem_tracking_status(uint32_t word, Tracking *t);
int vktoem_signal_slot(int sys, int code, int freq);
int vktoem_obs_satellite(mqcodec_rawstruct *s, mqcodec_time t, int prn, int sys);
int zelt_tracking_status(uint32_t word, Tracking *t);
int zelt_signal_slot(int sys, int code, int freq);
int zelt_obs_satellite(mqcodec_rawstruct *s, mqcodec_time t, int prn, int sys);
int oem4_tracking_status(uint32_t word, Tracking *t);

// The signal tables of the dialects.
extern const Dialect kVktoem;
extern const Dialect kZelt;
extern const Dialect kOem4;

}  // namespace mqcodec::novatel
