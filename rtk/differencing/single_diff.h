// Single differences (rover minus base) of the satellites common to both receivers: geometry,
// modelled range difference, phase and code differences per frequency slot, SNR differences,
// variance factors and, in the carrier-phase modes, the wide-lane, Melbourne-Wuebbena,
// ionosphere-free and geometry-free combinations with a rough ambiguity per slot.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_SD_MAXREC 71  // single-difference records of one epoch

// What formsdobs reads besides the observations. The options' sea-level switch (`slmet`,
// base/records/option_roles.hpp) takes the troposphere from their sea-level meteorology
// (trop_temp, trop_pres, trop_humi).
typedef struct sdopt_view {
  const prcopt *opt;
  Ssatlist *ssats;
  const double *rb;          // base position (ECEF, m)
  const uint8_t *satexcl;    // by satellite number - 1; non-zero keeps the satellite out; may be null
} sdopt_view;

// Forms at most NVX_SD_MAXREC records into sd for the n common satellites sat[i] with rover
// observation iu[i] and base observation ib[i]. rs holds six values and dts two per observation
// index, svh one health byte per observation index. `list` (optional) receives the satellites
// with both receivers' phase or range on a common frequency, count at list[NVX_MAXSAT].
// Returns 1 when at least one record was formed; hdr->n holds the count.
ORBILINK_API int formsdobs(const sdopt_view *view, const double *rr, const obsd *obs, const int *sat, int n,
                           const int *iu, const int *ib, const navt *nav, const double *rs, const double *dts,
                           const uint8_t *svh, sdhdr *hdr, sdobs *sd, int *list);
// Copies the header into the double-difference set's header fields.
ORBILINK_API void cpysdobsheader(const sdhdr *hdr, ddobs *dd);

ORBILINK_C_END
