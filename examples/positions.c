/* Positions from libOrbilink through its public C interface: the RTK server runs on its own
 * thread with four FIFOs, this program writes recorded receiver bytes into the rover and base
 * pipes at their data times, reads the result pipe and prints each decoded result record.
 *
 *   positions SCHEDULE [K]
 *
 * SCHEDULE is a replay schedule (tools/replay/schedule.h, made by orbilink_replay_convert); K the
 * data clock's rate (default 10). Prints "week seconds status lat lon height satellites" per
 * record and the count of fixed records; exit 0 when at least one record came. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/platform/logger.h"
#include "server/rtksvr/rtksvr.h"
#include "tools/replay/schedule.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

static void *run_server(void *unused) {
  (void)unused;
  nvxlib_RunRTKSVR(); /* returns once nvxlib_EndRTKSVR has stopped it */
  return NULL;
}

static long records, fixed;

/* Decodes what the result pipe holds (after the header line) and prints the records. */
static void read_results(int fd, int *header_done) {
  uint8_t buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    const uint8_t *p = buf;
    if (!*header_done) {
      const uint8_t *nl = memchr(buf, '\n', (size_t)n);
      if (nl == NULL) continue;
      *header_done = 1;
      n -= nl + 1 - buf, p = nl + 1;
    }
    ResultRecord rec[5];
    const int got = nvxlib_decodekyvosol(p, (int)n, rec); /* keeps a split frame for the next call */
    for (int i = 0; i < got; ++i, ++records) {
      if (rec[i].status == RESULT_STATUS_FIXED) ++fixed;
      printf("%d %.3f %d %.9f %.9f %.4f %d\n", rec[i].week, rec[i].tow, rec[i].status, rec[i].lat * 57.29577951308232,
             rec[i].lon * 57.29577951308232, rec[i].height, rec[i].ns);
    }
  }
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: positions SCHEDULE [K]\n");
    return 2;
  }
  const double k = argc > 2 ? atof(argv[2]) : 10.0;
  orbilink_schedule_reader *sr = NULL;
  orbilink_schedule_header h;
  if (k <= 0 || orbilink_schedule_open(argv[1], &sr, &h) != ORBILINK_SCHEDULE_OK) {
    fprintf(stderr, "positions: cannot read %s\n", argv[1]);
    return 1;
  }
  char dir[] = "/tmp/orbilink_positions_XXXXXX", path[4][64];
  if (mkdtemp(dir) == NULL) return 1;
  const char *names[4] = {"rover", "base", "imu", "result"};
  for (int i = 0; i < 4; ++i) {
    snprintf(path[i], sizeof path[i], "%s/%s", dir, names[i]);
    mkfifo(path[i], 0600);
  }
  /* The data clock starts at the schedule's first time; the per-epoch status line stays quiet. */
  char clock[64];
  snprintf(clock, sizeof clock, "%.3f,%g", h.start, k);
  setenv("ORBILINK_REPLAY_CLOCK", clock, 1);
  nvxlib_log_set_level(NVXLIB_LOG_CH_SPARE, NVXLIB_LOG_OFF);
  nvxlib_setfifo(path[0], path[1], path[2], path[3]);
  nvxlib_setRoverFormat((int)h.rover_format);

  const int result = open(path[3], O_RDONLY | O_NONBLOCK);
  pthread_t server;
  pthread_create(&server, NULL, run_server, NULL);
  int in[3];
  for (int i = 0; i < 3; ++i) in[i] = open(path[i], O_RDWR | O_NONBLOCK); /* never blocks on a FIFO */
  const double t0 = now();
  int header_done = 0;
  orbilink_schedule_record rec;
  while (orbilink_schedule_next(sr, &rec) == ORBILINK_SCHEDULE_RECORD) {
    while (now() < t0 + (rec.time - h.start) / k) {
      read_results(result, &header_done);
      usleep(2000);
    }
    for (uint32_t off = 0; off < rec.length;) { /* the server reads every 100 ms of the data clock */
      const ssize_t w = write(in[rec.pipe], rec.bytes + off, rec.length - off);
      if (w > 0) off += (uint32_t)w;
      else usleep(1000);
    }
  }
  const double end = now() + 3.0 / k; /* the last epochs' records */
  while (now() < end) {
    read_results(result, &header_done);
    usleep(2000);
  }
  read_results(result, &header_done); /* before the result decoder goes with the server */
  nvxlib_EndRTKSVR();
  pthread_join(server, NULL);
  for (int i = 0; i < 3; ++i) close(in[i]);
  close(result);
  for (int i = 0; i < 4; ++i) unlink(path[i]);
  rmdir(dir);
  orbilink_schedule_close(sr);
  printf("%ld records, %ld fixed\n", records, fixed);
  return records > 0 ? 0 : 1;
}
