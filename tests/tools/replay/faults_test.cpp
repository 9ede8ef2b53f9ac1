// Fault injection over a schedule: each kind on a small schedule of known records (what is
// dropped, added, cut, flipped, repeated or exchanged, and that nothing outside the window or
// on another pipe changes), the same seed giving the same file, and the refusals of bad fault
// texts. And the faulty run's check against a clean run's table on rows made up here.
#include "tools/replay/faults.h"

#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/replay/fault_check.hpp"

namespace {

std::string temp(const char *name) {
  return testing::TempDir() + "/orbilink_" + std::to_string(getpid()) + "_" + name;
}

struct Rec {
  double time;
  int pipe;
  std::vector<uint8_t> bytes;
};

constexpr double kStart = 1300000000.0;

// Twenty records a second apart, alternating rover and base, each of 40 bytes holding its index.
std::vector<Rec> sample() {
  std::vector<Rec> v;
  for (int i = 0; i < 20; ++i) v.push_back({kStart + i, i % 2, std::vector<uint8_t>(40, static_cast<uint8_t>(i))});
  return v;
}

void write_schedule(const std::string &path, const std::vector<Rec> &recs) {
  FILE *fp = fopen(path.c_str(), "wb");
  orbilink_schedule_header h{ORBILINK_SCHEDULE_VERSION, 0, kStart, recs.size()};
  ASSERT_EQ(orbilink_schedule_write_header(fp, &h), 0);
  for (const Rec &r : recs)
    ASSERT_EQ(orbilink_schedule_write_record(fp, r.time, r.pipe, r.bytes.data(), static_cast<uint32_t>(r.bytes.size())), 0);
  fclose(fp);
}

std::vector<Rec> read_schedule(const std::string &path) {
  std::vector<Rec> out;
  orbilink_schedule_reader *sr = nullptr;
  orbilink_schedule_header h;
  EXPECT_EQ(orbilink_schedule_open(path.c_str(), &sr, &h), 0);
  orbilink_schedule_record r;
  int rc;
  while ((rc = orbilink_schedule_next(sr, &r)) == ORBILINK_SCHEDULE_RECORD)
    out.push_back({r.time, r.pipe, std::vector<uint8_t>(r.bytes, r.bytes + r.length)});
  EXPECT_EQ(rc, ORBILINK_SCHEDULE_END);  // a well-formed file, its count right
  orbilink_schedule_close(sr);
  return out;
}

std::vector<Rec> inject(const char *text, uint64_t seed = 7, orbilink_fault_counts *counts = nullptr) {
  const std::string in = temp("faults_in.bin"), out = temp("faults_out.bin");
  write_schedule(in, sample());
  orbilink_fault f;
  EXPECT_EQ(orbilink_fault_parse(text, &f), 0) << text;
  orbilink_fault_counts c;
  EXPECT_EQ(orbilink_fault_apply(in.c_str(), out.c_str(), &f, 1, seed, &c), 0);
  if (counts != nullptr) *counts = c;
  std::vector<Rec> r = read_schedule(out);
  unlink(in.c_str());
  unlink(out.c_str());
  return r;
}

// Base records (odd indexes) at 4 .. 11 s are inside the window "base,4,12": indexes 5, 7, 9, 11.
bool inside(const Rec &r) { return r.pipe == 1 && r.time >= kStart + 4 && r.time < kStart + 12; }

TEST(ScheduleFaults, EachKindChangesOnlyThePipesRecordsInsideTheWindow) {
  orbilink_fault_counts c;
  const std::vector<Rec> drop = inject("drop,base,4,12", 7, &c);
  ASSERT_EQ(drop.size(), 16u);
  EXPECT_EQ(c.hit, 4u);
  EXPECT_EQ(c.bytes_removed, 160u);
  for (const Rec &r : drop) EXPECT_FALSE(inside(r)) << r.time - kStart;

  const std::vector<Rec> garbage = inject("garbage,base,4,12,25", 7, &c);
  ASSERT_EQ(garbage.size(), 24u);
  EXPECT_EQ(c.bytes_added, 100u);
  for (size_t i = 0; i < garbage.size(); ++i)
    if (garbage[i].bytes.size() == 25) {
      ASSERT_GT(i, 0u);
      EXPECT_TRUE(inside(garbage[i - 1]));  // right behind a record inside, at its time
      EXPECT_EQ(garbage[i].time, garbage[i - 1].time);
      EXPECT_EQ(garbage[i].pipe, 1);
    }

  const std::vector<Rec> cut = inject("truncate,base,4,12", 7, &c);
  ASSERT_EQ(cut.size(), 20u);
  size_t removed = 0;
  for (const Rec &r : cut) {
    if (!inside(r)) {
      EXPECT_EQ(r.bytes.size(), 40u);
      continue;
    }
    EXPECT_GE(r.bytes.size(), 1u);
    EXPECT_LT(r.bytes.size(), 40u);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(r.bytes.size(), r.bytes[0]));  // a head, not other bytes
    removed += 40 - r.bytes.size();
  }
  EXPECT_EQ(removed, c.bytes_removed);

