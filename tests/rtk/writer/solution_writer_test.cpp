// Epoch solution writer: only fixed and float results are written; baseline length and height
// difference against the reference; the compact solution as a baseline vector in mode 3; the
// datum set of a float result; the lite history of a fixed one.
#include "rtk/writer/solution_writer.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <memory>

#include "base/models/coords.h"
#include "../states/states_fixture.h"

namespace {

using namespace states_test;

struct Scene {
  Filter f;
  rtkfilterfix rtk{};
  std::unique_ptr<sol> s = std::make_unique<sol>();
  std::unique_ptr<ddobs> dd = make_dd(gps_sky(4));
  double rb[3], up[3];
  Scene() {
    memset(s.get(), 0, sizeof(sol));
    const double pos[3] = {0.7, 2.0, 30.0};
    pos2ecef(pos, rb);
    const double pos2[3] = {0.7, 2.0, 42.5};
    pos2ecef(pos2, up);
    for (int i = 0; i < 3; i++) s->posvel[i] = up[i];
    s->time = dd->time;
    s->poscov[0] = 0.01f;
    rtk.ftr = f.get();
  }
};

TEST(Setsolresult, OnlyFixedAndFloatAreWritten) {
  for (uint8_t stat : {0, 3, 4, 5}) {
    Scene c;
    c.s->stat = stat;
    EXPECT_EQ(setsolresult_single(c.f.get(), &c.rtk, 0, c.s.get(), c.dd.get(), c.rb), 0);
    EXPECT_EQ(c.s->baselen, 0.0);
    EXPECT_EQ(c.rtk.prevsol.time.time, 0);
    EXPECT_EQ(c.f->dd.n, 0);
  }
}

TEST(Setsolresult, FloatWritesBaselineCompactSolutionAndDatum) {
  for (int posmode : {0, 3}) {
    Scene c;
    c.s->stat = 2;
    // The datum held a larger set before: its entries beyond the new count stay as they were.
    memset(&c.f->dd, 0x5a, sizeof(ddobs));
    auto before = std::make_unique<ddobs>();
    memcpy(before.get(), &c.f->dd, sizeof(ddobs));
    ASSERT_EQ(setsolresult_single(c.f.get(), &c.rtk, posmode, c.s.get(), c.dd.get(), c.rb), 1);
    EXPECT_NEAR(c.s->baselen, 12.5, 1e-6);
    EXPECT_NEAR(c.s->hgtdiff, 12.5, 1e-6);
    EXPECT_EQ(c.rtk.prevsol.stat, 2);
    EXPECT_EQ(c.rtk.prevsol.time.time, c.s->time.time);
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(c.rtk.prevsol.rr[i], posmode == 3 ? c.up[i] - c.rb[i] : c.up[i], 1e-9);
    const size_t used = sizeof(sdobs) * static_cast<size_t>(c.dd->n);
    EXPECT_EQ(memcmp(c.f->dd.sd, c.dd->sd, used), 0);
    EXPECT_EQ(memcmp(&c.f->dd.rr, &c.dd->rr, sizeof(ddobs) - offsetof(ddobs, rr)), 0);
    EXPECT_EQ(memcmp(&c.f->dd.sd[c.dd->n], &before->sd[c.dd->n], sizeof(c.f->dd.sd) - used), 0);
    EXPECT_EQ(c.s->lite.n, 0);
  }
  Scene c;
  c.s->stat = 2;
  EXPECT_EQ(setsolresult_single(c.f.get(), &c.rtk, 0, c.s.get(), nullptr, c.rb), 0);  // float needs its set
}

TEST(Setsolresult, FixedEntersTheLiteHistory) {
  Scene c;
  c.s->stat = 1;
  ASSERT_EQ(setsolresult_single(c.f.get(), &c.rtk, 0, c.s.get(), nullptr, c.rb), 1);
  EXPECT_EQ(c.s->lite.n, 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(c.s->lite.addpos[i], c.up[i]);
  EXPECT_EQ(c.f->dd.n, 0);  // the datum set is left alone
  EXPECT_EQ(c.rtk.prevsol.stat, 1);
}

}  // namespace
