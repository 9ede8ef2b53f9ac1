// Trimble RT17 reader on packets built here from the public record layouts: framing and the
// 8-bit sum, page reassembly, observation records (ranges, phases, Doppler, flags, signal
// table) and satellite-data replies.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "codec/binary/rt17/rt17.h"
#include "codec/common/satellite.h"
#include "codec/common/time.h"
#include "codec/object/format_entries.h"
#include "tests/codec/codec_alloc_counter.h"
#include "tests/codec/raw_feed.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_be(Bytes &v, size_t at, uint64_t x, int n) {
  for (int i = n - 1; i >= 0; --i, x >>= 8) v[at + i] = static_cast<uint8_t>(x & 0xFF);
}
void put_bed(Bytes &v, size_t at, double d) {
  uint64_t x;
  memcpy(&x, &d, sizeof x);
  put_be(v, at, x, 8);
}

// STX status type length data checksum ETX; the checksum sums status, type, length and data.
Bytes packet(uint8_t type, const Bytes &data) {
  Bytes p = {0x02, 0x28, type, static_cast<uint8_t>(data.size())};
  p.insert(p.end(), data.begin(), data.end());
  uint32_t sum = 0;
  for (size_t i = 1; i < p.size(); ++i) sum += p[i];
  p.push_back(static_cast<uint8_t>(sum % 256));
  p.push_back(0x03);
  return p;
}

// Raw-data packets of one record in `pages` pieces, page numbers from 1.
std::vector<Bytes> raw_pages(uint8_t record_type, uint8_t reply, const Bytes &rec, int pages) {
  std::vector<Bytes> out;
  const size_t step = (rec.size() + pages - 1) / pages;
  for (int i = 0; i < pages; ++i) {
    Bytes d = {record_type, static_cast<uint8_t>((i + 1) << 4 | pages), reply, 0};
    const size_t from = i * step, to = std::min(rec.size(), from + step);
    d.insert(d.end(), rec.begin() + from, rec.begin() + to);
    out.push_back(packet(0x57, d));
  }
  return out;
}

// Record type 6 builder.
struct Meas {
  uint8_t band, track;
  double snr;          // dB-Hz
  int64_t range;       // full: 32-bit range count; else 16-bit difference count
  int64_t phase;       // 48-bit phase count (cycles x 2^15, sign as sent)
  Bytes tail;          // flags and what follows them
};
struct Sat {
  uint8_t prn, sys;
  std::vector<Meas> meas;
  uint8_t block_len = 8;
};

Bytes obs_record(int week, int32_t ms, const std::vector<Sat> &sats, int count = -1) {
  Bytes r(12, 0);
  r[0] = 12;
  put_be(r, 1, static_cast<uint16_t>(week), 2);
  put_be(r, 3, static_cast<uint32_t>(ms), 4);
  r[10] = static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(sats.size()));
  for (const Sat &s : sats) {
    Bytes b(s.block_len, 0);
    b[0] = s.block_len;
    b[1] = s.prn;
    b[2] = s.sys;
    b[4] = static_cast<uint8_t>(s.meas.size());
    r.insert(r.end(), b.begin(), b.end());
    for (const Meas &m : s.meas) {
      const bool full = m.range > 0xFFFF || m.range < -0x8000;
      Bytes mb(full ? 16 : 14, 0);
      mb[1] = m.band;
      mb[2] = m.track;
      put_be(mb, 3, static_cast<uint16_t>(lround(m.snr * 10)), 2);
      if (full) {
        put_be(mb, 5, static_cast<uint32_t>(m.range), 4);
        put_be(mb, 9, static_cast<uint64_t>(m.phase) & 0xFFFFFFFFFFFFull, 6);
      } else {
        put_be(mb, 5, static_cast<uint16_t>(m.range), 2);
        put_be(mb, 7, static_cast<uint64_t>(m.phase) & 0xFFFFFFFFFFFFull, 6);
      }
      mb.insert(mb.end(), m.tail.begin(), m.tail.end());
      mb[0] = static_cast<uint8_t>(mb.size());
      r.insert(r.end(), mb.begin(), mb.end());
    }
  }
  return r;
}

