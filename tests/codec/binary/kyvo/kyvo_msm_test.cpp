// kyvo observation messages: epochs filled by hand, written by the writer and read back by a
// kyvo codec object; values within the format's resolutions, slips and half-cycle flags,
// splitting of large epochs, the cell limit and invalid rough ranges.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "codec/binary/kyvo/kyvo.hpp"
#include "codec/binary/kyvo/kyvo_msm.hpp"
#include "codec/common/bits.h"
#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "codec/common/time.h"
#include "kyvo_test_util.h"

namespace {

using kyvo_test::Decoder;

constexpr double kCms = 299792.458;               // metres per millisecond of light
constexpr double kPrTol = 0.5 * kCms / (1 << 24) + 1e-9;
constexpr double kPhTolM = 0.5 * kCms / (1 << 29) + 1e-9;
constexpr double kRateTol = 0.5e-4 + 1e-6;        // m/s; the Doppler's float rounding is added

// A hand-made epoch with storage for every satellite.
struct Epoch {
  explicit Epoch(int nsat) : sats(static_cast<size_t>(nsat)), sigs(static_cast<size_t>(nsat) * MQCODEC_OBS_NSIG) {
    obs = {};
    obs.time = mqcodec_gpst2time(2300, 345600.25);
    obs.nsat = static_cast<uint16_t>(nsat);
    obs.sat = sats.data();
    for (int i = 0; i < nsat; ++i) {
      sats[static_cast<size_t>(i)] = {};
      sats[static_cast<size_t>(i)].nsig = MQCODEC_OBS_NSIG;
      sats[static_cast<size_t>(i)].glo_frq = MQCODEC_OBS_GLO_NONE;
      sats[static_cast<size_t>(i)].sig = &sigs[static_cast<size_t>(i) * MQCODEC_OBS_NSIG];
    }
  }
  nvxlib_gnss_obs obs;
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;
};

// Fills signal slot k of satellite i with a code and values derived from (i, k).
void fill(Epoch &e, int i, int k, int sys, int prn, int code) {
  gnss_obs_per_sat &s = e.sats[static_cast<size_t>(i)];
  s.sys = static_cast<uint8_t>(mqcodec_sysid(sys));
  s.prn = static_cast<uint8_t>(prn);
  gnss_obs_per_sig &g = s.sig[k];
  const int sat = mqcodec_satno(sys, prn);
  int freq = 0;
  orbilink::kyvo::kyvo_msm_sigid(sys, code, &freq);
  const double lam = mqcodec_satwavelen(sat, freq - 1, MQCODEC_GLO_SLOTS, nullptr);
  g.code = static_cast<uint8_t>(code);
  g.pr = 20123456.789 + 97531.25 * i + 1.75 * k;
  g.cp = g.pr / lam + 123456.0 + 0.3 * k;  // an arbitrary whole-cycle offset
  g.dop = (-2500.0 + 333.3 * i + 0.05 * k) / lam;
  g.snr = static_cast<uint8_t>(4 * (40 + k));
  g.aux = static_cast<float>(-1.5 + 0.25 * k);
  g.track_status = MQCODEC_TRACK_LOCKED;
}

// Writer output of one system for a hand-made clone with its own phase-offset table.
struct Writer {
  uint8_t wbuf[MQCODEC_FRAME_BYTES] = {};
  std::vector<double> offsets = std::vector<double>(size_t{MQCODEC_MAXSAT_ALL} * size_t{MQCODEC_OBS_NSIG}, 0.0);
  std::vector<uint8_t> write(const nvxlib_gnss_obs &obs, int number, int more) {
    mqcodec_rtcm_clone clone = {};
    clone.wbuff = wbuf;
    kyvo_test::CodecNumbered numbered(obs);
    clone.obs = numbered.get();
    clone.sat_tab64 = reinterpret_cast<uint8_t *>(offsets.data());
    clone.glo_capacity = MQCODEC_GLO_SLOTS;
    uint8_t out[orbilink::kyvo::kGenOutputBytes];
    const int n = mqcodec_gen_kyvo(&clone, number, more, out);
    return std::vector<uint8_t>(out, out + (n > 0 ? n : 0));
  }
};

// Copy of the delivered epoch.
struct Got {
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;
  mqcodec_time time{};
  static void keep(void *ctx, int32_t kind, const void *record) {
    if (kind != 101) return;
    auto *self = static_cast<Got *>(ctx);
    const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
    self->time = obs->time;
    self->sats.assign(obs->sat, obs->sat + obs->nsat);
    self->sigs.clear();
    for (int i = 0; i < obs->nsat; ++i) self->sigs.insert(self->sigs.end(), obs->sat[i].sig, obs->sat[i].sig + 8);
  }
  const gnss_obs_per_sig *find(int sysid, int prn, int code) const {
    for (size_t i = 0; i < sats.size(); ++i)
      if (sats[i].sys == sysid && sats[i].prn == prn)
        for (int k = 0; k < 8; ++k)
          if (sigs[i * 8 + static_cast<size_t>(k)].code == code) return &sigs[i * 8 + static_cast<size_t>(k)];
    return nullptr;
  }
};

// A kyvo decoder that keeps the epochs it delivers.
struct Reader {
  Reader() {
    d.ctx = &got;
    d.on_record = Got::keep;
  }
  Decoder d;
  Got got;
};

void expect_signal(const gnss_obs_per_sig &in, const gnss_obs_per_sig &out, double lam) {
  EXPECT_NEAR(out.pr, in.pr, kPrTol);
  const double dn = out.cp - in.cp;  // a whole number of cycles apart
  EXPECT_NEAR(dn, nearbyint(dn), kPhTolM / lam);
  EXPECT_NEAR(out.dop * lam, in.dop * lam, kRateTol + fabs(in.dop * lam) * 0x1p-23);
  EXPECT_NEAR(out.snr, in.snr, 2);
  EXPECT_NEAR(out.aux, in.aux, 0.005 + 1e-6);
}

const int kGpsCodes[] = {1, 20, 17, 25};  // 1C, 2W, 2L, 5Q

TEST(KyvoMsm, SixtyFourCellsInOneMessage) {
  Epoch e(16);
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 4; ++k) fill(e, i, k, MQCODEC_SYS_GPS, i + 1, kGpsCodes[k]);
  Writer w;
  const std::vector<uint8_t> f = w.write(e.obs, 32074, 0);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.size(), (225 + 64 + 64 * 79 + 16 * 32 + 7) / 8 + 3u);
  EXPECT_EQ(mqcodec_getbitu(f.data(), 114, 7), 127u);
  Reader rd;
  Decoder &d = rd.d;
  const Got &got = rd.got;
  d.feed(f);
  ASSERT_EQ(d.kinds(), std::vector<int32_t>{101});
  ASSERT_EQ(got.sats.size(), 16u);
  EXPECT_NEAR(mqcodec_timediff(got.time, e.obs.time), 0.0, 1e-9);
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 4; ++k) {
      const gnss_obs_per_sig *o = got.find(MQCODEC_SYSID_GPS, i + 1, kGpsCodes[k]);
      ASSERT_NE(o, nullptr) << i << " " << k;
      int freq = 0;
      orbilink::kyvo::kyvo_msm_sigid(MQCODEC_SYS_GPS, kGpsCodes[k], &freq);
      expect_signal(e.sats[static_cast<size_t>(i)].sig[k], *o, mqcodec_satwavelen(i + 1, freq - 1, 0, nullptr));
      EXPECT_EQ(o->lli, 0);
    }
}

