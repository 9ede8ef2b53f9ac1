// The work room of the epoch-differenced adjustment and the adjustment with a room the caller
// provides: tdfprocess keeps its room on the stack.
#pragma once

#include "fast/tdf/adjust_records.hpp"
#include "fast/tdf/check_rows.hpp"
#include "fast/tdf/tdfprocess.h"

namespace orbilink::tdf {

// Enough for every set the engine meets (at most 40 phase double differences seen); a call that
// fits takes nothing from an allocator table for its work.
constexpr int kRoomRows = 48;
constexpr int kRoomResults = 11;  // the first solution and 10 robust iterations

struct AdjustRoom {
  ElementRoom<kRoomRows, NVX_DD_MAXSAT, kRoomResults> element;
  CheckRoom<kRoomRows> check;
};

// tdfprocess with its work element and check rows in `room` when they fit, else (and for a null
// room) from the fast table first and the general table as the fall-back. The room needs no
// clearing: each part clears what its readers need when taken.
// `whole` false is for a caller that reads nothing of cur afterwards but its TDF block and its
// epoch times (cur is its work copy): the epoch noise of an accepted epoch and the distance moves
// that only serve cur's entries (step 13's and the put-back of the distances) are left out; the
// rest, the datum's references and the status list included, is the same.
int tdfprocess_in(AdjustRoom *room, Ssatlist *ssats, const DiffMovModel *model, uint8_t mode, ddobs *datum,
                  ddobs *cur, int iter, uint8_t refkeep, int shifted, bool whole = true);

}  // namespace orbilink::tdf
