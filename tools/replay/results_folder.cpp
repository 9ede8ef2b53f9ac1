/*
 * Collects the solution records of one run and leaves them as a folder of tables, a text summary
 * and a plotted track. Bytes fed in are decoded into records; each record is written at once to a
 * CSV and an NMEA file and also kept in memory for the summary. The calls run in the order open,
 * feed or add, then finish or keep_tables, then free. Output grows in a private working folder and
 * is renamed into place at the end; an empty `work` path marks that this has happened, and the
 * closing functions decide by it.
 */
#include "tools/replay/results_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "codec/common/coords.h"
#include "codec/common/time.h"
#include "codec/nmea/nmea_writer.h"
#include "codec/object/message_records.h"
#include "codec/object/object.h"
#include "tools/replay/result_check.hpp"

namespace {

// Records hold latitude and longitude in radians; the tables, the checker and the plot take
// degrees.
constexpr double kR2D = 57.29577951308232;
constexpr double kD2R = 1.0 / kR2D;

// Thirteen columns, in the order of the fprintf in orbilink_results_add; the two must be changed
// together.
const char kCsvHeader[] =
    "gps_week,gps_seconds,utc,status,status_name,lat_deg,lon_deg,height_m,satellites,age_s,sd_east_m,sd_north_m,"
    "sd_up_m\n";

// GPS seconds since 1980-01-06 of a record; 0 for the records without a time (week 0).
double record_time(const ResultRecord &r) { return r.week > 0 ? r.week * 604800.0 + r.tow : 0.0; }

// Decides which records get coordinates in the CSV and which count in the summary's positioned
// rows.
bool positioned(int status) { return status == 1 || status == 2 || status == 4 || status == 5 || status == 6; }

// GGA quality as receivers write it; 0 (every field empty) for the records without a position.
int gga_quality(int status) { return status == 1 || status == 2 || status == 4 || status == 5 ? status : 0; }

// Callers may pass no buffer, in which case the message is dropped; a long one is cut to fit.
void set_error(char *error, size_t size, const std::string &text) {
  if (error != nullptr && size > 0) snprintf(error, size, "%s", text.c_str());
}

}  // namespace

struct orbilink_results {
  std::string dir;
  // The run's files are written into a private folder inside dir and renamed into dir only
  // when the run ends, so that a run that fails early leaves an earlier run's folder as it was.
  std::string work;
  // Lets orbilink_results_free take the folder away again if the run is dropped.
  bool made_dir = false;  // dir was created by this run
  // Both are null once close_tables has run, which is why the flush tests them.
  FILE *csv = nullptr, *nmea = nullptr;
  mqcodec_object *decoder = nullptr;
  // The input starts with one text line that is no decoder data; set once its newline has gone by.
  bool header_seen = false;
  // Every added record, in order of arrival; the summary and the plot's distances go by these
  // indexes.
  std::vector<ResultRecord> rows;
  std::mutex lock;  // guards rows and the tally against a progress reader on another thread
  orbilink_results_tally tally{};
  std::string summary;
};

