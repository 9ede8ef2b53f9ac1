// The processor objects: tables, ownership, getters, packet queues, the refusals of the filter,
// fix and fast process operations, and the filter pass's TDF switch and in-processing mark.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/platform/platform.h"
#include "base/records/ekf_state.h"
#include "base/records/filter_context.h"
#include "base/records/option_roles.hpp"
#include "base/records/ssat_list.h"
#include "base/time/time.h"
#include "control/processors/midinfo_queue.hpp"
#include "control/processors/processors.h"
#include "control/processors/view_roles.hpp"
#include "tests/tracking_allocator.h"

namespace {

using orbilink::processors::queue_packet;

TEST(ProcessorTables, SlotsInOrder) {
  const nvxlib_fast_ifx *fa = nvxlib_get_fast_ifx();
  const void *fast[] = {(void *)fa->create,  (void *)fa->release,    (void *)fa->setopt,
                        (void *)fa->getopt,  (void *)fa->getfast,    (void *)fa->process,
                        (void *)fa->getsol,  (void *)fa->getssatlist, (void *)fa->getstsim,
                        (void *)fa->getonepseuresult, (void *)fa->getinnerbuff, (void *)fa->getmidinfo,
                        (void *)fa->addmidinfo};
  const void *fast_named[] = {(void *)nvxlib_create_fast_processor, (void *)nvxlib_release_fast_processor,
                              (void *)nvxlib_fast_setopt, (void *)nvxlib_fast_getopt, (void *)nvxlib_fast_getfast,
                              (void *)nvxlib_fast_process, (void *)nvxlib_fast_getsol,
                              (void *)nvxlib_fast_getssatlist, (void *)nvxlib_fast_getstsim,
                              (void *)nvxlib_fast_getonepseuresult, (void *)nvxlib_fast_getinnerbuff,
                              (void *)nvxlib_fast_getmidinfo, (void *)nvxlib_fast_addmidinfo};
  static_assert(sizeof(nvxlib_fast_ifx) == 13 * sizeof(void *));
  for (int i = 0; i < 13; ++i) EXPECT_EQ(fast[i], fast_named[i]) << "fast slot " << i;

  const nvxlib_filter_ifx *fl = nvxlib_get_filter_ifx();
  const void *flt[] = {(void *)fl->create, (void *)fl->release, (void *)fl->setopt, (void *)fl->getopt,
                       (void *)fl->getrtksingle, (void *)fl->process, (void *)fl->getsol, (void *)fl->setfixsingle,
                       (void *)fl->recordfix, (void *)fl->updatefix, (void *)fl->getmidinfo, (void *)fl->addmidinfo};
  const void *flt_named[] = {(void *)nvxlib_create_filter_processor, (void *)nvxlib_release_filter_processor,
                             (void *)nvxlib_filter_setopt, (void *)nvxlib_filter_getopt,
                             (void *)nvxlib_filter_getrtksingle, (void *)nvxlib_filter_process,
                             (void *)nvxlib_filter_getsol, (void *)nvxlib_filter_setfixsingle,
                             (void *)nvxlib_filter_recordfix, (void *)nvxlib_filter_updatefix,
                             (void *)nvxlib_filter_getmidinfo, (void *)nvxlib_filter_addmidinfo};
  static_assert(sizeof(nvxlib_filter_ifx) == 12 * sizeof(void *));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(flt[i], flt_named[i]) << "filter slot " << i;

  const nvxlib_fix_ifx *fx = nvxlib_get_fix_ifx();
  const void *fix[] = {(void *)fx->create, (void *)fx->release, (void *)fx->setopt, (void *)fx->getopt,
                       (void *)fx->process, (void *)fx->getsol, (void *)fx->create_malloc, (void *)fx->getrtksingle,
                       (void *)fx->getmidinfo};
  const void *fix_named[] = {(void *)nvxlib_create_fix_processor, (void *)nvxlib_release_fix_processor,
                             (void *)nvxlib_fix_setopt, (void *)nvxlib_fix_getopt, (void *)nvxlib_fix_process,
                             (void *)nvxlib_fix_getsol, (void *)nvxlib_create_malloc_fix_processor,
                             (void *)nvxlib_fix_getrtksingle, (void *)nvxlib_fix_getmidinfo};
  static_assert(sizeof(nvxlib_fix_ifx) == 9 * sizeof(void *));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fix[i], fix_named[i]) << "fix slot " << i;

