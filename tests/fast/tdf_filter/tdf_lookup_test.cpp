// The lookups the TDF filter update makes once per epoch: each against the search or the order
// it stands for (the linear searches of the filter and the set, the descending order of
// magnitudes), on tables of cases with repeated satellites, numbers that do not fit a byte, ties,
// signed zeros, infinities and NaNs.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <vector>

#include "base/records/obs.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/robust_lsq.h"
#include "fast/tdf_filter/tdf_lookup.hpp"

namespace {

namespace f = orbilink::filter;
namespace tf = orbilink::tdf_filter;

uint64_t bits(double x) {
  uint64_t u;
  memcpy(&u, &x, sizeof u);
  return u;
}

TEST(TdfLookup, LargestMagnitudeIsTheHeadOfTheDescendingOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const struct {
    const char *name;
    std::vector<double> v;
  } cases[] = {
      {"one value", {-0.0123}},
      {"largest first", {-0.9, 0.1, -0.2, 0.3}},
      {"largest last", {0.01, -0.02, 0.03, -0.04, 0.05, -0.06}},
      {"equal magnitudes of both signs", {0.2, -0.5, 0.5, -0.5, 0.1}},
      {"signed zeros only", {-0.0, 0.0, -0.0}},
      {"a negative zero first", {-0.0, tiny, -tiny}},
      {"infinities", {1.0, -inf, inf, 2.0}},
      {"NaN first", {nan, 3.0, -4.0}},
      {"NaN inside", {0.3, nan, -0.7, nan, 0.5}},
      {"NaN last", {0.3, -0.7, nan}},
      {"25 residuals", {0.004, -0.011, 0.009, 0.021, -0.003, 0.0, -0.017, 0.008, 0.012, -0.021, 0.006, 0.001, -0.002,
                        0.015, -0.009, 0.005, 0.0205, -0.0199, 0.003, 0.007, -0.013, 0.002, 0.011, -0.006, 0.004}},
  };
  for (const auto &c : cases) {
    const int n = static_cast<int>(c.v.size());
    std::vector<int> order(n);
    getndingindex(c.v.data(), n, order.data(), 0, 1);
    const double want = fabs(c.v[order[0]]), got = tf::largest_magnitude(c.v.data(), n);
    if (isnan(want)) EXPECT_TRUE(isnan(got)) << c.name;
    else EXPECT_EQ(bits(got), bits(want)) << c.name << ": " << got << " against " << want;
  }
}

// A filter and a set with the satellites given; ftrinfo sats are 16-bit, set sats 8-bit.
struct Lists {
  std::vector<ftrinfo> info;
  FtrFixInfo t{};
  std::unique_ptr<ddobs> d{new ddobs{}};
  Lists(const std::vector<int> &ftr_sats, const std::vector<int> &dd_sats) : info(ftr_sats.size() + 1) {
    for (size_t i = 0; i < ftr_sats.size(); i++) info[i].sat = static_cast<int16_t>(ftr_sats[i]);
    info.back().sat = 77;  // beyond the count: never an answer
    t.ftrinfo = info.data();
    t.nftr = static_cast<int32_t>(ftr_sats.size());
    t.opt.nsatmax = static_cast<uint8_t>(info.size());
    d->n = static_cast<int>(dd_sats.size());
    for (size_t i = 0; i < dd_sats.size(); i++) d->sd[i].sat = static_cast<uint8_t>(dd_sats[i]);
  }
};

// Satellites of a set filled to its room, each number repeated.
std::vector<int> room() {
  std::vector<int> v(NVX_DD_MAXSAT);
  for (int i = 0; i < NVX_DD_MAXSAT; i++) v[i] = (5 * i) % 11;
  return v;
}

TEST(TdfLookup, SatelliteEntriesAnswerAsTheSearches) {
  const struct {
    const char *name;
    std::vector<int> ftr, dd;
  } cases[] = {
      {"distinct", {5, 12, 3, 40, 33}, {3, 5, 12, 40, 33, 61}},
      {"repeated satellites", {7, 9, 7, 9, 7}, {9, 9, 7, 1, 7}},
      {"numbers at the byte's ends and beyond", {0, 255, 256, 300, -5, 44}, {0, 255, 44, 1}},
      {"an empty filter", {}, {2, 4, 6}},
      {"an empty set", {8, 10}, {}},
      {"a set filled to its room", {4, 0, 9, 4}, room()},
  };
  for (const auto &c : cases) {
    Lists l(c.ftr, c.dd);
    tf::SatIndex idx;
    memset(&idx, 0x5a, sizeof idx);
    idx.build(l.t, *l.d);
    for (int s = 0; s < 256; s++) {
      EXPECT_EQ(idx.ftr[s], f::entry_of(l.t, s)) << c.name << ", satellite " << s;
      EXPECT_EQ(idx.dd[s], f::dd_entry_of(*l.d, s)) << c.name << ", satellite " << s;
    }
    // The filter entry of each set entry: the last filter entry with its satellite.
    int got[NVX_DD_MAXSAT];
    memset(got, 0x5a, sizeof got);
    tf::sd_entries(l.t.ftrinfo, l.t.nftr, *l.d, got);
    for (int e = 0; e < f::entries(*l.d); e++) {
      int want = -1;
      for (int q = l.t.nftr - 1; q >= 0 && want < 0; q--)
        if (l.info[q].sat == l.d->sd[e].sat) want = q;
      EXPECT_EQ(got[e], want) << c.name << ", set entry " << e;
    }
  }
  // Without entries the filter answers -1 for every satellite.
  Lists l({1, 2}, {1, 2});
  l.t.ftrinfo = nullptr;
  tf::SatIndex idx;
  idx.build(l.t, *l.d);
  for (int s = 0; s < 256; s++) EXPECT_EQ(idx.ftr[s], -1);
}

// The index made in halves (the set's first, the filter's after entries left it) and kept while
// entries join at the end answers as the searches over the filter as it then is; each half leaves
// the other as it was, and the set's answer for any number is the search's.
TEST(TdfLookup, HalvesAndJoinedEntriesAnswerAsTheSearches) {
  const struct {
    const char *name;
    std::vector<int> ftr, dd, joined;
  } cases[] = {
      {"new satellites join", {5, 12, 3}, {3, 5, 12, 40, 33}, {40, 33, 61}},
      {"a joined satellite the filter has", {7, 9}, {9, 7}, {9, 11, 7}},
      {"the same satellite joins twice", {2}, {2, 8}, {8, 8, 6, 8}},
      {"numbers beyond a byte join", {1, 300}, {1}, {256, -4, 300, 0, 255}},
      {"an empty filter fills to its room", {}, room(), room()},
  };
  for (const auto &c : cases) {
    Lists l(c.ftr, c.dd);
    std::vector<ftrinfo> grown(c.ftr.size() + c.joined.size());
    for (size_t i = 0; i < c.ftr.size(); i++) grown[i] = l.info[i];
    l.t.ftrinfo = grown.data();
    l.t.opt.nsatmax = static_cast<uint8_t>(grown.size());
    tf::SatIndex idx;
    memset(&idx, 0x5a, sizeof idx);
    idx.build_set(*l.d);
    for (int s = 0; s < 256; s++) EXPECT_EQ(idx.ftr[s], 0x5a5a) << c.name << ": the set's half wrote the filter's";
    for (int s = -300; s < 600; s++) EXPECT_EQ(idx.set_entry(s), f::dd_entry_of(*l.d, s)) << c.name << ", " << s;
    memset(idx.dd, 0x5b, sizeof idx.dd);
    idx.build_filter(l.t);
    for (int s = 0; s < 256; s++) EXPECT_EQ(idx.dd[s], 0x5b5b) << c.name << ": the filter's half wrote the set's";
    idx.build_set(*l.d);
    for (size_t q = 0; q <= c.joined.size(); q++) {
      for (int s = 0; s < 256; s++)
        EXPECT_EQ(idx.ftr[s], f::entry_of(l.t, s)) << c.name << ", " << q << " joined, satellite " << s;
      if (q == c.joined.size()) break;
      idx.join(c.joined[q], l.t.nftr);
      grown[l.t.nftr].sat = static_cast<int16_t>(c.joined[q]);
      l.t.nftr++;
    }
  }
}

}  // namespace