  const std::vector<Rec> twice = inject("duplicate,base,4,12", 7, &c);
  ASSERT_EQ(twice.size(), 24u);
  int copies[20] = {};
  for (size_t i = 0; i < twice.size(); ++i) {
    ++copies[twice[i].bytes[0]];
    if (i > 0) {
      EXPECT_GE(twice[i].time, twice[i - 1].time);
    }
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(copies[i], i % 2 == 1 && i >= 5 && i <= 11 ? 2 : 1) << i;

  // Swapped pairs: 5 <-> 7 and 9 <-> 11 change bytes, their times stay in order.
  const std::vector<Rec> swapped = inject("swap,base,4,12", 7, &c);
  ASSERT_EQ(swapped.size(), 20u);
  const int want[20] = {0, 1, 2, 3, 4, 7, 6, 5, 8, 11, 10, 9, 12, 13, 14, 15, 16, 17, 18, 19};
  for (size_t i = 0; i < swapped.size(); ++i) {
    EXPECT_EQ(swapped[i].time, kStart + static_cast<double>(i));
    EXPECT_EQ(swapped[i].bytes[0], want[i]) << i;
  }
}

TEST(ScheduleFaults, BitFlipsAtTheirRateAndTheSameSeedGivesTheSameFile) {
  // 40 rover records of 40 bytes in 0 .. 20 s: 10 records, 3200 bits, at 1/8 about 400 flips.
  orbilink_fault_counts c;
  const std::vector<Rec> a = inject("flip,rover,0,20,0.125", 11, &c);
  const std::vector<Rec> b = inject("flip,rover,0,20,0.125", 11);
  const std::vector<Rec> other = inject("flip,rover,0,20,0.125", 12);
  ASSERT_EQ(a.size(), 20u);
  uint64_t flipped = 0;
  bool differs = false;
  const std::vector<Rec> clean = sample();
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].bytes, b[i].bytes);
    differs = differs || a[i].bytes != other[i].bytes;
    for (size_t k = 0; k < a[i].bytes.size(); ++k) flipped += __builtin_popcount(a[i].bytes[k] ^ clean[i].bytes[k]);
    if (a[i].pipe != 0) {
      EXPECT_EQ(a[i].bytes, clean[i].bytes);
    }
  }
  EXPECT_TRUE(differs);
  EXPECT_EQ(flipped, c.bits_flipped);
  // Binomial(3200, 1/8): mean 400, standard deviation 18.7; 5 sigma either way.
  EXPECT_NEAR(static_cast<double>(flipped), 400.0, 94.0);
}

// An RTCM 3 frame of message `number` whose payload's last byte is `tag` (CRC bytes zero: the
// injector cuts frames by their length field alone).
std::vector<uint8_t> frame(int number, uint8_t tag) {
  std::vector<uint8_t> f = {0xD3, 0x00, 0x04, static_cast<uint8_t>(number >> 4), static_cast<uint8_t>((number & 15) << 4),
                            0x00, tag, 0, 0, 0};
  return f;
}