TEST(KyvoMsm, LargeEpochIsSplitAndReadBackAsOneEpoch) {
  Epoch e(20);
  for (int i = 0; i < 20; ++i)
    for (int k = 0; k < 4; ++k) fill(e, i, k, MQCODEC_SYS_GPS, i + 1, kGpsCodes[k]);
  Writer w;
  const std::vector<uint8_t> f = w.write(e.obs, 32074, 0);
  ASSERT_FALSE(f.empty());
  Reader rd;
  Decoder &d = rd.d;
  const Got &got = rd.got;
  d.feed(f);
  ASSERT_EQ(d.kinds(), (std::vector<int32_t>{101}));
  EXPECT_EQ(got.sats.size(), 20u);
  EXPECT_NE(got.find(MQCODEC_SYSID_GPS, 20, 25), nullptr);
  // The first message carried the multiple-message bit, the second not.
  EXPECT_EQ(mqcodec_getbitu(f.data(), 110, 1), 1u);
}

TEST(KyvoMsm, SlipsAndHalfCyclesSurviveARoundTrip) {
  Writer w;
  Reader rd;
  Decoder &d = rd.d;
  const Got &got = rd.got;
  const uint8_t lli_in[] = {0, MQCODEC_LLI_SLIP, 0, MQCODEC_LLI_HALFCYC, MQCODEC_LLI_SLIP | MQCODEC_LLI_HALFCYC};
  double first_cycles = 0.0;
  for (int epoch = 0; epoch < 5; ++epoch) {
    Epoch e(1);
    e.obs.time = mqcodec_gpst2time(2300, 1000.0 + epoch);
    fill(e, 0, 0, MQCODEC_SYS_GPS, 7, 1);
    e.sats[0].sig[0].cp += 0.01 * epoch;
    e.sats[0].sig[0].lli = lli_in[epoch];
    d.feed(w.write(e.obs, 32074, 0));
    const gnss_obs_per_sig *o = got.find(MQCODEC_SYSID_GPS, 7, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->lli, lli_in[epoch]) << epoch;
    // Without a slip the whole-cycle offset stays what it was.
    const double cycles = nearbyint(o->cp - e.sats[0].sig[0].cp);
    if (epoch == 0) first_cycles = cycles;
    if (epoch == 2) {
      EXPECT_EQ(cycles, first_cycles);
    }
  }
}

