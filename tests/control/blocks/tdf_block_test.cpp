// The time-differenced filter block: byte-exact sizes and fields of written blocks (sizes from
// the coding tables: per entry 150 fixed bytes, 92 per phase slot, 82 per combination slot and
// 63 per third-family slot; 1381 bytes around the entries), CRCs checked by an independent CRC-32,
// playback into a fresh filter and every refusal of the scanner.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/time/time.h"
#include "control/blocks/block_format.h"
#include "control/blocks/nav_blocks.h"
#include "fast/tdf/motion_model.h"
#include "tests/control/blocks/tdf_block_fixture.h"
#include "tests/general_alloc_counter.h"

namespace {

using namespace tdfblock_test;

const nvxlib_time kT0{1640000000, 0.25};

int entry_bytes(int np, int nc, int nt) { return 150 + 92 * np + 82 * nc + 63 * nt; }

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void expect_intact(const std::vector<uint8_t> &b) {
  ASSERT_GE(b.size(), 29u);
  EXPECT_EQ(b[0], 0xAA);
  EXPECT_EQ(b[1], 0x44);
  EXPECT_EQ(b[2], 0x13);
  EXPECT_EQ(b[3], 25);
  EXPECT_EQ(le16(&b[4]), 63);
  EXPECT_EQ(le16(&b[7]) + 29u, b.size());
  EXPECT_EQ(static_cast<int16_t>(le16(&b[15])), 216);
  EXPECT_EQ(crc32_bits(b.data(), b.size() - 4), le32(&b[b.size() - 4]));
}

// Re-signs a block whose bytes were changed (payload length from its size, CRC).
void reseal(std::vector<uint8_t> &b) {
  const int n = static_cast<int>(b.size()) - 29;
  b[7] = static_cast<uint8_t>(n);
  b[8] = static_cast<uint8_t>(n >> 8);
  const uint32_t c = crc32_bits(b.data(), b.size() - 4);
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}

TEST(TdfBlock, IndependentCrcMatchesCheckValue) {
  EXPECT_EQ(crc32_bits(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x2DFD2D88u);
}

TEST(TdfBlock, SizesFollowTheCodingTables) {
  struct Case {
    int n, np, nc, nt;
  } cases[] = {{40, 4, 4, 3}, {2, 2, 3, 4}, {2, 2, 3, 3}, {2, 4, 1, 2}, {1, 0, 0, 0}, {0, 4, 4, 3}, {40, 4, 4, 4}};
  for (const Case &c : cases) {
    Filter f;
    fill_filter(f, c.n, c.np, c.nc, c.nt, kT0);
    const std::vector<uint8_t> b = encode(f);
    EXPECT_EQ(static_cast<int>(b.size()), 1381 + c.n * entry_bytes(c.np, c.nc, c.nt))
        << c.n << " entries " << c.np << c.nc << c.nt;
    expect_intact(b);
  }
  // The two worked sizes: 40 full entries of the initial capacities, and two entries of
  // capacities 2, 3 and 4, with every value non-zero.
  Filter full, small;
  fill_filter(full, 40, 4, 4, 3, kT0);
  fill_filter(small, 2, 2, 3, 4, kT0);
  EXPECT_EQ(encode(full).size(), 42781u);
  EXPECT_EQ(encode(small).size(), 3045u);
}

TEST(TdfBlock, EmptySetHeaderAndFields) {
  Filter f;
  fill_filter(f, 0, 4, 4, 3, kT0);
  f.dd().refidx[1] = -1;
  f.dd().refsatno[2] = 0;
  const std::vector<uint8_t> b = encode(f);
  ASSERT_EQ(b.size(), 1381u);
  // Header time: the datum set's epoch, not the base epoch of the set or its TDF time.
  int week = 0;
  const double sow = time2gpst(kT0, &week);
  EXPECT_EQ(le16(&b[9]), week);
  EXPECT_EQ(le32(&b[11]), static_cast<uint32_t>(llround(sow * 1000.0)));
  // Payload: 40, 4, count 0, 4, then the rover position as tagged reals.
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + 25, b.begin() + 30)), (std::vector<uint8_t>{40, 4, 0, 4, 8}));
  // The reference indices 1, -1, 3, 4: -1 in full.
  const std::vector<uint8_t> refs = {4, 1, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 0, 0, 0, 4, 4, 0, 0, 0};
  auto at = std::search(b.begin(), b.end(), refs.begin(), refs.end());
  ASSERT_NE(at, b.end());
  // then PRNs 10..13 and satellites 20, 21, 0, 23, the two status bytes
  const std::vector<uint8_t> after = {10, 11, 12, 13, 20, 21, 0, 23, 1, 2};
  EXPECT_TRUE(std::equal(after.begin(), after.end(), at + refs.size()));
  // Writing twice gives the same bytes.
  EXPECT_EQ(encode(f), b);
}

