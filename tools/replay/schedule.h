/* Replay schedule: the bytes a receiver pair delivers, each record timed in GPS time and bound
 * for one host pipe, for hosts that replay them into the rover, base and IMU pipes.
 *
 * File format (every number little-endian; C and Java hosts read the same file):
 *
 *   header, 32 bytes
 *     0   8  magic "ORBLSCHD"
 *     8   4  u32 version, 1
 *    12   4  u32 rover format: 0 rover bytes are kyvo frames, 1 rover bytes are RTCM 3 frames
 *    16   8  f64 start: data GPS time of the first record, seconds since 1980-01-06 00:00:00
 *            GPS (week x 604800 + seconds of week); hosts pass it to the server's data clock as
 *            ORBILINK_REPLAY_CLOCK="<start>,<rate>"
 *    24   8  u64 record count
 *   then `count` records, in non-decreasing time:
 *     0   8  f64 data GPS time, seconds since 1980-01-06 (as `start`)
 *     8   1  u8 pipe: 0 rover, 1 base, 2 IMU
 *     9   3  zero
 *    12   4  u32 length n, 1 .. ORBILINK_SCHEDULE_MAX_BYTES
 *    16   n  the bytes, written to the pipe whole
 *
 * A host paces its writes from the moment it starts the server: a record of time t is written
 * once (t - start) / rate host seconds have passed. */
#ifndef ORBILINK_TOOLS_REPLAY_SCHEDULE_H
#define ORBILINK_TOOLS_REPLAY_SCHEDULE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ORBILINK_SCHEDULE_VERSION = 1,
  ORBILINK_SCHEDULE_HEADER_BYTES = 32,
  ORBILINK_SCHEDULE_RECORD_HEAD_BYTES = 16,
  ORBILINK_SCHEDULE_MAX_BYTES = 65536,
};

enum { ORBILINK_PIPE_ROVER = 0, ORBILINK_PIPE_BASE = 1, ORBILINK_PIPE_IMU = 2 };

/* Results of the reader and writer. */
enum {
  ORBILINK_SCHEDULE_OK = 0,
  ORBILINK_SCHEDULE_END = 0,         /* next: no record left */
  ORBILINK_SCHEDULE_RECORD = 1,      /* next: a record was read */
  ORBILINK_SCHEDULE_ERR_IO = -1,     /* the file cannot be opened, read or written */
  ORBILINK_SCHEDULE_ERR_FORMAT = -2, /* bad magic or version, or a truncated file */
  ORBILINK_SCHEDULE_ERR_RECORD = -3, /* bad pipe, length, time, time order or record count */
  ORBILINK_SCHEDULE_ERR_ALLOC = -4,
};

typedef struct orbilink_schedule_header {
  uint32_t version;
  uint32_t rover_format;
  double start;
  uint64_t count;
} orbilink_schedule_header;

typedef struct orbilink_schedule_record {
  double time;           /* data GPS time, s since 1980-01-06 */
  int pipe;              /* ORBILINK_PIPE_* */
  uint32_t length;
  const uint8_t *bytes;  /* valid until the next call on the reader */
} orbilink_schedule_record;

typedef struct orbilink_schedule_reader orbilink_schedule_reader;

/* Opens a schedule and reads its header; *reader is null on failure. */
int orbilink_schedule_open(const char *path, orbilink_schedule_reader **reader, orbilink_schedule_header *header);
/* Reads the next record: ORBILINK_SCHEDULE_RECORD, ORBILINK_SCHEDULE_END after the last one,
 * or a negative result (a file that ends early, holds more records than its header says, or a
 * record out of time order is refused). */
int orbilink_schedule_next(orbilink_schedule_reader *reader, orbilink_schedule_record *record);
void orbilink_schedule_close(orbilink_schedule_reader *reader);

/* Writers: the header (its count must equal the records that follow), then each record. */
int orbilink_schedule_write_header(FILE *fp, const orbilink_schedule_header *header);
int orbilink_schedule_write_record(FILE *fp, double time, int pipe, const uint8_t *bytes, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
