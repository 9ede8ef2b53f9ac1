// Double-difference ambiguity states of a float filter: their time update each epoch (entries
// that come and go, slots that gain or lose phase, slips and re-initialisations), the initial
// value and variance of an ambiguity, its geometric misfit, the screening of gross misfits,
// slip marking without a continuity check, and the running wide-lane and ambiguity averages.
// Ambiguities are in cycles: ambiguity = the entry's integer offset `ambint` + the state.
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

ORBILINK_C_BEGIN

#define NVX_AMB_VAR0 24854.817  // (30 m / 0.19029 m)^2: 30 m of code in L1 cycles

// Ambiguity time update of one epoch against the set `dd`; 1 (0 for a null argument).
ORBILINK_API int udddamb(FtrFixInfo *ftr, ddobs *dd);
// Initial double-difference ambiguity (cycles, reference minus satellite) of slot `slot` of
// satellite `sat`, its variance into *var. 0 with *var = NVX_AMB_VAR0 when the satellite, the
// reference of its group or the slot is missing. `unused` is not read.
ORBILINK_API double InitAmbVar(const FtrFixInfo *ftr, int unused, const ddobs *dd, int sat, int slot, double *var);
// Geometric misfit (cycles) of ambiguity `amb` of slot `slot` between entry `e` and its
// reference `r`; GLONASS adds the reference bias term and removes the inter-frequency bias of
// the fixed coefficient. 0 when not computable.
ORBILINK_API double getAmbInitRoughBias(double amb, uint8_t gloifbopt, const double *glocoef, const sdobs *e,
                                        const sdobs *r, const double *globias, int slot, int idbase);
// Marks weak or unchecked phases of the set as slipped; 1 (0 for a null set).
ORBILINK_API int rcycslpDF(ddobs *dd);
// Running averages of the wide-lane and ambiguity values of every entry; 1 (0 for a null
// argument).
ORBILINK_API int udddmwavg(FtrFixInfo *ftr, const sol *solution, const ddobs *dd);
// Gross-misfit screening of the locked ambiguities of the filter of `rtk` against `dd`, run
// when the comparison solution's status is 2 or more: misfits above three RMS are
// re-initialised while the RMS exceeds 5 cycles, and `ambvarfac` becomes 3.0 when RMS and
// mean misfit both stay above 50 cycles. Returns the number of ambiguities re-initialised.
ORBILINK_API int ScreenAmbRoughBias(rtkfilterfix *rtk, ddobs *dd);

ORBILINK_C_END
