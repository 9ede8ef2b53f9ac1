// The per-satellite models of an epoch take no memory from the general allocator table.
#include <gtest/gtest.h>
#include <math.h>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/models/variance.h"
#include "base/models/wavelengths.h"
#include "base/platform/platform.h"
#include "base/records/obs.h"
#include "general_alloc_counter.h"

namespace {

TEST(ModelsAllocation, EpochOfFortySatellitesUsesNoGeneralMemory) {
  const double pos[3] = {0.7, 2.0, 60.0};
  double rr[3];
  pos2ecef(pos, rr);
  sdobs sd;
  // Starts with no frequency present, so the models see just the two slots and the one combination
  // filled in below.
  nvxlib_init_empty_sdobs(&sd);
  sd.sys = 1;
  sd.fslot[0] = 0;
  sd.fslot[1] = 1;
  sd.nwslot[0] = 0;
  sd.lam[0] = nvxlib_lam_carr[0];
  sd.lam[1] = nvxlib_lam_carr[1];
  sd.lamnw[0] = 0.107;
  sd.vfac[0] = sd.vfac[1] = 1.0;
  // Declared after the record is set up and ahead of the model calls; the test's own buffers are
  // fixed arrays on the stack.
  GeneralAllocCounter counting;
  double azel[80], sum = 0.0, v[40];
  const double ion[8] = {0};
  for (int i = 0; i < 40; i++) {
    const double rs[3] = {2.0e7 * cos(i * 0.7), 2.0e7 * sin(i * 0.7), 1.5e7 * cos(i * 1.3)};
    double e[3];
    const double r = geodist(rs, rr, e);
    satazel(pos, e, azel + 2 * i);
    // The variances divide by the squared sine of elr, so it is kept at 0.1 rad or more: an
    // elevation of -0.4 gives 0.5.
    sd.elr = fabs(azel[2 * i + 1]) + 0.1;
    double mw;
    sum += r + ionmodel(gpst2time(2200, 1000.0), ion, pos, azel + 2 * i) + tropmodel(gpst2time(2200, 0), pos, azel + 2 * i, 0.7) +
           tropmapf(gpst2time(2200, 0), pos, azel + 2 * i, &mw) + varerr_geopure(0, &sd, 1e4) +
           varerr_geoif(14, &sd) + varerr_iono(22, &sd, 1e4) + varerr_mw(27, &sd);
    v[i] = sum * 1e-9;
  }
  double dop[5];
  // Needs the azimuth/elevation pairs of all 40 satellites, hence after the loop; mask 0 drops
  // those below the horizon.
  dops(40, azel, 0.0, dop);
  sum += getrms(v, 40);
  EXPECT_EQ(counting.calls(), 0);
  // A NaN from any model in the loop would carry through the running sum to here.
  EXPECT_TRUE(isfinite(sum));
}

}  // namespace
