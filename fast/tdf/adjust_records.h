// Work records of the epoch-difference adjustments: equation sets with their per-equation
// description, the outcome of one solve, the middle information of a robust iteration, the
// mixed reference list, a bounded result list and the work element that holds them all, plus
// the adjustment options. Arrays come from the general allocator table unless stated.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Description of one equation: satellite s against its reference r.
typedef struct eqcmn_info {
  uint8_t f, sat;         // frequency index (0..4) and satellite number of s
  uint8_t fref, satref;   // the same of the reference
  uint8_t snr, snrref;    // SNR (dB-Hz)
  uint8_t slip, slipref;  // slip flags
  uint8_t lock, lockref;  // lock counts of the frequency (at most 255)
  float el, elref;        // elevations (rad)
  float pmc;              // phase change minus code change of s (cycles)
  float dop, dopref;      // Doppler checks of s and of the reference
  float ddop;             // wavelength-weighted difference of the two Doppler checks (cycles)
  double D;               // single-satellite misclosure (m, or cycles after scaling)
  double lam;             // wavelength of s (m)
} eqcmn_info;

// An equation set: capacity rows of `columns` design values (row-major), weights and values.
typedef struct eqcmn {
  double *A;
  double *w;
  double *y;
  eqcmn_info *info;
  int32_t n;         // equations held
  int32_t capacity;
} eqcmn;

// Outcome of one solve; `tail` is what a double-difference set keeps as its TDF block.
typedef struct adj_result {
  double Q[9];       // cofactors of the displacement correction (row order)
  double x[3];       // displacement correction (m)
  double s0;         // unit-weight variance (100000 without redundancy)
  double rms;        // sqrt(v'v / m)
  double resrate;    // residual rate (1.0 when not checked)
  ddtdf tail;
} adj_result;

// Middle information of one iteration (capacity c).
typedef struct adj_miditerinfo {
  double *res;      // residuals
  double *sres;     // standardised residuals
  int32_t *ords;    // order by standardised residual
  int32_t *ordr;    // order by residual
  int32_t *excl;    // exclusion marks, 1 = excluded
  adj_result cur;
  int32_t used;
  int32_t capacity;
} adj_miditerinfo;

// Reference of one entry: its entry index and, per frequency 0..4, the reference frequency.
typedef struct mix_refindex {
  int32_t idx;
  int32_t f[5];
} mix_refindex;

typedef struct mix_refindex_list {
  mix_refindex *item;
  int32_t count;
} mix_refindex_list;

typedef struct adj_result_list {
  adj_result *res;
  int32_t count;
  int32_t capacity;
} adj_result_list;

// The work element of one adjustment. `table` tells which allocator table made its arrays
// (0 general, 1 fast); the exported init always uses the general table.
typedef struct tdf_cmnsolve_element {
  eqcmn eq;
  eqcmn eq2;
  adj_miditerinfo mid;
  mix_refindex_list ref;
  adj_result_list results;
  uint8_t table;
} tdf_cmnsolve_element;

// Options of one adjustment (see get_diff_opt for the values).
typedef struct diff_opt {
  double rms_gate;     // RMS gate of the scoring
  double trace_gate;   // covariance-trace gate of the scoring
  double gate3;
  double unused;
  double rms_thres;    // RMS threshold of the robust iterations
  double eps;          // 1e-12
  double dt_max;       // 180 s
  double speed_gate;   // m/s
  double misc_gate;    // misclosure gate
  double c1, c2, c3;   // 0.05, 0.05, 0.1414 (phase only)
  uint8_t wtype;       // weight type, set by the caller
  int32_t cap;         // equation cap
  uint8_t hascap;      // 1 when a cap was given
} diff_opt;

ORBILINK_API int init_eqcmn(eqcmn *set, int capacity, int columns);
ORBILINK_API int end_eqcmn(eqcmn *set);
ORBILINK_API int reset_eqcmn(eqcmn *set, int columns);
// Copies the source's rows (3 columns); 0 when it is empty or larger than the destination.
ORBILINK_API int copy_eqcmn(const eqcmn *src, eqcmn *dst);
ORBILINK_API int init_adj_miditerinfo(adj_miditerinfo *info, int capacity);
ORBILINK_API int end_adj_miditerinfo(adj_miditerinfo *info);
ORBILINK_API int init_mix_refindex_list(mix_refindex_list *list, int count);
ORBILINK_API int reset_mix_refindex(mix_refindex *item);
ORBILINK_API int end_mix_refindex_list(mix_refindex_list *list);
ORBILINK_API int init_adj_result_list(adj_result_list *list, int capacity);
ORBILINK_API int end_adj_result_list(adj_result_list *list);
ORBILINK_API int init_tdf_cmnsolve_element(tdf_cmnsolve_element *e, int equations, int refitems, int results,
                                           int columns);
ORBILINK_API int end_tdf_cmnsolve_element(tdf_cmnsolve_element *e);
// Fills the options for phase (or code) equations, fine or coarse; cap may be null.
ORBILINK_API int get_diff_opt(uint8_t phase, uint8_t coarse, diff_opt *opt, const uint8_t *cap);
// Distinct satellite numbers among the set's equations.
ORBILINK_API int geteqcmn_ns(const eqcmn *set);
// The four systems a reference may be borrowed from, for GPS, GLONASS, Galileo and BeiDou.
ORBILINK_API int get_mixrefsat_sys_iter(int sys, int *order);
// Orders the working set's equations worst first into the middle information's order; returns
// that order (null for no equations). rb may be null.
struct AdjRobustBuffer;
ORBILINK_API int32_t *getdsdindex_adj_res(tdf_cmnsolve_element *e, adj_miditerinfo *mid, struct AdjRobustBuffer *rb);
ORBILINK_API int32_t *getdsdindex_adj_ele(const eqcmn *set, adj_miditerinfo *mid, int kind);
// Mean-deviation screen on the misclosures; the order when something was excluded, else null.
ORBILINK_API int32_t *robsut_adj_res_ave(tdf_cmnsolve_element *e, adj_miditerinfo *mid);
// Copies the unexcluded equations of the working set in the given order; their number.
ORBILINK_API int getLeftEqAfterRobust(const tdf_cmnsolve_element *e, const int32_t *order, const adj_miditerinfo *mid,
                                      eqcmn *dst);

ORBILINK_C_END