extern "C" {

void orbilink_results_utc_text(double gps_seconds, char *text, size_t size) {
  if (text == nullptr || size == 0) return;
  text[0] = '\0';
  // Gives an empty text for 0, for negative times and for NaN.
  if (!(gps_seconds > 0)) return;
  // Splits the count into week and seconds of week: 604801.5 becomes week 1 and 1.5 s.
  const double week = floor(gps_seconds / 604800.0);
  const mqcodec_time tu =
      mqcodec_gpst2utc(mqcodec_gpst2time(static_cast<int>(week), gps_seconds - week * 604800.0), 0);
  double ep[6];
  mqcodec_time2epoch(tu, ep);
  // The format rounds to milliseconds, so 59.9996 s would print as 60.000, which is no valid
  // second; such values are written as 59.999 instead.
  snprintf(text, size, "%04.0f-%02.0f-%02.0fT%02.0f:%02.0f:%06.3fZ", ep[0], ep[1], ep[2], ep[3], ep[4],
           floor(ep[5] * 1000.0 + 0.5) / 1000.0 >= 60.0 ? 59.999 : ep[5]);
}

const char *orbilink_status_name(int status) {
  switch (status) {
    case 0: return "invalid";
    case 1: return "single";
    case 2: return "dgps";
    case 4: return "fixed";
    case 5: return "float";
    case 6: return "ppp";
    case 7: return "empty";
    default: return "other";
  }
}

// Creates nothing; it tells whether orbilink_results_open can be expected to work, so that a
// caller can ask before a long run.
int orbilink_results_check_dir(const char *dir, char *error, size_t size) {
  if (dir == nullptr || dir[0] == '\0') {
    set_error(error, size, "no output folder given");
    return -1;
  }
  struct stat st;
  if (stat(dir, &st) != 0) {
    // A folder to be made: its parent must be a writable folder.
    std::string parent(dir);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    // The parent by text: "out/run" gives "out", "run" gives "." and "/run" gives "/". Trailing
    // slashes were removed first, or "out/run/" would name itself as its parent.
    const size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    // Saved before the next stat can overwrite it.
    const int e = errno;
    if (e != ENOENT || stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        access(parent.c_str(), W_OK | X_OK) != 0) {
      // Finds the reason in the order of the tests above: the folder's own error, then the
      // parent's, then a parent that is no folder, then missing permission.
      const int why = e != ENOENT ? e : stat(parent.c_str(), &st) != 0 ? errno : !S_ISDIR(st.st_mode) ? ENOTDIR : errno;
      set_error(error, size, std::string(dir) + ": cannot create the output folder: " + strerror(why));
      return -1;
    }
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    set_error(error, size, std::string(dir) + ": not a folder");
    return -1;
  }
  // Creating entries in a folder takes both write and search permission.
  if (access(dir, W_OK | X_OK) != 0) {
    set_error(error, size, std::string(dir) + ": output folder not writable: " + strerror(errno));
    return -1;
  }
  return 0;
}

int orbilink_results_open(const char *dir, orbilink_results **out, char *error, size_t size) {
  // Cleared first, so that the caller holds null after any failure.
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || orbilink_results_check_dir(dir, error, size) != 0) return -1;
  struct stat st;
  bool made = false;
  if (stat(dir, &st) != 0) {
    // Makes one level only; the check above has already asked for an existing parent.
    if (mkdir(dir, 0777) != 0) {
      set_error(error, size, std::string(dir) + ": cannot create the output folder: " + strerror(errno));
      return -1;
    }
    made = true;
  }
  // Inside the target folder, which keeps both on one file system as rename needs. mkdtemp
  // replaces the X's in this string, so afterwards it holds the real path.
  std::string work = std::string(dir) + "/.orbilink_run_XXXXXX";
  if (mkdtemp(work.data()) == nullptr) {
    set_error(error, size, std::string(dir) + ": cannot write: " + strerror(errno));
    // Undoes the mkdir above, so a failed open leaves no empty folder.
    if (made) rmdir(dir);
    return -1;
  }
  auto *r = new orbilink_results;
  r->dir = dir;
  r->work = work;
  r->made_dir = made;
  const std::string csv = r->work + "/solution.csv", nmea = r->work + "/solution.nmea";
  r->csv = fopen(csv.c_str(), "w");
  // Not tried when the first file failed, so that the message below can name the file that went
  // wrong.
  r->nmea = r->csv != nullptr ? fopen(nmea.c_str(), "w") : nullptr;
  mqcodec_object_param p{};
  p.maxsat = 128, p.subtype = 'j', p.nstate = 1;
  r->decoder = mqcodec_get_rtcm_allocator()->new_(&p);
  if (r->csv == nullptr || r->nmea == nullptr || r->decoder == nullptr) {
    // Read before the strings below are built, as that may change errno.
    const int e = errno;
    set_error(error, size,
              (r->csv == nullptr ? csv : r->nmea == nullptr ? nmea : r->dir) + ": cannot write: " +
                  (r->decoder == nullptr && r->nmea != nullptr ? "no result decoder" : strerror(e)));
    // The half-built object goes the usual way: it closes what is open, removes the working folder
    // and, if this run made it, the target folder.
    orbilink_results_free(r);
    return -1;
  }
  fputs(kCsvHeader, r->csv);
  *out = r;
  return 0;
}

