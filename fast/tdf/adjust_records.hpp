// Internal helpers of the work records: the element made from a chosen allocator table, or held
// in room the caller provides.
#pragma once

#include <string.h>

#include "base/matrix/scratch.hpp"
#include "fast/tdf/adjust_records.h"

namespace orbilink::tdf {

// As init_tdf_cmnsolve_element with every array from table t (all or nothing).
int init_element(tdf_cmnsolve_element *e, int equations, int refitems, int results, int columns, Table t);
void end_set(eqcmn *s, Table t);
void end_mid(adj_miditerinfo *m, Table t);

// A reference item without a reference: entry and every frequency -1.
inline void clear_ref_item(mix_refindex &it) {
  it.idx = -1;
  for (int f = 0; f < 5; ++f) it.f[f] = -1;
}

// Room for the arrays of an equation set of up to R rows of 3 columns, held by the caller.
template <int R>
struct SetRoom {
  double A[3 * R];
  double w[R];
  double y[R];
  eqcmn_info info[R];
};

// Points s at the room with `capacity` rows (1..R), empty; false (s untouched) when the capacity
// does not fit. The rows are not cleared: every reader stops at the count and forming or copying
// a row writes all of it (a caller whose rows leave a column unwritten clears that column).
template <int R>
bool hold_set(eqcmn *s, SetRoom<R> &room, int capacity) {
  if (capacity < 1 || capacity > R) return false;
  *s = eqcmn{room.A, room.w, room.y, room.info, 0, capacity};
  return true;
}

// Room for a work element of up to R equations, N reference items and K results.
template <int R, int N, int K>
struct ElementRoom {
  SetRoom<R> eq, eq2;
  double res[R], sres[R];
  int32_t ords[R], ordr[R], excl[R];
  mix_refindex ref[N];
  adj_result results[K];
};

// As init_element (3 columns) with the arrays in the room; false (e untouched) when a count does
// not fit. Only the reference items are set (to none): the middle arrays and the results are
// written before they are read (the exclusion marks are cleared by each step that reads them).
template <int R, int N, int K>
bool hold_element(tdf_cmnsolve_element *e, ElementRoom<R, N, K> &room, int equations, int refitems, int results) {
  if (equations < 1 || equations > R || refitems > N || results > K) return false;
  memset(e, 0, sizeof *e);
  hold_set(&e->eq, room.eq, equations);
  hold_set(&e->eq2, room.eq2, equations);
  e->mid.res = room.res;
  e->mid.sres = room.sres;
  e->mid.ords = room.ords;
  e->mid.ordr = room.ordr;
  e->mid.excl = room.excl;
  e->mid.capacity = equations;
  if (refitems > 0) {
    e->ref.item = room.ref;
    e->ref.count = refitems;
    for (int i = 0; i < refitems; ++i) reset_mix_refindex(&room.ref[i]);
  }
  if (results > 0) {
    e->results.res = room.results;
    e->results.capacity = results;
  }
  return true;
}

}  // namespace orbilink::tdf
