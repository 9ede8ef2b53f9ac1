/*
 * Turns a rover and a base recording into one schedule file and, when that cannot be done, puts a
 * single "file: reason" line into the caller's buffer. Both entry points take the same path: probe
 * each input, convert into a Schedule in memory, check that rover and base overlap in time, then
 * write. The schedule path is touched only by that last step, so a rejected input leaves an
 * existing file there as it was. Both return 0 or -1.
 */
#include "tools/replay/replay_convert.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "tools/replay/converter.hpp"

namespace {

using orbilink::replay::Schedule;

// The text is cut to fit the buffer; a null or zero-sized buffer loses the reason but not the -1.
int fail(char *error, size_t size, const std::string &file, const std::string &reason) {
  if (error != nullptr && size > 0) snprintf(error, size, "%s: %s", file.c_str(), reason.c_str());
  return -1;
}

// 0 when the file can be opened and read, else the reason.
bool readable(const char *path, std::string *why) {
  FILE *fp = fopen(path, "rb");
  if (fp == nullptr) {
    *why = strerror(errno);
    return false;
  }
  char c;
  // One byte is enough to tell an empty file from a read error; a directory, for instance, can
  // open on Linux and fail only here.
  const size_t n = fread(&c, 1, 1, fp);
  const bool err = ferror(fp) != 0;
  // Saved before fclose, which may change errno.
  const int e = errno;
  fclose(fp);
  if (err) {
    *why = std::string("cannot read: ") + strerror(e);
    return false;
  }
  if (n == 0) {
    *why = "empty file";
    return false;
  }
  return true;
}

// Base records on the base pipe inside the rover's span (first to last rover record).
bool base_in_rover_span(const Schedule &s) {
  // Taken in list order, not as minimum and maximum, so the records have to be sorted by time.
  // With rover records from 100 to 200 s, a base record at 99.0 s counts, one at 98.9 s or 200.1 s
  // does not.
  double first = 0, last = 0;
  bool any = false;
  for (const auto &r : s.records)
    if (r.pipe == ORBILINK_PIPE_ROVER) {
      if (!any) first = r.time;
      last = r.time, any = true;
    }
  for (const auto &r : s.records)
    if (r.pipe == ORBILINK_PIPE_BASE && r.time >= first - 1.0 && r.time <= last) return true;
  return false;
}

long ephemerides(const orbilink::replay::StreamSummary &st) {
  long n = 0;
  for (const auto &c : st.sys) n += c.ephemerides;
  return n;
}

int write(Schedule &s, const char *path, char *error, size_t size) {
  if (orbilink::replay::write_schedule(s, path) != ORBILINK_SCHEDULE_OK)
    return fail(error, size, path, std::string("cannot write the schedule: ") + strerror(errno));
  return 0;
}

}  // namespace

extern "C" int orbilink_convert_ubx(const char *rover, const char *base, const char *schedule, char *error,
                                    size_t size) {
  std::string why;
  for (const char *f : {rover, base})
    if (!readable(f, &why)) return fail(error, size, f, why);
  std::vector<uint8_t> rb, bb;
  if (!orbilink::replay::read_input(rover, &rb)) return fail(error, size, rover, "cannot read or decompress");
  if (!orbilink::replay::read_input(base, &bb)) return fail(error, size, base, "cannot read");
  Schedule s;
  if (!orbilink::replay::convert_ubx_with_rtcm3_base(rb, bb, 0, &s))
    return fail(error, size, rover, "no u-blox RXM-RAWX observation epoch found");
  if (ephemerides(s.rover) == 0) return fail(error, size, rover, "rover with no ephemerides (no RXM-SFRBX GPS subframes)");
  // Tested before the time span, so that a base without frames gets this reason and not the one
  // about the span.
  if (s.base.frames == 0) return fail(error, size, base, "no RTCM 3 frame found");
  if (!base_in_rover_span(s)) return fail(error, size, base, "no base epoch within the rover's time span");
  return write(s, schedule, error, size);
}

extern "C" int orbilink_convert_rinex(const char *base, const char *rover, const char *nav, const double base_xyz[3],
                                      const char *schedule, char *error, size_t size) {
  std::string why;
  for (const char *f : {base, rover, nav})
    if (!readable(f, &why)) return fail(error, size, f, why);
  FILE *b = fopen(base, "rb"), *r = fopen(rover, "rb"), *n = fopen(nav, "rb");
  Schedule s;
  const bool ok = b != nullptr && r != nullptr && n != nullptr &&
                  orbilink::replay::convert_rinex(b, r, n, base_xyz, 0, &s);
  // Closes whichever files did open; fclose must not be given a null pointer.
  for (FILE *fp : {b, r, n})
    if (fp != nullptr) fclose(fp);
  // The converter returns a single bool for all three inputs, so the message names them all.
  if (!ok) return fail(error, size, std::string(base) + ", " + rover + ", " + nav,
                       "no RINEX observation epoch or no ephemeris in one of them");
  if (!base_in_rover_span(s)) return fail(error, size, base, "no base epoch within the rover's time span");
  return write(s, schedule, error, size);
}
