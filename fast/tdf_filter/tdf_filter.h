// Bookkeeping of the time-differenced (TDF) filter: the TDF double-difference set (current
// minus datum), the slips since the datum epoch, reference changes and system deletion inside
// the filter, the option refresh and the transfer of held ambiguities between two filters.
//
// The filter is a FtrFixInfo whose entries carry, per satellite: the TDF ambiguities as state
// ids 9 + 7e + f (frequency f, entry e; filter::tdf_amb_id), the ionosphere id 14 + 7e and the
// troposphere id 15 + 7e. The entries' members as this filter uses them (by phase slot s of
// frequency f, or combination slot c): integer offset amb_base(s), last fixed integer
// amb_fixed(s), fix count amb_fix_count(s), fix time amb_fix_time(s), update time
// amb_update_time(s), the two slip sums slipsum(s) and slipsum2(s), the first-epoch slip sum
// slipsum0(s), the hold-slip sum holdslip(s), the per-frequency offset amb_offset(s), the
// per-frequency fix count amb_counter(s), the zero-jump flag amb_flag(s); wide lanes
// comb_fixed(c), comb_fix_count(c), comb_fix_time(c), slip sums nwslipsum(c) and
// nwslipsum2(c), hold-slip sum nwholdslip(c); ionosphere and troposphere counters ionolock,
// tropmark (with ionolock2, tropmark2), times ionotime, troptime; the carried reals
// ambaux[0..3] and slotaux(s).
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/records/fast_records.h"
#include "base/records/ssat.h"
#include "base/records/ekf_state.h"
#include "base/records/filter_context.h"
#include "fast/tdf/motion_model.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Largest state of the TDF filter: the position and four phase slots of 30 entries.
#define NVX_TDF_MAXNX (3 + 4 * NVX_FAST_TDFNSAT)

// Removes every entry of system bit `sys` with its seven state ids; the group's reference
// words (and for GLONASS the four GLONASS reals) are cleared. Nothing for another system.
ORBILINK_API void delonesys_as(FtrFixInfo *ftr, int sys);
// Makes satellite b, carried as an entry, the reference of its group: the entry then stands for
// the old reference, every other entry of the group is re-expressed against b (states, offsets,
// sums) and P := T P T^T. 1 done or nothing to do, 0 when b is not carried (nothing changed).
ORBILINK_API int chftrfixrefsat_as(FtrFixInfo *ftr, int sys, int b);
// Aligns the filter's references with those of a TDF set; a group whose new reference the
// filter does not carry is deleted. OR of the groups' results.
ORBILINK_API int chrefsat_as(FtrFixInfo *ftr, const ddobs *dd);
// One TDF entry: current entry c minus datum entry d into out entry o.
ORBILINK_API void formtdfddsat_as(const ddobs *datum, const ddobs *cur, ddobs *out, int c, int d, int o);
// The TDF set of the groups whose reference is the same satellite at both epochs; out needs a
// zeroed header only, every entry below the count is written whole. Returns the entries formed
// (references included).
ORBILINK_API int formtdfddobs_as(const ddobs *datum, const ddobs *cur, ddobs *out);
// Marks (slip flag 1, slip time now) every datum slot that slipped between the datum epoch and
// the current one. Returns 1.
ORBILINK_API int getnewslip_as(ddobs *datum, const ddobs *cur, Ssatlist *list);
// No ionosphere or troposphere states; the nine option values of the fast state's options.
// Returns 1 (0 for a null argument).
ORBILINK_API int SetTdfFtrCmnOpt(const RTKFast *fast, ftropt *opt);
// Copies the held ambiguities of src into dst; the number of satellites restored.
ORBILINK_API int restorefullamb_as(FtrFixInfo *src, FtrFixInfo *dst);

// Filter update. The filter's own members: solution handed out `solpos`/`solcov`, `stat` and
// `stat2`, `rmsstore`, `ttdf`, `tfixtry`; its comparison solution is `solb`, the datum set
// `dd`; the per-frequency exclusion of an entry is slot_flag(e, f).

