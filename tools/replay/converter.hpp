// Replay inputs from recorded receiver data: observations, ephemerides and base corrections are
// converted by the library's own codec objects (the kyvo and RTCM 3 writers) into the frames a
// device pair would deliver, each timed for its pipe, and kept as a schedule (schedule.h).
//
// Timing: a base epoch at its GPS time, the rover epoch 50 ms after its own time; an ephemeris
// of a navigation file before the first epoch it serves, one the rover decoded from its own
// navigation frames right after the rover epoch that came before its last frame (the receiver's
// own timing); a recorded RTCM 3 base stream keeps its frames, each at the time of the epoch it
// belongs to. Records of equal time keep the order they were made in (ephemerides, base, rover).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/replay/convert.h"
#include "tools/replay/schedule.h"

namespace orbilink::replay {

struct Record {
  double time = 0.0;  // data GPS time, s since 1980-01-06
  int pipe = ORBILINK_PIPE_ROVER;
  std::vector<uint8_t> bytes;
};

// What one stream carries and what it left out, by system index (1 GPS, 2 SBAS, 3 GLONASS,
// 4 Galileo, 5 QZSS, 6 BeiDou); satellites are counted once per epoch.
struct SystemCount {
  long satellites = 0, cells = 0;            // written
  long satellites_left = 0, cells_left = 0;  // in the source, not written
  // Why cells were left out: the stream's format carries no message of the system, the signal
  // was not tracked, or the format has no signal id for it (or one the satellite already used).
  long cells_no_system = 0, cells_untracked = 0, cells_no_signal = 0;
  long ephemerides = 0;                      // written
  long ephemerides_left = 0;                 // not carried by the stream's format
  long ephemerides_unused = 0;               // repeated, or serving no epoch of the data
  long ephemerides_broken = 0;               // failed their check (GPS parity, GLONASS Hamming)
  long ephemerides_invalid = 0;              // checked but refused by the decoder
  long nav_frames = 0;                       // navigation frames of the source
  long nav_frames_unread = 0;                // of them, of a system the converter does not decode
};

struct StreamSummary {
  long epochs = 0;           // source epochs written
  double first = 0.0, last = 0.0;         // GPS seconds of the first and last epoch written
  // Rover: seconds from the first epoch to the first epoch that has ephemerides on the pipe
  // before it for one satellite, for 4 GPS satellites, for 5 GPS and GLONASS satellites, and
  // for every GPS and GLONASS satellite it holds (-1: never).
  double eph_first = -1.0, eph_gps4 = -1.0, eph_two5 = -1.0, eph_all = -1.0;
  long epochs_left = 0;      // source epochs with nothing the stream carries
  long records = 0, bytes = 0;
  long frames = 0;           // recorded frames passed through (recorded streams)
  SystemCount sys[7];
};

struct Schedule {
  uint32_t rover_format = 0;  // 0 kyvo rover, 1 RTCM 3 rover
  std::vector<Record> records;
  StreamSummary rover, base;
};

// Why a conversion failed: the result code (ORBILINK_CONVERT_*, convert.h), which input it
// concerns and the reason, one line.
struct ConvertError {
  int code = 0;
  int input = 0;  // ORBILINK_CONVERT_INPUT_*
  std::string reason;
};

// Orders the records by time (stable) and writes the schedule file; ORBILINK_SCHEDULE_OK or a
// negative schedule result.
int write_schedule(Schedule &schedule, const std::string &path);

// (a) A u-blox rover capture (UBX: RXM-RAWX epochs, RXM-SFRBX GPS subframes and GLONASS
// strings) and the base's recorded RTCM 3 stream. False (with the reason in *err when given)
// when the rover holds no RXM-RAWX epoch or no complete ephemeris, the base no RTCM 3 frame or
// no epoch inside the rover's time span.
bool convert_ubx_with_rtcm3_base(const std::vector<uint8_t> &rover_ubx, const std::vector<uint8_t> &base_rtcm3,
                                 int rover_format, Schedule *out, ConvertError *err = nullptr);

// (b) RINEX observation files of the base and the rover and a navigation file; the base's known
// coordinate (ECEF, m) goes out as message 1005 first and every 10 s. False (with the reason in
// *err when given) when an observation file holds no epoch, the navigation file no ephemeris,
// or the base no epoch inside the rover's time span. With rover_rate above 1 the rover epochs
// come at that rate: between two rover epochs a second apart, rate - 1 epochs interpolated per
// satellite and signal (pseudorange, carrier and Doppler linearly; nothing across a slip or a
// longer gap); the base stays at its own rate.
bool convert_rinex(FILE *base_obs, FILE *rover_obs, FILE *nav, const double base_xyz[3], int rover_format,
                   Schedule *out, ConvertError *err = nullptr, int rover_rate = 1);

// Largest input the converter takes, decompressed (2 GiB); the environment variable
// ORBILINK_CONVERT_MAX_INPUT_MIB sets another, in MiB.
constexpr uint64_t kDefaultInputCap = uint64_t{2048} << 20;
uint64_t input_cap();

// The bytes of a file, decompressed when it ends in .gz (needs zlib); false when missing,
// unreadable or larger than input_cap() (the memory taken stays within the cap), with the
// reason in *why when given.
bool read_input(const std::string &path, std::vector<uint8_t> *bytes, std::string *why = nullptr);
// False, with the reason, when fp is a regular file larger than input_cap().
bool input_within_cap(FILE *fp, std::string *why);

// A text report of the two streams: epochs, satellites, cells and what was left out per system.
std::string summary_text(const Schedule &schedule);

// GPS seconds since 1980-01-06 of a codec time (GPS time since 1970).
double gps_seconds(int64_t time, double frac);

}  // namespace orbilink::replay
