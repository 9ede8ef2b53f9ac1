// Further record codings: the float-filter entry (774 bytes when full: the 861 of five values
// per array less the 87 bytes the entry's four-slot arrays and missing members leave as
// zeros), the satellite status entry (959 bytes when full), the SNR history and high-rate
// buffer codings, the small records, and refusals of counts past their records.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "base/records/ftrinfo_roles.hpp"
#include "base/records/obs.h"
#include "control/blocks/block_format.h"
#include "control/blocks/nav_blocks.h"
#include "control/blocks/record_blocks.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace ff = orbilink::filter;

TEST(RecordCodings, FilterEntrySizesAndRoundTrip) {
  ftrinfo e;
  memset(&e, 0x3F, sizeof e);
  std::vector<uint8_t> b(2048), b2(2048);
  ASSERT_EQ(setbuff_ftrinfo(b.data(), 0, &e), 774);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), (Bytes{0x3F, 0x3F, 0x3F, 5, 5}));
  ftrinfo z;
  nvxlib_init_ftrinfo(&z);
  z.sat = 0, z.prn = 0, z.sys = 0;
  // Empty: 119 tagged values of 2 bytes and 46 raw bytes.
  EXPECT_EQ(setbuff_ftrinfo(b.data(), 0, &z), 2 * 119 + 46);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1e5, 1e5);
  for (int trial = 0; trial < 100; ++trial) {
    ftrinfo a, r;
    nvxlib_init_ftrinfo(&a);
    nvxlib_init_ftrinfo(&r);
    a.sat = static_cast<int16_t>(1 + trial), a.prn = 7, a.sys = 8;
    for (int k = 0; k < 4; ++k) {
      ff::amb_update_time(a, k) = double2time(1.6e9 + trial + k * 0.5);
      ff::amb_base(a, k) = u(rng), ff::comb_fixed(a, k) = u(rng);
      ff::amb_fix_count(a, k) = static_cast<int32_t>(rng() % 50);
      a.mwavg[k] = static_cast<float>(u(rng)), a.mwcnt[k] = static_cast<uint8_t>(rng());
    }
    ff::slot_value(a, 4) = 0.5f, a.ambtime[4] = double2time(1.6e9), a.dtropgeo = u(rng), a.dionoval = u(rng);
    // The four counters and two time stamps of the ionosphere and troposphere parameters.
    a.ionolock = 1 + trial, a.tropmark = 2, a.ionolock2 = 3 + trial, a.tropmark2 = trial % 2;
    a.ionotime = double2time(1.6e9 + trial), a.troptime = double2time(1.6e9 - 0.5 * trial);
    const int n = setbuff_ftrinfo(b.data(), 2, &a);
    ASSERT_EQ(getbuff_ftrinfo(b.data(), 2, &r), n);
    ASSERT_EQ(setbuff_ftrinfo(b2.data(), 2, &r), n);
    ASSERT_EQ(0, memcmp(b.data() + 2, b2.data() + 2, n - 2));
    EXPECT_EQ(r.dionoval, a.dionoval);
    EXPECT_EQ(r.ionolock, a.ionolock);
    EXPECT_EQ(r.tropmark, a.tropmark);
    EXPECT_EQ(r.ionolock2, a.ionolock2);
    EXPECT_EQ(r.tropmark2, a.tropmark2);
    EXPECT_EQ(time2double(r.ionotime), time2double(a.ionotime));
    EXPECT_EQ(time2double(r.troptime), time2double(a.troptime));
    EXPECT_EQ(0, memcmp(ff::amb_base(r), ff::amb_base(a), sizeof ff::amb_base(a)));
    EXPECT_EQ(r.slotidx[0], -1);  // not carried: as initialised
  }
}

