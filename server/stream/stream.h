// The server's byte channels: one interface (strinit, stropen, strread, strwrite, strclose) over
// files, TCP server and client, NTRIP client and named pipes, each open stream owning a device
// record of its type. Also the small helpers the server uses for ticks, clock time, sleeping,
// GPS time, coordinates and a CRC-32.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "base/time/time.h"
#include "codec/common/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Stream types.
enum {
  STR_NONE = 0,
  STR_FILE = 2,
  STR_TCPSVR = 3,
  STR_TCPCLI = 4,
  STR_NTRIPSVR = 6,  // accepted without a device
  STR_NTRIPCLI = 7,
  STR_PIPE_READ = 16,
  STR_PIPE_WRITE = 17,
};
// Mode bits.
enum { STR_MODE_R = 1, STR_MODE_W = 2, STR_MODE_RW = 3 };
enum { STR_PATH_LEN = 1024, STR_MSG_LEN = 1024 };

typedef struct stream {
  int type;
  int mode;
  int state;  // 0 no device, 1 open, -1 open failed
  pthread_mutex_t lock;
  void *port;  // device record of the type, null when none
  char path[STR_PATH_LEN];
  char msg[STR_MSG_LEN];  // the device's last status or error text
} stream;

ORBILINK_API int strinit(stream *s);
// 1 when the stream is open (state 1, or 0 for a type without a device), 0 when the device could
// not be made (state -1).
ORBILINK_API int stropen(stream *s, int type, int mode, const char *path);
ORBILINK_API int strread(stream *s, uint8_t *buff, int n);
ORBILINK_API int strwrite(stream *s, const uint8_t *buff, int n);
ORBILINK_API void strclose(stream *s);
ORBILINK_API void strlock(stream *s);
ORBILINK_API void strunlock(stream *s);
// strinitcom anchors the layer's clock: the system clock, or, when the environment variable
// ORBILINK_REPLAY_CLOCK="<GPS start s>,<rate k>" is set (GPS start in seconds since 1980-01-06,
// week x 604800 + seconds of week; rate k > 0), a data clock that starts at that GPS time and
// runs k times faster than the host's clock; a malformed value is ignored with a log line.
// strfreecom returns to the system clock.
ORBILINK_API void strinitcom(void);
ORBILINK_API void strfreecom(void);

// Monotonic milliseconds (wrapping 32-bit); k times faster under a data clock.
ORBILINK_API uint32_t strtickget(void);
// Current UTC (the system clock's, or the data clock's GPS time less the leap seconds) plus the
// process-wide offset set by time-tagged files.
ORBILINK_API nvxlib_time strtimeget(void);
// Sleeps ms of the layer's clock (ms / k host milliseconds under a data clock).
ORBILINK_API void strsleepms(int ms);
ORBILINK_API nvxlib_time strgpst2time(int week, double sec);
ORBILINK_API double strtime2gpst(nvxlib_time t, int *week);
ORBILINK_API void strtime2epoch(nvxlib_time t, double *ep);
ORBILINK_API mqcodec_time strtime2mqcodectime(nvxlib_time t);
ORBILINK_API nvxlib_time strmqcodectime2time(mqcodec_time t);
ORBILINK_API void strecef2pos(const double *r, double *pos);
ORBILINK_API void strpos2ecef(const double *pos, double *r);
ORBILINK_API void strxyz2enu(const double *pos, double *E);
// Codec satellite number minus one for a valid system and PRN; -1 for SBAS, an unknown system
// or a PRN outside its system's range.
ORBILINK_API int strsatno(int sys, int prn);
// Reflected CRC-32 (polynomial 0xEDB88320, initial 0, no final inversion); 0 for len < 1.
ORBILINK_API uint32_t crc32(const uint8_t *buff, int len);

ORBILINK_C_END
