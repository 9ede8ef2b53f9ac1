// Real data through kyvo: RTCM 3 captures decoded by the RTCM 3 reader; every ephemeris and
// every observation epoch it delivers is written as kyvo (by the writer directly, or through a
// kyvo codec object's encode), read back by a kyvo codec object and compared field by field
// within the resolutions of the kyvo format.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <span>
#include <string>
#include <vector>

#include "codec/binary/kyvo/kyvo.hpp"
#include "codec/binary/kyvo/kyvo_eph.hpp"
#include "codec/binary/kyvo/kyvo_msm.hpp"
#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "codec/common/time.h"
#include "kyvo_epoch_writer.h"
#include "kyvo_test_util.h"

namespace {

namespace r3 = mqcodec::rtcm3;
namespace ky = orbilink::kyvo;
using kyvo_test::Decoder;

constexpr double kCms = 299792.458;
constexpr double kPrTol = 0.5 * kCms / (1 << 24) + 1e-6;
constexpr double kPhTolM = 0.5 * kCms / (1 << 29) + 1e-6;
constexpr double kRateTol = 0.5e-4 + 1e-6;  // m/s; the Doppler's float rounding is added

using kyvo_test::read_file;

// The kyvo side: a writer clone, a kyvo decoder, and what the decoder delivered last.
class RoundTrip {
 public:
  // through_object: records are written by a kyvo codec object's encode operation, which
  // closes the epoch with each system's messages (its multiple-message bit is 0).
  explicit RoundTrip(bool through_object = false) {
    kyvo_.ctx = this;
    kyvo_.on_record = keep;
    for (int k = 0; k < MQCODEC_GLO_SLOTS; ++k) glo_[k] = {mqcodec_satno(MQCODEC_SYS_GLO, k + 1), 0};
    if (through_object) {
      const mqcodec_object_param param = {0, 'j', 1};
      writer_ = mqcodec_rtcm_object_new(&param);
    }
  }
  ~RoundTrip() { mqcodec_rtcm_object_free(writer_); }
  RoundTrip(const RoundTrip &) = delete;
  RoundTrip &operator=(const RoundTrip &) = delete;

  // A record delivered by the RTCM 3 reader.
  void check(int32_t kind, const void *record) {
    switch (kind) {
      case 101: check_epoch(*static_cast<const nvxlib_gnss_obs *>(record)); break;
      case 102: case 127: case 128: check_eph(kind, *static_cast<const mqcodec_eph *>(record)); break;
      case 103: check_geph(*static_cast<const mqcodec_geph *>(record)); break;
      default: break;
    }
  }

  int ephemerides = 0, epochs = 0, signals = 0;
  int satellites[7] = {};  // satellite-epochs written, by system index

 private:
  static void keep(void *ctx, int32_t kind, const void *record) {
    auto *self = static_cast<RoundTrip *>(ctx);
    self->last_kind_ = kind;
    if (kind == 101) {
      // Every epoch delivered while one source epoch is checked (one, or one per system when
      // written through an object) is gathered.
      const auto *obs = static_cast<const nvxlib_gnss_obs *>(record);
      self->out_sats_.insert(self->out_sats_.end(), obs->sat, obs->sat + obs->nsat);
      for (int i = 0; i < obs->nsat; ++i) self->out_sigs_.insert(self->out_sigs_.end(), obs->sat[i].sig, obs->sat[i].sig + 8);
      self->out_time_ = obs->time;
    } else {
      memcpy(self->out_nav_, record, sizeof self->out_nav_);
    }
  }

  mqcodec_rtcm_clone clone() {
    mqcodec_rtcm_clone c = {};
    c.wbuff = wbuf_;
    c.glo_capacity = MQCODEC_GLO_SLOTS;
    memcpy(c.glo_slots, glo_, sizeof glo_);
    c.sat_tab64 = reinterpret_cast<uint8_t *>(offsets_.data());
    return c;
  }

  static void append(void *user, int32_t status, int32_t, void *record, void *) {
    const auto *out = static_cast<const mqcodec_outblock *>(record);
    if (status == 0 && out != nullptr && out->len > 0)
      static_cast<std::vector<uint8_t> *>(user)->insert(static_cast<std::vector<uint8_t> *>(user)->end(), out->buf,
                                                         out->buf + out->len);
  }