  const nvxlib_rtd_ifx *rt = nvxlib_get_rtd_ifx();
  const void *rtd[] = {(void *)rt->create, (void *)rt->release, (void *)rt->setopt, (void *)rt->getopt,
                       (void *)rt->input_sol, (void *)rt->process, (void *)rt->getsol};
  const void *rtd_named[] = {(void *)nvxlib_create_rtd_processor, (void *)nvxlib_release_rtd_processor,
                             (void *)nvxlib_rtd_setopt, (void *)nvxlib_rtd_getopt, (void *)nvxlib_rtd_input_sol,
                             (void *)nvxlib_rtd_process, (void *)nvxlib_rtd_getsol};
  static_assert(sizeof(nvxlib_rtd_ifx) == 7 * sizeof(void *));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rtd[i], rtd_named[i]) << "RTD slot " << i;

  const nvxlib_spp_ifx *sp = nvxlib_get_spp_ifx();
  const void *spp[] = {(void *)sp->create, (void *)sp->release, (void *)sp->setopt, (void *)sp->getopt,
                       (void *)sp->process, (void *)sp->setsol, (void *)sp->getsol};
  const void *spp_named[] = {(void *)nvxlib_create_spp_processor, (void *)nvxlib_release_spp_processor,
                             (void *)nvxlib_spp_setopt, (void *)nvxlib_spp_getopt, (void *)nvxlib_spp_process,
                             (void *)nvxlib_spp_setsol, (void *)nvxlib_spp_getsol};
  static_assert(sizeof(nvxlib_spp_ifx) == 7 * sizeof(void *));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(spp[i], spp_named[i]) << "SPP slot " << i;

  const nvxlib_tdf_ifx *td = nvxlib_get_tdf_ifx();
  const void *tdf[] = {(void *)td->create, (void *)td->release, (void *)td->setopt,
                       (void *)td->getopt, (void *)td->process, (void *)td->getsol};
  const void *tdf_named[] = {(void *)nvxlib_create_tdf_processor, (void *)nvxlib_release_tdf_processor,
                             (void *)nvxlib_tdf_setopt, (void *)nvxlib_tdf_getopt, (void *)nvxlib_tdf_process,
                             (void *)nvxlib_tdf_getsol};
  static_assert(sizeof(nvxlib_tdf_ifx) == 6 * sizeof(void *));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tdf[i], tdf_named[i]) << "TDF slot " << i;
}

using ProcessorObjects = tracking_allocator::Fixture;

