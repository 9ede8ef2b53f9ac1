// The pseudorange screen with kept estimates: a screen that takes the record formed by an earlier
// one must give exactly what a screen forming its own estimates gives, and a record formed from
// other inputs or at another position must not be taken.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "orbit/spp/range_estimates.hpp"
#include "orbit/spp/spp_synth.h"

namespace {

using orbilink::spp::RangeEstimates;
using orbilink::spp::screen_by_estimates;
using spp_synth::Sky;

struct Outcome {
  int count;
  double frac;
  std::vector<uint8_t> mask;
};

Outcome fresh(const Sky &s, int n, const double *rr, double thres) {
  Outcome o{0, -1.0, std::vector<uint8_t>(NVX_MAXSAT, 0)};
  o.count = geterrpseusat_byspp(s.obs.data(), n, s.rs.data(), s.dts.data(), nullptr, rr, thres, o.mask.data(), &o.frac);
  return o;
}

Outcome kept(const Sky &s, int n, const double *rr, double thres, RangeEstimates &keep) {
  Outcome o{0, -1.0, std::vector<uint8_t>(NVX_MAXSAT, 0)};
  o.count = screen_by_estimates(s.obs.data(), n, s.rs.data(), s.dts.data(), nullptr, rr, thres, o.mask.data(),
                                &o.frac, &keep);
  return o;
}

// Three systems in several directions, biases that put some satellites outside 10 m but inside
// 100 m of the others, and a second band on some.
Sky mixed_sky() {
  Sky s = spp_synth::sky_at(48.0, 11.0, 500.0);
  const double gps_bias[] = {0.0, 3.0, 40.0, -2.0, 7.0, 180.0, 1.0};
  for (int i = 0; i < 7; ++i) spp_synth::add_sat(s, NVX_SYS_GPS, i + 1, 50.0 * i, 20.0 + 9.0 * i, gps_bias[i]);
  const double gal_bias[] = {0.0, 12.0, -1.0, 4.0, 60.0};
  for (int i = 0; i < 5; ++i) spp_synth::add_sat(s, NVX_SYS_GAL, i + 3, 30.0 + 70.0 * i, 65.0 - 8.0 * i, gal_bias[i]);
  const double bds_bias[] = {2.0, 0.0, -9.0, 25.0};
  for (int i = 0; i < 4; ++i) spp_synth::add_sat(s, NVX_SYS_CMP, i + 6, 200.0 + 40.0 * i, 35.0 + 10.0 * i, bds_bias[i]);
  for (int i : {1, 4, 8}) {
    obsd &o = s.obs[i];
    o.bandidx[1] = 1;
    o.P[1] = o.P[0] + 6.0;
  }
  return s;
}

TEST(RangeEstimates, KeptRecordGivesTheFreshScreenAndIsTakenOnlyForTheSameInputs) {
  const Sky sky = mixed_sky();
  Sky other = sky;  // the same epoch in another array, one range 50 m off
  other.obs[3].P[0] += 50.0;
  const int n = static_cast<int>(sky.obs.size());
  const double *rr = sky.rr;
  const double moved[3] = {sky.rr[0] + 60.0, sky.rr[1] - 45.0, sky.rr[2] + 30.0};
  double same_bits[3];
  memcpy(same_bits, rr, sizeof same_bits);
  // Each row is one screen in a sequence that shares one record; `taken` is whether the record
  // of the previous row may stand (the same inputs at the same position).
  struct Row {
    const Sky *s;
    int n;
    const double *pos;
    double thres;
    bool taken;
  };
  const Row rows[] = {
      {&sky, n, rr, 10.0, false},          // first screen forms the record
      {&sky, n, rr, 100.0, true},          // same position, other bound
      {&sky, n, same_bits, 10.0, true},    // a copy of the position
      {&sky, n, moved, 10.0, false},       // another position
      {&sky, n, moved, 100.0, true},
      {&sky, n - 2, moved, 10.0, false},   // fewer observations
      {&sky, n, moved, 10.0, false},
      {&other, n, rr, 10.0, false},        // other arrays
      {&other, n, rr, 0.5, true},
      {&sky, n, rr, 10.0, false},
  };
  RangeEstimates keep;
  EXPECT_FALSE(keep.holds(sky.obs.data(), n, sky.rs.data(), sky.dts.data(), nullptr, rr));
  for (size_t k = 0; k < sizeof rows / sizeof rows[0]; ++k) {
    const Row &r = rows[k];
    SCOPED_TRACE(testing::Message() << "row " << k);
    const bool held = keep.holds(r.s->obs.data(), r.n, r.s->rs.data(), r.s->dts.data(), nullptr, r.pos);
    EXPECT_EQ(held, r.taken);
    const Outcome want = fresh(*r.s, r.n, r.pos, r.thres);
    const Outcome got = kept(*r.s, r.n, r.pos, r.thres, keep);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(memcmp(&got.frac, &want.frac, sizeof got.frac), 0);
    EXPECT_EQ(got.mask, want.mask);
    EXPECT_TRUE(keep.holds(r.s->obs.data(), r.n, r.s->rs.data(), r.s->dts.data(), nullptr, r.pos));
  }
  // The rows test something: the moved position, the other arrays and the bounds change what is
  // confirmed, so a record wrongly taken would show.
  EXPECT_NE(fresh(sky, n, rr, 10.0).mask, fresh(sky, n, moved, 10.0).mask);
  EXPECT_NE(fresh(sky, n, rr, 10.0).mask, fresh(other, n, rr, 10.0).mask);
  EXPECT_NE(fresh(sky, n, rr, 10.0).mask, fresh(sky, n, rr, 100.0).mask);
}

TEST(RangeEstimates, RefusedInputsMarkEverySatelliteAndLeaveTheRecord) {
  const Sky sky = mixed_sky();
  const int n = static_cast<int>(sky.obs.size());
  RangeEstimates keep;
  kept(sky, n, sky.rr, 10.0, keep);
  std::vector<uint8_t> mask(NVX_MAXSAT, 0);
  double frac = -1.0;
  EXPECT_EQ(screen_by_estimates(sky.obs.data(), n, sky.rs.data(), sky.dts.data(), nullptr, nullptr, 10.0, mask.data(),
                                &frac, &keep),
            0);
  EXPECT_EQ(frac, 0.0);
  EXPECT_EQ(mask, std::vector<uint8_t>(NVX_MAXSAT, 1));
  EXPECT_TRUE(keep.holds(sky.obs.data(), n, sky.rs.data(), sky.dts.data(), nullptr, sky.rr));
}

}  // namespace
