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
// What the analysis of code_misclosures takes from a set's entries and the filter alone, so
// that sets differing only in their distances (a set moved to each candidate's position) share
// it: the misclosures it forms in order (entry, its reference, slot, filter entry of the
// ionosphere term, place among the values grouped by system group and slot), the pair counts
// and the pairs of the weaker-but-higher count that compare misclosure sizes.
struct CodeMisclosurePlan {
  struct Item {
    int16_t j, ref, slot, k, at;  // k -1: no ionosphere term; at: place in the grouped values
  };
  struct Pair {
    int16_t m, anchor;  // list indices: the higher satellite's misclosure and the anchor's
  };
  static constexpr int kBuckets = NVX_DD_NGROUP * 5;
  bool trop = false;               // troposphere term formed
  int n = 0;                       // misclosures
  Item item[NVX_DD_MAXSAT * 5];
  int start[kBuckets + 1];         // grouped values of group g, slot f from start[5 g + f]
  int npairs = 0;                  // pairs within a group and slot
  int nlow = 0, nhigher = 0, npair = 0;
  Pair pair[NVX_DD_MAXSAT * 5];
};
// The plan of code_misclosures(ctrl, iono, dd, ..., fixed) for any iono pointer that is null
// exactly when `iono` is false.
void make_code_plan(const ArCtrl *ctrl, bool iono, const ddobs &dd, const FixedSetValues *fixed,
                    CodeMisclosurePlan *plan);
// code_misclosures with the plan made for dd's entries (any distances).
int code_misclosures(const CodeMisclosurePlan &plan, const double *iono, const ddobs *dd, ArCand *cand,
                     double ztrop);
// The two analyses above with each satellite's filter entry taken from `fixed`, which must have
// been made for ctrl's satellite entries (null: searched in them).
int code_misclosures(const ArCtrl *ctrl, const double *iono, const ddobs *dd, ArCand *cand, double ztrop,
                     const FixedSetValues *fixed);
int code_misclosures_sim(const ArCtrl_Sim *ctrl, const double *trop, const ddobs *dd, ArCand *cand,
                         const FixedSetValues *fixed);
}  // namespace orbilink::detail
#endif
