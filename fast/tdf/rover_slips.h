// Slip marks of the rover-only epoch differences: the all-sky residual rate with its vote on
// the status list's slip marks, missing observations turned into slips, and marking a whole
// observation list.
#pragma once

#include <stdint.h>

#include "base/records/work_records.h"
#include "base/records/obs.h"
#include "base/records/ssat.h"
#include "fast/tdf/adjust_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Rate block (rate may be null) and, with vote, the vote on the receiver's slip marks (rcv 1
// rover, else base); 0 for an empty set or when the vote changed too many marks, else 1.
ORBILINK_API int getabrateallsky(nvxlib_time t, const eqcmn *eq, Ssatlist *ssats, uint8_t vote, tdf_rateblk *rate,
                                 int rcv);
// Marks slips for observations missing at either epoch (and, for the rover, by the Doppler
// and code consistency of the phase change); the number of marks set for missing ones.
ORBILINK_API int CvrtMiss2Slip(Ssatlist *ssats, const obs *datum, const obs *cur, int rcv, const navt *nav);
// Marks every frequency slot of every observation as slipped at its time; 1 when the list
// was not empty.
ORBILINK_API int SetAll2Slip(Ssatlist *ssats, const obs *list);

ORBILINK_C_END
