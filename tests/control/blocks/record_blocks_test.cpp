// Controller record blocks and codings: byte-exact payloads written out by hand from the coding
// tables, CRCs by the bit-by-bit CRC-32 of the NovAtel-framed tests, refusals, and each
// setbuff/getbuff pair on random records.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "base/platform/platform.h"
#include "base/time/time.h"
#include "control/blocks/block_format.h"
#include "control/blocks/record_blocks.h"
#include "control/blocks/tdf_block.h"
#include "tests/codec/binary/novatel/novatel_test_util.h"
#include "tests/control/blocks/tdf_block_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using novtest::crc32_bits;

// Compares encoded controller records with payloads built by hand, then sends random records
// through the codings and back. For a block, expect_block checks the header and CRC while payload
// cuts out the middle, which is compared with a byte list put together by tag8, tag4, tagi and
// zero. These helpers don't use the encoder, so a change in field order or width shows up as a
// mismatch. For the bare codings, the returned position of the writer must equal that of the
// reader.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Header fields and CRC of a block of `total` bytes.
void expect_block(const uint8_t *b, int total, int id, int week, uint32_t ms, int headval = 0) {
  // The later reads need at least a header and a CRC, 25 + 4 bytes. A failed ASSERT leaves only
  // this helper, so the calling test goes on with its next line.
  ASSERT_GE(total, 29);
  EXPECT_EQ(b[0], 0xAA);
  EXPECT_EQ(b[3], 25);
  EXPECT_EQ(b[4] | b[5] << 8, id);
  EXPECT_EQ(b[7] | b[8] << 8, total - 29);
  EXPECT_EQ(b[9] | b[10] << 8, week);
  EXPECT_EQ(le32(b + 11), ms);
  EXPECT_EQ(static_cast<int16_t>(b[15] | b[16] << 8), headval);
  EXPECT_EQ(crc32_bits(b, total - 4), le32(b + total - 4));
}

