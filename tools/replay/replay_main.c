/* orbilink_replay: a user's recordings through libOrbilink's RTK server, into a results folder.
 *
 *   orbilink_replay --rover ROVER.ubx[.gz] --base BASE.rtcm3 --out DIR [--rate K]
 *                   [--truth X,Y,Z | --truth-gga FILE]
 *   orbilink_replay --rinex BASE.obs ROVER.obs NAV --base-xyz X,Y,Z --out DIR [--rate K]
 *                   [--truth X,Y,Z | --truth-gga FILE]
 *
 * Converts the recordings into a replay schedule, starts the server with private FIFOs in a
 * temporary folder and a data clock that runs K times faster than real time (default 10), writes
 * the recorded bytes into the rover and base pipes at their data times, reads and decodes the
 * result pipe, and writes solution.csv, solution.nmea, summary.txt and track.png into DIR
 * (tools/replay/results_folder.h). One progress line at most once a second. SIGINT or SIGTERM
 * ends the server, flushes the tables, removes the temporary folder and exits 130 or 143.
 * Exit 0 on success, 1 with one line naming the file and the reason otherwise, 2 for bad
 * arguments. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/platform/logger.h"
#include "server/rtksvr/rtksvr.h"
#include "tools/replay/convert.h"
#include "tools/replay/results_folder.h"
#include "tools/replay/schedule.h"

enum { DEFAULT_RATE = 10 };

static volatile sig_atomic_t g_signal;

static void on_signal(int sig) { g_signal = sig; }

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

/* Sleeps until host time `until`, in short steps so that a signal ends the wait. */
static void sleep_until(double until) {
  for (double left; (left = until - now_s()) > 0 && g_signal == 0;) {
    if (left > 0.05) left = 0.05;
    struct timespec t = {0, (long)(left * 1e9)};
    nanosleep(&t, NULL);
  }
}

static int usage(void) {
  fprintf(stderr,
          "usage: orbilink_replay --rover ROVER.ubx[.gz] --base BASE.rtcm3 --out DIR [--rate K]\n"
          "                       [--truth X,Y,Z | --truth-gga FILE]\n"
          "       orbilink_replay --rinex BASE.obs ROVER.obs NAV --base-xyz X,Y,Z --out DIR [--rate K]\n"
          "                       [--truth X,Y,Z | --truth-gga FILE]\n");
  return 2;
}

static int parse_xyz(const char *text, double *xyz) {
  char tail = 0;
  return sscanf(text, "%lf,%lf,%lf%c", &xyz[0], &xyz[1], &xyz[2], &tail) == 3;
}

typedef struct Reader {
  int fd;
  orbilink_results *results;
  atomic_int stop;
} Reader;

static void *reader_main(void *arg) {
  Reader *r = arg;
  uint8_t buf[65536];
  while (!atomic_load(&r->stop)) {
    struct pollfd p = {r->fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = read(r->fd, buf, sizeof buf);
    if (n > 0) orbilink_results_feed(r->results, buf, (size_t)n);
    else {
      struct timespec t = {0, 1000000};
      nanosleep(&t, NULL); /* no writer yet: poll reports a hang-up at once */
    }
  }
  /* What is left in the pipe. */
  ssize_t n;
  while ((n = read(r->fd, buf, sizeof buf)) > 0) orbilink_results_feed(r->results, buf, (size_t)n);
  return NULL;
}

static void *run_main(void *arg) {
  *(int *)arg = nvxlib_RunRTKSVR();
  return NULL;
}

/* Writes a whole record into a non-blocking pipe; 0 when it did not go within 10 s. */
static int put(int fd, const uint8_t *b, uint32_t n) {
  uint32_t off = 0;
  const double t0 = now_s();
  while (off < n && now_s() - t0 < 10.0 && g_signal == 0) {
    const ssize_t w = write(fd, b + off, n - off);
    if (w > 0) off += (uint32_t)w;
    else sleep_until(now_s() + 0.001);
  }
  return off == n;
}

static void progress(orbilink_results *results, double start, double end) {
  orbilink_results_tally t;
  orbilink_results_get_tally(results, &t);
  char when[32] = "-";
  if (t.last_time > 0) {
    /* GPS time of day of the newest record. */
    const long sod = (long)(t.last_time - 86400.0 * (double)(long)(t.last_time / 86400.0));
    snprintf(when, sizeof when, "%02ld:%02ld:%02ld GPST", sod / 3600, sod / 60 % 60, sod % 60);
  }
  const double pct = t.last_time > 0 && end > start ? 100.0 * (t.last_time - start) / (end - start) : 0.0;
  printf("data %s %5.1f %%, records %ld:", when, pct < 0 ? 0.0 : pct > 100 ? 100.0 : pct, t.records);
  static const int shown[] = {4, 5, 2, 1, 0, 7};
  for (size_t i = 0; i < sizeof shown / sizeof shown[0]; ++i)
    if (t.by_status[shown[i]] > 0) printf(" %s %ld", orbilink_status_name(shown[i]), t.by_status[shown[i]]);
  printf("\n");
  fflush(stdout);
}

static void remove_workdir(const char *dir) {
  static const char *const names[] = {"rover", "base", "imu", "result", "schedule.bin"};
  char path[PATH_MAX];
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    snprintf(path, sizeof path, "%s/%s", dir, names[i]);
    unlink(path);
  }
  rmdir(dir);
}

