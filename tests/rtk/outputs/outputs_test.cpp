// Float solution outputs: the code-solution copy and the reference-solution look-ups.
#include "rtk/outputs/outputs.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<sol> blank() {
  auto s = std::make_unique<sol>();
  memset(s.get(), 0, sizeof(sol));
  return s;
}

nvxlib_time at(int64_t s, double f = 0.0) { return nvxlib_time{1700000000 + s, f}; }

std::vector<solinpt> list(const std::vector<nvxlib_time> &times) {
  std::vector<solinpt> v(times.size());
  memset(v.data(), 0, sizeof(solinpt) * v.size());
  for (size_t i = 0; i < v.size(); i++) {
    v[i].time = times[i];
    v[i].stat = 1;
    v[i].pos[0] = 100.0 + static_cast<double>(i);
  }
  return v;
}

}  // namespace

TEST(FloatOutputs, CodeSolutionCopyTakesItsFieldsOnly) {
  auto src = blank(), dst = blank();
  src->time = at(5, 0.2);
  src->posvel[5] = 0.5;
  src->poscov[2] = 1.5f;
  src->velcov[0] = 0.25f;
  src->vstat = 5;
  src->dtr[3] = 1e-4;
  src->type = 0;
  src->stat = 5;
  src->ns = 12;
  src->age = 1.5f;
  src->std3d = 2.0;
  src->stdv = 3.0;
  src->predhist[0].d[1] = 2;
  src->predhist[1].d[1] = 7;
  src->lockcnt = 9;
  src->arcnt[1] = 4;
  src->infsol.stat = 1;
  src->stmode = 3;
  src->stcount = 60;
  src->adapttime = at(1);
  src->satlist[0] = 17;  // not part of the code solution
  dst->satlist[0] = 3;
  dst->predhist[0].d[1] = 1;
  ASSERT_EQ(extractpseusol(dst.get(), src.get()), 1);
  EXPECT_EQ(dst->time.sec, 0.2);
  EXPECT_EQ(dst->posvel[5], 0.5);
  EXPECT_EQ(dst->poscov[2], 1.5f);
  EXPECT_EQ(dst->velcov[0], 0.25f);
  EXPECT_EQ(dst->vstat, 5);
  EXPECT_EQ(dst->dtr[3], 1e-4);
  EXPECT_EQ(dst->stat, 5);
  EXPECT_EQ(dst->ns, 12);
  EXPECT_EQ(dst->age, 1.5f);
  EXPECT_EQ(dst->std3d, 2.0);
  EXPECT_EQ(dst->stdv, 3.0);
  EXPECT_EQ(dst->predhist[1].d[1], 2);  // the first history into the second
  EXPECT_EQ(dst->predhist[0].d[1], 1);
  EXPECT_EQ(dst->lockcnt, 9);
  EXPECT_EQ(dst->arcnt[1], 4);
  EXPECT_EQ(dst->infsol.stat, 1);
  EXPECT_EQ(dst->stmode, 3);
  EXPECT_EQ(dst->stcount, 60);
  EXPECT_EQ(dst->adapttime.time, at(1).time);
  EXPECT_EQ(dst->satlist[0], 3);
  EXPECT_EQ(extractpseusol(nullptr, src.get()), 0);
}

