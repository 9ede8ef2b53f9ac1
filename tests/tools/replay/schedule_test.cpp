// The schedule file: its bytes laid out as documented (checked byte by byte against a file
// built here by hand), and the reader's refusals of damaged files.
#include "tools/replay/schedule.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Per process: ctest runs each test in its own process, several at once.
std::string temp(const char *name) {
  return testing::TempDir() + "/orbilink_" + std::to_string(getpid()) + "_" + name;
}

// Returns an empty vector when the file cannot be opened, so a comparison fails instead of the
// helper crashing.
std::vector<uint8_t> bytes_of(const std::string &path) {
  std::vector<uint8_t> b;
  FILE *fp = fopen(path.c_str(), "rb");
  // An int, so that a 0xFF byte stays distinct from EOF.
  int c;
  while (fp != nullptr && (c = fgetc(fp)) != EOF) b.push_back(static_cast<uint8_t>(c));
  if (fp != nullptr) fclose(fp);
  return b;
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &b) {
  FILE *fp = fopen(path.c_str(), "wb");
  fwrite(b.data(), 1, b.size(), fp);
  fclose(fp);
}

// Little-endian pieces of the documented layout.
void le(std::vector<uint8_t> &b, uint64_t v, int n) {
  // The shift takes the lowest byte first whatever the host's byte order: v = 3 with n = 4 gives
  // 03 00 00 00. n may be at most 8, since a shift by 64 is undefined.
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void le_f64(std::vector<uint8_t> &b, double x) {
  uint64_t v;
  // Copies the bit pattern; a cast to uint64_t would convert the value and drop its fraction.
  memcpy(&v, &x, 8);
  le(b, v, 8);
}

// The file of two records (rover then base) written by hand.
std::vector<uint8_t> by_hand(double start, uint64_t count = 2) {
  // Header of 32 bytes: magic at 0, version at 8, rover format at 12, start at 16, count at 24.
  // The damage cases below patch these offsets, so they must move with any layout change.
  std::vector<uint8_t> b = {'O', 'R', 'B', 'L', 'S', 'C', 'H', 'D'};
  le(b, 1, 4);
  le(b, 1, 4);  // rover format 1
  le_f64(b, start);
  // Two records always follow, whatever count says, which lets a caller build a file whose header
  // disagrees with its contents.
  le(b, count, 8);
  le_f64(b, start);
  // One pipe byte and three zero bytes. With the time before it and the length after it, a record
  // head takes 16 bytes.
  b.insert(b.end(), {0, 0, 0, 0});
  le(b, 3, 4);
  b.insert(b.end(), {0xD3, 0x00, 0x13});
  le_f64(b, start + 0.05);
  b.insert(b.end(), {1, 0, 0, 0});
  le(b, 1, 4);
  b.push_back(0x55);
  return b;
}

constexpr double kStart = 2021 * 604800.0 + 391089.0;

TEST(Schedule, WriterLaysOutTheDocumentedBytes) {
  const std::string path = temp("layout.schedule");
  FILE *fp = fopen(path.c_str(), "wb");
  const orbilink_schedule_header h = {ORBILINK_SCHEDULE_VERSION, 1, kStart, 2};
  ASSERT_EQ(orbilink_schedule_write_header(fp, &h), ORBILINK_SCHEDULE_OK);
  const uint8_t rover[3] = {0xD3, 0x00, 0x13}, base[1] = {0x55};
  ASSERT_EQ(orbilink_schedule_write_record(fp, kStart, ORBILINK_PIPE_ROVER, rover, 3), ORBILINK_SCHEDULE_OK);
  ASSERT_EQ(orbilink_schedule_write_record(fp, kStart + 0.05, ORBILINK_PIPE_BASE, base, 1), ORBILINK_SCHEDULE_OK);
  // Refused records write nothing.
  EXPECT_EQ(orbilink_schedule_write_record(fp, kStart, 3, base, 1), ORBILINK_SCHEDULE_ERR_RECORD);
  EXPECT_EQ(orbilink_schedule_write_record(fp, kStart, 0, base, 0), ORBILINK_SCHEDULE_ERR_RECORD);
  EXPECT_EQ(orbilink_schedule_write_record(fp, -1.0, 0, base, 1), ORBILINK_SCHEDULE_ERR_RECORD);
  // Closing flushes the buffered bytes, which must reach the file before it is read back.
  fclose(fp);
  EXPECT_EQ(bytes_of(path), by_hand(kStart));
  remove(path.c_str());
}

TEST(Schedule, ReaderGivesBackEveryRecord) {
  const std::string path = temp("read.schedule");
  write_bytes(path, by_hand(kStart));
  orbilink_schedule_reader *r = nullptr;
  orbilink_schedule_header h{};
  ASSERT_EQ(orbilink_schedule_open(path.c_str(), &r, &h), ORBILINK_SCHEDULE_OK);
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.rover_format, 1u);
  EXPECT_EQ(h.start, kStart);
  EXPECT_EQ(h.count, 2u);
  orbilink_schedule_record rec;
  ASSERT_EQ(orbilink_schedule_next(r, &rec), ORBILINK_SCHEDULE_RECORD);
  EXPECT_EQ(rec.time, kStart);
  EXPECT_EQ(rec.pipe, ORBILINK_PIPE_ROVER);
  // Stops the test on a wrong length, so the memcmp below cannot run past a shorter record.
  ASSERT_EQ(rec.length, 3u);
  EXPECT_EQ(memcmp(rec.bytes, "\xD3\x00\x13", 3), 0);
  ASSERT_EQ(orbilink_schedule_next(r, &rec), ORBILINK_SCHEDULE_RECORD);
  // Exact equality holds because the file keeps the double's bits and by_hand computes the same
  // sum.
  EXPECT_EQ(rec.time, kStart + 0.05);
  EXPECT_EQ(rec.pipe, ORBILINK_PIPE_BASE);
  EXPECT_EQ(rec.length, 1u);
  EXPECT_EQ(orbilink_schedule_next(r, &rec), ORBILINK_SCHEDULE_END);
  // The end is sticky: asking again after it gives the same answer.
  EXPECT_EQ(orbilink_schedule_next(r, &rec), ORBILINK_SCHEDULE_END);
  orbilink_schedule_close(r);
  remove(path.c_str());
}

