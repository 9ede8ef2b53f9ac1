// Receiver and satellite antenna phase-centre corrections from a `pcv` record: offsets per
// frequency index projected on the line of sight, and variations interpolated on the record's
// 19-value grid.
#pragma once

#include "base/records/prcopt.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Receiver antenna: dant[i] = -(off[i] + del) . e, plus the variation at zenith angle 90 - el
// (5-degree grid) when opt is non-zero. del is the antenna delta {east, north, up} (m).
ORBILINK_API void antmodel(const pcv *pcv, const double *del, const double *azel, int opt, double *dant);
// Satellite antenna: the variation at the nadir angle (rad).
ORBILINK_API void antmodel_s(const pcv *pcv, double nadir, double *dant);

ORBILINK_C_END
