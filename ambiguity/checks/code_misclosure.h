// Double-difference pseudorange misclosures around a fix candidate: the weighted share of
// misclosures and pairwise misclosure differences beyond 2 m, and whether satellites standing
// higher than the strongest-signal satellite but arriving weaker show larger misclosures.
#pragma once

#include "ambiguity/records/ar_records.h"
#include "base/records/dd_filter.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// codebad, codebadfr, nlowsnr, nhigher, lowsnrbad of the candidate; iono holds one value per
// satellite entry of the control record. 0 for an empty DD set (nothing written), else 1.
ORBILINK_API int anslysispseumisc(const ArCtrl *ctrl, const double *iono, const ddobs *dd, ArCand *cand,
                                  double ztrop);
// The simplified filter's twin: no gates, no ionosphere, the satellite's own troposphere value
// (trop per satellite entry), every pair from both sides with weight 1, bad beyond 1.5 m; writes
// codebad and codebadfr only.
ORBILINK_API int anslysispseumisc_sim(const ArCtrl_Sim *ctrl, const double *trop, const ddobs *dd, ArCand *cand);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
struct FixedSetValues;
// The two analyses above with each satellite's filter entry taken from `fixed`, which must have
// been made for ctrl's satellite entries (null: searched in them).
int code_misclosures(const ArCtrl *ctrl, const double *iono, const ddobs *dd, ArCand *cand, double ztrop,
                     const FixedSetValues *fixed);
int code_misclosures_sim(const ArCtrl_Sim *ctrl, const double *trop, const ddobs *dd, ArCand *cand,
                         const FixedSetValues *fixed);
}  // namespace orbilink::detail
#endif