TEST(TdfBlock, WriterRefusals) {
  Filter f;
  fill_filter(f, 3, 4, 4, 3, kT0);
  std::vector<uint8_t> b(5000, 0xEE);
  const int n = Encode_TDFFilter(b.data(), 5000, &f.tdf(), &f.track);
  ASSERT_GT(n, 0);
  std::vector<uint8_t> small(n + 10, 0xEE);
  EXPECT_EQ(Encode_TDFFilter(small.data(), n - 1, &f.tdf(), &f.track), -1);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t x) { return x == 0xEE; }));
  EXPECT_EQ(Encode_TDFFilter(small.data(), n, &f.tdf(), &f.track), n);
  EXPECT_EQ(Encode_TDFFilter(nullptr, 5000, &f.tdf(), &f.track), 0);
  EXPECT_EQ(Encode_TDFFilter(b.data(), 24, &f.tdf(), &f.track), 0);
  f.dd().sd[1].nifmax = 5;  // past the record's four third-family slots
  EXPECT_EQ(Encode_TDFFilter(b.data(), 5000, &f.tdf(), &f.track), -1);
  f.dd().sd[1].nnwmax = 5;
  f.dd().sd[1].nifmax = 3;
  EXPECT_EQ(Encode_TDFFilter(b.data(), 5000, &f.tdf(), &f.track), -1);
  f.dd().sd[1].nnwmax = 4;
  f.dd().sd[1].nifmax = 3;
  f.dd().n = 41;
  EXPECT_EQ(Encode_TDFFilter(b.data(), 5000, &f.tdf(), &f.track), -1);
}

TEST(TdfBlock, PlaybackRestoresAFreshFilter) {
  struct Case {
    int n, np, nc, nt;
  } cases[] = {{40, 4, 4, 3}, {2, 2, 3, 4}, {2, 2, 3, 3}, {5, 1, 0, 2}, {0, 4, 4, 3}};
  for (const Case &c : cases) {
    Filter src, dst;
    fill_filter(src, c.n, c.np, c.nc, c.nt, kT0);
    const std::vector<uint8_t> b = encode(src);
    // The fresh filter held 6 entries before: those past the block's count are re-initialised.
    for (int i = 0; i < 6; ++i) fill_entry(dst.dd().sd[i], 50 + i, 4, 4, 3);
    fill_entry(dst.dd().sd[7], 60, 4, 4, 3);
    dst.dd().n = 6;
    dst.dd().xins[0] = 99.0;  // set members the block does not carry keep their values
    const double keep = dst.dd().sd[7].L[0];
    pb_block_ctx ctx = dst.ctx();
    ASSERT_EQ(Input_pb_block_mix(&ctx, b.data(), static_cast<int>(b.size())), 7);
    expect_restored(src, dst);
    for (int i = c.n; i < 6; ++i) EXPECT_EQ(dst.dd().sd[i].L[0], 0.0) << i;
    if (c.n <= 7) {
      EXPECT_EQ(dst.dd().sd[7].L[0], keep);
    }  // past the count held before: untouched
    EXPECT_EQ(dst.dd().xins[0], 99.0);
    EXPECT_NEAR(timediff(ctx.tlast, kT0), 0.0, 1e-9);
  }
}

TEST(TdfBlock, ScanSkipsBadCrcOtherIdsAndShortData) {
  Filter a, dst;
  fill_filter(a, 3, 4, 2, 1, kT0);
  std::vector<uint8_t> good = encode(a), bad = good;
  bad[40] ^= 0x01;
  // An intact block of id 61 between them.
  mqcodec_eph eph{};
  eph.prn = 5;
  std::vector<uint8_t> other(4096);
  other.resize(Encode_OneEph(other.data(), 4096, 0, &eph, 0.0));
  std::vector<uint8_t> data = {0x01, 0xAA, 0x44};
  data.insert(data.end(), bad.begin(), bad.end());
  data.insert(data.end(), other.begin(), other.end());
  data.insert(data.end(), good.begin(), good.end());
  pb_block_ctx ctx = dst.ctx();
  ctx.blk = bad.data();
  ctx.blen = static_cast<int>(bad.size()) - 4;
  EXPECT_EQ(restore_tdf_block(&ctx), -2);
  ctx.blk = other.data();
  ctx.blen = static_cast<int>(other.size()) - 4;
  EXPECT_EQ(restore_tdf_block(&ctx), -1);
  EXPECT_EQ(dst.dd().n, 0);
  EXPECT_EQ(Input_pb_block_mix(&ctx, data.data(), static_cast<int>(data.size())), 7);
  expect_restored(a, dst);
  // Below 4 bytes: 0, nothing read; a sync in the last 9 bytes ends the scan.
  const uint8_t tiny[3] = {0xAA, 0x44, 0x13};
  EXPECT_EQ(Input_pb_block_mix(&ctx, tiny, 3), 0);
  std::vector<uint8_t> tail(good.begin(), good.begin() + 9);
  EXPECT_EQ(Input_pb_block_mix(&ctx, tail.data(), 9), 0);
}

