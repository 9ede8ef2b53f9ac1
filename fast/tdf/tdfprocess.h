// Epoch-differenced double-difference adjustment: the rover's displacement between a datum
// double-difference set and the current one from time-differenced carrier phase, with robust
// iterations and a choice among their solutions; the result goes into the current set's TDF
// block. The caller stores each set's epoch time in its TDF block (`tdf.tdftime`) first.
#pragma once

#include <stdint.h>

#include "base/records/ssat.h"
#include "fast/tdf/motion_model.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// 1 when the current set's TDF status ends at 1 (accepted), else 0. mode 3 removes the change
// of the base position from the displacement; refkeep 0 keeps the references chosen here, 1
// restores the entry references, 2 restores them unless the new one is better; shifted is
// nonzero when the caller already moved the current set's linearisation position.
ORBILINK_API int tdfprocess(Ssatlist *ssats, void *unused0, const DiffMovModel *model, uint8_t mode, ddobs *datum,
                            ddobs *cur, int iter, uint8_t refkeep, double unused1, double unused2, double unused3,
                            uint8_t unused4, int shifted);

ORBILINK_C_END
