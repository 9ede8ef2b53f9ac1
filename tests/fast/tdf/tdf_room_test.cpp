// The adjustment's work held in a room of the caller instead of the allocator tables: whatever
// bytes the room holds beforehand, every output byte equals that of the same call with its work
// taken from the tables, and a call that fits the room asks no table for its work.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "base/platform/platform.h"
#include "fast/tdf/tdfprocess.hpp"
#include "general_alloc_counter.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

using orbilink::tdf::AdjustRoom;
using orbilink::tdf::kRoomResults;
using orbilink::tdf::kRoomRows;
using orbilink::tdf::tdfprocess_in;

struct Case {
  const char *name;
  uint32_t seed;
  double noise, dt;
  int slipentry;  // current entry given a 2-cycle slip (-1 none)
  int iter, shifted, maxsat;
  uint8_t refkeep;
};

// Clean and slipped sets (robust iterations, slip votes), shifted sets, no and few iterations,
// more results than the room holds, reference keeping, the same epoch twice, and a set of more
// phase double differences than the room holds (work from the tables).
const Case kCases[] = {
    {"clean", 3, 0.0005, 1.0, -1, 10, 0, 20, 0},
    {"slip, robust iterations", 3, 0.0005, 1.0, 6, 10, 0, 20, 0},
    {"noisy, long interval", 4, 0.003, 30.0, 8, 10, 0, 20, 2},
    {"shifted", 5, 0.0005, 1.0, 2, 10, 1, 20, 1},
    {"no iterations", 9, 0.0005, 1.0, 6, 0, 0, 20, 0},
    {"three iterations", 9, 0.0005, 1.0, 6, 3, 0, 20, 0},
    {"more results than the room", 7, 0.0015, 5.0, 3, kRoomResults + 4, 0, 20, 0},
    {"same epoch", 1, 0.0005, 0.0, -1, 10, 0, 20, 0},
    {"few satellites", 2, 0.0005, 1.0, -1, 10, 0, 6, 0},
    {"more rows than the room", 6, 0.0005, 1.0, 4, 10, 0, 40, 0},
};

struct Outcome {
  int ret;
  std::unique_ptr<ddobs> cur, datum;
};

Outcome run(const Case &c, AdjustRoom *room) {
  const double move[3] = {0.8, -1.3, 0.4};
  tdf_synth::Pair p(move, c.dt, c.seed, c.noise, c.maxsat);
  if (c.slipentry >= 0) p.slip(p.cur->sd[c.slipentry].sat, 2.0);
  if (c.dt == 0.0) p.cur->tdf.tdftime = p.datum->tdf.tdftime;
  Outcome o;
  o.ret = tdfprocess_in(room, &p.status.l, nullptr, 0, p.datum.get(), p.cur.get(), c.iter, c.refkeep, c.shifted);
  o.cur = std::move(p.cur);
  o.datum = std::move(p.datum);
  return o;
}

TEST(TdfRoom, PoisonedRoomGivesTheTablesBytes) {
  std::unique_ptr<AdjustRoom> room(new AdjustRoom);
  bool large_seen = false;
  int accepted = 0;
  for (const Case &c : kCases) {
    const Outcome want = run(c, nullptr);
    accepted += want.ret;
    if (c.maxsat == 40) large_seen = want.cur->n * 2 > kRoomRows + 4;
    for (const int poison : {0x00, 0xff, 0x7f, 0xa5}) {
      memset(room.get(), poison, sizeof(AdjustRoom));
      const Outcome got = run(c, room.get());
      EXPECT_EQ(got.ret, want.ret) << c.name << ", poison " << poison;
      EXPECT_EQ(memcmp(got.cur.get(), want.cur.get(), sizeof(ddobs)), 0) << c.name << ", poison " << poison;
      EXPECT_EQ(memcmp(got.datum.get(), want.datum.get(), sizeof(ddobs)), 0) << c.name << ", poison " << poison;
    }
  }
  EXPECT_GE(accepted, 6);  // the table exercises accepted calls, not only refusals
  EXPECT_TRUE(large_seen) << "the large set no longer exceeds the room";
}

// A call that fits takes its work from the room: of the table requests of the same call with
// its work from the tables, the 25 arrays of the work (15 of the element, 10 of the check rows)
// are gone, and what is left are the solvers' own scratch requests.
TEST(TdfRoom, FittingCallTakesItsWorkFromNoTable) {
  const double move[3] = {0.8, -1.3, 0.4};
  tdf_synth::Pair p(move, 1.0, 3, 0.0005);
  p.slip(p.cur->sd[6].sat, 2.0);  // robust iterations on the way
  std::unique_ptr<AdjustRoom> room(new AdjustRoom);
  int requests[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    std::unique_ptr<ddobs> dat(new ddobs(*p.datum)), cur(new ddobs(*p.cur));
    GeneralAllocCounter counting({&nvxlib__allocator_fast});
    EXPECT_EQ(tdfprocess_in(k ? room.get() : nullptr, &p.status.l, nullptr, 0, dat.get(), cur.get(), 10, 0, 0), 1);
    requests[k] = counting.calls();
  }
  EXPECT_EQ(requests[0] - requests[1], 25);
}

}  // namespace