// Removes entry i's seven states; later entries move down one place with their ids; the freed
// last entry is re-initialised. The entry count is not changed. Returns 1.
ORBILINK_API int reinittdffilter_lite_inner(FtrFixInfo *ftr, int i);
// i = -1: forgets every satellite (state = the position only) and marks every datum phase
// slot slipped at t; 0 <= i < n: forgets entry i and marks its satellite's datum slots. Returns 1.
ORBILINK_API int reinittdffilter_lite(FtrFixInfo *ftr, nvxlib_time t, int i);
ORBILINK_API int reinittdffilter_lite_black(FtrFixInfo *ftr, nvxlib_time t);
// Restarts the filter from a datum: its double differences (slips cleared), covariance, error
// figure and environment. Returns 1 (0 for a null record or a datum without double differences).
ORBILINK_API int reinittdffilter(FtrFixInfo *ftr, const FtrFixInfo_Sim *sim);
// TDF phase equations at state x: residuals v, optional design rows H (nx per equation),
// weights W (M x M diagonal, M = the rows of v), used-state flags, satellites, types,
// satellites used and ambiguity priorities. Returns the equation count.
ORBILINK_API int formtdfeq_as(const int16_t *ix, ftrinfo *sats, const ftropt *opt, int n, int nx, const ddobs *dd,
                              const double *x, double *v, double *H, double *W, uint8_t *used, uint8_t *satlist,
                              uint8_t *types, int *nsatused, uint8_t reject, double *prio);
// Normal equations N (nx x nx), b of the TDF phase equations (work rows from the fast scratch
// table). 1 formed (more than 3 equations and satellites), else 0.
ORBILINK_API int formtdfnormal_as(FtrFixInfo *ftr, const ddobs *dd, const double *x, double *N, double *b, double *v,
                                  int M, uint8_t *used, uint8_t *satlist, uint8_t *types, int *n, int *nsat,
                                  uint8_t reject, double *prio);
// Carries the datum to the current epoch with the epoch-difference adjustment and fills the
// filter's comparison solution. Returns 1.
ORBILINK_API int tdffilter_tdf_pro_lsq(FtrFixInfo *ftr, ddobs *cur, const DiffMovModel *model, ftrpred *pred,
                                       Ssatlist *list, uint8_t mode);
// One epoch of the filter. 1 when the update was accepted, else 0.
ORBILINK_API int tdffilter_tdf_pro(FtrFixInfo *ftr, ddobs *cur, void *ignored, const double *pcov,
                                   const double *dcov_in, const DiffMovModel *model, ftrpred *pred,
                                   nvxlib_ekf_state *ekf);
// The solution the filter hands out after an accepted update, and its ambiguity fixing.
// 0 asks the caller to restart the filter, 1 otherwise.
ORBILINK_API int GoToFix_Sim(FtrFixInfo *ftr, ddobs *D, ddobs *cur, ftrpred *pred, const DiffMovModel *model,
                             void *trace, nvxlib_ekf_state *ekf);

struct SparseEntryList;
struct ArContext;

// Ambiguity fixing companions. Unfix reason per phase slot (`unfixn`, 0 = may be fixed; 1
// GLONASS or not in D, 3 no state, 4 code noise, 5 phase noise or SNR below the epoch's level, 6
// code and phase disagree, 7 no valid code, 8 weak SNR high up) and per wide-lane slot.
ORBILINK_API void markunfix_sim(ftrinfo *sats, int n, const int16_t *ix, const ddobs *D, const fixopt *opt);
// Held-solution check of the epoch's statistics: 1 or 2 accepted, 0 not.
ORBILINK_API int chkpriorfix_sim(FtrFixInfo *ftr, const DiffMovModel *model, ftrpred *pred, const double *bpos);
// Rows of the fixing parameters (position, per entry its base ambiguity and wide lanes, then
// ionosphere and troposphere); counting mode when an output array or the list's storage is
// missing. Returns the ambiguity rows, -1 when the list is not empty on entry.
ORBILINK_API int cbmat_sparse_sim(ftrinfo *sats, const ftropt *opt, const int16_t *ix, int nx, int n,
                                  struct SparseEntryList *list, uint8_t *types, uint8_t *satsout, uint8_t *fixable,
                                  int *nrow);
// Records the context's fixed integers F (one per selected ambiguity) in the entries; pairs
// (satellite, frequency), npairs of them, are left alone.
ORBILINK_API void updatefixamb_sim(ftrinfo *sats, int n, const struct ArContext *ctx, const double *F,
                                   const ddobs *D, const uint8_t *pairs, int npairs);

ORBILINK_C_END
