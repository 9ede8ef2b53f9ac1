/* The main road from C: starts the RTK server of libOrbilink on its own thread with private
 * FIFOs in a temporary directory, replays a schedule (tools/replay/schedule.h) into the input
 * pipes paced by the data clock, reads the result pipe on a reader thread (the header line, then
 * kyvo frames cut by their own length and decoded one at a time by the library), ends the server
 * and writes the decoded-result table (tools/replay/result_table.h) for the shared checker.
 *
 * Usage: c_host --clock <schedule> <k>       prints the ORBILINK_REPLAY_CLOCK value to run with
 *        c_host <schedule> <k> <table> [--pause-reader a,b] [--max-latency-p99 ms] [--raw path]
 *               [--max-first-positioned s] [--min-glonass-p50 n]
 * With --pause-reader the reader stops reading from a to b data seconds after the start; the run
 * then requires whole frames only and a record within 1 data second of the pause's end.
 * Latency: from the host's write of a rover epoch's last byte to the arrival of the record of that
 * epoch's time (host milliseconds); --max-latency-p99 fails the run when its 99th percentile is
 * above the bound or no record could be timed. --raw writes every byte read from the result pipe
 * to the file at path, so two runs' outputs can be compared byte for byte. --max-first-positioned
 * fails the run when no record with a position arrives within s data seconds of the first rover
 * epoch, --min-glonass-p50 when filter 0's double-difference sets hold fewer GLONASS satellites
 * than n at their median.
 * Prints the header check, frames, records per status, lost frames, latency, timing figures and the
 * states the filters held; exits 0 when the road ran (the position bounds are the checker's), 1
 * when it did not, a filter filled its state capacity or the TDF filter refused a state. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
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

#include "server/rtksvr/rtksvr.h"
#include "tools/replay/result_table.h"
#include "tools/replay/schedule.h"

enum { FRAME_MAX = 1033, PENDING = 1 << 16 };

static const char *const kHeader =
    "%  GPST           x-ecef(m)      y-ecef(m)      z-ecef(m)   Q  ns   sdx(m)   sdy(m)   sdz(m)  sdxy(m)  "
    "sdyz(m)  sdzx(m) age(s)  ratio\n";

/* SIGINT or SIGTERM: the replay stops, the server is ended, the table closed, the FIFO folder
 * removed, and the host exits 128 + the signal. */
static volatile sig_atomic_t g_signal;

static void on_signal(int sig) { g_signal = sig; }

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

/* Sleeps s host seconds, in steps of at most 50 ms so that a signal ends the wait. */
static void sleep_s(double s) {
  for (const double until = now_s() + s; s > 0 && g_signal == 0; s = until - now_s()) {
    if (s > 0.05) s = 0.05;
    struct timespec t = {0, (long)(s * 1e9)};
    nanosleep(&t, NULL);
  }
}

/* Rover epochs as written: data time of each rover record and the host time its last byte was
 * written; filled by the writer, read by the reader up to `written` (release/acquire). */
typedef struct RoverWrites {
  double *data, *host;
  long cap;
  atomic_long written;
} RoverWrites;

/* Host time of the write of the rover epoch of GPS time t (its record follows the epoch by less
 * than half a second); negative when none was written. */
