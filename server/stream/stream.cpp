// Stream layer: dispatch of open, read, write and close to the device of the stream's type, each
// transfer under the stream's mutex; and the layer's time, coordinate and checksum helpers.
#include "server/stream/stream.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "base/platform/platform.h"
#include "codec/common/bits.h"
#include "codec/common/coords.h"
#include "server/stream/data_clock.hpp"
#include "server/stream/devices.hpp"

namespace orbilink::stream_dev {

namespace {
// Shared by the whole process. It moves strtimeget but not strtickget, so the connection timeouts
// do not notice a change.
double g_time_offset = 0.0;  // seconds added to the system clock by strtimeget
}  // namespace

// msg must hold STR_MSG_LEN bytes; longer text is cut. The arguments must not point into msg
// itself, since vsnprintf does not allow overlap.
void set_msg(char *msg, const char *format, ...) {
  if (!msg) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, STR_MSG_LEN, format, ap);
  va_end(ap);
}

// The memory comes from the library's allocator and no constructor runs, so it must go back
// through release, and fields for which 0 is a real value, such as descriptors, have to be set
// afterwards.
void *alloc_zeroed(uint64_t size) { return nvxlib_get_allocator()->calloc(1, size); }
void release(void *p) {
  if (p) nvxlib_get_allocator()->free(p);
}
// Offsets add up rather than replace each other: after 2.0, adding -2.0 restores the plain clock.
void add_time_offset(double dt) { g_time_offset += dt; }
double time_offset() { return g_time_offset; }

}  // namespace orbilink::stream_dev

namespace sd = orbilink::stream_dev;

namespace {

// Lets stropen tell a type that has no device, which is accepted, from a device that failed to
// open. It must list the same types as open_device: one missing here would never reach its open
// call.
bool has_device(int type) {
  switch (type) {
    case STR_FILE: case STR_TCPSVR: case STR_TCPCLI: case STR_NTRIPCLI: case STR_PIPE_READ: case STR_PIPE_WRITE:
      return true;
    default:
      return false;
  }
}

void *open_device(stream *s) {
  switch (s->type) {
    case STR_FILE: return sd::file_open(s->path, s->mode, s->msg);
    case STR_TCPSVR: return sd::tcpsvr_open(s->path, s->msg);
    case STR_TCPCLI: return sd::tcpcli_open(s->path, s->msg);
    case STR_NTRIPCLI: return sd::ntrip_open(s->path, s->msg);
    case STR_PIPE_READ: return sd::pipe_open(s->path, 0, s->msg);
    case STR_PIPE_WRITE: return sd::pipe_open(s->path, 1, s->msg);
    default: return nullptr;
  }
}

// The casts rely on s->type still being the type port was opened with.
void close_device(stream *s) {
  switch (s->type) {
    case STR_FILE: sd::file_close(static_cast<sd::FileDevice *>(s->port)); break;
    case STR_TCPSVR: sd::tcpsvr_close(static_cast<sd::TcpServer *>(s->port)); break;
    case STR_TCPCLI: sd::tcpcli_close(static_cast<sd::TcpClient *>(s->port)); break;
    case STR_NTRIPCLI: sd::ntrip_close(static_cast<sd::NtripClient *>(s->port)); break;
    case STR_PIPE_READ: case STR_PIPE_WRITE: sd::pipe_close(static_cast<sd::PipeDevice *>(s->port)); break;
    default: break;
  }
}

// Satellite ranges of the codec numbering: first PRN 1, count, offset of satno - 1.
struct SysRange {
  int sys, count, offset;
};
// The ranges follow one another without gaps: GPS gives 0-31, GLONASS 32-59, Galileo 60-95, QZSS
// 96-102, BeiDou 103-166. Changing one count shifts the offsets of the rows after it.
constexpr SysRange kSysRanges[] = {
    {1, 32, -1},   // GPS 1-32
    {4, 28, 31},   // GLONASS 1-28
    {8, 36, 59},   // Galileo 1-36
    {16, 7, 95},   // QZSS 1-7
    {32, 64, 102}, // BeiDou 1-64
};

}  // namespace

