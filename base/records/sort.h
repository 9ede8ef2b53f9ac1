// Orderings and slot lookups over engine records: observation sets by epoch time, the
// observations of a set by receiver and satellite, and a satellite's DGNSS correction slots
// newest first with a slot lookup by time and issue of data. The "DSP" forms sort in place
// with a plain exchange sort.
#pragma once

#include "base/records/corrections.h"
#include "base/records/obs.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Newest first, sets without observations last. 1, or 0 for n <= 0.
ORBILINK_API int sortepochsbytime_n2o(obs *sets, int n);
// Exchange sorts; every set needs at least one observation. 1.
ORBILINK_API int sortepochsbytime_n2oDSP(obs *sets, int n);
ORBILINK_API int sortepochsbytime_o2nDSP(obs *sets, int n);
// By receiver, then satellite, ascending. 1, or 0 for n <= 0.
ORBILINK_API int sortobs_ex(obsd *data, int n);
// Newest first, equal times by issue of data descending. 1, or 0 for n <= 0.
ORBILINK_API int sortdgps_n2o(nvxlib_dgnsscorr *slots, int n);
ORBILINK_API int sortdgpsau_n2o(nvxlib_dgnssau *slots, int n);
// Exchange sort newest first. 1, or 0 for n < 2 (nothing done).
ORBILINK_API int sortdgps_n2oDSP(nvxlib_dgnsscorr *slots, int n);
// Slot for rec among a satellite's slots: the slot with the same time and issue of data, else
// a new slot while the count is below the capacity, else the last slot; -2 for a record
// without time. The count is limited to 0..capacity first.
ORBILINK_API int lookdgpsindex(const nvxlib_dgnsscorr *slots, int capacity, int *count,
                               const nvxlib_dgnsscorr *rec);
// As lookdgpsindex with exact times and no count limiting; -2 when a slot is newer than the
// record; 0 for a null count.
ORBILINK_API int lookdgpsauindex(const nvxlib_dgnssau *slots, int capacity, int *count,
                                 const nvxlib_dgnssau *rec);

ORBILINK_C_END