// The tag is the width of the value that follows. This helper does not shorten zeros, so a value
// expected as zero must be added with zero() instead.
void tag8(Bytes &v, double x) {
  v.push_back(8);
  uint8_t r[8];
  memcpy(r, &x, 8);
  v.insert(v.end(), r, r + 8);
}
void tag4(Bytes &v, float x) {
  v.push_back(4);
  uint8_t r[4];
  memcpy(r, &x, 4);
  v.insert(v.end(), r, r + 4);
}
// Integers carry the same tag 4 as singles. The tag gives the width but not the type, so a reader
// has to know from the field order which of the two it is reading.
void tagi(Bytes &v, int32_t x) {
  v.push_back(4);
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void zero(Bytes &v) { v.insert(v.end(), {1, 0}); }

// Needs total to be at least 29, otherwise the end would lie before the start.
Bytes payload(const uint8_t *b, int total) { return Bytes(b + 25, b + total - 4); }

TEST(RecordBlocks, CreateCountsBlock) {
  // Twelve values go in but only nine bytes come out, so 25 + 9 + 4 = 38. The 300 is 0x12C and
  // keeps just its low byte, 0x2C.
  rtk_create_opt o = {1, 1, 1, 2, 1, 300, 7, 3, 1, 1, 1, 1};
  uint8_t b[64];
  const int n = Encode_rtk_create_opt(b, 64, 0, &o, 0.0);
  ASSERT_EQ(n, 38);
  expect_block(b, n, 24, 0, 0);
  EXPECT_EQ(payload(b, n), (Bytes{1, 1, 1, 2, 1, 0x2C, 7, 3, 1}));
  EXPECT_EQ(Encode_rtk_create_opt(b, 37, 0, &o, 0.0), -1);
  EXPECT_EQ(Encode_rtk_create_opt(b, 24, 0, &o, 0.0), 0);
}

// Owns the storage behind a raw epoch: head points into sats, and each satellite points into its
// own row of sigs. The vectors get their final size in the constructor and must not grow
// afterwards. A copied Epoch would still point into the original.
struct Epoch {
  std::vector<gnss_obs_per_sat> sats;
  std::vector<std::vector<gnss_obs_per_sig>> sigs;
  nvxlib_gnss_obs head{};
  Epoch(int nsat, int nsig, nvxlib_time t) : sats(nsat), sigs(nsat, std::vector<gnss_obs_per_sig>(MQCODEC_OBS_NSIG)) {
    for (int i = 0; i < nsat; ++i) {
      gnss_obs_per_sat &s = sats[i];
      s.sys = static_cast<uint8_t>(1 + i % 6);
      s.prn = static_cast<uint8_t>(1 + i);
      s.glo_frq = static_cast<uint8_t>(3 + i);
      s.nsig = static_cast<uint8_t>(nsig);
      s.sig_mask = static_cast<uint16_t>(0x0300 + i);
      s.source = 2;
      s.sig = sigs[i].data();
      for (int k = 0; k < nsig; ++k) {
        gnss_obs_per_sig &g = sigs[i][k];
        g.snr = static_cast<uint8_t>(160 + k);
        g.code = static_cast<uint8_t>(1 + k);
        g.lli = 1;
        g.pr = 2.1e7 + 1000.0 * i + k;
        g.cp = 1.1e8 + 10.0 * i + k;
        g.dop = -1200.5 + k;
      }
    }
    head.time = mqcodec_time{t.time, t.sec};
    head.nsat = static_cast<uint16_t>(nsat);
    head.sat = sats.data();
  }
};

TEST(RecordBlocks, FastEntryBlockWithTwoEpochs) {
  const nvxlib_time tr = gpst2time(2177, 345600.5), tb = gpst2time(2177, 345599.0);
  Epoch rover(2, 2, tr), base(0, 0, tb);
  const double ref[3] = {-3959400.631, 3385704.533, 0.0};
  std::vector<uint8_t> b(4096);
  // The base epoch is passed before the rover epoch, yet the payload holds the rover first, and
  // the header takes the rover's time, 345600.5 s as 345600500 ms.
  const int n = Encode_GetFastResultHp_Ent(0, ref, &base.head, &rover.head, b.data(), 4096);
  ASSERT_GT(n, 0);
  expect_block(b.data(), n, 60, 2177, 345600500u);
  Bytes want = {0};
  tag8(want, ref[0]);
  tag8(want, ref[1]);
  zero(want);
  want.push_back(2);
  tagi(want, 2177);
  tag8(want, 345600.5);
  for (int i = 0; i < 2; ++i) {
    const gnss_obs_per_sat &s = rover.sats[i];
    // The satellite number goes before the system, and the mask 0x0300 + i is split into its low
    // byte and 3. Each signal then takes 2 + 3 * 9 = 29 bytes; its lli is set in the record but
    // not written.
    want.insert(want.end(), {s.prn, s.sys, s.glo_frq, 2, static_cast<uint8_t>(s.sig_mask), 3, 2, 0});
    for (int k = 0; k < 2; ++k) {
      want.insert(want.end(), {s.sig[k].snr, s.sig[k].code});
      tag8(want, s.sig[k].pr);
      tag8(want, s.sig[k].cp);
      tag8(want, s.sig[k].dop);
    }
  }
  want.push_back(0);  // base epoch: no satellites, its week and seconds
  tagi(want, 2177);
  tag8(want, 345599.0);
  EXPECT_EQ(payload(b.data(), n), want);
  // A satellite count past its byte, and a capacity one byte short: nothing written.
  std::vector<uint8_t> c(4096, 0xEE);
  EXPECT_EQ(Encode_GetFastResultHp_Ent(0, ref, &base.head, &rover.head, c.data(), n - 1), -1);
  EXPECT_EQ(c[0], 0xEE);
  // The satellite count is written as one byte, so 256 is the first count that cannot be stored.
  Epoch many(256, 0, tr);
  EXPECT_EQ(Encode_GetFastResultHp_Ent(0, ref, &base.head, &many.head, c.data(), 4096), -1);
  EXPECT_EQ(c[0], 0xEE);
  // Two full 71-satellite epochs fit the start step's buffer (and pass 20480 bytes).
  Epoch full_r(71, MQCODEC_OBS_NSIG, tr), full_b(71, MQCODEC_OBS_NSIG, tb);
  std::vector<uint8_t> big(NVX_BK_START_BUFSIZE);
  const int nb = Encode_GetFastResultHp_Ent(0, ref, &full_b.head, &full_r.head, big.data(), NVX_BK_START_BUFSIZE);
  EXPECT_GT(nb, 20480);
  expect_block(big.data(), nb, 60, 2177, 345600500u);
}

TEST(RecordBlocks, DgnssBlock) {
  mqcodec_dgnss_sat s = {12, 0.25f, -3.5, 7, 33, 1};
  mqcodec_dgnss_item it = {1, {}, 1, &s};
  const nvxlib_time t = gpst2time(2177, 1000.0);
  it.time = mqcodec_time{t.time, t.sec};
  mqcodec_dgnss set = {1, &it};
  uint8_t b[256];
  const int n = Encode_dgnssdata(b, 256, 0, &set, 0.0);
  ASSERT_GT(n, 0);
  // The header keeps week 0 and time 0, while the item's own time goes into the payload as a
  // tagged week and tagged seconds.
  expect_block(b, n, 66, 0, 0);
  Bytes want = {1, 0, 1};
  tagi(want, 2177);
  tag8(want, 1000.0);
  want.insert(want.end(), {1, 12, 0});
  tag4(want, 0.25f);
  tag8(want, -3.5);
  tagi(want, 7);
  tagi(want, 33);
  want.push_back(1);
  EXPECT_EQ(payload(b, n), want);
  // Only one satellite record exists behind the pointer, so the count has to be refused before the
  // array is walked.
  it.nsat = 256;
  EXPECT_EQ(Encode_dgnssdata(b, 256, 0, &set, 0.0), -1);
}

TEST(RecordBlocks, StateVectorCoding) {
  const double zeros[4] = {0, 0, 0, 0};
  uint8_t b[512];
  // With no non-zero state there is no covariance to write, which is why a null matrix is accepted
  // here.
  EXPECT_EQ(setbuff_xp(b, 0, 4, zeros, nullptr), 3);
  EXPECT_EQ(Bytes(b, b + 3), (Bytes{1, 0, 0}));
  const double x[4] = {1.5, 0.0, -2.5, 4.0};
  double P[16];
  for (int i = 0; i < 16; ++i) P[i] = 1.0 + i;  // column-major: P[r + 4 c]
  // Only non-zero states are carried: a leading byte, the count 3 and the indices 0, 2, 3 take 9
  // bytes, the three values 27, and the 3 x 3 covariance of those states 81, together 117.
  // Covariances follow column by column, without row and column 1.
  ASSERT_EQ(setbuff_xp(b, 0, 4, x, P), 117);
  Bytes want = {3, 3, 0, 0, 0, 2, 0, 3, 0};
  for (double v : {1.5, -2.5, 4.0}) tag8(want, v);
  const int idx[3] = {0, 2, 3};
  for (int c : idx)
    for (int r : idx) tag8(want, P[r + 4 * c]);
  EXPECT_EQ(Bytes(b, b + 117), want);
  // The nines show which states the reader touches. It does not clear the ones that are absent, so
  // a caller who wants zeros there must set them beforehand.
  double x2[4] = {9, 9, 9, 9}, P2[16] = {};
  EXPECT_EQ(getbuff_xp(b, 0, 4, x2, P2), 117);
  EXPECT_EQ(x2[0], 1.5);
  EXPECT_EQ(x2[1], 9.0);  // not carried: untouched
  EXPECT_EQ(x2[3], 4.0);
  EXPECT_EQ(P2[2 + 4 * 3], P[2 + 4 * 3]);
  EXPECT_EQ(P2[1 + 4 * 1], 0.0);
  EXPECT_EQ(getbuff_xp(b, 0, 3, x2, P2), -1);  // index 3 past a 3-state vector
  const Bytes empty = {9, 9, 9, 9, 9, 1, 0, 0};  // a count of 0 at position 5
  EXPECT_EQ(getbuff_xp(empty.data(), 5, 4, x2, P2), 8);
}

TEST(RecordBlocks, ObservationCodingSizes) {
  obsd o;
  nvxlib_init_obsd(&o);
  uint8_t b[256];
  o.time = nvxlib_time{0, 0.0};
  // The zero time and the four slots' L, P and D are short here. Filling them adds 7 for the time
  // and 7 + 7 + 3 for each slot, so 70 + 7 + 4 * 17 = 145, the size expected below.
  EXPECT_EQ(setbuff_obsd(b, 0, &o), 70);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{5, 2, 1, 0}));
  o.time = nvxlib_time{1600000000, 0.5};
  o.sat = 3, o.rcv = 1, o.flag = 2;
  for (int k = 0; k < 4; ++k) {
    o.SNR[k] = 40, o.LLI[k] = 1, o.code[k] = 2, o.L[k] = 1e8 + k, o.P[k] = 2e7 + k, o.D[k] = 100.5f + k;
  }
  EXPECT_EQ(setbuff_obsd(b, 0, &o), 145);
  obsd r;
  nvxlib_init_obsd(&r);
  EXPECT_EQ(getbuff_obsd(b, 0, &r), 145);
  EXPECT_EQ(r.L[3], o.L[3]);
  EXPECT_EQ(r.D[2], o.D[2]);
  EXPECT_EQ(r.bandidx[0], o.bandidx[0]);  // the members after the arrays are not written over
  // Block 16 of a list of two.
  obsd two[2] = {o, o};
  obs list = {2, 2, {0, 0.0}, two};
  std::vector<uint8_t> blk(1024);
  const int n = encode_obs(&list, blk.data(), 1024, 5, 9);
  ASSERT_EQ(n, 25 + 1 + 2 * 145 + 4);
  expect_block(blk.data(), n, 16, 0, 0, 5);
  EXPECT_EQ(le32(blk.data() + 21), 9u);
}

