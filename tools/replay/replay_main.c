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

static const char kUsage[] =
    "usage: orbilink_replay --rover ROVER.ubx[.gz] --base BASE.rtcm3 --out DIR [options]\n"
    "       orbilink_replay --rinex BASE.obs ROVER.obs NAV --base-xyz X,Y,Z --out DIR [options]\n"
    "       orbilink_replay --help\n";

static const char kHelp[] =
    "\n"
    "Replays a rover and a base recording through libOrbilink's RTK server over named pipes, on a\n"
    "data clock K times faster than real time, and writes a results folder.\n"
    "\n"
    "Inputs:\n"
    "  --rover FILE        u-blox UBX capture of the rover (RXM-RAWX observations and RXM-SFRBX\n"
    "                      ephemerides; a .gz file is read compressed when built with zlib)\n"
    "  --base FILE         the base's recorded RTCM 3 stream (MSM observations and 1005/1006\n"
    "                      station coordinate)\n"
    "  --rinex BASE ROVER NAV\n"
    "                      RINEX observation files of the base and the rover and a RINEX\n"
    "                      navigation file, instead of --rover and --base\n"
    "  --base-xyz X,Y,Z    with --rinex: the surveyed ECEF coordinate (m) of the base antenna\n"
    "Output:\n"
    "  --out DIR           the results folder, made when missing; its files are replaced only when\n"
    "                      a run ends (a failed run leaves it as it was):\n"
    "                        solution.csv   one row per result record (GPS week, seconds, UTC,\n"
    "                                       status, latitude, longitude, height, satellites, age,\n"
    "                                       east/north/up standard deviations; empty fields where\n"
    "                                       a record has no time or no position)\n"
    "                        solution.nmea  one GGA sentence per record\n"
    "                        summary.txt    records by status, fix share, time to first fix and,\n"
    "                                       with a truth, the errors against it\n"
    "                        track.png      the track by status and, with a truth, the horizontal\n"
    "                                       error against time (needs python3-matplotlib)\n"
    "Options:\n"
    "  --rate K            data seconds per host second, above 0 up to 1000 (default 10)\n"
    "  --truth X,Y,Z       the rover's true ECEF position (m), for a rover that stood still\n"
    "  --truth-span FROM,TO\n"
    "                      with --truth: compare only the rows FROM to TO seconds after the first\n"
    "                      record with a time (where the rover stood on the point)\n"
    "  --truth-gga FILE    the receiver's own solution table (utc,lat_deg,lon_deg,alt_msl_m,\n"
    "                      geoid_sep_m,quality,...): each row against its fixed position of the\n"
    "                      same second\n"
    "  --verbose           also print the library's own lines (pipes opened, the data clock, the\n"
    "                      per-epoch status line)\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 done; 1 an input or output error (one line names the file and the reason);\n"
    "2 bad arguments; 130 or 143 stopped by SIGINT or SIGTERM (the tables written so far are kept).\n";

/* A bad argument: one line naming it and what was wrong, then the usage; exit status 2. */
static int bad_argument(const char *format, const char *a, const char *b) {
  fprintf(stderr, "orbilink_replay: ");
  fprintf(stderr, format, a, b);
  fprintf(stderr, "\n%s", kUsage);
  return 2;
}

static int parse_xyz(const char *text, double *xyz) {
  char tail = 0;
  return sscanf(text, "%lf,%lf,%lf%c", &xyz[0], &xyz[1], &xyz[2], &tail) == 3;
}

static int parse_span(const char *text, double *span) {
  char tail = 0;
  return sscanf(text, "%lf,%lf%c", &span[0], &span[1], &tail) == 2 && span[0] >= 0 && span[1] >= span[0];
}

