// The partial copies of a double-difference set: a work copy taken with copy_in_use, moved by
// the distance update, put back with copy_distances and moved again holds, in its entries in use
// and its header, the same bytes as a whole copy of the source moved once.
#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <memory>

#include "base/models/coords.h"
#include "base/records/obs.h"
#include "estimation/filter/dd_distances.hpp"

namespace {

struct Case {
  const char *name;
  int n;            // entries in use
  bool no_orbit;    // the second entry has no satellite position (the update skips it)
  double move1[3];  // first move of the work copy, from the set's position (m)
  double move2[3];  // second move (m); zero: back at the set's own position
};

// A set at a position near Tokyo with satellites some 20 000 km away in different directions.
std::unique_ptr<ddobs> make_set(const Case &c) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  const double rr[3] = {-3961953.0, 3381199.0, 3668915.4};
  for (int i = 0; i < c.n; i++) {
    sdobs &s = dd->sd[i];
    nvxlib_init_empty_sdobs(&s);
    s.sat = static_cast<int16_t>(i + 1);
    s.sys = 1;
    const double a = 0.37 * i, b = 0.11 * i;
    s.rs[0] = rr[0] + 2.0e7 * cos(a) * cos(b);
    s.rs[1] = rr[1] + 2.0e7 * sin(a) * cos(b);
    s.rs[2] = rr[2] + 2.0e7 * sin(b) + 1.0e6;
    if (c.no_orbit && i == 1) memset(s.rs, 0, sizeof s.rs);
    s.L[0] = 1.0e6 + i;
    s.dist = 10.0 * i;
  }
  dd->n = c.n;
  dd->diststat = 3;
  dd->tdf.rms = 0.25;
  udddist(dd.get(), rr, 3);
  for (int i = 0; i < c.n; i++) dd->sd[i].dist = 10.0 * i + 0.125;  // distances carried from before
  return dd;
}

void shifted(const double *r, const double *d, double *out) {
  for (int a = 0; a < 3; a++) out[a] = r[a] + d[a];
}

