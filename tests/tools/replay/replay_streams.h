// Reading a replay schedule back: the records through the schedule reader, each pipe's bytes
// joined, and those bytes decoded by the library's own readers (kyvo or RTCM 3 codec objects).
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/object/object.h"
#include "codec/records/nav_records.h"
#include "tools/replay/converter.hpp"
#include "tools/replay/schedule.h"

namespace replay_test {

// A file name in the test temporary folder that no other test process shares: ctest runs each
// test in its own process, and several of them write schedules at once.
inline std::string temp_path(const std::string &name) {
  return testing::TempDir() + "/orbilink_" + std::to_string(getpid()) + "_" + name;
}

// Removes a file when it goes out of scope (for files a test shares through a static).
struct RemoveAtExit {
  std::string path;
  ~RemoveAtExit() {
    if (!path.empty()) remove(path.c_str());
  }
};

struct Streams {
  int result = 0;  // last reader result: ORBILINK_SCHEDULE_END when all went well
  orbilink_schedule_header header{};
  std::vector<double> times;
  std::vector<int> pipes;
  std::vector<uint8_t> pipe[3];
};

inline Streams read_schedule(const std::string &path) {
  Streams s;
  orbilink_schedule_reader *r = nullptr;
  s.result = orbilink_schedule_open(path.c_str(), &r, &s.header);
  if (s.result != ORBILINK_SCHEDULE_OK) return s;
  orbilink_schedule_record rec;
  while ((s.result = orbilink_schedule_next(r, &rec)) == ORBILINK_SCHEDULE_RECORD) {
    s.times.push_back(rec.time);
    s.pipes.push_back(rec.pipe);
    s.pipe[rec.pipe].insert(s.pipe[rec.pipe].end(), rec.bytes, rec.bytes + rec.length);
  }
  orbilink_schedule_close(r);
  return s;
}

inline std::vector<uint8_t> file_bytes(const std::string &path) {
  std::vector<uint8_t> b;
  orbilink::replay::read_input(path, &b);
  return b;
}

struct Epoch {
  double time = 0.0;  // GPS seconds since 1980-01-06
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;  // 8 per satellite
  const gnss_obs_per_sig *find(int sys, int prn, int code) const {
    for (size_t i = 0; i < sats.size(); ++i)
      if (sats[i].sys == sys && sats[i].prn == prn)
        for (size_t k = 0; k < 8; ++k)
          if (sigs[i * 8 + k].code == code) return &sigs[i * 8 + k];
    return nullptr;
  }
};

struct Decoded {
  std::vector<Epoch> epochs;
  std::vector<int> eph_kinds;
  std::vector<mqcodec_eph> ephs;
  std::vector<mqcodec_geph> gephs;
  std::vector<mqcodec_sta> stations;
  std::vector<int> errors;
};

inline void on_record(void *user, int32_t status, int32_t kind, void *record, void *) {
  auto *d = static_cast<Decoded *>(user);
  if (status != 0 || kind < 0) {
    d->errors.push_back(kind);
    return;
  }
  if (record == nullptr) return;
  if (kind == 101) {
    const auto *o = static_cast<const nvxlib_gnss_obs *>(record);
    Epoch e;
    e.time = orbilink::replay::gps_seconds(o->time.time, o->time.sec);
    for (int i = 0; i < o->nsat; ++i) {
      e.sats.push_back(o->sat[i]);
      e.sigs.insert(e.sigs.end(), o->sat[i].sig, o->sat[i].sig + 8);
    }
    d->epochs.push_back(e);
  } else if (kind == 102 || kind == 127 || kind == 128) {
    d->eph_kinds.push_back(kind);
    d->ephs.push_back(*static_cast<const mqcodec_eph *>(record));
  } else if (kind == 103) {
    d->gephs.push_back(*static_cast<const mqcodec_geph *>(record));
  } else if (kind == 123) {
    d->stations.push_back(*static_cast<const mqcodec_sta *>(record));
  }
}

// Decodes a stream with an RTCM-family object of sub-type 'j' (kyvo) or 'U' (RTCM 3), its
// decoder time set near the data.
inline Decoded decode(const std::vector<uint8_t> &bytes, char subtype, const mqcodec_time &near) {
  Decoded d;
  const mqcodec_object_param param = {128, subtype, 1};
  mqcodec_object *obj = mqcodec_rtcm_object_new(&param);
  if (obj == nullptr) return d;
  obj->ops.setopt(obj, MQCODEC_OPT_TIME, &near, nullptr, nullptr);
  for (size_t i = 0; i < bytes.size(); i += 4096) {
    const size_t n = bytes.size() - i < 4096 ? bytes.size() - i : 4096;
    obj->ops.decode(obj, bytes.data() + i, static_cast<int32_t>(n), &d, on_record);
  }
  mqcodec_rtcm_object_free(obj);
  return d;
}

// A codec time (GPS since 1970) of GPS seconds since 1980-01-06.
inline mqcodec_time codec_time(double gps) {
  const double whole = floor(gps);
  return mqcodec_time{static_cast<int64_t>(whole) + 315964800, gps - whole};
}

}  // namespace replay_test
