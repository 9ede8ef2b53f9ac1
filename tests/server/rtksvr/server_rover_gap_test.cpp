// A rover outage while the base keeps sending, replayed in process on the bundled 5.4 km set:
// the GNSS thread's work of each rover epoch and the timer thread's filter pass every data
// second, with the base epochs and ephemerides reaching the controller throughout. The first
// rover epoch after the gap pairs with the newest base epoch (its true age, not the gap's
// length) and is fixed again within 2 s.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include "tests/server/rtksvr/server_epoch.h"

namespace {

using server_epoch::Server;

struct Epoch {
  int status = 0;
  double age = 0;
};

// Final solutions of the run, one per rover epoch index; rover epochs in [gap_from, gap_to) are
// not delivered (their base epochs and the filter passes are).
std::vector<Epoch> replay(cssr_pairs::Set &d, size_t gap_from, size_t gap_to) {
  std::vector<Epoch> out(d.rover.size());
  server_epoch::QuietStdout quiet;
  Server s(d);
  EXPECT_TRUE(s.ok());
  for (size_t k = 0; k < d.rover.size(); ++k) {
    nvxlib_gnss_obs e = d.rover[k].view();
    replay_inputs::RawEpoch *b = d.base_of(d.rover[k]);
    if (b != nullptr) s.before(*b, e);
    if (k < gap_from || k >= gap_to) {
      s.epoch(&e);
      const solinfo *sol = s.solution();
      if (sol != nullptr && sol->solstatus != nullptr) out[k] = {sol->solstatus->quality, sol->solstatus->age};
    }
    s.filters();
  }
  return out;
}

TEST(ServerRoverGap, FirstEpochAfterThirtySecondsPairsWithTheNewestBaseEpochAndFixesAgain) {
  cssr_pairs::Set d = cssr_pairs::load();
  ASSERT_GT(d.rover.size(), 200u);
  constexpr size_t kFrom = 120, kTo = 150;  // 30 rover epochs (1 Hz) left out
  const std::vector<Epoch> clean = replay(d, 0, 0);
  const std::vector<Epoch> gap = replay(d, kFrom, kTo);
  // The clean run is fixed around the gap, so the faulty one is held to the same.
  for (size_t k = kFrom - 5; k < kTo + 5; ++k) ASSERT_EQ(clean[k].status, RESULT_STATUS_FIXED) << k;
  printf("after the gap: age %.3f s, statuses %d %d %d (clean run: age %.3f s)\n", gap[kTo].age, gap[kTo].status,
         gap[kTo + 1].status, gap[kTo + 2].status, clean[kTo].age);
  EXPECT_GE(gap[kTo].age, 0.0);
  EXPECT_LE(gap[kTo].age, 1.5);  // the base epoch of the same second, or the one before
  EXPECT_NEAR(gap[kTo].age, clean[kTo].age, 1.0);
  int fixed_at = -1;
  for (size_t k = kTo; k <= kTo + 2 && fixed_at < 0; ++k)
    if (gap[k].status == RESULT_STATUS_FIXED) fixed_at = static_cast<int>(k - kTo);
  EXPECT_GE(fixed_at, 0) << "not fixed within 2 s of the gap's end";
}

}  // namespace