  // Writes the clone's record as message `number` (through the object when there is one: its
  // record is `record`) and feeds the frames to the kyvo decoder.
  int decode(mqcodec_rtcm_clone &c, int number, int value, const void *record = nullptr) {
    if (writer_ != nullptr) {
      std::vector<uint8_t> bytes;
      writer_->ops.encode(writer_, number, record, &bytes, append);
      last_kind_ = 0;
      kyvo_.feed(bytes);
      return static_cast<int>(bytes.size());
    }
    uint8_t out[MQCODEC_FRAME_BYTES];
    const int n = ky::generate(&c, number, value, out, MQCODEC_FRAME_BYTES - ky::kMaxFrameBytes);
    last_kind_ = 0;
    kyvo_.feed(out, static_cast<size_t>(n > 0 ? n : 0));
    return n;
  }

  void check_eph(int kind, const mqcodec_eph &in) {
    int number = kind == 102 ? ky::kEphGps : kind == 128 ? ky::kEphBds : (in.l2_codes == 2 ? ky::kEphGalF : ky::kEphGalI);
    if (kind == 102 && mqcodec_satno(MQCODEC_SYS_GPS, in.prn) == 0) return;  // QZSS and others
    mqcodec_eph copy = in;
    mqcodec_navlist list = {0, 1, 0, &copy};
    mqcodec_nav nav = {};
    nav.list = &list;
    mqcodec_rtcm_clone c = clone();
    c.nav = &nav;
    // Through an object the record is the navigation record of the ephemeris requests: one list
    // per system (GPS, GLONASS, BeiDou, Galileo).
    mqcodec_navlist lists[MQCODEC_NAVLIST_COUNT] = {};
    lists[kind == 102 ? MQCODEC_NAVLIST_GPS : kind == 128 ? MQCODEC_NAVLIST_BDS : MQCODEC_NAVLIST_GAL] = list;
    mqcodec_nav by_system = {};
    by_system.list = lists;
    ASSERT_GT(decode(c, number, 0, &by_system), 0) << number;
    ASSERT_EQ(last_kind_, kind) << number;
    mqcodec_eph out;
    memcpy(&out, out_nav_, sizeof out);
    EXPECT_EQ(out.sys, in.sys);
    EXPECT_EQ(out.prn, in.prn);
    EXPECT_EQ(out.week, in.week);
    EXPECT_EQ(out.iode, in.iode);
    EXPECT_EQ(out.ura_index, in.ura_index);
    EXPECT_EQ(out.toe, in.toe) << number << " prn " << in.prn;
    EXPECT_EQ(out.toc, in.toc) << number << " prn " << in.prn;
    EXPECT_DOUBLE_EQ(out.toe_sow, in.toe_sow);
    if (kind != 127) {
      EXPECT_EQ(out.iodc, in.iodc);
    }
    if (kind == 102) {
      EXPECT_EQ(out.health, in.health);
      EXPECT_EQ(out.l2_codes, in.l2_codes);
      EXPECT_EQ(out.l2p_flag, in.l2p_flag);
      EXPECT_EQ(out.fit_hours <= 0.0, in.fit_hours <= 0.0);
      kyvo_test::expect_fields(r3::kEph1019, &in, &out, "32019");
    } else if (kind == 128) {
      EXPECT_EQ(out.health != 0, in.health != 0);
      kyvo_test::expect_fields(r3::kEph1042, &in, &out, "32042");
    } else {
      EXPECT_EQ(out.health, in.health);
      EXPECT_EQ(out.l2_codes, in.l2_codes);
      kyvo_test::expect_fields(r3::kEphGalCommon, &in, &out, "Galileo");
      if (number == ky::kEphGalI) {
        EXPECT_NEAR(out.tgd[1], in.tgd[1], 0.5 * r3::p2(-32));
      }
    }
    ++ephemerides;
  }

  void check_geph(const mqcodec_geph &in) {
    mqcodec_geph copy = in;
    mqcodec_navlist list = {0, 1, 0, &copy};
    mqcodec_nav nav = {};
    nav.list = &list;
    mqcodec_rtcm_clone c = clone();
    c.nav = &nav;
    mqcodec_navlist lists[MQCODEC_NAVLIST_COUNT] = {};
    lists[MQCODEC_NAVLIST_GLO] = list;
    mqcodec_nav by_system = {};
    by_system.list = lists;
    ASSERT_GT(decode(c, ky::kEphGlo, 0, &by_system), 0);
    ASSERT_EQ(last_kind_, 103);
    mqcodec_geph out;
    memcpy(&out, out_nav_, sizeof out);
    EXPECT_EQ(out.prn, in.prn);
    EXPECT_EQ(out.channel, in.channel);
    EXPECT_EQ(out.health, in.health);
    EXPECT_EQ(out.iode, in.iode);
    EXPECT_EQ(out.toe, in.toe) << "slot " << in.prn;
    EXPECT_EQ(out.t_frame, in.t_frame) << "slot " << in.prn;
    kyvo_test::expect_fields(r3::kEph1020, &in, &out, "32020");
    ++ephemerides;
  }

