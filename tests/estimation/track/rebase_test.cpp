// Re-basing a lite solution keeps its ECEF position.
#include "estimation/track/rebase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "base/models/coords.h"
#include "estimation/track/track.h"

namespace {

TEST(Rebase, KeepsTheEcefPosition) {
  litesol it{};
  it.org[0] = 0.6;
  it.org[1] = 2.0;
  it.org[2] = 30.0;
  it.enu[0] = 120.0;
  it.enu[1] = -45.0;
  it.enu[2] = 3.0;
  double before[3], d[3], o[3];
  pos2ecef(it.org, o);
  enu2ecef(it.org, it.enu, d);
  for (int i = 0; i < 3; ++i) before[i] = o[i] + d[i];
  const double npos[3] = {0.6001, 2.0002, 10.0};
  double nxyz[3], cpos[3] = {0, 0, 0}, cxyz[3];
  pos2ecef(npos, nxyz);
  pos2ecef(cpos, cxyz);
  rebaselitesol(nxyz, npos, cpos, cxyz, &it);
  EXPECT_EQ(it.org[0], 0.6001);
  EXPECT_EQ(cpos[0], 0.6);
  enu2ecef(npos, it.enu, d);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(nxyz[i] + d[i], before[i], 1e-6);
  const litesol same = it;
  rebaselitesol(nxyz, npos, cpos, cxyz, &it);
  EXPECT_EQ(it.enu[0], same.enu[0]);
}

// The history re-expressed by the ageing step, which makes the rotations once per run of items,
// bit for bit as each item re-expressed on its own by the plain steps written out here: ECEF
// offset at the item's origin, plus the cached origin's ECEF position, minus the new origin's,
// east, north, up at the new origin.
TEST(Rebase, HistoryRebasedAsEachItemByThePlainSteps) {
  struct Case {
    const char *name;
    double orgs[4][3];  // item origins, used in turn
    int run;            // items per origin before the next one
  } const cases[] = {
      {"one origin", {{0.6, 2.0, 30.0}}, 11},
      {"two origins alternating", {{0.6, 2.0, 30.0}, {0.6003, 2.0001, 12.0}}, 1},
      {"runs of three", {{-0.3, -1.2, 5.0}, {-0.3001, -1.2, 4.0}, {-0.2999, -1.2002, 9.0}}, 3},
      {"origins within 1e-12 of each other", {{0.6, 2.0, 30.0}, {0.6 + 4e-13, 2.0, 30.0}, {0.6, 2.0 - 3e-13, 30.0}}, 2},
      {"items near the new origin", {{0.6, 2.0, 30.0}, {0.61, 2.02, 40.0}}, 4},
      {"near the pole and the date line", {{1.5707, 3.14159, 100.0}, {1.5706, -3.14159, 0.0}}, 2},
  };
  // The ageing step takes the new origin in ECEF and works with its geodetic form.
  const double llh[3] = {0.61, 2.02, 40.0};
  double newxyz[3], newpos[3];
  pos2ecef(llh, newxyz);
  ecef2pos(newxyz, newpos);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<sol> s(new sol);
    std::memset(s.get(), 0, sizeof(sol));
    litesolhist &h = s->lite;
    int norg = 0;
    while (norg < 4 && (c.orgs[norg][0] != 0.0 || c.orgs[norg][1] != 0.0)) ++norg;
    h.n = NVX_LITESOL_MAX;
    for (int k = 0; k <= h.n; ++k) {
      litesol &e = k < h.n ? h.entries[k] : h.mean;
      std::memcpy(e.org, c.orgs[(k / c.run) % norg], sizeof e.org);
      e.enu[0] = 3.0 + 0.7 * k;
      e.enu[1] = -2.0 + 0.3 * k * k;
      e.enu[2] = 0.05 * k;
    }
    litesol expect[NVX_LITESOL_MAX + 1];
    double cachepos[3] = {0, 0, 0}, cachexyz[3];
    pos2ecef(cachepos, cachexyz);
    auto same = [](const double *a, const double *b) {
      return std::fabs(a[0] - b[0]) < 1e-12 && std::fabs(a[1] - b[1]) < 1e-12 && std::fabs(a[2] - b[2]) < 1e-12;
    };
    for (int k = 0; k <= h.n; ++k) {
      litesol e = k < h.n ? h.entries[k] : h.mean;
      if (!same(e.org, newpos)) {
        if (!same(e.org, cachepos)) {
          pos2ecef(e.org, cachexyz);
          std::memcpy(cachepos, e.org, sizeof cachepos);
        }
        double d[3], r[3];
        enu2ecef(e.org, e.enu, d);
        for (int i = 0; i < 3; ++i) r[i] = d[i] + cachexyz[i] - newxyz[i];
        ecef2enu(newpos, r, e.enu);
        std::memcpy(e.org, newpos, sizeof e.org);
      }
      expect[k] = e;
    }
    ASSERT_EQ(udlitesol(newxyz, 0, s.get()), 1);
    for (int k = 0; k < NVX_LITESOL_MAX; ++k) {
      EXPECT_EQ(std::memcmp(h.entries[k].org, expect[k].org, sizeof expect[k].org), 0) << "entry " << k;
      EXPECT_EQ(std::memcmp(h.entries[k].enu, expect[k].enu, sizeof expect[k].enu), 0) << "entry " << k;
    }
  }
}

}  // namespace
