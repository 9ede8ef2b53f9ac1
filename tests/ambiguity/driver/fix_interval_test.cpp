// The fix step's covariance inflation after gross ambiguity misfits counts its gate in the
// filter's processing interval, the measured spacing of the float epochs: once inflated, the
// float covariance is not inflated again within 10 intervals, whatever the epochs' spacing.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "ambiguity/driver/fix_driver.h"
#include "ambiguity/driver/fix_seam.hpp"
#include "tests/rtk/float/float_fixture.h"

namespace {

// Every candidate refused: the solution stays float, as the inflation requires.
int reject_all(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *, ddobs *, const double *, const double *,
               Arcook *, ArContext *, double *, uint8_t, uint8_t *, int32_t *, ftrprocinfo *, nvxlib_ekf_state *) {
  return 0;
}

struct ValidationGuard {
  explicit ValidationGuard(orbilink::fixstep::Validation v) : old(orbilink::fixstep::set_validation(v)) {}
  ~ValidationGuard() { orbilink::fixstep::set_validation(old); }
  orbilink::fixstep::Validation old;
};

// Float epochs `gap` seconds apart, each followed by the fix step with the inflation factor the
// rough-bias screening leaves after gross misfits (3). Returns the epochs (counted from 0)
// whose fix step inflated the covariance, and checks that it was scaled by the factor then and
// left alone otherwise.
std::vector<int> inflations(double gap, int epochs, double *interval) {
  ValidationGuard vg(reject_all);
  float_test::Run run(float_test::twenty_sats());
  std::vector<int> out;
  for (int k = 0; k < epochs; ++k) {
    EXPECT_EQ(run.epoch(gap), 1);
    rtkfilterfix &flt = run.filter();
    EXPECT_EQ(flt.sol->stat, 2) << k;
    flt.ambvarfac = 3.0f;
    rtk_single_ex view;
    rtkinit_single_ex(&view, &run.controller(), 0);
    view.fixstate = 1;
    view.epochtime = flt.sol->time;
    const nvxlib_time before = flt.inflatetime;
    const double p00 = flt.ftr->P[0];
    ftrprocinfo info{};
    EXPECT_EQ(relfix_single(&view, &info, nullptr), 2) << k;
    EXPECT_EQ(flt.sol->stat, 2) << k;
    const bool inflated = timediff(flt.inflatetime, before) != 0.0;
    EXPECT_DOUBLE_EQ(flt.ftr->P[0], inflated ? 3.0 * p00 : p00) << k;
    if (inflated) {
      EXPECT_EQ(timediff(flt.inflatetime, flt.sol->time), 0.0) << k;
      out.push_back(k);
    }
  }
  *interval = run.filter().interval;
  return out;
}

TEST(FixInflation, NotRepeatedWithinTenIntervals) {
  const struct {
    double gap;
    int epochs;
  } cases[] = {{1.0, 30}, {3.0, 30}};
  for (const auto &c : cases) {
    double interval = 0.0;
    const std::vector<int> at = inflations(c.gap, c.epochs, &interval);
    EXPECT_EQ(interval, c.gap) << c.gap;
    // The first epoch restarts the filter; the first fix step inflates; then the next one more
    // than 10 intervals later: every 11th epoch.
    ASSERT_GE(at.size(), 2u) << c.gap;
    for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], at[0] + 11 * static_cast<int>(i)) << c.gap << " " << i;
    EXPECT_EQ(at.size(), static_cast<size_t>((c.epochs - 1 - at[0]) / 11 + 1)) << c.gap;
  }
}

}  // namespace
