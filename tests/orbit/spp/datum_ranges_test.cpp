// Modelled ranges of a datum epoch recomputed by the orbit processor when a satellite's
// ephemeris changed: geometric range to the datum position, dry troposphere on the Niell dry
// mapping and the satellite clock, from the F9R capture's ephemerides.
#include <gtest/gtest.h>
#include <math.h>

#include "base/matrix/matrix.h"
#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "orbit/orbit_test_util.h"
#include "tests/replay/spp.h"

namespace {

TEST(DatumRanges, ChangedEphemerisGivesANewModelledRange) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  nvxlib_orbit_processor *p = spp_test::processor(cap.eph, cap.geph);
  const mqcodec_eph &e0 = cap.eph.front();
  const int sat = satno(nvxlib_convert_sysid(e0.sys), e0.prn);
  ASSERT_GT(sat, 0);
  const nvxlib_time t = timeadd(nvxlib_time{static_cast<int64_t>(e0.toe), 0.0}, 60.0);
  obs list{};
  nvxlib_malloc_obs(&list, 4);
  obsd &o = list.data[0];
  o.time = t;
  o.sat = static_cast<uint8_t>(sat);
  o.bandidx[0] = 0;
  o.P[0] = 2.2e7;
  list.n = 1;
  orbsol os{};
  nvxlib_malloc_orbsol(&os, 4);
  nvxlib_orbit_set_selephtime(p, t);
  ASSERT_EQ(nvxlib_orbit_satpos(p, &list, &os, 0), 0);
  ASSERT_GT(norm(os.rs, 3), 1e7);

  StSim st{};
  ASSERT_EQ(InitStSim(&st, 4), 1);
  st.obs[0] = o;
  st.n = 1;
  const double pos[3] = {48.0 * M_PI / 180, 11.0 * M_PI / 180, 500.0};
  pos2ecef(pos, st.rr);
  st.dist[0] = -1.0;
  st.items[0].v32 = os.iode[0] + 1;  // another ephemeris than the current one
  ASSERT_EQ(nvxlib_orbit_satpos_func_UpdatePreObsRs(p, &list, &os, &st), 1);
  double e[3], azel[2];
  const double r = geodist(os.rs, st.rr, e);
  satazel(pos, e, azel);
  const double zen[2] = {0, M_PI / 2};
  const double expect = tropmapf(t, pos, azel, nullptr) * tropmodel(t, pos, zen, 0.0) + r - 299792458.0 * os.dts[0];
  EXPECT_NEAR(st.dist[0], expect, 1e-3);
  EXPECT_EQ(st.items[0].v32, os.iode[0]);
  // Same identity now: nothing is recomputed.
  st.dist[0] = -2.0;
  ASSERT_EQ(nvxlib_orbit_satpos_func_UpdatePreObsRs(p, &list, &os, &st), 1);
  EXPECT_EQ(st.dist[0], -2.0);
  st.n = 0;
  EXPECT_EQ(nvxlib_orbit_satpos_func_UpdatePreObsRs(p, &list, &os, &st), 0);
  EndStSim(&st);
  nvxlib_free_obs(&list);
  nvxlib_free_orbsol(&os);
  nvxlib_release_orbit_processor(p);
}

}  // namespace