// Writes one record to both files, then adds it to the memory state. Rows, tally and files
// therefore hold the same records, whether they come from the decoder or straight from a caller.
void orbilink_results_add(orbilink_results *r, const ResultRecord *rec) {
  if (r == nullptr || rec == nullptr) return;
  const double t = record_time(*rec);
  char utc[40] = "";
  mqcodec_time tu{};
  if (t > 0) {
    tu = mqcodec_gpst2utc(mqcodec_gpst2time(rec->week, rec->tow), 0);
    orbilink_results_utc_text(t, utc, sizeof utc);
  }
  // A record without a time or without a position leaves those fields empty (as the GGA
  // sentence does), so that no reader takes it for week 0 or a point at 0 N 0 E.
  char when[48] = ",", where[160] = ",,,", sd[96] = ",,";
  // The starting texts consist of separators alone, so a record without a time or position still
  // has all its columns: "," stands for two empty fields.
  if (t > 0) snprintf(when, sizeof when, "%d,%.3f", rec->week, rec->tow);
  if (positioned(rec->status)) {
    snprintf(where, sizeof where, "%.9f,%.9f,%.4f", rec->lat * kR2D, rec->lon * kR2D, rec->height);
    snprintf(sd, sizeof sd, "%.4f,%.4f,%.4f", rec->stdEast, rec->stdNorth, rec->stdUp);
  } else {
    // Three empty fields for latitude, longitude and height.
    snprintf(where, sizeof where, ",,");
  }
  fprintf(r->csv, "%s,%s,%d,%s,%s,%d,%.3f,%s\n", when, utc, rec->status, orbilink_status_name(rec->status), where,
          rec->ns, rec->age, sd);
  // GGA through the library's writer: UTC time of day, "GN" talker (several systems).
  mqcodec_nmea_msg m;
  memset(&m, 0, sizeof m);
  if (t > 0) {
    // Whole days and the remainder of UTC seconds since 1970: 172805 gives day 2 and second 5, to
    // which the fraction is added.
    m.days = static_cast<int32_t>(tu.time / 86400);
    m.sod = static_cast<double>(tu.time % 86400) + tu.sec;
  }
  m.sys_index = 3;
  m.nsat = static_cast<int16_t>(rec->ns);
  // The cast drops the fraction: an age of 1.8 s is written as 1.
  m.age = static_cast<int16_t>(rec->age);
  m.quality = static_cast<int16_t>(gga_quality(rec->status));
  m.station = static_cast<int16_t>(rec->refStationId);
  m.llh[0] = rec->lat, m.llh[1] = rec->lon, m.llh[2] = rec->height;
  m.hdop = rec->hdop;
  uint8_t line[MQCODEC_NMEA_WRITE_BYTES];
  const int32_t n = mqcodec_gga_encode(line, &m, 0);
  // Nothing is written when the encoder reports no bytes.
  if (n > 0) fwrite(line, 1, static_cast<size_t>(n), r->nmea);
  // Taken after the file output, so a progress reader does not wait for the disk.
  std::lock_guard<std::mutex> g(r->lock);
  r->rows.push_back(*rec);
  ++r->tally.records;
  // Slot 8 gathers the statuses outside 0 to 7.
  ++r->tally.by_status[rec->status >= 0 && rec->status < 8 ? rec->status : 8];
  // A record without a time leaves the last known time standing.
  if (t > 0) r->tally.last_time = t;
}

// Takes the stream in pieces of any size and returns how many solution records this call added.
// What the decoder holds carries on from one call to the next, so the pieces must come in order.
int orbilink_results_feed(orbilink_results *r, const uint8_t *bytes, size_t n) {
  if (r == nullptr || bytes == nullptr) return 0;
  if (!r->header_seen) {
    const void *nl = memchr(bytes, '\n', n);
    // The header line may be spread over several calls: a piece without a newline is dropped whole
    // and the search goes on in the next.
    if (nl == nullptr) return 0;
    r->header_seen = true;
    const size_t skip = static_cast<size_t>(static_cast<const uint8_t *>(nl) - bytes) + 1;
    bytes += skip, n -= skip;
  }
  // Passed through the decoder as the user pointer, since a callback given as a plain function
  // pointer cannot capture.
  struct Sink {
    orbilink_results *r;
    int count;
  } sink{r, 0};
  auto cb = [](void *user, int32_t, int32_t kind, void *record, void *) {
    auto *s = static_cast<Sink *>(user);
    // Other kinds of message in the stream are passed over.
    if (kind != MQCODEC_KIND_SOLUTION || record == nullptr) return;
    orbilink_results_add(s->r, static_cast<const ResultRecord *>(record));
    ++s->count;
  };
  // The decoder takes a 32-bit length, so large inputs are cut up: 150000 bytes go in as 65536,
  // 65536 and 18928.
  while (n > 0) {
    const int32_t chunk = n > 65536 ? 65536 : static_cast<int32_t>(n);
    r->decoder->ops.decode(r->decoder, bytes, chunk, &sink, cb);
    bytes += chunk, n -= static_cast<size_t>(chunk);
  }
  return sink.count;
}

