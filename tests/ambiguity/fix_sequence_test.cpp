// A simulated fix sequence (real broadcast orbits, known static baseline): the integers of each
// accepted fix are recorded by the fix bookkeeping, and the next epoch's candidate is graded
// against that history.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/history/ar_history.h"
#include "tests/ambiguity/sim_dd.h"

namespace {

TEST(FixSequence, TrueIntegersAgreeWithTheirHistoryAndAChangedOneIsRefused) {
  sim_dd::Sim s = sim_dd::make();
  ASSERT_TRUE(s.ok);
  ArContext &ctx = s.all;
  const int n = ctx.nsel;
  ASSERT_GE(n, 12);
  ArFixHistory hist{};
  const nvxlib_time t0 = s.dd.time;
  for (int epoch = 0; epoch < 5; epoch++) {
    s.dd.time = timeadd(t0, epoch);
    if (epoch >= 2) {
      // From the third epoch the history holds two fixes: the true vector agrees ...
      EXPECT_GE(checkhisselamb(&s.ctrl, &ctx, s.intsall.data(), &s.dd, &hist), 1) << epoch;
      // ... and each single changed integer contradicts the last fix.
      for (int j = 0; j < n; j++) {
        std::vector<double> v = s.intsall;
        v[j] += (j % 2) ? 1.0 : -1.0;
        EXPECT_EQ(checkhisselamb(&s.ctrl, &ctx, v.data(), &s.dd, &hist), 0) << epoch << " " << j;
      }
      // The history offers the true vector when the search's best is one integer off.
      std::vector<double> buf(3 * n);
      for (int j = 0; j < n; j++) buf[j] = s.intsall[j] + (j == 3 ? 1.0 : 0.0);
      ctx.ncand = 1;
      ASSERT_EQ(getlastfixamb(&s.ctrl, &ctx, buf.data(), 3, &s.dd, &hist), 1) << epoch;
      for (int j = 0; j < n; j++) EXPECT_EQ(buf[n + j], s.intsall[j]) << j;
    }
    ASSERT_EQ(recordamb(s.sats.data(), static_cast<int>(s.sats.size()), &hist, &ctx, s.intsall.data(), &s.dd), 1);
    hist.nambfix[0] = static_cast<uint8_t>(n);
  }
  // An hour and more without a fix: no usable history.
  s.dd.time = timeadd(t0, 3605.0);
  EXPECT_EQ(checkhisselamb(&s.ctrl, &ctx, s.intsall.data(), &s.dd, &hist), 0);
}

}  // namespace