struct Reader {
  mqcodec_rawstruct s{};
  Reader() {
    mqcodec_rawstruct_initial(&s, MQCODEC_FMT_RT17);
    s.maxsat = 64;
    s.leapsec = 18;
  }
  ~Reader() { mqcodec_rawstruct_free(&s); }
  std::vector<int32_t> feed(const Bytes &b) { return rawtest::feed(mqcodec_input_rt17, &s, b); }
  std::vector<int32_t> feed(const std::vector<Bytes> &packets) {
    std::vector<int32_t> r;
    for (const Bytes &p : packets)
      for (int32_t v : feed(p)) r.push_back(v);
    return r;
  }
  const gnss_obs_per_sig *sig(int sys, int prn, int slot) const {
    for (int i = 0; i < s.obs->nsat; ++i)
      if (s.obs->sat[i].sys == mqcodec_sysid(sys) && s.obs->sat[i].prn == prn)
        return &s.obs->sat[i].sig[slot];
    return nullptr;
  }
};

const std::vector<int32_t> kObs = {101};
const std::vector<int32_t> kNone = {};

int code(const char *text) {
  int f = 0;
  return mqcodec_obs2code(text, &f);
}

// A GPS satellite with L1 C/A (Doppler -1 Hz as FF FF 00) and L2C with a 24-bit range
// difference, a GLONASS satellite, and an entry of an unknown system.
std::vector<Sat> sample_sats() {
  Meas l1{0, 0, 45.3, 2600000000LL, -(105000000LL * 32768 + 16384), {0x04, 0xFF, 0xFF, 0x00}};
  // Difference bytes 5, 6 = 0x10 0x20 and high byte 0x01: 0x012010 x 2^-8 m = 288.0625 m.
  Meas l2{1, 4, 38.0, 0x1020, 81818181LL * 32768, {0x80, 0x01, 0x01}};
  Meas g1{0, 0, 40.0, 2400000000LL, 110000000LL * 32768, {0x00}};
  return {{5, 0, {l1, l2}}, {9, 5, {g1}}, {3, 2, {g1}}};
}

TEST(Rt17Observations, ThreePageRecordDecodesIntoOneEpoch) {
  Reader rd;
  const Bytes rec = obs_record(2200, 345600123, sample_sats());
  EXPECT_EQ(rd.feed(raw_pages(6, 7, rec, 3)), kObs);
  const nvxlib_gnss_obs *obs = rd.s.obs;
  EXPECT_EQ(obs->nsat, 2);  // the unknown system is not counted
  const mqcodec_time t = mqcodec_gpst2time(2200, 345600.123);
  EXPECT_EQ(obs->time.time, t.time);
  EXPECT_NEAR(obs->time.sec, t.sec, 1e-9);
  const gnss_obs_per_sig *l1 = rd.sig(MQCODEC_SYS_GPS, 5, 0);
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(l1->code, code("1C"));
  EXPECT_DOUBLE_EQ(l1->pr, 2600000000.0 / 128.0);
  EXPECT_DOUBLE_EQ(l1->cp, 105000000.5);
  EXPECT_DOUBLE_EQ(l1->dop, -1.0);
  EXPECT_EQ(l1->snr, 45 * 4);
  const gnss_obs_per_sig *l2 = rd.sig(MQCODEC_SYS_GPS, 5, 1);
  EXPECT_EQ(l2->code, code("2L"));
  EXPECT_DOUBLE_EQ(l2->pr, 2600000000.0 / 128.0 + 288.0625);
  EXPECT_DOUBLE_EQ(l2->cp, -81818181.0);
  EXPECT_EQ(l2->snr, 38 * 4);
  const gnss_obs_per_sig *r1 = rd.sig(MQCODEC_SYS_GLO, 3, 0);
  ASSERT_NE(r1, nullptr);
  EXPECT_DOUBLE_EQ(r1->pr, 2400000000.0 / 128.0);
  // The unknown system's measurement is counted, once.
  EXPECT_EQ(rd.s.dropped.n[MQCODEC_DROP_SIGNAL], 1u);
  EXPECT_EQ(mqcodec::detail::dropped(&rd.s, MQCODEC_DROP_ALL), 1);
}

