// The fast-control block (id 3): the controller's hand-over record between the once-a-second
// filter cycle and the per-epoch fast cycle, written part by part: the result flag, the code
// solution of the pseudorange result with its prediction model, the observations it used and
// its counts, the next datum with its double-difference set, and the datum-ready byte. Nothing
// in the engine writes or reads it; the writer is exported for hosts that record the record.
#pragma once

#include <stdint.h>

#include "base/records/fast_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_BK_ID_FCONTROL 3

// Block 3 of a control record; header time of its code solution. Total length; 0 when the
// header is refused (null buffer, capacity below 25) or the record is null; -1 (nothing
// written) when the block would pass the capacity or the 65535-byte payload, or a count does not
// fit its record or its coded width (observations past the result's capacity, a datum without
// its set, a set past 40 entries or its slot capacities).
ORBILINK_API int Encode_FControl(uint8_t *buf, int capacity, const FRTControl *ctl);

// The binary mid-info output: it writes nothing (mid-info leaves the engine as its packets) and
// returns 0.
ORBILINK_API int OutMidInfoBin(void);

ORBILINK_C_END