int main(int argc, char **argv) {
  const char *rover = NULL, *base = NULL, *out = NULL, *truth_gga = NULL;
  const char *rinex[3] = {NULL, NULL, NULL};
  double rate = DEFAULT_RATE, base_xyz[3] = {0, 0, 0};
  int have_base_xyz = 0;
  orbilink_results_truth truth = {0, {0, 0, 0}, NULL};
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const int more = argc - i - 1;
    if (strcmp(a, "--rover") == 0 && more >= 1) rover = argv[++i];
    else if (strcmp(a, "--base") == 0 && more >= 1) base = argv[++i];
    else if (strcmp(a, "--out") == 0 && more >= 1) out = argv[++i];
    else if (strcmp(a, "--rate") == 0 && more >= 1) {
      char *end = NULL;
      rate = strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(rate > 0 && rate <= 1000)) {
        fprintf(stderr, "orbilink_replay: --rate %s: a rate from above 0 to 1000 is needed\n", argv[i]);
        return 2;
      }
    } else if (strcmp(a, "--truth") == 0 && more >= 1) {
      if (!parse_xyz(argv[++i], truth.xyz)) {
        fprintf(stderr, "orbilink_replay: --truth %s: X,Y,Z in metres (ECEF) is needed\n", argv[i]);
        return 2;
      }
      truth.have_point = 1;
    } else if (strcmp(a, "--truth-gga") == 0 && more >= 1) {
      truth_gga = argv[++i];
    } else if (strcmp(a, "--rinex") == 0 && more >= 3) {
      rinex[0] = argv[i + 1], rinex[1] = argv[i + 2], rinex[2] = argv[i + 3];
      i += 3;
    } else if (strcmp(a, "--base-xyz") == 0 && more >= 1) {
      if (!parse_xyz(argv[++i], base_xyz)) {
        fprintf(stderr, "orbilink_replay: --base-xyz %s: X,Y,Z in metres (ECEF) is needed\n", argv[i]);
        return 2;
      }
      have_base_xyz = 1;
    } else {
      return usage();
    }
  }
  const int ubx = rover != NULL || base != NULL;
  if (out == NULL || (ubx && (rover == NULL || base == NULL || rinex[0] != NULL)) || (!ubx && rinex[0] == NULL) ||
      (rinex[0] != NULL && !have_base_xyz) || (truth.have_point && truth_gga != NULL))
    return usage();
  if (truth_gga != NULL) {
    if (access(truth_gga, R_OK) != 0) {
      fprintf(stderr, "orbilink_replay: %s: %s\n", truth_gga, strerror(errno));
      return 1;
    }
    truth.gga_path = truth_gga;
  }

  char error[1024];
  orbilink_results *results = NULL;
  if (orbilink_results_open(out, &results, error, sizeof error) != 0) {
    fprintf(stderr, "orbilink_replay: %s\n", error);
    return 1;
  }
  const char *tmp = getenv("TMPDIR");
  char dir[1024];
  snprintf(dir, sizeof dir, "%s/orbilink_replay_XXXXXX", tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
  if (mkdtemp(dir) == NULL) {
    fprintf(stderr, "orbilink_replay: %s: cannot make the temporary folder: %s\n", dir, strerror(errno));
    orbilink_results_free(results);
    return 1;
  }
  char schedule_path[PATH_MAX];
  snprintf(schedule_path, sizeof schedule_path, "%s/schedule.bin", dir);
  const double t_convert = now_s();
  orbilink_convert_report report;
  const int conv = ubx ? orbilink_convert_ubx(rover, base, 0, schedule_path, NULL, &report)
                       : orbilink_convert_rinex(rinex[0], rinex[1], rinex[2], base_xyz, 0, schedule_path, NULL, &report);
  orbilink_schedule_reader *sr = NULL;
  orbilink_schedule_header h;
  if (conv != ORBILINK_CONVERT_OK || orbilink_schedule_open(schedule_path, &sr, &h) != ORBILINK_SCHEDULE_OK) {
    fprintf(stderr, "orbilink_replay: %s\n", conv != ORBILINK_CONVERT_OK ? report.message : "cannot read the converted schedule");
    orbilink_results_free(results);
    remove_workdir(dir);
    return 1;
  }
  /* The data span, for the progress line: the last record's time. */
  double end_time = h.start;
  {
    orbilink_schedule_record rec;
    while (orbilink_schedule_next(sr, &rec) == ORBILINK_SCHEDULE_RECORD) end_time = rec.time;
    orbilink_schedule_close(sr);
    orbilink_schedule_open(schedule_path, &sr, &h);
  }
  printf("converted in %.1f s: %llu records from GPS %.3f s over %.0f data s; replaying at %g times real time\n",
         now_s() - t_convert, (unsigned long long)h.count, h.start, end_time - h.start, rate);

  char paths[4][PATH_MAX];
  const char *names[4] = {"rover", "base", "imu", "result"};
  for (int i = 0; i < 4; ++i) {
    snprintf(paths[i], sizeof paths[i], "%s/%s", dir, names[i]);
    if (mkfifo(paths[i], 0600) != 0) {
      fprintf(stderr, "orbilink_replay: %s: cannot make the pipe: %s\n", paths[i], strerror(errno));
      orbilink_schedule_close(sr);
      orbilink_results_free(results);
      remove_workdir(dir);
      return 1;
    }
  }
  /* The data clock of this run, and the engine's per-epoch console line kept off the console. */
  char clock[64];
  snprintf(clock, sizeof clock, "%.3f,%g", h.start, rate);
  setenv("ORBILINK_REPLAY_CLOCK", clock, 1);
  nvxlib_log_set_level(NVXLIB_LOG_CH_SPARE, NVXLIB_LOG_OFF);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);

  static Reader reader;
  reader.results = results;
  reader.fd = open(paths[3], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  nvxlib_setfifo(paths[0], paths[1], paths[2], paths[3]);
  nvxlib_setRoverFormat((int)h.rover_format);
  int run_rc = 1;
  pthread_t runner, reader_thread;
  const double t0 = now_s();
  pthread_create(&runner, NULL, run_main, &run_rc);
  pthread_create(&reader_thread, NULL, reader_main, &reader);
  int fds[3];
  for (int i = 0; i < 3; ++i) fds[i] = open(paths[i], O_RDWR | O_NONBLOCK | O_CLOEXEC);

  orbilink_schedule_record rec;
  long timeouts = 0;
  int rc = ORBILINK_SCHEDULE_END;
  double next_progress = t0 + 1.0;
  while (g_signal == 0 && (rc = orbilink_schedule_next(sr, &rec)) == ORBILINK_SCHEDULE_RECORD) {
    const double due = t0 + (rec.time - h.start) / rate;
    while (g_signal == 0 && now_s() < due) {
      sleep_until(due < next_progress ? due : next_progress);
      if (now_s() >= next_progress) {
        progress(results, h.start, end_time);
        next_progress += 1.0;
      }
    }
    if (g_signal != 0) break;
    if (!put(fds[rec.pipe], rec.bytes, rec.length)) ++timeouts;
  }
  /* Let the last epochs through (two data seconds). */
  if (g_signal == 0) sleep_until(now_s() + 2.0 / rate + 0.3);
  atomic_store(&reader.stop, 1);
  pthread_join(reader_thread, NULL);
  const int end_rc = nvxlib_EndRTKSVR();
  pthread_join(runner, NULL);
  for (int i = 0; i < 3; ++i) close(fds[i]);
  close(reader.fd);
  orbilink_schedule_close(sr);
  remove_workdir(dir);
  if (g_signal != 0) {
    orbilink_results_flush(results);
    orbilink_results_tally t;
    orbilink_results_get_tally(results, &t);
    orbilink_results_free(results);
    fprintf(stderr, "orbilink_replay: stopped by signal %d after %ld records; %s/solution.csv and solution.nmea hold them\n",
            (int)g_signal, t.records, out);
    return 128 + (int)g_signal;
  }
  progress(results, h.start, end_time);
  const int fin = orbilink_results_finish(results, &truth, NULL, error, sizeof error);
  printf("%s", orbilink_results_summary(results));
  printf("replayed in %.1f s; results in %s\n", now_s() - t0, out);
  orbilink_results_tally tally;
  orbilink_results_get_tally(results, &tally);
  orbilink_results_free(results);
  const long positions = tally.by_status[1] + tally.by_status[2] + tally.by_status[4] + tally.by_status[5] + tally.by_status[6];
  if (rc != ORBILINK_SCHEDULE_END || timeouts > 0 || end_rc != 0 || run_rc != 0) {
    fprintf(stderr, "orbilink_replay: the replay did not run through (schedule %d, %ld writes timed out, EndRTK %d, RunRTK %d)\n",
            rc, timeouts, end_rc, run_rc);
    return 1;
  }
  if (fin != 0) {
    fprintf(stderr, "orbilink_replay: %s\n", error);
    return 1;
  }
  if (positions == 0) {
    fprintf(stderr, "orbilink_replay: %s: no position was computed (%ld records, none with a position)\n",
            ubx ? rover : rinex[1], tally.records);
    return 1;
  }
  return 0;
}
