// Checker of decoded-result tables (result_table.h): reads the table a host wrote during a
// replay and measures it: rows per status, malformed lines, time order, the positions of chosen
// statuses against a known coordinate (horizontal and vertical RMS, 95th percentile), and every
// row against a receiver's own solution of the same second (a GGA solution table).
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "tools/replay/result_table.h"

namespace orbilink::replay {

struct ResultTable {
  std::vector<orbilink_result_row> rows;
  std::vector<size_t> malformed;  // 1-based numbers of the lines that could not be read
};

// Reads every line of a table file or text; an unreadable file gives an empty table with
// `readable` false.
ResultTable read_result_table(const std::string &path, bool *readable = nullptr);
ResultTable parse_result_table(const std::string &text);

struct ResultCheckOptions {
  // Statuses whose positions are compared (bit s for status s); 0 compares none.
  unsigned statuses = 0;
  // Known position: latitude and longitude (degrees) and ellipsoidal height (m).
  double lat_deg = 0.0, lon_deg = 0.0, height = 0.0;
  // Rows outside [from, to] (GPS seconds since 1980-01-06) are counted but not compared; to <= from
  // compares every time.
  double from = 0.0, to = 0.0;
};

struct ResultCheck {
  size_t rows = 0;
  size_t malformed = 0;
  size_t time_reversals = 0;  // timed rows (week > 0) earlier than the timed row before them
  size_t by_status[8] = {};   // rows of status 0..7
  size_t other_status = 0;    // rows of any other status
  size_t compared = 0;        // rows whose position was compared
  double h_rms = 0.0, v_rms = 0.0, h95 = 0.0, v95 = 0.0, h_max = 0.0, v_max = 0.0;  // m
  double first = 0.0, last = 0.0;  // GPS seconds since 1980-01-06 of the first and last rows
};

ResultCheck check_results(const ResultTable &table, const ResultCheckOptions &options);

// A row of a receiver's own solution table (a CSV of UTC hhmmss.ss, latitude and longitude in
// degrees, height above the geoid, geoid separation, GGA quality, ...; '#' comments and a header).
struct GgaSolution {
  double utc_sod = 0.0;  // UTC seconds of the day
  double lat_deg = 0.0, lon_deg = 0.0, height = 0.0;  // height ellipsoidal (m)
  int quality = 0;       // GGA quality: 1 single, 2 code differential, 4 fixed, 5 float
  double age = -1.0;     // age of the differential corrections (s; ninth column), -1 without one
};

// Reads the rows of such a table; lines that are not rows are skipped. An unreadable file gives
// no rows with `readable` false.
std::vector<GgaSolution> read_gga_solution(const std::string &path, bool *readable = nullptr);
std::vector<GgaSolution> parse_gga_solution(const std::string &text);

// Makes the fixed rows whose corrections are older than max_age seconds (or give no age) rows of
// quality 0, so that they are measured as seconds without a receiver position: a receiver whose
// correction link drops keeps reporting fixed positions on old corrections, and those drift.
void drop_stale_fixed(std::vector<GgaSolution> &rows, double max_age);

// Mean latitude, longitude and height of the rows of one quality (4: the receiver's fixed
// rows) into llh; false when there is none.
bool gga_quality_mean(const std::vector<GgaSolution> &rows, int quality, double *llh);

struct GgaTruthOptions {
  // UTC date of the solution table's first row (its time of day steps back once per midnight);
  // year 0 takes the UTC date of the result table's first timed row.
  int year = 0, month = 0, day = 0;
  // As in ResultCheckOptions: rows outside [from, to] (GPS s since 1980-01-06) are left out.
  double from = 0.0, to = 0.0;
  // Statuses (bit s for status s) of the rows measured together in `chosen`.
  unsigned statuses = 0;
};

// Horizontal and vertical distances of a set of rows to the receiver's positions of their seconds.
struct DistanceFigures {
  size_t rows = 0;
  size_t over_5cm = 0, over_10cm = 0;  // horizontal distance above 0.05 m and 0.10 m
  double h_rms = 0.0, h50 = 0.0, h95 = 0.0, h_max = 0.0, v_rms = 0.0, v95 = 0.0, v_max = 0.0;  // m
};

struct GgaTruthCheck {
  size_t timed = 0;      // result rows with a time, inside the window
  size_t unmatched = 0;  // of those, rows without a solution row of their second
  // Rows by our status (0..7) and the receiver's quality (0..7) of the same second.
  size_t cross[8][8] = {};
  // Our rows of each status at the receiver's fixed seconds, against its fixed positions.
  DistanceFigures at_fixed[8];
  // Our fixed rows (status 4) at the receiver's float seconds (quality 5), against its float
  // positions (the receiver's own estimate, not a truth).
  DistanceFigures fixed_at_float;
  // Our rows that are not fixed (statuses 1, 2, 5) at the receiver's fixed seconds, together.
  DistanceFigures unfixed_at_fixed;
  // Our rows of the chosen statuses at the receiver's fixed seconds, together.
  DistanceFigures chosen;
  // Seconds from the first timed row to our first and the receiver's first fixed row (-1: none).
  double first_fix = -1.0, receiver_first_fix = -1.0;
};

// Pairs each timed row with the solution row of the same UTC second and measures them. With
// `horizontal`, it gets one entry per table row: the row's horizontal distance (m) to the
// receiver's fixed position of its second, or NaN where there is none (no solution row of that
// second, the receiver not fixed, an empty record, a row outside the window).
GgaTruthCheck check_against_gga(const ResultTable &table, const std::vector<GgaSolution> &solution,
                                const GgaTruthOptions &options, std::vector<double> *horizontal = nullptr);

// GPS seconds since 1980-01-06 of a row.
inline double row_time(const orbilink_result_row &r) { return r.week * 604800.0 + r.seconds; }

}  // namespace orbilink::replay
