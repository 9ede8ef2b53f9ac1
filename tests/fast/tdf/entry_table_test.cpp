// The satellite-to-entry table of a double-difference set against the plain search over the
// entries in use.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fast/tdf/entry_table.hpp"

namespace {

// First entry below the count (bounded by the set's room) holding `sat`, -1 when none.
int plain_search(const ddobs &dd, int sat) {
  const int n = dd.n < 0 ? 0 : (dd.n > NVX_DD_MAXSAT ? NVX_DD_MAXSAT : dd.n);
  for (int i = 0; i < n; ++i)
    if (dd.sd[i].sat == sat) return i;
  return -1;
}

struct Case {
  const char *name;
  std::vector<int> sats;  // satellite numbers of the entries, in order
  int n;                  // count the set claims
};

TEST(EntryTable, GivesTheFirstEntryOfEachSatelliteAsThePlainSearch) {
  std::vector<int> full;
  for (int i = 0; i < NVX_DD_MAXSAT; ++i) full.push_back(200 + i);
  const Case cases[] = {
      {"empty", {}, 0},
      {"distinct", {3, 17, 40, 1, 255, 0}, 6},
      {"repeated: the first wins", {9, 12, 9, 12, 9}, 5},
      {"entries beyond the count are not looked at", {5, 6, 7, 8}, 2},
      {"negative count", {5, 6}, -3},
      {"count beyond the room", full, NVX_DD_MAXSAT + 7},
      {"numbers outside 0..255", {300, -4, 256, 7, 300, -4}, 6},
      {"full set", full, NVX_DD_MAXSAT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto dd = std::make_unique<ddobs>();
    for (size_t i = 0; i < c.sats.size(); ++i) dd->sd[i].sat = static_cast<int16_t>(c.sats[i]);
    // Entries beyond the given satellites hold a number the queries also ask for.
    for (size_t i = c.sats.size(); i < NVX_DD_MAXSAT; ++i) dd->sd[i].sat = 5;
    dd->n = c.n;
    const orbilink::tdf::EntryTable of(*dd);
    for (int sat = -8; sat <= 320; ++sat) ASSERT_EQ(of(sat), plain_search(*dd, sat)) << "sat " << sat;
  }
}

}  // namespace