// Copies the whole tally under the lock, so its numbers belong to the same moment even while
// another thread is adding.
void orbilink_results_get_tally(orbilink_results *r, orbilink_results_tally *out) {
  if (r == nullptr || out == nullptr) return;
  std::lock_guard<std::mutex> g(r->lock);
  *out = r->tally;
}

// Pushes buffered lines out to the files, so that they hold the rows written so far. After the
// tables are closed it does nothing.
void orbilink_results_flush(orbilink_results *r) {
  if (r == nullptr) return;
  if (r->csv != nullptr) fflush(r->csv);
  if (r->nmea != nullptr) fflush(r->nmea);
}

}  // extern "C"

namespace {

using orbilink::replay::ResultCheck;
using orbilink::replay::ResultCheckOptions;
using orbilink::replay::ResultTable;

// Keeps count and order, so index i in the table is still record i; the distances written for the
// plot depend on that.
ResultTable as_table(const std::vector<ResultRecord> &rows) {
  ResultTable t;
  for (const ResultRecord &r : rows) {
    orbilink_result_row row;
    row.week = r.week;
    row.seconds = r.tow;
    row.status = r.status;
    row.lat_deg = r.lat * kR2D;
    row.lon_deg = r.lon * kR2D;
    row.height = r.height;
    row.satellites = r.ns;
    row.age = r.age;
    t.rows.push_back(row);
  }
  return t;
}

// The attribute has the compiler check the arguments against the format. One call adds at most 511
// characters; longer text is cut.
void append(std::string *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string *s, const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  *s += buf;
}

// Records by status, fix share and time to first fix.
std::string counts_text(const std::vector<ResultRecord> &rows, const orbilink_results_tally &t) {
  std::string s;
  append(&s, "records %ld\n", t.records);
  s += "records by status:";
  for (int i = 0; i < 9; ++i)
    if (t.by_status[i] > 0) append(&s, " %d %s %ld,", i == 8 ? -1 : i, i == 8 ? "other" : orbilink_status_name(i), t.by_status[i]);
  // Each status ended in a comma; the last is taken off. With no records the line ends in a colon
  // and is left alone.
  if (s.back() == ',') s.pop_back();
  s += "\n";
  long pos = 0;
  // 0 means not found yet, which works because record_time gives 0 for untimed records.
  double first = 0, first_fix = 0;
  for (const ResultRecord &r : rows) {
    if (positioned(r.status)) ++pos;
    const double tr = record_time(r);
    if (tr > 0 && first == 0) first = tr;
    if (r.status == 4 && first_fix == 0 && tr > 0) first_fix = tr;
  }
  // With 30 fixed of 40 positioned records the share is 0.750; with none positioned it is given as
  // 0 to avoid dividing by zero.
  append(&s, "fix share %.3f (%ld fixed of %ld positioned)\n", pos > 0 ? t.by_status[4] / double(pos) : 0.0,
         t.by_status[4], pos);
  if (first_fix > 0) append(&s, "time to first fix %.1f s (from the first record with a time)\n", first_fix - first);
  else s += "time to first fix: no fixed record\n";
  return s;
}

// Truth lines: one checker pass over the positioned rows and one over the fixed rows, and the
// rows whose 3-D error is above 0.10 m.
std::string truth_text(const std::vector<ResultRecord> &rows, const orbilink_results_truth &truth) {
  double llh[3];
  mqcodec_ecef2pos(truth.xyz, llh);
  std::string s;
  append(&s, "truth %.9f %.9f %.4f (lat, lon deg, ellipsoidal height m)\n", llh[0] * kR2D, llh[1] * kR2D, llh[2]);
  const ResultTable table = as_table(rows);
  ResultCheckOptions o;
  o.lat_deg = llh[0] * kR2D, o.lon_deg = llh[1] * kR2D, o.height = llh[2];
  // Each mask has bit s set for status s, as the checker's options expect.
  const struct {
    const char *what;
    unsigned mask;
  } sets[] = {{"all positioned rows", (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6)},
              {"fixed rows", 1u << 4}};
  for (const auto &set : sets) {
    o.statuses = set.mask;
    // The time window of the options stays at its default and so is off; a caller with a span
    // passes in rows already chosen by time.
    const ResultCheck c = orbilink::replay::check_results(table, o);
    if (c.compared == 0) {
      append(&s, "%s: none\n", set.what);
      continue;
    }
    append(&s, "%s (%zu): H rms %.3f p95 %.3f max %.3f m, V rms %.3f p95 %.3f max %.3f m\n", set.what, c.compared,
           c.h_rms, c.h95, c.h_max, c.v_rms, c.v95, c.v_max);
  }
  long off = 0, pos = 0;
  double ref[3];
  // The reference takes the same conversion as the rows, so a row at exactly the truth position
  // differs by nothing.
  mqcodec_pos2ecef(llh, ref);
  for (const ResultRecord &r : rows) {
    if (!positioned(r.status)) continue;
    const double p[3] = {r.lat, r.lon, r.height};
    double x[3], enu[3];
    mqcodec_pos2ecef(p, x);
    const double d[3] = {x[0] - ref[0], x[1] - ref[1], x[2] - ref[2]};
    mqcodec_ecef2enu(llh, d, enu);
    ++pos;
    // East and north alone; the height difference does not count here.
    if (hypot(enu[0], enu[1]) > 0.10) ++off;
  }
  append(&s, "rows more than 0.10 m off (horizontal): %ld of %ld positioned\n", off, pos);
  return s;
}

// Against a receiver's own per-second solution: every row paired with its second, measured
// where the receiver was fixed; `horizontal` gets each row's horizontal distance (NaN: none).
std::string gga_truth_text(const std::vector<ResultRecord> &rows, const char *path, std::vector<double> *horizontal) {
  bool readable = false;
  const auto solution = orbilink::replay::read_gga_solution(path, &readable);
  std::string s;
  // `horizontal` stays empty in this case, and the plot then gets no table of distances.
  if (!readable || solution.empty()) {
    append(&s, "truth %s: no solution rows\n", path);
    return s;
  }
  orbilink::replay::GgaTruthOptions o;
  o.statuses = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5);
  const orbilink::replay::GgaTruthCheck c = orbilink::replay::check_against_gga(as_table(rows), solution, o, horizontal);
  append(&s, "truth the receiver's own solution %s (%zu rows), at its fixed seconds; %zu of our timed rows without a "
         "row of their second\n", path, solution.size(), c.unmatched);
  const struct {
    const char *what;
    // References into c, which must outlive this array.
    const orbilink::replay::DistanceFigures &f;
  } sets[] = {{"all positioned rows", c.chosen}, {"fixed rows", c.at_fixed[4]}};
  for (const auto &set : sets) {
    if (set.f.rows == 0) {
      append(&s, "%s: none\n", set.what);
      continue;
    }
    append(&s, "%s (%zu): H rms %.3f p95 %.3f max %.3f m, V rms %.3f p95 %.3f max %.3f m; more than 0.10 m off "
           "(horizontal) %zu\n", set.what, set.f.rows, set.f.h_rms, set.f.h95, set.f.h_max, set.f.v_rms, set.f.v95,
           set.f.v_max, set.f.over_10cm);
  }
  if (c.receiver_first_fix >= 0) append(&s, "the receiver's own first fix %.1f s after the first row\n", c.receiver_first_fix);
  return s;
}

