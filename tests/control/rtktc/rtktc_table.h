// A real-data replay through the RTK controller as a host result table: the final solution of
// every rover epoch as a row (status 0 without one), for the checker the C host's roads use, and
// the table written to a file so that a host run can be compared with it row by row.
#pragma once

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "codec/common/time.h"
#include "control/rtktc/rtktc_replay.h"
#include "tools/replay/result_check.hpp"

namespace rtktc_replay {

// Run: a data set with eph, base (station position), rovers and base_of(rover epoch).
template <class Set>
orbilink::replay::ResultTable replay_table(Set &run, const Options &o, const std::vector<mqcodec_geph> &geph) {
  orbilink::replay::ResultTable table;
  Result r;
  Run ctl(run.eph, run.base, o, geph);
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  for (replay_inputs::RawEpoch &rov : run.rovers) {
    ctl.epoch(rov, run.base_of(rov), nullptr, &r);
    const solinfo *s = ifx->getsol(ctl.controller());
    orbilink_result_row row{};
    row.seconds = mqcodec_time2gpst(rov.time, &row.week);
    row.status = s && s->solstatus ? s->solstatus->quality : 0;
    if (row.status != 0 && s->solpos) {
      double pos[3];
      ecef2pos(s->solpos->xyz, pos);
      row.lat_deg = pos[0] * 180.0 / M_PI;
      row.lon_deg = pos[1] * 180.0 / M_PI;
      row.height = pos[2];
    }
    table.rows.push_back(row);
  }
  return table;
}

// Writes the table in the hosts' format; false when the file cannot be opened.
inline bool write_table(const orbilink::replay::ResultTable &t, const std::string &path) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return false;
  char line[256];
  for (const orbilink_result_row &row : t.rows)
    if (orbilink_result_format(&row, line, sizeof line) > 0) fputs(line, f);
  return fclose(f) == 0;
}

}  // namespace rtktc_replay