TEST(RecordCodings, FilterEntryFromABlock) {
  ftrinfo e, r;
  nvxlib_init_ftrinfo(&e);
  nvxlib_init_ftrinfo(&r);
  e.sat = 9, e.dionoval = 2.5;
  std::vector<uint8_t> b(1024);
  ASSERT_EQ(encode_bk_init_header(b.data(), 1024, 40, 0, 0, 0, 0, 0.0), 25);
  const int end = setbuff_ftrinfo(b.data(), 25, &e);
  const int total = encode_bk_finish(b.data(), end);
  bkheader h{};
  EXPECT_EQ(decode_ftrinfo(b.data(), total, &h, &r), end);
  EXPECT_EQ(r.sat, 9);
  EXPECT_EQ(r.dionoval, 2.5);
  EXPECT_EQ(h.msgid, 40);
  std::vector<uint8_t> cut(b.begin(), b.begin() + end - 1);
  EXPECT_EQ(decode_ftrinfo(cut.data(), end - 1, &h, &r), -1);
  EXPECT_EQ(decode_ftrinfo(b.data(), 24, &h, &r), 0);
  b[3] = 24;
  EXPECT_EQ(decode_ftrinfo(b.data(), total, &h, &r), 0);
}

TEST(RecordCodings, SatelliteStatusEntry) {
  ssat s;
  memset(&s, 0x3F, sizeof s);
  for (auto &h : s.snrhist) h.cnt = 3;
  for (auto &h : s.sfhigh_rov) h.n = 5;
  for (auto &h : s.sfhigh_base) h.n = 5;
  std::vector<uint8_t> b(4096), b2(4096);
  const int n = setbuff_ssat(b.data(), 0, &s);
  ASSERT_EQ(n, 959);
  ssat r;
  memset(&r, 0, sizeof r);
  ASSERT_EQ(getbuff_ssat(b.data(), 0, &r), n);
  ASSERT_EQ(setbuff_ssat(b2.data(), 0, &r), n);
  EXPECT_EQ(0, memcmp(b.data(), b2.data(), n));
  EXPECT_EQ(0, memcmp(r.gf_base, s.gf_base, sizeof s.gf_base));
  EXPECT_EQ(0, memcmp(r.sfhigh_base[4].L, s.sfhigh_base[4].L, sizeof s.sfhigh_base[4].L));
  EXPECT_EQ(0, memcmp(r.snrhist[9].val, s.snrhist[9].val, 10));
  // A history length past its ten values, and a buffer count past five: refused.
  std::vector<uint8_t> x(b.begin(), b.begin() + n);
  x[2 + 5 + 9 + 1 + 10] = 11;
  EXPECT_EQ(getbuff_ssat(x.data(), 0, &r), -1);
  ssat_snrhist h{};
  EXPECT_EQ(setbuff_snrsts(b.data(), 0, &s.snrhist[0]), 13);
  b[0] = 11;
  EXPECT_EQ(getbuff_snrsts(b.data(), 0, &h), -1);
  SFHighObs empty{}, got{};
  EXPECT_EQ(setbuff_highsfl(b.data(), 0, &empty), 1);
  EXPECT_EQ(b[0], 0);
  b[0] = 6;
  EXPECT_EQ(getbuff_highsfl(b.data(), 0, &got), -1);
}

