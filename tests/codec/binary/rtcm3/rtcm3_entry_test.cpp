// The named entry points over the shared MSM reader and the kyvo observation and Galileo
// ephemeris writers.
#include <gtest/gtest.h>

#include "codec/binary/kyvo/kyvo.hpp"
#include "codec/common/satellite.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"

namespace {

using namespace rtcm3_test;

TEST(Rtcm3Entry, NamedMsmReadersDecodeTheFrameInTheState) {
  mqcodec_rtcmstruct st;
  ASSERT_EQ(mqcodec_rtcmstruct_initial(&st, 1), 0);
  st.maxsat = MQCODEC_MAXSAT_DEFAULT;
  ASSERT_EQ(mqcodec_rtcm_dynamic_malloc(&st, MQCODEC_KIND_OBS), 0);
  // One satellite (PRN 5), one signal (id 2, which is 1C) and one cell; the closing 0 after the
  // time means that no further message follows for this epoch.
  const std::vector<uint8_t> f = msm4(1074, 100000000, 0, {5}, {70.25}, {2}, {{0, 0, 1e-5, 2e-5, 9, 0, 45}});
  memcpy(st.buff, f.data(), f.size());
  // len counts the 3 header bytes and the message body, but not the 3 CRC bytes that end the
  // frame.
  st.len = static_cast<int32_t>(f.size()) - 3;
  EXPECT_EQ(mqcodec::rtcm3::rtcm3_read_msm4(&st, MQCODEC_SYS_GPS), MQCODEC_KIND_OBS);
  ASSERT_EQ(st.obs->nsat, 1);
  EXPECT_EQ(st.obs->sat[0].prn, 5);
  // The MSM4 fine pseudorange has steps of 2^-24 ms, about 0.018 m, so 0.02 m allows for one step.
  EXPECT_NEAR(st.obs->sat[0].sig[0].pr, (70.25 + 1e-5) * 299792.458, 0.02);
  // The same frame is still in st.buff, and only the system argument differs from the call above.
  EXPECT_EQ(mqcodec::rtcm3::rtcm3_read_msm4(&st, 64), MQCODEC_ERR_UNKNOWN_MSG);
  mqcodec_rtcmstruct_free(&st);
}

TEST(Rtcm3Entry, KyvoWriterEntryPoints) {
  gnss_obs_per_sig sig[MQCODEC_OBS_NSIG] = {};
  sig[0].code = static_cast<uint8_t>(mqcodec_obs2code("1C", nullptr));
  sig[0].pr = 2.2e7;
  sig[0].snr = 160;
  sig[0].track_status = MQCODEC_TRACK_LOCKED;
  gnss_obs_per_sat sat{MQCODEC_SYSID_GPS, 9, 0, MQCODEC_OBS_NSIG, 0, 0, sig};
  nvxlib_gnss_obs obs{};
  obs.time = mqcodec_gpst2time(2250, 1000.0);
  obs.nsat = 1;
  obs.sat = &sat;
  mqcodec_rtcm_clone *c = mqcodec_rtcm_clone_make(nullptr, MQCODEC_FMT_KYVO, 64, &obs, MQCODEC_REQ_MSM_FIRST);
  ASSERT_NE(c, nullptr);
  // The writer takes one system per call: a mask with two system bits returns 0, the GPS bit alone
  // returns 1.
  EXPECT_EQ(orbilink::kyvo::encode_kyvo_msm(c, MQCODEC_SYS_GPS | MQCODEC_SYS_GLO, 0), 0);
  ASSERT_EQ(orbilink::kyvo::encode_kyvo_msm(c, MQCODEC_SYS_GPS, 0), 1);
  EXPECT_GT(c->nbit, 0);
  EXPECT_EQ(c->wbuff[0], 0x55);
  EXPECT_EQ(orbilink::kyvo::encode_kyvo_galileo_eph(32045, c, 0), 0);  // no ephemeris in this clone
  mqcodec_rtcm_clonestruct_free(c, MQCODEC_REQ_MSM_FIRST);
}

}  // namespace
