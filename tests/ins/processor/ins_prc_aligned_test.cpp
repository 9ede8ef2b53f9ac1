// The main step once aligned: a navigation solution without a snapshot within 5 ms is not used,
// and an abnormal mask (bit 0x80 is what four consecutive NHC failures set) makes the next pass
// log the FATAL line and reboot.
#include <gtest/gtest.h>

#include "../ins_fixture.h"
#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "ins/processor/ins_processor.h"

namespace {

TEST(InsMainStepAligned, SolutionWithoutSnapshotAndAbnormalMask) {
  InsLogCapture log;
  ins_fix::Processor P;
  ins_sim::Motion m;
  m.s0 = 5.0;
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  P.p->align->aligned = 1;
  P.p->align->result = r;
  ASSERT_EQ(nvxlib_inskf_init(P.p->kf, &r), 0);
  ins_sim::Imu imu(m, 100.0);
  // Samples without the snapshot flag, then a solution: no snapshot matches.
  for (int k = 1; k <= 3; ++k) {
    ins_imud u = imu.sample(k);
    nvxlib_ins_datacache_push(P.p->cache, INS_DATA_IMUD, sizeof u, &u);
  }
  navsol s = ins_sim::solution(m, 0.03);
  nvxlib_ins_datacache_push(P.p->cache, INS_DATA_NAVSOL, sizeof s, &s);
  for (int i = 0; i < 5; ++i) nvxlib_ins_processor_prc(P.p, nullptr);
  EXPECT_EQ(InsLogCapture::count("WARN[insprc_fetch_tsync] NOT found tysnc_ni for time"), 1);
  EXPECT_NE(P.p->kf->update_kind, 4);
  // The NHC bit of the mask makes the next pass with work log FATAL and reboot.
  P.p->monitor->abnormal |= 0x80;
  ins_imud u = imu.sample(4);
  nvxlib_ins_datacache_push(P.p->cache, INS_DATA_IMUD, sizeof u, &u);
  nvxlib_ins_processor_prc(P.p, nullptr);
  EXPECT_EQ(InsLogCapture::count("FATAL[nvxlib_ins_processor_prc] find inskf abnormal mask: 0x80"), 1);
  EXPECT_EQ(InsLogCapture::count("INFO[nvxlib_ins_processor_reboot] ins processor reboot"), 1);
  EXPECT_EQ(P.p->align->aligned, 0);
}

}  // namespace