TEST_F(ProcessorObjects, FastGettersPointIntoTheState) {
  nvxlib_fast_processor *p = nvxlib_create_fast_processor(1, 3);
  ASSERT_NE(p, nullptr);
  RTKFast *f = nvxlib_fast_getfast(p);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(nvxlib_fast_getopt(p), &f->opt);
  EXPECT_EQ(nvxlib_fast_getsol(p), &f->psr.sol);
  EXPECT_EQ(nvxlib_fast_getssatlist(p), &f->ssatlist);
  EXPECT_EQ(nvxlib_fast_getonepseuresult(p), &f->psr);
  EXPECT_EQ(nvxlib_fast_getstsim(p, 1), &f->stsim1);
  for (int mode : {0, 2, 7}) EXPECT_EQ(nvxlib_fast_getstsim(p, mode), &f->stsim2) << mode;
  nvxlib_innerbuff *ib = nvxlib_fast_getinnerbuff(p);
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->capacity, 51200);
  EXPECT_EQ(nvxlib_fast_addmidinfo(p, nullptr), 0);
  prcopt o{};
  initial_opt_default(&o);
  o.elmask = 0.25;
  EXPECT_EQ(nvxlib_fast_setopt(p, &o), 0);
  EXPECT_EQ(f->opt.elmask, 0.25);
  // Null handles give null (getters) or -1.
  EXPECT_EQ(nvxlib_fast_getfast(nullptr), nullptr);
  EXPECT_EQ(nvxlib_fast_getstsim(nullptr, 1), nullptr);
  EXPECT_EQ(nvxlib_fast_getinnerbuff(nullptr), nullptr);
  EXPECT_EQ(nvxlib_fast_setopt(nullptr, &o), -1);
  EXPECT_EQ(nvxlib_fast_getmidinfo(nullptr, nullptr, 10), 0);
  EXPECT_EQ(nvxlib_release_fast_processor(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(nvxlib_release_fast_processor(&p), 0);  // a null handle does nothing
  EXPECT_EQ(nvxlib_release_fast_processor(nullptr), -1);
  EXPECT_EQ(live(), 0u);
}

// A create that cannot allocate any one of its records frees what it made and gives null.
TEST_F(ProcessorObjects, CreateFailureLeavesNothing) {
  rtk_ex rtk{};
  ASSERT_EQ(rtkinit_ex(&rtk, 0, 1, 1, 3), 1);
  const size_t base = live();
  rtk_create_opt copt{};
  copt.nsys = 1;
  copt.nfreq = 3;
  using Make = void *(*)(rtk_ex *, const rtk_create_opt *);
  struct Kind {
    const char *name;
    Make make;
    void (*free)(void *);
  } kinds[] = {
      {"fast", [](rtk_ex *, const rtk_create_opt *) -> void * { return nvxlib_create_fast_processor(1, 3); },
       [](void *p) { auto *h = static_cast<nvxlib_fast_processor *>(p); nvxlib_release_fast_processor(&h); }},
      {"filter", [](rtk_ex *r, const rtk_create_opt *) -> void * { return nvxlib_create_filter_processor(r, 0); },
       [](void *p) { auto *h = static_cast<nvxlib_filter_processor *>(p); nvxlib_release_filter_processor(&h); }},
      {"fix6", [](rtk_ex *, const rtk_create_opt *c) -> void * { return nvxlib_create_malloc_fix_processor(c, 1); },
       [](void *p) { auto *h = static_cast<nvxlib_fix_processor *>(p); nvxlib_release_fix_processor(&h); }},
      {"rtd", [](rtk_ex *, const rtk_create_opt *) -> void * { return nvxlib_create_rtd_processor(1, 1); },
       [](void *p) { auto *h = static_cast<nvxlib_rtd_processor *>(p); nvxlib_release_rtd_processor(&h); }},
      {"spp", [](rtk_ex *, const rtk_create_opt *) -> void * { return nvxlib_create_spp_processor(1, 1); },
       [](void *p) { auto *h = static_cast<nvxlib_spp_processor *>(p); nvxlib_release_spp_processor(&h); }},
      {"tdf", [](rtk_ex *, const rtk_create_opt *) -> void * { return nvxlib_create_tdf_processor(); },
       [](void *p) { auto *h = static_cast<nvxlib_tdf_processor *>(p); nvxlib_release_tdf_processor(&h); }},
  };
  for (const Kind &k : kinds) {
    tracking_allocator::g_made = 0;
    void *ok = k.make(&rtk, &copt);
    ASSERT_NE(ok, nullptr) << k.name;
    const int made = tracking_allocator::g_made;
    k.free(ok);
    EXPECT_EQ(live(), base) << k.name;
    for (int n = 0; n < made; ++n) {
      tracking_allocator::g_fail_after = n;
      void *p = k.make(&rtk, &copt);
      tracking_allocator::g_fail_after = -1;
      if (p) {  // an allocation whose failure the record tolerates (a member left null)
        k.free(p);
      }
      EXPECT_EQ(live(), base) << k.name << " failing allocation " << n;
    }
  }
  rtkfree_ex(&rtk);
}

TEST_F(ProcessorObjects, CodeProcessorsBorrowOrCopy) {
  prcopt opt{};
  initial_opt_default(&opt);
  sol s{};
  nvxlib_spp_processor *spp = nvxlib_create_spp_processor(0, 0);
  nvxlib_rtd_processor *rtd = nvxlib_create_rtd_processor(0, 0);
  EXPECT_EQ(nvxlib_spp_setopt(spp, &opt), 0);
  EXPECT_EQ(nvxlib_rtd_setopt(rtd, &opt), 0);
  EXPECT_EQ(nvxlib_spp_getopt(spp), &opt);
  EXPECT_EQ(nvxlib_rtd_getopt(rtd), &opt);
  EXPECT_EQ(nvxlib_spp_setsol(spp, &s), 0);
  EXPECT_EQ(nvxlib_rtd_input_sol(rtd, &s), 0);
  EXPECT_EQ(nvxlib_spp_getsol(spp), &s);
  EXPECT_EQ(nvxlib_rtd_getsol(rtd), &s);
  EXPECT_EQ(nvxlib_spp_setsol(spp, nullptr), -1);
  EXPECT_EQ(nvxlib_rtd_input_sol(rtd, nullptr), -1);
  nvxlib_release_spp_processor(&spp);
  nvxlib_release_rtd_processor(&rtd);

  // With own records the given ones are copied; the own options start from the defaults.
  spp = nvxlib_create_spp_processor(1, 1);
  ASSERT_NE(spp, nullptr);
  EXPECT_EQ(nvxlib_spp_getopt(spp)->navsys, 45);
  opt.navsys = 1;
  s.stat = 4;
  nvxlib_spp_setopt(spp, &opt);
  nvxlib_spp_setsol(spp, &s);
  EXPECT_NE(nvxlib_spp_getopt(spp), &opt);
  EXPECT_EQ(nvxlib_spp_getopt(spp)->navsys, 1);
  EXPECT_NE(nvxlib_spp_getsol(spp), &s);
  EXPECT_EQ(nvxlib_spp_getsol(spp)->stat, 4);
  nvxlib_release_spp_processor(&spp);

  nvxlib_tdf_processor *tdf = nvxlib_create_tdf_processor();
  ASSERT_NE(tdf, nullptr);
  EXPECT_EQ(nvxlib_tdf_process(tdf), 0);
  EXPECT_EQ(nvxlib_tdf_setopt(tdf, &opt), 0);
  ASSERT_NE(nvxlib_tdf_getopt(tdf), nullptr);
  EXPECT_EQ(*nvxlib_tdf_getopt(tdf), 0);
  EXPECT_NE(nvxlib_tdf_getsol(tdf), nvxlib_tdf_getopt(tdf));
  nvxlib_release_tdf_processor(&tdf);
  EXPECT_EQ(live(), 0u);
}

TEST_F(ProcessorObjects, FixViewOwnership) {
  rtk_ex rtk{};
  ASSERT_EQ(rtkinit_ex(&rtk, 0, 1, 1, 3), 1);
  const size_t base = live();
  nvxlib_filter_processor *flt = nvxlib_create_filter_processor(&rtk, 0);
  ASSERT_NE(flt, nullptr);
  EXPECT_EQ(nvxlib_create_filter_processor(&rtk, 1), nullptr);  // outside the filter set
  rtk_single_ex *view = nvxlib_filter_getrtksingle(flt);
  EXPECT_EQ(view->rtk, &rtk.flt[0]);
  EXPECT_EQ(nvxlib_filter_getsol(flt), rtk.flt[0].sol);

  // Slot 0 shares the filter's view and leaves it at release.
  nvxlib_fix_processor *fix = nvxlib_create_fix_processor(view);
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(nvxlib_fix_getrtksingle(fix), view);
  EXPECT_EQ(nvxlib_fix_getsol(fix), rtk.flt[0].sol);
  nvxlib_release_fix_processor(&fix);
  EXPECT_EQ(fix, nullptr);
  EXPECT_EQ(view->rtk, &rtk.flt[0]);
  EXPECT_NE(view->rtk->ftr, nullptr);

  // Slot 6 owns a view with its own filter state, freed at release.
  rtk_create_opt copt{};
  copt.nsys = 1;
  copt.nfreq = 3;
  const size_t before = live();
  fix = nvxlib_create_malloc_fix_processor(&copt, 2);
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(fix->owns, 1);
  rtk_single_ex *own = nvxlib_fix_getrtksingle(fix);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own->rtk, nullptr);
  EXPECT_NE(own->rtk, &rtk.flt[0]);
  EXPECT_EQ(own->rtk->filterid, 2);
  EXPECT_GT(live(), before);
  EXPECT_EQ(nvxlib_filter_setfixsingle(flt, own), 0);
  EXPECT_EQ(nvxlib_filter_setfixsingle(flt, nullptr), -1);
  own->rtk->ftr->fixtime.time = 1234;
  EXPECT_EQ(nvxlib_filter_updatefix(flt), 0);
  EXPECT_EQ(rtk.flt[0].ftr->fixtime.time, 1234);
  EXPECT_EQ(nvxlib_filter_recordfix(flt), 0);
  EXPECT_EQ(nvxlib_filter_recordfix(nullptr), -1);
  nvxlib_release_fix_processor(&fix);
  EXPECT_EQ(live(), before);
  nvxlib_release_filter_processor(&flt);
  EXPECT_EQ(live(), base);
  rtkfree_ex(&rtk);
}

