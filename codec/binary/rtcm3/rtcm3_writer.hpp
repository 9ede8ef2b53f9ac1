// RTCM 3 writer (RTCM 10403.3): the reference-station message 1005, MSM4 observations of GPS,
// GLONASS, Galileo and BeiDou, and the ephemerides 1019, 1020, 1042 and 1045 (published
// layouts), from the records of an encode clone. mqcodec_gen_rtcm3 (codec/object/
// format_entries.h) is the entry point the RTCM codec objects call.
//
// Lock times: a signal's lock-time indicator counts from the epoch since which it has been
// tracked without a slip, so the writer remembers, per satellite and signal slot, when the
// lock began, the last epoch seen and the whole cycles taken out of the phase-range (kept so
// that the phase a receiver rebuilds stays continuous). The memory belongs to the caller (the
// RTCM codec object keeps one); without one every signal counts as newly locked.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"

namespace mqcodec::rtcm3 {

struct LockMemory;

// A lock memory from the codec allocator (null when it cannot be had), and its release.
LockMemory *lock_memory_new();
void lock_memory_free(LockMemory *memory);
// Hands a lock memory (may be null) to the writer for the requests of this clone.
void writer_attach(mqcodec_rtcm_clone *clone, LockMemory *memory);

// What the writer puts into every message besides the records.
struct WriterSettings {
  int staid = 0;      // reference station id (12 bits)
  int iods = 0;       // issue of data station of the MSM messages (3 bits)
  int leapsec = 0;    // GPS - UTC (s) for the GLONASS times; 0: the leap-second table at the epoch
};

// Writes the frames of one request (MQCODEC_REQ_*) back to back into out, at most cap bytes:
// frames that would not fit are left out (an MSM run then ends with the last frame that fit,
// its multiple-message bit cleared). Returns the bytes written; 0 for an unknown request, a
// missing record, an ephemeris entry of another system (or a Galileo entry without F/NAV
// data), or an epoch without signals of the system.
int rtcm3_generate(mqcodec_rtcm_clone *clone, int request, uint8_t *out, int cap, const WriterSettings &settings);

// MSM signal id (1..32) of a codec observation code of system `sys` (MQCODEC_SYS_*), with its
// band number; 0 when the code has no MSM id.
int rtcm3_msm_sigid(int sys, int code, int *band);

// Lock-time indicator of the 4-bit MSM field (DF402) for a lock time in milliseconds.
int msm_lock_indicator(double lock_ms);

}  // namespace mqcodec::rtcm3