TEST(DdDistances, RestoredCopyEqualsAWholeCopyMovedOnce) {
  const Case cases[] = {
      {"no entries", 0, false, {10, -5, 3}, {2, 1, -1}},
      {"one entry", 1, false, {10, -5, 3}, {2, 1, -1}},
      {"some entries", 12, false, {150, -70, 30}, {-4, 9, 1}},
      {"all forty", NVX_DD_MAXSAT, false, {1e3, 2e3, -5e2}, {0.5, 0.25, -0.125}},
      {"back at its own position", 12, false, {150, -70, 30}, {0, 0, 0}},
      {"the same move again", 12, false, {150, -70, 30}, {150, -70, 30}},
      {"an entry without orbit", 12, true, {150, -70, 30}, {-4, 9, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = make_set(c);
    double p1[3], p2[3];
    shifted(src->rr, c.move1, p1);
    shifted(src->rr, c.move2, p2);

    auto whole = std::make_unique<ddobs>();
    memcpy(whole.get(), src.get(), sizeof(ddobs));
    udddist(whole.get(), p2, 2);

    auto work = std::make_unique<ddobs>();
    memset(work.get(), 0xa5, sizeof(ddobs));
    bool made = false;
    orbilink::filter::refresh_copy(*src, *work, made);
    EXPECT_TRUE(made);
    udddist(work.get(), p1, 4);
    orbilink::filter::refresh_copy(*src, *work, made);
    udddist(work.get(), p2, 2);

    EXPECT_EQ(0, memcmp(work->sd, whole->sd, sizeof(sdobs) * static_cast<size_t>(c.n)));
    EXPECT_EQ(0, memcmp(reinterpret_cast<const char *>(work.get()) + offsetof(ddobs, rr),
                        reinterpret_cast<const char *>(whole.get()) + offsetof(ddobs, rr),
                        sizeof(ddobs) - offsetof(ddobs, rr)));
  }
}

// A set moved by the distance update once or twice with its distances kept aside holds, in its
// entries in use and its header, the bytes of a whole copy moved the same way (what the moved set
// is read for); brought back, every byte of the record is as before.
TEST(DdDistances, SetMovedAndBroughtBackEqualsItsMovedCopy) {
  const struct {
    Case c;
    bool recount;  // the count below stored after the set is made
    int count;
    bool twice;
  } cases[] = {
      {{"no entries", 0, false, {10, -5, 3}, {2, 1, -1}}, false, 0, false},
      {{"one entry, moved twice", 1, false, {10, -5, 3}, {2, 1, -1}}, false, 0, true},
      {{"some entries", 12, false, {150, -70, 30}, {-4, 9, 1}}, false, 0, false},
      {{"some entries, moved twice", 12, false, {150, -70, 30}, {-4, 9, 1}}, false, 0, true},
      {{"all forty, moved twice", NVX_DD_MAXSAT, false, {1e3, 2e3, -5e2}, {0.5, 0.25, -0.125}}, false, 0, true},
      {{"a count beyond room", NVX_DD_MAXSAT, false, {1e3, 2e3, -5e2}, {0.5, 0.25, -0.125}}, true, 55, true},
      {{"a negative count", 5, false, {150, -70, 30}, {-4, 9, 1}}, true, -3, true},
      {{"moves below the update's threshold", 12, false, {1e-9, 0, 0}, {0, -1e-9, 0}}, false, 0, true},
      {{"back at its own position", 12, false, {150, -70, 30}, {0, 0, 0}}, false, 0, true},
      {{"an entry without orbit", 12, true, {150, -70, 30}, {-4, 9, 1}}, false, 0, true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.c.name);
    const auto set = make_set(k.c);
    if (k.recount) set->n = k.count;
    double p1[3], p2[3];
    shifted(set->rr, k.c.move1, p1);
    shifted(set->rr, k.c.move2, p2);
    auto before = std::make_unique<ddobs>();
    memcpy(before.get(), set.get(), sizeof(ddobs));

    auto copy = std::make_unique<ddobs>();
    memcpy(copy.get(), set.get(), sizeof(ddobs));
    udddist(copy.get(), p1, 2);
    if (k.twice) udddist(copy.get(), p2, 2);

    orbilink::filter::KeptDistances kept;
    orbilink::filter::keep_distances(*set, kept);
    udddist(set.get(), p1, 2);
    if (k.twice) udddist(set.get(), p2, 2);
    const size_t used = sizeof(sdobs) * static_cast<size_t>(orbilink::filter::entries(*set));
    EXPECT_EQ(0, memcmp(set->sd, copy->sd, used));
    EXPECT_EQ(0, memcmp(reinterpret_cast<const char *>(set.get()) + offsetof(ddobs, rr),
                        reinterpret_cast<const char *>(copy.get()) + offsetof(ddobs, rr),
                        sizeof(ddobs) - offsetof(ddobs, rr)));
    orbilink::filter::restore_distances(kept, *set);
    EXPECT_EQ(0, memcmp(set.get(), before.get(), sizeof(ddobs)));
  }
}

// The epoch part of a set copied into a record full of other bytes: entries below the count
// (held within 0..40) and the header before the time-differenced block as a whole copy has
// them; the block itself and the entries beyond stay as they were.
TEST(DdDistances, EpochPartEqualsAWholeCopyBeforeTheBlock) {
  const struct {
    const char *name;
    int n;      // count stored in the set
    int inuse;  // entries that count as in use
  } cases[] = {
      {"no entries", 0, 0},       {"one entry", 1, 1},          {"some entries", 12, 12},
      {"all forty", NVX_DD_MAXSAT, NVX_DD_MAXSAT}, {"a negative count", -3, 0}, {"a count beyond room", 55, NVX_DD_MAXSAT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto src = std::make_unique<ddobs>();
    unsigned char *b = reinterpret_cast<unsigned char *>(src.get());
    for (size_t i = 0; i < sizeof(ddobs); i++) b[i] = static_cast<unsigned char>(i * 7 + 3);
    src->n = c.n;
    auto whole = std::make_unique<ddobs>();
    memcpy(whole.get(), src.get(), sizeof(ddobs));

    auto to = std::make_unique<ddobs>();
    memset(to.get(), 0xa5, sizeof(ddobs));
    auto before = std::make_unique<ddobs>();
    memcpy(before.get(), to.get(), sizeof(ddobs));
    orbilink::filter::copy_epoch_part(*src, *to);

    const size_t used = sizeof(sdobs) * static_cast<size_t>(c.inuse);
    const char *t = reinterpret_cast<const char *>(to.get());
    const char *w = reinterpret_cast<const char *>(whole.get());
    const char *o = reinterpret_cast<const char *>(before.get());
    EXPECT_EQ(0, memcmp(t, w, used));
    EXPECT_EQ(0, memcmp(t + used, o + used, offsetof(ddobs, rr) - used));
    EXPECT_EQ(0, memcmp(t + offsetof(ddobs, rr), w + offsetof(ddobs, rr), offsetof(ddobs, tdf) - offsetof(ddobs, rr)));
    EXPECT_EQ(0, memcmp(t + offsetof(ddobs, tdf), o + offsetof(ddobs, tdf), sizeof(ddobs) - offsetof(ddobs, tdf)));
    EXPECT_EQ(to->n, c.n);
  }
}

}  // namespace