TEST(KyvoMsm, SatelliteWithoutPseudorangeKeepsSnrAndLli) {
  Epoch e(2);
  fill(e, 0, 0, MQCODEC_SYS_GPS, 3, 1);
  fill(e, 1, 0, MQCODEC_SYS_GPS, 4, 1);
  e.sats[1].sig[0].pr = 0.0;
  e.sats[1].sig[0].lli = MQCODEC_LLI_HALFCYC;
  Writer w;
  Reader rd;
  Decoder &d = rd.d;
  const Got &got = rd.got;
  const std::vector<uint8_t> f = w.write(e.obs, 32074, 0);
  // Rough range of the second satellite: integer milliseconds 255.
  EXPECT_EQ(mqcodec_getbitu(f.data(), 225 + 2 + 8, 8), 255u);
  d.feed(f);
  const gnss_obs_per_sig *o = got.find(MQCODEC_SYSID_GPS, 4, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->pr, 0.0);
  EXPECT_EQ(o->cp, 0.0);
  EXPECT_EQ(o->snr, e.sats[1].sig[0].snr);
  EXPECT_EQ(o->lli, MQCODEC_LLI_HALFCYC);
}

TEST(KyvoMsm, DopplerOfASatelliteWithAlmostNoRangeRateIsKept) {
  // A rough rate that rounds to 0 m/s is a value, not a missing one.
  Epoch e(1);
  fill(e, 0, 0, MQCODEC_SYS_GPS, 12, 1);
  const double lam = mqcodec_satwavelen(12, 0, 0, nullptr);
  e.sats[0].sig[0].dop = -0.3 / lam;
  Writer w;
  Reader rd;
  Decoder &d = rd.d;
  const Got &got = rd.got;
  d.feed(w.write(e.obs, 32074, 0));
  const gnss_obs_per_sig *o = got.find(MQCODEC_SYSID_GPS, 12, 1);
  ASSERT_NE(o, nullptr);
  EXPECT_NEAR(o->dop * lam, -0.3, kRateTol);
}

TEST(KyvoMsm, SignalsAbsentFromASatelliteDoNotTakeItsSpareSlots) {
  // The message carries 1C, 1P, 1W (first satellite) and 1L (second satellite, with 1C): the
  // second satellite's 1C holds its L1 slot and 1L gets a spare slot, although 1P and 1W come
  // before it in the message.
  Epoch e(2);
  const int codes[] = {2, 1, 3};  // 1P, 1C, 1W
  for (int k = 0; k < 3; ++k) fill(e, 0, k, MQCODEC_SYS_GPS, 1, codes[k]);
  fill(e, 1, 0, MQCODEC_SYS_GPS, 2, 1);
  fill(e, 1, 1, MQCODEC_SYS_GPS, 2, 8);
  Writer w;
  Reader rd;
  Decoder &d = rd.d;
  const Got &got = rd.got;
  d.feed(w.write(e.obs, 32074, 0));
  for (int code : codes) EXPECT_NE(got.find(MQCODEC_SYSID_GPS, 1, code), nullptr) << code;
  EXPECT_NE(got.find(MQCODEC_SYSID_GPS, 2, 1), nullptr);
  const gnss_obs_per_sig *l = got.find(MQCODEC_SYSID_GPS, 2, 8);
  ASSERT_NE(l, nullptr);
  EXPECT_NEAR(l->pr, e.sats[1].sig[1].pr, kPrTol);
}