// Reads a damaged copy to the first failure.
int first_failure(const std::vector<uint8_t> &b) {
  const std::string path = temp("bad.schedule");
  write_bytes(path, b);
  orbilink_schedule_reader *r = nullptr;
  // Damage may show at open or only at a later record, so rc carries whichever result comes first;
  // an undamaged file ends with ORBILINK_SCHEDULE_END.
  int rc = orbilink_schedule_open(path.c_str(), &r, nullptr);
  if (rc == ORBILINK_SCHEDULE_OK) {
    orbilink_schedule_record rec;
    while ((rc = orbilink_schedule_next(r, &rec)) == ORBILINK_SCHEDULE_RECORD) {
    }
    orbilink_schedule_close(r);
  }
  remove(path.c_str());
  return rc;
}

TEST(Schedule, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = by_hand(kStart);
  // The baseline must read to its end, or the refusals below could come from something other than
  // the planted damage.
  ASSERT_EQ(first_failure(good), ORBILINK_SCHEDULE_END);
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    int want;
  };
  std::vector<Case> cases;
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  cases.push_back({"magic", with(0, 'X'), ORBILINK_SCHEDULE_ERR_FORMAT});
  cases.push_back({"version", with(8, 2), ORBILINK_SCHEDULE_ERR_FORMAT});
  cases.push_back({"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 20), ORBILINK_SCHEDULE_ERR_FORMAT});
  cases.push_back({"record cut", std::vector<uint8_t>(good.begin(), good.end() - 1), ORBILINK_SCHEDULE_ERR_FORMAT});
  // Leaves 58 of 68 bytes: the second record starts at 51, so only 7 bytes of its 16-byte head
  // remain.
  cases.push_back({"record head cut", std::vector<uint8_t>(good.begin(), good.end() - 10), ORBILINK_SCHEDULE_ERR_FORMAT});
  cases.push_back({"pipe 3", with(32 + 8, 3), ORBILINK_SCHEDULE_ERR_RECORD});
  cases.push_back({"length 0", with(32 + 12, 0), ORBILINK_SCHEDULE_ERR_RECORD});
  // Sets the third length byte, turning 3 into 0x100003 = 1048579. The expected code is the record
  // error, not the format error that a cut file gives.
  cases.push_back({"length too long", with(32 + 14, 0x10), ORBILINK_SCHEDULE_ERR_RECORD});
  cases.push_back({"fewer records than counted", by_hand(kStart, 3), ORBILINK_SCHEDULE_ERR_FORMAT});
  cases.push_back({"more records than counted", by_hand(kStart, 1), ORBILINK_SCHEDULE_ERR_RECORD});
  // The second record 1 s before the first.
  std::vector<uint8_t> back = good;
  double t = kStart - 1.0;
  // The second record's time is at 51: 32 header bytes, a 16-byte head and 3 payload bytes.
  memcpy(&back[32 + 16 + 3], &t, 8);
  cases.push_back({"time going back", back, ORBILINK_SCHEDULE_ERR_RECORD});
  std::vector<uint8_t> nan_time = good;
  // Every ordered comparison with NaN is false, so a check that only asks whether time is less
  // than the previous one would let it through.
  t = NAN;
  memcpy(&nan_time[32], &t, 8);
  cases.push_back({"time not a number", nan_time, ORBILINK_SCHEDULE_ERR_RECORD});
  for (const Case &c : cases) EXPECT_EQ(first_failure(c.bytes), c.want) << c.what;
  orbilink_schedule_reader *r = nullptr;
  EXPECT_EQ(orbilink_schedule_open(temp("absent.schedule").c_str(), &r, nullptr), ORBILINK_SCHEDULE_ERR_IO);
  EXPECT_EQ(r, nullptr);
}

}  // namespace
