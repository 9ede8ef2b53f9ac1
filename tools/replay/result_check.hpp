// Checker of decoded-result tables (result_table.h): reads the table a host wrote during a
// replay and measures it: rows per status, malformed lines, time order, and the positions of
// chosen statuses against a known coordinate (horizontal and vertical RMS, 95th percentile).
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

// GPS seconds since 1980-01-06 of a row.
inline double row_time(const orbilink_result_row &r) { return r.week * 604800.0 + r.seconds; }

}  // namespace orbilink::replay
