/*
 * Writes and reads replay schedules as explicit little-endian bytes, so the file layout depends on
 * neither struct padding nor host byte order. The writers put the header and then the records on a
 * stream the caller owns and keep no state between calls, which leaves time order and the record
 * count to the caller. The reader does check both: opening validates the header and allocates one
 * payload buffer, and each later read is held against the running count and the previous time.
 */
#include "schedule.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

static const char kMagic[8] = {'O', 'R', 'B', 'L', 'S', 'C', 'H', 'D'};

struct orbilink_schedule_reader {
  FILE *fp;
  uint64_t count;    /* records the header announces */
  uint64_t read;     /* records read so far */
  double last_time;  /* time of the previous record */
  uint8_t *bytes;    /* ORBILINK_SCHEDULE_MAX_BYTES */
};

/* Lowest byte first: 65536 (0x00010000) is stored as 00 00 01 00. */
static void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
static void put_u64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
/* memcpy takes the bit pattern of the double unchanged, without a pointer cast that would break
   the aliasing rules. */
static void put_f64(uint8_t *p, double x) {
  uint64_t v;
  memcpy(&v, &x, sizeof v);
  put_u64(p, v);
}
static uint32_t get_u32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
static uint64_t get_u64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
static double get_f64(const uint8_t *p) {
  const uint64_t v = get_u64(p);
  double x;
  memcpy(&x, &v, sizeof x);
  return x;
}

/* NaN has to be kept out here: the reader's order test compares with <, which is false for NaN and
   would let it through. */
static int valid_time(double t) { return isfinite(t) && t >= 0.0 && t < 1e10; }

int orbilink_schedule_write_header(FILE *fp, const orbilink_schedule_header *h) {
  if (fp == NULL || h == NULL) return ORBILINK_SCHEDULE_ERR_IO;
  uint8_t b[ORBILINK_SCHEDULE_HEADER_BYTES] = {0};
  memcpy(b, kMagic, sizeof kMagic);
  put_u32(b + 8, ORBILINK_SCHEDULE_VERSION);
  put_u32(b + 12, h->rover_format);
  put_f64(b + 16, h->start);
  put_u64(b + 24, h->count);
  return fwrite(b, 1, sizeof b, fp) == sizeof b ? ORBILINK_SCHEDULE_OK : ORBILINK_SCHEDULE_ERR_IO;
}

int orbilink_schedule_write_record(FILE *fp, double time, int pipe, const uint8_t *bytes, uint32_t length) {
  if (fp == NULL || bytes == NULL) return ORBILINK_SCHEDULE_ERR_IO;
  if (pipe < ORBILINK_PIPE_ROVER || pipe > ORBILINK_PIPE_IMU || length < 1 || length > ORBILINK_SCHEDULE_MAX_BYTES ||
      !valid_time(time))
    return ORBILINK_SCHEDULE_ERR_RECORD;
  /* The zero fill supplies bytes 9 to 11, which none of the writes below touch. */
  uint8_t b[ORBILINK_SCHEDULE_RECORD_HEAD_BYTES] = {0};
  put_f64(b, time);
  b[8] = (uint8_t)pipe;
  put_u32(b + 12, length);
  if (fwrite(b, 1, sizeof b, fp) != sizeof b || fwrite(bytes, 1, length, fp) != length) return ORBILINK_SCHEDULE_ERR_IO;
  return ORBILINK_SCHEDULE_OK;
}

int orbilink_schedule_open(const char *path, orbilink_schedule_reader **reader, orbilink_schedule_header *header) {
  if (reader == NULL) return ORBILINK_SCHEDULE_ERR_IO;
  *reader = NULL;
  FILE *fp = path != NULL ? fopen(path, "rb") : NULL;
  if (fp == NULL) return ORBILINK_SCHEDULE_ERR_IO;
  uint8_t b[ORBILINK_SCHEDULE_HEADER_BYTES];
  if (fread(b, 1, sizeof b, fp) != sizeof b || memcmp(b, kMagic, sizeof kMagic) != 0 ||
      get_u32(b + 8) != ORBILINK_SCHEDULE_VERSION || !valid_time(get_f64(b + 16))) {
    fclose(fp);
    return ORBILINK_SCHEDULE_ERR_FORMAT;
  }
  orbilink_schedule_reader *r = (orbilink_schedule_reader *)calloc(1, sizeof *r);
  if (r != NULL) r->bytes = (uint8_t *)malloc(ORBILINK_SCHEDULE_MAX_BYTES);
  if (r == NULL || r->bytes == NULL) {
    /* Serves both failures: with r null this does nothing, otherwise only the payload buffer is
       missing. */
    free(r);
    fclose(fp);
    return ORBILINK_SCHEDULE_ERR_ALLOC;
  }
  r->fp = fp;
  r->count = get_u64(b + 24);
  /* Below every valid time, so a first record at time 0 passes the order test. */
  r->last_time = -1.0;
  if (header != NULL) {
    header->version = get_u32(b + 8);
    header->rover_format = get_u32(b + 12);
    header->start = get_f64(b + 16);
    header->count = r->count;
  }
  *reader = r;
  return ORBILINK_SCHEDULE_OK;
}

int orbilink_schedule_next(orbilink_schedule_reader *r, orbilink_schedule_record *rec) {
  if (r == NULL || rec == NULL) return ORBILINK_SCHEDULE_ERR_IO;
  uint8_t b[ORBILINK_SCHEDULE_RECORD_HEAD_BYTES];
  const size_t got = fread(b, 1, sizeof b, r->fp);
  /* The file may end only between records and at the announced count: with 3 announced and 2 read,
     this is a format error. */
  if (got == 0 && feof(r->fp)) return r->read == r->count ? ORBILINK_SCHEDULE_END : ORBILINK_SCHEDULE_ERR_FORMAT;
  if (got != sizeof b) return ORBILINK_SCHEDULE_ERR_FORMAT;
  if (r->read >= r->count) return ORBILINK_SCHEDULE_ERR_RECORD;
  const double t = get_f64(b);
  const uint32_t n = get_u32(b + 12);
  if (!valid_time(t) || t < r->last_time || b[8] > ORBILINK_PIPE_IMU || n < 1 || n > ORBILINK_SCHEDULE_MAX_BYTES)
    return ORBILINK_SCHEDULE_ERR_RECORD;
  /* n was bounded above, so the payload fits the buffer, which the next record overwrites. */
  if (fread(r->bytes, 1, n, r->fp) != n) return ORBILINK_SCHEDULE_ERR_FORMAT;
  r->last_time = t;
  ++r->read;
  rec->time = t;
  rec->pipe = b[8];
  rec->length = n;
  rec->bytes = r->bytes;
  return ORBILINK_SCHEDULE_RECORD;
}

void orbilink_schedule_close(orbilink_schedule_reader *r) {
  if (r == NULL) return;
  fclose(r->fp);
  free(r->bytes);
  free(r);
}
