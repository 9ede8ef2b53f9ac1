// kyvo observation messages (32074 GPS, 32084 GLONASS, 32094 Galileo, 32124 BeiDou): MSM4
// cells plus a phase-range rate and an auxiliary value per cell, under a GPS week and time of
// week for every system.
#pragma once

#include <stdint.h>

#include "codec/object/message_records.h"
#include "codec/records/obs_records.h"
#include "codec/common/time.h"

namespace orbilink::kyvo {

inline constexpr int kObsGps = 32074;
inline constexpr int kObsGlo = 32084;
inline constexpr int kObsGal = 32094;
inline constexpr int kObsBds = 32124;
inline constexpr int kObsMinLength = 29;  // message length (L + 6) of the shortest message
inline constexpr int kMaxCells = 64;

// System code (MQCODEC_SYS_*) carried by an observation message number, 0 for none.
int msm_system(int number);
// Message number of a system code, 0 for a system kyvo does not carry.
int msm_number(int sys);

// What the observation reader works on, all owned by the codec state.
struct MsmReader {
  nvxlib_gnss_obs *obs;          // epoch record
  int capacity;                  // satellite entries of the record that have signal storage
  int32_t *obsflag;              // 1: the next message starts a new epoch
  mqcodec_time *now;             // the state's current time
  float *lock;                   // last lock-time indicator, 8 a codec satellite (186 x 8)
  const mqcodec_glo_slot *glo;   // GLONASS slot table
  int nglo;
  uint32_t *refeed;              // set when the message superseded the epoch being gathered
  mqcodec_drop_counts *dropped;  // cells left out, by reason
};

// Decodes the observation message of system `sys` in frame (message length msglen). Returns
// 101 when the epoch is complete, 0 when more messages of the epoch follow (101 also when the
// message superseded an unfinished epoch, which is then delivered and *refeed set), 1 for a message
// whose system or time cannot be used, -8004 or -8006 for a short or malformed message.
int read_msm(int sys, const uint8_t *frame, int msglen, const MsmReader &rd);

// What the observation writer works from.
struct MsmWriter {
  const nvxlib_gnss_obs *obs;    // epoch record, satellites by codec satellite number
  int iods;                      // issue of data station (3 bits)
  double *phase_offset;          // 186 x 8 carrier-phase offsets (m) kept between epochs, or null
  const mqcodec_glo_slot *glo;   // GLONASS slot table
  int nglo;
};

// Writes the observation messages of system `sys` for the epoch into out (at most cap bytes),
// using work (a frame buffer of at least 1033 bytes) to build each frame. An epoch of more
// than 64 cells is split over several messages, all but the last with the multiple-message
// bit set; the last carries `more`. Returns the bytes written, 0 when the system has no
// signals to send, the system is not carried, or the frames do not fit.
int write_msm(int sys, int more, const MsmWriter &wr, uint8_t *work, uint8_t *out, int cap);

// MSM signal id (1..32) of a codec observation code for a system code, with its frequency
// index; 0 when the code has no id.
int kyvo_msm_sigid(int sys, int code, int *freq);

}  // namespace orbilink::kyvo