// Drain: whole packets only, in order; one that does not fit stays queued with those after it,
// so that no reader meets a cut packet and no packet is lost (a 30-byte buffer takes nothing and
// the two packets come out whole on the next drains).
TEST_F(ProcessorObjects, DrainWritesWholePacketsOnly) {
  nvxlib_fast_processor *p = nvxlib_create_fast_processor(1, 3);
  ASSERT_NE(p, nullptr);
  const nvxlib_time t1 = gpst2time(2000, 345600.25), t2 = gpst2time(2000, 345601.5);
  ASSERT_TRUE(queue_packet(p->queue, p->queued, NVX_FAST_MIDQ, 10, &t1, &t2));
  ASSERT_TRUE(queue_packet(p->queue, p->queued, NVX_FAST_MIDQ, 11, &t2, &t1));
  uint8_t want[72], got[80];
  nvxlib_midinfo_to_buff(p->queue, want, 36);
  nvxlib_midinfo_to_buff(p->queue + NVX_MIDINFO_MAXSZ, want + 36, 36);

  EXPECT_EQ(nvxlib_fast_getmidinfo(p, got, 30), 0);
  EXPECT_EQ(p->queued, 2);
  EXPECT_EQ(nvxlib_fast_getmidinfo(p, got, 40), 36);
  EXPECT_EQ(memcmp(got, want, 36), 0);
  EXPECT_EQ(p->queued, 1);
  EXPECT_EQ(nvxlib_fast_getmidinfo(p, got, 80), 36);
  EXPECT_EQ(memcmp(got, want + 36, 36), 0);
  EXPECT_EQ(p->queued, 0);
  EXPECT_EQ(nvxlib_fast_getmidinfo(p, got, 80), 0);

  // A full queue drops new packets; the drain then returns them all.
  for (int i = 0; i < 20; ++i) queue_packet(p->queue, p->queued, NVX_FAST_MIDQ, 10, &t1, &t1);
  EXPECT_EQ(p->queued, NVX_FAST_MIDQ);
  uint8_t big[NVX_FAST_MIDQ * 36];
  EXPECT_EQ(nvxlib_fast_getmidinfo(p, big, sizeof big), NVX_FAST_MIDQ * 36);
  EXPECT_EQ(p->queued, 0);
  nvxlib_release_fast_processor(&p);
}

