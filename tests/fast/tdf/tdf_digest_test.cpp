// A digest of everything the epoch-differenced adjustment leaves in its two sets, over a table
// of synthetic pairs (clean, undetected slips on one or both frequencies, several noise levels
// and intervals, shifted sets, fewer iterations). Speed work on the adjustment must leave the
// printed digest unchanged, and a second pass over fresh sets must give the same bytes; the
// outputs themselves are checked by the other tests.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "fast/tdf/adjust_quality.h"
#include "fast/tdf/check_rows.hpp"
#include "fast/tdf/tdfprocess.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

uint64_t fnv(uint64_t h, const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

TEST(TdfDigest, SyntheticOutputs) {
  const double moves[2][3] = {{0.8, -1.3, 0.4}, {0.0, 0.0, 0.0}};
  struct Case {
    int move;
    uint32_t seed;
    double noise, dt;
    int slipsat, slipf, iter, shifted;
  } cases[] = {
      {0, 3, 0.0005, 1.0, -1, -1, 10, 0}, {0, 3, 0.0005, 1.0, 6, -1, 10, 0}, {0, 3, 0.0005, 1.0, 6, 0, 10, 0},
      {0, 7, 0.0015, 5.0, 3, -1, 10, 0},  {0, 1, 0.0, 1.0, -1, -1, 10, 0},   {0, 4, 0.003, 30.0, 8, 1, 10, 0},
      {1, 5, 0.0005, 1.0, 2, -1, 10, 1},  {0, 9, 0.0005, 1.0, 6, -1, 3, 0},  {1, 2, 0.0015, 10.0, 11, -1, 10, 0},
  };
  // One pass over the table on fresh sets: the digest and the number of accepted calls.
  auto run = [&](int *accepted) {
    uint64_t h = 1469598103934665603ull;
    *accepted = 0;
    for (const Case &c : cases) {
      tdf_synth::Pair p(moves[c.move], c.dt, c.seed, c.noise);
      if (c.slipsat >= 0) p.slip(p.cur->sd[c.slipsat].sat, 2.0, c.slipf);
      if (c.seed == 7) p.slip(p.cur->sd[9].sat, -3.0);
      const int r =
          tdfprocess(&p.status.l, nullptr, nullptr, 0, p.datum.get(), p.cur.get(), c.iter, 0, 0, 0, 0, 0, c.shifted);
      *accepted += r == 1;
      h = fnv(h, &r, sizeof r);
      h = fnv(h, p.cur.get(), sizeof(ddobs));
      h = fnv(h, p.datum.get(), sizeof(ddobs));
    }
    return h;
  };
  int accepted = 0, again = 0;
  const uint64_t h = run(&accepted);
  printf("tdfprocess synthetic digest %016llx (%d of %zu accepted)\n", static_cast<unsigned long long>(h), accepted,
         sizeof cases / sizeof cases[0]);
  EXPECT_GE(accepted, 6);
  // Nothing carries over from one call to the next: the same inputs give the same bytes.
  EXPECT_EQ(run(&again), h);
  EXPECT_EQ(again, accepted);
}

// The pair loop written out over the rows: every ordered pair of high-SNR rows (lock at least
// 7, SNR at least 45) whose second satellite is not below the first, and how many of them
// differ by less than a quarter cycle from a whole number. Returns the library's counts too.
struct PairCounts {
  tdf_rateblk got{};
  int pairs = 0, good = 0;
};
PairCounts count_pairs(std::vector<eqcmn_info> &info, std::vector<double> &y) {
  const int n = static_cast<int>(y.size());
  eqcmn eq{};
  eq.n = eq.capacity = n;
  eq.info = info.data();
  eq.y = y.data();
  PairCounts c;
  analysis_highSNR_res_info(&eq, &c.got);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const bool hi = info[i].lock >= 7 && info[i].snr >= 45, hj = info[j].lock >= 7 && info[j].snr >= 45;
      if (!hi || !hj || j == i || info[j].sat < info[i].sat) continue;
      ++c.pairs;
      const double d = y[i] - y[j];
      if (fabs(floor(d + 0.5) - d) < 0.25) ++c.good;
    }
  return c;
}