static double rover_write_time(RoverWrites *w, double t) {
  long lo = 0, hi = atomic_load_explicit(&w->written, memory_order_acquire);
  while (lo < hi) {
    const long mid = lo + (hi - lo) / 2;
    if (w->data[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  const long n = atomic_load_explicit(&w->written, memory_order_acquire);
  return lo < n && w->data[lo] - t < 0.5 ? w->host[lo] : -1.0;
}

typedef struct Reader {
  int fd;
  FILE *table;
  FILE *raw;                           /* every byte read from the result pipe, or NULL */
  atomic_int stop;
  double t0, k, pause_from, pause_to;  /* pause in data seconds after the start */
  int header_ok, header_seen;
  long frames, records, garbage, by_status[9];
  double last_record;                  /* host time of the last record */
  double first_after_pause;            /* host time of the first record after the pause */
  uint8_t pending[PENDING];
  int have;
  RoverWrites *rover;
  double *latency;                     /* host ms of each timed record */
  long timed, latency_cap;
  double ns_sum;                       /* satellites of the timed records */
  double first_positioned, first_fixed; /* GPS time of the first record with a position, fixed */
} Reader;

static double data_s(const Reader *r) { return (now_s() - r->t0) * r->k; }

static void take_frame(Reader *r, const uint8_t *frame, int len) {
  ResultRecord rec[5];
  const int n = nvxlib_decodekyvosol(frame, len, rec);
  ++r->frames;
  for (int i = 0; i < n; ++i) {
    orbilink_result_row row;
    row.week = rec[i].week;
    row.seconds = rec[i].tow;
    row.status = rec[i].status;
    row.lat_deg = rec[i].lat * 57.29577951308232;
    row.lon_deg = rec[i].lon * 57.29577951308232;
    row.height = rec[i].height;
    row.satellites = rec[i].ns;
    row.age = rec[i].age;
    char line[256];
    if (orbilink_result_format(&row, line, sizeof line) > 0) fputs(line, r->table);
    ++r->records;
    ++r->by_status[rec[i].status >= 0 && rec[i].status < 8 ? rec[i].status : 8];
    const double t = rec[i].week * 604800.0 + rec[i].tow;
    if (rec[i].status != 0 && rec[i].status != 7 && r->first_positioned == 0) r->first_positioned = t;
    if (rec[i].status == 4 && r->first_fixed == 0) r->first_fixed = t;
    r->last_record = now_s();
    const double wrote = rec[i].week > 0 ? rover_write_time(r->rover, rec[i].week * 604800.0 + rec[i].tow) : -1.0;
    if (wrote >= 0 && r->timed < r->latency_cap) {
      r->latency[r->timed++] = (r->last_record - wrote) * 1e3;
      r->ns_sum += rec[i].ns;
    }
    if (r->pause_to > r->pause_from && r->first_after_pause == 0 && data_s(r) >= r->pause_to)
      r->first_after_pause = r->last_record;
  }
  if (n <= 0) ++r->garbage;
}

/* Cuts the pending bytes into the header line and whole frames. */
static void parse(Reader *r) {
  int at = 0;
  if (!r->header_seen) {
    const uint8_t *nl = memchr(r->pending, '\n', (size_t)r->have);
    if (nl == NULL) return;
    const int n = (int)(nl - r->pending) + 1;
    r->header_seen = 1;
    r->header_ok = n == (int)strlen(kHeader) && memcmp(r->pending, kHeader, (size_t)n) == 0;
    at = n;
  }
  while (at < r->have) {
    if (r->pending[at] != 0x55) {
      ++r->garbage;
      ++at;
      continue;
    }
    if (r->have - at < 5) break;
    if (r->pending[at + 1] != 0x2A || r->pending[at + 2] != 0xD3) {
      ++r->garbage;
      ++at;
      continue;
    }
    const int len = ((r->pending[at + 3] << 8) | r->pending[at + 4]) + 9;
    if (len > FRAME_MAX) {
      ++r->garbage;
      ++at;
      continue;
    }
    if (r->have - at < len) break;
    take_frame(r, r->pending + at, len);
    at += len;
  }
  memmove(r->pending, r->pending + at, (size_t)(r->have - at));
  r->have -= at;
}

static void *reader_main(void *arg) {
  Reader *r = arg;
  while (!atomic_load(&r->stop)) {
    const double d = data_s(r);
    if (r->pause_to > r->pause_from && d >= r->pause_from && d < r->pause_to) {
      sleep_s(0.005);
      continue;
    }
    /* Wait for bytes (not a fixed sleep), so a record's arrival is timed to the millisecond. */
    struct pollfd p = {r->fd, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) continue;
    const ssize_t n = read(r->fd, r->pending + r->have, (size_t)(PENDING - r->have));
    if (n > 0) {
      if (r->raw != NULL) fwrite(r->pending + r->have, 1, (size_t)n, r->raw);
      r->have += (int)n;
      parse(r);
    } else {
      sleep_s(0.001);  /* no writer yet: poll reports a hang-up at once */
    }
  }
  return NULL;
}

static void *run_main(void *arg) {
  *(int *)arg = nvxlib_RunRTKSVR();
  return NULL;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* The q-quantile of n sorted values (nearest rank). */
static double quantile(const double *v, long n, double q) {
  long i = (long)(q * (double)n + 0.999999) - 1;
  if (i < 0) i = 0;
  if (i >= n) i = n - 1;
  return v[i];
}

static int open_writer(const char *path) { return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }

static int put(int fd, const uint8_t *b, uint32_t n) {
  uint32_t off = 0;
  const double t0 = now_s();
  while (off < n && now_s() - t0 < 10.0 && g_signal == 0) {
    const ssize_t w = write(fd, b + off, n - off);
    if (w > 0) off += (uint32_t)w;
    else sleep_s(0.001);
  }
  return off == n;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "--clock") == 0) {
    orbilink_schedule_reader *sr = NULL;
    orbilink_schedule_header h;
    if (orbilink_schedule_open(argv[2], &sr, &h) != ORBILINK_SCHEDULE_OK) return 1;
    printf("%.3f,%s\n", h.start, argv[3]);
    orbilink_schedule_close(sr);
    return 0;
  }
  if (argc < 4) {
    fprintf(stderr, "usage: c_host <schedule> <k> <table> [--pause-reader a,b] [--max-latency-p99 ms] [--raw path]\n");
    return 1;
  }
  const double k = atof(argv[2]);
  double pause_from = 0, pause_to = 0, max_p99 = -1, max_first = -1;
  int min_glonass = -1;
  const char *raw_path = NULL;
  for (int a = 4; a + 1 < argc; a += 2) {
    if (strcmp(argv[a], "--pause-reader") == 0) {
      if (sscanf(argv[a + 1], "%lf,%lf", &pause_from, &pause_to) != 2) return 1;
    } else if (strcmp(argv[a], "--max-latency-p99") == 0) {
      max_p99 = atof(argv[a + 1]);
    } else if (strcmp(argv[a], "--max-first-positioned") == 0) {
      max_first = atof(argv[a + 1]);
    } else if (strcmp(argv[a], "--min-glonass-p50") == 0) {
      min_glonass = atoi(argv[a + 1]);
    } else if (strcmp(argv[a], "--raw") == 0) {
      raw_path = argv[a + 1];
    } else {
      fprintf(stderr, "c_host: unknown option %s\n", argv[a]);
      return 1;
    }
  }
  orbilink_schedule_reader *sr = NULL;
  orbilink_schedule_header h;
  if (orbilink_schedule_open(argv[1], &sr, &h) != ORBILINK_SCHEDULE_OK || k <= 0) {
    fprintf(stderr, "c_host: cannot read the schedule %s\n", argv[1]);
    return 1;
  }
  /* The FIFO folder in TMPDIR (default /tmp). */
  const char *tmp = getenv("TMPDIR");
  char dir[480];
  snprintf(dir, sizeof dir, "%s/orbilink_chost_XXXXXX", tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
  if (mkdtemp(dir) == NULL) return 1;
  char paths[4][512];
  const char *names[4] = {"rover", "base", "imu", "result"};
  for (int i = 0; i < 4; ++i) {
    snprintf(paths[i], sizeof paths[i], "%s/%s", dir, names[i]);
    if (mkfifo(paths[i], 0600) != 0) {
      for (int j = 0; j < i; ++j) unlink(paths[j]);
      rmdir(dir);
      return 1;
    }
  }
  static Reader r;
  r.table = fopen(argv[3], "w");
  r.raw = raw_path != NULL ? fopen(raw_path, "wb") : NULL;
  r.fd = open(paths[3], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  r.k = k, r.pause_from = pause_from, r.pause_to = pause_to;
  static RoverWrites rw;
  rw.cap = (long)h.count;
  rw.data = malloc(sizeof(double) * (size_t)(rw.cap + 1));
  rw.host = malloc(sizeof(double) * (size_t)(rw.cap + 1));
  r.rover = &rw;
  r.latency_cap = rw.cap;
  r.latency = malloc(sizeof(double) * (size_t)(rw.cap + 1));
  if (r.table == NULL || (raw_path != NULL && r.raw == NULL) || r.fd < 0 || rw.data == NULL || rw.host == NULL || r.latency == NULL) {
    fprintf(stderr, "c_host: cannot open the table, the result pipe or the buffers\n");
    for (int i = 0; i < 4; ++i) unlink(paths[i]);
    rmdir(dir);
    return 1;
  }
  nvxlib_setfifo(paths[0], paths[1], paths[2], paths[3]);
  nvxlib_setRoverFormat((int)h.rover_format);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);

  int run_rc = 1;
  pthread_t runner, reader;
  r.t0 = now_s();
  pthread_create(&runner, NULL, run_main, &run_rc);
  pthread_create(&reader, NULL, reader_main, &r);
  /* The input pipes exist once the server has opened them; O_RDWR never blocks. */
  int fds[3];
  for (int i = 0; i < 3; ++i) fds[i] = open_writer(paths[i]);
  const double start_host = now_s();
  orbilink_schedule_record rec;
  long written = 0, timeouts = 0;
  double late_max = 0; /* host s a write ended after its due time */
  int rc;
  while (g_signal == 0 && (rc = orbilink_schedule_next(sr, &rec)) == ORBILINK_SCHEDULE_RECORD) {
    const double due = start_host + (rec.time - h.start) / k;
    sleep_s(due - now_s());
    if (g_signal != 0) break;
    if (!put(fds[rec.pipe], rec.bytes, rec.length)) {
      fprintf(stderr, "c_host: a write to pipe %d timed out\n", rec.pipe);
      ++timeouts;
    }
    const double done = now_s();
    if (done - due > late_max) late_max = done - due;
    const long n = atomic_load_explicit(&rw.written, memory_order_relaxed);
    if (rec.pipe == ORBILINK_PIPE_ROVER && n < rw.cap && (n == 0 || rec.time >= rw.data[n - 1])) {
      rw.data[n] = rec.time, rw.host[n] = done;
      atomic_store_explicit(&rw.written, n + 1, memory_order_release);
    }
    ++written;
  }
  /* Let the last epochs through (two data seconds), then read what is left before the stop. */
  if (g_signal == 0) sleep_s(2.0 / k + 0.3);
  atomic_store(&r.stop, 1);
  pthread_join(reader, NULL);
  const double t_end = now_s();
  const int end_rc = nvxlib_EndRTKSVR();
  const double end_s = now_s() - t_end;
  pthread_join(runner, NULL);
  rtksvr_counters c;
  nvxlib_rtksvr_getcounters(&c);
  fclose(r.table);
  if (r.raw != NULL) fclose(r.raw);
  for (int i = 0; i < 3; ++i) close(fds[i]);
  close(r.fd);
  for (int i = 0; i < 4; ++i) unlink(paths[i]);
  rmdir(dir);
  orbilink_schedule_close(sr);

  if (g_signal != 0) {
    printf("stopped by signal %d after %ld schedule records, %ld records; EndRTK %d\n", (int)g_signal, written,
           r.records, end_rc);
    free(r.latency);
    free(rw.data);
    free(rw.host);
    return 128 + (int)g_signal;
  }
  printf("schedule records %ld (read result %d), k %g, host %.1f s\n", written, rc, k, t_end - r.t0);
  printf("header %s; frames %ld, records %ld, garbage %ld\n", r.header_ok ? "exact" : "WRONG", r.frames, r.records,
         r.garbage);
  printf("records by status: 0:%ld 1:%ld 2:%ld 4:%ld 5:%ld 7:%ld other:%ld\n", r.by_status[0], r.by_status[1],
         r.by_status[2], r.by_status[4], r.by_status[5], r.by_status[7],
         r.by_status[3] + r.by_status[6] + r.by_status[8]);
  const double t_rover = atomic_load(&rw.written) > 0 ? rw.data[0] : 0.0;
  const long positioned = r.by_status[1] + r.by_status[2] + r.by_status[4] + r.by_status[5];
  printf("first positioned record %.1f s, first fixed %.1f s after the first rover epoch; fixed %.1f %% of the"
         " positioned records\n",
         r.first_positioned > 0 ? r.first_positioned - t_rover : -1.0, r.first_fixed > 0 ? r.first_fixed - t_rover : -1.0,
         positioned > 0 ? 100.0 * (double)r.by_status[4] / (double)positioned : 0.0);
  printf("server: epochs %lld, dropped %lld, frames sent %lld, lost %lld, filter passes %lld, fits %lld\n",
         (long long)c.epochs, (long long)c.dropped, (long long)c.frames_sent, (long long)c.frames_lost,
         (long long)c.filter_runs, (long long)c.fits);
  printf("server CPU: rover epoch mean %.3f ms, max %.3f ms; filter pass mean %.3f ms, max %.3f ms\n",
         c.epochs > 0 ? c.epoch_cpu_ns / 1e6 / (double)c.epochs : 0.0, c.epoch_cpu_max / 1e6,
         c.filter_runs > 0 ? c.filter_cpu_ns / 1e6 / (double)c.filter_runs : 0.0, c.filter_cpu_max / 1e6);
  printf("server states: filter 0 %d of %d, filter 1 %d of %d, TDF filter %d of %d\n", c.states_max[0],
         c.states_cap[0], c.states_max[1], c.states_cap[1], c.states_max[2], c.states_cap[2]);
  printf("server states refused: TDF filter %d\n", c.tdf_states_refused);
  int dd_p50[4] = {0, 0, 0, 0};
  {
    /* Median satellites per system in filter 0's double-difference sets. */
    static const char *const groups[4] = {"GPS", "BeiDou", "GLONASS", "Galileo"};
    printf("server DD sets (filter 0):");
    for (int g = 0; g < 4; ++g) {
      long total = 0, seen = 0;
      for (int b = 0; b < RTKSVR_DD_BINS; ++b) total += c.dd_sats[g][b];
      int p50 = 0;
      for (int b = 0; b < RTKSVR_DD_BINS; ++b) {
        seen += c.dd_sats[g][b];
        if (2 * seen >= total) {
          p50 = b;
          break;
        }
      }
      dd_p50[g] = p50;
      printf(" %s p50 %d", groups[g], p50);
      if (g == 0) printf(" (of %ld epochs)", total);
      printf(g < 3 ? "," : "\n");
    }
  }
  printf("EndRTK %d in %.3f s (%.2f data s), RunRTK %d\n", end_rc, end_s, end_s * k, run_rc);
  printf("writes: %ld timed out, latest %.1f ms after its time\n", timeouts, late_max * 1e3);
  double p99 = -1;
  if (r.timed > 0) {
    qsort(r.latency, (size_t)r.timed, sizeof(double), by_value);
    p99 = quantile(r.latency, r.timed, 0.99);
    printf("reader latency over %ld epoch records (%.1f satellites): p50 %.2f ms, p99 %.2f ms, max %.2f ms"
           " (data: p50 %.0f ms, p99 %.0f ms)\n",
           r.timed, r.ns_sum / (double)r.timed, quantile(r.latency, r.timed, 0.5), p99, r.latency[r.timed - 1],
           quantile(r.latency, r.timed, 0.5) * k, p99 * k);
  } else {
    printf("reader latency: no epoch record timed\n");
  }
  free(r.latency);
  free(rw.data);
  free(rw.host);
  int ok = r.header_ok && r.garbage == 0 && end_rc == 0 && run_rc == 0 && rc == ORBILINK_SCHEDULE_END && timeouts == 0;
  if (max_p99 >= 0) ok = ok && p99 >= 0 && p99 <= max_p99;
  if (max_first >= 0) ok = ok && r.first_positioned > 0 && r.first_positioned - t_rover <= max_first;
  if (min_glonass >= 0) ok = ok && dd_p50[2] >= min_glonass;
  /* A filter that filled its capacity may have had states refused: the sizing is too small. */
  for (int i = 0; i < 3; ++i)
    if (c.states_cap[i] > 0 && c.states_max[i] >= c.states_cap[i]) {
      printf("server states: filter %d filled its %d states\n", i, c.states_cap[i]);
      ok = 0;
    }
  if (c.tdf_states_refused != 0) ok = 0;
  if (pause_to > pause_from) {
    const double back = r.first_after_pause > 0 ? (r.first_after_pause - r.t0) * k - pause_to : -1;
    printf("reader pause %.0f-%.0f data s: first record %.2f data s after it\n", pause_from, pause_to, back);
    ok = ok && back >= 0 && back <= 1.0;
  } else {
    ok = ok && c.frames_lost == 0;
  }
  return ok ? 0 : 1;
}
