// The pseudorange screen with kept estimates: a screen that takes the record formed by an earlier
// one must give exactly what a screen forming its own estimates gives, and a record formed from
// other inputs or at another position must not be taken.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "base/models/geometry.h"
#include "base/records/ssat_list.h"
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

// The line-of-sight terms an estimate leaves at its final state hold the bits of the range,
// direction and broadcast delay formed anew there; a screen taking them forms the same estimates,
// bit for bit, as one forming its own, and passes over them for another position, another
// satellite position, another time or another broadcast set (the estimates then differ, so a
// term wrongly taken would show).
// The estimate of a sky's code list from a start 40 m off in every axis, with the line-of-sight
// terms of its final residuals; the list it was formed from in list.
void estimate_with_terms(const Sky &sky, const prcopt &o, const navt *nav, MixPseuObs &list, sol &out,
                         orbilink::spp::SightTerms &terms) {
  const int n = static_cast<int>(sky.obs.size());
  list = MixPseuObs{};
  list.nmax = NVX_MIXPSEU_MAX;
  ASSERT_EQ(extractmixpseuobs(sky.obs.data(), n, &o, sky.rs.data(), sky.dts.data(), sky.var.data(), sky.svh.data(),
                              nav, &list, 0, nullptr),
            1);
  Ssatlist ssl{};
  ASSERT_EQ(InitSsatlist(&ssl, 64), 1);
  out = sol{};
  for (int k = 0; k < 3; ++k) out.posvel[k] = sky.rr[k] + 40.0;
  int resflag[NVX_MIXPSEU_MAX];
  double azel[2 * NVX_MIXPSEU_MAX];
  const int ok = orbilink::spp::estpos_keep(&list, nav, &o, &out, resflag, azel, &ssl, &terms);
  EndSsatlist(&ssl);
  ASSERT_EQ(ok, 1);
  ASSERT_TRUE(terms.valid);
}

// The code rows take every satellite's broadcast delay from the terms of the list's epoch: the
// navigation data's coefficients (the built-in ones for an all-zero set) at the list's time. The
// delays the rows recorded must be the model's at that time and set (each row of the table
// changes the delays against the first).
TEST(RangeEstimates, CodeRowsTakeTheDelayOfTheListsTimeAndCoefficients) {
  struct Row {
    const char *name;
    double ion[8];
    int64_t shift;  // s added to every observation time
  } const rows[] = {
      {"broadcast set", {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8, 90112.0, 0.0, -196608.0, -65536.0}, 0},
      {"all-zero set (built-in coefficients)", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"another set", {2.2352e-8, 7.4506e-9, -1.1921e-7, 0.0, 1.1469e5, 0.0, -2.6214e5, 0.0}, 0},
      {"five hours later", {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8, 90112.0, 0.0, -196608.0, -65536.0}, 18000},
      {"a week and 40 minutes later",
       {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8, 90112.0, 0.0, -196608.0, -65536.0},
       604800 + 2400},
  };
  const auto bits = [](double v) {
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
  };
  std::vector<double> first;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Sky sky = spp_synth::sky_at(35.0, 139.0, 50.0);
    sky.atmosphere = true;
    spp_synth::add_ring(sky, NVX_SYS_GPS, 1, 8);
    spp_synth::add_ring(sky, NVX_SYS_GAL, 3, 5, 17.0);
    for (obsd &ob : sky.obs) ob.time.time += row.shift;
    const prcopt o = spp_test::spp_options(NVX_SYS_GPS | NVX_SYS_GAL);
    auto nav = std::make_unique<navt>();
    memcpy(nav->ion_gps, row.ion, sizeof row.ion);
    MixPseuObs list{};
    sol out{};
    auto terms = std::make_unique<orbilink::spp::SightTerms>();
    ASSERT_NO_FATAL_FAILURE(estimate_with_terms(sky, o, nav.get(), list, out, *terms));
    std::vector<double> delays;
    for (int k = 0; k < terms->n; ++k) {
      const orbilink::spp::SightTerms::Entry &te = terms->entry[k];
      if (!te.has_ion) continue;
      SCOPED_TRACE(testing::Message() << "satellite " << te.sat);
      EXPECT_EQ(bits(ionmodel(list.time, row.ion, terms->pos, te.azel)), bits(te.ion1));
      delays.push_back(te.ion1);
    }
    ASSERT_GE(delays.size(), 12u);
    if (first.empty()) {
      first = delays;
      continue;
    }
    // The satellites, their directions and the position are the same in every row (up to the
    // fit): the delays differ through the row's change.
    ASSERT_EQ(delays.size(), first.size());
    int moved = 0;
    for (size_t k = 0; k < delays.size(); ++k) moved += fabs(delays[k] - first[k]) > 1e-3;
    EXPECT_EQ(moved, static_cast<int>(delays.size()));
  }
}