TEST(KyvoMsm, TwoSystemsInOneEpochAndTheSatelliteLimit) {
  // 32 GPS and 33 Galileo satellites: the decoder's 64 satellite entries take the first 64.
  Epoch g(32), a(33);
  for (int i = 0; i < 32; ++i) fill(g, i, 0, MQCODEC_SYS_GPS, i + 1, 1);
  for (int i = 0; i < 33; ++i) fill(a, i, 0, MQCODEC_SYS_GAL, i + 1, 1);
  Writer w;
  Reader rd;
  Decoder &d = rd.d;
  const Got &got = rd.got;
  d.feed(w.write(g.obs, 32074, 1));
  EXPECT_EQ(d.kinds(), std::vector<int32_t>{});  // more messages of the epoch follow
  d.feed(w.write(a.obs, 32094, 0));
  ASSERT_EQ(d.kinds(), std::vector<int32_t>{101});
  EXPECT_EQ(got.sats.size(), 64u);
  EXPECT_NE(got.find(MQCODEC_SYSID_GAL, 32, 1), nullptr);
  EXPECT_EQ(got.find(MQCODEC_SYSID_GAL, 33, 1), nullptr);
  // The satellite without room is counted with its cell.
  EXPECT_EQ(d.object()->ops.query(d.object(), MQCODEC_QUERY_DROPPED, MQCODEC_DROP_CAPACITY), 1);
  EXPECT_EQ(d.object()->ops.query(d.object(), MQCODEC_QUERY_DROPPED, MQCODEC_DROP_ALL), 1);
}

TEST(KyvoMsm, TooManyCellsAndShortMessagesAreRefused) {
  Epoch e(1);
  fill(e, 0, 0, MQCODEC_SYS_GPS, 1, 1);
  Writer w;
  std::vector<uint8_t> f = w.write(e.obs, 32074, 0);
  const auto refresh_crc = [](std::vector<uint8_t> &fr) {
    const int n = static_cast<int>(fr.size()) - 3;
    mqcodec_setbitu(fr.data(), n * 8, 24, mqcodec_crc24q(fr.data(), n));
  };
  // 8 satellites x 9 signals.
  std::vector<uint8_t> many = f;
  for (int i = 0; i < 64; ++i) mqcodec_setbitu(many.data(), 129 + i, 1, i < 8);
  for (int j = 0; j < 32; ++j) mqcodec_setbitu(many.data(), 193 + j, 1, j < 9);
  refresh_crc(many);
  // The cell fields cut short: L reduced by 4 bytes.
  std::vector<uint8_t> shorter(f.begin(), f.end() - 7);
  const int len = static_cast<int>(shorter.size()) - 6;
  shorter[3] = static_cast<uint8_t>(len >> 8);
  shorter[4] = static_cast<uint8_t>(len);
  shorter.resize(shorter.size() + 3);
  refresh_crc(shorter);
  Decoder d;
  d.feed(many);
  d.feed(shorter);
  EXPECT_EQ(d.kinds(), (std::vector<int32_t>{-8006, -8004}));
}

TEST(KyvoMsm, SignalIds) {
  int freq = 0;
  EXPECT_EQ(orbilink::kyvo::kyvo_msm_sigid(MQCODEC_SYS_GPS, mqcodec_obs2code("1C", nullptr), &freq), 2);
  EXPECT_EQ(freq, 1);
  EXPECT_EQ(orbilink::kyvo::kyvo_msm_sigid(MQCODEC_SYS_GPS, mqcodec_obs2code("1Y", nullptr), &freq), 3);  // as 1P
  EXPECT_EQ(orbilink::kyvo::kyvo_msm_sigid(MQCODEC_SYS_GPS, mqcodec_obs2code("2N", nullptr), &freq), 9);  // as 2P
  EXPECT_EQ(orbilink::kyvo::kyvo_msm_sigid(MQCODEC_SYS_CMP, mqcodec_obs2code("1I", nullptr), &freq), 2);  // as 2I
  EXPECT_EQ(freq, 1);
  EXPECT_EQ(orbilink::kyvo::kyvo_msm_sigid(MQCODEC_SYS_GAL, mqcodec_obs2code("5Q", nullptr), &freq), 23);
  EXPECT_EQ(freq, 2);
  EXPECT_EQ(orbilink::kyvo::kyvo_msm_sigid(MQCODEC_SYS_GPS, 0, &freq), 0);
  EXPECT_EQ(orbilink::kyvo::kyvo_msm_sigid(MQCODEC_SYS_QZS, 1, &freq), 0);
}

}  // namespace
