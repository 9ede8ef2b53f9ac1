// The fast-control block (id 3): sizes from the block's part table, the observation and
// double-difference parts byte for byte as their own codings write them, the header time of
// the code solution, CRCs by an independent CRC-32, and the refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "control/blocks/block_format.h"
#include "control/blocks/fcontrol_block.h"
#include "control/blocks/record_blocks.h"
#include "tests/control/blocks/tdf_block_fixture.h"

namespace {

using namespace tdfblock_test;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Part sizes with every value non-zero (tagged f64 9, f32 5, time 9 bytes).
constexpr int kPart1 = 1;
constexpr int kPart2 = 9 + 3 * 9 + 12 * 5 + 1 + 6 * 9;     // time, position, variances, byte, clock
constexpr int kPart3 = 3 + 3 * 5 + 12 * 9 + 5;             // bytes, three singles, summary reals, a single
constexpr int kPart4 = 1 + 9 + 5 + 1 + 2;                  // byte, time, single, byte, 16-bit value
constexpr int kPart5 = 3 * (27 + 81 + 81 + 3 + 1) + 1 + 2 * (27 + 3) + 27;  // the prediction model: 667
constexpr int kPart6 = 4 + 1 + 174 + 9 + 7 * 9 + 3 + 9 + 6 * 9 + 9 + 9 + 2 * (8 + 9) + 4 * 9 + 3;
constexpr int kObs = 2 + 2;                                // count and the bytes 174, 4, then 145 each
constexpr int kPart8 = 4 * 4 + 1 + 2 + 1 + 21 * 8;         // counts, an empty single, the 22-counted table
constexpr int kPart9 = 2 + 9;
constexpr int kSet = 2 + 2 + 6 * 9 + 2 * 9 + 8 * 9 + 456;  // the set around its entries (1035 bytes each)
constexpr int kPart11 = 5 + 5 + 9 + 2;
constexpr int kPart12 = 1;
static_assert(kPart5 == 667, "prediction model of the time-differenced block");

int block_size(int nobs, int nent) {
  return 29 + kPart1 + kPart2 + kPart3 + kPart4 + kPart5 + kPart6 + kObs + 145 * nobs + kPart8 + kPart9 + kSet +
         1035 * nent + kPart11 + kPart12;
}

void fill_obs(obsd &o, int k) {
  nvxlib_init_obsd(&o);
  o.time = nvxlib_time{1700000000 + k, 0.5};
  o.sat = static_cast<uint8_t>(1 + k % 170), o.rcv = static_cast<uint8_t>(1 + k % 2), o.flag = 1;
  for (int s = 0; s < NVX_OBS_NSLOT; ++s) {
    o.SNR[s] = static_cast<uint8_t>(30 + s), o.LLI[s] = 1, o.code[s] = static_cast<uint8_t>(1 + s);
    o.L[s] = 1.2e8 + k + s, o.P[s] = 2.2e7 + k + s, o.D[s] = static_cast<float>(-1000.5 + s);
  }
}

void fill_sol(sol &s) {
  memset(&s, 0, sizeof s);
  double v = 3.25;
  s.time = nvxlib_time{1700000500, 0.125};
  for (double &x : s.posvel) x = v += 1;
  for (float &x : s.poscov) x = static_cast<float>(v += 1);
  for (float &x : s.velcov) x = static_cast<float>(v += 1);
  for (double &x : s.dtr) x = v += 1;
  s.stat = 4, s.ns = 12, s.type = 1, s.vstat = 5, s.age = 1.5f, s.ratio = 2.5, s.vratio = 3.5;
  s.std3d = v += 1, s.stdh = v += 1, s.stdaux[0] = v += 1, s.stdaux[1] = v += 1, s.stdv = v += 1;
  s.baselen = v += 1, s.hgtdiff = v += 1, s.rms = v += 1;
  for (double &x : s.dop) x = v += 1;
  s.prev_age = 0.5f, s.prev_stat = 5, s.prev_time = nvxlib_time{1700000499, 0.0}, s.prev_frac = 0.75f;
  s.prev_vstat = 5, s.refid = 1234;
  fill_track(s.predhist[0]);
  s.xinfo1 = 0x01020304u;
  for (int i = 0; i < NVX_MAXSAT; ++i) s.sppmask[i] = static_cast<uint8_t>(1 + i % 3);
  s.sppmask_time = nvxlib_time{1700000400, 0.0};
  for (int a = 0; a < 3; ++a) s.statref[a] = v += 1, s.statenu[a] = v += 1, s.basepos[a] = v += 1, s.dtmoffset[a] = v += 1;
  s.statspread = v += 1, s.statvalid = 1, s.stmode = 2, s.adaptcnt = 3;
  s.adapttime = nvxlib_time{1700000300, 0.0}, s.rtd_time = nvxlib_time{1700000200, 0.0}, s.rtdstats_mean = v += 1;
  for (EnviromentInfo *e : {&s.env, &s.env_prev}) {
    e->coarse = 1, e->motion = 2, e->nstatic = 3, e->nunmatched = 4, e->nmatched = 5, e->sky = 3, e->transition = 2;
    e->spare = 9, e->ttrans = nvxlib_time{1700000100, 0.0};
  }
  for (double &x : s.mrgpos) x = v += 1;
  s.mrgflag = 1, s.nfirst1 = 6, s.nfirst2 = 7;
}

// A control record with nobs observations and a datum of nent full entries.
struct Control {
  std::unique_ptr<FRTControl> c = std::make_unique<FRTControl>();
  std::vector<obsd> obs;
  std::unique_ptr<ddobs> dd = std::make_unique<ddobs>();
  Filter setsrc;  // holds the datum set as the fixture fills it