TEST_F(ProcessorObjects, FastProcessRefusalsAndBaseEpoch) {
  nvxlib_fast_processor *p = nvxlib_create_fast_processor(1, 3);
  ASSERT_NE(p, nullptr);
  rtk_ex rtk{};
  ASSERT_EQ(rtkinit_ex(&rtk, 0, 1, 1, 3), 1);
  navt nav{};
  prcstep step{};
  RTKFast &f = *nvxlib_fast_getfast(p);
  OnePseuResult &r = f.psr;
  r.obs[0].rcv = 1;
  r.obs[0].time = gpst2time(2000, 100.0);
  r.obs[1].rcv = 2;
  r.obs[1].time = gpst2time(2000, 99.5);
  r.nrov = 1;
  r.nbase = 1;
  r.nobs = 2;
  EXPECT_EQ(nvxlib_fast_process(nullptr, &rtk, &step, nullptr, &nav, nullptr), -1);
  EXPECT_EQ(nvxlib_fast_process(p, nullptr, &step, nullptr, &nav, nullptr), -1);
  EXPECT_EQ(nvxlib_fast_process(p, &rtk, &step, nullptr, nullptr, nullptr), -1);
  f.opt.mode = 1;
  r.sol.stat = 4;
  r.sol.posvel[0] = 7.0;
  EXPECT_EQ(nvxlib_fast_process(p, &rtk, &step, nullptr, &nav, nullptr), -1);
  EXPECT_EQ(r.sol.stat, 4);
  EXPECT_EQ(r.sol.posvel[0], 7.0);
  EXPECT_EQ(timediff(r.sol.reftime, r.obs[1].time), 0.0);  // the base epoch is taken first
  f.opt.mode = 2;
  EXPECT_EQ(nvxlib_fast_process(p, &rtk, &step, nullptr, &nav, nullptr), 0);
  rtkfree_ex(&rtk);
  nvxlib_release_fast_processor(&p);
}