extern "C" {

// Must come before any other use of the stream, as it creates the mutex. Returns 0 on success,
// otherwise -1 or the pthread error code.
int strinit(stream *s) {
  if (!s) return -1;
  s->type = s->mode = s->state = 0;
  s->port = nullptr;
  s->path[0] = s->msg[0] = '\0';
  return pthread_mutex_init(&s->lock, nullptr);
}

// Overwrites port without closing it, so a stream that is already open needs strclose first, or
// its device record is lost.
int stropen(stream *s, int type, int mode, const char *path) {
  if (!s) return 0;
  s->type = type;
  s->mode = mode;
  snprintf(s->path, sizeof(s->path), "%s", path ? path : "");
  s->msg[0] = '\0';
  s->port = nullptr;
  if (!has_device(type)) {
    s->state = 0;
    return 1;
  }
  s->port = open_device(s);
  s->state = s->port ? 1 : -1;
  return s->port ? 1 : 0;
}

int strread(stream *s, uint8_t *buff, int n) {
  // Bad arguments, a missing mode bit or an absent device give 0 before the lock is taken. The
  // devices rely on n > 0 being checked here.
  if (!s || !buff || n <= 0 || !(s->mode & STR_MODE_R) || !s->port) return 0;
  strlock(s);
  int count = 0;
  switch (s->type) {
    case STR_TCPSVR: count = sd::tcpsvr_read(static_cast<sd::TcpServer *>(s->port), buff, n, s->msg); break;
    case STR_TCPCLI: count = sd::tcpcli_read(static_cast<sd::TcpClient *>(s->port), buff, n, s->msg); break;
    case STR_NTRIPCLI: count = sd::ntrip_read(static_cast<sd::NtripClient *>(s->port), buff, n, s->msg); break;
    case STR_PIPE_READ: count = sd::pipe_read(static_cast<sd::PipeDevice *>(s->port), buff, n); break;
    // Types with no read operation, STR_FILE and STR_PIPE_WRITE among them, give 0 bytes.
    default: break;
  }
  strunlock(s);
  return count;
}

int strwrite(stream *s, const uint8_t *buff, int n) {
  if (!s || !buff || n <= 0 || !(s->mode & STR_MODE_W) || !s->port) return 0;
  strlock(s);
  int count = 0;
  switch (s->type) {
    case STR_FILE: count = sd::file_write(static_cast<sd::FileDevice *>(s->port), buff, n, s->msg); break;
    case STR_TCPSVR: count = sd::tcpsvr_write(static_cast<sd::TcpServer *>(s->port), buff, n, s->msg); break;
    case STR_TCPCLI: count = sd::tcpcli_write(static_cast<sd::TcpClient *>(s->port), buff, n, s->msg); break;
    case STR_NTRIPCLI: count = sd::ntrip_write(static_cast<sd::NtripClient *>(s->port), buff, n, s->msg); break;
    case STR_PIPE_WRITE: count = sd::pipe_write(static_cast<sd::PipeDevice *>(s->port), buff, n); break;
    default: break;
  }
  strunlock(s);
  return count;
}

// Takes no lock, so no other thread may still be in a transfer on this stream. The mutex is not
// destroyed, which allows stropen again without strinit. The device is closed before type is
// cleared, because close_device selects by it.
void strclose(stream *s) {
  if (!s) return;
  if (s->port) close_device(s);
  s->type = s->mode = s->state = 0;
  s->port = nullptr;
  s->path[0] = s->msg[0] = '\0';
}

// The mutex has default attributes and is not recursive: a thread that holds it must not call
// strread or strwrite on the same stream, since both lock it themselves.
void strlock(stream *s) {
  if (s) pthread_mutex_lock(&s->lock);
}
void strunlock(stream *s) {
  if (s) pthread_mutex_unlock(&s->lock);
}
// The server calls strinitcom as it starts: the stream layer's clock is anchored there
// (system clock, or the data clock of ORBILINK_REPLAY_CLOCK) and strfreecom returns it to the
// system clock.
void strinitcom(void) { sd::data_clock_anchor(); }
void strfreecom(void) { sd::data_clock_release(); }

// Wraps after 2^32 ms, about 49.7 days, so two ticks may be compared only through their unsigned
// difference.
uint32_t strtickget(void) { return static_cast<uint32_t>(sd::clock_ticks_ms()); }

nvxlib_time strtimeget(void) {
  nvxlib_time t{0, 0.0};
  int64_t sec = 0;
  double frac = 0.0;
  // A failing clock or calendar conversion yields time 0, without the offset.
  if (!sd::clock_utc_now(&sec, &frac)) return t;
  tm utc{};
  const time_t now = static_cast<time_t>(sec);
  if (!gmtime_r(&now, &utc)) return t;
  // tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become 2024 and 1. The
  // fraction, which tm cannot hold, is added afterwards.
  const double ep[6] = {utc.tm_year + 1900.0, utc.tm_mon + 1.0, static_cast<double>(utc.tm_mday),
                        static_cast<double>(utc.tm_hour), static_cast<double>(utc.tm_min),
                        static_cast<double>(utc.tm_sec)};
  const mqcodec_time c = mqcodec_timeadd(mqcodec_epoch2time(ep), frac);
  return strmqcodectime2time(mqcodec_timeadd(c, sd::time_offset()));
}

void strsleepms(int ms) { sd::clock_sleep_ms(ms); }

nvxlib_time strgpst2time(int week, double sec) {
  // A NaN would spread through the time arithmetic; it is taken as the start of the week instead.
  if (isnan(sec)) sec = 0.0;
  return strmqcodectime2time(mqcodec_gpst2time(week, sec));
}

double strtime2gpst(nvxlib_time t, int *week) { return mqcodec_time2gpst(strtime2mqcodectime(t), week); }

void strtime2epoch(nvxlib_time t, double *ep) {
  if (ep) mqcodec_time2epoch(strtime2mqcodectime(t), ep);
}

mqcodec_time strtime2mqcodectime(nvxlib_time t) { return mqcodec_time{t.time, t.sec}; }
nvxlib_time strmqcodectime2time(mqcodec_time t) { return nvxlib_time{t.time, t.sec}; }

void strecef2pos(const double *r, double *pos) {
  if (r && pos) mqcodec_ecef2pos(r, pos);
}
void strpos2ecef(const double *pos, double *r) {
  if (r && pos) mqcodec_pos2ecef(pos, r);
}
void strxyz2enu(const double *pos, double *E) {
  if (pos && E) mqcodec_xyz2enu(pos, E);
}

int strsatno(int sys, int prn) {
  // System 4 with PRN 1 gives 1 + 31 = 32 and system 8 with PRN 36 gives 95; system 4 with PRN 29
  // is past its count of 28 and gives -1.
  for (const SysRange &r : kSysRanges)
    if (r.sys == sys) return (prn >= 1 && prn <= r.count) ? prn + r.offset : -1;
  return -1;
}

uint32_t crc32(const uint8_t *buff, int len) { return len < 1 ? 0 : mqcodec_crc32(buff, len); }

}  // extern "C"