TEST(Rt17Observations, FlagsRolloverQzssScaleAndBeidouHalfCycle) {
  Reader rd;
  // Second flags byte bit 1 on the L1 entry adds 2^25 - 1 m to slot 0 and the reference.
  Meas l1{0, 0, 40.0, 1000000000LL, 0, {0x80, 0x02}};
  Meas l2{1, 0, 40.0, 256, 0, {0x00}};                        // +1 m from the reference
  Meas q1{0, 0, 40.0, 1000000000LL, 0, {0x00}};               // QZSS: 2^-6 m
  Meas b1{6, 26, 40.0, 1000000000LL, -(1000LL * 32768), {0x00}};  // BeiDou B1I, full
  Meas b3{6, 29, 40.0, 0, 0, {0x00}};                         // B3I, slot 2
  EXPECT_EQ(rd.feed(raw_pages(6, 1, obs_record(2200, 1000, {{7, 0, {l1, l2}}, {193, 4, {q1}},
                                                            {3, 7, {b1, b3}}}), 1)), kObs);
  const double l1pr = 1000000000.0 / 128.0 + 33554431.0;
  EXPECT_DOUBLE_EQ(rd.sig(MQCODEC_SYS_GPS, 7, 0)->pr, l1pr);
  EXPECT_DOUBLE_EQ(rd.sig(MQCODEC_SYS_GPS, 7, 1)->pr, l1pr + 1.0);
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GPS, 7, 1)->code, code("2C"));
  EXPECT_DOUBLE_EQ(rd.sig(MQCODEC_SYS_QZS, 193, 0)->pr, 1000000000.0 / 64.0);
  EXPECT_DOUBLE_EQ(rd.sig(MQCODEC_SYS_CMP, 3, 0)->cp, 1000.5);  // GEO PRN 1..5: +0.5 cycle
  EXPECT_EQ(rd.sig(MQCODEC_SYS_CMP, 3, 0)->code, code("2I"));
  EXPECT_EQ(rd.sig(MQCODEC_SYS_CMP, 3, 2)->code, code("6I"));
}

TEST(Rt17Observations, ReferenceRangeAndCodePriority) {
  Reader rd;
  Meas l2{1, 4, 40.0, 10, 0, {0x00}};
  Meas c1a{0, 0, 40.0, 1000000000LL, 0, {0x00}};
  Meas c1b{0, 0, 41.0, 1000001280LL, 0, {0x00}};  // equal priority: the later one stays
  Meas p1{0, 1, 42.0, 100, 0, {0x00}};            // 1P after 1C on the same slot
  ASSERT_EQ(rd.feed(raw_pages(6, 1, obs_record(2200, 1000, {{7, 0, {l2, c1a, c1b, p1}}}), 1)), kObs);
  EXPECT_EQ(rd.sig(MQCODEC_SYS_GPS, 7, 1)->code, 0);  // L2 before any full range: skipped
  const gnss_obs_per_sig *s0 = rd.sig(MQCODEC_SYS_GPS, 7, 0);
  const bool p_wins = mqcodec_getcodepri(MQCODEC_SYS_GPS, code("1P"), nullptr) >=
                      mqcodec_getcodepri(MQCODEC_SYS_GPS, code("1C"), nullptr);
  EXPECT_EQ(s0->code, code(p_wins ? "1P" : "1C"));
  EXPECT_EQ(s0->snr, (p_wins ? 42 : 41) * 4);
  // Counted: L2 without its reference; of the three slot-0 codes the two not kept.
  EXPECT_EQ(rd.s.dropped.n[MQCODEC_DROP_SIGNAL], 1u);
  EXPECT_EQ(rd.s.dropped.n[MQCODEC_DROP_CAPACITY], 2u);
}