// An epoch without double differences counts as not fixed; the count saturates at 250 (it
// does not wrap to 0) and a count above 6 clears the prediction count. The final step still
// runs on such an epoch: with mode 1 and no reference it leaves the solution as it is.
TEST_F(ProcessorObjects, FastProcessFailedEpochCount) {
  nvxlib_fast_processor *p = nvxlib_create_fast_processor(1, 3);
  ASSERT_NE(p, nullptr);
  rtk_ex rtk{};
  ASSERT_EQ(rtkinit_ex(&rtk, 0, 1, 1, 3), 1);
  navt nav{};
  prcstep step{};
  FRTControl ctl{};
  ASSERT_EQ(InitFRTControl(&ctl), 1);
  RTKFast &f = *nvxlib_fast_getfast(p);
  f.opt.mode = 2;
  f.psr.sol.stat = 4;
  struct Case {
    uint8_t before, after, pred_after;
  } cases[] = {{0, 1, 9}, {6, 7, 0}, {249, 250, 0}, {250, 250, 0}};
  for (const Case &k : cases) {
    f.qual.nonfix_cnt = k.before;
    f.qual.pred_cnt = 9;
    EXPECT_EQ(nvxlib_fast_process(p, &rtk, &step, &ctl, &nav, nullptr), 0);
    EXPECT_EQ(f.qual.nonfix_cnt, k.after) << int(k.before);
    EXPECT_EQ(f.qual.pred_cnt, k.pred_after) << int(k.before);
  }
  EXPECT_EQ(p->queued, 0);  // no packet without double differences
  EndFRTControl(&ctl);
  rtkfree_ex(&rtk);
  nvxlib_release_fast_processor(&p);
}

// ---- filter and fix processing: refusals --------------------------------------------------------

uint32_t g_tick = 0;
uint32_t test_tick() { return g_tick; }

class FilterSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rtkinit_ex(&rtk_, 0, 1, 1, 3), 1);
    initial_opt_default(&opt_);
    opt_.maxtdiff = 30.0;
    flt_ = nvxlib_create_filter_processor(&rtk_, 0);
    ASSERT_NE(flt_, nullptr);
    nvxlib_filter_setopt(flt_, &opt_);
    fix_ = nvxlib_create_fix_processor(nvxlib_filter_getrtksingle(flt_));
    nvxlib_fix_setopt(fix_, &opt_);
    ASSERT_EQ(InitFRTControl(&ctl_), 1);
    // A captured DGPS epoch: one rover and one base observation, no pairs.
    OnePseuResult &r = ctl_.psr;
    r.obs[0].rcv = 1;
    r.obs[0].time = gpst2time(2000, 1000.0);
    r.obs[1].rcv = 2;
    r.obs[1].time = r.obs[0].time;
    r.nrov = r.nbase = 1;
    r.nobs = 2;
    r.sol.stat = 4;
    r.sol.time = r.obs[0].time;
    filter_sol().time = gpst2time(2000, 999.0);
  }
  void TearDown() override {
    nvxlib_replace_tickget_func(nvxlib_tickget_donothing_func);
    EndFRTControl(&ctl_);
    nvxlib_release_fix_processor(&fix_);
    nvxlib_release_filter_processor(&flt_);
    rtkfree_ex(&rtk_);
  }
  sol &filter_sol() { return *rtk_.flt[0].sol; }
  rtk_single_ex &view() { return *nvxlib_filter_getrtksingle(flt_); }
  int filter() { return nvxlib_filter_process(flt_, &ctl_, &step_, &nav_, nullptr, &msg_); }
  int fix() { return nvxlib_fix_process(fix_, &ctl_, &step_, nullptr); }

  rtk_ex rtk_{};
  prcopt opt_{};
  nvxlib_filter_processor *flt_ = nullptr;
  nvxlib_fix_processor *fix_ = nullptr;
  FRTControl ctl_{};
  prcstep step_{};
  navt nav_{};
  nvxlib_rtkmsg msg_{};
};

