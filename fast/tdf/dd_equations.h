// Equations of the epoch-differenced double-difference adjustment: pair marks and mixed
// reference satellites, the equation rows, and a reference change towards the satellite that
// pairs with most others.
#pragma once

#include <stdint.h>

#include "base/records/ssat.h"
#include "fast/tdf/adjust_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Pair-mark bits of sdobs.pmark.
#define TDF_MARK_REF 0x1000    // usable for a reference
#define TDF_MARK_CHECK 0x2000  // selected in check mode
#define TDF_MARK_ALL 0x4000    // selected regardless of slips
#define TDF_MODE_LADDER 1      // selection by the SNR ladder

// Marks the pairs of the current set against the datum by mode (1 SNR ladder, 0x2000 check,
// 0x4000 all) and chooses every entry's reference; 1 when some entry got a reference of its
// own system, 0 otherwise (or when too few satellites are marked). mask may be null.
ORBILINK_API int selmixrefsat_dd(ddobs *cur, const ddobs *datum, mix_refindex_list *list, int unused, uint16_t mode,
                                 uint16_t *mask);
// Forms the rows of the marked pairs into set; 1 when more than 3 were formed. x (3) is read
// with subtract; skip (nskip satellite numbers) may be null.
ORBILINK_API int formeq_cmn_dd(const diff_opt *opt, const Ssatlist *ssats, const ddobs *cur, const ddobs *datum,
                               const mix_refindex_list *list, eqcmn *set, uint16_t mask, uint8_t persat,
                               uint8_t tocycles, uint8_t subtract, uint8_t gate, const double *x, const int *skip,
                               int nskip);
// 1 when the reference of some system was switched.
ORBILINK_API int selrefsat_adv(ddobs *cur, const ddobs *datum);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::tdf {
// The datum entry of each current entry (dj[i], -1 when the datum lacks its satellite). An
// adjustment call changes neither set's entries, so it matches them once for all its steps.
void match_datum(const ddobs &cur, const ddobs &datum, int *dj);
// selmixrefsat_dd and selrefsat_adv with the entries matched by match_datum.
int select_mixed_refs(ddobs *cur, const ddobs *datum, const int *dj, mix_refindex_list *list, uint16_t mode,
                      uint16_t *mask);
int select_ref_adv(ddobs *cur, const ddobs *datum, const int *dj);
// formeq_cmn_dd; weights false leaves the rows' weights unwritten, for rows whose weights no
// reader uses. dj (null: matched here) as match_datum gives it.
int form_dd_rows(const diff_opt *opt, const Ssatlist *ssats, const ddobs *cur, const ddobs *datum,
                 const mix_refindex_list *list, eqcmn *set, uint16_t mask, uint8_t persat, uint8_t tocycles,
                 uint8_t subtract, uint8_t gate, const double *x, const int *skip, int nskip, bool weights,
                 const int *dj = nullptr);
}  // namespace orbilink::tdf
#endif
