// INS-aided cycle-slip repair of a float filter's ambiguities: the receiver's movement between
// the filter's datum epoch and the current epoch predicts every double-difference carrier-phase
// change, so a slip is measured in whole cycles and repaired, and the fraction left decides the
// slip flag. Also the transfer of fixed integer ambiguities from a fix state into the filter.
#pragma once

#include <stdint.h>

#include "base/records/ekf_state.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN


// An INS solution's position change over the repair interval, for callers without a usable
// EKF state.
typedef struct insaidsol {
  uint8_t stat;     // 1 usable
  int32_t n;        // samples behind the change; at least 10 needed
  double dpos[3];   // ECEF position change current - datum (m)
} insaidsol;

// Repairs the float ambiguities of `ftr` between the datum and current sets (references made
// equal per group first). Mode 0 adds the repaired cycles to the ambiguity states (ids
// idbase + 2 + 6u + k); other modes use ids 9 + 7u + k and also clear the datum's flags.
// 0 when nothing was done; else (mode != 0) | (1 when the EKF state gave the movement).
ORBILINK_API int repairslipbyins(ddobs *datum, ddobs *cur, FtrFixInfo *ftr, const nvxlib_ekf_state *ekf, int mode,
                                 int nofilter, const insaidsol *inssol);
// The same prediction for the combination ambiguities of the filter entries; 0 nothing done,
// 2 ran.
ORBILINK_API int repairslipbyins_nw(ddobs *datum, ddobs *cur, FtrFixInfo *ftr, const nvxlib_ekf_state *ekf,
                                    int mode, int nofilter);
// Copies fixed ambiguities (count at least 2) of the fix state into the filter's entries of
// groups whose datum reference satellite both share. -1 for a null state, else 0.
ORBILINK_API int repairfix2filter(const FtrFixInfo *fix, FtrFixInfo *ftr);

ORBILINK_C_END
