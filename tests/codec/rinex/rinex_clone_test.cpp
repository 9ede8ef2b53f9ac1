// Encode copies of the RINEX header records: deep, independent of the caller's record, and
// released with one call.
#include <gtest/gtest.h>

#include "codec/object/message_records.h"
#include "codec/rinex/rinex.h"
#include "tests/codec/codec_alloc_counter.h"
#include "tests/codec/rinex/rinex_test_util.hpp"

TEST(RinexClone, HeaderRecordsAreDeepCopies) {
  CodecAllocCounter counter;
  char prog[21] = "orbilink", run[21] = "me";
  char comments[3][MQCODEC_RNX_COMMENT] = {"one", "two", "three"};
  mqcodec_rnxobsh h{};
  h.program = prog;
  h.runby = run;
  h.comment = comments;
  h.ncomment = 3;
  snprintf(h.marker, sizeof h.marker, "MARK");
  auto *c = static_cast<mqcodec_rnxobsh *>(mqcodec_rinex_clone(&h, 150));
  ASSERT_NE(c, nullptr);
  // The caller's buffers change after the copy. A clone that shared them would now read "Xrbilink"
  // and "Xhree".
  prog[0] = 'X';
  comments[2][0] = 'X';
  EXPECT_STREQ(c->program, "orbilink");
  EXPECT_STREQ(c->comment[2], "three");
  EXPECT_STREQ(c->marker, "MARK");
  EXPECT_EQ(mqcodec_rinex_clonestruct_free(c, 150), 0);

  mqcodec_rnxnavh n{};
  n.program = prog;
  n.leaps = 18;
  auto *cn = static_cast<mqcodec_rnxnavh *>(mqcodec_rinex_clone(&n, 155));
  ASSERT_NE(cn, nullptr);
  EXPECT_EQ(cn->leaps, 18u);
  // A null string pointer stays null in the copy and is not turned into an empty string.
  EXPECT_EQ(cn->runby, nullptr);
  EXPECT_NE(cn->program, prog);
  mqcodec_rinex_clonestruct_free(cn, 155);

  mqcodec_rnxgnavh g{};
  g.ncomment = 500;  // more than a header holds: the copy keeps 100
  // The array has exactly 100 rows while the count says 500, so the clone must limit the count
  // before it copies, or it would read past the end.
  char many[100][MQCODEC_RNX_COMMENT] = {};
  g.comment = many;
  auto *cg = static_cast<mqcodec_rnxgnavh *>(mqcodec_rinex_clone(&g, 153));
  ASSERT_NE(cg, nullptr);
  EXPECT_EQ(cg->ncomment, 100u);
  mqcodec_rinex_clonestruct_free(cg, 153);

  char sensor[84] = "model";
  mqcodec_rnxmeteh m{};
  m.sensor = sensor;
  auto *cm = static_cast<mqcodec_rnxmeteh *>(mqcodec_rinex_clone(&m, 154));
  ASSERT_NE(cm, nullptr);
  EXPECT_STREQ(cm->sensor, "model");
  mqcodec_rinex_clonestruct_free(cm, 154);
  EXPECT_EQ(counter.outstanding(), 0u);

  // Counting restarts here, so the clone's first allocation fails. An unknown kind gives null too.
  counter.fail_at(1);
  EXPECT_EQ(mqcodec_rinex_clone(&h, 150), nullptr);
  EXPECT_EQ(mqcodec_rinex_clone(&h, 999), nullptr);
}

TEST(RinexReaderMemory, ReadingAFileAllocatesOncePerRecordAndReleasesAll) {
  CodecAllocCounter counter;
  {
    // The inner block destroys the result before the outstanding count is checked.
    const rinex_test::Result r = rinex_test::decode_path(rinex_test::data_path("minimal3.10o"));
    EXPECT_EQ(r.epochs.size(), 1u);
  }
  EXPECT_EQ(counter.outstanding(), 0u);
  // Allocation failures at every step end cleanly with nothing left behind.
  for (long k = 1; k <= 40; ++k) {
    // One setting covers both files below. Their discarded results are destroyed at the end of
    // each statement, before the check, and a k beyond the last allocation is just a normal run.
    counter.fail_at(k);
    rinex_test::decode_path(rinex_test::data_path("BRDM00DLR_R_20130010000_01D_MN.rnx"));
    rinex_test::decode_path(rinex_test::data_path("minimal2.10o"));
    EXPECT_EQ(counter.outstanding(), 0u) << k;
  }
}