// Each pair of codings on random records: read back what was written, then written again the
// same bytes.
TEST(RecordBlocks, RandomRoundTrips) {
  // The fixed seed makes every run draw the same records, so a failing trial can be repeated.
  std::mt19937_64 rng(53);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  // About one value in five is zero, which mixes two-byte and full-width codings and moves the
  // positions of the fields behind them.
  auto real = [&]() { return rng() % 5 == 0 ? 0.0 : u(rng); };
  std::vector<uint8_t> b(8192), b2(8192);
  for (int trial = 0; trial < 200; ++trial) {
    // Observation.
    obsd o, r;
    nvxlib_init_obsd(&o);
    nvxlib_init_obsd(&r);
    o.time = double2time(1.6e9 + trial * 0.25);
    o.sat = static_cast<uint8_t>(rng()), o.rcv = static_cast<uint8_t>(rng()), o.flag = static_cast<uint8_t>(rng());
    for (int k = 0; k < 4; ++k) {
      o.SNR[k] = static_cast<uint8_t>(rng()), o.LLI[k] = static_cast<uint8_t>(rng());
      o.code[k] = static_cast<uint8_t>(rng());
      o.L[k] = real(), o.P[k] = real(), o.D[k] = static_cast<float>(real());
    }
    // Starting at 3 checks that the position is honoured. The result is an end position and not a
    // length, hence the n - 3 bytes compared below.
    int n = setbuff_obsd(b.data(), 3, &o);
    ASSERT_EQ(getbuff_obsd(b.data(), 3, &r), n);
    ASSERT_EQ(setbuff_obsd(b2.data(), 3, &r), n);
    ASSERT_EQ(0, memcmp(b.data() + 3, b2.data() + 3, n - 3));
    // The rewritten bytes alone would not reveal a value that the writer itself had changed, so
    // the decoded values are also held against the source.
    EXPECT_EQ(0, memcmp(r.L, o.L, sizeof o.L));
    // State vector and covariance.
    const int ns = 1 + static_cast<int>(rng() % 12);
    std::vector<double> x(ns), P(ns * ns), x2(ns, 0.0), P2(ns * ns, 0.0);
    for (double &v : x) v = real();
    // The covariance is drawn without deliberate zeros, so what gets dropped depends on the states
    // alone. Only pairs with both states non-zero are compared below.
    for (double &v : P) v = u(rng);
    n = setbuff_xp(b.data(), 0, ns, x.data(), P.data());
    ASSERT_EQ(getbuff_xp(b.data(), 0, ns, x2.data(), P2.data()), n);
    EXPECT_EQ(x2, x);
    for (int i = 0; i < ns; ++i) {
      for (int j = 0; j < ns; ++j) {
        if (x[i] != 0 && x[j] != 0) {
          ASSERT_EQ(P2[i + ns * j], P[i + ns * j]);
        }
      }
    }
    // Raw-epoch satellite.
    Epoch e(1, static_cast<int>(rng() % 9), nvxlib_time{0, 0.0});
    for (auto &g : e.sigs[0]) g.pr = real(), g.cp = real(), g.dop = real(), g.snr = static_cast<uint8_t>(rng());
    n = setbuff_gnss_obs_per_sat(b.data(), 0, &e.sats[0]);
    gnss_obs_per_sat s{};
    ASSERT_EQ(getbuff_gnss_obs_per_sat(b.data(), 0, &s), n);
    ASSERT_EQ(setbuff_gnss_obs_per_sat(b2.data(), 0, &s), n);
    ASSERT_EQ(0, memcmp(b.data(), b2.data(), n));
    // The reader allocates the signal array itself and leaves the pointer null when there are no
    // signals. The array then belongs to the caller, who gives it back through the library
    // allocator.
    EXPECT_EQ(s.nsig == 0, s.sig == nullptr);
    nvxlib_get_allocator()->free(s.sig);
    // Single-difference entry and track fit.
    sdobs sd, sd2;
    tdfblock_test::fill_entry(sd, trial, 1 + trial % 4, trial % 5, trial % 4);
    for (int k = 0; k < 4; ++k) sd.L[k] = real(), sd.lam[k] = real();
    n = setbuff_sobs(b.data(), 0, &sd);
    ASSERT_EQ(getbuff_sobs(b.data(), 0, &sd2), n);
    ASSERT_EQ(setbuff_sobs(b2.data(), 0, &sd2), n);
    ASSERT_EQ(0, memcmp(b.data(), b2.data(), n));
    trackparam t, t2{};
    tdfblock_test::fill_track(t);
    // Replaces one coefficient per trial, sometimes by zero, so the length of the coding varies
    // between trials.
    t.coef[trial % 3][trial % 9] = real();
    n = setbuff_predictenu(b.data(), 0, &t);
    ASSERT_EQ(getbuff_predictenu(b.data(), 0, &t2), n);
    EXPECT_EQ(0, memcmp(t2.coef, t.coef, sizeof t.coef));
  }
}

}  // namespace

