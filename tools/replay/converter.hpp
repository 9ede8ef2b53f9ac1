// Replay inputs from recorded receiver data: observations, ephemerides and base corrections are
// converted by the library's own codec objects (the kyvo and RTCM 3 writers) into the frames a
// device pair would deliver, each timed for its pipe, and kept as a schedule (schedule.h).
//
// Timing: a base epoch at its GPS time, the rover epoch 50 ms after its own time, each
// ephemeris before the first epoch it serves; a recorded RTCM 3 base stream keeps its frames,
// each at the time of the epoch it belongs to. Records of equal time keep the order they were
// made in (ephemerides, base, rover).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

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
  long ephemerides = 0;                      // written
  long ephemerides_left = 0;                 // not carried by the stream's format
  long ephemerides_unused = 0;               // repeated, or serving no epoch of the data
};

struct StreamSummary {
  long epochs = 0;           // source epochs written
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

// Orders the records by time (stable) and writes the schedule file; ORBILINK_SCHEDULE_OK or a
// negative schedule result.
int write_schedule(Schedule &schedule, const std::string &path);

// (a) A u-blox rover capture (UBX: RXM-RAWX epochs, RXM-SFRBX GPS subframes) and the base's
// recorded RTCM 3 stream. False when either gives nothing.
bool convert_ubx_with_rtcm3_base(const std::vector<uint8_t> &rover_ubx, const std::vector<uint8_t> &base_rtcm3,
                                 int rover_format, Schedule *out);

// (b) RINEX observation files of the base and the rover and a navigation file; the base's known
// coordinate (ECEF, m) goes out as message 1005 first and every 10 s. False when an input gives
// nothing.
bool convert_rinex(FILE *base_obs, FILE *rover_obs, FILE *nav, const double base_xyz[3], int rover_format,
                   Schedule *out);

// The bytes of a file, decompressed when it ends in .gz (needs zlib); false when unreadable.
bool read_input(const std::string &path, std::vector<uint8_t> *bytes);

// A text report of the two streams: epochs, satellites, cells and what was left out per system.
std::string summary_text(const Schedule &schedule);

// GPS seconds since 1980-01-06 of a codec time (GPS time since 1970).
double gps_seconds(int64_t time, double frac);

}  // namespace orbilink::replay