// The high-SNR pair counts against the pair loop written out over the equations as they
// stand: unordered satellites, two frequencies per satellite, low-lock and low-SNR rows left
// out, residuals near the quarter-cycle limit.
TEST(TdfDigest, HighSnrPairCounts) {
  uint32_t s = 12345;
  auto rnd = [&s]() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  for (int trial = 0; trial < 50; ++trial) {
    const int n = 1 + static_cast<int>(rnd() % 60);
    std::vector<eqcmn_info> info(n);
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) {
      info[i] = eqcmn_info{};
      info[i].sat = static_cast<uint8_t>(1 + rnd() % 25);
      info[i].lock = static_cast<uint8_t>(rnd() % 10);
      info[i].snr = static_cast<uint8_t>(40 + rnd() % 12);
      y[i] = (static_cast<int>(rnd() % 7) - 3) + (rnd() % 3 ? 0.25 * (rnd() % 5) : (rnd() % 1000) / 1000.0);
    }
    const PairCounts c = count_pairs(info, y);
    EXPECT_EQ(c.got.nint, c.good) << trial;
    EXPECT_EQ(c.got.fint, c.pairs ? static_cast<double>(c.good) / c.pairs : 0.0) << trial;
  }
}

// The same counts where the quarter-cycle test is closest to the rounding of the differences:
// differences a few units in the last place from a quarter and from a half, negative whole
// numbers, residuals near 2^49 (the largest the counting takes by rounding) and beyond it up to
// 2^53 (where floor(d + 0.5) rounds a tie to even), not-a-number and infinities, and runs of one
// satellite's rows out of satellite order. The truth is the pair loop with frac written out.
TEST(TdfDigest, HighSnrPairCountsAtRoundingEdges) {
  const double q = 0.25, h = 0.5;
  const double up = nextafter(q, 1.0), down = nextafter(q, 0.0);
  const double inf = INFINITY, nan = NAN;
  struct Case {
    const char *name;
    std::vector<int> sat;
    std::vector<double> y;
  };
  const std::vector<Case> cases = {
      {"quarters", {1, 2, 3, 4, 5, 6, 7, 8}, {0.0, q, -q, up, down, 3.0 - down, -7.0 + up, 1.75}},
      {"quarters apart by rounding", {1, 2, 3, 4, 5, 6}, {0.1, 0.35, 0.35000000000000003, -0.15, 12.1, 11.85}},
      {"halves", {1, 2, 3, 4, 5}, {0.0, h, -h, 1.5, -2.5}},
      {"negative", {2, 4, 6, 8, 10, 12}, {-1000.2, -3.76, -0.74, -17.0, -999.45, -0.26}},
      {"near 2^49", {1, 2, 3, 4, 5, 6},
       {0x1p49 - 0.0625, 0x1p48 + 0.25, -0x1p48 - 0.5, 0x1p48 + 0.3125, -0x1p48 + 0.1875, 0.0}},
      {"beyond 2^49", {1, 2, 3, 4, 5}, {0x1p52 + 1.0, 0.0, 0x1p53, 1.0, 0x1p49}},
      {"ties to even beyond 2^52", {1, 2, 3, 4}, {0x1p52 + 1.0, 0.0, -0x1p52 - 3.0, 2.0}},
      {"not finite", {1, 2, 3, 4, 5, 6}, {nan, inf, -inf, 0.1, 0.2, 1.15}},
      {"runs of one satellite", {9, 9, 9, 4, 4, 7, 1, 9}, {0.0, 1.2, -0.8, 0.26, 0.24, 2.0, -q, 0.5}},
      {"one row", {5}, {0.3}},
  };
  bool rounding_path = false, fallback_path = false;
  for (const Case &c : cases) {
    const int n = static_cast<int>(c.y.size());
    std::vector<eqcmn_info> info(n);
    std::vector<double> y = c.y;
    bool moderate = true;
    for (int i = 0; i < n; ++i) {
      info[i] = eqcmn_info{};
      info[i].sat = static_cast<uint8_t>(c.sat[i]);
      info[i].lock = 20;
      info[i].snr = 47;
      moderate = moderate && fabs(y[i]) < 0x1p49;
    }
    (moderate ? rounding_path : fallback_path) = true;
    const PairCounts k = count_pairs(info, y);
    EXPECT_EQ(k.got.nint, k.good) << c.name;
    const double fint = k.pairs ? static_cast<double>(k.good) / k.pairs : 0.0;
    EXPECT_EQ(memcmp(&k.got.fint, &fint, sizeof fint), 0) << c.name;
  }
  EXPECT_TRUE(rounding_path && fallback_path);
}