// orbilink_plot_track.py in the folder of the running program.
std::string script_beside_program() {
  char self[4096];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "orbilink_plot_track.py";
  self[n] = '\0';
  std::string dir(self);
  // "/opt/bin/tool" gives "/opt/bin/orbilink_plot_track.py".
  return dir.substr(0, dir.rfind('/') + 1) + "orbilink_plot_track.py";
}

// Runs a program and waits for it; its exit status, or -1 when it could not run. `quiet` sends
// its standard output and error to /dev/null.
int run(std::vector<std::string> args, bool quiet) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (quiet) {
      // If /dev/null cannot be opened the program still runs, with its output shown.
      const int fd = open("/dev/null", O_WRONLY);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
    }
    std::vector<char *> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until execvp; the
    // list ends with a null pointer as execvp demands.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp failed. _exit skips the exit handlers and the flushing of stdio
    // buffers copied from the parent, which would otherwise write the parent's pending output a
    // second time.
    _exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait; it is then simply taken up again.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A program ended by a signal has no exit status and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the rows that have a distance to a temporary file for the plot: "gps_seconds,status,h_m"
// lines. Its path, or empty when it cannot be written.
std::string write_errors(const std::vector<ResultRecord> &rows, const std::vector<double> &horizontal) {
  const char *tmp = getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orbilink_errors_XXXXXX";
  // mkstemp fills in the X's and creates the file in one step, so the name cannot collide with an
  // existing one.
  const int fd = mkstemp(path.data());
  if (fd < 0) return "";
  FILE *fp = fdopen(fd, "w");
  if (fp == nullptr) {
    close(fd);
    unlink(path.c_str());
    return "";
  }
  bool ok = true;
  // Rows with NaN are left out, so the file may have fewer lines than there are records; time and
  // status identify them.
  for (size_t i = 0; i < rows.size() && i < horizontal.size(); ++i)
    if (std::isfinite(horizontal[i]))
      ok = fprintf(fp, "%.3f,%d,%.4f\n", record_time(rows[i]), rows[i].status, horizontal[i]) > 0 && ok;
  // fclose comes first in the test so that it runs in any case; it also reports errors of data
  // still buffered. A partial file is removed.
  if (fclose(fp) != 0 || !ok) {
    unlink(path.c_str());
    return "";
  }
  return path;
}

