// NovAtel-framed writer: header fields, the 185-entry limit, entry fields, and round trips
// through the readers (the frames' bodies are RANGE, RANGECMP and ephemeris layouts); the
// raw-family clone of the writer's records.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/novatel.h"
#include "codec/binary/novatel/novatel_test_util.h"
#include "codec/common/satellite.h"
#include "codec/object/allocator.h"
#include "codec/object/format_entries.h"

using namespace novtest;

namespace {

// Fills observation epochs and navigation lists by hand, encodes them with mqcodec_novatel_pro,
// and checks the frames both as raw bytes and after decoding. On the round trips a record goes
// through write, gets a receiver log id from as_log, and reaches mqcodec_input_vktoem through
// read_back, whose result is then compared with the source record. The header test swaps the
// global CPU-load hook and must put it back. The last tests cover cloning a record into one
// caller-owned buffer and encoding a navigation list through a raw codec object.
int code(const char *text) {
  int f = 0;
  return mqcodec_obs2code(text, &f);
}

// An epoch of nsat satellites (GPS, GLONASS, Galileo, BeiDou in turn), with the given signals.
struct Epoch {
  // obs.sat points into sats, and each sats[i].sig at eight consecutive elements of sigs. The
  // vectors must keep their size after construction, and a copied Epoch would still point at the
  // source's storage.
  nvxlib_gnss_obs obs{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;
  explicit Epoch(int nsat) : sats(static_cast<size_t>(nsat)), sigs(static_cast<size_t>(nsat) * 8) {
    obs.time = mqcodec_gpst2time(2300, 345600.5);
    obs.nsat = static_cast<uint16_t>(nsat);
    obs.sat = sats.data();
    for (int i = 0; i < nsat; ++i) {
      sats[i].sig = &sigs[static_cast<size_t>(i) * 8];
      sats[i].glo_frq = MQCODEC_OBS_GLO_NONE;
    }
  }
  // i must be below nsat and slot within 0..7, since both index directly. Repeated calls for one
  // satellite add signals but rewrite its sys and prn. glo_frq is left alone, so GLONASS cases set
  // it separately.
  gnss_obs_per_sig &add(int i, int sysid, int prn, int slot, const char *obs_code, double pr,
                        double cp, double dop, uint8_t snr) {
    sats[i].sys = static_cast<uint8_t>(sysid);
    sats[i].prn = static_cast<uint8_t>(prn);
    gnss_obs_per_sig &g = sats[i].sig[slot];
    g.code = static_cast<uint8_t>(code(obs_code));
    g.pr = pr;
    g.cp = cp;
    g.dop = dop;
    g.snr = snr;
    g.lock = 300;
    g.track_status = MQCODEC_TRACK_LOCKED;
    return g;
  }
};

// index picks the navigation record and stays 0 for observations. A zero or negative writer result
// becomes an empty vector, which is how the tests recognise a refused record.
std::vector<uint8_t> write(int kind, const void *rec, int index = 0) {
  std::vector<uint8_t> out(MQCODEC_FRAME_BYTES, 0);
  const int32_t n = mqcodec_novatel_pro(kind, rec, out.data(), index);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

// The frame with another message id and its CRC again, as a receiver log of that layout.
std::vector<uint8_t> as_log(std::vector<uint8_t> f, uint16_t id) {
  // The trailing CRC covers the id at byte 4, so the id has to change before seal runs.
  put<uint16_t>(f, 4, id);
  seal(f, f.size() - 4);
  return f;
}

// Returns the last result the reader gave, or 0 if it gave none. Decoded records stay in st, which
// the caller inspects afterwards.
int32_t read_back(RawState &st, const std::vector<uint8_t> &f, int32_t (*fn)(mqcodec_rawstruct *, uint8_t)) {
  const auto r = feed(fn, &st.s, f);
  return r.empty() ? 0 : r.back();
}

int32_t g_load = 0;
int32_t load() { return g_load; }

TEST(NovatelWriter, HeaderIdleTimeTimeStatusAndCrc) {
  Epoch ep(1);
  ep.add(0, MQCODEC_SYSID_GPS, 5, 0, "1C", 2e7, 1.05e8, -5.0, 160);
  const mqcodec_getcpu_func saved = mqcodec__getCPU;
  const mqcodec_getcpu_func f = load;
  mqcodec_replace_getCPU(&f);
  // The idle byte is 200 - 2 x load: load 50 gives 100, while load 150 gives -100, which wraps to
  // 156 in eight bits.
  for (auto [l, idle] : {std::pair{0, 200}, std::pair{50, 100}, std::pair{150, 156}}) {
    g_load = l;
    const auto fr = write(10604, &ep.obs);
    // 28 header bytes, a 4-byte entry count, one 44-byte entry and a 4-byte CRC: 80 bytes.
    ASSERT_EQ(fr.size(), 28u + 4 + 44 + 4);
    EXPECT_EQ(fr[12], idle);
    EXPECT_EQ(fr[13], 20);
    EXPECT_EQ(get<uint16_t>(fr.data() + 4), 10604);
    EXPECT_EQ(get<uint16_t>(fr.data() + 14), 2300);
    EXPECT_EQ(get<uint32_t>(fr.data() + 16), 345600500u);
    EXPECT_EQ(crc32_bits(fr.data(), fr.size() - 4), get<uint32_t>(fr.data() + fr.size() - 4));
  }
  mqcodec__getCPU = saved;
  ep.obs.flag = 1;
  EXPECT_EQ(write(10604, &ep.obs)[13], 160);
  EXPECT_TRUE(write(10606, &ep.obs).empty());
  EXPECT_TRUE(write(10604, nullptr).empty());
}

TEST(NovatelWriter, AtMost185EntriesAndEntryFields) {
  for (int nsig : {185, 186}) {
    // Rounds up to whole satellites of eight signals: 185 and 186 both need 24, the last one
    // holding one or two.
    const int nsat = (nsig + 7) / 8;
    Epoch ep(nsat);
    for (int k = 0; k < nsig; ++k) ep.add(k / 8, MQCODEC_SYSID_GPS, k / 8 + 1, k % 8, "1C", 2e7, 1e8, 0, 160);
    // The full frame is 4 + 185 x 44 + 32 = 8176 bytes, where 32 is header plus CRC. One signal
    // more and the whole frame is refused, not cut short.
    EXPECT_EQ(write(10604, &ep.obs).size(), nsig == 185 ? 4u + 185 * 44 + 32 : 0u);
    EXPECT_EQ(write(10605, &ep.obs).size(), nsig == 185 ? 4u + 185 * 24 + 32 : 0u);
  }
  Epoch ep(1);
  ep.add(0, MQCODEC_SYSID_GLO, 5, 0, "1C", 2e7, 1.07e8, -1000.5, 160);
  ep.sats[0].glo_frq = 9;  // channel 1
  const auto full = write(10604, &ep.obs);
  // GLONASS numbers go out with 37 added: 5 becomes 42. The frequency field is channel + 7, so
  // channel 1 gives 8, one less than the record's glo_frq.
  EXPECT_EQ(get<uint16_t>(full.data() + 32), 42);
  EXPECT_EQ(get<uint16_t>(full.data() + 34), 8);
  const auto cmp = write(10605, &ep.obs);
  const uint8_t *e = cmp.data() + 32;
  EXPECT_EQ(get_bits(e, 136, 8), 42u);
  // Doppler counts 1/256 Hz in 28 bits: -1000.5 x 256 = -256128, masked to its 28-bit two's
  // complement form.
  EXPECT_EQ(get_bits(e, 32, 28), static_cast<uint64_t>(-256128) & 0xFFFFFFFu);
  EXPECT_EQ((get<uint32_t>(e) >> 16) & 7u, 1u);  // GLONASS in the tracking word
  // A signal that is not tracked, or a slot without a code, is not written.
  ep.sats[0].sig[0].track_status = 3;
  // The frame is still produced; its entry count at byte 28 is simply zero.
  EXPECT_EQ(get<uint32_t>(write(10604, &ep.obs).data() + 28), 0u);
}

TEST(NovatelWriter, ObservationFramesDecodeBackWithinTheirResolution) {
  Epoch ep(4);
  // Each phase lies within 50000 cycles of its range in wavelengths; here 21000000.123 m is about
  // 110355745 cycles. RANGECMP needs this: its 32-bit phase in 1/256 cycle wraps every 2^24
  // cycles, so the whole turns have to be recovered from the range.
  ep.add(0, MQCODEC_SYSID_GPS, 5, 0, "1C", 21000000.123, 110355045.25, -1234.5, 181);
  ep.add(0, MQCODEC_SYSID_GPS, 5, 3, "2X", 21000003.5, 85990012.5, -962.25, 150);
  ep.add(1, MQCODEC_SYSID_GLO, 5, 0, "1C", 20100000.0, 107410000.75, 300.0, 170);
  ep.sats[1].glo_frq = 9;
  ep.add(2, MQCODEC_SYSID_GAL, 11, 3, "5Q", 23000000.0, 90300041.5, 10.0, 160);
  ep.add(3, MQCODEC_SYSID_CMP, 20, 0, "1I", 36000000.0, 187450020.0, 1.0, 140);
  for (int kind : {10604, 10605}) {
    RawState st(MQCODEC_FMT_VKTOEM);
    const auto f = as_log(write(kind, &ep.obs), kind == 10604 ? 43 : 140);
    ASSERT_EQ(read_back(st, f, mqcodec_input_vktoem), 101) << kind;
    const nvxlib_gnss_obs *o = st.s.obs;
    ASSERT_EQ(o->nsat, 4) << kind;
    EXPECT_EQ(mqcodec_timediff(o->time, ep.obs.time), 0.0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(o->sat[i].sys, ep.sats[i].sys);
      EXPECT_EQ(o->sat[i].prn, ep.sats[i].prn);
      // Unused slots are compared too, so a signal decoded into the wrong slot fails here.
      for (int k = 0; k < 8; ++k) {
        const gnss_obs_per_sig &in = ep.sats[i].sig[k], &out = o->sat[i].sig[k];
        EXPECT_EQ(out.code, in.code) << kind << " " << i << " " << k;
        if (in.code == 0) continue;
        const bool c = kind == 10605;
        EXPECT_NEAR(out.pr, in.pr, c ? 1.0 / 128 : 1e-9);
        EXPECT_NEAR(out.cp, in.cp, c ? 1.0 / 256 : 1e-9);
        EXPECT_NEAR(out.dop, in.dop, c ? 1.0 / 256 : 1e-3);
        // snr is in quarter dB-Hz, so the compressed layout may differ by 1 dB-Hz.
        EXPECT_NEAR(out.snr, in.snr, c ? 4 : 0);
      }
    }
  }
}

TEST(NovatelWriter, EphemerisFramesDecodeBack) {
  std::vector<mqcodec_eph> gps(2), bds(1), gal(1);
  std::vector<mqcodec_geph> glo(1);
  mqcodec_eph &g = gps[1];
  g.sys = MQCODEC_SYSID_GPS;
  g.prn = 12;
  g.iodc = 301;
  g.ura_index = 2;
  g.week = 2300;
  g.toe_sow = 7200.0;
  g.toe = static_cast<uint32_t>(mqcodec_gpst2time(2300, 7200).time);
  g.toc = g.toe;
  g.a = 26560000.5;
  g.e = 0.012;
  g.m0 = 1.1;
  g.omega = -2.0;
  g.tgd[0] = -1e-8;
  g.af0 = 1e-5;
  gps[0].sys = MQCODEC_SYSID_GAL;  // index 0 holds another system: no frame
  // Fields not overwritten below keep the GPS values, which is why later checks on other systems
  // compare with g.
  bds[0] = g;
  bds[0].sys = MQCODEC_SYSID_CMP;
  bds[0].prn = 20;
  bds[0].week = 2256;
  bds[0].toe_sow = 3600;
  // toe_sow is in BeiDou time, which runs 14 s behind GPS time, while toe is on the GPS scale;
  // hence the added 14.
  bds[0].toe = static_cast<uint32_t>(mqcodec_gpst2time(2256, 3600).time) + 14;
  bds[0].toc = bds[0].toe;
  gal[0] = g;
  gal[0].sys = MQCODEC_SYSID_GAL;
  gal[0].prn = 11;
  gal[0].iode = gal[0].iodc = 55;
  // Needs nine bits, so a round trip through a single byte would lose the top one.
  gal[0].health = 0x1C9;
  gal[0].l2_codes = 1;
  mqcodec_geph &r = glo[0];
  r.sys = MQCODEC_SYSID_GLO;
  r.prn = 5;
  r.channel = -3;
  r.iode = 40;
  r.toe = static_cast<uint32_t>(mqcodec_gpst2time(2300, 86400 + 900).time);
  r.t_frame = r.toe - 30;
  r.pos[0] = 1.2e7;
  r.vel[1] = 2500.0;
  r.tau_n = 3e-5;
  r.utc_offset = 18;
  mqcodec_navlist lists[4] = {};
  lists[MQCODEC_NAVLIST_GPS] = {0, 2, 0, gps.data()};
  lists[MQCODEC_NAVLIST_GLO] = {0, 1, 0, glo.data()};
  lists[MQCODEC_NAVLIST_BDS] = {0, 1, 0, bds.data()};
  lists[MQCODEC_NAVLIST_GAL] = {0, 1, 0, gal.data()};
  mqcodec_nav nav{};
  nav.list = lists;

  EXPECT_TRUE(write(10607, &nav, 0).empty());
  // Index 2 equals the list's count, one past its last record.
  EXPECT_TRUE(write(10607, &nav, 2).empty());
  // The URA goes out as the record's index (2), not as metres (4.85 m for index 2), in the GPS
  // body at 216 and the BeiDou body at 8.
  auto body_double = [](const std::vector<uint8_t> &f, size_t at) {
    double v = 0.0;
    memcpy(&v, f.data() + 28 + at, sizeof v);
    return v;
  };
  EXPECT_EQ(body_double(write(10607, &nav, 1), 216), 2.0);
  // Index 60 reaches bds[0]; below, 32 reaches glo[0] and 124 gal[0]. The systems share one index
  // range, with GPS starting at 0.
  EXPECT_EQ(body_double(write(10608, &nav, 60), 8), 2.0);
  RawState st(MQCODEC_FMT_VKTOEM);
  ASSERT_EQ(read_back(st, as_log(write(10607, &nav, 1), 7), mqcodec_input_vktoem), 102);
  const auto *e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 102));
  EXPECT_EQ(e->prn, 12);
  EXPECT_EQ(e->week, 2300);
  EXPECT_EQ(e->toe, g.toe);
  EXPECT_DOUBLE_EQ(e->a, g.a);
  EXPECT_DOUBLE_EQ(e->omega, g.omega);
  EXPECT_DOUBLE_EQ(e->tgd[0], g.tgd[0]);