// The residual rates of a row set where the fraction test is closest to the rounding of y + 0.5:
// a few units in the last place below a half (where y + 0.5 rounds up onto a whole number) and at
// halves, near the fifth of a cycle the rates count from, near and beyond 2^50 (the largest the
// rates take by rounding), not-a-number, infinities and signed zeros; each value alone, slipped
// and not, and all together. The truth is the fraction written out as floor(y + 0.5).
TEST(TdfDigest, ResidualRatesAtRoundingEdges) {
  const double h = 0.5, below = nextafter(0.5, 0.0);
  const std::vector<double> ys = {
      below, -below, 2.0 + below, -3.0 - below, 1e6 + below, 0x1p40 + 0.5 - 0x1p-13, h, -h, 1.5, -2.5, 0.2,
      0.8, 0.2000000015, 0.7999999985, nextafter(0.2, 1.0), 1.2, -1.2, 7.0, 0x1p49 + 0.25, 0x1p50 - 0.125,
      0x1p50, 0x1p50 + 0.25, 0x1p52 + 1.0, 0x1p53 + 2.0, -0x1p51 - 0.5, NAN, INFINITY, -INFINITY, 0.0, -0.0,
      1e-300, -1e-300};
  auto frac = [](double y) { return static_cast<float>(fabs(floor(y + 0.5) - y)); };
  auto rates = [](std::vector<double> y, std::vector<eqcmn_info> info) {
    eqcmn eq{};
    eq.n = eq.capacity = static_cast<int>(y.size());
    eq.y = y.data();
    eq.info = info.data();
    tdf_rateblk r{};
    orbilink::tdf::rate_block(&eq, &r, false);
    return r;
  };
  int all_big = 0, all_frac = 0;
  std::vector<eqcmn_info> infos;
  for (size_t k = 0; k < ys.size(); ++k) {
    const double y = ys[k];
    for (const bool slipped : {false, true}) {
      eqcmn_info q{};
      q.slip = slipped ? 1 : 0;
      const float f = frac(y);
      const bool big = (slipped ? f : static_cast<float>(fabs(y))) > 0.2f, fbig = f > 0.2f;
      const tdf_rateblk r = rates({y}, {q});
      EXPECT_EQ(r.resrate, big ? 1.0f : 0.0f) << k << " " << y << " " << slipped;
      EXPECT_EQ(r.fracrate, fbig ? 1.0f : 0.0f) << k << " " << y << " " << slipped;
      if (slipped == (k % 2 == 1)) {
        infos.push_back(q);
        all_big += big;
        all_frac += fbig;
      }
    }
  }
  const float m = static_cast<float>(ys.size());
  const tdf_rateblk r = rates(ys, infos);
  EXPECT_EQ(r.resrate, static_cast<float>(all_big) / m);
  EXPECT_EQ(r.fracrate, static_cast<float>(all_frac) / m);
}

}  // namespace
