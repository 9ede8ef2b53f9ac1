// Block 63 of real datum sets: the double-difference sets of the 5.4 km dual-frequency
// baseline (bundled) and of the static 6 m M8P baseline (shared data, when present), each
// written as the datum of a filter and played back into a fresh one. With
// ORBILINK_FUZZ_SEED_DIR set, a few of the blocks are written there as fuzzing seeds.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "tests/control/blocks/tdf_block_fixture.h"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"

namespace {

using namespace tdfblock_test;
using replay_inputs::RawEpoch;

struct Tally {
  int sets = 0, entries = 0;
  size_t min_bytes = SIZE_MAX, max_bytes = 0;
  std::vector<std::vector<uint8_t>> seeds;
};

// One set: written from a filter holding it as datum, restored into a fresh filter.
void round_trip(const ddobs &set, Tally &t) {
  Filter src, dst;
  src.dd() = set;
  fill_track(src.track);
  for (int i = 0; i < 9; ++i) src.ext().dcov[i] = i % 4 == 0 ? 1e-4 : 2e-6;
  const std::vector<uint8_t> b = encode(src);
  ASSERT_GT(b.size(), 0u);
  EXPECT_EQ(crc32_bits(b.data(), b.size() - 4), b[b.size() - 4] | b[b.size() - 3] << 8 | b[b.size() - 2] << 16 |
                                                    static_cast<uint32_t>(b[b.size() - 1]) << 24);
  pb_block_ctx ctx = dst.ctx();
  ASSERT_EQ(Input_pb_block_mix(&ctx, b.data(), static_cast<int>(b.size())), 7);
  expect_restored(src, dst);
  ++t.sets;
  t.entries += set.n;
  t.min_bytes = std::min(t.min_bytes, b.size());
  t.max_bytes = std::max(t.max_bytes, b.size());
  if (t.sets % 100 == 1) t.seeds.push_back(b);
}

// Every cut of a real block: scanning the cut data takes nothing, and the cut payload sealed
// under a valid CRC is refused with the filter unchanged (run under ASan by the sanitize preset).
void every_truncation(const std::vector<uint8_t> &b) {
  Filter dst;
  for (size_t len = 0; len + 4 < b.size(); ++len) {
    std::vector<uint8_t> cut(b.begin(), b.begin() + len);
    pb_block_ctx ctx = dst.ctx();
    ASSERT_EQ(Input_pb_block_mix(&ctx, cut.data(), static_cast<int>(len)), 0) << len;
    if (len < 25) continue;
    cut.resize(len + 4);
    const int n = static_cast<int>(len) - 25;
    cut[7] = static_cast<uint8_t>(n), cut[8] = static_cast<uint8_t>(n >> 8);
    const uint32_t crc = crc32_bits(cut.data(), len);
    for (int i = 0; i < 4; ++i) cut[len + i] = static_cast<uint8_t>(crc >> (8 * i));
    ctx.blk = cut.data();
    ctx.blen = static_cast<int>(len);
    ASSERT_EQ(restore_tdf_block(&ctx), -5) << len;
    ASSERT_EQ(dst.dd().n, 0) << len;
  }
}

void write_seeds(const Tally &t, const char *name) {
  const char *dir = getenv("ORBILINK_FUZZ_SEED_DIR");
  if (!dir) return;
  for (size_t k = 0; k < t.seeds.size(); ++k) {
    const std::string path = std::string(dir) + "/" + name + "-" + std::to_string(k) + ".bin";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) continue;
    fwrite(t.seeds[k].data(), 1, t.seeds[k].size(), f);
    if (k + 1 < t.seeds.size()) fwrite(t.seeds[k + 1].data(), 1, t.seeds[k + 1].size(), f);  // two in a row
    fclose(f);
  }
}

// Two synthetic blocks with every value non-zero (40 entries of the initial capacities, two of
// capacities 2, 3, 4) as one seed, so that the fuzzer starts from full-width values as well.
void write_full_seed() {
  Tally t;
  Filter full, small;
  fill_filter(full, 40, 4, 4, 3, nvxlib_time{1640000000, 0.25});
  fill_filter(small, 2, 2, 3, 4, nvxlib_time{1640000001, 0.25});
  t.seeds.push_back(encode(full));
  t.seeds.push_back(encode(small));
  write_seeds(t, "full");
}

TEST(TdfBlockRealData, DualFrequency5kmDatumSets) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_GT(nav.ephs.size(), 50u);
  rtkdiff_replay::Replay rp(nav.ephs, 2, 3);
  Tally t;
  for (RawEpoch &r : re) {
    auto it = bidx.find(llround(r.time.time + r.time.sec));
    if (it == bidx.end() || !rp.epoch(r, be[it->second], rover, base)) continue;
    round_trip(rp.dd(), t);
    if (HasFailure()) break;
  }
  ASSERT_FALSE(t.seeds.empty());
  every_truncation(t.seeds[0]);
  printf("5.4 km: %d datum sets, %d entries, blocks %zu..%zu bytes\n", t.sets, t.entries, t.min_bytes, t.max_bytes);
  EXPECT_GE(t.sets, 350);
  EXPECT_GE(t.entries, t.sets * 10);
  write_seeds(t, "cssr");
  write_full_seed();
}

TEST(TdfBlockRealData, M8pStaticDatumSets) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  rtkdiff_replay::Replay rp(run.eph, 2, 1);
  Tally t;
  for (RawEpoch &r : run.rovers) {
    RawEpoch *b = run.base_of(r);
    if (!b || !rp.epoch(r, *b, run.rover, run.base)) continue;
    round_trip(rp.dd(), t);
    if (HasFailure()) break;
  }
  ASSERT_FALSE(t.seeds.empty());
  every_truncation(t.seeds.back());
  printf("M8P run 1: %d datum sets, %d entries, blocks %zu..%zu bytes\n", t.sets, t.entries, t.min_bytes,
         t.max_bytes);
  EXPECT_GE(t.sets, 500);
  EXPECT_GE(t.entries, t.sets * 9);
  write_seeds(t, "m8p");
}

}  // namespace