  ASSERT_EQ(read_back(st, as_log(write(10608, &nav, 60), 1583), mqcodec_input_vktoem), 128);
  e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 128));
  EXPECT_EQ(e->prn, 20);
  EXPECT_EQ(e->week, 2256);
  EXPECT_EQ(e->toe, bds[0].toe);
  EXPECT_EQ(e->toc, bds[0].toc);
  // The BeiDou body carries the square root of the axis, so squaring it back may round; the GPS
  // check above can demand equality.
  EXPECT_NEAR(e->a, g.a, 1e-6);

  ASSERT_EQ(read_back(st, as_log(write(10609, &nav, 32), 723), mqcodec_input_vktoem), 103);
  const auto *ge = static_cast<const mqcodec_geph *>(mqcodec_raw_record(&st.s, 103));
  EXPECT_EQ(ge->prn, 5);
  EXPECT_EQ(ge->channel, -3);
  EXPECT_EQ(ge->toe, r.toe);
  EXPECT_EQ(ge->t_frame, r.t_frame);
  EXPECT_EQ(ge->utc_offset, 18);
  EXPECT_DOUBLE_EQ(ge->pos[0], r.pos[0]);
  EXPECT_DOUBLE_EQ(ge->tau_n, r.tau_n);

  ASSERT_EQ(read_back(st, as_log(write(10610, &nav, 124), 1122), mqcodec_input_vktoem), 127);
  e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 127));
  EXPECT_EQ(e->prn, 11);
  EXPECT_EQ(e->health, 0x1C9);
  EXPECT_EQ(e->l2_codes, 1);
  EXPECT_EQ(e->iode, 55);
  EXPECT_DOUBLE_EQ(e->af0, g.af0);
  EXPECT_EQ(e->toe, g.toe);
}