TEST(Rt17Observations, BadHeadersAndBlocksGiveNoEpoch) {
  Meas c1{0, 0, 40.0, 1000000000LL, 0, {0x00}};
  std::vector<Sat> many(65, Sat{1, 0, {c1}});
  std::vector<Sat> bad = {{1, 0, {c1}}, {2, 0, {c1}, 15}};
  struct Case {
    const char *what;
    Bytes rec;
  };
  Bytes short_head = obs_record(2200, 1000, {{1, 0, {c1}}});
  short_head[0] = 11;
  const Case cases[] = {
      {"65 satellites", obs_record(2200, 1000, many)},
      {"second block of 15 bytes", obs_record(2200, 1000, bad)},
      {"negative time", obs_record(2200, -1, {{1, 0, {c1}}})},
      {"week 605 s past its end", obs_record(2200, 604801000, {{1, 0, {c1}}})},
      {"header length 11", short_head},
      {"more satellites than blocks", obs_record(2200, 1000, {{1, 0, {c1}}}, 3)},
  };
  for (const Case &c : cases) {
    Reader rd;
    EXPECT_EQ(rd.feed(raw_pages(6, 1, c.rec, 1)), kNone) << c.what;
  }
}

TEST(Rt17Framing, PagesOutOfOrderChecksumAndForeignReplies) {
  Reader rd;
  const Bytes rec = obs_record(2200, 1000, sample_sats());
  const std::vector<Bytes> p = raw_pages(6, 7, rec, 3);
  EXPECT_EQ(rd.feed(std::vector<Bytes>{p[0], p[2]}), kNone);  // 1, 3: dropped
  EXPECT_EQ(rd.feed(std::vector<Bytes>{p[1], p[2]}), kNone);  // nothing to continue
  Bytes bad_sum = p[1];
  bad_sum[bad_sum.size() - 2] ^= 0x5A;
  // A wrong checksum drops that packet only; the reassembly continues with the good copy.
  EXPECT_EQ(rd.feed(std::vector<Bytes>{p[0], bad_sum, p[1], p[2]}), kObs);
  // A page of another reply number drops the reassembly.
  const std::vector<Bytes> other = raw_pages(6, 8, rec, 3);
  EXPECT_EQ(rd.feed(std::vector<Bytes>{p[0], other[1], p[2]}), kNone);
  // Noise, a zero length byte and a packet of an unknown type around a good record.
  Bytes noise = {0x02, 0x00, 0x57, 0x00, 0x02, 0x01, 0x99, 0x03, 0x03};
  Bytes stream = noise;
  for (const Bytes &x : p) stream.insert(stream.end(), x.begin(), x.end());
  EXPECT_EQ(rd.feed(stream), kObs);
}

TEST(Rt17Framing, GeneralOutputPagesTeachTheWeek) {
  Reader rd;
  // GSOF record type 1 (position time): ms of week, then the week at record bytes 6..7.
  Bytes gsof = {1, 10, 0, 0, 0, 0, 0x08, 0x9A, 0, 0, 0, 0};
  auto page = [&](uint8_t index, uint8_t last, const Bytes &d) {
    Bytes data = {3, index, last};
    data.insert(data.end(), d.begin(), d.end());
    return packet(0x40, data);
  };
  EXPECT_EQ(rd.feed(page(1, 1, gsof)), kNone);  // first page index must be 0: dropped
  EXPECT_EQ(rd.feed(std::vector<Bytes>{page(0, 1, Bytes(gsof.begin(), gsof.begin() + 5)),
                                      page(1, 1, Bytes(gsof.begin() + 5, gsof.end()))}),
            kNone);
  // The ionosphere/UTC reply takes that week.
  Bytes d(123, 0);
  d[0] = 3;
  for (int i = 0; i < 8; ++i) put_bed(d, 2 + 8 * i, 1e-8 * (i + 1));
  put_bed(d, 66, 1.5e-9);
  put_bed(d, 74, -2e-15);
  put_bed(d, 82, 405504.0);
  put_bed(d, 90, 18.0);
  EXPECT_EQ(rd.feed(packet(0x55, d)), std::vector<int32_t>{119});
  const auto *n = static_cast<const mqcodec_navpar *>(mqcodec_raw_record(&rd.s, 119));
  EXPECT_DOUBLE_EQ(n->ion[0], 1e-8);
  EXPECT_DOUBLE_EQ(n->ion[7], 8e-8);
  EXPECT_DOUBLE_EQ(n->a0, 1.5e-9);
  EXPECT_DOUBLE_EQ(n->a1, -2e-15);
  EXPECT_DOUBLE_EQ(n->tot, 405504.0);
  EXPECT_DOUBLE_EQ(n->wnt, 0x089A);
  EXPECT_DOUBLE_EQ(n->leaps, 18.0);
}

