// The navigation feed of the replays: on the 5.4 km set every satellite position of every rover
// epoch comes from an ephemeris broadcast at or before the epoch. The same day's file loaded
// whole serves later broadcasts (records the receiver could not yet have had), which is why
// every replay of a day file goes through the feed.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/orbsol.h"
#include "base/records/satellite.h"
#include "base/time/time.h"
#include "tests/replay/orbits.h"
#include "tests/replay/sets.h"

namespace {

struct Served {
  int positions = 0;  // satellite positions produced
  int unknown = 0;    // positions whose ephemeris is not in the file (must stay 0)
  int early = 0;      // positions from a record broadcast after the epoch
  double lead = 0;    // longest such wait until the broadcast (s)
};

// The ephemeris of the file behind each position of every rover epoch, by satellite, IODE and
// toe; with a feed, records enter as the epochs reach their transmission times.
Served serve(cssr_pairs::Set &set, bool feed) {
  nvxlib_orbit_processor *p = feed ? spp_test::empty_processor() : spp_test::processor(set.nav.ephs, set.nav.gephs);
  spp_test::NavFeed nav(set.nav.ephs, set.nav.gephs);
  nvxlib_rtktc_opt copt{};
  nvxlib_orbit_getopt(p, &copt);
  copt.navsys = NVX_SYS_ALL;
  obs list{};
  nvxlib_malloc_obs(&list, 128);
  orbsol os{};
  nvxlib_malloc_orbsol(&os, 128);
  Served s;
  for (replay_inputs::RawEpoch &r : set.rover) {
    nvxlib_gnss_obs e = r.view();
    list.n = 0;
    if (nvxlib_convert_obs(&copt, &e, &list, 1) != 0 || list.n <= 0) continue;
    const nvxlib_time t = list.data[0].time;
    if (feed) nav.deliver(p, t);
    nvxlib_orbit_set_selephtime(p, t);
    if (nvxlib_orbit_satpos(p, &list, &os, 0) != 0) continue;
    for (int i = 0; i < list.n; ++i) {
      if (os.rs[6 * i] == 0.0 || satsys(list.data[i].sat, nullptr) == NVX_SYS_GLO) continue;
      ++s.positions;
      const mqcodec_eph *used = nullptr;
      for (const mqcodec_eph &x : set.nav.ephs) {
        if (satno(nvxlib_convert_sysid(x.sys), x.prn) != list.data[i].sat || x.iode != os.iode[i]) continue;
        if (static_cast<int32_t>(time2gpst(nvxlib_time{x.toe, 0.0}, nullptr)) != os.toesow[i]) continue;
        used = &x;
        break;
      }
      if (used == nullptr) {
        ++s.unknown;
        continue;
      }
      const int64_t sent = used->t_trans ? used->t_trans : used->toe;
      if (sent > t.time) {
        ++s.early;
        s.lead = std::max(s.lead, static_cast<double>(sent - t.time) - t.sec);
      }
    }
  }
  nvxlib_free_orbsol(&os);
  nvxlib_free_obs(&list);
  nvxlib_release_orbit_processor(p);
  return s;
}

TEST(ReplayNavFeed, NoPositionFromAnEphemerisBroadcastAfterTheEpoch) {
  cssr_pairs::Set set = cssr_pairs::load();
  ASSERT_EQ(set.rover.size(), 360u);
  const Served fed = serve(set, true), whole = serve(set, false);
  printf("5.4 km rover, navigation fed in time order: %d positions, %d from later broadcasts\n", fed.positions,
         fed.early);
  printf("  the day's file loaded whole: %d positions, %d from later broadcasts (up to %.0f s ahead)\n",
         whole.positions, whole.early, whole.lead);
  ASSERT_GT(fed.positions, 360 * 10);
  EXPECT_EQ(fed.unknown, 0);
  EXPECT_EQ(whole.unknown, 0);
  EXPECT_EQ(fed.early, 0);
  // Loaded whole, the store chooses by distance to toe alone and takes records not yet sent.
  EXPECT_GT(whole.early, 0);
}

}  // namespace
