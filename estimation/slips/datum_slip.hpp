// The two datum slip tests with what they share within one adjustment call.
#pragma once

#include <stdint.h>

#include "estimation/slips/datum_slip.h"

namespace orbilink::slips {

// What the single- and double-difference tests of one call (same sets, same status list, neither
// set's entries nor epochs changed between them) would each find alike: the first datum entry of
// each current entry's satellite, each entry's status entry, and where its recorded slip times lie
// against the two epochs, found by the first test that asks and read by the other.
struct DatumSlipShare {
  static constexpr int8_t kUnknown = -128;
  const int *dj = nullptr;  // datum entry of each current entry, as match_datum gives it (-1: none)
  // Status entry found for each current entry; null until found (a lookup that found none is
  // made again, so that it is logged again as before).
  const ssat *status[NVX_DD_MAXSAT];
  int8_t side[NVX_DD_MAXSAT][5];
  // Takes dj and marks the status entries and sides of the first n current entries unknown.
  void start(const int *datum_of, int n);
};

// detectsdcycslip / detectddcycslip with the share (null: each found on its own).
int detect_sd_slips(Ssatlist *ssats, ddobs *cur, const ddobs *datum, double thres, DatumSlipShare *share);
int detect_dd_slips(Ssatlist *ssats, ddobs *cur, const ddobs *datum, double thres, DatumSlipShare *share);

}  // namespace orbilink::slips