// GPS ephemeris reply (subtype 1) in 176 data bytes.
Bytes gps_reply(uint8_t prn, uint32_t flags) {
  Bytes d(176, 0);
  d[0] = 1;
  d[1] = prn;
  put_be(d, 2, 2200, 2);
  put_be(d, 4, 77, 2);  // IODC
  d[7] = 77;            // IODE
  put_be(d, 8, 342000, 4);
  put_be(d, 12, 345600, 4);
  put_be(d, 16, 345600, 4);
  put_bed(d, 20, -1.1e-8);  // TGD
  put_bed(d, 44, 1.25e-4);  // af0
  put_bed(d, 52, 12.5);     // Crs
  put_bed(d, 60, 1.5e-9);   // delta n (semicircles/s)
  put_bed(d, 68, 0.25);     // M0 (semicircles)
  put_bed(d, 84, 0.01);     // e
  put_bed(d, 100, 5153.6);  // sqrt A
  put_bed(d, 132, 0.3);     // i0 (semicircles)
  put_be(d, 172, flags, 4);
  return packet(0x55, d);
}

TEST(Rt17Replies, GpsEphemerisFieldsAndFlags) {
  Reader rd;
  // health 0x2A in bits 4..9, fit-interval bit 10 set, URA index 6, codes on L2 2, L2 P flag.
  const uint32_t flags = 1u | 2u << 1 | 0x2Au << 4 | 1u << 10 | 6u << 11;
  ASSERT_EQ(rd.feed(gps_reply(12, flags)), std::vector<int32_t>{102});
  const auto *e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&rd.s, 102));
  EXPECT_EQ(e->sys, MQCODEC_SYSID_GPS);
  EXPECT_EQ(e->prn, 12);
  EXPECT_EQ(e->iodc, 77);
  EXPECT_EQ(e->iode, 77);
  EXPECT_EQ(e->health, 0x2A);
  EXPECT_EQ(e->fit_hours, 0.0);
  EXPECT_EQ(e->ura_index, 6);
  EXPECT_EQ(e->l2_codes, 2);
  EXPECT_EQ(e->l2p_flag, 1);
  EXPECT_EQ(e->week, 2200);
  EXPECT_EQ(e->toe, static_cast<uint32_t>(mqcodec_gpst2time(2200, 345600).time));
  EXPECT_EQ(e->t_trans, static_cast<uint32_t>(mqcodec_gpst2time(2200, 342000).time));
  EXPECT_DOUBLE_EQ(e->a, 5153.6 * 5153.6);
  EXPECT_DOUBLE_EQ(e->m0, 0.25 * 3.1415926535898);
  EXPECT_DOUBLE_EQ(e->i0, 0.3 * 3.1415926535898);
  EXPECT_DOUBLE_EQ(e->delta_n, 1.5e-9 * 3.1415926535898);
  EXPECT_DOUBLE_EQ(e->e, 0.01);
  EXPECT_DOUBLE_EQ(e->crs, 12.5);
  EXPECT_DOUBLE_EQ(e->tgd[0], -1.1e-8);
  EXPECT_DOUBLE_EQ(e->af0, 1.25e-4);
  ASSERT_EQ(rd.feed(gps_reply(12, 0)), std::vector<int32_t>{102});
  EXPECT_EQ(e->fit_hours, 4.0);

  Bytes short_reply = gps_reply(12, 0);
  short_reply.erase(short_reply.end() - 3);  // 181 bytes
  short_reply[3] = 175;
  uint32_t sum = 0;
  for (size_t i = 1; i < short_reply.size() - 2; ++i) sum += short_reply[i];
  short_reply[short_reply.size() - 2] = static_cast<uint8_t>(sum);
  EXPECT_EQ(rd.feed(short_reply), std::vector<int32_t>{-8004});
  EXPECT_EQ(rd.feed(gps_reply(40, 0)), std::vector<int32_t>{-8006});
  EXPECT_EQ(rd.feed(packet(0x55, Bytes{5, 1, 0, 0})), kNone);
}