// The (message number, tag) of each frame of a record, and its time.
struct Frames {
  double time;
  std::vector<std::pair<int, int>> frames;
};
std::vector<Frames> frames_of(const std::vector<Rec> &recs) {
  std::vector<Frames> out;
  for (const Rec &r : recs) {
    Frames f{r.time, {}};
    for (size_t at = 0; at + 6 <= r.bytes.size() && r.bytes[at] == 0xD3;) {  // records of frames only
      const size_t len = (((r.bytes[at + 1] & 3u) << 8) | r.bytes[at + 2]) + 6u;
      if (at + len > r.bytes.size()) break;
      f.frames.push_back({(r.bytes[at + 3] << 4) | (r.bytes[at + 4] >> 4), r.bytes[at + len - 4]});
      at += len;
    }
    out.push_back(f);
  }
  return out;
}

// Base records holding whole epochs: at 5 s a station message, GPS, GLONASS and Galileo MSM4 and
// an ephemeris; at 7 s GPS and GLONASS; at 15 s (outside the window) GPS and GLONASS.
std::vector<Rec> frame_sample() {
  std::vector<Rec> v = {{kStart + 1, 0, std::vector<uint8_t>(40, 1)}};
  auto record = [&](double t, std::initializer_list<std::pair<int, uint8_t>> fs) {
    Rec r{kStart + t, 1, {}};
    for (const auto &[n, tag] : fs) {
      const std::vector<uint8_t> f = frame(n, tag);
      r.bytes.insert(r.bytes.end(), f.begin(), f.end());
    }
    v.push_back(r);
  };
  record(5, {{1005, 1}, {1074, 2}, {1084, 3}, {1094, 4}, {1019, 5}});
  record(7, {{1074, 6}, {1084, 7}});
  record(15, {{1074, 8}, {1084, 9}});
  return v;
}

std::vector<Frames> inject_frames(const char *text, orbilink_fault_counts *c) {
  const std::string in = temp("frames_in.bin"), out = temp("frames_out.bin");
  write_schedule(in, frame_sample());
  orbilink_fault f;
  EXPECT_EQ(orbilink_fault_parse(text, &f), 0) << text;
  EXPECT_EQ(orbilink_fault_apply(in.c_str(), out.c_str(), &f, 1, 7, c), 0);
  const std::vector<Frames> r = frames_of(read_schedule(out));
  unlink(in.c_str());
  unlink(out.c_str());
  return r;
}

// The frame faults of a link that reorders: each frame inside the window goes out as a record
// of its own at the time of the place it takes; pairs swap from frame 0 or 1, and reversal turns
// round only the MSM frames of one epoch, the station message and the ephemeris in place.
TEST(ScheduleFaults, FrameFaultsMoveWholeFramesInsideTheWindow) {
  using P = std::vector<std::pair<int, int>>;
  const struct {
    const char *text;
    P at5, at7;
  } cases[] = {
      {"swapframes,base,4,12,0", {{1074, 2}, {1005, 1}, {1094, 4}, {1084, 3}, {1074, 6}}, {{1019, 5}, {1084, 7}}},
      {"swapframes,base,4,12,1", {{1005, 1}, {1084, 3}, {1074, 2}, {1019, 5}, {1094, 4}}, {{1084, 7}, {1074, 6}}},
      {"reverse,base,4,12", {{1005, 1}, {1094, 4}, {1084, 3}, {1074, 2}, {1019, 5}}, {{1084, 7}, {1074, 6}}},
  };
  for (const auto &k : cases) {
    orbilink_fault_counts c;
    const std::vector<Frames> out = inject_frames(k.text, &c);
    EXPECT_EQ(c.hit, 2u) << k.text;
    P at5, at7;
    ASSERT_EQ(out.size(), 1u + 5 + 2 + 1) << k.text;
    EXPECT_EQ(out[0].time, kStart + 1);  // the rover's record as it was
    for (const Frames &f : out) {
      if (f.time == kStart + 5 || f.time == kStart + 7) {
        ASSERT_EQ(f.frames.size(), 1u) << k.text;  // one frame per record inside
        (f.time == kStart + 5 ? at5 : at7).push_back(f.frames[0]);
      }
    }
    EXPECT_EQ(at5, k.at5) << k.text;
    EXPECT_EQ(at7, k.at7) << k.text;
    EXPECT_EQ(out.back().time, kStart + 15);  // outside the window: one record, untouched
    EXPECT_EQ(out.back().frames, (P{{1074, 8}, {1084, 9}})) << k.text;
  }
}