TEST_F(FilterSteps, FilterRefusalCodes) {
  EXPECT_EQ(nvxlib_filter_process(nullptr, &ctl_, &step_, &nav_, nullptr, &msg_), -1);
  EXPECT_EQ(nvxlib_filter_process(flt_, &ctl_, &step_, &nav_, nullptr, nullptr), -1);
  // A filter waiting for its fix (push mode off).
  view().fixstate = 1;
  EXPECT_EQ(filter(), -9);
  view().fixstate = 0;
  // An epoch 0.5 s after the filter's solution is refused and marks the skip byte; 1.0 s runs.
  filter_sol().time = timeadd(ctl_.psr.obs[0].time, -0.5);
  EXPECT_EQ(filter(), -2);
  EXPECT_EQ(orbilink::skip_byte(view()), 1);
  filter_sol().time = timeadd(ctl_.psr.obs[0].time, -1.0);
  EXPECT_EQ(filter(), 0);
  EXPECT_EQ(orbilink::skip_byte(view()), 0);
  EXPECT_EQ(step_.nepoch, 1);
  EXPECT_EQ(nvxlib_filter_getmidinfo(flt_, nullptr, 0), 0);
  uint8_t out[40];
  EXPECT_EQ(nvxlib_filter_getmidinfo(flt_, out, sizeof out), 36);  // the type-20 packet of the epoch
  EXPECT_EQ(out[22], 20);
  // Missing receivers, a solution without status, differential data too old, a week below 1.
  filter_sol().time = timeadd(ctl_.psr.obs[0].time, -1.0);
  ctl_.psr.nbase = 0;
  EXPECT_EQ(filter(), -3);
  ctl_.psr.nbase = 1;
  ctl_.psr.sol.stat = 0;
  EXPECT_EQ(filter(), -1);
  ctl_.psr.sol.stat = 4;
  ctl_.psr.sol.age = 31.0f;
  EXPECT_EQ(filter(), -5);
  EXPECT_EQ(orbilink::skip_byte(view()), 1);
  ctl_.psr.sol.age = 0.0f;
  view().opt.mode = 1;
  EXPECT_EQ(filter(), -1);
}

TEST_F(FilterSteps, TickGapAgainstTheLeastInterval) {
  // The default least interval is 0: the filter runs with ticks that read 0.
  EXPECT_EQ(orbilink::least_tick_interval(opt_), 0);
  filter_sol().time = timeadd(ctl_.psr.obs[0].time, -1.0);
  EXPECT_EQ(filter(), 0);
  // With a tick hook, a gap below the interval refuses, one at it runs.
  nvxlib_replace_tickget_func(test_tick);
  orbilink::least_tick_interval(view().opt) = 100;
  step_.tick_end = 1000;
  g_tick = 1099;
  filter_sol().time = timeadd(ctl_.psr.obs[0].time, -1.0);
  EXPECT_EQ(filter(), -8);
  EXPECT_EQ(step_.tick_gap, 99);
  g_tick = 1100;
  EXPECT_EQ(filter(), 0);
  EXPECT_EQ(step_.tick_end, 1100);
  view().fixstate = 1;
  step_.tick_end = 1100;
  g_tick = 1150;
  EXPECT_EQ(fix(), -7);
  g_tick = 1200;
  filter_sol().stat = 2;
  EXPECT_EQ(fix(), 4);
}

TEST_F(FilterSteps, FixCodesAndItsPacket) {
  EXPECT_EQ(nvxlib_fix_process(nullptr, &ctl_, &step_, nullptr), -1);
  view().fixstate = 0;
  EXPECT_EQ(fix(), -8);
  view().fixstate = 3;
  EXPECT_EQ(fix(), -8);
  view().fixstate = 1;
  ctl_.psr.nrov = 0;
  EXPECT_EQ(fix(), -3);
  ctl_.psr.nrov = 1;
  ctl_.psr.sol.stat = 0;
  EXPECT_EQ(fix(), -1);
  ctl_.psr.sol.stat = 4;
  EXPECT_EQ(view().fixstate, 1);  // refusals leave the view
  // A float solution ends float (4); the fix step is complete and queues its packet.
  filter_sol().stat = 2;
  filter_sol().time = gpst2time(2000, 345600.0006);
  EXPECT_EQ(fix(), 4);
  EXPECT_EQ(view().fixstate, 3);
  uint8_t out[40];
  ASSERT_EQ(nvxlib_fix_getmidinfo(fix_, out, sizeof out), 40);
  EXPECT_EQ(out[22], 30);
  EXPECT_EQ(out[4] | (out[5] << 8), 14);
  const uint32_t ms = out[10] | (out[11] << 8) | (out[12] << 16) | (static_cast<uint32_t>(out[13]) << 24);
  EXPECT_EQ(ms, 345600001u);
  EXPECT_EQ(out[32] | (out[33] << 8), 0);  // filter index
  EXPECT_EQ(out[34] | (out[35] << 8), 2);  // solution status
  // A solution that was not float is neither fixed nor float: -6.
  view().fixstate = 1;
  filter_sol().stat = 5;
  EXPECT_EQ(fix(), -6);
}

