// Combination counts and the k-subsets of n items, for the tried-subset searches.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// n over k (0 outside 1 <= k <= n), limited to the largest int.
ORBILINK_API int GetCombMaxNum(int n, int k);
// Up to maxcount k-subsets of 0..n-1 into out (k indices each); their number.
ORBILINK_API int Combnumber(int n, int k, int *out, int maxcount);

ORBILINK_C_END
