// The fast result of one rover epoch: keeps the three candidates current (C the datum carried
// forward, T the TDF filter's own solution, I the inferred solution), updates the TDF filter
// with a prior chosen from C, the EKF state or the code solution, chooses the fast position
// and its status (1 fix, 2 float), confirms a fix by agreement, continuity, motion and
// residuals, grades every fixed epoch by how far its phase residuals sit from whole cycles
// (grade 0 a clean fix .. 3 the most doubtful), writes the fast solution and the inferred
// solution, and may make the fast solution the next datum.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Flags of the fast step record's `flags` word set by the fast result (besides 0x10 for an
// epoch without double differences and 0x20 for a code status other than DGPS or a datum
// neither fixed nor float).
#define NVX_FASTF_NOMEM 0x40u     // out of memory; bit 0 of `flags2` as well
#define NVX_FASTF_TRIED 0x100u    // fast result attempted
#define NVX_FASTF_WRITTEN 0x1000u // fast solution written
#define NVX_FASTF_CHECKED 0x2000u // fix status checked

// 0 when the positioning mode of fast->opt is below 2 (nothing done, no flag), else 1 (also for
// an epoch that ends early). dd: the epoch's double differences after the datum refresh; its
// distances are recomputed while the epoch is graded and restored. info (the fast step record)
// and ekf may be null.
ORBILINK_API int GetFastResult(RTKFast *fast, ddobs *dd, prcstep *info, const nvxlib_ekf_state *ekf);

ORBILINK_C_END