TEST(RangeEstimates, EstimateTermsGiveTheEstimatesOfAFreshScreen) {
  Sky sky = spp_synth::sky_at(35.0, 139.0, 50.0);
  sky.atmosphere = true;
  sky.clk[0] = -321.0;
  spp_synth::add_ring(sky, NVX_SYS_GPS, 1, 8);
  spp_synth::add_ring(sky, NVX_SYS_GAL, 3, 5, 17.0);
  spp_synth::add_sat(sky, NVX_SYS_GPS, 20, 123.0, 7.0);  // below the 10 degree mask: no delay term
  const int n = static_cast<int>(sky.obs.size());
  const prcopt o = spp_test::spp_options(NVX_SYS_GPS | NVX_SYS_GAL);
  auto nav = std::make_unique<navt>();
  const double ion[8] = {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8, 90112.0, 0.0, -196608.0, -65536.0};
  memcpy(nav->ion_gps, ion, sizeof ion);
  MixPseuObs list{};
  sol out{};
  auto terms = std::make_unique<orbilink::spp::SightTerms>();
  ASSERT_NO_FATAL_FAILURE(estimate_with_terms(sky, o, nav.get(), list, out, *terms));
  ASSERT_EQ(memcmp(terms->rr, out.posvel, sizeof terms->rr), 0);
  const auto bits = [](double v) {
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
  };
  // The terms against the models at the position they were formed at.
  int with_ion = 0, without_ion = 0;
  ASSERT_EQ(terms->n, list.n);
  for (int k = 0; k < terms->n; ++k) {
    const orbilink::spp::SightTerms::Entry &t = terms->entry[k];
    SCOPED_TRACE(testing::Message() << "satellite " << t.sat);
    double e[3], ae[2], pos[3];
    ecef2pos(terms->rr, pos);
    EXPECT_EQ(memcmp(pos, terms->pos, sizeof pos), 0);
    EXPECT_EQ(bits(geodist(t.rs, terms->rr, e)), bits(t.r));
    EXPECT_EQ(memcmp(e, t.e, sizeof e), 0);
    satazel(pos, e, ae);
    EXPECT_EQ(memcmp(ae, t.azel, sizeof ae), 0);
    if (t.has_ion) {
      EXPECT_EQ(bits(ionmodel(list.time, nav->ion_gps, pos, ae)), bits(t.ion1));
      ++with_ion;
    } else {
      ++without_ion;
    }
  }
  EXPECT_GE(with_ion, 12);
  EXPECT_EQ(without_ion, 1);

  // The estimates of a screen with the terms and of one without, on the same inputs.
  struct Formed {
    RangeEstimates re;
    Outcome out{0, -1.0, std::vector<uint8_t>(NVX_MAXSAT, 0)};
  };
  const auto form = [&](const Sky &s, const navt *nv, const double *rr, const orbilink::spp::SightTerms *t) {
    auto f = std::make_unique<Formed>();
    f->out.count = screen_by_estimates(s.obs.data(), n, s.rs.data(), s.dts.data(), nv, rr, 10.0, f->out.mask.data(),
                                       &f->out.frac, &f->re, t);
    return f;
  };
  const auto same = [&bits](const Formed &a, const Formed &b) {
    const int ne = a.re.begin[4];
    return ne == b.re.begin[4] && memcmp(a.re.begin, b.re.begin, sizeof a.re.begin) == 0 &&
           memcmp(a.re.est, b.re.est, sizeof(double) * ne) == 0 &&
           memcmp(a.re.est_sat, b.re.est_sat, sizeof(int) * ne) == 0 && a.out.count == b.out.count &&
           bits(a.out.frac) == bits(b.out.frac) && a.out.mask == b.out.mask;
  };
  const auto plain = form(sky, nav.get(), out.posvel, nullptr);
  ASSERT_GT(plain->re.begin[4], 12);
  EXPECT_TRUE(same(*form(sky, nav.get(), out.posvel, terms.get()), *plain));
  // Rows where some or all terms must be passed over.
  const double moved[3] = {out.posvel[0] + 0.5, out.posvel[1], out.posvel[2]};
  Sky sat_moved = sky, later = sky;
  sat_moved.rs[6 * 2] += 1.0;
  for (obsd &ob : later.obs) ob.time = timeadd(ob.time, 1.0);
  auto other_nav = std::make_unique<navt>();
  memcpy(other_nav->ion_gps, ion, sizeof ion);
  other_nav->ion_gps[0] *= 2.0;
  struct Row {
    const char *what;
    const Sky *s;
    const navt *nv;
    const double *rr;
  };
  const Row rows[] = {{"another position", &sky, nav.get(), moved},
                      {"another satellite position", &sat_moved, nav.get(), out.posvel},
                      {"another time", &later, nav.get(), out.posvel},
                      {"another broadcast set", &sky, other_nav.get(), out.posvel}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const auto fresh_row = form(*r.s, r.nv, r.rr, nullptr);
    EXPECT_TRUE(same(*form(*r.s, r.nv, r.rr, terms.get()), *fresh_row));
    EXPECT_FALSE(same(*fresh_row, *plain));  // the row's inputs change the estimates
  }
}

}  // namespace