TEST(FloatOutputs, ReferenceSolutionOfAnEpoch) {
  std::vector<solinpt> one = list({at(10)});
  solinpt *item = nullptr;
  int index = 7;
  ASSERT_EQ(getrefsol_list(at(10), one.data(), 1, &item, &index), 1);
  EXPECT_EQ(item, &one[0]);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(one[0].frameok, 1);

  // 0.5 ms after the item: beyond 1e-6 s for the look-up, within 0.01 s for the input.
  EXPECT_EQ(getrefsol_list(at(10, 0.0005), one.data(), 1, &item, &index), 0);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(getsolinput_list(at(10, 0.0005), one.data(), 1, -1), &one[0]);
  EXPECT_EQ(getsolinput_list(at(10, 0.02), one.data(), 1, -1), nullptr);
  EXPECT_EQ(getsolinput_list(at(10), one.data(), 1, 0), nullptr);

  // Several items: every epoch of the list is found by the bisection; gaps and the ends are not.
  std::vector<solinpt> v = list({at(1), at(2), at(3), at(5), at(8), at(13), at(21)});
  const int64_t epochs[] = {1, 2, 3, 5, 8, 13, 21};
  for (int k = 0; k < 7; k++) {
    ASSERT_EQ(getrefsol_list(at(epochs[k]), v.data(), 7, &item, &index), 1) << k;
    EXPECT_EQ(item, &v[k]);
    EXPECT_EQ(index, k > 0 ? k - 1 : 0);
  }
  for (int64_t t : {0, 4, 9, 22}) EXPECT_EQ(getrefsol_list(at(t), v.data(), 7, &item, nullptr), 0) << t;
  v[3].stat = 0;
  EXPECT_EQ(getrefsol_list(at(5), v.data(), 7, &item, &index), 0);
  EXPECT_EQ(getrefsol_list(at(5), v.data(), 0, &item, &index), 0);
  EXPECT_EQ(getrefsol_list(at(5), nullptr, 7, &item, &index), 0);
  EXPECT_EQ(v[0].pos[0], 100.0);  // the frame conversion of this system changes nothing
}

// The fast state's solution-input history as its writer leaves it: entry 0 the newest input (a
// float at 20.3 s), then the whole-second fixes newest first.
TEST(FloatOutputs, ReferenceSolutionFromTheFastHistory) {
  std::vector<solinpt> hist = list({at(20, 0.3), at(20), at(19), at(18), at(16), at(13)});
  hist[0].stat = 2;
  auto fast = std::make_unique<RTKFast>();
  memset(static_cast<void *>(fast.get()), 0, sizeof(RTKFast));
  fast->solin = hist.data();
  fast->solin_n = 6;
  fast->solin_max = 6;

  solinpt *item = nullptr;
  int index = 7;
  ASSERT_EQ(getrefsol(at(20, 0.3), fast.get(), &item, &index), 1);
  EXPECT_EQ(item, &hist[0]);
  EXPECT_EQ(index, 0);
  const int64_t fixes[] = {20, 19, 18, 16, 13};
  for (int k = 1; k <= 5; k++) {
    ASSERT_EQ(getrefsol(at(fixes[k - 1]), fast.get(), &item, &index), 1) << k;
    EXPECT_EQ(item, &hist[k]);
    EXPECT_EQ(index, k - 1);
    // The index given back leads getsolinput to the same entry, within 0.01 s.
    EXPECT_EQ(getsolinput(at(fixes[k - 1], 0.005), fast.get(), index), &hist[k]);
  }
  for (int64_t t : {12, 14, 17, 21}) {
    EXPECT_EQ(getrefsol(at(t), fast.get(), &item, &index), 0) << t;
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(index, -1);
  }
  EXPECT_EQ(getsolinput(at(13), fast.get(), 5), nullptr);  // no entry 6
  // A search for ascending order misses entries of this list.
  EXPECT_EQ(getrefsol_list(at(19), hist.data(), 6, &item, &index), 0);

  // A fix copied into entry 0 as well as entry 1 is found at entry 0.
  hist[0] = hist[1];
  ASSERT_EQ(getrefsol(at(20), fast.get(), &item, &index), 1);
  EXPECT_EQ(item, &hist[0]);

  // A count beyond the capacity reads only the capacity; no state or no history finds nothing.
  fast->solin_n = 50;
  EXPECT_EQ(getrefsol(at(13), fast.get(), &item, &index), 1);
  EXPECT_EQ(getsolinput(at(13), fast.get(), 5), nullptr);
  EXPECT_EQ(getrefsol(at(13), nullptr, &item, &index), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(getsolinput(at(13), nullptr, 3), nullptr);
  fast->solin = nullptr;
  EXPECT_EQ(getrefsol(at(13), fast.get(), &item, nullptr), 0);
}
