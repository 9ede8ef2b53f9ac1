// Environment of the rover-only propagation: the coarse-gate decision before an adjustment, the
// sky class and motion state of a solution after it, and the factor table by satellite count.
#pragma once

#include <stdint.h>

#include "base/records/fast_records.h"
#include "base/records/obs.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// 1 (use the coarse gates) when the observations above the elevation mask (rad) give no phase,
// fewer than five unslipped satellites beyond one per system, or more than half their phases
// slipped; else 0.
ORBILINK_API int StrategyA(const obsd *obs, int n, const Ssatlist *list, double elmask);
// Fills the current environment block of the result's solution from the epoch's adjustment
// block and observations (the previous block is read for the transition); returns 1 (0 for a
// null argument).
ORBILINK_API int DetectEnviromentInfo(const StSim *cur, OnePseuResult *res, uint8_t coarse);
// Factor by satellite count: 1.1 below 3 down to 0.6 from 17 on.
ORBILINK_API double StrategyB(int n);

ORBILINK_C_END