TEST(ScheduleFaults, BadFaultTextsAreRefused) {
  orbilink_fault f;
  for (const char *bad : {"", "drop", "drop,base", "drop,base,5", "melt,base,1,2", "drop,sky,1,2", "drop,base,5,5",
                          "drop,base,6,5", "garbage,base,1,2", "garbage,base,1,2,0", "garbage,base,1,2,1.5",
                          "garbage,base,1,2,70000", "flip,rover,1,2", "flip,rover,1,2,0", "flip,rover,1,2,1.5",
                          "drop,base,1,2,3", "swap,base,nan,2"})
    EXPECT_EQ(orbilink_fault_parse(bad, &f), ORBILINK_FAULT_ERR_SPEC) << bad;
  ASSERT_EQ(orbilink_fault_parse("flip,imu,1.5,2.5,1e-4", &f), 0);
  EXPECT_EQ(f.kind, ORBILINK_FAULT_FLIP);
  EXPECT_EQ(f.pipe, ORBILINK_PIPE_IMU);
  EXPECT_EQ(f.from, 1.5);
  EXPECT_EQ(f.value, 1e-4);
}

orbilink_result_row row(double t, int status, double lat = 35.0, double age = 1.0) {
  orbilink_result_row r{};
  r.week = 2176;
  r.seconds = t;
  r.status = status;
  r.lat_deg = lat, r.lon_deg = 139.0, r.height = 50.0;
  r.satellites = 12;
  r.age = age;
  return r;
}

TEST(FaultCheck, AgainstTheCleanRun) {
  using namespace orbilink::replay;
  ResultTable clean, run;
  for (int t = 0; t < 20; ++t) clean.rows.push_back(row(1000 + t, t >= 12 ? 4 : (t < 5 ? 4 : 5)));
  run.rows.push_back(orbilink_result_row{});  // a start record (no time)
  for (int t = 0; t < 20; ++t) {
    if (t >= 5 && t < 8) continue;  // the fault: no epochs
    // Fixed again 2 s after the clean run; one fixed row 0.03 m north of the clean one.
    const double lat = t == 3 ? 35.0 + 0.03 / (6378137.0 * M_PI / 180.0) : 35.0;  // on the checker's sphere
    run.rows.push_back(row(1000 + t, t >= 14 || t < 5 ? 4 : 5, lat, t == 8 ? 0.9 : 1.0));
    if (t == 14) run.rows.back().height += 0.04;  // while settling
  }
  FaultCheckOptions o;
  const double week = 2176 * 604800.0;  // the rows' week
  o.fault_from = week + 1005, o.fault_to = week + 1008, o.settle = 7;
  const FaultCheck c = check_against_reference(run, clean, o);
  EXPECT_EQ(c.rows, 18u);
  EXPECT_EQ(c.epoch_rows, 17u);
  EXPECT_EQ(c.reference_epoch_rows, 20u);
  EXPECT_EQ(c.fixed, 11u);
  EXPECT_EQ(c.outside.compared, 10u);  // rows 0 .. 4 and 15 .. 19
  EXPECT_NEAR(c.outside.h_max, 0.03, 1e-4);
  EXPECT_EQ(c.outside.v_max, 0.0);
  EXPECT_NEAR(c.outside.rms, 0.03 / sqrt(10.0), 1e-5);
  EXPECT_EQ(c.inside.compared, 1u);  // row 14, 6 s after the fault's end
  EXPECT_EQ(c.inside.h_max, 0.0);
  EXPECT_NEAR(c.inside.v_max, 0.04, 1e-9);
  EXPECT_EQ(c.first_epoch_after, 0.0);
  EXPECT_EQ(c.first_epoch_age, 0.9);
  EXPECT_EQ(c.first_fix_after, 6.0);
  EXPECT_EQ(c.reference_first_fix_after, 4.0);
  EXPECT_EQ(c.recovery, 2.0);
  EXPECT_EQ(c.fixed_after, 5u);  // from 15 s on
  EXPECT_EQ(c.reference_fixed_after, 5u);
  // A run that never fixes again has no recovery.
  ResultTable never = run;
  for (orbilink_result_row &r : never.rows)
    if (r.seconds >= 1008) r.status = 5;
  EXPECT_TRUE(std::isnan(check_against_reference(never, clean, o).recovery));
}

}  // namespace
