// orbilink_replay_convert: builds a replay schedule from recorded receiver data.
//
//   orbilink_replay_convert ubx <rover.ubx[.gz]> <base.rtcm3> <out.schedule> [--rover-format 1]
//   orbilink_replay_convert rinex <base.obs> <rover.obs> <nav> <X,Y,Z> <out.schedule> [--rover-format 1]
//                           [--rover-rate n]
//
// ubx: rover RXM-RAWX epochs and the GPS and GLONASS ephemerides of its RXM-SFRBX frames
// become kyvo frames (RTCM 3 with --rover-format 1) on the rover pipe, each ephemeris right
// after the rover epoch before its last frame; the base's recorded RTCM 3 stream goes on the
// base pipe frame by frame. rinex: the base observations become RTCM 3 MSM4 with message 1005
// of the base coordinate X,Y,Z (ECEF, m) first and every 10 s; the rover observations and the
// navigation file's ephemerides become kyvo (or RTCM 3); with --rover-rate n (1 to 10) the
// rover epochs come n per second, interpolated between the file's epochs a second apart. A
// summary of what each stream carries and leaves out, with the reasons, goes to standard output.
// On failure one line "<file>: <reason>" goes to standard error and the exit status is the
// failure's code (tools/replay/convert.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/replay/convert.h"

namespace {

int usage(const char *why) {
  fprintf(stderr,
          "orbilink_replay_convert: %s\n"
          "usage: orbilink_replay_convert ubx <rover.ubx[.gz]> <base.rtcm3> <out.schedule> [--rover-format 1]\n"
          "       orbilink_replay_convert rinex <base.obs> <rover.obs> <nav> <X,Y,Z> <out.schedule> [--rover-format 1]"
          " [--rover-rate n]\n",
          why);
  return ORBILINK_CONVERT_ERR_USAGE;
}

bool parse_xyz(const char *text, double *xyz) {
  char tail = 0;
  return sscanf(text, "%lf,%lf,%lf%c", &xyz[0], &xyz[1], &xyz[2], &tail) == 3;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int rover_format = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--rover-format") continue;
    if (i + 1 >= args.size() || (args[i + 1] != "0" && args[i + 1] != "1")) return usage("--rover-format takes 0 or 1");
    rover_format = atoi(args[i + 1].c_str());
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  int rover_rate = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--rover-rate") continue;
    rover_rate = i + 1 < args.size() ? atoi(args[i + 1].c_str()) : 0;
    if (rover_rate < 1 || rover_rate > 10) return usage("--rover-rate takes 1 to 10");
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  orbilink_convert_report report{};
  int r = 0;
  const char *out_path = nullptr;
  if (!args.empty() && args[0] == "ubx" && rover_rate != 1) return usage("--rover-rate is taken in rinex mode only");
  if (!args.empty() && args[0] == "ubx" && args.size() == 4) {
    out_path = args[3].c_str();
    r = orbilink_convert_ubx(args[1].c_str(), args[2].c_str(), rover_format, out_path, stdout, &report);
  } else if (!args.empty() && args[0] == "rinex" && args.size() == 6) {
    double xyz[3];
    if (!parse_xyz(args[4].c_str(), xyz)) return usage("the base coordinate is not X,Y,Z");
    out_path = args[5].c_str();
    r = orbilink_convert_rinex_at_rate(args[1].c_str(), args[2].c_str(), args[3].c_str(), xyz, rover_format,
                                       rover_rate, out_path, stdout, &report);
  } else {
    return usage(args.empty() ? "no mode given" : "wrong mode or number of arguments");
  }
  if (r != ORBILINK_CONVERT_OK) {
    fprintf(stderr, "%s\n", report.message);
    return r;
  }
  printf("written %s in %.3f s\n", out_path, report.seconds);
  return 0;
}