// Draws track.png with the plotting script, by the system's python3 (where Debian's
// python3-matplotlib goes) or else the python3 on the path, whichever imports matplotlib; false
// with the reason when none does or the script fails.
// `horizontal`: the rows' distances to a receiver's own solution (empty: none), the second
// panel when there is no point truth.
bool plot(const std::string &script, const std::string &dir, const orbilink_results_truth *truth,
          const std::vector<ResultRecord> &rows, const std::vector<double> &horizontal, const double span[2],
          std::string *why) {
  if (script.empty() || access(script.c_str(), R_OK) != 0) {
    *why = script + ": plotting script missing";
    return false;
  }
  const char *python = nullptr;
  // Each candidate is tried by running the script itself with --check, with its output hidden, and
  // the first that returns 0 is used.
  for (const char *p : {"/usr/bin/python3", "python3"})
    if (run({p, script, "--check"}, true) == 0) {
      python = p;
      break;
    }
  if (python == nullptr) {
    *why = dir + "/track.png: not drawn: no python3 with matplotlib found (install python3-matplotlib)";
    return false;
  }
  // Reads the CSV from `dir`, so the tables must be closed before this is called.
  std::vector<std::string> args = {python, script, dir + "/solution.csv", dir + "/track.png"};
  if (truth != nullptr && truth->have_point) {
    double llh[3];
    mqcodec_ecef2pos(truth->xyz, llh);
    char t[128];
    snprintf(t, sizeof t, "%.10f,%.10f,%.4f", llh[0] * kR2D, llh[1] * kR2D, llh[2]);
    args.push_back("--truth");
    args.push_back(t);
    if (truth->have_span) {
      // Widened by 1 ms at both ends, more than the rounding to three decimals can shift, so that
      // rows on the edge stay inside.
      snprintf(t, sizeof t, "%.3f,%.3f", span[0] - 1e-3, span[1] + 1e-3);
      args.push_back("--span");
      args.push_back(t);
    }
  }
  std::string errors;
  if (!horizontal.empty()) {
    errors = write_errors(rows, horizontal);
    if (errors.empty()) {
      *why = dir + "/track.png: not drawn: cannot write the temporary table of distances";
      return false;
    }
    args.push_back("--errors");
    args.push_back(errors);
  }
  // Not quiet: the script's own message is the one the reason below refers to.
  const int rc = run(args, false);
  // Removed whether or not the script succeeded.
  if (!errors.empty()) unlink(errors.c_str());
  if (rc != 0) {
    *why = dir + "/track.png: not drawn: the plotting script failed (its message is above)";
    return false;
  }
  return true;
}