TEST(RecordCodings, SmallRecords) {
  uint8_t b[512];
  nvxlib_glosdbase g = {0x1234, {1.5, 0.0}, 0x0A0B}, g2{};
  ASSERT_EQ(setbuff_glosdbasen(b, 0, &g), 1 + 1 + 9 + 2 + 2);
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 0x34);
  EXPECT_EQ(b[11], 1);  // the zero real as 01 00
  EXPECT_EQ(b[13], 0x0B);
  EXPECT_EQ(b[14], 0x0A);
  EXPECT_EQ(getbuff_glosdbasen(b, 0, &g2), 15);
  EXPECT_EQ(g2.val, 0x34);
  EXPECT_EQ(g2.r[0], 1.5);
  EXPECT_EQ(g2.w, 0x0A0B);
  nvxlib_rztd z = {double2time(1.6e9 + 0.5), {2.3, 0.01}}, z2{};
  ASSERT_EQ(setbuff_rztd(b, 0, &z), 27);
  EXPECT_EQ(getbuff_rztd(b, 0, &z2), 27);
  EXPECT_EQ(z2.time.time, z.time.time);
  EXPECT_EQ(z2.r[1], 0.01);
  nvxlib_predictmocmn p;
  for (int i = 0; i < 6; ++i) {
    p.r[i] = 1.0 + i;
    for (int k = 0; k < 6; ++k) p.item[i].r[k] = 10.0 + k;
    p.item[i].w = 3, p.item[i].b = 4;
  }
  EXPECT_EQ(setbuff_onepredictmo(b, 0, &p.item[0]), 57);
  EXPECT_EQ(setbuff_predictmocmn(b, 0, &p), 54 + 1 + 6 * 57);
  EXPECT_EQ(b[54], 6);
  litesol s{};
  const int n = setbuff_time(b, 0, double2time(1.6e9));
  setbuff_float(b, n, 0.75);
  EXPECT_EQ(getbuff_litesol(b, 0, &s), n + 5);
  EXPECT_EQ(s.val, 0.75);
  EXPECT_EQ(s.time.time, 1600000000);
}

}  // namespace

namespace {

// The ephemeris readers give back what the block writers wrote (values past a member's coded
// width excepted).
TEST(RecordCodings, EphemerisBlocksReadBack) {
  mqcodec_eph e{};
  e.sys = 1, e.prn = 17, e.iode = 45, e.iodc = 301, e.ura_index = 2, e.health = 0, e.week = 2177;
  e.toe = 345600, e.toc = 345600, e.t_trans = 343000;
  e.a = 26560000.5, e.e = 0.0123, e.i0 = 0.97, e.omega0 = -1.2, e.m0 = 2.1, e.delta_n = 4.5e-9;
  e.toe_sow = 345600.0, e.fit_hours = 4.0, e.af0 = 1.5e-4, e.af1 = -2e-12, e.tgd[0] = -1.1e-8;
  std::vector<uint8_t> b(512);
  const int n = Encode_OneEph(b.data(), 512, 0, &e, 0.0);
  ASSERT_GT(n, 0);
  mqcodec_eph r{};
  EXPECT_EQ(getbuff_eph(b.data(), 25, &r), n - 4);
  EXPECT_EQ(r.prn, 17);
  EXPECT_EQ(r.iodc, 301);
  EXPECT_EQ(r.week, 2177);
  EXPECT_EQ(r.toe, 345600u);
  EXPECT_EQ(r.a, e.a);
  EXPECT_EQ(r.delta_n, e.delta_n);
  EXPECT_EQ(r.fit_hours, 4.0);
  EXPECT_EQ(r.tgd[0], static_cast<double>(static_cast<float>(e.tgd[0])));
  mqcodec_geph g{};
  g.sys = 3, g.prn = 5, g.iode = 33, g.channel = -7, g.toe = 3600, g.pos[0] = 1.2e7, g.tau_n = -1e-5;
  const int m = Encode_OneGEph(b.data(), 512, 0, &g, 0.0);
  ASSERT_GT(m, 0);
  mqcodec_geph q{};
  EXPECT_EQ(getbuff_geph(b.data(), 25, &q), m - 4);
  EXPECT_EQ(q.channel, -7);
  EXPECT_EQ(q.pos[0], 1.2e7);
  EXPECT_EQ(q.tau_n, -1e-5);
  EXPECT_EQ(q.iode, 33);
}

}  // namespace

