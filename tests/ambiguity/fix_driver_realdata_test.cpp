// The fix step on the M8P short baseline (GPS L1, 6 m; truth the mean of the rover's own fixed
// solutions), once a second right after the float update as the fix processor runs it.
#include <gtest/gtest.h>

#include "ambiguity/driver/fix_driver.h"
#include "ambiguity/driver/fix_seam.hpp"
#include "ambiguity/partition/partition.h"
#include "tests/rtk/differencing/real_pairs.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using float_replay::Point;
using float_replay::Replay;

// A plain ratio test in place of the engine's validation: the best candidate when the second
// norm is at least three times the first.
int ratio_only(ArCtrl *, Armidinfo *, const fixopt *, Arcook *cook, ArContext *ctx, ddobs *, const double *F,
               const double *, Arcook *, ArContext *, double *, uint8_t, uint8_t *, int32_t *, ftrprocinfo *,
               nvxlib_ekf_state *) {
  if (ctx->ratio < 3.0f) return 0;
  if (SubstituteBackByAmb(F, cook, 1) != 1) return 0;
  ctx->best = 0;
  ctx->poschk = ctx->ratio;
  return 1;
}

struct ValidationGuard {
  explicit ValidationGuard(orbilink::fixstep::Validation v) : old(orbilink::fixstep::set_validation(v)) {}
  ~ValidationGuard() { orbilink::fixstep::set_validation(old); }
  orbilink::fixstep::Validation old;
};

TEST(FixDriverRealData, M8pExploreEngine) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  Replay rp(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  rp.fix = true;
  float_replay::feed_once_a_second(rp, run);
  int nfix = 0, nfl = 0;
  double first = -1;
  std::vector<double> h;
  for (const Point &p : rp.points) {
    if (p.stat == 1) {
      nfix++;
      if (first < 0) first = p.t;
      h.push_back(p.h());
    }
    if (p.stat == 2) nfl++;
  }
  printf("engine: fix calls %d, fixed %d, float %d, first fix %.0f s, H p95 %.3f max %.3f\n", rp.fixcalls, nfix, nfl,
         first, float_replay::quantile(h, 0.95), h.empty() ? 0.0 : *std::max_element(h.begin(), h.end()));
  printf("trace %08x fail %08x steps %d lambda runs %d\n", rp.procinfo.trace, rp.procinfo.failbits,
         rp.procinfo.nstep, rp.procinfo.lambdaruns);
}

TEST(FixDriverRealData, M8pExplore) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  ValidationGuard vg(ratio_only);
  Replay rp(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  rp.fix = true;
  float_replay::feed_once_a_second(rp, run);
  int nfix = 0, nfl = 0;
  double first = -1;
  std::vector<double> h;
  for (const Point &p : rp.points) {
    if (p.stat == 1) {
      nfix++;
      if (first < 0) first = p.t;
      h.push_back(p.h());
    }
    if (p.stat == 2) nfl++;
  }
  printf("fix calls %d, fixed %d, float %d, first fix %.0f s, H p95 %.3f max %.3f\n", rp.fixcalls, nfix, nfl, first,
         float_replay::quantile(h, 0.95), h.empty() ? 0.0 : *std::max_element(h.begin(), h.end()));
  printf("trace %08x fail %08x steps %d lambda runs %d\n", rp.procinfo.trace, rp.procinfo.failbits,
         rp.procinfo.nstep, rp.procinfo.lambdaruns);
}

}  // namespace