// The order carries meaning: commit takes the first two, three or four entries, so the tables must
// stay ahead of the summary and the picture last.
const char *const kFiles[] = {"solution.csv", "solution.nmea", "summary.txt", "track.png"};
enum Commit { kTables, kSummary, kAll };

// Both files are closed even if the first fails, as fclose stands left of `&& ok`. The pointers
// are then null, so a second call does nothing and returns true.
bool close_tables(orbilink_results *r) {
  bool ok = true;
  if (r->csv != nullptr) ok = fclose(r->csv) == 0 && ok;
  if (r->nmea != nullptr) ok = fclose(r->nmea) == 0 && ok;
  r->csv = r->nmea = nullptr;
  return ok;
}

void remove_work(const std::string &work) {
  // Missing files are no concern here, but rmdir needs an empty folder, so a new kind of output
  // file must be added to kFiles.
  for (const char *f : kFiles) unlink((work + "/" + f).c_str());
  rmdir(work.c_str());
}

// Renames the run's files (the tables; with kSummary the summary too; with kAll the picture
// too) into the folder, and removes the earlier run's files that this run does not replace, so
// that every file in the folder is of this run.
bool commit(orbilink_results *r, Commit what) {
  // With kSummary n is 3: tables and summary are renamed, and a track.png already in the folder is
  // deleted.
  const int n = what == kTables ? 2 : what == kSummary ? 3 : 4;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const std::string to = r->dir + "/" + kFiles[i];
    // A failure does not stop the loop; the other files are still moved, and the result tells that
    // something went wrong.
    if (i < n) ok = rename((r->work + "/" + kFiles[i]).c_str(), to.c_str()) == 0 && ok;
    else if (unlink(to.c_str()) != 0 && errno != ENOENT) ok = false;
  }
  // remove_work may change errno, and the callers build their message from it.
  const int e = errno;
  remove_work(r->work);
  // Marks the run as committed: finish and keep_tables now refuse, and free leaves the folder
  // alone.
  r->work.clear();
  errno = e;
  return ok;
}

}  // namespace