TEST(Rt17Replies, BeidouGalileoAndGlonass) {
  Reader rd;
  // BeiDou (21): transmission time 14 s past the end of its week against toe 0: handover.
  Bytes b(176, 0);
  b[0] = 21;
  b[1] = 8;
  put_be(b, 2, 2200, 2);
  put_be(b, 8, 604790, 4);
  put_be(b, 12, 0, 4);
  put_be(b, 16, 0, 4);
  // Flags 0x05A1: L2 P flag (bit 0), health bits 0x1A0 kept in place (0x05A1 & 0x3F0 = 0x1A0),
  // fit-interval bit 0x400.
  put_be(b, 174, 0x05A1, 2);
  ASSERT_EQ(rd.feed(packet(0x55, b)), std::vector<int32_t>{128});
  const auto *e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&rd.s, 128));
  const int week = mqcodec_adjgpsweek(2200, 18);
  EXPECT_EQ(e->sys, MQCODEC_SYSID_CMP);
  EXPECT_EQ(e->health, 0x1A0);
  EXPECT_EQ(e->fit_hours, 1024.0);
  EXPECT_EQ(e->l2p_flag, 1);
  EXPECT_EQ(e->week, week + 1);
  EXPECT_EQ(e->toe, static_cast<uint32_t>(mqcodec_gpst2time(week + 1, 0).time));
  EXPECT_EQ(e->t_trans, static_cast<uint32_t>(mqcodec_gpst2time(week + 1, 604776 - 604800).time));
  EXPECT_DOUBLE_EQ(e->toe_sow, -14.0);

  // Galileo (11): both group delays, including the one ending at byte 186.
  Bytes g(183, 0);
  g[0] = 11;
  g[1] = 19;
  g[2] = 1;  // data source other than 0
  put_be(g, 3, 2200, 2);
  put_be(g, 9, 101, 2);
  put_bed(g, 166, 2e-9);
  put_bed(g, 175, -3e-9);
  ASSERT_EQ(rd.feed(packet(0x55, g)), std::vector<int32_t>{127});
  e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&rd.s, 127));
  EXPECT_EQ(e->prn, 19);
  EXPECT_EQ(e->l2_codes, 2);
  EXPECT_EQ(e->iode, 101);
  EXPECT_DOUBLE_EQ(e->tgd[0], 2e-9);
  EXPECT_DOUBLE_EQ(e->tgd[1], -3e-9);
  EXPECT_EQ(rd.feed(packet(0x55, Bytes(g.begin(), g.begin() + 178))), std::vector<int32_t>{-8004});

  // GLONASS (9): channel byte above 100 counts down from 256; frame time within half a day.
  Bytes r(141, 0);
  r[0] = 9;
  r[1] = 4;
  put_be(r, 2, 2200, 2);
  put_be(r, 4, 86400 * 3 + 900, 4);
  r[17] = 18;
  put_be(r, 19, 86400 - 30, 4);
  r[25] = 250;
  put_bed(r, 29, 1.2e7);
  put_bed(r, 109, -1e-5);
  ASSERT_EQ(rd.feed(packet(0x55, r)), std::vector<int32_t>{103});
  const auto *ge = static_cast<const mqcodec_geph *>(mqcodec_raw_record(&rd.s, 103));
  EXPECT_EQ(ge->prn, 4);
  EXPECT_EQ(ge->channel, -6);
  EXPECT_DOUBLE_EQ(ge->pos[0], 1.2e7);
  EXPECT_DOUBLE_EQ(ge->tau_n, -1e-5);
  EXPECT_EQ(ge->toe, static_cast<uint32_t>(mqcodec_gpst2time(2200, 86400 * 3 + 900).time));
  EXPECT_EQ(ge->t_frame, static_cast<uint32_t>(mqcodec_gpst2time(2200, 86400 * 2 + 86400 - 30 - 18).time));
}