TEST(NovatelWriter, UraValues) {
  EXPECT_DOUBLE_EQ(mqcodec_uravalue(6), 24.0);
  EXPECT_DOUBLE_EQ(mqcodec_uravalue(0), 2.4);
  // From index 6 the value doubles per step: 24 x 2^8 = 6144. Index 15 and negative input both
  // give 32767.
  EXPECT_DOUBLE_EQ(mqcodec_uravalue(14), 6144.0);
  EXPECT_DOUBLE_EQ(mqcodec_uravalue(15), 32767.0);
  EXPECT_DOUBLE_EQ(mqcodec_uravalue(-1), 32767.0);
}

TEST(NovatelWriter, RawCloneCopiesTheRecordIntoOneBuffer) {
  Epoch ep(2);
  ep.add(0, MQCODEC_SYSID_GPS, 5, 0, "1C", 2e7, 1e8, 1, 160);
  ep.add(1, MQCODEC_SYSID_GAL, 7, 2, "5Q", 2.1e7, 1.1e8, 2, 150);
  const uint32_t bytes = mqcodec_raw_clone_bytes(&ep.obs, 10604);
  // 48 bytes of epoch, two 16-byte satellites, and eight 48-byte signals for each: 848 in total.
  EXPECT_EQ(bytes, 48u + 32 + 2 * 384);
  // 64-bit elements give the buffer the alignment that the record's pointers and doubles need.
  std::vector<uint64_t> buf(bytes / 8);
  auto *c = static_cast<nvxlib_gnss_obs *>(mqcodec_raw_clone(&ep.obs, 10604, buf.data()));
  ASSERT_EQ(c, reinterpret_cast<nvxlib_gnss_obs *>(buf.data()));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(c->sat), reinterpret_cast<uint8_t *>(buf.data()) + 48);
  EXPECT_EQ(c->sat[1].sig[2].pr, 2.1e7);
  EXPECT_NE(c->sat[1].sig, ep.sats[1].sig);
  EXPECT_EQ(write(10604, c), write(10604, &ep.obs));
  // Clears the record's pointer while buf keeps the memory, so c can still be read afterwards.
  mqcodec_raw_clonestruct_free(c, 10604);
  EXPECT_EQ(c->sat, nullptr);
  EXPECT_EQ(mqcodec_raw_clone(&ep.obs, 101, buf.data()), nullptr);
  EXPECT_EQ(mqcodec_raw_clone_bytes(&ep.obs, 101), 0u);
}

TEST(NovatelWriter, RawObjectEncodesOneFramePerEphemeris) {
  std::vector<mqcodec_eph> gps(3);
  for (int i = 0; i < 3; ++i) {
    gps[i].sys = MQCODEC_SYSID_GPS;
    gps[i].prn = static_cast<uint16_t>(i + 1);
    gps[i].week = 2300;
  }
  mqcodec_navlist lists[4] = {};
  lists[0] = {0, 3, 0, gps.data()};
  mqcodec_nav nav{};
  nav.list = lists;
  mqcodec_object_param p{0, 'X', 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  int frames = 0;
  // Captures nothing, so the counter travels through the user pointer. Only 256-byte frames of
  // kind 10607 count.
  auto cb = [](void *user, int32_t, int32_t kind, void *rec, void *) {
    const auto *out = static_cast<const mqcodec_outblock *>(rec);
    if (kind == 10607 && out->len == 28 + 224 + 4) ++*static_cast<int *>(user);
  };
  o->ops.encode(o, 10607, &nav, &frames, cb);
  EXPECT_EQ(frames, 3);
  mqcodec_get_raw_allocator()->free(o);
}

}  // namespace