  void check_epoch(const nvxlib_gnss_obs &in) {
    // GLONASS channels of the epoch go into both slot tables.
    for (int i = 0; i < in.nsat; ++i) {
      const gnss_obs_per_sat &s = in.sat[i];
      if (s.sys == MQCODEC_SYSID_GLO && s.glo_frq != MQCODEC_OBS_GLO_NONE && s.prn >= 1 && s.prn <= 28)
        glo_[s.prn - 1] = {mqcodec_satno(MQCODEC_SYS_GLO, s.prn), s.glo_frq - 8};
    }
    kyvo_.object()->ops.setopt(kyvo_.object(), 313, glo_, nullptr, nullptr);
    mqcodec_rtcm_clone c = clone();
    kyvo_test::CodecNumbered numbered(in);
    c.obs = numbered.get();
    const int systems[] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_GAL, MQCODEC_SYS_CMP};
    int last = -1;
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < in.nsat; ++i)
        if (in.sat[i].sys == mqcodec_sysid(systems[k])) last = k;
    if (last < 0) return;
    if (writer_ != nullptr) writer_->ops.setopt(writer_, 313, glo_, nullptr, nullptr);
    out_sats_.clear();
    out_sigs_.clear();
    for (int k = 0; k <= last; ++k) decode(c, ky::msm_number(systems[k]), k < last ? 1 : 0, &in);
    ASSERT_EQ(last_kind_, 101);
    EXPECT_NEAR(mqcodec_timediff(out_time_, in.time), 0.0, 5e-4);
    for (int i = 0; i < in.nsat; ++i) check_satellite(in.sat[i]);
    ++epochs;
  }

  void check_satellite(const gnss_obs_per_sat &s) {
    static const int kSys[7] = {0, MQCODEC_SYS_GPS, MQCODEC_SYS_SBS, MQCODEC_SYS_GLO, MQCODEC_SYS_GAL, MQCODEC_SYS_QZS, MQCODEC_SYS_CMP};
    const int sys = s.sys <= 6 ? kSys[s.sys] : 0;
    if (ky::msm_number(sys) == 0 || mqcodec_satno(sys, s.prn) == 0) return;
    const int sat = mqcodec_satno(sys, s.prn);
    bool written = false;
    for (int k = 0; k < 8; ++k) {
      const gnss_obs_per_sig &in = s.sig[k];
      int freq = 0;
      if (in.code == 0 || ky::kyvo_msm_sigid(sys, in.code, &freq) == 0) continue;
      const gnss_obs_per_sig *out = find(s.sys, s.prn, in.code);
      ASSERT_NE(out, nullptr) << "sys " << int(s.sys) << " prn " << int(s.prn) << " code " << int(in.code);
      // BeiDou carriers by kyvo frequency index: B1I, B2I, B3I, B1C, B2a, B2a+b (MHz).
      static const double kBds[6] = {1561.098, 1207.14, 1268.52, 1575.42, 1176.45, 1191.795};
      const double lam = sys == MQCODEC_SYS_CMP ? 299792458.0 / (kBds[freq - 1] * 1e6)
                                                : mqcodec_satwavelen(sat, freq - 1, MQCODEC_GLO_SLOTS, glo_);
      EXPECT_NEAR(out->pr, in.pr, in.pr != 0.0 ? kPrTol : 0.0) << "sys " << int(s.sys) << " prn " << int(s.prn) << " code " << int(in.code);
      if (lam > 0.0 && in.cp != 0.0 && in.pr != 0.0) {
        const double dn = out->cp - in.cp;
        EXPECT_NEAR(dn, nearbyint(dn), kPhTolM / lam) << "sys " << int(s.sys) << " prn " << int(s.prn);
      }
      if (lam > 0.0 && in.dop != 0.0) {
        EXPECT_NEAR(out->dop * lam, in.dop * lam, kRateTol + fabs(in.dop * lam) * 0x1p-23);
      }
      EXPECT_NEAR(out->snr, in.snr, 2);
      EXPECT_EQ(out->lli & MQCODEC_LLI_HALFCYC, in.lli & MQCODEC_LLI_HALFCYC);
      EXPECT_EQ(out->lli & MQCODEC_LLI_SLIP, in.lli & MQCODEC_LLI_SLIP) << "sys " << int(s.sys) << " prn " << int(s.prn);
      ++signals;
      written = true;
    }
    satellites[s.sys] += written;
  }

  const gnss_obs_per_sig *find(int sysid, int prn, int code) const {
    for (size_t i = 0; i < out_sats_.size(); ++i)
      if (out_sats_[i].sys == sysid && out_sats_[i].prn == prn)
        for (size_t k = 0; k < 8; ++k)
          if (out_sigs_[i * 8 + k].code == code) return &out_sigs_[i * 8 + k];
    return nullptr;
  }

  Decoder kyvo_;
  mqcodec_object *writer_ = nullptr;
  uint8_t wbuf_[MQCODEC_FRAME_BYTES] = {};
  std::vector<double> offsets_ = std::vector<double>(size_t{MQCODEC_MAXSAT_ALL} * 8, 0.0);
  mqcodec_glo_slot glo_[MQCODEC_GLO_SLOTS];
  int last_kind_ = 0;
  std::vector<gnss_obs_per_sat> out_sats_;
  std::vector<gnss_obs_per_sig> out_sigs_;
  mqcodec_time out_time_{};
  uint8_t out_nav_[256] = {};
};

