/* The results folder of a replay: what a host read from the result pipe, written for a user.
 *
 *   solution.csv   a header line, then one row per result record: GPS week, seconds of week,
 *                  UTC time, status number and name, latitude and longitude (degrees),
 *                  ellipsoidal height (m), satellites, age of corrections (s) and the east,
 *                  north and up standard deviations (m) the record carries; the time fields
 *                  of a record without a time and the position and deviation fields of a
 *                  record without a position are empty
 *   solution.nmea  one GGA sentence per record through the library's NMEA writer (quality 1
 *                  single, 2 code-differential, 4 fixed, 5 float; 0, all fields empty, for
 *                  records without a position)
 *   summary.txt    records by status, fix share, time to first fix; with a truth the
 *                  horizontal and vertical RMS, 95th percentile and maximum of all positioned
 *                  rows and of the fixed rows, and the rows more than 10 cm off horizontally (a
 *                  receiver's own solution as the truth: each row against the receiver's fixed
 *                  position of the same second)
 *   track.png      the horizontal track coloured by status (with a truth, a second panel of the
 *                  horizontal error against time: against the point, or each row against the
 *                  receiver's fixed position of its second, rows without one left out), drawn
 *                  by the plotting script installed beside the programs
 *
 * The C and Java hosts share this writer: the C host hands it the bytes it reads, the Java host
 * saves them to a file that orbilink_replay_folder hands it. */
#ifndef ORBILINK_TOOLS_REPLAY_RESULTS_FOLDER_H
#define ORBILINK_TOOLS_REPLAY_RESULTS_FOLDER_H

#include <stddef.h>
#include <stdint.h>

#include "codec/binary/result_record.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orbilink_results orbilink_results;

/* Records so far: all, by status 0..7 (index 8 any other status), and the data time of the
 * newest record with a time (GPS seconds since 1980-01-06, 0 before the first). */
typedef struct orbilink_results_tally {
  long records;
  long by_status[9];
  double last_time;
} orbilink_results_tally;

/* A truth for the summary: a fixed point (ECEF, m), or a receiver's own per-epoch solution
 * table (gga_path, "utc,lat_deg,lon_deg,alt_msl_m,geoid_sep_m,quality,..."); none when
 * have_point is 0 and gga_path is null. A point that holds only for a span (have_span): the
 * rows from span[0] to span[1] seconds after the first record with a time, ends included. */
typedef struct orbilink_results_truth {
  int have_point;
  double xyz[3];
  const char *gga_path;
  int have_span;
  double span[2];
} orbilink_results_truth;

/* Whether a receiver's solution table has at least one solution row. 0, or -1 with one line
 * naming the file and the reason in error. */
int orbilink_results_check_truth_gga(const char *path, char *error, size_t size);

/* Whether open can write the folder (an existing writable folder, or one that can be made),
 * touching nothing. 0, or -1 with one line naming the folder and the reason in error. */
int orbilink_results_check_dir(const char *dir, char *error, size_t size);
/* Creates the folder when missing and opens the run's solution.csv and solution.nmea in a
 * private folder inside it (".orbilink_run_*"); nothing in the folder itself changes until
 * finish or keep_tables moves this run's files into place, and free without either leaves it
 * as it was (a folder this run made is removed again). 0, or -1 with one line naming the
 * folder and the reason in error. */
int orbilink_results_open(const char *dir, orbilink_results **out, char *error, size_t size);
/* Bytes of the result pipe as read: the header line, then kyvo frames (split anywhere). Returns
 * the records they completed. */
int orbilink_results_feed(orbilink_results *r, const uint8_t *bytes, size_t n);
/* One decoded record. */
void orbilink_results_add(orbilink_results *r, const ResultRecord *rec);
void orbilink_results_get_tally(orbilink_results *r, orbilink_results_tally *out);
/* Flushes the two tables (safe to call at any time from the thread that feeds). */
void orbilink_results_flush(orbilink_results *r);
/* Closes the tables, writes summary.txt and track.png (the plot by `plot_script`, run with
 * python3; null: orbilink_plot_track.py beside the running program) and moves the four files
 * into the folder. 0, or -1 with one line in error (the tables and the summary are moved in
 * whatever the plot gives; a track.png of an earlier run is then removed). */
int orbilink_results_finish(orbilink_results *r, const orbilink_results_truth *truth, const char *plot_script,
                            char *error, size_t size);
/* A run stopped early: closes the tables and moves them into the folder as written so far, and
 * removes an earlier run's summary.txt and track.png. 0, or -1 with one line in error. */
int orbilink_results_keep_tables(orbilink_results *r, char *error, size_t size);
/* The summary text the last finish wrote (valid until free). */
const char *orbilink_results_summary(const orbilink_results *r);
void orbilink_results_free(orbilink_results *r);

/* UTC of a GPS time (seconds since 1980-01-06) as solution.csv writes it,
 * "YYYY-MM-DDThh:mm:ss.sssZ"; empty for 0. */
void orbilink_results_utc_text(double gps_seconds, char *text, size_t size);

/* The name of a status: "invalid", "single", "dgps", "fixed", "float", "ppp", "empty", or
 * "other". */
const char *orbilink_status_name(int status);

#ifdef __cplusplus
}
#endif

#endif
