// Internal helpers of the work records: the element made from a chosen allocator table.
#pragma once

#include "base/matrix/scratch.hpp"
#include "fast/tdf/adjust_records.h"

namespace orbilink::tdf {

// As init_tdf_cmnsolve_element with every array from table t (all or nothing).
int init_element(tdf_cmnsolve_element *e, int equations, int refitems, int results, int columns, Table t);
void end_set(eqcmn *s, Table t);
void end_mid(adj_miditerinfo *m, Table t);

}  // namespace orbilink::tdf