void on_rtcm(void *user, int32_t, int32_t kind, void *record, void *) {
  if (record != nullptr) static_cast<RoundTrip *>(user)->check(kind, record);
}

// Decodes a capture with the RTCM 3 reader (decoder time near the recording) and checks every
// record through kyvo; returns the checker for the counts.
void run_capture(const char *file, const double *epoch, RoundTrip *rt) {
  const std::vector<uint8_t> bytes = read_file(std::string(ORBILINK_TEST_DATA_DIR) + "/kyvo/" + file);
  ASSERT_FALSE(bytes.empty()) << file;
  const mqcodec_object_param param = {0, 'U', 1};
  mqcodec_object *rtcm = mqcodec_rtcm_object_new(&param);
  ASSERT_NE(rtcm, nullptr);
  const mqcodec_time t = mqcodec_epoch2time(epoch);
  rtcm->ops.setopt(rtcm, 308, &t, nullptr, nullptr);
  rtcm->ops.decode(rtcm, bytes.data(), static_cast<int32_t>(bytes.size()), rt, on_rtcm);
  mqcodec_rtcm_object_free(rtcm);
}

TEST(KyvoRoundTrip, Msm7AndEphemeridesOfAnMgexStation) {
  const double when[6] = {2016, 4, 6, 12, 0, 0};
  RoundTrip rt;
  run_capture("rtcm3.2.log", when, &rt);
  // Every message of this stream carries the multiple-message bit, so the reader's epochs hold
  // what one message brought (Galileo here): fewer signals than ephemerides.
  EXPECT_GT(rt.ephemerides, 60);
  EXPECT_GT(rt.epochs, 20);
  EXPECT_GT(rt.signals, 100);
}

TEST(KyvoRoundTrip, Msm5AndFourSystemsEphemeridesOfARover) {
  const double when[6] = {2025, 4, 11, 23, 0, 0};
  RoundTrip rt;
  run_capture("ublox-zed-f9r.log", when, &rt);
  EXPECT_GT(rt.ephemerides, 60);
  EXPECT_GT(rt.epochs, 25);
  EXPECT_GT(rt.signals, 3000);
}

// The mended encode copy: through a kyvo codec object, the epochs keep the satellites of every
// system kyvo carries (not only GPS) with every signal, and the ephemerides of each system
// are written (not nothing).
TEST(KyvoRoundTrip, Msm5FourSystemsThroughACodecObject) {
  const double when[6] = {2025, 4, 11, 23, 0, 0};
  RoundTrip direct;
  run_capture("ublox-zed-f9r.log", when, &direct);
  RoundTrip rt(true);
  run_capture("ublox-zed-f9r.log", when, &rt);
  EXPECT_EQ(rt.epochs, direct.epochs);
  EXPECT_EQ(rt.signals, direct.signals);
  EXPECT_EQ(rt.ephemerides, direct.ephemerides);
  EXPECT_GT(rt.ephemerides, 60);
  for (int sys : {MQCODEC_SYSID_GPS, MQCODEC_SYSID_GLO, MQCODEC_SYSID_GAL, MQCODEC_SYSID_CMP}) {
    EXPECT_GT(rt.satellites[sys], 25 * 4) << "system " << sys;
    EXPECT_EQ(rt.satellites[sys], direct.satellites[sys]) << "system " << sys;
  }
  printf("through an object: %d epochs, satellite-epochs GPS %d GLONASS %d Galileo %d BeiDou %d, %d signals, %d ephemerides\n",
         rt.epochs, rt.satellites[1], rt.satellites[3], rt.satellites[4], rt.satellites[6], rt.signals, rt.ephemerides);
}

}  // namespace