// ---- filter processing: the TDF switch and the in-processing mark -----------------------------

// Types of the mid-info packets drained from a buffer (22-byte header with the payload length at
// bytes 4-5, the payload starting with its type, a 4-byte check).
std::vector<int> packet_types(const uint8_t *b, int n) {
  std::vector<int> types;
  for (int at = 0; at + 26 <= n;) {
    const int len = b[at + 4] | (b[at + 5] << 8);
    types.push_back(b[at + 22]);
    at += 26 + len;
  }
  return types;
}

// With the filter's TDF switch set, a pass leaves out the satellite-list update with its slip and
// SNR records, the INS aiding and the epoch's packet; the float update and the bookkeeping around
// it still run. The same filter with the switch 0 runs them all.
TEST_F(FilterSteps, TdfSwitchLeavesOutTheSlipAndAidingSteps) {
  OnePseuResult &r = ctl_.psr;
  r.obs[0].sat = r.obs[1].sat = 5;
  nvxlib_ekf_state *ekf = nvxlib_ekf_state_create(120, 287);
  ASSERT_NE(ekf, nullptr);
  ekf->valid = 1;
  ekf->aid_flags = NVX_EKF_AID_POS;
  ekf->time = r.obs[0].time;
  struct Case {
    uint8_t sw;
    int msg;                 // RTK message cell after the pass
    bool listed;             // the satellite entered the filters' satellite list
    std::vector<int> types;  // packets of the pass
  };
  const Case cases[] = {{1, 0, false, {}}, {0, 1, true, {20}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sw);
    rtk_.flt[0].tdfswitch = c.sw;
    msg_.msg = 0;
    const int epochs = step_.nepoch;
    filter_sol().time = timeadd(r.obs[0].time, -1.0);
    orbilink::skip_byte(view()) = 1;
    EXPECT_EQ(nvxlib_filter_process(flt_, &ctl_, &step_, &nav_, ekf, &msg_), 0);
    EXPECT_EQ(msg_.msg, c.msg);
    EXPECT_EQ(idxssat(view().ssats, 5, "test") >= 0, c.listed);
    uint8_t out[8 * NVX_MIDINFO_MAXSZ];
    const int n = nvxlib_filter_getmidinfo(flt_, out, sizeof out);
    std::vector<int> types = packet_types(out, n);
    // An aided pass queues the import's packet (type 21) first when the import took.
    if (c.msg == 1 && !types.empty() && types.front() == 21) types.erase(types.begin());
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(step_.nepoch, epochs + 1);
    EXPECT_EQ(orbilink::skip_byte(view()), 0);
    EXPECT_EQ(timediff(filter_sol().time, r.obs[0].time), 0.0);
  }
  nvxlib_ekf_state_release(ekf);
}

// A pass marks the filter solution as in processing when it takes the code solution in; a pass
// that then refuses it as too old clears the mark, one refused before taking it leaves the mark.
TEST_F(FilterSteps, InProcessingMarkAndTheAgeRefusal) {
  OnePseuResult &r = ctl_.psr;
  EXPECT_EQ(filter_sol().inproc, 0);
  filter_sol().time = timeadd(r.obs[0].time, -1.0);
  ASSERT_EQ(filter(), 0);
  EXPECT_EQ(filter_sol().inproc, 1);
  filter_sol().time = timeadd(r.obs[0].time, -0.5);
  ASSERT_EQ(filter(), -2);
  EXPECT_EQ(filter_sol().inproc, 1);
  r.sol.age = 31.0f;  // beyond the 30 s limit
  filter_sol().time = timeadd(r.obs[0].time, -1.0);
  ASSERT_EQ(filter(), -5);
  EXPECT_EQ(filter_sol().inproc, 0);
  EXPECT_EQ(orbilink::skip_byte(view()), 1);
  r.sol.age = 30.0f;  // at the limit
  filter_sol().time = timeadd(r.obs[0].time, -1.0);
  ASSERT_EQ(filter(), 0);
  EXPECT_EQ(filter_sol().inproc, 1);
}

}  // namespace
