// Double-difference sets: ranking and selection of the single-difference records, one
// reference satellite per group (GPS, BeiDou, GLONASS, Galileo), the availability masks of
// every entry against its reference with a code-consistency check, and two small services of
// the code-differential output.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// What formddobs and SelectDDRefSat read of the filter that asks for the set; `ftr` (with
// `nftr` entries), `refsatno` (four satellite numbers) and `prevsol` may be null.
typedef struct ddopt_view {
  const prcopt *opt;
  Ssatlist *ssats;
  const ftrinfo *ftr;
  int32_t nftr;
  const int32_t *refsatno;
  const cmpsol *prevsol;     // previous compact solution; status 1 = fixed
  double codenoise;          // code noise of the filter's solution (m)
  int32_t maxdd;             // satellite limit of the caller
} ddopt_view;

// Forms the set from the hdr->n records; `given` (null or four PRNs) fixes the references.
// Returns 1 when the set holds at least one entry.
ORBILINK_API int formddobs(const ddopt_view *view, ddobs *dd, const sdhdr *hdr, const sdobs *sd, const int32_t *given);
// Reference entry index per group into refs (-1 none). 0 when some group has one, 3 when none
// has, 1 for an empty set.
ORBILINK_API int SelectDDRefSat(const ddopt_view *view, const ddobs *dd, int32_t *refs);
// Satellites usable by the code-differential output into list (count at list[NVX_MAXSAT]).
// rb may be null (then only the rover range is checked). Returns 1, or 0 for n <= 0.
ORBILINK_API int getoutputinfo_rtd_infer(const ddopt_view *view, const double *rr, const double *rb, const obsd *obs,
                                         const int *sat, int n, const int *iu, const int *ib, const double *rs,
                                         const uint8_t *svh, int *list);
// Recounts the used satellites of a solution against the list; used satellites missing from it
// are marked not used.
ORBILINK_API void udddsatoutinfo(sol *s, Ssatlist *ssats, const int *list);

ORBILINK_C_END
