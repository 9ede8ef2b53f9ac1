// Routines shared by the epoch-difference adjustments: the scoring that picks the best robust
// solution, the reduction of an equation set to its best equations, the robust exclusion
// rules, the weight-type cycle and a count of cross-referenced equations.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "fast/tdf/adjust_records.h"
#include "fast/tdf/motion_model.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Scores every result (writing score, model deviations and codes) and returns the chosen
// index, or -1 for an empty list or when nothing scores above 0. model may be null.
ORBILINK_API int getbest_prob_index(nvxlib_time t, const diff_opt *opt, adj_result_list *list,
                                    const DiffMovModel *model, uint8_t fullscore, uint8_t unused);
// Keeps the cap's worth of equations with the largest elevation sums in the working set.
ORBILINK_API int selpartin_eq_st(const diff_opt *opt, tdf_cmnsolve_element *e, eqcmn *second, adj_miditerinfo *mid);
// Marks exclusions (mid->excl) from the order (worst first) by the rule; returns 1.
ORBILINK_API int robust_eq_cmn(adj_miditerinfo *mid, const int32_t *order, const double *y, int n, int remaining,
                               uint8_t rule);
ORBILINK_API int GetTdfWgtType(int wtype);
// Equations that have a later equation with the two satellites swapped.
ORBILINK_API int GetCrossReferenceSatelliteCount(const eqcmn_info *info, int n);

ORBILINK_C_END
