// orbilink_replay_convert: builds a replay schedule from recorded receiver data.
//
//   orbilink_replay_convert ubx <rover.ubx[.gz]> <base.rtcm3> <out.schedule> [--rover-format 1]
//   orbilink_replay_convert rinex <base.obs> <rover.obs> <nav> <X,Y,Z> <out.schedule> [--rover-format 1]
//
// ubx: rover RXM-RAWX epochs and RXM-SFRBX GPS ephemerides become kyvo frames (RTCM 3 with
// --rover-format 1) on the rover pipe; the base's recorded RTCM 3 stream goes on the base pipe
// frame by frame. rinex: the base observations become RTCM 3 MSM4 with message 1005 of the
// base coordinate X,Y,Z (ECEF, m) first and every 10 s; the rover observations and the
// navigation file's ephemerides become kyvo (or RTCM 3). A summary of what each stream carries
// and left out goes to standard output.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "tools/replay/converter.hpp"

namespace {

int usage() {
  fprintf(stderr,
          "usage: orbilink_replay_convert ubx <rover.ubx[.gz]> <base.rtcm3> <out.schedule> [--rover-format 1]\n"
          "       orbilink_replay_convert rinex <base.obs> <rover.obs> <nav> <X,Y,Z> <out.schedule> [--rover-format 1]\n");
  return 2;
}

bool parse_xyz(const char *text, double *xyz) {
  char tail = 0;
  return sscanf(text, "%lf,%lf,%lf%c", &xyz[0], &xyz[1], &xyz[2], &tail) == 3;
}

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int rover_format = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--rover-format" && i + 1 < args.size()) {
      rover_format = atoi(args[i + 1].c_str());
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  }
  if (args.empty() || (rover_format != 0 && rover_format != 1)) return usage();
  orbilink::replay::Schedule schedule;
  std::string out_path;
  const double t0 = now_s();
  if (args[0] == "ubx" && args.size() == 4) {
    std::vector<uint8_t> rover, base;
    if (!orbilink::replay::read_input(args[1], &rover) || !orbilink::replay::read_input(args[2], &base)) {
      fprintf(stderr, "cannot read %s or %s\n", args[1].c_str(), args[2].c_str());
      return 1;
    }
    if (!orbilink::replay::convert_ubx_with_rtcm3_base(rover, base, rover_format, &schedule)) {
      fprintf(stderr, "nothing to convert\n");
      return 1;
    }
    out_path = args[3];
  } else if (args[0] == "rinex" && args.size() == 6) {
    double xyz[3];
    if (!parse_xyz(args[4].c_str(), xyz)) return usage();
    FILE *base = fopen(args[1].c_str(), "rb");
    FILE *rover = fopen(args[2].c_str(), "rb");
    FILE *nav = fopen(args[3].c_str(), "rb");
    const bool ok = base != nullptr && rover != nullptr && nav != nullptr &&
                    orbilink::replay::convert_rinex(base, rover, nav, xyz, rover_format, &schedule);
    for (FILE *fp : {base, rover, nav})
      if (fp != nullptr) fclose(fp);
    if (!ok) {
      fprintf(stderr, "cannot read or convert the RINEX files\n");
      return 1;
    }
    out_path = args[5];
  } else {
    return usage();
  }
  const int r = orbilink::replay::write_schedule(schedule, out_path);
  if (r != ORBILINK_SCHEDULE_OK) {
    fprintf(stderr, "cannot write %s (%d)\n", out_path.c_str(), r);
    return 1;
  }
  printf("%s", orbilink::replay::summary_text(schedule).c_str());
  printf("written %s in %.3f s\n", out_path.c_str(), now_s() - t0);
  return 0;
}
