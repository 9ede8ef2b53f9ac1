// One float epoch's state steps (reference change, ambiguity and ionosphere updates, averages,
// screening, bias, process noise, result writer) take nothing from the general allocator
// table once the state vector has its size.
#include <gtest/gtest.h>

#include "base/platform/platform.h"
#include "base/records/strategy.h"
#include "general_alloc_counter.h"
#include "rtk/states/ambiguity.h"
#include "rtk/states/atmosphere.h"
#include "rtk/states/reference_change.h"
#include "rtk/writer/solution_writer.h"
#include "states_fixture.h"

namespace {

using namespace states_test;

TEST(StatesAllocation, EpochStepsUseNoGeneralMemory) {
  SetVKTGnssUltimateStrategy();
  Filter f;
  f->opt.gloifbopt = 1;
  f->opt.navsys = 0x05;
  auto sky = gps_sky(8);
  auto dd = make_dd(sky);
  ASSERT_EQ(udddamb(f.get(), dd.get()), 1);
  udion(5000.0, dd->time, f.get(), dd.get(), nullptr, dd->rr, dd->rr);
  udifb_ex(dd->time, f.get());
  rtkfilterfix rtk{};
  rtk.ftr = f.get();
  rtk.cmprsol.stat = 2;
  sol s{};
  const double rb[3] = {dd->rr[0] + 100.0, dd->rr[1], dd->rr[2]};
  GeneralAllocCounter counting;
  for (int epoch = 1; epoch <= 4; epoch++) {
    auto e = make_dd(sky, timeadd(dd->time, epoch));
    if (epoch % 2) set_ref(*e, 0, 2);
    ASSERT_EQ(chrefsat(f.get(), e.get()), 1);
    ASSERT_EQ(udddamb(f.get(), e.get()), 1);
    udion(5000.0, e->time, f.get(), e.get(), nullptr, e->rr, rb);
    ScreenAmbRoughBias(&rtk, e.get());
    udifb_ex(e->time, f.get());
    s.time = e->time;
    udddmwavg(f.get(), &s, e.get());
    prcnoise(f.get(), e.get(), f->P, nullptr, 1.0, 5000.0);
    s.stat = 2;
    setsolresult_single(f.get(), &rtk, 0, &s, e.get(), rb);
  }
  EXPECT_EQ(counting.calls(), 0);
  EXPECT_EQ(f->nftr, 7);
}

}  // namespace