TEST(TdfBlock, EpochOrderDecidesWhichBlocksAreTaken) {
  Filter early, late;
  fill_filter(early, 2, 4, 4, 3, kT0);
  fill_filter(late, 3, 2, 2, 2, nvxlib_time{kT0.time + 30, 0.25});
  const std::vector<uint8_t> b1 = encode(early), b2 = encode(late);
  {
    Filter dst;
    std::vector<uint8_t> data = b1;
    data.insert(data.end(), b2.begin(), b2.end());
    pb_block_ctx ctx = dst.ctx();
    EXPECT_EQ(Input_pb_block_mix(&ctx, data.data(), static_cast<int>(data.size())), 7);
    expect_restored(late, dst);  // both taken, the later one last
  }
  {
    Filter dst;
    std::vector<uint8_t> data = b2;
    data.insert(data.end(), b1.begin(), b1.end());
    pb_block_ctx ctx = dst.ctx();
    EXPECT_EQ(Input_pb_block_mix(&ctx, data.data(), static_cast<int>(data.size())), 7);
    expect_restored(late, dst);  // the earlier second block is not taken
    ctx.blk = b1.data();
    ctx.blen = static_cast<int>(b1.size()) - 4;
    EXPECT_EQ(restore_tdf_block(&ctx), 1);
  }
  // A header value other than 216 is not taken.
  Filter dst;
  std::vector<uint8_t> b = b1;
  b[15] = 215;
  reseal(b);
  pb_block_ctx ctx = dst.ctx();
  EXPECT_EQ(Input_pb_block(&ctx, b.data(), static_cast<int>(b.size())), 1);
  EXPECT_EQ(dst.dd().n, 0);
}

TEST(TdfBlock, SingleBlockEntryPoint) {
  Filter a;
  fill_filter(a, 1, 4, 4, 3, kT0);
  const std::vector<uint8_t> b = encode(a);
  for (int lead = 0; lead < 4; ++lead) {
    Filter dst;
    std::vector<uint8_t> data(lead, 0x00);
    data.insert(data.end(), b.begin(), b.end());
    pb_block_ctx ctx = dst.ctx();
    EXPECT_EQ(Input_pb_block(&ctx, data.data(), static_cast<int>(data.size())), lead < 3 ? 7 : -4) << lead;
  }
  Filter dst;
  pb_block_ctx ctx = dst.ctx();
  // Exactly sized heap copies, so that a read past them is caught.
  std::vector<uint8_t> four = {0x00, 0x00, 0xAA, 0x44};
  EXPECT_EQ(Input_pb_block(&ctx, four.data(), 4), -4);
  std::vector<uint8_t> nine(b.begin(), b.begin() + 9);
  EXPECT_EQ(Input_pb_block(&ctx, nine.data(), 9), -3);
  std::vector<uint8_t> cut(b.begin(), b.end() - 1);
  EXPECT_EQ(Input_pb_block(&ctx, cut.data(), static_cast<int>(cut.size())), -2);
  EXPECT_EQ(dst.dd().n, 0);
}

