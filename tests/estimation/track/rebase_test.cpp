// Re-basing a lite solution keeps its ECEF position.
#include "estimation/track/rebase.h"

#include <gtest/gtest.h>

#include "base/models/coords.h"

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

}  // namespace