namespace {

// Reseals a block with a payload length of `payload`: bytes 7-8 and the CRC behind the new
// payload (which overwrites 4 bytes of the old one; the rest of it stays behind the CRC).
void reseal(std::vector<uint8_t> &b, int payload) {
  b[7] = static_cast<uint8_t>(payload), b[8] = static_cast<uint8_t>(payload >> 8);
  const uint32_t crc = CalculateBlockCRC32BP(static_cast<uint32_t>(25 + payload), b.data());
  for (int i = 0; i < 4; ++i) b[25 + payload + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// The whole-block readers of blocks 61 and 62 read nothing at or past the payload's end, and
// refuse a block of another id, one that does not fit its length and one with a bad CRC.
TEST(RecordCodings, EphemerisBlockReadersKeepToTheBlock) {
  mqcodec_eph e{};
  e.sys = 1, e.prn = 9, e.iode = 12, e.a = 26560000.5, e.af2 = 1e-19, e.a_dot = 1.5, e.delta_n_dot = -2.5e-9;
  mqcodec_geph g{};
  g.sys = 3, g.prn = 4, g.pos[2] = 1.9e7, g.delta_tau_n = 2.5e-9, g.utc_offset = 18;
  std::vector<uint8_t> eb(512), gb(512);
  const int ne = Encode_OneEph(eb.data(), 512, 0, &e, 0.0), ng = Encode_OneGEph(gb.data(), 512, 0, &g, 0.0);
  ASSERT_GT(ne, 0);
  ASSERT_GT(ng, 0);
  mqcodec_eph re{};
  mqcodec_geph rg{};
  bkheader h{};
  // Intact blocks read as getbuff_eph/getbuff_geph read them.
  EXPECT_EQ(decode_eph(eb.data(), ne, &h, &re), ne - 4);
  EXPECT_EQ(h.msgid, NVX_BK_ID_EPH);
  EXPECT_EQ(re.a_dot, 1.5);
  EXPECT_EQ(re.delta_n_dot, -2.5e-9);
  EXPECT_EQ(decode_geph(gb.data(), ng, nullptr, &rg), ng - 4);
  EXPECT_EQ(rg.utc_offset, 18);

  struct Case {
    const char *what;
    int cut;          // bytes taken off the payload (block resealed)
    int length_less;  // bytes taken off the length handed over
    int flip;         // offset of a payload byte altered after sealing (-1: none)
    int want;
  };
  const Case cases[] = {
      {"payload cut inside its last real", 10, 0, -1, NVX_BK_READ_PAST},
      {"payload cut to nothing", -1, 0, -1, NVX_BK_READ_PAST},
      {"length one byte short of the CRC", 0, 1, -1, NVX_BK_READ_SHORT},
      {"payload byte altered", 0, 0, 30, NVX_BK_READ_CRC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int kind = 0; kind < 2; ++kind) {
      std::vector<uint8_t> b = kind == 0 ? eb : gb;
      const int n = kind == 0 ? ne : ng;
      const int payload = c.cut < 0 ? 0 : n - 29 - c.cut;
      if (c.cut != 0) reseal(b, payload);
      if (c.flip >= 0) b[c.flip] ^= 0x40;
      // An exact-size copy: nothing past `length` can be read unnoticed under the sanitizers.
      const int length = 25 + payload + 4 - c.length_less;
      std::vector<uint8_t> exact(b.begin(), b.begin() + length);
      if (kind == 0) {
        memset(&re, 0x5A, sizeof re);
        EXPECT_EQ(decode_eph(exact.data(), length, nullptr, &re), c.want);
        if (c.want == NVX_BK_READ_PAST) {
          // The real that the cut runs through, and everything behind it, stay zero.
          EXPECT_EQ(re.delta_n_dot, 0.0);
          if (c.cut > 0) {
            EXPECT_EQ(re.a_dot, 1.5);
          }
        }
      } else {
        memset(&rg, 0x5A, sizeof rg);
        EXPECT_EQ(decode_geph(exact.data(), length, nullptr, &rg), c.want);
        if (c.want == NVX_BK_READ_PAST) {
          EXPECT_EQ(rg.utc_offset, 0);
        }
      }
    }
  }
  // Another id, a refused header.
  EXPECT_EQ(decode_eph(gb.data(), ng, nullptr, &re), NVX_BK_READ_ID);
  EXPECT_EQ(decode_geph(eb.data(), ne, nullptr, &rg), NVX_BK_READ_ID);
  EXPECT_EQ(decode_eph(eb.data(), 24, nullptr, &re), 0);
  EXPECT_EQ(decode_eph(eb.data(), ne, nullptr, nullptr), 0);
}

}  // namespace
