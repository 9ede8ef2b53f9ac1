// The engine's tables at their fullest while a server replays the bundled 5.4 km set, from the
// server's creation to its release: the rover epochs on the GNSS thread's path and a pass over
// the two float filters every five epochs (one data second at 5 Hz), as on the server.
#include <gtest/gtest.h>
#include <stdio.h>

#include "tests/heap_peak_counter.h"
#include "tests/server/rtksvr/server_epoch.h"

namespace {

TEST(ServerHeap, PeakOverAWholeReplayStaysWithinSixMebibytes) {
  cssr_pairs::Set d = cssr_pairs::load();
  ASSERT_FALSE(d.rover.empty());
  ASSERT_EQ(d.rover.size(), d.base.size());
  double peak = 0;
  long fixed = 0;
  {
    server_epoch::QuietStdout quiet;
    HeapCount count;
    {
      server_epoch::Server s(d);
      ASSERT_TRUE(s.ok());
      for (size_t k = 0; k < d.rover.size(); ++k) {
        nvxlib_gnss_obs e = d.rover[k].view();
        s.before(d.base[k], e);
        s.epoch(&e);
        if (k % 5 == 4) s.filters();
        const solinfo *sol = s.solution();
        if (sol != nullptr && sol->solstatus != nullptr && sol->solstatus->quality == 4) ++fixed;
      }
    }
    peak = count.peak_mb();
  }
  printf("heap peak over %zu rover epochs (%ld fixed): %.3f MiB\n", d.rover.size(), fixed, peak);
  // The replay really ran the filters and their fix.
  EXPECT_GT(fixed, 100);
  EXPECT_GT(peak, 1.0);
  EXPECT_LE(peak, 6.0);
}

}  // namespace
