// C++ internals of the RTCM 3 reader shared by its message decoders (not installed): the
// reader's work area, the decoder time, the station-id latch, the dispatch and the decoders'
// entry points.
#pragma once

#include "codec/binary/rtcm3/rtcm3.h"
#include "codec/binary/frame_input.hpp"
#include "codec/binary/msm_signals.hpp"

namespace mqcodec::rtcm3 {

inline constexpr int kMaxObsSat = 64;    // satellites per epoch

// The reader's working fields, overlaid on the state's reader work area (cleared with it).
// The position of the last station message 1005/1006, which the antenna messages 1007/1008
// carry on (the record is cleared after every delivery).
struct StationPosition {
  double arp[3];
  double ant_height;
  int32_t itrf_year;
  int32_t height_kind;
  int32_t valid;
  int32_t pad_;
};

struct Work {
  frames::ReaderCommon common;  // shared with the kyvo reader; first in the work area
  StationPosition station;
  MsmHeader msm;
};
static_assert(sizeof(Work) <= sizeof(mqcodec_rtcmstruct::reader_work), "reader work area");

Work &work(mqcodec_rtcmstruct *state);
const Work &work(const mqcodec_rtcmstruct *state);


// Decoder time.
void rtcm3_set_week_time(mqcodec_rtcmstruct *state, double tow);
void rtcm3_set_glonass_time(mqcodec_rtcmstruct *state, double tod, int dow);
// Current time as GPS time through the state's leap seconds.
mqcodec_time clock_gpst(const mqcodec_rtcmstruct *state);

// Station id check of the legacy and MSM headers and the station messages: 0 when accepted
// (latched), -1 when it differs from the latched id (which is then cleared).
int check_station(mqcodec_rtcmstruct *state, int staid);

// Dispatch of a complete frame with a good CRC.
int32_t rtcm3_decode_message(mqcodec_rtcmstruct *state);

// One step of the frame collector over a chunk (codec/binary/frame_input.hpp).
frames::Step rtcm3_step(mqcodec_rtcmstruct *state, const uint8_t *bytes, int32_t n);

// An observation message whose time differs from the epoch being gathered (not completed,
// with satellites) supersedes it: the decoder delivers the epoch as it stands (result 101,
// the next message starts a new epoch) and asks for the message to be decoded again. Returns
// true when it did so.
bool deliver_superseded(mqcodec_rtcmstruct *state, mqcodec_time time);

// Message decoders (state holds a complete frame; record of the kind allocated).
int32_t decode_legacy_gps(mqcodec_rtcmstruct *state, int type);   // 1002, 1004
int32_t decode_legacy_glo(mqcodec_rtcmstruct *state, int type);   // 1010, 1012
int32_t decode_msm(mqcodec_rtcmstruct *state, int type);          // 1071..1127
// MSM1 .. MSM7 of system `sys` (MQCODEC_SYS_*): the named forms of decode_msm.
int32_t rtcm3_read_msm1(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_msm2(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_msm3(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_msm4(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_msm5(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_msm6(mqcodec_rtcmstruct *state, int sys);
int32_t rtcm3_read_msm7(mqcodec_rtcmstruct *state, int sys);
int32_t decode_ephemeris(mqcodec_rtcmstruct *state, int type);    // 1019 .. 1047
int32_t decode_station(mqcodec_rtcmstruct *state, int type);      // 1005..1008

// Epoch record helpers shared with the other readers of observation messages.
// Starts a new epoch (no satellites, *obsflag cleared) when the last one completed (*obsflag
// set) or the message's time differs from the epoch's.
void rtcm3_open_epoch(nvxlib_gnss_obs *obs, int32_t *obsflag, mqcodec_time time);
// True when the epoch being gathered (not completed, with satellites) has another time.
bool epoch_superseded(const nvxlib_gnss_obs *obs, int32_t obsflag, mqcodec_time time);
// Index of (system index, PRN) in the epoch, appending it (time, cleared signals) when absent
// and the epoch holds fewer than `cap` satellites; -1 when full.
int rtcm3_obs_slot(nvxlib_gnss_obs *obs, int cap, mqcodec_time time, int prn, int sysbit);
// Loss-of-lock flag from a lock-time indicator and its memory (updated).
uint8_t lli_from_lock(float *memory, uint32_t lock);
// The loss-of-lock byte of a cell whose half-cycle flag is set: the half-cycle bit joins what the
// lock indicator gave. Adding 3 instead would set the slip bit on every cell whose half cycle is
// not yet resolved, announcing slips the receiver did not have (its own lock times show none),
// and onto a slip it would give 4, clearing both bits and losing the slip.
inline uint8_t half_cycle_lli(uint8_t lli) { return static_cast<uint8_t>(lli | MQCODEC_LLI_HALFCYC); }

// SSR (1057-1068, 1240-1263) and this library's own messages (999, 1069, 1070, 1264-1274,
// 1370, 1375-1378, 4011, 4063); each returns the message's result.
int32_t rtcm3_decode_ssr(mqcodec_rtcmstruct *state, int type);
int32_t rtcm3_decode_own(mqcodec_rtcmstruct *state, int type);
// Whether this build decodes an SSR or own message number; a number it does not decode gets
// MQCODEC_ERR_UNSUPPORTED and allocates nothing.
bool rtcm3_ssr_decoded(int type);
bool rtcm3_own_decoded(int type);

}  // namespace mqcodec::rtcm3