  Control(int nobs, int nent) : obs(NVX_PSR_NMAX) {
    FRTControl &r = *c;
    r.state = 1;
    fill_sol(r.psr.sol);
    for (int i = 0; i < nobs; ++i) fill_obs(obs[i], i);
    r.psr.obs = obs.data(), r.psr.nmax = NVX_PSR_NMAX, r.psr.nobs = nobs;
    r.psr.nrov = nobs / 2, r.psr.nbase = nobs - nobs / 2, r.psr.npair = 3, r.psr.nused = 4, r.psr.satidx_n = 5;
    fill_filter(setsrc, nent, 4, 4, 3, nvxlib_time{1700000490, 0.0});
    *dd = setsrc.dd();
    r.sim.dd = dd.get();
    r.sim.id = 2, r.sim.stat = 1, r.sim.fixed = 1, r.sim.last_stat = 2;
    r.sim.time = nvxlib_time{1700000490, 0.0};
    r.sim.nsat = 17, r.sim.alt_n = 3, r.sim.err = 0.0125;
    r.datum_ready = 1;
  }
  std::vector<uint8_t> encode(int capacity = 70000) {
    std::vector<uint8_t> b(capacity);
    const int n = Encode_FControl(b.data(), capacity, c.get());
    b.resize(n > 0 ? n : 0);
    return b;
  }
};

TEST(FControlBlock, SizesFollowThePartTable) {
  struct Case {
    int nobs, nent;
  } cases[] = {{0, 0}, {3, 2}, {20, 12}, {NVX_PSR_NMAX, 40}};
  for (const Case &k : cases) {
    Control ctl(k.nobs, k.nent);
    const std::vector<uint8_t> b = ctl.encode();
    ASSERT_EQ(static_cast<int>(b.size()), block_size(k.nobs, k.nent)) << k.nobs << " " << k.nent;
    EXPECT_EQ(le16(&b[4]), 3);
    EXPECT_EQ(le16(&b[7]) + 29u, b.size());
    EXPECT_EQ(crc32_bits(b.data(), b.size() - 4), le32(&b[b.size() - 4]));
  }
  // The largest record (142 observations, 40 full entries) still fits the 16-bit payload.
  EXPECT_EQ(block_size(NVX_PSR_NMAX, 40), 64224);
}

TEST(FControlBlock, PartsAreTheSharedCodings) {
  Control ctl(5, 3);
  const std::vector<uint8_t> b = ctl.encode();
  ASSERT_FALSE(b.empty());
  // Header: the code solution's week and milliseconds.
  int week = 0;
  const double sow = time2gpst(ctl.c->psr.sol.time, &week);
  EXPECT_EQ(le16(&b[9]), week);
  EXPECT_EQ(le32(&b[11]), static_cast<uint32_t>(llround(sow * 1000.0)));
  EXPECT_EQ(le16(&b[15]), 0);
  EXPECT_EQ(b[25], 1);  // result flag
  EXPECT_EQ(b[26], 8);  // the solution time in full
  // Observations: count, 174, 4, then each observation as its own coding writes it.
  int at = 25 + kPart1 + kPart2 + kPart3 + kPart4 + kPart5 + kPart6;
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + at, b.begin() + at + 4)), (std::vector<uint8_t>{5, 0, 174, 4}));
  std::vector<uint8_t> one(256);
  at += 4;
  for (int i = 0; i < 5; ++i) {
    const int n = setbuff_obsd(one.data(), 0, &ctl.obs[i]);
    ASSERT_EQ(n, 145);
    EXPECT_TRUE(std::equal(one.begin(), one.begin() + n, b.begin() + at)) << i;
    at += n;
  }
  // Counts of the result as raw 32-bit values, then the satellite-index count.
  EXPECT_EQ(le32(&b[at]), 2u);
  EXPECT_EQ(le32(&b[at + 4]), 3u);
  EXPECT_EQ(b[at + 16], 5);
  EXPECT_EQ(b[at + 19], 22);
  at += kPart8;
  // The datum: id, status, its time, then its set as block 63 codes it.
  EXPECT_EQ(b[at], 2);
  EXPECT_EQ(b[at + 1], 1);
  EXPECT_EQ(b[at + 2], 8);
  at += kPart9;
  std::vector<uint8_t> set(8192);
  const int n = setbuff_ddobs(set.data(), 0, ctl.dd.get());
  ASSERT_EQ(n, kSet + 3 * 1035);
  EXPECT_TRUE(std::equal(set.begin(), set.begin() + n, b.begin() + at));
  at += n;
  // Counts, error figure and status bytes of the datum, then the datum-ready byte.
  EXPECT_EQ((std::vector<uint8_t>(b.begin() + at, b.begin() + at + 10)), (std::vector<uint8_t>{4, 17, 0, 0, 0, 4, 3, 0, 0, 0}));
  EXPECT_EQ(b[at + 19], 1);
  EXPECT_EQ(b[at + 20], 2);
  EXPECT_EQ(b[at + 21], 1);
  EXPECT_EQ(at + 22 + 4, static_cast<int>(b.size()));
  // Writing twice gives the same bytes.
  EXPECT_EQ(ctl.encode(), b);
}