/* The first three bytes of an RTCM 3 frame and its message number; 0 when not one. */
static int rtcm3_type(const uint8_t *b, uint32_t n) {
  return n >= 6 && b[0] == 0xD3 ? (b[3] << 4) | (b[4] >> 4) : 0;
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

/* One progress line: the newest record's UTC time of day (the time scale of solution.csv), the
 * share of the replayed data span and the records by status. */
static void progress(orbilink_results *results, double start, double end) {
  orbilink_results_tally t;
  orbilink_results_get_tally(results, &t);
  char when[40] = "-";
  if (t.last_time > 0) {
    char utc[40];
    orbilink_results_utc_text(t.last_time, utc, sizeof utc);
    snprintf(when, sizeof when, "%.8s UTC", utc + 11);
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

/* Base data older than this before the rover's first epoch are of no use to the engine (its
 * largest accepted base age), so the data clock starts there. */
enum { BASE_LEAD_S = 30 };

int main(int argc, char **argv) {
  const char *rover = NULL, *base = NULL, *out = NULL, *truth_gga = NULL;
  const char *rinex[3] = {NULL, NULL, NULL};
  double rate = DEFAULT_RATE, base_xyz[3] = {0, 0, 0};
  int have_base_xyz = 0, verbose = 0;
  orbilink_results_truth truth = {0, {0, 0, 0}, NULL, 0, {0, 0}};
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const int more = argc - i - 1;
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      printf("%s%s", kUsage, kHelp);
      return 0;
    }
    if (strcmp(a, "--verbose") == 0) {
      verbose = 1;
      continue;
    }
    static const char *const valued[] = {"--rover", "--base", "--out", "--rate", "--truth", "--truth-span",
                                         "--truth-gga", "--base-xyz"};
    int known = strcmp(a, "--rinex") == 0;
    for (size_t k = 0; k < sizeof valued / sizeof valued[0]; ++k) known |= strcmp(a, valued[k]) == 0;
    if (!known) return bad_argument("%s: unknown option%s", a, a[0] == '-' ? "" : " (every argument follows its option)");
    if (strcmp(a, "--rinex") == 0) {
      if (more < 3) return bad_argument("%s: three files are needed (BASE.obs ROVER.obs NAV)%s", a, "");
      rinex[0] = argv[i + 1], rinex[1] = argv[i + 2], rinex[2] = argv[i + 3];
      i += 3;
      continue;
    }
    if (more < 1 || argv[i + 1][0] == '\0') return bad_argument("%s: a value is needed%s", a, "");
    const char *v = argv[++i];
    if (strcmp(a, "--rover") == 0) rover = v;
    else if (strcmp(a, "--base") == 0) base = v;
    else if (strcmp(a, "--out") == 0) out = v;
    else if (strcmp(a, "--truth-gga") == 0) truth_gga = v;
    else if (strcmp(a, "--rate") == 0) {
      char *end = NULL;
      rate = strtod(v, &end);
      if (end == v || *end != '\0' || !(rate > 0 && rate <= 1000))
        return bad_argument("--rate %s: a rate from above 0 to 1000 is needed%s", v, "");
    } else if (strcmp(a, "--truth") == 0) {
      if (!parse_xyz(v, truth.xyz)) return bad_argument("--truth %s: X,Y,Z in metres (ECEF) is needed%s", v, "");
      truth.have_point = 1;
    } else if (strcmp(a, "--truth-span") == 0) {
      if (!parse_span(v, truth.span))
        return bad_argument("--truth-span %s: FROM,TO in seconds, 0 <= FROM <= TO, is needed%s", v, "");
      truth.have_span = 1;
    } else if (strcmp(a, "--base-xyz") == 0) {
      if (!parse_xyz(v, base_xyz)) return bad_argument("--base-xyz %s: X,Y,Z in metres (ECEF) is needed%s", v, "");
      have_base_xyz = 1;
    }
  }
  const int ubx = rover != NULL || base != NULL;
  if (out == NULL) return bad_argument("--out: the results folder is missing%s%s", "", "");
  if (ubx && rinex[0] != NULL) return bad_argument("--rinex: not with --rover and --base%s%s", "", "");
  if (ubx && rover == NULL) return bad_argument("--rover: missing (--base %s needs its rover)%s", base, "");
  if (ubx && base == NULL) return bad_argument("--base: missing (--rover %s needs its base)%s", rover, "");
  if (!ubx && rinex[0] == NULL) return bad_argument("no input: --rover and --base, or --rinex, are needed%s%s", "", "");
  if (rinex[0] != NULL && !have_base_xyz) return bad_argument("--base-xyz: missing (--rinex needs the base's coordinate)%s%s", "", "");
  if (rinex[0] == NULL && have_base_xyz) return bad_argument("--base-xyz: only with --rinex (an RTCM 3 base carries its own)%s%s", "", "");
  if (truth.have_point && truth_gga != NULL) return bad_argument("--truth-gga: not with --truth%s%s", "", "");
  if (truth.have_span && !truth.have_point) return bad_argument("--truth-span: only with --truth%s%s", "", "");

  /* Every input and the output folder are checked before anything in the folder changes. */
  char error[1024];
  if (truth_gga != NULL) {
    if (orbilink_results_check_truth_gga(truth_gga, error, sizeof error) != 0) {
      fprintf(stderr, "orbilink_replay: %s\n", error);
      return 1;
    }
    truth.gga_path = truth_gga;
  }
  if (orbilink_results_check_dir(out, error, sizeof error) != 0) {
    fprintf(stderr, "orbilink_replay: %s\n", error);
    return 1;
  }
  /* The library's own lines (pipes, data clock, per-epoch status) only when asked for. */
  if (!verbose) nvxlib_log_set_level(NVXLIB_LOG_CH_SPARE, NVXLIB_LOG_OFF);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);

  const char *tmp = getenv("TMPDIR");
  char dir[1024];
  snprintf(dir, sizeof dir, "%s/orbilink_replay_XXXXXX", tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
  if (mkdtemp(dir) == NULL) {
    fprintf(stderr, "orbilink_replay: %s: cannot make the temporary folder: %s\n", dir, strerror(errno));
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
    remove_workdir(dir);
    return 1;
  }
  /* The data span: from the clock's start (BASE_LEAD_S before the rover's first epoch, or the
   * schedule's start when later) to the last record. Older base records are skipped, but the
   * newest station-coordinate frames among them are sent at the start. */
  const double clock_start = report.rover_first - BASE_LEAD_S > h.start ? report.rover_first - BASE_LEAD_S : h.start;
  /* Records after the rover's last epoch (and a second for its corrections) serve nothing. */
  const double clock_end = report.rover_last + 1.0;
  double end_time = h.start;
  long skipped = 0, dropped = 0;
  {
    orbilink_schedule_record rec;
    while (orbilink_schedule_next(sr, &rec) == ORBILINK_SCHEDULE_RECORD) {
      if (rec.time < clock_start && rec.pipe == ORBILINK_PIPE_BASE) ++skipped;
      if (rec.time > clock_end) ++dropped;
      else end_time = rec.time;
    }
    orbilink_schedule_close(sr);
    orbilink_schedule_open(schedule_path, &sr, &h);
  }
  printf("converted in %.1f s: %llu records from GPS %.3f s over %.0f data s; replaying at %g times real time\n",
         now_s() - t_convert, (unsigned long long)h.count, h.start, end_time - h.start, rate);
  printf("rover epochs from GPS %.3f to %.3f s (%.0f data s)\n", report.rover_first, report.rover_last,
         report.rover_last - report.rover_first);
  if (skipped > 0)
    printf("skipped %ld base records of the %.0f data s before %d s ahead of the rover's first epoch (older than the "
           "engine uses); the data clock starts at GPS %.3f s\n",
           skipped, clock_start - h.start, BASE_LEAD_S, clock_start);
  if (dropped > 0) printf("left out %ld records after the rover's last epoch\n", dropped);
  fflush(stdout);
  if (g_signal != 0) {
    orbilink_schedule_close(sr);
    remove_workdir(dir);
    fprintf(stderr, "orbilink_replay: stopped by signal %d before the replay; %s left as it was\n", (int)g_signal, out);
    return 128 + (int)g_signal;
  }

  orbilink_results *results = NULL;
  if (orbilink_results_open(out, &results, error, sizeof error) != 0) {
    fprintf(stderr, "orbilink_replay: %s\n", error);
    orbilink_schedule_close(sr);
    remove_workdir(dir);
    return 1;
  }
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
  /* The data clock of this run. */
  char clock[64];
  snprintf(clock, sizeof clock, "%.3f,%g", clock_start, rate);
  setenv("ORBILINK_REPLAY_CLOCK", clock, 1);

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
  /* The newest skipped station-coordinate frame (1005/1006), sent at the clock's start. */
  uint8_t *station = NULL;
  uint32_t station_length = 0;
  while (g_signal == 0 && (rc = orbilink_schedule_next(sr, &rec)) == ORBILINK_SCHEDULE_RECORD) {
    if (rec.time > clock_end) {
      rc = ORBILINK_SCHEDULE_END; /* the rest lies after the rover's last epoch */
      break;
    }
    if (rec.time < clock_start) {
      const int type = rtcm3_type(rec.bytes, rec.length);
      if (rec.pipe == ORBILINK_PIPE_BASE && (type == 1005 || type == 1006)) {
        uint8_t *copy = realloc(station, rec.length);
        if (copy != NULL) memcpy(copy, rec.bytes, rec.length), station = copy, station_length = rec.length;
      }
      if (rec.pipe == ORBILINK_PIPE_BASE) continue;
    }
    if (station != NULL) {
      if (!put(fds[ORBILINK_PIPE_BASE], station, station_length)) ++timeouts;
      free(station);
      station = NULL;
    }
    const double due = t0 + (rec.time - clock_start) / rate;
    while (g_signal == 0 && now_s() < due) {
      sleep_until(due < next_progress ? due : next_progress);
      if (now_s() >= next_progress) {
        progress(results, clock_start, end_time);
        next_progress += 1.0;
      }
    }
    if (g_signal != 0) break;
    if (!put(fds[rec.pipe], rec.bytes, rec.length)) ++timeouts;
  }
  free(station);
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
    orbilink_results_tally t;
    orbilink_results_get_tally(results, &t);
    const int kept = orbilink_results_keep_tables(results, error, sizeof error);
    orbilink_results_free(results);
    if (kept != 0) fprintf(stderr, "orbilink_replay: %s\n", error);
    else
      fprintf(stderr, "orbilink_replay: stopped by signal %d after %ld records; %s/solution.csv and solution.nmea hold them\n",
              (int)g_signal, t.records, out);
    return 128 + (int)g_signal;
  }
  progress(results, clock_start, end_time);
  orbilink_results_tally tally;
  orbilink_results_get_tally(results, &tally);
  const long positions = tally.by_status[1] + tally.by_status[2] + tally.by_status[4] + tally.by_status[5] + tally.by_status[6];
  if (rc != ORBILINK_SCHEDULE_END || timeouts > 0 || end_rc != 0 || run_rc != 0) {
    /* A run that did not go through keeps what it got, as a stopped one does. */
    orbilink_results_keep_tables(results, error, sizeof error);
    orbilink_results_free(results);
    fprintf(stderr, "orbilink_replay: the replay did not run through (schedule %d, %ld writes timed out, EndRTK %d, RunRTK %d)\n",
            rc, timeouts, end_rc, run_rc);
    return 1;
  }
  if (positions == 0) {
    /* Nothing worth keeping: the folder stays as it was. */
    orbilink_results_free(results);
    fprintf(stderr, "orbilink_replay: %s: no position was computed (%ld records, none with a position); %s left as it was\n",
            ubx ? rover : rinex[1], tally.records, out);
    return 1;
  }
  const int fin = orbilink_results_finish(results, &truth, NULL, error, sizeof error);
  printf("%s", orbilink_results_summary(results));
  printf("replayed in %.1f s; results in %s\n", now_s() - t0, out);
  orbilink_results_free(results);
  if (fin != 0) {
    fprintf(stderr, "orbilink_replay: %s\n", error);
    return 1;
  }
  return 0;
}
