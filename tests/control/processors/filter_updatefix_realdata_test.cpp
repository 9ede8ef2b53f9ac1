// The filter processor's update from a fix held in a fix processor of its own, on the float
// filter of M8P run 1: the fix's datum is aligned with the filter's reference satellites before
// the fix state follows it and hands its integers to the filter.
#include <gtest/gtest.h>

#include "base/records/filter_context.h"
#include "control/processors/processors.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using float_replay::Point;
using float_replay::Replay;

int entry_of(const ddobs &dd, int sat) {
  for (int i = 0; i < dd.n; ++i)
    if (dd.sd[i].sat == sat) return i;
  return -1;
}

// Slot 0 (the first frequency) present and not slipped.
bool clean_on_slot0(const sdobs &e) { return e.fslot[0] >= 0 && (e.flags & 1) && e.slip[e.fslot[0]] == 0; }

// The fix is taken from the filter at 90 s; the float then changes its GPS reference satellite
// (at 93 s on this run). At the fix's epoch that satellite had slipped on every frequency (its
// slip flags are set in the fix's datum), while the rest of the fix's GPS entries are clean. The
// fix may not follow a slipped reference: the update takes a new reference common to both
// datums, the satellite of the filter's datum highest in the sky that is clean in both on the
// first frequency, into both datums and the fix state.
TEST(FilterUpdateFixRealData, M8pSlippedNewReferenceIsReplacedByACommonCleanOne) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  Replay rp(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  nvxlib_filter_processor *flt = nvxlib_create_filter_processor(&rp.controller(), 0);
  ASSERT_NE(flt, nullptr);
  rtk_create_opt copt{};
  copt.nsys = 1;
  copt.nfreq = 3;
  nvxlib_fix_processor *fixp = nvxlib_create_malloc_fix_processor(&copt, 1);
  ASSERT_NE(fixp, nullptr);
  rtk_single_ex *fv = nvxlib_fix_getrtksingle(fixp);
  ASSERT_EQ(nvxlib_filter_setfixsingle(flt, fv), 0);
  bool copied = false, changed = false;
  rp.after_filter = [&](rtkfilterfix &f, const Point &pt) {
    if (changed || pt.stat != 2) return;
    if (!copied && pt.t >= 90.0) {
      rtk_single_ex *lv = nvxlib_filter_getrtksingle(flt);
      ASSERT_EQ(copyrtksingle(lv, fv), 0);
      copied = true;
    } else if (copied) {
      changed = f.ftr->dd.refsatno[0] != fv->rtk->ftr->dd.refsatno[0];
    }
  };
  float_replay::feed_seconds(rp, run, [&](replay_inputs::RawEpoch &r) { return changed ? nullptr : run.base_of(r); });
  ASSERT_TRUE(changed);
  ddobs &fd = rp.filter().ftr->dd, &xd = fv->rtk->ftr->dd;
  const int a = fd.refsatno[0], old = xd.refsatno[0];
  const int ia = entry_of(xd, a);
  ASSERT_GE(ia, 0);
  sdobs &ea = xd.sd[ia];
  for (int k = 0; k < 5; ++k)
    if (ea.fslot[k] >= 0) ea.slip[ea.fslot[k]] = 1;
  // The expected common reference, by the rule.
  int want = 0;
  double el = -1.0;
  for (int i = 0; i < fd.n; ++i) {
    const sdobs &l = fd.sd[i];
    const int t = entry_of(xd, l.sat);
    if (l.sys != NVX_SYS_GPS || t < 0 || !clean_on_slot0(l) || !clean_on_slot0(xd.sd[t])) continue;
    if (l.elr > el) {
      el = l.elr;
      want = l.sat;
    }
  }
  printf("filter's new GPS reference %d, the fix's %d; common clean reference by the rule %d\n", a, old, want);
  ASSERT_NE(want, 0);
  ASSERT_NE(want, a);

  ASSERT_EQ(nvxlib_filter_updatefix(flt), 0);
  EXPECT_EQ(xd.refsatno[0], want);
  EXPECT_EQ(xd.sd[xd.refidx[0]].sat, want);
  EXPECT_EQ(fd.refsatno[0], want);
  EXPECT_EQ(fv->rtk->ftr->refsatno[0], want);  // the fix state follows its datum
  nvxlib_release_fix_processor(&fixp);
  nvxlib_release_filter_processor(&flt);
}

}  // namespace