TEST(FControlBlock, Refusals) {
  Control ctl(4, 2);
  const int len = block_size(4, 2);
  std::vector<uint8_t> b(len + 16, 0xEE);
  EXPECT_EQ(Encode_FControl(b.data(), len - 1, ctl.c.get()), -1);
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xEE; }));
  EXPECT_EQ(Encode_FControl(b.data(), len, ctl.c.get()), len);
  EXPECT_EQ(Encode_FControl(nullptr, len, ctl.c.get()), 0);
  EXPECT_EQ(Encode_FControl(b.data(), 24, ctl.c.get()), 0);
  EXPECT_EQ(Encode_FControl(b.data(), len, nullptr), 0);
  struct Edit {
    const char *what;
    void (*apply)(FRTControl &);
  } edits[] = {
      {"observations past the capacity", [](FRTControl &r) { r.psr.nobs = r.psr.nmax + 1; }},
      {"negative observation count", [](FRTControl &r) { r.psr.nobs = -1; }},
      {"observations without an array", [](FRTControl &r) { r.psr.obs = nullptr; }},
      {"datum without its set", [](FRTControl &r) { r.sim.dd = nullptr; }},
      {"set past 40 entries", [](FRTControl &r) { r.sim.dd->n = 41; }},
      {"slot capacity past the entry", [](FRTControl &r) { r.sim.dd->sd[1].nfmax = 5; }},
  };
  for (const Edit &e : edits) {
    Control bad(4, 2);
    e.apply(*bad.c);
    EXPECT_EQ(Encode_FControl(b.data(), len, bad.c.get()), -1) << e.what;
  }
}

}  // namespace

// The binary mid-info output writes nothing and reports success.
TEST(FControlBlock, MidInfoBinaryOutputIsSilent) { EXPECT_EQ(OutMidInfoBin(), 0); }