TEST(Rt17Entries, BlockReaderDeframerAndObject) {
  Reader rd;
  const Bytes one = raw_pages(6, 1, obs_record(2200, 1000, sample_sats()), 1)[0];
  int32_t used = -1;
  EXPECT_EQ(mqcodec_input_rt17_block(&rd.s, one.data(), static_cast<int32_t>(one.size() - 1), &used), 0);
  EXPECT_EQ(used, -1);
  EXPECT_EQ(mqcodec_input_rt17_block(&rd.s, one.data(), static_cast<int32_t>(one.size()), &used), 101);
  EXPECT_EQ(used, static_cast<int32_t>(one.size()));
  EXPECT_EQ(mqcodec_input_rt17_block(nullptr, one.data(), 50, &used), 0);

  uint8_t buf[MQCODEC_RT17_PACKET_BYTES] = {};
  mqcodec_outblock st{0, buf};
  Bytes stream = {0x55, 0x02};
  stream.insert(stream.end(), one.begin(), one.end());
  std::vector<int32_t> got;
  for (uint8_t x : stream)
    if (int32_t v = mqcodec_deframe_rt17(&st, x)) got.push_back(v);
  EXPECT_EQ(got, std::vector<int32_t>{static_cast<int32_t>(one.size())});
  EXPECT_EQ(memcmp(buf, one.data(), one.size()), 0);
  st.len = 0;
  Bytes no_etx = one;
  no_etx.back() = 0x04;
  got.clear();
  for (uint8_t x : no_etx)
    if (int32_t v = mqcodec_deframe_rt17(&st, x)) got.push_back(v);
  EXPECT_EQ(got, std::vector<int32_t>{-8004});

  // Through a raw codec object of sub-type '<'.
  mqcodec_object_param p{0, '<', 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  ASSERT_NE(o, nullptr);
  struct Seen {
    int kind = 0, nsat = 0;
  } seen;
  auto cb = [](void *user, int32_t, int32_t kind, void *record, void *) {
    auto *s = static_cast<Seen *>(user);
    s->kind = kind;
    if (kind == 101 && record) s->nsat = static_cast<const nvxlib_gnss_obs *>(record)->nsat;
  };
  EXPECT_EQ(o->ops.decode(o, one.data(), static_cast<int32_t>(one.size()), &seen, cb), 0);
  EXPECT_EQ(seen.kind, 101);
  EXPECT_EQ(seen.nsat, 2);
  mqcodec_get_raw_allocator()->free(o);
}

TEST(Rt17Memory, EpochsAllocateOnceAndFailuresRelease) {
  const std::vector<Bytes> pages = raw_pages(6, 1, obs_record(2200, 1000, sample_sats()), 3);
  CodecAllocCounter counter;
  {
    Reader rd;
    ASSERT_EQ(rd.feed(pages), kObs);
    const long before = counter.allocations();
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(rd.feed(pages), kObs);
      mqcodec_raw_dynamic_zero(&rd.s, 101);
    }
    EXPECT_EQ(counter.allocations(), before);
  }
  {
    Reader rd;
    counter.fail_at(1);
    EXPECT_EQ(rd.feed(pages), std::vector<int32_t>{-8003});
    EXPECT_EQ(rd.s.obs, nullptr);
    EXPECT_EQ(rd.feed(pages), kObs);  // the next record allocates again
  }
  EXPECT_EQ(counter.outstanding(), 0u);
  EXPECT_FALSE(counter.foreign_free());
}

}  // namespace