extern "C" {

// Closes the tables, builds the summary, draws the picture and moves everything into place. A
// return of -1 does not always mean that nothing was delivered: if just the picture fails, the
// tables and summary are in the folder and `error` says why there is no picture.
int orbilink_results_finish(orbilink_results *r, const orbilink_results_truth *truth, const char *plot_script,
                            char *error, size_t size) {
  if (r == nullptr) return -1;
  if (r->work.empty()) {
    set_error(error, size, r->dir + ": the tables are already in place");
    return -1;
  }
  // Closing flushes the tables, which the plotting script reads further down. On failure the
  // working folder stays until the object is freed.
  if (!close_tables(r)) {
    set_error(error, size, r->work + "/solution.csv: cannot write: " + strerror(errno));
    return -1;
  }
  orbilink_results_tally t;
  orbilink_results_get_tally(r, &t);
  r->summary = counts_text(r->rows, t);
  double span[2] = {0, 0};  // GPS seconds of the truth's span
  if (truth != nullptr && truth->have_point) {
    if (truth->have_span) {
      double first = 0;
      for (const ResultRecord &row : r->rows)
        if ((first = record_time(row)) > 0) break;
      // The span is given relative to the first record with a time: with that at 1000 s, a span of
      // 10 to 20 becomes 1010 to 1020.
      span[0] = first + truth->span[0], span[1] = first + truth->span[1];
      std::vector<ResultRecord> in_span;
      for (const ResultRecord &row : r->rows) {
        const double tr = record_time(row);
        // The small margin keeps rows on the edge that differ by floating-point rounding. Without
        // any timed record `first` is 0 and no row is compared.
        if (first > 0 && tr >= span[0] - 1e-6 && tr <= span[1] + 1e-6) in_span.push_back(row);
      }
      append(&r->summary, "truth holds from %.1f to %.1f s after the first record with a time (GPS %.3f-%.3f s): "
             "%zu of %zu records compared\n", truth->span[0], truth->span[1], span[0], span[1], in_span.size(),
             r->rows.size());
      r->summary += truth_text(in_span, *truth);
    } else {
      r->summary += truth_text(r->rows, *truth);
    }
  }
  std::vector<double> horizontal;
  // A receiver solution is used when there is no point truth; with both given, the point wins.
  if (truth != nullptr && !truth->have_point && truth->gga_path != nullptr)
    r->summary += gga_truth_text(r->rows, truth->gga_path, &horizontal);
  const std::string path = r->work + "/summary.txt";
  FILE *fp = fopen(path.c_str(), "w");
  // The close is part of the test because buffered text may fail to reach the disk only then.
  if (fp == nullptr || fputs(r->summary.c_str(), fp) < 0 || fclose(fp) != 0) {
    set_error(error, size, path + ": cannot write: " + strerror(errno));
    return -1;
  }
  std::string why;
  // Copied because commit clears r->work, and the path is still needed to correct the message
  // below.
  const std::string work = r->work;
  const bool drawn = plot(plot_script != nullptr ? plot_script : script_beside_program(), r->work, truth, r->rows,
                          horizontal, span, &why);
  // Everything of this run into place; a picture of an earlier run never stays beside them.
  if (!commit(r, drawn ? kAll : kSummary)) {
    set_error(error, size, r->dir + ": cannot move the results into place: " + strerror(errno));
    return -1;
  }
  if (!drawn) {
    // The reason names the folder the picture goes to, not the private one.
    const size_t at = why.find(work);
    if (at != std::string::npos) why.replace(at, work.size(), r->dir);
    set_error(error, size, why);
    return -1;
  }
  return 0;
}

// The shorter ending, without summary or picture: it moves the two tables into place and deletes
// an earlier run's summary and picture. With a null object or a run already committed it returns
// -1 and sets no message.
int orbilink_results_keep_tables(orbilink_results *r, char *error, size_t size) {
  if (r == nullptr || r->work.empty()) return -1;
  // If closing fails nothing is moved, and the earlier run's files stay as they were.
  if (!close_tables(r) || !commit(r, kTables)) {
    set_error(error, size, r->dir + ": cannot move the tables into place: " + strerror(errno));
    return -1;
  }
  return 0;
}

// Reads the whole table once and discards it, so a wrong path or format can be reported ahead of
// orbilink_results_finish, which would merely note it in the summary.
int orbilink_results_check_truth_gga(const char *path, char *error, size_t size) {
  bool readable = false;
  if (path == nullptr) return -1;
  const auto solution = orbilink::replay::read_gga_solution(path, &readable);
  if (!readable) {
    // Falls back to a general I/O error when errno gives no reason.
    set_error(error, size, std::string(path) + ": cannot read: " + strerror(errno != 0 ? errno : EIO));
    return -1;
  }
  if (solution.empty()) {
    set_error(error, size, std::string(path) + ": no solution row (utc,lat_deg,lon_deg,alt_msl_m,geoid_sep_m,quality,...)");
    return -1;
  }
  return 0;
}

// The text belongs to the object and must not be used after it is freed. It is empty until finish
// has built it.
const char *orbilink_results_summary(const orbilink_results *r) { return r != nullptr ? r->summary.c_str() : ""; }

// Accepts null and an object that open has only partly set up.
void orbilink_results_free(orbilink_results *r) {
  if (r == nullptr) return;
  close_tables(r);
  if (!r->work.empty()) {
    // Not finished: the run's files are dropped and the folder is left as it was.
    remove_work(r->work);
    // rmdir removes only an empty folder, so anything else put there meanwhile is kept.
    if (r->made_dir) rmdir(r->dir.c_str());
  }
  // Null when open could not get a decoder.
  if (r->decoder != nullptr) mqcodec_get_rtcm_allocator()->free(r->decoder);
  delete r;
}

}  // extern "C"