namespace {

TEST(RecordBlocks, OrbitPolynomialBlock) {
  SatIptInfo info{};
  ASSERT_EQ(InitSatIptInfo(&info, 1), 1);
  info.ephvalid = 1, info.ephsvh = 2, info.fitting = 3, info.iode = 77, info.iodc = 300;
  info.toc = nvxlib_time{1600000000, 0.0}, info.toe = nvxlib_time{1600000016, 0.0};
  info.nsample = 2;
  for (int i = 0; i < 2; ++i) info.times[i] = nvxlib_time{1600000000 + 60 * i, 0.0};
  for (int i = 0; i < 6; ++i) info.samples[i] = 1.0e7 + i, info.coef[i] = 0.5 + i;
  // Both values must stay above the cut to zero to take nine bytes each. 3e-12 is close to it; a
  // smaller value such as 1e-13 would shorten the block by 7.
  info.meanmotion = 1.4e-4, info.af1 = 3e-12;
  std::vector<uint8_t> b(1024);
  const int n = encode_satiptinfo(&info, b.data(), 1024, 12, 34);
  // 4 bytes, 2 times, 2 i16, 2 bytes, 2 times, 6 + 6 reals, 10 reals (8 of them zero)
  ASSERT_EQ(n, 25 + 4 + 18 + 4 + 2 + 18 + 12 * 9 + 2 * 9 + 8 * 2 + 4);
  expect_block(b.data(), n, 15, 0, 0, 12);
  EXPECT_EQ(le32(b.data() + 21), 34u);
  EXPECT_EQ(Bytes(b.begin() + 25, b.begin() + 29), (Bytes{1, 2, 3, 0}));
  // One sample more than the record's capacity is refused, although the buffer would have room for
  // the short block.
  info.nsample = NVX_IPT_NSAMPLE + 1;
  EXPECT_EQ(encode_satiptinfo(&info, b.data(), 1024, 12, 34), -1);
  EndSatIptInfo(&info, 1);
}

}  // namespace
