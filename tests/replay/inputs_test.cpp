// The NAV-SOL reader of the replays' second truth, on hand-built frames: the ECEF fields at their
// payload offsets (iTOW 0, ecefX/Y/Z 12/16/20, cm), the UTC second from iTOW, frames with a bad
// checksum or another length skipped, and the bytes around frames ignored.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "tests/replay/inputs.h"

namespace {

void put4(std::vector<uint8_t> &p, size_t at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) p[at + k] = static_cast<uint8_t>(u >> (8 * k));
}

// A UBX frame: sync, class, id, little-endian length, payload, 8-bit Fletcher checksum over
// class to payload end.
std::vector<uint8_t> frame(uint8_t cls, uint8_t id, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> f = {0xb5, 0x62, cls, id, static_cast<uint8_t>(payload.size() & 0xff),
                            static_cast<uint8_t>(payload.size() >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t a = 0, b = 0;
  for (size_t k = 2; k < f.size(); ++k) a = static_cast<uint8_t>(a + f[k]), b = static_cast<uint8_t>(b + a);
  f.push_back(a);
  f.push_back(b);
  return f;
}

std::vector<uint8_t> navsol(uint32_t itow_ms, int32_t x, int32_t y, int32_t z) {
  std::vector<uint8_t> p(52, 0);
  put4(p, 0, static_cast<int32_t>(itow_ms));
  put4(p, 12, x);
  put4(p, 16, y);
  put4(p, 20, z);
  return frame(0x01, 0x06, p);
}

TEST(ReplayInputs, NavsolPositionsByUtcSecond) {
  std::vector<uint8_t> b = {0x00, 0xb5, 0x13};  // noise, a stray sync byte
  // Thursday 12:37:51 UTC of a GPS week with 18 s GPS minus UTC: iTOW 4 d 12:38:09.
  const uint32_t tow = (4 * 86400 + 12 * 3600 + 38 * 60 + 9) * 1000u;
  auto add = [&b](const std::vector<uint8_t> &f) { b.insert(b.end(), f.begin(), f.end()); };
  add(navsol(tow, -396195301, 338119902, -1));
  std::vector<uint8_t> bad = navsol(tow + 1000, 1, 2, 3);
  bad[6 + 12] ^= 0x01;  // a flipped bit in ecefX: checksum no longer matches
  add(bad);
  add(frame(0x01, 0x06, std::vector<uint8_t>(40, 0)));  // NAV-SOL class and id, wrong length
  add(frame(0x01, 0x07, std::vector<uint8_t>(52, 0)));  // another message of the same length
  add(navsol(18 * 1000u + 999u, 100, -200, 300));       // iTOW 18.999 s: UTC midnight of the week's first day
  const auto sol = replay_inputs::navsol_positions(b, 18);
  ASSERT_EQ(sol.size(), 2u);
  const long long s1 = 12 * 3600 + 37 * 60 + 51;
  ASSERT_EQ(sol.count(s1), 1u);
  EXPECT_DOUBLE_EQ(sol.at(s1)[0], -3961953.01);
  EXPECT_DOUBLE_EQ(sol.at(s1)[1], 3381199.02);
  EXPECT_DOUBLE_EQ(sol.at(s1)[2], -0.01);
  ASSERT_EQ(sol.count(0), 1u);
  EXPECT_DOUBLE_EQ(sol.at(0)[0], 1.0);
  EXPECT_DOUBLE_EQ(sol.at(0)[1], -2.0);
  EXPECT_DOUBLE_EQ(sol.at(0)[2], 3.0);
  // A frame cut short at the end of the bytes is not read.
  std::vector<uint8_t> cut = navsol(tow, 5, 5, 5);
  cut.pop_back();
  EXPECT_TRUE(replay_inputs::navsol_positions(cut, 18).empty());
}

}  // namespace