// Counts past the record in an intact block: refused, nothing of the filter changed.
TEST(TdfBlock, OversizedCountsAreRefusedWhole) {
  Filter a;
  fill_filter(a, 2, 4, 4, 3, kT0);
  const std::vector<uint8_t> b = encode(a);
  const int entry0 = 25 + 4;                      // first entry: maps, then np nc nt at +28
  const int entry1 = entry0 + entry_bytes(4, 4, 3);
  struct Edit {
    int at;
    uint8_t value;
  } edits[] = {
      {25, 41},              // entries per set
      {26, 5},               // groups
      {27, 41},              // entry count
      {entry0 + 28, 5},      // phase slots
      {entry0 + 29, 5},      // combination slots
      {entry1 + 30, 5},      // third-family slots of the second entry
      {entry0 + 0, 4},       // frequency map entry 0 -> slot 4 of 4
      {entry1 + 20, 3},      // third-family map entry 0 -> slot 3 of 3
      {entry1 + 1, 0x80},    // frequency map entry 0 below -1
  };
  for (const Edit &e : edits) {
    std::vector<uint8_t> x = b;
    x[e.at] = e.value;
    reseal(x);
    Filter dst;
    fill_filter(dst, 3, 4, 4, 3, nvxlib_time{kT0.time - 100, 0.0});
    const std::vector<uint8_t> before = encode(dst);
    pb_block_ctx ctx = dst.ctx();
    ctx.blk = x.data();
    ctx.blen = static_cast<int>(x.size()) - 4;
    EXPECT_EQ(restore_tdf_block(&ctx), -5) << e.at;
    EXPECT_EQ(encode(dst), before) << e.at;
    EXPECT_EQ(ctx.tlast.time, 0) << e.at;
  }
  // A reference index past the entries.
  std::vector<uint8_t> x = b;
  const std::vector<uint8_t> refs = {4, 1, 0, 0, 0, 4, 2, 0, 0, 0};
  auto at = std::search(x.begin(), x.end(), refs.begin(), refs.end());
  ASSERT_NE(at, x.end());
  at[6] = 40;
  reseal(x);
  Filter dst;
  pb_block_ctx ctx = dst.ctx();
  EXPECT_EQ(Input_pb_block(&ctx, x.data(), static_cast<int>(x.size())), -5);
}

// Every cut of a real block: scanned data ends inside it (nothing taken), or the payload itself
// ends early under a valid CRC (refused); never a read past the data (run under ASan).
TEST(TdfBlock, EveryTruncationIsRefused) {
  Filter a;
  fill_filter(a, 2, 4, 3, 2, kT0);
  const std::vector<uint8_t> b = encode(a);
  for (size_t len = 0; len < b.size(); ++len) {
    Filter dst;
    std::vector<uint8_t> data(b.begin(), b.begin() + len);
    pb_block_ctx ctx = dst.ctx();
    EXPECT_EQ(Input_pb_block_mix(&ctx, data.data(), static_cast<int>(len)), 0) << len;
    if (len + 4 >= b.size()) continue;  // the whole payload is there
    std::vector<uint8_t> sealed(b.begin(), b.begin() + std::max<size_t>(len, 25));
    sealed.resize(sealed.size() + 4);
    reseal(sealed);
    ctx.blk = sealed.data();
    ctx.blen = static_cast<int>(sealed.size()) - 4;
    EXPECT_EQ(restore_tdf_block(&ctx), -5) << len;
    EXPECT_EQ(dst.dd().n, 0) << len;
  }
}

TEST(TdfBlock, AllocationOnlyForPlaybackScratch) {
  Filter a, dst;
  fill_filter(a, 40, 4, 4, 3, kT0);
  std::vector<uint8_t> b(NVX_INNERBUFF_SIZE);
  pb_block_ctx ctx = dst.ctx();
  GeneralAllocCounter count;
  const int n = Encode_TDFFilter(b.data(), NVX_INNERBUFF_SIZE, &a.tdf(), &a.track);
  ASSERT_GT(n, 0);
  EXPECT_EQ(count.calls(), 0);
  EXPECT_EQ(Input_pb_block_mix(&ctx, b.data(), n), 7);
  EXPECT_EQ(count.calls(), 1);
  count.refuse();
  ctx.tlast = nvxlib_time{0, 0.0};
  EXPECT_EQ(Input_pb_block(&ctx, b.data(), n), -6);
}

TEST(TdfBlock, AdjustmentModelFollowsTheTrackFit) {
  trackparam t;
  fill_track(t);
  DiffMovModel m{};
  ASSERT_EQ(nvxlib_diffmovmodel_from_track(&t, &m), 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m.model[k].stride, 3 - k);
    EXPECT_EQ(m.model[k].c[4], t.coef[k][4]);
    EXPECT_EQ(m.model[k].tfit[2].time, t.fittime[k][2].time);
    EXPECT_EQ(m.model[k].valid[1], 1);
    EXPECT_EQ(m.pos[k], t.origin[k]);
  }
  EXPECT_EQ(nvxlib_diffmovmodel_from_track(nullptr, &m), 0);
}

}  // namespace

namespace {

// A fuzzing find: a time value far out of range in a block's payload must not reach an
// undefined conversion; it reads as a zero time.
TEST(TdfBlock, TimeValuesOutOfRangeReadAsZero) {
  for (double x : {-1.70307e184, 1e300, static_cast<double>(NAN), static_cast<double>(INFINITY), 9.5e18}) {
    const nvxlib_time t = double2time(x);
    EXPECT_EQ(t.time, 0) << x;
    EXPECT_EQ(t.sec, 0.0) << x;
  }
  const nvxlib_time t = double2time(-12.75);
  EXPECT_EQ(t.time, -12);
  EXPECT_EQ(t.sec, -0.75);
}

}  // namespace
